// Sensor selection on the calibration page: one button per calibratable or calibrated sensor in the bar of
// its status, the periodic sensor list update, the primary and secondary choice and the cloud subscriptions.
#include <QButtonGroup>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>

#include <pcl/visualization/pcl_visualizer.h>

#include "components/sensor/sensor.h"
#include "components/view/adaptive_sensor_bar.h"
#include "components/view/vtk_scanora_interactor_style.h"
#include "platform/core/transform_manager.h"
#include "plugins/multi_lidar_calibrator/page/calibration_widget.h"
#include "plugins/multi_lidar_calibrator/page/multi_lidar_calibrator_frame.h"
#include "plugins/multi_lidar_calibrator/page/n_point_pair_selection.h"
#include "plugins/multi_lidar_calibrator/data/world_transformation_manager.h"
#include "ui_calibration_widget.h"

// Follows the viewer's sensor list and keeps buttons, subscriptions and generator membership in
// line with it. updateSelectedSensors adds new sensors, brings calibrated ones back, retires those
// that are gone and restarts the running step if it lost a sensor it needs. The status stored in a
// button decides its bar, so resetSensorButtonStatus takes the button out, changes the status and
// puts it in again. Clicks set primarySensorId and secondarySensorId, the deselect methods clear
// them, and connectSensor makes the subscriptions that feed receiveCloud.
QSharedPointer<Sensor> multi_lidar_calibrator_frame::findSensorInMap(QString cloudId) const {
  return selectedSensors.value(cloudId);
}

bool multi_lidar_calibrator_frame::isSensorConnected(const QString& id) const {
  const QSharedPointer<Sensor> s = selectedSensors.value(id);
  // A sensor the viewer still offers but reports offline is as good as gone.
  return s && !s->isOffline();
}

// Returns false and leaves info untouched if the sensor is not in the list. An offline sensor that
// is still listed counts as found, unlike in isSensorConnected.
bool multi_lidar_calibrator_frame::lookupLiveSensor(const QString& mac, LiveSensorInfo& info) const {
  const QSharedPointer<Sensor> s = selectedSensors.value(mac);
  if (!s) return false;
  info.name = s->getName();
  info.ip = s->getIp();
  info.secured = s->isSecured();
  // Cleared because info may be reused by the caller: a sensor without device info then yields
  // empty properties, not those of the sensor before it.
  info.properties.clear();
  if (auto device = s->deviceInfo()) info.properties = device->properties_to_publish();
  return true;
}

