// The calibration workflow: the state machine, its transitions, entry and exit actions, cancel and restart.
#include <QButtonGroup>
#include <QSignalTransition>
#include <QStackedWidget>
#include <QStyle>
#include <QState>
#include <QSvgWidget>
#include <QTimer>
#include <QToolButton>

#include <pcl/visualization/pcl_visualizer.h>

#include "components/view/adaptive_sensor_bar.h"
#include "components/view/vtk_scanora_interactor_style.h"
#include "platform/core/transform_manager.h"
#include "plugins/multi_lidar_calibrator/page/calibration_file_manager.h"
#include "plugins/multi_lidar_calibrator/page/calibration_widget.h"
#include "plugins/multi_lidar_calibrator/page/multi_lidar_calibrator_frame.h"
#include "plugins/multi_lidar_calibrator/page/n_point_pair_selection.h"
#include "plugins/multi_lidar_calibrator/data/world_transformation_manager.h"
#include "ui_calibration_widget.h"

namespace {

// Accepts an empty stack, on which QStack::pop() must not be called, so exit handlers can use it
// without a check of their own.
void pop(QStack<QState*>& stack) {
  if (!stack.isEmpty()) stack.pop();
}

// Walks from the top down because removing entry i shifts just the entries above it, which have
// already been tested. With [P, F, F] and F to remove, it tests 2, 1 and 0 and leaves [P].
void removeAll(QStack<QState*>& stack, QState* state) {
  for (int i = stack.size() - 1; i >= 0; --i)
    if (stack[i] == state) stack.remove(i);
}

}  // namespace

