// Calibration directories without a window: files, validation, accepted saves, dropped changes, settings.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "plugins/multi_lidar_calibrator/data/calibration_directory.h"
#include "plugins/multi_lidar_calibrator/tests/calibrator_test_util.h"

using calib_test::readAll;
using calib_test::writeText;

namespace {

const QString kLong = QStringLiteral(
    "Directory name must start with a character or a number, have upto 100 characters and contain only A-Z, a-z, "
    "0-9, hyphen, and underscore.");

QString in(const QString& dir, const QString& name) { return QDir(dir).filePath(name); }

}  // namespace

TEST(CalibrationDirectory, NameValidation) {
  const std::pair<QString, QString> cases[] = {
      {QString(100, QLatin1Char('a')), QString()},
      {QStringLiteral("site_2-north"), QString()},
      {QStringLiteral("9lives"), QString()},
      {QString(101, QLatin1Char('a')), kLong},
      {QStringLiteral("with.dot"), kLong},
      {QStringLiteral("."), kLong},
      {QStringLiteral(".."), kLong},
      {QStringLiteral("-leading"), kLong},
      {QStringLiteral("with space"), kLong},
      {QStringLiteral("a/b"), kLong},
      {QStringLiteral("caf\u00e9"), kLong},
      {QString(), QStringLiteral("Directory name can not be empty.")},
  };
  for (const auto& c : cases) EXPECT_EQ(CalibrationDirectory::checkDirectoryName(c.first), c.second) << c.first.toStdString();
}

TEST(CalibrationDirectory, PathValidation) {
  QTemporaryDir tmp;
  const QString file = tmp.filePath(QStringLiteral("plain"));
  ASSERT_TRUE(writeText(file, "x"));
  EXPECT_EQ(CalibrationDirectory::checkDirectoryPath(tmp.path()), QString());
  EXPECT_EQ(CalibrationDirectory::checkDirectoryPath(QString()), QStringLiteral("Directory path can not be empty."));
  EXPECT_EQ(CalibrationDirectory::checkDirectoryPath(tmp.filePath(QStringLiteral("nowhere"))),
            QStringLiteral("Selected directory does not exist."));
  EXPECT_EQ(CalibrationDirectory::checkDirectoryPath(file),
            QStringLiteral("Selected directory is set to a file. It must be set to a directory."));
  // No file can be made in /proc, not even by root.
  EXPECT_EQ(CalibrationDirectory::checkDirectoryPath(QStringLiteral("/proc")),
            QStringLiteral("User does not have permission on selected directory."));
  // The probe file does not stay.
  EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files), QStringList{QStringLiteral("plain")});
}

