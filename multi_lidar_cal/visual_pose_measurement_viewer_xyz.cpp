// VisualPoseMeasurement for solvane::modules::PCL_PointXYZ.
#define PCL_NO_PRECOMPILE
#include "multi_lidar_cal/visual_pose_measurement_impl.hpp"
#include "platform/pcl/point_types.h"

// Instantiates VisualPoseMeasurement for PCL_PointXYZ, so code using this point type can link
// against it.
template class solvane::slam::VisualPoseMeasurement<solvane::modules::PCL_PointXYZ>;
