/*
 * Keeps cloud poses as edges to one world frame in a graph that may be shared, and announces the
 * changes it makes there. Single updates go through one store-then-emit helper, while a move of
 * the world rewrites the edges in a loop with the same order. Queries convert the id to a frame
 * name and ask the graph, so no second copy of a pose is held here. The fused reference is an
 * ordinary edge whose pose serves as the handle for moving everything together.
 */
#include "plugins/multi_lidar_calibrator/data/world_transformation_manager.h"

#include <string>
#include <utility>
#include <vector>

#include <Eigen/SVD>

const QString WorldTransformationManager::WORLD_REFERENCE_SENSOR = QStringLiteral("world_reference_sensor");
const QString WorldTransformationManager::FUSED_REFERENCE_SENSOR = QStringLiteral("fused_reference_sensor");

namespace {

std::string frameName(const QString& id) { return id.toUtf8().toStdString(); }

// Built on the first call, so the conversion is done once although the loops below compare every
// frame with it.
const std::string& worldFrame() {
  static const std::string name = frameName(WorldTransformationManager::WORLD_REFERENCE_SENSOR);
  return name;
}

// Inverse of an affine transform with an invertible linear part.
Eigen::Affine3f inverseAffine(const Eigen::Affine3f& a) {
  Eigen::Affine3f inv = Eigen::Affine3f::Identity();
  const Eigen::Matrix3f linv = a.linear().inverse();
  inv.linear() = linv;
  inv.translation() = -linv * a.translation();
  return inv;
}

}  // namespace

WorldTransformationManager::WorldTransformationManager(QObject* parent)
    : WorldTransformationManager(parent, QSharedPointer<solvane::TransformManager>::create()) {}

WorldTransformationManager::WorldTransformationManager(QObject* parent,
                                                       const QSharedPointer<solvane::TransformManager>& graph)
    : QObject(parent), graph_(graph) {
  solvane::calibration::registerPoseMetaType();
  if (!graph_) graph_ = QSharedPointer<solvane::TransformManager>::create();
  // Stores an identity pose if the graph has no fused frame yet; a shared graph that already has
  // one keeps its pose. The signal sent here reaches nobody, as nothing can be connected before
  // the constructor ends.
  ensureFusedReference();
}

WorldTransformationManager::~WorldTransformationManager() = default;

void WorldTransformationManager::ensureFusedReference() {
  if (!graph_->hasFrame(frameName(FUSED_REFERENCE_SENSOR)))
    updateCloudToWorldPoseInternal(FUSED_REFERENCE_SENSOR, solvane::Pose());
}

solvane::Pose WorldTransformationManager::getCloudToWorldTransform(const QString& cloud_id) const {
  solvane::Pose result;
  graph_->getTransform(frameName(cloud_id), worldFrame(), result);
  return result;
}

solvane::Pose WorldTransformationManager::getCloudsPoseTransform(const QString& first, const QString& second) const {
  solvane::Pose result;
  graph_->getTransform(frameName(first), frameName(second), result);
  return result;
}

solvane::Pose WorldTransformationManager::getWorldTransform() const {
  return getCloudToWorldTransform(FUSED_REFERENCE_SENSOR);
}

Eigen::Affine3f WorldTransformationManager::getPremultiply(const solvane::Pose& a, const solvane::Pose& b) {
  // From T * A = B follows T = B * A^-1. With A at x = 1 and B at x = 4, both unrotated, T shifts
  // by +3 in x.
  return solvane::poseToAffine3f(b) * inverseAffine(solvane::poseToAffine3f(a));
}

