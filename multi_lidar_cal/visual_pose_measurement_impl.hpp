/*
 * Estimates each scan's pose by registering it onto an accumulated map, which grows by appending
 * moved scans. The data-to-map transform is held in registration_ and shared by every step: it
 * places the crop box, moves scans into the map and yields the reported pose. Alignment therefore
 * has to run before a scan is appended, or its points land at the previous pose.
 */
#pragma once
// Member definitions of VisualPoseMeasurement; included by the sources that instantiate it.
#include <algorithm>
#include <memory>

#include <pcl/common/common.h>
#include <pcl/common/transforms.h>
#include <pcl/filters/approximate_voxel_grid.h>
#include <pcl/filters/crop_box.h>

#include "multi_lidar_cal/visual_pose_measurement.h"

namespace solvane {
namespace slam {

template <typename PointT>
VisualPoseMeasurement<PointT>::VisualPoseMeasurement() = default;

template <typename PointT>
VisualPoseMeasurement<PointT>::~VisualPoseMeasurement() = default;

template <typename PointT>
void VisualPoseMeasurement<PointT>::setMap(const CloudPtr& map) {
  map_ = map;
  registration_.setTargetCloud(map_);
}

template <typename PointT>
void VisualPoseMeasurement<PointT>::setPoseDataToMap(const Pose& pose) {
  registration_.setTSourceToTarget(poseToTransform(pose));
}

template <typename PointT>
Pose VisualPoseMeasurement<PointT>::getPoseDataToMap() const {
  const Eigen::Matrix4f& t = getTDataToMap();
  const Eigen::Matrix3f r = t.template topLeftCorner<3, 3>();
  const std::int64_t time = scan_ ? static_cast<std::int64_t>(scan_->header.stamp) * 1000 : 0;
  return Pose(Eigen::Vector3f(t(0, 3), t(1, 3), t(2, 3)), Eigen::Quaternionf(r), time);
}

template <typename PointT>
void VisualPoseMeasurement<PointT>::addLidarData(const CloudConstPtr& scan) {
  scan_ = scan;
  registration_.setSourceCloud(scan);
  // Seeding depends on the map pointer being null; a map that is set but holds no points is left
  // as it is.
  if (!map_ && scan) {
    auto map = std::make_shared<PointCloud>();
    pcl::transformPointCloud(*scan, *map, getTDataToMap(), true);
    setMap(map);
  }
}

template <typename PointT>
bool VisualPoseMeasurement<PointT>::computePoseMeasurement() {
  const CloudPtr fullMap = map_;
  if (!scan_ || !fullMap) return false;
  CloudConstPtr target = fullMap;
  if (crop_) {
    PointCloud moved;
    pcl::transformPointCloud(*scan_, moved, getTDataToMap(), true);
    PointT minPt, maxPt;
    pcl::getMinMax3D(moved, minPt, maxPt);
    Eigen::Vector4f lo(minPt.x, minPt.y, minPt.z, 1.0f), hi(maxPt.x, maxPt.y, maxPt.z, 1.0f);
    // Widens the box by a quarter of the scan's extent on each side, so map points stay available
    // if the current pose is off: 0 to 8 becomes -2 to 10.
    for (int k = 0; k < 3; ++k) {
      const float e = std::abs(hi[k] - lo[k]);
      lo[k] -= 0.25f * e;
      hi[k] += 0.25f * e;
    }
    pcl::CropBox<PointT> crop;
    crop.setMin(lo);
    crop.setMax(hi);
    crop.setInputCloud(target);
    auto cropped = std::make_shared<PointCloud>();
    crop.filter(*cropped);
    target = cropped;
  }
  if (downsample_) {
    pcl::ApproximateVoxelGrid<PointT> grid;
    grid.setLeafSize(leaf_, leaf_, leaf_);
    grid.setInputCloud(target);
    auto thinned = std::make_shared<PointCloud>();
    grid.filter(*thinned);
    target = thinned;
  }
  registration_.setTargetCloud(target);
  const bool ok = registration_.align();
  // Runs whether or not alignment converged, so the reduced cloud serves this one call.
  registration_.setTargetCloud(fullMap);
  return ok;
}

template <typename PointT>
typename VisualPoseMeasurement<PointT>::CloudPtr VisualPoseMeasurement<PointT>::addDataToMap() {
  if (!scan_) return CloudPtr();
  auto moved = std::make_shared<PointCloud>();
  pcl::transformPointCloud(*scan_, *moved, getTDataToMap(), true);
  if (!map_) {
    setMap(std::make_shared<PointCloud>());
  }
  *map_ += *moved;
  // With the defaults, 150001 points are cut to the last 100000, dropping the oldest 50001.
  // Negative limits count as zero, and the min keeps the start iterator inside the cloud.
  if (map_->size() > static_cast<std::size_t>(std::max(0, maxMapSize_))) {
    const std::size_t keep = std::min(map_->size(), static_cast<std::size_t>(std::max(0, mapSize_)));
    auto cut = std::make_shared<PointCloud>();
    cut->points.assign(map_->points.end() - static_cast<std::ptrdiff_t>(keep), map_->points.end());
    cut->width = static_cast<std::uint32_t>(keep);
    cut->height = 1;
    cut->is_dense = true;
    // The cut map is a new object, so registration must be pointed at it too.
    setMap(cut);
  }
  return moved;
}

}  // namespace slam
}  // namespace solvane
