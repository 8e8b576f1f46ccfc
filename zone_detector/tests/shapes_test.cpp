// Zone outlines and height-range zones: containment, relations, bounds, copies and their settings nodes.
#include <cmath>
#include <limits>

#include <boost/geometry/algorithms/within.hpp>
#include <boost/property_tree/exceptions.hpp>
#include <gtest/gtest.h>

#include "platform/logging_manager/log_capture.h"
#include "zone_detector/tests/test_support.h"
#include "zone_detector/zone.h"
#include "zone_detector/zone_3d_base.h"

using namespace zone_test;
using solvane::SettingsManager;

namespace {
const double kPi = std::acos(-1.0);
const ::testing::Environment* const kHome = ::testing::AddGlobalTestEnvironment(new TempHome);

// Copies the vertices out through getPolygon, which also works for a Rectangle because it is a
// Polygon.
std::vector<Point> outline(const Polygon& p) {
  std::vector<Point> points;
  p.getPolygon(points);
  return points;
}

// Vertices are compared position by position, so the same shape started at another corner or wound
// the other way does not match. The size check returns from this helper alone, which keeps the
// loop inside both vectors; the calling test goes on.
void expectOutline(const std::vector<Point>& actual, const std::vector<Point>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_NEAR(actual[i].x(), expected[i].x(), 1e-12) << "vertex " << i;
    EXPECT_NEAR(actual[i].y(), expected[i].y(), 1e-12) << "vertex " << i;
  }
}

struct PointCase {
  const char* what;
  double x, y;
  bool inside;
};
}  // namespace

TEST(ZoneShapes, PolygonPointContainmentExcludesBoundary) {
  // Vertices are given without repeating the first one at the end. The test is strict: points on
  // an edge or a vertex are outside, and a NaN coordinate compares as outside too.
  const Polygon square("sq", {{0, 0}, {0, 1}, {1, 1}, {1, 0}});
  const PointCase cases[] = {
      {"centre", 0.5, 0.5, true},    {"edge", 0, 0.5, false},          {"vertex", 1, 1, false},
      {"outside", 1.5, 0.5, false},  {"just inside", 1e-9, 0.5, true}, {"nan", std::nan(""), 0.5, false},
  };
  for (const auto& c : cases) EXPECT_EQ(square.within(Point(c.x, c.y)), c.inside) << c.what;
  // Orientation does not matter for the point test.
  const Polygon reversed("r", {{1, 0}, {1, 1}, {0, 1}, {0, 0}});
  // The same corners run the other way round here. This matters to area, which changes sign, but
  // not to containment.
  EXPECT_TRUE(reversed.within(Point(0.5, 0.5)));
  // Fewer than three vertices contain nothing.
  EXPECT_FALSE(Polygon("line", {{0, 0}, {2, 2}}).within(Point(1, 1)));
  // A polygon without vertices must answer false for a point rather than touch its missing first
  // vertex.
  EXPECT_FALSE(Polygon("empty").within(Point(0, 0)));
}

