/*
 * Checks how pose measurement keeps its map and follows a moving sensor, and how vectors and
 * rotations change between two axis conventions. Short lines of points with known x values show
 * which points the map holds, when it is replaced and how the scan time reaches the pose. A
 * simulated room then drives the full loop: add a scan, measure it against the map, compare with
 * the true pose, append the scan. Each test builds its own objects, so the tests need no order
 * among themselves.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "multi_lidar_cal/rampart_scanora_conversions.h"
#include "multi_lidar_cal/tests/synthetic_scene.h"
#include "multi_lidar_cal/visual_pose_measurement.h"
#include "platform/pcl/point_types.h"

using solvane::Pose;
using solvane::modules::PCL_PointXYZ;
using solvane::modules::PCL_PointXYZIR;
using solvane::slam::VisualPoseMeasurement;

namespace {

// Points sit 1 apart on the x axis, so a coordinate names its point: line(5, 100) gives 100 to
// 104.
template <typename PointT>
typename pcl::PointCloud<PointT>::Ptr line(int n, float x0 = 0.0f) {
  auto c = std::make_shared<pcl::PointCloud<PointT>>();
  for (int i = 0; i < n; ++i) {
    PointT p;
    p.x = x0 + float(i);
    p.y = 0;
    p.z = 0;
    c->push_back(p);
  }
  return c;
}

}  // namespace

TEST(VisualPoseMeasurement, DefaultsAndMapSeeding) {
  VisualPoseMeasurement<PCL_PointXYZ> m;
  EXPECT_EQ(m.getMapSize(), 100000);
  EXPECT_EQ(m.getMaxMapSize(), 150000);
  EXPECT_FALSE(m.getEnableMapDownsampling());
  EXPECT_FALSE(m.getEnableMapCropping());
  EXPECT_FLOAT_EQ(m.getVoxelGridLeafSize(), 0.1f);
  EXPECT_TRUE(m.getTDataToMap().isIdentity());
  EXPECT_EQ(m.getIcpParameters().maximumIterations, 100);
  EXPECT_FALSE(m.computePoseMeasurement());  // no scan yet
  EXPECT_EQ(m.addDataToMap(), nullptr);

  auto first = line<PCL_PointXYZ>(5);
  first->header.stamp = 1500;
  m.addLidarData(first);
  ASSERT_NE(m.getMap(), nullptr);
  ASSERT_EQ(m.getMap()->size(), 5u);
  EXPECT_EQ((*m.getMap())[4].x, 4.0f);
  // The first scan seeds the map with a copy, so the two clouds must be different objects.
  EXPECT_NE(m.getMap().get(), first.get());
  const auto map = m.getMap();
  // A later scan stays outside the map until addDataToMap is called.
  m.addLidarData(line<PCL_PointXYZ>(3));
  EXPECT_EQ(m.getMap(), map);
  EXPECT_EQ(m.getMap()->size(), 5u);

  auto stamped = line<PCL_PointXYZ>(2);
  stamped->header.stamp = 1500;
  m.addLidarData(stamped);
  Pose want(Eigen::Vector3f(1, 2, 3), Eigen::Quaternionf(Eigen::AngleAxisf(0.3f, Eigen::Vector3f::UnitZ())));
  m.setPoseDataToMap(want);
  const Pose got = m.getPoseDataToMap();
  // Cloud stamps are in microseconds and pose times in nanoseconds: 1500 becomes 1500000.
  EXPECT_EQ(got.time, 1500000);
  EXPECT_TRUE(got.position.isApprox(want.position));
  // q and -q describe the same rotation, so the sign of the dot product is dropped.
  EXPECT_NEAR(std::abs(got.orientation.dot(want.orientation)), 1.0f, 1e-6f);
}

TEST(VisualPoseMeasurement, MapIsCutBackToItsNewestPoints) {
  VisualPoseMeasurement<PCL_PointXYZ> m;
  m.setMapSize(6);
  m.setMaxMapSize(10);
  m.addLidarData(line<PCL_PointXYZ>(5, 0.0f));  // map: 0..4
  m.addLidarData(line<PCL_PointXYZ>(5, 100.0f));
  auto moved = m.addDataToMap();  // 10 points: not above the maximum
  ASSERT_EQ(moved->size(), 5u);
  EXPECT_EQ(m.getMap()->size(), 10u);
  const auto before = m.getMap();
  m.addLidarData(line<PCL_PointXYZ>(1, 200.0f));
  m.addDataToMap();  // 11 points: cut back to the newest 6
  ASSERT_EQ(m.getMap()->size(), 6u);
  EXPECT_NE(m.getMap(), before);
  EXPECT_EQ(before->size(), 11u);  // other holders keep the old map
  // The oldest five points, 0 to 4, are gone; 100 to 104 and 200 remain in their order.
  EXPECT_EQ((*m.getMap())[0].x, 100.0f);
  EXPECT_EQ((*m.getMap())[5].x, 200.0f);
  EXPECT_EQ(m.getMap()->width, 6u);
  EXPECT_EQ(m.getMap()->height, 1u);
}

// A sensor moving through the room: each scan's measured pose follows the true one.
TEST(VisualPoseMeasurement, FollowsAScanSequence) {
  scanora_test::Room room;
  VisualPoseMeasurement<PCL_PointXYZIR> m;
  solvane::calibration::IcpParameters p;
  p.maxCorrespondenceDistance = 0.5;
  // The map is unorganised once a scan is appended: its normals come from the k nearest points.
  p.normalSearchRadius = 0.0;
  p.normalKSearch = 10;
  m.setIcpParameters(p);
  m.setEnableMapCropping(true);
  m.setEnableMapDownsampling(true);
  m.setVoxelGridLeafSize(0.05f);
  m.setMaxMapSize(60000);
  m.setMapSize(40000);

  for (int step = 0; step < 6; ++step) {
    const Eigen::Affine3f truth = scanora_test::makePose(0.08f * step, 0.03f * step, 0.0f, 1.5f * step);
    auto scan = scanora_test::scanRoom<PCL_PointXYZIR>(room, truth, 16, 360);
    scan->header.stamp = 1000u * step;
    m.addLidarData(scan);
    // The first scan only seeds the map, and its true pose is the identity, so there is nothing to
    // measure yet.
    if (step > 0) {
      const auto mapBefore = m.getMap();
      ASSERT_TRUE(m.computePoseMeasurement()) << step;
      EXPECT_EQ(m.getMap(), mapBefore);  // the reductions never persist
    }
    const Pose pose = m.getPoseDataToMap();
    EXPECT_EQ(pose.time, 1000000 * step);
    // Identity when the measured pose is exact; what remains is the position error and the
    // leftover turn.
    const Eigen::Matrix4f err = truth.matrix().inverse() * pose.toTransform();
    EXPECT_LT((err.topRightCorner<3, 1>().norm()), 0.02f) << "step " << step << "\n" << pose.toTransform();
    EXPECT_LT((scanora_test::angleDeg(err.topLeftCorner<3, 3>())), 0.2) << "step " << step;
    // The next scan is matched against a map that includes this one, so errors could build up, yet
    // the limits above stay the same for all steps.
    m.addDataToMap();
    EXPECT_LE(m.getMap()->size(), 60000u);
  }
}

TEST(RampartConversions, AxisExchange) {
  using C = solvane::calibration::RampartScanoraConversions;
  C::RampartTransform t;
  t.x = 1;
  t.y = 2;
  t.z = 3;
  auto r = C::convertRampartToScanora(t);
  EXPECT_EQ(r.first, Eigen::Vector3f(2, 1, 3));
  EXPECT_TRUE(r.second.coeffs().isApprox(Eigen::Quaternionf::Identity().coeffs()));
  EXPECT_EQ(C::convertScanoraVectorToRampart(Eigen::Vector3f(1, 2, 3)), Eigen::Vector3f(2, 1, 3));
  // Swapping x and y twice gives the vector back.
  EXPECT_EQ(C::convertScanoraVectorToRampart(C::convertScanoraVectorToRampart(Eigen::Vector3f(1, 2, 3))),
            Eigen::Vector3f(1, 2, 3));

  // Swapping two axes mirrors the frame, so the rotation axis is swapped as well and the turn runs
  // the other way, as the angles below show.
  const struct {
    double roll, pitch, yaw;
    Eigen::Vector3f axis;
    float angleDeg;
  } cases[] = {
      {0, 0, 30, Eigen::Vector3f::UnitZ(), -30},  // yaw about z becomes the opposite turn about z
      {20, 0, 0, Eigen::Vector3f::UnitY(), -20},  // about x becomes about y
      {0, 15, 0, Eigen::Vector3f::UnitX(), -15},  // about y becomes about x
  };
  for (const auto& c : cases) {
    r = C::convertRampartToScanora(0, 0, 0, c.roll, c.pitch, c.yaw);
    const Eigen::Quaternionf want(Eigen::AngleAxisf(c.angleDeg * float(M_PI / 180.0), c.axis));
    EXPECT_NEAR(std::abs(r.second.dot(want)), 1.0f, 1e-6f) << c.roll << " " << c.pitch << " " << c.yaw;
    EXPECT_NEAR(r.second.norm(), 1.0f, 1e-6f);
  }
}