// Creates the states, links them by transitions, attaches the entry and exit slots and then starts
// the machine. Moves between states are driven by signals, either this frame's own or button
// clicks, so other code changes state by emitting, not by calling a handler. On a move, the exit
// slot of the old state runs before the entry slot of the new one. The handlers rely on this: an
// exit pops stateStack and drops its button links before the next entry pushes and connects.
void multi_lidar_calibrator_frame::initStateMachine() {
  auto make = [this](const char* name) {
    // Created without a parent; addState() further down makes the machine the owner.
    auto* s = new QState(nullptr);
    s->setObjectName(QString::fromLatin1(name));
    return s;
  };
  waitForCalibrationFileSelected = make("waitForCalibrationFileSelected");
  floorAlignmentModeState = make("floorAlignmentMode");
  calibrationModeState = make("calibrationMode");
  waitForPrimary = make("waitForPrimary");
  waitForSecondary = make("waitForSecondary");
  visualizeBothSensors = make("visualizeBothSensors");
  manualAdjustmentMode = make("manualAdjustmentMode");
  refiningSolution = make("refiningSolution");
  undoRefiningSolution = make("undoRefiningSolution");
  calibrationComplete = make("calibrationComplete");
  editWorldTransform = make("editWorldTransform");

  auto* w = calibrationWidget->form();
  using F = multi_lidar_calibrator_frame;
  waitForCalibrationFileSelected->addTransition(this, &F::selectPrimarySensor, waitForPrimary);
  waitForCalibrationFileSelected->addTransition(this, &F::floorAlignmentMode, floorAlignmentModeState);
  // A transition from a state to itself leaves and re-enters it, so the exit and entry slots both
  // run again. The selectPrimarySensor transition of waitForPrimary uses the same effect to reset
  // the page while already in that state.
  floorAlignmentModeState->addTransition(this, &F::floorAlignmentMode, floorAlignmentModeState);
  floorAlignmentModeState->addTransition(w->calibration_field, &QPushButton::clicked, calibrationModeState);
  calibrationModeState->addTransition(this, &F::selectPrimarySensor, waitForPrimary);
  waitForPrimary->addTransition(this, &F::selectPrimarySensor, waitForPrimary);
  waitForPrimary->addTransition(this, &F::selectSecondarySensor, waitForSecondary);
  waitForPrimary->addTransition(this, &F::autoAdvanceToSecondarySensor, waitForSecondary);
  waitForPrimary->addTransition(w->floor_alignment_field, &QPushButton::clicked, floorAlignmentModeState);
  waitForSecondary->addTransition(w->next_button, &QPushButton::clicked, manualAdjustmentMode);
  waitForSecondary->addTransition(this, &F::startManualAdjustmentMode, manualAdjustmentMode);
  waitForSecondary->addTransition(this, &F::indirectConnectionException, waitForPrimary);
  waitForSecondary->addTransition(this, &F::removedAllCalibratedSensors, waitForPrimary);
  waitForSecondary->addTransition(this, &F::selectPrimarySensor, waitForPrimary);
  waitForSecondary->addTransition(w->back_button, &QPushButton::clicked, waitForPrimary);
  waitForSecondary->addTransition(w->floor_alignment_field, &QPushButton::clicked, floorAlignmentModeState);
  // Refining and undoing are detours: each has its own state and comes back to
  // manualAdjustmentMode by a completion signal. A handler that fails to emit its signal leaves
  // the workflow in the detour.
  manualAdjustmentMode->addTransition(w->refine_button, &QPushButton::clicked, refiningSolution);
  manualAdjustmentMode->addTransition(w->undo_refine_button, &QPushButton::clicked, undoRefiningSolution);
  manualAdjustmentMode->addTransition(w->accept_button, &QPushButton::clicked, calibrationComplete);
  manualAdjustmentMode->addTransition(w->back_button, &QPushButton::clicked, waitForSecondary);
  manualAdjustmentMode->addTransition(this, &F::selectPrimarySensor, waitForPrimary);
  refiningSolution->addTransition(this, &F::refinementCompleteSignal, manualAdjustmentMode);
  refiningSolution->addTransition(this, &F::selectPrimarySensor, waitForPrimary);
  undoRefiningSolution->addTransition(this, &F::undoRefinementCompleteSignal, manualAdjustmentMode);
  calibrationComplete->addTransition(this, &F::selectPrimarySensor, waitForPrimary);
  // A transition is live only while its source state is active, so startWorldTransformEdit takes
  // effect from manualAdjustmentMode and waitForSecondary and is ignored by the machine in the
  // other states.
  manualAdjustmentMode->addTransition(this, &F::startWorldTransformEdit, editWorldTransform);
  waitForSecondary->addTransition(this, &F::startWorldTransformEdit, editWorldTransform);
  editWorldTransform->addTransition(w->accept_button, &QPushButton::clicked, calibrationComplete);
  // Its target is set by the step that starts the edit.
  endWorldTransformEditTransition = new QSignalTransition(this, SIGNAL(endWorldTransformEdit()), editWorldTransform);

  connect(waitForCalibrationFileSelected, &QState::entered, this, &F::waitForCalibrationFileSelectedEntered);
  connect(waitForCalibrationFileSelected, &QState::exited, this, &F::waitForCalibrationFileSelectedExited);
  connect(floorAlignmentModeState, &QState::entered, this, &F::floorAlignmentModeEntered);
  connect(floorAlignmentModeState, &QState::exited, this, &F::floorAlignmentModeExited);
  connect(calibrationModeState, &QState::entered, this, &F::calibrationModeEntered);
  connect(waitForPrimary, &QState::entered, this, &F::waitForPrimaryEntered);
  connect(waitForPrimary, &QState::exited, this, &F::waitForPrimaryExited);
  connect(waitForSecondary, &QState::entered, this, &F::waitForSecondaryEntered);
  connect(waitForSecondary, &QState::exited, this, &F::waitForSecondaryExited);
  connect(visualizeBothSensors, &QState::entered, this, &F::visualizeBothSensorsEntered);
  connect(manualAdjustmentMode, &QState::entered, this, &F::manualAdjustmentModeEntered);
  connect(manualAdjustmentMode, &QState::exited, this, &F::manualAdjustmentModeExited);
  connect(refiningSolution, &QState::entered, this, &F::refiningSolutionEntered);
  connect(refiningSolution, &QState::exited, this, &F::refiningSolutionExited);
  connect(undoRefiningSolution, &QState::entered, this, &F::undoRefiningSolutionEntered);
  connect(undoRefiningSolution, &QState::exited, this, &F::undoRefiningSolutionExited);
  connect(calibrationComplete, &QState::entered, this, &F::calibrationCompleteEntered);
  connect(calibrationComplete, &QState::exited, this, &F::calibrationCompleteExited);
  connect(editWorldTransform, &QState::entered, this, &F::editWorldTransformEntered);
  connect(editWorldTransform, &QState::exited, this, &F::editWorldTransformExited);
  // Cancel is an ordinary slot and not a transition, because poses and widgets have to be put back
  // first; cancelCalibration() then emits the signals that move the machine.
  connect(w->cancel_calibration_button, &QPushButton::clicked, this, &F::cancelCalibration);

  // addState() makes each state a child of the machine. This has to come before setInitialState(),
  // which accepts only a child state.
  for (QState* s : {waitForCalibrationFileSelected, floorAlignmentModeState, calibrationModeState, waitForPrimary,
                    waitForSecondary, visualizeBothSensors, manualAdjustmentMode, refiningSolution,
                    undoRefiningSolution, calibrationComplete, editWorldTransform})
    stateMachine.addState(s);
  autoAdvancedToSecondary = false;
  stateMachine.setInitialState(waitForCalibrationFileSelected);
  // The start is queued: the initial state is entered once control is back in the event loop, not
  // inside this call. Code placed right after it can't count on an active state or a filled
  // stateStack.
  stateMachine.start();
}

