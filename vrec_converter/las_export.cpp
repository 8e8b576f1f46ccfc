// Frame writer of the LAS and LAZ export.
#include <cmath>
#include <cstdint>
#include <sstream>
#include <stdexcept>

#include "platform/pcl/point_types.h"
#include "vrec_converter/las/las_writer.h"
#include "vrec_converter/vrec_converter.h"

namespace solvane {

namespace {

// Recording time minus this is GPS time (s); LAS 1.2 adjusted standard GPS time is GPS time minus 1e9 s.
constexpr double kGpsEpochOffset = 315964782.0;
constexpr double kAdjustedGpsOffset = 1'000'000'000.0;
constexpr double kNanosecondsPerSecond = 1e9;

// The stored integer of a coordinate; a value the record cannot hold is an error, never a wrapped number.
std::int32_t storedCoordinate(float value, double scale) {
  const double steps = static_cast<double>(value) / scale;
  if (!(std::fabs(steps) < 2147483647.5)) {
    std::ostringstream text;
    text << "Coordinate " << value << " does not fit a LAS record at scale " << scale;
    throw std::runtime_error(text.str());
  }
  return las::quantize(static_cast<double>(value), scale);
}

// The float intensity truncated toward zero, low 16 bits kept.
std::uint16_t storedIntensity(float value) {
  if (!std::isfinite(value) || std::fabs(value) >= 9.0e18f) return 0;
  return static_cast<std::uint16_t>(static_cast<std::int64_t>(value) & 0xFFFF);
}

}  // namespace

void VrecConverter::writePointCloudToLas(const CloudPtr& cloud, double scale, bool compress) const {
  las::LasHeaderFields header;
  header.scale = scale;
  header.globalEncoding = 1;
  const std::string path = cloudPath() + (compress ? LAZ_EXTENSION : LAS_EXTENSION);
  las::LasWriter writer(path, header, compress ? las::LasWriter::Format::Laz : las::LasWriter::Format::Las);

  double t = frameTime_;
  if (t < kGpsEpochOffset) t = static_cast<double>(player_.getTimestamp()) / kNanosecondsPerSecond;
  const double gpsTime = t - kGpsEpochOffset - kAdjustedGpsOffset;

  for (const auto& p : cloud->points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) continue;
    las::LasRecord record;
    record.x = storedCoordinate(p.x, scale);
    record.y = storedCoordinate(p.y, scale);
    record.z = storedCoordinate(p.z, scale);
    record.intensity = storedIntensity(p.intensity);
    record.gpsTime = gpsTime;
    writer.write(record);
  }
  writer.close();
}

void VrecConverter::writeLasFrame(const CloudList& clouds, double scale, bool compress) {
  const auto& cloud = clouds.front();
  frameTime_ = static_cast<double>(cloud->header.stamp) / STAMP_UNITS_PER_SECOND;
  frameNumber_ = frameCount_;
  writeFrame("Failed to write LAS point cloud to disk", [&] { writePointCloudToLas(cloud, scale, compress); });
  ++frameCount_;
}

void VrecConverter::generateLasFiles(double scale, bool compress) {
  if (!(scale > 0) || !std::isfinite(scale)) throw std::runtime_error("LAS scale must be a positive number.");
  startConversion([this, scale, compress](const CloudList& clouds) { writeLasFrame(clouds, scale, compress); });
}

}  // namespace solvane
