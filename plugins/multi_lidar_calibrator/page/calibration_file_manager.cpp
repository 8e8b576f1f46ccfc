/*
 * Puts the dialogs and questions around a CalibrationDirectory, which does the file work and whose
 * signals are passed on. Opening or creating a directory first goes through promptUnsavedChanges
 * and continues only when that returns true. The new-directory dialog is built at first use and
 * kept; its OK button leads to createNewCalibrationDirectory, which shows a refusal in the dialog
 * or, for an existing directory, closes it and asks. Modal boxes run nested event loops, so
 * several methods hold a QPointer to this object across them.
 */
#include "plugins/multi_lidar_calibrator/page/calibration_file_manager.h"

#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>

#include "plugins/multi_lidar_calibrator/page/calibrator_resources.h"
#include "ui_create_new_calibration_dir_dialog.h"

const QString& CalibrationFileManager::SETTINGS_FILE = CalibrationDirectory::SETTINGS_FILE;
const QString& CalibrationFileManager::ALIGNMENT_FILE = CalibrationDirectory::ALIGNMENT_FILE;
const QString& CalibrationFileManager::ALIGNMENT_TEMP_FILE = CalibrationDirectory::ALIGNMENT_TEMP_FILE;
const QString& CalibrationFileManager::RAMPART_CALIBRATION_INI_FILE =
    CalibrationDirectory::RAMPART_CALIBRATION_INI_FILE;
const QString& CalibrationFileManager::SECURE_VAULT_FILE = CalibrationDirectory::SECURE_VAULT_FILE;

CalibrationFileManager::CalibrationFileManager(QWidget* parent)
    : QWidget(parent), directory_(new CalibrationDirectory(this)) {
  initCalibratorResources();
  // Signal connected to signal: listeners of this widget hear the directory's changes without a
  // slot in between.
  connect(directory_, &CalibrationDirectory::calibrationDirectoryChanged, this,
          &CalibrationFileManager::calibrationDirectoryChanged);
  connect(directory_, &CalibrationDirectory::transformationsFileChanged, this,
          &CalibrationFileManager::transformationsFileChanged);
  connect(directory_, &CalibrationDirectory::transformationsFileSaved, this,
          &CalibrationFileManager::transformationsFileSaved);
}

// form_ is a plain object that no Qt parent owns, and it is null if the dialog was never opened.
// The dialog and the directory object are children and go with the widget.
CalibrationFileManager::~CalibrationFileManager() { delete form_; }

// Takes over a box made with new. If the box is deleted during exec, for instance together with
// its parent, held turns null and the box must not be touched again.
QMessageBox::StandardButton CalibrationFileManager::ask(QMessageBox* box) {
  const QPointer<QMessageBox> held(box);
  box->exec();
  if (!held) return QMessageBox::NoButton;
  // Read before the delete, since the clicked button belongs to the box.
  const QMessageBox::StandardButton answer = box->standardButton(box->clickedButton());
  delete box;
  return answer;
}

// With only Yes and No, QMessageBox would take No as the escape button, and Escape would then
// discard the changes or open the existing directory.
void CalibrationFileManager::addHiddenDismiss(QMessageBox* box) {
  // Escape and closing the box answer neither Yes nor No.
  QPushButton* dismiss = box->addButton(QMessageBox::Cancel);
  // Hidden rather than left out, because setEscapeButton accepts only a button that the box
  // contains.
  dismiss->hide();
  box->setEscapeButton(dismiss);
}

void CalibrationFileManager::showFailure(const QString& text) {
  ask(new QMessageBox(QMessageBox::Critical, tr("Error"), text, QMessageBox::Ok, this));
}

// The check returns the reason for a refusal; no text means that the path is accepted.
bool CalibrationFileManager::validateDirectoryPath(const QString& path) {
  const QString refusal = CalibrationDirectory::checkDirectoryPath(path);
  if (refusal.isEmpty()) return true;
  showErrorMessage(refusal);
  return false;
}

