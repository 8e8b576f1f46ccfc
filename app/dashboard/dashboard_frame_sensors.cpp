// Dashboard: creating, probing, merging and removing sensors; the credential and add-sensor dialogs.
#include <iostream>
#include <memory>

#include <QDateTime>
#include <QDebug>
#include <QDialog>
#include <QHostAddress>
#include <QSettings>

#include <boost/asio/ip/address.hpp>

#include "app/dashboard/dashboard_frame.h"
#include "app/dashboard/sensor_status_detail_frame.h"
#include "app/dashboard/sensor_status_frame.h"
#include "ui_add_new_sensor_dialog.h"
#include "ui_credential_dialog.h"
#include "ui_dashboard_frame.h"
#include "app/scanora_constants.h"
#include "platform/core/ip_address.h"

namespace {
// Sensors are released from inside their own signals; delete them on the event loop.
QSharedPointer<Sensor> newSensor(QString mac, QNetworkAccessManager* manager, SensorTypes::EModel model,
                                 unsigned found, const QString& name, bool named, bool fromIp, const QString& ip,
                                 const QString& multicast) {
  return QSharedPointer<Sensor>(new Sensor(mac, manager, model, found, name, named, fromIp, ip, multicast),
                                &QObject::deleteLater);
}
}  // namespace

// Registers the sensor and a new tile under the sensor's MAC, then wires both to the dashboard.
// The tile comes back hidden and disabled: callers show it, and sensorFoundChanged enables it once
// the device is found. The tile must be in sensorFrames before the sensor reports itself found,
// because that handler looks it up by MAC.
SensorStatusFrame* DashboardFrame::createSensor(QSharedPointer<Sensor>& sensor) {
  const QString key = sensor->getMac();
  sensors.insert(key, sensor);
  auto* tile = new SensorStatusFrame(styleManager, sensor, this);
  tile->setEnabled(false);
  Sensor* raw = sensor.data();
  // The MAC is read when the signal is handled, not captured here, because sensorMacChanged can
  // move the sensor to another key in the meantime. The queued connection lets the tile finish
  // emitting before sensorClosing takes it apart.
  connect(tile, &SensorStatusFrame::removing, this, [this, raw] { sensorDisconnect(raw->getMac()); },
          Qt::QueuedConnection);
  // A tile replaced under the same key must not stay behind as an orphan.
  if (SensorStatusFrame* old = sensorFrames.value(key)) {
    if (old != tile) {
      ui->sensors_found_layout->removeWidget(old);
      old->hide();
      old->deleteLater();
    }
  }
  sensorFrames.insert(key, tile);
  tile->hide();
  connect(raw, SIGNAL(selectedChanged(bool)), this, SLOT(sensorSelectionChanged(bool)));
  connect(raw, SIGNAL(namedChanged(bool)), this, SLOT(sensorNamedChanged(bool)));
  connect(raw, SIGNAL(nameChanged(QString, QString)), this, SLOT(sensorNameChanged()));
  connect(raw, SIGNAL(offlineChanged(bool)), this, SLOT(sensorNamedChanged(bool)));
  connect(raw, SIGNAL(foundChanged(bool, QString)), this, SLOT(sensorFoundChanged(bool, QString)));
  connect(raw, SIGNAL(errorChanged(bool, uint, QString)), this, SLOT(sensorErrorChanged(bool, uint, QString)));
  connect(raw, SIGNAL(connectionStatusChanged(bool)), this, SLOT(sensorNamedChanged(bool)));
  connect(raw, SIGNAL(macChanged(QString, QString)), this, SLOT(sensorMacChanged(QString, QString)));
  connect(raw, SIGNAL(connectionStarting()), this, SLOT(sensorConnecting()));
  connect(tile, SIGNAL(sensorClosing(QString)), this, SLOT(sensorClosing(QString)));
  return tile;
}

