#include "plugins/multi_lidar_calibrator/data/atomic_file.h"

#include <QFile>
#include <QSaveFile>

namespace solvane {
namespace calibration {

bool writeFileAtomically(const QString& path, const QByteArray& content, QString* error) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    if (error) *error = QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
    return false;
  }
  if (file.write(content) != content.size() || !file.commit()) {
    if (error) *error = QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
    file.cancelWriting();
    return false;
  }
  return true;
}

bool copyFileAtomically(const QString& source, const QString& target, QString* error) {
  QFile in(source);
  if (!in.open(QIODevice::ReadOnly)) {
    if (error) *error = QStringLiteral("Cannot read %1: %2").arg(source, in.errorString());
    return false;
  }
  const QByteArray content = in.readAll();
  if (in.error() != QFileDevice::NoError) {
    if (error) *error = QStringLiteral("Cannot read %1: %2").arg(source, in.errorString());
    return false;
  }
  return writeFileAtomically(target, content, error);
}

}  // namespace calibration
}  // namespace solvane
