#pragma once
// Colours points by their ring field through a table ring -> red, green, blue.
#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "platform/pcl/point_color_mapper.h"
#include "platform/pcl/point_types.h"

namespace solvane {
namespace modules {

class RingColorMapper : public PointColorMapper<PCL_PointXYZIR> {
 public:
  using ColorMap = std::map<int, std::array<std::uint8_t, 3>>;
  // Colour of rings the table does not hold.
  static constexpr std::array<std::uint8_t, 3> kUnmappedColor{{200, 200, 200}};

  RingColorMapper(const PointCloudConstPtr& cloud, const ColorMap& colors);

  void getPointColor(const PCL_PointXYZIR& point, std::uint8_t& red, std::uint8_t& green,
                     std::uint8_t& blue) const override;
  bool hasColorMapper() const override { return true; }
  const ColorMap& colors() const { return colors_; }

  // Default tables: a hue sweep over 128 rings (TCP sensors) or 32 rings (driver sensors); the daylight
  // tables are darker so that they read on a light background.
  static ColorMap getDefaultColorMap();
  static ColorMap getDaylightDefaultColorMap();
  static ColorMap getUdpSensorDefaultColorMap();
  static ColorMap getUdpSensorDaylightDefaultColorMap();

 private:
  ColorMap colors_;
  // colors_ as a table indexed by ring, for the per-point lookup of every frame.
  std::vector<std::array<std::uint8_t, 3>> byRing_;
};

}  // namespace modules
}  // namespace solvane
