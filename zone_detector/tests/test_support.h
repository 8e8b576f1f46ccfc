#pragma once
// Shared helpers of the zone library tests.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/settings_manager/settings_manager.h"
#include "zone_detector/zone_3d_base.h"

namespace zone_test {

using namespace solvane::filter::detection;

// Every test program runs with HOME in a fresh temporary directory and without XDG_CONFIG_HOME.
class TempHome : public ::testing::Environment {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/zone_detector_test.XXXXXX";
    const char* dir = mkdtemp(pattern);
    ASSERT_NE(dir, nullptr);
    home = dir;
    setenv("HOME", dir, 1);
    unsetenv("XDG_CONFIG_HOME");
  }
  void TearDown() override { std::system(("rm -rf '" + home + "'").c_str()); }
  static inline std::string home;
};

// A clockwise closed box polygon.
inline BoostPolygon box(double x0, double y0, double x1, double y1) {
  BoostPolygon p;
  p.outer() = {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}, {x0, y0}};
  return p;
}

// A clockwise square outline in a zone with the given heights.
inline Zone3dBase::Ptr squareZone(const std::string& name, double x0, double y0, double x1, double y1,
                                  double zMin = 0.0, double zMax = 20.0) {
  return std::make_shared<Zone3dBase>(
      std::make_shared<Polygon>(name, std::vector<Point>{{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}}), zMin, zMax);
}

inline std::string toJson(solvane::SettingsManager& settings) {
  std::ostringstream out;
  settings.saveStream(out, solvane::SettingsManager::JSON);
  return out.str();
}

}  // namespace zone_test
