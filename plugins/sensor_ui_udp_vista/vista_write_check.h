#pragma once
// Whether the values of a configuration write show in what the sensor reports afterwards.
//
//   VistaWriteCheck check(request.configuration);          // after the driver said "Write success"
//   ... each time the driver's properties are looked at:
//   if (check.takenBy(props)) done();
//   else if (elapsed > check.allowedTime()) warn(check.notTaken(props));
//
// A sensor takes a write when it likes: the driver's "Write success" only says that the packet went out.
// The frame rate shows in the driver's properties with the next health report (about a second); the
// addresses only when the sensor restarts after an address write (nine device-info packets later).
// No window, no thread of its own.
#include <chrono>
#include <string>
#include <vector>

#include "platform/client/io_client.h"

class VistaWriteCheck {
 public:
  VistaWriteCheck() = default;
  // Keys of the write: "motorSpeed" (int, Hz), "new_host", "target", "mask" (text); others are not checked.
  explicit VistaWriteCheck(const solvane::client::IO_Client::ConfigMap& written);

  bool empty() const { return values_.empty(); }
  // Every written value shows in the reported properties.
  bool takenBy(const solvane::client::IO_Client::PropertyMap& reported) const;
  // One line per written value that does not show, e.g. "Frame rate 20 Hz did not take: the sensor reports
  // 10 Hz"; empty when all do.
  std::string notTaken(const solvane::client::IO_Client::PropertyMap& reported) const;
  // How long the sensor is given: longer when it has to restart for an address.
  std::chrono::milliseconds allowedTime() const;

  static constexpr const char* kWaiting = "Waiting for the sensor to report the written values";
  static constexpr const char* kTaken = "The sensor reports the written values";

 private:
  struct Value {
    const char* property;  // where the driver publishes what the sensor reports
    const char* name;      // what the user calls it
    const char* unit;      // "" or " Hz"
    std::string text;      // the written value as the driver publishes it
  };
  std::vector<Value> values_;
  bool address_ = false;
};
