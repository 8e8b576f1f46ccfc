/*
 * Pins the sizes of the two point types at compile time.
 */
#include "platform/pcl/point_types.h"

namespace solvane {
namespace modules {

// 16 + 4 + 2 = 22 bytes, padded to 32 by the 16-byte alignment.
static_assert(sizeof(PCL_PointXYZIR) == 32, "PCL_PointXYZIR layout");
static_assert(sizeof(PCL_PointXYZ) == 16, "PCL_PointXYZ layout");

}  // namespace modules
}  // namespace solvane
