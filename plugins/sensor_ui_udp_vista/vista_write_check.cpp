/*
 * Keeps the written values as text, each paired with the property that should later show it. The
 * constructor translates write keys into property names; takenBy() and notTaken() then compare by
 * exact text.
 */
#include "plugins/sensor_ui_udp_vista/vista_write_check.h"

namespace {

using Properties = solvane::client::IO_Client::PropertyMap;

// A property not yet published reads as empty text, which notTaken() words as "nothing".
std::string reportedValue(const Properties& reported, const char* key) {
  const auto it = reported.find(key);
  return it == reported.end() ? std::string() : it->second;
}

}  // namespace

VistaWriteCheck::VistaWriteCheck(const solvane::client::IO_Client::ConfigMap& written) {
  // In the order of the form: own address, target, mask, frame rate.
  static const struct {
    const char* key;
    const char* property;
    const char* name;
  } addresses[] = {{"new_host", "own_host_ip", "Lidar IP"},
                   {"target", "target", "Destination IP"},
                   {"mask", "mask", "Subnet Mask"}};
  for (const auto& a : addresses) {
    const auto it = written.find(a.key);
    if (it == written.end()) continue;
    // The pointer form of get gives null instead of throwing, so an entry of another type is
    // passed over.
    if (const auto* text = boost::get<std::string>(&it->second)) {
      values_.push_back({a.property, a.name, "", *text});
      address_ = true;
    }
  }
  const auto speed = written.find("motorSpeed");
  if (speed != written.end()) {
    // A rate of 20 is kept as "20"; a report of "20.0" would not match.
    if (const auto* hz = boost::get<int>(&speed->second)) values_.push_back({"frame_rate", "Frame rate", " Hz", std::to_string(*hz)});
  }
}

bool VistaWriteCheck::takenBy(const Properties& reported) const {
  // With no values to check the answer is true.
  for (const auto& v : values_)
    if (reportedValue(reported, v.property) != v.text) return false;
  return true;
}

std::string VistaWriteCheck::notTaken(const Properties& reported) const {
  std::string lines;
  for (const auto& v : values_) {
    const std::string now = reportedValue(reported, v.property);
    if (now == v.text) continue;
    // The break goes before every line but the first, so the text has no trailing newline.
    if (!lines.empty()) lines += "\n";
    lines += std::string(v.name) + " " + v.text + v.unit + " did not take: the sensor reports " +
             (now.empty() ? std::string("nothing") : now + v.unit);
  }
  return lines;
}

std::chrono::milliseconds VistaWriteCheck::allowedTime() const {
  return address_ ? std::chrono::milliseconds(15000) : std::chrono::milliseconds(5000);
}
