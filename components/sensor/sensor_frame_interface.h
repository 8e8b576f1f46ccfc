#pragma once
// What the sensor-type filter needs of a dashboard tile: its sensor, and showing or hiding it.
// The application's tile implements it; the components library never sees the tile's widget class.
#include <QSharedPointer>

class Sensor;

class SensorFrameInterface {
 public:
  virtual ~SensorFrameInterface() = default;
  virtual QSharedPointer<Sensor> getSensor() const = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
};
