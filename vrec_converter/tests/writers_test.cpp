// The frame writers on their own: file contents, empty and non-finite clouds, and failed writes.
#define PCL_NO_PRECOMPILE
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>
#include <pcl/io/pcd_io.h>

#include "data_recorder/tests/file_size_limit.h"
#include "platform/pcl/point_types.h"
#include "vrec_converter/tests/fixtures.h"
#include "vrec_converter/vrec_converter.h"

using solvane::CloudPtr;
using solvane::VrecConverter;
using solvane::modules::PCL_PointCloudXYZIR;
using solvane::modules::PCL_PointXYZIR;
namespace fs = std::filesystem;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// data[3] is the fourth float of PCL's padded coordinates, which PCL's own point types set to 1.
PCL_PointXYZIR point(float x, float y, float z, float intensity = 0, std::uint16_t ring = 0) {
  PCL_PointXYZIR p;
  p.x = x;
  p.y = y;
  p.z = z;
  p.data[3] = 1;
  p.intensity = intensity;
  p.ring = ring;
  return p;
}

// A width of 0 means a single row holding all the points. A caller that wants a grid must pass
// width and height whose product is the point count, since nothing here checks it.
CloudPtr cloudOf(const std::vector<PCL_PointXYZIR>& points, std::uint32_t width = 0, std::uint32_t height = 1) {
  auto c = std::make_shared<PCL_PointCloudXYZIR>();
  // The cloud's point vector may use another allocator than the plain std::vector passed in, so it
  // is built from the range in its own type.
  c->points = decltype(c->points)(points.begin(), points.end());
  c->width = width ? width : static_cast<std::uint32_t>(points.size());
  c->height = height;
  c->is_dense = true;
  // PCL code may skip its NaN checks on a dense cloud, so the flag must drop to false as soon as
  // one coordinate is not finite.
  for (const auto& p : points) c->is_dense = c->is_dense && std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
  return c;
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A directory holding a part file named front.v00.
std::string dirWithPart() {
  const std::string dir = conv_test::tempDir();
  std::ofstream(dir + "/front.v00") << "x";
  return dir;
}

// A converter whose frame 0 is written to <dir>/cloud00000000.<ext>.
struct Writer {
  // Must stay declared before converter: members are initialised in declaration order, and the
  // converter's arguments use dir.
  std::string dir = dirWithPart();
  // No recording is replayed in these tests, so the frame number does not advance and each write
  // of a format replaces the file of the one before.
  VrecConverter converter{"", dir + "/front.v00", "cloud", dir};
  std::string path(const std::string& ext) const { return dir + "/cloud00000000" + ext; }
};

// An organised 20 x 20 patch of a plane 4 m ahead.
CloudPtr plane() {
  // Points are stored row by row, so column c of row r is element 20 * r + c. Neighbours are 0.1 m
  // apart in y and z, and ring carries the row.
  std::vector<PCL_PointXYZIR> pts;
  for (int r = 0; r < 20; ++r)
    for (int c = 0; c < 20; ++c) pts.push_back(point(4.0f, -1.0f + 0.1f * c, -1.0f + 0.1f * r, 10, std::uint16_t(r)));
  return cloudOf(pts, 20, 20);
}

}  // namespace

TEST(OffWriter, WritesTheFinitePointsWithSixDigits) {
  Writer w;
  w.converter.writePointCloudToOff(cloudOf({point(0, 0, 0), point(1, 2.5f, -3), point(0.1234567f, 0.0000001f, 123456.7f)}));
  // The numbers have the form of a stream's default six significant digits: 0.1234567 becomes
  // 0.123457 and 123456.7 becomes 123457. The header line holds the vertex count, then zero faces
  // and zero edges.
  EXPECT_EQ("OFF\n3 0 0\n0 0 0\n1 2.5 -3\n0.123457 1e-07 123457\n", readText(w.path(".off")));

  std::vector<PCL_PointXYZIR> mixed;
  const float inf = std::numeric_limits<float>::infinity();
  // Indexes 0, 3, 6 and 9 are not finite, with infinity at 3 and NaN at the others, which leaves
  // six points to write.
  for (int i = 0; i < 10; ++i) mixed.push_back(i % 3 == 0 ? point(i == 3 ? inf : kNaN, 1, 1) : point(float(i), 0, 0));
  w.converter.writePointCloudToOff(cloudOf(mixed));
  const std::string text = readText(w.path(".off"));
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(0u, text.rfind("OFF\n6 0 0\n", 0)) << text;
  // Two header lines and six points make eight newlines.
  EXPECT_EQ(8, std::count(text.begin(), text.end(), '\n'));

  w.converter.writePointCloudToOff(cloudOf({}));
  EXPECT_EQ("OFF\n0 0 0\n", readText(w.path(".off")));
}

