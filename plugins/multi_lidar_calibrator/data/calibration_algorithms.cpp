#include "plugins/multi_lidar_calibrator/data/calibration_algorithms.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <Eigen/Eigenvalues>
#include <Eigen/QR>
#include <pcl/common/io.h>
#include <pcl/kdtree/kdtree_flann.h>

#include "platform/pcl/point_types.h"
#include "platform/plane_fitting/ransac_plane_fitting_algorithm.h"

namespace solvane {
namespace calibration {

namespace {

using Cloud = FusedCloudGenerator::PointCloud;

std::shared_ptr<Cloud> deepCopy(const FusedCloudGenerator::CloudConstPtr& cloud) {
  return cloud ? std::make_shared<Cloud>(*cloud) : std::shared_ptr<Cloud>();
}

// The world cloud with normals of a set of sensors, decimated.
FusedCloudGenerator::NormalCloudPtr worldNormals(const RefinementInput& input, const QSet<QString>& ids,
                                                 const QSharedPointer<const FusedCloudGenerator::CloudTable>& clouds) {
  FusedCloudGenerator gen(SensorList(), nullptr, clouds, {});
  gen.setPoseSnapshot(input.poses);
  for (const QString& id : ids) gen.addSensor(id);
  FusedCloudGenerator::CloudPtr cloud;
  FusedCloudGenerator::NormalCloudPtr normals;
  gen.getFusedCloudInWorld(cloud, normals, true, point_cloud_downsample);
  if (!normals) normals = std::make_shared<FusedCloudGenerator::NormalCloud>();
  // Rays that met nothing (the sky, beyond the range) are no points: only the others are registered.
  auto points = std::make_shared<FusedCloudGenerator::NormalCloud>();
  points->reserve(normals->size());
  for (const auto& p : normals->points)
    if (std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) points->push_back(p);
  // Points without a usable normal make the point-to-plane error meaningless: refuse rather than "converge".
  if (cloud && !cloud->empty()) {
    std::size_t usable = 0;
    for (const auto& p : points->points) {
      const float n = std::sqrt(p.normal_x * p.normal_x + p.normal_y * p.normal_y + p.normal_z * p.normal_z);
      if (std::isfinite(n) && std::abs(n - 1.0f) < 0.01f) ++usable;
    }
    if (usable < 3 || usable * 2 < points->size())
      throw std::runtime_error("The clouds have no usable normals; the refinement cannot run.");
  }
  return points;
}

}  // namespace

FusedCloudGenerator::CloudPtr point_cloud_downsample(FusedCloudGenerator::CloudConstPtr cloud) {
  if (!cloud) return std::make_shared<Cloud>();
  const std::uint32_t w = cloud->width, h = cloud->height;
  const std::uint32_t colStep = w / 10000 + 1, rowStep = h / 10000 + 1;
  if (colStep == 1 && rowStep == 1) return std::make_shared<Cloud>(*cloud);
  auto out = std::make_shared<Cloud>();
  out->header = cloud->header;
  out->is_dense = cloud->is_dense;
  out->sensor_origin_ = cloud->sensor_origin_;
  out->sensor_orientation_ = cloud->sensor_orientation_;
  out->width = w / colStep;
  out->height = h / rowStep;
  out->points.reserve(std::size_t(out->width) * out->height);
  for (std::uint32_t j = 0; j < out->height; ++j)
    for (std::uint32_t l = 0; l < out->width; ++l)
      out->points.push_back(cloud->points[std::size_t(j * rowStep) * w + l * colStep]);
  return out;
}

bool floorPoseFromSelection(const FusedCloudGenerator::CloudConstPtr& cloud, const std::vector<int>& indices,
                            solvane::Pose& pose) {
  if (indices.empty() || !cloud || cloud->empty()) return false;
  std::vector<int> inside;
  inside.reserve(indices.size());
  for (int i : indices)
    if (i >= 0 && std::size_t(i) < cloud->size()) inside.push_back(i);
  if (inside.empty()) return false;
  modules::RansacPlaneFittingAlgorithm fitting;
  auto copy = deepCopy(cloud);
  std::vector<int> inliers;
  Eigen::VectorXf coefficients;
  if (!fitting.fitPlaneUsingRANSAC(copy, inside, inliers, coefficients, "")) return false;
  solvane::Pose result;
  if (!fitting.getTransformFromPlaneToXY(coefficients, result)) return false;
  pose = result;
  return true;
}

bool floorPoseFromZBand(const FusedCloudGenerator::CloudConstPtr& cloud, float zMin, float zMax, solvane::Pose& pose) {
  if (!cloud) return false;
  modules::RansacPlaneFittingAlgorithm fitting;
  fitting.setZRange(zMin, zMax);
  auto copy = deepCopy(cloud);
  std::vector<int> band = fitting.filter(copy, "z");
  if (band.empty()) return false;
  std::vector<int> inliers;
  Eigen::VectorXf coefficients;
  if (!fitting.fitPlaneUsingRANSAC(copy, band, inliers, coefficients, "Z")) return false;
  solvane::Pose result;
  if (!fitting.getTransformFromPlaneToXY(coefficients, result)) return false;
  pose = result;
  return true;
}

solvane::Pose poseFromPointPairs(const FusedCloudGenerator::CloudConstPtr& first,
                                 const std::vector<std::vector<int>>& firstGroups,
                                 const FusedCloudGenerator::CloudConstPtr& second,
                                 const std::vector<std::vector<int>>& secondGroups) {
  auto a = std::make_shared<pcl::PointCloud<pcl::PointXYZ>>();
  auto b = std::make_shared<pcl::PointCloud<pcl::PointXYZ>>();
  if (first) pcl::copyPointCloud(*first, *a);
  if (second) pcl::copyPointCloud(*second, *b);
  modules::RansacPlaneFittingAlgorithm fitting;
  Eigen::Matrix4f m = Eigen::Matrix4f::Identity();
  fitting.estimateRigidTransformFromPointPairs(a, firstGroups, b, secondGroups, m);
  return solvane::Pose(m.block<3, 1>(0, 3), Eigen::Quaternionf(Eigen::Matrix3f(m.block<3, 3>(0, 0))), 0);
}

namespace {

// The nearest reference point of `q` and the distance of `q` from the point and from its tangent plane (signed:
// positive beyond the surface as the sensor that saw the point looks at it; its normals face away from it).
struct Nearest {
  const pcl::PointNormal* point = nullptr;
  float distance = std::numeric_limits<float>::infinity();
  float offPlane = std::numeric_limits<float>::infinity();
  float side = 0.0f;
  // Behind the reference's surface, out of the reference's sight: neither fits nor contradicts it.
  bool hidden() const { return side > float(kFitTolerance); }
  // A surface turned well away from the one of `normal` (the point's own, facing away from its sensor): near it
  // at an edge or a corner (the top and the side of a car), not on it. Either normal missing: nothing to tell.
  bool facesOtherWay(const Eigen::Vector3f& normal) const {
    const Eigen::Vector3f n = point->getNormalVector3fMap();
    return n.squaredNorm() > 0.25f && normal.squaredNorm() > 0.25f && std::isfinite(normal.squaredNorm()) &&
           n.dot(normal) < kSameSurfaceCosine * std::sqrt(n.squaredNorm() * normal.squaredNorm());
  }
};

Nearest nearestOf(const pcl::KdTreeFLANN<pcl::PointNormal>& tree, const FusedCloudGenerator::NormalCloud& target,
                  const Eigen::Vector3f& q) {
  Nearest n;
  pcl::PointNormal query;
  query.getVector3fMap() = q;
  std::vector<int> index(1);
  std::vector<float> squared(1);
  if (tree.nearestKSearch(query, 1, index, squared) < 1) return n;
  n.point = &target[std::size_t(index[0])];
  n.distance = std::sqrt(squared[0]);
  // A point whose normal failed has no tangent plane: the distance to the point itself counts.
  const Eigen::Vector3f normal = n.point->getNormalVector3fMap();
  n.side = normal.squaredNorm() > 0.25f ? normal.dot(q - n.point->getVector3fMap()) : 0.0f;
  n.offPlane = normal.squaredNorm() > 0.25f ? std::abs(n.side) : n.distance;
  return n;
}

// How far `t` moves the points along directions their surfaces do not fix. Each point with the normal of its
// surface constrains the motions that move it off that surface: the point-to-plane matrix of the points (rotations
// about their centroid, scaled by their spread so that both halves are in metres of point motion), normalised by
// their count, has a small eigenvalue along each direction few of the surfaces face.
// Only the directions the ICP was free to move along count: a locked axis is held, not slid along (its turns are
// about the world's origin, so a free turn also moves the centroid).
void measureUnfixedMotion(const std::vector<Eigen::Vector3f>& before, const std::vector<Eigen::Vector3f>& normals,
                          const Eigen::Matrix4f& t, const IcpParameters& axes, RefinementFit& fit) {
  if (before.empty()) return;
  Eigen::Vector3d c = Eigen::Vector3d::Zero();
  for (const auto& p : before) c += p.cast<double>();
  c /= double(before.size());
  double spread = 0.0;
  for (const auto& p : before) spread += (p.cast<double>() - c).squaredNorm();
  spread = std::sqrt(spread / double(before.size()));
  if (!(spread > 1e-6)) spread = 1.0;
  Eigen::Matrix<double, 6, 6> h = Eigen::Matrix<double, 6, 6>::Zero();
  for (std::size_t i = 0; i < before.size(); ++i) {
    const Eigen::Vector3d n = normals[i].cast<double>();
    Eigen::Matrix<double, 6, 1> j;
    j << (before[i].cast<double>() - c).cross(n) / spread, n;
    h.noalias() += j * j.transpose();
  }
  h /= double(before.size());
  // The motion as a turn about the centroid and the centroid's shift.
  const Eigen::Matrix3d r = t.block<3, 3>(0, 0).cast<double>();
  const Eigen::Vector3d u = t.block<3, 1>(0, 3).cast<double>();
  const Eigen::AngleAxisd turn(r);
  Eigen::Matrix<double, 6, 1> motion;
  motion << turn.axis() * turn.angle() * spread, r * c + u - c;
  // The free motions in the same terms: a shift along a free axis, a turn about a free axis through the origin.
  const bool shifts[] = {axes.enableTranslationX, axes.enableTranslationY, axes.enableTranslationZ};
  const bool turns[] = {axes.enableRotationX, axes.enableRotationY, axes.enableRotationZ};
  Eigen::Matrix<double, 6, Eigen::Dynamic> free(6, 0);
  for (int k = 0; k < 3; ++k) {
    const Eigen::Vector3d e = Eigen::Vector3d::Unit(k);
    Eigen::Matrix<double, 6, 1> column;
    if (turns[k]) {
      column << e * spread, e.cross(c);
      free.conservativeResize(Eigen::NoChange, free.cols() + 1);
      free.col(free.cols() - 1) = column;
    }
    if (shifts[k]) {
      column << Eigen::Vector3d::Zero(), e;
      free.conservativeResize(Eigen::NoChange, free.cols() + 1);
      free.col(free.cols() - 1) = column;
    }
  }
  fit.weakestConstraint = 1.0;
  fit.unfixedMotion = 0.0;
  fit.unfixedTurn = fit.unfixedShift = Eigen::Vector3d::Zero();
  if (free.cols() == 0) return;
  const Eigen::MatrixXd basis = Eigen::HouseholderQR<Eigen::MatrixXd>(free).householderQ() *
                                Eigen::MatrixXd::Identity(6, free.cols());
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(basis.transpose() * h * basis);
  fit.weakestConstraint = std::max(0.0, eigen.eigenvalues()[0]);
  Eigen::Matrix<double, 6, 1> unfixed = Eigen::Matrix<double, 6, 1>::Zero();
  for (Eigen::Index k = 0; k < eigen.eigenvalues().size(); ++k)
    if (eigen.eigenvalues()[k] < kMinimumConstraint) {
      const Eigen::Matrix<double, 6, 1> direction = basis * eigen.eigenvectors().col(k);
      unfixed += direction.dot(motion) * direction;
    }
  fit.unfixedMotion = unfixed.norm();
  fit.unfixedTurn = unfixed.head<3>();
  fit.unfixedShift = unfixed.tail<3>();
}

}  // namespace

RefinementFit measureFit(const FusedCloudGenerator::NormalCloud& source,
                         const std::shared_ptr<const FusedCloudGenerator::NormalCloud>& target, const Eigen::Matrix4f& t,
                         double correspondenceDistance, const IcpParameters& axes) {
  RefinementFit fit;
  std::vector<float> misses;
  std::vector<Eigen::Vector3f> fittingBefore, fittingNormals;
  std::size_t fitting = 0, fittedBefore = 0, overlapBeforeFitting = 0, overlapBeforeFittingAfter = 0,
              overlapBeforeFittingStaying = 0, compared = 0;
  double moved = 0.0;
  pcl::KdTreeFLANN<pcl::PointNormal> tree;
  const bool haveTarget = target && !target->empty();
  if (haveTarget) tree.setInputCloud(target);
  const Eigen::Affine3f move(t);
  // In the overlap at a pose: near a reference point, not behind its surface, on a surface that faces its way.
  auto inOverlap = [&](const Nearest& n, const Eigen::Vector3f& normal) {
    return n.point && n.distance <= correspondenceDistance && !n.hidden() && !n.facesOtherWay(normal);
  };
  for (const pcl::PointNormal& p : source.points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) continue;
    ++fit.points;
    if (!haveTarget) continue;
    const Eigen::Vector3f normal = p.getNormalVector3fMap();
    // Each pose is judged on the overlap found at either.
    const Nearest before = nearestOf(tree, *target, p.getVector3fMap());
    const bool overlapBefore = inOverlap(before, normal);
    const bool fitsBefore = overlapBefore && before.offPlane <= kFitTolerance;
    const Nearest after = nearestOf(tree, *target, move * p.getVector3fMap());
    fit.largestMotion = std::max(fit.largestMotion, double((move * p.getVector3fMap() - p.getVector3fMap()).norm()));
    const bool overlapAfter = inOverlap(after, move.linear() * normal);
    const bool fitsAfter = overlapAfter && after.offPlane <= kFitTolerance;
    if (overlapBefore || overlapAfter) {
      moved += (move * p.getVector3fMap() - p.getVector3fMap()).squaredNorm();
      ++compared;
    }
    if (overlapBefore && overlapAfter) ++fit.overlapAtBoth;
    if (overlapBefore) {
      ++fit.overlapBefore;
      if (fitsBefore) ++overlapBeforeFitting;
      if (fitsBefore && overlapAfter) ++overlapBeforeFittingStaying;
      if (fitsAfter) ++overlapBeforeFittingAfter;
    }
    if (!overlapAfter) continue;
    ++fit.overlap;
    if (fitsBefore) ++fittedBefore;
    if (!fitsAfter) {
      misses.push_back(after.distance);
      continue;
    }
    ++fitting;
    if (after.point->getNormalVector3fMap().squaredNorm() <= 0.25f) continue;
    fittingBefore.push_back(p.getVector3fMap());
    fittingNormals.push_back(after.point->getNormalVector3fMap());
  }
  if (compared > 0) fit.overlapMotion = std::sqrt(moved / double(compared));
  if (fit.overlapBefore > 0) {
    fit.overlapBeforeFitting = double(overlapBeforeFitting) / double(fit.overlapBefore);
    fit.overlapBeforeFittingAfter = double(overlapBeforeFittingAfter) / double(fit.overlapBefore);
    fit.overlapBeforeFittingStaying = double(overlapBeforeFittingStaying) / double(fit.overlapBefore);
  }
  if (fit.overlap == 0) return fit;
  fit.fittingShare = double(fitting) / double(fit.overlap);
  fit.fittingShareBefore = double(fittedBefore) / double(fit.overlap);
  if (!misses.empty()) {
    auto middle = misses.begin() + std::ptrdiff_t(misses.size() / 2);
    std::nth_element(misses.begin(), middle, misses.end());
    fit.medianDistance = double(*middle);
  }
  measureUnfixedMotion(fittingBefore, fittingNormals, t, axes, fit);
  return fit;
}

namespace {

// The rays of one sensor by direction, in bins of kBin radians of azimuth and elevation.
class SightLines {
 public:
  static constexpr float kBin = float(M_PI / 360.0);         // half a degree
  // Rays this close in direction to a point are looked at: wide enough that a sensor sharing a patch of floor puts
  // enough points on the reference's rays to tell.
  static constexpr float kOnRay = float(0.4 * M_PI / 180);