// The point test answers as the exact test on the outline, also for shapes whose outline was loaded anew (a
// concave polygon, a turned rectangle, both moved far from where they were).
TEST(ZoneShapes, PointTestFollowsEveryNewOutline) {
  // Both shapes are constructed with one outline and then load another one far away. Anything the
  // constructor derived from the first outline has to be renewed by load, or the points sampled
  // around the new place would get the old answers.
  SettingsManager settings;
  settings.pathPush("Zone", 0);
  // The fourth vertex (22, 21) cuts a notch into the top edge, so a point can lie within the
  // bounding box and between the outer corners and still be outside.
  Polygon("far", {{20, 20}, {24, 20}, {24, 24}, {22, 21}, {20, 24}}).save(settings);
  Polygon polygon("p", {{0, 0}, {1, 0}, {0, 1}});
  polygon.load(settings);
  settings.pathPop();
  settings.pathPush("Zone", 1);
  Rectangle("far", {{-30, 10}, {-26, 13}}, 25).save(settings);
  Rectangle rectangle("r", {{0, 0}, {2, 2}}, 0);
  rectangle.load(settings);
  settings.pathPop();

  // The casts give both list elements the same type, without which the loop's list could not be
  // deduced.
  for (const Polygon* shape : {static_cast<const Polygon*>(&polygon), static_cast<const Polygon*>(&rectangle)}) {
    BoostOpenPolygon exact;
    for (const Point& p : outline(*shape)) exact.outer().emplace_back(p.x(), p.y());
    const BoostBox box = shape->envelope();
    int inside = 0;
    // The index is a percentage of the bounding box, from 10 below to 10 above it: 0 and 100 fall
    // on the box sides and the rest of the margin is outside. That gives 121 * 121 = 14641 points
    // per shape.
    for (int i = -10; i <= 110; ++i)
      for (int j = -10; j <= 110; ++j) {
        const double x = box.min_corner().x() + (box.max_corner().x() - box.min_corner().x()) * i / 100.0;
        const double y = box.min_corner().y() + (box.max_corner().y() - box.min_corner().y()) * j / 100.0;
        const bool expected = boost::geometry::within(BoostPoint(x, y), exact);
        inside += expected;
        ASSERT_EQ(shape->within(Point(x, y)), expected) << shape->name() << " at " << x << ", " << y;
      }
    // Guards against an empty comparison: if both tests answered false everywhere, the loop above
    // would pass without having shown anything.
    EXPECT_GT(inside, 1000) << shape->name();
  }
}

// Area is signed: clockwise outlines are positive and counter-clockwise ones negative. Code that
// wants a size must take the absolute value or fix the winding first.
TEST(ZoneShapes, PolygonAreaSignAndEnvelope) {
  const Polygon cw("cw", {{0, 0}, {0, 1}, {1, 1}, {1, 0}});
  const Polygon ccw("ccw", {{1, 0}, {1, 1}, {0, 1}, {0, 0}});
  EXPECT_DOUBLE_EQ(cw.area(), 1.0);
  EXPECT_DOUBLE_EQ(ccw.area(), -1.0);
  EXPECT_DOUBLE_EQ(Polygon("two", {{0, 0}, {1, 1}}).area(), 0.0);
  const auto env = Polygon("tri", {{-1, 2}, {3, 5}, {0, -4}}).envelope();
  EXPECT_EQ(env.min_corner().x(), -1);
  EXPECT_EQ(env.min_corner().y(), -4);
  EXPECT_EQ(env.max_corner().x(), 3);
  EXPECT_EQ(env.max_corner().y(), 5);
  // With no vertices the box stays inverted, its minimum at the largest double and its maximum at
  // the lowest. Callers have to expect a minimum above the maximum.
  const auto empty = Polygon("none").envelope();
  EXPECT_EQ(empty.min_corner().x(), std::numeric_limits<double>::max());
  EXPECT_EQ(empty.max_corner().y(), -std::numeric_limits<double>::max());
}

