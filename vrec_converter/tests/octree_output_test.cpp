// The octree a frame gives, node by node: insertPCLCloud against a plain OctoMap insertion (key sets, one
// updateNode per hit and per free cell), the stream written straight from the cells against the tree's, and the
// written .octo files read back by OctoMap against that tree and
// against the digests of files written before the insertion was made faster.
#define PCL_NO_PRECOMPILE
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>
#include <octomap/AbstractOcTree.h>
#include <octomap/OcTree.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include "platform/client/sensor_pipeline.h"
#include "platform/pcl/point_types.h"
#include "platform/pcl/xyzi_pcl_converter.h"
#include "vrec_converter/octree.h"
#include "vrec_converter/tests/fixtures.h"
#include "vrec_converter/tests/octo_reader.h"
#include "vrec_converter/vrec_converter.h"

using octomap::OcTreeKey;
using octomap::SolvaneOcTree;
using octomap::SolvaneOcTreeNode;
using solvane::CloudPtr;
using solvane::VrecConverter;
using solvane::modules::PCL_PointCloudXYZIR;
using solvane::modules::PCL_PointXYZIR;
using NormalCloud = pcl::PointCloud<pcl::PointNormal>;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The insertion spelled out with OctoMap's own calls, point by point.
void plainInsert(SolvaneOcTree& tree, const NormalCloud& cloud, const Eigen::Vector3f& origin, double maxRange,
                 bool castRays) {
  // Hits go into the tree while the points are walked; free cells are just gathered and applied at
  // the end. Being a set, freeCells lowers a cell once however many rays cross it, whereas each
  // point in a cell counts as a hit of its own.
  octomap::KeySet freeCells, occupiedCells;
  octomap::KeyRay ray;
  const octomap::point3d o(origin.x(), origin.y(), origin.z());
  for (const auto& p : cloud.points) {
    // A non-finite point leaves no trace, not even a ray.
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) continue;
    const Eigen::Vector3f point(p.x, p.y, p.z);
    const octomap::point3d end(p.x, p.y, p.z);
    // Beyond the range a point frees the cells on the way but marks no hit: at a range of 6, a
    // point 10 m off has 100 > 36 and its ray ends at 6 m. A range of 0 or NaN fails the first
    // test and means no limit.
    if (maxRange > 0 && (point - origin).squaredNorm() > static_cast<float>(maxRange * maxRange)) {
      if (castRays && tree.computeRayKeys(o, o + (end - o).normalized() * static_cast<float>(maxRange), ray))
        freeCells.insert(ray.begin(), ray.end());
      continue;
    }
    // The ray leaves out the cell of its end point. Cells that other points hit may still be among
    // its keys and are taken out below.
    if (castRays && tree.computeRayKeys(o, end, ray)) freeCells.insert(ray.begin(), ray.end());
    OcTreeKey key;
    // An end point outside the tree's key range marks no hit, though the keys of a successful ray
    // stay.
    if (!tree.coordToKeyChecked(end, key)) continue;
    occupiedCells.insert(key);
    // Position and normal are fused into the leaf once per point, with a weight computed from the
    // position. A missing normal is passed on as NaN.
    if (auto* leaf = tree.updateNode(key, true, true))
      leaf->updatePoint(point, Eigen::Vector3f(p.normal_x, p.normal_y, p.normal_z), SolvaneOcTree::getWeight(point));
  }
  if (!castRays) return;
  // Must come before the misses are applied: a cell that one point hits and another point's ray
  // crosses counts as hit in this cloud, not as both.
  for (const auto& key : occupiedCells) freeCells.erase(key);
  for (const auto& key : freeCells) tree.updateNode(key, false, true);
}

// Exact comparison, stricter than ==: 0.0 and -0.0 differ, as do values one rounding step apart.
// NaNs are equal whatever their bits, since a missing normal may reach both trees by different
// arithmetic.
bool sameBits(float a, float b) { return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0; }
bool sameBits(const Eigen::Vector3f& a, const Eigen::Vector3f& b) {
  return sameBits(a.x(), b.x()) && sameBits(a.y(), b.y()) && sameBits(a.z(), b.z());
}

