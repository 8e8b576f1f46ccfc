#pragma once
// Pose of each new scan against a map of earlier scans: the scan is registered onto the map, the result is its
// pose in the map frame, and the moved scan can then be appended to the bounded map.
//
//   addLidarData(scan); computePoseMeasurement(); getPoseDataToMap(); addDataToMap();
//
// Ready instances: solvane::modules::PCL_PointXYZIR, solvane::modules::PCL_PointXYZ, pcl::PointNormal.
#include <Eigen/Core>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include "multi_lidar_cal/register_scans.h"
#include "platform/core/pose.h"

namespace solvane {
namespace slam {

template <typename PointT>
class VisualPoseMeasurement {
 public:
  using PointCloud = pcl::PointCloud<PointT>;
  using CloudPtr = typename PointCloud::Ptr;
  using CloudConstPtr = typename PointCloud::ConstPtr;

  EIGEN_MAKE_ALIGNED_OPERATOR_NEW

  VisualPoseMeasurement();
  virtual ~VisualPoseMeasurement();

  // The map is changed in place when a scan is appended, and replaced when it is cut back.
  void setMap(const CloudPtr& map);
  const CloudPtr& getMap() const { return map_; }

  void setTDataToMap(const Eigen::Matrix4f& t) { registration_.setTSourceToTarget(t); }
  const Eigen::Matrix4f& getTDataToMap() const { return registration_.getTSourceToTarget(); }
  void setPoseDataToMap(const Pose& pose);
  // Position and rotation of the data-to-map transform; time = the latest scan's stamp (microseconds) * 1000.
  // Time 0 before any scan.
  Pose getPoseDataToMap() const;

  void setIcpParameters(const calibration::IcpParameters& p) { registration_.setIcpParameters(p); }
  const calibration::IcpParameters& getIcpParameters() const { return registration_.getIcpParameters(); }

  void setEnableMapDownsampling(bool on) { downsample_ = on; }
  bool getEnableMapDownsampling() const { return downsample_; }
  void setVoxelGridLeafSize(float leaf) { leaf_ = leaf; }
  float getVoxelGridLeafSize() const { return leaf_; }
  void setEnableMapCropping(bool on) { crop_ = on; }
  bool getEnableMapCropping() const { return crop_; }
  // The map is cut back to its newest `mapSize` points when it holds more than `maxMapSize`.
  void setMapSize(int n) { mapSize_ = n; }
  int getMapSize() const { return mapSize_; }
  void setMaxMapSize(int n) { maxMapSize_ = n; }
  int getMaxMapSize() const { return maxMapSize_; }

  // Makes the scan the latest one; the first scan, moved by the current transform, seeds an empty map.
  void addLidarData(const CloudConstPtr& scan);
  // Registers the latest scan onto the (cropped, thinned) map; true when the ICP converged. The full map is
  // the registration target again afterwards. False when no scan was added.
  bool computePoseMeasurement();
  // Appends the latest scan, moved into the map frame, to the map and returns that moved copy; null when no
  // scan was added.
  CloudPtr addDataToMap();

 private:
  int mapSize_ = 100000;
  int maxMapSize_ = 150000;
  calibration::RegisterScans<PointT> registration_;
  bool downsample_ = false;
  bool crop_ = false;
  float leaf_ = 0.1f;
  CloudConstPtr scan_;
  CloudPtr map_;
};

}  // namespace slam
}  // namespace solvane
