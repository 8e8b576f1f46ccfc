#pragma once
// Server side of the alert topic protocol: every message is a topic unit and a payload unit (each a 32-bit
// big-endian byte count and the bytes). Clients send "RequestZones", "RequestAPIVersion", "ZoneTopic",
// "EvaluationFieldToUse", "Connect" and "Disconnect"; the server sends "ZoneTopic", "APIVersionTopic" and
// "ViolationsTopic" to every connected client.
//
//   AlertServer server(4142, detectorSettings);                 // listens on 127.0.0.1 at once
//   server.connectZonesRequest([&] { server.publishZones(current); });
//   server.publishViolations(1, results);                        // "1,-1,0,1,0"
//
// The server decides nothing: each request leaves through a signal to its owner, delivered on the
// transport's receive thread under that signal's mutex. Refused requests are single lines on standard error
// (the protocol has no error reply); nothing a client sends ends the receive thread. Settings documents are
// checked as the JSON API checks them before the zones update signal carries them. Units longer than
// kMaxTransportBytes end the sending connection; settings longer than kMaxRequestBytes are refused.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "flux/signal.h"
#include "zone_detector/zone_detector.h"

namespace solvane {
class SettingsManager;
namespace intercoms {
class MessageServerAsio;
}

namespace messaging {
inline const std::string ZONE_TOPIC = "ZoneTopic";
inline const std::string VIOLATIONS_TOPIC = "ViolationsTopic";
inline const std::string API_VERSION_TOPIC = "APIVersionTopic";
inline const std::string EVALUATION_FIELD_TO_USE = "EvaluationFieldToUse";
inline const std::string REQUEST_ZONES = "RequestZones";
inline const std::string REQUEST_API_VERSION = "RequestAPIVersion";
inline const std::string CONNECT_TOPIC = "Connect";
inline const std::string DISCONNECT_TOPIC = "Disconnect";
}  // namespace messaging

namespace vigil {

// Address the alert servers listen on unless told otherwise.
inline const std::string DEFAULT_LISTEN_ADDRESS = "127.0.0.1";

class AlertServer {
 public:
  using DetectionResult = filter::detection::ZoneDetector::DetectionResult;

  // Listens on `address` (empty: every local address) and `port` when it returns; throws
  // boost::system::system_error when it cannot.
  AlertServer(int port, const filter::detection::ZoneDetectorSettings& settings,
              const std::string& address = DEFAULT_LISTEN_ADDRESS);
  ~AlertServer();
  AlertServer(const AlertServer&) = delete;
  AlertServer& operator=(const AlertServer&) = delete;

  flux::Connection connectSensorConnect(std::function<void()> callback);
  flux::Connection connectSensorDisconnect(std::function<void()> callback);
  flux::Connection connectZonesRequest(std::function<void()> callback);
  flux::Connection connectAPIVersionRequest(std::function<void()> callback);
  // The settings tree (internal form) of a "ZoneTopic" that passed the checks.
  flux::Connection connectZonesUpdate(std::function<void(SettingsManager&)> callback);
  // A field index within [0, number of evaluation fields).
  flux::Connection connectEvaluationFieldUpdate(std::function<void(int)> callback);

  // Sends the tree as JSON under "ZoneTopic".
  void publishZones(const SettingsManager& settings);
  // The framed "ZoneTopic" message of a settings text, made once and handed to publishZonesMessage as often
  // as asked (the bytes are shared, not copied).
  static std::shared_ptr<const std::vector<unsigned char>> zonesMessage(const std::string& text);
  void publishZonesMessage(std::shared_ptr<const std::vector<unsigned char>> message);
  // Sends "<field>,<result>,..." under "ViolationsTopic"; throws std::runtime_error, sending nothing, when
  // the number of results is not the zones per evaluation field.
  void publishViolations(unsigned char field, const std::vector<DetectionResult>& results);
  void publishAPIVersion(const std::string& version);

  // Stops listening and waits until no request is being handled; the destructor does it too. Not from a slot.
  void stop();

  // Clients served at once (64 unless set); applies from the next accept.
  void setMaxConnections(std::size_t count);
  // How long a client may take to send a whole message (0: no limit; see MessageServerBase::setIdleTimeout).
  void setIdleTimeout(std::chrono::milliseconds timeout);

  // The receive callback of the transport.
  void messageReceived(const std::string& topic, const std::vector<unsigned char>& payload);

  // The violations payload of publishViolations.
  std::string createViolationsPayload(unsigned char field, const std::vector<DetectionResult>& results) const;

 private:
  void updateZones(const std::string& text);

  std::unique_ptr<intercoms::MessageServerAsio> server_;
  flux::Signal<> sensorConnect_;
  flux::Signal<> sensorDisconnect_;
  flux::Signal<SettingsManager&> zonesUpdate_;
  flux::Signal<> zonesRequest_;
  flux::Signal<> apiVersionRequest_;
  flux::Signal<int> evaluationFieldUpdate_;
  std::thread thread_;
  filter::detection::ZoneDetectorSettings settings_;
};

// Reads a decimal int the way std::stoi does (leading white space, a sign, digits up to the first other
// character); false when no digit comes first or the value does not fit an int.
bool parseLeadingInt(const std::string& text, int& value);

}  // namespace vigil
}  // namespace solvane
