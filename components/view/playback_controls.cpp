/*
 * Ties a playback toolbar to a PlaybackModel that several toolbars can share. User input goes to
 * the model, and the buttons follow when the model's signals come back, so toolbars on one model
 * show the same state. Code that writes a value back first compares it with the model's or blocks
 * the slider's signals, which keeps an update from returning as a new request. Slider positions
 * are whole seconds from the recording's first packet, while the player's timestamps are
 * nanoseconds since the epoch. Loading dialogs and playback errors are shown by one toolbar chosen
 * among those sharing the model.
 */
#include "components/view/playback_controls.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalMapper>
#include <QTemporaryFile>

#include <algorithm>
#include <climits>
#include <functional>
#include <exception>

#include "data_recorder/raw_data_player.h"
#include "ui_playback_controls.h"

namespace {
const QString LOADING_PROGRESS_TITLE = QStringLiteral("Loading files...");
const QString CANCEL_PROGRESS_TITLE = QStringLiteral("Cancelling file load...");
const QString PROGRESS_DIALOG_NAME = QStringLiteral("vrec_progress_dialog");
const QString PROGRESS_LABEL_NAME = QStringLiteral("vrec_progress_label");
const QString PROGRESS_CANCEL_BUTTON_NAME = QStringLiteral("vrec_progress_cancel");
const QString PROGRESS_CANCEL_BUTTON_TEXT = QStringLiteral("Cancel");
const QString ZERO_TIME = QStringLiteral("00:00:00");
const QString SELECT_DIRECTORY_TIP = QStringLiteral("Select Vrec Directory");
// The folder button is disabled while a recording plays; its tip says why.
const QString BUSY_DIRECTORY_TIP = QStringLiteral("Pause the replay to choose another recording");
constexpr std::uint64_t NS_PER_S = 1'000'000'000ull;

// Keeps the UTC time of day and drops the date: 90061 s, which is one day and 3661 s, gives
// 01:01:01.
QString timeOfDay(std::uint64_t secondsSinceEpoch) {
  return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(secondsSinceEpoch), Qt::UTC)
      .toString(QStringLiteral("hh:mm:ss"));
}
}  // namespace

PlaybackControls::PlaybackControls(QWidget* parent)
    : QWidget(parent), ui(new Ui::PlaybackControls), mapper(new QSignalMapper(this)) {
  ui->setupUi(this);
  ui->mode_select_combo_box->setView(new QListView(ui->mode_select_combo_box));
  ui->mode_stackedWidget->setCurrentIndex(1);
  initConnections();
  // There is no model yet, so this sets only the tool tips; its request for NO_RECORDING is
  // ignored by setButtonStates().
  restorePlaybackModeDefaults();
}

PlaybackControls::~PlaybackControls() { delete ui; }

// A click on one of the four buttons reaches the model by two routes: the mapper turns it into a
// PlaybackState for setButtonStates(), and setModel() connects it to the model's own slot. Qt
// calls slots in the order they were connected, so the state is requested before play(), pause(),
// replay() or stepForward() runs.
void PlaybackControls::initConnections() {
  mapper->setMapping(ui->play_toolButton, PlaybackModel::PLAYING);
  mapper->setMapping(ui->pause_toolButton, PlaybackModel::PAUSED);
  mapper->setMapping(ui->replay_toolButton, PlaybackModel::REPLAYING);
  mapper->setMapping(ui->stepForward_toolButton, PlaybackModel::STEPPING);
  for (auto* button : {ui->play_toolButton, ui->pause_toolButton, ui->replay_toolButton, ui->stepForward_toolButton}) {
    connect(button, &QToolButton::clicked, mapper, qOverload<>(&QSignalMapper::map));
  }
  connect(mapper, &QSignalMapper::mappedInt, this, &PlaybackControls::setButtonStates);
  connect(ui->mode_select_combo_box, qOverload<int>(&QComboBox::currentIndexChanged), this,
          &PlaybackControls::setMode);
  connect(ui->fileBrowser_button, &QToolButton::clicked, this, &PlaybackControls::getVrecDirectory);
}