bool CalibrationFileManager::validateDirectoryName(const QString& name) {
  const QString refusal = CalibrationDirectory::checkDirectoryName(name);
  if (refusal.isEmpty()) return true;
  showErrorMessage(refusal);
  return false;
}

// Does nothing before the dialog has been built, since the label and icon exist only with form_.
void CalibrationFileManager::showErrorMessage(const QString& text) {
  if (!form_) return;
  form_->error_label->setText(text);
  form_->error_label->show();
  form_->error_icon->show();
}

void CalibrationFileManager::hideErrorMessage() {
  if (!form_) return;
  form_->error_icon->hide();
  form_->error_label->clear();
  form_->error_label->hide();
}

// The chooser starts at the typed path if that is an existing folder, else at the last calibration
// directory. A half-typed path therefore falls back to the latter.
void CalibrationFileManager::selectBaseDirectory() {
  QString start = form_ ? form_->dir_path_line_edit->text() : QString();
  if (start.isEmpty() || !QFileInfo(start).isDir()) start = getLastCalibrationDirectoryPath();
  const QPointer<CalibrationFileManager> self(this);
  const QString dir = chooseDirectory(tr("Select Base Directory"), start);
  // self is tested first because form_ is a member. An empty dir means the chooser was cancelled,
  // and the typed path stays.
  if (self && !dir.isEmpty() && form_) form_->dir_path_line_edit->setText(dir);
}

void CalibrationFileManager::showNewCalibrationDirectoryDialog() {
  // Settled before the dialog appears, so createNewCalibrationDirectory does not ask about unsaved
  // changes itself.
  if (!promptUnsavedChanges()) return;
  if (!dialog_) {
    dialog_ = new QDialog(this, Qt::Dialog | Qt::FramelessWindowHint);
    dialog_->setAutoFillBackground(true);
    dialog_->setModal(true);
    form_ = new Ui_create_new_calibration_dir_dialog;
    form_->setupUi(dialog_);
    connect(form_->ok_button, &QPushButton::released, this, &CalibrationFileManager::createNewCalibrationDirectory);
    connect(form_->cancel_button, &QPushButton::released, dialog_, &QDialog::close);
    connect(form_->dir_path_button, &QToolButton::pressed, this, &CalibrationFileManager::selectBaseDirectory);
    // Filled in only when the dialog is built; at later openings the base path is the one left
    // there, while the name is cleared each time.
    form_->dir_path_line_edit->setText(getLastCalibrationDirectoryPath());
    form_->error_icon->setPixmap(QPixmap(QStringLiteral(":/images/i-critical-warning.svg")));
  }
  // Also clears a refusal left over from an earlier attempt.
  hideErrorMessage();
  form_->input_name_line_edit->clear();
  form_->ok_button->setFocus();
  dialog_->show();
}

void CalibrationFileManager::createNewCalibrationDirectory() {
  if (!form_) return;
  hideErrorMessage();
  QString message, full;
  // Invalid and Failed keep the dialog open with its input for another try, Opened ends here, and
  // Exists goes on to the question below with the directory's path in full.
  switch (directory_->createNewDirectory(form_->dir_path_line_edit->text(), form_->input_name_line_edit->text(),
                                         &message, &full)) {
    case CalibrationDirectory::NewDirectory::Invalid:
    case CalibrationDirectory::NewDirectory::Failed:
      showErrorMessage(message);
      return;
    case CalibrationDirectory::NewDirectory::Opened:
      dialog_->close();
      return;
    case CalibrationDirectory::NewDirectory::Exists:
      break;
  }
  dialog_->close();
  auto* box = new QMessageBox(QMessageBox::Question, tr("Calibration Directory Exists"),
                              tr("The calibration directory already exists. Do you want to overwrite existing "
                                 "calibration directory?"),
                              QMessageBox::Yes | QMessageBox::No, this);
  box->setDefaultButton(QMessageBox::NoButton);
  addHiddenDismiss(box);
  const QPointer<CalibrationFileManager> self(this);
  const QMessageBox::StandardButton answer = ask(box);
  if (!self) return;
  // Stays true when the question is dismissed, so that neither a change nor an error message
  // follows.
  bool ok = true;
  if (answer == QMessageBox::Yes) ok = directory_->overwriteDirectory(full);
  else if (answer == QMessageBox::No) ok = directory_->openDirectory(full);
  if (!ok) showFailure(directory_->lastError());
}

