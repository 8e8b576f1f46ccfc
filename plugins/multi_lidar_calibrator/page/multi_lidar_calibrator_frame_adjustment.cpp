// Manual adjustment of a sensor's pose with the six spin boxes, and the ICP refinement on a worker thread.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>

#include <QButtonGroup>
#include <QCoreApplication>
#include <QMainWindow>
#include <QSvgWidget>
#include <QTimer>
#include <QToolButton>

#include "components/sensor/sensor.h"
#include "components/sensor/sensor_types.h"
#include "components/view/adaptive_sensor_bar.h"
#include "components/view/modal_loop.h"
#include "platform/core/transform_manager.h"
#include "plugins/multi_lidar_calibrator/page/calibration_widget.h"
#include "plugins/multi_lidar_calibrator/page/main_window_access.h"
#include "plugins/multi_lidar_calibrator/page/multi_lidar_calibrator_frame.h"
#include "plugins/multi_lidar_calibrator/data/world_transformation_manager.h"
#include "ui_calibration_widget.h"
#include "ui_manual_adjustment_widget.h"

namespace {

// Angles are degrees in manualValues and radians in solvane::Pose; updatePoseWidgets and
// manualPose convert between them with this constant, so a change to one conversion needs its
// inverse in the other.
constexpr double kPi = 3.14159265358979323846;

}  // namespace

void multi_lidar_calibrator_frame::showManualPoseValues() {
  auto* m = calibrationWidget->manualForm();
  QDoubleSpinBox* boxes[] = {m->x_value, m->y_value, m->z_value, m->yaw_value, m->pitch_value, m->roll_value};
  for (int i = 0; i < 6; ++i) {
    // Filling a box must not pass for an edit: without the blocker, setValue could reach
    // updatePose, which would copy the box's rounded figure over the exact value and send the pose
    // out again.
    const QSignalBlocker block(boxes[i]);
    boxes[i]->setValue(manualValues[i]);
  }
}

// Takes a pose over as the exact values under adjustment and shows it, without emitting anything.
// The caller's pose is therefore expected to be in force already, or to be sent by the caller.
void multi_lidar_calibrator_frame::updatePoseWidgets(const solvane::Pose& pose) {
  const Eigen::Vector3f ypr = pose.toRotationExtrinsicYPR();
  manualValues[0] = pose.position.x();
  manualValues[1] = pose.position.y();
  manualValues[2] = pose.position.z();
  // The rotation comes as yaw, pitch, roll in radians and fills slots 3 to 5 in that order, the
  // order of the boxes too. A yaw of 1.5708 becomes about 90 in manualValues[3].
  for (int i = 0; i < 3; ++i) manualValues[3 + i] = double(ypr[i]) * 180.0 / kPi;
  showManualPoseValues();
}

// Reads back the pose the manager holds for the secondary sensor, so the boxes follow what is
// really in force and not what was last typed.
void multi_lidar_calibrator_frame::updatePoseWidgetsWithSecondayToWorldPose() {
  updatePoseWidgets(worldTransformationManager->getCloudToWorldTransform(secondarySensorId));
}

// The inverse of updatePoseWidgets: builds the pose from the exact values, never from the boxes,
// so their rounding does not enter it. The values are narrowed to float here, while manualValues
// keeps them as double.
solvane::Pose multi_lidar_calibrator_frame::manualPose() const {
  const float k = float(kPi / 180.0);
  const Eigen::Quaternionf q = solvane::rotationExtrinsicYPRToQuaternion(
      float(manualValues[3]) * k, float(manualValues[4]) * k, float(manualValues[5]) * k);
  return solvane::Pose(Eigen::Vector3f(float(manualValues[0]), float(manualValues[1]), float(manualValues[2])), q, 0);
}

