#pragma once
// Process-wide hooks through which the owner of the output pin table checks, stores and supplies the
// "pin" of each zone node while zone settings are validated, loaded and saved.
#include <functional>
#include <vector>

#include "flux/signal.h"
#include "platform/logging_manager/logging_manager.h"

namespace solvane {
class SettingsManager;

namespace filter {
namespace detection {

class HardwareSignals : public LoggedComponent {
 public:
  static HardwareSignals* instance();

  void connectValidatePin(const std::function<void(int)>& callback);
  void connectSetFieldZonePin(const std::function<void(int, int, int)>& callback);
  void connectGetFieldZonePin(const std::function<void(int, int, int&)>& callback);
  // Disconnects every callback connected through this object.
  void clear();

  bool all_set() const;
  bool some_set() const;
  bool all_unset() const;

  // A zone's pin, read while zone settings load.
  struct FieldZonePin {
    int field;
    int zone;
    int pin;
  };

  // The zone node is the settings object's current node.
  void validate(SettingsManager& settings, int field, int zone);
  // Reads the zone's pin into pins (with a set hook connected); setPins() hands them over once the whole
  // load has succeeded, so a failed load gives the hooks nothing.
  void load(SettingsManager& settings, int field, int zone, std::vector<FieldZonePin>& pins);
  void setPins(const std::vector<FieldZonePin>& pins);
  // The check of validate() for a pin read without the hooks (ZoneDetector::loadReturningPins): nothing while
  // disabled or without a check connected, else the check's exception for a pin it refuses.
  void validatePin(int pin);
  void save(SettingsManager& settings, int field, int zone);

  ~HardwareSignals() override;

  flux::Signal<int> validatePinSignal;
  flux::Signal<int, int, int> setFieldZonePinSignal;
  flux::Signal<int, int, int&> getFieldZonePinSignal;
  std::vector<flux::Connection> connections;
  bool enabled = true;

 private:
  HardwareSignals() = default;
  // Slot counts in the order validate, set, get.
  void counts(std::size_t out[3]) const;
};

}  // namespace detection
}  // namespace filter
}  // namespace solvane
