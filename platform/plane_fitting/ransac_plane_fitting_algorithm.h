#pragma once
// Floor-plane fitting by RANSAC, the pose that lays a plane onto z = 0, and the rigid transform between
// corresponding groups of points.
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "platform/core/pose.h"
#include "platform/pcl/point_cloud_fwd.h"

namespace pcl {
struct PointXYZ;
}

namespace solvane {
namespace modules {

class RansacPlaneFittingAlgorithm {
 public:
  using CloudXYZIRPtr = std::shared_ptr<pcl::PointCloud<PCL_PointXYZIR>>;
  using CloudXYZPtr = std::shared_ptr<pcl::PointCloud<pcl::PointXYZ>>;

  EIGEN_MAKE_ALIGNED_OPERATOR_NEW

  RansacPlaneFittingAlgorithm();

  // Band of field values that filter() keeps.
  void setZRange(float lower, float upper) {
    zMin_ = lower;
    zMax_ = upper;
  }
  float getZMin() const { return zMin_; }
  float getZMax() const { return zMax_; }

  void setMaxIterations(int n) { maxIterations_ = n; }
  int getMaxIterations() const { return maxIterations_; }
  // Largest distance of an inlier from the plane, in metres.
  void setDistanceThreshold(float d) { distanceThreshold_ = d; }
  float getDistanceThreshold() const { return distanceThreshold_; }
  // A fit needs at least this many inliers, and at least the minimum inlier ratio of the points given.
  void setMinInliers(int n) { minInliers_ = n; }
  int getMinInliers() const { return minInliers_; }
  void setMinInlierRatio(float r) { minInlierRatio_ = r; }
  float getMinInlierRatio() const { return minInlierRatio_; }
  // Largest angle between the plane's normal and the z axis for a fit named "Z".
  void setMaxTiltAngle(float radians) { maxTilt_ = radians; }
  float getMaxTiltAngle() const { return maxTilt_; }

  // Indices of the points whose value of the field (e.g. "z") lies in the band; empty for an unknown field.
  std::vector<int> filter(const CloudXYZIRPtr& cloud, std::string fieldName);

  // Fits a plane to the given points (indices outside the cloud and non-finite points are passed over).
  // With the name "Z" the plane must be within the tilt angle of horizontal. On success `coefficients` holds
  // (a, b, c, d) with a unit normal, a*x + b*y + c*z + d = 0, the cloud's origin on the side of the normal
  // (d >= 0), and `inliers` the points within the distance threshold.
  bool fitPlaneUsingRANSAC(const CloudXYZIRPtr& cloud, std::vector<int>& indices, std::vector<int>& inliers,
                           Eigen::VectorXf& coefficients, std::string name);

  // The rigid pose that carries the plane onto z = 0 with its normal onto +z (the smallest such turn, no
  // shift in x and y). False, with the pose unchanged, for coefficients that are no plane.
  bool getTransformFromPlaneToXY(const Eigen::VectorXf& coefficients, Pose& pose);

  // The rigid transform that carries the centroid of each group of the second cloud onto the centroid of the
  // same group of the first (groups pair by position; pairs beyond the shorter list, empty groups and
  // indices outside a cloud are passed over). The result is always rigid: the identity without a usable pair,
  // a shift for one pair. Returns true when at least three pairs were used.
  bool estimateRigidTransformFromPointPairs(const CloudXYZPtr& first, const std::vector<std::vector<int>>& firstGroups,
                                            const CloudXYZPtr& second,
                                            const std::vector<std::vector<int>>& secondGroups,
                                            Eigen::Matrix4f& transform);

 private:
  int maxIterations_ = 100;
  float zMin_ = -20.0f;
  float zMax_ = -2.0f;
  float distanceThreshold_ = 0.02f;
  int minInliers_ = 100;
  float maxTilt_ = 0.349066f;  // 20 degrees
  float minInlierRatio_ = 0.2f;
  Eigen::Vector4f lastCoefficients_ = Eigen::Vector4f::Zero();
  double failureProbability_ = 0.01;
};

}  // namespace modules
}  // namespace solvane
