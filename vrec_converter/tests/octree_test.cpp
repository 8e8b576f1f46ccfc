// The export's octree: fusion weights and means, colours, the node stream and what OctoMap reads from it.
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <octomap/AbstractOcTree.h>
#include <octomap/OcTree.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include "vrec_converter/octree.h"
#include "vrec_converter/tests/octo_reader.h"

using octomap::SolvaneOcTree;
using octomap::SolvaneOcTreeNode;

namespace {

// Every point gets the same normal, +z unless the caller passes another. PCL's push_back keeps
// width equal to the point count and height at 1, so the result is an unorganised cloud.
pcl::PointCloud<pcl::PointNormal> cloudOf(const std::vector<Eigen::Vector3f>& points,
                                          const Eigen::Vector3f& normal = Eigen::Vector3f(0, 0, 1)) {
  pcl::PointCloud<pcl::PointNormal> c;
  for (const auto& p : points) {
    pcl::PointNormal n;
    n.x = p.x();
    n.y = p.y();
    n.z = p.z();
    n.normal_x = normal.x();
    n.normal_y = normal.y();
    n.normal_z = normal.z();
    c.push_back(n);
  }
  return c;
}

// The stream is binary and may hold zero bytes, so callers compare whole strings or use size(),
// never C-string functions.
std::string streamOf(const SolvaneOcTree& tree) {
  std::ostringstream out;
  tree.writeData(out);
  return out.str();
}

}  // namespace

// The weight is flat up to 10 m and from 50 m on, and in between it is linear in the squared
// distance. sqrt(1300) checks this: 1300 lies halfway between 100 and 2500, so the weight is
// halfway between 0.8 and 0.3, which is 0.55. A ramp linear in the distance itself would give
// about 0.47 there.
TEST(SolvaneOcTree, WeightFallsFromTenToFiftyMetres) {
  struct Case {
    float x;
    float weight;
  } cases[] = {{0, 0.8f}, {9.9f, 0.8f}, {10, 0.8f}, {std::sqrt(1300.0f), 0.55f}, {50, 0.3f}, {80, 0.3f}};
  for (const auto& c : cases) EXPECT_NEAR(c.weight, SolvaneOcTree::getWeight({c.x, 0, 0}), 1e-6) << c.x;
}

TEST(SolvaneOcTree, LeavesFuseWeightedMeansWithAUnitNormal) {
  SolvaneOcTreeNode leaf;
  // A NaN mean normal marks a leaf that has fused nothing yet; the ignored update below must leave
  // that mark in place.
  EXPECT_TRUE(std::isnan(leaf.meanNormal.x()));
  EXPECT_EQ(0.0f, leaf.getLogOdds());
  const float nan = std::numeric_limits<float>::quiet_NaN();
  leaf.updatePoint({1, 2, nan}, {0, 0, 1}, 0.8f);  // ignored
  EXPECT_TRUE(std::isnan(leaf.meanNormal.x()));
  leaf.updatePoint({1, 0, 0}, {0, 0, 2}, 0.5f);
  EXPECT_EQ(Eigen::Vector3f(0, 0, 2), leaf.meanNormal) << "the first normal is taken as it is";
  EXPECT_DOUBLE_EQ(0.5, leaf.weight);
  // Equal weights average the normals (0,0,2) and (0,2,0) to (0,1,1), which is scaled to unit
  // length: 1/sqrt(2) = 0.7071 in y and z. The mean point is (0.5 * 1 + 0.5 * 3) / 1.0 = 2 in x,
  // and the weights add up to 1.0.
  leaf.updatePoint({3, 0, 0}, {0, 2, 0}, 0.5f);
  EXPECT_NEAR(0.7071068f, leaf.meanNormal.y(), 1e-6);
  EXPECT_NEAR(0.7071068f, leaf.meanNormal.z(), 1e-6);
  EXPECT_FLOAT_EQ(2.0f, leaf.meanPoint.x());
  EXPECT_DOUBLE_EQ(1.0, leaf.weight);
  // One NaN component in the normal is enough to drop the whole update, so the mean point stays at
  // 2 as well.
  leaf.updatePoint({5, 0, 0}, {nan, 0, 0}, 1.0f);  // ignored
  EXPECT_FLOAT_EQ(2.0f, leaf.meanPoint.x());
  SolvaneOcTreeNode copy(leaf);
  EXPECT_TRUE(std::isnan(copy.meanNormal.x())) << "fused fields are not copied";
}

