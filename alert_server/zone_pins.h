#pragma once
// The "pin" of each zone as a configuration gave it (private to the alert server library). The alert server
// has no outputs, so no pin table is bound to the zone library's pin hooks and the detector's save leaves
// pins out; the application keeps them here and writes them back into what it saves.
//
//   ZonePins pins = ZonePins::read(settings);   // internal tree, "Settings" current
//   detector.save(saved, version);
//   pins.write(saved);                          // "pin" after the "index" of each zone that had one
#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace solvane {
class SettingsManager;
namespace filter {
namespace detection {
struct ZoneDetectorSettings;
}
}  // namespace filter

namespace vigil {

class ZonePins {
 public:
  // The pins of "ZoneDetector.EvaluationField.Zone" below the current node, by field and zone index. Zones
  // without a readable index are skipped.
  static ZonePins read(const SettingsManager& settings);
  // Puts each kept pin into the zone node of the same field and zone index below the current node, right
  // after its "index", unless that zone has a "pin" already.
  void write(SettingsManager& settings) const;
  bool empty() const { return pins_.empty(); }
  // Throws std::invalid_argument "Invalid settings received. " and the pin map's refusal for the first pin
  // that is not -1 or one of `outputs` pins (or not a number).
  void check(const filter::detection::ZoneDetectorSettings& limits, std::uint32_t outputs) const;

 private:
  std::map<std::pair<int, int>, std::string> pins_;
};

}  // namespace vigil
}  // namespace solvane
