/*
 * Replaces files as a whole and copies them by the same route: a copy holds the entire source in
 * memory, then passes it to the writer, so both share one commit step and one way of reporting
 * errors.
 */
#include "plugins/multi_lidar_calibrator/data/atomic_file.h"

#include <QFile>
#include <QSaveFile>

#include "platform/settings_manager/file_access.h"
#include "platform/settings_manager/settings_manager.h"

namespace solvane {
namespace calibration {

bool writeFileAtomically(const QString& path, const QByteArray& content, QString* error) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    if (error) *error = QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
    return false;
  }
  // A short or failed write (-1) skips commit(), so the target keeps its old content.
  if (file.write(content) != content.size() || !file.commit()) {
    // Take errorString() before cancelWriting(), which may replace the reason.
    if (error) *error = QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
    file.cancelWriting();
    return false;
  }
  return true;
}

bool copyFileAtomically(const QString& source, const QString& target, QString* error) {
  // Read as the settings layer reads a file: only a regular file, refused at once otherwise (a FIFO nobody writes).
  std::string content, reason;
  // The read finishes before the target is opened, so a failed read leaves the target untouched.
  if (solvane::file_access::readRegularFile(QFile::encodeName(source).toStdString(),
                                            solvane::SettingsManager::MAX_FILE_BYTES, content,
                                            reason) != solvane::file_access::ReadStatus::Read) {
    if (error) *error = QStringLiteral("Cannot read %1: %2").arg(source, QString::fromStdString(reason));
    return false;
  }
  return writeFileAtomically(target, QByteArray::fromStdString(content), error);
}

}  // namespace calibration
}  // namespace solvane
