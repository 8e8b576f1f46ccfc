// Counter lines: sides, crossing rules, nearest segments, tracked objects crossing, the named set and printers.
#include <cstdint>
#include <sstream>

#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <gtest/gtest.h>

#include "platform/core/state.h"
#include "platform/logging_manager/log_capture.h"
#include "zone_detector/counter_line.h"
#include "zone_detector/counter_lines.h"
#include "zone_detector/tests/test_support.h"

using namespace zone_test;
using boost::property_tree::ptree;
using PointType = CounterLine::PointType;
using solvane::SettingsManager;
using solvane::arventa::TrackableID;
using solvane::core::State;

namespace {
// Initialised before main() runs, so the environment is registered before the first test starts;
// googletest takes ownership of the pointer.
const ::testing::Environment* const kHome = ::testing::AddGlobalTestEnvironment(new TempHome);

// Points (0, 0), (2, 0); the arrow crosses segment 0 from its right (y < 0) to its left.
CounterLine line(UserDirectionType direction = FORWARD, std::vector<PointType> points = {{0, 0}, {2, 0}},
                 std::uint32_t segment = 0, PointType from = {1, -1}, PointType to = {1, 1}) {
  // The arguments go to the constructor unchecked, so tests can also use this to build lines that
  // it must refuse.
  CounterLine::UserDirection user;
  user.Point0 = from;
  user.Point1 = to;
  user.segmentIndex = segment;
  user.direction = direction;
  return CounterLine("gate", points, user, true);
}

std::string text(const CounterLine& l) {
  std::ostringstream out;
  out << l;
  return out.str();
}

template <typename T>
std::string print(const T& v) {
  std::ostringstream out;
  out << v;
  return out.str();
}

// Builds the settings node by hand instead of through serialize(), so that bad counts, directions
// and indices can be expressed. Points lie on the x axis two apart: three points give (0, 0), (2,
// 0), (4, 0). The arrow crosses at x = 1 from y = -1 to y = 1, as in line().
ptree lineTree(const std::string& name, int points, const std::string& direction = "FORWARD", int segment = 0) {
  ptree t;
  t.add("name", name);
  ptree pts;
  for (int i = 0; i < points; ++i) {
    ptree p;
    p.add("x", i * 2);
    p.add("y", 0);
    pts.push_back({"Point", p});
  }
  t.add_child("Points", pts);
  t.add("UserDirection.Point0.x", 1);
  t.add("UserDirection.Point0.y", -1);
  t.add("UserDirection.Point1.x", 1);
  t.add("UserDirection.Point1.y", 1);
  t.add("UserDirection.segmentIndex", segment);
  t.add("UserDirection.direction", direction);
  t.add("enabled", "true");
  return t;
}

// Returns the exception's message, or empty text when nothing is thrown, so comparing with a
// non-empty message also fails if the call unexpectedly succeeds.
std::string what(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}
}  // namespace

TEST(CounterLine, SideOfAPoint) {
  const CounterLine l = line();
  // The line counts as endless here: (5, 0) is past the end of the segment and still ON. A height
  // of 1e-8 is ON but 1e-6 below is RIGHT, so the tolerance lies between them. Each case runs in
  // double and in float, which must agree on the side.
  struct Case {
    double x, y;
    CounterLineDirectionType side;
  } cases[] = {{1, -1, RIGHT}, {1, 1, LEFT}, {5, 0, ON}, {-3, 0.5, LEFT}, {1, 1e-8, ON}, {1, -1e-6, RIGHT}};
  for (const auto& c : cases) {
    EXPECT_EQ(l.direction(PointType(c.x, c.y)), c.side) << c.x << "," << c.y;
    EXPECT_EQ(l.direction(Eigen::Vector2f(float(c.x), float(c.y))), c.side) << c.x << "," << c.y;
  }
  // A value outside the enumerators prints as nothing, so the expected text ends with the last
  // named one.
  EXPECT_EQ(print(RIGHT) + print(LEFT) + print(ON) + print(static_cast<CounterLineDirectionType>(7)), "RIGHTLEFTON");
  EXPECT_EQ(print(FORWARD) + print(BACKWARD) + print(SIDEWARD) + print(static_cast<UserDirectionType>(-1)),
            "FORWARDBACKWARDSIDEWARD");
}

