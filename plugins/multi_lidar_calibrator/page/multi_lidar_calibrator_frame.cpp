// The calibration page: construction and destruction, global settings, playback reactions, show and hide,
// the key filter and the file title bar.
#include "plugins/multi_lidar_calibrator/page/multi_lidar_calibrator_frame.h"

#include <QApplication>
#include <QButtonGroup>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMessageBox>
#include <QSettings>
#include <QStackedWidget>
#include <QSvgWidget>
#include <QTimer>
#include <QToolButton>

#include <pcl/visualization/pcl_visualizer.h>

#include "QVTKOpenGLNativeWidget.h"
#include "components/sensor/sensor.h"
#include "components/view/adaptive_sensor_bar.h"
#include "components/view/control_view_dialog.h"
#include "components/view/global_settings_dialog.h"
#include "components/view/playback_controls.h"
#include "components/view/view_control_button.h"
#include "components/view/view_utility.h"
#include "components/view/visualize_frame_constants.h"
#include "components/view/vtk_scanora_interactor_style.h"
#include "platform/core/transform_manager.h"
#include "plugins/multi_lidar_calibrator/page/calibration_file_manager.h"
#include "plugins/multi_lidar_calibrator/page/calibration_widget.h"
#include "plugins/multi_lidar_calibrator/page/calibrator_resources.h"
#include "plugins/multi_lidar_calibrator/multi_lidar_calibrator.h"
#include "plugins/multi_lidar_calibrator/page/n_point_pair_selection.h"
#include "plugins/multi_lidar_calibrator/data/world_transformation_manager.h"
#include "ui_calibration_widget.h"
#include "ui_manual_adjustment_widget.h"
#include "ui_multi_lidar_calibrator_frame.h"

const QString multi_lidar_calibrator_frame::FUSED_CLOUD_NAME = QStringLiteral("FUSECLOUDNAME");

