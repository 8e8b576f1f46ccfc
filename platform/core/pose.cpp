/*
 * Converts rigid poses between quaternion, matrix and yaw-pitch-roll form, and composes and
 * inverts them. Poses are stored in float, but the arithmetic runs in double and is rounded at the
 * end. Orientations taken from a pose are rescaled to unit length before use, so slight drift does
 * no harm. Each angle decomposition reads the matrix entries that fit its own order of turns, so
 * it must stay paired with the composing function of the same convention.
 */
#include "platform/core/pose.h"

#include <algorithm>
#include <cmath>

namespace solvane {

namespace {

Eigen::Quaterniond normalised(const Eigen::Quaternionf& q) {
  Eigen::Quaterniond d = q.cast<double>();
  const double n = d.norm();
  // A zero, infinite or NaN norm skips the division, and the quaternion goes back as it came, not
  // of unit length.
  if (n > 0.0 && std::isfinite(n)) d.coeffs() /= n;
  return d;
}

// Rounding can push a sine slightly past 1, where asin would return NaN.
double clampedAsin(double v) { return std::asin(std::clamp(v, -1.0, 1.0)); }

// Threshold on |sin(pitch)| beyond which roll and yaw can no longer be told apart.
constexpr double kGimbal = 1.0 - 1e-12;

}  // namespace

Pose Pose::fromTransform(const Eigen::Matrix4f& transform, std::int64_t time) {
  Eigen::Matrix3d m = transform.topLeftCorner<3, 3>().cast<double>();
  Eigen::JacobiSVD<Eigen::Matrix3d> svd(m, Eigen::ComputeFullU | Eigen::ComputeFullV);
  // With m = U S V^T, leaving out the stretch S gives the orthogonal matrix nearest to m, so a
  // uniform scale drops out too.
  Eigen::Matrix3d r = svd.matrixU() * svd.matrixV().transpose();
  // That matrix may be a reflection, which no quaternion can express. Column 2 of U belongs to the
  // smallest singular value, so flipping it gives the nearest proper rotation.
  if (r.determinant() < 0.0) {
    Eigen::Matrix3d u = svd.matrixU();
    u.col(2) *= -1.0;
    r = u * svd.matrixV().transpose();
  }
  Eigen::Quaterniond q(r);
  q.normalize();
  return Pose(transform.topRightCorner<3, 1>(), q.cast<float>(), time);
}

Eigen::Matrix4f Pose::toTransform() const { return poseToTransform(*this); }

Eigen::Matrix4f Pose::toInverseTransform() const {
  // The transpose equals the inverse only for a pure rotation, hence the normalising first.
  const Eigen::Matrix3d r = normalised(orientation).toRotationMatrix();
  Eigen::Matrix4d t = Eigen::Matrix4d::Identity();
  t.topLeftCorner<3, 3>() = r.transpose();
  t.topRightCorner<3, 1>() = -(r.transpose() * position.cast<double>());
  return t.cast<float>();
}

Pose Pose::inverse() const {
  const Eigen::Quaterniond q = normalised(orientation).conjugate();
  const Eigen::Vector3d p = -(q * position.cast<double>());
  return Pose(p.cast<float>(), q.cast<float>(), time);
}

Eigen::Vector3f Pose::toRotationExtrinsicYPR() const { return quaternionToRotationExtrinsicYPR(orientation); }
Eigen::Vector3f Pose::toRotationIntrinsicYPR() const { return quaternionToRotationIntrinsicYPR(orientation); }

Pose operator*(const Pose& a, const Pose& b) {
  const Eigen::Quaterniond qa = normalised(a.orientation);
  const Eigen::Quaterniond qb = normalised(b.orientation);
  Eigen::Quaterniond q = qa * qb;
  q.normalize();
  // With a at (1, 0, 0) turned 90 degrees about z and b at (1, 0, 0), b's position turns to (0, 1,
  // 0) and the sum is (1, 1, 0).
  const Eigen::Vector3d p = qa * b.position.cast<double>() + a.position.cast<double>();
  return Pose(p.cast<float>(), q.cast<float>(), std::max(a.time, b.time));
}

Eigen::Matrix4f poseToTransform(const Pose& pose) {
  Eigen::Matrix4d t = Eigen::Matrix4d::Identity();
  t.topLeftCorner<3, 3>() = normalised(pose.orientation).toRotationMatrix();
  t.topRightCorner<3, 1>() = pose.position.cast<double>();
  return t.cast<float>();
}

Eigen::Affine3f poseToAffine3f(const Pose& pose) { return Eigen::Affine3f(poseToTransform(pose)); }

Eigen::Quaternionf rotationIntrinsicYPRToQuaternion(const Eigen::Vector3f& ypr) {
  const Eigen::Quaterniond q = Eigen::AngleAxisd(ypr[0], Eigen::Vector3d::UnitZ()) *
                               Eigen::AngleAxisd(ypr[1], Eigen::Vector3d::UnitY()) *
                               Eigen::AngleAxisd(ypr[2], Eigen::Vector3d::UnitX());
  return q.normalized().cast<float>();
}

Eigen::Quaternionf rotationIntrinsicYPRToQuaternion(float yaw, float pitch, float roll) {
  return rotationIntrinsicYPRToQuaternion(Eigen::Vector3f(yaw, pitch, roll));
}

Eigen::Vector3f quaternionToRotationIntrinsicYPR(const Eigen::Quaternionf& q) {
  // R = Rz(y) Ry(p) Rx(r): R20 = -sin p, R10/R00 = tan y, R21/R22 = tan r.
  const Eigen::Matrix3d m = normalised(q).toRotationMatrix();
  const double sp = -m(2, 0);
  double yaw, pitch, roll;
  // Here cos(pitch) vanishes, and the atan2 calls below would get two near-zero arguments. With
  // roll set to 0, R01 = -sin(yaw) and R11 = cos(yaw) still hold the whole turn.
  if (std::abs(sp) >= kGimbal) {
    pitch = std::copysign(M_PI / 2.0, sp);
    roll = 0.0;
    yaw = std::atan2(-m(0, 1), m(1, 1));
  } else {
    pitch = clampedAsin(sp);
    yaw = std::atan2(m(1, 0), m(0, 0));
    roll = std::atan2(m(2, 1), m(2, 2));
  }
  return Eigen::Vector3d(yaw, pitch, roll).cast<float>();
}

Eigen::Quaternionf rotationExtrinsicYPRToQuaternion(const Eigen::Vector3f& ypr) {
  const Eigen::Quaterniond q = Eigen::AngleAxisd(ypr[2], Eigen::Vector3d::UnitX()) *
                               Eigen::AngleAxisd(ypr[1], Eigen::Vector3d::UnitY()) *
                               Eigen::AngleAxisd(ypr[0], Eigen::Vector3d::UnitZ());
  return q.normalized().cast<float>();
}

Eigen::Quaternionf rotationExtrinsicYPRToQuaternion(float yaw, float pitch, float roll) {
  return rotationExtrinsicYPRToQuaternion(Eigen::Vector3f(yaw, pitch, roll));
}

Eigen::Vector3f quaternionToRotationExtrinsicYPR(const Eigen::Quaternionf& q) {
  // R = Rx(r) Ry(p) Rz(y): R02 = sin p, -R01/R00 = tan y, -R12/R22 = tan r.
  const Eigen::Matrix3d m = normalised(q).toRotationMatrix();
  const double sp = m(0, 2);
  double yaw, pitch, roll;
  // With roll set to 0 the middle row is (sin yaw, cos yaw, 0), so yaw comes from its first two
  // entries.
  if (std::abs(sp) >= kGimbal) {
    pitch = std::copysign(M_PI / 2.0, sp);
    roll = 0.0;
    yaw = std::atan2(m(1, 0), m(1, 1));
  } else {
    pitch = clampedAsin(sp);
    yaw = std::atan2(-m(0, 1), m(0, 0));
    roll = std::atan2(-m(1, 2), m(2, 2));
  }
  return Eigen::Vector3d(yaw, pitch, roll).cast<float>();
}

}  // namespace solvane
