/*
 * Translates between framed topic messages and signals. The transport thread hands each message to
 * messageReceived, which picks a signal by topic; settings first pass through updateZones, where
 * they are parsed and checked. The publish methods go the other way, building a payload and
 * writing it through server_. Refusals and exceptions from slots end as lines on standard error,
 * so the receive thread carries on. settings_ supplies the field and zone counts for the checks
 * and is not changed by an upload.
 */
#include "alert_server/alert_server.h"

#include <cctype>
#include <climits>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "alert_server/alert_messages.h"
#include "alert_server/settings_checks.h"
#include "msg_asio/message_framing.h"
#include "msg_asio/message_server_asio.h"
#include "platform/settings_manager/settings_manager.h"

namespace solvane {
namespace vigil {

namespace {

// One refusal: a single line on standard error, peer text made printable.
void refuse(const std::string& text) { std::cerr << printable(text) << std::endl; }

}  // namespace

// Leaves value untouched when it returns false. Trailing text is ignored, so " 12abc" gives 12,
// while "abc" and "-" fail for want of a digit.
bool parseLeadingInt(const std::string& text, int& value) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  long long v = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    v = v * 10 + (text[i] - '0');
    // Testing after each digit keeps v far from overflowing a long long, however many digits
    // arrive. The limit is one above INT_MAX so that "-2147483648" gets through; "2147483648" also
    // passes here and is refused by the range test after the sign is applied.
    if (v > static_cast<long long>(INT_MAX) + 1) return false;
  }
  if (negative) v = -v;
  if (v < INT_MIN || v > INT_MAX) return false;
  value = static_cast<int>(v);
  return true;
}

AlertServer::AlertServer(int port, const filter::detection::ZoneDetectorSettings& settings, const std::string& address)
    : settings_(settings) {
  auto server = std::make_unique<intercoms::MessageServerAsio>(port, true, true);
  server->setListenAddress(address);
  server->setMaxMessageSize(kMaxTransportBytes);
  // Listening starts before the thread exists, so a port that cannot be opened throws out of the
  // constructor with nothing to join.
  server->listen();
  server->connectWithSender([this](std::uint64_t sender, std::string topic, std::vector<unsigned char> payload) {
    // A client that asks for the zones listens to what follows: it keeps its place against mere holders.
    if (topic == solvane::messaging::REQUEST_ZONES) server_->keepPlace(sender);
    messageReceived(topic, payload);
  });
  // server_ must be set before the thread starts, because the receive callback calls keepPlace
  // through it.
  server_ = std::move(server);
  thread_ = std::thread([this] { server_->run(); });
}

AlertServer::~AlertServer() {
  // The thread is joined and the transport destroyed before the signals are cleared, so no message
  // can reach a signal that is being taken down.
  stop();
  server_.reset();
  evaluationFieldUpdate_.disconnectAll();
  apiVersionRequest_.disconnectAll();
  zonesRequest_.disconnectAll();
  zonesUpdate_.disconnectAll();
  sensorDisconnect_.disconnectAll();
  sensorConnect_.disconnectAll();
}

void AlertServer::stop() {
  server_->stop();
  // The joinable test lets the destructor call this again after an explicit stop.
  if (thread_.joinable()) thread_.join();
}

flux::Connection AlertServer::connectSensorConnect(std::function<void()> callback) {
  return sensorConnect_.connect(callback);
}
flux::Connection AlertServer::connectSensorDisconnect(std::function<void()> callback) {
  return sensorDisconnect_.connect(callback);
}
flux::Connection AlertServer::connectZonesRequest(std::function<void()> callback) {
  return zonesRequest_.connect(callback);
}
flux::Connection AlertServer::connectAPIVersionRequest(std::function<void()> callback) {
  return apiVersionRequest_.connect(callback);
}
flux::Connection AlertServer::connectZonesUpdate(std::function<void(SettingsManager&)> callback) {
  return zonesUpdate_.connect(callback);
}
flux::Connection AlertServer::connectEvaluationFieldUpdate(std::function<void(int)> callback) {
  return evaluationFieldUpdate_.connect(callback);
}

void AlertServer::publishZones(const SettingsManager& settings) {
  SettingsManager copy(settings);  // writing records the writer's last error
  std::ostringstream text;
  // A tree that cannot be written is reported and nothing is sent, so clients do not receive a
  // partial document.
  if (!copy.saveStream(text, SettingsManager::JSON)) {
    std::cerr << "Zone settings not sent: " << printable(copy.getLastError()) << std::endl;
    return;
  }
  server_->writeData(solvane::messaging::ZONE_TOPIC, text.str());
}