TEST(CalibrationDirectory, NewDirectories) {
  QTemporaryDir tmp;
  CalibrationDirectory dir;
  QSignalSpy changed(&dir, &CalibrationDirectory::calibrationDirectoryChanged);
  QString message, full;

  EXPECT_EQ(dir.createNewDirectory(tmp.path(), QStringLiteral("bad name"), &message, &full),
            CalibrationDirectory::NewDirectory::Invalid);
  EXPECT_EQ(message, kLong);
  EXPECT_EQ(changed.count(), 0);

  // A new directory: created with empty calibration files and a working copy.
  ASSERT_EQ(dir.createNewDirectory(tmp.path(), QStringLiteral("fresh"), &message, &full),
            CalibrationDirectory::NewDirectory::Opened);
  EXPECT_EQ(dir.getCurrentCalibrationDirectory(), full);
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed[0][0].toString(), full);
  for (const QString& f : {CalibrationDirectory::ALIGNMENT_FILE, CalibrationDirectory::ALIGNMENT_TEMP_FILE,
                           CalibrationDirectory::RAMPART_CALIBRATION_INI_FILE})
    EXPECT_TRUE(QFileInfo::exists(in(full, f))) << f.toStdString();

  // An existing directory without calibration: opened without a question, other files untouched.
  const QString plain = tmp.filePath(QStringLiteral("plain"));
  QDir().mkdir(plain);
  ASSERT_TRUE(writeText(in(plain, QStringLiteral("notes.txt")), "keep"));
  ASSERT_TRUE(writeText(in(plain, CalibrationDirectory::RAMPART_CALIBRATION_INI_FILE), "[version]\n"));
  EXPECT_EQ(dir.createNewDirectory(tmp.path(), QStringLiteral("plain"), &message, &full),
            CalibrationDirectory::NewDirectory::Opened);
  EXPECT_EQ(readAll(in(plain, QStringLiteral("notes.txt"))), QByteArray("keep"));
  EXPECT_EQ(readAll(in(plain, CalibrationDirectory::RAMPART_CALIBRATION_INI_FILE)), QByteArray("[version]\n"));

  // An existing calibration: the caller asks; the answer decides.
  const QString stored = tmp.filePath(QStringLiteral("stored"));
  QDir().mkdir(stored);
  ASSERT_TRUE(writeText(in(stored, CalibrationDirectory::ALIGNMENT_FILE), "<Settings/>"));
  EXPECT_EQ(dir.createNewDirectory(tmp.path(), QStringLiteral("stored"), &message, &full),
            CalibrationDirectory::NewDirectory::Exists);
  EXPECT_EQ(readAll(in(stored, CalibrationDirectory::ALIGNMENT_FILE)), QByteArray("<Settings/>"));
  ASSERT_TRUE(dir.openDirectory(full));  // "No": the stored calibration, with a working copy of it
  EXPECT_EQ(readAll(in(stored, CalibrationDirectory::ALIGNMENT_TEMP_FILE)), QByteArray("<Settings/>"));
  ASSERT_TRUE(dir.overwriteDirectory(full));  // "Yes": a fresh, empty calibration
  EXPECT_EQ(readAll(in(stored, CalibrationDirectory::ALIGNMENT_FILE)), QByteArray());
  EXPECT_EQ(dir.getCurrentCalibrationDirectory(), stored);

  // A missing directory never becomes current.
  EXPECT_FALSE(dir.openDirectory(tmp.filePath(QStringLiteral("missing"))));
  EXPECT_EQ(dir.getCurrentCalibrationDirectory(), stored);
}

TEST(CalibrationDirectory, AcceptedSaveAndItsFailure) {
  QTemporaryDir tmp;
  CalibrationDirectory dir;
  ASSERT_TRUE(dir.openDirectory(tmp.path()));
  const QString working = in(tmp.path(), CalibrationDirectory::ALIGNMENT_TEMP_FILE);
  const QString accepted = in(tmp.path(), CalibrationDirectory::ALIGNMENT_FILE);
  ASSERT_TRUE(writeText(working, "<Settings><LidarInfo/></Settings>"));
  dir.setDirty();

  const QString ini = in(tmp.path(), CalibrationDirectory::RAMPART_CALIBRATION_INI_FILE);
  QSignalSpy saved(&dir, &CalibrationDirectory::transformationsFileSaved);
  ASSERT_TRUE(dir.saveAcceptedChanges());
  EXPECT_EQ(readAll(accepted), readAll(working));
  EXPECT_TRUE(readAll(ini).startsWith("[version]"));  // the INI export comes with it
  EXPECT_TRUE(QFileInfo::exists(working));
  EXPECT_FALSE(dir.isDirty());
  ASSERT_EQ(saved.count(), 1);
  EXPECT_TRUE(saved[0][0].toBool());

  // The accepted file cannot be replaced: nothing is lost, nothing claims success, and the INI export is
  // the one that goes with the accepted file.
  const QByteArray exported = readAll(ini);
  ASSERT_TRUE(writeText(working, "<Settings><Transforms/></Settings>"));
  dir.setDirty();
  QFile::remove(accepted);
  ASSERT_TRUE(QDir().mkdir(accepted));
  QString error;
  EXPECT_FALSE(dir.saveAcceptedChanges(&error));
  EXPECT_FALSE(error.isEmpty());
  EXPECT_TRUE(dir.isDirty());
  EXPECT_EQ(readAll(working), QByteArray("<Settings><Transforms/></Settings>"));
  EXPECT_EQ(readAll(ini), exported);
  EXPECT_EQ(saved.count(), 1);

  // The INI export cannot be written: the accepted file stays as it was.
  ASSERT_TRUE(QDir().rmdir(accepted));
  ASSERT_TRUE(writeText(accepted, "<Settings><LidarInfo/></Settings>"));
  ASSERT_TRUE(QFile::remove(ini));
  ASSERT_TRUE(QDir().mkdir(ini));
  error.clear();
  EXPECT_FALSE(dir.saveAcceptedChanges(&error));
  EXPECT_TRUE(error.contains(CalibrationDirectory::RAMPART_CALIBRATION_INI_FILE)) << error.toStdString();
  EXPECT_EQ(readAll(accepted), QByteArray("<Settings><LidarInfo/></Settings>"));
  EXPECT_TRUE(dir.isDirty());
}

