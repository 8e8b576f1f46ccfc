// The zone detector: parameters, zone and exclusion-zone editing, copies and per-frame detection.
#include <chrono>
#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "flux/cloud.h"
#include "platform/logging_manager/log_capture.h"
#include "platform/pcl/point_types.h"
#include "zone_detector/tests/test_support.h"
#include "zone_detector/zone_detector.h"
#include "zone_detector/zone_detector_flux.h"
#include "zone_detector/zone_detector_pcl.h"

using namespace zone_test;
using namespace std::chrono_literals;
using Result = ZoneDetector::ResultType;
using solvane::modules::PCL_PointXYZIR;

namespace {
const double kPi = std::acos(-1.0);
constexpr auto V = ZoneDetector::VIOLATED;
constexpr auto C = ZoneDetector::CLEAR;
constexpr auto N = ZoneDetector::NOT_EVALUATED;

// The arguments are evaluation fields, zone slots per field and exclusion zones, in that order.
// The second one also sets the length of a detection result: shape(2, 4) gives results of four
// entries, one per zone slot, whether or not the slot holds a zone.
ZoneDetectorSettings shape(std::uint32_t fields = 8, std::uint32_t zones = 4, std::uint32_t exclusions = 32) {
  return ZoneDetectorSettings{fields, zones, exclusions, 1000};
}

// A bare aggregate with float x, y and z is enough for detect and for the within2d and within3d
// templates, so most tests need no real cloud type.
struct P {
  float x, y, z;
};
using Cloud = std::vector<P>;

// Counts the point tests a detection makes.
int gTests = 0;
// Passed to detect in place of within3d. Exclusion zones go through the same function, so their
// tests are counted too. The counter is global and keeps growing until a test sets it to 0 before
// a detection.
bool countingWithin3d(const std::shared_ptr<const Zone3dBase>& zone, const P& p) {
  ++gTests;
  return within3d(zone, p);
}

// Debounce clock driven by the test.
ZoneDetector::Clock::time_point gNow;
// Given to setTimeSource by address, so the detector reads whatever gNow holds at the moment of
// the call.
ZoneDetector::Clock::time_point fakeNow() { return gNow; }
// The offset puts at(0) ten seconds after the clock's epoch. A default-constructed time_point is
// therefore older than the 1000 ms holds used below and cannot pass for a recent violation.
void at(int ms) { gNow = ZoneDetector::Clock::time_point(std::chrono::milliseconds(10000 + ms)); }

// n must not be negative, because the cast would turn it into a huge size. Zero gives an empty
// cloud.
Cloud pointsAt(float x, float y, float z, int n) { return Cloud(static_cast<std::size_t>(n), P{x, y, z}); }
}  // namespace

TEST(ZoneDetectorParameters, NewDetectorDefaults) {
  const ZoneDetector d(shape());
  EXPECT_EQ(d.getMinPoints(), 1);
  EXPECT_EQ(d.getSensitivityFromMinPoints(d.getMinPoints()), 10);
  EXPECT_EQ(d.getTriggerZone(), ZoneDetector::ACTIVE_HIGH);
  EXPECT_EQ(d.getDebounceTime().count(), 0);
  EXPECT_EQ(d.getEvaluationFieldIndex(), 0);
  EXPECT_EQ(d.getVersion(), "2.0");
  EXPECT_FALSE(d.useSoftwareAPICommand);
  ASSERT_EQ(d.getEvaluationFieldArray().size(), 8u);
  for (const auto& f : d.getEvaluationFieldArray()) EXPECT_FALSE(f);
  // With 8 fields of 4 zones, (7, 3) is the last entry of the state table, so this also covers the
  // far end of its range.
  EXPECT_EQ(d.debounceState(7, 3).first, N);
}

