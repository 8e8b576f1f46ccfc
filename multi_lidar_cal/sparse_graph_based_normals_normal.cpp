// Ready instances of SparseGraphBasedNormals with pcl::Normal output.
// The feature framework for these point types comes precompiled with the point-cloud library.
#include <pcl/point_types.h>

#include "multi_lidar_cal/sparse_graph_based_normals.hpp"

// Each line compiles the members for one input and output pair here, so that sources which see
// only the declarations can link to them. A pair may be instantiated this way only once in the
// whole program. A new input type needs x, y, z and getVector3fMap, and a precompiled framework
// for the pair.
template class pcl::SparseGraphBasedNormals<pcl::PointXYZ, pcl::Normal>;
template class pcl::SparseGraphBasedNormals<pcl::PointXYZI, pcl::Normal>;
template class pcl::SparseGraphBasedNormals<pcl::PointXYZL, pcl::Normal>;
template class pcl::SparseGraphBasedNormals<pcl::PointXYZRGBA, pcl::Normal>;
template class pcl::SparseGraphBasedNormals<pcl::PointXYZRGB, pcl::Normal>;
template class pcl::SparseGraphBasedNormals<pcl::PointXYZRGBL, pcl::Normal>;
template class pcl::SparseGraphBasedNormals<pcl::PointXYZHSV, pcl::Normal>;
template class pcl::SparseGraphBasedNormals<pcl::InterestPoint, pcl::Normal>;
// Normals already present in the input are not read; the estimate uses its coordinates alone.
template class pcl::SparseGraphBasedNormals<pcl::PointNormal, pcl::Normal>;
template class pcl::SparseGraphBasedNormals<pcl::PointXYZRGBNormal, pcl::Normal>;
template class pcl::SparseGraphBasedNormals<pcl::PointXYZINormal, pcl::Normal>;
template class pcl::SparseGraphBasedNormals<pcl::PointXYZLNormal, pcl::Normal>;
template class pcl::SparseGraphBasedNormals<pcl::PointWithRange, pcl::Normal>;
template class pcl::SparseGraphBasedNormals<pcl::PointWithViewpoint, pcl::Normal>;
template class pcl::SparseGraphBasedNormals<pcl::PointWithScale, pcl::Normal>;
template class pcl::SparseGraphBasedNormals<pcl::PointSurfel, pcl::Normal>;
template class pcl::SparseGraphBasedNormals<pcl::PointDEM, pcl::Normal>;
