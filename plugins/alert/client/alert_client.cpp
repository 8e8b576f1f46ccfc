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

// Reads a received configuration into `detector` while the pin hooks are turned away from the pin table being
// edited: the pins it carries are returned instead, for whoever takes the configuration.
ZonePins loadKeepingPins(ZoneDetector& detector, SettingsManager& settings) {
  auto* hooks = filter::detection::HardwareSignals::instance();
  ZonePins pins;
  struct Guard {
    std::vector<std::pair<flux::Connection, bool>> turned;
    flux::Connection capture;
    ~Guard() {
      capture.disconnect();
      for (auto& c : turned)
        if (!c.second) c.first.unblock();
    }
  } guard;
  for (auto& c : hooks->connections) {
    guard.turned.emplace_back(c, c.blocked());
    c.block();
  }
  guard.capture = hooks->setFieldZonePinSignal.connect([&pins](int field, int zone, int pin) {
    pins.push_back({field, zone, pin});
  });
  detector.load(settings);
  return pins;
}
}  // namespace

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
    message_client_ = std::make_unique<intercoms::MessageClientAsio>(host, port, "Arventa Sense Binary API", true);
  } catch (const std::exception& e) {
    error_ = QStringLiteral("The sensor address %1 cannot be reached: %2")
                 .arg(QString::fromStdString(host), QString::fromLocal8Bit(e.what()));
    logger_.error() << error_.toStdString();
    return;
  }
  subscribeZones();
  message_client_->connectConnectionStateChanged(
      [this](bool connected) { post([this, connected] { emit connectionStateChanged(connected); }); });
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

void AlertClient::uploadZones(std::shared_ptr<ZoneDetector> detector) {
  if (!detector) return;
  SettingsManager settings;
  detector->save(settings, ZoneDetector::currentAPIVersion());
  std::ostringstream out;
  settings.saveStream(out, SettingsManager::JSON);
  try {
    std::istringstream in(out.str());
    ZoneDetector::validate(in);
  } catch (const std::runtime_error& e) {
    alert_message_box::show(QStringLiteral("Error"), QString::fromStdString(e.what()),
                            {200, QMessageBox::Critical, false, nullptr});
    return;
  }
  if (message_client_ && !message_client_->writeData(messaging::ZONE_TOPIC, out.str()))
    logger_.warn() << "Zone configuration not sent: the zone API is not connected";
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
    SettingsManager settings;
    std::istringstream in(text);
    if (!settings.loadStream(in, SettingsManager::JSON)) throw std::runtime_error(settings.getLastError());
    const std::string refused = checkAsZoneDocument(settings, limits_.evaluationFieldCount);
    if (!refused.empty()) throw std::runtime_error(refused);
    std::istringstream again(text);
    ZoneDetector::validate(again);
    auto received = std::make_shared<ZoneDetector>(limits_);
    ZonePins pins = loadKeepingPins(*received, settings);
    emit receivedZones(received, pins);
  } catch (const std::exception& e) {
    logger_.warn() << "Zone configuration from the sensor refused: " << vigil::printable(e.what());
    emit receivedZonesRefused(QString::fromStdString(e.what()));
  }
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
