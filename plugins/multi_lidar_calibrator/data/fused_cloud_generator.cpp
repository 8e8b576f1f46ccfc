/*
 * Fuses the latest clouds of the selected sensors into one world-frame cloud, with normals on
 * request, and manages the colours shown for them. A request pairs each member's newest cloud,
 * optionally filtered, with its pose, then appends the moved points of all pairs to a new cloud;
 * normals are estimated in the sensor's own frame before being moved. Poses come from a snapshot
 * if one was set, else from the world manager. The mutex guards the fused clouds and the fused
 * colour, while membership and sensor colours are changed without it.
 */
#include "plugins/multi_lidar_calibrator/data/fused_cloud_generator.h"

#include <algorithm>
#include <cmath>

#include <pcl/common/transforms.h>

#include "multi_lidar_cal/register_scans.h"
#include "platform/pcl/point_types.h"
#include "plugins/multi_lidar_calibrator/data/world_transformation_manager.h"

using solvane::modules::PCL_PointXYZIR;

const QColor FusedCloudGenerator::DEFAULT_COLOR = QColor(Qt::white);

const std::vector<QColor> FusedCloudGenerator::DEFAULT_CLOUD_COLORS = {
    QColor(255, 69, 0),   QColor(100, 149, 237), QColor(0, 128, 128), QColor(Qt::magenta),
    QColor(255, 215, 0),  QColor(139, 0, 0),     QColor(65, 105, 225), QColor(0, 139, 139),
    QColor(139, 0, 139),  QColor(34, 139, 34),   QColor(0, 100, 0)};

namespace {

// Appends `src` moved by `a` to `dst`. Points of a dense cloud are all moved; in other clouds only points
// with finite coordinates, the rest are copied as they are.
void appendTransformed(const FusedCloudGenerator::PointCloud& src, const Eigen::Affine3f& a,
                       FusedCloudGenerator::PointCloud& dst) {
  const std::size_t base = dst.points.size();
  // Only the points grow here; width and height of `dst` are left to the caller.
  dst.points.resize(base + src.points.size());
  const Eigen::Matrix3f r = a.linear();
  const Eigen::Vector3f t = a.translation();
  for (std::size_t i = 0; i < src.points.size(); ++i) {
    const PCL_PointXYZIR& in = src.points[i];
    PCL_PointXYZIR& out = dst.points[base + i];
    // Copying the whole point first keeps ring and the other fields; only the coordinates are then
    // overwritten.
    out = in;
    // PCL expects 1 as the fourth, homogeneous coordinate.
    out.data[3] = 1.0f;
    if (src.is_dense || (std::isfinite(in.x) && std::isfinite(in.y) && std::isfinite(in.z)))
      out.getVector3fMap() = r * in.getVector3fMap() + t;
  }
}

// A cloud of one scan delivered row after row (rings in order, each ring complete) as the organised grid it
// is; null when it is not such a cloud.
FusedCloudGenerator::CloudConstPtr asGrid(const FusedCloudGenerator::PointCloud::ConstPtr& cloud) {
  // Counts the length of each run of equal ring numbers. Rings 0,0,0,1,1,1,2,2,2 give a grid 3
  // wide and 3 high; 0,0,1,1,1,2,2 is refused because the second run is 3 long and the first 2.
  if (cloud->height > 1 || cloud->points.empty()) return nullptr;
  std::uint32_t rows = 1, current = cloud->points.front().ring, run = 0, width = 0;
  for (const PCL_PointXYZIR& p : cloud->points) {
    if (p.ring == current) {
      ++run;
      continue;
    }
    // A width of 0 means no row has ended yet, so the first row sets the length the others must
    // match.
    if (p.ring != current + 1 || (width && run != width)) return nullptr;
    width = run;
    run = 1;
    current = p.ring;
    ++rows;
  }
  // The last row is not followed by a ring change, so its length is checked here.
  if (rows < 3 || (width && run != width)) return nullptr;
  // The input is shared and const, so the new dimensions go on a copy.
  auto grid = std::make_shared<FusedCloudGenerator::PointCloud>(*cloud);
  grid->width = width;
  grid->height = rows;
  return grid;
}

// Normals of one sensor's cloud in its own frame: from the grid neighbours when the cloud is (or can be read
// as) organised, else from the points within half a metre.
FusedCloudGenerator::NormalCloud::ConstPtr sensorNormals(const FusedCloudGenerator::PointCloud::ConstPtr& cloud) {
  using Registration = solvane::calibration::RegisterScans<PCL_PointXYZIR>;
  if (cloud->height > 2 && cloud->width > 2) return Registration::computeSparseGraphBasedNormals(cloud);
  if (auto grid = asGrid(cloud)) return Registration::computeSparseGraphBasedNormals(grid);
  Registration estimator;
  solvane::calibration::IcpParameters p;
  p.normalSearchRadius = 0.5;
  p.normalKSearch = 0;
  estimator.setIcpParameters(p);
  // Facing away from the sensor, as the grid's normals do (the estimate turns them towards it): the fit check
  // tells from their side whether a point lies behind what the sensor saw.
  auto normals = std::make_shared<FusedCloudGenerator::NormalCloud>(*estimator.computeNormals(cloud));
  // The sensor sits at the origin of this frame, so a point's coordinates also give the direction
  // away from it. For point (5,0,0) and normal (-1,0,0) the product is -5 and the normal becomes
  // (1,0,0). A NaN normal fails the comparison and stays as it is.
  for (auto& n : normals->points)
    if (n.getNormalVector3fMap().dot(n.getVector3fMap()) < 0.0f) n.getNormalVector3fMap() *= -1.0f;
  return normals;
}

void appendNormals(const FusedCloudGenerator::PointCloud::ConstPtr& src, const Eigen::Affine3f& a,
                   FusedCloudGenerator::NormalCloud& dst) {
  if (src->points.empty()) return;
  // The estimate has to come before the move, because the normals' side is judged from the sensor
  // at the origin.
  const auto normals = sensorNormals(src);
  FusedCloudGenerator::NormalCloud moved;
  pcl::transformPointCloudWithNormals(*normals, moved, a, true);
  dst += moved;
}

}  // namespace