void multi_lidar_calibrator_frame::emitManualPose() {
  const solvane::Pose pose = manualPose();
  // The same six boxes serve two edits, and the top of stateStack decides which one this is.
  // Outside the world-transform edit the pose belongs to the secondary sensor, and without one
  // nothing is sent.
  if (top() != editWorldTransform) {
    if (secondarySensorId.isEmpty()) return;
    updateSensorNameAndIPForSensorsWithUpdatedPose(secondarySensorId);
    emit updateCloudToWorldPose(secondarySensorId, pose);
    return;
  }
  updateSensorNameAndIPForSensorsWithUpdatedPose(WorldTransformationManager::WORLD_REFERENCE_SENSOR);
  emit worldTransformUpdated(pose);
  // With no secondary sensor, an edit of the world transform is itself a change to accept or
  // cancel, so both buttons become available as soon as a value is sent.
  if (secondarySensorId.isEmpty()) {
    calibrationWidget->form()->accept_button->setEnabled(true);
    calibrationWidget->form()->cancel_calibration_button->setEnabled(true);
  }
}

void multi_lidar_calibrator_frame::updatePose(double) {
  // Only the edited component changes; the others keep their exact values (the boxes show them rounded).
  auto* m = calibrationWidget->manualForm();
  QDoubleSpinBox* boxes[] = {m->x_value, m->y_value, m->z_value, m->yaw_value, m->pitch_value, m->roll_value};
  // sender() is the box that signalled, or null when this is called directly. When it is none of
  // the six, all values are taken from the boxes, rounding included.
  QObject* from = sender();
  bool known = false;
  for (int i = 0; i < 6; ++i) {
    if (from == boxes[i]) {
      manualValues[i] = boxes[i]->value();
      known = true;
    }
  }
  if (!known)
    for (int i = 0; i < 6; ++i) manualValues[i] = boxes[i]->value();
  emitManualPose();
}

void multi_lidar_calibrator_frame::hideManualAlignmentWidgets() {
  calibrationWidget->manualAdjustmentContainer()->hide();
  calibrationWidget->update();
}

void multi_lidar_calibrator_frame::showManualAlignmentWidgets() {
  calibrationWidget->manualAdjustmentContainer()->show();
  calibrationWidget->update();
}

void multi_lidar_calibrator_frame::toggleManualAlignment(bool checked) {
  if (checked) showManualAlignmentWidgets();
  else hideManualAlignmentWidgets();
}

void multi_lidar_calibrator_frame::configureManualAdjustment(const solvane::Pose& pose) {
  // The boxes show the pose; it is not sent back through them (no rounding, no clamping).
  updatePoseWidgets(pose);
}

// Prepares the boxes for one sensor: first the axis locks, then the pose. The locks are those
// manualAdjustmentModeExited stored in the sensor's handler, so they survive leaving and
// re-entering the step.
void multi_lidar_calibrator_frame::configureManualAdjustment(const QString& id) {
  calibrationWidget->adjustingFloorAlignedSensorSet(isSensorFloorAligned(id));
  if (auto handler = sensorHandlers.value(id)) {
    calibrationWidget->lockXValue(handler->xLocked);
    calibrationWidget->lockYValue(handler->yLocked);
    calibrationWidget->lockZValue(handler->zLocked);
    calibrationWidget->lockYawValue(handler->yawLocked);
    calibrationWidget->lockRollValue(handler->rollLocked);
    calibrationWidget->lockPitchValue(handler->pitchLocked);
  } else {
    // Without a handler there are no remembered locks, so every axis is released; otherwise the
    // locks of the sensor adjusted before would stay in force.
    for (auto lock : {&CalibrationWidget::lockXValue, &CalibrationWidget::lockYValue, &CalibrationWidget::lockZValue,
                      &CalibrationWidget::lockYawValue, &CalibrationWidget::lockRollValue,
                      &CalibrationWidget::lockPitchValue})
      (calibrationWidget->*lock)(false);
  }
  // A known frame is only shown, since its pose is already in the manager. An unknown one starts
  // from zero in all six values, and that pose is emitted as well, because it is not in force
  // anywhere yet.
  if (transformManager->hasFrame(id.toStdString())) {
    configureManualAdjustment(worldTransformationManager->getCloudToWorldTransform(id));
  } else {
    for (double& v : manualValues) v = 0.0;
    showManualPoseValues();
    emitManualPose();
  }
}

