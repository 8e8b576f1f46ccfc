// Frame writers of the PCD, OFF and octree exports. The library's PCL code lives here.
#define PCL_NO_PRECOMPILE
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <locale>
#include <stdexcept>
#include <system_error>

#include <pcl/common/transforms.h>
#include <pcl/filters/filter.h>
#include <pcl/io/pcd_io.h>
#include <pcl/point_types.h>

#include "platform/pcl/point_types.h"
#include "vrec_converter/octree.h"
#include "vrec_converter/vrec_converter.h"

namespace solvane {

using modules::PCL_PointCloudXYZIR;
using modules::PCL_PointXYZIR;

namespace fs = std::filesystem;

namespace {

const char* const kPcdFailure = "Failed to write PCD point cloud to disk";
const char* const kOffFailure = "Failed to write OFF point cloud to disk";
const char* const kOctoFailure = "Failed to write Octo point cloud to disk";

// PCL's ASCII writer does not look at the state of its stream: read the file back and count the point lines
// after the header.
void checkPcdWritten(const std::string& path, std::size_t points) {
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string dataLine = "DATA ascii\n";
  const auto data = text.find(dataLine);
  const auto lines = data == std::string::npos
                         ? std::size_t(0)
                         : static_cast<std::size_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(data + dataLine.size()),
                                                               text.end(), '\n'));
  if (data == std::string::npos || lines != points || (points > 0 && text.back() != '\n'))
    throw pcl::IOException("Could not write " + path + " completely");
}

// The system's reason goes with the text (errno of the call that failed; errno is cleared before the file is
// opened).
[[noreturn]] void throwFileError(const char* text) {
  if (errno == 0) throw std::runtime_error(text);
  throw std::system_error(errno, std::generic_category(), text);
}

std::ofstream openOutput(const std::string& path, std::ios::openmode mode) {
  errno = 0;
  std::ofstream out(path, mode | std::ios::out | std::ios::trunc);
  if (!out.good()) throwFileError("Error: Cannot open file.");
  return out;
}

void checkStream(std::ofstream& out) {
  out.flush();
  const bool written = out.good();
  out.close();
  if (!written || out.fail()) throwFileError("Error: Cannot write file.");
}

}  // namespace

// ---------------------------------------------------------------- PCD

std::string VrecConverter::uniquePcdPath() {
  const std::string base = cloudPath();
  std::string path = base + PCD_EXTENSION;
  for (unsigned n = 1; pcdNames_.count(path); ++n) path = base + "_" + std::to_string(n) + PCD_EXTENSION;
  pcdNames_.insert(path);
  return path;
}

void VrecConverter::writePcd(const PCL_PointCloudXYZIR& cloud, const std::string& path) const {
  pcl::PCDWriter writer;
  if (writer.writeASCII(path, cloud, 8) != 0) throw pcl::IOException("Error: Cannot open file.");
  checkPcdWritten(path, cloud.size());
}

void VrecConverter::writePointCloudToPcd(const CloudPtr& cloud) const {
  writePcd(*cloud, cloudPath() + PCD_EXTENSION);
}

void VrecConverter::writePcdFrame(const CloudList& clouds) {
  errno = 0;
  try {
    if (!fs::is_directory(inputPath_)) {
      const auto& cloud = clouds.front();
      frameNumber_ = cloud->header.stamp;
      writePcd(*cloud, uniquePcdPath());
      ++frameCount_;
      return;
    }
    PCL_PointCloudXYZIR merged;
    merged.header.seq = 0;
    merged.height = 1;
    merged.is_dense = true;
    merged.sensor_origin_ = Eigen::Vector4f::Zero();
    merged.sensor_orientation_ = Eigen::Quaternionf::Identity();
    std::uint64_t stampSum = 0;
    for (const auto& cloud : clouds) {
      const auto transform = transforms_.find(cloud->header.frame_id);
      if (transform == transforms_.end())
        throw std::runtime_error("Transform not found for " + cloud->header.frame_id);
      PCL_PointCloudXYZIR copy;
      pcl::transformPointCloud(*cloud, copy, transform->second, true);
      merged.points.insert(merged.points.end(), copy.points.begin(), copy.points.end());
      merged.is_dense = merged.is_dense && copy.is_dense;
      stampSum += cloud->header.stamp;
    }
    merged.width = static_cast<std::uint32_t>(merged.points.size());
    merged.header.stamp = stampSum / clouds.size();
    frameNumber_ = merged.header.stamp;
    writePcd(merged, uniquePcdPath());
    ++frameCount_;
  } catch (const pcl::IOException& e) {
    // PCL's text says only what it did: the reason is the failed call's.
    const int error = errno;
    throwWriteFailure(kPcdFailure, error != 0 ? std::strerror(error) : e.what(), e.what());
  }
}

// ---------------------------------------------------------------- OFF

void VrecConverter::writePointCloudToOff(const CloudPtr& cloud) const {
  PCL_PointCloudXYZIR finite;
  pcl::Indices kept;
  pcl::removeNaNFromPointCloud(*cloud, finite, kept);
  std::ofstream out = openOutput(cloudPath() + OFF_EXTENSION, std::ios::out);
  out.imbue(std::locale::classic());
  out << "OFF\n" << finite.size() << " 0 0\n";
  for (const auto& p : finite.points)
    out << static_cast<double>(p.x) << ' ' << static_cast<double>(p.y) << ' ' << static_cast<double>(p.z) << '\n';
  checkStream(out);
}

void VrecConverter::writeOffFrame(const CloudList& clouds) {
  frameNumber_ = frameCount_;
  writeFrame(kOffFailure, [&] { writePointCloudToOff(clouds.front()); });
  ++frameCount_;
}

// ---------------------------------------------------------------- octree

void VrecConverter::writePointCloudToOcto(const CloudPtr& cloud, double normalRadius, double angleThreshold,
                                          double resolution) const {
  // The node stream keeps occupancy only: the normals a leaf fuses never reach the file, so none are
  // estimated. The points go in as the estimator would hand them on: all of an organised cloud, none of
  // another (an empty file).
  (void)normalRadius;
  (void)angleThreshold;
  const PCL_PointCloudXYZIR none;
  if (cloud->height < 2) PCL_ERROR("[pcl::SparseGraphBasedNormals::initCompute] Need an organized cloud.\n");
  const PCL_PointCloudXYZIR& points = cloud->height < 2 ? none : *cloud;

  // The farthest point by its distance; the range is the length of its homogeneous vector, so no point of
  // the cloud lies beyond it.
  double maxRange = std::numeric_limits<double>::quiet_NaN();
  float farthest = -1;
  for (const auto& p : cloud->points) {
    if (!cloud->is_dense && !(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z))) continue;
    const float d = p.getVector3fMap().norm();
    if (d > farthest) {
      farthest = d;
      maxRange = p.getVector4fMap().norm();
    }
  }

  const octomap::SolvaneOcTree tree(resolution);
  std::ofstream out = openOutput(cloudPath() + OCTO_EXTENSION, std::ios::binary);
  tree.writeInsertedNodeStream(points, Eigen::Vector3f::Zero(), maxRange, true, out);
  checkStream(out);
}

void VrecConverter::writeOctoFrame(const CloudList& clouds, double normalRadius, double angleThreshold,
                                   double resolution) {
  frameNumber_ = frameCount_;
  writeFrame(kOctoFailure,
             [&] { writePointCloudToOcto(clouds.front(), normalRadius, angleThreshold, resolution); });
  ++frameCount_;
}

}  // namespace solvane