// within asks whether the argument lies inside this polygon, where touching the edge from inside
// is allowed. intersects accepts a single shared edge. overlaps is the narrowest: it is false as
// soon as one of the two contains the other, in either direction.
TEST(ZoneShapes, PolygonRelationsToAnotherPolygon) {
  const Polygon square("sq", {{0, 0}, {0, 4}, {4, 4}, {4, 0}});
  struct Case {
    const char* what;
    BoostPolygon q;
    bool within, overlaps, intersects;
  } cases[] = {
      {"inside", box(1, 1, 2, 2), true, false, true},
      {"inside touching the edge", box(0, 1, 2, 2), true, false, true},
      {"straddling", box(3, 3, 5, 5), false, true, true},
      {"touching from outside", box(4, 1, 5, 2), false, false, true},
      {"apart", box(6, 6, 7, 7), false, false, false},
      {"containing", box(-1, -1, 5, 5), false, false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(square.within(c.q), c.within) << c.what;
    EXPECT_EQ(square.overlaps(c.q), c.overlaps) << c.what;
    EXPECT_EQ(square.intersects(c.q), c.intersects) << c.what;
  }
  EXPECT_FALSE(Polygon("empty").intersects(box(0, 0, 1, 1)));
}

TEST(ZoneShapes, RectangleOutlineTurnsAboutItsCentre) {
  const Rectangle flat("r", {{0, 0}, {2, 1}}, 0);
  // The outline starts at the first corner and runs clockwise, which makes the area positive.
  expectOutline(outline(flat), {{0, 0}, {0, 1}, {2, 1}, {2, 0}});
  EXPECT_DOUBLE_EQ(flat.area(), 2.0);

  const Rectangle turned("r", {{0, 0}, {2, 1}}, 90);
  // Rotation is in degrees, counter-clockwise about the centre (1, 0.5). The first corner (0, 0)
  // lies at (-1, -0.5) from it, turns to (0.5, -1) and lands on (1.5, -0.5).
  expectOutline(outline(turned), {{1.5, -0.5}, {0.5, -0.5}, {0.5, 1.5}, {1.5, 1.5}});
  // This point is inside only after the turn, since the flat rectangle ends at y = 1. The next
  // point is the reverse: inside the flat one and outside the turned one.
  EXPECT_TRUE(turned.within(Point(1, 1.4)));
  EXPECT_FALSE(turned.within(Point(1.8, 0.5)));

  std::vector<Point> corners;
  double rotation = 0;
  // Returns the corners as they were given, before the turn. Feeding turned vertices back in would
  // apply the rotation twice.
  turned.getRectangle(corners, rotation);
  expectOutline(corners, {{0, 0}, {2, 1}});
  EXPECT_EQ(rotation, 90);

  // The copy recomputes the same outline from the defining corners.
  const auto copy = turned.makeCopy();
  EXPECT_EQ(copy->type(), "rectangle");
  expectOutline(outline(dynamic_cast<const Polygon&>(*copy)), outline(turned));
}

TEST(ZoneShapes, RectangleFromWrongCornerCountIsEmptyAndLogged) {
  LogCapture cap;
  // A wrong number of corners does not throw. The error is logged and the object remains usable as
  // a shape that contains nothing.
  const Rectangle bad("bad", {{0, 0}, {1, 1}, {2, 2}}, 10);
  EXPECT_TRUE(cap.contains(LogLevel::Error, "Invalid rectangle inputs of corners size 3"));
  EXPECT_TRUE(outline(bad).empty());
  EXPECT_FALSE(bad.within(Point(0.5, 0.5)));
  EXPECT_EQ(bad.area(), 0.0);
  std::vector<Point> corners;
  // Starts at a value that cannot be the answer, so the 0 below proves that getRectangle wrote it.
  // The 10 degrees given to the constructor are not kept.
  double rotation = -1;
  bad.getRectangle(corners, rotation);
  expectOutline(corners, {{0, 0}, {0, 0}});
  EXPECT_EQ(rotation, 0.0);
}

TEST(ZoneShapes, SectorPointContainment) {
  // Angles are radians and the sector runs counter-clockwise from the minimum to the maximum. A
  // minimum above the maximum means that it passes through the negative x axis. Ordinary sectors
  // include both rays, the arc and the apex, whereas the case across -x leaves its minimum ray
  // out.
  struct Case {
    const char* what;
    double minAngle, maxAngle, x, y;
    bool inside;
  } cases[] = {
      {"quarter, inside", 0, kPi / 2, 5, 5, true},
      {"quarter, on radius and min ray", 0, kPi / 2, 10, 0, true},
      {"quarter, on max ray", 0, kPi / 2, 0, 10, true},
      {"quarter, apex", 0, kPi / 2, 0, 0, true},
      {"quarter, below", 0, kPi / 2, 0, -1, false},
      {"quarter, beyond radius", 0, kPi / 2, 10.0001, 0, false},
      {"across -x, on -x", 3 * kPi / 4, -3 * kPi / 4, -1, 0, true},
      {"across -x, on +x", 3 * kPi / 4, -3 * kPi / 4, 1, 0, false},
      {"across -x, on the min ray", 3 * kPi / 4, -3 * kPi / 4, -1, 1, false},
      {"whole disc from 0 and 2pi", 0, 2 * kPi, -7, -7, true},
      {"whole disc, outside radius", 0, 2 * kPi, 8, 7, false},
  };
  for (const auto& c : cases) {
    const Sector s("s", c.minAngle, c.maxAngle, 10);
    EXPECT_EQ(s.within(Point(c.x, c.y)), c.inside) << c.what;
  }
  // Equal angles make a whole disc, here of radius 1 about (3, 4). The second point would be
  // inside if the origin were ignored.
  Sector shifted("s", 0, 0, 1, Point(3, 4));
  EXPECT_TRUE(shifted.within(Point(3.5, 4)));
  EXPECT_FALSE(shifted.within(Point(0.5, 0)));
}

TEST(ZoneShapes, SectorAnglesWrapIntoHalfOpenRange) {
  // The range includes -pi and excludes pi, so pi itself turns into -pi. An angle of 2 pi wraps to
  // 0, which is how a sector from 0 to 2 pi ends up with equal angles.
  struct Case {
    double in, out;
  } cases[] = {{kPi, -kPi}, {3 * kPi / 2, -kPi / 2}, {-3 * kPi / 2, kPi / 2}, {0.25, 0.25}, {-kPi, -kPi}};
  for (const auto& c : cases) EXPECT_NEAR(Sector::wrapAngle(c.in), c.out, 1e-12) << c.in;
  const Sector s("s", kPi, 5 * kPi / 2, 1);
  double mn, mx, r;
  // getSector reports the wrapped angles: 5 pi / 2 less a full turn is pi / 2.
  s.getSector(mn, mx, r);
  EXPECT_NEAR(mn, -kPi, 1e-12);
  EXPECT_NEAR(mx, kPi / 2, 1e-12);
}

TEST(ZoneShapes, SectorEnvelopeAndArea) {
  // The box must cover the apex, both ends of the arc and those axis directions the arc passes.
  // Around +x with radius 2, the ends give y = 2 sin(45 degrees) = 1.414 and the axis gives x = 2.
  // The area is radius squared times the angle over 2, here 4 * (pi / 2) / 2 = pi.
  struct Case {
    const char* what;
    double minAngle, maxAngle, radius;
    double x0, y0, x1, y1, area;
  } cases[] = {
      {"quarter", 0, kPi / 2, 1, 0, 0, 1, 1, kPi / 4},
      {"around +x", -kPi / 4, kPi / 4, 2, 0, -std::sqrt(2.0), 2, std::sqrt(2.0), kPi},
      {"across -x", 3 * kPi / 4, -3 * kPi / 4, 1, -1, -std::sqrt(0.5), 0, std::sqrt(0.5), kPi / 4},
      {"whole disc", 0, 2 * kPi, 3, -3, -3, 3, 3, 9 * kPi},
      {"three quarters", 0, -kPi / 2, 1, -1, -1, 1, 1, 3 * kPi / 4},
  };
  for (const auto& c : cases) {
    const Sector s("s", c.minAngle, c.maxAngle, c.radius);
    const auto env = s.envelope();
    EXPECT_NEAR(env.min_corner().x(), c.x0, 1e-9) << c.what;
    EXPECT_NEAR(env.min_corner().y(), c.y0, 1e-9) << c.what;
    EXPECT_NEAR(env.max_corner().x(), c.x1, 1e-9) << c.what;
    EXPECT_NEAR(env.max_corner().y(), c.y1, 1e-9) << c.what;
    EXPECT_NEAR(s.area(), c.area, 1e-9) << c.what;
  }
}

TEST(ZoneShapes, SectorRelationsToAPolygon) {
  const Sector quarter("q", 0, kPi / 2, 1);
  BoostPolygon acrossRays;  // a thin bar over the corner near the apex: it crosses both rays and nothing else
  // The ring repeats its first vertex at the end, unlike the vertex lists handed to Polygon.
  acrossRays.outer() = {{-0.5, 0.6}, {-0.5, 0.65}, {0.65, -0.5}, {0.6, -0.5}, {-0.5, 0.6}};
  // The table separates the ways of meeting: by the arc, by the rays, by containment in either
  // direction and by the apex alone. The box from 0.8 to 1.0 lies inside the sector's bounding
  // box, but its nearest corner is 1.13 from the apex, so a box test alone would get it wrong.
  struct Case {
    const char* what;
    BoostPolygon q;
    bool intersects, within;
  } cases[] = {
      {"straddling the arc", box(0.5, 0.5, 1.5, 1.5), true, false},
      {"thin bar crossing the rays only", acrossRays, true, false},
      {"small, inside", box(0.1, 0.1, 0.2, 0.2), true, true},
      {"large, containing the sector", box(-2, -2, 2, 2), true, false},
      {"apart", box(3, 3, 4, 4), false, false},
      {"in the box corner beyond the arc", box(0.8, 0.8, 1.0, 1.0), false, false},
      {"behind the apex", box(-3, -3, -1, -1), false, false},
      {"thin bar crossing both rays", box(-1, 0.4, 0.5, 0.45), true, false},
      {"thin bar crossing the arc only", box(0.3, 0.95, 0.4, 2), true, false},
      {"touching the apex", box(-1, -1, 0, 0), true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quarter.intersects(c.q), c.intersects) << c.what;
    // For a sector overlaps gives the same answer as intersects, even where one shape contains the
    // other. A Polygon answers false there, so the two types cannot be exchanged blindly.
    EXPECT_EQ(quarter.overlaps(c.q), c.intersects) << c.what;
    EXPECT_EQ(quarter.within(c.q), c.within) << c.what;
  }
  // An empty polygon meets nothing, yet the next line counts it as within, because it has no point
  // that lies outside.
  EXPECT_FALSE(quarter.intersects(BoostPolygon()));
  EXPECT_TRUE(quarter.within(BoostPolygon()));
  // A whole disc reaches a box on any side.
  EXPECT_TRUE(Sector("d", 1, 1, 1).intersects(box(-1.5, -0.1, -0.9, 0.1)));
}

TEST(ZoneShapes, SectorCopyDropsTheOrigin) {
  const Sector s("s", 0.5, 1.5, 4, Point(3, 4));
  // makeCopy returns the base type, so the cast also proves that the copy is a Sector. Name,
  // angles and radius survive; a caller that needs the shifted origin has to set up the sector
  // itself.
  const auto copy = std::dynamic_pointer_cast<Sector>(s.makeCopy());
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->name(), "s");
  EXPECT_EQ(copy->origin().x(), 0);
  EXPECT_EQ(copy->origin().y(), 0);
  double mn, mx, r;
  copy->getSector(mn, mx, r);
  EXPECT_NEAR(mn, 0.5, 1e-12);
  EXPECT_NEAR(mx, 1.5, 1e-12);
  EXPECT_EQ(r, 4);
}

