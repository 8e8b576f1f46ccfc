/*
 * Registers one cloud onto another: non-finite points are removed, normals are obtained, both
 * clouds are optionally thinned, and the shared ICP runs on the prepared pair. align drives this
 * through prepare and computeNormals, whose route depends on the point type and the grid shape.
 * The result is applied to the source as it was set, not to the prepared copy. A converged result
 * also becomes the starting guess of the next align.
 */
#pragma once
// Member definitions of RegisterScans; included by the sources that instantiate it.
#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <type_traits>

#include <pcl/common/io.h>
#include <pcl/common/transforms.h>
#include <pcl/features/normal_3d_omp.h>
#include <pcl/filters/filter.h>
#include <pcl/search/kdtree.h>

#include "multi_lidar_cal/register_scans.h"
#include "multi_lidar_cal/sparse_graph_based_normals.h"

namespace solvane {
namespace calibration {
namespace detail {

template <typename PointT>
bool finiteXYZ(const PointT& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// The input itself when every point is finite; otherwise a fresh unorganised cloud of the finite points.
template <typename PointT>
typename pcl::PointCloud<PointT>::ConstPtr finitePoints(const typename pcl::PointCloud<PointT>::ConstPtr& in) {
  std::size_t first = 0;
  while (first < in->size() && finiteXYZ((*in)[first])) ++first;
  // Returning the same cloud keeps its rows and columns; a single NaN point flattens the grid,
  // which sends types without their own normals to the k-d tree route.
  if (first == in->size()) return in;
  auto out = std::make_shared<pcl::PointCloud<PointT>>();
  out->reserve(in->size());
  for (std::size_t i = 0; i < first; ++i) out->push_back((*in)[i]);
  for (std::size_t i = first + 1; i < in->size(); ++i) {
    if (finiteXYZ((*in)[i])) out->push_back((*in)[i]);
  }
  out->width = static_cast<std::uint32_t>(out->size());
  out->height = 1;
  return out;
}

// Appends each point with probability `ratio`; a new seed from the system's random device per call.
template <typename PointT>
void randomSubsample(const pcl::PointCloud<PointT>& in, pcl::PointCloud<PointT>& out, double ratio) {
  std::random_device device("default");
  // With a fresh seed each time, repeated aligns of the same input can differ slightly while
  // subsampling is on.
  std::mt19937 engine(device());
  if (ratio > 0.0) {
    // Capped because a ratio above 1 cannot keep more points than exist; 1000 points at 0.25
    // reserve room for 250.
    const double expected = std::min(double(in.size()), double(in.size()) * ratio);
    out.reserve(out.size() + static_cast<std::size_t>(expected));
  }
  for (const auto& p : in.points) {
    const double u = std::generate_canonical<double, 53>(engine);
    // The draw lies in [0, 1), so a ratio of 1 or more keeps every point and a negative one keeps
    // none.
    if (ratio >= u) out.push_back(p);
  }
  out.width = static_cast<std::uint32_t>(out.size());
  out.height = 1;
}

template <typename PointT>
bool organised(const pcl::PointCloud<PointT>& c) {
  // Both sides must exceed 2: a 2 by 500 cloud counts as unorganised.
  return c.height > 2 && c.width > 2;
}

}  // namespace detail

template <typename PointT>
RegisterScans<PointT>::RegisterScans() = default;

template <typename PointT>
RegisterScans<PointT>::~RegisterScans() {
  aligned_.reset();
  target_.reset();
  source_.reset();
}

template <typename PointT>
typename RegisterScans<PointT>::NormalCloudPtr RegisterScans<PointT>::computeSparseGraphBasedNormals(
    const CloudConstPtr& cloud) {
  pcl::SparseGraphBasedNormals<PointT, pcl::PointNormal> estimator;
  estimator.setUseAngleThreshold(true);
  estimator.setThresholdAngle(0.5236f);
  // These settings are fixed: the function is static, so normalSearchRadius and normalKSearch do
  // not reach this route.
  estimator.setKSearch(0);
  estimator.setRadiusSearch(0.2);
  estimator.setInputCloud(cloud);
  auto result = std::make_shared<pcl::PointCloud<pcl::PointNormal>>();
  estimator.compute(*result);

  // Away from the coordinate origin.
  for (std::size_t k = 0; k < result->size() && k < cloud->size(); ++k) {
    // Index k names the same point in both clouds only until the NaN removal below, so the turning
    // has to come first.
    auto& pn = (*result)[k];
    const Eigen::Vector3f n(pn.normal_x, pn.normal_y, pn.normal_z);
    const Eigen::Vector3f p = (*cloud)[k].getVector3fMap();
    // Clamped: exactly opposite vectors may round below -1, whose arc cosine would be NaN and skip the turn.
    // A zero or NaN normal still gives NaN and stays as it is.
    const float angle = std::acos(std::clamp(n.dot(p) / (n.norm() * p.norm()), -1.0f, 1.0f));
    // More than 90 degrees from the position vector means facing the origin: at point (0, 0, 5) a
    // normal of (0, 0, -1) gives pi and becomes (0, 0, 1).
    if (double(angle) > M_PI / 2.0) {
      pn.normal_x = -pn.normal_x;
      pn.normal_y = -pn.normal_y;
      pn.normal_z = -pn.normal_z;
    }
  }
  // Adds the coordinates, which the estimator leaves unwritten; the normals stay, as only shared
  // fields are copied. It copies by index, so it must precede the compaction.
  pcl::copyPointCloud(*cloud, *result);
  pcl::Indices kept;
  pcl::removeNaNNormalsFromPointCloud(*result, *result, kept);
  return result;
}

template <typename PointT>
typename RegisterScans<PointT>::NormalCloudConstPtr RegisterScans<PointT>::computeNormals(
    const CloudConstPtr& cloud) const {
  if constexpr (std::is_same_v<PointT, pcl::PointNormal>) {
    return cloud;
  } else {
    if (detail::organised(*cloud)) return computeSparseGraphBasedNormals(cloud);
#ifdef __SANITIZE_THREAD__
    // The OpenMP runtime is not built with ThreadSanitizer, which would report every result of the region.
    pcl::NormalEstimationOMP<PointT, pcl::PointNormal> estimator(1);
#else
    pcl::NormalEstimationOMP<PointT, pcl::PointNormal> estimator(4);
#endif
    estimator.setSearchMethod(typename pcl::search::KdTree<PointT>::Ptr(new pcl::search::KdTree<PointT>(true)));
    estimator.setRadiusSearch(params_.normalSearchRadius);
    estimator.setKSearch(params_.normalKSearch);
    estimator.setInputCloud(cloud);
    auto out = std::make_shared<pcl::PointCloud<pcl::PointNormal>>();
    estimator.compute(*out);
    // Coordinates go in while the indices still match, before points with NaN normals are dropped.
    pcl::copyPointCloud(*cloud, *out);
    pcl::Indices kept;
    pcl::removeNaNNormalsFromPointCloud(*out, *out, kept);
    return out;
  }
}

template <typename PointT>
typename RegisterScans<PointT>::NormalCloudConstPtr RegisterScans<PointT>::prepare(const CloudConstPtr& cloud,
                                                                                  bool subsample) const {
  const CloudConstPtr finite = detail::finitePoints<PointT>(cloud);
  if (!subsample) return computeNormals(finite);
  // On a grid the normals come first, because thinning would destroy the rows and columns they are
  // computed from. Other clouds are thinned first, which saves normal estimates but draws each one
  // from sparser neighbours.
  if (detail::organised(*finite)) {
    const NormalCloudConstPtr normals = computeNormals(finite);
    auto out = std::make_shared<pcl::PointCloud<pcl::PointNormal>>();
    detail::randomSubsample(*normals, *out, params_.samplingRatio);
    return out;
  }
  auto thinned = std::make_shared<PointCloud>();
  detail::randomSubsample(*finite, *thinned, params_.samplingRatio);
  return computeNormals(thinned);
}

template <typename PointT>
bool RegisterScans<PointT>::align() {
  if (!source_ || !target_) return false;
  const bool subsample = detail::subsamplingOn(params_.samplingRatio);
  const NormalCloudConstPtr source = prepare(source_, subsample);
  const NormalCloudConstPtr target = prepare(target_, subsample);
  Eigen::Matrix4f result;
  double fitness = 0.0;
  if (!detail::runPointToPlaneIcp(source, target, params_, tSourceToTarget_, result, fitness)) return false;
  tSourceToTarget_ = result;
  fitness_ = fitness;
  aligned_ = std::make_shared<PointCloud>();
  // Moves the unfiltered, unthinned source, so the aligned cloud matches it index by index; the
  // last argument carries over the other fields too.
  pcl::transformPointCloud(*source_, *aligned_, tSourceToTarget_, true);
  return true;
}

}  // namespace calibration
}  // namespace solvane