// The two generators are given the same cloud table and world transformation manager, and the
// store the same transform manager as that manager, so they work on one set of clouds and
// transforms. The body builds the panel, connects it, and creates the state machine after that.
multi_lidar_calibrator_frame::multi_lidar_calibrator_frame(ScanoraPluginMultiLidarCalibrator* owner, QWidget* parent)
    : QFrame(parent),
      plugin(owner),
      ui(new Ui_multi_lidar_calibrator_frame),
      latestClouds(QSharedPointer<FusedCloudGenerator::CloudTable>::create()),
      transformManager(QSharedPointer<solvane::TransformManager>::create()),
      worldTransformationManager(new WorldTransformationManager(this, transformManager)),
      floorAlignedCloudGenerator(SensorList(), worldTransformationManager, latestClouds, {}),
      calibratedCloudGenerator(SensorList(), worldTransformationManager, latestClouds, {}),
      store(transformManager) {
  // Comes before the forms are built, so that pictures and style sheets named by resource path can
  // be found.
  initCalibratorResources();
  // Refinements use the page's settings, set before the workflow starts; until then the distance is wide.
  calibrationIcpParameters = solvane::calibration::refinementIcpParameters();
  calibrationIcpParameters.maxCorrespondenceDistance = 100.0;
  store.setSensorLookup([this](const QString& mac, LiveSensorInfo& info) { return lookupLiveSensor(mac, info); });

  solvane::calibration::registerPoseMetaType();
  ui->setupUi(this);
  addViewControlButtons();
  setStyleSheet(qApp->styleSheet());

  calibrationFileManager = new CalibrationFileManager(this);
  connect(calibrationFileManager, &CalibrationFileManager::calibrationDirectoryChanged, this,
          &multi_lidar_calibrator_frame::updateCalibrationFileLocation);
  connect(calibrationFileManager, &CalibrationFileManager::transformationsFileSaved, this,
          &multi_lidar_calibrator_frame::onTransformationsFileSaved);

  calibrationWidget = new CalibrationWidget(this);
  // Exclusive means at most one checked button, so choosing another calibrated connected sensor
  // releases the first; the two groups below allow several.
  calibrationWidget->getCalibratedConnectedSensorBar()->group()->setExclusive(true);
  calibrationWidget->getCalibratedUnconnectedSensorBar()->group()->setExclusive(false);
  calibrationWidget->getUncalibratedSensorBar()->group()->setExclusive(false);
  applyPanelStyleSheet();
  ui->verticalLayout->addWidget(calibrationWidget);
  ui->verticalLayout->setStretch(1, 5);
  stateStack.push(waitForCalibrationFileSelected);  // still null: the states come with the machine

  connect(controlViewDialog->getTopViewButton(), &QToolButton::clicked, this, &multi_lidar_calibrator_frame::topView);
  connect(controlViewDialog->getBottomViewButton(), &QToolButton::clicked, this,
          &multi_lidar_calibrator_frame::bottomView);
  connect(controlViewDialog->getLeftViewButton(), &QToolButton::clicked, this, &multi_lidar_calibrator_frame::leftView);
  connect(controlViewDialog->getRightViewButton(), &QToolButton::clicked, this,
          &multi_lidar_calibrator_frame::rightView);
  connect(controlViewDialog->getFrontViewButton(), &QToolButton::clicked, this,
          &multi_lidar_calibrator_frame::frontView);
  connect(controlViewDialog->getBackViewButton(), &QToolButton::clicked, this, &multi_lidar_calibrator_frame::backView);
  connect(viewControlButton->getPerspectiveButton(), &QToolButton::clicked, this,
          &multi_lidar_calibrator_frame::perspectiveView);
  connect(viewControlButton->getOrthographicViewButton(), &QToolButton::clicked, this,
          &multi_lidar_calibrator_frame::orthographicView);

  displayUpdateTimer = new QTimer(this);
  // A single shot of 0 ms fires when control is back in the event loop, so drawing happens after
  // the handler that asked for it, and several requests from one handler can end in one render.
  displayUpdateTimer->setSingleShot(true);
  displayUpdateTimer->setInterval(0);
  connect(displayUpdateTimer, &QTimer::timeout, this, [this] {
    renderNow();
    displayUpdatePending = false;
  });
  scheduleCloudDisplayUpdate();

  auto* w = calibrationWidget->form();
  auto* m = calibrationWidget->manualForm();
  w->save_toolButton->setEnabled(false);
  w->remove_sensor_toolButton->setEnabled(false);
  connect(w->new_dir_toolButton, &QToolButton::clicked, calibrationFileManager,
          &CalibrationFileManager::showNewCalibrationDirectoryDialog);
  connect(w->open_toolButton, &QToolButton::clicked, this, &multi_lidar_calibrator_frame::openFileButtonClicked);
  connect(w->save_toolButton, &QToolButton::clicked, calibrationFileManager, &CalibrationFileManager::saveAcceptedChanges);
  connect(w->remove_sensor_toolButton, &QToolButton::clicked, this,
          &multi_lidar_calibrator_frame::removeSelectedSensorsFromCalibrationFile);
  // The casts give the list one element type. valueChanged also fires for values set by code, so
  // filling the boxes reaches updatePose() for each one that changes, unless its signals are
  // blocked.
  for (QDoubleSpinBox* box : {static_cast<QDoubleSpinBox*>(m->x_value), static_cast<QDoubleSpinBox*>(m->y_value),
                              static_cast<QDoubleSpinBox*>(m->z_value), static_cast<QDoubleSpinBox*>(m->yaw_value),
                              static_cast<QDoubleSpinBox*>(m->pitch_value), static_cast<QDoubleSpinBox*>(m->roll_value)})
    connect(box, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, &multi_lidar_calibrator_frame::updatePose);
  connect(calibrationWidget, &CalibrationWidget::removeFloorAlignmentConfirmed, this,
          &multi_lidar_calibrator_frame::removeFloorAlignmentForSecondarySensor);
  connect(w->auto_floor, &QPushButton::clicked, this, &multi_lidar_calibrator_frame::autoFloorSelected);
  connect(w->floor_selection, &QPushButton::clicked, this,
          &multi_lidar_calibrator_frame::alignFloorThroughSelectionSelected);
  // Enables the align button that the startFloorSensorsProcess handler below switches off: the
  // user can align once the secondary list reports its point areas complete.
  connect(calibrationWidget->secondaryList(), &ListWidgetView::requiredPointAreaSelectionCompleted, this, [w] {
    w->initial_align_button->setEnabled(true);
    w->initial_align_cancel->setEnabled(true);
  });
  connect(w->initial_align_button, &QPushButton::clicked, this,
          &multi_lidar_calibrator_frame::runRegistrationThroughSelection);
  connect(w->initial_align_cancel, &QPushButton::clicked, this, [this] {
    resetRegistrationThroughSelectionWidgetConfigure();
    cancelCalibration();
  });
  connect(calibrationWidget, &CalibrationWidget::startFloorSensorsProcess, this, [w] {
    w->bottom_toolbar_stacked->setCurrentIndex(2);
    w->initial_align_button->setEnabled(false);
    w->align_sensors->setEnabled(false);
    w->align_sensors->hide();
  });
  // toggled, not clicked: setChecked() from code starts or ends the world transform edit as well
  // when it changes the state.
  connect(w->enable_world_transform, &QToolButton::toggled, this, &multi_lidar_calibrator_frame::toggleWorldTransform);
  w->enable_world_transform->setToolTip(tr("Click to edit world transform"));
  w->fusedPCL_coloring_toolButton->setCheckable(true);
  w->fusedPCL_coloring_toolButton->setChecked(false);
  w->fusedPCL_coloring_toolButton->setEnabled(false);
  // clicked does not fire for setChecked(), so playBackStopped() can uncheck this button without
  // colorFusedCloud() running.
  connect(w->fusedPCL_coloring_toolButton, &QToolButton::clicked, this, &multi_lidar_calibrator_frame::colorFusedCloud);

  // The exception is turned into text on the reporting thread and the text is copied into the
  // queued call. With the page as context, Qt drops the call if the page is destroyed before it
  // runs.
  transformManager->connectionException([this](std::exception_ptr e) {
    QString text;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      text = QString::fromUtf8(x.what());
    } catch (...) {
      text = tr("Unknown error");
    }
    // The graph may report from any thread: show it on the GUI thread.
    QMetaObject::invokeMethod(this, [this, text] { reportFailure(tr("Error"), text); }, Qt::QueuedConnection);
  });
  connect(this, &multi_lidar_calibrator_frame::indirectConnectionException, this, [this] {
    QMessageBox::information(this, tr("Warning"),
                             tr("Additional transformation cannot be defined:\nThe calibration between these two "
                                "sensors is already defined through a transformation path using other sensors."),
                             QMessageBox::Ok);
  });

  resetStepControls();
  w->auto_floor->hide();
  hideManualAlignmentWidgets();

  // Puts the refinement settings back in place of the distance of 100 set at the top, before
  // initStateMachine() sets up the workflow.
  calibrationIcpParameters = solvane::calibration::refinementIcpParameters();
  initStateMachine();

  sensorStatusTimer = new QTimer(this);
  connect(sensorStatusTimer, &QTimer::timeout, this, &multi_lidar_calibrator_frame::updateSensorStatus);
  sensorStatusTimer->start(1000);

  if (plugin) connect(plugin, &ScanoraPluginMultiLidarCalibrator::setGlobalSettings, this,
                      &multi_lidar_calibrator_frame::setGlobalSettings);
  connectWorldTransformManager();
  // Read before the call to fusedCloudColour() below, which chooses by dayLight.
  dayLight = GlobalSettingsDialog::getGlobalSettingsDialog()->isDayLightModeOn();
  calibratedCloudGenerator.setFusedCloudColour(fusedCloudColour());

  w->display_frame->installEventFilter(this);
  calibrationWidget->installEventFilter(this);
}