void multi_lidar_calibrator_frame::storeCurrentManualAdjustmentValues() {
  for (int i = 0; i < 6; ++i) storedManualValues[i] = manualValues[i];
}

// Tells whether the pose differs from the stored one. The comparison is exact, so a change too
// small to show in the boxes still counts, and so does a NaN, which equals nothing.
bool multi_lidar_calibrator_frame::checkManualAdjustmentValues() {
  for (int i = 0; i < 6; ++i)
    if (!(manualValues[i] == storedManualValues[i])) return true;
  return false;
}

// Goes back to the stored values and sends them as if they had been typed. After a refinement that
// moved the sensor they are the pose from before it, as refiningSolutionEntered stored them.
void multi_lidar_calibrator_frame::restoreManualAdjustmentValues() {
  for (int i = 0; i < 6; ++i) manualValues[i] = storedManualValues[i];
  showManualPoseValues();
  emitManualPose();
}

void multi_lidar_calibrator_frame::manualAdjustmentModeEntered() {
  auto* w = calibrationWidget->form();
  addNewEndTransitionToWorldTransform(manualAdjustmentMode);
  displayWorldTransform(true);
  w->calibration_field->setEnabled(false);
  // Each step pushes its state on entry and pops it on exit. The push has to come before
  // configureManualAdjustment, which may call emitManualPose, and that decides by top() where the
  // pose goes.
  stateStack.push(manualAdjustmentMode);
  w->next_button->setEnabled(false);
  w->start_button->hide();
  w->instructions_label->setText(tr("When satisfied with the multi-sensor alignment, click <b>Accept</b>"));
  w->instructions_label->show();
  calibrationWidget->reloadIndicator()->hide();
  w->align_sensors->hide();
  w->back_button->setEnabled(true);
  w->enable_world_transform->show();
  w->refine_button->setEnabled(true);
  for (QAbstractButton* b : calibrationWidget->getCalibratedConnectedSensorBar()->group()->buttons())
    b->setCheckable(false);
  // Colouring the fused cloud by sensor is offered only once it holds at least two.
  if (calibratedCloudGenerator.count() > 1) {
    w->fusedPCL_coloring_toolButton->setEnabled(true);
    w->fusedPCL_coloring_toolButton->update();
  }
  if (refinementApplied) {
    w->undo_refine_button->setEnabled(true);
  } else {
    // Refine stays available only if the model of each calibrated sensor and of the secondary
    // passes the check. A sensor that getSensor does not find, such as one no longer connected,
    // does not count against it.
    bool refinable = true;
    SensorTypes* types = SensorTypes::getInstance();
    for (const QString& id : calibratedCloudGenerator.getSensorMacs()) {
      auto s = getSensor(id);
      if (s && !types->checkCloudFusedGenerator(s->getModel())) refinable = false;
    }
    if (auto s = getSensor(secondarySensorId); s && !types->checkCloudFusedGenerator(s->getModel())) refinable = false;
    w->refine_button->setEnabled(refinable);
  }
  w->accept_button->setEnabled(true);
  w->cancel_calibration_button->setEnabled(true);
  // Playback shows live clouds throughout and hides the button. In the other modes the clouds
  // start frozen, and the button is unchecked to match; setChecked emits no clicked signal, so it
  // does not call showLiveClouds a second time.
  showLiveClouds(playbackMode == PlaybackModel::PLAYBACK);
  if (playbackMode == PlaybackModel::PLAYBACK) {
    w->calibration_play_toolButton->hide();
  } else {
    w->calibration_play_toolButton->show();
    w->calibration_play_toolButton->setChecked(false);
  }
  // The sensor being calibrated comes first, then the reference, then the fused reference, so the
  // boxes have a subject even when no sensor is chosen.
  if (!secondarySensorId.isEmpty()) configureManualAdjustment(secondarySensorId);
  else if (!primarySensorId.isEmpty()) configureManualAdjustment(primarySensorId);
  else configureManualAdjustment(WorldTransformationManager::FUSED_REFERENCE_SENSOR);
  showManualAlignmentWidgets();
  updatePoseWidgetsWithSecondayToWorldPose();
  hideAllExceptSelectedSensorButtons(true);
  // The unique connection keeps a repeated entry from calling showLiveClouds twice per click; the
  // exit removes it again.
  connect(w->calibration_play_toolButton, &QToolButton::clicked, this, &multi_lidar_calibrator_frame::showLiveClouds,
          Qt::UniqueConnection);
}