TEST(CounterLine, CrossingTypeFollowsTheRule) {
  const CounterLine forward = line(FORWARD), backward = line(BACKWARD);
  // The rule pairs the side where the arrow starts with the user's direction. Point0 is (1, -1),
  // below a segment that runs along positive x, hence RIGHT.
  EXPECT_EQ(forward.directionRule, CounterLine::DirectionRule(RIGHT, FORWARD));
  EXPECT_EQ(backward.directionRule, CounterLine::DirectionRule(RIGHT, BACKWARD));
  // An arrow the other way round starts on the left.
  EXPECT_EQ(line(FORWARD, {{0, 0}, {2, 0}}, 0, {7, 3}, {7, -2}).directionRule.first, LEFT);
  // A step counts when it ends on LEFT or RIGHT and began elsewhere; ON as a start is treated as
  // coming from the opposite side. Ending on ON is SIDEWARD, so RIGHT, ON, LEFT counts once, at
  // the second step. Switching the user's direction swaps FORWARD and BACKWARD and leaves SIDEWARD
  // alone.
  struct Case {
    CounterLineDirectionType from, to;
    UserDirectionType withForward, withBackward;
  } cases[] = {
      {RIGHT, LEFT, FORWARD, BACKWARD}, {LEFT, RIGHT, BACKWARD, FORWARD}, {ON, LEFT, FORWARD, BACKWARD},
      {ON, RIGHT, BACKWARD, FORWARD},   {RIGHT, ON, SIDEWARD, SIDEWARD},  {LEFT, ON, SIDEWARD, SIDEWARD},
      {LEFT, LEFT, SIDEWARD, SIDEWARD}, {RIGHT, RIGHT, SIDEWARD, SIDEWARD}, {ON, ON, SIDEWARD, SIDEWARD},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CounterLine::createDirectionType(c.from, c.to, forward.directionRule), c.withForward)
        << c.from << "->" << c.to;
    EXPECT_EQ(CounterLine::createDirectionType(c.from, c.to, backward.directionRule), c.withBackward)
        << c.from << "->" << c.to;
  }
}

TEST(CounterLine, UnusableLinesAreRefused) {
  LogCapture cap;
  // The first arrow starts off the line at (0, 1) but runs parallel to the segment, and is refused
  // all the same. Three points make segments 0 and 1, so index 2 is already too high. The -1 in
  // the tree arrives as 4294967295 because the index is an unsigned 32-bit number. Direction words
  // are case-sensitive.
  struct Case {
    std::function<void()> make;
    std::string error;
  } cases[] = {
      {[] { line(FORWARD, {{0, 0}, {2, 0}}, 0, {0, 1}, {3, 1}); },
       "User given direction for \"from\" cannot be ON or collinear, it must be LEFT or RIGHT"},
      {[] { line(FORWARD, {{0, 0}}); }, "Invalid number of points given:1, expecting 2 or more points"},
      {[] { line(FORWARD, {{0, 0}, {1, 0}, {1, 1}}, 2); },
       "User given direction segment index: 2 is out of range, points size: 3"},
      {[] { CounterLine().deserialize(lineTree("a", 3, "FORWARD", -1)); },
       "User given direction segment index: 4294967295 is out of range, points size: 3"},
      {[] { CounterLine().deserialize(lineTree("a", 2, "forward")); },
       "Invalid UserDirection.direction value: 'forward'; expecting FORWARD or BACKWARD"},
  };
  for (const auto& c : cases) EXPECT_EQ(what(c.make), c.error);
  EXPECT_TRUE(cap.contains(LogLevel::Error, "Invalid number of points given:1"));
  // "enabled" has no default: without it the read throws the property tree's own exception.
  ptree missing = lineTree("a", 2);
  missing.erase("enabled");
  EXPECT_THROW(CounterLine().deserialize(missing), boost::property_tree::ptree_bad_path);
}

TEST(CounterLine, NearestSegment) {
  // In the first case segment 1 is 1 away and segment 0 about 1.12. In the second both are nearest
  // at (1, 0), and the cross products have sizes 1 and 2, so segment 1 wins. In the last, segment
  // 2 is 0.5 away; the line stays open, so there is no fourth segment back to the start.
  struct Case {
    std::vector<PointType> points;
    float x, y;
    std::uint32_t segment;
  } cases[] = {
      {{{0, 0}, {1, 0}, {1, 1}}, 2, 0.5f, 1},
      {{{0, 0}, {1, 0}, {1, 2}}, 2, -1, 1},    // equally near; the larger cross product wins
      {{{0, 0}, {1, 0}, {2, 0}}, 1, 1, 0},     // equal and equal tie value: the earlier one stays
      {{{0, 0}, {4, 0}, {4, 4}, {0, 4}}, 1, 3.5f, 2},
  };
  for (const auto& c : cases) {
    // Construction needs an arrow it accepts; every case begins along the x axis, so one at x =
    // 0.5 crosses segment 0 in all of them.
    const CounterLine l = line(FORWARD, c.points, 0, {0.5, -1}, {0.5, 1});
    EXPECT_EQ(l.getNearestSegmentIndex(Eigen::Vector2f(c.x, c.y)), c.segment) << c.x << "," << c.y;
  }
}