TEST(ZoneShapes, SettingsNodesRoundTrip) {
  SettingsManager settings;
  settings.pathPush("Zone", 0);
  Polygon("p", {{0.1, 0.2}, {0.1, 1.3}, {2.5, 1.3}}).save(settings);
  EXPECT_EQ(settings.get<std::string>("shape"), "polygon");
  EXPECT_EQ(settings.getChildCount("Polygon.Point"), 3);
  // The name is passed in separately and not taken from the shape's own node.
  const Polygon p("p", settings);
  const auto points = outline(p);
  ASSERT_EQ(points.size(), 3u);
  // Polygon points pass through single precision, hence the tolerance of 1e-6. The rectangle below
  // keeps doubles, and its rotation is compared exactly.
  EXPECT_NEAR(points[1].x(), 0.1, 1e-6);
  EXPECT_NEAR(points[2].x(), 2.5, 1e-6);
  EXPECT_NEAR(points[1].y(), 1.3, 1e-6);
  // Leaves the first zone before the next one is entered; without the pop the second node would be
  // nested inside the first.
  settings.pathPop();

  settings.pathPush("Zone", 1);
  Rectangle("r", {{0.1, 0.2}, {3.3, 4.4}}, 12.345678901234).save(settings);
  const Rectangle r("r", settings);
  std::vector<Point> corners;
  double rotation;
  r.getRectangle(corners, rotation);
  expectOutline(corners, {{0.1, 0.2}, {3.3, 4.4}});
  EXPECT_EQ(rotation, 12.345678901234);
  settings.pathPop();

  // A whole disc is written with angles 2pi apart and reads back as a whole disc.
  settings.pathPush("Zone", 2);
  Sector("s", 0, 2 * kPi, 5.5).save(settings);
  EXPECT_NEAR(settings.get<double>("Sector.maxAngle") - settings.get<double>("Sector.minAngle"), 2 * kPi, 1e-12);
  const Sector s("s", settings);
  EXPECT_TRUE(s.within(Point(-5, -1)));
  EXPECT_NEAR(s.area(), kPi * 5.5 * 5.5, 1e-9);
}

