// The calibration directory as the user meets it: the new-directory dialog, the questions and the choosers.
#include <gtest/gtest.h>

#include <functional>

#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "plugins/multi_lidar_calibrator/page/calibration_file_manager.h"
#include "plugins/multi_lidar_calibrator/tests/calibrator_test_util.h"
#include "plugins/multi_lidar_calibrator/tests/modal_driver.h"

using calib_test::readAll;
using calib_test::writeText;

namespace {

// Drives CalibrationFileManager through the dialogs and message boxes a user sees, then checks the
// files on disk, the dirty flag and the emitted signals. Each test works in its own temporary
// directory and opens it with the new-directory dialog or the folder chooser. Answers to modal
// boxes are set up through the calib_test helpers before the call that raises them, because that
// call returns only once they are answered. A test that needs unsaved changes writes the working
// copy directly and then calls setDirty().
struct Dialog {
  QDialog* dialog;
  QLineEdit* base;
  QLineEdit* name;
  QPushButton* ok;
  QLabel* error;
  QLabel* icon;
};

// Finds the dialog by object name among the manager's children, and its widgets by name inside the
// dialog, so these strings must match the names set in the page code. Tests call it again for
// every showing instead of reusing the earlier result.
Dialog openDialog(CalibrationFileManager& manager) {
  manager.showNewCalibrationDirectoryDialog();
  auto* dialog = manager.findChild<QDialog*>(QStringLiteral("create_new_calibration_dir_dialog"));
  EXPECT_TRUE(dialog);
  return Dialog{dialog, dialog->findChild<QLineEdit*>(QStringLiteral("dir_path_line_edit")),
                dialog->findChild<QLineEdit*>(QStringLiteral("input_name_line_edit")),
                dialog->findChild<QPushButton*>(QStringLiteral("ok_button")),
                dialog->findChild<QLabel*>(QStringLiteral("error_label")),
                dialog->findChild<QLabel*>(QStringLiteral("error_icon"))};
}

QString in(const QString& dir, const QString& name) { return QDir(dir).filePath(name); }

// A directory holding a stored calibration.
QString storedCalibration(const QTemporaryDir& tmp, const char* name) {
  const QString dir = tmp.filePath(QString::fromLatin1(name));
  QDir().mkdir(dir);
  writeText(in(dir, CalibrationFileManager::ALIGNMENT_FILE), "<Settings><stored/></Settings>");
  // The INI export gets some text so that a later overwrite, which leaves it empty, can be told
  // from a directory that was not touched.
  writeText(in(dir, CalibrationFileManager::RAMPART_CALIBRATION_INI_FILE), "[version]\nversion_number=1.0\n");
  return dir;
}

}  // namespace

// One dialog goes through a refused name, an accepted name and a second showing, so the last part
// also proves that the earlier error and name do not linger.
TEST(CalibrationFileManager, DialogShowsInputErrorsInsideAndStaysOpen) {
  QTemporaryDir tmp;
  CalibrationFileManager manager;
  Dialog d = openDialog(manager);
  ASSERT_TRUE(d.dialog->isVisible());
  EXPECT_EQ(d.dialog->windowTitle(), QStringLiteral("Dialog"));
  // isHidden() looks at the widget's own hidden state, while isVisible() would also depend on
  // whether its parents are shown.
  EXPECT_TRUE(d.error->isHidden());
  EXPECT_EQ(d.base->text(), manager.getLastCalibrationDirectoryPath());

  d.base->setText(tmp.path());
  // The space makes the name invalid, while the base directory is a real one, so the error can
  // only be about the name.
  d.name->setText(QStringLiteral("no good"));
  QTest::mouseClick(d.ok, Qt::LeftButton);
  EXPECT_TRUE(d.dialog->isVisible());
  EXPECT_FALSE(d.error->isHidden());
  EXPECT_FALSE(d.icon->isHidden());
  // A label can be shown without an image, so the pixmap itself is checked as well.
  EXPECT_FALSE(d.icon->pixmap(Qt::ReturnByValue).isNull());
  EXPECT_TRUE(d.error->text().startsWith(QStringLiteral("Directory name must start")));
  d.dialog->adjustSize();
  // Leaves a picture of the dialog in its error state for people to look at. The result of save()
  // is not checked, so a missing output directory does not fail the test.
  d.dialog->grab().save(QDir(QString::fromLocal8Bit(qgetenv("SCANORA_BINARY_DIR"))).filePath(
      QStringLiteral("tests/calibration_new_directory_dialog.png")));

  // The spy starts after the refused click, so the single signal expected below belongs to the
  // accepted name.
  QSignalSpy changed(&manager, &CalibrationFileManager::calibrationDirectoryChanged);
  d.name->setText(QStringLiteral("site_a"));
  QTest::mouseClick(d.ok, Qt::LeftButton);
  EXPECT_FALSE(d.dialog->isVisible());
  ASSERT_EQ(changed.count(), 1);
  // The working copy shows that the directory was really opened and prepared, not just created.
  EXPECT_TRUE(QFileInfo::exists(in(tmp.filePath("site_a"), CalibrationFileManager::ALIGNMENT_TEMP_FILE)));

  // Shown again: the error is gone, the name empty, the base directory kept.
  d = openDialog(manager);
  EXPECT_TRUE(d.error->isHidden());
  EXPECT_TRUE(d.name->text().isEmpty());
  EXPECT_EQ(d.base->text(), tmp.path());
  d.dialog->close();
}

