// RegisterScans for pcl::PointXYZ.
#include "multi_lidar_cal/register_scans_impl.hpp"

template class solvane::calibration::RegisterScans<pcl::PointXYZ>;