TEST(ZoneShapes, FailedShapeLoadsLeaveTheSettingsPathWhereItWas) {
  SettingsManager settings;
  settings.pathPush("Zone", 0);
  // Gives the polygon one point that fails halfway through. A missing key throws ptree_bad_path,
  // while the sector's unreadable angle further down throws ptree_bad_data.
  settings.set<std::string>("Polygon.Point.x", "1");  // no "y"
  const std::string path = settings.getCurrentPath();
  EXPECT_THROW(Polygon("p", settings), boost::property_tree::ptree_bad_path);
  // The constructor fails while it is inside the nested point node, so the path has to be restored
  // during unwinding. The sector test after it relies on that, as its keys are set relative to the
  // same zone node.
  EXPECT_EQ(settings.getCurrentPath(), path);
  settings.set<std::string>("Sector.minAngle", "0");
  settings.set<std::string>("Sector.maxAngle", "one");
  EXPECT_THROW(Sector("s", settings), boost::property_tree::ptree_bad_data);
  EXPECT_EQ(settings.getCurrentPath(), path);
}

TEST(ZoneShapes, RectangleNodeWithoutTwoPointsKeepsItsCorners) {
  SettingsManager settings;
  settings.pathPush("Zone", 0);
  // Corners and rotation differ from those in the node, so it is visible which of them remain
  // after the refused load.
  Rectangle r("r", {{0, 0}, {2, 2}}, 0);
  settings.set<std::string>("Rectangle.rotation", "30");
  for (int i = 0; i < 3; ++i) {
    settings.pathPush("Rectangle");
    settings.pathPush("Point", i);
    settings.set<double>("x", i);
    settings.set<double>("y", i);
    // Two pops undo the two pushes, so that the next round starts at the zone node again.
    settings.pathPop();
    settings.pathPop();
  }
  LogCapture cap;
  const std::string path = settings.getCurrentPath();
  r.load(settings);
  EXPECT_TRUE(cap.contains(LogLevel::Error, "Rectangle defined from file must have two points but has 3"));
  EXPECT_EQ(settings.getCurrentPath(), path);
  // The outline is gone although getRectangle still reports the old corners and a rotation of 0
  // instead of 30. After such a load the shape matches no point until a good one follows.
  EXPECT_TRUE(outline(r).empty());
  std::vector<Point> corners;
  double rotation;
  r.getRectangle(corners, rotation);
  expectOutline(corners, {{0, 0}, {2, 2}});
  EXPECT_EQ(rotation, 0);
}