// Walks both trees in step; the first difference, with the child path from the root, or "".
template <class A, class B, class SameFields>
std::string firstDifference(const A& ta, const typename A::NodeType* a, const B& tb, const typename B::NodeType* b,
                            const SameFields& sameFields, const std::string& path = "root") {
  // Two empty trees are equal; a root on one side alone is a difference.
  if (!a || !b) return a == b ? "" : path + ": only one tree has the node";
  // The numbers are printed with six decimals, so a difference in the last bits can show two
  // values that look the same.
  if (!sameBits(a->getLogOdds(), b->getLogOdds()))
    return path + ": log-odds " + std::to_string(a->getLogOdds()) + " vs " + std::to_string(b->getLogOdds());
  if (!sameFields(a, b)) return path + ": fused fields differ";
  // Existence is checked on both sides before a child is fetched, because OctoMap expects the
  // child to be there. The path grows by the child's index, so "root/3/0" is child 0 of the root's
  // child 3.
  for (unsigned i = 0; i < 8; ++i) {
    const bool ea = ta.nodeChildExists(a, i), eb = tb.nodeChildExists(b, i);
    if (ea != eb) return path + "/" + std::to_string(i) + ": only one tree has the child";
    if (!ea) continue;
    const auto d = firstDifference(ta, ta.getNodeChild(a, i), tb, tb.getNodeChild(b, i), sameFields,
                                   path + "/" + std::to_string(i));
    if (!d.empty()) return d;
  }
  return "";
}

std::string treeDifference(const SolvaneOcTree& a, const SolvaneOcTree& b) {
  // Compared first: it is cheap, and the two node counts say more than the first differing path
  // would.
  if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " vs " + std::to_string(b.size());
  // Besides shape and log-odds, which the walk checks itself, the nodes must agree in every fused
  // field, so a different fusing order that changes rounding shows up.
  return firstDifference(a, a.getRoot(), b, b.getRoot(), [](const SolvaneOcTreeNode* x, const SolvaneOcTreeNode* y) {
    return sameBits(x->meanPoint, y->meanPoint) && sameBits(x->meanNormal, y->meanNormal) &&
           std::memcmp(&x->weight, &y->weight, sizeof x->weight) == 0 && x->classification == y->classification &&
           sameBits(x->score, y->score);
  });
}

std::string treeDifference(const octomap::OcTree& read, const SolvaneOcTree& expected) {
  if (read.size() != expected.size())
    return "sizes " + std::to_string(read.size()) + " vs " + std::to_string(expected.size());
  // Nodes read back as a plain OcTree carry no fused fields, so the callback accepts any pair and
  // the comparison rests on shape and log-odds.
  return firstDifference(read, read.getRoot(), expected, expected.getRoot(),
                         [](const octomap::OcTreeNode*, const SolvaneOcTreeNode*) { return true; });
}

// A normal for each point that changes from point to point; every seventh is missing.
NormalCloud withNormals(const std::vector<Eigen::Vector3f>& points) {
  NormalCloud c;
  for (std::size_t i = 0; i < points.size(); ++i) {
    pcl::PointNormal n;
    n.getVector3fMap() = points[i];
    // The constant 0.5 keeps the vector's length above zero, so normalising is well defined for
    // every index.
    Eigen::Vector3f normal(std::sin(0.3f * i), std::cos(0.7f * i), 0.5f);
    // Indices 3, 10, 17 and so on get NaN normals. Index 0 is not among them, so the single-point
    // cases are tested with a real normal.
    n.getNormalVector3fMap() = i % 7 == 3 ? Eigen::Vector3f::Constant(kNaN) : normal.normalized();
    c.push_back(n);
  }
  return c;
}

// Revolution `k` of the fake sensor as the converter's pipeline decodes it: an organised cloud.
CloudPtr fakeFrame(std::uint64_t k) {
  // Packets go through the pipeline, which emits a cloud that the converter turns into the PCL
  // type. The result is null if no cloud came out, which the tests check first.
  auto o = conv_test::fakeOptions();
  scanora::fake::FakeSensor sensor(o);
  solvane::modules::SensorPipeline pipeline("octree", false);
  solvane::modules::XYZI_PCL_Converter converter(true);
  CloudPtr out;
  auto c1 = pipeline.connectXYZI([&](solvane::flux::CloudXYZI c) { converter.slot(std::move(c)); });
  auto c2 = converter.outputSignal.connect([&](CloudPtr c) {
    // The first cloud is kept; anything emitted while the following revolution is fed in is
    // ignored.
    if (!out) out = c;
  });
  for (const auto& p : sensor.revolution(k)) pipeline.slot(p);
  for (const auto& p : sensor.revolution(k + 1)) pipeline.slot(p);  // completes revolution k
  return out;
}