FusedCloudGenerator::FusedCloudGenerator(const SensorList& sensors, const WorldTransformationManager* world_manager,
                                         QSharedPointer<const CloudTable> latest_clouds,
                                         const std::vector<QColor>& /*colors*/)
    : QObject(nullptr), worldManager_(world_manager), latestClouds_(std::move(latest_clouds)),
      fusedColor_(DEFAULT_COLOR) {
  // Only assigns colours; an id becomes a member, and part of the fused cloud, through addSensor.
  for (auto it = sensors.constBegin(); it != sensors.constEnd(); ++it) sensorColors_.insert(it.key(), popColorFromStack());
  std::lock_guard<std::mutex> lock(mutex_);
  fusedCloud_ = std::make_shared<PointCloud>();
  fusedNormals_ = std::make_shared<NormalCloud>();
}

FusedCloudGenerator::~FusedCloudGenerator() { clear(); }

void FusedCloudGenerator::setPoseSnapshot(const QHash<QString, solvane::Pose>& poses) {
  poseSnapshot_ = std::make_shared<const QHash<QString, solvane::Pose>>(poses);
}

solvane::Pose FusedCloudGenerator::poseOf(const QString& id) const {
  // Once a snapshot is set, the world manager is no longer asked: an id missing from the snapshot
  // gets a default pose.
  if (poseSnapshot_) return poseSnapshot_->value(id, solvane::Pose());
  if (worldManager_) return worldManager_->getCloudToWorldTransform(id);
  return solvane::Pose();
}

bool FusedCloudGenerator::containsCloud(const QString& id) const {
  // True also for an entry whose cloud is null, so callers still have to check the pointer.
  return latestClouds_ && latestClouds_->contains(id);
}

FusedCloudGenerator::CloudConstPtr FusedCloudGenerator::getPointCloud(const QString& id) const {
  return latestClouds_ ? latestClouds_->value(id) : CloudConstPtr();
}