// Rebuilds sensors from the stored "sensors" group, where each child group's name is the sensor's
// MAC. Entries already in the map are left alone, so a repeated call does not replace live
// sensors.
void DashboardFrame::createSensorsFromSettings() {
  QSettings settings = solvane::scanora::sensorSettings();
  settings.beginGroup("sensors");
  for (const QString& group : settings.childGroups()) {
    if (sensors.contains(group)) continue;
    settings.beginGroup(group);
    const QString label = settings.value("label").toString();
    const uint found = settings.value("found").toUInt();
    const QString id = settings.value("id").toString();
    const QString ip = settings.value("ip").toString();
    const QString multicast = settings.value("multicastIP").toString();
    const QString driver = settings.value("driver").toString();
    const uint model = settings.value("model").toUInt();
    // A missing or non-numeric model reads as 0 and is skipped here along with values above 21.
    // The inner group has to be closed before continue, or the next beginGroup would nest inside
    // this one and read the wrong keys.
    if (model < 6 || model > 21) {
      settings.endGroup();
      continue;
    }
    // A label is kept as the file holds it, spaces and all ("Demo 1"); one of blanks only names nothing.
    if (!label.trimmed().isEmpty()) {
      QSharedPointer<Sensor> sensor = newSensor(group, networkAccessManager, static_cast<SensorTypes::EModel>(model),
                                                found, label, true, false, ip, multicast);
      createSensor(sensor)->show();
      if (!id.isEmpty()) sensor->setId(id);
      if (!driver.isEmpty()) sensor->setDriver(driver);
      if (!ip.isEmpty()) {
        // Connected before setIp so that a reply prompted by setting the address cannot be missed.
        connect(sensor.data(), SIGNAL(httpRequestFinished(bool)), this, SLOT(sensorHttpRequestFinished(bool)));
        sensor->setIp(ip, true);
      } else if (trackedInterfaces.isEmpty()) {
        // With neither a stored address nor a tracked interface, the sensor starts out as offline.
        sensor->setOffline(true);
      }
    }
    calculateSensorsFound();
    updateSensorFrameLayout();
    broadcastSelectedSensors();
    settings.endGroup();
  }
  settings.endGroup();
}

// Opens the add dialog with empty fields and no leftover error. It is shown non-modally, so this
// returns at once and the input is handled later by probeAndCreateSensorByIp or
// createNewSensorByIp.
void DashboardFrame::addNewSensorByIp() {
  if (ui->no_sensors_found_frame->isVisible()) {
    ui->no_sensors_found_frame->hide();
    enableSensorSearchToolbar(!sensorFrames.isEmpty());
  }
  ui->add_sensor_status_frame->hide();
  addSensorUi->sensor_ip_line_edit->clear();
  addSensorUi->multicast_ip_line_edit->clear();
  addSensorUi->error_label->setText(QString());
  addSensorUi->error_label->hide();
  addSensorDialog->setModal(false);
  addSensorDialog->show();
  addSensorUi->sensor_ip_label->setText(isDnsOnlyMode() ? tr("Sensor DNS") : tr("Sensor IP"));
  updateSensorFrameLayout();
}

// A false result means that no probe was started, so creation goes ahead directly and does its own
// input checks. After a true result, creation waits until probing(false) arrives with a detected
// model.
void DashboardFrame::probeAndCreateSensorByIp() {
  if (!probeSensor()) createNewSensorByIp();
}

// Starts a probe for a sensor type that has a driver and returns whether it started. The previous
// model and MAC are cleared first, since createNewSensorByIp would otherwise compare the new input
// with an older device.
bool DashboardFrame::probeSensor() {
  probedModel.clear();
  probedMac.clear();
  addSensorUi->error_label->setText(QString());
  addSensorUi->error_label->setToolTip(QString());
  const QString driver = selectedDriverName();
  if (driver.isEmpty()) return false;
  qDebug() << "probeSensor()";
  const QString address = addSensorUi->sensor_ip_line_edit->text();
  const QString multicast = addSensorUi->multicast_ip_line_edit->text();
  // A disabled multicast field counts as fine, but an enabled one must hold a multicast address.
  // If it is enabled and blank, no probe starts, yet createNewSensorByIp still accepts the blank
  // and listens for the sensor afterwards.
  const bool multicastOk = !addSensorUi->multicast_ip_line_edit->isEnabled() ||
                           (!multicast.isEmpty() && isMulticast(multicast));
  if (!isIPAddress(address) || !multicastOk) return false;
  // The probe object is made once and reused, which also keeps these connections single;
  // connecting on each call would run the handlers several times per probe.
  if (!lidarProbe) {
    lidarProbe = new solvane::sensorProbe::LidarProbe(this, false);
    connect(lidarProbe, &solvane::sensorProbe::LidarProbe::probing, this, &DashboardFrame::probing);
    connect(lidarProbe, &solvane::sensorProbe::LidarProbe::sensorDeviceInfo, this, &DashboardFrame::sensorDeviceInfo);
    // A failed probe creates nothing; the dialog says so (the reason, too long for its line, on the label's tip)
    // instead of only giving the button back.
    connect(lidarProbe, &solvane::sensorProbe::LidarProbe::probeFailed, this, [this](const QString& reason) {
      showAddError(tr("Cannot probe sensor"), false);
      addSensorUi->error_label->setToolTip(reason);
    });
  }
  lidarProbe->activate(driver);
  return lidarProbe->probe(address, multicast, 2368);
}

