// Evaluation fields: slot bookkeeping and the quadtree that narrows each point to candidate zones.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "zone_detector/evaluation_field.h"
#include "zone_detector/quadtree.h"
#include "zone_detector/tests/test_support.h"

using namespace zone_test;
using Indices = std::vector<std::size_t>;

namespace {
const double kPi = std::acos(-1.0);

// Four small squares, one in each quadrant of (0, 0)-(4, 4), and a fifth next to the first.
std::vector<Zone3dBase::Ptr> cornerZones() {
  // The order fixes the indices: a is 0 and e is 4. None of the squares touches the centre lines x
  // = 2 and y = 2, so each falls into exactly one quadrant, and e (up to x = 1.8) shares the first
  // one with a.
  return {squareZone("a", 0, 0, 1, 1), squareZone("b", 3, 0, 4, 1), squareZone("c", 0, 3, 1, 4),
          squareZone("d", 3, 3, 4, 4), squareZone("e", 1.2, 0.2, 1.8, 0.8)};
}

// Lists 0 to n - 1, which offers the complete zone list to addZones.
Indices all(std::size_t n) {
  Indices v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = i;
  return v;
}
}  // namespace

TEST(QuadTree, FieldWithoutZonesYieldsNothing) {
  EvaluationField field(4);
  // No zone has been set, so the tree is built by hand here. The root then exists with a box of
  // zero size at the origin; the point (0, 0) lies on that box and still finds nothing, because no
  // zone is listed.
  field.refresh();
  const QuadTree* root = field.getQuadTree();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->xMin, 0);
  EXPECT_EQ(root->yMax, 0);
  EXPECT_TRUE(root->children.empty());
  EXPECT_TRUE(field.getPossibleZoneIndices(0, 0).empty());
  EXPECT_TRUE(field.getValidZoneIndices().empty());
}

// The root box holds only what outlines bound, as floats: an outline without points bounds nothing, and
// coordinates beyond float range are held at its limits.
TEST(QuadTree, RootBoxStaysFiniteForEmptyOrHugeOutlines) {
  auto empty = [] { return std::make_shared<Zone3dBase>(std::make_shared<Polygon>("empty"), 0.0, 2.0); };
  struct Case {
    const char* what;
    std::vector<Zone3dBase::Ptr> zones;
    float xMin, yMin, xMax, yMax;
  } cases[] = {
      {"only empty outlines", {empty(), empty()}, 0, 0, 0, 0},
      {"an empty outline first", {empty(), squareZone("a", 1, 2, 3, 4)}, 1, 2, 3, 4},
      {"beyond float range", {squareZone("huge", -1e300, -1, 1e300, 1)}, -FLT_MAX, -1, FLT_MAX, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EvaluationField field(c.zones.size());
    field.setZones(c.zones);
    const QuadTree* root = field.getQuadTree();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->xMin, c.xMin);
    EXPECT_EQ(root->yMin, c.yMin);
    EXPECT_EQ(root->xMax, c.xMax);
    EXPECT_EQ(root->yMax, c.yMax);
    // In the huge case the width, FLT_MAX - (-FLT_MAX), overflows a float to infinity, so finite
    // edges alone do not guarantee a finite centre.
    EXPECT_TRUE(std::isfinite(root->xCenter) && std::isfinite(root->yCenter));
    // An outline without points still makes a valid zone. It adds nothing to the box but keeps its
    // place in the index list, unlike a zone with no outline at all.
    EXPECT_EQ(field.getValidZoneIndices().size(), c.zones.size());
  }
}

// Splitting pays off only if it narrows the candidates. Five squares on one spot fill the whole
// box, so every child would list all five again and the root stays a leaf.
TEST(QuadTree, SplitsOnlyAboveFourZonesAndNeverIntoAChildHoldingAll) {
  auto four = cornerZones();
  // Drops e, leaving one zone per quadrant: exactly four, which is the largest count that does not
  // split.
  four.pop_back();
  std::vector<Zone3dBase::Ptr> stacked;
  for (int i = 0; i < 5; ++i) stacked.push_back(squareZone("s", 0, 0, 1, 1));
  struct Case {
    const char* what;
    std::vector<Zone3dBase::Ptr> zones;
    float size;
    bool split;
  } cases[] = {
      {"four zones", four, 4, false},
      {"five separable zones", cornerZones(), 4, true},
      {"five zones on one spot", stacked, 1, false},
  };
  for (const auto& c : cases) {
    QuadTree root(0, 0, c.size, c.size);
    root.addZones(c.zones, all(c.zones.size()));
    EXPECT_EQ(!root.children.empty(), c.split) << c.what;
    // A split moves the indices down into the children and leaves the parent's own list empty; an
    // unsplit root keeps them all.
    EXPECT_EQ(root.zoneIndices, c.split ? Indices{} : all(c.zones.size())) << c.what;
  }
}