TEST(ZoneHeights, PointTestUsesBothBoundsAndTheOutline) {
  // Both height bounds belong to the zone. A NaN height must fail, which a test written as "not
  // below and not above" would let through.
  const auto zone = squareZone("z", 0, 0, 1, 1, 0, 20);
  struct Case {
    double z;
    bool inside;
  } cases[] = {{0, true}, {20, true}, {-0.001, false}, {20.001, false}, {std::nan(""), false}};
  for (const auto& c : cases) EXPECT_EQ(zone->within(0.5, 0.5, c.z), c.inside) << c.z;
  EXPECT_FALSE(zone->within(1.5, 0.5, 1));
  // A zone may exist without an outline. It contains no point and has no name to report, and both
  // calls must cope with the null pointer.
  const Zone3dBase empty(nullptr, 0, 20);
  EXPECT_FALSE(empty.within(0, 0, 1));
  EXPECT_EQ(empty.getName(), "");
}

// Heights follow the outline rules. intersects needs the two ranges to meet, so -1 to 1 is enough
// against 0 to 20. overlaps and within need the whole range inside the zone, bounds included: 0 to
// 20 passes and 0 to 21 does not.
TEST(ZoneHeights, PolygonQueriesWithAHeightRange) {
  const auto zone = squareZone("z", 0, 0, 4, 4, 0, 20);
  const auto straddle = box(3, 3, 5, 5);
  EXPECT_FALSE(zone->overlaps(straddle, -1, 1));  // the range must lie inside the zone's
  EXPECT_TRUE(zone->intersects(straddle, -1, 1));
  EXPECT_TRUE(zone->overlaps(straddle, 1, 2));
  EXPECT_FALSE(zone->intersects(straddle, 21, 22));
  EXPECT_TRUE(zone->within(box(1, 1, 2, 2), 0, 20));
  EXPECT_FALSE(zone->within(box(1, 1, 2, 2), 0, 21));
}

