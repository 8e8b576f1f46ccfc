#pragma once
// The output pin of every zone of every evaluation field (-1: no output), for a sensor model with digital
// outputs. It is the zone library's pin store: connect() binds it to the process-wide HardwareSignals, through
// which ZoneDetector::load stores each zone's "pin", save writes it back and validate checks it.
//
//   auto pins = std::make_shared<HardwareOutputPinMappings>(detectorSettings, 3);
//   pins->allocate();
//   pins->connect();            // drops the connections of any earlier table
//   pins->set(0, 2, 1);         // field 0, zone 2 drives output 1
//
// One table at a time is bound to HardwareSignals. The bindings hold the table's contents weakly: once the
// table is destroyed they do nothing. No lock: callers serialise (the viewer uses it from its GUI thread).
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/logging_manager/logging_manager.h"
#include "zone_detector/zone_detector.h"

namespace solvane {
namespace vigil {

class HardwareOutputPinMappings : public LoggedComponent {
 public:
  HardwareOutputPinMappings(const filter::detection::ZoneDetectorSettings& settings, std::uint32_t outputPins)
      : state_(std::make_shared<State>(State{{}, settings, outputPins, logger_})) {}

  void setLogger(const Logger& logger) override;

  // One row per evaluation field, one entry per zone, every entry -1.
  void allocate();
  // Binds validate, get and set to HardwareSignals after clearing its connections; with no output pins it
  // disables HardwareSignals instead.
  void connect();

  // Accepts -1 and 0 to pins - 1; otherwise logs and throws std::runtime_error.
  void validate(int pin) const;
  // The entry of (field, zone); outside the table: the error of at() and -1.
  void get(int field, int zone, int& pin) const;
  // Stores any pin; outside the table: the error of at() and nothing stored.
  void set(int field, int zone, int pin);
  // The entry of (field, zone), or -1 with an error log when an index is outside the table.
  int at(int field, int zone) const;

  std::uint32_t outputPins() const { return state_->pins; }

 private:
  struct State {
    std::vector<std::vector<std::int32_t>> table;
    filter::detection::ZoneDetectorSettings settings;
    std::uint32_t pins;
    Logger logger;

    void validate(int pin) const;
    // The entry, or null with the error record when an index is outside the table.
    std::int32_t* entry(int field, int zone);
  };

  std::shared_ptr<State> state_;
};

}  // namespace vigil
}  // namespace solvane
