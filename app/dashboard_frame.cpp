/*
 * Runs the dashboard: it adds sensors by address, from the input line or from saved settings,
 * shows one row per key and connects or disconnects a sensor when its row button is pressed. The
 * sensor table and the row table use the same key, and updateRow redraws a row from the sensor's
 * current state. Sensor signals lead back to updateRow and keep the selection in step with the
 * connection. destroy() ends the sessions and shuts down the SNMP manager, at the latest in the
 * destructor.
 */
#include "app/dashboard_frame.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QSettings>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/scanora_constants.h"
#include "components/sensor/sensor.h"
#include "platform/snmp/snmp_manager.h"

DashboardFrame::DashboardFrame(StyleManager& styles, SensorList& sensorTable, QWidget* parent)
    : QFrame(parent), styleManager(styles), sensors(sensorTable), network(new QNetworkAccessManager(this)) {
  setObjectName("DashboardFrame");
  // The manager is a process-wide instance, created here only if there is none yet. destroy()
  // shuts it down but does not delete it.
  if (!solvane::SNMPManager::instance_) solvane::SNMPManager::instance_ = new solvane::SNMPManager();
  solvane::SNMPManager::instance_->init("Scanora");

  auto* outer = new QVBoxLayout(this);
  auto* header = new QHBoxLayout();
  title = new QLabel(this);
  title->setObjectName("dashboard_title_label");
  settingsButton = new QToolButton(this);
  settingsButton->setObjectName("global_settings_dashboard");
  settingsButton->setText("...");
  header->addWidget(title);
  header->addStretch();
  header->addWidget(settingsButton);
  outer->addLayout(header);

  auto* addLine = new QHBoxLayout();
  addressEdit = new QLineEdit(this);
  addressEdit->setObjectName("ip_address_line_edit");
  addButton = new QPushButton(this);
  addButton->setObjectName("add_sensor_button");
  addLine->addWidget(addressEdit);
  addLine->addWidget(addButton);
  outer->addLayout(addLine);
  connect(addButton, &QPushButton::clicked, this, [this] {
    // addSensor returns an empty string when it refuses an address, so a mistyped entry stays in
    // the field to be corrected.
    if (!addSensor(addressEdit->text().trimmed()).isEmpty()) addressEdit->clear();
  });
  // Enter goes through the button's click, so both ways of adding share one handler.
  connect(addressEdit, &QLineEdit::returnPressed, addButton, &QPushButton::click);

  auto* list = new QWidget(this);
  sensorsLayout = new QVBoxLayout(list);
  sensorsLayout->setObjectName("sensors_found_layout");
  outer->addWidget(list);
  outer->addStretch();
  // Needs the label, field and button created above, so it comes last.
  retranslate();
}

DashboardFrame::~DashboardFrame() { destroy(); }

void DashboardFrame::retranslate() {
  title->setText(tr("Dashboard"));
  addressEdit->setPlaceholderText(tr("Enter an IP Address"));
  addButton->setText(tr("+ ADD NEW"));
  for (const QString& key : rows.keys()) updateRow(key);
}

void DashboardFrame::changeEvent(QEvent* event) {
  if (event && event->type() == QEvent::LanguageChange) retranslate();
  QFrame::changeEvent(event);
}

void DashboardFrame::init() { restoreSensors(); }

// Reads the "ip" value of each subgroup of "sensors" and skips groups without one. Group names are
// not used as keys, and addSensor applies its usual checks, so a repeated address is not added
// twice. It makes no startConnect call.
void DashboardFrame::restoreSensors() {
  QSettings settings(QSettings::IniFormat, QSettings::UserScope, solvane::scanora::SENSOR_STATUS_SETTINGS_FILE,
                     QString());
  settings.beginGroup("sensors");
  for (const QString& group : settings.childGroups()) {
    const QString ip = settings.value(group + "/ip").toString();
    if (!ip.isEmpty()) addSensor(ip);
  }
}

void DashboardFrame::start() {
  running = true;
  emit sensorSearchStarted();
  emit sensorSearchComplete();
}

void DashboardFrame::stop() { running = false; }

void DashboardFrame::destroy() {
  // Makes a second call harmless, so the destructor can follow an explicit destroy().
  if (destroyed) return;
  destroyed = true;
  for (auto& sensor : sensors) {
    // Signals are cut before disconnecting, otherwise the resulting state changes would still
    // update rows and announce selections while the frame is closing.
    sensor->disconnect(this);
    sensor->doDisconnect(false);
  }
  if (solvane::SNMPManager::instance_) solvane::SNMPManager::instance_->shutdown();
}

