#pragma once
// The calibration directory as the user meets it: the folder choosers, the new-directory dialog with its input
// checks, and the questions about unsaved changes and existing calibrations. The file logic is
// CalibrationDirectory's; this widget (no content of its own) parents the dialogs and message boxes.
//
// GUI thread only. The question "Calibration Directory Exists" overwrites only on an explicit Yes; No opens
// the existing calibration; Escape or closing the box changes nothing. So does dismissing "Save Changes".
#include <QMessageBox>
#include <QString>
#include <QWidget>

#include "plugins/multi_lidar_calibrator/data/calibration_directory.h"

class QDialog;
class Ui_create_new_calibration_dir_dialog;

class CalibrationFileManager : public QWidget {
  Q_OBJECT

 public:
  static const QString& SETTINGS_FILE;
  static const QString& ALIGNMENT_FILE;
  static const QString& ALIGNMENT_TEMP_FILE;
  static const QString& RAMPART_CALIBRATION_INI_FILE;
  static const QString& SECURE_VAULT_FILE;

  explicit CalibrationFileManager(QWidget* parent = nullptr);
  ~CalibrationFileManager() override;

  CalibrationDirectory* directory() const { return directory_; }

  bool createCalibrationFiles(const QString& dir) { return directory_->createCalibrationFiles(dir); }
  bool createCurrentTransformationsTempFile(const QString& dir) {
    return directory_->createCurrentTransformationsTempFile(dir);
  }
  bool removeCalibrationFiles(const QString& dir) { return directory_->removeCalibrationFiles(dir); }
  // The checks of the new-directory dialog; a refusal is shown in the dialog.
  bool validateDirectoryPath(const QString& path);
  bool validateDirectoryName(const QString& name);
  void showErrorMessage(const QString& text);
  void hideErrorMessage();
  QString getLastCalibrationDirectoryPath() const { return directory_->getLastCalibrationDirectoryPath(); }

 signals:
  void calibrationDirectoryChanged(QString dir);
  void transformationsFileChanged();
  void transformationsFileSaved(bool save_accepted_changes);

 public slots:
  QString getCurrentCalibrationDirectory() { return directory_->getCurrentCalibrationDirectory(); }
  QString getDefaultCalibrationDirectory() { return directory_->getDefaultCalibrationDirectory(); }
  void loadSettings() { directory_->loadSettings(); }
  void saveSettings() { directory_->saveSettings(); }
  void selectBaseDirectory();
  void createNewCalibrationDirectory();
  void showNewCalibrationDirectoryDialog();
  QString openCalibrationDirectory();
  // Says where the calibration was written; a failure is shown ("Failed to save file" with the reason), and
  // the working copy and the changes stay.
  bool saveAcceptedChanges();
  void cancelUnsavedChanges();
  void deleteUnsavedChanges(QString parent_directory) { directory_->deleteUnsavedChanges(parent_directory); }
  // With unsaved changes: Yes accepts them, No drops them (and the directory is reloaded). False when the
  // question was dismissed (Escape, the box closed) or the accepted save failed: the changes stay in the working
  // copy, which the directory keeps when opened again, and the caller does not go on (Open and New stop there,
  // since opening a directory refreshes its working copy).
  bool promptUnsavedChanges();
  bool isDirty() { return directory_->isDirty(); }
  void setDirty() { directory_->setDirty(); }
  void setSecureVaultUpdateFlag(bool save) { directory_->setSecureVaultUpdateFlag(save); }
  QString getCalibrationFilePath() { return directory_->getCalibrationFilePath(); }

 private:
  // The nested loops: the viewer closes only once none of them is open, so the page outlives them. ask() deletes the box and
  // gives its answer (NoButton when the box went).
  QMessageBox::StandardButton ask(QMessageBox* box);
  // A question answered only by its buttons: Escape and the title bar's close give Cancel.
  static void addHiddenDismiss(QMessageBox* box);
  QString chooseDirectory(const QString& title, const QString& start);
  void showFailure(const QString& text);

  CalibrationDirectory* directory_;
  Ui_create_new_calibration_dir_dialog* form_ = nullptr;
  QDialog* dialog_ = nullptr;
};