// Asks the machine itself and not stateStack, which is kept by hand in the handlers and can differ
// from the real configuration. A null state gives false.
bool multi_lidar_calibrator_frame::isActive(QState* state) const {
  return state && stateMachine.configuration().contains(state);
}

// The unique connection matters because an entry handler can run twice with no exit between:
// restartStateMachine() stops the machine without running exits. A second plain connect would call
// the slot twice for one click.
void multi_lidar_calibrator_frame::connectBar(AdaptiveSensorBar* bar,
                                              void (multi_lidar_calibrator_frame::*slot)(QAbstractButton*)) {
  connect(bar->group(), QOverload<QAbstractButton*>::of(&QButtonGroup::buttonClicked), this, slot,
          Qt::UniqueConnection);
}

// Must be given the same bar and slot as connectBar(). Entry and exit handlers use the two as a
// pair, so that a click on a sensor means what the current state wants, for instance primary in
// one state and secondary in the next.
void multi_lidar_calibrator_frame::disconnectBar(AdaptiveSensorBar* bar,
                                                 void (multi_lidar_calibrator_frame::*slot)(QAbstractButton*)) {
  disconnect(bar->group(), QOverload<QAbstractButton*>::of(&QButtonGroup::buttonClicked), this, slot);
}

// Chooses where an edit returns to. Until a target is set, the end signal triggers the transition
// without leaving editWorldTransform, so a state that can open the edit has to call this
// beforehand.
void multi_lidar_calibrator_frame::addNewEndTransitionToWorldTransform(QState* target) {
  endWorldTransformEditTransition->setTargetState(target);
}

void multi_lidar_calibrator_frame::displayWorldTransform(bool shown) {
  auto* b = calibrationWidget->form()->enable_world_transform;
  b->setVisible(shown);
  // Unchecks silently: with signals blocked, listeners to the button don't take the reset for a
  // user switching the world transform off.
  const QSignalBlocker block(b);
  b->setChecked(false);
}

// Sends the saved pose for the sensor named by secondarySensorId, so callers run it before
// deselectCurrentSecondarySensor(). With an empty id it does nothing. That is how an accepted
// result survives: finishCalibratedSensor() clears the id, and the revert in the next
// waitForPrimaryEntered() then has no sensor to act on.
void multi_lidar_calibrator_frame::revertCurrentSecondarySensorPoseUpdates() {
  if (!secondarySensorId.isEmpty()) emit updateCloudToWorldPose(secondarySensorId, savedSecondaryToWorldPose);
}

// Counterpart for the fused reference. The pose it sends is the one stored by
// editWorldTransformEntered(), so it has meaning only after an edit has begun.
void multi_lidar_calibrator_frame::revertReferenceSensorPoseUpdates() {
  emit updateCloudToWorldPose(WorldTransformationManager::FUSED_REFERENCE_SENSOR, savedFusedReferencePose);
}

void multi_lidar_calibrator_frame::waitForCalibrationFileSelectedEntered() {
  auto* w = calibrationWidget->form();
  stateStack.push(waitForCalibrationFileSelected);
  displayWorldTransform(false);
  w->display_frame->update();
  w->instructions_label->setText(tr("Create new folder or open an existing one to start the alignment process."));
  w->instructions_label->show();
  w->refine_button->setEnabled(false);
  w->undo_refine_button->setEnabled(false);
  calibrationWidget->reloadIndicator()->hide();
  w->calibration_controls->show();
  w->back_button->setEnabled(false);
  w->enable_world_transform->hide();
  w->accept_button->setEnabled(false);
  w->cancel_calibration_button->setEnabled(false);
  w->calibration_play_toolButton->hide();
  calibrationWidget->getCalibratedConnectedSensorBar()->hide();
  calibrationWidget->getCalibratedUnconnectedSensorBar()->hide();
}

