// Floor alignment: a sensor's floor, picked in the view, laid onto z = 0.
#include <QButtonGroup>
#include <QStackedWidget>
#include <QToolButton>

#include <pcl/visualization/pcl_visualizer.h>

#include "components/view/adaptive_sensor_bar.h"
#include "components/view/vtk_scanora_interactor_style.h"
#include "plugins/multi_lidar_calibrator/page/auto_floor_z_range_adjustment.h"
#include "plugins/multi_lidar_calibrator/page/calibration_file_manager.h"
#include "plugins/multi_lidar_calibrator/page/calibration_widget.h"
#include "plugins/multi_lidar_calibrator/page/multi_lidar_calibrator_frame.h"
#include "plugins/multi_lidar_calibrator/data/world_transformation_manager.h"
#include "ui_calibration_widget.h"

// Guides the user from choosing a sensor to a pose that levels its floor, and sorts the result
// into the right cloud generator. Entry prepares the bars, a click on a sensor makes it
// primarySensorId and starts area selection, and the floor button then runs performFloorAlignment
// on the picks. primarySensorId, pickableCloud and the label of the floor button carry the state
// between these steps. Picks are indices into the cloud on screen, so that cloud has to stay until
// they are used. Success, failure and cancelling all lead back to setWidgetToStartFloorAlignment.
void multi_lidar_calibrator_frame::floorAlignmentModeEntered() {
  auto* w = calibrationWidget->form();
  deselectFloorAligningSensor();
  w->align_sensors->hide();
  w->calibration_header->show();
  w->bottom_toolbar_stacked->setCurrentIndex(1);
  w->calibration_play_toolButton->hide();
  w->enable_world_transform->hide();
  // Unchecked before updateButtonBorders, which takes the border style from this check state.
  w->fusedPCL_coloring_toolButton->setChecked(false);
  w->fusedPCL_coloring_toolButton->hide();
  updateButtonBorders();
  w->new_dir_toolButton->hide();
  w->open_toolButton->hide();
  w->save_toolButton->hide();
  for (QAbstractButton* b : calibrationWidget->getCalibratedConnectedSensorBar()->group()->buttons()) {
    b->setEnabled(false);
    b->setCheckable(false);
  }
  for (QAbstractButton* b : calibrationWidget->getCalibratedUnconnectedSensorBar()->group()->buttons()) {
    // Calibrated sensors that are not connected stay selectable here, because a checked one can be
    // removed while no primary or secondary is chosen.
    b->setEnabled(true);
    b->setCheckable(true);
  }
  // The uncalibrated and floor-aligned bars also serve the calibration step. Its slots are taken
  // off, so that a click here does not choose a primary or secondary for calibration as well.
  disconnectBar(calibrationWidget->getUncalibratedSensorBar(), &multi_lidar_calibrator_frame::updatePrimarySensorOnFirst);
  disconnectBar(calibrationWidget->getUncalibratedSensorBar(), &multi_lidar_calibrator_frame::updateSecondarySensor);
  disconnectBar(calibrationWidget->getFloorAlignedSensorBar(),
                &multi_lidar_calibrator_frame::calibrateFloorAlignedSensor);
  setWidgetToStartFloorAlignment();
  // Runs backwards because remove(i) shifts the entries behind i; going forwards, the entry after
  // a removed one would be skipped.
  for (int i = stateStack.size() - 1; i >= 0; --i)
    if (stateStack[i] == waitForPrimary) stateStack.remove(i);
  // Set before the display is scheduled, as displaySelectedFloorAligningSensorPointCloud draws
  // nothing while it is false.
  liveClouds = true;
  removeAllViewClouds();
  scheduleCloudDisplayUpdate();
}