// Takes the page down in dependency order: background workers first, then the state machine, the
// unsaved-changes question while the panel still exists, the sensors, and last the view's
// interactor, style and visualiser. Moving a step can leave a worker, timer or sensor calling into
// something already gone.
multi_lidar_calibrator_frame::~multi_lidar_calibrator_frame() {
  // Refinements still running finish first; their results have nowhere to go.
  if (refinementCancel) *refinementCancel = true;
  // A future that was never given a task has no state to wait on, hence valid(). The wait blocks
  // the GUI thread until the worker ends, which the flag above asks it to do early.
  if (refinementFuture.valid()) refinementFuture.wait();
  for (std::future<void>& f : finishingRefinements) f.wait();
  finishingRefinements.clear();
  stateMachine.stop();
  // Answering the unsaved-changes question must not reload into a page that is going away.
  disconnect(calibrationFileManager, nullptr, this, nullptr);
  calibrationFileManager->promptUnsavedChanges();
  displayUpdatePending = false;
  {
    // The block makes QSettings go out of scope, and write, before the rest is torn down.
    // backgroundColor is the colour updateUI() uses outside daylight mode; the daylight one is a
    // constant and is not saved.
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, CalibrationWidget::SETTINGS_FILE, QString());
    settings.setValue(QStringLiteral("visualization_colors/background_color"), backgroundColor);
  }
  // Deleted by hand, though the page is its parent, so that no tick reaches updateSensorStatus()
  // during the steps below.
  delete sensorStatusTimer;
  sensorStatusTimer = nullptr;
  delete calibrationFileManager;
  calibrationFileManager = nullptr;
  // A sensor held elsewhere can outlive the page; unsubscribing keeps it from calling into the
  // page once that is gone.
  for (auto& s : selectedSensors)
    if (s) s->unsubscribeObject(this);
  sensorHandlers.clear();
  // The sensor lists hold the view's style and go after the view's interactor.
  if (auto* display = calibrationWidget->form()->display_frame; display && display->renderWindow())
    utility::releaseInteractor(display->renderWindow()->GetInteractor());
  // Cuts the style's pointer to the interactor before the visualiser is released, as a style still
  // held elsewhere would keep pointing at it.
  if (interactorStyle) interactorStyle->SetInteractor(nullptr);
  // Not a child of the page (its buttons are, through their container).
  delete viewControlButton;
  viewControlButton = nullptr;
  // Frees only the form object with its pointers; the widgets are children of the page and go with
  // the QFrame base.
  delete ui;
  interactorStyle = nullptr;
  visualizer.reset();
  sensorCameras.clear();
}

