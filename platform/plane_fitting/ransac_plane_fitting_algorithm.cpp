/*
 * Fits a plane to chosen points of a cloud by RANSAC, turns plane coefficients into a levelling
 * pose, and aligns two clouds by the centroids of paired groups. A caller typically selects
 * indices with filter(), passes them to fitPlaneUsingRANSAC() and gives its coefficients to
 * getTransformFromPlaneToXY(); the group alignment is independent of that path. The macro has to
 * stand before the PCL headers: it makes them bring in their template code, which the custom point
 * type needs.
 */
#define PCL_NO_PRECOMPILE
#include "platform/plane_fitting/ransac_plane_fitting_algorithm.h"

#include <cmath>

#include <Eigen/Geometry>
#include <pcl/filters/passthrough.h>
#include <pcl/point_types.h>
#include <pcl/sample_consensus/ransac.h>
#include <pcl/sample_consensus/sac_model_perpendicular_plane.h>
#include <pcl/sample_consensus/sac_model_plane.h>

#include "platform/pcl/point_types.h"

namespace solvane {
namespace modules {

namespace {

template <typename PointT>
bool finitePoint(const PointT& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// Valid, finite points of a group.
template <typename PointT>
bool groupCentroid(const pcl::PointCloud<PointT>& cloud, const std::vector<int>& group, Eigen::Vector3d& c) {
  // Sums in double to limit rounding over large groups; a group without a usable point returns
  // false with c at zero.
  c.setZero();
  std::size_t n = 0;
  for (int i : group) {
    if (i < 0 || static_cast<std::size_t>(i) >= cloud.size()) continue;
    const PointT& p = cloud[static_cast<std::size_t>(i)];
    if (!finitePoint(p)) continue;
    c += p.getVector3fMap().template cast<double>();
    ++n;
  }
  if (n == 0) return false;
  c /= double(n);
  return true;
}

bool rigid(const Eigen::Matrix4f& t) {
  if (!t.allFinite()) return false;
  const Eigen::Matrix3f r = t.topLeftCorner<3, 3>();
  // The determinant test is needed besides orthogonality, because a mirror image also passes the
  // first one but has determinant -1.
  return (r * r.transpose()).isIdentity(1e-3f) && std::abs(r.determinant() - 1.0f) < 1e-3f &&
         t.row(3).isApprox(Eigen::RowVector4f(0, 0, 0, 1));
}

}  // namespace

RansacPlaneFittingAlgorithm::RansacPlaneFittingAlgorithm() = default;

// Both limits belong to the band, and points with a non-finite value are left out.
std::vector<int> RansacPlaneFittingAlgorithm::filter(const CloudXYZIRPtr& cloud, std::string fieldName) {
  std::vector<int> out;
  if (!cloud || cloud->empty()) return out;
  pcl::PassThrough<PCL_PointXYZIR> pass;
  pass.setInputCloud(cloud);
  pass.setFilterFieldName(fieldName);
  pass.setFilterLimits(zMin_, zMax_);
  pcl::Indices kept;
  pass.filter(kept);
  out.assign(kept.begin(), kept.end());
  return out;
}

bool RansacPlaneFittingAlgorithm::fitPlaneUsingRANSAC(const CloudXYZIRPtr& cloud, std::vector<int>& indices,
                                                      std::vector<int>& inliers, Eigen::VectorXf& coefficients,
                                                      std::string name) {
  // Cleared before the first return, so a failed fit leaves no old inliers; the coefficients are
  // written only on success.
  inliers.clear();
  if (!cloud) return false;
  // Selections may come from an older cloud of another size.
  auto usable = std::make_shared<pcl::Indices>();
  usable->reserve(indices.size());
  for (int i : indices) {
    if (i >= 0 && static_cast<std::size_t>(i) < cloud->size() && finitePoint((*cloud)[static_cast<std::size_t>(i)]))
      usable->push_back(i);
  }
  // Three points are the least that define a plane.
  if (usable->size() < 3) return false;

  pcl::SampleConsensusModelPlane<PCL_PointXYZIR>::Ptr model;
  if (name == "Z") {
    auto perpendicular = std::make_shared<pcl::SampleConsensusModelPerpendicularPlane<PCL_PointXYZIR>>(cloud, *usable);
    // Perpendicular to the z axis means a normal along z, so this model looks for near-horizontal
    // planes, up to maxTilt_ off.
    perpendicular->setAxis(Eigen::Vector3f::UnitZ());
    perpendicular->setEpsAngle(maxTilt_);
    model = perpendicular;
  } else {
    model = std::make_shared<pcl::SampleConsensusModelPlane<PCL_PointXYZIR>>(cloud, *usable);
  }
  pcl::RandomSampleConsensus<PCL_PointXYZIR> ransac(model, distanceThreshold_);
  ransac.setMaxIterations(maxIterations_);
  // The wanted chance of drawing one sample free of outliers, 0.99 by default; RANSAC stops once
  // it is reached or the iterations run out.
  ransac.setProbability(1.0 - failureProbability_);
  if (!ransac.computeModel()) return false;

  pcl::Indices found;
  ransac.getInliers(found);
  Eigen::VectorXf raw;
  ransac.getModelCoefficients(raw);
  if (raw.size() != 4) return false;
  Eigen::VectorXf refined = raw;
  // Refits the plane to the inliers found, as the RANSAC result rests on just three sampled
  // points. The plane moves a little by this, so the inliers are selected anew below.
  model->optimizeModelCoefficients(found, raw, refined);
  if (refined.size() != 4 || !refined.allFinite()) refined = raw;
  model->selectWithinDistance(refined, distanceThreshold_, found);

  // With the defaults 300 usable points need 100 inliers, as a fifth would be just 60, while 1001
  // points need 201.
  if (found.size() < static_cast<std::size_t>(std::max(3, minInliers_)) ||
      double(found.size()) < double(minInlierRatio_) * double(usable->size()))
    return false;

  Eigen::Vector4f plane = refined.head<4>();
  const float n = plane.head<3>().norm();
  // Written as a negation so that a NaN length is refused too.
  if (!(n > 0.0f)) return false;
  plane /= n;
  // A floor at z = -1.8 fitted as (0, 0, -1, -1.8) becomes (0, 0, 1, 1.8).
  if (plane[3] < 0.0f) plane = -plane;  // the cloud's origin on the side of the normal
  // Checks the tilt of the refined normal. The min() keeps a rounded value such as 1.0000001 from
  // making acos return NaN.
  if (name == "Z" && std::acos(std::min(1.0f, std::abs(plane[2]))) > maxTilt_) return false;

  lastCoefficients_ = plane;
  coefficients = plane;
  inliers.assign(found.begin(), found.end());
  return true;
}

bool RansacPlaneFittingAlgorithm::getTransformFromPlaneToXY(const Eigen::VectorXf& coefficients, Pose& pose) {
  if (coefficients.size() < 4 || !coefficients.head<4>().allFinite()) return false;
  Eigen::Vector3f normal = coefficients.head<3>();
  float d = coefficients[3];
  const float len = normal.norm();
  if (!(len > 0.0f)) return false;
  // Normal and offset are divided by the same length, so (0, 0, 2, 3.6) means the same plane as
  // (0, 0, 1, 1.8).
  normal /= len;
  d /= len;
  // The plane's point nearest the origin, -d * n, lands on the origin's z = 0 after the turn n -> +z.
  const Eigen::Quaternionf q = Eigen::Quaternionf::FromTwoVectors(normal, Eigen::Vector3f::UnitZ()).normalized();
  pose.orientation = q;
  // For (0, 0, 1, 1.8) a floor point at z = -1.8 is lifted by 1.8 to z = 0.
  pose.position = Eigen::Vector3f(0.0f, 0.0f, d);
  return true;
}

bool RansacPlaneFittingAlgorithm::estimateRigidTransformFromPointPairs(
    const CloudXYZPtr& first, const std::vector<std::vector<int>>& firstGroups, const CloudXYZPtr& second,
    const std::vector<std::vector<int>>& secondGroups, Eigen::Matrix4f& transform) {
  // Set before any return, so each failure below leaves a rigid result.
  transform.setIdentity();
  if (!first || !second) return false;
  std::vector<Eigen::Vector3d> src, dst;
  const std::size_t pairs = std::min(firstGroups.size(), secondGroups.size());
  for (std::size_t k = 0; k < pairs; ++k) {
    Eigen::Vector3d a, b;
    // A pair is dropped as a whole; src and dst must stay in step, since the solver matches them
    // by column.
    if (!groupCentroid(*first, firstGroups[k], a) || !groupCentroid(*second, secondGroups[k], b)) continue;
    dst.push_back(a);
    src.push_back(b);
  }
  if (src.empty()) return false;
  // A single pair fixes a shift but no rotation.
  if (src.size() == 1) {
    transform.topRightCorner<3, 1>() = (dst[0] - src[0]).cast<float>();
    return false;
  }
  Eigen::Matrix3Xd s(3, src.size()), t(3, dst.size());
  for (std::size_t k = 0; k < src.size(); ++k) {
    s.col(static_cast<Eigen::Index>(k)) = src[k];
    t.col(static_cast<Eigen::Index>(k)) = dst[k];
  }
  // The last argument switches off scaling, which would make the result non-rigid.
  const Eigen::Matrix4f m = Eigen::umeyama(s, t, false).cast<float>();
  if (!rigid(m)) {
    // Degenerate groups: fall back to the shift of the centroids.
    transform.topRightCorner<3, 1>() = (t.rowwise().mean() - s.rowwise().mean()).cast<float>();
    return false;
  }
  transform = m;
  // Two pairs leave the turn about their connecting line open, so the transform is set but false
  // is returned.
  return src.size() >= 3;
}

}  // namespace modules
}  // namespace solvane
