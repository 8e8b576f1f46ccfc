// RegisterScans for solvane::modules::PCL_PointXYZ.
#define PCL_NO_PRECOMPILE
#include "multi_lidar_cal/register_scans_impl.hpp"
#include "platform/pcl/point_types.h"

// The define above lets PCL's templates be instantiated for this custom type.
template class solvane::calibration::RegisterScans<solvane::modules::PCL_PointXYZ>;