// Keeps the add button disabled while a probe runs, so a second one cannot be started from it.
// When the run ends, a sensor is created if sensorDeviceInfo has stored a model by then; otherwise
// the dialog simply stays open.
void DashboardFrame::probing(bool running) {
  addSensorUi->add_new_sensor_button->setEnabled(!running);
  if (!running && !probedModel.empty()) createNewSensorByIp();
}

// Stores what the probe learned for createNewSensorByIp. A property the device did not report
// becomes an empty string, and an empty model keeps probing() from creating a sensor.
void DashboardFrame::sensorDeviceInfo(solvane::sensorProbe::DevInfoPtr info) {
  if (!info) return;
  const auto props = info->copyProperties();  // the probe thread may still write
  auto value = [&props](const char* key) {
    auto it = props.find(key);
    return it == props.end() ? std::string() : it->second;
  };
  probedModel = value("model");
  probedMac = value("mac");
  qDebug() << "Sensor probe for" << QString::fromStdString(info->host()) << "lidar_probe_model_"
           << QString::fromStdString(probedModel);
}

// Checks whether a driver sensor that was added unprobed can really be heard. If a device reports
// a model, the sensor is validated; otherwise it is marked not found and offline, and a failed
// request is signalled so that sensorHttpRequestFinished runs as for other sensors.
void DashboardFrame::listenForTypedSensor(const QSharedPointer<Sensor>& sensor) {
  using solvane::sensorProbe::LidarProbe;
  Sensor* s = sensor.data();
  // The sensor is both the listener's parent and the context of the connections, so removing the
  // sensor during listening also ends the listener and its callbacks.
  auto* listener = new LidarProbe(s, false);
  // Shared by the lambdas below, which run after this function has returned; a plain local
  // variable would be gone by then.
  auto heard = std::make_shared<bool>(false);
  connect(listener, &LidarProbe::sensorDeviceInfo, s, [heard](solvane::sensorProbe::DevInfoPtr info) {
    if (!info) return;
    const auto props = info->copyProperties();  // the probe thread may still write
    const auto model = props.find("model");
    if (model != props.end() && !model->second.empty()) *heard = true;
  });
  auto outcome = [s, listener, heard] {
    listener->deleteLater();
    if (*heard) {
      s->validateSensor();
      return;
    }
    s->setFound(false);
    s->setOffline(true);
    emit s->httpRequestFinished(false);
  };
  connect(listener, &LidarProbe::probing, s, [outcome](bool running) {
    if (!running) outcome();
  });
  // If activation or the probe fails to start, the outcome is settled right away, so the sensor is
  // not left waiting for an end signal.
  if (!listener->activate(s->getDriver()) || !listener->probe(s->getIp(), s->getMulticastIP(), 2368)) outcome();
}

// Shows an error in the add dialog, which stays open for another try. With tileBack set, the add
// tile is also put back into the grid.
void DashboardFrame::showAddError(const QString& message, bool tileBack) {
  if (tileBack) cancelAddSensorByIp();
  addSensorUi->error_label->setText(message);
  addSensorUi->error_label->show();
}

// Adds a sensor from code by filling in the dialog with the last listed type and running the
// normal creation. The new key is found by comparing the keys before and after; an empty string
// means nothing was added. sensorMacChanged may rekey the sensor later, so the returned key can go
// stale.
QString DashboardFrame::addSensor(const QString& address) {
  addNewSensorByIp();
  addSensorUi->sensor_type_combo->setCurrentIndex(addSensorUi->sensor_type_combo->count() - 1);
  addSensorUi->sensor_ip_line_edit->setText(address);
  const QList<QString> before = sensors.keys();
  createNewSensorByIp();
  for (const QString& key : sensors.keys())
    if (!before.contains(key)) return key;
  return QString();
}

