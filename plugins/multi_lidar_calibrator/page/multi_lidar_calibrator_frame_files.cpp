// The calibration page's file work: records and working copy at the save points, removing sensors from the
// calibration, switching directories, the INI export on an accepted save; and the point-pair initial guess.
#include <QButtonGroup>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <QStackedWidget>
#include <QToolButton>

#include <pcl/visualization/pcl_visualizer.h>

#include "components/sensor/sensor.h"
#include "components/view/adaptive_sensor_bar.h"
#include "components/view/vtk_scanora_interactor_style.h"
#include "platform/core/transform_manager.h"
#include "plugins/multi_lidar_calibrator/page/calibration_file_manager.h"
#include "plugins/multi_lidar_calibrator/page/calibration_widget.h"
#include "plugins/multi_lidar_calibrator/page/multi_lidar_calibrator_frame.h"
#include "plugins/multi_lidar_calibrator/page/n_point_pair_selection.h"
#include "plugins/multi_lidar_calibrator/data/world_transformation_manager.h"
#include "ui_calibration_widget.h"

// Keeps the calibration records, the working copy and the page's widgets in step when sensors are
// removed, a save point is reached or another directory is loaded, and turns picked point pairs
// into a corrected pose. New poses leave through updateCloudToWorldPose to
// worldTransformationManager, and its cloudToWorldPoseUpdated comes back to redraw the cloud
// concerned. These connections must therefore exist before the first pose is emitted. The store
// reports failure by its return value and lastError(), and a message is shown when that text is
// not empty.
void multi_lidar_calibrator_frame::connectWorldTransformManager() {
  connect(this, &multi_lidar_calibrator_frame::updateCloudToWorldPose, worldTransformationManager,
          &WorldTransformationManager::updateCloudToWorldPose);
  connect(worldTransformationManager, &WorldTransformationManager::cloudToWorldPoseUpdated, this,
          &multi_lidar_calibrator_frame::cloudToWorldPoseUpdated);
  connect(this, &multi_lidar_calibrator_frame::worldTransformUpdated, worldTransformationManager,
          &WorldTransformationManager::worldTransformUpdated);
}

// The pose itself is ignored; the id decides which view is drawn again. Membership in
// calibratedCloudGenerator is tested first, so a secondary that is already part of it redraws the
// primary view. Other ids return before the camera reset, so they do not move the user's view.
void multi_lidar_calibrator_frame::cloudToWorldPoseUpdated(QString cloud_id, solvane::Pose) {
  if (calibratedCloudGenerator.containsSensor(cloud_id) || cloud_id == primarySensorId) {
    displayPrimaryPointCloud();
  } else if (cloud_id == secondarySensorId) {
    displaySecondaryPointCloud();
  } else {
    return;
  }
  resetCameraView();
}

void multi_lidar_calibrator_frame::updateSensorNameAndIPForSensorsWithUpdatedPose(QString mac) {
  store.updateSensorNameAndIPForSensorsWithUpdatedPose(mac);
}

// A false result with an empty lastError() reaches the caller without a message, so callers have
// to check the result themselves.
bool multi_lidar_calibrator_frame::updateTransformManager() {
  const bool ok = store.updateTransformManager();
  if (!ok && !store.lastError().isEmpty()) reportFailure(tr("Error"), store.lastError());
  return ok;
}

void multi_lidar_calibrator_frame::writeWorkingCopyAtSavePoint() {
  if (store.writeWorkingCopy()) {
    calibrationFileManager->setSecureVaultUpdateFlag(updateChangedSecureSensors());
    // Enabled after a successful write; a failed one leaves the button and the vault flag as they
    // were.
    calibrationWidget->form()->save_toolButton->setEnabled(true);
  } else if (!store.lastError().isEmpty()) {
    reportFailure(tr("Error"), store.lastError());
  }
}

void multi_lidar_calibrator_frame::saveAlignedCloudInfo() {
  // Both records go into the store first, because the working copy is written from the store at
  // the end.
  store.saveFusedCloudsFrameInfoAndTransform(calibratedCloudGenerator.getSensorMacs());
  store.saveWorldAndFusedFrameInfoAndTransform();
  writeWorkingCopyAtSavePoint();
}

void multi_lidar_calibrator_frame::removeCalibratedSensor(QString sensor_mac) {
  if (!store.removeCalibratedSensor(sensor_mac) && !store.lastError().isEmpty())
    reportFailure(tr("Error"), store.lastError());
}

void multi_lidar_calibrator_frame::removeCalibratedSensor(QSharedPointer<const Sensor> sensor) {
  if (sensor) removeCalibratedSensor(sensor->getMac());
}

