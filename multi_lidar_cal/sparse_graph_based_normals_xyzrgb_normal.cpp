// Ready instances of SparseGraphBasedNormals with pcl::PointXYZRGBNormal output.
// The feature framework for these point types comes precompiled with the point-cloud library.
#include <pcl/point_types.h>

#include "multi_lidar_cal/sparse_graph_based_normals.hpp"

// A linked point whose normal cannot be found gets NaN in the three normal components, while the
// entry of an unlinked point is left as it was. Code that reads the coloured output has to allow
// for both.
template class pcl::SparseGraphBasedNormals<pcl::PointXYZ, pcl::PointXYZRGBNormal>;
template class pcl::SparseGraphBasedNormals<pcl::PointXYZI, pcl::PointXYZRGBNormal>;
template class pcl::SparseGraphBasedNormals<pcl::PointXYZL, pcl::PointXYZRGBNormal>;
// computeFeature does not move colour from input to output, even though both types have it; the
// caller has to copy it.
template class pcl::SparseGraphBasedNormals<pcl::PointXYZRGBA, pcl::PointXYZRGBNormal>;
template class pcl::SparseGraphBasedNormals<pcl::PointXYZRGB, pcl::PointXYZRGBNormal>;
template class pcl::SparseGraphBasedNormals<pcl::PointXYZRGBL, pcl::PointXYZRGBNormal>;
template class pcl::SparseGraphBasedNormals<pcl::PointXYZHSV, pcl::PointXYZRGBNormal>;
template class pcl::SparseGraphBasedNormals<pcl::InterestPoint, pcl::PointXYZRGBNormal>;
template class pcl::SparseGraphBasedNormals<pcl::PointNormal, pcl::PointXYZRGBNormal>;
// Coordinates decide the result here too: neither the colours nor the normals of the input are
// read.
template class pcl::SparseGraphBasedNormals<pcl::PointXYZRGBNormal, pcl::PointXYZRGBNormal>;
template class pcl::SparseGraphBasedNormals<pcl::PointXYZINormal, pcl::PointXYZRGBNormal>;
template class pcl::SparseGraphBasedNormals<pcl::PointXYZLNormal, pcl::PointXYZRGBNormal>;
template class pcl::SparseGraphBasedNormals<pcl::PointWithRange, pcl::PointXYZRGBNormal>;
template class pcl::SparseGraphBasedNormals<pcl::PointWithViewpoint, pcl::PointXYZRGBNormal>;
template class pcl::SparseGraphBasedNormals<pcl::PointWithScale, pcl::PointXYZRGBNormal>;
template class pcl::SparseGraphBasedNormals<pcl::PointSurfel, pcl::PointXYZRGBNormal>;
template class pcl::SparseGraphBasedNormals<pcl::PointDEM, pcl::PointXYZRGBNormal>;