void FusedCloudGenerator::addSensor(const QString& id, const QColor& colour) {
  sensors_.insert(id);
  sensorColors_.insert(id, colour);
}

void FusedCloudGenerator::addSensor(const QString& id) { addSensor(id, popColorFromStack()); }

void FusedCloudGenerator::removeSensor(const QString& id) {
  // Leaving early for an id that is not a member keeps its colour from being returned to the
  // stack.
  if (!sensors_.remove(id)) return;
  const QColor colour = sensorColors_.take(id);
  pushColorIntoStack(colour);
}

void FusedCloudGenerator::clear() {
  // Iterates over a copy of the ids because removeSensor changes the set.
  const QList<QString> members = sensors_.values();
  for (const QString& id : members) removeSensor(id);
  // Callers may still hold the last clouds handed out: start new ones instead of emptying those.
  std::lock_guard<std::mutex> lock(mutex_);
  fusedCloud_ = std::make_shared<PointCloud>();
  fusedNormals_ = std::make_shared<NormalCloud>();
}

void FusedCloudGenerator::pushColorIntoStack(const QColor& colour) { colorStack_.append(colour); }

QColor FusedCloudGenerator::popColorFromStack() {
  if (colorStack_.isEmpty()) {
    // Filled back to front since colours are taken from the end: the first one handed out is the
    // first of the list. The stack is refilled only when empty, so colours repeat once the list is
    // used up, and a returned colour is the next to go out.
    for (auto it = DEFAULT_CLOUD_COLORS.rbegin(); it != DEFAULT_CLOUD_COLORS.rend(); ++it) colorStack_.append(*it);
  }
  return colorStack_.takeLast();
}

QColor FusedCloudGenerator::getCloudColour(const QString& id) const { return sensorColors_.value(id, DEFAULT_COLOR); }

void FusedCloudGenerator::setCloudColour(const QString& id, const QColor& colour) {
  // Ignored for ids that are not members.
  if (sensors_.contains(id)) sensorColors_.insert(id, colour);
}

QColor FusedCloudGenerator::getFusedCloudColour() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fusedColor_;
}

void FusedCloudGenerator::setFusedCloudColour(const QColor& colour) {
  std::lock_guard<std::mutex> lock(mutex_);
  fusedColor_ = colour;
}

Eigen::Affine3f FusedCloudGenerator::getAffineTransform(const solvane::Pose& pose) {
  return solvane::poseToAffine3f(pose);
}

void FusedCloudGenerator::transformPointCloud(const CloudConstPtr& cloud, const solvane::Pose& pose,
                                              CloudPtr& outCloud, NormalCloudPtr& outNormals, bool withNormals) {
  // A null cloud leaves both outputs as the caller passed them; without `withNormals` only
  // outNormals is left alone.
  if (!cloud) return;
  const Eigen::Affine3f a = getAffineTransform(pose);
  if (withNormals) {
    outNormals = std::make_shared<NormalCloud>();
    appendNormals(cloud, a, *outNormals);
  }
  auto out = std::make_shared<PointCloud>();
  out->header = cloud->header;
  // The layout can be taken over because each input point yields one output point, so an organised
  // cloud stays organised.
  out->width = cloud->width;
  out->height = cloud->height;
  out->is_dense = cloud->is_dense;
  out->sensor_origin_ = cloud->sensor_origin_;
  out->sensor_orientation_ = cloud->sensor_orientation_;
  out->points.reserve(cloud->points.size());
  appendTransformed(*cloud, a, *out);
  outCloud = out;
}

void FusedCloudGenerator::getTransformPointCloud(const QString& id, CloudPtr& outCloud, NormalCloudPtr& outNormals,
                                                 bool withNormals, CloudFilter filter) const {
  // An unknown id leaves the outputs untouched, while a known id with no cloud yet yields an empty
  // one. The filter is not called with null.
  if (!containsCloud(id)) return;
  const CloudConstPtr newest = latestClouds_->value(id);
  CloudConstPtr cloud;
  if (filter) {
    cloud = newest ? CloudConstPtr(filter(newest)) : CloudConstPtr(std::make_shared<PointCloud>());
  } else {
    cloud = newest ? newest : CloudConstPtr(std::make_shared<PointCloud>());
  }
  transformPointCloud(cloud, poseOf(id), outCloud, outNormals, withNormals);
}

