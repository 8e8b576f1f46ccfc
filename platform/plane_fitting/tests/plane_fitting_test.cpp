/*
 * Checks the plane fit, the levelling pose, the field filter and the group alignment on synthetic
 * clouds. tiltedRoom() builds a cloud whose floor, wall and clutter lie in consecutive index
 * ranges, and the tests rely on that order to select one part. The random generators have fixed
 * seeds, so each run sees the same points. Expected values come from the known geometry, and
 * failure cases check which outputs must stay rigid or unchanged.
 */
#include <cmath>
#include <random>

#include <gtest/gtest.h>
#include <pcl/point_types.h>

#include "platform/pcl/point_types.h"
#include "platform/plane_fitting/ransac_plane_fitting_algorithm.h"

using solvane::Pose;
using solvane::modules::PCL_PointXYZIR;
using solvane::modules::RansacPlaneFittingAlgorithm;
using CloudIR = pcl::PointCloud<PCL_PointXYZIR>;

namespace {

constexpr float kDeg = float(M_PI / 180.0);

PCL_PointXYZIR pt(const Eigen::Vector3f& v) {
  PCL_PointXYZIR p;
  p.x = v.x();
  p.y = v.y();
  p.z = v.z();
  p.intensity = 0;
  p.ring = 0;
  return p;
}

// A floor 1.8 m below the sensor, tilted by roll 5 and pitch -3 degrees, with +-3 mm noise; then a wall and
// scattered clutter.
std::shared_ptr<CloudIR> tiltedRoom(std::size_t* floorCount) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  // The floor's normal has z = cos 5 * cos 3, about 0.995, so a floor 1.8 m below the sensor on
  // the z axis lies about 1.791 m from it along the normal.
  const Eigen::Matrix3f tilt =
      (Eigen::AngleAxisf(5 * kDeg, Eigen::Vector3f::UnitX()) * Eigen::AngleAxisf(-3 * kDeg, Eigen::Vector3f::UnitY()))
          .toRotationMatrix();
  auto c = std::make_shared<CloudIR>();
  for (int i = 0; i < 3000; ++i) {
    // The noise of 3 mm is well inside the default inlier distance of 2 cm, so the whole floor can
    // count as inliers.
    const Eigen::Vector3f local(4.0f * u(rng), 4.0f * u(rng), 0.003f * u(rng));
    c->push_back(pt(tilt * local + Eigen::Vector3f(0, 0, -1.8f)));
  }
  *floorCount = c->size();
  // The wall stands at x = 3.5 and spans z from -2 to 0, so its foot reaches the floor.
  for (int i = 0; i < 600; ++i) c->push_back(pt(Eigen::Vector3f(3.5f, 3.0f * u(rng), -1.0f + u(rng))));
  // Clutter fills a box 6 m by 6 m and 2 m high around the sensor.
  for (int i = 0; i < 600; ++i) c->push_back(pt(Eigen::Vector3f(3.0f * u(rng), 3.0f * u(rng), u(rng))));
  return c;
}

// Uses a tighter tolerance, 1e-4, than the 1e-3 the algorithm accepts for its own result.
bool isRigid(const Eigen::Matrix4f& t) {
  const Eigen::Matrix3f r = t.topLeftCorner<3, 3>();
  return t.allFinite() && (r * r.transpose()).isIdentity(1e-4f) && std::abs(r.determinant() - 1.0f) < 1e-4f &&
         t.row(3) == Eigen::RowVector4f(0, 0, 0, 1);
}

}  // namespace

TEST(RansacPlaneFitting, TiltedFloorLandsOnXY) {
  std::size_t floorCount = 0;
  auto cloud = tiltedRoom(&floorCount);
  RansacPlaneFittingAlgorithm fit;
  std::vector<int> indices(cloud->size());
  for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = int(i);
  std::vector<int> inliers;
  Eigen::VectorXf coefficients;
  // The empty name leaves the direction free; the floor wins with 3000 of the 4200 points.
  ASSERT_TRUE(fit.fitPlaneUsingRANSAC(cloud, indices, inliers, coefficients, ""));
  ASSERT_EQ(coefficients.size(), 4);
  // At least 2700 of the 3000 floor points; the count may also include some from the wall or the
  // clutter.
  EXPECT_GE(inliers.size(), floorCount * 9 / 10);

  Pose pose;
  ASSERT_TRUE(fit.getTransformFromPlaneToXY(coefficients, pose));
  const Eigen::Matrix4f t = pose.toTransform();
  // Every floor point lands within 5 mm of z = 0 (the inliers also hold the wall's foot, within 2 cm).
  double worst = 0.0;
  for (std::size_t i = 0; i < floorCount; ++i) {
    // homogeneous() appends a 1, so that the translation of the 4x4 matrix takes effect.
    const Eigen::Vector4f p = t * (*cloud)[i].getVector3fMap().homogeneous();
    worst = std::max(worst, std::abs(double(p.z())));
  }
  EXPECT_LT(worst, 0.005);
  // The sensor ends above the floor, at about its height.
  EXPECT_NEAR(pose.position.z(), 1.8f * std::cos(5 * kDeg) * std::cos(3 * kDeg), 0.01f);
  // Exact equality holds because the pose's x and y are set to literal zeros, not computed.
  EXPECT_EQ(pose.position.head<2>(), Eigen::Vector2f::Zero());
  EXPECT_EQ(pose.time, 0);
}