// The entry handler hid both bars; a bar comes back only if it holds buttons, so no empty strip is
// shown.
void multi_lidar_calibrator_frame::waitForCalibrationFileSelectedExited() {
  pop(stateStack);
  for (AdaptiveSensorBar* bar :
       {calibrationWidget->getCalibratedConnectedSensorBar(), calibrationWidget->getCalibratedUnconnectedSensorBar()})
    if (!bar->group()->buttons().isEmpty()) bar->show();
}

// A pass-through state: it resets the page from floor alignment to calibration and ends by
// emitting selectPrimarySensor, which leads on to waitForPrimary. Widget settings made here last
// only where waitForPrimaryEntered() doesn't set them again.
void multi_lidar_calibrator_frame::calibrationModeEntered() {
  auto* w = calibrationWidget->form();
  // This state has no exit slot to pop the entry. The entry handlers of waitForPrimary and
  // waitForSecondary remove it with removeAll(), and the contains() test avoids pushing it twice.
  if (!stateStack.contains(waitForCalibrationFileSelected)) stateStack.push(waitForCalibrationFileSelected);
  deselectCurrentPrimarySensor();
  revertCurrentSecondarySensorPoseUpdates();
  deselectCurrentSecondarySensor();
  w->align_sensors->setEnabled(false);
  w->floor_alignment_field->setEnabled(true);
  w->floor_alignment_field->setChecked(false);
  w->calibration_field->setChecked(true);
  // The button of the mode in use is disabled while the floor alignment button is enabled, so the
  // user can only switch to the other mode.
  w->calibration_field->setEnabled(false);
  w->next_button->setEnabled(true);
  w->bottom_toolbar_stacked->setCurrentIndex(0);
  w->instructions_label->setText(tr("Click <b>Next</b> to start the multi-sensor alignment"));
  w->calibration_play_toolButton->setVisible(true);
  w->enable_world_transform->setVisible(true);
  w->new_dir_toolButton->setVisible(true);
  w->open_toolButton->setVisible(true);
  w->save_toolButton->setVisible(true);
  w->fusedPCL_coloring_toolButton->setVisible(true);
  w->fusedPCL_coloring_toolButton->setChecked(false);
  w->fusedPCL_coloring_toolButton->setEnabled(false);
  for (QAbstractButton* b : calibrationWidget->getCalibratedConnectedSensorBar()->group()->buttons()) {
    b->setCheckable(true);
    b->setEnabled(true);
  }
  for (QAbstractButton* b : calibrationWidget->getFloorAlignedSensorBar()->group()->buttons()) {
    b->setEnabled(true);
    // Unchecking comes first because setChecked() has no effect on a button that is not checkable.
    b->setChecked(false);
    b->setCheckable(false);
    if (auto* s = qobject_cast<SensorButton*>(b)) s->setActive(false);
  }
  calibrationCompleted = false;
  autoAdvancedToSecondary = false;
  w->display_frame->update();
  // Emitted from inside an entry handler, so the machine acts on it after this handler has
  // finished. Keep it last, with the page fully reset by then.
  emit selectPrimarySensor();
}