FusedCloudGenerator::WorldParts FusedCloudGenerator::getWorldParts(CloudFilter filter) const {
  WorldParts parts;
  for (const QString& id : sensors_) {
    if (!containsCloud(id)) continue;
    const CloudConstPtr newest = latestClouds_->value(id);
    CloudConstPtr cloud;
    if (filter) cloud = newest ? CloudConstPtr(filter(newest)) : CloudConstPtr();
    else cloud = newest;
    // Each part holds a cloud, if only an empty one, because fuse and appendNormals dereference it
    // without a check.
    if (!cloud) cloud = std::make_shared<PointCloud>();
    parts.push_back(WorldPart{cloud, getAffineTransform(poseOf(id))});
  }
  return parts;
}

FusedCloudGenerator::CloudPtr FusedCloudGenerator::fuse(const WorldParts& parts) {
  auto fused = std::make_shared<PointCloud>();
  // The sum is reserved up front so that appending part after part does not reallocate.
  std::size_t total = 0;
  for (const WorldPart& part : parts) total += part.cloud->points.size();
  fused->points.reserve(total);
  for (const WorldPart& part : parts) {
    appendTransformed(*part.cloud, part.pose, *fused);
    // The result carries the newest stamp of its parts and is dense only if all of them are; parts
    // of 100 and 50 points give width 150 and height 1.
    fused->header.stamp = std::max(fused->header.stamp, part.cloud->header.stamp);
    fused->is_dense = fused->is_dense && part.cloud->is_dense;
  }
  // As a concatenation of clouds: unorganised.
  fused->width = static_cast<std::uint32_t>(fused->points.size());
  fused->height = 1;
  return fused;
}

// Expects the caller to hold mutex_, since it replaces both members; the two getFusedCloudInWorld
// overloads lock it first.
void FusedCloudGenerator::computeFusedAndNormalClouds(bool withNormals, CloudFilter filter) {
  // Each request builds new clouds, which are handed out as they are (no copy); the members keep the last.
  const WorldParts parts = getWorldParts(filter);
  auto fused = fuse(parts);
  auto normals = std::make_shared<NormalCloud>();
  if (withNormals)
    for (const WorldPart& part : parts) appendNormals(part.cloud, part.pose, *normals);
  // With no members the cloud is 0 by 0; with members that have no points it is 0 by 1, and so are
  // the normals.
  if (sensors_.isEmpty()) {
    fused->width = fused->height = 0;
  } else {
    normals->width = static_cast<std::uint32_t>(normals->points.size());
    normals->height = 1;
  }
  fusedCloud_ = fused;
  fusedNormals_ = normals;
}

void FusedCloudGenerator::getFusedCloudInWorld(CloudPtr& outCloud, CloudFilter filter) {
  // The filter runs while the lock is held, so it must not call back into methods that lock
  // mutex_, such as getFusedCloudColour: std::mutex is not recursive.
  std::lock_guard<std::mutex> lock(mutex_);
  computeFusedAndNormalClouds(false, filter);
  outCloud = fusedCloud_;
}

void FusedCloudGenerator::getFusedCloudInWorld(CloudPtr& outCloud, NormalCloudPtr& outNormals, bool withNormals,
                                               CloudFilter filter) {
  std::lock_guard<std::mutex> lock(mutex_);
  computeFusedAndNormalClouds(withNormals, filter);
  outCloud = fusedCloud_;
  // Without `withNormals` this is a new, empty cloud rather than null or the normals of an earlier
  // request.
  outNormals = fusedNormals_;
}

void FusedCloudGenerator::updateSensorList(SensorList selected_sensors) {
  // Former members give their colours back first, so the new list can draw them again.
  clear();
  for (auto it = selected_sensors.constBegin(); it != selected_sensors.constEnd(); ++it)
    sensorColors_.insert(it.key(), popColorFromStack());
}