namespace {

// Not modal: the page goes on (a refinement may be finishing, sensors keep streaming).
void openMessage(QWidget* parent, QMessageBox::Icon icon, const QString& name, const QString& title,
                 const QString& text) {
  // On the heap because open() returns at once. The box is deleted when closed, or with its parent
  // if the page goes first.
  auto* box = new QMessageBox(icon, title, text, QMessageBox::Ok, parent);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setObjectName(name);
  box->setTextFormat(Qt::PlainText);  // sensor names and errors are shown as they are
  box->open();
}

}  // namespace

void multi_lidar_calibrator_frame::reportFailure(const QString& title, const QString& text) {
  openMessage(this, QMessageBox::Critical, QStringLiteral("calibration_failure_box"), title, text);
}

void multi_lidar_calibrator_frame::showNotice(const QString& title, const QString& text) {
  openMessage(this, QMessageBox::Information, QStringLiteral("calibration_notice_box"), title, text);
}

// Call once: connect() does not merge duplicates, so a second call would run each of these
// handlers twice per signal.
void multi_lidar_calibrator_frame::initGlobalSettings() {
  globalSettingsDialog = GlobalSettingsDialog::getGlobalSettingsDialog();
  connect(ui->global_settings_calibration, &QToolButton::clicked, globalSettingsDialog,
          &GlobalSettingsDialog::showDialog);
  connect(globalSettingsDialog, QOverload<bool>::of(&GlobalSettingsDialog::dayLightModeSwitched), this,
          &multi_lidar_calibrator_frame::updateUI);
  connect(globalSettingsDialog, &GlobalSettingsDialog::gridSizeChanged, this,
          &multi_lidar_calibrator_frame::gridSizeChanged);
  connect(globalSettingsDialog, &GlobalSettingsDialog::gridAreaSizeChanged, this,
          &multi_lidar_calibrator_frame::gridAreaSizeChanged);
  connect(globalSettingsDialog, &GlobalSettingsDialog::pointSizeChanged, this,
          &multi_lidar_calibrator_frame::pointSizeChanged);
}