// Starts a round from a neutral page. It drops both selections, puts back an unaccepted secondary
// pose, clears the view and links the sensor bars. It is reached from many states, also from
// itself, so it can't assume what was selected or shown before. If calibrated sensors exist
// already, it moves on at once without asking for a primary.
void multi_lidar_calibrator_frame::waitForPrimaryEntered() {
  auto* w = calibrationWidget->form();
  removeAll(stateStack, waitForCalibrationFileSelected);
  deselectCurrentPrimarySensor();
  revertCurrentSecondarySensorPoseUpdates();
  deselectCurrentSecondarySensor();
  removeViewCloud(FUSED_CLOUD_NAME);
  displayWorldTransform(false);
  stateStack.push(waitForPrimary);
  hideAllExceptSelectedSensorButtons(false);
  hideManualAlignmentWidgets();
  scheduleCloudDisplayUpdate();
  w->instructions_label->setText(tr("Select a connected sensor for multi-sensor alignment."));
  w->instructions_label->show();
  w->refine_button->setEnabled(false);
  w->undo_refine_button->setEnabled(false);
  calibrationWidget->reloadIndicator()->hide();
  w->calibration_controls->show();
  w->back_button->setEnabled(false);
  w->next_button->setEnabled(false);
  w->enable_world_transform->hide();
  w->accept_button->setEnabled(false);
  w->cancel_calibration_button->setEnabled(false);
  w->calibration_play_toolButton->hide();
  w->floor_alignment_field->setEnabled(true);
  w->align_sensors->setEnabled(false);
  // Colouring by sensor needs at least two calibrated clouds to tell apart: a count of 1 leaves
  // the button disabled, 2 enables it.
  w->fusedPCL_coloring_toolButton->setEnabled(calibratedCloudGenerator.count() > 1);
  resetFileTitleBar();
  for (AdaptiveSensorBar* bar :
       {calibrationWidget->getUncalibratedSensorBar(), calibrationWidget->getFloorAlignedSensorBar(),
        calibrationWidget->getCalibratedConnectedSensorBar(), calibrationWidget->getCalibratedUnconnectedSensorBar()}) {
    // An exclusive group refuses to uncheck its checked button, so exclusivity is lifted while
    // sensors are being picked and deselected.
    bar->group()->setExclusive(false);
    for (QAbstractButton* b : bar->group()->buttons()) {
      b->setCheckable(true);
      if (auto* s = qobject_cast<SensorButton*>(b)) s->setActive(false);
    }
  }
  // The two bars start different work: an uncalibrated sensor becomes the primary candidate, while
  // a floor-aligned one goes to calibrateFloorAlignedSensor(). waitForPrimaryExited() has to undo
  // exactly these two links.
  connectBar(calibrationWidget->getUncalibratedSensorBar(), &multi_lidar_calibrator_frame::updatePrimarySensorOnFirst);
  connectBar(calibrationWidget->getFloorAlignedSensorBar(), &multi_lidar_calibrator_frame::calibrateFloorAlignedSensor);
  if (playbackMode != PlaybackModel::PLAYBACK) showLiveClouds(false);
  removeAllViewClouds();
  autoAdvancedToSecondary = false;
  if (!calibratedCloudGenerator.isEmpty()) {
    // The flag is set before the signal because waitForSecondaryEntered() reads it to decide on
    // the Back button. With two sensors already calibrated, the machine goes straight to
    // waitForSecondary with Back disabled; with none, the flag stays false and the page waits for
    // a click.
    autoAdvancedToSecondary = true;
    emit autoAdvanceToSecondarySensor();
  }
}

// Removes the links before waitForSecondaryEntered() adds its own to the same bars; otherwise one
// click would pick a primary and a secondary.
void multi_lidar_calibrator_frame::waitForPrimaryExited() {
  disconnectBar(calibrationWidget->getUncalibratedSensorBar(), &multi_lidar_calibrator_frame::updatePrimarySensorOnFirst);
  disconnectBar(calibrationWidget->getFloorAlignedSensorBar(),
                &multi_lidar_calibrator_frame::calibrateFloorAlignedSensor);
  pop(stateStack);
  calibrationWidget->form()->enable_world_transform->show();
}

// Waits for the second sensor of a pair, or for the next one to add to those already calibrated. A
// secondary left from an earlier attempt, for example after Back from manual adjustment, has its
// pose reverted and is deselected first.
void multi_lidar_calibrator_frame::waitForSecondaryEntered() {
  auto* w = calibrationWidget->form();
  removeAll(stateStack, waitForCalibrationFileSelected);
  revertCurrentSecondarySensorPoseUpdates();
  deselectCurrentSecondarySensor();
  hideAllExceptSelectedSensorButtons(false);
  // An edit can be opened from here, so its end is pointed back here before the world transform
  // button is shown.
  addNewEndTransitionToWorldTransform(waitForSecondary);
  displayWorldTransform(true);
  stateStack.push(waitForSecondary);
  displayPrimaryPointCloud();
  w->instructions_label->setText(tr("Select another connected sensor."));
  w->instructions_label->show();
  calibrationWidget->reloadIndicator()->hide();
  w->next_button->setEnabled(false);
  w->start_button->hide();
  // After an automatic advance Back would be futile: waitForPrimaryEntered() would find the
  // calibrated sensors again and return here at once.
  if (autoAdvancedToSecondary) {
    w->back_button->setEnabled(false);
    w->floor_alignment_field->setEnabled(true);
  } else {
    w->back_button->setEnabled(true);
  }
  w->enable_world_transform->show();
  w->accept_button->setEnabled(false);
  w->cancel_calibration_button->setEnabled(false);
  w->calibration_play_toolButton->hide();
  w->align_sensors->setEnabled(false);
  for (AdaptiveSensorBar* bar :
       {calibrationWidget->getUncalibratedSensorBar(), calibrationWidget->getFloorAlignedSensorBar(),
        calibrationWidget->getCalibratedConnectedSensorBar(), calibrationWidget->getCalibratedUnconnectedSensorBar()}) {
    bar->group()->setExclusive(false);
    for (QAbstractButton* b : bar->group()->buttons()) b->setCheckable(true);
  }
  // Calibrated connected sensors can be picked as well as uncalibrated ones. The unconnected bar
  // gets no link in this state.
  connectBar(calibrationWidget->getUncalibratedSensorBar(), &multi_lidar_calibrator_frame::updateSecondarySensor);
  connectBar(calibrationWidget->getCalibratedConnectedSensorBar(), &multi_lidar_calibrator_frame::updateSecondarySensor);
  connectBar(calibrationWidget->getFloorAlignedSensorBar(), &multi_lidar_calibrator_frame::calibrateFloorAlignedSensor);
  if (playbackMode != PlaybackModel::PLAYBACK) showLiveClouds(false);
}