void DashboardFrame::updateUI(bool) {
  // Colours come from the application style sheet; re-polish so the new sheet applies.
  style()->unpolish(this);
  style()->polish(this);
}

void DashboardFrame::playbackModeChanged(PlaybackModel::PlaybackMode) {}

QString DashboardFrame::addSensor(const QString& address) {
  // The input line trims only the ends, so a blank inside the address is caught here. No other
  // format check is made at this point.
  if (address.isEmpty() || address.contains(whiteSpaceRegExp)) return QString();
  for (auto it = sensors.cbegin(); it != sensors.cend(); ++it)
    if (it.value()->getIp() == address) return QString();
  QString mac;
  auto sensor = QSharedPointer<Sensor>(new Sensor(mac, network, SensorTypes::UNKNOWN, 0, address, false, true,
                                                  QString(), QString()),
                                       &QObject::deleteLater);
  sensor->setIp(address, true);
  const QString key = mac;
  // Insert before addRow, because addRow ends in updateRow, which does nothing when the sensor
  // cannot be found.
  sensors.insert(key, sensor);
  addRow(key);
  // The handlers capture a plain pointer. A shared pointer stored in the sensor's own connections
  // would keep the sensor alive for as long as they exist.
  Sensor* raw = sensor.data();
  auto refresh = [this, key] { updateRow(key); };
  connect(raw, &Sensor::connectionStatusChanged, this, [this, key, raw](bool up) {
    raw->setSelected(up);
    updateRow(key);
  });
  // Going offline clears the selection, but coming back does not restore it; that happens when a
  // connection is reported.
  connect(raw, &Sensor::offlineChanged, this, [raw, refresh](bool offline) {
    if (offline) raw->setSelected(false);
    refresh();
  });
  connect(raw, &Sensor::connectionStarting, this, refresh);
  connect(raw, &Sensor::modelChanged, this, refresh);
  connect(raw, &Sensor::errorChanged, this, refresh);
  // Listeners receive the complete current selection, not just the sensor that changed.
  connect(raw, &Sensor::selectedChanged, this, [this] { emit selectedSensorsChanged(selectedSensors()); });
  return key;
}

void DashboardFrame::connectSensor(const QString& key) {
  auto sensor = sensors.value(key);
  if (!sensor) return;
  // The same condition picks the button text in updateRow, so label and action agree. Keep the two
  // in step.
  if (sensor->isStarted() || sensor->isConnected())
    sensor->doDisconnect(true);
  else
    sensor->startConnect();
  updateRow(key);
}

SensorList DashboardFrame::selectedSensors() const {
  SensorList selected;
  for (auto it = sensors.cbegin(); it != sensors.cend(); ++it)
    if (it.value()->isSelected()) selected.insert(it.key(), it.value());
  return selected;
}

void DashboardFrame::addRow(const QString& key) {
  auto* line = new QWidget(this);
  auto* layout = new QHBoxLayout(line);
  Row row;
  row.address = new QLabel(line);
  row.state = new QLabel(line);
  row.button = new QPushButton(line);
  row.button->setObjectName("connect_button");
  layout->addWidget(row.address, 1);
  layout->addWidget(row.state, 1);
  layout->addWidget(row.button);
  sensorsLayout->addWidget(line);
  // Must precede updateRow, which finds the labels through this table.
  rows.insert(key, row);
  connect(row.button, &QPushButton::clicked, this, [this, key] { connectSensor(key); });
  updateRow(key);
}

void DashboardFrame::updateRow(const QString& key) {
  const auto sensor = sensors.value(key);
  const Row row = rows.value(key);
  // An unknown key yields a default Row, recognised by its null button.
  if (!sensor || !row.button) return;
  QString model = Sensor::getModelName(sensor->getModel());
  row.address->setText(sensor->getIp() + (model.isEmpty() ? QString() : "  " + model));
  const bool on = sensor->isStarted() || sensor->isConnected();
  QString state = sensor->isConnected() ? tr("Online") : sensor->isOffline() ? tr("Offline") : QString();
  // An error text replaces the online or offline state, even for a connected sensor. With none of
  // the three the field stays empty.
  if (sensor->isError()) state = sensor->getErrorText();
  row.state->setText(state);
  row.button->setText(on ? tr("DISCONNECT") : tr("CONNECT"));
}
