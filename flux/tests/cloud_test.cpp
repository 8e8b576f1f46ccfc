/*
 * Checks how point clouds validate, share and give up their columns. The helpers fill columns of
 * chosen lengths and set a cloud's parts directly, so a bad shape can exist until a checking
 * constructor sees it. One table of shapes drives both checked constructions, from a larger cloud
 * and from storage. The other tests mostly compare column addresses around a copy, move or
 * projection, since an equal address proves the points were shared and not copied.
 */
#include "flux/cloud.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

using namespace solvane::flux;

namespace {

using Storage3 = SoA<CartF, PolarF, IntensityF>;
using Dim2 = Dim<2, false>;

// Separate lengths let a test make the columns disagree. Values encode their row: row 5 holds y
// 5.5 and intensity 105, so later checks can recognise it.
Storage3 columns(std::size_t cart, std::size_t polar, std::size_t intensity) {
  Storage3 s;
  for (std::size_t i = 0; i < cart; ++i) slice<CartF>(s)->push_back({float(i), float(i) + 0.5f, -float(i)});
  for (std::size_t i = 0; i < polar; ++i) slice<PolarF>(s)->push_back({float(i), 0.f, 0.f});
  for (std::size_t i = 0; i < intensity; ++i) slice<IntensityF>(s)->push_back({float(100 + i)});
  return s;
}

// A three-field cloud built without validation (default construction, then filling).
CloudXYZFjordI unchecked(std::uint64_t e0, std::uint64_t e1, std::size_t cart, std::size_t intensity) {
  CloudXYZFjordI c;
  // Polar takes the cart length, so a table case can mismatch only through intensity.
  c.storage() = columns(cart, cart, intensity);
  c.part<Dim2>() = Dim2(e0, e1);
  c.part<SensorID>().sensorId = "front_max";
  c.part<Sequence>().sequence = 7;
  c.part<TimeStamp>().timestamp = 123456789;
  return c;
}

enum class Outcome { Valid, Invalid, Mismatched };

struct Case {
  std::uint64_t e0, e1;
  std::size_t cart, intensity;
  Outcome expected;
};

template <class Make>
void expectOutcome(const Case& k, Make make) {
  SCOPED_TRACE(testing::Message() << k.e0 << "x" << k.e1 << " cart " << k.cart << " intensity " << k.intensity);
  switch (k.expected) {
    case Outcome::Valid:
      EXPECT_NO_THROW(make());
      break;
    case Outcome::Invalid:
      EXPECT_THROW(make(), InvalidOrganized);
      break;
    case Outcome::Mismatched:
      EXPECT_THROW(make(), MismatchedSlices);
      break;
  }
}

// Extents fit when their product equals the common column length: 2x3 fits 6 points, 2x4 does not,
// and 0x5 fits none. In the last row a plain 64-bit product would equal the empty length 0, so
// only an overflow check gives Invalid.
const Case kCases[] = {
    {0, 0, 0, 0, Outcome::Valid},
    {0, 5, 0, 0, Outcome::Valid},
    {1, 1, 0, 0, Outcome::Invalid},
    {2, 3, 6, 6, Outcome::Valid},
    {2, 4, 6, 6, Outcome::Invalid},
    {2, 3, 6, 5, Outcome::Mismatched},
    {2, 4, 6, 5, Outcome::Mismatched},  // mismatched slices are reported before the extents are looked at
    {std::uint64_t(1) << 32, std::uint64_t(1) << 32, 0, 0, Outcome::Invalid},  // product wraps to 0
};

}  // namespace

TEST(Cloud, ProjectionValidatesSlicesBeforeExtents) {
  for (const Case& k : kCases) {
    expectOutcome(k, [&] { CloudXYZI projected(unchecked(k.e0, k.e1, k.cart, k.intensity)); });
  }
}

// Runs the same table without a source cloud. The extra case is needed because the table keeps
// polar equal to cart: 6, 5, 6 with 2x3 would pass if only cart and intensity were compared.
TEST(Cloud, StorageConstructionValidatesLikeProjection) {
  for (const Case& k : kCases) {
    expectOutcome(k, [&] {
      CloudXYZFjordI c(columns(k.cart, k.cart, k.intensity), {Dim2(k.e0, k.e1), "s", 1, 2});
    });
  }
  // The polar column counts too.
  EXPECT_THROW(CloudXYZFjordI(columns(6, 5, 6), {Dim2(2, 3), "s", 1, 2}), MismatchedSlices);
}

