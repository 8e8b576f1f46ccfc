/*
 * Keeps an object's footprint polygon and its position in step. The constructor derives the
 * polygon from position, size and yaw; setOutline goes the other way and moves the position to the
 * polygon's centroid, leaving size and yaw as they were.
 */
#include "platform/core/state.h"

#include <cmath>

#include <boost/geometry.hpp>

namespace solvane::core {

State::State(const Eigen::Vector3f& position, const Eigen::Vector3f& size, float yaw,
             const Eigen::Vector3f& velocity, std::uint64_t timestamp)
    : position_(position), size_(size), velocity_(velocity), yaw_(yaw), timestamp_(timestamp) {
  buildBoxOutline();
}

void State::buildBoxOutline() {
  const double c = std::cos(double(yaw_)), s = std::sin(double(yaw_));
  const double hl = 0.5 * size_.x(), hw = 0.5 * size_.y();
  // Clockwise seen from +z: front-left, front-right, back-right, back-left.
  const double corners[4][2] = {{hl, hw}, {hl, -hw}, {-hl, -hw}, {-hl, hw}};
  outline_.clear();
  for (const auto& k : corners) {
    outline_.outer().emplace_back(position_.x() + c * k[0] - s * k[1], position_.y() + s * k[0] + c * k[1]);
  }
  boost::geometry::correct(outline_);
}

void State::setOutline(const Polygon2D& outline) {
  outline_ = outline;
  boost::geometry::correct(outline_);
  // An empty outline is stored too, but the position then stays where it was.
  if (!outline_.outer().empty()) {
    Point2D c;
    try {
      boost::geometry::centroid(outline_, c);
    } catch (const boost::geometry::centroid_exception&) {
      // If Boost finds no centroid, the first vertex stands in for it.
      c = outline_.outer().front();
    }
    position_.x() = static_cast<float>(c.x());
    position_.y() = static_cast<float>(c.y());
  }
}

}  // namespace solvane::core
