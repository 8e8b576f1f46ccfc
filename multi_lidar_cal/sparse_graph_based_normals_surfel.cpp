// Ready instances of SparseGraphBasedNormals with pcl::PointSurfel output.
// The feature framework for these point types comes precompiled with the point-cloud library.
#include <pcl/point_types.h>

#include "multi_lidar_cal/sparse_graph_based_normals.hpp"

// A surfel also holds colour, radius, confidence and curvature, and computeFeature sets none of
// them, only the three normal components. Code that needs a full surfel has to fill in the rest
// itself.
template class pcl::SparseGraphBasedNormals<pcl::PointXYZ, pcl::PointSurfel>;
template class pcl::SparseGraphBasedNormals<pcl::PointXYZI, pcl::PointSurfel>;
template class pcl::SparseGraphBasedNormals<pcl::PointXYZL, pcl::PointSurfel>;
// Colour in the input type plays no part in the estimate and is not passed on to the surfel.
template class pcl::SparseGraphBasedNormals<pcl::PointXYZRGBA, pcl::PointSurfel>;
template class pcl::SparseGraphBasedNormals<pcl::PointXYZRGB, pcl::PointSurfel>;
template class pcl::SparseGraphBasedNormals<pcl::PointXYZRGBL, pcl::PointSurfel>;
template class pcl::SparseGraphBasedNormals<pcl::PointXYZHSV, pcl::PointSurfel>;
template class pcl::SparseGraphBasedNormals<pcl::InterestPoint, pcl::PointSurfel>;
template class pcl::SparseGraphBasedNormals<pcl::PointNormal, pcl::PointSurfel>;
template class pcl::SparseGraphBasedNormals<pcl::PointXYZRGBNormal, pcl::PointSurfel>;
template class pcl::SparseGraphBasedNormals<pcl::PointXYZINormal, pcl::PointSurfel>;
template class pcl::SparseGraphBasedNormals<pcl::PointXYZLNormal, pcl::PointSurfel>;
template class pcl::SparseGraphBasedNormals<pcl::PointWithRange, pcl::PointSurfel>;
template class pcl::SparseGraphBasedNormals<pcl::PointWithViewpoint, pcl::PointSurfel>;
template class pcl::SparseGraphBasedNormals<pcl::PointWithScale, pcl::PointSurfel>;
// The input's own normals are not used as a starting value; the result depends on the coordinates,
// the sensor origin and the estimator's settings.
template class pcl::SparseGraphBasedNormals<pcl::PointSurfel, pcl::PointSurfel>;
template class pcl::SparseGraphBasedNormals<pcl::PointDEM, pcl::PointSurfel>;