// The order of the four answers matters: the two dismissals and No must leave the stored
// calibration in place for the next pass, and Yes comes last because it destroys it.
TEST(CalibrationFileManager, ExistingCalibrationIsOverwrittenOnlyOnAnExplicitYes) {
  QTemporaryDir tmp;
  CalibrationFileManager manager;
  QSignalSpy changed(&manager, &CalibrationFileManager::calibrationDirectoryChanged);
  const QString dir = storedCalibration(tmp, "stored");

  // Escape: nothing deleted, nothing opened.
  Dialog d = openDialog(manager);
  d.base->setText(tmp.path());
  d.name->setText(QStringLiteral("stored"));
  QString title;
  // Has to be set up before the click, since mouseClick() does not return until the box raised by
  // it is gone.
  calib_test::escapeNextBox(&title);
  QTest::mouseClick(d.ok, Qt::LeftButton);
  EXPECT_EQ(title, QStringLiteral("Calibration Directory Exists"));
  EXPECT_EQ(readAll(in(dir, CalibrationFileManager::ALIGNMENT_FILE)), QByteArray("<Settings><stored/></Settings>"));
  EXPECT_EQ(changed.count(), 0);

  // Closing the box: the same.
  d = openDialog(manager);
  // Only the name is typed here, because the base directory entered in the first pass is still in
  // its field.
  d.name->setText(QStringLiteral("stored"));
  calib_test::closeNextBox();
  QTest::mouseClick(d.ok, Qt::LeftButton);
  // Checking for any content is enough, as an overwrite would have left the file empty.
  EXPECT_FALSE(readAll(in(dir, CalibrationFileManager::ALIGNMENT_FILE)).isEmpty());
  EXPECT_EQ(changed.count(), 0);

  // No: opened with its stored calibration.
  d = openDialog(manager);
  d.name->setText(QStringLiteral("stored"));
  calib_test::clickInNextBox(QMessageBox::No);
  QTest::mouseClick(d.ok, Qt::LeftButton);
  // The spy counts from the start of the test, so exactly one signal also confirms that neither
  // dismissal opened the directory.
  ASSERT_EQ(changed.count(), 1);
  // Opening copies the accepted file to the working copy, so finding the stored text there shows
  // which calibration was opened.
  EXPECT_EQ(readAll(in(dir, CalibrationFileManager::ALIGNMENT_TEMP_FILE)), QByteArray("<Settings><stored/></Settings>"));

  // Yes: a fresh, empty calibration.
  d = openDialog(manager);
  d.name->setText(QStringLiteral("stored"));
  calib_test::clickInNextBox(QMessageBox::Yes);
  QTest::mouseClick(d.ok, Qt::LeftButton);
  ASSERT_EQ(changed.count(), 2);
  EXPECT_TRUE(readAll(in(dir, CalibrationFileManager::ALIGNMENT_FILE)).isEmpty());
  EXPECT_TRUE(readAll(in(dir, CalibrationFileManager::RAMPART_CALIBRATION_INI_FILE)).isEmpty());
}