  SightLines(const FusedCloudGenerator::PointCloud& cloud, const solvane::Pose& pose)
      : toSensor_(solvane::poseToAffine3f(pose).inverse()), heads_(std::size_t(kColumns) * kRows, -1) {
    for (const auto& p : cloud.points) {
      const Eigen::Vector3f v = p.getVector3fMap();
      const float range = v.norm();
      if (!std::isfinite(range) || range < 1e-3f) continue;
      const Eigen::Vector3f d = v / range;
      const std::size_t bin = binOf(d);
      rays_.push_back({d, range, heads_[bin]});
      heads_[bin] = int(rays_.size() - 1);
    }
  }

  // Whether the reference's rays within the cone of `q` (world; `normal`, world, its surface's, or zero) passed
  // its place. Each ray is judged where it crosses the point's surface, not at the point's range: a ray a fraction
  // of a degree beside a point of a ceiling it grazes 20 m out meets the ceiling metres beyond the point, and that is
  // where the point's surface is. -1: no ray crosses it; 0: some ray ended at or before its crossing (at a depth
  // edge the rays past the edge go on); 1: every one went on beyond it by more than the point's depth tolerance,
  // the least of them by `beyond` metres.
  int seenThrough(const Eigen::Vector3f& q, const Eigen::Vector3f& normal, float& beyond) const {
    const Eigen::Vector3f v = toSensor_ * q;
    const float range = v.norm();
    if (!(range > 1e-3f)) return -1;
    const Eigen::Vector3f d = v / range;
    const int column = columnOf(d), row = rowOf(d);
    // Columns narrow towards the poles: reach as many as the cone spans at the steepest row searched.
    const float steepest = std::abs(std::asin(std::clamp(d.z(), -1.0f, 1.0f))) + kOnRay;
    const float narrowest = std::cos(std::min(float(M_PI / 2), steepest));
    const int span = narrowest * kBin * float(kColumns / 2) > kOnRay
                         ? std::max(1, int(std::ceil(kOnRay / (kBin * narrowest))))
                         : kColumns / 2;
    // Where a ray crosses the point's surface (its tangent plane; without a normal, the plane facing the ray).
    const Eigen::Vector3f n = toSensor_.linear() * normal;
    const bool plane = n.squaredNorm() > 0.25f && std::isfinite(n.squaredNorm());
    const float cone = std::cos(kOnRay), tolerance = 0.3f + 0.1f * range;
    int seen = -1;
    for (int r = std::max(0, row - 1); r <= std::min(kRows - 1, row + 1); ++r)
      for (int c = column - span; c <= column + span; ++c)
        for (int i = heads_[std::size_t(r) * kColumns + std::size_t((c + kColumns) % kColumns)]; i >= 0;
             i = rays_[std::size_t(i)].next) {
          const Ray& ray = rays_[std::size_t(i)];
          if (ray.direction.dot(d) < cone) continue;
          const float along = plane ? n.dot(ray.direction) : 1.0f;
          if (std::abs(along) < 1e-3f) continue;
          const float crossing = plane ? n.dot(v) / along : ray.direction.dot(v);
          if (!(crossing > 0.0f)) continue;
          // A ray in the cone that met something at or before the point's surface: the point may be there (at a
          // depth edge the rays on the far side of the edge pass on).
          const float past = ray.range - crossing;
          if (past <= tolerance) return 0;
          beyond = seen < 0 ? past : std::min(beyond, past);
          seen = 1;
        }
    return seen;
  }

