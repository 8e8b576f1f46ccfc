#pragma once
// The calibration page's computations, without a window: cloud decimation, floor alignment from picked
// points, the pose from picked point-area pairs, and the ICP refinement of a sensor against a reference on
// snapshots of the clouds and poses (so it can run on a worker thread while the page goes on).
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QHash>
#include <QSet>
#include <QString>

#include "multi_lidar_cal/register_scans.h"
#include "platform/core/pose.h"
#include "plugins/multi_lidar_calibrator/data/fused_cloud_generator.h"

namespace solvane {
namespace calibration {

// Clouds wider or taller than 10000 points keep every (W / 10000 + 1)-th column and (H / 10000 + 1)-th row;
// smaller ones are copied.
FusedCloudGenerator::CloudPtr point_cloud_downsample(FusedCloudGenerator::CloudConstPtr cloud);

// The pose that lays the floor plane fitted to the picked points onto z = 0. Indices outside the cloud are
// left out. False (pose unchanged) without usable points or without a plane.
bool floorPoseFromSelection(const FusedCloudGenerator::CloudConstPtr& cloud, const std::vector<int>& indices,
                            solvane::Pose& pose);
// The same from the points whose z lies in [zMin, zMax].
bool floorPoseFromZBand(const FusedCloudGenerator::CloudConstPtr& cloud, float zMin, float zMax, solvane::Pose& pose);

// The rigid pose that carries each picked area of the second cloud onto the same area of the first (pairs in
// pick order; indices outside a cloud are left out).
solvane::Pose poseFromPointPairs(const FusedCloudGenerator::CloudConstPtr& first,
                                 const std::vector<std::vector<int>>& firstGroups,
                                 const FusedCloudGenerator::CloudConstPtr& second,
                                 const std::vector<std::vector<int>>& secondGroups);

// What a refinement works on, taken on the GUI thread before it starts.
struct RefinementInput {
  QString secondaryId;
  QSet<QString> referenceIds;              // the primary alone, or every calibrated sensor
  FusedCloudGenerator::CloudTable clouds;  // newest cloud per sensor
  QHash<QString, solvane::Pose> poses;     // cloud-to-world pose per sensor
  IcpParameters parameters;                // with the axis enables of the locks
};

// How the secondary's decimated world cloud lies on the reference's where both see the same surfaces. The
// overlap: the secondary's points that have a reference point within the ICP's correspondence distance after the
// refinement, less those behind that point's surface as the reference sees it (hidden from the reference: the
// back of a pillar) and those whose own surface faces another way (the side of a box whose top the reference
// sees). A point fits when it lies within kFitTolerance of that reference point's tangent plane.
struct RefinementFit {
  std::size_t points = 0;           // points of the secondary looked at
  std::size_t overlap = 0;          // of them, in the overlap
  double fittingShare = 0.0;        // share of the overlap that fits after the refinement (0..1)
  double fittingShareBefore = 0.0;  // share of the same points that fit at the pose before it
  // The overlap found at the pose before the refinement, and the share of it that fits at that pose and after the
  // refinement: each pose is judged on both overlaps, so a result cannot pass on points it picked itself.
  std::size_t overlapBefore = 0;
  double overlapBeforeFitting = 0.0;
  double overlapBeforeFittingAfter = 0.0;
  // The share of the overlap found before that fits at that pose and is still in the overlap after the refinement,
  // whether it fits there or not: the rest of what fitted left the reference (behind its surfaces, out of reach).
  double overlapBeforeFittingStaying = 0.0;
  // The points in the overlap at both poses: the only ones that both are measured on alike (elsewhere one pose
  // has the point hidden behind a surface or far from the reference).
  std::size_t overlapAtBoth = 0;
  double overlapMotion = 0.0;  // how far the refinement moved the points of either overlap (root mean square, metres)
  double largestMotion = 0.0;  // how far it moved the point of the secondary it moved furthest, in or out of them
  double medianDistance = 0.0;      // median distance of the overlap's points that do not fit to the reference's
                                    // surface after the refinement (metres)
  // How far the refinement moved the overlap's points along directions that none of its fitting surfaces fixes
  // (a slide along a corridor or over a plane; rotations count by how far they move the overlap's points), and
  // the constraint the surfaces put on the weakest such direction (share of the fitting points, 0..1).
  double unfixedMotion = 0.0;
  double weakestConstraint = 0.0;
  // That motion's parts: the shift (x, y, z) and how far the turn (about x, y, z) moved the points (metres).
  Eigen::Vector3d unfixedShift = Eigen::Vector3d::Zero();
  Eigen::Vector3d unfixedTurn = Eigen::Vector3d::Zero();
  // The secondary's points that lie on a ray of a reference sensor after the refinement, and of them those every
  // such ray passed well beyond where it crossed the point's surface: where the reference saw through them, they
  // cannot be there.
  std::size_t onReferenceRays = 0;
  std::size_t seenThrough = 0;
  double seenBeyond = 0.0;  // median distance the rays went on beyond the points seen through (metres)
};

// Why a refinement's result was taken or left.
enum class RefinementVerdict {
  Accepted,
  NoPoints,     // the secondary has no points
  NoSolution,   // the ICP did not converge
  NoOverlap,    // too few of the secondary's points lie near the reference afterwards
  PoorFit,      // the overlap does not fit well enough afterwards
  WorseFit,     // the overlap after it, or the one before it, fits worse than before (beyond what is borne)
  SeenThrough,  // the reference saw through where the refinement puts many of the secondary's points
  Unconstrained, // the refinement moved the sensor along a direction nothing in the overlap fixes
  // Too few of the secondary's points lie in the overlap at both poses to tell a better fit from a worse one.
  SharedTooLittle
};

struct RefinementResult {
  bool converged = false;
  bool cancelled = false;
  // Converged and its fit passed the check: `pose` is the refined pose. Otherwise `pose` is the old one.
  bool accepted = false;
  RefinementVerdict verdict = RefinementVerdict::NoSolution;
  solvane::Pose pose;  // the secondary's new cloud-to-world pose (its old one unless accepted)
  solvane::Pose found; // where the ICP put the secondary, taken or not (its old pose when it did not converge)
  RefinementFit fit;   // of the ICP's result (of the old pose when the ICP did not converge)
};

// The fit check, in the overlap: at least kMinimumOverlapPoints points, at least kMinimumFittingShare of them
// within kFitTolerance (metres) of the reference after the refinement; at least kMinimumOverlapPoints points in the
// overlap at both poses, and on the overlap after it and on the one before it, no smaller share fitting after it
// than before (unless it moved every point of the secondary by less than half of kFitTolerance, which only changes
// whether a few points at the tolerance's edge count: a turn about a small overlap that barely moves its points
// moves the rest of the cloud, and is judged); and no motion beyond kMaximumUnfixedMotion (metres) along a
// direction whose constraint is under kMinimumConstraint.
// The overlap before was picked by the pose before: where that pose was wrong, some of its points fitted it by
// chance and fit the better pose a little worse. A smaller share of it fitting after is borne where the overlap
// after gained kStartOverlapGainPerDrop times as much and at most kMaximumStartOverlapLeaving of it fitted before
// and left the overlap (a slide carries the points it moves off the reference's surfaces out of reach).
constexpr std::size_t kMinimumOverlapPoints = 200;
constexpr double kMinimumFittingShare = 0.8;
constexpr double kFitTolerance = 0.05;
// Points of the two sensors lie on the same surface only where their normals are within 45 degrees.
constexpr float kSameSurfaceCosine = 0.7071f;
constexpr double kMinimumConstraint = 0.002;
constexpr double kMaximumUnfixedMotion = 0.1;
constexpr double kStartOverlapGainPerDrop = 3.0;
constexpr double kMaximumStartOverlapLeaving = 0.01;
// ... and at most this share of the points on a reference's rays seen through.
constexpr double kMaximumSeenThrough = 0.05;

// The fit of `source` moved by `t` onto `target` (both world clouds with normals), against `source` unmoved;
// `axes`: the axes the refinement was free to move along (its enables).
RefinementFit measureFit(const FusedCloudGenerator::NormalCloud& source,
                         const std::shared_ptr<const FusedCloudGenerator::NormalCloud>& target, const Eigen::Matrix4f& t,
                         double correspondenceDistance, const IcpParameters& axes = IcpParameters());

// Counts into `fit` the points of `source` moved by `t` that lie on a ray of a reference sensor (its cloud in its
// own frame and its cloud-to-world pose) and those the rays passed well beyond the point's surface (its normal).
void measureSightLines(const FusedCloudGenerator::NormalCloud& source, const Eigen::Matrix4f& t,
                       const std::vector<std::pair<FusedCloudGenerator::CloudConstPtr, solvane::Pose>>& references,
                       RefinementFit& fit);

// The verdict of the fit check on a converged refinement's fit.
RefinementVerdict judgeFit(const RefinementFit& fit);

// The page's ICP settings for a refinement (every axis free).
IcpParameters refinementIcpParameters();

// ICP of the secondary's decimated world cloud onto the reference's, both with sparse-graph normals; the
// correction is applied after the secondary's pose, unless the ICP did not converge or its result fails the fit
// check (a local minimum: the clouds meet on the floor and a few walls only). `cancelled` is asked between the
// steps. Throws std::runtime_error when a cloud has points but no usable normals.
RefinementResult refineSecondaryPose(const RefinementInput& input, const std::function<bool()>& cancelled);

}  // namespace calibration
}  // namespace solvane
