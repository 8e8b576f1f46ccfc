#pragma once
// 2-D zone outlines: polygons, rotated rectangles and circular sectors, in metres in the sensor frame.
#include <memory>
#include <string>
#include <vector>

#include <boost/geometry/geometries/box.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>

#include "platform/logging_manager/logging_manager.h"
#include "zone_detector/point.h"

namespace solvane {
class SettingsManager;

namespace filter {
namespace detection {

using BoostPoint = boost::geometry::model::d2::point_xy<double>;
// Polygons handed to the queries: clockwise, closed (first vertex repeated at the end).
using BoostPolygon = boost::geometry::model::polygon<BoostPoint, true, true>;
// The stored outline of a Polygon: clockwise, open.
using BoostOpenPolygon = boost::geometry::model::polygon<BoostPoint, true, false>;
using BoostBox = boost::geometry::model::box<BoostPoint>;

class Zone : public LoggedComponent {
 public:
  using Ptr = std::shared_ptr<Zone>;

  explicit Zone(std::string name) : name_(std::move(name)) {}
  ~Zone() override = default;

  const std::string& name() const { return name_; }
  std::string& name() { return name_; }
  void setName(std::string name) { name_ = std::move(name); }

  virtual std::shared_ptr<Zone> makeCopy() const = 0;
  // True only for points strictly inside (rings) or inside the sector (see Sector).
  virtual bool within(const Point& point) const = 0;
  virtual bool within(const BoostPolygon& polygon) const = 0;
  virtual bool intersects(const BoostPolygon& polygon) const = 0;
  virtual bool overlaps(const BoostPolygon& polygon) const = 0;
  virtual double area() const = 0;
  virtual BoostBox envelope() const = 0;
  // Writes "shape" at the current node, then the shape node below it.
  virtual void save(SettingsManager& settings) const = 0;
  // Reads the shape node below the current node.
  virtual void load(SettingsManager& settings) = 0;
  virtual const std::string& type() const = 0;

 protected:
  std::string name_;
};

class Polygon : public Zone {
 public:
  static const std::string TYPE_NAME;  // "polygon"

  explicit Polygon(const std::string& name);
  Polygon(const std::string& name, const std::vector<Point>& points);
  Polygon(const std::string& name, SettingsManager& settings);

  std::shared_ptr<Zone> makeCopy() const override;
  bool within(const Point& point) const override;
  bool within(const BoostPolygon& polygon) const override;
  bool intersects(const BoostPolygon& polygon) const override;
  bool overlaps(const BoostPolygon& polygon) const override;
  double area() const override;
  BoostBox envelope() const override;
  void save(SettingsManager& settings) const override;
  void load(SettingsManager& settings) override;
  const std::string& type() const override { return TYPE_NAME; }

  // Appends the vertices in stored order (the vector is not cleared).
  void getPolygon(std::vector<Point>& points) const;

 protected:
  // To be called after every change of polygon_.
  void outlineChanged() { box_ = Polygon::envelope(); }

  BoostOpenPolygon polygon_;

 private:
  BoostBox box_ = Polygon::envelope();  // of polygon_
};

class Rectangle : public Polygon {
 public:
  static const std::string TYPE_NAME;  // "rectangle"

  // Exactly two opposite corners and a rotation in degrees (+x towards +y) about their centre.
  Rectangle(const std::string& name, const std::vector<Point>& corners, double rotation);
  Rectangle(const std::string& name, SettingsManager& settings);

  std::shared_ptr<Zone> makeCopy() const override;
  void save(SettingsManager& settings) const override;
  void load(SettingsManager& settings) override;
  const std::string& type() const override { return TYPE_NAME; }

  // Appends the two defining corners (not the rotated outline) and returns the rotation.
  void getRectangle(std::vector<Point>& corners, double& rotation) const;
  // Recomputes the outline from the corners and the rotation.
  void setPolygonCorners();

 private:
  double x0_ = 0.0, y0_ = 0.0;
  double x1_ = 0.0, y1_ = 0.0;
  double rotation_ = 0.0;
};

// Circular sector swept counter-clockwise from minAngle to maxAngle (radians, wrapped into [-pi, pi)).
// Angles closer than 1e-4 make the whole disc.
class Sector : public Zone {
 public:
  static const std::string TYPE_NAME;  // "sector"

  Sector(const std::string& name, double minAngle, double maxAngle, double radius);
  Sector(const std::string& name, double minAngle, double maxAngle, double radius, const Point& origin);
  Sector(const std::string& name, SettingsManager& settings);

  std::shared_ptr<Zone> makeCopy() const override;
  bool within(const Point& point) const override;
  // Every vertex of the outer ring lies in the sector.
  bool within(const BoostPolygon& polygon) const override;
  // The polygon and the sector share at least one point.
  bool intersects(const BoostPolygon& polygon) const override;
  bool overlaps(const BoostPolygon& polygon) const override;
  double area() const override;
  BoostBox envelope() const override;
  void save(SettingsManager& settings) const override;
  void load(SettingsManager& settings) override;
  const std::string& type() const override { return TYPE_NAME; }

  void getSector(double& minAngle, double& maxAngle, double& radius) const;
  void setAngles(double minAngle, double maxAngle);
  void setOrigin(double x, double y);
  const Point& origin() const { return origin_; }

  static double wrapAngle(double angle);

 private:
  bool wholeDisc() const;
  double sweep() const;

  double radius_ = 0.0;
  double minAngle_ = 0.0;
  double maxAngle_ = 0.0;
  // The angles save writes: as loaded, else the wrapped ones (for the whole disc the maximum one turn on).
  double givenMinAngle_ = 0.0;
  double givenMaxAngle_ = 0.0;
  Point origin_;
};

}  // namespace detection
}  // namespace filter
}  // namespace solvane
