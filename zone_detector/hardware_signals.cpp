/*
 * Relays zone pins between settings nodes and connected callbacks, through one process-wide object
 * with a signal for each of checking, storing and supplying. On the way in, validate() reads a pin
 * and delivers it at once, while load() only collects and setPins() delivers the collected pins
 * later. On the way out, save() asks the callbacks for the pin and writes it to the current node.
 * Deliveries run with that signal's mutex held.
 */
#include "zone_detector/hardware_signals.h"

#include <mutex>

#include "platform/settings_manager/settings_manager.h"

namespace solvane {
namespace filter {
namespace detection {

namespace {
// Holds the signal's mutex just for the count, so the number can be outdated by the time a
// delivery follows. Callers must not hold that mutex already, as std::mutex cannot be locked twice
// by one thread.
template <class S>
std::size_t slotCount(S& signal) {
  std::lock_guard<std::mutex> lock(signal.mutex());
  return signal.size();
}
}  // namespace

HardwareSignals* HardwareSignals::instance() {
  static HardwareSignals signals;
  return &signals;
}

HardwareSignals::~HardwareSignals() { clear(); }

void HardwareSignals::connectValidatePin(const std::function<void(int)>& callback) {
  // Keeping the connection is what lets clear() undo it; a callback connected straight to the
  // public signal is not recorded here and outlasts clear().
  connections.push_back(validatePinSignal.connect(callback));
}

void HardwareSignals::connectSetFieldZonePin(const std::function<void(int, int, int)>& callback) {
  connections.push_back(setFieldZonePinSignal.connect(callback));
}

void HardwareSignals::connectGetFieldZonePin(const std::function<void(int, int, int&)>& callback) {
  connections.push_back(getFieldZonePinSignal.connect(callback));
}

void HardwareSignals::clear() {
  for (auto& c : connections) c.disconnect();
  connections.clear();
}

void HardwareSignals::counts(std::size_t out[3]) const {
  // Counting locks each signal's mutex and so needs non-const access. The three locks are taken in
  // turn, so the numbers are not one snapshot.
  auto* self = const_cast<HardwareSignals*>(this);
  out[0] = slotCount(self->validatePinSignal);
  out[1] = slotCount(self->setFieldZonePinSignal);
  out[2] = slotCount(self->getFieldZonePinSignal);
}

bool HardwareSignals::all_set() const {
  std::size_t n[3];
  counts(n);
  return n[0] > 0 && n[1] > 0 && n[2] > 0;
}

bool HardwareSignals::some_set() const {
  std::size_t n[3];
  counts(n);
  return n[0] > 0 || n[1] > 0 || n[2] > 0;
}

bool HardwareSignals::all_unset() const { return !some_set(); }

void HardwareSignals::validate(SettingsManager& settings, int field, int zone) {
  if (!enabled) {
    logger_.debug() << "Hardware signals not enabled, won't validate pin";
    return;
  }
  const int count = settings.getChildCount("pin");
  const std::size_t slots = slotCount(validatePinSignal);
  LOG_TRACE(logger_) << "HardwareOutputPinMappings::validate:" << ":" << field << ":" << zone << ":" << count << ":"
                     << slots;
  // Without a connected callback the pin is not even read from the node.
  if (count > 0 && slots > 0) {
    const int pin = settings.get<int>("pin");
    LOG_TRACE(logger_) << "HardwareOutputPinMappings::validate:" << ":" << field << ":" << zone << ":" << count
                       << ":" << slots << ":" << pin;
    validatePin(pin);
  }
}

void HardwareSignals::validatePin(int pin) {
  if (!enabled) return;
  // Callbacks run under this lock, so they must not call anything that takes it again, such as
  // all_set().
  std::lock_guard<std::mutex> lock(validatePinSignal.mutex());
  validatePinSignal.deliver(pin);
}

void HardwareSignals::load(SettingsManager& settings, int field, int zone, std::vector<FieldZonePin>& pins) {
  if (!enabled) {
    logger_.debug() << "Hardware signals not enabled, won't load pin";
    return;
  }
  const int count = settings.getChildCount("pin");
  const std::size_t slots = slotCount(setFieldZonePinSignal);
  LOG_TRACE(logger_) << "HardwareOutputPinMappings::load:" << ":" << field << ":" << zone << ":" << count << ":"
                     << slots;
  if (count > 0 && slots > 0) {
    const int pin = settings.get<int>("pin");
    LOG_TRACE(logger_) << "HardwareOutputPinMappings::load:" << ":" << field << ":" << zone << ":" << count << ":"
                       << slots << ":" << pin;
    pins.push_back({field, zone, pin});
  }
}

void HardwareSignals::setPins(const std::vector<FieldZonePin>& pins) {
  if (pins.empty()) return;
  // One lock spans the whole list, which is delivered in the order it was read. `enabled` is not
  // consulted here; load() adds nothing while it is false.
  std::lock_guard<std::mutex> lock(setFieldZonePinSignal.mutex());
  for (const auto& p : pins) setFieldZonePinSignal.deliver(p.field, p.zone, p.pin);
}

void HardwareSignals::save(SettingsManager& settings, int field, int zone) {
  if (!enabled) {
    logger_.debug() << "Hardware signals not enabled, won't save pin";
    return;
  }
  const std::size_t slots = slotCount(getFieldZonePinSignal);
  LOG_TRACE(logger_) << "HardwareOutputPinMappings::save:" << ":" << field << ":" << zone << ":" << slots;
  if (slots > 0) {
    // The callbacks fill this in by reference; if none assigns it, -1 is what gets saved.
    int pin = -1;
    {
      std::lock_guard<std::mutex> lock(getFieldZonePinSignal.mutex());
      getFieldZonePinSignal.deliver(field, zone, pin);
    }
    LOG_TRACE(logger_) << "HardwareOutputPinMappings::save:" << ":" << field << ":" << zone << ":" << slots << ":"
                       << pin;
    settings.set<int>("pin", pin);
  }
}

}  // namespace detection
}  // namespace filter
}  // namespace solvane
