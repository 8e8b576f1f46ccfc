// Ready instances of SparseGraphBasedNormals with pcl::PointNormal output.
// The feature framework for these point types comes precompiled with the point-cloud library.
#include <pcl/point_types.h>

#include "multi_lidar_cal/sparse_graph_based_normals.hpp"

// computeFeature writes only the normal fields of the output; the x, y and z that PointNormal also
// holds are not its work.
template class pcl::SparseGraphBasedNormals<pcl::PointXYZ, pcl::PointNormal>;
#ifndef SCANORA_REGISTERED_TYPES_ONLY
// Defining SCANORA_REGISTERED_TYPES_ONLY drops this block and the next one, leaving PointXYZ and
// PointNormal as the inputs here. Code that uses another input type with this output then finds no
// instance in this source.
template class pcl::SparseGraphBasedNormals<pcl::PointXYZI, pcl::PointNormal>;
template class pcl::SparseGraphBasedNormals<pcl::PointXYZL, pcl::PointNormal>;
template class pcl::SparseGraphBasedNormals<pcl::PointXYZRGBA, pcl::PointNormal>;
template class pcl::SparseGraphBasedNormals<pcl::PointXYZRGB, pcl::PointNormal>;
template class pcl::SparseGraphBasedNormals<pcl::PointXYZRGBL, pcl::PointNormal>;
template class pcl::SparseGraphBasedNormals<pcl::PointXYZHSV, pcl::PointNormal>;
template class pcl::SparseGraphBasedNormals<pcl::InterestPoint, pcl::PointNormal>;
#endif
// Compiled with or without the macro. Input and output share a type, yet the new normals come from
// the coordinates, not from the old normals.
template class pcl::SparseGraphBasedNormals<pcl::PointNormal, pcl::PointNormal>;
#ifndef SCANORA_REGISTERED_TYPES_ONLY
template class pcl::SparseGraphBasedNormals<pcl::PointXYZRGBNormal, pcl::PointNormal>;
template class pcl::SparseGraphBasedNormals<pcl::PointXYZINormal, pcl::PointNormal>;
template class pcl::SparseGraphBasedNormals<pcl::PointXYZLNormal, pcl::PointNormal>;
template class pcl::SparseGraphBasedNormals<pcl::PointWithRange, pcl::PointNormal>;
template class pcl::SparseGraphBasedNormals<pcl::PointWithViewpoint, pcl::PointNormal>;
template class pcl::SparseGraphBasedNormals<pcl::PointWithScale, pcl::PointNormal>;
template class pcl::SparseGraphBasedNormals<pcl::PointSurfel, pcl::PointNormal>;
template class pcl::SparseGraphBasedNormals<pcl::PointDEM, pcl::PointNormal>;
#endif