std::vector<Eigen::Vector3f> pointsOf(const PCL_PointCloudXYZIR& cloud) {
  std::vector<Eigen::Vector3f> out;
  for (const auto& p : cloud.points) out.emplace_back(p.x, p.y, p.z);
  return out;
}

// A horizontal patch of 12 rows by 20 columns, x from 4.0 to 5.33 and y from -1.0 to -0.01. Points
// come row by row, so a width of 20 restores the grid.
std::vector<Eigen::Vector3f> plane() {
  std::vector<Eigen::Vector3f> out;
  for (int r = 0; r < 12; ++r)
    for (int c = 0; c < 20; ++c) out.emplace_back(4.0f + 0.07f * c, -1.0f + 0.09f * r, -1.5f);
  return out;
}

PCL_PointXYZIR xyzir(const Eigen::Vector3f& v) {
  PCL_PointXYZIR p;
  p.x = v.x();
  p.y = v.y();
  p.z = v.z();
  // The fourth homogeneous coordinate. maxRangeOf takes a length that includes it, so the value
  // affects the range used.
  p.data[3] = 1;
  p.intensity = 0;
  p.ring = 0;
  return p;
}

// The number of points must be a multiple of width, or the remainder is lost from the height: 240
// points at width 20 give a height of 12.
CloudPtr organised(const std::vector<Eigen::Vector3f>& points, std::uint32_t width) {
  auto c = std::make_shared<PCL_PointCloudXYZIR>();
  c->is_dense = true;
  for (const auto& v : points) {
    c->push_back(xyzir(v));
    // One non-finite point is enough to make the cloud not dense, which is what turns on the
    // finite check in maxRangeOf.
    c->is_dense = c->is_dense && v.allFinite();
  }
  // Set after the loop, because push_back resets the cloud to a single row.
  c->width = width;
  c->height = static_cast<std::uint32_t>(points.size() / width);
  return c;
}

// 64-bit FNV-1a, wrapping modulo 2^64. Reading the bytes as unsigned char keeps values above 127
// from being sign-extended into the upper bits of the hash.
std::uint64_t fnv1a(const std::string& bytes) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

// A missing file reads as an empty string, so it fails the size check rather than throwing.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The writer's range: the homogeneous length of the point farthest from the origin.
double maxRangeOf(const PCL_PointCloudXYZIR& cloud) {
  // Stays NaN when no point is finite, which plainInsert treats as no limit.
  double range = std::numeric_limits<double>::quiet_NaN();
  // Below any distance, so that a point at the origin itself is still taken.
  float farthest = -1;
  for (const auto& p : cloud.points) {
    if (!cloud.is_dense && !(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z))) continue;
    const float d = p.getVector3fMap().norm();
    if (d > farthest) {
      farthest = d;
      // The farthest point is chosen by its three coordinates, but the range includes the fourth:
      // (3, 4, 0) with 1 gives the root of 26, about 5.1, not 5. The range thus exceeds the
      // point's own distance and does not cut it off.
      range = p.getVector4fMap().norm();
    }
  }
  return range;
}

}  // namespace

