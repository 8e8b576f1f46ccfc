#include "plugins/alert/client/alert_client.h"

#include <QMetaObject>
#include <QStringList>

#include <iostream>
#include <sstream>

#include <boost/property_tree/ptree.hpp>

#include "alert_server/alert_messages.h"
#include "alert_server/alert_server.h"
#include "alert_server/alert_settings_converter.h"
#include "alert_server/vigil_json_validator.h"
#include "msg_asio/message_client_asio.h"
#include "plugins/alert/alert_message_box.h"
#include "platform/settings_manager/settings_manager.h"

namespace solvane {

using filter::detection::ZoneDetector;

namespace {
// Why the configuration is refused, or empty: the checks a zone file passes, on the external form.
std::string checkAsZoneDocument(const SettingsManager& settings, unsigned int fields) {
  SettingsManager external(settings);
  external.pathResetToRoot();
  vigil::AlertSettingsConverter::optimizeJson(external);
  boost::property_tree::ptree document = external.getTree();
  std::string error;
  vigil::VigilJsonValidator validator(fields);
  if (!validator.validate(document, error)) return error.empty() ? std::string("Invalid zone settings") : error;
  return {};
}

// While alive, the pin hooks are turned away from the pin table being edited; `own` hooks are dropped at the end.
struct PinHooksTurnedAway {
  PinHooksTurnedAway() {
    for (auto& c : hooks->connections) {
      turned.emplace_back(c, c.blocked());
      c.block();
    }
  }
  ~PinHooksTurnedAway() {
    for (auto& c : own) c.disconnect();
    for (auto& c : turned)
      if (!c.second) c.first.unblock();
  }
  filter::detection::HardwareSignals* hooks = filter::detection::HardwareSignals::instance();
  std::vector<std::pair<flux::Connection, bool>> turned;
  std::vector<flux::Connection> own;
};

// The internal settings text of a configuration with these pins (not the edited table's).
std::string configurationText(const ZoneDetector& detector, const ZonePins& pins) {
  PinHooksTurnedAway away;
  away.own.push_back(away.hooks->getFieldZonePinSignal.connect([&pins](int field, int zone, int& pin) {
    pin = -1;
    for (const auto& p : pins)
      if (p.field == field && p.zone == zone) pin = p.pin;
  }));
  SettingsManager settings;
  detector.save(settings, ZoneDetector::currentAPIVersion());
  std::ostringstream out;
  settings.saveStream(out, SettingsManager::JSON);
  return out.str();
}
}  // namespace

ZonePins loadKeepingPins(ZoneDetector& detector, SettingsManager& settings) {
  PinHooksTurnedAway away;
  ZonePins pins;
  away.own.push_back(away.hooks->setFieldZonePinSignal.connect([&pins](int field, int zone, int pin) {
    pins.push_back({field, zone, pin});
  }));
  detector.load(settings);
  return pins;
}

template <typename Report>
void AlertClient::post(Report report) {
  QMetaObject::invokeMethod(
      this,
      [this, report = std::move(report)] {
        const std::shared_ptr<AlertClient> hold = weak_from_this().lock();
        report();
      },
      Qt::QueuedConnection);
}

AlertClient::AlertClient(std::string const& host, std::shared_ptr<ZoneDetector> const& detector, int port)
    : zone_detector_(detector),
      limits_(detector ? detector->getSettings() : filter::detection::ZoneDetectorSettings{}) {
  setLogger(LoggingManager::getInstance().getLogger("AlertClient"));
  qRegisterMetaType<ZonesShared>("ZonesShared");
  qRegisterMetaType<ZoneViolations>("ZoneViolations");
  qRegisterMetaType<ZonePins>("ZonePins");
  try {
    auto transport = std::make_unique<intercoms::MessageClientAsio>(host, port, "Arventa Sense Binary API", true);
    // A unit far beyond any configuration ends the connection before it is read whole.
    transport->setMaxMessageSize(vigil::kMaxTransportBytes);
    message_client_ = std::move(transport);
  } catch (const std::exception& e) {
    error_ = QStringLiteral("The sensor address %1 cannot be reached: %2")
                 .arg(QString::fromStdString(host), QString::fromLocal8Bit(e.what()));
    logger_.error() << error_.toStdString();
    return;
  }
  subscribeZones();
  message_client_->connectConnectionStateChanged([this](bool connected) {
    post([this, connected] {
      if (!connected) upload_expected_.clear();  // the answer to an upload is not coming
      emit connectionStateChanged(connected);
    });
  });
}

AlertClient::~AlertClient() {
  if (message_client_) message_client_->stop();
  if (client_thread_.joinable()) client_thread_.join();
  message_client_.reset();
}

void AlertClient::Start() {
  if (!message_client_ || client_thread_.joinable()) return;
  client_thread_ = std::thread([this] {
    try {
      message_client_->run();
    } catch (const std::exception& e) {
      reportFailure(e.what());
    } catch (...) {
      reportFailure("unknown error");
    }
  });
}

void AlertClient::reportFailure(std::string const& what) {
  logger_.error() << "Zone API connection failed: " << vigil::printable(what);
  post([this] { emit connectionStateChanged(false); });
}

void AlertClient::subscribeZones() {
  if (!message_client_) return;
  message_client_->connect([this](std::string topic, std::vector<unsigned char> payload) {
    std::string text(payload.begin(), payload.end());
    post([this, topic = std::move(topic), text = std::move(text)] { handleMessage(topic, text); });
  });
}

void AlertClient::requestSensorVersion() {
  if (message_client_) message_client_->writeData(messaging::REQUEST_API_VERSION, std::string());
}

void AlertClient::requestZones() {
  if (message_client_) message_client_->writeData(messaging::REQUEST_ZONES, std::string());
}

void AlertClient::uploadEvaluationField(int index) {
  if (message_client_) message_client_->writeData(messaging::EVALUATION_FIELD_TO_USE, std::to_string(index));
}

AlertClient::Upload AlertClient::uploadZones(std::shared_ptr<ZoneDetector> detector) {
  if (!detector) return Upload::Refused;
  SettingsManager settings;
  detector->save(settings, ZoneDetector::currentAPIVersion());
  std::ostringstream out;
  settings.saveStream(out, SettingsManager::JSON);
  std::string expected;
  try {
    std::istringstream in(out.str());
    ZoneDetector::validate(in);
    // What the sensor hands back once it took it, read as a received configuration is.
    SettingsManager back;
    std::istringstream again(out.str());
    if (!back.loadStream(again, SettingsManager::JSON)) throw std::runtime_error(back.getLastError());
    ZoneDetector read(limits_);
    const ZonePins pins = loadKeepingPins(read, back);
    expected = configurationText(read, pins);
  } catch (const std::runtime_error& e) {
    alert_message_box::show(QStringLiteral("Error"), QString::fromStdString(e.what()),
                            {200, QMessageBox::Critical, false, nullptr});
    return Upload::Refused;
  }
  if (!message_client_ || !message_client_->writeData(messaging::ZONE_TOPIC, out.str())) {
    logger_.warn() << "Zone configuration not sent: the zone API is not connected";
    return Upload::NotConnected;
  }
  // The protocol has no answer to an upload: the configuration the sensor holds afterwards tells.
  upload_expected_ = expected;
  message_client_->writeData(messaging::REQUEST_ZONES, std::string());
  return Upload::Sent;
}

void AlertClient::handleMessage(std::string const& topic, std::string const& payload) {
  if (topic == messaging::API_VERSION_TOPIC)
    emit receivedSensorVersion(QString::fromUtf8(payload.data(), int(payload.size())));
  else if (topic == messaging::ZONE_TOPIC)
    receiveZones(payload);
  else if (topic == messaging::VIOLATIONS_TOPIC)
    receiveViolations(payload);
}

void AlertClient::receiveZones(std::string const& text) {
  try {
    // Before any parsing: the GUI thread does not read a document the zone library refuses for its size.
    if (text.size() > vigil::kMaxRequestBytes)
      throw std::runtime_error("The zone configuration of " + std::to_string(text.size()) +
                               " bytes exceeds the limit of " + std::to_string(vigil::kMaxRequestBytes) + " bytes");
    SettingsManager settings;
    std::istringstream in(text);
    if (!settings.loadStream(in, SettingsManager::JSON)) throw std::runtime_error(settings.getLastError());
    const std::string refused = checkAsZoneDocument(settings, limits_.evaluationFieldCount);
    if (!refused.empty()) throw std::runtime_error(refused);
    std::istringstream again(text);
    ZoneDetector::validate(again);
    auto received = std::make_shared<ZoneDetector>(limits_);
    ZonePins pins = loadKeepingPins(*received, settings);
    answerUpload(configurationText(*received, pins));
    emit receivedZones(received, pins);
  } catch (const std::exception& e) {
    logger_.warn() << "Zone configuration from the sensor refused: " << vigil::printable(e.what());
    answerUpload(std::string());
    emit receivedZonesRefused(QString::fromStdString(e.what()));
  }
}

void AlertClient::answerUpload(std::string const& held) {
  if (upload_expected_.empty()) return;
  const bool taken = held == upload_expected_;
  upload_expected_.clear();
  emit uploadAnswered(taken);
}

void AlertClient::receiveViolations(std::string const& text) {
  const QString payload = QString::fromUtf8(text.data(), int(text.size()));
  const QStringList parts = payload.split(QLatin1Char(','), Qt::KeepEmptyParts);
  const int n = int(limits_.zonesPerEvaluationField);
  if (parts.size() != n + 1) {
    std::cerr << "Violations list size failure " << vigil::printable(text) << std::endl;
  }
  ZoneViolations results(std::size_t(n), ZoneDetector::CLEAR);
  for (int i = 0; i + 1 < parts.size() && i < n; ++i)
    results[std::size_t(i)] = static_cast<ZoneDetector::DetectionResult>(parts[i + 1].toInt(nullptr, 10));
  bool ok = false;
  const int field = parts.value(0).toInt(&ok, 10);
  if (ok) emit receivedViolations(field, results);
}

}  // namespace solvane
