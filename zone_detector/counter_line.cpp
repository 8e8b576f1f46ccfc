/*
 * Decides on which side of a polyline's segment a point lies, whether a move or an outline meets
 * that segment, and what a change of side counts as. The constructor and deserialize both check
 * the line first and then derive directionRule from the user's arrow; createDirectionType later
 * turns two sides and such a rule into a crossing type. The tests on one segment read
 * points[activeSegment] and the point after it without a range check, so activeSegment + 1 must
 * stay below points.size(). getNearestSegmentIndex only returns an index; storing it in
 * activeSegment is left to the caller.
 */
#include "zone_detector/counter_line.h"

#include <cfloat>
#include <cmath>
#include <sstream>
#include <stdexcept>

#include <boost/geometry/algorithms/intersects.hpp>
#include <boost/geometry/algorithms/within.hpp>
#include <boost/geometry/geometries/segment.hpp>
#include <boost/geometry/io/dsv/write.hpp>

#include "platform/core/state.h"

namespace bg = boost::geometry;

namespace solvane {
namespace filter {
namespace detection {

namespace {
using Segment = bg::model::segment<CounterLine::PointType>;

CounterLine::PointType minus(const CounterLine::PointType& a, const CounterLine::PointType& b) {
  return CounterLine::PointType(a.x() - b.x(), a.y() - b.y());
}

// Float to double is exact, so the Eigen overloads lose nothing against those that take a
// PointType.
CounterLine::PointType toPoint(const Eigen::Vector2f& v) {
  return CounterLine::PointType(static_cast<double>(v.x()), static_cast<double>(v.y()));
}

// Converts a core outline to the query polygon type.
BoostPolygon toPolygon(const core::State& state) {
  BoostPolygon polygon;
  // Only the outer ring is copied, in its stored order; holes are dropped, and nothing closes or
  // reorients the ring here.
  for (const auto& p : state.getBoostPolygon().outer()) polygon.outer().emplace_back(p.x(), p.y());
  return polygon;
}

boost::property_tree::ptree pointTree(const CounterLine::PointType& p) {
  boost::property_tree::ptree tree;
  tree.add("x", p.x());
  tree.add("y", p.y());
  return tree;
}

// The typed get throws when x or y is missing or not a number, so a malformed point ends
// deserialize with an exception.
CounterLine::PointType readPoint(const boost::property_tree::ptree& tree) {
  return CounterLine::PointType(tree.get<double>("x"), tree.get<double>("y"));
}
}  // namespace

std::ostream& operator<<(std::ostream& os, CounterLineDirectionType direction) {
  switch (direction) {
    case RIGHT: return os << "RIGHT";
    case LEFT: return os << "LEFT";
    case ON: return os << "ON";
  }
  return os;
}

std::ostream& operator<<(std::ostream& os, UserDirectionType direction) {
  switch (direction) {
    case FORWARD: return os << "FORWARD";
    case BACKWARD: return os << "BACKWARD";
    case SIDEWARD: return os << "SIDEWARD";
  }
  return os;
}

CounterLine::CounterLine() = default;

CounterLine::CounterLine(const std::string& lineName, const std::vector<PointType>& linePoints,
                         const UserDirection& direction, bool isEnabled)
    : name(lineName), points(linePoints), userDirection(direction), enabled(isEnabled) {
  // The order matters: setDirectionRule indexes points[segmentIndex + 1] and relies on validate
  // for the range.
  validate();
  setDirectionRule();
}

int CounterLine::crossProduct(const PointType& a, const PointType& b) const {
  const float c = static_cast<float>(a.x() * b.y() - b.x() * a.y());
  // The tolerance applies to the product, not to a distance, so it depends on the vectors'
  // lengths: a point 0.0001 off a segment 0.001 long gives 1e-7, below the epsilon of about
  // 1.19e-7, and counts as 0.
  if (std::fabs(c) <= FLT_EPSILON) return 0;
  return c > 0 ? 1 : -1;
}

CounterLineDirectionType CounterLine::directionFromCrossProduct(int crossProduct) const {
  if (crossProduct == 0) return ON;
  return crossProduct > 0 ? RIGHT : LEFT;
}

CounterLineDirectionType CounterLine::direction(const PointType& p) const {
  const PointType& a = points[activeSegment];
  const PointType& b = points[activeSegment + 1];
  // The point's offset goes first and the segment second; swapping them would swap LEFT and RIGHT.
  // For the segment (0,0) to (0,1) and p = (1,0) the product is 1 * 1 - 0 * 0 = 1, hence RIGHT.
  const int c = crossProduct(minus(p, a), minus(b, a));
  LOG_TRACE(logger_) << "direction::" << "'" << name << "':(" << p.x() << "," << p.y() << ")::::(" << a.x() << ","
                     << a.y() << "):(" << b.x() << "," << b.y() << "):--:" << c;
  return directionFromCrossProduct(c);
}

CounterLineDirectionType CounterLine::direction(const Eigen::Vector2f& p) const { return direction(toPoint(p)); }

void CounterLine::validate() const {
  if (points.size() < 2) {
    std::ostringstream text;
    text << "Invalid number of points given:" << points.size() << ", expecting 2 or more points";
    logger_.error() << text.str();
    throw std::runtime_error(text.str());
  }
  // Segment i needs points i and i + 1, so three points allow the indices 0 and 1. The sum is
  // taken in 64 bits because an index near the 32-bit maximum would otherwise wrap to a small
  // number and pass.
  if (static_cast<std::uint64_t>(userDirection.segmentIndex) + 2 > points.size()) {
    std::ostringstream text;
    text << "User given direction segment index: " << userDirection.segmentIndex
         << " is out of range, points size: " << points.size();
    logger_.error() << text.str();
    throw std::runtime_error(text.str());
  }
}

void CounterLine::setDirectionRule() {
  const std::uint32_t i = userDirection.segmentIndex;
  const PointType s = minus(points[i + 1], points[i]);
  const PointType d = minus(userDirection.Point1, userDirection.Point0);
  // Here the segment goes first, the reverse of direction(), so the sign names the side the arrow
  // comes from. For the segment (0,0) to (0,1) and an arrow pointing along (1,0) the product is 0
  // * 0 - 1 * 1 = -1, hence LEFT: the arrow leaves the left side. A parallel or zero-length arrow
  // gives 0 and has no such side.
  const int c = crossProduct(s, d);
  if (c == 0) {
    const std::string text = "User given direction for \"from\" cannot be ON or collinear, it must be LEFT or RIGHT";
    logger_.error() << text;
    throw std::runtime_error(text);
  }
  directionRule = DirectionRule(directionFromCrossProduct(c), userDirection.direction);
  logger_.debug() << "Setting Direction Rule: " << directionRule.first << " - " << directionRule.second
                  << " cross_product: " << c;
}

UserDirectionType CounterLine::createDirectionType(CounterLineDirectionType from, CounterLineDirectionType to,
                                                   const DirectionRule& rule) {
  // A static method has no logger_ member to use, so it keeps its own logger, fetched once at the
  // first call.
  static const Logger log = LoggingManager::getInstance().getLogger("CounterLine");
  const CounterLineDirectionType side = rule.first;
  const UserDirectionType user = rule.second;
  const UserDirectionType inverse = user == FORWARD ? BACKWARD : FORWARD;
  UserDirectionType result = SIDEWARD;
  // Ending on the line, or on the side it started from, is no crossing and stays SIDEWARD. A start
  // of ON does count once the object reaches a side.
  if (to != ON && to != from) {
    // Arriving at the arrow's starting side means moving against the arrow. With the rule LEFT -
    // FORWARD, a move from LEFT to RIGHT is FORWARD and one from RIGHT to LEFT is BACKWARD.
    result = to == side ? inverse : user;
  }
  log.debug() << "Direction Rule: " << side << " - " << user << " Trackable moved from " << from << " to " << to
              << ": Crossing type: " << result;
  return result;
}

// Measures the distance to each segment, not to its infinite line, by projecting the point and
// clamping to the end points. With fewer than two points it returns 0, although no segment exists
// then.
std::uint32_t CounterLine::getNearestSegmentIndex(const Eigen::Vector2f& point) const {
  if (points.size() < 2) return 0;
  const PointType p = toPoint(point);
  double bestDistance = DBL_MAX;
  float bestTie = -1.0f;
  std::uint32_t best = 0;
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    const PointType& a = points[i];
    const PointType& b = points[i + 1];
    const PointType ab = minus(b, a);
    const PointType ap = minus(p, a);
    const double t = ab.x() * ap.x() + ab.y() * ap.y();
    const double len2 = ab.x() * ab.x() + ab.y() * ab.y();
    double distance;
    // A zero-length segment has t = 0 and is handled here, which keeps the division by len2 below
    // away from zero.
    if (t <= 0) {
      distance = std::hypot(ap.x(), ap.y());
    } else if (t >= len2) {
      distance = std::hypot(p.x() - b.x(), p.y() - b.y());
    } else {
      const double k = t / len2;
      distance = std::hypot(p.x() - (a.x() + ab.x() * k), p.y() - (a.y() + ab.y() * k));
    }
    const float tie = std::fabs(static_cast<float>(ap.x() * ab.y() - ab.x() * ap.y()));
    // Neighbouring segments are equally far when their shared corner is the nearest spot; the
    // larger cross product then wins, and the earlier segment if those are equal too. For (0,0),
    // (1,0), (1,1) and the point (3,-1) both distances are the square root of 5, the products are
    // 1 and 2, and segment 1 is chosen.
    if (distance < bestDistance || (distance == bestDistance && tie > bestTie)) {
      bestDistance = distance;
      bestTie = tie;
      best = static_cast<std::uint32_t>(i);
    }
  }
  LOG_TRACE(logger_) << "Found nearest segment index: " << best;
  return best;
}

bool CounterLine::intersects(const PointType& a, const PointType& b) const {
  const PointType& sa = points[activeSegment];
  const PointType& sb = points[activeSegment + 1];
  // Touching counts as a hit, including a move that merely ends on the segment.
  const bool hit = bg::intersects(Segment(a, b), Segment(sa, sb));
  LOG_TRACE(logger_) << "intersects:segment:" << "'" << name << "':" << sa.x() << ":" << sa.y() << ":" << sb.x()
                     << ":" << sb.y();
  LOG_TRACE(logger_) << "intersects:segment_arg:" << "'" << name << "':" << a.x() << ":" << a.y() << ":" << b.x()
                     << ":" << b.y();
  LOG_TRACE(logger_) << "intersects:isIntersected:" << "'" << name << "':" << (hit ? 1 : 0);
  return hit;
}

bool CounterLine::within(const BoostPolygon& polygon) const {
  const PointType& a = points[activeSegment];
  const PointType& b = points[activeSegment + 1];
  // Boost's within excludes the boundary, so an end point lying exactly on the outline makes the
  // result false. Only the two end points are tested, not the stretch between them.
  const bool aIn = bg::within(a, polygon);
  const bool bIn = bg::within(b, polygon);
  LOG_TRACE(logger_) << "within:segment:" << "'" << name << "':" << a.x() << ":" << a.y() << ":" << b.x() << ":"
                     << b.y();
  LOG_TRACE(logger_) << "within:polygon:" << "'" << name << "':" << bg::dsv(polygon);
  LOG_TRACE(logger_) << "within:isWithin:" << "'" << name << "':" << (aIn && bIn ? 1 : 0) << "=" << (aIn ? 1 : 0)
                     << ":" << (bIn ? 1 : 0);
  return aIn && bIn;
}

bool CounterLine::intersects(const BoostPolygon& polygon) const {
  const PointType& a = points[activeSegment];
  const PointType& b = points[activeSegment + 1];
  // A segment lying wholly inside the polygon also intersects it, so this is true wherever
  // within() is. An empty outline is answered with false before Boost is asked.
  const bool hit = !polygon.outer().empty() && bg::intersects(Segment(a, b), polygon);
  LOG_TRACE(logger_) << "intersects:segment:" << "'" << name << "':" << a.x() << ":" << a.y() << ":" << b.x() << ":"
                     << b.y();
  LOG_TRACE(logger_) << "intersects:polygon:" << "'" << name << "':" << bg::dsv(polygon);
  LOG_TRACE(logger_) << "intersects:isIntersected:" << "'" << name << "':" << (hit ? 1 : 0);
  return hit;
}

bool CounterLine::within(const core::State& state) const { return within(toPolygon(state)); }

bool CounterLine::intersects(const core::State& state) const { return intersects(toPolygon(state)); }

// Ignores activeSegment and tries the whole polyline, so a long move that passes a segment other
// than the active one is still noticed. It stops at the first hit.
bool CounterLine::intersectsWithAnySegment(const Eigen::Vector2f& from, const Eigen::Vector2f& to) const {
  if (points.size() < 2) return false;
  const Segment move(toPoint(from), toPoint(to));
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    if (bg::intersects(move, Segment(points[i], points[i + 1]))) {
      LOG_TRACE(logger_) << "Fast moving object intersected with segment: " << i;
      return true;
    }
  }
  return false;
}

void CounterLine::serialize(boost::property_tree::ptree& tree, bool asArray) const {
  tree.add("name", name);
  boost::property_tree::ptree pointsTree;
  // Children with empty keys are what property_tree's JSON writer turns into an array; the "Point"
  // key gives repeated XML elements instead.
  for (const auto& p : points) pointsTree.push_back(std::make_pair(asArray ? "" : "Point", pointTree(p)));
  tree.add_child("Points", pointsTree);
  boost::property_tree::ptree user;
  user.add_child("Point0", pointTree(userDirection.Point0));
  user.add_child("Point1", pointTree(userDirection.Point1));
  user.add("segmentIndex", userDirection.segmentIndex);
  user.add("direction", userDirection.direction == FORWARD ? "FORWARD" : "BACKWARD");
  tree.add_child("UserDirection", user);
  tree.add("enabled", enabled);
}

void CounterLine::deserialize(const boost::property_tree::ptree& tree) {
  name = tree.get<std::string>("name");
  // Points are appended, so the target must start without any, as a default-constructed line does.
  // The child's key is not looked at, so both forms written by serialize can be read.
  for (const auto& child : tree.get_child("Points")) points.push_back(readPoint(child.second));
  const auto& user = tree.get_child("UserDirection");
  userDirection.Point0 = readPoint(user.get_child("Point0"));
  userDirection.Point1 = readPoint(user.get_child("Point1"));
  const std::string directionText = user.get<std::string>("direction");
  // A negative index becomes a huge unsigned one, -1 giving 4294967295, which validate then
  // rejects.
  userDirection.segmentIndex = static_cast<std::uint32_t>(user.get<int>("segmentIndex"));
  if (directionText == "FORWARD") {
    userDirection.direction = FORWARD;
  } else if (directionText == "BACKWARD") {
    userDirection.direction = BACKWARD;
  } else {
    throw std::runtime_error("Invalid UserDirection.direction value: '" + directionText +
                             "'; expecting FORWARD or BACKWARD");
  }
  enabled = tree.get<bool>("enabled");
  validate();
  // The rule is not stored by serialize, so it is derived again from the arrow that was just read.
  setDirectionRule();
}

std::ostream& operator<<(std::ostream& os, const CounterLine& line) {
  os << "{\"name\":\"" << line.name << "\",\"points\":[";
  for (std::size_t i = 0; i < line.points.size(); ++i) {
    if (i > 0) os << ", ";
    os << "{\"x\":" << line.points[i].x() << ",\"y\":" << line.points[i].y() << "}";
  }
  return os << "]}";
}

}  // namespace detection
}  // namespace filter
}  // namespace solvane