TEST(QuadTree, CentreLinesGoToTheLowSide) {
  const auto zones = cornerZones();
  QuadTree root(0, 0, 4, 4);
  root.addZones(zones, all(zones.size()));
  ASSERT_EQ(root.children.size(), 4u);
  // Children are ordered low x and low y, high x and low y, low x and high y, then both high.
  // Zones a and e share the first.
  EXPECT_EQ(root.children[0]->zoneIndices, (Indices{0, 4}));
  struct Case {
    float x, y;
    Indices expected;
  } cases[] = {
      {2.0f, 1.0f, {0, 4}},       // x on the centre line: child 0
      {2.0001f, 1.0f, {1}},       // just right of it: child 1
      {1.0f, 2.0f, {0, 4}},       // y on the centre line: child 0
      {1.0f, 2.0001f, {2}},       // just above: child 2
      {2.0f, 2.0f, {0, 4}},       // the centre itself
      {3.5f, 3.5f, {3}},
      {std::nanf(""), 3.5f, {2}},  // NaN is not greater than the centre
  };
  // The root is asked directly here, so there is no box check and a NaN x simply falls to the low
  // side. Through EvaluationField the same kind of point finds nothing, as the next test shows.
  for (const auto& c : cases) EXPECT_EQ(root.getPossibleZoneIndices(c.x, c.y), c.expected) << c.x << "," << c.y;
}

TEST(QuadTree, RootBoxBoundsIncludedAndOutsideYieldsNothing) {
  EvaluationField field(8);
  const auto zones = cornerZones();
  // Three of the eight slots stay empty. The lookups below see the zones without a call to
  // refresh().
  for (std::size_t i = 0; i < zones.size(); ++i) field.setZone(i, zones[i]);
  EXPECT_FALSE(field.getPossibleZoneIndices(0.0f, 0.0f).empty());  // corner of the root box
  EXPECT_FALSE(field.getPossibleZoneIndices(4.0f, 4.0f).empty());
  EXPECT_TRUE(field.getPossibleZoneIndices(4.001f, 4.0f).empty());
  EXPECT_TRUE(field.getPossibleZoneIndices(-0.001f, 0.5f).empty());
  // Comparisons with NaN are false, so such a point is not inside the root box even though y is
  // within its range.
  EXPECT_TRUE(field.getPossibleZoneIndices(std::nanf(""), 0.5f).empty());
}

// Checks the tree against a direct test of every valid zone. The check goes one way: a candidate
// that does not hold the point is allowed, since detection tests it anyway, but a missing one
// would be a violation that goes unseen.
TEST(QuadTree, EveryZoneContainingAPointIsACandidate) {
  // Mixed outlines, many overlapping, including sectors across the -pi/pi direction.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> pos(-20, 20), size(0.5, 6), angle(-kPi, kPi);
  EvaluationField field(48);
  for (std::size_t i = 0; i < field.size(); ++i) {
    const double x = pos(rng), y = pos(rng), w = size(rng), h = size(rng);
    std::shared_ptr<Zone> outline;
    switch (i % 3) {
      case 0: outline = std::make_shared<Polygon>("p", std::vector<Point>{{x, y}, {x + w / 2, y + h}, {x + w, y}}); break;
      case 1: outline = std::make_shared<Rectangle>("r", std::vector<Point>{{x, y}, {x + w, y + h}}, angle(rng) * 57); break;
      default: {
        auto s = std::make_shared<Sector>("s", angle(rng), angle(rng), w);
        s->setOrigin(x, y);
        outline = s;
      }
    }
    // Leaves slots 5, 16, 27 and 38 empty, so the indices from the tree must be slot numbers and
    // not positions in a packed list.
    if (i % 11 != 5) field.setZone(i, std::make_shared<Zone3dBase>(outline, 0, 20));
  }
  const QuadTree* root = field.getQuadTree();
  ASSERT_FALSE(root->children.empty());
  // Draws points from the root box itself, so they are not turned away by the box check before the
  // tree is searched.
  std::uniform_real_distribution<float> px(root->xMin, root->xMax), py(root->yMin, root->yMax);
  std::size_t hits = 0;
  for (int n = 0; n < 20000; ++n) {
    const float x = px(rng), y = py(rng);
    const auto& candidates = field.getPossibleZoneIndices(x, y);
    for (std::size_t s : field.getValidZoneIndices()) {
      if (!field.getZone(s)->zone2d->within(Point(x, y))) continue;
      ++hits;
      EXPECT_NE(std::find(candidates.begin(), candidates.end(), s), candidates.end())
          << "zone " << s << " (" << field.getZone(s)->zone2d->type() << ") missing at " << x << "," << y;
    }
  }
  // Guards against an empty pass: without enough points inside zones, the loop above would check
  // nothing.
  EXPECT_GT(hits, 1000u);
}

