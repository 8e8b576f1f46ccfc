/*
 * Keeps one calibration directory current and moves its alignment between two files, the accepted
 * one and a working copy that edits go to first. Opening, creating and overwriting a directory all
 * end in makeCurrent, which prepares the files, derives the dirty flag from whether an earlier
 * working copy was kept, and then announces the directory. Saving copies the working copy over the
 * accepted file together with an INI export; discarding copies the other way and announces the
 * directory again so that it is reloaded. File operations report through the shared lastError_,
 * which the next operation may clear, so read it right after a failure.
 */
#include "plugins/multi_lidar_calibrator/data/calibration_directory.h"

#include <cerrno>
#include <iostream>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryFile>

#include <sys/stat.h>

#include "plugins/multi_lidar_calibrator/data/atomic_file.h"
#include "plugins/multi_lidar_calibrator/data/calibration_store.h"

const QString CalibrationDirectory::SETTINGS_FILE = QStringLiteral("solvane.scanora.calibration");
const QString CalibrationDirectory::ALIGNMENT_FILE = QStringLiteral("transform_alignment.xml");
const QString CalibrationDirectory::ALIGNMENT_TEMP_FILE = QStringLiteral("transform_alignment.tmp.xml");
const QString CalibrationDirectory::RAMPART_CALIBRATION_INI_FILE = QStringLiteral("calibration.ini");
const QString CalibrationDirectory::SECURE_VAULT_FILE = QStringLiteral("sensor_secure.vault");

namespace {

const char kDirectoryKey[] = "calibration/calibration_directory";

QString inDir(const QString& dir, const QString& name) { return QDir(dir).filePath(name); }

// Compares against ASCII ranges, so accented letters are refused as well as spaces, dots and
// separators: "site_a-2" passes, "-a" and "site a" do not. An empty name would pass here;
// checkDirectoryName refuses it beforehand.
bool portableName(const QString& name) {
  if (name.startsWith(QLatin1Char('-'))) return false;
  for (QChar c : name) {
    const ushort u = c.unicode();
    const bool ok = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '-';
    if (!ok) return false;
  }
  return true;
}

// An empty file, created only when missing.
bool touch(const QString& path, QString* error) {
  if (QFileInfo::exists(path)) return true;
  return solvane::calibration::writeFileAtomically(path, QByteArray(), error);
}

bool backdate(const QString& path, const QDateTime& time, QString* error) {
  QFile file(path);
  // ReadWrite opens the file without truncating it, which WriteOnly alone would do; setFileTime
  // needs an open file.
  if (file.open(QIODevice::ReadWrite) && file.setFileTime(time, QFileDevice::FileModificationTime)) return true;
  *error = QStringLiteral("Cannot set the time of %1: %2").arg(path, file.errorString());
  return false;
}

}  // namespace

// Loading fills only last_. current_ stays empty until makeCurrent succeeds, so a remembered
// directory is not yet an open one.
CalibrationDirectory::CalibrationDirectory(QObject* parent) : QObject(parent) { loadSettings(); }

CalibrationDirectory::~CalibrationDirectory() { saveSettings(); }

QString CalibrationDirectory::getDefaultCalibrationDirectory() {
  const QDir home = QDir::home();
  const QString path = home.absoluteFilePath(QStringLiteral("solvane"));
  if (!QDir().mkpath(path)) {
    std::cerr << "Error: Unable to write to calibration files to home directory." << std::endl;
    return home.absolutePath();
  }
  // This also resets lastError_ and keptChanges_, which afterwards describe the default directory.
  createCalibrationFiles(path);
  return QDir(path).absolutePath();
}

void CalibrationDirectory::loadSettings() {
  // Format, scope and name must match those in saveSettings, or the remembered directory would be
  // looked up in a different file.
  QSettings settings(QSettings::IniFormat, QSettings::UserScope, SETTINGS_FILE, QString());
  if (settings.contains(kDirectoryKey)) {
    last_ = settings.value(kDirectoryKey).toString();
    if (!QFileInfo(last_).isDir()) {
      std::cerr << "Error: Calibration folder saved in settings does not exist." << std::endl;
      last_ = getDefaultCalibrationDirectory();
    }
  } else {
    last_ = getDefaultCalibrationDirectory();
  }
}

void CalibrationDirectory::saveSettings() {
  QSettings settings(QSettings::IniFormat, QSettings::UserScope, SETTINGS_FILE, QString());
  settings.setValue(kDirectoryKey, current_.isEmpty() ? getDefaultCalibrationDirectory() : current_);
  settings.sync();
}

QString CalibrationDirectory::getLastCalibrationDirectoryPath() const {
  // With "/cal/site-a" current the chooser starts in "/cal". The home directory is the fallback
  // when cdUp finds no parent it can go to.
  QDir dir(current_.isEmpty() ? last_ : current_);
  if (dir.cdUp()) return dir.path();
  return QDir::homePath();
}

