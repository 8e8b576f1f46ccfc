// The ICP shared by every RegisterScans instance.
#define PCL_NO_PRECOMPILE
#include <cmath>
#include <limits>

#include <pcl/registration/icp_nl.h>
#include <pcl/registration/transformation_estimation_point_to_plane.h>

#include "multi_lidar_cal/register_scans.h"
#include "multi_lidar_cal/warp_point_custom.h"

namespace solvane {
namespace calibration {
namespace detail {

// A ratio above 1, such as 1.5, also switches sampling on, though the draw then keeps every point.
bool subsamplingOn(double samplingRatio) {
  return std::abs(1.0 - samplingRatio) > std::numeric_limits<double>::epsilon();
}

bool runPointToPlaneIcp(const pcl::PointCloud<pcl::PointNormal>::ConstPtr& source,
                        const pcl::PointCloud<pcl::PointNormal>::ConstPtr& target, const IcpParameters& params,
                        const Eigen::Matrix4f& guess, Eigen::Matrix4f& transform, double& fitness) {
  using PN = pcl::PointNormal;
  pcl::IterativeClosestPointNonLinear<PN, PN, float> icp;
  auto estimation = std::make_shared<pcl::registration::TransformationEstimationPointToPlane<PN, PN, float>>();
  estimation->setWarpFunction(std::make_shared<pcl::registration::WarpPointCustom<PN, PN, float>>(
      params.enableTranslationX, params.enableTranslationY, params.enableTranslationZ, params.enableRotationX,
      params.enableRotationY, params.enableRotationZ));
  // Replaces the ICP's default point-to-point estimation; without this call the normals and the
  // frozen axes would have no effect.
  icp.setTransformationEstimation(estimation);
  icp.setInputSource(source);
  icp.setInputTarget(target);
  icp.setTransformationEpsilon(params.transformationEpsilon);
  icp.setMaxCorrespondenceDistance(params.maxCorrespondenceDistance);
  icp.setMaximumIterations(params.maximumIterations);
  icp.setUseReciprocalCorrespondences(params.useReciprocalCorrespondences);

  // PCL insists on an output cloud; it is discarded because RegisterScans moves its own source
  // cloud afterwards.
  pcl::PointCloud<PN> scratch;
  icp.align(scratch, guess);
  if (!icp.hasConverged()) return false;
  transform = icp.getFinalTransformation();
  // Mean squared distance from the moved source points to their nearest target points, so lower is
  // better; maxCorrespondenceDistance does not limit it.
  fitness = icp.getFitnessScore();
  return true;
}

}  // namespace detail
}  // namespace calibration
}  // namespace solvane