TEST(CounterLine, ActiveSegmentTestsAndFastMoves) {
  // Segment 0 is the one chosen by the user. Crossing, box and side tests look at it alone, while
  // intersectsWithAnySegment() covers the upright segment 1 too.
  const CounterLine l = line(FORWARD, {{0, 0}, {2, 0}, {2, 2}}, 0, {1, -1}, {1, 1});
  EXPECT_TRUE(l.intersects(PointType(1, -1), PointType(1, 1)));
  EXPECT_TRUE(l.intersects(PointType(2, -1), PointType(2, 0)));  // touching the end
  EXPECT_FALSE(l.intersects(PointType(1, 1), PointType(3, 1)));  // crosses segment 1 only
  // This move passes x = 2 at height 1, which is on segment 1.
  EXPECT_TRUE(l.intersectsWithAnySegment(Eigen::Vector2f(1, 1), Eigen::Vector2f(3, 1)));
  EXPECT_FALSE(l.intersectsWithAnySegment(Eigen::Vector2f(-1, 1), Eigen::Vector2f(-1, 3)));
  // The last point (2, 2) is outside this box, and the result is still true because only segment 0
  // has to fit.
  EXPECT_TRUE(l.within(box(-1, -1, 3, 1)));
  EXPECT_FALSE(l.within(box(0, -1, 3, 1)));  // an end on the boundary is not inside
  EXPECT_TRUE(l.intersects(box(0.5, -0.5, 1.5, 0.5)));
  EXPECT_FALSE(l.intersects(box(2.5, 0.5, 3, 1.5)));
  // Segment 1 runs upwards, so judged by it the point would be RIGHT.
  EXPECT_EQ(l.direction(PointType(3, 1)), LEFT);  // segment 0 decides even beyond it
  // A default line has no points and therefore no segments; the index 0 returned for it does not
  // refer to an existing one.
  EXPECT_FALSE(CounterLine().intersectsWithAnySegment(Eigen::Vector2f(0, 0), Eigen::Vector2f(1, 1)));
  EXPECT_EQ(CounterLine().getNearestSegmentIndex(Eigen::Vector2f(0, 0)), 0u);
}

TEST(CounterLine, TrackedObjectsAreCountedInBothDirections) {
  // A line across a corridor; crossing from y < 0 to y > 0 counts FORWARD.
  const CounterLine gate = line(FORWARD, {{-5, 0}, {5, 0}}, 0, {0, -1}, {0, 1});
  struct Track {
    TrackableID id;
    std::vector<Eigen::Vector2f> path;
  } tracks[] = {
      {11, {{0, -3}, {0.2f, -1}, {0.3f, 0.2f}, {0.4f, 3}}},   // up: FORWARD, touching the line on the way
      {12, {{2, 4}, {2, 1}, {2, -1.5f}, {2.5f, -4}}},         // down: BACKWARD
      {13, {{-3, -2}, {-1, -2}, {1, -2.5f}, {3, -2}}},        // along the line: nothing
      {14, {{-2, -2}, {-2, 2}, {-2, -2}, {-2, 2}}},           // up, down, up
  };
  CounterLineDirections sides;
  CounterLineCrosses crosses;
  int touchingFrames = 0;
  for (std::uint64_t frame = 0; frame < 4; ++frame) {
    for (const auto& t : tracks) {
      const Eigen::Vector2f p = t.path[frame];
      const State state(Eigen::Vector3f(p.x(), p.y(), 0), Eigen::Vector3f(1, 0.6f, 1.7f), 0.3f);
      // Touching is tallied separately and plays no part in the crossings, which depend on the
      // side of the centroid alone.
      touchingFrames += gate.intersects(state) ? 1 : 0;
      const CounterLineDirectionType side = gate.direction(state.centroid2D());
      // An object's first frame has no earlier side to compare with, so it only records one.
      auto seen = sides.trackables.find(t.id);
      if (seen != sides.trackables.end()) {
        const UserDirectionType crossing = CounterLine::createDirectionType(seen->second.direction, side, gate.directionRule);
        if (crossing != SIDEWARD) crosses.emplace_back(t.id, crossing);
      }
      // Stored after the comparison; storing first would compare the side with itself and give
      // SIDEWARD every time.
      sides.trackables[t.id] = CounterLineTrackable{frame * 100, side};
    }
  }
  // Ordered by frame, then by track. Frame 1 yields 14 going up, frame 2 yields 11 up, 12 down and
  // 14 down, and frame 3 yields 14 up again. Object 13 stays below the line and is absent.
  EXPECT_EQ(crosses, (CounterLineCrosses{{14, FORWARD}, {11, FORWARD}, {12, BACKWARD}, {14, BACKWARD}, {14, FORWARD}}));
  EXPECT_GT(touchingFrames, 0);
  EXPECT_EQ(print(crosses),
            R"("crosses": {"14": "FORWARD", "11": "FORWARD", "12": "BACKWARD", "14": "BACKWARD", "14": "FORWARD"})");
  std::map<std::string, CounterLineDirections> byLine{{"gate", sides}};
  // rfind() from position 0 is a starts-with test. Object 11 has the lowest id and so comes first
  // in the map; its last frame is 3, giving timestamp 300, at y = 3, which is LEFT.
  EXPECT_EQ(print(byLine).rfind("\"CounterLineDirectionsMap\":\n[{\"name\":\"gate\",\"CounterLineDirections\": "
                                "{\"trackables\": [{\"id\":\"11\",\"state\":{\"timestamp\":300,\"direction\":\"LEFT\"}},",
                                0),
            0u);
}

