/*
 * Instantiates the zone tests and detection for PCL points here, with point_types.h included
 * because the header itself pulls in only point_cloud_fwd.h.
 */
#include "zone_detector/zone_detector_pcl.h"

#include "platform/pcl/point_types.h"

namespace solvane {
namespace filter {
namespace detection {

template bool within2d<modules::PCL_PointXYZIR>(const std::shared_ptr<const Zone3dBase>&,
                                                const modules::PCL_PointXYZIR&);
template bool within3d<modules::PCL_PointXYZIR>(const std::shared_ptr<const Zone3dBase>&,
                                                const modules::PCL_PointXYZIR&);
// Serves only calls whose third template argument is exactly this PointTest; another callable type
// makes a separate specialization.
template ZoneDetector::ResultType
ZoneDetector::detect<modules::PCL_PointXYZIR, modules::PCL_PointCloudXYZIR,
                     ZoneDetector::PointTest<modules::PCL_PointXYZIR>>(
    const modules::PCL_PointCloudXYZIR&, ZoneDetector::PointTest<modules::PCL_PointXYZIR>) const;

}  // namespace detection
}  // namespace filter
}  // namespace solvane
