#pragma once
// A large zone configuration for the load benchmarks: `zones` polygons of 16 points filling the evaluation fields
// of the Crest Span limits (8 fields of 128 zones) in order, as the internal settings text a sensor sends.
// 663 zones give about 500 kB, under the 512 000-byte limit.
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "platform/settings_manager/settings_manager.h"
#include "zone_detector/zone_detector.h"

namespace scanora::bench {

inline solvane::filter::detection::ZoneDetectorSettings crestSpanLimits() { return {8, 128, 32, 1000}; }

inline std::string zoneDocument(int zones) {
  namespace detection = solvane::filter::detection;
  const auto limits = crestSpanLimits();
  detection::ZoneDetector detector(limits);
  for (int i = 0; i < zones; ++i) {
    const int f = i / int(limits.zonesPerEvaluationField), z = i % int(limits.zonesPerEvaluationField);
    const double cx = -40.123 + 6.25 * (z % 16), cy = -30.654 + 7.5 * (z / 16) + 0.37 * f;
    std::vector<detection::Point> ring;
    for (int k = 0; k < 16; ++k) {
      const double a = 2 * M_PI * k / 16;
      ring.emplace_back(cx + 2.12 * std::cos(a), cy + 2.76 * std::sin(a));
    }
    detector.setZone(std::make_shared<detection::Zone3dBase>(
                         std::make_shared<detection::Polygon>("Zone" + std::to_string(f) + ":" + std::to_string(z), ring),
                         -0.25, 2.75),
                     f, z);
  }
  solvane::SettingsManager settings;
  detector.save(settings, detection::ZoneDetector::currentAPIVersion());
  std::ostringstream out;
  settings.saveStream(out, solvane::SettingsManager::JSON);
  return out.str();
}

}  // namespace scanora::bench
