/*
 * Tests the conversion of a sensor cloud into the viewer's PCL cloud and the colouring of points
 * by ring. One small organised cloud with a missing point feeds the converter tests, which check
 * it both flattened to its finite points and kept as a grid. The mapper tests build colour tables
 * with gaps and out-of-range keys, then check the four default tables for size, key range and
 * distinct colours.
 */
#include <cmath>
#include <limits>
#include <set>

#include <gtest/gtest.h>

#include "platform/pcl/ring_color_mapper.h"
#include "platform/pcl/xyzi_pcl_converter.h"

using namespace solvane;
using namespace solvane::modules;

namespace {
// 2 rows x 3 columns, row after row; point (1, 1) is missing.
flux::CloudXYZI makeCloud() {
  // The columns are parallel: each point pushes one position and one intensity, so both stay at
  // six elements.
  flux::CloudXYZI::StorageType st;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) {
      // The missing point has NaN coordinates but keeps its intensity of 11, which the grid test
      // looks for.
      const bool missing = r == 1 && c == 1;
      st.column<flux::CartF>().slice->push_back(missing ? flux::CartF{nan, nan, nan}
                                                        : flux::CartF{float(c), float(r), 1.5f});
      // Encodes the position: row 1, column 2 gives 12, so a misplaced point shows up in its
      // intensity.
      st.column<flux::IntensityF>().slice->push_back({float(10 * r + c)});
    }
  // The sequence needs more than 32 bits and is expected back as its low part, 7. The stamp
  // 1234567891 is expected as 1234567, divided by 1000 with the rest cut off.
  return flux::CloudXYZI(std::move(st), flux::OrganizedHeader(flux::Dim<2, false>(2, 3), flux::SensorID("front"),
                                                              flux::Sequence(0x100000007ull),
                                                              flux::TimeStamp(1234567891ull)));
}
}  // namespace

TEST(XYZI_PCL_Converter, KeepsFinitePointsWithRowAsRingAndMicrosecondStamp) {
  XYZI_PCL_Converter converter;
  std::vector<PCL_PointCloudXYZIRPtr> out;
  // Must neither fail nor be held back for later: the slot connected next is to see one cloud, not
  // two.
  converter.slot(makeCloud());  // nobody listens yet
  converter.outputSignal.connect([&](PCL_PointCloudXYZIRPtr c) { out.push_back(c); });
  converter.slot(makeCloud());
  ASSERT_EQ(1u, out.size());
  const auto& cloud = *out[0];
  ASSERT_EQ(5u, cloud.size());
  EXPECT_EQ(5u, cloud.width);
  EXPECT_EQ(1u, cloud.height);
  EXPECT_TRUE(cloud.is_dense);
  EXPECT_EQ(1234567u, cloud.header.stamp);
  EXPECT_EQ(7u, cloud.header.seq);
  EXPECT_EQ("front", cloud.header.frame_id);
  // Row 1 contributes two points, columns 0 and 2, since column 1 is the missing one; hence 0, 2
  // at the end of xs and 10, 12 in intens.
  const int rings[] = {0, 0, 0, 1, 1};
  const float xs[] = {0, 1, 2, 0, 2};
  const float intens[] = {0, 1, 2, 10, 12};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(rings[i], cloud[i].ring) << i;
    EXPECT_EQ(xs[i], cloud[i].x) << i;
    EXPECT_EQ(intens[i], cloud[i].intensity) << i;
    // PCL's fourth, homogeneous coordinate, expected to be 1 for points.
    EXPECT_EQ(1.0f, cloud[i].data[3]);
  }
}

