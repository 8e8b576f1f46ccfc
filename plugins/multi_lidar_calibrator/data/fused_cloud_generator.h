#pragma once
// A set of sensors (by MAC text) with display colours, and the world-frame cloud fused from the newest cloud
// of each member, each moved by its cloud-to-world pose.
//
//   FusedCloudGenerator gen(SensorList(), &worldManager, latestClouds, {});
//   gen.addSensor(mac);                       // next palette colour
//   FusedCloudGenerator::CloudPtr world;
//   gen.getFusedCloudInWorld(world, nullptr); // union of the members' clouds in world coordinates
//
// Poses come from the world transformation manager, or from a fixed snapshot (setPoseSnapshot) when the
// generator is used off the GUI thread. The newest-cloud table is shared with its owner and only read here.
//
// Threads: members and colours are changed on one thread (the GUI thread). A mutex serialises the fused-cloud
// computations of one generator; callers receive new clouds, which they may keep.
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <QColor>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QVector>

#include "components/view/sensor_list.h"
#include "platform/core/pose.h"
#include "platform/pcl/point_cloud_fwd.h"

namespace pcl {
struct PointNormal;
namespace visualization {
template <typename PointT>
class PointCloudColorHandlerCustom;
}
}  // namespace pcl

class Sensor;
class WorldTransformationManager;

class FusedCloudGenerator : public QObject {
  Q_OBJECT

 public:
  using PointCloud = solvane::modules::PCL_PointCloudXYZIR;
  using CloudPtr = std::shared_ptr<PointCloud>;
  using CloudConstPtr = solvane::modules::PCL_PointCloudXYZIRConstPtr;
  using NormalCloud = pcl::PointCloud<pcl::PointNormal>;
  using NormalCloudPtr = std::shared_ptr<NormalCloud>;
  using CloudTable = QHash<QString, CloudConstPtr>;
  // Makes a new cloud from a member's newest cloud (e.g. a decimation); organised clouds must stay organised
  // when normals are asked for.
  using CloudFilter = CloudPtr (*)(CloudConstPtr);

  static const QColor DEFAULT_COLOR;                      // white
  static const std::vector<QColor> DEFAULT_CLOUD_COLORS;  // the palette, handed out in this order

  // Every sensor of `sensors` gets a colour; `colors` is not consulted.
  FusedCloudGenerator(const SensorList& sensors, const WorldTransformationManager* world_manager,
                      QSharedPointer<const CloudTable> latest_clouds, const std::vector<QColor>& colors);
  ~FusedCloudGenerator() override;

  // Poses from this table (ids not in it: identity) instead of the world transformation manager.
  void setPoseSnapshot(const QHash<QString, solvane::Pose>& poses);

  // --- members ------------------------------------------------------------------------------------------------
  bool containsSensor(const QString& id) const { return sensors_.contains(id); }
  int count() const { return sensors_.size(); }
  bool isEmpty() const { return sensors_.isEmpty(); }
  const QSet<QString>& getSensorMacs() const { return sensors_; }
  bool containsCloud(const QString& id) const;
  CloudConstPtr getPointCloud(const QString& id) const;

  // --- colours ------------------------------------------------------------------------------------------------
  void addSensor(const QString& id, const QColor& colour);
  void addSensor(const QString& id);
  void addSensor(QSharedPointer<Sensor>& sensor, const QColor& colour);  // by the sensor's MAC
  void removeSensor(const QString& id);
  // Removes every member (colours back on the stack) and empties the fused clouds.
  void clear();
  void pushColorIntoStack(const QColor& colour);
  QColor popColorFromStack();
  QColor getCloudColour(const QString& id) const;
  void setCloudColour(const QString& id, const QColor& colour);
  QColor getFusedCloudColour() const;
  void setFusedCloudColour(const QColor& colour);

  // --- colour handlers for the view (defined with the page, which links the viewer and the sensors) --------
  using ColorHandler = pcl::visualization::PointCloudColorHandlerCustom<solvane::modules::PCL_PointXYZIR>;
  // The member's colour (an id without one gets an invalid colour, which draws black).
  std::shared_ptr<ColorHandler> getPointCloudColorHandler(const QString& id, const CloudConstPtr& cloud);
  std::shared_ptr<ColorHandler> getFusedPointCloudColorHandler(const CloudConstPtr& cloud) const;

  // --- clouds -------------------------------------------------------------------------------------------------
  static Eigen::Affine3f getAffineTransform(const solvane::Pose& pose);
  // outCloud = cloud moved by the pose (non-finite points of a non-dense cloud are copied unmoved); with
  // normals, outNormals = the cloud's normals moved by the pose: sparse-graph normals of an organised cloud
  // (or of a scan delivered ring after ring, read as its grid), else estimated from the points within 0.5 m.
  // Nothing for a null cloud.
  static void transformPointCloud(const CloudConstPtr& cloud, const solvane::Pose& pose, CloudPtr& outCloud,
                                  NormalCloudPtr& outNormals, bool withNormals);
  // One member's newest cloud (filtered when a filter is given) in the world; outputs untouched without one.
  void getTransformPointCloud(const QString& id, CloudPtr& outCloud, NormalCloudPtr& outNormals, bool withNormals,
                              CloudFilter filter) const;
  // The union of the members' world clouds (and normals), as new clouds.
  void getFusedCloudInWorld(CloudPtr& outCloud, CloudFilter filter);
  void getFusedCloudInWorld(CloudPtr& outCloud, NormalCloudPtr& outNormals, bool withNormals, CloudFilter filter);

  // The pieces of the fused cloud without fusing them: each member with a cloud, in set order, its newest cloud
  // (filtered when a filter is given) and its cloud-to-world transform.
  struct WorldPart {
    CloudConstPtr cloud;
    Eigen::Affine3f pose;
  };
  using WorldParts = std::vector<WorldPart>;
  WorldParts getWorldParts(CloudFilter filter) const;
  // The parts moved and concatenated into one new unorganised cloud (what getFusedCloudInWorld hands out).
  static CloudPtr fuse(const WorldParts& parts);

 public slots:
  // Empties the set, then gives every sensor of the map a colour (members are not added).
  void updateSensorList(SensorList selected_sensors);

 private:
  solvane::Pose poseOf(const QString& id) const;
  // Rebuilds the fused clouds; the caller holds the mutex.
  void computeFusedAndNormalClouds(bool withNormals, CloudFilter filter);

  const WorldTransformationManager* worldManager_;
  QVector<QColor> colorStack_;
  QSet<QString> sensors_;
  CloudPtr fusedCloud_;
  NormalCloudPtr fusedNormals_;
  QSharedPointer<const CloudTable> latestClouds_;
  QHash<QString, QColor> sensorColors_;
  QColor fusedColor_;
  std::shared_ptr<const QHash<QString, solvane::Pose>> poseSnapshot_;
  mutable std::mutex mutex_;
};
