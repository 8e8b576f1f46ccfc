/*
 * Picks a sensor button's icon from its calibration status and its active flag. The constructors
 * and both state setters rebuild it through getIconForSensor(), which loads the picture named by
 * getSVGForCalibrationStatus(). No signal is sent on a change.
 */
#include "plugins/multi_lidar_calibrator/page/sensor_button.h"

#include <QPixmap>

const QColor SensorButton::DEFAULT_CONNECTED_CALIBATED_COLOR = QColor(Qt::white);
const QColor SensorButton::DEFAULT_DISCONNECTED_CALIBRATED_COLOR = QColor(Qt::transparent);
const QColor SensorButton::DEFAULT_CONNECTED_UNCALIBRATED_COLOR = QColor(Qt::red);
const QColor SensorButton::DEFAULT_CALIBRATING_COLOR = QColor(Qt::green);
const QColor SensorButton::DEFAULT_FLOOR_ALIGNED_COLOR = QColor(Qt::darkYellow);

// The calibrating green has no entry here because being active is a flag beside the status.
QMap<CalibrationStatus, QColor> SensorButton::DEFAULT_SATUS_TO_COLOR_MAP = {
    {CONNECTED_CALIBRATED, QColor(Qt::white)},
    {DISCONNECTED_CALIBRATED, QColor(Qt::transparent)},
    {CONNECTED_UNCALIBRATED, QColor(Qt::red)},
    {FLOOR_ALIGNED, QColor(Qt::darkYellow)},
};

SensorButton::SensorButton(QWidget* parent) : QPushButton(parent), calibrationStatus(DISCONNECTED_CALIBRATED) {
  setIcon(getIconForSensor());
}

SensorButton::SensorButton(const QString& text, CalibrationStatus status, QWidget* parent)
    : QPushButton(text, parent), calibrationStatus(status) {
  setIcon(getIconForSensor());
}

void SensorButton::setActive(bool on) {
  active = on;
  setIcon(getIconForSensor());
}

QString SensorButton::getSVGForCalibrationStatus() const {
  // Active outranks the status; a status set meanwhile is kept and shows once setActive(false)
  // rebuilds the icon.
  if (active) return QStringLiteral(":/images/connected-calibrating-green.svg");
  switch (calibrationStatus) {
    case CONNECTED_CALIBRATED:
      return QStringLiteral(":/images/connected-calibrated-fused-white.svg");
    case CONNECTED_UNCALIBRATED:
      return QStringLiteral(":/images/connected-not-calibrated-red.svg");
    case DISCONNECTED_CALIBRATED:
      return QStringLiteral(":/images/not-connected-black.svg");
    case FLOOR_ALIGNED:
      return QStringLiteral(":/images/floor-aligned-sensor.svg");
  }
  return QString();
}

QIcon SensorButton::getIconForSensor() const {
  QIcon icon;
  const QString path = getSVGForCalibrationStatus();
  if (path.isEmpty()) return icon;
  const QPixmap pixmap(path);
  icon.addPixmap(pixmap, QIcon::Normal, QIcon::Off);
  // Without its own Disabled pixmap, Qt would derive a greyed one from the Normal picture.
  icon.addPixmap(pixmap, QIcon::Disabled, QIcon::Off);
  return icon;
}

// The non-const operator[] inserts a default QColor, which is invalid, for a missing status.
QColor SensorButton::getDefaultColor(CalibrationStatus status) { return DEFAULT_SATUS_TO_COLOR_MAP[status]; }

void SensorButton::setCalibrationStatus(CalibrationStatus status) {
  // A repeated status returns early, so a style sheet set elsewhere survives it.
  if (status == calibrationStatus) return;
  calibrationStatus = status;
  if (status != CONNECTED_CALIBRATED) setStyleSheet(QStringLiteral("border:none;"));
  setIcon(getIconForSensor());
}