// Gives an empty string when cancelled. Symbolic links are not resolved, so the path stays the one
// the user picked.
QString CalibrationFileManager::chooseDirectory(const QString& title, const QString& start) {
  return QFileDialog::getExistingDirectory(nullptr, title, start,
                                           QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
}

// Returns the directory now in use: the new one after a successful open, the current one after a
// cancel, a refused prompt or a failed open. It is empty if this widget went away during a prompt
// or the chooser.
QString CalibrationFileManager::openCalibrationDirectory() {
  const QPointer<CalibrationFileManager> self(this);
  if (!promptUnsavedChanges()) return self ? getCurrentCalibrationDirectory() : QString();
  if (!self) return QString();
  const QString dir = chooseDirectory(tr("Select Calibration Directory"), getLastCalibrationDirectoryPath());
  if (!self) return QString();
  if (dir.isEmpty()) return getCurrentCalibrationDirectory();
  if (directory_->openDirectory(dir)) return dir;
  showFailure(tr("The calibration directory %1 cannot be used: %2").arg(dir, directory_->lastError()));
  return getCurrentCalibrationDirectory();
}

bool CalibrationFileManager::saveAcceptedChanges() {
  QString error;
  if (directory_->saveAcceptedChanges(&error)) {
    // Not modal: the page goes on.
    const QString dir = QDir::toNativeSeparators(getCurrentCalibrationDirectory());
    // One arg call with three strings replaces the markers in a single pass, so a directory name
    // that itself contains %2 is left as it is.
    auto* box = new QMessageBox(QMessageBox::Information, tr("Calibration Saved"),
                                tr("The calibration was saved in %1 (%2 and %3).")
                                    .arg(dir, ALIGNMENT_FILE, RAMPART_CALIBRATION_INI_FILE),
                                QMessageBox::Ok, this);
    // show() returns at once, so ask() cannot delete this box; Qt does when it is closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("calibration_saved_box"));
    box->show();
    return true;
  }
  const QString temp = QDir(getCurrentCalibrationDirectory()).filePath(ALIGNMENT_TEMP_FILE);
  showFailure(tr("Failed to save file") + QStringLiteral("\n") + error + QStringLiteral("\n") +
              tr("The changes are kept in %1.").arg(temp));
  return false;
}

void CalibrationFileManager::cancelUnsavedChanges() {
  if (directory_->isDirty()) directory_->discardUnsavedChanges();
}

bool CalibrationFileManager::promptUnsavedChanges() {
  if (!directory_->isDirty()) return true;
  auto* box = new QMessageBox(
      QMessageBox::Question, tr("Save Changes"),
      tr("The calibration has been modified. \nDo you want to save the changes made to the calibration?"),
      QMessageBox::Yes | QMessageBox::No, this);
  box->setDefaultButton(QMessageBox::NoButton);
  addHiddenDismiss(box);
  const QPointer<CalibrationFileManager> self(this);
  const QMessageBox::StandardButton answer = ask(box);
  // False makes the callers stop before they touch a deleted object.
  if (!self) return false;
  if (answer == QMessageBox::Yes) return saveAcceptedChanges();
  if (answer != QMessageBox::No) return false;  // dismissed: the changes stay in the working copy
  directory_->discardUnsavedChanges();
  return true;
}
