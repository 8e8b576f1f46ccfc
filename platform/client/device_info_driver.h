#pragma once
// Device information of a sensor served by a driver plug-in: the driver fills the property map and may
// store calibration values.
#include "platform/client/device_info.h"

namespace solvane {
namespace client {

class DeviceInfoDriver : public DeviceInfo {
 public:
  explicit DeviceInfoDriver(const std::string& host = std::string());

  // Property of the same key.
  std::string infoValue(const std::string& key) const override;
  bool encoderTicks(std::optional<std::uint64_t>& ticks) const override;
  // Copies the stored angles; true even when none are stored.
  bool calibration(std::vector<float>& angles) const override;
  bool encoderParameters(std::optional<EncoderParameters>& params) const override;
  bool setupHost(const std::string& ip) override;

  void setCalibration(std::vector<float> angles) { calibration_ = std::move(angles); }
  void setEncoderTicks(std::optional<std::uint64_t> ticks) { encoderTicks_ = ticks; }
  void setEncoderParameters(std::optional<EncoderParameters> params) { encoderParams_ = params; }

 private:
  std::vector<float> calibration_;
  std::optional<std::uint64_t> encoderTicks_;
  std::optional<EncoderParameters> encoderParams_;
};

}  // namespace client
}  // namespace solvane
