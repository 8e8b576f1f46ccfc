#pragma once
// Device information of a TCP-family sensor, read from its device-information XML page
// (root element "DeviceInfo"), or rebuilt from a recording as a property tree of the same layout:
//   DeviceInfo.<field>                              texts such as model, serialNumber, macAddress
//   DeviceInfo.encoderTicks                         ticks per revolution
//   DeviceInfo.calibration.encoder.{amplitude,phase}
//   DeviceInfo.calibration.lasers.<xmlattr>.number  laser count
//   DeviceInfo.calibration.lasers.laser*            <xmlattr>.id and v (degrees)
#include <cstddef>
#include <istream>
#include <memory>

#include <boost/property_tree/ptree_fwd.hpp>

#include "platform/client/device_info.h"


namespace solvane {
namespace client {

class DeviceInfoLegacy : public DeviceInfo {
 public:
  // Largest document read (bytes).
  static constexpr std::size_t kMaxDocumentSize = 1 << 20;

  DeviceInfoLegacy();
  explicit DeviceInfoLegacy(const boost::property_tree::ptree& tree);
  ~DeviceInfoLegacy() override;

  // Reads the XML document; false (and nothing changed) when it is too large, not XML or has no
  // "DeviceInfo" root. DTDs and entities are not processed.
  bool retrieveDeviceInfoFromString(std::istream& in);

  std::string infoValue(const std::string& key) const override;
  bool encoderTicks(std::optional<std::uint64_t>& ticks) const override;
  bool calibration(std::vector<float>& angles) const override;
  bool encoderParameters(std::optional<EncoderParameters>& params) const override;
  // False for an empty address or when no document has been read.
  bool setupHost(const std::string& ip) override;

  const boost::property_tree::ptree& tree() const;

 private:
  void fillProperties();
  std::unique_ptr<boost::property_tree::ptree> tree_;
};

}  // namespace client
}  // namespace solvane
