// The parts of FusedCloudGenerator that need the viewer's point-cloud library and the sensors: the colour
// handlers the page draws with and the sensor form of addSensor. Built with the page.
#include <pcl/visualization/point_cloud_color_handlers.h>

#include "components/sensor/sensor.h"
#include "platform/pcl/point_types.h"
#include "plugins/multi_lidar_calibrator/data/fused_cloud_generator.h"

namespace {

std::shared_ptr<FusedCloudGenerator::ColorHandler> handlerFor(const FusedCloudGenerator::CloudConstPtr& cloud,
                                                              const QColor& colour) {
  return std::make_shared<FusedCloudGenerator::ColorHandler>(cloud, colour.red(), colour.green(), colour.blue());
}

}  // namespace

void FusedCloudGenerator::addSensor(QSharedPointer<Sensor>& sensor, const QColor& colour) {
  if (sensor) addSensor(sensor->getMac(), colour);
}

std::shared_ptr<FusedCloudGenerator::ColorHandler> FusedCloudGenerator::getPointCloudColorHandler(
    const QString& id, const CloudConstPtr& cloud) {
  return handlerFor(cloud, sensorColors_[id]);
}

std::shared_ptr<FusedCloudGenerator::ColorHandler> FusedCloudGenerator::getFusedPointCloudColorHandler(
    const CloudConstPtr& cloud) const {
  return handlerFor(cloud, getFusedCloudColour());
}
