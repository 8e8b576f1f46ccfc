#pragma once
// Turns decoded clouds (Cartesian points and intensity) into PCL clouds of the viewer's point type.
//
// Output cloud: one point per finite input point, in input order; width = point count, height 1,
// dense. ring = the point's row of the organised input (the laser for the TCP family and the drivers:
// index / extent 1), 0 when the input is not organised. header.stamp is in MICROSECONDS (the input's
// nanosecond time stamp divided by 1000), header.seq the input's sequence (lower 32 bits),
// header.frame_id the input's sensor id.
//
// A converter made with keepGrid keeps an organised input's grid instead: width = columns, height = rows,
// one point per input point, a point with a non-finite coordinate written as NaN x, y, z, and the cloud dense
// only when no point is. An input that is not organised is converted as above.
#include <memory>

#include "flux/cloud.h"
#include "flux/signal.h"
#include "platform/pcl/point_cloud_fwd.h"

namespace solvane {
namespace modules {

class XYZI_PCL_Converter : public flux::Producer<PCL_PointCloudXYZIRPtr> {
 public:
  explicit XYZI_PCL_Converter(bool keepGrid = false) : keepGrid_(keepGrid) {}
  ~XYZI_PCL_Converter() override;

  // Converts and delivers on the caller's thread; nothing is done while nobody listens.
  void slot(flux::CloudXYZI cloud);

  // The conversion alone.
  static PCL_PointCloudXYZIRPtr convert(const flux::CloudXYZI& cloud, bool keepGrid = false);

 private:
  bool keepGrid_;
};

}  // namespace modules
}  // namespace solvane
