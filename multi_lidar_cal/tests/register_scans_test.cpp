/*
 * Checks scan registration from the bottom up: first the warp that turns six parameters into a
 * transform with chosen axes frozen, then the registration object without usable clouds, then
 * whole alignments in a simulated room. In the room tests the target is scanned from the identity
 * pose and the source from a known offset, so the true transform from source to target is that
 * offset. The helpers at the top build the warp's parameters, rotations from angles in degrees and
 * settings with chosen axes free.
 */
#include <cmath>

#include <gtest/gtest.h>
#include <pcl/registration/warp_point_rigid_6d.h>

#include "multi_lidar_cal/register_scans.h"
#include "multi_lidar_cal/tests/synthetic_scene.h"
#include "multi_lidar_cal/warp_point_custom.h"
#include "platform/core/pose.h"
#include "platform/pcl/point_types.h"

using namespace solvane::calibration;
using solvane::modules::PCL_PointXYZIR;
using Warp = pcl::registration::WarpPointCustom<pcl::PointNormal, pcl::PointNormal, float>;

namespace {

// The six numbers leave out the quaternion's w, which the warp rebuilds as a non-negative root
// from the unit length. A quaternion with negative w is therefore negated first, which is the same
// rotation: a yaw of 200 degrees has w = -0.17 and becomes 0.17.
Eigen::VectorXf params(float tx, float ty, float tz, const Eigen::Quaternionf& q) {
  Eigen::Quaternionf u = q.w() < 0 ? Eigen::Quaternionf(-q.coeffs()) : q;
  Eigen::VectorXf p(6);
  p << tx, ty, tz, u.x(), u.y(), u.z();
  return p;
}

// The order matters to the frozen-axis cases: locking an axis means setting its angle to zero in
// this very product, so rpy(7, -4, 25) with roll locked becomes rpy(0, -4, 25).
Eigen::Quaternionf rpy(float rollDeg, float pitchDeg, float yawDeg) {
  const float k = float(M_PI / 180.0);
  // Turns about the fixed x, then y, then z axes composed as Rx * Ry * Rz.
  return Eigen::AngleAxisf(rollDeg * k, Eigen::Vector3f::UnitX()) *
         Eigen::AngleAxisf(pitchDeg * k, Eigen::Vector3f::UnitY()) *
         Eigen::AngleAxisf(yawDeg * k, Eigen::Vector3f::UnitZ());
}

// Despite the name, true leaves an axis free and false locks it; the order is translation x, y, z,
// then rotation x, y, z.
IcpParameters lockedAxes(bool tx, bool ty, bool tz, bool rx, bool ry, bool rz) {
  IcpParameters p;
  p.enableTranslationX = tx;
  p.enableTranslationY = ty;
  p.enableTranslationZ = tz;
  p.enableRotationX = rx;
  p.enableRotationY = ry;
  p.enableRotationZ = rz;
  return p;
}

}  // namespace