// May come before initGlobalSettings(), so it fetches the dialog itself. The value goes to the
// dialog and not to the view; a key other than the three below is ignored.
void multi_lidar_calibrator_frame::setGlobalSettings(const QString& key, int value) {
  if (!globalSettingsDialog) globalSettingsDialog = GlobalSettingsDialog::getGlobalSettingsDialog();
  if (key == QLatin1String("gridArea")) globalSettingsDialog->setGridAreaWidth(value);
  else if (key == QLatin1String("gridSize")) globalSettingsDialog->setGridSize(value);
  else if (key == QLatin1String("pointSize")) globalSettingsDialog->setPointSize(value);
}

// Outside daylight mode the fused cloud takes the default button colour of connected calibrated
// sensors, so cloud and buttons can match; daylight mode uses a dark blue (31, 63, 160) instead.
QColor multi_lidar_calibrator_frame::fusedCloudColour() const {
  return dayLight ? QColor(0x1f, 0x3f, 0xa0) : SensorButton::getDefaultColor(CONNECTED_CALIBRATED);
}

QColor multi_lidar_calibrator_frame::selectedCloudColour() const {
  return dayLight ? QColor(0x00, 0x80, 0x2b) : QColor(Qt::green);
}

// dayLight is set first because the colour functions and applyPanelStyleSheet() read it, and the
// generator gets its new colour before the clouds are drawn again below.
void multi_lidar_calibrator_frame::updateUI(bool dayLightModeOn) {
  dayLight = dayLightModeOn;
  calibratedCloudGenerator.setFusedCloudColour(fusedCloudColour());
  calibrationWidget->form()->display_frame->update();
  if (visualizer) {
    const auto rgb = utility::hexToRgb(dayLightModeOn ? constants::DEFAULT_DAYLIGHT_BACKGROUND_COLOR : backgroundColor);
    visualizer->getRendererCollection()->GetFirstRenderer()->SetBackground(rgb[0], rgb[1], rgb[2]);
    // The clouds in the theme's colours.
    if (isActive(floorAlignmentModeState)) displaySelectedFloorAligningSensorPointCloud();
    else displayPrimaryAndSecondaryClouds();
    scheduleCloudDisplayUpdate();
  }
  // The program switches its own sheet on the same signal, perhaps after this handler: copy it once all have run.
  QTimer::singleShot(0, this, [this] { applyPanelStyleSheet(); });
  // The lock pictures of the current mode.
  auto* m = calibrationWidget->manualForm();
  for (QToolButton* lock : {m->x_lock_icon, m->y_lock_icon, m->z_lock_icon, m->yaw_lock_icon, m->pitch_lock_icon,
                            m->roll_lock_icon}) {
    const QString name = lock->isChecked() ? QStringLiteral("lock_icon.svg") : QStringLiteral("unlock_icon.svg");
    // A checked lock gets :/images/day_light_mode_on/lock_icon.svg in daylight mode and
    // :/images/lock_icon.svg otherwise.
    lock->setIcon(QIcon((dayLightModeOn ? QStringLiteral(":/images/day_light_mode_on/") : QStringLiteral(":/images/")) + name));
  }
}

void multi_lidar_calibrator_frame::setPageStyleSheet(const QString& sheet) {
  StyleManager::setSheet(this, sheet);  // both themes' text stays the same at a switch
  applyPanelStyleSheet();
}

// Gives the panel one sheet that holds the program's rules followed by the page's. Of two rules of
// equal specificity the later wins, so the page's text must come second. Run it again whenever the
// program's sheet, the page's sheet or the theme changes.
void multi_lidar_calibrator_frame::applyPanelStyleSheet() {
  const QString app = qApp->styleSheet();
  // A program sheet that holds both themes limits each rule to its theme (one attribute more): the page's rules,
  // limited the same way (as both themes' page sheets are already), keep their precedence over the program's in
  // the one sheet.
  const QLatin1String theme(StyleManager::THEME_PROPERTY);
  // Only a page sheet without theme limits of its own, under a program sheet that has them, is
  // rewritten. With dayLight set, its rules are limited to "day".
  const QString own = app.contains(theme) && !styleSheet().contains(theme)
                          ? StyleManager::forTheme(styleSheet(), dayLight ? QStringLiteral("day") : QStringLiteral("dark"))
                          : styleSheet();
  // A page that still carries the program's sheet, as it does after construction, adds nothing, so
  // the same text is not parsed twice.
  const QString sheet = styleSheet() == app ? app : app + QLatin1Char('\n') + own;
  // The same text again would restyle the whole panel.
  if (calibrationWidget->styleSheet() != sheet) calibrationWidget->setStyleSheet(sheet);
  QWidget* manual = calibrationWidget->manualAdjustmentContainer();
  if (manual->styleSheet() != sheet) manual->setStyleSheet(sheet);
}