void multi_lidar_calibrator_frame::waitForSecondaryExited() {
  disconnectBar(calibrationWidget->getUncalibratedSensorBar(), &multi_lidar_calibrator_frame::updateSecondarySensor);
  disconnectBar(calibrationWidget->getCalibratedConnectedSensorBar(), &multi_lidar_calibrator_frame::updateSecondarySensor);
  disconnectBar(calibrationWidget->getFloorAlignedSensorBar(),
                &multi_lidar_calibrator_frame::calibrateFloorAlignedSensor);
  // Runs on every way out, including Back and the start of a world transform edit, not just on the
  // way to manual adjustment.
  displayPrimaryAndSecondaryClouds();
  pop(stateStack);
  // A refinement belongs to one pairing, so the mark is cleared before another adjustment begins.
  refinementApplied = false;
}

void multi_lidar_calibrator_frame::visualizeBothSensorsEntered() {}

// The undo is done within this handler, so the completion signal follows directly and the machine
// returns to manualAdjustmentMode as soon as the handler ends. refinementApplied is cleared on
// exit, before the adjustment state is entered again.
void multi_lidar_calibrator_frame::undoRefiningSolutionEntered() {
  calibrationWidget->form()->undo_refine_button->setEnabled(false);
  stateStack.push(undoRefiningSolution);
  undoRefineSolution();
  emit undoRefinementCompleteSignal();
}

void multi_lidar_calibrator_frame::undoRefiningSolutionExited() {
  refinementApplied = false;
  pop(stateStack);
}

void multi_lidar_calibrator_frame::undoRefineSolution() { restoreManualAdjustmentValues(); }

// Moves an accepted sensor from the floor-aligned to the calibrated set and stores it. The id is
// taken by reference and emptied at the end, so the caller's member no longer names a sensor; the
// steps above still need it. An empty id is skipped, which lets calibrationCompleteEntered() call
// this for both sensors when only one is set.
void multi_lidar_calibrator_frame::finishCalibratedSensor(QString& id) {
  if (id.isEmpty()) return;
  connectSensor(id);
  calibratedCloudGenerator.addSensor(id);
  floorAlignedCloudGenerator.removeSensor(id);
  if (auto handler = sensorHandlers.value(id); handler && handler->button) {
    auto* connected = calibrationWidget->getCalibratedConnectedSensorBar()->group();
    auto* unconnected = calibrationWidget->getCalibratedUnconnectedSensorBar()->group();
    // An exclusive group won't let its checked button be unchecked. The button may sit in either
    // group, so both are opened for the moment and closed again afterwards.
    connected->setExclusive(false);
    unconnected->setExclusive(false);
    handler->button->setChecked(false);
    connected->setExclusive(true);
    unconnected->setExclusive(true);
    handler->button->setActive(false);
    store.storeSensorInfo(id);
    resetSensorButtonStatus(id, handler->button);
  } else {
    // A sensor without a button is still stored; it only misses the button reset.
    store.storeSensorInfo(id);
  }
  id.clear();
}