TEST(RansacPlaneFitting, ConstrainedAndRefusedFits) {
  std::size_t floorCount = 0;
  auto cloud = tiltedRoom(&floorCount);
  RansacPlaneFittingAlgorithm fit;
  std::vector<int> inliers;
  Eigen::VectorXf coefficients;

  // "Z": only the near-horizontal floor qualifies, even when the wall is all there is to fit.
  std::vector<int> wall;
  // The wall follows the floor directly, at indices 3000 to 3599.
  for (std::size_t i = floorCount; i < floorCount + 600; ++i) wall.push_back(int(i));
  EXPECT_TRUE(fit.fitPlaneUsingRANSAC(cloud, wall, inliers, coefficients, ""));
  // The rule d >= 0 makes the wall at x = 3.5 come out near (-1, 0, 0, 3.5), hence the absolute
  // value.
  EXPECT_NEAR(std::abs(coefficients[0]), 1.0f, 1e-3f);
  // The same points fail now because the wall's normal is 90 degrees from the z axis, far beyond
  // the default 20.
  EXPECT_FALSE(fit.fitPlaneUsingRANSAC(cloud, wall, inliers, coefficients, "Z"));

  // Selections that do not fit the cloud: out-of-range and negative indices are passed over.
  std::vector<int> odd = {-5, 1 << 30, 0, 1};
  // Of the four indices 0 and 1 survive, one fewer than a plane needs.
  EXPECT_FALSE(fit.fitPlaneUsingRANSAC(cloud, odd, inliers, coefficients, ""));
  std::vector<int> none;
  EXPECT_FALSE(fit.fitPlaneUsingRANSAC(cloud, none, inliers, coefficients, ""));
  EXPECT_FALSE(fit.fitPlaneUsingRANSAC(nullptr, odd, inliers, coefficients, ""));
  // Scattered points alone hold no plane with enough inliers.
  std::vector<int> clutter;
  for (std::size_t i = floorCount + 600; i < cloud->size(); ++i) clutter.push_back(int(i));
  // The ratio asks for more than 120 of the 600 points, while a horizontal layer of 2 cm to either
  // side holds about 2 percent, some 12 points.
  EXPECT_FALSE(fit.fitPlaneUsingRANSAC(cloud, clutter, inliers, coefficients, ""));

  Pose pose(Eigen::Vector3f(1, 2, 3), Eigen::Quaternionf::Identity());
  // A normal of length zero gives no direction, so there is no plane.
  EXPECT_FALSE(fit.getTransformFromPlaneToXY(Eigen::Vector4f(0, 0, 0, 1), pose));
  // Two entries are too few; the size is checked before any value is read.
  EXPECT_FALSE(fit.getTransformFromPlaneToXY(Eigen::VectorXf(2), pose));
  // Both refusals must leave the pose as it was constructed.
  EXPECT_EQ(pose.position, Eigen::Vector3f(1, 2, 3));
  // A plane facing down turns by a half turn and stays rigid.
  ASSERT_TRUE(fit.getTransformFromPlaneToXY(Eigen::Vector4f(0, 0, -1, 2), pose));
  EXPECT_TRUE(isRigid(pose.toTransform()));
  // The point (0, 0, 2) lies on the plane -z + 2 = 0; the half turn takes it to z = -2 and the
  // shift of 2 back to 0.
  EXPECT_NEAR((pose.toTransform() * Eigen::Vector4f(0, 0, 2, 1)).z(), 0.0f, 1e-5f);
}