// An accepted file that is no regular file is refused at once naming it when the directory opens, and left as it is:
// its copy to the working copy waited for good on a FIFO nobody writes, and read a link to /dev/zero without end.
TEST(CalibrationDirectory, AnAcceptedFileThatIsNoRegularFileIsRefusedAtOnce) {
  QTemporaryDir tmp;
  const QString fifo = in(tmp.path(), QStringLiteral("fifo"));
  ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  for (const QString& target : {fifo, QStringLiteral("/dev/zero")}) {
    SCOPED_TRACE(target.toStdString());
    const QString site = in(tmp.path(), QFileInfo(target).fileName() + QStringLiteral("-site"));
    ASSERT_TRUE(QDir().mkpath(site));
    const QString accepted = in(site, CalibrationDirectory::ALIGNMENT_FILE);
    ASSERT_TRUE(QFile::link(target, accepted));
    CalibrationDirectory dir;
    EXPECT_FALSE(dir.openDirectory(site));
    EXPECT_EQ(dir.lastError(), QStringLiteral("Cannot read %1: not a regular file").arg(accepted));
    EXPECT_EQ(QFileInfo(accepted).symLinkTarget(), target);
    EXPECT_FALSE(QFileInfo::exists(in(site, CalibrationDirectory::ALIGNMENT_TEMP_FILE)));
  }
}

TEST(CalibrationDirectory, CredentialVaultIsNeverCopied) {
  QTemporaryDir tmp;
  // Vault files where the viewer and older versions keep them.
  const QString config = QFileInfo(QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("x"),
                                             QString()).fileName()).absolutePath();
  QDir().mkpath(config);
  ASSERT_TRUE(writeText(in(config, QStringLiteral("sensor_secure.vault")), "secret"));
  ASSERT_TRUE(writeText(in(config, QStringLiteral("solvane.sensor_secure.vault")), "secret"));

  CalibrationDirectory dir;
  ASSERT_TRUE(dir.openDirectory(tmp.path()));
  const QString copy = in(tmp.path(), CalibrationDirectory::SECURE_VAULT_FILE);
  dir.setSecureVaultUpdateFlag(true);
  dir.setDirty();
  ASSERT_TRUE(dir.saveAcceptedChanges());
  EXPECT_FALSE(QFileInfo::exists(copy));

  // A copy left by an older version goes once no secured sensor is calibrated.
  ASSERT_TRUE(writeText(copy, "old"));
  ASSERT_TRUE(dir.saveAcceptedChanges());
  EXPECT_TRUE(QFileInfo::exists(copy));
  dir.setSecureVaultUpdateFlag(false);
  ASSERT_TRUE(dir.saveAcceptedChanges());
  EXPECT_FALSE(QFileInfo::exists(copy));
}

TEST(CalibrationDirectory, DroppedChangesRestoreTheAcceptedFileAndReload) {
  QTemporaryDir tmp;
  CalibrationDirectory dir;
  const QString accepted = in(tmp.path(), CalibrationDirectory::ALIGNMENT_FILE);
  ASSERT_TRUE(writeText(accepted, "<Settings><accepted/></Settings>"));
  ASSERT_TRUE(dir.openDirectory(tmp.path()));
  const QString working = in(tmp.path(), CalibrationDirectory::ALIGNMENT_TEMP_FILE);
  ASSERT_TRUE(writeText(working, "<Settings><changed/></Settings>"));
  dir.setDirty();

  QSignalSpy changed(&dir, &CalibrationDirectory::calibrationDirectoryChanged);
  QSignalSpy saved(&dir, &CalibrationDirectory::transformationsFileSaved);
  dir.discardUnsavedChanges();
  EXPECT_FALSE(dir.isDirty());
  EXPECT_EQ(readAll(working), readAll(accepted));
  ASSERT_EQ(saved.count(), 1);
  EXPECT_FALSE(saved[0][0].toBool());
  ASSERT_EQ(changed.count(), 1);  // the page reloads the accepted calibration
  EXPECT_EQ(changed[0][0].toString(), tmp.path());
}