// Runs every case through the insertion under test and through plainInsert, then demands identical
// trees and byte-identical streams.
TEST(OctreeOutput, InsertionGivesThePlainInsertionsTreeNodeByNode) {
  const auto frame = fakeFrame(3);
  ASSERT_TRUE(frame);
  ASSERT_GT(frame->height, 1u);
  // Scaling by 3 about the zero origin puts each point on the same ray as its original, so rays to
  // this plane pass through the nearer one. Used as a second cloud, either way round, it makes
  // cells that were hit before be crossed, or the reverse.
  auto behind = plane();
  for (auto& p : behind) p *= 3.0f;
  std::vector<Eigen::Vector3f> withNaN = plane();
  // One bad coordinate is enough to drop a point, tried once as NaN in x and once as infinity in
  // y.
  withNaN[5] = Eigen::Vector3f(kNaN, 1, 1);
  withNaN[9] = Eigen::Vector3f(1, std::numeric_limits<float>::infinity(), 1);
  const Eigen::Vector3f origin = Eigen::Vector3f::Zero(), off(0.33f, -0.21f, 0.4f);

  struct Case {
    const char* name;
    std::vector<Eigen::Vector3f> points;
    Eigen::Vector3f origin;
    double maxRange;
    bool castRays;
    double resolution;
    std::vector<Eigen::Vector3f> second;  // a second insertion into the same tree, when not empty
  } cases[] = {
      {"single point", {{1.0f, 2.0f, 0.5f}}, origin, 0, true, 0.1, {}},
      {"single point, no rays", {{1.0f, 2.0f, 0.5f}}, origin, 0, false, 0.1, {}},
      {"point at the origin's cell", {{0.01f, 0.02f, 0.03f}}, origin, 0, true, 0.1, {}},
      {"fake sensor frame", pointsOf(*frame), origin, maxRangeOf(*frame), true, 0.1, {}},
      {"fake sensor frame, coarse leaves", pointsOf(*frame), origin, 0, true, 0.4, {}},
      {"fake sensor frame, cut at 6 m", pointsOf(*frame), origin, 6.0, true, 0.1, {}},
      {"fake sensor frame, no rays", pointsOf(*frame), origin, 0, false, 0.1, {}},
      {"plane", plane(), origin, 0, true, 0.1, {}},
      {"plane from an offset origin", plane(), off, 20.0, true, 0.05, {}},
      {"plane with non-finite points", withNaN, origin, 0, true, 0.1, {}},
      {"duplicated points", std::vector<Eigen::Vector3f>(12, Eigen::Vector3f(2.03f, -0.51f, 0.26f)), origin, 0,
       true, 0.1, {}},
      {"negative coordinates", {{-3.2f, -0.4f, -1.1f}, {-3.2f, 0.4f, 1.1f}, {3.2f, -0.4f, -1.1f}}, origin, 0, true,
       0.1, {}},
      {"plane, then the plane behind it", plane(), origin, 0, true, 0.1, behind},
      {"plane behind, then the plane", behind, origin, 0, true, 0.1, plane()},
      {"plane twice", plane(), origin, 0, true, 0.1, plane()},
  };
  for (const auto& c : cases) {
    SolvaneOcTree fast(c.resolution), plain(c.resolution);
    fast.insertPCLCloud(withNormals(c.points), c.origin, c.maxRange, c.castRays);
    plainInsert(plain, withNormals(c.points), c.origin, c.maxRange, c.castRays);
    if (!c.second.empty()) {
      // Goes into the trees that already hold the first cloud, so updates of existing nodes are
      // compared as well as their creation.
      fast.insertPCLCloud(withNormals(c.second), c.origin, c.maxRange, c.castRays);
      plainInsert(plain, withNormals(c.second), c.origin, c.maxRange, c.castRays);
    }
    // Two empty trees would compare equal, so the case must have produced something.
    EXPECT_GT(plain.size(), 0u) << c.name;
    EXPECT_EQ("", treeDifference(fast, plain)) << c.name;
    std::ostringstream a, b, blocks;
    fast.writeData(a);
    plain.writeData(b);
    fast.writeNodeStream(blocks);
    // Compared inside EXPECT_TRUE so that a failure prints the case name and not the binary
    // streams.
    EXPECT_TRUE(a.str() == b.str()) << c.name << ": the node streams differ";
    EXPECT_TRUE(blocks.str() == a.str()) << c.name << ": the stream in blocks differs from writeData's";

    // Written straight from the cells: the stream of the last cloud put into an empty tree, whatever the tree
    // it is asked of holds.
    const auto& last = c.second.empty() ? c.points : c.second;
    // For the cases with a second cloud, fast holds both insertions while this tree holds the last
    // alone; equal streams show that fast's contents did not leak in.
    SolvaneOcTree fresh(c.resolution);
    fresh.insertPCLCloud(withNormals(last), c.origin, c.maxRange, c.castRays);
    std::ostringstream expected, direct;
    fresh.writeNodeStream(expected);
    fast.writeInsertedNodeStream(withNormals(last), c.origin, c.maxRange, c.castRays, direct);
    EXPECT_TRUE(direct.str() == expected.str()) << c.name << ": the stream written from the cells differs";
  }
}

