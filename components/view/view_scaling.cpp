/*
 * Finds the box around a cloud's points, or around its well-filled voxels, as a pair of corner
 * points. computeRelevantExtents thins the cloud through the voxel grid and hands the result to
 * extentsOf, which does the minimum and maximum work for both variants. The define must stand
 * before the first PCL header, so that PCL's templates are compiled here for the project's own
 * point type.
 */
#define PCL_NO_PRECOMPILE
#include "components/view/view_scaling.h"

#include <cfloat>
#include <cmath>

#include <pcl/filters/impl/voxel_grid.hpp>

#include "platform/pcl/point_types.h"

namespace solvane {
namespace core {

namespace {
template <typename PointT>
void blank(PointT&) {}
// Fields of a default point beside x, y, z.
void blank(solvane::modules::PCL_PointXYZIR& p) {
  p.data[3] = 1.0f;
  p.intensity = 0.0f;
  p.ring = 0xFFFF;
}
}  // namespace

template <typename PointT>
ViewScaling<PointT>::ViewScaling() = default;

template <typename PointT>
ViewScaling<PointT>::~ViewScaling() = default;

template <typename PointT>
void ViewScaling<PointT>::setGridSize(float x, float y, float z) {
  voxelGrid.setLeafSize(x, y, z);
}

template <typename PointT>
std::tuple<float, float, float> ViewScaling<PointT>::getGridSize() const {
  const Eigen::Vector3f leaf = voxelGrid.getLeafSize();
  return {leaf.x(), leaf.y(), leaf.z()};
}

template <typename PointT>
void ViewScaling<PointT>::setMinimumGridCellDensity(int count) {
  // A negative count becomes 0; cast directly, -1 would turn into 4294967295 and no voxel would
  // pass.
  voxelGrid.setMinimumPointsNumberPerVoxel(static_cast<unsigned int>(count < 0 ? 0 : count));
}

template <typename PointT>
int ViewScaling<PointT>::getMinimumGridCellDensity() const {
  return static_cast<int>(voxelGrid.getMinimumPointsNumberPerVoxel());
}

template <typename PointT>
typename ViewScaling<PointT>::Extents ViewScaling<PointT>::extentsOf(const pcl::PointCloud<PointT>& cloud) {
  PointT lo{}, hi{};
  blank(lo);
  blank(hi);
  // Inverted start values: the first point counted replaces both corners, and without one they
  // stay inverted, which a caller can test for.
  lo.x = lo.y = lo.z = FLT_MAX;
  hi.x = hi.y = hi.z = -FLT_MAX;
  for (const PointT& p : cloud.points) {
    if (!cloud.is_dense && !(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z))) continue;
    lo.x = std::min(lo.x, p.x);
    lo.y = std::min(lo.y, p.y);
    lo.z = std::min(lo.z, p.z);
    hi.x = std::max(hi.x, p.x);
    hi.y = std::max(hi.y, p.y);
    hi.z = std::max(hi.z, p.z);
  }
  return {hi, lo};
}

template <typename PointT>
typename ViewScaling<PointT>::Extents ViewScaling<PointT>::computeOriginalExtents() const {
  if (!cloud_) return extentsOf(pcl::PointCloud<PointT>());
  return extentsOf(*cloud_);
}

template <typename PointT>
typename ViewScaling<PointT>::Extents ViewScaling<PointT>::computeRelevantExtents() {
  pcl::PointCloud<PointT> filtered;
  if (cloud_) {
    voxelGrid.setInputCloud(cloud_);
    // Yields one averaged point for each voxel that holds enough points, so the box runs through
    // voxel centroids and can be a little smaller than the points behind them.
    voxelGrid.filter(filtered);
  }
  return extentsOf(filtered);
}

// The members are defined in this source file, so another point type needs its own instantiation
// line here to link.
template class ViewScaling<solvane::modules::PCL_PointXYZIR>;

}  // namespace core
}  // namespace solvane
