// VisualPoseMeasurement for pcl::PointNormal.
#include "multi_lidar_cal/visual_pose_measurement_impl.hpp"
#include "platform/pcl/point_types.h"

// Instantiates the scan-to-map registration for points that carry normals.
template class solvane::slam::VisualPoseMeasurement<pcl::PointNormal>;