TEST(SolvaneOcTree, ColourOfTheClassAndScore) {
  // For class 1 the blue channel rises as the score falls. The 0.95 bound is exclusive: 0.96 gives
  // blue 0, while exactly 0.95 already gives 64.
  struct Case {
    int classification;
    float score;
    SolvaneOcTreeNode::Color color;
  } cases[] = {{0, 0, {128, 128, 128}},  {1, 0.96f, {0, 255, 0}},   {1, 0.95f, {0, 255, 64}},
               {1, 0.8f, {0, 255, 128}}, {1, 0.6f, {0, 255, 196}}, {1, 0.5f, {0, 255, 255}},
               {2, 0, {255, 0, 0}}};
  for (const auto& c : cases) {
    SolvaneOcTreeNode n;
    n.classification = c.classification;
    n.score = c.score;
    EXPECT_TRUE(n.getColor() == c.color) << c.classification << " " << c.score;
  }
  SolvaneOcTreeNode bad;
  bad.classification = 3;
  // EXPECT_THROW checks only the type, so the inner catch checks the message and rethrows for the
  // outer check.
  EXPECT_THROW(
      try { bad.getColor(); } catch (const std::runtime_error& e) {
        EXPECT_STREQ("invalid classification", e.what());
        throw;
      },
      std::runtime_error);
}

TEST(SolvaneOcTree, ASinglePointWithoutRaysIsSeventeenRecords) {
  SolvaneOcTree tree(0.1);
  tree.insertPCLCloud(cloudOf({{1.0f, 2.0f, 0.5f}}), Eigen::Vector3f::Zero(), 0, false);
  const std::string s = streamOf(tree);
  // OctoMap trees are 16 levels deep, so one leaf needs the root, 15 inner nodes and itself: 17
  // records. Each is a 4-byte float followed by a 1-byte child mask, hence 17 * 5 = 85 bytes.
  ASSERT_EQ(85u, s.size());
  for (int i = 0; i < 17; ++i) {
    float value;
    // Records are 5 bytes long, so most floats sit at unaligned offsets; memcpy reads them without
    // a misaligned access.
    std::memcpy(&value, s.data() + 5 * i, 4);
    const auto mask = static_cast<unsigned char>(s[static_cast<std::size_t>(5 * i + 4)]);
    if (i < 16) {
      EXPECT_EQ(0.0f, value) << i;
      // On a single path each inner node has exactly one child, so one bit is set in its mask; the
      // leaf's mask is 0.
      EXPECT_EQ(1, __builtin_popcount(mask)) << i;
    } else {
      EXPECT_FLOAT_EQ(tree.getProbHitLog(), value);
      EXPECT_EQ(0, mask);
    }
  }
  // The leaf fused the point.
  auto* leaf = tree.search(1.0, 2.0, 0.5);
  ASSERT_TRUE(leaf);
  EXPECT_EQ(Eigen::Vector3f(1.0f, 2.0f, 0.5f), leaf->meanPoint);
  EXPECT_EQ("SolvaneOcTree", tree.getTreeType());
  // createTree hands ownership of a raw pointer to the caller, so the result goes straight into a
  // unique_ptr.
  std::unique_ptr<octomap::AbstractOcTree> made(octomap::AbstractOcTree::createTree("SolvaneOcTree", 0.2));
  ASSERT_TRUE(made) << "the tree type is known to OctoMap's factory";
  EXPECT_DOUBLE_EQ(0.2, made->getResolution());
}

TEST(SolvaneOcTree, HitsCountPerPointAndAHitCellIsNeverFreed) {
  SolvaneOcTree tree(0.1);
  // Ten points in one leaf, and a point behind it whose ray crosses that leaf.
  std::vector<Eigen::Vector3f> points(10, Eigen::Vector3f(1.01f, 0.01f, 0.01f));
  points.emplace_back(3.01f, 0.01f, 0.01f);
  tree.insertPCLCloud(cloudOf(points), Eigen::Vector3f::Zero(), 0, true);
  auto* near = tree.search(1.01, 0.01, 0.01);
  ASSERT_TRUE(near);
  // Ten hits in one insertion add up until the clamping maximum stops them. A miss from the far
  // point's ray applied on top would show as a value below that maximum.
  EXPECT_FLOAT_EQ(tree.getClampingThresMaxLog(), near->getLogOdds());
  auto* far = tree.search(3.01, 0.01, 0.01);
  ASSERT_TRUE(far);
  EXPECT_FLOAT_EQ(tree.getProbHitLog(), far->getLogOdds());
  // The near points' rays end at about x = 1, so only the ray to the far point crosses this cell.
  auto* between = tree.search(2.01, 0.01, 0.01);
  ASSERT_TRUE(between);
  EXPECT_FLOAT_EQ(tree.getProbMissLog(), between->getLogOdds()) << "a free cell gets one miss per insertion";
}

