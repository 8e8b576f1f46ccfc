#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <pcl/features/normal_3d.h>
#include <pcl/search/kdtree.h>

#include "multi_lidar_cal/register_scans.h"
#include "multi_lidar_cal/sparse_graph_based_normals.h"
#include "platform/pcl/point_types.h"

using pcl::PointNormal;
using pcl::PointXYZ;
using solvane::calibration::RegisterScans;
using Estimator = pcl::SparseGraphBasedNormals<PointXYZ, PointNormal>;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// A cylinder of radius 5 around the z axis seen from the origin: rows are heights, columns angles.
template <typename PointT>
typename pcl::PointCloud<PointT>::Ptr cylinder(int rows, int cols, float radius = 5.0f) {
  auto c = std::make_shared<pcl::PointCloud<PointT>>();
  c->width = cols;
  c->height = rows;
  c->resize(static_cast<std::size_t>(rows) * cols);
  for (int r = 0; r < rows; ++r)
    for (int k = 0; k < cols; ++k) {
      const float a = float(2.0 * M_PI) * k / cols;
      auto& p = (*c)[static_cast<std::size_t>(r) * cols + k];
      p.x = radius * std::cos(a);
      p.y = radius * std::sin(a);
      p.z = 1.0f - 0.1f * r;
    }
  return c;
}

pcl::PointCloud<PointXYZ>::Ptr grid(int rows, int cols, const std::vector<Eigen::Vector3f>& pts) {
  auto c = std::make_shared<pcl::PointCloud<PointXYZ>>();
  c->width = cols;
  c->height = rows;
  for (const auto& p : pts) c->push_back(PointXYZ(p.x(), p.y(), p.z()));
  c->width = cols;
  c->height = rows;
  return c;
}

double angleBetweenDeg(const Eigen::Vector3f& a, const Eigen::Vector3f& b) {
  const double c = std::clamp(double(a.normalized().dot(b.normalized())), -1.0, 1.0);
  return std::acos(c) * 180.0 / M_PI;
}

bool hasVertex(const Estimator& e, int i) { return e.getVertexMap().count(i) != 0; }

}  // namespace

// Interior points of a cylinder scan: within 1 degree of the radial direction, pointing away from the origin,
// and along the same line as PCL's own estimate on the same points. The row at z = 0 has estimated normals
// exactly opposite to their positions, where a rounded cosine below -1 must still turn them.
TEST(SparseGraphNormals, CylinderAgainstAnalyticAndPcl) {
  const int rows = 21, cols = 180;
  auto cloud = cylinder<solvane::modules::PCL_PointXYZIR>(rows, cols);
  const auto normals = RegisterScans<solvane::modules::PCL_PointXYZIR>::computeSparseGraphBasedNormals(cloud);

  auto xyz = cylinder<PointXYZ>(rows, cols);
  pcl::NormalEstimation<PointXYZ, pcl::Normal> ne;
  ne.setInputCloud(xyz);
  ne.setSearchMethod(pcl::search::KdTree<PointXYZ>::Ptr(new pcl::search::KdTree<PointXYZ>));
  ne.setKSearch(9);
  pcl::PointCloud<pcl::Normal> pclNormals;
  ne.compute(pclNormals);

  // Every point of the wrap-free grid but the four corners gets a normal; the columns do not wrap around.
  EXPECT_EQ(normals->size(), std::size_t(rows * cols - 4));
  EXPECT_EQ(normals->height, 1u);

  int checked = 0;
  double worst = 0.0, worstPcl = 0.0;
  for (const auto& pn : *normals) {
    const Eigen::Vector3f n(pn.normal_x, pn.normal_y, pn.normal_z);
    EXPECT_NEAR(n.norm(), 1.0f, 1e-5f);
    // Find the point's grid position from its coordinates.
    const int r = int(std::lround((1.0f - pn.z) / 0.1f));
    double a = std::atan2(pn.y, pn.x);
    if (a < 0) a += 2 * M_PI;
    const int k = int(std::lround(a / (2 * M_PI) * cols)) % cols;
    if (r <= 0 || r >= rows - 1 || k <= 0 || k >= cols - 1) continue;
    const Eigen::Vector3f radial(pn.x, pn.y, 0.0f);
    worst = std::max(worst, angleBetweenDeg(n, radial));
    const auto& q = pclNormals[static_cast<std::size_t>(r) * cols + k];
    const Eigen::Vector3f m(q.normal_x, q.normal_y, q.normal_z);
    worstPcl = std::max(worstPcl, std::min(angleBetweenDeg(n, m), angleBetweenDeg(n, -m)));
    ++checked;
  }
  EXPECT_EQ(checked, (rows - 2) * (cols - 2));
  EXPECT_LT(worst, 1.0);
  EXPECT_LT(worstPcl, 1.0);
}

