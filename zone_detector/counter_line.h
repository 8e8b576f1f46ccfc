#pragma once
// A named polyline across which tracked objects are counted, with the user's arrow that says which crossing
// counts as FORWARD and which as BACKWARD.
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Core>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/property_tree/ptree.hpp>

#include "platform/logging_manager/logging_manager.h"
#include "zone_detector/zone.h"

namespace solvane {
namespace core {
class State;
}

namespace filter {
namespace detection {

// Side of a point relative to a directed segment.
enum CounterLineDirectionType : int { RIGHT = 0, LEFT = 1, ON = 2 };
// What a crossing counts as.
enum UserDirectionType : int { FORWARD = 0, BACKWARD = 1, SIDEWARD = 2 };

// Print the names; nothing for other values.
std::ostream& operator<<(std::ostream& os, CounterLineDirectionType direction);
std::ostream& operator<<(std::ostream& os, UserDirectionType direction);

class CounterLine : public LoggedComponent {
 public:
  using PointType = boost::geometry::model::d2::point_xy<double>;
  using DirectionRule = std::pair<CounterLineDirectionType, UserDirectionType>;

  struct UserDirection {
    PointType Point0{5.0, 1.0};
    PointType Point1{3.0, 2.0};
    std::uint32_t segmentIndex = 0;
    UserDirectionType direction = FORWARD;
  };

  // Only a target for deserialize.
  CounterLine();
  // Validates and derives the direction rule; throws std::runtime_error for an unusable line.
  CounterLine(const std::string& name, const std::vector<PointType>& points, const UserDirection& userDirection,
              bool enabled);

  // Sign of a.x * b.y - b.x * a.y, 0 within single-precision epsilon.
  int crossProduct(const PointType& a, const PointType& b) const;
  CounterLineDirectionType directionFromCrossProduct(int crossProduct) const;
  // Side of the point relative to the active segment.
  CounterLineDirectionType direction(const PointType& point) const;
  CounterLineDirectionType direction(const Eigen::Vector2f& point) const;

  void validate() const;
  void setDirectionRule();
  // Crossing type of a move from one side to another under the rule (side the arrow starts from, user's direction).
  static UserDirectionType createDirectionType(CounterLineDirectionType from, CounterLineDirectionType to,
                                               const DirectionRule& rule);

  std::uint32_t getNearestSegmentIndex(const Eigen::Vector2f& point) const;

  // Tests on the active segment.
  bool intersects(const PointType& a, const PointType& b) const;
  bool within(const BoostPolygon& polygon) const;
  bool intersects(const BoostPolygon& polygon) const;
  bool within(const core::State& state) const;
  bool intersects(const core::State& state) const;
  // The move crosses or touches any segment of the line.
  bool intersectsWithAnySegment(const Eigen::Vector2f& from, const Eigen::Vector2f& to) const;

  // Adds the line's children to the tree; point children keyed "Point", or "" with asArray.
  void serialize(boost::property_tree::ptree& tree, bool asArray) const;
  // Reads every key (required), then validates.
  void deserialize(const boost::property_tree::ptree& tree);

  std::string name;
  std::uint32_t activeSegment = 0;
  std::vector<PointType> points;
  UserDirection userDirection;
  bool enabled = true;
  DirectionRule directionRule{RIGHT, FORWARD};
};

// {"name":"<name>","points":[{"x":0,"y":0}, {"x":1,"y":0}]}
std::ostream& operator<<(std::ostream& os, const CounterLine& line);

}  // namespace detection
}  // namespace filter
}  // namespace solvane