TEST(CounterLine, TreeFormsAndText) {
  // The arrow crosses segment 1 at x = 2.5, so a segment index lost on the way would not go
  // unnoticed as the default 0.
  const CounterLine l = line(BACKWARD, {{0, 0}, {2.5, 0}, {2.5, 3}}, 1, {2, 1}, {3, 1});
  // Children with empty keys are what the property tree writes as a JSON array; named "Point"
  // children suit XML. deserialize() has to accept both.
  for (bool asArray : {false, true}) {
    ptree tree;
    l.serialize(tree, asArray);
    EXPECT_EQ(tree.get_child("Points").front().first, asArray ? "" : "Point");
    EXPECT_EQ(tree.get<std::string>("UserDirection.direction"), "BACKWARD");
    EXPECT_EQ(tree.get<std::string>("enabled"), "true");
    CounterLine back;
    back.deserialize(tree);
    EXPECT_EQ(back.name, "gate");
    EXPECT_EQ(back.points.size(), 3u);
    EXPECT_EQ(back.points[1].x(), 2.5);
    EXPECT_EQ(back.userDirection.segmentIndex, 1u);
    EXPECT_EQ(back.directionRule, l.directionRule);
  }
  ptree json;
  l.serialize(json, true);
  std::ostringstream out;
  boost::property_tree::write_json(out, json, false);
  // Coordinates are quoted here because the property tree keeps values as text; the line's own
  // printer below writes bare numbers and omits the arrow and the enabled flag.
  EXPECT_NE(out.str().find(R"("Points":[{"x":"0","y":"0"},)"), std::string::npos) << out.str();
  EXPECT_EQ(text(l), R"({"name":"gate","points":[{"x":0,"y":0}, {"x":2.5,"y":0}, {"x":2.5,"y":3}]})");
}

TEST(CounterLines, SetOperations) {
  CounterLines set;
  EXPECT_TRUE(set.insert(line()));
  // Same name but the other direction, so the direction read back tells which of the two was kept.
  CounterLine other = line(BACKWARD);
  EXPECT_FALSE(set.insert(other));  // same name: overwritten
  EXPECT_EQ(set.size(), 1u);
  EXPECT_EQ(set.clone().at("gate").userDirection.direction, BACKWARD);
  other.name = "exit";
  set.insert(other);
  EXPECT_TRUE(set.find("exit"));
  EXPECT_FALSE(set.find("nowhere"));
  EXPECT_TRUE(set.erase("exit"));
  EXPECT_FALSE(set.erase("exit"));
  EXPECT_EQ(print(set), "\"CounterLinesMap\":\n[" + text(set.clone().at("gate")) + "]");
  std::set<std::string> names{"b", "a"};
  EXPECT_EQ(print(names), "a,b");
}

