/*
 * Looks a style sheet up on disk first, then in the Qt resources, decoding both through one
 * helper.
 */
#include "plugins/alert/plugin_style_sheet.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace plugin_style_sheet {

namespace {
QString latin1UpToZero(const QByteArray& bytes) {
  // Without a zero byte the index is -1 and all bytes are kept; with one at index 2, the first two
  // are.
  const int zero = bytes.indexOf('\0');
  return QString::fromLatin1(zero < 0 ? bytes : bytes.left(zero));
}
}  // namespace

bool read(const QString& name, QString& text) {
  // The name must begin with a slash, as no separator is added: "/opt/app" and "/qss/a.qss" give
  // "/opt/app/qss/a.qss".
  const QString external = QDir::cleanPath(QCoreApplication::applicationDirPath() + name);
  const QFileInfo info(external);
  if (info.exists() && info.isFile()) {
    QFile file(external);
    text = file.open(QIODevice::ReadOnly) ? latin1UpToZero(file.readAll()) : QString();
    return true;
  }
  QFile resource(QStringLiteral(":") + name);
  if (!resource.open(QIODevice::ReadOnly)) return false;
  text = latin1UpToZero(resource.readAll());
  return true;
}

}  // namespace plugin_style_sheet