// The estimator on its own turns the normals toward the sensor origin and leaves positions alone.
TEST(SparseGraphNormals, EstimatorFacesTheSensor) {
  auto cloud = cylinder<PointXYZ>(5, 40);
  cloud->sensor_origin_ << 0, 0, 0, 0;
  Estimator e;
  EXPECT_EQ(e.getThreshold(), 5.0);
  EXPECT_FLOAT_EQ(e.getThresholdAngle(), 0.2618f);
  EXPECT_FALSE(e.getUseAngleThreshold());
  EXPECT_EQ(e.getRadiusSearch(), 0.2);
  e.setInputCloud(cloud);
  pcl::PointCloud<PointNormal> out;
  e.compute(out);
  ASSERT_EQ(out.size(), cloud->size());
  EXPECT_EQ(out.width, 40u);
  EXPECT_EQ(out.height, 5u);
  const auto& p = out[2 * 40 + 10];
  const Eigen::Vector3f n(p.normal_x, p.normal_y, p.normal_z);
  const Eigen::Vector3f pos = (*cloud)[2 * 40 + 10].getVector3fMap();
  EXPECT_LT(n.dot(pos), 0.0f);
  EXPECT_EQ(p.x, 0.0f);  // positions are not written
  // Corners have at most two directions.
  for (int corner : {0, 39, 4 * 40, 4 * 40 + 39}) EXPECT_TRUE(std::isnan(out[corner].normal_x)) << corner;
}

TEST(SparseGraphNormals, RowAndColumnLinks) {
  // Row 0: A (0,0,0), B 6 m away, C 1 m beyond B, then a NaN and D 4 m after C (linked across the NaN).
  // Row 1 is copied under row 0 at z = 0.1, except its second point, which is far away.
  const Eigen::Vector3f nanP(kNaN, kNaN, kNaN);
  auto c = grid(2, 5,
                {{0, 0, 0}, {6, 0, 0}, {7, 0, 0}, nanP, {11, 0, 0},
                 {0, 0, 0.1f}, {6, 0, 9}, {7, 0, 0.1f}, {8, 0, 0.1f}, {11, 0, 0.1f}});
  Estimator e;
  e.setInputCloud(c);
  ASSERT_TRUE(e.initCompute());
  const auto& g = e.getGraph();
  auto linked = [&](int a, int b, int dir) {
    const auto& vm = e.getVertexMap();
    if (!vm.count(a) || !vm.count(b)) return false;
    auto [edge, ok] = boost::edge(vm.at(a), vm.at(b), g);
    return ok && g[edge].direction == dir;
  };
  EXPECT_FALSE(linked(0, 1, 1));  // 6 m apart
  EXPECT_TRUE(linked(1, 2, 1));
  EXPECT_TRUE(linked(2, 1, 3));
  EXPECT_TRUE(linked(2, 4, 1));  // across the NaN, exactly 4 m
  EXPECT_TRUE(linked(0, 5, 2));
  EXPECT_TRUE(linked(5, 0, 0));
  EXPECT_FALSE(hasVertex(e, 3));
  EXPECT_FALSE(hasVertex(e, 6));  // far from both row and column neighbours
  EXPECT_TRUE(linked(7, 8, 1));
  EXPECT_TRUE(linked(2, 7, 2));
  EXPECT_FLOAT_EQ(g[boost::edge(e.getVertexMap().at(2), e.getVertexMap().at(4), g).first].length, 4.0f);

  // A column with a far point in the middle: the anchor stays and the link resumes past it.
  auto col = grid(3, 1, {{0, 0, 0}, {0, 0, 9}, {0, 0, 1}});
  Estimator e2;
  e2.setInputCloud(col);
  ASSERT_TRUE(e2.initCompute());
  const auto& vm2 = e2.getVertexMap();
  ASSERT_TRUE(vm2.count(0) && vm2.count(2));
  EXPECT_TRUE(boost::edge(vm2.at(0), vm2.at(2), e2.getGraph()).second);
  EXPECT_FALSE(vm2.count(1));
  // A distance of exactly the threshold links.
  auto exact = grid(2, 1, {{0, 0, 0}, {0, 0, 5}});
  Estimator e3;
  e3.setInputCloud(exact);
  ASSERT_TRUE(e3.initCompute());
  EXPECT_EQ(e3.getVertexMap().size(), 2u);
}