void multi_lidar_calibrator_frame::manualAdjustmentModeExited() {
  auto* w = calibrationWidget->form();
  w->back_button->setEnabled(false);
  w->enable_world_transform->show();
  w->refine_button->setEnabled(false);
  w->undo_refine_button->setEnabled(false);
  w->instructions_label->show();
  calibrationWidget->reloadIndicator()->show();
  w->calibration_play_toolButton->hide();
  w->calibration_play_toolButton->setChecked(true);
  // The locks live in the widget only while this sensor is adjusted, so they are copied to its
  // handler while secondarySensorId still names it. configureManualAdjustment reads them back.
  if (!secondarySensorId.isEmpty()) {
    if (auto handler = sensorHandlers.value(secondarySensorId)) {
      handler->xLocked = calibrationWidget->xIsLocked();
      handler->yLocked = calibrationWidget->yIsLocked();
      handler->zLocked = calibrationWidget->zIsLocked();
      handler->yawLocked = calibrationWidget->yawIsLocked();
      handler->rollLocked = calibrationWidget->rollIsLocked();
      handler->pitchLocked = calibrationWidget->pitchIsLocked();
    }
  }
  hideManualAlignmentWidgets();
  disconnect(w->calibration_play_toolButton, nullptr, this, nullptr);
  if (!stateStack.isEmpty()) stateStack.pop();
}

void multi_lidar_calibrator_frame::setLongRunningTask(bool on) {
  if (QMainWindow* m = findMainWindow()) m->setProperty("long_running_task", on);
}

