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

enum class Layout { Grid, Overlapping };

// Grid: ellipses of 4.24 by 5.52 m, 6.25 and 7.5 m apart, apart from each other. Overlapping: unit circles 0.05 m
// apart along a line, each over forty others (no cell of a spatial index separates them).
inline std::string zoneDocument(int zones, Layout layout = Layout::Grid) {
  namespace detection = solvane::filter::detection;
  const auto limits = crestSpanLimits();
  detection::ZoneDetector detector(limits);
  // Each field whole, one index build each.
  std::vector<std::vector<detection::Zone3dBase::Ptr>> fields;
  for (int i = 0; i < zones; ++i) {
    const int f = i / int(limits.zonesPerEvaluationField), z = i % int(limits.zonesPerEvaluationField);
    const bool grid = layout == Layout::Grid;
    const double cx = grid ? -40.123 + 6.25 * (z % 16) : -3.2 + 0.05 * z;
    const double cy = grid ? -30.654 + 7.5 * (z / 16) + 0.37 * f : 0.37 * f;
    const double rx = grid ? 2.12 : 1, ry = grid ? 2.76 : 1;
    std::vector<detection::Point> ring;
    for (int k = 0; k < 16; ++k) {
      const double a = 2 * M_PI * k / 16;
      ring.emplace_back(cx + rx * std::cos(a), cy + ry * std::sin(a));
    }
    if (z == 0) fields.emplace_back(limits.zonesPerEvaluationField);
    fields.back()[std::size_t(z)] = std::make_shared<detection::Zone3dBase>(
        std::make_shared<detection::Polygon>("Zone" + std::to_string(f) + ":" + std::to_string(z), ring), -0.25, 2.75);
  }
  for (std::size_t f = 0; f < fields.size(); ++f) {
    auto field = std::make_shared<detection::EvaluationField>(limits.zonesPerEvaluationField);
    field->name = "EvaluationField" + std::to_string(f);
    field->setZones(fields[f]);
    detector.setEvaluationField(field, int(f));
  }
  solvane::SettingsManager settings;
  detector.save(settings, detection::ZoneDetector::currentAPIVersion());
  std::ostringstream out;
  settings.saveStream(out, solvane::SettingsManager::JSON);
  return out.str();
}

}  // namespace scanora::bench