TEST(XYZI_PCL_Converter, KeepingTheGridKeepsEveryPointWithNaNForMissingOnes) {
  XYZI_PCL_Converter converter(true);
  PCL_PointCloudXYZIRPtr out;
  converter.outputSignal.connect([&](PCL_PointCloudXYZIRPtr c) { out = c; });
  converter.slot(makeCloud());
  ASSERT_TRUE(out);
  ASSERT_EQ(6u, out->size());
  EXPECT_EQ(3u, out->width);
  EXPECT_EQ(2u, out->height);
  // Not dense, because the grid holds a point with NaN coordinates.
  EXPECT_FALSE(out->is_dense);
  EXPECT_TRUE(std::isnan((*out)(1, 1).x));
  EXPECT_EQ(11.0f, (*out)(1, 1).intensity);
  EXPECT_EQ(1, (*out)(1, 1).ring);
  // PCL's grid access takes column, then row: this is column 2 of row 1, so x is 2.
  EXPECT_EQ(2.0f, (*out)(2, 1).x);
  EXPECT_EQ(1234567u, out->header.stamp);

  // Not organised (extents that do not match the point count): finite points only, as without the grid.
  auto flat = makeCloud();
  // 1 x 4 describes four points while the columns hold six, so the grid cannot be rebuilt although
  // it is asked for.
  flat.part<flux::Dim<2, false>>() = flux::Dim<2, false>(1, 4);
  const auto c = XYZI_PCL_Converter::convert(flat, true);
  EXPECT_EQ(5u, c->size());
  EXPECT_EQ(1u, c->height);
  EXPECT_TRUE(c->is_dense);
}

TEST(RingColorMapper, ColoursByRingWithFallbackAndOffersDistinctDefaults) {
  auto cloud = std::make_shared<PCL_PointCloudXYZIR>();
  // The lookup table gets three slots, 0 to 2, with slot 1 filled by the unmapped colour.
  RingColorMapper mapper(cloud, {{0, {{50, 205, 50}}}, {2, {{255, 69, 0}}}});
  EXPECT_TRUE(mapper.hasColorMapper());
  EXPECT_EQ(cloud, mapper.getInputCloud());
  PCL_PointXYZIR p;
  std::uint8_t r, g, b;
  p.ring = 2;
  mapper.getPointColor(p, r, g, b);
  EXPECT_EQ(255, r);
  EXPECT_EQ(69, g);
  EXPECT_EQ(0, b);
  p.ring = 1;
  mapper.getPointColor(p, r, g, b);
  EXPECT_EQ(RingColorMapper::kUnmappedColor[0], r);
  // Rings outside the table (a key no point can have is ignored) and its last and first rings.
  RingColorMapper wide(cloud, {{-1, {{1, 1, 1}}}, {0, {{2, 2, 2}}}, {65535, {{3, 3, 3}}}, {70000, {{4, 4, 4}}}});
  const std::pair<std::uint16_t, std::uint8_t> rings[] = {
      {0, 2}, {1, RingColorMapper::kUnmappedColor[0]}, {65534, RingColorMapper::kUnmappedColor[0]}, {65535, 3}};
  for (const auto& [ring, red] : rings) {
    p.ring = ring;
    wide.getPointColor(p, r, g, b);
    EXPECT_EQ(red, r) << ring;
  }
  // One past the three-slot table, so the size check gives the fallback rather than a slot.
  p.ring = 3;
  mapper.getPointColor(p, r, g, b);
  EXPECT_EQ(RingColorMapper::kUnmappedColor[1], g);
  // With no usable key the lookup table stays empty, and every ring takes the unmapped colour.
  RingColorMapper empty(cloud, {{-5, {{1, 1, 1}}}});
  empty.getPointColor(p, r, g, b);
  EXPECT_EQ(RingColorMapper::kUnmappedColor[2], b);

  struct Case {
    RingColorMapper::ColorMap map;
    std::size_t size;
  } cases[] = {{RingColorMapper::getDefaultColorMap(), 128},
               {RingColorMapper::getDaylightDefaultColorMap(), 128},
               {RingColorMapper::getUdpSensorDefaultColorMap(), 32},
               {RingColorMapper::getUdpSensorDaylightDefaultColorMap(), 32}};
  for (const auto& c : cases) {
    ASSERT_EQ(c.size, c.map.size());
    EXPECT_EQ(0, c.map.begin()->first);
    // Together with the size and the first key this proves the keys run from 0 without gaps.
    EXPECT_EQ(int(c.size) - 1, c.map.rbegin()->first);
    std::set<std::array<std::uint8_t, 3>> distinct;
    for (const auto& e : c.map) distinct.insert(e.second);
    // Neighbouring hues in the 128-ring sweep are about 2.4 degrees apart; rounding to bytes must
    // not merge any two.
    EXPECT_EQ(c.size, distinct.size());
  }
  // Daylight colours are darker than their dark-theme twins.
  EXPECT_LT(RingColorMapper::getDaylightDefaultColorMap()[0][0], RingColorMapper::getDefaultColorMap()[0][0]);
}
