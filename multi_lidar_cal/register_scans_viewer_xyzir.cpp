// RegisterScans for solvane::modules::PCL_PointXYZIR.
#define PCL_NO_PRECOMPILE
#include "multi_lidar_cal/register_scans_impl.hpp"
#include "platform/pcl/point_types.h"

// Emits the member definitions here, so callers need only the class header.
template class solvane::calibration::RegisterScans<solvane::modules::PCL_PointXYZIR>;
