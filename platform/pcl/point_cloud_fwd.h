#pragma once
// Light declarations of the viewer's cloud types, for headers that only pass clouds along.
#include <memory>

namespace pcl {
template <typename PointT>
class PointCloud;
}

namespace solvane {
namespace modules {

struct PCL_PointXYZIR;
struct PCL_PointXYZ;

using PCL_PointCloudXYZIR = pcl::PointCloud<PCL_PointXYZIR>;
using PCL_PointCloudXYZIRPtr = std::shared_ptr<PCL_PointCloudXYZIR>;
using PCL_PointCloudXYZIRConstPtr = std::shared_ptr<const PCL_PointCloudXYZIR>;

}  // namespace modules
}  // namespace solvane
