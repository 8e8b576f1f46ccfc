#pragma once
// Turns one synchronised triple of return clouds (max, first, last) of a three-return sensor into one PCL
// cloud for the "Return" display: each point carries its return number (0, 1, 2) as intensity and ring;
// a first or last return at the position of an earlier return of the same index is left out.
#include <atomic>

#include "flux/cloud.h"
#include "flux/signal.h"
#include "platform/pcl/point_cloud_fwd.h"

namespace solvane {
namespace modules {

class Multi_Return_XYZFjordI_PCL_Converter : public flux::Producer<PCL_PointCloudXYZIRPtr> {
 public:
  using Cloud = flux::CloudXYZFjordI;

  Multi_Return_XYZFjordI_PCL_Converter() = default;
  ~Multi_Return_XYZFjordI_PCL_Converter() override;

  // Converts and delivers on the caller's thread; nothing is done while nobody listens.
  void slot(Cloud max, Cloud first, Cloud last);
  // True: only the max return is written. Takes effect with the next triple.
  void setMaxReturn(bool maxOnly) { maxOnly_.store(maxOnly); }

  static bool isEqual(const flux::CartF& a, const flux::CartF& b);
  static PCL_PointCloudXYZIRPtr convert(const Cloud& max, const Cloud& first, const Cloud& last, bool maxOnly);

 private:
  std::atomic<bool> maxOnly_{false};
};

}  // namespace modules
}  // namespace solvane