// Moves the toolbar to another model. The model already set is ignored, because the button
// connections below are not unique ones: a second pass would make one click call play() twice.
void PlaybackControls::setModel(std::shared_ptr<PlaybackModel> newModel) {
  if (!newModel || newModel == model) return;
  if (model) {
    // Other toolbars may keep the old model alive, so its links with this one are cut in both
    // directions. The child widgets are senders of their own, which disconnecting this toolbar
    // does not cover. The slider's lambda goes too, as the model is its context object.
    PlaybackModel* old = model.get();
    disconnect(old, nullptr, this, nullptr);
    disconnect(this, nullptr, old, nullptr);
    for (QObject* w : std::initializer_list<QObject*>{ui->play_toolButton, ui->pause_toolButton,
                                                      ui->replay_toolButton, ui->stepForward_toolButton,
                                                      ui->progressSlider, ui->playback_speed_spinbox}) {
      disconnect(w, nullptr, old, nullptr);
    }
  }
  model = std::move(newModel);
  updateButtonStatesFromModel();

  PlaybackModel* m = model.get();
  const auto unique = Qt::UniqueConnection;
  connect(m, &PlaybackModel::playbackTimeStampChanged, this, &PlaybackControls::onPlaybackTimeStampChanged, unique);
  connect(m, &PlaybackModel::playbackModeChanged, this, &PlaybackControls::onPlaybackModeChanged, unique);
  connect(m, &PlaybackModel::playbackStateChanged, this, &PlaybackControls::onPlaybackStateChanged, unique);
  connect(m, &PlaybackModel::vrecFilepathChanged, this, &PlaybackControls::onVrecPathChanged, unique);
  connect(m, &PlaybackModel::replayFactorChanged, this, &PlaybackControls::onReplayFactorChanged, unique);
  connect(m, &PlaybackModel::playbackSliderPositionChanged, this, &PlaybackControls::onProgressSliderMoved, unique);
  connect(ui->play_toolButton, &QToolButton::clicked, m, &PlaybackModel::play);
  connect(ui->pause_toolButton, &QToolButton::clicked, m, &PlaybackModel::pause);
  connect(ui->replay_toolButton, &QToolButton::clicked, m, &PlaybackModel::replay);
  connect(ui->stepForward_toolButton, &QToolButton::clicked, m, &PlaybackModel::stepForward);
  // The slider counts seconds from the first packet; the model seeks in seconds since the epoch.
  connect(ui->progressSlider, &QSlider::valueChanged, m, [this, m](int value) {
    // The inverse of sliderPosition(): with the first packet at 10.9 s, slider value 2 asks for
    // second 10 + 2 = 12. A negative value counts as 0, since the unsigned cast would turn it into
    // a huge time.
    m->setTime(firstSecond() + static_cast<std::uint64_t>(value < 0 ? 0 : value));
  });
  connect(ui->progressSlider, &QSlider::sliderMoved, m, &PlaybackModel::setSliderPosition, unique);
  connect(ui->playback_speed_spinbox, qOverload<double>(&QDoubleSpinBox::valueChanged), m,
          &PlaybackModel::setReplayFactor);
  connect(this, &PlaybackControls::loadingVrecsCancelled, m, &PlaybackModel::cancelLoadingVrecs);
  connect(m, &PlaybackModel::loadingVrecsStarted, this, &PlaybackControls::loadingVrecsStarted, unique);
  connect(m, &PlaybackModel::loadingVrecsFinished, this, &PlaybackControls::loadingVrecsFinished, unique);
  connect(m, &PlaybackModel::playbackError, this, &PlaybackControls::handleVrecPlaybackError, unique);
  connect(m, &PlaybackModel::vrecFolderRefused, this, &PlaybackControls::handleVrecFolderRefused, unique);
  connect(m, &PlaybackModel::setTimeThreadStarted, this, &PlaybackControls::disablePlaybackToolbarControls, unique);
}

