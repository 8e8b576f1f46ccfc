#pragma once
// Six-parameter rigid warp (translation, quaternion vector part) whose axes can be frozen one by one.
#include <cmath>

#include <Eigen/Geometry>
#include <pcl/registration/warp_point_rigid.h>

#include "platform/core/pose.h"

namespace pcl {
namespace registration {

template <typename PointSourceT, typename PointTargetT, typename Scalar = float>
class WarpPointCustom : public WarpPointRigid<PointSourceT, PointTargetT, Scalar> {
 public:
  using Base = WarpPointRigid<PointSourceT, PointTargetT, Scalar>;
  using typename Base::Matrix4;
  using typename Base::VectorX;
  using Ptr = shared_ptr<WarpPointCustom>;
  using ConstPtr = shared_ptr<const WarpPointCustom>;

  WarpPointCustom(bool tx, bool ty, bool tz, bool rx, bool ry, bool rz)
      : Base(6), tx_(tx), ty_(ty), tz_(tz), rx_(rx), ry_(ry), rz_(rz) {}
  ~WarpPointCustom() override = default;

  // p = (tx, ty, tz, qx, qy, qz). A frozen translation stays 0. The rotation is split into turns about the
  // fixed axes, R = Rx(a) * Ry(b) * Rz(c) with a, c in [-pi, pi] and b in [-pi/2, pi/2], and only the free
  // turns are kept. (A split with a in [0, pi] would turn a small negative roll into a half turn about the
  // other two axes, which survives a frozen roll.)
  void setParam(const VectorX& p) override {
    Matrix4& t = this->transform_matrix_;
    t.setIdentity();
    if (tx_) t(0, 3) = p[0];
    if (ty_) t(1, 3) = p[1];
    if (tz_) t(2, 3) = p[2];

    Eigen::Quaternion<Scalar> q(std::sqrt(Scalar(1) - (p[3] * p[3] + p[4] * p[4] + p[5] * p[5])), p[3], p[4], p[5]);
    const Scalar n = q.norm();
    if (n > Scalar(0)) q.coeffs() /= n;
    if (rx_ && ry_ && rz_) {
      t.template topLeftCorner<3, 3>() = q.toRotationMatrix();
      return;
    }
    // (c, b, a) = extrinsic yaw, pitch, roll of q.
    const Eigen::Vector3f ypr = solvane::quaternionToRotationExtrinsicYPR(q.template cast<float>());
    using AA = Eigen::AngleAxis<Scalar>;
    using V3 = Eigen::Matrix<Scalar, 3, 1>;
    const Eigen::Quaternion<Scalar> qx(rx_ ? AA(Scalar(ypr[2]), V3::UnitX()) : AA(Scalar(0), V3::UnitX()));
    const Eigen::Quaternion<Scalar> qy(ry_ ? AA(Scalar(ypr[1]), V3::UnitY()) : AA(Scalar(0), V3::UnitY()));
    const Eigen::Quaternion<Scalar> qz(rz_ ? AA(Scalar(ypr[0]), V3::UnitZ()) : AA(Scalar(0), V3::UnitZ()));
    t.template topLeftCorner<3, 3>() = ((qx * qy) * qz).toRotationMatrix();
  }

  bool translationXEnabled() const { return tx_; }
  bool translationYEnabled() const { return ty_; }
  bool translationZEnabled() const { return tz_; }
  bool rotationXEnabled() const { return rx_; }
  bool rotationYEnabled() const { return ry_; }
  bool rotationZEnabled() const { return rz_; }

 private:
  bool tx_, ty_, tz_, rx_, ry_, rz_;
};

}  // namespace registration
}  // namespace pcl
