/*
 * Fills a synthetic scan ring by ring, lowest elevation first, and returns it shared and
 * read-only; a fixed seed repeats the same noise with the same standard library.
 */
#pragma once
// A room-sized scan for the view benchmarks: n points on `rings` rings, walls 10 m around, noise on the range.
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>

#include <pcl/point_cloud.h>

#include "platform/pcl/point_types.h"

namespace scanora::bench {

inline std::shared_ptr<const pcl::PointCloud<solvane::modules::PCL_PointXYZIR>> makeRoomCloud(std::size_t n,
                                                                                              unsigned seed,
                                                                                              unsigned rings) {
  auto cloud = std::make_shared<pcl::PointCloud<solvane::modules::PCL_PointXYZIR>>();
  cloud->resize(n);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
  // Rounding up past n / rings keeps every ring index below rings: 100 points on 16 rings give 7
  // per ring, so the last point lands on ring 14, where 6 per ring would reach 16.
  const std::size_t perRing = n / rings + 1;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned ring = unsigned(i / perRing);
    // Spreads the rings evenly from -25 to +15 degrees, then converts to radians.
    const float elevation = (-25.0f + 40.0f * ring / float(rings - 1)) * float(M_PI) / 180.0f;
    const float azimuth = 2.0f * float(M_PI) * float(i % perRing) / float(perRing);
    const float range = 10.0f + noise(rng);
    solvane::modules::PCL_PointXYZIR& p = (*cloud)[i];
    p.x = range * std::cos(elevation) * std::cos(azimuth);
    p.y = range * std::cos(elevation) * std::sin(azimuth);
    p.z = range * std::sin(elevation);
    // Homogeneous coordinate, which PCL expects to be 1 in 4x4 transforms.
    p.data[3] = 1.0f;
    p.intensity = float(i % 255);
    p.ring = std::uint16_t(ring);
  }
  return cloud;
}

}  // namespace scanora::bench
