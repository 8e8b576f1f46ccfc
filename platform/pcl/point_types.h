#pragma once
// The viewer's PCL point types, registered with PCL.
// Code that runs PCL algorithms on them defines PCL_NO_PRECOMPILE (or includes the algorithms' impl headers).
#include <cstdint>

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <pcl/register_point_struct.h>

#include "platform/pcl/point_cloud_fwd.h"

namespace solvane {
namespace modules {

// x, y, z in metres (the fourth coordinate is 1), intensity, ring (laser row or return number).
struct EIGEN_ALIGN16 PCL_PointXYZIR {
  PCL_ADD_POINT4D;
  float intensity;
  std::uint16_t ring;
  PCL_MAKE_ALIGNED_OPERATOR_NEW
};

struct EIGEN_ALIGN16 PCL_PointXYZ {
  PCL_ADD_POINT4D;
  PCL_MAKE_ALIGNED_OPERATOR_NEW
};

}  // namespace modules
}  // namespace solvane

POINT_CLOUD_REGISTER_POINT_STRUCT(solvane::modules::PCL_PointXYZIR,
                                  (float, x, x)(float, y, y)(float, z, z)(float, intensity, intensity)(
                                      std::uint16_t, ring, ring))

POINT_CLOUD_REGISTER_POINT_STRUCT(solvane::modules::PCL_PointXYZ, (float, x, x)(float, y, y)(float, z, z))