// Inside 1 to 10 the two scales mirror each other: points = 11 - sensitivity, so 8 gives 3 and 3
// gives 8. Outside that range both directions fall back to the most sensitive setting. Sensitivity
// 11 must give 1 and not 11 - 11 = 0, since a minimum of 0 makes detect report zones as violated
// without reading a point.
TEST(ZoneDetectorParameters, SensitivityTableBothWays) {
  const ZoneDetector d(shape());
  const std::pair<int, int> toPoints[] = {{10, 1}, {8, 3}, {3, 8}, {1, 10}, {0, 1}, {11, 1}, {-4, 1}};
  for (auto [sensitivity, points] : toPoints) EXPECT_EQ(d.getMinPointsFromSensitivity(sensitivity), points) << sensitivity;
  const std::pair<int, int> toSensitivity[] = {{1, 10}, {8, 3}, {10, 1}, {0, 10}, {11, 10}};
  for (auto [points, sensitivity] : toSensitivity) EXPECT_EQ(d.getSensitivityFromMinPoints(points), sensitivity) << points;
}

TEST(ZoneDetectorParameters, VersionCompatibility) {
  // What decides is whether the leading number is above 2. "10.1" shows that it is compared as a
  // number, since as text it would sort before "2.0". Text that does not start with a number is
  // accepted.
  const std::pair<const char*, bool> cases[] = {{"2.0", true}, {"2.9", true}, {"abc", true}, {"", true},
                                                {"3.0", false}, {"10.1", false}, {"1", true}};
  for (auto [text, ok] : cases) EXPECT_EQ(ZoneDetector::checkVersion(text), ok) << text;
  EXPECT_EQ(ZoneDetector::currentAPIVersion(), "2.0");
}

TEST(ZoneDetectorExclusionZones, AppendChecksInOrder) {
  ZoneDetector d(shape(8, 4, 2));
  const std::string twenty(20, 'x'), twentyOne(21, 'y');
  // The steps run on one detector with room for two exclusion zones, so their order matters: the
  // repeated name needs the accepted twenty-character zone before it, and the last step needs both
  // slots taken.
  struct Step {
    Zone3dBase::Ptr zone;
    const char* warning;  // nullptr: accepted
  } steps[] = {
      {nullptr, "Cannot set exclusion zone with empty zone"},
      {squareZone("", 0, 0, 1, 1), "Cannot set exclusion zone with empty name"},
      {std::make_shared<Zone3dBase>(nullptr, 0, 1), "Cannot set exclusion zone with empty name"},
      {squareZone(twentyOne, 0, 0, 1, 1), "Cannot append exclusion zone with name length outside of limits"},
      {squareZone(twenty, 0, 0, 1, 1), nullptr},
      {squareZone(twenty, 2, 2, 3, 3), "Cannot append exclusion zone with repeated name"},
      {squareZone("b", 2, 2, 3, 3), nullptr},
      // Full: the count test comes before the name-length test.
      {squareZone(twentyOne, 2, 2, 3, 3), "Cannot add exclusion zone, Maximum allowed exclusion zones is 2"},
  };
  // Grows with accepted zones alone, so the size check at the end of the loop also proves that a
  // refused zone was not stored.
  std::size_t expected = 0;
  for (const auto& s : steps) {
    LogCapture cap;
    d.appendExclusionZone(s.zone);
    if (s.warning) {
      EXPECT_TRUE(cap.contains(LogLevel::Warn, s.warning)) << s.warning;
    } else {
      ++expected;
      EXPECT_FALSE(cap.contains(LogLevel::Warn, "")) << "accepted zone warned";
    }
    EXPECT_EQ(d.getExclusionZoneVector().size(), expected);
  }
  LogCapture cap;
  // Frees a slot before the repeated name is tried. With both slots taken the zone would also
  // break the count limit, and the warning seen would depend on the order of the checks.
  d.eraseExclusionZone("b");
  d.appendExclusionZone(squareZone(twenty, 5, 5, 6, 6));
  EXPECT_TRUE(cap.contains(LogLevel::Warn, "Duplicate Zone Name Entered"));
}

