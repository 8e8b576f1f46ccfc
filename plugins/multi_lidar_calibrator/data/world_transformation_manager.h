#pragma once
// The cloud-to-world pose of every cloud of the calibration, kept as edges "<cloud> -> world_reference_sensor"
// of a shared frame graph, with a signal for every change.
//
//   auto graph = QSharedPointer<solvane::TransformManager>::create();
//   WorldTransformationManager world(parent, graph);
//   world.updateCloudToWorldPose("00:11:22:33:44:55", pose);   // stores, emits cloudToWorldPoseUpdated
//   solvane::Pose p = world.getCloudToWorldTransform("00:11:22:33:44:55");
//   world.worldTransformUpdated(newWorld);                       // moves every cloud rigidly with the world
//
// Two frames are reserved: WORLD_REFERENCE_SENSOR (the world) and FUSED_REFERENCE_SENSOR (the fused cloud of
// the calibrated sensors, whose pose is the editable world transform); the graph always holds the second.
// Cloud ids are the sensors' MAC texts; frame names are their UTF-8 form.
//
// Threads: changes happen on the thread the manager lives on (the GUI thread). The queries only read the
// graph, which guards itself, so a worker may call them; it changes poses by emitting a signal connected to
// updateCloudToWorldPose, which then runs queued on the manager's thread.
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <Eigen/Geometry>

#include "platform/core/pose.h"
#include "platform/core/transform_manager.h"
#include "plugins/multi_lidar_calibrator/data/pose_meta_type.h"

class WorldTransformationManager : public QObject {
  Q_OBJECT

 public:
  static const QString WORLD_REFERENCE_SENSOR;  // "world_reference_sensor"
  static const QString FUSED_REFERENCE_SENSOR;  // "fused_reference_sensor"

  // A new empty graph.
  explicit WorldTransformationManager(QObject* parent = nullptr);
  // Shares the given graph.
  WorldTransformationManager(QObject* parent, const QSharedPointer<solvane::TransformManager>& graph);
  ~WorldTransformationManager() override;

  const QSharedPointer<solvane::TransformManager>& graph() const { return graph_; }

  // The cloud's pose in the world; the identity when the cloud has none.
  solvane::Pose getCloudToWorldTransform(const QString& cloud_id) const;
  // The pose of the first frame in the second; the identity when they are not joined.
  solvane::Pose getCloudsPoseTransform(const QString& first, const QString& second) const;
  // The cloud-to-world pose of the fused reference.
  solvane::Pose getWorldTransform() const;

  // T with T * A = B.
  static Eigen::Affine3f getPremultiply(const solvane::Pose& a, const solvane::Pose& b);
  // The pose moved along with a reference that goes from old to new: new * old^-1 * pose, with a proper
  // rotation and time 0.
  static solvane::Pose getUpdatedPose(const solvane::Pose& old_reference, const solvane::Pose& new_reference,
                                      const solvane::Pose& pose);

  // Stores the pose and emits cloudToWorldPoseUpdated.
  void updateCloudToWorldPoseInternal(const QString& cloud_id, const solvane::Pose& pose);

 signals:
  void cloudToWorldPoseUpdated(QString cloud_id, solvane::Pose new_pose);

 public slots:
  void updateCloudToWorldPose(QString cloud_id, solvane::Pose new_pose);
  // Replaces the graph's content by the cloud-to-world poses of another graph: all its frames when cloud_ids
  // is empty, else the listed clouds plus the fused reference. Frames without a path to the world are left out.
  void setCloudToWorldPoses(solvane::TransformManager& transform_manager, QStringList cloud_ids = QStringList());
  // Re-announces the cloud's current pose.
  void triggerCloudToWorldPoseSignal(QString cloud_id);
  // Moves the fused reference to the pose and every frame rigidly with it.
  void worldTransformUpdated(solvane::Pose new_cloud_to_world_pose);

 private:
  void ensureFusedReference();

  QSharedPointer<solvane::TransformManager> graph_;
};
