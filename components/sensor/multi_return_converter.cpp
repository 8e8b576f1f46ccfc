/*
 * Merges the three return clouds of one measurement into a single unorganised PCL cloud, index by
 * index. slot() skips the work when the output signal has no listener, otherwise it calls
 * convert() and emits the result on the same thread. Points with a NaN coordinate and repeated
 * positions are dropped, so output indexes do not match input indexes.
 */
#include "components/sensor/multi_return_converter.h"

#include <cmath>

#include "platform/pcl/point_types.h"

namespace solvane {
namespace modules {

namespace {

bool finite(const flux::CartF& p) { return !std::isnan(p.x) && !std::isnan(p.y) && !std::isnan(p.z); }

void append(PCL_PointCloudXYZIR& out, const flux::CartF& p, std::uint16_t ret) {
  PCL_PointXYZIR q;
  q.x = p.x;
  q.y = p.y;
  q.z = p.z;
  // PCL's fourth, homogeneous coordinate; it must be 1 for 4x4 transforms to apply their
  // translation.
  q.data[3] = 1.0f;
  q.intensity = static_cast<float>(ret);
  q.ring = ret;
  out.points.push_back(q);
}

}  // namespace

Multi_Return_XYZFjordI_PCL_Converter::~Multi_Return_XYZFjordI_PCL_Converter() = default;

// Exact comparison without tolerance. A NaN equals nothing, so a missing point never hides a later
// return.
bool Multi_Return_XYZFjordI_PCL_Converter::isEqual(const flux::CartF& a, const flux::CartF& b) {
  return a.x == b.x && a.y == b.y && a.z == b.z;
}

PCL_PointCloudXYZIRPtr Multi_Return_XYZFjordI_PCL_Converter::convert(const Cloud& max, const Cloud& first,
                                                                     const Cloud& last, bool maxOnly) {
  // size() checks that the max cloud's columns agree (MismatchedSlices otherwise).
  const std::size_t n = max.size();
  const auto& ms = max.column<flux::CartF>();
  const auto& fs = first.column<flux::CartF>();
  const auto& ls = last.column<flux::CartF>();
  // Never read past a shorter cloud.
  const std::size_t nf = std::min(n, static_cast<std::size_t>(fs.size()));
  const std::size_t nl = std::min(n, static_cast<std::size_t>(ls.size()));

  auto out = std::make_shared<PCL_PointCloudXYZIR>();
  out->points.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const flux::CartF& s = ms[i];
    if (finite(s)) append(*out, s, 0);
    if (maxOnly) continue;
    const flux::CartF* f = i < nf ? &fs[i] : nullptr;
    if (f && finite(*f) && !isEqual(*f, s)) append(*out, *f, 1);
    if (i < nl) {
      const flux::CartF& l = ls[i];
      // Example: max and first at (1,2,3) and last at (4,5,6) give two points, numbered 0 and 2. A
      // last return equal to either earlier one is dropped.
      if (finite(l) && !isEqual(l, s) && !(f && isEqual(l, *f))) append(*out, l, 2);
    }
  }
  out->width = static_cast<std::uint32_t>(out->points.size());
  out->height = 1;
  out->is_dense = true;
  out->sensor_orientation_ = Eigen::Quaternionf::Identity();
  out->sensor_origin_ = Eigen::Vector4f::Zero();
  out->header.seq = static_cast<std::uint32_t>(max.header().get<flux::Sequence>().sequence);
  // PCL stamps count microseconds, hence the division: 5000999 becomes 5000.
  out->header.stamp = max.header().get<flux::TimeStamp>().timestamp / 1000;
  out->header.frame_id = max.header().get<flux::SensorID>().sensorId;
  return out;
}

void Multi_Return_XYZFjordI_PCL_Converter::slot(Cloud max, Cloud first, Cloud last) {
  {
    // Released before the conversion, so listeners can connect or leave while it runs.
    std::lock_guard<std::mutex> lock(outputSignal.mutex());
    if (outputSignal.empty()) return;
  }
  auto cloud = convert(max, first, last, maxOnly_.load());
  outputSignal(cloud);
}

}  // namespace modules
}  // namespace solvane
