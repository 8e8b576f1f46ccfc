// Ready instances of SparseGraphBasedNormals with pcl::PointXYZLNormal output.
// The feature framework for these point types comes precompiled with the point-cloud library.
#include <pcl/point_types.h>

#include "multi_lidar_cal/sparse_graph_based_normals.hpp"

// Labels do not steer the estimate: points with different labels are linked whenever their
// distance is within the threshold, so a normal near a label border can mix both sides.
template class pcl::SparseGraphBasedNormals<pcl::PointXYZ, pcl::PointXYZLNormal>;
template class pcl::SparseGraphBasedNormals<pcl::PointXYZI, pcl::PointXYZLNormal>;
// The label of an input point is not copied to the output; computeFeature writes the three normal
// components there and nothing else.
template class pcl::SparseGraphBasedNormals<pcl::PointXYZL, pcl::PointXYZLNormal>;
template class pcl::SparseGraphBasedNormals<pcl::PointXYZRGBA, pcl::PointXYZLNormal>;
template class pcl::SparseGraphBasedNormals<pcl::PointXYZRGB, pcl::PointXYZLNormal>;
template class pcl::SparseGraphBasedNormals<pcl::PointXYZRGBL, pcl::PointXYZLNormal>;
template class pcl::SparseGraphBasedNormals<pcl::PointXYZHSV, pcl::PointXYZLNormal>;
template class pcl::SparseGraphBasedNormals<pcl::InterestPoint, pcl::PointXYZLNormal>;
template class pcl::SparseGraphBasedNormals<pcl::PointNormal, pcl::PointXYZLNormal>;
template class pcl::SparseGraphBasedNormals<pcl::PointXYZRGBNormal, pcl::PointXYZLNormal>;
template class pcl::SparseGraphBasedNormals<pcl::PointXYZINormal, pcl::PointXYZLNormal>;
// Removing a line from this list breaks the link of any source that relies on the pair being
// compiled here.
template class pcl::SparseGraphBasedNormals<pcl::PointXYZLNormal, pcl::PointXYZLNormal>;
template class pcl::SparseGraphBasedNormals<pcl::PointWithRange, pcl::PointXYZLNormal>;
template class pcl::SparseGraphBasedNormals<pcl::PointWithViewpoint, pcl::PointXYZLNormal>;
template class pcl::SparseGraphBasedNormals<pcl::PointWithScale, pcl::PointXYZLNormal>;
template class pcl::SparseGraphBasedNormals<pcl::PointSurfel, pcl::PointXYZLNormal>;
template class pcl::SparseGraphBasedNormals<pcl::PointDEM, pcl::PointXYZLNormal>;