TEST(PcdWriter, OrganisedCloudsKeepTheirGridAndAnEmptyCloudIsAnEmptyFile) {
  Writer w;
  w.converter.writePointCloudToPcd(cloudOf({point(1, 2, 3, 37.5f, 4), point(kNaN, kNaN, kNaN, 5, 1)}, 1, 2));
  PCL_PointCloudXYZIR back;
  ASSERT_EQ(0, pcl::io::loadPCDFile(w.path(".pcd"), back));
  EXPECT_EQ(1u, back.width);
  EXPECT_EQ(2u, back.height);
  EXPECT_EQ(37.5f, back[0].intensity);
  EXPECT_EQ(4, back[0].ring);
  EXPECT_TRUE(std::isnan(back[1].x));
  // The file is text, and the NaN point keeps its line: dropping it would break the 1 x 2 grid.
  EXPECT_NE(std::string::npos, readText(w.path(".pcd")).find("\nnan nan nan 5 1\n"));

  // An empty frame still makes a file that readers take, with no points.
  w.converter.writePointCloudToPcd(cloudOf({}));
  // PCL's header reader (its point conversion trips over an empty cloud itself).
  pcl::PCLPointCloud2 blob;
  Eigen::Vector4f origin;
  Eigen::Quaternionf orientation;
  int version = 0, type = 0;
  unsigned int dataAt = 0;
  ASSERT_EQ(0, pcl::PCDReader().readHeader(w.path(".pcd"), blob, origin, orientation, version, type, dataAt));
  EXPECT_EQ(0u, blob.width * blob.height);
  // x, y, z, intensity and ring are still declared when there are no points.
  EXPECT_EQ(5u, blob.fields.size());
  // Needs node on the path and the source directory in the environment; a second, independent
  // reader must accept the empty file too.
  const std::string node = conv_test::runCommand("node " + std::string(std::getenv("SCANORA_SOURCE_DIR")) +
                                                 "/vrec_converter/tests/read_pcd.cjs " + conv_test::npmPeers() + " " +
                                                 w.path(".pcd"));
  EXPECT_EQ("0\n", node);
}

TEST(OctoWriter, AnOrganisedCloudGivesATreeAndAFlatOneAnEmptyFile) {
  Writer w;
  // The 0.3 m normal radius spans three grid steps of the plane, so each point has neighbours to
  // fit a normal to.
  w.converter.writePointCloudToOcto(plane(), 0.3, VrecConverter::DEFAULT_NORMAL_ANGLE, 0.1);
  const auto size = fs::file_size(w.path(".octo"));
  // A single point without rays already takes 17 records of 5 bytes, 85 in all, so a larger file
  // means more than one lone path was written.
  EXPECT_GT(size, 85u);
  EXPECT_EQ(0u, size % 5);
  auto flat = plane();
  // The same 400 points, now as one row: only the layout changes, so the empty file comes from the
  // missing grid and not from the data.
  flat->width = 400;
  flat->height = 1;
  w.converter.writePointCloudToOcto(flat, 0.3, VrecConverter::DEFAULT_NORMAL_ANGLE, 0.1);
  EXPECT_EQ(0u, fs::file_size(w.path(".octo")));
}

