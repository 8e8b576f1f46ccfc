/*
 * Emits the object code that the header's extern template declarations tell including files not to
 * generate, so dropping a definition here can leave their calls unresolved at link time.
 */
#include "zone_detector/zone_detector_flux.h"

namespace solvane {
namespace filter {
namespace detection {

template bool within2d<flux::CartF>(const std::shared_ptr<const Zone3dBase>&, const flux::CartF&);
template bool within3d<flux::CartF>(const std::shared_ptr<const Zone3dBase>&, const flux::CartF&);
template ZoneDetector::ResultType
ZoneDetector::detect<flux::CartF, flux::CloudXYZI, ZoneDetector::PointTest<flux::CartF>>(
    const flux::CloudXYZI&, ZoneDetector::PointTest<flux::CartF>) const;

}  // namespace detection
}  // namespace filter
}  // namespace solvane