 private:
  static constexpr int kColumns = 720, kRows = 360;
  struct Ray {
    Eigen::Vector3f direction;
    float range;
    int next;
  };
  static int columnOf(const Eigen::Vector3f& d) {
    return std::clamp(int((std::atan2(d.y(), d.x()) + float(M_PI)) / kBin), 0, kColumns - 1);
  }
  static int rowOf(const Eigen::Vector3f& d) {
    return std::clamp(int((std::asin(std::clamp(d.z(), -1.0f, 1.0f)) + float(M_PI / 2)) / kBin), 0, kRows - 1);
  }
  static std::size_t binOf(const Eigen::Vector3f& d) { return std::size_t(rowOf(d)) * kColumns + std::size_t(columnOf(d)); }

  Eigen::Affine3f toSensor_;
  std::vector<int> heads_;
  std::vector<Ray> rays_;
};

}  // namespace

void measureSightLines(const FusedCloudGenerator::NormalCloud& source, const Eigen::Matrix4f& t,
                       const std::vector<std::pair<FusedCloudGenerator::CloudConstPtr, solvane::Pose>>& references,
                       RefinementFit& fit) {
  std::vector<SightLines> sights;
  for (const auto& [cloud, pose] : references)
    if (cloud) sights.emplace_back(*cloud, pose);
  if (sights.empty()) return;
  const Eigen::Affine3f move(t);
  std::vector<float> gaps;
  for (const pcl::PointNormal& p : source.points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) continue;
    const Eigen::Vector3f q = move * p.getVector3fMap();
    const Eigen::Vector3f normal = move.linear() * p.getNormalVector3fMap();
    int seen = -1;
    float beyond = 0.0f, widest = 0.0f;
    for (const SightLines& s : sights) {
      const int here = s.seenThrough(q, normal, beyond);
      if (here > 0) widest = std::max(widest, beyond);
      seen = std::max(seen, here);
    }
    if (seen < 0) continue;
    ++fit.onReferenceRays;
    if (seen == 0) continue;
    ++fit.seenThrough;
    gaps.push_back(widest);
  }
  if (!gaps.empty()) {
    auto middle = gaps.begin() + std::ptrdiff_t(gaps.size() / 2);
    std::nth_element(gaps.begin(), middle, gaps.end());
    fit.seenBeyond = double(*middle);
  }
}

