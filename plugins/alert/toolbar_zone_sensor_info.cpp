/*
 * Reads the focused shape's geometry and height range out into the caller's variables, using a
 * cast to the shape's class as the kind test, which an empty zone fails too.
 */
#include "plugins/alert/toolbar_zone_sensor_info.h"

#include <vector>

#include "plugins/alert/view/alert_polygon.h"
#include "plugins/alert/view/alert_rectangle.h"
#include "plugins/alert/view/alert_sector.h"
#include "zone_detector/point.h"

void ToolbarZoneSensorInfo::getPolygonZone(double& zMin, double& zMax) const {
  const std::shared_ptr<AlertZone> held = zone;
  // The cast only tests the kind; the heights are read through the base pointer.
  if (!std::dynamic_pointer_cast<AlertPolygon>(held)) return;
  zMin = held->z_min_;
  zMax = held->z_max_;
}

void ToolbarZoneSensorInfo::getSectorZone(double& startAngle, double& endAngle, double& radius, double& zMin,
                                          double& zMax) const {
  const auto sector = std::dynamic_pointer_cast<AlertSector>(zone);
  if (!sector) return;
  sector->getSector(startAngle, endAngle, radius);
  zMin = sector->z_min_;
  zMax = sector->z_max_;
}

void ToolbarZoneSensorInfo::getRectangleZone(double& x, double& y, double& width, double& height, double& rotation,
                                             double& zMin, double& zMax) const {
  const auto rectangle = std::dynamic_pointer_cast<AlertRectangle>(zone);
  if (!rectangle) return;
  std::vector<solvane::filter::detection::Point> corners;
  // A local copy, so the return below leaves the caller's rotation untouched.
  double yaw = rotation;
  rectangle->getRectangle(corners, yaw);
  // Both corners are indexed below, so fewer than two would read past the end.
  if (corners.size() < 2) return;
  x = corners[1].x();
  y = corners[1].y();
  // Corners (1, 5) and (4, 3) give x 4, y 3, width 3, height -2; x - width is the first corner's x
  // again.
  width = corners[1].x() - corners[0].x();
  height = corners[1].y() - corners[0].y();
  rotation = yaw;
  zMin = rectangle->z_min_;
  zMax = rectangle->z_max_;
}