// The mode goes first, since showing PLAYBACK also requests NO_RECORDING. During setModel() the
// model's signals are not connected yet, so the state is read afterwards to show what the model
// then holds.
void PlaybackControls::updateButtonStatesFromModel() {
  onPlaybackModeChanged(model->getPlaybackMode());
  onPlaybackStateChanged(model->getPlaybackState());
}

// The combo box index is cast straight to PlaybackMode, and onPlaybackModeChanged() uses the mode
// as index of both the box and the stacked pages: entries and pages must keep the order of the
// enum. The comparison ends the loop when the box was set from the model.
void PlaybackControls::setMode(int mode) {
  if (model && mode != model->getPlaybackMode()) model->setPlaybackMode(static_cast<PlaybackModel::PlaybackMode>(mode));
}

// Despite its name this touches no button. It passes the state to the model, and the buttons
// change in onPlaybackStateChanged() once the model reports it. A state the model already has is
// dropped, so repeating a request does nothing.
void PlaybackControls::setButtonStates(int state) {
  if (model && state != model->getPlaybackState()) {
    model->setPlaybackState(static_cast<PlaybackModel::PlaybackState>(state));
  }
}

void PlaybackControls::onPlaybackModeChanged(PlaybackModel::PlaybackMode mode) {
  if (ui->mode_select_combo_box->currentIndex() != mode) ui->mode_select_combo_box->setCurrentIndex(mode);
  if (ui->mode_stackedWidget->currentIndex() != mode) ui->mode_stackedWidget->setCurrentIndex(mode);
  if (mode == PlaybackModel::PLAYBACK) restorePlaybackModeDefaults();
}

void PlaybackControls::restorePlaybackModeDefaults() {
  setButtonStates(PlaybackModel::NO_RECORDING);
  ui->fileBrowser_button->setToolTip(SELECT_DIRECTORY_TIP);
  ui->play_toolButton->setToolTip(QStringLiteral("Play"));
  ui->replay_toolButton->setToolTip(QStringLiteral("Replay"));
  ui->pause_toolButton->setToolTip(QStringLiteral("Pause"));
  ui->stepForward_toolButton->setToolTip(QStringLiteral("Step Forward"));
}

// Sets only what differs for the state entered; a widget that a case leaves out keeps what the
// previous state gave it. PLAYING, for example, does not touch the elapsed time or the progress
// frame, which READY and PAUSED have shown before.
void PlaybackControls::onPlaybackStateChanged(PlaybackModel::PlaybackState state) {
  auto* play = ui->play_toolButton;
  auto* pause = ui->pause_toolButton;
  auto* step = ui->stepForward_toolButton;
  auto* replay = ui->replay_toolButton;
  auto* elapsed = ui->mPlaybackElapsedTime;
  auto* progress = ui->progress_frame;
  auto* speed = ui->speed_widget;
  auto* dirFrame = ui->fileBrowser_frame;
  auto* dirButton = ui->fileBrowser_button;
  switch (state) {
    case PlaybackModel::PLAYING:
      play->hide();
      pause->show();
      step->hide();
      replay->hide();
      speed->hide();
      dirFrame->setEnabled(false);
      dirButton->setEnabled(false);
      dirButton->setToolTip(BUSY_DIRECTORY_TIP);
      break;
    case PlaybackModel::PAUSED:
      play->show();
      pause->hide();
      step->show();
      replay->show();
      elapsed->show();
      progress->show();
      speed->show();
      dirFrame->setEnabled(true);
      dirButton->setEnabled(true);
      restoreDirectoryTip();
      break;
    case PlaybackModel::REPLAYING:
      play->hide();
      pause->show();
      step->hide();
      replay->hide();
      elapsed->setText(ZERO_TIME);
      progress->show();
      speed->hide();
      dirFrame->setEnabled(false);
      dirButton->setEnabled(false);
      dirButton->setToolTip(BUSY_DIRECTORY_TIP);
      break;
    // A step keeps the layout it started from, so the step button stays available for the next
    // one.
    case PlaybackModel::STEPPING:
      break;
    // The folder tip is left out here: onVrecPathChanged() requests this state and writes the new
    // path into the tip right after.
    case PlaybackModel::READY:
      play->show();
      pause->hide();
      step->hide();
      replay->hide();
      elapsed->setText(ZERO_TIME);
      elapsed->show();
      progress->show();
      speed->show();
      dirButton->setEnabled(true);
      dirButton->setChecked(true);
      break;
    case PlaybackModel::NO_RECORDING:
      play->hide();
      pause->hide();
      step->hide();
      replay->hide();
      elapsed->hide();
      progress->hide();
      speed->hide();
      dirFrame->setEnabled(true);
      dirButton->setEnabled(true);
      dirButton->setChecked(false);
      dirButton->setToolTip(SELECT_DIRECTORY_TIP);
      break;
    case PlaybackModel::STOPPED:
      play->hide();
      pause->hide();
      step->hide();
      replay->show();
      elapsed->show();
      progress->hide();
      speed->hide();
      dirFrame->setEnabled(true);
      dirButton->setEnabled(true);
      restoreDirectoryTip();
      break;
  }
}