TEST(ZoneDetectorExclusionZones, UpdateAndErase) {
  ZoneDetector d(shape());
  d.appendExclusionZone(squareZone("a", 0, 0, 1, 1));
  d.appendExclusionZone(squareZone("b", 0, 0, 1, 1));
  const auto replacement = squareZone("a2", 5, 5, 6, 6);
  d.updateExclusionZone("a", replacement);
  // Compares pointers: the detector holds the caller's object, in the slot of the zone it
  // replaced, and not a copy at the end of the list.
  EXPECT_EQ(d.getExclusionZoneVector()[0], replacement);
  {
    LogCapture cap;
    d.updateExclusionZone("b", squareZone("", 0, 0, 1, 1));
    EXPECT_TRUE(cap.contains(LogLevel::Warn, "Cannot update exclusion zone with empty name"));
    d.updateExclusionZone("b", nullptr);
    EXPECT_TRUE(cap.contains(LogLevel::Warn, "Cannot update exclusion zone with empty zone"));
  }
  // An unknown name is ignored by both calls: update does not append the zone and erase removes
  // nothing, so the size stays 2.
  d.updateExclusionZone("missing", squareZone("c", 0, 0, 1, 1));
  d.eraseExclusionZone("missing");
  EXPECT_EQ(d.getExclusionZoneVector().size(), 2u);
  // The lookup uses the name of the replacement, "a2". What remains is "b", which also shows that
  // the two refused updates above left it in place.
  d.eraseExclusionZone("a2");
  ASSERT_EQ(d.getExclusionZoneVector().size(), 1u);
  EXPECT_EQ(d.getExclusionZoneVector()[0]->getName(), "b");
}

TEST(ZoneDetectorFields, SetZoneAndFieldNameWhatIsUnnamed) {
  ZoneDetector d(shape(8, 8));
  const auto unnamed = squareZone("", 0, 0, 1, 1);
  // Arguments are the zone, the field index and the zone slot. Field 2 does not exist yet, so
  // setZone creates it and names it after its index.
  d.setZone(unnamed, 2, 5);
  ASSERT_TRUE(d.getEvaluationField(2));
  EXPECT_EQ(d.getEvaluationField(2)->name, "EvaluationField2");
  // The default name is written into the object the caller passed in, so setZone can change its
  // argument. A zone that already has a name keeps it, as "door" does below.
  EXPECT_EQ(unnamed->getName(), "Zone5");
  const auto named = squareZone("door", 0, 0, 1, 1);
  d.setZone(named, 2, 6);
  EXPECT_EQ(named->getName(), "door");
  EXPECT_EQ(d.getZone(2, 6), named);
  EXPECT_FALSE(d.getZone(2, 99));
  EXPECT_FALSE(d.getZone(3, 0));
  // Indices outside the detector give nothing and change nothing.
  EXPECT_FALSE(d.getEvaluationField(8));
  EXPECT_FALSE(d.getZone(-1, 0));
  d.setZone(named, 8, 0);
  d.setEvaluationField(std::make_shared<EvaluationField>(8), 9);

  auto field = std::make_shared<EvaluationField>(8);
  d.setEvaluationField(field, 1);
  EXPECT_EQ(field->name, "EvaluationField1");
  d.setEvaluationField(nullptr, 1);
  EXPECT_FALSE(d.getEvaluationField(1));
}