void multi_lidar_calibrator_frame::setStyleManager(const StyleManager& sm) {
  if (!styleManager.sharesDataWith(sm)) styleManager = sm;
}

void multi_lidar_calibrator_frame::setPlaybackModel(std::shared_ptr<PlaybackModel> playback_model) {
  ui->playback_controls->setModel(std::move(playback_model));
}

// Stores the mode first, as playBackStopped() reads it later to decide on the floor step. Here an
// unfinished floor step is entered again whatever the new mode.
void multi_lidar_calibrator_frame::playbackModeChanged(PlaybackModel::PlaybackMode mode) {
  playbackMode = mode;
  showLiveClouds(mode == PlaybackModel::PLAYBACK);
  returnToCurrentStep(true);
}

// Shared by the constructor and playBackStopped(), so both leave the step buttons in the same
// state. The explicit list type lets buttons of different classes stand in one list.
void multi_lidar_calibrator_frame::resetStepControls() {
  auto* w = calibrationWidget->form();
  for (QWidget* b : std::initializer_list<QWidget*>{w->next_button, w->accept_button, w->cancel_calibration_button,
                                                    w->back_button, w->refine_button, w->undo_refine_button,
                                                    w->floor_selection, w->auto_floor})
    b->setEnabled(false);
  w->start_button->hide();
  w->calibration_controls->show();
  w->calibration_play_toolButton->hide();
}

// Leaves a finished step alone: floor alignment is entered again unless floorAlignmentDone is set,
// and calibration is cancelled unless calibrationCompleted is set. A false floorStep skips the
// floor half only.
void multi_lidar_calibrator_frame::returnToCurrentStep(bool floorStep) {
  auto* w = calibrationWidget->form();
  if (floorStep && w->floor_alignment_field->isChecked()) {
    // The contains() check keeps repeated stops and mode changes from piling up the same state on
    // the stack.
    if (!stateStack.contains(waitForCalibrationFileSelected)) stateStack.push(waitForCalibrationFileSelected);
    if (!floorAlignmentDone) emit floorAlignmentMode();
  }
  if (w->calibration_field->isChecked() && !calibrationCompleted) cancelCalibration();
}

void multi_lidar_calibrator_frame::playbackStateChanged(PlaybackModel::PlaybackState state) {
  auto* w = calibrationWidget->form();
  switch (state) {
    case PlaybackModel::PLAYING:
      liveClouds = true;
      break;
    case PlaybackModel::REPLAYING:
      liveClouds = true;
      // With an empty stack there is no step to go back to, so the wait for a primary sensor
      // becomes the first. setInitialState() counts at the machine's next start and does not move
      // a running one.
      if (w->calibration_field->isChecked() && stateStack.isEmpty()) {
        stateStack.push(waitForPrimary);
        stateMachine.setInitialState(waitForPrimary);
      }
      w->enable_world_transform->setEnabled(true);
      break;
    case PlaybackModel::STOPPED:
      playBackStopped();
      break;
    default:
      break;
  }
}