TEST(WarpPointCustom, FreezesAxes) {
  // All axes free: the same transform as the library's six-parameter rigid warp.
  pcl::registration::WarpPointRigid6D<pcl::PointNormal, pcl::PointNormal, float> reference;
  Warp all(true, true, true, true, true, true);
  EXPECT_EQ(all.getDimension(), 6);
  EXPECT_TRUE(all.getTransform().isZero() == false && all.getTransform()(3, 3) == 1.0f);
  for (const auto& q : {rpy(10, -20, 30), rpy(-1, 2, -170), rpy(0, 0, 0)}) {
    const Eigen::VectorXf p = params(0.5f, -1.0f, 2.0f, q);
    reference.setParam(p);
    all.setParam(p);
    EXPECT_TRUE(all.getTransform().isApprox(reference.getTransform(), 1e-5f));
  }

  // Flags run translation x, y, z, then rotation x, y, z; false freezes. Every case is fed the
  // translation (1, 2, 3), so a frozen direction shows up as 0. The small negative rolls matter
  // because -0.5 degrees of roll can also be written as roll 179.5, pitch 180 and yaw 180:
  // clearing only the roll in that form would leave a half turn.
  const struct {
    const char* what;
    bool flags[6];
    Eigen::Quaternionf q;
    Eigen::Vector3f expectT;
    Eigen::Quaternionf expectQ;
  } cases[] = {
      {"translation only", {true, true, true, true, true, true}, rpy(0, 0, 0), {1, 2, 3}, rpy(0, 0, 0)},
      {"y frozen", {true, false, true, true, true, true}, rpy(0, 0, 0), {1, 0, 3}, rpy(0, 0, 0)},
      {"x and z frozen", {false, true, false, true, true, true}, rpy(0, 0, 0), {0, 2, 0}, rpy(0, 0, 0)},
      {"roll frozen", {true, true, true, false, true, true}, rpy(7, -4, 25), {1, 2, 3}, rpy(0, -4, 25)},
      {"roll and pitch frozen", {true, true, true, false, false, true}, rpy(7, -4, 25), {1, 2, 3}, rpy(0, 0, 25)},
      {"yaw frozen", {true, true, true, true, true, false}, rpy(7, -4, 25), {1, 2, 3}, rpy(7, -4, 0)},
      {"all rotations frozen", {true, true, true, false, false, false}, rpy(7, -4, 25), {1, 2, 3}, rpy(0, 0, 0)},
      // A small negative roll with roll frozen is no turn at all (not a half turn about the other axes).
      {"small negative roll, roll frozen", {true, true, true, false, true, true}, rpy(-0.5f, 0, 0), {1, 2, 3},
       rpy(0, 0, 0)},
      {"small negative roll, roll and pitch frozen", {true, true, true, false, false, true}, rpy(-0.2f, 0.1f, 1),
       {1, 2, 3}, rpy(0, 0, 1)},
      {"negative roll kept", {true, true, true, true, false, false}, rpy(-0.5f, 0.3f, 2), {1, 2, 3},
       rpy(-0.5f, 0, 0)},
  };
  for (const auto& c : cases) {
    Warp w(c.flags[0], c.flags[1], c.flags[2], c.flags[3], c.flags[4], c.flags[5]);
    w.setParam(params(1, 2, 3, c.q));
    const Eigen::Matrix4f t = w.getTransform();
    EXPECT_TRUE((t.topRightCorner<3, 1>().isApprox(c.expectT))) << c.what << "\n" << t;
    // Matrices are compared instead of quaternions, so the sign of a quaternion plays no role.
    EXPECT_TRUE((t.topLeftCorner<3, 3>().isApprox(c.expectQ.toRotationMatrix(), 1e-5f))) << c.what << "\n" << t;
    EXPECT_EQ(t.row(3), Eigen::RowVector4f(0, 0, 0, 1)) << c.what;
  }
}

TEST(RegisterScans, FreshObjectAndMissingClouds) {
  RegisterScans<pcl::PointXYZ> reg;
  EXPECT_EQ(reg.getFitnessScore(), -1.0);
  EXPECT_TRUE(reg.getTSourceToTarget().isIdentity());
  EXPECT_EQ(reg.getAlignedCloud(), nullptr);
  const IcpParameters& p = reg.getIcpParameters();
  EXPECT_EQ(p.maximumIterations, 100);
  EXPECT_EQ(p.maxCorrespondenceDistance, 100.0);
  EXPECT_EQ(p.normalSearchRadius, 5.0);
  EXPECT_TRUE(p.useReciprocalCorrespondences);

  // An empty source and no target: align has to refuse and leave transform and score as they were.
  reg.setSourceCloud(std::make_shared<pcl::PointCloud<pcl::PointXYZ>>());
  EXPECT_FALSE(reg.align());
  EXPECT_TRUE(reg.getTSourceToTarget().isIdentity());
  EXPECT_EQ(reg.getFitnessScore(), -1.0);
  EXPECT_FALSE(detail::subsamplingOn(1.0));
  EXPECT_TRUE(detail::subsamplingOn(0.5));
  EXPECT_TRUE(detail::subsamplingOn(1.5));
  // NaN differs from 1.0 in a plain comparison, yet it must not switch subsampling on.
  EXPECT_FALSE(detail::subsamplingOn(std::nan("")));
}

// The test framework makes a new fixture for each test, so no test sees another's room.
class RoomRegistration : public ::testing::Test {
 protected:
  scanora_test::Room room;
  // Used by the room tests except SubsampledAndUnorganisedClouds, which takes 16 and 360 and
  // allows wider errors of 3 cm and 0.3 degrees.
  static constexpr int kRows = 32, kCols = 720;
};

