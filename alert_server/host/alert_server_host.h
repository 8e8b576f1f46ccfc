#pragma once
// The alert-server program's core: a sensor stream, its decoding, zone detection and both alert APIs.
//
//   HostOptions o;                        // topic API 4142, JSON API 4143 on 127.0.0.1, sensor 127.0.0.1:4141
//   o.sensorHost = "127.0.0.5";
//   AlertServerHost host(o);              // both APIs listen when this returns (throws when they cannot)
//   host.start();                         // streams from the sensor, retrying while it is away
//   ...
//   host.stop();
//
// Threads: the sensor client's delivery thread decodes each packet and runs detection on each completed
// revolution; the alert application's servers run their own threads. A packet or cloud that fails is logged
// (once per kind of failure in a row) and the stream goes on.
#include <memory>
#include <mutex>
#include <string>

#include "alert_server/options_parser.h"
#include "platform/logging_manager/logging_manager.h"
#include "zone_detector/zone_detector.h"

namespace solvane {
namespace modules {
class SensorPipeline;
}
namespace vigil {
class AlertSensorClient;
class VigilApplication;
}  // namespace vigil

namespace host {

struct HostOptions {
  vigil::Options alert{4142, 4143, std::string(), false, "127.0.0.1"};  // settings: defaultSettingsPath()
  std::string sensorHost = "127.0.0.1";
  std::string sensorPort = "4141";
  std::string model = "Crest Span";  // zone limits (zoneLimits)
};

// "$HOME/.config/solvane.alert_server.zones.json".
std::string defaultSettingsPath();

// Zone limits of a sensor model ("Crest Span", "Crest Span PWR", "Crest Lite", "Fjord"); false for others.
bool zoneLimits(const std::string& model, filter::detection::ZoneDetectorSettings& out);
// Digital outputs of a sensor model (3, 0, 4 and 3 for those four); -1 for others. A zone's pin from a client
// must be -1 or below it.
int outputPins(const std::string& model);

class AlertServerHost : public LoggedComponent {
 public:
  // Writes an empty zone configuration when the settings file does not exist (so the JSON API opens), then builds the
  // alert application. Throws std::runtime_error for an unknown model, a file that cannot be made or a symbolic link
  // on its path that leads to no file or is not followed (named with the reason), and what the application throws
  // (ports; a settings file that cannot be read or is refused, named with the reason: both APIs listen, or the host
  // is not made).
  explicit AlertServerHost(const HostOptions& options);
  ~AlertServerHost() override;
  AlertServerHost(const AlertServerHost&) = delete;
  AlertServerHost& operator=(const AlertServerHost&) = delete;

  void start();
  void stop();

  vigil::VigilApplication& application() { return *app_; }
  const filter::detection::ZoneDetectorSettings& zoneSettings() const { return zoneSettings_; }

 private:
  void onPacket(const std::shared_ptr<const std::vector<char>>& packet);
  void report(const std::string& what);

  HostOptions options_;
  filter::detection::ZoneDetectorSettings zoneSettings_;
  std::unique_ptr<vigil::VigilApplication> app_;
  std::unique_ptr<modules::SensorPipeline> pipeline_;
  std::unique_ptr<vigil::AlertSensorClient> sensor_;
  // Used on the delivery thread only: the last failure reported, and whether this packet failed.
  std::string lastFailure_;
  bool failed_ = false;
};

}  // namespace host
}  // namespace solvane
