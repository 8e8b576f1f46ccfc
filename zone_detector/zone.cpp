/*
 * Answers containment, intersection, overlap, area and bounding-box queries for 2-D outlines, and
 * writes them to and reads them from settings. Polygon and Rectangle share one Boost ring:
 * Rectangle keeps two corners and a rotation as its source data, derives four vertices from them
 * and inherits the queries. Sector has no ring and computes from its origin, radius and wrapped
 * angles, while a second pair of angles is kept for saving. A change of the ring must be followed
 * by outlineChanged, because the point query first rejects against the cached box.
 */
#include "zone_detector/zone.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

// Boost.Geometry's relate code trips -Wmaybe-uninitialized inside its own headers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/geometry/algorithms/area.hpp>
#include <boost/geometry/algorithms/covered_by.hpp>
#include <boost/geometry/algorithms/intersects.hpp>
#include <boost/geometry/algorithms/overlaps.hpp>
#include <boost/geometry/algorithms/within.hpp>
#include <boost/geometry/geometries/segment.hpp>
#pragma GCC diagnostic pop

#include "zone_detector/settings_path.h"
#include "zone_detector/zone_number.h"

namespace bg = boost::geometry;

namespace solvane {
namespace filter {
namespace detection {

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;
// In radians, and compared after wrapping: a range of -pi to pi wraps to -pi twice, so it counts
// as a full turn.
constexpr double kSameAngle = 1e-4;

// Minimum above maximum, so the first vertex merged in replaces all four bounds. For an empty ring
// the box stays inverted and no finite point can pass the box check in Polygon::within.
BoostBox invertedBox() { return BoostBox(BoostPoint(DBL_MAX, DBL_MAX), BoostPoint(-DBL_MAX, -DBL_MAX)); }
}  // namespace

// These strings are stored as the "shape" value by save, so changing one changes the saved format.
const std::string Polygon::TYPE_NAME = "polygon";
const std::string Rectangle::TYPE_NAME = "rectangle";
const std::string Sector::TYPE_NAME = "sector";

// ---- Polygon ----

Polygon::Polygon(const std::string& name) : Zone(name) {}

// Takes the points as they come: the ring type is clockwise and open, so they should be given in
// that order without repeating the first vertex. Nothing here reorders or closes them.
Polygon::Polygon(const std::string& name, const std::vector<Point>& points) : Zone(name) {
  auto& ring = polygon_.outer();
  ring.reserve(points.size());
  for (const auto& p : points) ring.emplace_back(p.x(), p.y());
  outlineChanged();
}

// A virtual call in a constructor does not reach a derived class, so this runs Polygon::load even
// while a derived object is being built.
Polygon::Polygon(const std::string& name, SettingsManager& settings) : Zone(name) { load(settings); }

std::shared_ptr<Zone> Polygon::makeCopy() const {
  std::vector<Point> points;
  getPolygon(points);
  return std::make_shared<Polygon>(name_, points);
}

bool Polygon::within(const Point& point) const {
  if (polygon_.outer().size() < 3) return false;
  // Outside the outline's box no point is within; the exact test is the costly part of a frame's detection.
  if (point.x() < box_.min_corner().x() || point.x() > box_.max_corner().x() || point.y() < box_.min_corner().y() ||
      point.y() > box_.max_corner().y())
    return false;
  // The box test lets border points through, but Boost's within rejects a point lying on the
  // outline itself.
  return bg::within(BoostPoint(point.x(), point.y()), polygon_);
}

bool Polygon::within(const BoostPolygon& polygon) const {
  if (polygon_.outer().empty() || polygon.outer().empty()) return false;
  // Boost asks whether the first argument lies in the second, so the order matters: the given
  // polygon inside this outline. Unlike the point query, it allows the two borders to touch.
  return bg::within(polygon, polygon_);
}

bool Polygon::intersects(const BoostPolygon& polygon) const {
  if (polygon_.outer().empty() || polygon.outer().empty()) return false;
  return bg::intersects(polygon, polygon_);
}

bool Polygon::overlaps(const BoostPolygon& polygon) const {
  if (polygon_.outer().empty() || polygon.outer().empty()) return false;
  // False when one polygon contains the other or both are equal, as each must have some area
  // outside the other. Use within or intersects to catch containment.
  return bg::overlaps(polygon, polygon_);
}

double Polygon::area() const {
  if (polygon_.outer().size() < 3) return 0.0;
  // Boost's area is signed by the vertex order: (0,0), (0,2), (2,2), (2,0) is clockwise and gives
  // 4, the reverse order gives -4.
  return bg::area(polygon_);
}

BoostBox Polygon::envelope() const {
  BoostBox box = invertedBox();
  for (const auto& p : polygon_.outer()) {
    box.min_corner().x(std::min(box.min_corner().x(), p.x()));
    box.min_corner().y(std::min(box.min_corner().y(), p.y()));
    box.max_corner().x(std::max(box.max_corner().x(), p.x()));
    box.max_corner().y(std::max(box.max_corner().y(), p.y()));
  }
  return box;
}

void Polygon::getPolygon(std::vector<Point>& points) const {
  for (const auto& p : polygon_.outer()) points.emplace_back(p.x(), p.y());
}

void Polygon::save(SettingsManager& settings) const {
  // Has to precede the SettingsPath, so that the value lands beside the shape node and not inside
  // it.
  settings.set<std::string>("shape", TYPE_NAME);
  SettingsPath node(settings, "Polygon");
  const auto& ring = polygon_.outer();
  for (std::size_t i = 0; i < ring.size(); ++i) {
    SettingsPath point(settings, "Point", i);
    // Vertices are narrowed to float here, so a double without an exact float form comes back
    // slightly changed, whereas Rectangle stores its corners as double.
    settings.set<float>("x", static_cast<float>(ring[i].x()));
    settings.set<float>("y", static_cast<float>(ring[i].y()));
  }
}

void Polygon::load(SettingsManager& settings) {
  SettingsPath node(settings, "Polygon");
  polygon_.inners().clear();
  polygon_.outer().clear();
  for (std::size_t i = 0; i < static_cast<std::size_t>(settings.getChildCount("Point")); ++i) {
    SettingsPath point(settings, "Point", i);
    const double y = zoneFloat(settings, "y");
    const double x = zoneFloat(settings, "x");
    polygon_.outer().emplace_back(x, y);
  }
  // One refresh after the last vertex is enough, but it is needed for an empty list too, or the
  // box of the previous outline would remain.
  outlineChanged();
}

// ---- Rectangle ----

Rectangle::Rectangle(const std::string& name, const std::vector<Point>& corners, double rotation)
    : Polygon(name) {
  // On a wrong count the outline stays empty, so within, intersects and overlaps answer false and
  // the area is 0.
  if (corners.size() != 2) {
    logger_.error() << "Invalid rectangle inputs of corners size " << corners.size();
    return;
  }
  x0_ = corners[0].x();
  y0_ = corners[0].y();
  x1_ = corners[1].x();
  y1_ = corners[1].y();
  rotation_ = rotation;
  setPolygonCorners();
}

// Starts from the name-only base constructor, because the one taking settings would run
// Polygon::load and look for a "Polygon" node.
Rectangle::Rectangle(const std::string& name, SettingsManager& settings) : Polygon(name) { load(settings); }

// Rebuilds from the corners and the rotation; the inherited copy would produce a plain Polygon
// that has lost both.
std::shared_ptr<Zone> Rectangle::makeCopy() const {
  std::vector<Point> corners;
  double rotation = 0.0;
  getRectangle(corners, rotation);
  return std::make_shared<Rectangle>(name_, corners, rotation);
}

void Rectangle::getRectangle(std::vector<Point>& corners, double& rotation) const {
  corners.emplace_back(x0_, y0_);
  corners.emplace_back(x1_, y1_);
  rotation = rotation_;
}

void Rectangle::setPolygonCorners() {
  const double cx = (x0_ + x1_) * 0.5;
  const double cy = (y0_ + y1_) * 0.5;
  // The negated angle together with the signs in turn gives a turn from +x towards +y. With
  // corners (0,0) and (4,2) and a rotation of 90, the centre is (2,1) and the corner (0,0) moves
  // to (3,-1).
  const double theta = -rotation_ * kPi / 180.0;
  const double c = std::cos(theta);
  const double s = std::sin(theta);
  auto turn = [&](double x, double y) {
    const double dx = x - cx;
    const double dy = y - cy;
    return BoostPoint(dx * c + dy * s + cx, -dx * s + dy * c + cy);
  };
  polygon_.inners().clear();
  auto& ring = polygon_.outer();
  ring.clear();
  // With x0_ < x1_ and y0_ < y1_ this order is clockwise, as the ring type expects, and turning
  // does not change that.
  ring.push_back(turn(x0_, y0_));
  ring.push_back(turn(x0_, y1_));
  ring.push_back(turn(x1_, y1_));
  ring.push_back(turn(x1_, y0_));
  outlineChanged();
}

void Rectangle::save(SettingsManager& settings) const {
  settings.set<std::string>("shape", TYPE_NAME);
  SettingsPath node(settings, "Rectangle");
  // Stores the unrotated corners with the rotation, because load turns them again through
  // setPolygonCorners. Saving the ring's vertices instead would apply the rotation twice.
  settings.set<double>("rotation", rotation_);
  const double xs[2] = {x0_, x1_};
  const double ys[2] = {y0_, y1_};
  for (std::size_t i = 0; i < 2; ++i) {
    SettingsPath point(settings, "Point", i);
    settings.set<double>("x", xs[i]);
    settings.set<double>("y", ys[i]);
  }
}

void Rectangle::load(SettingsManager& settings) {
  SettingsPath node(settings, "Rectangle");
  polygon_.outer().clear();
  // Refreshes the box already here, so that the early return below leaves a consistent empty
  // outline instead of the box of the old one.
  outlineChanged();
  const double rotation = zoneNumber(settings, "rotation");
  const int count = settings.getChildCount("Point");
  if (count != 2) {
    logger_.error() << "Rectangle defined from file must have two points but has " << count;
    return;
  }
  // Collected in locals first, so corners and rotation change together once both points have been
  // read.
  double xs[2], ys[2];
  for (std::size_t i = 0; i < 2; ++i) {
    SettingsPath point(settings, "Point", i);
    ys[i] = zoneNumber(settings, "y");
    xs[i] = zoneNumber(settings, "x");
  }
  rotation_ = rotation;
  x0_ = xs[0];
  y0_ = ys[0];
  x1_ = xs[1];
  y1_ = ys[1];
  setPolygonCorners();
}

// ---- Sector ----

Sector::Sector(const std::string& name, double minAngle, double maxAngle, double radius)
    : Zone(name), radius_(radius) {
  setAngles(minAngle, maxAngle);
}

Sector::Sector(const std::string& name, double minAngle, double maxAngle, double radius, const Point& origin)
    : Zone(name), radius_(radius), origin_(origin) {
  setAngles(minAngle, maxAngle);
}

Sector::Sector(const std::string& name, SettingsManager& settings) : Zone(name) { load(settings); }

std::shared_ptr<Zone> Sector::makeCopy() const {
  double minAngle, maxAngle, radius;
  getSector(minAngle, maxAngle, radius);
  auto copy = std::make_shared<Sector>(name_, minAngle, maxAngle, radius);
  // The constructor was handed wrapped angles and recorded those for saving. Restoring the given
  // pair makes the copy save the same angles as the original.
  copy->givenMinAngle_ = givenMinAngle_;
  copy->givenMaxAngle_ = givenMaxAngle_;
  return copy;
}

double Sector::wrapAngle(double angle) {
  // Counts turns from -pi and keeps the fraction, which also works for negative angles because
  // floor rounds down. For 3pi/2, t is 1.25, f is 0.25 and the result is -pi/2.
  const double t = (angle + kPi) / kTwoPi;
  const double f = t - std::floor(t);
  return f * kTwoPi - kPi;
}

void Sector::setAngles(double minAngle, double maxAngle) {
  minAngle_ = wrapAngle(minAngle);
  maxAngle_ = wrapAngle(maxAngle);
  givenMinAngle_ = minAngle_;
  // Both wrapped angles of a whole disc are nearly equal, so the maximum is put one turn on to
  // save a visible full range: 0 and 2pi both wrap to 0 but are saved as 0 and 2pi. wholeDisc
  // reads the wrapped angles, so they must be set first.
  givenMaxAngle_ = wholeDisc() ? maxAngle_ + kTwoPi : maxAngle_;
}

void Sector::setOrigin(double x, double y) { origin_.set(x, y); }

void Sector::getSector(double& minAngle, double& maxAngle, double& radius) const {
  minAngle = minAngle_;
  maxAngle = maxAngle_;
  radius = radius_;
}

bool Sector::wholeDisc() const { return std::fabs(minAngle_ - maxAngle_) < kSameAngle; }

double Sector::sweep() const {
  if (wholeDisc()) return kTwoPi;
  // A sector crossing the -pi/pi seam has its maximum below its minimum: from 3 to -3 the
  // difference is -6, and adding a turn gives about 0.283.
  double s = maxAngle_ - minAngle_;
  if (s <= 0) s += kTwoPi;
  return s;
}

bool Sector::within(const Point& point) const {
  const double dx = point.x() - origin_.x();
  const double dy = point.y() - origin_.y();
  // Compares squares to avoid a square root; a point exactly at the radius passes.
  if (dx * dx + dy * dy > radius_ * radius_) return false;
  if (wholeDisc()) return true;
  const double a = std::atan2(dy, dx);
  // atan2 yields angles from -pi to pi, so an ordinary range needs both bounds to hold. Across the
  // seam either one is enough: for 3 to -3, an angle of 3.1 passes by the minimum and -3.1 by the
  // maximum.
  if (maxAngle_ > minAngle_) return minAngle_ <= a && a <= maxAngle_;
  return a < maxAngle_ || a > minAngle_;
}

bool Sector::within(const BoostPolygon& polygon) const {
  for (const auto& p : polygon.outer()) {
    if (!within(Point(p.x(), p.y()))) return false;
  }
  return true;
}

bool Sector::intersects(const BoostPolygon& polygon) const {
  const auto& ring = polygon.outer();
  if (ring.empty()) return false;
  const double ox = origin_.x();
  const double oy = origin_.y();
  const double r2 = radius_ * radius_;
  const bool disc = wholeDisc();
  const double s = sweep();
  // Closed arc test with a little slack for rounding at the boundary rays.
  auto angleOnArc = [&](double a) {
    if (disc) return true;
    // Measures the angle counter-clockwise from the minimum, reduced to one turn, so the seam
    // needs no special case. The second comparison below accepts an angle a rounding error before
    // the minimum, which would otherwise read as almost a full turn.
    double d = a - minAngle_;
    d -= std::floor(d / kTwoPi) * kTwoPi;
    return d <= s + 1e-12 || d >= kTwoPi - 1e-12;
  };
  auto closedContains = [&](double x, double y) {
    const double dx = x - ox;
    const double dy = y - oy;
    const double d2 = dx * dx + dy * dy;
    if (d2 > r2 * (1.0 + 1e-12)) return false;
    // The apex has no direction: atan2(0, 0) returns 0, which may lie outside the arc, so it is
    // accepted before the angle test.
    if (d2 == 0.0) return true;
    return angleOnArc(std::atan2(dy, dx));
  };
  // A vertex of the polygon in the sector.
  for (const auto& p : ring) {
    if (closedContains(p.x(), p.y())) return true;
  }
  // The sector inside the polygon: its apex (or the disc's centre) is covered.
  if (bg::covered_by(BoostPoint(ox, oy), polygon)) return true;
  // Boundaries crossing: polygon edges against the two rays and the arc.
  using Segment = bg::model::segment<BoostPoint>;
  const BoostPoint o(ox, oy);
  const Segment rayMin(o, BoostPoint(ox + radius_ * std::cos(minAngle_), oy + radius_ * std::sin(minAngle_)));
  const Segment rayMax(o, BoostPoint(ox + radius_ * std::cos(maxAngle_), oy + radius_ * std::sin(maxAngle_)));
  const std::size_t n = ring.size();
  for (std::size_t i = 0; i < n; ++i) {
    const BoostPoint& a = ring[i];
    // Wraps to the first vertex, which closes an open ring. For a closed ring the last edge has
    // zero length and is dropped by the qa check, which also prevents a division by zero.
    const BoostPoint& b = ring[(i + 1) % n];
    const Segment edge(a, b);
    // A whole disc has no straight sides, so its rays must not be tested as boundaries.
    if (!disc && (bg::intersects(edge, rayMin) || bg::intersects(edge, rayMax))) return true;
    const double dx = b.x() - a.x();
    const double dy = b.y() - a.y();
    const double fx = a.x() - ox;
    const double fy = a.y() - oy;
    const double qa = dx * dx + dy * dy;
    if (qa == 0.0) continue;
    // Solves for the positions t along the edge, 0 at a and 1 at b, where it meets the circle.
    // With the origin at (0,0), radius 5 and an edge from (3,-10) to (3,10), qa is 400, qb -400
    // and qc 84, giving t = 0.3 and 0.7, the points (3,-4) and (3,4).
    const double qb = 2.0 * (fx * dx + fy * dy);
    const double qc = fx * fx + fy * fy - r2;
    const double discriminant = qb * qb - 4.0 * qa * qc;
    if (discriminant < 0.0) continue;
    const double root = std::sqrt(discriminant);
    for (double t : {(-qb - root) / (2.0 * qa), (-qb + root) / (2.0 * qa)}) {
      // A root outside 0 to 1 lies on the edge's line but beyond its ends.
      if (t < 0.0 || t > 1.0) continue;
      const double px = fx + t * dx;
      const double py = fy + t * dy;
      if (angleOnArc(std::atan2(py, px))) return true;
    }
  }
  return false;
}

// Containment counts as overlap here, unlike in Polygon::overlaps.
bool Sector::overlaps(const BoostPolygon& polygon) const { return intersects(polygon); }

double Sector::area() const { return sweep() / 2.0 * radius_ * radius_; }

BoostBox Sector::envelope() const {
  const double ox = origin_.x();
  const double oy = origin_.y();
  const double r = radius_;
  if (wholeDisc()) return BoostBox(BoostPoint(ox - r, oy - r), BoostPoint(ox + r, oy + r));
  const double s = sweep();
  auto onArc = [&](double theta) {
    double d = theta - minAngle_;
    if (d < 0) d += kTwoPi;
    return d < s;
  };
  const double cMin = std::cos(minAngle_), cMax = std::cos(maxAngle_);
  const double sMin = std::sin(minAngle_), sMax = std::sin(maxAngle_);
  // The box must cover both arc ends, the apex and each axis direction the arc passes; the 0.0
  // stands for the apex. From -pi/4 to pi/4 with radius 10 the arc passes angle 0, so x runs from
  // 0 to 10 and y from about -7.07 to 7.07.
  const double cosMin = std::min({cMin, cMax, onArc(kPi) ? -1.0 : 0.0});
  const double cosMax = std::max({cMin, cMax, onArc(0.0) ? 1.0 : 0.0});
  const double sinMin = std::min({sMin, sMax, onArc(-kPi / 2) ? -1.0 : 0.0});
  const double sinMax = std::max({sMin, sMax, onArc(kPi / 2) ? 1.0 : 0.0});
  return BoostBox(BoostPoint(ox + r * cosMin, oy + r * sinMin), BoostPoint(ox + r * cosMax, oy + r * sinMax));
}

void Sector::save(SettingsManager& settings) const {
  settings.set<std::string>("shape", TYPE_NAME);
  SettingsPath node(settings, "Sector");
  settings.set<double>("minAngle", givenMinAngle_);
  settings.set<double>("maxAngle", givenMaxAngle_);
  settings.set<double>("radius", radius_);
}

void Sector::load(SettingsManager& settings) {
  SettingsPath node(settings, "Sector");
  const double maxAngle = zoneNumber(settings, "maxAngle");
  const double minAngle = zoneNumber(settings, "minAngle");
  // Must run before the given angles are assigned, since it overwrites them with wrapped ones.
  setAngles(minAngle, maxAngle);
  // Served as taken: the wrapped angles are for the geometry only.
  givenMinAngle_ = minAngle;
  givenMaxAngle_ = maxAngle;
  radius_ = zoneNumber(settings, "radius");
}

}  // namespace detection
}  // namespace filter
}  // namespace solvane
