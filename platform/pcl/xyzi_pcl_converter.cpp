#include "platform/pcl/xyzi_pcl_converter.h"

#include <cmath>
#include <limits>
#include <mutex>

#include "platform/pcl/point_types.h"

namespace solvane {
namespace modules {

XYZI_PCL_Converter::~XYZI_PCL_Converter() = default;

PCL_PointCloudXYZIRPtr XYZI_PCL_Converter::convert(const flux::CloudXYZI& cloud, bool keepGrid) {
  const auto& cart = cloud.column<flux::CartF>();
  const auto& inten = cloud.column<flux::IntensityF>();
  const std::size_t n = cloud.size();
  const auto& dim = cloud.part<flux::Dim<2, false>>();
  const bool organised = dim[1] > 0 && dim[0] * dim[1] == n;
  const std::uint64_t columns = organised ? dim[1] : 0;
  const bool grid = keepGrid && organised;
  const float nan = std::numeric_limits<float>::quiet_NaN();

  auto out = std::make_shared<PCL_PointCloudXYZIR>();
  out->points.reserve(n);
  bool dense = true;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& c = cart[i];
    const bool finite = std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.z);
    if (!finite && !grid) continue;
    PCL_PointXYZIR p;
    p.x = finite ? c.x : nan;
    p.y = finite ? c.y : nan;
    p.z = finite ? c.z : nan;
    p.data[3] = 1.0f;
    p.intensity = inten[i].intensity;
    p.ring = static_cast<std::uint16_t>(organised ? i / columns : 0);
    out->points.push_back(p);
    dense = dense && finite;
  }
  if (grid) {
    out->width = static_cast<std::uint32_t>(dim[1]);
    out->height = static_cast<std::uint32_t>(dim[0]);
  } else {
    out->width = static_cast<std::uint32_t>(out->points.size());
    out->height = 1;
  }
  out->is_dense = dense;
  out->header.stamp = cloud.part<flux::TimeStamp>().timestamp / 1000u;
  out->header.seq = static_cast<std::uint32_t>(cloud.part<flux::Sequence>().sequence);
  out->header.frame_id = cloud.part<flux::SensorID>().sensorId;
  return out;
}

void XYZI_PCL_Converter::slot(flux::CloudXYZI cloud) {
  {
    std::lock_guard<std::mutex> lock(outputSignal.mutex());
    if (outputSignal.empty()) return;
  }
  outputSignal(convert(cloud, keepGrid_));
}

}  // namespace modules
}  // namespace solvane
