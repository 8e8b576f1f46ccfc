#include "platform/pcl/xyzi_pcl_converter.h"

#include <cmath>
#include <mutex>

#include "platform/pcl/point_types.h"

namespace solvane {
namespace modules {

XYZI_PCL_Converter::~XYZI_PCL_Converter() = default;

PCL_PointCloudXYZIRPtr XYZI_PCL_Converter::convert(const flux::CloudXYZI& cloud) {
  const auto& cart = cloud.column<flux::CartF>();
  const auto& inten = cloud.column<flux::IntensityF>();
  const std::size_t n = cloud.size();
  const auto& dim = cloud.part<flux::Dim<2, false>>();
  const bool organised = dim[1] > 0 && dim[0] * dim[1] == n;
  const std::uint64_t columns = organised ? dim[1] : 0;

  auto out = std::make_shared<PCL_PointCloudXYZIR>();
  out->points.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& c = cart[i];
    if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.z)) continue;
    PCL_PointXYZIR p;
    p.x = c.x;
    p.y = c.y;
    p.z = c.z;
    p.data[3] = 1.0f;
    p.intensity = inten[i].intensity;
    p.ring = static_cast<std::uint16_t>(organised ? i / columns : 0);
    out->points.push_back(p);
  }
  out->width = static_cast<std::uint32_t>(out->points.size());
  out->height = 1;
  out->is_dense = true;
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
  outputSignal(convert(cloud));
}

}  // namespace modules
}  // namespace solvane