// Replaces the busy tip once a folder can be chosen again: the path of the loaded recording, or
// the general hint when there is none.
void PlaybackControls::restoreDirectoryTip() {
  const QString path = model ? model->getVrecPath() : QString();
  ui->fileBrowser_button->setToolTip(path.isEmpty() ? SELECT_DIRECTORY_TIP : path);
}

void PlaybackControls::disablePlaybackToolbarControls(bool disabled) {
  const std::initializer_list<QWidget*> controls{ui->progressSlider, ui->pause_toolButton, ui->play_toolButton,
                                                 ui->replay_toolButton, ui->stepForward_toolButton};
  // Disabling the focused control would hand the focus on to the speed box (its text selected, as by a tab):
  // the control keeps it through the seek instead.
  QWidget* focused = QApplication::focusWidget();
  if (disabled && std::find(controls.begin(), controls.end(), focused) != controls.end()) {
    focusBeforeSeek = focused;
    focused->clearFocus();
  }
  // All five are switched together, whatever the playback state; which of them can be seen stays
  // with onPlaybackStateChanged().
  for (QWidget* w : controls) w->setEnabled(!disabled);
  if (!disabled && focusBeforeSeek) {
    // The focus returns only if nothing else took it during the seek and the control is still
    // shown; a state change may have hidden the button meanwhile. The memory is cleared either
    // way, so a later seek cannot bring back an old focus.
    if (!QApplication::focusWidget() && focusBeforeSeek->isVisible()) focusBeforeSeek->setFocus(Qt::OtherFocusReason);
    focusBeforeSeek.clear();
  }
}

// The spin box signals only a real change, so a factor that came from this box does not go back to
// the model again.
void PlaybackControls::onReplayFactorChanged(double replay_factor) {
  ui->playback_speed_spinbox->setValue(replay_factor);
}

std::uint64_t PlaybackControls::firstSecond() const {
  if (!model) return 0;
  return model->getPlayer()->getFirstTimestamp() / NS_PER_S;
}

// Both times are cut to whole seconds before subtracting, to match firstSecond(). With the first
// packet at 10.9 s, a timestamp of 12.1 s gives 12 - 10 = 2, where cutting the difference of 1.2 s
// would give 1 and seek to second 11 instead of 12.
int PlaybackControls::sliderPosition(std::uint64_t ns) const {
  const std::uint64_t first = model ? model->getPlayer()->getFirstTimestamp() : 0;
  // Times before the first packet end up at the left edge; the unsigned subtraction below would
  // wrap for them.
  if (ns <= first) return 0;
  const std::uint64_t seconds = ns / NS_PER_S - first / NS_PER_S;
  return seconds > static_cast<std::uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(seconds);
}

