#pragma once
// Box a view is fitted to: the bounding box of the dense part of a cloud (voxels holding at least a
// minimum number of points), so that stray far points do not blow the view up.
//
// Extents are (maximum corner, minimum corner); empty extents have the minimum at +FLT_MAX.
// Instantiated for solvane::modules::PCL_PointXYZIR in the components library.
#include <memory>
#include <tuple>
#include <utility>

#include <pcl/filters/voxel_grid.h>
#include <pcl/point_cloud.h>

#include "platform/pcl/point_types.h"

namespace solvane {
namespace core {

template <typename PointT>
class ViewScaling {
 public:
  using PointCloudConstPtr = typename pcl::PointCloud<PointT>::ConstPtr;
  using Extents = std::pair<PointT, PointT>;

  ViewScaling();
  virtual ~ViewScaling();

  void setInputCloud(const PointCloudConstPtr& cloud) { cloud_ = cloud; }
  const PointCloudConstPtr& getInputCloud() const { return cloud_; }

  void setGridSize(float x, float y, float z);
  void setGridSize(float size) { setGridSize(size, size, size); }
  std::tuple<float, float, float> getGridSize() const;

  void setMinimumGridCellDensity(int count);
  int getMinimumGridCellDensity() const;

  Extents computeOriginalExtents() const;
  Extents computeRelevantExtents();

  // Extents of any cloud (non-finite points skipped unless the cloud is dense).
  static Extents extentsOf(const pcl::PointCloud<PointT>& cloud);

 private:
  pcl::VoxelGrid<PointT> voxelGrid;
  PointCloudConstPtr cloud_;
};

}  // namespace core
}  // namespace solvane

extern template class solvane::core::ViewScaling<solvane::modules::PCL_PointXYZIR>;
