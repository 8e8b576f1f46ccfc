#pragma once
// The playback toolbar: live/playback mode, recording directory, play/pause/step/replay, elapsed time with
// the progress slider (seconds from the first packet of the recording) and the replay speed. A view of
// one PlaybackModel: button presses go to the model and the model's signals redraw the toolbar.
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>

#include "components/view/playback_model.h"

class QMessageBox;
class QProgressDialog;
class QSignalMapper;

namespace Ui {
class PlaybackControls;
}

class PlaybackControls : public QWidget {
  Q_OBJECT

 public:
  explicit PlaybackControls(QWidget* parent = nullptr);
  ~PlaybackControls() override;

 signals:
  void loadingVrecsCancelled();
  void deleteVrecProgressDialog();

 public slots:
  void setModel(std::shared_ptr<PlaybackModel> model);
  std::shared_ptr<PlaybackModel> getModel() const { return model; }
  void onPlaybackModeChanged(PlaybackModel::PlaybackMode mode);
  void onPlaybackStateChanged(PlaybackModel::PlaybackState state);
  void onPlaybackTimeStampChanged(QString time);
  void onVrecPathChanged(QString path);
  void restorePlaybackModeDefaults();
  void onReplayFactorChanged(double replay_factor);
  void onProgressSliderMoved(int seconds);
  void loadingVrecsStarted();
  void loadingVrecsFinished();
  void loadingVrecsCancel();
  void disablePlaybackToolbarControls(bool disabled);

 protected slots:
  void setMode(int mode);
  void setButtonStates(int state);
  void getVrecDirectory();
  void handleVrecPlaybackError(QString title, QString error_text);
  void handleVrecFolderRefused(QString title, QString text);

 protected:
  void initConnections();
  void updateButtonStatesFromModel();
  QProgressDialog* getProgressDialog(const QString& text, bool withCancel);
  // True for the one toolbar of the bound model that shows the model's error boxes and loading dialog.
  bool speaksForModel() const;
  // A warning box; then, unless a recording is loaded (it stays loaded, as it stood), no recording.
  void showVrecDirSelectionError(const QString& title, const QString& text);
  // With a recording loaded: the folder button checked and naming it; false when none is.
  bool showLoadedRecording();
  // The folder button's tip once it is enabled again: the loaded recording, else the call to choose one.
  void restoreDirectoryTip();
  // The one open playback box of the toolbar speaking for the model (icon: a QMessageBox::Icon).
  void openErrorBox(int icon, const QString& title, const QString& text);
  // Checks a chosen directory (writable, holds a data part file) and loads it.
  void useVrecDirectory(const QString& directory);
  // Slider positions are seconds from the recording's first packet.
  std::uint64_t firstSecond() const;
  int sliderPosition(std::uint64_t ns) const;

  Ui::PlaybackControls* ui;
  std::shared_ptr<PlaybackModel> model;
  QSignalMapper* mapper;
  QPointer<QMessageBox> errorBox;  // the open playback error, if any
  QPointer<QWidget> focusBeforeSeek;  // the control that had the focus when a seek disabled it
};
