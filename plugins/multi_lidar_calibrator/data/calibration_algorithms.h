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

// How the secondary's decimated world cloud lies on the reference's: a point fits when a reference point lies
// within the ICP's correspondence distance and the point is within kFitTolerance of that point's tangent plane.
struct RefinementFit {
  std::size_t points = 0;      // points of the secondary looked at
  double fittingShare = 0.0;   // share of them that fit (0..1)
  double medianDistance = 0.0; // median distance of the others to their nearest reference point (metres)
};

struct RefinementResult {
  bool converged = false;
  bool cancelled = false;
  // Converged and its fit passed the check: `pose` is the refined pose. Otherwise `pose` is the old one.
  bool accepted = false;
  solvane::Pose pose;  // the secondary's new cloud-to-world pose (its old one unless accepted)
  RefinementFit fit;   // of the ICP's result (of the old pose when the ICP did not converge)
};

// The fit check: at least this share of the secondary's points must fit, within this tolerance (metres).
constexpr double kMinimumFittingShare = 0.75;
constexpr double kFitTolerance = 0.05;

// The fit of `source` moved by `t` onto `target` (both world clouds with normals).
RefinementFit measureFit(const FusedCloudGenerator::NormalCloud& source,
                         const std::shared_ptr<const FusedCloudGenerator::NormalCloud>& target, const Eigen::Matrix4f& t,
                         double correspondenceDistance);

// ICP of the secondary's decimated world cloud onto the reference's, both with sparse-graph normals; the
// correction is applied after the secondary's pose, unless the ICP did not converge or its result fails the fit
// check (a local minimum: the clouds meet on the floor and a few walls only). `cancelled` is asked between the
// steps. Throws std::runtime_error when a cloud has points but no usable normals.
RefinementResult refineSecondaryPose(const RefinementInput& input, const std::function<bool()>& cancelled);

}  // namespace calibration
}  // namespace solvane