void DashboardFrame::connectSensor(const QString& key) {
  if (SensorStatusFrame* tile = sensorFrames.value(key)) tile->connectSensor();
}

// Validates the dialog input, refuses duplicates, then creates the sensor and closes the dialog.
// Each failed check returns before anything is created and leaves the dialog open with a message.
void DashboardFrame::createNewSensorByIp() {
  const QString address = addSensorUi->sensor_ip_line_edit->text();
  const QString multicast = addSensorUi->multicast_ip_line_edit->text();
  if (address.isEmpty()) return showAddError(tr("Enter Sensor IP Address"), false);
  if (!multicast.isEmpty() && !isMulticast(multicast)) return showAddError(tr("Enter valid multicast IP"), false);
  if (!isDnsOnlyMode()) {
    QHostAddress host;
    if (!isIPAddress(address) || !host.setAddress(address))
      return showAddError(tr("Enter Valid Sensor IP Address"), true);
    const bool v6 = host.protocol() == QAbstractSocket::IPv6Protocol;
    if (v6 != isIPv6Mode()) return showAddError(tr("Enter Valid Sensor IP Address"), true);
  } else if (isIPAddress(address)) {
    // In DNS mode the check is reversed: a literal address is refused because a host name is
    // expected.
    return showAddError(tr("Enter Valid DNS"), true);
  }
  const std::string typeText = addSensorUi->sensor_type_combo->currentText().toUtf8().toStdString();
  // Applies only after a probe has reported a model; without one, probedModel is empty and the
  // chosen type is accepted as it is.
  if (!probedModel.empty() && probedModel != typeText)
    return showAddError(tr("Wrong model. Detected ") + QString::fromStdString(probedModel) + ".", true);
  bool exists = address == "...";
  for (const auto& s : sensors)
    if (s && (s->getIp() == address || s->getAdditionalIp() == address)) exists = true;
  // A probed MAC that is already known is the same device: refuse rather than make a second one.
  if (!probedMac.empty() && sensors.contains(QString::fromStdString(probedMac))) exists = true;
  if (exists) return showAddError(tr("Sensor already exists"), true);

  ui->add_new_sensor_form_frame->hide();
  ui->add_sensor_status_frame->show();
  if (!sensors.contains(address)) {
    auto model = SensorTypes::getInstance()->getSensorModelCode(typeText);
    // The driver-served types are named as the driver names its models.
    if (model == SensorTypes::UNKNOWN) model = Sensor::parseSensorModel(QString::fromStdString(typeText));
    QSharedPointer<Sensor> sensor = newSensor(QString::fromStdString(probedMac), networkAccessManager, model, 0,
                                              address, false, true, address, multicast);
    createSensor(sensor);
    connect(sensor.data(), SIGNAL(httpRequestFinished(bool)), this, SLOT(sensorHttpRequestFinished(bool)));
    sensor->setModel(model);
    // The driver must be set before the next check, which decides from it whether the sensor has
    // to be listened for.
    sensor->setDriver(selectedDriverName());
    // A driver sensor passes the device-information check without an answer: one that no probe heard is
    // listened for first.
    const bool unheard = !sensor->getDriver().isEmpty() && probedModel.empty();
    // An unheard driver sensor gets its address with false, and its validation is left to
    // listenForTypedSensor. Otherwise true is passed, with the request signal already connected
    // above.
    sensor->setIp(address, !unheard);
    if (unheard) listenForTypedSensor(sensor);
    if (SensorStatusFrame* tile = sensorFrames.value(sensor->getMac())) tile->show();
    calculateSensorsFound();
    broadcastSelectedSensors();
  }
  updateSensorFrameLayout();
  if (ui->sensor_filter_combo_box->currentIndex() != 0) ui->sensor_filter_combo_box->setCurrentIndex(0);
  addSensorDialog->close();
}

// Swaps the add form for the add tile at the first grid position. The form is taken out of the
// layout first so that the two do not share it.
void DashboardFrame::cancelAddSensorByIp() {
  ui->sensors_found_layout->removeWidget(ui->add_new_sensor_form_frame);
  ui->add_new_sensor_form_frame->hide();
  ui->sensors_found_layout->addWidget(ui->add_sensor_status_frame, 0, 0);
  ui->add_sensor_status_frame->show();
  updateSensorFrameLayout();
}

