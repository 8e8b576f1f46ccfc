/*
 * Keeps a table of output pins by field and zone, and lends it to the process-wide HardwareSignals
 * through callbacks. Table, settings, pin count and a logger sit in a shared State, so the
 * callbacks and the public methods work on the same data through State::entry and State::validate.
 * Call allocate() before storing or reading pins: until then the table is empty and entry()
 * refuses each index pair.
 */
#include "alert_server/vigil_hw_pin_mapping.h"

#include <stdexcept>
#include <string>

#include "zone_detector/hardware_signals.h"

namespace solvane {
namespace vigil {

using filter::detection::HardwareSignals;

void HardwareOutputPinMappings::setLogger(const Logger& logger) {
  LoggedComponent::setLogger(logger);
  // The callbacks bound by connect() log through the copy in State, since they cannot reach
  // logger_; without this line they would keep the earlier logger.
  state_->logger = logger;
}

void HardwareOutputPinMappings::allocate() {
  auto& table = state_->table;
  table.resize(state_->settings.evaluationFieldCount);
  for (auto& row : table) row.assign(state_->settings.zonesPerEvaluationField, -1);
}

void HardwareOutputPinMappings::connect() {
  HardwareSignals* signals = HardwareSignals::instance();
  // Clearing comes before the test for zero pins, so a table without outputs also unbinds the one
  // connected before it.
  if (signals->some_set()) signals->clear();
  if (state_->pins == 0) {
    signals->enabled = false;
    return;
  }
  signals->enabled = true;
  std::weak_ptr<State> weak = state_;
  signals->connectValidatePin([weak](int pin) {
    if (auto s = weak.lock()) s->validate(pin);
  });
  // Once the table is gone the lock fails and the caller's pin is left as it was; an index outside
  // a live table gives -1.
  signals->connectGetFieldZonePin([weak](int field, int zone, int& pin) {
    if (auto s = weak.lock()) {
      const std::int32_t* e = s->entry(field, zone);
      pin = e ? *e : -1;
      LOG_TRACE(s->logger) << "HardwareOutputPinMappings::get" << ":" << field << ":" << zone << "=" << pin;
    }
  });
  signals->connectSetFieldZonePin([weak](int field, int zone, int pin) {
    if (auto s = weak.lock()) {
      if (std::int32_t* e = s->entry(field, zone)) *e = pin;
      LOG_TRACE(s->logger) << "HardwareOutputPinMappings::set" << ":" << field << ":" << zone << "=" << pin;
    }
  });
}

void HardwareOutputPinMappings::validate(int pin) const { state_->validate(pin); }

void HardwareOutputPinMappings::get(int field, int zone, int& pin) const {
  const std::int32_t* e = state_->entry(field, zone);
  pin = e ? *e : -1;
  LOG_TRACE(logger_) << "HardwareOutputPinMappings::get" << ":" << field << ":" << zone << "=" << pin;
}

void HardwareOutputPinMappings::set(int field, int zone, int pin) {
  if (std::int32_t* e = state_->entry(field, zone)) *e = pin;
  LOG_TRACE(logger_) << "HardwareOutputPinMappings::set" << ":" << field << ":" << zone << "=" << pin;
}

int HardwareOutputPinMappings::at(int field, int zone) const {
  const std::int32_t* e = state_->entry(field, zone);
  if (!e) return -1;
  LOG_TRACE(logger_) << "HardwareOutputPinMappings::get" << ":" << field << ":" << zone << "=" << *e;
  return *e;
}

void HardwareOutputPinMappings::State::validate(int pin) const {
  LOG_TRACE(logger) << "HardwareOutputPinMappings::validate" << "=" << pin;
  // The cast turns negative values into large ones, so one comparison checks both ends: with 3
  // pins, 2 passes, 3 fails, and -2 becomes 4294967294 and fails. -1 is let through first.
  if (pin == -1 || static_cast<std::uint32_t>(pin) < pins) return;
  const std::string message = "Output Pin:" + std::to_string(pin) + " must be equal to:" + std::to_string(-1) +
                              " or must be within the interval:[0.." + std::to_string(pins) + ")";
  logger.error() << message;
  throw std::runtime_error(message);
}

std::int32_t* HardwareOutputPinMappings::State::entry(int field, int zone) {
  if (field < 0 || static_cast<std::size_t>(field) >= table.size()) {
    logger.error() << "field index:" << field << " must be within the interval:[0.." << settings.evaluationFieldCount
                   << ")";
    return nullptr;
  }
  auto& row = table[static_cast<std::size_t>(field)];
  if (zone < 0 || static_cast<std::size_t>(zone) >= row.size()) {
    logger.error() << "zone index:" << zone << " must be within the interval:[0.." << settings.zonesPerEvaluationField
                   << ")";
    return nullptr;
  }
  return &row[static_cast<std::size_t>(zone)];
}

}  // namespace vigil
}  // namespace solvane