TEST(OctreeOutput, WrittenFilesHoldThePlainInsertionsTree) {
  const auto frame = fakeFrame(3);
  ASSERT_TRUE(frame);
  // Three of the four points are NaN, leaving index 1 as the one finite point of the grid.
  std::vector<Eigen::Vector3f> single(4, Eigen::Vector3f::Constant(kNaN));
  single[1] = Eigen::Vector3f(1.0f, 2.0f, 0.5f);
  std::vector<Eigen::Vector3f> holes = plane();
  // Indices 3, 14, 25 and so on: 22 of the 240 points become holes.
  for (std::size_t i = 3; i < holes.size(); i += 11) holes[i] = Eigen::Vector3f::Constant(kNaN);

  // Digests of the files as written before the insertion was made faster.
  struct Case {
    const char* name;
    CloudPtr cloud;
    double resolution;
    // A node takes 5 bytes in the stream, so 385 bytes are 77 nodes.
    std::size_t bytes;
    // Pins the exact bytes: a changed log-odds value or node order fails here even when the size
    // still fits.
    std::uint64_t digest;
  } cases[] = {
      {"single finite point of a 2 x 2 grid", organised(single, 2), 0.1, 385, 0xb430e8392b5ddc57ull},
      {"fake sensor frame", frame, 0.1, 3518395, 0x47c9a3c45592633bull},
      {"fake sensor frame, coarse leaves", frame, 0.5, 62165, 0x658ceb3be373ab20ull},
      {"plane", organised(plane(), 20), 0.1, 7090, 0x8e0455bc067eebdull},
      {"plane with holes", organised(holes, 20), 0.05, 38005, 0xea28fcdbbae9e862ull},
      {"duplicated points", organised(std::vector<Eigen::Vector3f>(9, Eigen::Vector3f(2.03f, -0.51f, 0.26f)), 3),
       0.1, 410, 0x2985dc9ca5a2c74ull},
  };
  const std::string dir = conv_test::tempDir();
  // A one-byte placeholder recording for the converter's constructor; the temporary stream is
  // closed at the end of the statement. The clouds are handed to writePointCloudToOcto directly.
  std::ofstream(dir + "/front.v00") << "x";
  VrecConverter converter("", dir + "/front.v00", "cloud", dir);
  for (const auto& c : cases) {
    converter.writePointCloudToOcto(c.cloud, 0.3, VrecConverter::DEFAULT_NORMAL_ANGLE, c.resolution);
    // Each case writes under this same name, so the file is read before the next case replaces it.
    const std::string nodes = readFile(dir + "/cloud00000000.octo");
    EXPECT_EQ(c.bytes, nodes.size()) << c.name;
    EXPECT_EQ(c.digest, fnv1a(nodes)) << c.name;

    NormalCloud points;
    for (const auto& p : c.cloud->points) {
      pcl::PointNormal n;
      n.getVector3fMap() = p.getVector3fMap();
      // The file is compared by shape and log-odds alone, so the normals do not matter and are
      // left missing.
      n.getNormalVector3fMap() = Eigen::Vector3f::Constant(kNaN);
      points.push_back(n);
    }
    SolvaneOcTree plain(c.resolution);
    // Origin zero, the range of the farthest point and rays switched on are the settings under
    // which the written file must match.
    plainInsert(plain, points, Eigen::Vector3f::Zero(), maxRangeOf(*c.cloud), true);
    auto read = conv_test::readOctoNodes(nodes, c.resolution);
    // Fatal, unlike the checks above, because the next line dereferences the tree; it is null when
    // the bytes do not read as an OcTree.
    ASSERT_TRUE(read) << c.name;
    EXPECT_EQ("", treeDifference(*read, plain)) << c.name;
  }
}