// Follows one manager through both answers to the question: No while moving from the first
// directory to the second, then Yes in the second.
TEST(CalibrationFileManager, UnsavedChangesAreSavedOrDroppedAndDroppedOnesAreReloaded) {
  QTemporaryDir tmp;
  const QString first = storedCalibration(tmp, "first");
  const QString second = storedCalibration(tmp, "second");
  CalibrationFileManager manager;
  QSignalSpy changed(&manager, &CalibrationFileManager::calibrationDirectoryChanged);
  QSignalSpy saved(&manager, &CalibrationFileManager::transformationsFileSaved);

  calib_test::chooseInNextFolderDialog(first);
  ASSERT_EQ(manager.openCalibrationDirectory(), first);
  ASSERT_EQ(changed.count(), 1);

  // Changed, then another directory asked for: "Save Changes"; No drops the changes, reloads, then opens.
  writeText(in(first, CalibrationFileManager::ALIGNMENT_TEMP_FILE), "<Settings><changed/></Settings>");
  // The file was written without the manager's help, so it has to be told that there are unsaved
  // changes before it will ask about them.
  manager.setDirty();
  QString title, text;
  calib_test::clickInNextBox(QMessageBox::No, &title, &text);
  // Two modals follow each other within the one call below, first the question and then the folder
  // chooser, so both answers are prepared in advance.
  calib_test::chooseInNextFolderDialog(second);
  EXPECT_EQ(manager.openCalibrationDirectory(), second);
  EXPECT_EQ(title, QStringLiteral("Save Changes"));
  EXPECT_EQ(text, QStringLiteral("The calibration has been modified. \nDo you want to save the changes made to the calibration?"));
  EXPECT_EQ(readAll(in(first, CalibrationFileManager::ALIGNMENT_FILE)), QByteArray("<Settings><stored/></Settings>"));
  // The argument of the signal tells the cases apart: false stands for dropped changes, true for
  // an accepted save.
  ASSERT_EQ(saved.count(), 1);
  EXPECT_FALSE(saved[0][0].toBool());
  // Three signals in all: opening the first directory, reloading it after the drop, and opening
  // the second.
  ASSERT_EQ(changed.count(), 3);
  EXPECT_EQ(changed[1][0].toString(), first);  // the dropped changes are reloaded away
  EXPECT_EQ(changed[2][0].toString(), second);

  // Yes: accepted, its INI export written with it, and the user told where.
  writeText(in(second, CalibrationFileManager::ALIGNMENT_TEMP_FILE), "<Settings><accepted/></Settings>");
  // Text that no export starts with, so the check for "[version]" below passes only if the save
  // rewrote the file.
  writeText(in(second, CalibrationFileManager::RAMPART_CALIBRATION_INI_FILE), "stale");
  manager.setDirty();
  calib_test::clickInNextBox(QMessageBox::Yes);
  EXPECT_TRUE(manager.promptUnsavedChanges());
  EXPECT_EQ(readAll(in(second, CalibrationFileManager::ALIGNMENT_FILE)), QByteArray("<Settings><accepted/></Settings>"));
  EXPECT_TRUE(readAll(in(second, CalibrationFileManager::RAMPART_CALIBRATION_INI_FILE)).startsWith("[version]"));
  EXPECT_FALSE(manager.isDirty());
  // This box is still open after promptUnsavedChanges() has returned, so it does not block. It is
  // found by object name and closed by the test itself.
  auto* box = manager.findChild<QMessageBox*>(QStringLiteral("calibration_saved_box"));
  ASSERT_TRUE(box);
  EXPECT_TRUE(box->isVisible());
  EXPECT_EQ(box->windowTitle(), QStringLiteral("Calibration Saved"));
  EXPECT_TRUE(box->text().contains(QDir::toNativeSeparators(second))) << box->text().toStdString();
  EXPECT_TRUE(box->text().contains(CalibrationFileManager::RAMPART_CALIBRATION_INI_FILE));
  box->close();
}

