/*
 * Checks the pose conversions by round trips and by a few turns that can be followed by hand. Both
 * angle conventions run through the same loops by way of a table of function pointers. A round
 * trip would also pass if a pair of functions shared one wrong order, so the test of elementary
 * turns fixes the order itself. Random orientations come from generators with fixed seeds.
 */
#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "platform/core/pose.h"

using namespace solvane;

namespace {

constexpr float kDeg = float(M_PI / 180.0);

// Same rotation (q and -q are one rotation).
::testing::AssertionResult sameRotation(const Eigen::Quaternionf& a, const Eigen::Quaternionf& b, float tol = 1e-5f) {
  // For unit quaternions |dot| is cos(angle / 2), so 1 - |dot| is about angle^2 / 8, and the
  // default tolerance of 1e-5 admits about 0.009 rad, half a degree. A NaN fails the comparison
  // and counts as different.
  const float d = std::abs(a.normalized().dot(b.normalized()));
  if (1.0f - d < tol) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "quaternions differ: |dot| = " << d;
}

Eigen::Quaternionf randomQuaternion(std::mt19937& rng) {
  // Four independent normal values scaled to unit length are spread evenly over all rotations.
  std::normal_distribution<float> n;
  Eigen::Quaternionf q(n(rng), n(rng), n(rng), n(rng));
  return q.normalized();
}

struct Convention {
  const char* name;
  Eigen::Quaternionf (*toQ)(const Eigen::Vector3f&);
  Eigen::Vector3f (*toYPR)(const Eigen::Quaternionf&);
};

const Convention kConventions[] = {
    {"intrinsic", &rotationIntrinsicYPRToQuaternion, &quaternionToRotationIntrinsicYPR},
    {"extrinsic", &rotationExtrinsicYPRToQuaternion, &quaternionToRotationExtrinsicYPR},
};

}  // namespace

TEST(Pose, DefaultIsIdentity) {
  Pose p;
  EXPECT_EQ(p.position, Eigen::Vector3f::Zero());
  EXPECT_EQ(p.orientation.coeffs(), Eigen::Quaternionf::Identity().coeffs());
  EXPECT_EQ(p.time, 0);
  EXPECT_TRUE(p.toTransform().isIdentity());
  EXPECT_TRUE(p.toInverseTransform().isIdentity());
  EXPECT_TRUE(p.toRotationExtrinsicYPR().isZero());
}

// Angles inside the principal ranges come back unchanged, for both conventions.
TEST(Pose, AnglesToQuaternionAndBack) {
  const float yaws[] = {-179.0f, -90.0f, -30.0f, 0.0f, 0.5f, 45.0f, 120.0f, 179.5f};
  // Stops short of +-90 degrees, where roll would come back as 0. Yaw and roll likewise stay off
  // +-180, where the sign may flip.
  const float pitches[] = {-89.0f, -45.0f, -3.0f, 0.0f, 10.0f, 60.0f, 89.0f};
  const float rolls[] = {-179.0f, -100.0f, -0.2f, 0.0f, 30.0f, 91.0f, 179.0f};
  for (const Convention& c : kConventions) {
    for (float y : yaws)
      for (float p : pitches)
        for (float r : rolls) {
          const Eigen::Vector3f in(y * kDeg, p * kDeg, r * kDeg);
          const Eigen::Vector3f out = c.toYPR(c.toQ(in));
          // Near pitch +-89 degrees the angles react strongly to float rounding in the quaternion,
          // so the tolerance is wider than float precision.
          EXPECT_NEAR(out[0], in[0], 2e-4f) << c.name << " y=" << y << " p=" << p << " r=" << r;
          EXPECT_NEAR(out[1], in[1], 2e-4f) << c.name << " y=" << y << " p=" << p << " r=" << r;
          EXPECT_NEAR(out[2], in[2], 2e-4f) << c.name << " y=" << y << " p=" << p << " r=" << r;
        }
  }
}

// Any rotation, including the gimbal-locked ones, survives quaternion -> angles -> quaternion.
TEST(Pose, QuaternionToAnglesAndBack) {
  std::mt19937 rng(7);
  std::vector<Eigen::Quaternionf> qs;
  for (int i = 0; i < 500; ++i) qs.push_back(randomQuaternion(rng));
  for (float yaw : {0.0f, 0.7f, -2.5f}) {
    for (float pitch : {float(M_PI / 2), float(-M_PI / 2)}) {
      // At pitch +90 the intrinsic rotation depends only on yaw minus roll: yaw 0.7 with roll 0.3
      // equals yaw 0.4 with roll 0. The angles need not come back as given, so rotations are
      // compared instead.
      qs.push_back(rotationIntrinsicYPRToQuaternion(yaw, pitch, 0.3f));
      qs.push_back(rotationExtrinsicYPRToQuaternion(yaw, pitch, -1.1f));
    }
  }
  for (const Convention& c : kConventions) {
    for (const auto& q : qs) {
      const Eigen::Vector3f a = c.toYPR(q);
      EXPECT_TRUE(sameRotation(c.toQ(a), q, 2e-6f)) << c.name << " " << q.coeffs().transpose();
      EXPECT_LE(std::abs(a[1]), float(M_PI / 2) + 1e-6f);
    }
  }
}