RefinementVerdict judgeFit(const RefinementFit& fit) {
  if (fit.points == 0) return RefinementVerdict::NoPoints;
  if (fit.overlap < kMinimumOverlapPoints) return RefinementVerdict::NoOverlap;
  // Seen through first: it proves the result wrong, where a slide only leaves it open.
  if (fit.seenThrough > kMaximumSeenThrough * double(fit.onReferenceRays)) return RefinementVerdict::SeenThrough;
  if (fit.unfixedMotion > kMaximumUnfixedMotion) return RefinementVerdict::Unconstrained;
  if (fit.fittingShare < kMinimumFittingShare) return RefinementVerdict::PoorFit;
  // A result that moved no point by more than half the fit's tolerance can fit a few of them worse at its edge
  // only; one that moved the overlap's points little may still have turned the rest of the cloud about them.
  if (fit.largestMotion <= kFitTolerance / 2) return RefinementVerdict::Accepted;
  // Before and after are compared on points of the overlap at either pose, which the other pose may hide or leave
  // far from the reference; too few points at both and the result fits better on almost any of them.
  if (fit.overlapAtBoth < kMinimumOverlapPoints) return RefinementVerdict::SharedTooLittle;
  if (fit.fittingShare < fit.fittingShareBefore) return RefinementVerdict::WorseFit;
  // The overlap before was picked by the pose before: a share of it that fitted that pose by chance may fit the
  // result a little worse while staying on the reference. Its drop is borne where the overlap after gained several
  // times as much and next to none of what fitted before left the overlap.
  const double drop = fit.overlapBeforeFitting - fit.overlapBeforeFittingAfter;
  if (drop <= 0.0) return RefinementVerdict::Accepted;
  const double left = fit.overlapBeforeFitting - fit.overlapBeforeFittingStaying;
  const double gain = fit.fittingShare - fit.fittingShareBefore;
  if (left > kMaximumStartOverlapLeaving || drop * kStartOverlapGainPerDrop > gain) return RefinementVerdict::WorseFit;
  return RefinementVerdict::Accepted;
}

