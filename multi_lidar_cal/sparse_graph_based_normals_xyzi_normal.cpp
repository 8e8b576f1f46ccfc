// Ready instances of SparseGraphBasedNormals with pcl::PointXYZINormal output.
// The feature framework for these point types comes precompiled with the point-cloud library.
#include <pcl/point_types.h>

#include "multi_lidar_cal/sparse_graph_based_normals.hpp"

// The intensity field of the output is not set by computeFeature, which touches only normal_x,
// normal_y and normal_z. An input without intensity, as here, has none to offer either.
template class pcl::SparseGraphBasedNormals<pcl::PointXYZ, pcl::PointXYZINormal>;
// Even where input and output both have an intensity, computeFeature does not carry it over. A
// caller who wants it can copy it point by point, since the normal of input point i is written to
// output point i.
template class pcl::SparseGraphBasedNormals<pcl::PointXYZI, pcl::PointXYZINormal>;
template class pcl::SparseGraphBasedNormals<pcl::PointXYZL, pcl::PointXYZINormal>;
template class pcl::SparseGraphBasedNormals<pcl::PointXYZRGBA, pcl::PointXYZINormal>;
template class pcl::SparseGraphBasedNormals<pcl::PointXYZRGB, pcl::PointXYZINormal>;
template class pcl::SparseGraphBasedNormals<pcl::PointXYZRGBL, pcl::PointXYZINormal>;
template class pcl::SparseGraphBasedNormals<pcl::PointXYZHSV, pcl::PointXYZINormal>;
template class pcl::SparseGraphBasedNormals<pcl::InterestPoint, pcl::PointXYZINormal>;
template class pcl::SparseGraphBasedNormals<pcl::PointNormal, pcl::PointXYZINormal>;
template class pcl::SparseGraphBasedNormals<pcl::PointXYZRGBNormal, pcl::PointXYZINormal>;
// The same type on both sides still means that the old normals are ignored.
template class pcl::SparseGraphBasedNormals<pcl::PointXYZINormal, pcl::PointXYZINormal>;
template class pcl::SparseGraphBasedNormals<pcl::PointXYZLNormal, pcl::PointXYZINormal>;
template class pcl::SparseGraphBasedNormals<pcl::PointWithRange, pcl::PointXYZINormal>;
template class pcl::SparseGraphBasedNormals<pcl::PointWithViewpoint, pcl::PointXYZINormal>;
template class pcl::SparseGraphBasedNormals<pcl::PointWithScale, pcl::PointXYZINormal>;
template class pcl::SparseGraphBasedNormals<pcl::PointSurfel, pcl::PointXYZINormal>;
template class pcl::SparseGraphBasedNormals<pcl::PointDEM, pcl::PointXYZINormal>;
