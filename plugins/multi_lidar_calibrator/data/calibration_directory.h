#pragma once
// The calibration directory: which one is current, its files (accepted calibration, working copy, INI export),
// whether the working copy holds unaccepted changes, the rules for new directory names, and the directory
// remembered in the plug-in's settings file. It creates, copies and deletes files; the calibration content
// is written by CalibrationStore.
//
//   CalibrationDirectory dir;                      // reads the remembered directory
//   dir.openDirectory("/cal/site-a");              // prepares its files, emits calibrationDirectoryChanged
//   if (dir.keptUnsavedChanges()) tell();          // a working copy left unaccepted earlier is kept, dirty
//   dir.setDirty();                                // after the working copy was written
//   QString error;
//   if (!dir.saveAcceptedChanges(&error)) show(error);   // working copy over the accepted file
//
// Every file is replaced through a temporary file and a rename. The credential vault is never copied into a
// calibration directory (such directories are shared); a copy left there by older versions is removed by an
// accepted save of a calibration without secured sensors.
//
// Used on the GUI thread; no widgets. CalibrationFileManager adds the dialogs and questions.
#include <QObject>
#include <QString>

class CalibrationDirectory : public QObject {
  Q_OBJECT

 public:
  static const QString SETTINGS_FILE;                 // "solvane.scanora.calibration"
  static const QString ALIGNMENT_FILE;                // "transform_alignment.xml"
  static const QString ALIGNMENT_TEMP_FILE;           // "transform_alignment.tmp.xml"
  static const QString RAMPART_CALIBRATION_INI_FILE;  // "calibration.ini"
  static const QString SECURE_VAULT_FILE;             // "sensor_secure.vault"

  // What a request for a new directory came to.
  enum class NewDirectory {
    Invalid,  // the base path or the name is refused (message)
    Opened,   // created or found without calibration, now current
    Exists,   // holds a calibration: ask whether to overwrite it (overwriteDirectory / openDirectory)
    Failed,   // its files could not be prepared (message)
  };

  explicit CalibrationDirectory(QObject* parent = nullptr);
  // Remembers the current directory in the settings file.
  ~CalibrationDirectory() override;

  QString getCurrentCalibrationDirectory() const { return current_; }
  // "~/solvane", created with its calibration files; the home directory when it cannot be made.
  QString getDefaultCalibrationDirectory();
  void loadSettings();
  void saveSettings();
  // The parent of the current (else the remembered) directory: where the folder choosers start.
  QString getLastCalibrationDirectoryPath() const;
  // current directory + "/" + ALIGNMENT_FILE.
  QString getCalibrationFilePath() const;

  bool isDirty() const { return dirty_; }
  // Marks the working copy changed and emits transformationsFileChanged.
  void setDirty();
  void setSecureVaultUpdateFlag(bool save) { secureVault_ = save; }
  bool secureVaultUpdateFlag() const { return secureVault_; }

  // --- files --------------------------------------------------------------------------------------------------
  // Creates empty calibration files where missing and a fresh working copy; false when `dir` does not exist
  // or the files cannot be written (lastError()). A working copy with unaccepted changes (one that differs
  // from the accepted file and is not older than it: a failed save, a crash) is kept instead
  // (keptUnsavedChanges()).
  bool createCalibrationFiles(const QString& dir);
  // Whether the last createCalibrationFiles (and so the last opened directory) kept such a working copy; the
  // directory then opens dirty, so that the changes are saved or dropped by the user.
  bool keptUnsavedChanges() const { return keptChanges_; }
  // A working copy in `dir` that differs from the accepted file and is not older than it.
  static bool hasUnacceptedWorkingCopy(const QString& dir);
  // The working copy becomes a copy of the accepted file.
  bool createCurrentTransformationsTempFile(const QString& dir);
  // Deletes the accepted file, the working copy and the INI export; true when no accepted file is left.
  bool removeCalibrationFiles(const QString& dir);
  void deleteUnsavedChanges(const QString& dir);

  // --- validation: the first refusal's message, or an empty text -----------------------------------------------
  static QString checkDirectoryPath(const QString& path);
  static QString checkDirectoryName(const QString& name);

  // --- user requests ------------------------------------------------------------------------------------------
  // Prepares the directory's files and makes it current (emits calibrationDirectoryChanged).
  bool openDirectory(const QString& dir);
  // The new-directory request up to the overwrite question. `fullPath` receives base + "/" + name.
  NewDirectory createNewDirectory(const QString& base, const QString& name, QString* message, QString* fullPath);
  // The overwrite question answered Yes: the calibration files go, the directory opens empty.
  bool overwriteDirectory(const QString& dir);
  // Copies the working copy over the accepted file and writes the INI export of the same calibration: both
  // files or neither. On failure nothing changes (working copy, both files and dirty flag stay) and `error`
  // says why; on success emits transformationsFileSaved(true).
  bool saveAcceptedChanges(QString* error = nullptr);
  // Drops unaccepted changes: the working copy becomes the accepted file again, and the directory is
  // announced again (calibrationDirectoryChanged) so its calibration is reloaded; emits
  // transformationsFileSaved(false).
  void discardUnsavedChanges();

  // Why the last file operation failed.
  const QString& lastError() const { return lastError_; }

 signals:
  void calibrationDirectoryChanged(QString dir);
  void transformationsFileChanged();
  void transformationsFileSaved(bool save_accepted_changes);

 private:
  bool makeCurrent(const QString& dir);
  // The INI export of the directory's working copy (lastError on failure).
  bool writeIniExport(const QString& dir);

  QString last_;
  QString current_;
  bool dirty_ = false;
  bool keptChanges_ = false;
  bool secureVault_ = false;
  QString lastError_;
};
