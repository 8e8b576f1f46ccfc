#pragma once
// Detection on PCL clouds of PCL_PointXYZIR points, compiled once in the zone library.
#include "platform/pcl/point_cloud_fwd.h"
#include "zone_detector/zone_detector.h"

namespace solvane {
namespace filter {
namespace detection {

extern template bool within2d<modules::PCL_PointXYZIR>(const std::shared_ptr<const Zone3dBase>&,
                                                       const modules::PCL_PointXYZIR&);
extern template bool within3d<modules::PCL_PointXYZIR>(const std::shared_ptr<const Zone3dBase>&,
                                                       const modules::PCL_PointXYZIR&);
extern template ZoneDetector::ResultType
ZoneDetector::detect<modules::PCL_PointXYZIR, modules::PCL_PointCloudXYZIR,
                     ZoneDetector::PointTest<modules::PCL_PointXYZIR>>(
    const modules::PCL_PointCloudXYZIR&, ZoneDetector::PointTest<modules::PCL_PointXYZIR>) const;

}  // namespace detection
}  // namespace filter
}  // namespace solvane