// Saves what Undo needs, blocks the controls, takes the snapshot and starts the worker. The step
// ends through refinementFinished when the worker reports, or through abandonRefinement.
void multi_lidar_calibrator_frame::refiningSolutionEntered() {
  auto* w = calibrationWidget->form();
  setLongRunningTask(true);
  // The old undo values must be saved before storeCurrentManualAdjustmentValues overwrites them.
  // If the refinement moves nothing, refiningSolutionExited puts them back, so an earlier
  // refinement can still be undone.
  std::copy(std::begin(storedManualValues), std::end(storedManualValues), std::begin(undoValuesBefore));
  refinementAppliedBefore = refinementApplied;
  refinementMoved = false;
  storeCurrentManualAdjustmentValues();
  w->refine_button->setEnabled(false);
  stateStack.push(refiningSolution);
  w->accept_button->setEnabled(false);
  w->cancel_calibration_button->setEnabled(false);
  w->instructions_label->hide();
  calibrationWidget->reloadIndicator()->show();
  calibrationWidget->manualAdjustmentContainer()->show();
  // The boxes and locks are disabled until the step ends, so the pose on the page stays the one
  // the worker started from.
  calibrationWidget->manualAdjustmentContainer()->setEnabled(false);

  // Everything the worker needs, taken now on the GUI thread.
  solvane::calibration::RefinementInput input;
  input.secondaryId = secondarySensorId;
  // A chosen primary is the only reference; without one, all sensors calibrated so far serve
  // together as the reference.
  if (!primarySensorId.isEmpty()) input.referenceIds.insert(primarySensorId);
  else input.referenceIds = calibratedCloudGenerator.getSensorMacs();
  {
    // The table is copied under the lock, which is released right after the copy and not held
    // during the refinement.
    std::lock_guard<std::mutex> lock(cloudsMutex);
    input.clouds = *latestClouds;
  }
  input.poses.insert(secondarySensorId, worldTransformationManager->getCloudToWorldTransform(secondarySensorId));
  for (const QString& id : input.referenceIds)
    input.poses.insert(id, worldTransformationManager->getCloudToWorldTransform(id));
  input.parameters = calibrationIcpParameters;
  // A locked axis is one the refinement may not move, hence the negations. Yaw turns about Z,
  // pitch about Y and roll about X: with only yaw locked, enableRotationZ alone is false.
  input.parameters.enableTranslationX = !calibrationWidget->xIsLocked();
  input.parameters.enableTranslationY = !calibrationWidget->yIsLocked();
  input.parameters.enableTranslationZ = !calibrationWidget->zIsLocked();
  input.parameters.enableRotationZ = !calibrationWidget->yawIsLocked();
  input.parameters.enableRotationY = !calibrationWidget->pitchIsLocked();
  input.parameters.enableRotationX = !calibrationWidget->rollIsLocked();
  const auto& axes = input.parameters;
  // Kept for tryAgainText, which advises unlocking axes only if this run had some locked.
  refinementAxesLocked = !(axes.enableTranslationX && axes.enableTranslationY && axes.enableTranslationZ &&
                           axes.enableRotationX && axes.enableRotationY && axes.enableRotationZ);

  // The flag starts raised if a quit was already asked for, so the worker can stop at its first
  // check. It is shared because refiningSolutionExited drops the page's pointer while a left
  // worker may still be reading its own copy.
  refinementCancel = std::make_shared<std::atomic<bool>>(isAppQuit());
  watchedMainWindow = findMainWindow();
  if (watchedMainWindow) watchedMainWindow->installEventFilter(this);
  auto cancel = refinementCancel;
  QPointer<multi_lidar_calibrator_frame> self(this);
  // The run number travels with the worker and comes back with its result. dropRefinementResult
  // raises refinementRun, so a late result no longer matches.
  const int run = ++refinementRun;
  // The destructor of a future from std::async waits for its task. This one must therefore be
  // moved to finishingRefinements and not overwritten or destroyed on the GUI thread while the
  // worker runs. The refine function is captured by copy, so the worker does not read the member.
  refinementFuture = std::async(std::launch::async, [self, input, cancel, run, refine = refine] {
    solvane::calibration::RefinementResult result;
    QString error;
    try {
      // An exception that escaped here would stay inside the future, which nobody reads:
      // refinementFinished would not be called and the page would remain in this step. It is
      // turned into an error text instead.
      result = refine(input, [cancel] { return cancel->load(); });
    } catch (const std::exception& e) {
      error = QString::fromUtf8(e.what());
    } catch (...) {
      error = QStringLiteral("Unknown error");
    }
    if (self) QMetaObject::invokeMethod(self, [self, run, result, error] {
      if (self) self->refinementFinished(run, result, error);
    }, Qt::QueuedConnection);
  });
}

// Undoes the watch on the main window and the busy mark, then reports whether a quit is pending.
// Callers must act on the result, since nothing else here closes the viewer.
bool multi_lidar_calibrator_frame::releaseRefinementTask() {
  if (watchedMainWindow) watchedMainWindow->removeEventFilter(this);
  setLongRunningTask(false);
  return isAppQuit();
}