// A known offset of 0.2 m and 3 degrees between two scans of the room comes back within 1 cm and 0.1 degree.
TEST_F(RoomRegistration, RecoversAKnownOffset) {
  const Eigen::Affine3f offset = scanora_test::makePose(0.15f, -0.12f, 0.05f, 3.0f, 0.4f, -0.3f);
  // The square root of 0.0225 + 0.0144 + 0.0025 is about 0.198, which passes as 0.2 within 0.005.
  ASSERT_NEAR(offset.translation().norm(), 0.2f, 0.005f);
  auto target = scanora_test::scanRoom<PCL_PointXYZIR>(room, Eigen::Affine3f::Identity(), kRows, kCols);
  auto source = scanora_test::scanRoom<PCL_PointXYZIR>(room, offset, kRows, kCols);

  RegisterScans<PCL_PointXYZIR> reg;
  reg.setSourceCloud(source);
  reg.setTargetCloud(target);
  IcpParameters p;
  // Limits how far apart paired points may lie; the default of 100 is far wider than an offset of
  // 0.2 calls for.
  p.maxCorrespondenceDistance = 1.0;
  reg.setIcpParameters(p);
  ASSERT_TRUE(reg.align());
  const Eigen::Matrix4f t = reg.getTSourceToTarget();
  // The true source-to-target transform is the offset itself, so this product is the identity for
  // a perfect result.
  const Eigen::Matrix4f err = offset.matrix().inverse() * t;
  EXPECT_LT((err.topRightCorner<3, 1>().norm()), 0.01f) << t;
  EXPECT_LT((scanora_test::angleDeg(err.topLeftCorner<3, 3>())), 0.1) << t;
  EXPECT_GE(reg.getFitnessScore(), 0.0);
  ASSERT_NE(reg.getAlignedCloud(), nullptr);
  EXPECT_EQ(reg.getAlignedCloud()->size(), source->size());
  // The aligned cloud must keep the row layout of the source, not only its point count.
  EXPECT_EQ(reg.getAlignedCloud()->width, source->width);

  // A second align starts from the result and stays there.
  ASSERT_TRUE(reg.align());
  EXPECT_TRUE(reg.getTSourceToTarget().isApprox(t, 1e-3f));
}

// Roll and pitch locked while the true offset has none: the result keeps roll and pitch at zero and finds the
// rest; no half turn appears on the way.
TEST_F(RoomRegistration, LockedRollAndPitch) {
  const Eigen::Affine3f offset = scanora_test::makePose(0.2f, 0.1f, 0.0f, -3.0f);
  auto target = scanora_test::scanRoom<PCL_PointXYZIR>(room, Eigen::Affine3f::Identity(), kRows, kCols);
  auto source = scanora_test::scanRoom<PCL_PointXYZIR>(room, offset, kRows, kCols);
  RegisterScans<PCL_PointXYZIR> reg;
  reg.setSourceCloud(source);
  reg.setTargetCloud(target);
  IcpParameters p = lockedAxes(true, true, true, false, false, true);
  p.maxCorrespondenceDistance = 1.0;
  reg.setIcpParameters(p);
  ASSERT_TRUE(reg.align());
  const Eigen::Matrix4f t = reg.getTSourceToTarget();
  // This entry is cos(roll) * cos(pitch). A difference of 1e-6 allows a tilt of only about 0.08
  // degrees, and a half turn about x or y would give -1.
  EXPECT_NEAR(t(2, 2), 1.0f, 1e-6f) << t;  // no roll or pitch
  const Eigen::Matrix4f err = offset.matrix().inverse() * t;
  EXPECT_LT((err.topRightCorner<3, 1>().norm()), 0.01f) << t;
  EXPECT_LT((scanora_test::angleDeg(err.topLeftCorner<3, 3>())), 0.1) << t;
}

