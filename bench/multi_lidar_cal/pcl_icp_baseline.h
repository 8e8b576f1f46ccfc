#pragma once
// The baseline of the registration figures: the point-cloud library's plain point-to-point ICP.
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <pcl/registration/icp.h>

namespace scanora::bench {

inline bool pclIcpBaseline(const pcl::PointCloud<pcl::PointXYZ>::Ptr& source,
                           const pcl::PointCloud<pcl::PointXYZ>::Ptr& target, int iterations, double maxDistance) {
  pcl::IterativeClosestPoint<pcl::PointXYZ, pcl::PointXYZ> icp;
  icp.setInputSource(source);
  icp.setInputTarget(target);
  icp.setMaximumIterations(iterations);
  icp.setMaxCorrespondenceDistance(maxDistance);
  icp.setTransformationEpsilon(1e-6);
  pcl::PointCloud<pcl::PointXYZ> out;
  icp.align(out);
  return icp.hasConverged();
}

}  // namespace scanora::bench