// Unit circles (16-gons) 0.05 m apart along a line: each overlaps forty others, and no cell, however small,
// separates them. The tree stays within a fixed number of slots per zone, whatever the count, and still
// lists every zone that holds a point.
TEST(QuadTree, OverlappingZonesCostAFixedAmountPerZone) {
  // A lambda cannot refer to itself by name here, so it receives itself as an argument. The return
  // type is spelled out because the recursive call comes before the return statement. A zone
  // listed in several leaves counts once for each.
  auto slotsInLeaves = [](const QuadTree& node, auto& self) -> std::size_t {
    std::size_t n = node.zoneIndices.size();
    for (const auto& child : node.children) n += self(*child, self);
    return n;
  };
  // Doubling the count exposes growth that is not proportional: the limit goes from 32 * 64 = 2048
  // slots to 4096, while a cost that grew with the square of the count would become four times as
  // large.
  for (std::size_t count : {64u, 128u}) {
    SCOPED_TRACE(count);
    EvaluationField field(count);
    std::vector<Zone3dBase::Ptr> zones;
    for (std::size_t i = 0; i < count; ++i) {
      std::vector<Point> ring;
      for (int k = 0; k < 16; ++k)
        ring.emplace_back(0.05 * double(i) + std::cos(2 * kPi * k / 16), std::sin(2 * kPi * k / 16));
      zones.push_back(std::make_shared<Zone3dBase>(std::make_shared<Polygon>("c", ring), 0, 2));
    }
    field.setZones(zones);
    const QuadTree* root = field.getQuadTree();
    ASSERT_FALSE(root->children.empty());
    EXPECT_LE(slotsInLeaves(*root, slotsInLeaves), 32 * count);

    std::mt19937 rng(11);
    std::uniform_real_distribution<float> px(root->xMin, root->xMax), py(root->yMin, root->yMax);
    for (int n = 0; n < 2000; ++n) {
      const float x = px(rng), y = py(rng);
      const auto& candidates = field.getPossibleZoneIndices(x, y);
      for (std::size_t s : field.getValidZoneIndices())
        if (field.getZone(s)->zone2d->within(Point(x, y)))
          ASSERT_NE(std::find(candidates.begin(), candidates.end(), s), candidates.end()) << s << " at " << x << "," << y;
    }
  }
}

TEST(EvaluationFieldSlots, SetGetMoveAndRename) {
  EvaluationField field(4);
  EXPECT_FALSE(field.getZone(9));
  field.setZone(9, squareZone("ignored", 0, 0, 1, 1));
  EXPECT_TRUE(field.getValidZoneIndices().empty());

  const auto z2 = squareZone("two", 0, 0, 1, 1);
  field.setZone(2, z2);
  // The zone occupies slot 3 but is left out of the valid indices, because there is no outline to
  // test points against.
  field.setZone(3, std::make_shared<Zone3dBase>(nullptr, 0, 20));  // a zone without outline
  EXPECT_EQ(field.getValidZoneIndices(), (Indices{2}));
  EXPECT_EQ(field.getPossibleZoneIndices(0.5f, 0.5f), (Indices{2}));

  struct Move {
    std::size_t target, source;
    Indices valid;
  } moves[] = {{3, 3, {2}}, {2, 4, {2}}, {0, 2, {0}}};
  // Moving a slot onto itself changes nothing, and a source beyond the last slot must not clear
  // the target, so slot 2 survives both. The third move empties slot 2 into slot 0.
  for (const auto& m : moves) {
    field.moveZone(m.target, m.source);
    EXPECT_EQ(field.getValidZoneIndices(), m.valid) << m.target << "<-" << m.source;
  }
  EXPECT_EQ(field.getZone(0), z2);
  EXPECT_FALSE(field.getZone(2));

  field.setZoneName(0, "renamed");
  // The field holds the same object as z2, so the new name shows through the caller's pointer.
  EXPECT_EQ(z2->getName(), "renamed");
  field.setZoneName(2, "nobody");  // empty slot: nothing
  field.setZoneName(3, "nobody");  // zone without outline: nothing
  // A null zone empties the slot. Slot 3 still has its zone without outline, which does not count
  // as valid, so the list ends up empty.
  field.setZone(0, nullptr);
  EXPECT_TRUE(field.getValidZoneIndices().empty());
}