// Follows the replay, except while the user holds the handle: then the label shows the time under
// the handle, set by onProgressSliderMoved(), and the replay must not pull it away.
void PlaybackControls::onPlaybackTimeStampChanged(QString time) {
  if (ui->progressSlider->isSliderDown()) return;
  ui->mPlaybackElapsedTime->setText(time + QLatin1Char('Z'));
  if (!model) return;
  // Without the blocker, setValue() would emit valueChanged, which is connected to setTime(): each
  // timestamp shown would start a seek.
  const QSignalBlocker block(ui->progressSlider);
  ui->progressSlider->setValue(sliderPosition(model->getPlayer()->getTimestamp()));
}

void PlaybackControls::onProgressSliderMoved(int seconds) {
  const std::uint64_t at = firstSecond() + static_cast<std::uint64_t>(seconds < 0 ? 0 : seconds);
  ui->mPlaybackElapsedTime->setText(timeOfDay(at) + QLatin1Char('Z'));
  // The slider being dragged is already in place; the sliders of other toolbars on this model are
  // moved along, blocked so that they do not seek as well.
  if (!ui->progressSlider->isSliderDown()) {
    const QSignalBlocker block(ui->progressSlider);
    ui->progressSlider->setValue(seconds);
  }
}

// Prepares the slider for another recording. Its drag signal is detached while the range changes
// and attached again at the end.
void PlaybackControls::onVrecPathChanged(QString path) {
  if (model) disconnect(ui->progressSlider, &QSlider::sliderMoved, model.get(), &PlaybackModel::setSliderPosition);
  setButtonStates(PlaybackModel::READY);
  ui->fileBrowser_button->setToolTip(path);
  {
    // Lowering the maximum below the old position changes the value too. Unblocked, a slider at
    // 300 given a maximum of 60 would report 60 and seek in the new recording.
    const QSignalBlocker block(ui->progressSlider);
    int last = 0;
    // A dropped recording (empty path) has nothing indexed: the player is not asked.
    if (model && !path.isEmpty()) {
      const auto& player = model->getPlayer();
      try {
        // The maximum is the recording's length in seconds: packets from 100 s to 160 s give 60.
        last = sliderPosition(player->getLastTimestamp());
      } catch (const std::exception&) {
        last = 0;  // loaded without index: no time span known
      }
    }
    ui->progressSlider->setMinimum(0);
    ui->progressSlider->setMaximum(last);
    ui->progressSlider->setValue(0);
  }
  if (model) {
    connect(ui->progressSlider, &QSlider::sliderMoved, model.get(), &PlaybackModel::setSliderPosition,
            Qt::UniqueConnection);
  }
}

void PlaybackControls::getVrecDirectory() {
  const QString start = model && !model->getVrecPath().isEmpty() ? model->getVrecPath() : QDir::homePath();
  // The folder dialog runs its own event loop, in which this toolbar can be destroyed. Members may
  // be used after it only if the guard still holds.
  QPointer<PlaybackControls> self(this);
  const QString directory = QFileDialog::getExistingDirectory(
      QApplication::activeWindow(), tr("Select Vrec Directory"), start,
      QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks | QFileDialog::DontUseNativeDialog);
  if (!self) return;
  if (directory.isEmpty()) {
    // The click may have toggled the button; after a cancelled choice its check mark is set again
    // from the model's state.
    ui->fileBrowser_button->setChecked(model && model->getPlaybackState() != PlaybackModel::NO_RECORDING);
    return;
  }
  useVrecDirectory(directory);
}

