#pragma once
// Detection on the flux clouds of Cartesian and intensity columns, compiled once in the zone library.
#include "flux/cloud.h"
#include "zone_detector/zone_detector.h"

namespace solvane {
namespace filter {
namespace detection {

extern template bool within2d<flux::CartF>(const std::shared_ptr<const Zone3dBase>&, const flux::CartF&);
extern template bool within3d<flux::CartF>(const std::shared_ptr<const Zone3dBase>&, const flux::CartF&);
extern template ZoneDetector::ResultType
ZoneDetector::detect<flux::CartF, flux::CloudXYZI, ZoneDetector::PointTest<flux::CartF>>(
    const flux::CloudXYZI&, ZoneDetector::PointTest<flux::CartF>) const;

}  // namespace detection
}  // namespace filter
}  // namespace solvane
