/*
 * Builds the header and turns sensor clicks and mode changes into updates of the
 * ToolbarZoneSensorInfo obtained from the alert frame, followed by signals. The shared object is
 * written before a signal goes out, so a listener finds the new state there. Sensor buttons follow
 * the host's selection by key, and the automatic first choice on show takes the same click path as
 * the user's.
 */
#include "plugins/alert/alert_toolbar_frame.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QListView>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "components/sensor/sensor.h"
#include "components/view/global_settings_dialog.h"
#include "components/view/view_control_button.h"
#include "components/view/visualizer_control_frame.h"
#include "plugins/alert/alert_constants.h"
#include "plugins/alert/alert_frame.h"
#include "plugins/alert/alert_message_box.h"

AlertToolbarFrame::AlertToolbarFrame(QWidget* parent) : QFrame(parent), parent_(parent) {
  setObjectName(QStringLiteral("alert_toolbar_frame"));
  setLineWidth(0);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  setting_frame_ = new QFrame(this);
  setting_frame_->setObjectName(QStringLiteral("setting_frame"));
  auto* row = new QHBoxLayout(setting_frame_);
  row->setContentsMargins(0, 0, 0, 0);
  mode_box_ = new QComboBox(setting_frame_);
  mode_box_->setObjectName(QStringLiteral("mode_select_combo_box"));
  // An item's row is its DisplayMode value: the index handler casts one to the other, so the order
  // has to stay in step with the enum.
  mode_box_->addItems({QStringLiteral("CONFIGURE"), QStringLiteral("MONITOR")});
  mode_box_->setToolTip(QStringLiteral("Switch between Configure and Monitor mode"));
  mode_box_->setView(new QListView(mode_box_));
  view_control_frame_ = new QFrame(setting_frame_);
  view_control_frame_->setObjectName(QStringLiteral("view_control_frame"));
  new QHBoxLayout(view_control_frame_);
  global_settings_ = new QToolButton(setting_frame_);
  global_settings_->setObjectName(QStringLiteral("global_settings_alert"));
  row->addWidget(mode_box_);
  row->addStretch(1);
  row->addWidget(view_control_frame_);
  row->addWidget(global_settings_);
  row->addSpacing(24);
  sensor_bar_ = new VisualizerControlFrame(this);
  sensor_bar_->setObjectName(QStringLiteral("sensor_bar"));
  column->addWidget(setting_frame_);
  column->addWidget(sensor_bar_);
  // The view buttons have to exist before the connections are made, since a handler uses
  // viewControlButton.
  configureUi();
  initConnections();
  if (auto* frame = qobject_cast<AlertFrame*>(parent_)) zoneSensorInfo = frame->toolbarInfo();
}

AlertToolbarFrame::~AlertToolbarFrame() = default;

void AlertToolbarFrame::configureUi() {
  viewControlButton = new ViewControlButton(view_control_frame_);
  viewControlButton->setupUi(15);
  // Both stay hidden until a sensor type equal to FJORD_SENSOR is announced; another type hides
  // them again.
  if (viewControlButton->getSideViewButton()) viewControlButton->getSideViewButton()->hide();
  if (viewControlButton->getPerspectiveButton()) viewControlButton->getPerspectiveButton()->hide();
  sensor_bar_->exclusiveOnly = false;
  sensor_bar_->setNoSensorLabel(QStringLiteral("Connect to sensors to visualize the point clouds"));
}

void AlertToolbarFrame::initConnections() {
  if (auto* frame = qobject_cast<AlertFrame*>(parent_)) {
    connect(frame, &AlertFrame::toolbarChanged, this, [this](bool) { onToolbarChanged(); });
    connect(frame, &AlertFrame::sendSelectedSensorType, this, [this](const QString& type) {
      const bool fjord = type == FJORD_SENSOR;
      if (viewControlButton->getSideViewButton()) viewControlButton->getSideViewButton()->setVisible(fjord);
      if (viewControlButton->getPerspectiveButton()) viewControlButton->getPerspectiveButton()->setVisible(fjord);
    });
  }
  connect(mode_box_, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int index) {
    const int current = zoneSensorInfo ? int(zoneSensorInfo->displayMode) : 0;
    // An index equal to the stored mode is dropped, so setting the box to match the shared state
    // announces nothing. Without shared info the current mode counts as 0.
    if (index != current) onDisplayModeChanged(ToolbarZoneSensorInfo::DisplayMode(index));
  });
}

