#include "plugins/multi_lidar_calibrator/data/calibration_algorithms.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <pcl/common/io.h>
#include <pcl/kdtree/kdtree_flann.h>

#include "platform/pcl/point_types.h"
#include "platform/plane_fitting/ransac_plane_fitting_algorithm.h"

namespace solvane {
namespace calibration {

namespace {

using Cloud = FusedCloudGenerator::PointCloud;

std::shared_ptr<Cloud> deepCopy(const FusedCloudGenerator::CloudConstPtr& cloud) {
  return cloud ? std::make_shared<Cloud>(*cloud) : std::shared_ptr<Cloud>();
}

// The world cloud with normals of a set of sensors, decimated.
FusedCloudGenerator::NormalCloudPtr worldNormals(const RefinementInput& input, const QSet<QString>& ids,
                                                 const QSharedPointer<const FusedCloudGenerator::CloudTable>& clouds) {
  FusedCloudGenerator gen(SensorList(), nullptr, clouds, {});
  gen.setPoseSnapshot(input.poses);
  for (const QString& id : ids) gen.addSensor(id);
  FusedCloudGenerator::CloudPtr cloud;
  FusedCloudGenerator::NormalCloudPtr normals;
  gen.getFusedCloudInWorld(cloud, normals, true, point_cloud_downsample);
  if (!normals) normals = std::make_shared<FusedCloudGenerator::NormalCloud>();
  // Points without a usable normal make the point-to-plane error meaningless: refuse rather than "converge".
  if (cloud && !cloud->empty()) {
    std::size_t usable = 0;
    for (const auto& p : normals->points) {
      const float n = std::sqrt(p.normal_x * p.normal_x + p.normal_y * p.normal_y + p.normal_z * p.normal_z);
      if (std::isfinite(n) && std::abs(n - 1.0f) < 0.01f) ++usable;
    }
    if (usable < 3 || usable * 2 < normals->size())
      throw std::runtime_error("The clouds have no usable normals; the refinement cannot run.");
  }
  return normals;
}

}  // namespace

FusedCloudGenerator::CloudPtr point_cloud_downsample(FusedCloudGenerator::CloudConstPtr cloud) {
  if (!cloud) return std::make_shared<Cloud>();
  const std::uint32_t w = cloud->width, h = cloud->height;
  const std::uint32_t colStep = w / 10000 + 1, rowStep = h / 10000 + 1;
  if (colStep == 1 && rowStep == 1) return std::make_shared<Cloud>(*cloud);
  auto out = std::make_shared<Cloud>();
  out->header = cloud->header;
  out->is_dense = cloud->is_dense;
  out->sensor_origin_ = cloud->sensor_origin_;
  out->sensor_orientation_ = cloud->sensor_orientation_;
  out->width = w / colStep;
  out->height = h / rowStep;
  out->points.reserve(std::size_t(out->width) * out->height);
  for (std::uint32_t j = 0; j < out->height; ++j)
    for (std::uint32_t l = 0; l < out->width; ++l)
      out->points.push_back(cloud->points[std::size_t(j * rowStep) * w + l * colStep]);
  return out;
}

bool floorPoseFromSelection(const FusedCloudGenerator::CloudConstPtr& cloud, const std::vector<int>& indices,
                            solvane::Pose& pose) {
  if (indices.empty() || !cloud || cloud->empty()) return false;
  std::vector<int> inside;
  inside.reserve(indices.size());
  for (int i : indices)
    if (i >= 0 && std::size_t(i) < cloud->size()) inside.push_back(i);
  if (inside.empty()) return false;
  modules::RansacPlaneFittingAlgorithm fitting;
  auto copy = deepCopy(cloud);
  std::vector<int> inliers;
  Eigen::VectorXf coefficients;
  if (!fitting.fitPlaneUsingRANSAC(copy, inside, inliers, coefficients, "")) return false;
  solvane::Pose result;
  if (!fitting.getTransformFromPlaneToXY(coefficients, result)) return false;
  pose = result;
  return true;
}

bool floorPoseFromZBand(const FusedCloudGenerator::CloudConstPtr& cloud, float zMin, float zMax, solvane::Pose& pose) {
  if (!cloud) return false;
  modules::RansacPlaneFittingAlgorithm fitting;
  fitting.setZRange(zMin, zMax);
  auto copy = deepCopy(cloud);
  std::vector<int> band = fitting.filter(copy, "z");
  if (band.empty()) return false;
  std::vector<int> inliers;
  Eigen::VectorXf coefficients;
  if (!fitting.fitPlaneUsingRANSAC(copy, band, inliers, coefficients, "Z")) return false;
  solvane::Pose result;
  if (!fitting.getTransformFromPlaneToXY(coefficients, result)) return false;
  pose = result;
  return true;
}

solvane::Pose poseFromPointPairs(const FusedCloudGenerator::CloudConstPtr& first,
                                 const std::vector<std::vector<int>>& firstGroups,
                                 const FusedCloudGenerator::CloudConstPtr& second,
                                 const std::vector<std::vector<int>>& secondGroups) {
  auto a = std::make_shared<pcl::PointCloud<pcl::PointXYZ>>();
  auto b = std::make_shared<pcl::PointCloud<pcl::PointXYZ>>();
  if (first) pcl::copyPointCloud(*first, *a);
  if (second) pcl::copyPointCloud(*second, *b);
  modules::RansacPlaneFittingAlgorithm fitting;
  Eigen::Matrix4f m = Eigen::Matrix4f::Identity();
  fitting.estimateRigidTransformFromPointPairs(a, firstGroups, b, secondGroups, m);
  return solvane::Pose(m.block<3, 1>(0, 3), Eigen::Quaternionf(Eigen::Matrix3f(m.block<3, 3>(0, 0))), 0);
}

RefinementFit measureFit(const FusedCloudGenerator::NormalCloud& source,
                         const std::shared_ptr<const FusedCloudGenerator::NormalCloud>& target, const Eigen::Matrix4f& t,
                         double correspondenceDistance) {
  RefinementFit fit;
  std::vector<float> misses;
  std::size_t fitting = 0;
  pcl::KdTreeFLANN<pcl::PointNormal> tree;
  const bool haveTarget = target && !target->empty();
  if (haveTarget) tree.setInputCloud(target);
  const Eigen::Affine3f move(t);
  std::vector<int> index(1);
  std::vector<float> squared(1);
  for (const pcl::PointNormal& p : source.points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) continue;
    ++fit.points;
    pcl::PointNormal q = p;
    q.getVector3fMap() = move * p.getVector3fMap();
    if (!haveTarget || tree.nearestKSearch(q, 1, index, squared) < 1) {
      misses.push_back(std::numeric_limits<float>::infinity());
      continue;
    }
    const pcl::PointNormal& r = (*target)[std::size_t(index[0])];
    const float distance = std::sqrt(squared[0]);
    const float offPlane = std::abs(r.getNormalVector3fMap().dot(q.getVector3fMap() - r.getVector3fMap()));
    if (distance <= correspondenceDistance && offPlane <= kFitTolerance) ++fitting;
    else misses.push_back(distance);
  }
  if (fit.points == 0) return fit;
  fit.fittingShare = double(fitting) / double(fit.points);
  if (!misses.empty()) {
    auto middle = misses.begin() + std::ptrdiff_t(misses.size() / 2);
    std::nth_element(misses.begin(), middle, misses.end());
    fit.medianDistance = double(*middle);
  }
  return fit;
}

RefinementResult refineSecondaryPose(const RefinementInput& input, const std::function<bool()>& cancelled) {
  RefinementResult result;
  const solvane::Pose secondaryPose = input.poses.value(input.secondaryId, solvane::Pose());
  result.pose = secondaryPose;
  auto stop = [&] { return cancelled && cancelled(); };
  const auto clouds = QSharedPointer<const FusedCloudGenerator::CloudTable>::create(input.clouds);

  RegisterScans<pcl::PointNormal> registration;
  const auto source = worldNormals(input, QSet<QString>{input.secondaryId}, clouds);
  registration.setSourceCloud(source);
  if (stop()) return result.cancelled = true, result;
  const auto target = worldNormals(input, input.referenceIds, clouds);
  registration.setTargetCloud(target);
  if (stop()) return result.cancelled = true, result;
  registration.setIcpParameters(input.parameters);
  registration.setTSourceToTarget(Eigen::Matrix4f::Identity());
  Eigen::Matrix4f t = Eigen::Matrix4f::Identity();
  if (registration.align()) {
    t = registration.getTSourceToTarget();
    result.converged = true;
  }
  if (stop()) return result.cancelled = true, result;
  result.fit = measureFit(*source, target, t, input.parameters.maxCorrespondenceDistance);
  if (stop()) return result.cancelled = true, result;
  result.accepted = result.converged && result.fit.fittingShare >= kMinimumFittingShare;
  if (!result.accepted) return result;
  const Eigen::Matrix4f m = t * solvane::poseToTransform(secondaryPose);
  Eigen::Matrix3f r = m.block<3, 3>(0, 0);
  result.pose = solvane::Pose(m.block<3, 1>(0, 3), Eigen::Quaternionf(r).normalized(), 0);
  return result;
}

}  // namespace calibration
}  // namespace solvane
