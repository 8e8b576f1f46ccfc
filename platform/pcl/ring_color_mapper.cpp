#include "platform/pcl/ring_color_mapper.h"

#include <cmath>

namespace solvane {
namespace modules {

constexpr std::array<std::uint8_t, 3> RingColorMapper::kUnmappedColor;

namespace {

// Hue sweep from red (0 degrees) to magenta (300 degrees) at the given value.
RingColorMapper::ColorMap sweep(int count, double value) {
  RingColorMapper::ColorMap map;
  for (int i = 0; i < count; ++i) {
    const double h = 300.0 * i / (count > 1 ? count - 1 : 1) / 60.0;
    const double x = 1.0 - std::fabs(std::fmod(h, 2.0) - 1.0);
    double r = 0, g = 0, b = 0;
    switch (static_cast<int>(h)) {
      case 0: r = 1, g = x; break;
      case 1: r = x, g = 1; break;
      case 2: g = 1, b = x; break;
      case 3: g = x, b = 1; break;
      case 4: r = x, b = 1; break;
      default: r = 1, b = x; break;
    }
    auto byte = [&](double c) { return static_cast<std::uint8_t>(std::lround(c * value * 255.0)); };
    map[i] = {{byte(r), byte(g), byte(b)}};
  }
  return map;
}

}  // namespace

RingColorMapper::RingColorMapper(const PointCloudConstPtr& cloud, const ColorMap& colors) : colors_(colors) {
  setInputCloud(cloud);
}

void RingColorMapper::getPointColor(const PCL_PointXYZIR& point, std::uint8_t& red, std::uint8_t& green,
                                    std::uint8_t& blue) const {
  auto it = colors_.find(point.ring);
  const auto& c = it == colors_.end() ? kUnmappedColor : it->second;
  red = c[0];
  green = c[1];
  blue = c[2];
}

RingColorMapper::ColorMap RingColorMapper::getDefaultColorMap() { return sweep(128, 1.0); }
RingColorMapper::ColorMap RingColorMapper::getDaylightDefaultColorMap() { return sweep(128, 0.6); }
RingColorMapper::ColorMap RingColorMapper::getUdpSensorDefaultColorMap() { return sweep(32, 1.0); }
RingColorMapper::ColorMap RingColorMapper::getUdpSensorDaylightDefaultColorMap() { return sweep(32, 0.6); }

}  // namespace modules
}  // namespace solvane