TEST(SparseGraphNormals, DirectionalWalk) {
  // One column of 8 points 0.0625 apart, then a point 0.5 above the top one in a second grid.
  std::vector<Eigen::Vector3f> pts;
  for (int i = 0; i < 8; ++i) pts.emplace_back(0, 0, 1.0f - 0.0625f * i);
  auto c = grid(8, 1, pts);
  Estimator e;
  e.setInputCloud(c);
  ASSERT_TRUE(e.initCompute());
  EXPECT_EQ(e.nearestNeighbor(7, Estimator::UP), 4);  // 0.1875 within 0.2, 0.25 not
  EXPECT_EQ(e.nearestNeighbor(0, Estimator::DOWN), 3);
  EXPECT_EQ(e.nearestNeighbor(0, Estimator::UP), -1);  // off the grid
  EXPECT_EQ(e.immediateNeighbor(0, Estimator::LEFT), -1);
  EXPECT_EQ(e.immediateNeighbor(8, Estimator::UP), -1);
  EXPECT_EQ(e.immediateNeighbor(3, 7), -1);
  EXPECT_EQ(e.immediateNeighbor(3, Estimator::UP), 2);
  EXPECT_TRUE(e.parallel(Estimator::UP, Estimator::DOWN));
  EXPECT_TRUE(e.perpendicular(Estimator::UP, Estimator::RIGHT));

  auto far = grid(2, 1, {{0, 0, 0.5f}, {0, 0, 0}});
  Estimator e2;
  e2.setInputCloud(far);
  ASSERT_TRUE(e2.initCompute());
  EXPECT_EQ(e2.nearestNeighbor(1, Estimator::UP), 0);  // the first step is taken even beyond the radius

  // The walk steps diagonally when the straight neighbour is not a graph point.
  auto diag = grid(3, 2, {{0, 0, 0.1f}, {0.05f, 0, 0.1f}, {0, 0, 0}, {0.05f, 0, 0}, {kNaN, kNaN, kNaN}, {0.05f, 0, -0.1f}});
  Estimator e3;
  e3.setInputCloud(diag);
  ASSERT_TRUE(e3.initCompute());
  EXPECT_EQ(e3.nearestNeighbor(2, Estimator::DOWN), 5);
}

TEST(SparseGraphNormals, RefusedCloudsAndTheWrapper) {
  // Height 1: refused with a message; the wrapper then hands back every point with a zero normal.
  auto row = grid(1, 4, {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}});
  Estimator e;
  e.setInputCloud(row);
  pcl::PointCloud<PointNormal> out;
  testing::internal::CaptureStderr();
  e.compute(out);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[pcl::SparseGraphBasedNormals::initCompute] Need an organized cloud."), std::string::npos)
      << err;
  EXPECT_TRUE(out.empty());

  testing::internal::CaptureStderr();
  const auto w = RegisterScans<PointXYZ>::computeSparseGraphBasedNormals(row);
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(w->size(), 4u);
  EXPECT_EQ(w->height, 1u);
  for (const auto& p : *w) EXPECT_EQ(Eigen::Vector3f(p.normal_x, p.normal_y, p.normal_z), Eigen::Vector3f::Zero());
  EXPECT_EQ((*w)[2].x, 3.0f);

  Estimator none;
  pcl::PointCloud<PointNormal> out2;
  out2.resize(3);
  testing::internal::CaptureStderr();
  none.compute(out2);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Init of base class failed."), std::string::npos);
  EXPECT_EQ(out2.size(), 0u);

  // An isolated finite point is no graph point: kept by the wrapper with a zero normal.
  auto cyl = cylinder<PointXYZ>(5, 30);
  (*cyl)[2 * 30 + 10].x = 100.0f;
  const auto n = RegisterScans<PointXYZ>::computeSparseGraphBasedNormals(cyl);
  bool found = false;
  for (const auto& p : *n) {
    if (p.x == 100.0f) {
      found = true;
      EXPECT_EQ(p.normal_x, 0.0f);
      EXPECT_EQ(p.curvature, 0.0f);
    }
  }
  EXPECT_TRUE(found);
}

TEST(SparseGraphNormals, PointNormalWrapperKeepsOwnNormals) {
  auto c = cylinder<PointNormal>(4, 20);
  for (std::size_t i = 0; i < c->size(); ++i) {
    (*c)[i].normal_x = 0.0f;
    (*c)[i].normal_y = 0.0f;
    (*c)[i].normal_z = 1.0f;
    (*c)[i].curvature = 0.5f;
  }
  (*c)[7].normal_y = kNaN;
  const auto out = RegisterScans<PointNormal>::computeSparseGraphBasedNormals(c);
  ASSERT_EQ(out->size(), c->size() - 1);
  for (const auto& p : *out) {
    EXPECT_EQ(p.normal_z, 1.0f);
    EXPECT_EQ(p.curvature, 0.5f);
  }
}