// Resets the tool bar and step buttons first, then treats the step in progress: a running
// refinement is left to finish, and otherwise the page goes back to its current step without the
// manual adjustment widgets.
void multi_lidar_calibrator_frame::playBackStopped() {
  auto* w = calibrationWidget->form();
  w->enable_world_transform->setEnabled(false);
  w->calibration_header->show();
  w->save_toolButton->setEnabled(false);
  w->remove_sensor_toolButton->setEnabled(false);
  w->new_dir_toolButton->show();
  w->open_toolButton->show();
  w->fusedPCL_coloring_toolButton->setChecked(false);
  w->fusedPCL_coloring_toolButton->setEnabled(false);
  resetStepControls();
  if (isActive(refiningSolution)) {
    // The refinement works on the clouds taken when it started: it ends as usual and the page stays in manual
    // adjustment with its result, which the user can accept without the playback.
    refinementNotice = tr("The playback stopped while the refinement ran. The refined pose is kept: accept it, "
                          "adjust it, or start the playback again to check it.");
    // Returning here keeps the lines below from cancelling the calibration or hiding the manual
    // widgets under the running refinement.
    return;
  }
  returnToCurrentStep(playbackMode == PlaybackModel::PLAYBACK);
  hideManualAlignmentWidgets();
}

void multi_lidar_calibrator_frame::showEvent(QShowEvent* event) {
  // The view is not drawn while hidden (a theme switched meanwhile, clouds that came): draw it now.
  scheduleCloudDisplayUpdate();
  QState* t = top();
  if (t && (t == manualAdjustmentMode || t == refiningSolution || t == calibrationComplete))
    hideAllExceptSelectedSensorButtons(true);
  if (liveClouds) {
    for (const QString& id : calibratedCloudGenerator.getSensorMacs()) connectSensor(id);
    for (const QString& id : floorAlignedCloudGenerator.getSensorMacs()) connectSensor(id);
    if (!primarySensorId.isEmpty()) connectSensor(primarySensorId);
    if (!secondarySensorId.isEmpty()) connectSensor(secondarySensorId);
  }
  QFrame::showEvent(event);
}

void multi_lidar_calibrator_frame::hideEvent(QHideEvent* event) {
  // keys() returns a copy, so the loop stays valid even if connectSensor() changes
  // selectedSensors.
  if (liveClouds)
    for (const QString& id : selectedSensors.keys()) connectSensor(id);
  QFrame::hideEvent(event);
}

// Handles two unrelated things: Escape on the panel or the view asks for floor alignment while
// calibration_field is disabled, and a change of the main window's app_quit property is passed to
// the refinement. Returning true keeps Escape from going further; other events go to the base
// class.
bool multi_lidar_calibrator_frame::eventFilter(QObject* object, QEvent* event) {
  if ((object == calibrationWidget || object == calibrationWidget->form()->display_frame) &&
      event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape &&
      !calibrationWidget->form()->calibration_field->isEnabled()) {
    emit floorAlignmentMode();
    return true;
  }
  // Without a refinement flag there is nothing to set, hence the null check. The property is read
  // afresh rather than taken as true, so an app_quit put back to false withdraws the request if
  // the worker has not acted on it yet.
  if (object == watchedMainWindow.data() && event->type() == QEvent::DynamicPropertyChange &&
      static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() == "app_quit" && refinementCancel) {
    // A quit asked for during a refinement: the worker stops at its next step.
    *refinementCancel = watchedMainWindow->property("app_quit").toBool();
  }
  return QFrame::eventFilter(object, event);
}

void multi_lidar_calibrator_frame::toggleWorldTransform(bool checked) {
  if (checked) emit startWorldTransformEdit();
  else emit endWorldTransformEdit();
}

void multi_lidar_calibrator_frame::openFileButtonClicked() { calibrationFileManager->openCalibrationDirectory(); }

void multi_lidar_calibrator_frame::setTruncatedFilePath(const QString& path) {
  QLabel* label = calibrationWidget->form()->file_name;
  // The text is cut for the label's width at this moment, less 10 pixels, so a 300-pixel label
  // leaves 290; a later resize does not cut it anew. The tooltip keeps the full path.
  label->setText(label->fontMetrics().elidedText(path, Qt::ElideRight, label->width() - 10));
  label->setToolTip(path);
}

void multi_lidar_calibrator_frame::resetFileTitleBar() {
  setTruncatedFilePath(calibrationFileManager->getCalibrationFilePath());
  QLabel* label = calibrationWidget->form()->file_name;
  label->setProperty("edit_world_transform", false);
  // A style sheet's property selectors are evaluated when a widget is polished, so without this
  // pair the label would keep the look of the old property value.
  label->style()->unpolish(label);
  label->style()->polish(label);
}