void multi_lidar_calibrator_frame::removeSelectedSensorsFromCalibrationFile() {
  auto* w = calibrationWidget->form();
  // The ids are copied, so a slot that changes sensorHandlers during the signals below cannot
  // upset the loop.
  const QStringList ids = sensorHandlers.keys();
  for (const QString& id : ids) {
    auto handler = sensorHandlers.value(id);
    if (!handler || !handler->button || !handler->button->isChecked()) continue;
    if (isSensorFloorAligned(id)) {
      floorAlignedCloudGenerator.removeSensor(id);
      removeViewCloud(id);
      transformManager->removeFrame(id.toStdString());
      deselectCurrentPrimarySensor();
      emit updateCloudToWorldPose(id, solvane::Pose());
      resetSensorButtonStatus(id, handler->button);
      // The floor step starts over: its hint, and a view without the removed cloud.
      if (isActive(floorAlignmentModeState)) setWidgetToStartFloorAlignment();
      scheduleCloudDisplayUpdate();
    }
    // Tested on its own and not as an else, so a sensor that counts as floor aligned and
    // calibrated goes through both removals.
    if (isSensorCalibrated(id)) {
      calibratedCloudGenerator.removeSensor(id);
      deselectCurrentSecondarySensor();
      displayPrimaryPointCloud();
      emit updateCloudToWorldPose(id, solvane::Pose());
      // Comes after the sensor has left calibratedCloudGenerator and the secondary is deselected,
      // since updateChangedSecureSensors looks at both.
      calibrationFileManager->setSecureVaultUpdateFlag(updateChangedSecureSensors());
      calibrationFileManager->setDirty();
      removeCalibratedSensor(id);
      w->save_toolButton->setEnabled(true);
      // The status is worked out anew from the sensor's memberships, so this has to follow the
      // removal from the generator and the store.
      if (handler->button) resetSensorButtonStatus(id, handler->button);
      emit selectPrimarySensor();
    }
  }
  if (calibratedCloudGenerator.count() < 2) {
    // Unchecked before updateButtonBorders, which reads the check state: with two calibrated
    // clouds and one removed, the count is 1 and the remaining button loses its coloured border.
    w->fusedPCL_coloring_toolButton->setChecked(false);
    w->fusedPCL_coloring_toolButton->setEnabled(false);
    updateButtonBorders();
  }
  // Sits after the loop, so removing several sensors at once gives one signal.
  if (calibratedCloudGenerator.isEmpty()) emit removedAllCalibratedSensors();
  w->remove_sensor_toolButton->setEnabled(false);
}

void multi_lidar_calibrator_frame::updateCalibrationFileLocation(const QString& dir_path) {
  if (dir_path.isEmpty() || !QFileInfo(dir_path).isDir()) return;
  const bool loaded = store.loadCalibrationDirectory(dir_path);
  // A failed load does not end the method: the path label and the sensors are still refreshed from
  // what the store holds now.
  if (!loaded && !store.lastError().isEmpty()) reportFailure(tr("Error"), store.lastError());
  setTruncatedFilePath(store.acceptedCalibrationFilePath());
  // Changes an earlier session could not save came back with the working copy: offered for saving again.
  const bool kept = calibrationFileManager->directory()->keptUnsavedChanges() && calibrationFileManager->isDirty();
  calibrationWidget->form()->save_toolButton->setEnabled(kept);
  if (kept)
    showNotice(tr("Unsaved Changes"),
               tr("%1 holds changes to the calibration that were never saved. They are loaded: click Save to keep "
                  "them, or answer No when asked to save them to drop them.")
                   .arg(QDir::toNativeSeparators(QString::fromStdString(store.workingCalibrationFilePath()))));
  // The sensors of the new calibration, and the page's own view of it, start over.
  floorAlignedCloudGenerator.clear();
  // Both generators are emptied before the button statuses are worked out again, or the buttons
  // would be sorted by the old calibration.
  calibratedCloudGenerator.clear();
  for (auto it = sensorHandlers.constBegin(); it != sensorHandlers.constEnd(); ++it)
    if (it.value()->button) resetSensorButtonStatus(it.key(), it.value()->button);
  // The null entry stands for the first step before the machine has entered it.
  if (stateStack.isEmpty() || top() == waitForCalibrationFileSelected || !top()) {
    // A state machine that is not running does not react to signals, so the change of mode is put
    // off to the event loop. With this as context, the call is dropped if the page is destroyed
    // first.
    if (stateMachine.isRunning()) emit floorAlignmentMode();
    else QTimer::singleShot(0, this, [this] { emit floorAlignmentMode(); });  // once the machine has started
  } else {
    restartCalibration();
  }
  // The list is unchanged, but this run puts the connected sensors of the loaded calibration back
  // into the emptied calibratedCloudGenerator and subscribes to them.
  updateSelectedSensors(selectedSensors);
}

void multi_lidar_calibrator_frame::onTransformationsFileSaved(bool) {
  // An accepted save wrote the INI export with the accepted file.
  calibrationWidget->form()->save_toolButton->setEnabled(false);
}

void multi_lidar_calibrator_frame::resetRegistrationThroughSelectionWidgetConfigure() {
  auto* w = calibrationWidget->form();
  if (interactorStyle) interactorStyle->startSelectingPointCloudArea(false, false);
  for (ListWidgetView* list : {calibrationWidget->referenceList(), calibrationWidget->secondaryList()}) {
    list->setEnable(false);
    list->setListVisibility(false);
    list->resetSelectionButtons();
  }
  w->initial_align_button->hide();
  w->initial_align_cancel->hide();
  w->bottom_toolbar_stacked->setCurrentIndex(0);
}

void multi_lidar_calibrator_frame::runRegistrationThroughSelection() {
  ListWidgetView* first = calibrationWidget->referenceList();
  ListWidgetView* second = calibrationWidget->secondaryList();
  // The picks index the clouds the lists showed while they were made. Those are world clouds: the secondary's
  // was shown under its current pose, so the estimate corrects that pose.
  const solvane::Pose correction = solvane::calibration::poseFromPointPairs(
      first->getShownPointCloud(), first->getGroupIndices(), second->getShownPointCloud(), second->getGroupIndices());
  // The correction stands on the left because it acts in world coordinates, after the current
  // pose. With a current shift of 2 along x and a correction of 0.5 along x, the new pose shifts
  // by 2.5.
  const solvane::Pose pose = correction * worldTransformationManager->getCloudToWorldTransform(secondarySensorId);
  // Must follow the estimate, which reads the picks and shown clouds from the lists reset here.
  resetRegistrationThroughSelectionWidgetConfigure();
  // Sent before the change of mode, so manual adjustment starts from the estimate.
  emit updateCloudToWorldPose(secondarySensorId, pose);
  emit startManualAdjustmentMode();
}