solvane::Pose WorldTransformationManager::getUpdatedPose(const solvane::Pose& old_reference,
                                                         const solvane::Pose& new_reference,
                                                         const solvane::Pose& pose) {
  const Eigen::Affine3f m = getPremultiply(old_reference, new_reference) * solvane::poseToAffine3f(pose);
  Eigen::JacobiSVD<Eigen::Matrix3f> svd(m.linear(), Eigen::ComputeFullU | Eigen::ComputeFullV);
  Eigen::Matrix3f d = Eigen::Matrix3f::Identity();
  // Multiplying the two SVD factors gives the orthogonal matrix nearest to m's linear part, which
  // removes the rounding errors that repeated updates would pile up. If that product is a
  // reflection, flipping the last axis, the one with the smallest singular value, turns it into a
  // rotation.
  if ((svd.matrixU() * svd.matrixV().transpose()).determinant() < 0.0f) d(2, 2) = -1.0f;
  const Eigen::Matrix3f r = svd.matrixU() * d * svd.matrixV().transpose();
  solvane::Pose out;
  out.position = m.translation();
  out.orientation = Eigen::Quaternionf(r);
  out.time = 0;
  return out;
}

void WorldTransformationManager::updateCloudToWorldPoseInternal(const QString& cloud_id, const solvane::Pose& pose) {
  // The graph is written before the signal, so a slot that queries the manager already gets the
  // new pose.
  graph_->setTransform(frameName(cloud_id), worldFrame(), pose, 0);
  emit cloudToWorldPoseUpdated(cloud_id, pose);
}

void WorldTransformationManager::updateCloudToWorldPose(QString cloud_id, solvane::Pose new_pose) {
  updateCloudToWorldPoseInternal(cloud_id, new_pose);
}

void WorldTransformationManager::setCloudToWorldPoses(solvane::TransformManager& transform_manager,
                                                       QStringList cloud_ids) {
  std::vector<std::string> names;
  if (cloud_ids.isEmpty()) {
    for (const std::string& f : transform_manager.getFrames())
      if (f != worldFrame()) names.push_back(f);
  } else {
    for (const QString& id : cloud_ids) names.push_back(frameName(id));
    names.push_back(frameName(FUSED_REFERENCE_SENSOR));
  }
  // Read before emptying, so the source may also be the own graph.
  std::vector<std::pair<std::string, solvane::Pose>> poses;
  for (const std::string& name : names) {
    solvane::Pose p;
    if (transform_manager.getTransform(name, worldFrame(), p) == solvane::TransformManager::OK)
      poses.emplace_back(name, p);
  }
  for (const std::string& f : graph_->getFrames()) graph_->removeFrame(f);
  // Each pose is announced as soon as it is stored, so a directly connected slot may run while
  // later clouds are still absent from the graph.
  for (const auto& np : poses) updateCloudToWorldPoseInternal(QString::fromStdString(np.first), np.second);
}

void WorldTransformationManager::triggerCloudToWorldPoseSignal(QString cloud_id) {
  emit cloudToWorldPoseUpdated(cloud_id, getCloudToWorldTransform(cloud_id));
}

void WorldTransformationManager::worldTransformUpdated(solvane::Pose new_cloud_to_world_pose) {
  solvane::Pose fused;
  if (graph_->getTransform(frameName(FUSED_REFERENCE_SENSOR), worldFrame(), fused) != solvane::TransformManager::OK) {
    updateCloudToWorldPoseInternal(FUSED_REFERENCE_SENSOR, solvane::Pose());
    fused = solvane::Pose();
  }
  // fused keeps the old reference pose for the whole loop, although the loop also overwrites the
  // fused frame itself. That frame ends at new * old^-1 * old, which is the requested pose. With
  // the reference going from x = 1 to x = 4, a cloud at x = 10 lands at x = 13.
  for (const std::string& frame : graph_->getFrames()) {
    if (frame == worldFrame()) continue;
    solvane::Pose p;
    graph_->getTransform(frame, worldFrame(), p);
    const solvane::Pose moved = getUpdatedPose(fused, new_cloud_to_world_pose, p);
    graph_->setTransform(frame, worldFrame(), moved, 0);
    emit cloudToWorldPoseUpdated(QString::fromStdString(frame), moved);
  }
}
