/*
 * Answers the typed queries from values stored beforehand through the setters, and text queries
 * from the guarded property map.
 */
#include "platform/client/device_info_driver.h"

namespace solvane {
namespace client {

DeviceInfoDriver::DeviceInfoDriver(const std::string& host) : DeviceInfo(host) {}

std::string DeviceInfoDriver::infoValue(const std::string& key) const { return property(key); }

bool DeviceInfoDriver::encoderTicks(std::optional<std::uint64_t>& ticks) const {
  // The argument is overwritten even when the answer is false, so a caller's earlier value is
  // cleared if no ticks are stored.
  ticks = encoderTicks_;
  return encoderTicks_.has_value();
}

bool DeviceInfoDriver::calibration(std::vector<float>& angles) const {
  angles = calibration_;
  return true;
}

bool DeviceInfoDriver::encoderParameters(std::optional<EncoderParameters>& params) const {
  params = encoderParams_;
  return encoderParams_.has_value();
}

bool DeviceInfoDriver::setupHost(const std::string& ip) { return DeviceInfo::setupHost(ip); }

}  // namespace client
}  // namespace solvane