TEST_F(RoomRegistration, PointNormalCloudsAndFrozenAxes) {
  // Clouds with their own normals (from the sparse-graph estimator) and a NaN point in the source.
  auto target = RegisterScans<PCL_PointXYZIR>::computeSparseGraphBasedNormals(
      scanora_test::scanRoom<PCL_PointXYZIR>(room, Eigen::Affine3f::Identity(), kRows, kCols));
  auto sourceOwn = RegisterScans<PCL_PointXYZIR>::computeSparseGraphBasedNormals(
      scanora_test::scanRoom<PCL_PointXYZIR>(room, scanora_test::makePose(0.1f, 0.05f, 0, 2.0f), kRows, kCols));
  // Copied first, so the NaN goes into the copy and sourceOwn stays whole.
  auto source = std::make_shared<pcl::PointCloud<pcl::PointNormal>>(*sourceOwn);
  (*source)[3].x = std::numeric_limits<float>::quiet_NaN();
  // PCL code may skip its finite checks on a cloud marked dense, so the flag has to follow the
  // NaN.
  source->is_dense = false;

  RegisterScans<pcl::PointNormal> reg;
  // computeNormals hands the cloud itself back.
  EXPECT_EQ(reg.computeNormals(source).get(), source.get());
  reg.setSourceCloud(source);
  reg.setTargetCloud(target);
  IcpParameters p;
  p.maxCorrespondenceDistance = 1.0;
  reg.setIcpParameters(p);
  ASSERT_TRUE(reg.align());
  const auto& aligned = reg.getAlignedCloud();
  // The NaN point is carried along rather than removed, which keeps source and aligned indices
  // equal.
  ASSERT_EQ(aligned->size(), source->size());
  EXPECT_TRUE(std::isnan((*aligned)[3].x));
  // Coordinates move, normals stay as they were.
  EXPECT_EQ((*aligned)[10].normal_x, (*source)[10].normal_x);
  EXPECT_NE((*aligned)[10].x, (*source)[10].x);

  // Every axis frozen: the result is the initial guess.
  RegisterScans<pcl::PointNormal> frozen;
  frozen.setSourceCloud(source);
  frozen.setTargetCloud(target);
  IcpParameters none = lockedAxes(false, false, false, false, false, false);
  none.maxCorrespondenceDistance = 1.0;
  frozen.setIcpParameters(none);
  // The source was scanned at x 0.1, y 0.05 and 2 degrees, so this guess is off and an axis left
  // free by mistake could move away from it.
  Eigen::Matrix4f guess = scanora_test::makePose(0.05f, 0, 0, 1.0f).matrix();
  frozen.setTSourceToTarget(guess);
  // With nothing to optimise, either outcome is accepted, but a failed align must leave the guess
  // exactly as set.
  if (frozen.align()) EXPECT_TRUE(frozen.getTSourceToTarget().isApprox(guess, 1e-5f));
  else EXPECT_EQ(frozen.getTSourceToTarget(), guess);

  // Rotations frozen: the rotation block stays that of the guess.
  RegisterScans<pcl::PointNormal> shiftOnly;
  shiftOnly.setSourceCloud(source);
  shiftOnly.setTargetCloud(target);
  IcpParameters shift = lockedAxes(true, true, true, false, false, false);
  shift.maxCorrespondenceDistance = 1.0;
  shiftOnly.setIcpParameters(shift);
  shiftOnly.setTSourceToTarget(guess);
  ASSERT_TRUE(shiftOnly.align());
  // A correction made only of translation leaves the rotation block of the guess untouched.
  EXPECT_TRUE((shiftOnly.getTSourceToTarget().topLeftCorner<3, 3>().isApprox(guess.topLeftCorner<3, 3>(), 1e-5f)));
}

TEST_F(RoomRegistration, SubsampledAndUnorganisedClouds) {
  const Eigen::Affine3f offset = scanora_test::makePose(0.1f, 0.0f, 0.0f, 1.5f);
  auto target = scanora_test::scanRoom<pcl::PointXYZ>(room, Eigen::Affine3f::Identity(), 16, 360);
  auto source = scanora_test::scanRoom<pcl::PointXYZ>(room, offset, 16, 360);
  // Unorganised source: normals from a k-nearest estimate.
  source->width = static_cast<std::uint32_t>(source->size());
  // Height 1 is how PCL marks an unorganised cloud; the sparse-graph estimator refuses such input.
  source->height = 1;
  RegisterScans<pcl::PointXYZ> reg;
  IcpParameters p;
  p.maxCorrespondenceDistance = 1.0;
  // PCL estimators reject a radius and a k given together, so the default radius of 5 must be
  // cleared for k to count.
  p.normalSearchRadius = 0.0;
  p.normalKSearch = 12;
  p.samplingRatio = 0.7;
  reg.setIcpParameters(p);
  reg.setSourceCloud(source);
  reg.setTargetCloud(target);
  ASSERT_TRUE(reg.align());
  const Eigen::Matrix4f err = offset.matrix().inverse() * reg.getTSourceToTarget();
  EXPECT_LT((err.topRightCorner<3, 1>().norm()), 0.03f);
  EXPECT_LT((scanora_test::angleDeg(err.topLeftCorner<3, 3>())), 0.3);
  // The aligned cloud is the whole source as set, not the thinned one.
  EXPECT_EQ(reg.getAlignedCloud()->size(), source->size());

  // Both normal settings zero: the estimator refuses, zero normals remain and nothing crashes.
  const RegisterScans<pcl::PointXYZ> bad = [] {
    RegisterScans<pcl::PointXYZ> r;
    IcpParameters q;
    q.normalSearchRadius = 0.0;
    q.normalKSearch = 0;
    r.setIcpParameters(q);
    return r;
  }();
  // The estimator's complaint goes to stderr; it is captured and dropped to keep it out of the
  // test log.
  testing::internal::CaptureStderr();
  const auto zero = bad.computeNormals(source);
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(zero->size(), source->size());
  EXPECT_EQ((*zero)[0].normal_x, 0.0f);
  // Coordinates are still copied although no normal was computed.
  EXPECT_EQ((*zero)[0].x, (*source)[0].x);
}