// Returns the widgets to the point where no sensor is being worked on. It does not clear
// primarySensorId or the subscription; callers that need that run deselectFloorAligningSensor
// first.
void multi_lidar_calibrator_frame::setWidgetToStartFloorAlignment() {
  auto* w = calibrationWidget->form();
  if (interactorStyle) interactorStyle->startSelectingPointCloudArea(false, false);
  w->floor_alignment_field->setEnabled(false);
  w->floor_alignment_field->setChecked(true);
  w->calibration_field->setEnabled(true);
  w->calibration_field->setChecked(false);
  auto* uncalibrated = calibrationWidget->getUncalibratedSensorBar()->group();
  uncalibrated->setExclusive(false);
  for (QAbstractButton* b : uncalibrated->buttons()) {
    b->setCheckable(false);
    b->setEnabled(true);
    if (auto* s = qobject_cast<SensorButton*>(b)) s->setActive(false);
  }
  uncalibrated->setExclusive(true);
  connectBar(calibrationWidget->getUncalibratedSensorBar(), &multi_lidar_calibrator_frame::floorAlignmentSelectedSensor);
  auto* aligned = calibrationWidget->getFloorAlignedSensorBar()->group();
  // A button group that is exclusive refuses to uncheck its checked button, so the rule is lifted
  // while the buttons are cleared.
  aligned->setExclusive(false);
  for (QAbstractButton* b : aligned->buttons()) {
    b->setEnabled(true);
    b->setCheckable(true);
    b->setChecked(false);
    if (auto* s = qobject_cast<SensorButton*>(b)) s->setActive(false);
  }
  aligned->setExclusive(true);
  connectBar(calibrationWidget->getFloorAlignedSensorBar(), &multi_lidar_calibrator_frame::floorAlignmentSelectedSensor);
  w->instructions_label->setText(tr("Select a connected sensor for floor alignment."));
  w->auto_floor->setEnabled(false);
  w->floor_selection->setEnabled(false);
  // The label doubles as state: alignFloorThroughSelectionSelected compares it, and picking cannot
  // start again until this text is back.
  w->floor_selection->setText(tr("Align Floor Through Selection"));
  w->floor_selection->hide();
  calibrationWidget->zRangeWidget()->hide();
  // Drawn again: the picks' highlights are gone from the scene, which a repaint alone would not show.
  scheduleCloudDisplayUpdate();
}

void multi_lidar_calibrator_frame::floorAlignmentSelectedSensor(QAbstractButton* abstractButton) {
  auto* button = qobject_cast<SensorButton*>(abstractButton);
  // A click on the sensor already being worked on is ignored, so it does not restart the step.
  if (!button || button->getId() == primarySensorId) return;
  auto* w = calibrationWidget->form();
  for (int i = stateStack.size() - 1; i >= 0; --i)
    if (stateStack[i] == waitForCalibrationFileSelected) stateStack.remove(i);
  // Has to run before primarySensorId is overwritten, since it unsubscribes and deselects the
  // sensor stored there.
  deselectFloorAligningSensor();
  primarySensorId = button->getId();
  resetSensorButtonStatus(primarySensorId, button);
  floorAlignmentDone = false;
  liveClouds = true;
  connectSensor(primarySensorId);
  // If no cloud of this sensor has arrived yet, this leaves an empty view.
  displaySelectedFloorAligningSensorPointCloud();
  // A sensor that is already aligned is offered for deletion instead of a second alignment; one
  // that is not goes straight to picking.
  if (isSensorFloorAligned(primarySensorId)) {
    button->setChecked(true);
    w->remove_sensor_toolButton->setEnabled(true);
    w->calibration_field->setEnabled(true);
    w->instructions_label->setText(tr("Click <b>Delete</b> to start over."));
    w->auto_floor->setEnabled(false);
    w->floor_selection->setEnabled(false);
  } else {
    button->setActive(true);
    w->remove_sensor_toolButton->setEnabled(false);
    w->calibration_field->setEnabled(false);
    // Starts picking because the floor button still has its start label; with the other label the
    // same call would run the alignment.
    alignFloorThroughSelectionSelected();
  }
}

// One button with two roles, told apart by its translated text: the start label begins picking,
// "Align Floor" finishes it, and other texts do nothing.
void multi_lidar_calibrator_frame::alignFloorThroughSelectionSelected() {
  auto* w = calibrationWidget->form();
  const QString text = w->floor_selection->text();
  if (text == tr("Align Floor")) {
    performFloorAlignment();
    return;
  }
  if (text != tr("Align Floor Through Selection")) return;
  w->floor_alignment_field->setEnabled(false);
  // Makes performFloorAlignment use the picked points and not the z band.
  autoFloor = false;
  w->instructions_label->setText(tr("Left click and drag to select floor points. Click <b>Align Floor</b> to finish "
                                    "or <b>ESC</b> to cancel."));
  w->floor_selection->setText(tr("Align Floor"));
  w->floor_selection->show();
  w->floor_selection->setEnabled(true);
  w->auto_floor->setText(tr("Cancel"));
  // While points are picked, a click on a sensor must not replace primarySensorId, which the picks
  // belong to. setWidgetToStartFloorAlignment connects both bars again.
  disconnectBar(calibrationWidget->getUncalibratedSensorBar(),
                &multi_lidar_calibrator_frame::floorAlignmentSelectedSensor);
  disconnectBar(calibrationWidget->getFloorAlignedSensorBar(),
                &multi_lidar_calibrator_frame::floorAlignmentSelectedSensor);
  for (QAbstractButton* b : calibrationWidget->getUncalibratedSensorBar()->group()->buttons()) b->setEnabled(false);
  for (QAbstractButton* b : calibrationWidget->getFloorAlignedSensorBar()->group()->buttons()) b->setCheckable(false);
  if (interactorStyle) interactorStyle->startSelectingPointCloudArea(true, false);
  // Keys reach the page's key filter while picking.
  w->display_frame->setFocus();
}