void AlertToolbarFrame::initGlobalSettings() {
  connect(global_settings_, &QToolButton::clicked, GlobalSettingsDialog::getGlobalSettingsDialog(),
          &GlobalSettingsDialog::showDialog);
}

void AlertToolbarFrame::setStyleSheet(const QString& sheet) {
  setting_frame_->setStyleSheet(sheet);
  sensor_bar_->setStyleSheet(sheet);
}

void AlertToolbarFrame::onDisplayModeChanged(ToolbarZoneSensorInfo::DisplayMode mode) {
  if (zoneSensorInfo) zoneSensorInfo->displayMode = mode;
  emit displayModeChanged();
}

void AlertToolbarFrame::enableServerControls(bool server_connected) {
  if (!server_connected) {
    const int row = mode_box_->findText(QStringLiteral("CONFIGURE"), Qt::MatchExactly | Qt::MatchCaseSensitive);
    // Goes through currentIndexChanged, so losing the server in MONITOR also stores the mode and
    // emits displayModeChanged().
    if (row >= 0) mode_box_->setCurrentIndex(row);
  }
  mode_box_->setEnabled(server_connected);
}

// Works in two passes: the first adds a button for a new key or renames the one it has, the second
// drops buttons whose key is no longer selected. A null sensor gets no new button, but its key
// still keeps an existing one.
void AlertToolbarFrame::updateSelectedSensors(SensorList const& selected) {
  for (auto it = selected.cbegin(); it != selected.cend(); ++it) {
    const QSharedPointer<Sensor>& sensor = it.value();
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
    connect(button, &QPushButton::clicked, this, [this, button, key, sensor] { sensorClicked(button, key, sensor); });
    // The button is already in the map, so the size less one is the position at the end: with two
    // buttons before it, the third is added at 2.
    sensor_bar_->addSensorButton(sensorButtons.size() - 1, button);
  }
  for (auto it = sensorButtons.begin(); it != sensorButtons.end();) {
    if (selected.contains(it.key())) {
      ++it;
      continue;
    }
    sensor_bar_->removeSensorButton(it.value());
    it.value()->deleteLater();
    // Compared before erase(), which invalidates the iterator and its key.
    const bool current = it.key() == selectedSensorKey;
    it = sensorButtons.erase(it);
    if (current) {
      selectedSensorKey.clear();
      if (zoneSensorInfo) zoneSensorInfo->sensor.reset();
      emit sensorButtonClicked();
      emit detectedSensorPushButton(nullptr);
    }
  }
}

// Runs after Qt has toggled the button, so isChecked() is the new state. The shared sensor and the
// key are updated first and the question about the zones comes after, so a refusal has to be
// undone by a second click.
void AlertToolbarFrame::sensorClicked(QPushButton* button, const QString& key, const QSharedPointer<Sensor>& sensor) {
  if (button->isChecked()) {
    if (zoneSensorInfo) zoneSensorInfo->sensor = sensor;
    selectedSensorKey = key;
    emit detectedSensorPushButton(button);
  } else {
    if (zoneSensorInfo) zoneSensorInfo->sensor.reset();
    selectedSensorKey.clear();
  }
  // The click that undoes a refused change ends here: it has updated the state above and must
  // neither ask again nor emit sensorButtonClicked().
  if (suppressNextClick) {
    suppressNextClick = false;
    return;
  }
  auto* frame = qobject_cast<AlertFrame*>(parent_);
  bool hasFields = false;
  if (frame && frame->getZoneDetector())
    for (const auto& field : frame->getZoneDetector()->getEvaluationFieldArray()) hasFields = hasFields || field;
  if (hasFields) {
    if (!alert_message_box::ask(QStringLiteral("Current configuration will be lost"),
                                QStringLiteral("Your current configuration will be lost. Please save your "
                                               "configuration to a file if you want to keep it.\nDo you want to "
                                               "proceed?"),
                                tr("No"), tr("Ok"), {300, QMessageBox::Warning}, true)) {
      // Set before click(), which calls this method again at once. For example, the current button
      // is clicked off and the user answers No: the second click turns it on, stores its sensor
      // and key again, and returns at the flag.
      suppressNextClick = true;
      button->click();
      return;
    }
  }
  emit sensorButtonClicked();
}

void AlertToolbarFrame::showEvent(QShowEvent* event) {
  // With no current sensor the first button is clicked for the user; once a key is set, showing
  // the frame again leaves the choice alone.
  if (selectedSensorKey.isEmpty() && !sensorButtons.isEmpty()) {
    if (QAbstractButton* first = sensor_bar_->getFirstButton()) first->click();
  }
  QFrame::showEvent(event);
}
