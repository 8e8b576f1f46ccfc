/*
 * Converts poses and vectors by swapping the first two axes: translations swap components, while
 * rotations are conjugated by the swap matrix. The degree overload converts its angles and
 * delegates to the radian one.
 */
#include "multi_lidar_cal/rampart_scanora_conversions.h"

#include <cmath>

#include "platform/core/pose.h"

namespace solvane {
namespace calibration {

namespace {

// Symmetric and its own inverse, so the same matrix serves both directions; its determinant is -1.
Eigen::Matrix3f exchangeXY() {
  Eigen::Matrix3f s;
  s << 0, 1, 0, 1, 0, 0, 0, 0, 1;
  return s;
}

}  // namespace

RampartScanoraConversions::ScanoraTransform RampartScanoraConversions::convertRampartToScanora(
    const RampartTransform& t) {
  const Eigen::Quaternionf q = rotationIntrinsicYPRToQuaternion(Eigen::Vector3f(t.yaw, t.pitch, t.roll));
  const Eigen::Matrix3f s = exchangeXY();
  // Swapping on both sides keeps the determinant at +1, so the quaternion gets a true rotation; a
  // turn of +90 degrees about z becomes -90.
  const Eigen::Matrix3f r = s * q.toRotationMatrix() * s;
  Eigen::Quaternionf out(r);
  if (out.squaredNorm() > 0.0f) out.normalize();
  return {Eigen::Vector3f(t.y, t.x, t.z), out};
}

RampartScanoraConversions::ScanoraTransform RampartScanoraConversions::convertRampartToScanora(
    double x, double y, double z, double roll, double pitch, double yaw) {
  constexpr double kDegToRad = M_PI / 180.0;
  RampartTransform t;
  t.x = static_cast<float>(x);
  t.y = static_cast<float>(y);
  t.z = static_cast<float>(z);
  t.yaw = static_cast<float>(yaw * kDegToRad);
  t.pitch = static_cast<float>(pitch * kDegToRad);
  t.roll = static_cast<float>(roll * kDegToRad);
  return convertRampartToScanora(t);
}

Eigen::Vector3f RampartScanoraConversions::convertScanoraVectorToRampart(const Eigen::Vector3f& v) {
  return Eigen::Vector3f(v.y(), v.x(), v.z());
}

}  // namespace calibration
}  // namespace solvane