// The target starts with other limits (8 fields, 2 zones, 1 exclusion zone) so that taking over
// the source's shape is visible. Two things stay with the target: the software command flag and
// the evaluation field index.
TEST(ZoneDetectorFields, AssignmentCopiesDeeplyAndKeepsLocalState) {
  ZoneDetector b(shape(4, 4, 8));
  b.setZone(squareZone("z", 0, 0, 1, 1, 0.5, 3), 1, 2);
  // A sector beside the square zone checks that the copy keeps the concrete outline type behind
  // the base pointer.
  b.setZone(std::make_shared<Zone3dBase>(std::make_shared<Sector>("s", 0, 1, 5, Point(2, 2)), 0, 20), 1, 3);
  b.getEvaluationField(1)->name = "front";
  b.appendExclusionZone(squareZone("ex", 5, 5, 6, 6));
  b.setMinPoints(4);
  b.setDebounceTime(250ms);
  b.setTriggerZone(ZoneDetector::ACTIVE_LOW);
  b.useSoftwareAPICommand = true;
  b.setEvaluationFieldIndex(1);

  ZoneDetector a(shape(8, 2, 1));
  a.setEvaluationFieldIndex(3);
  a = b;
  EXPECT_EQ(a.getSettings().evaluationFieldCount, 4u);
  EXPECT_EQ(a.getEvaluationFieldArray().size(), 4u);
  EXPECT_EQ(a.getMinPoints(), 4);
  EXPECT_EQ(a.getDebounceTime(), 250ms);
  EXPECT_EQ(a.getTriggerZone(), ZoneDetector::ACTIVE_LOW);
  EXPECT_FALSE(a.useSoftwareAPICommand);
  EXPECT_EQ(a.getEvaluationFieldIndex(), 3);
  ASSERT_TRUE(a.getEvaluationField(1));
  EXPECT_EQ(a.getEvaluationField(1)->name, "front");
  EXPECT_EQ(a.getEvaluationField(1)->size(), 4u);
  // Slot 2 lies beyond the two zone slots the target had before, so it can be read only because
  // the slot count was taken over as well.
  const auto copy = a.getZone(1, 2);
  ASSERT_TRUE(copy);
  EXPECT_NE(copy, b.getZone(1, 2));
  // The outline is a separate shared object inside the zone. If just the outer zone were copied,
  // the rename at the end of this test would show through in the copy.
  EXPECT_NE(copy->zone2d, b.getZone(1, 2)->zone2d);
  EXPECT_EQ(copy->getName(), "z");
  EXPECT_EQ(copy->zMin, 0.5);
  EXPECT_EQ(copy->zMax, 3);
  EXPECT_EQ(a.getZone(1, 3)->zone2d->type(), "sector");
  ASSERT_EQ(a.getExclusionZoneVector().size(), 1u);
  EXPECT_NE(a.getExclusionZoneVector()[0], b.getExclusionZoneVector()[0]);
  // Changing the source afterwards leaves the copy alone.
  b.getZone(1, 2)->zone2d->setName("changed");
  EXPECT_EQ(copy->getName(), "z");
}

TEST(ZoneDetectorFields, FieldIndexAtOrAboveTheFieldCountIsRefused) {
  ZoneDetector d(shape(4, 2));
  d.setZone(squareZone("z", 0, 0, 1, 1), 3, 0);
  LogCapture cap;
  EXPECT_TRUE(d.setEvaluationFieldIndex(3));
  EXPECT_FALSE(d.setEvaluationFieldIndex(4));
  EXPECT_FALSE(d.setEvaluationFieldIndex(255));
  EXPECT_TRUE(cap.contains(LogLevel::Warn, "Cannot use evaluation field 4"));
  EXPECT_EQ(d.getEvaluationFieldIndex(), 3);
  // The refused calls left index 3 in force, so field 3 is the one evaluated: its slot 0 is
  // violated and its empty slot 1 is not evaluated.
  EXPECT_EQ(d.detect(pointsAt(0.5f, 0.5f, 1, 1), within3d<P>), (Result{V, N}));

  // A copy from a detector with fewer fields keeps the old index, which detection must not follow.
  ZoneDetector smaller(shape(2, 2));
  d = smaller;
  EXPECT_EQ(d.getEvaluationFieldIndex(), 3);
  EXPECT_EQ(d.detect(pointsAt(0.5f, 0.5f, 1, 1), within3d<P>), (Result{N, N}));
}

// Field 0 has zone a in slot 0 and zone b in slot 2, with slots 1 and 3 left empty, so expected
// results below read as a, N, b, N. Field 1 starts without zones.
class Detection : public ::testing::Test {
 protected:
  Detection() : d(shape(2, 4)) {
    d.setZone(squareZone("a", 0, 0, 2, 2, 0, 3), 0, 0);
    d.setZone(squareZone("b", 10, 0, 12, 2, 0, 3), 0, 2);
    d.setTimeSource(&fakeNow);
    // gNow is global and keeps the value the previous test left in it, so the clock is set back
    // for each test.
    at(0);
  }
  ZoneDetector d;
};

