#pragma once
// Organised scans of a synthetic room cast from a sensor pose, for tests and benchmarks.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include <Eigen/Geometry>
#include <pcl/point_cloud.h>

namespace scanora_test {

struct Box {
  Eigen::Vector3f lo, hi;
};

// A room of 12 x 8 x 4 m around the origin (floor at z = -1.5) with a few boxes that pin every axis.
struct Room {
  Box walls{{-6.0f, -4.0f, -1.5f}, {6.0f, 4.0f, 2.5f}};
  std::vector<Box> obstacles{
      {{2.0f, 1.0f, -1.5f}, {3.0f, 2.5f, 0.0f}},
      {{-3.0f, -3.0f, -1.5f}, {-2.0f, -2.0f, 1.0f}},
      {{0.5f, -3.0f, -1.5f}, {1.0f, -2.5f, 2.5f}},
      {{-5.0f, 2.0f, -1.5f}, {-4.0f, 3.5f, -0.5f}},
  };

  // Distance along the ray to the first surface; infinity when nothing is hit.
  float cast(const Eigen::Vector3f& o, const Eigen::Vector3f& d) const {
    float best = std::numeric_limits<float>::infinity();
    // Inside the walls: the nearest exit.
    for (int k = 0; k < 3; ++k) {
      if (d[k] > 1e-9f) best = std::min(best, (walls.hi[k] - o[k]) / d[k]);
      if (d[k] < -1e-9f) best = std::min(best, (walls.lo[k] - o[k]) / d[k]);
    }
    for (const Box& b : obstacles) {
      float tmin = 0.0f, tmax = std::numeric_limits<float>::infinity();
      bool miss = false;
      for (int k = 0; k < 3 && !miss; ++k) {
        if (std::abs(d[k]) < 1e-9f) {
          if (o[k] < b.lo[k] || o[k] > b.hi[k]) miss = true;
          continue;
        }
        float t1 = (b.lo[k] - o[k]) / d[k], t2 = (b.hi[k] - o[k]) / d[k];
        if (t1 > t2) std::swap(t1, t2);
        tmin = std::max(tmin, t1);
        tmax = std::min(tmax, t2);
        if (tmin > tmax) miss = true;
      }
      if (!miss && tmin > 0.0f) best = std::min(best, tmin);
    }
    return best;
  }
};

// The scan a sensor at `pose` (sensor to room) sees, in the sensor's frame: `rows` rings from -30 to +30
// degrees elevation, `cols` columns over the full turn.
template <typename PointT>
typename pcl::PointCloud<PointT>::Ptr scanRoom(const Room& room, const Eigen::Affine3f& pose, int rows, int cols) {
  auto cloud = std::make_shared<pcl::PointCloud<PointT>>();
  cloud->width = static_cast<std::uint32_t>(cols);
  cloud->height = static_cast<std::uint32_t>(rows);
  cloud->points.resize(static_cast<std::size_t>(rows) * cols);
  cloud->is_dense = true;
  const Eigen::Vector3f o = pose.translation();
  const Eigen::Matrix3f r = pose.linear();
  for (int i = 0; i < rows; ++i) {
    const float elev = float(M_PI / 6.0) * (1.0f - 2.0f * float(i) / float(rows - 1));
    for (int j = 0; j < cols; ++j) {
      const float az = float(2.0 * M_PI) * float(j) / float(cols) - float(M_PI);
      const Eigen::Vector3f ds(std::cos(elev) * std::cos(az), std::cos(elev) * std::sin(az), std::sin(elev));
      const float t = room.cast(o, r * ds);
      PointT& p = (*cloud)[static_cast<std::size_t>(i) * cols + j];
      const Eigen::Vector3f s = t * ds;
      p.x = s.x();
      p.y = s.y();
      p.z = s.z();
    }
  }
  return cloud;
}

inline Eigen::Affine3f makePose(float x, float y, float z, float yawDeg, float pitchDeg = 0, float rollDeg = 0) {
  const float k = float(M_PI / 180.0);
  Eigen::Affine3f a = Eigen::Affine3f::Identity();
  a.translation() << x, y, z;
  a.linear() = (Eigen::AngleAxisf(yawDeg * k, Eigen::Vector3f::UnitZ()) *
                Eigen::AngleAxisf(pitchDeg * k, Eigen::Vector3f::UnitY()) *
                Eigen::AngleAxisf(rollDeg * k, Eigen::Vector3f::UnitX()))
                   .toRotationMatrix();
  return a;
}

// Rotation angle of a 3x3 rotation block, in degrees.
inline double angleDeg(const Eigen::Matrix3f& r) {
  const double c = std::clamp((double(r.trace()) - 1.0) / 2.0, -1.0, 1.0);
  return std::acos(c) * 180.0 / M_PI;
}

}  // namespace scanora_test
