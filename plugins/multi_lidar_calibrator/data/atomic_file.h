#pragma once
// Whole-file writes that never leave a half-written file: the content goes to a temporary file beside the
// target, which is then renamed over it. An existing target keeps its permissions; a new one takes the umask.
#include <QByteArray>
#include <QString>

namespace solvane {
namespace calibration {

// False with a reason in `error` (when given) when the file cannot be written.
bool writeFileAtomically(const QString& path, const QByteArray& content, QString* error = nullptr);
// Copies `source` over `target` (replacing it) through a temporary file. Only a regular file is read: a FIFO or a
// device is refused at once.
bool copyFileAtomically(const QString& source, const QString& target, QString* error = nullptr);

}  // namespace calibration
}  // namespace solvane