TEST_F(Detection, MinimumPointsDecideViolation) {
  d.setMinPoints(d.getMinPointsFromSensitivity(8));  // 3 points
  struct Case {
    int inA, inB;
    Result expected;
  } cases[] = {{0, 0, {C, N, C, N}}, {2, 3, {C, N, V, N}}, {3, 9, {V, N, V, N}}};
  // The minimum is inclusive and counted per zone: with 2 points in a and 3 in b, only b reaches
  // 3, although the cloud holds 5 points.
  for (const auto& c : cases) {
    Cloud cloud = pointsAt(1, 1, 1, c.inA);
    const Cloud b = pointsAt(11, 1, 1, c.inB);
    cloud.insert(cloud.end(), b.begin(), b.end());
    EXPECT_EQ(d.detect(cloud, within3d<P>), c.expected) << c.inA << "/" << c.inB;
  }
}

// The exclusion zone covers the middle of zone a, from 0.5 to 1.5. Point (1, 1) is in both and
// (0.2, 0.2) in a alone, so the rows that use 0.2 can be rejected for nothing but the value they
// name.
TEST_F(Detection, PointsThatNeverCount) {
  d.appendExclusionZone(squareZone("ex", 0.5, 0.5, 1.5, 1.5));
  const float nan = std::nanf("");
  struct Case {
    const char* what;
    P point;
    ZoneDetector::DetectionResult a;
  } cases[] = {
      {"in zone and exclusion zone", {1, 1, 1}, C},
      {"x NaN", {nan, 1, 1}, C},
      {"y NaN", {0.2f, nan, 1}, C},
      {"above zMax", {0.2f, 0.2f, 3.5f}, C},
      {"in zone only", {0.2f, 0.2f, 1}, V},
  };
  for (const auto& c : cases) EXPECT_EQ(d.detect(Cloud{c.point}, within3d<P>)[0], c.a) << c.what;
  // The outline test alone counts a point far above the zone; a NaN height does not matter to it.
  EXPECT_EQ(d.detect(Cloud{{0.2f, 0.2f, 99}}, within2d<P>)[0], V);
  EXPECT_EQ(d.detect(Cloud{{0.2f, 0.2f, nan}}, within2d<P>)[0], V);
}

