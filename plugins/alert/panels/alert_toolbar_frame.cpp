/*
 * Keeps the sensor buttons in step with the selected sensor list and turns clicks on them into
 * changes of the shared current sensor. User clicks, the automatic choice in showEvent and
 * releaseCurrentSensor all end in sensorClicked, the one place where a change is questioned and
 * undone. There the shared sensor and the key are written before the question, and
 * sensorButtonClicked follows only when the change stands. Signals of the inner toolbar are passed
 * outward, the display mode being stored on the way.
 */
#include "plugins/alert/panels/alert_toolbar_frame.h"

#include <QComboBox>
#include <QPushButton>
#include <QToolButton>

#include "components/sensor/sensor.h"
#include "components/view/global_settings_dialog.h"
#include "components/view/style_manager.h"
#include "components/view/view_control_button.h"
#include "components/view/visualizer_control_frame.h"
#include "plugins/alert/alert_constants.h"
#include "plugins/alert/alert_frame.h"
#include "plugins/alert/alert_message_box.h"
#include "plugins/alert/panels/alert_toolbar_widget.h"
#include "ui_alert_toolbar_frame.h"
#include "ui_alert_toolbar_widget.h"

AlertToolbarFrame::AlertToolbarFrame(QWidget* parent)
    : QFrame(parent), ui_(new Ui::alert_toolbar_frame), parent_(parent) {
  ui_->setupUi(this);
  // Must run before initConnections, whose sensor type handler uses the viewControlButton created
  // here.
  configureUi();
  initConnections();
  if (auto* frame = qobject_cast<AlertFrame*>(parent_)) zoneSensorInfo = frame->toolbarInfo();
}

AlertToolbarFrame::~AlertToolbarFrame() {
  delete viewControlButton;  // its buttons belong to view_control_frame
  delete ui_;
  zoneSensorInfo.reset();
}

AlertToolbarWidget* AlertToolbarFrame::toolbarWidget() const { return ui_->alert_toolbar_widget; }

QComboBox* AlertToolbarFrame::modeBox() const { return ui_->alert_toolbar_widget->form()->mode_select_combo_box; }

VisualizerControlFrame* AlertToolbarFrame::sensorBar() const { return ui_->sensor_bar; }

void AlertToolbarFrame::configureUi() {
  viewControlButton = new ViewControlButton(ui_->view_control_frame);
  viewControlButton->setupUi(ViewControlButton::TOP_VIEW_BUTTON | ViewControlButton::SIDE_VIEW_BUTTON |
                             ViewControlButton::PERSPECTIVE_BUTTON | ViewControlButton::ORTHOGRAPHIC_VIEW_BUTTON);
  // Both buttons stay hidden until the frame reports a sensor type; the handler in initConnections
  // then shows them for FJORD_SENSOR and hides them for other types.
  if (QToolButton* side = viewControlButton->getSideViewButton()) side->hide();
  if (QToolButton* perspective = viewControlButton->getPerspectiveButton()) perspective->hide();
  ui_->sensor_bar->exclusiveOnly = false;
  ui_->sensor_bar->setNoSensorLabel(QStringLiteral("Connect to sensors to visualize the point clouds"));
}

void AlertToolbarFrame::initConnections() {
  if (auto* frame = qobject_cast<AlertFrame*>(parent_)) {
    connect(frame, &AlertFrame::toolbarChanged, this, [this](bool) { onToolbarChanged(); });
    connect(frame, &AlertFrame::sendSelectedSensorType, this, [this](const QString& type) {
      const bool fjord = type == FJORD_SENSOR;
      if (QToolButton* side = viewControlButton->getSideViewButton()) side->setVisible(fjord);
      if (QToolButton* perspective = viewControlButton->getPerspectiveButton()) perspective->setVisible(fjord);
    });
  }
  AlertToolbarWidget* toolbar = ui_->alert_toolbar_widget;
  connect(toolbar, &AlertToolbarWidget::showFOV, this, &AlertToolbarFrame::showFOV);
  connect(toolbar, &AlertToolbarWidget::fieldOfViewMaskChanged, this, &AlertToolbarFrame::fieldOfViewMaskChanged);
  connect(toolbar, &AlertToolbarWidget::displayModeChanged, this, &AlertToolbarFrame::onDisplayModeChanged);
}

void AlertToolbarFrame::initGlobalSettings() {
  // Call this once: each further call adds another connection, and one click would then call
  // showDialog several times.
  connect(ui_->global_settings_alert, &QToolButton::clicked, GlobalSettingsDialog::getGlobalSettingsDialog(),
          &GlobalSettingsDialog::showDialog);
}

void AlertToolbarFrame::setStyleSheet(const QString& sheet) {
  StyleManager::setSheet(ui_->setting_frame, sheet);
  StyleManager::setSheet(ui_->sensor_bar, sheet);
}

void AlertToolbarFrame::onDisplayModeChanged(ToolbarZoneSensorInfo::DisplayMode mode) {
  // Stored before the signal, which carries no argument, so that a receiver reading the shared
  // info finds the new mode.
  if (zoneSensorInfo) zoneSensorInfo->displayMode = mode;
  emit displayModeChanged();
}

void AlertToolbarFrame::enableServerControls(bool server_connected) {
  ui_->alert_toolbar_widget->enableServerControls(server_connected);
}