TEST(CalibrationFileManager, FailedSaveSaysSoAndKeepsTheChanges) {
  QTemporaryDir tmp;
  CalibrationFileManager manager;
  calib_test::chooseInNextFolderDialog(tmp.path());
  ASSERT_EQ(manager.openCalibrationDirectory(), tmp.path());
  const QString working = in(tmp.path(), CalibrationFileManager::ALIGNMENT_TEMP_FILE);
  writeText(working, "<Settings><precious/></Settings>");
  manager.setDirty();
  QFile::remove(in(tmp.path(), CalibrationFileManager::ALIGNMENT_FILE));
  // A directory under the accepted file's name cannot be replaced by a file, which makes the save
  // fail even for root, whom file permissions would not stop.
  QDir().mkdir(in(tmp.path(), CalibrationFileManager::ALIGNMENT_FILE));

  QString title, text;
  calib_test::clickInNextBox(QMessageBox::Ok, &title, &text);
  EXPECT_FALSE(manager.saveAcceptedChanges());
  EXPECT_EQ(title, QStringLiteral("Error"));
  EXPECT_TRUE(text.startsWith(QStringLiteral("Failed to save file"))) << text.toStdString();
  EXPECT_TRUE(text.contains(working)) << text.toStdString();
  EXPECT_TRUE(manager.isDirty());

  // Neither file changed: the INI export is not left ahead of the accepted file.
  const QString ini = in(tmp.path(), CalibrationFileManager::RAMPART_CALIBRATION_INI_FILE);
  // Opening created the export empty, so any content here would come from the failed save.
  EXPECT_TRUE(readAll(ini).isEmpty());

  // The prompt's Yes with a failing save: the failure is shown and the working copy stays.
  int answered = 0;
  // One call raises two boxes: Yes answers the question, and Ok acknowledges the error that
  // follows. The counter proves that both appeared.
  calib_test::clickInBoxes({QMessageBox::Yes, QMessageBox::Ok}, &answered);
  EXPECT_FALSE(manager.promptUnsavedChanges());
  EXPECT_EQ(answered, 2);
  EXPECT_EQ(readAll(working), QByteArray("<Settings><precious/></Settings>"));
  EXPECT_TRUE(manager.isDirty());

  // Open and New stop after a failed save (no chooser, no dialog): opening would refresh the working copy.
  struct Request {
    const char* what;
    std::function<void()> ask;
  };
  // Both requests begin with the same question. No folder is prepared for the chooser, because the
  // failed save must end the request before one opens.
  const Request requests[] = {
      {"open", [&] { EXPECT_EQ(manager.openCalibrationDirectory(), tmp.path()); }},
      {"new", [&] { manager.showNewCalibrationDirectoryDialog(); }},
  };
  for (const Request& r : requests) {
    SCOPED_TRACE(r.what);
    answered = 0;
    calib_test::clickInBoxes({QMessageBox::Yes, QMessageBox::Ok}, &answered);
    r.ask();
    EXPECT_EQ(answered, 2);
    EXPECT_EQ(readAll(working), QByteArray("<Settings><precious/></Settings>"));
    EXPECT_TRUE(manager.isDirty());
    auto* dialog = manager.findChild<QDialog*>(QStringLiteral("create_new_calibration_dir_dialog"));
    // The dialog may not have been created at all, so a null pointer is as good as a hidden one.
    EXPECT_FALSE(dialog && dialog->isVisible());
  }
  EXPECT_EQ(manager.getCurrentCalibrationDirectory(), tmp.path());
}

TEST(CalibrationFileManager, SaveChangesDismissedAnswersNeitherYesNorNo) {
  QTemporaryDir tmp;
  const QString stored = storedCalibration(tmp, "stored");
  CalibrationFileManager manager;
  calib_test::chooseInNextFolderDialog(stored);
  ASSERT_EQ(manager.openCalibrationDirectory(), stored);
  const QString working = in(stored, CalibrationFileManager::ALIGNMENT_TEMP_FILE);
  writeText(working, "<Settings><changed/></Settings>");
  manager.setDirty();
  // The spies are made after the opening, so the counts stay at zero unless a dismissal causes a
  // signal.
  QSignalSpy changed(&manager, &CalibrationFileManager::calibrationDirectoryChanged);
  QSignalSpy saved(&manager, &CalibrationFileManager::transformationsFileSaved);

  // Escape or the box closed: nothing saved, nothing dropped, and the caller does not go on.
  const std::function<void(QString*)> dismissals[] = {
      [](QString* title) { calib_test::escapeNextBox(title); },
      [](QString* title) { calib_test::onNextModal<QMessageBox>([](QMessageBox* box) { box->close(); }, title); }};
  // The second pass relies on the first leaving the dirty flag set, otherwise the question would
  // not be asked again.
  for (const auto& dismiss : dismissals) {
    QString title;
    dismiss(&title);
    EXPECT_FALSE(manager.promptUnsavedChanges());
    EXPECT_EQ(title, QStringLiteral("Save Changes"));
    EXPECT_TRUE(manager.isDirty());
    EXPECT_EQ(readAll(working), QByteArray("<Settings><changed/></Settings>"));
    EXPECT_EQ(readAll(in(stored, CalibrationFileManager::ALIGNMENT_FILE)),
              QByteArray("<Settings><stored/></Settings>"));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(saved.count(), 0);
  }
  // Asked with the path alone and so judged from the files: the working copy still differs from
  // the accepted file, and the next opening would keep it.
  EXPECT_TRUE(CalibrationDirectory::hasUnacceptedWorkingCopy(stored));
}