QString CalibrationDirectory::getCalibrationFilePath() const {
  // Needs a current directory: with current_ empty the result is just the separator and the file
  // name.
  return current_ + QDir::separator() + ALIGNMENT_FILE;
}

void CalibrationDirectory::setDirty() {
  dirty_ = true;
  emit transformationsFileChanged();
}

bool CalibrationDirectory::createCalibrationFiles(const QString& dir) {
  lastError_.clear();
  if (!QFileInfo(dir).isDir()) {
    lastError_ = QStringLiteral("Selected directory does not exist.");
    return false;
  }
  // Judged before a missing accepted file is made: an empty new one must not outdate the changes.
  keptChanges_ = hasUnacceptedWorkingCopy(dir);
  const QString accepted = inDir(dir, ALIGNMENT_FILE);
  // The INI file is created only along with a missing accepted file; a directory that has an
  // accepted file but no INI is left without one until a save exports it.
  if (!QFileInfo::exists(accepted)) {
    if (!touch(accepted, &lastError_) || !touch(inDir(dir, RAMPART_CALIBRATION_INI_FILE), &lastError_)) return false;
    // Nor at the next opening: the new file is dated no later than the kept working copy.
    if (keptChanges_ && !backdate(accepted, QFileInfo(inDir(dir, ALIGNMENT_TEMP_FILE)).lastModified(), &lastError_))
      return false;
  }
  // Copying the accepted file here would overwrite the kept changes, so that step is skipped when
  // there are any.
  return keptChanges_ || createCurrentTransformationsTempFile(dir);
}

bool CalibrationDirectory::hasUnacceptedWorkingCopy(const QString& dir) {
  const QFileInfo working(inDir(dir, ALIGNMENT_TEMP_FILE));
  const QFileInfo accepted(inDir(dir, ALIGNMENT_FILE));
  if (!working.isFile()) return false;
  // An accepted file saved after the working copy was written supersedes it. An empty one is no save: it was made
  // in place of a missing one.
  if (accepted.isFile() && accepted.size() > 0 && accepted.lastModified() > working.lastModified()) return false;
  // A missing or unopenable file reads as empty. Without an accepted file, a working copy with
  // content therefore counts as unaccepted and an empty one does not.
  auto content = [](const QFileInfo& info) {
    QFile file(info.filePath());
    return info.isFile() && file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  };
  // Reached also when both times are equal, so the contents decide. A working copy of 10:00
  // against a filled accepted file of 10:05 has already been ruled out above.
  return content(working) != content(accepted);
}

bool CalibrationDirectory::createCurrentTransformationsTempFile(const QString& dir) {
  lastError_.clear();
  // Replaced in one step: the old working copy stays until its successor is complete.
  return solvane::calibration::copyFileAtomically(inDir(dir, ALIGNMENT_FILE), inDir(dir, ALIGNMENT_TEMP_FILE),
                                                  &lastError_);
}

bool CalibrationDirectory::removeCalibrationFiles(const QString& dir) {
  QFile::remove(inDir(dir, ALIGNMENT_FILE));
  // overwriteDirectory depends on this: a working copy left beside a missing accepted file would
  // be taken for unaccepted changes, and the old calibration would come back.
  QFile::remove(inDir(dir, ALIGNMENT_TEMP_FILE));
  QFile::remove(inDir(dir, RAMPART_CALIBRATION_INI_FILE));
  return !QFileInfo::exists(inDir(dir, ALIGNMENT_FILE));
}

// Leaves dirty_ and keptChanges_ as they are; discardUnsavedChanges resets them itself.
void CalibrationDirectory::deleteUnsavedChanges(const QString& dir) {
  const QString temp = inDir(dir, ALIGNMENT_TEMP_FILE);
  if (QFileInfo::exists(temp)) QFile::remove(temp);
}

QString CalibrationDirectory::checkDirectoryPath(const QString& path) {
  if (path.isEmpty()) return tr("Directory path can not be empty.");
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
    if (errno == EACCES) return tr("User does not have permission on selected directory.");
    return tr("Selected directory does not exist.");
  }
  if (!S_ISDIR(st.st_mode)) return tr("Selected directory is set to a file. It must be set to a directory.");
  // Creating a file is the actual test for write permission. Qt adds a unique suffix to the name,
  // so an existing "test.file" is not touched, and removes the probe when it goes out of scope.
  QTemporaryFile probe(path + QStringLiteral("/test.file"));
  if (!probe.open()) return tr("User does not have permission on selected directory.");
  return QString();
}

QString CalibrationDirectory::checkDirectoryName(const QString& name) {
  if (name.isEmpty()) return tr("Directory name can not be empty.");
  if (name.size() > 100 || !portableName(name))
    return tr("Directory name must start with a character or a number, have upto 100 characters and contain only "
              "A-Z, a-z, 0-9, hyphen, and underscore.");
  return QString();
}