// Commits the round. The order matters: the missing primary frame is added while primarySensorId
// is still set, both sensors are then finished, and only after that are the cloud info saved and
// the clouds counted. The closing signal leads to waitForPrimary, which advances to
// waitForSecondary once calibratedCloudGenerator holds a sensor, so the user normally ends up
// choosing the next sensor.
void multi_lidar_calibrator_frame::calibrationCompleteEntered() {
  auto* w = calibrationWidget->form();
  w->align_sensors->setEnabled(false);
  w->floor_alignment_field->setEnabled(true);
  displayWorldTransform(false);
  stateStack.push(calibrationComplete);
  w->instructions_label->setText(tr("Please click <b>Calibrate Another Sensor</b> to continue."));
  w->instructions_label->show();
  w->undo_refine_button->setEnabled(false);
  calibrationWidget->reloadIndicator()->hide();
  w->next_button->setEnabled(false);
  w->accept_button->setEnabled(false);
  w->cancel_calibration_button->setEnabled(false);
  w->back_button->setEnabled(false);
  w->calibration_controls->hide();
  w->enable_world_transform->hide();
  calibrationCompleted = true;
  showLiveClouds(true);
  // Marks the calibration as changed; restartStateMachine() checks this flag to decide whether to
  // save.
  calibrationFileManager->setDirty();
  // Gives a primary that has no frame yet a default-constructed pose, so that the pair has a frame
  // for both ends. An existing frame is left as it is.
  if (!primarySensorId.isEmpty() && !transformManager->hasFrame(primarySensorId.toStdString()))
    emit updateCloudToWorldPose(primarySensorId, solvane::Pose());
  finishCalibratedSensor(primarySensorId);
  finishCalibratedSensor(secondarySensorId);
  w->remove_sensor_toolButton->setEnabled(false);
  saveAlignedCloudInfo();
  w->fusedPCL_coloring_toolButton->setEnabled(calibratedCloudGenerator.count() > 1);
  displayPrimaryPointCloud();
  emit selectPrimarySensor();
}

void multi_lidar_calibrator_frame::calibrationCompleteExited() {
  autoAdvancedToSecondary = false;
  calibrationWidget->form()->calibration_controls->show();
  pop(stateStack);
}

// Turns the page into an editor for the world transform. Bar, title, floor alignment button and
// Next button are changed for the length of the edit, and editWorldTransformExited() has to put
// each of them back.
void multi_lidar_calibrator_frame::editWorldTransformEntered() {
  auto* w = calibrationWidget->form();
  w->file_name->setText(tr("World Calibration Mode"));
  w->file_name->setToolTip(QString());
  w->file_name->setProperty("edit_world_transform", true);
  // Qt doesn't reapply style sheet rules when a dynamic property changes; unpolish followed by
  // polish makes the new property value show.
  w->file_name->style()->unpolish(w->file_name);
  w->file_name->style()->polish(w->file_name);
  w->instructions_label->setText(tr("Edit World Transform"));
  w->instructions_label->show();
  stateStack.push(editWorldTransform);
  w->undo_refine_button->setEnabled(false);
  calibrationWidget->reloadIndicator()->hide();
  w->back_button->setEnabled(false);
  w->accept_button->setEnabled(false);
  w->cancel_calibration_button->setEnabled(false);
  w->calibration_controls->show();
  w->enable_world_transform->hide();
  w->floor_alignment_field->setCheckable(false);
  showManualAlignmentWidgets();
  updatePoseWidgets(worldTransformationManager->getWorldTransform());
  // Taken before the user can change anything, since cancelCalibration() sends this pose back to
  // undo the edit.
  savedFusedReferencePose =
      worldTransformationManager->getCloudToWorldTransform(WorldTransformationManager::FUSED_REFERENCE_SENSOR);
  calibrationWidget->getCalibratedConnectedSensorBar()->setEnabled(false);
  w->next_button->setEnabled(true);
  // Next ends the edit only while this state is active; in waitForSecondary the same button leads
  // to manual adjustment. The exit handler therefore removes the link again.
  connect(w->next_button, &QPushButton::clicked, this, &multi_lidar_calibrator_frame::endWorldTransformEdit,
          Qt::UniqueConnection);
}

void multi_lidar_calibrator_frame::editWorldTransformExited() {
  auto* w = calibrationWidget->form();
  disconnect(w->next_button, &QPushButton::clicked, this, &multi_lidar_calibrator_frame::endWorldTransformEdit);
  {
    const QSignalBlocker block(w->enable_world_transform);
    w->enable_world_transform->setChecked(false);
  }
  pop(stateStack);
  hideManualAlignmentWidgets();
  calibrationWidget->getCalibratedConnectedSensorBar()->setEnabled(true);
  resetFileTitleBar();
  w->floor_alignment_field->setCheckable(true);
}