QString DashboardFrame::selectedDriverName() {
  return QString::fromUtf8(SensorTypes::getInstance()
                               ->getSensorDriver(addSensorUi->sensor_type_combo->currentText().toUtf8().toStdString())
                               .c_str());
}

// Multicast input is available only for types served by a driver. The text is cleared as well as
// disabled, because createNewSensorByIp reads the field even when it is disabled.
void DashboardFrame::enableMulticastIP(const QString& sensorType) {
  const bool driver = !SensorTypes::getInstance()->getSensorDriver(sensorType.toUtf8().toStdString()).empty();
  if (!driver) addSensorUi->multicast_ip_line_edit->clear();
  addSensorUi->multicast_ip_line_edit->setEnabled(driver);
  addSensorUi->multicast_ip_label->setEnabled(driver);
}

bool DashboardFrame::isIPAddress(const QString& text) const { return Sensor::isIPAddress(text); }

bool DashboardFrame::isMulticast(const QString& text) const {
  boost::system::error_code ec;
  const std::string s = text.toStdString();
  const auto percent = s.find('%');
  // For an address with a zone suffix, the part before '%' may be at most 63 characters long;
  // longer text is refused before it reaches the parser.
  if (percent != std::string::npos && percent > 63) return false;
  const auto address = boost::asio::ip::make_address(s, ec);
  if (ec) return false;
  return address.is_multicast();
}

// Compares without regard to case, so "Front" and "FRONT" clash. Every registered sensor counts,
// including one that already bears the name itself.
bool DashboardFrame::isSensorNameUnique(QString name) {
  const QString upper = name.toUpper();
  for (const auto& s : sensors)
    if (s && s->getName().toUpper() == upper) return false;
  return true;
}

// --- credentials

bool DashboardFrame::getSensorCredentials(QString& userName, QString& password) {
  credentialUi->user_name->clear();
  credentialUi->password->clear();
  credentialUi->error_text->hide();
  if (credentialDialog->exec() != QDialog::Accepted) return false;
  userName = credentialUi->user_name->text();
  password = credentialUi->password->text();
  credentialUi->password->clear();
  return true;
}

// Accepts the dialog only when both fields are filled, which is what lets getSensorCredentials
// return true; otherwise the dialog stays open with a message.
void DashboardFrame::checkUserNamePassword() {
  if (!credentialUi->user_name->text().isEmpty() && !credentialUi->password->text().isEmpty()) {
    credentialDialog->accept();
    return;
  }
  credentialUi->error_text->setText(tr("User name or password is empty"));
  credentialUi->error_text->show();
}

void DashboardFrame::showPassword() {
  credentialUi->password->setEchoMode(credentialUi->pwd_hide_button->isChecked() ? QLineEdit::Normal
                                                                                 : QLineEdit::Password);
}

// --- identity

QString DashboardFrame::defaultName(const Sensor* asking) const {
  for (int n = 1;; ++n) {
    const QString name = QString("Sensor%1").arg(n);
    bool used = false;
    // The asking sensor's own name does not count, so a repeated reply keeps its name.
    for (const auto& s : sensors)
      if (s && s.data() != asking && s->getName() == name) used = true;
    if (!used) return name;
  }
}