TEST_F(Detection, TestsOnlyWhatIsNeeded) {
  d.appendExclusionZone(squareZone("ex", 50, 50, 60, 60));  // outside the field's box
  // Keeps the parts in the order given. That order matters, because the number of tests depends on
  // which point decides a zone.
  auto joined = [](std::initializer_list<Cloud> parts) {
    Cloud all;
    for (const Cloud& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  // Expected counts follow the order of work in detect: the field's box first, which costs no
  // test, then the exclusion zone, then the candidate zones still undecided. In the "every zone
  // decided" row the first point costs 3 (exclusion zone, a, b) and the second 2 (exclusion zone,
  // b), after which detection stops at 5.
  struct Case {
    const char* what;
    Cloud cloud;
    int minPoints;
    int tests;
    Result expected;
  } cases[] = {
      {"outside the field box, inside an exclusion zone", pointsAt(55, 55, 1, 10), 1, 0, {C, N, C, N}},
            // Per point: the exclusion zone, zone a until it is decided, zone b (same leaf) every time.
      {"zone decided after its first point", pointsAt(1, 1, 1, 10), 1, 10 + 1 + 10, {V, N, C, N}},
      {"zone decided after three points", pointsAt(1, 1, 1, 10), 3, 10 + 3 + 10, {V, N, C, N}},
      // Both zones decided by the second point: the ten after it are not read.
      {"every zone decided", joined({pointsAt(1, 1, 1, 1), pointsAt(11, 1, 1, 1), pointsAt(1, 1, 1, 10)}), 1,
       3 + 2, {V, N, V, N}},
      {"one zone still open", joined({pointsAt(1, 1, 1, 1), pointsAt(1, 1, 1, 10), pointsAt(11, 1, 1, 1)}), 1,
       3 + 10 * 2 + 2, {V, N, V, N}},
      {"no minimum: no point tested", pointsAt(1, 1, 1, 10), 0, 0, {V, N, V, N}},
      {"empty cloud", Cloud{}, 1, 0, {C, N, C, N}},
  };
  for (const auto& c : cases) {
    d.setMinPoints(c.minPoints);
    gTests = 0;
    EXPECT_EQ(d.detect(c.cloud, countingWithin3d), c.expected) << c.what;
    EXPECT_EQ(gTests, c.tests) << c.what;
  }
  // The state is that of the last case, the empty cloud, so zone a is clear although the case
  // before it reported a violation. Slot 1 has no zone and stays not evaluated.
  EXPECT_EQ(d.debounceState(0, 0).first, C);
  EXPECT_EQ(d.debounceState(0, 1).first, N);
}

TEST_F(Detection, FieldWithoutZonesChangesNoState) {
  d.setEvaluationFieldIndex(1);
  EXPECT_EQ(d.detect(pointsAt(1, 1, 1, 5), within3d<P>), (Result{N, N, N, N}));
  // A zone without outline counts as no zone: its slot stays not evaluated instead of turning
  // clear, and its debounce state is untouched.
  d.setZone(std::make_shared<Zone3dBase>(nullptr, 0, 20), 1, 0);  // a zone without outline
  EXPECT_EQ(d.detect(pointsAt(1, 1, 1, 5), within3d<P>), (Result{N, N, N, N}));
  EXPECT_EQ(d.debounceState(1, 0).first, N);
}

// The hold runs from the last frame that really was violated. The one at 1900 renews the hold
// begun at 1200, so 2899 (999 ms later) still shows a violation and 2900 (1000 ms later) does not.
// Held frames do not renew it: if 2800 did, 2900 would still be violated.
TEST_F(Detection, DebounceHoldsAViolationAfterTheLastViolatedFrame) {
  d.setDebounceTime(1000ms);
  const Cloud inside = pointsAt(1, 1, 1, 1), empty;
  struct Frame {
    int ms;
    const Cloud* cloud;
    ZoneDetector::DetectionResult a;
  } timeline[] = {
      {0, &inside, V},    {500, &empty, V},   {1000, &empty, C},  // held, then released
      {1100, &empty, C},  {1200, &inside, V},                      // a new violation shows at once
      {1900, &inside, V}, {2800, &empty, V},  {2899, &empty, V},  {2900, &empty, C},
  };
  for (const auto& f : timeline) {
    at(f.ms);
    EXPECT_EQ(d.detect(*f.cloud, within3d<P>)[0], f.a) << "t=" << f.ms;
  }
}

// Both fields use slot 0, so a hold stored per slot alone would leak from field 0 into field 1 at
// 100 ms. Back on field 0 at 200 ms, the hold begun at 0 is still running.
TEST_F(Detection, EachFieldKeepsItsOwnHold) {
  d.setDebounceTime(1000ms);
  d.setZone(squareZone("other", 0, 0, 2, 2), 1, 0);
  const Cloud inside = pointsAt(1, 1, 1, 1), empty;
  at(0);
  EXPECT_EQ(d.detect(inside, within3d<P>)[0], V);
  at(100);
  d.setEvaluationFieldIndex(1);
  EXPECT_EQ(d.detect(empty, within3d<P>)[0], C);
  at(200);
  d.setEvaluationFieldIndex(0);
  EXPECT_EQ(d.detect(empty, within3d<P>)[0], V);
  // Replacing a field resets its row.
  d.setEvaluationField(d.getEvaluationField(0), 0);
  EXPECT_EQ(d.detect(empty, within3d<P>)[0], C);
}

TEST(DetectionClouds, FluxAndPclCloudsGiveTheSameResults) {
  // 16 zones of every kind over a 256 x 256 organised cloud, with NaN returns and an exclusion zone.
  ZoneDetector d(shape(2, 20));
  for (int i = 0; i < 16; ++i) {
    // Places the zones on a 4 by 4 grid with a 6 m step; i = 5 gives (-6, -6). They go to slots 2
    // to 17, which leaves slots 0 and 1 empty.
    const double x = -12 + (i % 4) * 6, y = -12 + (i / 4) * 6;
    std::shared_ptr<Zone> outline;
    if (i % 3 == 0) {
      outline = std::make_shared<Polygon>("p", std::vector<Point>{{x, y}, {x + 2, y + 5}, {x + 5, y}});
    } else if (i % 3 == 1) {
      outline = std::make_shared<Rectangle>("r", std::vector<Point>{{x, y}, {x + 4, y + 3}}, 20.0 * i);
    } else {
      auto s = std::make_shared<Sector>("s", -kPi + i, 0.3 * i, 3.5);
      s->setOrigin(x + 2, y + 2);
      outline = s;
    }
    d.setZone(std::make_shared<Zone3dBase>(outline, -1 + 0.1 * i, 2), 0, i + 2);
  }
  d.setZone(squareZone("far", 30, 30, 31, 31), 0, 18);          // never reached
  // Points have heights from -2 to 3, below this zone's lower limit of 5, while its outline covers
  // the whole area they are drawn from. Slot 19 is therefore clear in 3D and violated in 2D.
  d.setZone(squareZone("high", -14, -14, 14, 14, 5, 9), 0, 19);  // reached by the outline test only
  d.appendExclusionZone(squareZone("ex", -1, -1, 1, 1));
  d.setMinPoints(5);

  std::mt19937 rng(42);
  std::uniform_real_distribution<float> xy(-14, 14), z(-2, 3);
  solvane::flux::SoA<solvane::flux::CartF, solvane::flux::IntensityF> storage;
  pcl::PointCloud<PCL_PointXYZIR> pclCloud;
  pclCloud.width = 256;
  pclCloud.height = 256;
  for (int i = 0; i < 256 * 256; ++i) {
    // The coordinates are drawn before NaN replaces them, so the replacements do not shift the
    // random sequence. Where i is a multiple of both 97 and 89, such as 0, both x and y are NaN.
    float px = xy(rng), py = xy(rng), pz = z(rng);
    if (i % 97 == 0) px = std::nanf("");
    if (i % 89 == 0) py = std::nanf("");
    solvane::flux::slice<solvane::flux::CartF>(storage)->push_back({px, py, pz});
    solvane::flux::slice<solvane::flux::IntensityF>(storage)->push_back({1.0f});
    PCL_PointXYZIR p;
    p.x = px;
    p.y = py;
    p.z = pz;
    p.intensity = 1;
    p.ring = 0;
    pclCloud.points.push_back(p);
  }
  // The storage is moved into the cloud and must not be used afterwards. The dimensions have to
  // match the 256 * 256 points pushed above.
  const solvane::flux::CloudXYZI fluxCloud(std::move(storage),
                                           {solvane::flux::Dim<2, false>(256, 256), "s", 1, 2});
  ASSERT_EQ(fluxCloud.size(), 65536u);

  // The first round needs 5 points per zone, the second 40. The four detections share one detector
  // and its debounce state; the debounce time is the default 0, so no violation is held over from
  // one call to the next.
  for (int round = 0; round < 2; ++round) {
    const Result flux3d = d.detect(fluxCloud, within3d<solvane::flux::CartF>);
    const Result pcl3d = d.detect(pclCloud, within3d<PCL_PointXYZIR>);
    const Result flux2d = d.detect(fluxCloud, within2d<solvane::flux::CartF>);
    const Result pcl2d = d.detect(pclCloud, within2d<PCL_PointXYZIR>);
    EXPECT_EQ(flux3d, pcl3d);
    EXPECT_EQ(flux2d, pcl2d);
    EXPECT_EQ(flux3d.size(), 20u);
    EXPECT_EQ(flux3d[0], N);
    int violated = 0, clear = 0;
    // The comma joins two counters into one loop body; each comparison adds 0 or 1.
    for (auto r : flux3d) violated += r == V, clear += r == C;
    EXPECT_GT(violated, 4);  // a mix of outcomes, so the comparison means something
    EXPECT_GT(clear, 0);
    EXPECT_EQ(flux3d[18], C);
    EXPECT_EQ(flux3d[19], C);
    EXPECT_EQ(flux2d[19], V);
    d.setMinPoints(40);
  }
}
