// SparseGraphBasedNormals for solvane::modules::PCL_PointXYZIR.
#define PCL_NO_PRECOMPILE
#include <pcl/point_types.h>

#include "multi_lidar_cal/sparse_graph_based_normals.hpp"
#include "platform/pcl/point_types.h"

// PCL_NO_PRECOMPILE must come before the first include: the point-cloud library ships no
// precompiled framework for this custom type.
template class pcl::SparseGraphBasedNormals<solvane::modules::PCL_PointXYZIR, pcl::PointNormal>;