// Handles the end of a sensor's device request and must run as a slot, since it identifies the
// sensor through sender(). On success, the sensor registered under the reporting MAC decides the
// path: the sender itself is marked found, an unknown MAC may admit a search result, and a
// different sensor absorbs the sender's data.
void DashboardFrame::sensorHttpRequestFinished(bool ok) {
  Sensor* S = Sensor::validateSignalSource(sender());
  if (!S) return;
  if (!ok) {
    // A failure removes the sensor only if its address was being revalidated; other failures just
    // refresh the display. The sender can still be read after sensorClosing because newSensor's
    // deleter postpones the deletion.
    if (revalidatingSensors.contains(S->getIp())) {
      sensorClosing(S->getMac());
      revalidatingSensors.remove(S->getIp());
    }
  } else {
    const QString name = defaultName(S);
    QSharedPointer<Sensor> E = sensors.value(S->getMac());
    if (E.data() == S) {
      // A known sensor's own request (added by address, restored from the settings, asked again after a
      // network change): its device answered, so it is found, search or no search.
      if (!S->isNamed()) S->setName(name);
      S->setFound(true);
      if (SensorStatusFrame* tile = sensorFrames.value(S->getMac())) tile->updateDisplay();
    } else if (!E) {
      QSharedPointer<Sensor> result = searchResults.value(S->getIp());
      // Only a sensor that really is this search result is admitted.
      if (result && result.data() == S) {
        if (!S->isNamed()) S->setName(name);
        {
          // Drops the stored entry for this MAC before the sensor is registered. The inner block
          // ends the settings object here, and its destructor writes out the pending change.
          QSettings settings = solvane::scanora::sensorSettings();
          settings.beginGroup("sensors");
          if (settings.childGroups().contains(S->getMac())) settings.remove(S->getMac());
        }
        // The tile has to exist before setFound, because sensorFoundChanged reports an error when
        // it finds none for the MAC.
        createSensor(result);
        S->setFound(true);
      }
    } else if (E.data() != S) {
      E->setFound(true);
      const QHostAddress N(S->getIp());
      const QHostAddress O(E->getIp());
      if (N == O || (!E->getIp().isEmpty() && O.isNull())) {
        if (isIPAddress(E->getIp()))
          E->setIp(S->getIp(), false);
        else if (isIPAddress(S->getIp()))
          E->setIp(E->getIp(), false);
        else {
          E->setIp(S->getIp(), false);
          E->setFromIp(true);
        }
      } else {
        updateSensorSettingsIp(S->getMac(), N.toString());
        const bool v6 = E->isIPv6Supported();
        if (N.protocol() == QAbstractSocket::IPv4Protocol) {
          if ((O.protocol() == QAbstractSocket::IPv6Protocol || O.protocol() == QAbstractSocket::AnyIPProtocol) && v6)
            E->setAdditionalIp(N.toString());
          else
            E->setIp(N.toString(), false);
        } else if (v6) {
          if (O.protocol() == QAbstractSocket::IPv4Protocol &&
              (N.protocol() == QAbstractSocket::IPv6Protocol || N.protocol() == QAbstractSocket::AnyIPProtocol)) {
            const QString old = O.toString();
            E->setIp(N.toString(), false);
            E->setAdditionalIp(old);
          } else {
            E->setIp(N.toString(), false);
          }
        }
      }
      E->setId(S->getId());
      E->setPartNumber(S->getPartNumber());
      E->setRevision(S->getRevision());
      if (E->isNamed()) {
        S->setName(E->getName());
      } else {
        S->setName(name);
        E->setName(name);
        if (SensorStatusFrame* tile = sensorFrames.value(S->getMac())) tile->updateDisplay();
      }
    }
  }
  calculateSensorsFound();
  updateSensorFrameLayout();
  broadcastSelectedSensors();
}

// Moves a sensor to its new key once its real MAC is known. An unregistered MAC may bring back a
// stored label and found count; a MAC held by another sensor means a duplicate, which is closed
// after handing over its address.
void DashboardFrame::sensorMacChanged(QString oldMac, QString newMac) {
  Sensor* S = Sensor::validateSignalSource(sender());
  if (!S) return;
  if (oldMac != newMac) {
    QSharedPointer<Sensor> E = sensors.value(newMac);
    if (!E) {
      QSettings settings = solvane::scanora::sensorSettings();
      settings.beginGroup("sensors");
      if (settings.childGroups().contains(newMac)) {
        settings.beginGroup(newMac);
        const QString label = settings.value("label").toString();
        const uint found = settings.value("found").toUInt();
        if (!label.isEmpty()) {
          S->setName(label);
          S->setNamed(true);
        }
        S->setFound(true);
        // For a sensor added by address, the address just entered replaces the stored one.
        if (S->isFromIp()) settings.setValue("ip", S->getIp());
        S->foundCount = found;
        settings.endGroup();
      }
      settings.endGroup();
    } else if (E.data() != S) {
      // The same device arrived a second time: the known sensor takes the new address.
      const QString ip = S->getIp();
      E->setIp(ip, E->isOffline() ? true : S->isDns());
      E->setOffline(false);
      E->setFound(true);
      updateSensorSettingsIp(newMac, ip);
      sensorClosing(oldMac);
    }
    // Relies on the MACs being different: with equal keys, insert followed by remove would drop
    // the entry. After a duplicate was closed above, sensors, selectedSensors and sensorFrames no
    // longer hold the old key, so these moves are skipped and the known sensor's tile is shown
    // instead.
    if (sensors.contains(oldMac)) {
      sensors.insert(newMac, sensors.value(oldMac));
      sensors.remove(oldMac);
    }
    if (selectedSensors.contains(oldMac)) {
      selectedSensors.insert(newMac, selectedSensors.value(oldMac));
      selectedSensors.remove(oldMac);
    }
    if (sensorFrames.contains(oldMac)) {
      sensorFrames.insert(newMac, sensorFrames.value(oldMac));
      sensorFrames.remove(oldMac);
    } else if (SensorStatusFrame* tile = sensorFrames.value(newMac)) {
      tile->show();
    }
    // sensorClosing leaves lastSeenTimes alone, so the time is carried over for a closed duplicate
    // too.
    if (lastSeenTimes.contains(oldMac)) lastSeenTimes.insert(newMac, lastSeenTimes.take(oldMac));
  }
  updateSensorFrameLayout();
  broadcastSelectedSensors();
}

