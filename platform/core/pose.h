#pragma once
// Rigid poses and the yaw-pitch-roll conversions.
//
// Angle convention (all angles in radians, vectors ordered yaw, pitch, roll):
//   Rx, Ry, Rz are right-handed rotations about the x, y and z axis.
//   intrinsic yaw-pitch-roll:  R = Rz(yaw) * Ry(pitch) * Rx(roll)
//       yaw about z, then pitch about the turned y, then roll about the twice-turned x.
//   extrinsic yaw-pitch-roll:  R = Rx(roll) * Ry(pitch) * Rz(yaw)
//       yaw about the fixed z, then pitch about the fixed y, then roll about the fixed x.
//   A pure yaw is a rotation about +z in both.
// The decompositions return pitch in [-pi/2, pi/2], yaw and roll in [-pi, pi]. At pitch = +-pi/2 (gimbal
// lock) roll is returned as 0 and the whole turn about the vertical goes into yaw.
#include <cstdint>

#include <Eigen/Core>
#include <Eigen/Geometry>

namespace solvane {

struct Pose {
  Eigen::Vector3f position = Eigen::Vector3f::Zero();
  Eigen::Quaternionf orientation = Eigen::Quaternionf::Identity();  // unit quaternion
  std::int64_t time = 0;                                            // nanoseconds

  EIGEN_MAKE_ALIGNED_OPERATOR_NEW

  Pose() = default;
  Pose(const Eigen::Vector3f& p, const Eigen::Quaternionf& q, std::int64_t t = 0)
      : position(p), orientation(q), time(t) {}

  // Rotation from the upper-left block (re-orthonormalised), translation from the last column.
  static Pose fromTransform(const Eigen::Matrix4f& transform, std::int64_t time = 0);

  // Maps points of the pose's frame into the frame the pose is given in.
  Eigen::Matrix4f toTransform() const;
  Eigen::Matrix4f toInverseTransform() const;
  Pose inverse() const;

  // (yaw, pitch, roll) of the orientation, extrinsic convention.
  Eigen::Vector3f toRotationExtrinsicYPR() const;
  // (yaw, pitch, roll) of the orientation, intrinsic convention.
  Eigen::Vector3f toRotationIntrinsicYPR() const;

  bool operator==(const Pose& o) const {
    return position == o.position && orientation.coeffs() == o.orientation.coeffs() && time == o.time;
  }
  bool operator!=(const Pose& o) const { return !(*this == o); }
};

// this * other: first other, then this; the time is the later of the two.
Pose operator*(const Pose& a, const Pose& b);

Eigen::Matrix4f poseToTransform(const Pose& pose);
Eigen::Affine3f poseToAffine3f(const Pose& pose);

Eigen::Quaternionf rotationIntrinsicYPRToQuaternion(const Eigen::Vector3f& yawPitchRoll);
Eigen::Quaternionf rotationIntrinsicYPRToQuaternion(float yaw, float pitch, float roll);
Eigen::Vector3f quaternionToRotationIntrinsicYPR(const Eigen::Quaternionf& q);

Eigen::Quaternionf rotationExtrinsicYPRToQuaternion(const Eigen::Vector3f& yawPitchRoll);
Eigen::Quaternionf rotationExtrinsicYPRToQuaternion(float yaw, float pitch, float roll);
Eigen::Vector3f quaternionToRotationExtrinsicYPR(const Eigen::Quaternionf& q);

}  // namespace solvane