// Opening a directory refreshes its working copy from the accepted file, unless the working copy holds changes
// that were never accepted (a failed save, a crash): those are kept and the directory opens dirty, also at the
// next start when the viewer was closed without a save.
TEST(CalibrationDirectory, OpeningKeepsAWorkingCopyWithUnacceptedChanges) {
  const QDateTime now = QDateTime::currentDateTime();
  struct Case {
    const char* what;
    QByteArray accepted;  // null: no accepted file
    QByteArray working;
    int workingAgeSeconds;  // how much older than the accepted file (or now) the working copy is
    bool kept;
  };
  const QByteArray a("<Settings><LidarInfo/></Settings>"), b("<Settings><Transforms/></Settings>");
  const Case cases[] = {
      {"changed after the accepted file", a, b, -60, true},
      {"changed in the same second", a, b, 0, true},
      {"no accepted file", QByteArray(), b, 60, true},
      {"an empty accepted file made after the changes", QByteArray(""), b, 60, true},
      {"a copy of the accepted file", a, a, -60, false},
      {"older than the accepted file", a, b, 60, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir tmp;
    const QString accepted = in(tmp.path(), CalibrationDirectory::ALIGNMENT_FILE);
    const QString working = in(tmp.path(), CalibrationDirectory::ALIGNMENT_TEMP_FILE);
    if (!c.accepted.isNull()) {
      ASSERT_TRUE(writeText(accepted, c.accepted));
    }
    ASSERT_TRUE(writeText(working, c.working));
    for (const auto& [path, time] :
         {std::make_pair(accepted, now), std::make_pair(working, now.addSecs(-c.workingAgeSeconds))}) {
      QFile f(path);
      if (f.exists()) {
        ASSERT_TRUE(f.open(QIODevice::ReadWrite) && f.setFileTime(time, QFileDevice::FileModificationTime));
      }
    }
    for (const char* run : {"first run", "second run, after one closed without a save"}) {
      SCOPED_TRACE(run);
      CalibrationDirectory dir;
      ASSERT_TRUE(dir.openDirectory(tmp.path()));
      EXPECT_EQ(dir.keptUnsavedChanges(), c.kept);
      EXPECT_EQ(dir.isDirty(), c.kept);
      EXPECT_EQ(readAll(working), c.kept ? c.working : c.accepted);
      EXPECT_TRUE(QFileInfo::exists(accepted));
    }
    if (!c.kept) continue;
    CalibrationDirectory dir;
    ASSERT_TRUE(dir.openDirectory(tmp.path()));
    // Kept changes are saved or dropped like any others.
    ASSERT_TRUE(dir.saveAcceptedChanges());
    EXPECT_EQ(readAll(accepted), c.working);
    EXPECT_FALSE(dir.keptUnsavedChanges());
    ASSERT_TRUE(dir.openDirectory(tmp.path()));
    EXPECT_FALSE(dir.isDirty());
  }
}

TEST(CalibrationDirectory, SettingsRememberTheDirectory) {
  QTemporaryDir tmp;
  const QString home = QDir::homePath();
  {
    CalibrationDirectory dir;
    EXPECT_TRUE(QFileInfo(in(home, QStringLiteral("solvane"))).isDir());  // the default directory is prepared
    EXPECT_EQ(dir.getLastCalibrationDirectoryPath(), home);
    ASSERT_TRUE(dir.openDirectory(tmp.path()));
  }
  QSettings settings(QSettings::IniFormat, QSettings::UserScope, CalibrationDirectory::SETTINGS_FILE, QString());
  EXPECT_EQ(settings.value("calibration/calibration_directory").toString(), tmp.path());
  EXPECT_TRUE(settings.fileName().endsWith(QStringLiteral("solvane.scanora.calibration.ini")));
  {
    CalibrationDirectory dir;
    EXPECT_EQ(dir.getLastCalibrationDirectoryPath(), QFileInfo(tmp.path()).absolutePath());
  }
  // A remembered directory that went away: the default one instead.
  settings.setValue("calibration/calibration_directory", tmp.filePath(QStringLiteral("gone")));
  settings.sync();
  CalibrationDirectory dir;
  EXPECT_EQ(dir.getLastCalibrationDirectoryPath(), home);
  EXPECT_EQ(dir.getCalibrationFilePath(), QDir::separator() + CalibrationDirectory::ALIGNMENT_FILE);
}
