#include "platform/pcl/ring_color_mapper.h"

#include <cmath>
#include <iterator>
#include <limits>

namespace solvane {
namespace modules {

constexpr std::array<std::uint8_t, 3> RingColorMapper::kUnmappedColor;

namespace {

double toLinear(double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

double luminance(double r, double g, double b) {
  return 0.2126 * toLinear(r) + 0.7152 * toLinear(g) + 0.0722 * toLinear(b);
}

// Mixes a colour (channels 0 to 1) towards white, just enough to reach the given relative luminance.
void lighten(double& r, double& g, double& b, double minLuminance) {
  if (luminance(r, g, b) >= minLuminance) return;
  double lo = 0, hi = 1;
  for (int i = 0; i < 20; ++i) {
    const double t = (lo + hi) / 2;
    (luminance(r + t * (1 - r), g + t * (1 - g), b + t * (1 - b)) >= minLuminance ? hi : lo) = t;
  }
  r += hi * (1 - r);
  g += hi * (1 - g);
  b += hi * (1 - b);
}

// Hue sweep from red (0 degrees) to magenta (300 degrees) at the given value; colours darker than minLuminance
// (the deep blues) are lightened to it.
RingColorMapper::ColorMap sweep(int count, double value, double minLuminance = 0) {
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
    r *= value, g *= value, b *= value;
    lighten(r, g, b, minLuminance);
    auto byte = [](double c) { return static_cast<std::uint8_t>(std::lround(c * 255.0)); };
    map[i] = {{byte(r), byte(g), byte(b)}};
  }
  return map;
}

}  // namespace

RingColorMapper::RingColorMapper(const PointCloudConstPtr& cloud, const ColorMap& colors) : colors_(colors) {
  setInputCloud(cloud);
  // Rings a point can have, up to the table's last one; the others and the gaps take the unmapped colour.
  constexpr int kLastRing = std::numeric_limits<decltype(PCL_PointXYZIR::ring)>::max();
  auto last = colors_.upper_bound(kLastRing);
  if (last == colors_.begin() || std::prev(last)->first < 0) return;
  byRing_.assign(std::size_t(std::prev(last)->first) + 1, kUnmappedColor);
  for (auto it = colors_.lower_bound(0); it != last; ++it) byRing_[std::size_t(it->first)] = it->second;
}

void RingColorMapper::getPointColor(const PCL_PointXYZIR& point, std::uint8_t& red, std::uint8_t& green,
                                    std::uint8_t& blue) const {
  const auto& c = point.ring < byRing_.size() ? byRing_[point.ring] : kUnmappedColor;
  red = c[0];
  green = c[1];
  blue = c[2];
}

// Every ring stands out at least 3:1 from the view's background: on the dark one the deep blues are lightened,
// on the day-light one every hue is dark enough (yellow is the lightest).
constexpr double kDarkMinLuminance = 0.125;
constexpr double kDaylightValue = 0.45;

RingColorMapper::ColorMap RingColorMapper::getDefaultColorMap() { return sweep(128, 1.0, kDarkMinLuminance); }
RingColorMapper::ColorMap RingColorMapper::getDaylightDefaultColorMap() { return sweep(128, kDaylightValue); }
RingColorMapper::ColorMap RingColorMapper::getUdpSensorDefaultColorMap() { return sweep(32, 1.0, kDarkMinLuminance); }
RingColorMapper::ColorMap RingColorMapper::getUdpSensorDaylightDefaultColorMap() { return sweep(32, kDaylightValue); }

}  // namespace modules
}  // namespace solvane