void multi_lidar_calibrator_frame::autoFloorSelected() {
  auto* w = calibrationWidget->form();
  // The button acts as Cancel while picking and does nothing under another label.
  if (w->auto_floor->text() != tr("Cancel")) return;
  w->floor_alignment_field->setEnabled(true);
  emit floorAlignmentMode();
}

void multi_lidar_calibrator_frame::performFloorAlignment() {
  // The id is copied and the handler held by a shared pointer, so both stay valid if a slot run by
  // the signals below clears primarySensorId.
  const QString mac = primarySensorId;
  auto handler = sensorHandlers.value(mac);
  if (!handler || !findSensorInMap(mac)) return;
  bool ok;
  if (autoFloor) {
    ok = runAutomaticFloorAlign(mac);
    autoFloor = false;
  } else {
    ok = runFloorAlignmentUsingSelectedPoints(mac);
  }
  // Failure covers an empty selection as well as points that give no floor pose. It leaves before
  // the generators, floorAlignmentDone and the locks are touched.
  if (!ok) {
    deselectFloorAligningSensor();
    setWidgetToStartFloorAlignment();
    return;
  }
  floorAlignmentDone = true;
  // findSensorInMap has shown that this sensor is in selectedSensors, so this is the case of
  // exactly one. There is no other sensor to align it with, and it enters the calibration at once;
  // with two or more it waits as floor aligned.
  if (selectedSensors.size() <= 1) {
    connectSensor(mac);
    calibratedCloudGenerator.addSensor(mac);
    floorAlignedCloudGenerator.removeSensor(mac);
    // Stored before saveAlignedCloudInfo, which writes the working copy from the store.
    store.storeSensorInfo(mac);
    displayPrimaryPointCloud();
    calibrationWidget->form()->save_toolButton->setEnabled(true);
    calibrationFileManager->setDirty();
    saveAlignedCloudInfo();
  } else {
    floorAlignedCloudGenerator.addSensor(mac, QColor(Qt::green));
    floorAlignedCloudGenerator.setCloudColour(mac, SensorButton::getDefaultColor(FLOOR_ALIGNED));
    displaySelectedFloorAligningSensorPointCloud();
  }
  // Comes before the button is checked, because this reset unchecks the buttons of the
  // floor-aligned bar.
  setWidgetToStartFloorAlignment();
  if (handler->button) {
    handler->button->setActive(false);
    handler->button->setCheckable(true);
    handler->button->setChecked(true);
    resetSensorButtonStatus(mac, handler->button);
  }
  updateRemoveSensorButton();
  // A floor plane settles height, roll and pitch, so these three are locked; x, y and yaw stay
  // open, as the floor says nothing about them.
  handler->zLocked = true;
  handler->rollLocked = true;
  handler->pitchLocked = true;
}

bool multi_lidar_calibrator_frame::runFloorAlignmentUsingSelectedPoints(const QString& mac) {
  auto* w = calibrationWidget->form();
  w->display_frame->update();
  std::vector<int> indices;
  if (interactorStyle) {
    // Copied out before area selection is switched off two lines below, so the picks do not depend
    // on what ending the selection clears.
    const auto picked = interactorStyle->getPointCloudIndices().indices;
    indices.assign(picked.begin(), picked.end());
    interactorStyle->startSelectingPointCloudArea(false, false);
  }
  w->display_frame->update();
  if (indices.empty()) return false;
  // The picks index the cloud that was shown while they were made.
  const CloudConstPtr cloud = pickableCloud ? pickableCloud : latestClouds->value(mac);
  solvane::Pose pose;
  if (!solvane::calibration::floorPoseFromSelection(cloud, indices, pose)) return false;
  emit updateCloudToWorldPose(mac, pose);
  return true;
}