TEST(LasWriter, QuantisedPointsAsLoadersGlReadsThemAndTheSameRecordsInLaz) {
  Writer w;
  // The middle point has a NaN and must vanish without shifting the other two out of order.
  const auto cloud = cloudOf({point(1.234f, -5.678f, 0.125f, 37.9f), point(kNaN, 1, 1, 5), point(-0.125f, 0.005f, 2, 70000.5f)});
  w.converter.writePointCloudToLas(cloud, 0.01, false);
  w.converter.writePointCloudToLas(cloud, 0.01, true);
  const auto las = conv_test::lasPeer("las", w.path(".las"));
  ASSERT_EQ(1u, las.count("format")) << "the peer read nothing";
  EXPECT_EQ("1", las.at("format")[0]);
  EXPECT_EQ("28", las.at("length")[0]);
  EXPECT_EQ("2", las.at("count")[0]) << "the NaN point is skipped";
  EXPECT_EQ("0.01 0.01 0.01", las.at("scale")[0]);
  ASSERT_EQ(2u, las.at("point").size());
  // Stored integers: halves away from zero on the float widened to double (0.005f is just below 0.005).
  const long expected[2][4] = {{123, -568, 13, 37}, {-13, 0, 200, 70000 & 0xFFFF}};
  // At scale 0.01, 0.125 is 12.5 steps and rounds to 13, while -0.125 rounds to -13. Intensity is
  // cut to an integer, 37.9 to 37, and keeps its low 16 bits: 70000 - 65536 = 4464.
  for (int i = 0; i < 2; ++i) {
    std::istringstream in(las.at("point")[static_cast<std::size_t>(i)]);
    double x, y, z, intensity;
    in >> x >> y >> z >> intensity;
    EXPECT_EQ(expected[i][0], std::lround(x / 0.01)) << i;
    EXPECT_EQ(expected[i][1], std::lround(y / 0.01)) << i;
    EXPECT_EQ(expected[i][2], std::lround(z / 0.01)) << i;
    EXPECT_EQ(expected[i][3], std::lround(intensity)) << i;
  }
  const auto laz = conv_test::lasPeer("laz", w.path(".laz"));
  // Compression must lose nothing: the records unpacked from the LAZ file have to equal those in
  // the LAS file.
  EXPECT_EQ(conv_test::lasRecords(w.path(".las")), laz.at("record"));

  // An empty cloud is a file without records.
  w.converter.writePointCloudToLas(cloudOf({}), 0.01, false);
  EXPECT_EQ("0", conv_test::lasPeer("las", w.path(".las")).at("count")[0]);
  // A coordinate the record cannot hold at this scale is an error, not a clamped number.
  EXPECT_THROW(w.converter.writePointCloudToLas(cloudOf({point(3.0e7f, 0, 0)}), 0.01, false), std::runtime_error);
}

TEST(Writers, AFailedWriteIsAnErrorNotAShortFile) {
  // Each writer's frame is larger than the limit.
  std::vector<PCL_PointXYZIR> pts;
  for (int i = 0; i < 4000; ++i)
    pts.push_back(point(std::fmod(0.7919f * float(i), 10.0f), std::fmod(1.3f * float(i), 7.0f), std::sin(float(i)),
                        float(i % 251)));
  // 80 * 50 = 4000 keeps the cloud organised; a flat one would give an empty Octo file, which
  // could never hit the size limit.
  const auto big = cloudOf(pts, 80, 50);
  Writer w;
  // The lambdas capture by reference and run in the loops below, so big and w must be declared
  // before and outlive the table.
  struct Case {
    const char* format;
    std::function<void()> write;
  } cases[] = {
      {"OFF", [&] { w.converter.writePointCloudToOff(big); }},
      {"PCD", [&] { w.converter.writePointCloudToPcd(big); }},
      {"Octo", [&] { w.converter.writePointCloudToOcto(big, 0.3, VrecConverter::DEFAULT_NORMAL_ANGLE, 0.01); }},
      {"LAS", [&] { w.converter.writePointCloudToLas(big, 0.001, false); }},
      {"LAZ", [&] { w.converter.writePointCloudToLas(big, 0.001, true); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    // Scoped to one iteration, so the limit covers only this format's write and is not in force in
    // the second loop.
    vrec_test::FileSizeLimit limit(1000);
    EXPECT_ANY_THROW(c.write());
  }
  // Without the limit the same writes succeed.
  for (const auto& c : cases) EXPECT_NO_THROW(c.write()) << c.format;
}