void multi_lidar_calibrator_frame::quitViewer() {
  // The viewer asked to close while the refinement ran. Closing destroys every page, so it happens from the event
  // loop (the caller may still be working on this page) once no dialog of the viewer is open.
  modal_loop::whenNoneOpen(qApp, [] {
    if (QMainWindow* m = findMainWindow()) m->close();
    QCoreApplication::quit();
  });
}

// Runs on the GUI thread from the worker's queued call. It accepts only the current run while its
// step is active, applies or explains the result, and then ends the step.
void multi_lidar_calibrator_frame::refinementFinished(int run, const solvane::calibration::RefinementResult& result,
                                                      const QString& error) {
  // A refinement that was abandoned has already been taken down.
  if (run != refinementRun || !isActive(refiningSolution)) return;
  // With a quit pending the result is dropped: no pose is sent and no notice opened.
  if (releaseRefinementTask()) {
    quitViewer();
    return;
  }
  if (!error.isEmpty()) {
    reportFailure(tr("Refinement Failed"), error);
  } else if (result.accepted) {
    refinementMoved = true;
    // The pose goes out before refinementCompleteSignal, because refiningSolutionExited reads it
    // back from the manager to refresh the boxes and to decide whether there is anything to undo.
    if (!secondarySensorId.isEmpty()) emit updateCloudToWorldPose(secondarySensorId, result.pose);
  } else {
    // In place of a note on a refined pose (a playback stopped meanwhile): there is none.
    refinementNotice = refusedRefinementText(result);
  }
  // Emitted after a failure and a refusal too, since the step has to end whatever the outcome;
  // refinementMoved tells the exit which it was.
  emit refinementCompleteSignal();
  if (!refinementNotice.isEmpty()) {
    showNotice(tr("Refinement"), refinementNotice);
    refinementNotice.clear();
  }
}

bool multi_lidar_calibrator_frame::dropRefinementResult() {
  // The worker stops at its next step; what it would still report is dropped.
  if (refinementCancel) *refinementCancel = true;
  // A result already queued can no longer be stopped by the flag; the new number makes
  // refinementFinished ignore it.
  ++refinementRun;
  refinementNotice.clear();
  return releaseRefinementTask();
}

void multi_lidar_calibrator_frame::abandonRefinement() {
  // The future stays valid from the start until releaseRefinementWorker moves it, so this returns
  // early only when neither the step nor a worker is left.
  if (!isActive(refiningSolution) && !refinementFuture.valid()) return;
  // The answer is kept and acted on last, so that the step is fully taken down before the viewer
  // is told to close.
  const bool quit = dropRefinementResult();
  if (isActive(refiningSolution)) refiningSolutionExited();
  else releaseRefinementWorker();
  if (quit) quitViewer();
}

void multi_lidar_calibrator_frame::releaseRefinementWorker() {
  // The GUI does not wait for a step of the ICP: a worker still running finishes in the background, its result
  // is dropped as stale, and the destructor waits for it.
  if (refinementFuture.valid()) finishingRefinements.push_back(std::move(refinementFuture));
  // Finished workers are removed with a zero wait, so the list does not grow with every
  // refinement. One that has reported but not quite returned stays until the next call.
  finishingRefinements.erase(
      std::remove_if(finishingRefinements.begin(), finishingRefinements.end(),
                     [](const std::future<void>& f) { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }),
      finishingRefinements.end());
}

