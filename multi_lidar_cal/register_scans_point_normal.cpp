// RegisterScans for pcl::PointNormal.
#include "multi_lidar_cal/register_scans_impl.hpp"

template class solvane::calibration::RegisterScans<pcl::PointNormal>;