bool multi_lidar_calibrator_frame::runAutomaticFloorAlign(const QString& mac) {
  // Takes the newest cloud and not pickableCloud: the band is given by two z limits, so no index
  // ties it to the cloud on screen.
  const CloudConstPtr cloud = latestClouds->value(mac);
  solvane::Pose pose;
  if (!solvane::calibration::floorPoseFromZBand(cloud, float(calibrationWidget->zRangeWidget()->getZMinValue()),
                                                float(calibrationWidget->zRangeWidget()->getZMaxValue()), pose))
    return false;
  emit updateCloudToWorldPose(mac, pose);
  return true;
}

void multi_lidar_calibrator_frame::floorAlignmentModeExited() {
  auto* w = calibrationWidget->form();
  for (AdaptiveSensorBar* bar : {calibrationWidget->getFloorAlignedSensorBar(), calibrationWidget->getUncalibratedSensorBar()}) {
    bar->group()->setExclusive(false);
    // buttons() returns a list of its own, so a button that resetSensorButtonStatus moves to
    // another bar does not disturb the loop.
    for (QAbstractButton* b : bar->group()->buttons())
      if (auto* s = qobject_cast<SensorButton*>(b)) resetSensorButtonStatus(s->getId(), s);
    disconnectBar(bar, &multi_lidar_calibrator_frame::floorAlignmentSelectedSensor);
  }
  w->floor_alignment_field->setEnabled(true);
  w->floor_alignment_field->setChecked(false);
}

// Does nothing without a primary, so callers need not check. The id is cleared last because the
// steps before it still need the sensor.
void multi_lidar_calibrator_frame::deselectFloorAligningSensor() {
  if (primarySensorId.isEmpty()) return;
  auto* group = calibrationWidget->getFloorAlignedSensorBar()->group();
  group->setExclusive(false);
  if (auto handler = sensorHandlers.value(primarySensorId); handler && handler->button) handler->button->setChecked(false);
  calibrationWidget->form()->remove_sensor_toolButton->setEnabled(false);
  group->setExclusive(true);
  const QString mac = primarySensorId;
  deselectSensor(mac);
  disconnectSensor(mac);
  primarySensorId.clear();
  // Picks made for the next sensor must not be applied to this sensor's cloud.
  pickableCloud.reset();
}

void multi_lidar_calibrator_frame::displaySelectedFloorAligningSensorPointCloud() {
  // While points are being picked the shown cloud stays: picks index it.
  if (interactorStyle && interactorStyle->isSelecting() && pickableCloud && viewHasCloud(primarySensorId)) return;
  cleanViewPorts();
  // The view has been cleaned by now, so leaving here means that it stays empty.
  if (!liveClouds || primarySensorId.isEmpty() || !latestClouds->contains(primarySensorId)) return;
  const QColor colour = floorAlignedCloudGenerator.containsSensor(primarySensorId)
                            ? floorAlignedCloudGenerator.getCloudColour(primarySensorId)
                            : selectedCloudColour();
  // Asked before drawing, as the answer would be true afterwards. The camera is reset when the
  // cloud first appears, and later updates keep the user's viewpoint.
  const bool fresh = !viewHasCloud(primarySensorId);
  const CloudConstPtr cloud = latestClouds->value(primarySensorId);
  const solvane::Pose pose = worldTransformationManager->getCloudToWorldTransform(primarySensorId);
  displayPointCloud(primarySensorId, cloud, colour, &pose);
  convertPointCloudToVTKPolyData(cloud);
  if (fresh) resetCameraView();
}

void multi_lidar_calibrator_frame::removeFloorAlignmentForSecondarySensor() {
  auto handler = sensorHandlers.value(secondarySensorId);
  if (!isSensorFloorAligned(secondarySensorId) || !handler || !handler->button) return;
  handler->button->setActive(true);
  // Removed before the status is worked out, or the button would be found floor aligned again and
  // stay in its bar.
  floorAlignedCloudGenerator.removeSensor(secondarySensorId);
  resetSensorButtonStatus(secondarySensorId, handler->button);
  // resetSensorButtonStatus returns early when the status has not changed, so the button is handed
  // to its bar here in either case; a button already in the bar is not added twice.
  addButtonToSensorBar(handler->button);
  displaySecondaryPointCloud();
  calibrationWidget->form()->display_frame->update();
}