// The page becomes the button's parent. The button is in no bar yet; callers follow up with
// addButtonToSensorBar.
SensorButton* multi_lidar_calibrator_frame::makeButton(const QString& id, const QString& text, CalibrationStatus status) {
  auto* button = new SensorButton(text, status, this);
  button->setId(id);
  button->setObjectName(QStringLiteral("sensor_button_") + id);
  button->setCheckable(true);
  // A click must not take the keyboard focus from the cloud view, where the page's keys are
  // handled.
  button->setFocusPolicy(Qt::NoFocus);
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

// Picks the bar from the status stored in the button, so a new status has to be set before this
// call.
void multi_lidar_calibrator_frame::addButtonToSensorBar(QPushButton* pushButton) {
  auto* button = qobject_cast<SensorButton*>(pushButton);
  if (!button) return;
  AdaptiveSensorBar* bar = nullptr;
  switch (button->getCalibrationStatus()) {
    case CONNECTED_CALIBRATED:
      button->setProperty("Calibrated", true);
      bar = calibrationWidget->getCalibratedConnectedSensorBar();
      button->setVisible(true);
      // Buttons come back to a bar many times. The unique connection keeps one click from running
      // the slot once for each return.
      connect(button, &QPushButton::clicked, this, &multi_lidar_calibrator_frame::updateRemoveSensorButton,
              Qt::UniqueConnection);
      break;
    case CONNECTED_UNCALIBRATED:
      button->setProperty("Calibrated", false);
      button->setProperty("FloorAligned", false);
      bar = calibrationWidget->getUncalibratedSensorBar();
      break;
    case DISCONNECTED_CALIBRATED:
      button->setProperty("Calibrated", true);
      bar = calibrationWidget->getCalibratedUnconnectedSensorBar();
      connect(button, &QPushButton::clicked, this, &multi_lidar_calibrator_frame::updateRemoveSensorButton,
              Qt::UniqueConnection);
      break;
    case FLOOR_ALIGNED:
      button->setProperty("FloorAligned", true);
      bar = calibrationWidget->getFloorAlignedSensorBar();
      connect(button, &QPushButton::clicked, this, &multi_lidar_calibrator_frame::updateRemoveSensorButton,
              Qt::UniqueConnection);
      break;
  }
  if (bar) {
    // Lets callers pass a button that is already in place, as
    // removeFloorAlignmentForSecondarySensor may do.
    if (!bar->contains(button)) bar->addSensorButton(button);
    bar->show();
  }
  button->setEnabled(true);
  button->setCheckable(true);
  // Style sheet rules that depend on the properties set above are not evaluated again by
  // themselves; unpolish and polish force it.
  button->style()->unpolish(button);
  button->style()->polish(button);
}

// Needs the button's old status to find the bar that holds it, so it has to run before
// setCalibrationStatus.
void multi_lidar_calibrator_frame::removeButtonFromSensorBar(QPushButton* pushButton) {
  auto* button = qobject_cast<SensorButton*>(pushButton);
  if (!button) return;
  AdaptiveSensorBar* bar = nullptr;
  switch (button->getCalibrationStatus()) {
    case CONNECTED_CALIBRATED:
      bar = calibrationWidget->getCalibratedConnectedSensorBar();
      break;
    case CONNECTED_UNCALIBRATED:
      bar = calibrationWidget->getUncalibratedSensorBar();
      break;
    case DISCONNECTED_CALIBRATED:
      bar = calibrationWidget->getCalibratedUnconnectedSensorBar();
      break;
    case FLOOR_ALIGNED:
      bar = calibrationWidget->getFloorAlignedSensorBar();
      break;
  }
  if (bar) {
    bar->removeSensorButton(button);
    // A bar that lost its last button is hidden; addButtonToSensorBar shows it again.
    bar->setVisible(!bar->group()->buttons().isEmpty());
  }
  updateRemoveSensorButton();
}

void multi_lidar_calibrator_frame::resetSensorButtonStatus(const QString& id, QPushButton* pushButton) {
  auto* button = qobject_cast<SensorButton*>(pushButton);
  if (!button) return;
  // Being disconnected outweighs the rest, and calibrated outweighs floor aligned. A floor-aligned
  // sensor that joins the calibration thus moves from FLOOR_ALIGNED to CONNECTED_CALIBRATED, and
  // to DISCONNECTED_CALIBRATED if it then drops out.
  CalibrationStatus status = DISCONNECTED_CALIBRATED;
  if (isSensorConnected(id)) {
    if (isSensorCalibrated(id)) status = CONNECTED_CALIBRATED;
    else if (isSensorFloorAligned(id)) status = FLOOR_ALIGNED;
    else status = CONNECTED_UNCALIBRATED;
  }
  // With an unchanged status the button is not touched, so it keeps its place and its check mark.
  if (status == button->getCalibrationStatus()) return;
  removeButtonFromSensorBar(button);
  button->setCalibrationStatus(status);
  addButtonToSensorBar(button);
}

// Runs the whole update with the same list. This is enough to notice sensors that went offline or
// came back, because the Sensor objects themselves report that.
void multi_lidar_calibrator_frame::updateSensorStatus() { updateSelectedSensors(selectedSensors); }

// affected and lostSelected record what this run changed and lead to a restart of the running
// step. redisplayPending is a member, so a redraw that could not be done now survives to a later
// call.
void multi_lidar_calibrator_frame::updateSelectedSensors(const SensorList& selected) {
  // Connected means offered by the viewer (and not reported offline): judged against the new list.
  const SensorList previous = selectedSensors;
  selectedSensors = selected;
  bool affected = false, lostSelected = false;
  const QString& world = WorldTransformationManager::WORLD_REFERENCE_SENSOR;
  const QString& fused = WorldTransformationManager::FUSED_REFERENCE_SENSOR;

  // 1. New sensors and name changes.
  for (auto it = selected.constBegin(); it != selected.constEnd(); ++it) {
    const QSharedPointer<Sensor>& s = it.value();
    if (!s || !s->calibrationSupported()) continue;
    // A known sensor just gets its current name here; its status is dealt with in the steps below.
    if (auto handler = sensorHandlers.value(it.key())) {
      if (handler->button) handler->button->setText(s->getName());
      continue;
    }
    // Offline is gone (step 3 takes such a sensor's button away once): no button until it is back.
    if (s->isOffline()) continue;
    SensorButton* button = makeButton(it.key(), s->getName(),
                                      isSensorCalibrated(it.key()) ? CONNECTED_CALIBRATED : CONNECTED_UNCALIBRATED);
    sensorHandlers.insert(it.key(), std::make_shared<SensorHandler>(button));
    button->setProperty("primary_button", top() == waitForSecondary);
    addButtonToSensorBar(button);
  }

  // 2. Calibrated sensors.
  const QStringList calibrated = store.calibratedSensors().keys();
  for (const QString& id : calibrated) {
    // These two ids name the world and fused reference frames. They are stored among the sensors
    // but get no button.
    if (id == world || id == fused) continue;
    auto handler = sensorHandlers.value(id);
    if (!handler) {
      handler = std::make_shared<SensorHandler>(id);
      // The name comes from the store, since a calibrated sensor may not be in the viewer's list
      // at all. For a connected one the first status is provisional: resetSensorButtonStatus below
      // sorts it.
      SensorButton* button = makeButton(id, store.calibratedSensors().value(id).name,
                                        isSensorConnected(id) ? CONNECTED_UNCALIBRATED : DISCONNECTED_CALIBRATED);
      handler->button = button;
      sensorHandlers.insert(id, handler);
      addButtonToSensorBar(button);
    }
    // True for a calibrated sensor that has just come back, and after a directory change, which
    // empties the generator.
    if (isSensorConnected(id) && !calibratedCloudGenerator.containsSensor(id)) {
      calibratedCloudGenerator.addSensor(id);
      updatePrimarySensor(handler->button);
      resetSensorButtonStatus(id, handler->button);
      updateButtonBorders();
      // Floor alignment shows the sensor being aligned, so a calibrated sensor coming back neither
      // redraws its view nor restarts the step.
      if (!isActive(floorAlignmentModeState)) {
        redisplayPending = true;
        affected = true;
      }
    }
  }

  // 3. Vanished sensors.
  const QStringList handlerIds = sensorHandlers.keys();
  for (const QString& id : handlerIds) {
    if (isSensorConnected(id)) continue;
    auto handler = sensorHandlers.value(id);
    if (!handler) continue;
    // Only the sensors the running step works on cancel it: the primary, the secondary, the active button.
    // Any other sensor just leaves (an unaccepted pose of the secondary stays).
    const bool worked = id == primarySensorId || id == secondarySensorId ||
                        (handler->button && handler->button->isActive());
    if (worked) {
      // In floor mode the primary is the sensor being aligned, and its pickableCloud has to be
      // dropped with it. The calibration steps clear their pair through the other two methods.
      if (isActive(floorAlignmentModeState)) {
        if (id == primarySensorId) deselectFloorAligningSensor();
      } else {
        if (id == primarySensorId) deselectCurrentPrimarySensor();
        if (id == secondarySensorId) deselectCurrentSecondarySensor();
      }
      lostSelected = true;
      redisplayPending = true;
      affected = true;
    }
    // A calibrated sensor keeps its handler and moves to the unconnected bar, so it can return or
    // be removed from the calibration. One that is not calibrated loses button, handler and frame.
    if (isSensorCalibrated(id)) {
      latestClouds->remove(id);
      // The status test makes the move happen once; later updates find the button in the
      // unconnected bar already.
      if (handler->button && handler->button->getCalibrationStatus() != DISCONNECTED_CALIBRATED) {
        removeButtonFromSensorBar(handler->button);
        handler->button->setCalibrationStatus(DISCONNECTED_CALIBRATED);
        addButtonToSensorBar(handler->button);
        // Unsubscribe from the sensor as it was known before this update.
        if (auto s = previous.value(id)) s->unsubscribeObject(this);
      }
      if (calibratedCloudGenerator.containsSensor(id)) {
        // A save passes on the sensors in calibratedCloudGenerator, so an updated pose is noted
        // here before its sensor leaves that list.
        if (store.updatedPoseSensors().contains(id)) pendingSaveSensors.insert(id);
        calibratedCloudGenerator.removeSensor(id);
        removeViewCloud(id);
        redisplayPending = true;
        // Without a calibrated cloud left there is nothing to align against, so the running step
        // starts over even if this sensor was not being worked on.
        if (calibratedCloudGenerator.isEmpty()) affected = true;
      }
    } else {
      removeViewCloud(id);
      redisplayPending = true;
      latestClouds->remove(id);
      if (handler->button) {
        removeButtonFromSensorBar(handler->button);
        // Deleted later and not at once, since events for this button may still be under way.
        handler->button->deleteLater();
      }
      sensorHandlers.remove(id);
      transformManager->removeFrame(id.toStdString());
      // The previous list is used because the sensor may be absent from the new one, where
      // disconnectSensor would not find it.
      if (auto s = previous.value(id)) s->unsubscribeObject(this);
      if (calibratedCloudGenerator.containsSensor(id)) {
        if (calibrationCompleted) pendingSaveSensors.insert(id);
        calibratedCloudGenerator.removeSensor(id);
        redisplayPending = true;
        if (calibratedCloudGenerator.isEmpty()) affected = true;
      } else if (floorAlignedCloudGenerator.containsSensor(id)) {
        floorAlignedCloudGenerator.removeSensor(id);
        calibrationWidget->form()->display_frame->update();
        // Picks on another sensor's cloud stay.
        if (worked) {
          if (interactorStyle) interactorStyle->startSelectingPointCloudArea(false, false);
          emit floorAlignmentMode();
        }
      }
    }
  }

  // 5. to 8.
  QState* t = top();
  // Putting a button into a bar above may have made it visible, so the buttons that do not take
  // part in these steps are hidden again.
  if (t && (t == manualAdjustmentMode || t == refiningSolution || t == calibrationComplete))
    hideAllExceptSelectedSensorButtons(true);
  bool restartStep = false;
  if (affected) {
    // The edit is ended by its own signal first, as it is not among the states handled below.
    if (isActive(editWorldTransform)) emit endWorldTransformEdit();
    restartStep = true;
  } else if (lostSelected) {
    restartStep = true;
  }
  if (restartStep) {
    // A refinement of a pair that lost a sensor: its result is dropped with the pair.
    const bool quit = isActive(refiningSolution) && dropRefinementResult();
    if (isActive(waitForPrimary) || isActive(waitForSecondary) || isActive(manualAdjustmentMode) ||
        isActive(refiningSolution))
      cancelCalibration();
    else if (isActive(floorAlignmentModeState))
      emit floorAlignmentMode();
    if (quit) quitViewer();
  }
  // While the page is hidden the flag stays set, and the next update that finds the page visible
  // does the drawing.
  if (isVisible() && redisplayPending) {
    redisplayPending = false;
    displayPrimaryAndSecondaryClouds();
  }
}

// Subscribes to the sensor and leaves primarySensorId alone, which is why calibrated sensors that
// come back can go through it too.
void multi_lidar_calibrator_frame::updatePrimarySensor(QAbstractButton* button) {
  if (auto* s = qobject_cast<SensorButton*>(button)) connectSensor(s->getId());
}

void multi_lidar_calibrator_frame::updatePrimarySensorOnFirst(QAbstractButton* abstractButton) {
  auto* button = qobject_cast<SensorButton*>(abstractButton);
  if (!button) return;
  calibrationWidget->form()->floor_alignment_field->setEnabled(false);
  // Set first, because the display call further down works on this member. The signal for the next
  // step comes last, when the primary is complete.
  primarySensorId = button->getId();
  button->setActive(true);
  updatePrimarySensor(button);
  resetSensorButtonStatus(primarySensorId, button);
  displayPrimaryPointCloud();
  emit selectSecondarySensor();
}

// The same button can be the first or the second choice: in waitForPrimary it becomes the primary,
// otherwise the secondary.
void multi_lidar_calibrator_frame::calibrateFloorAlignedSensor(QAbstractButton* button) {
  if (top() == waitForPrimary) {
    updatePrimarySensorOnFirst(button);
    emit selectSecondarySensor();
  } else {
    updateSecondarySensor(button);
  }
  // Comes last, because updateSecondarySensor may have enabled the button.
  calibrationWidget->form()->remove_sensor_toolButton->setEnabled(false);
}

void multi_lidar_calibrator_frame::updateSecondarySensor(QAbstractButton* abstractButton) {
  auto* button = qobject_cast<SensorButton*>(abstractButton);
  if (!button) return;
  auto* w = calibrationWidget->form();
  const QString id = button->getId();
  if (id == secondarySensorId || id == primarySensorId) return;
  // Kept aside, as the deselection on the next line clears secondarySensorId.
  const QString previous = secondarySensorId;
  deselectCurrentSecondarySensor();
  // The single cloud in the generator has no other cloud to be aligned with. It is just checked so
  // that it can be removed, and no secondary is set.
  if (calibratedCloudGenerator.containsSensor(id) && calibratedCloudGenerator.count() == 1 && !isSensorCalibrated(id)) {
    button->setChecked(true);
    w->remove_sensor_toolButton->setEnabled(true);
    return;
  }
  w->floor_alignment_field->setEnabled(false);
  // Read before an alignment step changes the pose, so the pose the sensor came with stays at
  // hand.
  savedSecondaryToWorldPose = worldTransformationManager->getCloudToWorldTransform(id);
  secondarySensorId = id;
  connectSensor(id);
  // A calibrated sensor that is no longer the secondary still belongs to the fused cloud and must
  // go on delivering; connectSensor does nothing if it is still subscribed.
  if (!previous.isEmpty() && isSensorCalibrated(previous)) {
    connectSensor(previous);
    updateButtonBorders();
  }
  button->setActive(true);
  button->setChecked(isSensorCalibrated(id));
  w->remove_sensor_toolButton->setEnabled(isSensorCalibrated(id));
  resetSensorButtonStatus(id, button);
  // A sensor already tied to the world through other frames raises the signal, and the Next button
  // and both lists are not set up.
  if (transformManager->indirectConnectionExists(id.toStdString(),
                                                 WorldTransformationManager::WORLD_REFERENCE_SENSOR.toStdString())) {
    emit indirectConnectionException();
  } else {
    w->next_button->setEnabled(true);
    w->instructions_label->setText(tr("Click <b>Next</b> to start the multi-sensor alignment"));
    w->enable_world_transform->hide();
    // A generator of its own, so that putting together the reference cloud leaves
    // calibratedCloudGenerator unchanged.
    auto reference = QSharedPointer<FusedCloudGenerator>::create(SensorList(), worldTransformationManager, latestClouds,
                                                                 std::vector<QColor>());
    reference->setFusedCloudColour(fusedCloudColour());
    for (const QString& m : calibratedCloudGenerator.getSensorMacs()) reference->addSensor(m);
    if (!primarySensorId.isEmpty()) reference->addSensor(primarySensorId);
    // A calibrated sensor may be chosen again as secondary and must not be matched with itself.
    // With three calibrated clouds, one of them the secondary and no primary, the reference holds
    // two. The removal follows both additions, which could otherwise bring it back.
    reference->removeSensor(secondarySensorId);
    ListWidgetView* first = calibrationWidget->referenceList();
    first->setFusedGenerator(reference);
    if (!primarySensorId.isEmpty()) {
      first->setSensorMacID(primarySensorId);
      auto s = getSensor(primarySensorId);
      // A calibrated primary may not be found by getSensor, so its stored name stands in.
      first->setSensorName(s ? s->getName() : store.calibratedSensors().value(primarySensorId).name);
    } else {
      first->setSensorMacID(QString());
      first->setSensorName(tr("Calibrated Clouds"));
    }
    auto single = QSharedPointer<FusedCloudGenerator>::create(SensorList(), worldTransformationManager, latestClouds,
                                                              std::vector<QColor>());
    single->addSensor(id);
    ListWidgetView* second = calibrationWidget->secondaryList();
    second->setFusedGenerator(single);
    second->setSensorMacID(id);
    auto s = getSensor(id);
    second->setSensorName(s ? s->getName() : button->text());
  }
  displayPrimaryAndSecondaryClouds();
}

// Resets button and view but leaves the subscription and the selected ids to the caller.
void multi_lidar_calibrator_frame::deselectSensor(const QString& id) {
  auto handler = sensorHandlers.value(id);
  if (!handler || !handler->button) return;
  handler->button->setActive(false);
  resetSensorButtonStatus(id, handler->button);
  removeViewCloud(id);
}

// Takes the member by reference and clears it, so the same code serves primary and secondary. An
// empty id returns at once, which makes repeated calls harmless.
void multi_lidar_calibrator_frame::deselectCalibrationSensor(QString& id, bool disconnectIt) {
  if (id.isEmpty()) return;
  auto* connected = calibrationWidget->getCalibratedConnectedSensorBar()->group();
  auto* unconnected = calibrationWidget->getCalibratedUnconnectedSensorBar()->group();
  // Exclusive groups do not let their checked button be unchecked, so the rule is lifted for the
  // next step and then restored.
  connected->setExclusive(false);
  unconnected->setExclusive(false);
  if (auto handler = sensorHandlers.value(id); handler && handler->button) handler->button->setChecked(false);
  calibrationWidget->form()->remove_sensor_toolButton->setEnabled(false);
  unconnected->setExclusive(true);
  connected->setExclusive(true);
  const QString mac = id;
  if (disconnectIt) disconnectSensor(mac);
  deselectSensor(mac);
  id.clear();
}

void multi_lidar_calibrator_frame::deselectCurrentPrimarySensor() { deselectCalibrationSensor(primarySensorId, true); }

void multi_lidar_calibrator_frame::deselectCurrentSecondarySensor() {
  // A calibrated secondary stays subscribed because its cloud is still part of the fused cloud;
  // another one is unsubscribed. The argument is worked out before the id is cleared.
  deselectCalibrationSensor(secondarySensorId, !isSensorCalibrated(secondarySensorId));
}

void multi_lidar_calibrator_frame::connectSensor(QString id) {
  if (id.isEmpty()) return;
  const QSharedPointer<Sensor> s = selectedSensors.value(id);
  // Callers may ask again and again: an existing subscription is kept, so one cloud does not
  // arrive twice.
  if (!s || s->alreadySubscribedToPclUpdates(this)) return;
  // The id is captured by value, since the callback runs long after this call has returned.
  s->subscribe(this, [this, id](const solvane::modules::PCL_PointCloudXYZIRConstPtr& cloud) { receiveCloud(id, cloud); },
               Qt::AutoConnection, true);
}

// Looks in the current list, so a sensor that has dropped out of it is not reached here;
// updateSelectedSensors uses its previous list for those.
void multi_lidar_calibrator_frame::disconnectSensor(QString id) {
  if (id.isEmpty()) return;
  const QSharedPointer<Sensor> s = selectedSensors.value(id);
  if (s && s->alreadySubscribedToPclUpdates(this)) s->unsubscribeObject(this);
}

// The sensors in the calibration are asked first, and one secured sensor among them settles the
// answer. A sensor that getSensor does not find does not count as secured.
bool multi_lidar_calibrator_frame::updateChangedSecureSensors() {
  for (const QString& id : calibratedCloudGenerator.getSensorMacs()) {
    auto s = getSensor(id);
    if (s && s->isSecured()) return true;
  }
  if (!primarySensorId.isEmpty()) {
    auto s = getSensor(primarySensorId);
    return s && s->isSecured();
  }
  if (!secondarySensorId.isEmpty()) {
    auto s = getSensor(secondarySensorId);
    return s && s->isSecured();
  }
  return false;
}

// Calibrated, primary and secondary sensors are left alone in both directions, so a call with
// false shows exactly the buttons that a call with true would hide.
void multi_lidar_calibrator_frame::hideAllExceptSelectedSensorButtons(bool hide) {
  for (auto it = sensorHandlers.constBegin(); it != sensorHandlers.constEnd(); ++it) {
    const QString& id = it.key();
    if (calibratedCloudGenerator.containsSensor(id) || id == primarySensorId || id == secondarySensorId) continue;
    if (it.value()->button) it.value()->button->setVisible(!hide);
  }
}

void multi_lidar_calibrator_frame::disconnectSensorButtonsFromGroup(QButtonGroup* group) {
  // The null arguments cut the connections from the group to the page. The buttons' own clicked
  // connections to updateRemoveSensorButton stay, as the sender there is the button.
  disconnect(group, nullptr, this, nullptr);
  for (QAbstractButton* b : group->buttons()) {
    b->setEnabled(true);
    if (auto* s = qobject_cast<SensorButton*>(b)) s->setActive(false);
  }
}

void multi_lidar_calibrator_frame::setButtonBorder(const QString& id, const QString& style) {
  auto handler = sensorHandlers.value(id);
  if (!handler || !handler->button) return;
  handler->button->setStyleSheet(style.isEmpty() ? QStringLiteral("border:none;") : style);
}

void multi_lidar_calibrator_frame::updateButtonBorders() {
  const bool coloring = calibrationWidget->form()->fusedPCL_coloring_toolButton->isChecked();
  for (const QString& id : calibratedCloudGenerator.getSensorMacs()) {
    // The secondary keeps the border it has, whatever the colouring state.
    if (id == secondarySensorId) continue;
    // name() gives the colour as hex text, so pure green becomes "border:1px solid #00ff00" and
    // the button matches its cloud.
    setButtonBorder(id, coloring ? QStringLiteral("border:1px solid ") + calibratedCloudGenerator.getCloudColour(id).name()
                                 : QStringLiteral("border:none;"));
  }
}

// Works the state out anew from the selection and the check marks, so it can be called after a
// change to either.
void multi_lidar_calibrator_frame::updateRemoveSensorButton() {
  auto* w = calibrationWidget->form();
  auto checked = [this](const QString& id) {
    auto h = sensorHandlers.value(id);
    return h && h->button && h->button->isChecked();
  };
  bool on = false;
  // Three cases allow removal: a checked primary in the floor step, a checked secondary that is in
  // the generator in the calibration step, or a checked unconnected sensor while neither is
  // chosen. With an unchecked primary and no secondary the button stays off, even if an
  // unconnected sensor is checked.
  if (!primarySensorId.isEmpty() && w->floor_alignment_field->isChecked() && checked(primarySensorId)) on = true;
  else if (!secondarySensorId.isEmpty() && w->calibration_field->isChecked() &&
           calibratedCloudGenerator.containsSensor(secondarySensorId) && checked(secondarySensorId))
    on = true;
  else if (primarySensorId.isEmpty() && secondarySensorId.isEmpty() &&
           calibrationWidget->getCalibratedUnconnectedSensorBar()->group()->checkedButton())
    on = true;
  w->remove_sensor_toolButton->setEnabled(on);
}