// Puts back the secondary pose, clears the selections and resets the buttons before the machine is
// moved, so the next entry handler finds nothing half selected.
void multi_lidar_calibrator_frame::cancelCalibration() {
  auto* w = calibrationWidget->form();
  w->bottom_toolbar_stacked->setCurrentIndex(0);
  w->align_sensors->setEnabled(false);
  w->floor_alignment_field->setEnabled(true);
  autoAdvancedToSecondary = false;
  revertCurrentSecondarySensorPoseUpdates();
  deselectCurrentPrimarySensor();
  deselectCurrentSecondarySensor();
  calibrationWidget->referenceList()->setListVisibility(false);
  calibrationWidget->secondaryList()->setListVisibility(false);
  w->initial_align_button->hide();
  w->initial_align_cancel->hide();
  w->next_button->setEnabled(false);
  w->accept_button->setEnabled(false);
  w->cancel_calibration_button->setEnabled(false);
  w->back_button->setEnabled(false);
  w->enable_world_transform->hide();
  stateStack.push(waitForPrimary);
  // editWorldTransform has no selectPrimarySensor transition, so the edit must be ended first.
  // That brings the machine to a state that does react to the signal emitted at the end; without
  // this step it would stay in the edit.
  if (isActive(editWorldTransform)) {
    calibrationWidget->setManualCalibrationToDefaults();
    revertReferenceSensorPoseUpdates();
    emit endWorldTransformEdit();
  }
  removeAllViewClouds();
  emit selectPrimarySensor();
}

// Saves open changes, stops the machine and starts it again from a cleared page. Exit handlers
// don't run here, so their work, such as emptying stateStack, is done by hand.
void multi_lidar_calibrator_frame::restartStateMachine() {
  auto* w = calibrationWidget->form();
  // Stopping the machine runs no exit: a refinement is left here, as its own exit would.
  abandonRefinement();
  // Saving comes before the stop and the reset. The pending lists are emptied only after the save
  // calls, as they record what is still to be written.
  if (calibrationFileManager->isDirty() || !pendingSaveSensors.isEmpty()) {
    store.saveFusedCloudsFrameInfoAndTransform(calibratedCloudGenerator.getSensorMacs());
    store.saveWorldAndFusedFrameInfoAndTransform();
    writeWorkingCopyAtSavePoint();
    pendingSaveSensors.clear();
    store.updatedPoseSensors().clear();
  }
  stateMachine.stop();
  stateStack.clear();
  // Resets the buttons of sensors that are in neither set; calibrated and floor-aligned sensors
  // keep their state. The map must hold no null handler, because the button is read without a
  // test.
  for (auto it = sensorHandlers.constBegin(); it != sensorHandlers.constEnd(); ++it)
    if (!calibratedCloudGenerator.containsSensor(it.key()) && !floorAlignedCloudGenerator.containsSensor(it.key()) &&
        it.value()->button)
      resetSensorButtonStatus(it.key(), it.value()->button);
  autoAdvancedToSecondary = false;
  removeViewCloud(secondarySensorId);
  removeViewCloud(primarySensorId);
  removeViewCloud(FUSED_CLOUD_NAME);
  // With no working calibration file the workflow begins by asking for one; otherwise it goes
  // directly to sensor selection.
  stateMachine.setInitialState(store.workingCalibrationFilePath().empty() ? waitForCalibrationFileSelected
                                                                          : waitForPrimary);
  disconnectSensorButtonsFromGroup(calibrationWidget->getCalibratedConnectedSensorBar()->group());
  liveClouds = false;
  // stop() takes effect through the event loop, and start() is refused while the machine still
  // runs. The zero timer defers the start until the stop has been handled.
  QTimer::singleShot(0, &stateMachine, [this] { stateMachine.start(); });
  w->remove_sensor_toolButton->setEnabled(false);
}

// An empty stateStack means no state is entered yet, or a restart is already waiting for its
// timer; the machine is then left alone. The views are cleaned in either case, if there is a
// visualizer.
void multi_lidar_calibrator_frame::restartCalibration() {
  if (!stateStack.isEmpty()) restartStateMachine();
  if (visualizer) cleanViewPorts();
  calibrationWidget->form()->remove_sensor_toolButton->setEnabled(false);
}