// Enables the tile and records the time, in seconds since the epoch, when a sensor is found.
// During a search the tile stays disabled. A lost sensor only triggers the refresh below.
void DashboardFrame::sensorFoundChanged(bool found, const QString& mac) {
  if (found) {
    SensorStatusFrame* tile = sensorFrames.value(mac);
    if (!tile) {
      std::cerr << "Error: Invalid mac address of " << mac.toStdString();
      return;
    }
    if (!searching) tile->setEnabled(true);
    lastSeenTimes.insert(mac, QDateTime::currentDateTime().toTime_t());
  }
  broadcastSelectedSensors();
  clearSensorSearchResult();
  filterSensorGrid();
}

// Updates the address of a sensor that already has a stored entry; it never creates one, so an
// unsaved sensor does not end up in the settings.
void DashboardFrame::updateSensorSettingsIp(const QString& mac, const QString& ip) {
  if (mac.isEmpty() || ip.isEmpty()) return;
  QSettings settings = solvane::scanora::sensorSettings();
  settings.beginGroup("sensors");
  if (settings.childGroups().contains(mac)) {
    settings.beginGroup(mac);
    if (settings.value("ip").toString() != ip) settings.setValue("ip", ip);
    settings.endGroup();
  }
  settings.endGroup();
}

// Times whose sensor no longer has a tile are skipped, since lastSeenTimes can outlive a closed
// sensor.
void DashboardFrame::writeLastSeenTimeCurrentSensors() {
  for (auto it = lastSeenTimes.cbegin(); it != lastSeenTimes.cend(); ++it)
    if (SensorStatusFrame* tile = sensorFrames.value(it.key())) tile->storeSensorFoundTime(it.value());
}

// Removes a sensor, its tile and its selection together, then refreshes the counters, layout and
// selection. An unknown MAC leads only to the refresh. The deletions are deferred, so this may run
// from a signal of the sensor or tile being removed.
void DashboardFrame::sensorClosing(const QString& mac) {
  qDebug() << "sensorClosing" << mac;
  if (SensorStatusFrame* tile = sensorFrames.take(mac)) {
    // Only an open panel is closed: hiding a closed one would enable the dashboard under another tile's panel.
    if (tile->getDetailFrame() && tile->getDetailFrame()->isVisible()) tile->hideStatusDetailFrame();
    ui->sensors_found_layout->removeWidget(tile);
    tile->hide();
    // Only the tile's links to the dashboard: disconnect() without a receiver would also cut Qt's own
    // hook on its destroyed() signal, and the style sheet would go on restyling the deleted tile.
    QObject::disconnect(tile, nullptr, this, nullptr);
    tile->deleteLater();
  }
  selectedSensors.remove(mac);
  // Taking the sensor out of the map first means that handlers triggered by doDisconnect no longer
  // find it there, while the local pointer keeps it alive until the dashboard's connections are
  // cut.
  if (QSharedPointer<Sensor> sensor = sensors.take(mac)) {
    sensor->doDisconnect(true);
    QObject::disconnect(sensor.data(), nullptr, this, nullptr);
  }
  calculateSensorsFound();
  // The counters count the tiles there are.
  updateSensorCount();
  updateSensorFrameLayout();
  broadcastSelectedSensors();
}

void DashboardFrame::sensorDisconnect(const QString& mac) {
  qDebug() << "sensorDisconnect" << mac;
  // The sensor goes with its tile and its selection, so nothing is left pointing at a dropped sensor.
  if (sensors.contains(mac) || sensorFrames.contains(mac)) sensorClosing(mac);
}