void PlaybackControls::useVrecDirectory(const QString& directory) {
  if (!QDir(directory).exists()) return;
  // Canonical paths make a symbolic link and its target count as one folder. If the loaded folder
  // no longer exists, its canonical path is empty and cannot equal that of the chosen one.
  if (model && !model->getVrecPath().isEmpty() &&
      QFileInfo(directory).canonicalFilePath() == QFileInfo(model->getVrecPath()).canonicalFilePath()) {
    // Nothing to load, but the choice was seen: the recording stays where it stood.
    QPointer<PlaybackControls> self(this);
    QMessageBox::information(this, tr("Recording Already Loaded"),
                             tr("The recording in %1 is already loaded.\nPlay it from where it stands, or choose "
                                "another folder to load that one.")
                                 .arg(model->getVrecPath()),
                             QMessageBox::Ok);
    if (self) showLoadedRecording();
    return;
  }
  {
    // Creating a file tests write access by trying it. The temporary file is removed when this
    // block ends, before the folder is listed.
    QTemporaryFile probe(directory + QStringLiteral("/test.file"));
    if (!probe.open()) {
      showVrecDirSelectionError(
          QStringLiteral("Access Denied"),
          "Unable to obtain write permissions to the " + directory +
              ".\nPlease verify that the folder has necessary read/write permissions and try again.");
      return;
    }
  }
  // The name filter below is only a coarse one; the suffix after the last dot decides. A name
  // ending in .v0 or .v12 is accepted, while .vrec and .v1.bak pass the filter but fail here. One
  // match is enough.
  const QRegularExpression partSuffix(QStringLiteral("^v[0-9]+$"));
  bool accepted = false;
  const QFileInfoList files =
      QDir(directory).entryInfoList({QStringLiteral("*.v*")}, QDir::Files, QDir::Unsorted);
  for (const QFileInfo& file : files) {
    if (partSuffix.match(file.suffix()).hasMatch()) {
      accepted = true;
      break;
    }
  }
  if (!accepted) {
    showVrecDirSelectionError(QStringLiteral("Invalid Directory"),
                              "Cannot find any vrec files to play in the " + directory +
                                  ".\nPlease verify that the folder has vrec files and try again.");
    return;
  }
  // The folder button and the time go on naming the recording loaded until the new one has loaded.
  if (model) model->loadVrec(directory);
}

void PlaybackControls::showVrecDirSelectionError(const QString& title, const QString& text) {
  QPointer<PlaybackControls> self(this);
  QMessageBox::warning(this, title, text, QMessageBox::Ok);
  if (!self) return;
  // A refused folder leaves the recording loaded before it where it stood.
  if (showLoadedRecording()) return;
  // The detour through STOPPED matters when the model is already in NO_RECORDING:
  // setButtonStates() would drop the equal state, and the folder button would keep the check mark
  // the click gave it.
  setButtonStates(PlaybackModel::STOPPED);
  setButtonStates(PlaybackModel::NO_RECORDING);
  if (model) model->clearPath();
}

bool PlaybackControls::speaksForModel() const {
  if (!model) return false;
  // Every toolbar of the model hears its signals; one of them shows what they say: a visible one, else
  // (the user is on another page) still exactly one. The lowest address breaks ties, the same for all.
  const PlaybackControls* chosen = nullptr;
  // The order of allWidgets() is not defined, so the choice must not depend on it. A visible
  // toolbar replaces a hidden one whatever their addresses; between two equally visible ones the
  // lower address wins. Each toolbar therefore finds the same winner when it asks.
  for (QWidget* w : QApplication::allWidgets()) {
    const auto* other = qobject_cast<const PlaybackControls*>(w);
    if (!other || other->model != model) continue;
    // std::less gives a total order even for pointers to unrelated objects, which the plain <
    // operator does not promise.
    if (!chosen || (other->isVisible() && !chosen->isVisible()) ||
        (other->isVisible() == chosen->isVisible() && std::less<const PlaybackControls*>()(other, chosen)))
      chosen = other;
  }
  return chosen == this;
}