// On failure current_ and dirty_ keep their values and nothing is emitted. The signal comes last,
// so receivers already see the new directory and its dirty state.
bool CalibrationDirectory::makeCurrent(const QString& dir) {
  if (!createCalibrationFiles(dir)) return false;
  dirty_ = keptChanges_;
  current_ = dir;
  emit calibrationDirectoryChanged(current_);
  return true;
}

bool CalibrationDirectory::openDirectory(const QString& dir) { return makeCurrent(dir); }

CalibrationDirectory::NewDirectory CalibrationDirectory::createNewDirectory(const QString& base, const QString& name,
                                                                           QString* message, QString* fullPath) {
  QString refusal = checkDirectoryPath(base);
  if (refusal.isEmpty()) refusal = checkDirectoryName(name);
  if (!refusal.isEmpty()) {
    if (message) *message = refusal;
    return NewDirectory::Invalid;
  }
  const QString full = base + QDir::separator() + name;
  if (fullPath) *fullPath = full;
  // mkdir also fails when the directory already exists. Checking the full path tells the cases
  // apart: an unusable path is refused, a directory with an accepted file is left for the caller
  // to decide on, and one without is opened like a new one.
  if (!QDir(base).mkdir(name)) {
    refusal = checkDirectoryPath(full);
    if (!refusal.isEmpty()) {
      if (message) *message = refusal;
      return NewDirectory::Invalid;
    }
    if (QFileInfo::exists(inDir(full, ALIGNMENT_FILE))) return NewDirectory::Exists;
  }
  if (makeCurrent(full)) return NewDirectory::Opened;
  if (message) *message = lastError_;
  return NewDirectory::Failed;
}

bool CalibrationDirectory::overwriteDirectory(const QString& dir) {
  if (!removeCalibrationFiles(dir)) {
    lastError_ = QStringLiteral("Cannot remove %1").arg(inDir(dir, ALIGNMENT_FILE));
    return false;
  }
  return makeCurrent(dir);
}

bool CalibrationDirectory::writeIniExport(const QString& dir) {
  // Exported from the working copy, so that it says what the accepted file will say.
  auto graph = QSharedPointer<solvane::TransformManager>::create();
  // Loads into a fresh TransformManager created for this export alone.
  CalibrationStore working(graph);
  if (!working.loadCalibrationDirectory(dir)) {
    lastError_ = working.lastError().isEmpty()
                     ? QStringLiteral("The working copy %1 cannot be read.").arg(inDir(dir, ALIGNMENT_TEMP_FILE))
                     : working.lastError();
    return false;
  }
  if (working.storeRampartCalibrations()) return true;
  lastError_ = QStringLiteral("%1: %2").arg(inDir(dir, RAMPART_CALIBRATION_INI_FILE), working.lastError());
  return false;
}

bool CalibrationDirectory::saveAcceptedChanges(QString* error) {
  lastError_.clear();
  const QString temp = inDir(current_, ALIGNMENT_TEMP_FILE);
  if (current_.isEmpty() || !QFileInfo::exists(temp)) {
    lastError_ = QStringLiteral("There is no working copy %1 to save.").arg(temp);
  } else {
    // Both files or neither: the export first, and the earlier export back when the accepted file fails.
    const QString ini = inDir(current_, RAMPART_CALIBRATION_INI_FILE);
    // The old export is held in memory because writeIniExport replaces it before the accepted file
    // is attempted.
    QFile previous(ini);
    const bool hadIni = previous.open(QIODevice::ReadOnly);
    const QByteArray previousIni = hadIni ? previous.readAll() : QByteArray();
    previous.close();
    // If the export fails, the accepted file is not attempted and no restoring takes place.
    if (writeIniExport(current_) &&
        !solvane::calibration::copyFileAtomically(temp, inDir(current_, ALIGNMENT_FILE), &lastError_)) {
      if (hadIni) solvane::calibration::writeFileAtomically(ini, previousIni);
      else QFile::remove(ini);
    }
  }
  // An empty lastError_ stands for success here, so each failing step above has to leave a message
  // in it.
  if (!lastError_.isEmpty()) {
    if (error) *error = lastError_;
    return false;
  }
  dirty_ = false;
  keptChanges_ = false;
  // Credentials stay out of the calibration directory; an old copy goes once no secured sensor is calibrated.
  const QString vault = inDir(current_, SECURE_VAULT_FILE);
  if (!secureVault_ && QFileInfo::exists(vault)) QFile::remove(vault);
  emit transformationsFileSaved(true);
  return true;
}

void CalibrationDirectory::discardUnsavedChanges() {
  // Without a fresh copy the changed one goes: reloading it would bring the changes back.
  if (!current_.isEmpty() && !createCurrentTransformationsTempFile(current_)) deleteUnsavedChanges(current_);
  dirty_ = false;
  keptChanges_ = false;
  emit transformationsFileSaved(false);
  // Emitted after the flags are cleared, so a receiver that reloads finds the directory no longer
  // dirty.
  if (!current_.isEmpty()) emit calibrationDirectoryChanged(current_);
}