TEST(ZoneHeights, SetZone2dIgnoresAnEmptyOutline) {
  auto zone = squareZone("keep", 0, 0, 1, 1);
  // A null outline is ignored, so the old one stays and the zone goes on detecting.
  zone->setZone2d(nullptr);
  EXPECT_EQ(zone->getName(), "keep");
  zone->setZone2d(std::make_shared<Sector>("new", 0, 1, 2));
  EXPECT_EQ(zone->getName(), "new");
}

TEST(ZoneHeights, ZoneNodeLoadAndSave) {
  SettingsManager settings;
  settings.pathPush("Zone", 0);
  settings.set<std::string>("name", "caps");
  settings.set<std::string>("shape", "SECTOR");
  settings.set<std::string>("Sector.minAngle", "0");
  settings.set<std::string>("Sector.maxAngle", "1");
  settings.set<std::string>("Sector.radius", "2");
  // Heights 5 and 6 differ from the defaults, which shows that a load without height keys resets
  // them to 0 and 20 and does not keep the old ones. The upper-case shape word is accepted.
  Zone3dBase zone(nullptr, 5, 6);
  zone.load(settings);
  ASSERT_TRUE(zone.zone2d);
  EXPECT_EQ(zone.zone2d->type(), "sector");
  EXPECT_EQ(zone.getName(), "caps");
  EXPECT_EQ(zone.zMin, 0.0);  // defaults when the node has no heights
  EXPECT_EQ(zone.zMax, 20.0);

  settings.pathPop();
  settings.pathPush("Zone", 1);
  settings.set<std::string>("name", "round");
  settings.set<std::string>("shape", "Circle");
  settings.set<std::string>("zMin", "1.5");
  settings.set<std::string>("zMax", "2.5");
  LogCapture cap;
  Zone3dBase unknown(nullptr, 0, 20);
  // An unknown shape costs the outline but not the load: a warning with the lower-cased word is
  // logged, and the heights are still taken over.
  unknown.load(settings);
  EXPECT_TRUE(cap.contains(LogLevel::Warn, "Cannot load zone with invalid shape 'circle'"));
  EXPECT_FALSE(unknown.zone2d);
  EXPECT_EQ(unknown.zMin, 1.5);
  EXPECT_EQ(unknown.zMax, 2.5);

  // Without an outline nothing is written.
  settings.pathPop();
  settings.pathPush("Zone", 2);
  // Saving a zone without an outline writes no name and no heights either, so such a zone is lost
  // in a round trip.
  unknown.save(settings);
  EXPECT_TRUE(settings.getCurrentNode().empty());

  // Heights are written in single precision.
  auto saved = squareZone("s", 0, 0, 1, 1, 0.1, 3);
  // Uses the node left empty by the save before, still the current path.
  saved->save(settings);
  Zone3dBase back(nullptr, 0, 20);
  back.load(settings);
  // 0.1 has been rounded to a float on the way, so the loaded double no longer equals the literal
  // 0.1 and is compared as a float.
  EXPECT_FLOAT_EQ(static_cast<float>(back.zMin), 0.1f);
  EXPECT_EQ(back.getName(), "s");
  EXPECT_EQ(back.zone2d->type(), "polygon");
}