// Puts the folder button back to the loaded recording and returns false, changing nothing, when
// there is none. showVrecDirSelectionError() relies on that result to decide whether to reset the
// model.
bool PlaybackControls::showLoadedRecording() {
  if (!model || model->getVrecPath().isEmpty()) return false;
  ui->fileBrowser_button->setChecked(true);
  ui->fileBrowser_button->setToolTip(model->getVrecPath());
  return true;
}

void PlaybackControls::handleVrecPlaybackError(QString title, QString error_text) {
  // The replay has ended; the recording stays loaded, to be replayed or sought, or another one chosen.
  setButtonStates(PlaybackModel::STOPPED);
  openErrorBox(QMessageBox::Critical, title, error_text);
}

void PlaybackControls::handleVrecFolderRefused(QString title, QString text) {
  // The model shows the recording that stayed loaded, if any; the folder button names it.
  showLoadedRecording();
  openErrorBox(QMessageBox::Warning, title, text);
}

// Each toolbar on the model gets here for the same error, and speaksForModel() lets one of them
// through.
void PlaybackControls::openErrorBox(int icon, const QString& title, const QString& text) {
  if (!speaksForModel()) return;
  // One at a time: what comes while a box is open follows from its error.
  if (errorBox && errorBox->isVisible()) return;
  errorBox = new QMessageBox(static_cast<QMessageBox::Icon>(icon), title, text, QMessageBox::Ok, this);
  errorBox->setAttribute(Qt::WA_DeleteOnClose);
  // open() returns at once, unlike the static QMessageBox calls above, so the slot that reported
  // the error is not held up in a nested event loop. The box deletes itself when closed.
  errorBox->open();
}

// Builds the dialog without showing it. Minimum and maximum of 0 make the bar a busy indicator,
// and the null button text means no cancel button unless withCancel adds one. The dialog takes
// over the button and the label.
QProgressDialog* PlaybackControls::getProgressDialog(const QString& text, bool withCancel) {
  auto* dialog = new QProgressDialog(text, QString(), 0, 0, this);
  dialog->setObjectName(PROGRESS_DIALOG_NAME);
  if (withCancel) {
    auto* cancel = new QPushButton(PROGRESS_CANCEL_BUTTON_TEXT, dialog);
    cancel->setObjectName(PROGRESS_CANCEL_BUTTON_NAME);
    dialog->setCancelButton(cancel);
  }
  auto* label = new QLabel(text, dialog);
  label->setObjectName(PROGRESS_LABEL_NAME);
  dialog->setLabel(label);
  dialog->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  dialog->setWindowModality(Qt::ApplicationModal);
  // No pointer to the dialog is kept: this signal is the way to remove it. Deletion is deferred,
  // which lets loadingVrecsCancel() emit it while still inside the dialog's own canceled signal.
  connect(this, &PlaybackControls::deleteVrecProgressDialog, dialog, &QObject::deleteLater);
  return dialog;
}

void PlaybackControls::loadingVrecsStarted() {
  if (!speaksForModel()) return;
  QProgressDialog* dialog = getProgressDialog(LOADING_PROGRESS_TITLE, true);
  connect(dialog, &QProgressDialog::canceled, this, &PlaybackControls::loadingVrecsCancel);
  dialog->show();
}

// The order matters. The old dialog is told to go before the new one exists, or the same signal
// would delete both. The model is told last, so that if it finishes at once,
// loadingVrecsFinished() already finds the cancelling dialog to remove.
void PlaybackControls::loadingVrecsCancel() {
  emit deleteVrecProgressDialog();
  getProgressDialog(CANCEL_PROGRESS_TITLE, false)->show();
  emit loadingVrecsCancelled();
}

// Not limited by speaksForModel(): the user may have changed pages since loading began, and the
// toolbar that opened the dialog must still close it. For the others the signal reaches no dialog.
void PlaybackControls::loadingVrecsFinished() { emit deleteVrecProgressDialog(); }