void AlertToolbarFrame::updateSelectedSensors(SensorList const& selected) {
  for (auto it = selected.cbegin(); it != selected.cend(); ++it) {
    const QSharedPointer<Sensor>& sensor = it.value();
    // A null entry gets no button, but its key still counts as selected in the second loop, so a
    // button made for it earlier stays.
    if (!sensor) continue;
    if (QPushButton* existing = sensorButtons.value(it.key())) {
      existing->setText(sensor->getName());
      continue;
    }
    auto* button = new QPushButton(sensor->getName(), this);
    sensorButtons.insert(it.key(), button);
    button->setFixedWidth(124);
    button->setCheckable(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    const QString key = it.key();
    // The key and the shared pointer are captured by value: the iterator is gone when the click
    // comes, and the copy keeps the sensor alive as long as the connection exists.
    connect(button, &QPushButton::clicked, this, [this, button, key, sensor] { sensorClicked(button, key, sensor); });
    ui_->sensor_bar->addSensorButton(sensorButtons.size() - 1, button);
  }
  for (auto it = sensorButtons.begin(); it != sensorButtons.end();) {
    if (selected.contains(it.key())) {
      ++it;
      continue;
    }
    ui_->sensor_bar->removeSensorButton(it.value());
    // Deleted later, from the event loop, so a handler of this button that is still on the call
    // stack can finish.
    it.value()->deleteLater();
    // Compared before the erase, which makes the iterator and its key unusable.
    const bool current = it.key() == selectedSensorKey;
    it = sensorButtons.erase(it);
    // The current sensor has left the list, so there is nothing to ask: key and shared sensor are
    // cleared first, then receivers are told, with nullptr standing for no button.
    if (current) {
      selectedSensorKey.clear();
      if (zoneSensorInfo) zoneSensorInfo->sensor.reset();
      emit sensorButtonClicked();
      emit detectedSensorPushButton(nullptr);
    }
  }
}

bool AlertToolbarFrame::editedFieldsWouldBeLost(bool choosing) const {
  auto* frame = qobject_cast<AlertFrame*>(parent_);
  if (!frame || !frame->getZoneDetector()) return false;
  // Letting go of the sensor keeps such edits on the page; choosing another replaces them, so they are asked about
  // too (exclusion zones alone, the settings).
  if (frame->editsAtStake()) return choosing;
  // The array may hold null entries, so its size alone says nothing: three null entries give
  // false, one real field among them gives true.
  for (const auto& field : frame->getZoneDetector()->getEvaluationFieldArray())
    if (field) return true;
  return false;
}

void AlertToolbarFrame::sensorClicked(QPushButton* button, const QString& key, const QSharedPointer<Sensor>& sensor) {
  const QString previousKey = selectedSensorKey;
  const QSharedPointer<Sensor> previousSensor = zoneSensorInfo ? zoneSensorInfo->sensor : QSharedPointer<Sensor>();
  // A click on the shown sensor's button keeps it shown and connected.
  if (!button->isChecked() && key == previousKey && !releasing_ && !suppressNextClick) {
    button->setChecked(true);
    return;
  }
  if (button->isChecked()) {
    if (zoneSensorInfo) zoneSensorInfo->sensor = sensor;
    selectedSensorKey = key;
    emit detectedSensorPushButton(button);
  } else {
    if (zoneSensorInfo) zoneSensorInfo->sensor.reset();
    selectedSensorKey.clear();
  }
  // This is the nested call made by the undo below. The state has been updated above, and leaving
  // here avoids a second question and a sensorButtonClicked for a change that was refused.
  if (suppressNextClick) {
    suppressNextClick = false;
    return;
  }
  if (editedFieldsWouldBeLost(button->isChecked()) &&
      !alert_message_box::ask(QStringLiteral("Current configuration will be lost"),
                              QStringLiteral("Your current configuration will be lost. Please save your configuration "
                                             "to a file if you want to keep it.\nDo you want to proceed?"),
                              tr("No"), tr("Ok"), {300, QMessageBox::Warning}, true)) {
    // Undo the click, then give the sensor the frame still works with its button and the shared state back.
    suppressNextClick = true;
    // click() runs sensorClicked again before it returns. Example: A is current, B is clicked and
    // refused; the nested call unchecks B and clears the key, and the lines below bring A back. If
    // letting go of A was refused, the nested call itself checks A and restores its key, so the
    // condition below is false.
    button->click();
    QPushButton* previous = sensorButtons.value(previousKey);
    if (previous && selectedSensorKey != previousKey) {
      previous->setChecked(true);
      selectedSensorKey = previousKey;
      if (zoneSensorInfo) zoneSensorInfo->sensor = previousSensor;
      emit detectedSensorPushButton(previous);
    }
    return;
  }
  emit sensorButtonClicked();
}

void AlertToolbarFrame::releaseCurrentSensor() {
  QPushButton* current = sensorButtons.value(selectedSensorKey);
  if (!current || !current->isChecked()) return;
  // The flag is needed only during click(), which calls sensorClicked directly; without it that
  // method would take this for a click on the shown sensor and check the button again. The user
  // can still refuse, so the sensor may be current afterwards.
  releasing_ = true;
  current->click();
  releasing_ = false;
}

void AlertToolbarFrame::showEvent(QShowEvent* event) {
  // With none chosen the first is, unless choosing would replace what the page holds (edits kept when a sensor was
  // let go, as a switch of the 3-D view to a recording and back does): showing the page asks nothing, the user
  // chooses a sensor when he wants to and is asked then.
  if (selectedSensorKey.isEmpty() && !sensorButtons.isEmpty() && !editedFieldsWouldBeLost(true)) {
    if (QAbstractButton* first = ui_->sensor_bar->getFirstButton()) {
      // A real click, not setChecked, so that sensorClicked stores the sensor and sends the
      // signals.
      for (QPushButton* button : sensorButtons)
        if (button == first) button->click();
    }
  }
  QFrame::showEvent(event);
}
