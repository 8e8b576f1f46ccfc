#pragma once
// State the alert frame shares with its toolbar and its zone view: the current sensor, the zone shape in
// focus and the detector zone it stands for, the field the sensor reports, the display mode and which group
// of toolbar controls shows. The frame creates one and holds it by shared pointer; the toolbar frame and the
// view copy that pointer. GUI thread only.
#include <QMetaType>
#include <QSharedPointer>

#include <memory>

class AlertZone;
class Sensor;

namespace solvane {
namespace filter {
namespace detection {
class Zone3dBase;
}
}  // namespace filter
}  // namespace solvane

class ToolbarZoneSensorInfo {
 public:
  // Equal to the rows of the toolbar's mode box.
  enum DisplayMode : int { ConfigureMode = 0, MonitorMode = 1 };
  enum DisplayGroupLabel : int {
    DefaultLabel = 0,    // the sensor's field of view, while a sensor is set
    RectangleLabel = 1,  // rectangle editor
    SectorLabel = 2,     // sector editor
    PolygonLabel = 3,    // heights only
    MonitorLabel = 4,    // the monitored evaluation field
  };

  // Zone getters: each reads only when `zone` is of the named kind and otherwise leaves every output as it is.
  // Angles in degrees, lengths in metres.
  void getPolygonZone(double& zMin, double& zMax) const;
  void getSectorZone(double& startAngle, double& endAngle, double& radius, double& zMin, double& zMax) const;
  // x, y: the second corner; width and height: second minus first corner (signed).
  void getRectangleZone(double& x, double& y, double& width, double& height, double& rotation, double& zMin,
                        double& zMax) const;

  QSharedPointer<Sensor> sensor;
  std::shared_ptr<AlertZone> zone;
  std::shared_ptr<solvane::filter::detection::Zone3dBase> detectorZone;
  int evaluationFieldIndex = -1;
  int gridCellSize = 0;  // metres; the view's grid cell size, set whenever it sets a top view or zooms to fit
  DisplayMode displayMode = ConfigureMode;
  DisplayGroupLabel displayGroupLabel = DefaultLabel;
};

Q_DECLARE_METATYPE(ToolbarZoneSensorInfo::DisplayMode)
Q_DECLARE_METATYPE(ToolbarZoneSensorInfo::DisplayGroupLabel)
