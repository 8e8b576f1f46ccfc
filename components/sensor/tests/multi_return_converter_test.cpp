// The three-return converter on small hand-made triples.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "components/sensor/multi_return_converter.h"
#include "platform/pcl/point_types.h"

using solvane::flux::CartF;
using solvane::modules::Multi_Return_XYZFjordI_PCL_Converter;
using Cloud = Multi_Return_XYZFjordI_PCL_Converter::Cloud;
using solvane::modules::PCL_PointCloudXYZIRPtr;

namespace {

// Points are built by hand, converted as a max, first and last triple, and checked for which
// returns survive and in what order. One test calls the static conversion through a table of
// cases; the other drives a converter object through its slot and output signal, so it also covers
// the header, subscribers and uneven input. Coordinates double as labels: a point's x tells which
// input it came from.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Fills the three columns to equal length, one entry per point, as a single row. Polar and
// intensity values are fillers that no check reads back.
Cloud cloud(const std::vector<CartF>& points, const std::string& id = "s_max", std::uint64_t seq = 7,
            std::uint64_t stamp = 5'000'000) {
  Cloud c;
  auto& cart = c.column<CartF>();
  auto& polar = c.column<solvane::flux::PolarF>();
  auto& intensity = c.column<solvane::flux::IntensityF>();
  for (const auto& p : points) {
    cart.push_back(p);
    polar.push_back({1, 2, 3});
    intensity.push_back({200});
  }
  c.header().get<solvane::flux::Dim<2, false>>() = solvane::flux::Dim<2, false>(1u, points.size());
  c.header().get<solvane::flux::SensorID>().sensorId = id;
  c.header().get<solvane::flux::Sequence>().sequence = seq;
  c.header().get<solvane::flux::TimeStamp>().timestamp = stamp;
  return c;
}

struct Out {
  float x;
  std::uint16_t ring;
};

// The ring tells the return: 0 for max, 1 for first, 2 for last. Intensity must carry the same
// number, not the 200 put in.
std::vector<Out> run(const std::vector<CartF>& m, const std::vector<CartF>& f, const std::vector<CartF>& l,
                     bool maxOnly = false) {
  auto out = Multi_Return_XYZFjordI_PCL_Converter::convert(cloud(m), cloud(f, "s_first"), cloud(l, "s_last"), maxOnly);
  std::vector<Out> r;
  for (const auto& p : out->points) {
    EXPECT_EQ(p.intensity, static_cast<float>(p.ring));
    r.push_back({p.x, p.ring});
  }
  return r;
}

// Order matters, and floats are compared exactly, so a NaN that slipped through would fail the
// match.
bool same(const std::vector<Out>& a, const std::vector<std::pair<float, int>>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].x != b[i].first || a[i].ring != b[i].second) return false;
  return true;
}

}  // namespace

TEST(MultiReturnConverter, ReturnsPerIndexWithDuplicatesAndNaNsLeftOut) {
  const CartF a{1, 0, 0}, b{2, 0, 0}, c{3, 0, 0}, n{kNaN, 0, 0};
  struct Case {
    const char* name;
    std::vector<CartF> m, f, l;
    bool maxOnly;
    // Pairs of x and ring. In the interleaved case index 0 gives 1, 2, 3 and index 1 gives 2, 3,
    // 1, each with rings 0, 1, 2: duplicates are dropped only within an index.
    std::vector<std::pair<float, int>> expected;
  } cases[] = {
      {"identical returns: max only", {a, b}, {a, b}, {a, b}, false, {{1, 0}, {2, 0}}},
      {"flag keeps only finite max points", {a, n, c}, {b, b, b}, {c, c, a}, true, {{1, 0}, {3, 0}}},
      {"first equals max, last differs", {a}, {a}, {c}, false, {{1, 0}, {3, 2}}},
      {"last equals first", {a}, {b}, {b}, false, {{1, 0}, {2, 1}}},
      {"NaN max with two other returns", {n}, {b}, {c}, false, {{2, 1}, {3, 2}}},
      {"interleaved per index", {a, b}, {b, c}, {c, a}, false, {{1, 0}, {2, 1}, {3, 2}, {2, 0}, {3, 1}, {1, 2}}},
  };
  for (const auto& k : cases) EXPECT_TRUE(same(run(k.m, k.f, k.l, k.maxOnly), k.expected)) << k.name;
}

TEST(MultiReturnConverter, HeaderSubscribersAndMalformedInput) {
  Multi_Return_XYZFjordI_PCL_Converter conv;
  // No subscriber: nothing is done (a malformed triple does not even throw).
  Cloud bad = cloud({{1, 1, 1}});
  // Two intensities now stand against one point, which makes the columns disagree.
  bad.column<solvane::flux::IntensityF>().push_back({1});
  EXPECT_NO_THROW(conv.slot(bad, cloud({}), cloud({})));

  std::vector<PCL_PointCloudXYZIRPtr> got;
  conv.outputSignal.connect([&](PCL_PointCloudXYZIRPtr c) { got.push_back(c); });
  conv.slot(cloud({{1, 2, 3}, {4, 5, 6}}, "lidar_max", 0x1'0000'0005ull, 7'654'321),
            cloud({{1, 2, 3}, {4, 5, 7}}, "lidar_first"), cloud({{1, 2, 3}, {4, 5, 6}}, "lidar_last"));
  ASSERT_EQ(got.size(), 1u);
  const auto& out = *got[0];
  // Index 0 has three equal returns and yields one point; at index 1 only first differs, in z
  // alone, and yields two.
  EXPECT_EQ(out.width, 3u);
  EXPECT_EQ(out.height, 1u);
  EXPECT_TRUE(out.is_dense);
  // The 64-bit sequence keeps its low 32 bits.
  EXPECT_EQ(out.header.seq, 5u);
  // 7'654'321 divided by 1000, fraction dropped.
  EXPECT_EQ(out.header.stamp, 7654u);
  EXPECT_EQ(out.header.frame_id, "lidar_max");
  EXPECT_EQ(out.points[0].data[3], 1.0f);

  EXPECT_THROW(conv.slot(bad, cloud({{1, 1, 1}}), cloud({{1, 1, 1}})), std::exception);
  // The failed conversion emitted nothing.
  EXPECT_EQ(got.size(), 1u);
  // Shorter first or last clouds are never read past their end.
  conv.slot(cloud({{1, 0, 0}, {2, 0, 0}, {3, 0, 0}}), cloud({{5, 0, 0}}), cloud({}));
  ASSERT_EQ(got.size(), 2u);
  // Three max points plus the single first point.
  EXPECT_EQ(got[1]->size(), 4u);
  conv.setMaxReturn(true);
  conv.slot(cloud({{1, 0, 0}}), cloud({{5, 0, 0}}), cloud({{6, 0, 0}}));
  EXPECT_EQ(got.back()->size(), 1u);
}