TEST(RansacPlaneFitting, ZBandFilter) {
  auto cloud = std::make_shared<CloudIR>();
  // Values on both limits of the default band are included, to show that the limits themselves are
  // kept.
  for (float z : {-25.0f, -20.0f, -10.0f, -2.0f, -1.0f, 0.0f}) cloud->push_back(pt(Eigen::Vector3f(0, 0, z)));
  cloud->push_back(pt(Eigen::Vector3f(0, 0, std::numeric_limits<float>::quiet_NaN())));
  RansacPlaneFittingAlgorithm fit;
  EXPECT_EQ(fit.getZMin(), -20.0f);
  EXPECT_EQ(fit.getZMax(), -2.0f);
  // Indices 1 to 3 hold -20, -10 and -2; the NaN at index 6 passes neither band.
  EXPECT_EQ(fit.filter(cloud, "z"), (std::vector<int>{1, 2, 3}));
  fit.setZRange(-1.5f, 0.5f);
  EXPECT_EQ(fit.filter(cloud, "z"), (std::vector<int>{4, 5}));
  EXPECT_TRUE(fit.filter(cloud, "no_such_field").empty());
  EXPECT_TRUE(fit.filter(nullptr, "z").empty());
}

TEST(RansacPlaneFitting, PointPairsGiveTheRigidTransform) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> u(-5.0f, 5.0f);
  Eigen::Affine3f known = Eigen::Affine3f::Identity();
  known.linear() = (Eigen::AngleAxisf(30 * kDeg, Eigen::Vector3f::UnitZ()) *
                    Eigen::AngleAxisf(4 * kDeg, Eigen::Vector3f::UnitX()))
                       .toRotationMatrix();
  known.translation() << 1.5f, -2.0f, 0.3f;
  auto second = std::make_shared<pcl::PointCloud<pcl::PointXYZ>>();
  auto first = std::make_shared<pcl::PointCloud<pcl::PointXYZ>>();
  for (int i = 0; i < 40; ++i) {
    // Heights are drawn from a flatter range, -1.5 to 1.5, but the points still span all three
    // dimensions.
    const Eigen::Vector3f p(u(rng), u(rng), u(rng) * 0.3f);
    second->push_back(pcl::PointXYZ(p.x(), p.y(), p.z()));
    // The first cloud is the moved copy of the second, matching the direction of the estimated
    // transform, second onto first.
    const Eigen::Vector3f q = known * p;
    first->push_back(pcl::PointXYZ(q.x(), q.y(), q.z()));
  }
  std::vector<std::vector<int>> groups;
  // Each group takes four points at the same indices in both clouds, so the centroids are related
  // by exactly the known transform, up to rounding.
  for (int g = 0; g < 4; ++g) groups.push_back({g * 10, g * 10 + 1, g * 10 + 2, g * 10 + 3});

  RansacPlaneFittingAlgorithm fit;
  Eigen::Matrix4f m;
  EXPECT_TRUE(fit.estimateRigidTransformFromPointPairs(first, groups, second, groups, m));
  EXPECT_TRUE(m.isApprox(known.matrix(), 1e-4f)) << m;

  // Bad groups: whatever comes in, the result is rigid.
  const std::vector<std::vector<int>> empty;
  // Member a selects from the first cloud and b from the second. With 40 points, index 40 is one
  // past the end, so "indices outside" leaves two usable pairs.
  const struct {
    const char* what;
    std::vector<std::vector<int>> a, b;
  } cases[] = {
      {"no groups", empty, empty},
      {"different counts", groups, {groups[0], groups[1]}},
      {"empty groups", {{}, {}, {}, {}}, groups},
      {"indices outside", {{-1, 1000}, {40}, {7}, {8}}, groups},
      {"one point for all", {{0}, {0}, {0}, {0}}, {{0}, {0}, {0}, {0}}},
      {"collinear", {{0}, {1}, {2}}, {{0}, {0}, {0}}},
  };
  for (const auto& c : cases) {
    // The return value is not looked at, since these cases differ in it; what they share is a
    // rigid m.
    fit.estimateRigidTransformFromPointPairs(first, c.a, second, c.b, m);
    EXPECT_TRUE(isRigid(m)) << c.what << "\n" << m;
  }
  // m still holds the last case's result, so the identity shows that it is reset even for a null
  // cloud.
  fit.estimateRigidTransformFromPointPairs(nullptr, groups, second, groups, m);
  EXPECT_TRUE(m.isIdentity());
  // One usable pair gives the shift between the two centroids.
  fit.estimateRigidTransformFromPointPairs(first, {{5}}, second, {{5}}, m);
  EXPECT_TRUE((m.topLeftCorner<3, 3>().isIdentity()));
  EXPECT_TRUE((m.topRightCorner<3, 1>().isApprox((*first)[5].getVector3fMap() - (*second)[5].getVector3fMap())));
}