TEST(CounterLines, LoadKeepsWhatItReadAndWarnsOnDuplicates) {
  auto settingsWith = [](const ptree& node) {
    SettingsManager s;
    s.putChild("CounterLines", node);
    return s;
  };
  // "A" appears twice, with two and then three points, so its point count shows that the later one
  // wins. The lower-case node is skipped because child names are matched exactly, leaving A and B.
  ptree node;
  node.add("enabled", "true");
  node.add_child("CounterLine", lineTree("A", 2));
  ptree second = lineTree("A", 3);
  node.add_child("CounterLine", second);
  node.add_child("counterline", lineTree("skipped", 2));
  node.add_child("CounterLine", lineTree("B", 2));
  {
    SettingsManager s = settingsWith(node);
    CounterLines set;
    LogCapture cap;
    set.load(s);
    EXPECT_TRUE(set.enabled);
    EXPECT_EQ(set.size(), 2u);
    EXPECT_EQ(set.clone().at("A").points.size(), 3u);
    EXPECT_TRUE(cap.contains(LogLevel::Warn, "Duplicate CounterLine:{\"name\":\"A\""));
  }
  // "C" has a single point, which is refused and ends the load, so the valid "D" behind it is not
  // reached.
  node.add_child("CounterLine", lineTree("C", 1));
  node.add_child("CounterLine", lineTree("D", 2));
  {
    SettingsManager s = settingsWith(node);
    CounterLines set;
    LogCapture cap;
    set.load(s);
    EXPECT_TRUE(cap.contains(LogLevel::Error, "Unable to load settings: Invalid number of points given:1"));
    EXPECT_EQ(set.size(), 2u);  // A and B, read before the failure
    EXPECT_FALSE(set.find("D"));
  }
  // Removes only the set's own flag, not those inside the lines. The line inserted beforehand is
  // gone after the failed load: the set is emptied first and not restored.
  node.erase("enabled");
  {
    SettingsManager s = settingsWith(node);
    CounterLines set;
    set.insert(line());
    LogCapture cap;
    set.load(s);
    EXPECT_TRUE(cap.contains(LogLevel::Error, "Unable to load settings: "));
    EXPECT_EQ(set.size(), 0u);
  }
  // With no "CounterLines" node at all the load changes nothing, unlike a node with bad content.
  SettingsManager none;
  CounterLines untouched;
  untouched.insert(line());
  untouched.load(none);
  EXPECT_EQ(untouched.size(), 1u);
}

TEST(CounterLines, SaveToTreeAndFile) {
  CounterLines set;
  SettingsManager s;
  // An empty file name stores to the tree only. Even a set without lines writes its enabled flag.
  set.save(s, "");
  EXPECT_EQ(s.getChildCount("CounterLines.enabled"), 1);
  EXPECT_EQ(s.getChildCount("CounterLines.CounterLine"), 0);

  set.enabled = true;
  set.insert(line());
  const std::string file = TempHome::home + "/counter_lines.xml";
  // The tree still holds the node from the first save, so this also covers storing over an
  // existing one.
  set.save(s, file);
  SettingsManager readBack;
  ASSERT_TRUE(readBack.loadXML(file));
  CounterLines loaded;
  loaded.load(readBack);
  EXPECT_TRUE(loaded.enabled);
  EXPECT_EQ(print(loaded), print(set));

  LogCapture cap;
  // The directory does not exist, so writing fails. Unlike load(), save() logs the error and also
  // lets it reach the caller.
  EXPECT_EQ(what([&] { set.save(s, TempHome::home + "/missing/dir/lines.xml"); }), "Saving settings file failed");
  EXPECT_TRUE(cap.contains(LogLevel::Error, "Unable to save settings: Saving settings file failed"));
}

TEST(CounterLines, StatePrinter) {
  TrackableStateMap states;
  states.emplace(TrackableID(7), std::make_pair(State(Eigen::Vector3f(1, 2, 0), Eigen::Vector3f(2, 2, 1), 0),
                                                solvane::arventa::Classification::CAR));
  std::ostringstream stream;
  // Called by its full name to pick this overload; the detection namespace declares one with the
  // same parameters.
  solvane::arventa::operator<<(stream, states);
  const std::string out = stream.str();
  // 29 and 6 are the lengths of the expected start and end. The start holds the id 7 and the
  // position's 1 and 2; of the middle, only the opening brackets are searched for.
  EXPECT_EQ(out.substr(0, 29), "\"TrackableStateMap\":\n{{7:{1,2");
  EXPECT_NE(out.find(",{((("), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.size() - 6), "))}}}\n");
}
