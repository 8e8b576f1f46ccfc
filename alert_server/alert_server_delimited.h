#pragma once
// The alert server's JSON API: JSON texts, each ended by the delimiter (a newline for the alert application).
//
//   client -> {"command":"select_evaluation_field","evaluationFieldIndex":1}
//   client -> {"command":"get_settings"}
//   client -> {"Settings":{"ZoneDetector":{...}}}                    (the external zone settings document)
//   server -> {"commandAck": {"command": "get_settings","success": true,"error_message": ""}}
//   server -> {"zoneViolations": {"EvaluationField": 1,"ZoneStatus": [-1,0,1,0]}}
//   server -> the settings document, compact on one line
//
// Every request is answered by an acknowledgement, and a settings request first by the settings, on the
// connection that sent it only; violations go to every client. Accepted requests leave through signals to the
// owner (the alert application), delivered on the transport's receive thread under each signal's mutex; the
// owner answers with publishZones and publishResponse from those slots. A request longer than
// kMaxRequestBytes is refused with an acknowledgement; one longer than kMaxTransportBytes ends its connection.
//
// Construct, connect the slots, then Start() (listens; throws when it cannot), Stop() or destroy.
#include <atomic>
#include <cstdint>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "alert_server/alert_server.h"
#include "flux/signal.h"
#include "platform/logging_manager/logging_manager.h"
#include "zone_detector/zone_detector.h"

namespace solvane {
class SettingsManager;
namespace intercoms {
class MessageServerDelimited;
}

namespace vigil {
namespace messaging {
inline const std::string ZONES = "zones";
inline const std::string VIOLATIONS = "violations";
inline const std::string RESPONSE = "response";
inline const std::string SELECT_EVALUATION_FIELD = "select_evaluation_field";
inline const std::string SET_SETTINGS = "set_settings";
inline const std::string GET_SETTINGS = "get_settings";
}  // namespace messaging

class AlertServerDelimited : public LoggedComponent {
 public:
  using DetectionResult = filter::detection::ZoneDetector::DetectionResult;

  AlertServerDelimited(int port, const filter::detection::ZoneDetectorSettings& settings, char delimiter,
                       const std::string& address = DEFAULT_LISTEN_ADDRESS);
  ~AlertServerDelimited() override;
  AlertServerDelimited(const AlertServerDelimited&) = delete;
  AlertServerDelimited& operator=(const AlertServerDelimited&) = delete;

  // Listens and starts serving; throws boost::system::system_error when the address cannot be bound.
  // Called once.
  void Start();
  void Stop();
  // Clients served at once (64 unless set); applies from the next accept.
  void setMaxConnections(std::size_t count);
  // How long a client may take to send a whole message (0: no limit; see MessageServerBase::setIdleTimeout).
  void setIdleTimeout(std::chrono::milliseconds timeout);

  // The internal tree of an accepted settings document.
  flux::Connection connectZonesUpdate(std::function<void(SettingsManager&)> callback);
  flux::Connection connectZonesRequest(std::function<void()> callback);
  flux::Connection connectEvaluationFieldUpdate(std::function<void(int)> callback);
  // The acknowledgement of each request, to be sent back with publishResponse.
  flux::Connection connectServerResponse(std::function<void(std::string)> callback);

  // Whether "select_evaluation_field" is accepted (true after construction).
  void setSoftwareApiEnabled(bool enabled) { softwareApiEnabled_.store(enabled); }
  bool softwareApiEnabled() const { return softwareApiEnabled_.load(); }

  // Converts the tree in place to the external form and sends it as one line. Called from a request's slot,
  // it answers that request's connection; otherwise every client.
  void publishZones(SettingsManager& settings);
  // The line publishZones sends (the tree converted in place), made once to be handed to publishZonesLine as
  // often as asked (the bytes are shared, not copied); null, with an error record, when it cannot be written.
  std::shared_ptr<const std::vector<unsigned char>> zonesLine(SettingsManager& settings) const;
  void publishZonesLine(std::shared_ptr<const std::vector<unsigned char>> line);
  void publishViolations(unsigned char field, const std::vector<DetectionResult>& results);
  // Sends the text unchanged, like publishZones to the requesting connection or to every client.
  void publishResponse(const std::string& text);

  // Texts end with the delimiter. The violations message throws std::runtime_error when the number of
  // results is not the zones per evaluation field.
  std::string createResponseMessage(bool success, const std::string& command, const std::string& error) const;
  std::string createViolationsJsonMessage(unsigned char field, const std::vector<DetectionResult>& results) const;
  // The bytes of the text in a new buffer, after a trace record "Sending '<kind>' message:".
  std::shared_ptr<std::vector<unsigned char>> getRawData(const std::string& text, const std::string& kind) const;

  // Handles one request; replies go to every client (the transport's callback also names the sender).
  void messageReceived(const std::string& topic, const std::vector<unsigned char>& payload);

 private:
  static constexpr std::uint64_t kEveryClient = 0;

  void handle(std::uint64_t sender, const std::vector<unsigned char>& payload);
  // Throws with the refusal; `command` is set as soon as it is known.
  void process(const std::vector<unsigned char>& payload, std::string& command);
  void send(const std::string& text, const std::string& kind);
  void send(std::shared_ptr<const std::vector<unsigned char>> buffer);

  std::unique_ptr<intercoms::MessageServerDelimited> server_;
  char delimiter_;
  std::atomic<bool> softwareApiEnabled_{true};
  flux::Signal<SettingsManager&> zonesUpdate_;
  flux::Signal<> zonesRequest_;
  flux::Signal<int> evaluationFieldUpdate_;
  flux::Signal<std::string> serverResponse_;
  std::thread thread_;
  filter::detection::ZoneDetectorSettings settings_;
};

}  // namespace vigil
}  // namespace solvane