std::shared_ptr<const std::vector<unsigned char>> AlertServer::zonesMessage(const std::string& text) {
  return intercoms::frameTopicMessage(solvane::messaging::ZONE_TOPIC, text.data(), text.size());
}

void AlertServer::publishZonesMessage(std::shared_ptr<const std::vector<unsigned char>> message) {
  // A null message is ignored.
  if (message) server_->writeShared(std::move(message));
}

void AlertServer::setMaxConnections(std::size_t count) { server_->setMaxConnections(count); }

void AlertServer::setIdleTimeout(std::chrono::milliseconds timeout) { server_->setIdleTimeout(timeout); }

std::string AlertServer::createViolationsPayload(unsigned char field,
                                                 const std::vector<DetectionResult>& results) const {
  checkResultCount("AlertServer", results.size(), settings_.zonesPerEvaluationField);
  std::string text = std::to_string(static_cast<int>(field));
  // Three characters are the most a result from -1 to 1 needs, as in ",-1". Five results after a
  // one-digit field reserve 16 characters, so appending does not reallocate.
  text.reserve(text.size() + 3 * results.size());
  for (DetectionResult r : results) {
    text += ',';
    text += std::to_string(static_cast<int>(r));
  }
  return text;
}

void AlertServer::publishViolations(unsigned char field, const std::vector<DetectionResult>& results) {
  server_->writeData(solvane::messaging::VIOLATIONS_TOPIC, createViolationsPayload(field, results));
}

void AlertServer::publishAPIVersion(const std::string& version) {
  server_->writeData(solvane::messaging::API_VERSION_TOPIC, version);
}

void AlertServer::messageReceived(const std::string& topic, const std::vector<unsigned char>& payload) {
  try {
    const std::string text(payload.begin(), payload.end());
    if (topic == solvane::messaging::ZONE_TOPIC) {
      updateZones(text);
    } else if (topic == solvane::messaging::EVALUATION_FIELD_TO_USE) {
      int value = -1;
      // The sign is tested before the cast, since a negative value would turn into a large
      // unsigned one. With four evaluation fields "3" is delivered, while "4", "-1" and text
      // without a leading number are refused.
      if (parseLeadingInt(text, value) && value >= 0 &&
          static_cast<std::uint32_t>(value) < settings_.evaluationFieldCount)
        evaluationFieldUpdate_(value);
      else
        refuse("Invalid evaluation field received");
    } else if (topic == solvane::messaging::REQUEST_ZONES) {
      // The payload of this topic and of the three below is ignored; the topic alone is the
      // request.
      zonesRequest_();
    } else if (topic == solvane::messaging::REQUEST_API_VERSION) {
      apiVersionRequest_();
    } else if (topic == solvane::messaging::CONNECT_TOPIC) {
      sensorConnect_();
    } else if (topic == solvane::messaging::DISCONNECT_TOPIC) {
      sensorDisconnect_();
    } else {
      refuse("Unrecognized message received");
    }
  } catch (const std::exception& e) {
    // This also catches what slots throw, since signals are raised inside the try block. The topic
    // is the client's own text, which refuse makes printable.
    refuse("Unable to process '" + topic + "' message: " + e.what());
  } catch (...) {
    refuse("Unable to process '" + topic + "' message");
  }
}

void AlertServer::updateZones(const std::string& text) {
  // Checked before parsing, so an oversized document costs no parse. Exactly 512000 bytes is still
  // accepted; 512001 is refused.
  if (text.size() > kMaxRequestBytes) {
    refuse("Invalid settings received. The message of " + std::to_string(text.size()) +
           " bytes exceeds the limit of " + std::to_string(kMaxRequestBytes) + " bytes");
    return;
  }
  SettingsManager settings;
  std::istringstream in(text);
  try {
    // A failed load is turned into an exception so that it shares the prefixed refusal below with
    // other parse errors.
    if (!settings.loadStream(in, SettingsManager::JSON)) throw std::runtime_error(settings.getLastError());
    checkInternalSettings(settings, settings_.evaluationFieldCount);
  } catch (const std::invalid_argument& e) {
    refuse(e.what());  // the validator's refusal, already worded
    return;
  } catch (const std::exception& e) {
    refuse(std::string("Invalid settings received. ") + e.what());
    return;
  }
  try {
    // Lives until the try block ends, so slots on this thread can read the document's size through
    // ReceivedUpload::bytes(). The settings tree is local as well: slots get a reference that is
    // valid only during the call. Exceptions other than std::invalid_argument pass on to
    // messageReceived.
    const ReceivedUpload received(text.size());
    zonesUpdate_(settings);
  } catch (const std::invalid_argument& e) {
    refuse(e.what());  // the owner's own refusal, worded like the validator's
  }
}

}  // namespace vigil
}  // namespace solvane