TEST(SolvaneOcTree, PointsBeyondTheRangeOnlyCastACutRay) {
  SolvaneOcTree tree(0.1);
  tree.insertPCLCloud(cloudOf({{5.05f, 0.05f, 0.05f}}), Eigen::Vector3f::Zero(), 2.0, true);
  // The point lies 5.05 m out and the range is 2 m, so no hit is recorded and its cell stays
  // unknown, which search() reports as null.
  EXPECT_EQ(nullptr, tree.search(5.05, 0.05, 0.05));
  auto* free = tree.search(1.05, 0.05, 0.05);
  ASSERT_TRUE(free);
  EXPECT_FLOAT_EQ(tree.getProbMissLog(), free->getLogOdds());
  // x = 2.55 is on the line to the point but past the 2 m cut, so it must be unknown rather than
  // free.
  EXPECT_EQ(nullptr, tree.search(2.55, 0.05, 0.05));
}

TEST(SolvaneOcTree, OctoMapReadsTheNodeStreamGivenAHeader) {
  SolvaneOcTree tree(0.2);
  std::vector<Eigen::Vector3f> points;
  for (int i = 0; i < 20; ++i) points.emplace_back(2.0f + 0.15f * i, -1.0f + 0.1f * i, 0.3f * (i % 3));
  tree.insertPCLCloud(cloudOf(points), Eigen::Vector3f::Zero(), 0, true);
  const std::string nodes = streamOf(tree);
  ASSERT_EQ(0u, nodes.size() % 5);
  // size() counts inner nodes as well as leaves, and each of them is one 5-byte record.
  EXPECT_EQ(tree.size() * 5, nodes.size());
  // The node stream carries no resolution, so the reader is given the same 0.2 the tree was built
  // with.
  auto read = conv_test::readOctoNodes(nodes, 0.2);
  ASSERT_TRUE(read);
  EXPECT_EQ(tree.size(), read->size());
  EXPECT_EQ(tree.getNumLeafNodes(), read->getNumLeafNodes());
  for (const auto& p : points) {
    auto* n = read->search(p.x(), p.y(), p.z());
    ASSERT_TRUE(n) << p.transpose();
    EXPECT_TRUE(read->isNodeOccupied(n)) << p.transpose();
    EXPECT_FLOAT_EQ(tree.search(p.x(), p.y(), p.z())->getLogOdds(), n->getLogOdds());
  }
  // This cell lies between the origin and the points, which start at x = 2, so only rays have
  // touched it.
  auto* free = read->search(0.5, -0.2, 0.0);
  ASSERT_TRUE(free);
  EXPECT_FALSE(read->isNodeOccupied(free));
  // An empty tree is an empty stream.
  EXPECT_TRUE(streamOf(SolvaneOcTree(0.2)).empty());
}

TEST(SolvaneOcTree, TreesMadeOnOneThreadAndDroppedOnAnother) {
  // Trees made on several threads at once, some dropped on another thread, stream alike.
  std::vector<Eigen::Vector3f> points;
  for (int i = 0; i < 400; ++i) points.emplace_back(1.0f + 0.05f * i, -2.0f + 0.013f * i, 0.02f * (i % 17));
  const auto cloud = cloudOf(points);
  SolvaneOcTree reference(0.05);
  reference.insertPCLCloud(cloud, Eigen::Vector3f::Zero(), 0, true);
  const std::string expected = streamOf(reference);

  // Sized up front, so each thread assigns its own elements and the vector never reallocates while
  // they run.
  std::vector<std::unique_ptr<SolvaneOcTree>> made(16);
  std::vector<std::thread> makers;
  for (int t = 0; t < 4; ++t)
    makers.emplace_back([&, t] {
      // Maker t fills every fourth slot from t on, for example 1, 5, 9 and 13 for t = 1. The slots
      // are disjoint, so no lock is needed.
      for (int k = t; k < 16; k += 4) {
        SolvaneOcTree dropped(0.05);  // dropped on this thread between the kept ones
        dropped.insertPCLCloud(cloud, Eigen::Vector3f::Zero(), 0, true);
        made[static_cast<std::size_t>(k)] = std::make_unique<SolvaneOcTree>(0.05);
        made[static_cast<std::size_t>(k)]->insertPCLCloud(cloud, Eigen::Vector3f::Zero(), 0, true);
      }
    });
  for (auto& t : makers) t.join();
  for (const auto& tree : made) EXPECT_EQ(expected, streamOf(*tree));
  std::vector<std::thread> droppers;
  for (int t = 0; t < 4; ++t)
    droppers.emplace_back([&, t] {
      // Dropper t takes the slots of maker 3 - t: the first dropper frees trees 3, 7, 11 and 15,
      // which the last maker built.
      for (int k = 3 - t; k < 16; k += 4) made[static_cast<std::size_t>(k)].reset();
    });
  for (auto& t : droppers) t.join();
  // A tree built after all the cross-thread releases must still stream the same bytes, so the
  // releases left nothing behind that alters later trees.
  SolvaneOcTree after(0.05);
  after.insertPCLCloud(cloud, Eigen::Vector3f::Zero(), 0, true);
  EXPECT_EQ(expected, streamOf(after));
}