IcpParameters refinementIcpParameters() {
  IcpParameters p;
  p.transformationEpsilon = 1e-6;
  p.maximumIterations = 100;
  p.useReciprocalCorrespondences = true;
  p.maxCorrespondenceDistance = 1.0;
  p.samplingRatio = 1.0;
  p.normalSearchRadius = 5.0;
  p.normalKSearch = 0;
  return p;
}

RefinementResult refineSecondaryPose(const RefinementInput& input, const std::function<bool()>& cancelled) {
  RefinementResult result;
  const solvane::Pose secondaryPose = input.poses.value(input.secondaryId, solvane::Pose());
  result.pose = result.found = secondaryPose;
  auto stop = [&] { return cancelled && cancelled(); };
  const auto clouds = QSharedPointer<const FusedCloudGenerator::CloudTable>::create(input.clouds);

  RegisterScans<pcl::PointNormal> registration;
  const auto source = worldNormals(input, QSet<QString>{input.secondaryId}, clouds);
  registration.setSourceCloud(source);
  if (stop()) return result.cancelled = true, result;
  const auto target = worldNormals(input, input.referenceIds, clouds);
  registration.setTargetCloud(target);
  if (stop()) return result.cancelled = true, result;
  registration.setIcpParameters(input.parameters);
  registration.setTSourceToTarget(Eigen::Matrix4f::Identity());
  Eigen::Matrix4f t = Eigen::Matrix4f::Identity();
  if (registration.align()) {
    t = registration.getTSourceToTarget();
    result.converged = true;
  }
  if (stop()) return result.cancelled = true, result;
  result.fit = measureFit(*source, target, t, input.parameters.maxCorrespondenceDistance, input.parameters);
  std::vector<std::pair<FusedCloudGenerator::CloudConstPtr, solvane::Pose>> references;
  for (const QString& id : input.referenceIds)
    references.emplace_back(input.clouds.value(id), input.poses.value(id, solvane::Pose()));
  measureSightLines(*source, t, references, result.fit);
  if (stop()) return result.cancelled = true, result;
  result.verdict = result.fit.points == 0   ? RefinementVerdict::NoPoints
                   : !result.converged      ? RefinementVerdict::NoSolution
                                            : judgeFit(result.fit);
  result.accepted = result.verdict == RefinementVerdict::Accepted;
  if (!result.converged) return result;
  const Eigen::Matrix4f m = t * solvane::poseToTransform(secondaryPose);
  Eigen::Matrix3f r = m.block<3, 3>(0, 0);
  result.found = solvane::Pose(m.block<3, 1>(0, 3), Eigen::Quaternionf(r).normalized(), 0);
  if (result.accepted) result.pose = result.found;
  return result;
}

}  // namespace calibration
}  // namespace solvane