void multi_lidar_calibrator_frame::refiningSolutionExited() {
  releaseRefinementWorker();
  refinementCancel.reset();
  auto* w = calibrationWidget->form();
  calibrationWidget->manualAdjustmentContainer()->setEnabled(true);
  w->instructions_label->clear();
  displayPrimaryAndSecondaryClouds();
  // The boxes take the pose now in force before the check below compares it with the stored one.
  // In the other order the check would compare the old pose with itself and find nothing to undo.
  updatePoseWidgetsWithSecondayToWorldPose();
  calibrationWidget->reloadIndicator()->hide();
  w->accept_button->setEnabled(true);
  w->cancel_calibration_button->setEnabled(true);
  if (!stateStack.isEmpty()) stateStack.pop();
  if (refinementMoved) {
    // An accepted refinement that left the pose exactly as it was gives nothing to undo.
    // manualAdjustmentModeEntered enables the Undo button from this flag.
    refinementApplied = checkManualAdjustmentValues();
  } else {
    // Nothing moved: Undo goes back to where it went before.
    std::copy(std::begin(undoValuesBefore), std::end(undoValuesBefore), std::begin(storedManualValues));
    refinementApplied = refinementAppliedBefore;
  }
}

// Picks the text by verdict. Verdicts that leave the switch get the shared ending, the typical
// distance and the advice; the others return at once because that distance would not fit their
// reason or they bring their own advice.
QString multi_lidar_calibrator_frame::refusedRefinementText(const solvane::calibration::RefinementResult& result) const {
  using solvane::calibration::RefinementVerdict;
  const auto& fit = result.fit;
  QString name = secondarySensorId;
  // A sensor that is no longer found is named by its id.
  if (auto s = getSensor(secondarySensorId)) name = s->getName();
  // The name may hold "%1" and the like: it goes into the texts only in one arg() with every other field.
  const QString sensor = QStringLiteral("\u201c%1\u201d").arg(name);
  const QString share = QString::number(qRound(fit.fittingShare * 100));
  QString text;
  switch (result.verdict) {
    case RefinementVerdict::NoPoints:
      text = tr("The refinement found no solution: %1 has no points to match.").arg(sensor);
      break;
    case RefinementVerdict::NoSolution:
      text = tr("The refinement found no solution: %1 % of the points of %2 near the reference lie on it.")
                 .arg(share, sensor);
      break;
    case RefinementVerdict::NoOverlap:
      text = tr("The refinement was refused: its best match leaves only %1 points of %2 on surfaces the reference "
                "sees too (%3 needed).")
                 .arg(QString::number(fit.overlap), sensor,
                      QString::number(solvane::calibration::kMinimumOverlapPoints));
      break;
    case RefinementVerdict::Unconstrained: {
      // The axes along which it slid or turned: locking them keeps the next refinement off that direction.
      const double half = solvane::calibration::kMaximumUnfixedMotion / 2;
      // An axis is named when its own part of the motion, in either direction, exceeds half the
      // allowed total: a shift of 0.6 of the limit along x is listed, one of 0.4 along y is not.
      // If no axis passes, a general phrase takes the place of the list.
      QStringList axes;
      const char* shifts[] = {"x", "y", "z"};
      const char* turns[] = {"roll", "pitch", "yaw"};
      for (int k = 0; k < 3; ++k)
        if (std::abs(fit.unfixedShift[k]) > half) axes << QLatin1String(shifts[k]);
      for (int k = 0; k < 3; ++k)
        if (std::abs(fit.unfixedTurn[k]) > half) axes << QLatin1String(turns[k]);
      // Motions under one metre get two decimals and longer ones a single decimal: 0.456 reads
      // 0.46 and 12.34 reads 12.3.
      return tr("The refinement was refused: it moved %1 %2 m along a direction that nothing both sensors see "
                "fixes (a long corridor, a bare floor), so its result is arbitrary there. The pose is unchanged. "
                "Lock %3, then refine again.")
          .arg(sensor, QString::number(fit.unfixedMotion, 'f', fit.unfixedMotion < 1.0 ? 2 : 1),
               axes.isEmpty() ? tr("the axes along which the sensors see nothing to match")
                              : axes.join(QStringLiteral(", ")));
    }
    case RefinementVerdict::WorseFit: {
      // The overlap on which it fits worse: its own, or the one found before it.
      const bool own = fit.fittingShare < fit.fittingShareBefore;
      // Both figures must come from the same overlap to be comparable. With a share of 0.70 after
      // and 0.65 before on its own overlap, that one did not get worse, so the pair measured on
      // the earlier overlap is shown.
      const double after = own ? fit.fittingShare : fit.overlapBeforeFittingAfter;
      const double before = own ? fit.fittingShareBefore : fit.overlapBeforeFitting;
      // As many decimals as it takes for the two shares to read apart (three at most).
      int decimals = 0;
      // Shares of 0.612 and 0.614 both read 61 without decimals, which would contradict "fewer
      // than"; one decimal gives 61.2 and 61.4, and the loop stops there.
      while (decimals < 3 &&
             QString::number(after * 100, 'f', decimals) == QString::number(before * 100, 'f', decimals))
        ++decimals;
      text = tr("The refinement was refused: where %2 and the reference see the same surfaces, its best match lays "
                "%1 % of the points of %2 on the reference, fewer than the %3 % before.")
                 .arg(QString::number(after * 100, 'f', decimals), sensor,
                      QString::number(before * 100, 'f', decimals));
      break;
    }
    case RefinementVerdict::SharedTooLittle:
      // The count is of the points compared at both poses; what the result picked alone does not count.
      return tr("The refinement was refused: %1 and the reference share too little to judge it. Only %2 points of "
                "%1 lie on surfaces the reference sees too, both at the pose before the refinement and at its best "
                "match (%3 needed): too few to tell a better fit from a worse one.")
                 .arg(sensor, QString::number(fit.overlapAtBoth),
                      QString::number(solvane::calibration::kMinimumOverlapPoints)) +
             QLatin1Char(' ') + tryAgainText();
    case RefinementVerdict::SeenThrough:
      // Fit where both see the same surfaces, and yet the reference looks through the rest: a match of the wrong
      // walls.
      return tr("The refinement was refused: its best match puts %1 % of the points of %2 where the reference "
                "sees through them (%3 % at most); they are about %4 m off what the reference sees there.")
                 .arg(QString::number(qRound(100.0 * double(fit.seenThrough) /
                                             double(std::max<std::size_t>(fit.onReferenceRays, 1)))),
                      sensor, QString::number(qRound(solvane::calibration::kMaximumSeenThrough * 100)),
                      QString::number(fit.seenBeyond, 'f', 1)) +
             QLatin1Char(' ') + tryAgainText();
    // Accepted does not get here from refinementFinished, which asks for this text only when the
    // result was not accepted; it shares the case so that the switch covers it.
    case RefinementVerdict::PoorFit:
    case RefinementVerdict::Accepted:
      text = tr("The refinement was refused: where %2 and the reference see the same surfaces, its best match lays "
                "only %1 % of the points of %2 on the reference (%3 % needed).")
                 .arg(share, sensor, QString::number(qRound(solvane::calibration::kMinimumFittingShare * 100)));
      break;
  }
  // Left out when there is no overlap to measure or when every compared point fits, as there are
  // then no others to describe.
  if (fit.overlap > 0 && fit.fittingShare < 1.0)
    text += QLatin1Char(' ') + tr("The others are about %1 m off.").arg(fit.medianDistance, 0, 'f', 1);
  return text + QLatin1Char(' ') + tryAgainText();
}

QString multi_lidar_calibrator_frame::tryAgainText() const {
  // Two significant digits: a distance of 0.333 reads 0.33.
  const QString within = QString::number(calibrationIcpParameters.maxCorrespondenceDistance, 'g', 2);
  // Unlocking helps only where something was locked.
  if (refinementAxesLocked)
    return tr("The pose is unchanged. Move the sensor closer to the reference by hand (within about %1 m and a few "
              "degrees) or unlock more axes, then refine again.")
        .arg(within);
  return tr("The pose is unchanged. Move the sensor closer to the reference by hand (within about %1 m and a few "
            "degrees), then refine again.")
      .arg(within);
}
