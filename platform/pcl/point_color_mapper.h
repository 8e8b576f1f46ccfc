#pragma once
// Colour mappers: give each point of a cloud a colour.
#include <cstdint>

#include <pcl/point_cloud.h>

namespace solvane {
namespace modules {

template <class PointT>
class PointColorMapper {
 public:
  using PointCloudConstPtr = typename pcl::PointCloud<PointT>::ConstPtr;

  virtual ~PointColorMapper() = default;
  // Writes the red, green and blue bytes of one point.
  virtual void getPointColor(const PointT& point, std::uint8_t& red, std::uint8_t& green,
                             std::uint8_t& blue) const = 0;
  virtual void setInputCloud(const PointCloudConstPtr& cloud) { cloud_ = cloud; }
  // Whether the mapper can colour.
  virtual bool hasColorMapper() const { return false; }

  const PointCloudConstPtr& getInputCloud() const { return cloud_; }

 protected:
  PointCloudConstPtr cloud_;
};

}  // namespace modules
}  // namespace solvane