TEST(Cloud, ProjectionSharesKeptColumnsAndTakesHeader) {
  CloudXYZFjordI src = unchecked(2, 3, 6, 6);
  src.storage().column<IntensityF>().second = Slice<IntensityF>();
  auto* cart = &src.column<CartF>();
  auto* intensity = &src.column<IntensityF>();
  auto* second = &*src.storage().column<IntensityF>().second->shared();
  auto* polar = &src.column<PolarF>();

  CloudXYZFjordI kept = src;  // keeps the source's columns alive to compare
  CloudXYZI xyzi(std::move(src));
  EXPECT_EQ(&xyzi.column<CartF>(), cart);
  EXPECT_EQ(&xyzi.column<IntensityF>(), intensity);
  ASSERT_TRUE(xyzi.storage().column<IntensityF>().second.has_value());
  EXPECT_EQ(&**xyzi.storage().column<IntensityF>().second, second);
  EXPECT_EQ(xyzi.column<CartF>()[5].y, 5.5f);
  EXPECT_EQ(xyzi.part<Dim2>()[0], 2u);
  EXPECT_EQ(xyzi.part<Dim2>()[1], 3u);
  EXPECT_EQ(xyzi.part<SensorID>().sensorId, "front_max");
  EXPECT_EQ(xyzi.part<Sequence>().sequence, 7u);
  EXPECT_EQ(xyzi.part<TimeStamp>().timestamp, 123456789u);
  EXPECT_EQ(&kept.column<PolarF>(), polar);
  // The count also shows that the moved-from source released its reference, which would otherwise
  // make it 3.
  EXPECT_EQ(kept.slice<CartF>().shared().use_count(), 2);  // kept + projection, nothing copied
}

// A moved-from cloud stays usable: it gets new empty columns, an engaged second slice stays
// engaged but empty, and the sensor id is cleared. The numbers are left alone, so the second
// extent still reads 3 over 0 points and does not describe the source any more.
TEST(Cloud, MoveLeavesSourceEmptyWithOldHeaderNumbers) {
  CloudXYZFjordI src = unchecked(2, 3, 6, 6);
  src.storage().column<CartF>().second = Slice<CartF>();
  auto* cart = &src.column<CartF>();

  CloudXYZFjordI dst(std::move(src));
  EXPECT_EQ(&dst.column<CartF>(), cart);
  EXPECT_EQ(dst.size(), 6u);
  EXPECT_EQ(dst.column<IntensityF>()[5].intensity, 105.f);

  // NOLINTBEGIN(bugprone-use-after-move): the source stays usable
  EXPECT_EQ(src.size(), 0u);
  // dst still owns the old column, so its address cannot have been reused for the source's new
  // one.
  EXPECT_NE(&src.column<CartF>(), cart);
  EXPECT_TRUE(src.storage().column<CartF>().second.has_value());
  EXPECT_EQ(src.storage().column<CartF>().second->size(), 0u);
  EXPECT_TRUE(src.part<SensorID>().sensorId.empty());
  EXPECT_EQ(src.part<Dim2>()[1], 3u);
  EXPECT_EQ(src.part<Sequence>().sequence, 7u);
  EXPECT_EQ(src.part<TimeStamp>().timestamp, 123456789u);
  src.column<CartF>().push_back({1, 2, 3});  // new column of its own
  EXPECT_EQ(dst.column<CartF>().size(), 6u);
  // NOLINTEND(bugprone-use-after-move)
}

TEST(Cloud, CopyOutlivesSource) {
  CloudXYZI copy;
  {
    CloudXYZI src(CloudXYZFjordI(columns(4, 4, 4), {Dim2(1, 4), "left", 3, 9}));
    copy = src;
    EXPECT_EQ(&copy.column<CartF>(), &src.column<CartF>());
  }
  ASSERT_EQ(copy.size(), 4u);
  EXPECT_EQ(copy.column<CartF>()[3].x, 3.f);
  EXPECT_EQ(copy.column<IntensityF>()[3].intensity, 103.f);
  EXPECT_EQ(copy.part<SensorID>().sensorId, "left");
}

// Shortens one column at a time, so a check that skipped one of the three would fail here.
TEST(SoA, SizeChecksEveryColumn) {
  EXPECT_EQ(columns(5, 5, 5).size(), 5u);
  EXPECT_THROW(columns(5, 5, 4).size(), MismatchedSlices);
  EXPECT_THROW(columns(4, 5, 5).size(), MismatchedSlices);
  EXPECT_THROW(columns(5, 4, 5).size(), MismatchedSlices);
}

TEST(SoA, DefaultColumnsAreSeparateAndSecondSlicesDisengaged) {
  Storage3 s;
  EXPECT_NE(static_cast<void*>(&*slice<CartF>(s)), static_cast<void*>(&*slice<PolarF>(s)));
  EXPECT_FALSE(s.column<CartF>().second.has_value());
  EXPECT_FALSE(s.column<IntensityF>().second.has_value());

  Storage3 copy = s;  // copies share
  EXPECT_EQ(&*slice<CartF>(copy), &*slice<CartF>(s));
}

// Move construction and move assignment must both leave a non-null, empty column behind, so a
// moved-from slice can be used without a null check.
TEST(Slice, MovedFromSliceHoldsNewEmptyColumn) {
  Slice<IntensityF> a;
  a->push_back({1.f});
  auto* column = &*a;
  Slice<IntensityF> b(std::move(a));
  EXPECT_EQ(&*b, column);
  ASSERT_NE(a.shared(), nullptr);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(a.size(), 0u);
  Slice<IntensityF> c;
  c = std::move(b);
  EXPECT_EQ(&*c, column);
  EXPECT_EQ(b.size(), 0u);  // NOLINT(bugprone-use-after-move)
  EXPECT_NE(b.shared(), nullptr);
}
