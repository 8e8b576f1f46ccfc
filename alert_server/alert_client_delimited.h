#pragma once
// Client of the alert server's JSON API: selects the evaluation field and receives each frame's violations.
//
//   AlertClientDelimited client("127.0.0.1", 4143, '\n', detectorSettings);
//   client.connectViolationsReceived([](int field, std::vector<DetectionResult> results) { ... });
//   client.Start();                     // connects in the background, reconnects after a loss
//   client.uploadEvaluationField(2);    // {"command":"select_evaluation_field","evaluationFieldIndex":2}
//   client.Stop();
//
// Threads: the transport client runs on the client thread; both signals are delivered on the transport's
// threads under their own mutex. Every other server message (acknowledgements, settings) and every
// malformed one is logged and dropped. Stop() must not be called from a subscriber; uploadEvaluationField may
// run on any thread, also during Stop().
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/optional.hpp>

#include "flux/signal.h"
#include "platform/logging_manager/logging_manager.h"
#include "zone_detector/zone_detector.h"

namespace solvane {
namespace intercoms {
class IMessageClient;
}

namespace vigil {

enum AlertCommand { SELECT_EVALUATION_FIELD_COMMAND = 0 };

class AlertClientDelimited : public LoggedComponent {
 public:
  using DetectionResult = filter::detection::ZoneDetector::DetectionResult;

  // Resolves the host at once (throws boost::system::system_error when it cannot).
  AlertClientDelimited(const std::string& host, int port, char delimiter,
                       const filter::detection::ZoneDetectorSettings& settings);
  ~AlertClientDelimited() override;
  AlertClientDelimited(const AlertClientDelimited&) = delete;
  AlertClientDelimited& operator=(const AlertClientDelimited&) = delete;

  void Start();
  // Final: the client cannot be started again.
  void Stop();

  void uploadEvaluationField(int index);
  // The selection message for command 0 (the index must be given), "{}" for any other; both end with the
  // delimiter.
  std::string createJsonMessage(AlertCommand command, const boost::optional<int>& index) const;
  std::shared_ptr<std::vector<unsigned char>> getRawData(const std::string& text, const std::string& kind) const;
  void subscribeZones();

  flux::Connection connectConnectionStateChanged(std::function<void(bool)> callback);
  flux::Connection connectViolationsReceived(std::function<void(int, std::vector<DetectionResult>)> callback);

 private:
  void received(const std::vector<unsigned char>& payload);

  flux::Signal<int, std::vector<DetectionResult>> violations_;
  flux::Signal<bool> connectionState_;
  // Guards client_: Stop() takes it away while another thread may be sending.
  std::mutex client_mutex_;
  std::unique_ptr<intercoms::IMessageClient> client_;
  char delimiter_;
  std::thread thread_;
  filter::detection::ZoneDetectorSettings settings_;
};

}  // namespace vigil
}  // namespace solvane