// The written-down convention: the order of the elementary turns tells the two apart.
TEST(Pose, ConventionOfTheElementaryTurns) {
  const Eigen::Vector3f y = Eigen::Vector3f::UnitY();
  // intrinsic: Rz(90) * Rx(90) takes y to z.
  Eigen::Vector3f v = rotationIntrinsicYPRToQuaternion(90 * kDeg, 0.0f, 90 * kDeg) * y;
  // Rx acts first and turns y into z, which the turn about z leaves alone.
  EXPECT_TRUE(v.isApprox(Eigen::Vector3f::UnitZ(), 1e-6f)) << v.transpose();
  // extrinsic: Rx(90) * Rz(90) takes y to -x.
  v = rotationExtrinsicYPRToQuaternion(90 * kDeg, 0.0f, 90 * kDeg) * y;
  // Now Rz acts first and turns y into -x, which the turn about x leaves alone.
  EXPECT_TRUE(v.isApprox(-Eigen::Vector3f::UnitX(), 1e-6f)) << v.transpose();
  // A pure yaw is a turn about +z in both, a pure pitch about +y, a pure roll about +x.
  for (const Convention& c : kConventions) {
    EXPECT_TRUE(sameRotation(c.toQ(Eigen::Vector3f(30 * kDeg, 0, 0)),
                             Eigen::Quaternionf(Eigen::AngleAxisf(30 * kDeg, Eigen::Vector3f::UnitZ()))));
    EXPECT_TRUE(sameRotation(c.toQ(Eigen::Vector3f(0, 20 * kDeg, 0)),
                             Eigen::Quaternionf(Eigen::AngleAxisf(20 * kDeg, Eigen::Vector3f::UnitY()))));
    EXPECT_TRUE(sameRotation(c.toQ(Eigen::Vector3f(0, 0, -10 * kDeg)),
                             Eigen::Quaternionf(Eigen::AngleAxisf(-10 * kDeg, Eigen::Vector3f::UnitX()))));
  }
  // The two conventions are each other's reverse order: extrinsic(y, p, r) == intrinsic turns taken as
  // roll first about x, then pitch, then yaw.
  const Eigen::Quaternionf e = rotationExtrinsicYPRToQuaternion(0.4f, -0.3f, 1.2f);
  const Eigen::Quaternionf i = rotationIntrinsicYPRToQuaternion(0.4f, -0.3f, 1.2f);
  // Turns about different axes do not commute, so the same three angles must give two different
  // rotations.
  EXPECT_FALSE(sameRotation(e, i));
  Pose p(Eigen::Vector3f::Zero(), e);
  const Eigen::Vector3f ypr = p.toRotationExtrinsicYPR();
  EXPECT_NEAR(ypr[0], 0.4f, 1e-5f);
  EXPECT_NEAR(ypr[1], -0.3f, 1e-5f);
  EXPECT_NEAR(ypr[2], 1.2f, 1e-5f);
}

TEST(Pose, TransformsAndComposition) {
  std::mt19937 rng(3);
  for (int i = 0; i < 50; ++i) {
    const Pose a(Eigen::Vector3f::Random() * 10.0f, randomQuaternion(rng), 5);
    const Pose b(Eigen::Vector3f::Random() * 10.0f, randomQuaternion(rng), 9);
    const Eigen::Matrix4f ta = a.toTransform();
    EXPECT_TRUE((ta * a.toInverseTransform()).isIdentity(1e-5f));
    EXPECT_TRUE(ta.isApprox(poseToTransform(a)));
    EXPECT_TRUE(poseToAffine3f(a).matrix().isApprox(ta));
    EXPECT_TRUE(a.inverse().toTransform().isApprox(a.toInverseTransform(), 1e-5f));
    EXPECT_FLOAT_EQ(ta(3, 3), 1.0f);
    EXPECT_TRUE(ta.row(3).head<3>().isZero());

    const Pose ab = a * b;
    // The pose product must follow the matrix order, with b applied first. Random rotations hardly
    // ever commute, so swapped operands would show up here.
    EXPECT_TRUE(ab.toTransform().isApprox(ta * b.toTransform(), 1e-5f));
    EXPECT_EQ(ab.time, 9);

    const Pose back = Pose::fromTransform(ta, 42);
    EXPECT_TRUE(back.position.isApprox(a.position));
    EXPECT_TRUE(sameRotation(back.orientation, a.orientation));
    EXPECT_EQ(back.time, 42);
  }
}

TEST(Pose, FromTransformRepairsASlightlySkewedRotation) {
  Eigen::Matrix4f t = Eigen::Matrix4f::Identity();
  t.topLeftCorner<3, 3>() = Eigen::AngleAxisf(0.5f, Eigen::Vector3f::UnitZ()).toRotationMatrix();
  // Skews the block so that it is no longer a rotation. The nearest rotation is off by about 0.5 *
  // 1e-3 * cos(0.5), or 4.4e-4 rad, which fits the tolerance below.
  t(0, 1) += 1e-3f;
  t.topRightCorner<3, 1>() << 1, 2, 3;
  const Pose p = Pose::fromTransform(t);
  EXPECT_NEAR(p.orientation.norm(), 1.0f, 1e-6f);
  EXPECT_NEAR(p.toRotationExtrinsicYPR()[0], 0.5f, 1e-3f);
  EXPECT_EQ(p.position, Eigen::Vector3f(1, 2, 3));
}
