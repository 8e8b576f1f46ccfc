#pragma once
// The state of one tracked object: where it is, how big, which way it faces and how it moves.
#include <cstdint>

#include <Eigen/Core>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>

namespace solvane::core {

class State {
 public:
  using Point2D = boost::geometry::model::d2::point_xy<double>;
  // Clockwise and closed (the first vertex repeated at the end): Boost.Geometry's default polygon.
  using Polygon2D = boost::geometry::model::polygon<Point2D>;

  EIGEN_MAKE_ALIGNED_OPERATOR_NEW

  // An empty state at the origin: size 0, no outline.
  State() = default;
  // A box of `size` (length along the heading, width, height) centred at `position`, turned by `yaw`
  // (radians, from +x toward +y). The outline is the box's footprint.
  State(const Eigen::Vector3f& position, const Eigen::Vector3f& size, float yaw,
        const Eigen::Vector3f& velocity = Eigen::Vector3f::Zero(), std::uint64_t timestamp = 0);

  const Eigen::Vector3f& position() const { return position_; }
  const Eigen::Vector3f& size() const { return size_; }
  const Eigen::Vector3f& velocity() const { return velocity_; }
  float yaw() const { return yaw_; }
  std::uint64_t timestamp() const { return timestamp_; }

  void setVelocity(const Eigen::Vector3f& v) { velocity_ = v; }
  void setTimestamp(std::uint64_t t) { timestamp_ = t; }

  // Replaces the outline by any polygon (corrected to clockwise and closed); the position's x and y move to
  // its centroid, the z stays.
  void setOutline(const Polygon2D& outline);

  // The footprint on the ground plane.
  const Polygon2D& getBoostPolygon() const { return outline_; }
  // The x and y of the position: the centre of the footprint.
  Eigen::Vector2f centroid2D() const { return position_.head<2>(); }

 private:
  void buildBoxOutline();

  Eigen::Vector3f position_ = Eigen::Vector3f::Zero();
  Eigen::Vector3f size_ = Eigen::Vector3f::Zero();
  Eigen::Vector3f velocity_ = Eigen::Vector3f::Zero();
  float yaw_ = 0.0f;
  std::uint64_t timestamp_ = 0;
  Polygon2D outline_;
};

}  // namespace solvane::core
