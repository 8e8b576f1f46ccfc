#pragma once
// Scans of sites made of boxes, cast by a sensor with rings: what a sensor at a pose sees, in its own frame, as an
// organised cloud (rays that hit nothing within the range give NaN points).
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include <Eigen/Geometry>

#include "platform/pcl/point_types.h"

namespace ray_cast {

using Cloud = pcl::PointCloud<solvane::modules::PCL_PointXYZIR>;

struct Box {
  Eigen::Vector3f lo, hi;
  bool inside = false;  // seen from inside (a hall's walls, floor and ceiling), else from outside
  // Turned by `turn` about `pivot` (a ramp, a sloped ceiling); by default axis-aligned.
  Eigen::Matrix3f turn = Eigen::Matrix3f::Identity();
  Eigen::Vector3f pivot = Eigen::Vector3f::Zero();
};

// `box` turned by `deg` degrees about `axis` through `pivot`.
inline Box turned(Box box, const Eigen::Vector3f& pivot, const Eigen::Vector3f& axis, float deg) {
  box.turn = Eigen::AngleAxisf(deg * float(M_PI / 180.0), axis.normalized()).toRotationMatrix();
  box.pivot = pivot;
  return box;
}

struct Scene {
  std::vector<Box> boxes;

  // Distance along the unit ray to the first surface; infinity when nothing is hit.
  float cast(const Eigen::Vector3f& origin, const Eigen::Vector3f& direction) const {
    float best = std::numeric_limits<float>::infinity();
    for (const Box& b : boxes) {
      // In the box's own frame.
      const Eigen::Vector3f o = b.turn.transpose() * (origin - b.pivot) + b.pivot;
      const Eigen::Vector3f d = b.turn.transpose() * direction;
      float enter = -std::numeric_limits<float>::infinity(), leave = std::numeric_limits<float>::infinity();
      bool miss = false;
      for (int k = 0; k < 3 && !miss; ++k) {
        if (std::abs(d[k]) < 1e-9f) {
          miss = o[k] < b.lo[k] || o[k] > b.hi[k];
          continue;
        }
        float t1 = (b.lo[k] - o[k]) / d[k], t2 = (b.hi[k] - o[k]) / d[k];
        if (t1 > t2) std::swap(t1, t2);
        enter = std::max(enter, t1);
        leave = std::min(leave, t2);
        miss = enter > leave;
      }
      if (miss) continue;
      const float t = b.inside ? leave : enter;
      if (t > 0.0f) best = std::min(best, t);
    }
    return best;
  }
};

// A spinning sensor: `rings` rings evenly from `lowestDeg` to `highestDeg` of elevation, `columns` per turn; or
// over `fieldDeg` of azimuth about its x axis. Ranges with Gaussian noise of `rangeNoise` metres (sigma).
struct Sensor {
  int rings = 32;
  float lowestDeg = -22.5f, highestDeg = 22.5f;
  int columns = 1024;
  float range = 100.0f;
  float fieldDeg = 360.0f;
  float rangeNoise = 0.0f;
};

// `seed` draws the noise.
inline std::shared_ptr<Cloud> scan(const Scene& scene, const Sensor& sensor, const Eigen::Affine3f& pose,
                                   unsigned seed = 1) {
  auto cloud = std::make_shared<Cloud>();
  cloud->width = std::uint32_t(sensor.columns);
  cloud->height = std::uint32_t(sensor.rings);
  cloud->is_dense = false;
  cloud->points.resize(std::size_t(sensor.rings) * std::size_t(sensor.columns));
  const float k = float(M_PI / 180.0);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float span = sensor.fieldDeg >= 360.0f ? float(2.0 * M_PI) : k * sensor.fieldDeg;
  std::mt19937 draw(seed);
  std::normal_distribution<float> noise(0.0f, std::max(sensor.rangeNoise, 1e-6f));
  for (int i = 0; i < sensor.rings; ++i) {
    const float elevation =
        k * (sensor.highestDeg - (sensor.highestDeg - sensor.lowestDeg) * float(i) / float(sensor.rings - 1));
    for (int j = 0; j < sensor.columns; ++j) {
      const float azimuth = span * float(j) / float(sensor.columns) - span / 2;
      const Eigen::Vector3f d(std::cos(elevation) * std::cos(azimuth), std::cos(elevation) * std::sin(azimuth),
                              std::sin(elevation));
      float t = scene.cast(pose.translation(), pose.linear() * d);
      if (sensor.rangeNoise > 0.0f && std::isfinite(t)) t += noise(draw);
      auto& p = (*cloud)[std::size_t(i) * std::size_t(sensor.columns) + std::size_t(j)];
      p.getVector3fMap() = t <= sensor.range ? Eigen::Vector3f(t * d) : Eigen::Vector3f(nan, nan, nan);
      p.intensity = 1.0f;
      p.ring = std::uint16_t(i);
    }
  }
  return cloud;
}

}  // namespace ray_cast
