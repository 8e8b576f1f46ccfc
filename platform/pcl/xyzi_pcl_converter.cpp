/*
 * Copies a decoded cloud into PCL's point layout in one pass and sends the result to the
 * listeners. slot() looks for a listener before it calls convert(), which is static and keeps
 * nothing between calls. The grid is kept if it was asked for and the input's extents match its
 * point count; otherwise the non-finite points are dropped and the rest closes up.
 */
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
  // With extents 32 x 1000, 32000 points count as organised; 31999 would be taken as one flat row
  // with ring 0.
  const bool organised = dim[1] > 0 && dim[0] * dim[1] == n;
  const std::uint64_t columns = organised ? dim[1] : 0;
  const bool grid = keepGrid && organised;
  const float nan = std::numeric_limits<float>::quiet_NaN();

  auto out = std::make_shared<PCL_PointCloudXYZIR>();
  // Written in place, row after row (the row is the ring): this loop runs for every cloud of every sensor.
  out->points.resize(n);
  PCL_PointXYZIR* o = out->points.data();
  const std::size_t rows = organised ? dim[0] : 1;
  const std::size_t perRow = organised ? columns : n;
  bool dense = true;
  std::size_t i = 0;
  for (std::size_t row = 0; row < rows; ++row) {
    const auto ring = static_cast<std::uint16_t>(organised ? row : 0);
    for (std::size_t end = i + perRow; i < end; ++i) {
      const auto& c = cart[i];
      const bool finite = std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.z);
      // Skipping leaves o behind i, so later points fill the gap; with a grid both advance
      // together and cells keep their place.
      if (!finite && !grid) continue;
      o->x = finite ? c.x : nan;
      o->y = finite ? c.y : nan;
      o->z = finite ? c.z : nan;
      o->data[3] = 1.0f;
      o->intensity = inten[i].intensity;
      o->ring = ring;
      ++o;
      dense = dense && finite;
    }
  }
  // Cuts the unused tail: 10 inputs with 3 dropped leave 7 points.
  out->points.resize(static_cast<std::size_t>(o - out->points.data()));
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
    // The lock covers the check alone, so the mutex is not held during the conversion.
    std::lock_guard<std::mutex> lock(outputSignal.mutex());
    if (outputSignal.empty()) return;
  }
  outputSignal(convert(cloud, keepGrid_));
}

}  // namespace modules
}  // namespace solvane
