#pragma once
// A sensor's button on the calibration page: its calibration status decides the bar it sits in and its
// icon; the active button (the sensor being worked on) shows the calibrating icon. SensorHandler keeps a
// button with the sensor's axis locks for manual adjustment.
#include <QColor>
#include <QIcon>
#include <QMap>
#include <QPointer>
#include <QPushButton>
#include <QString>

enum CalibrationStatus : int {
  CONNECTED_CALIBRATED = 0,
  CONNECTED_UNCALIBRATED = 1,
  DISCONNECTED_CALIBRATED = 2,
  FLOOR_ALIGNED = 3,
};

class SensorButton : public QPushButton {
  Q_OBJECT

 public:
  static const QColor DEFAULT_CONNECTED_CALIBATED_COLOR;     // white
  static const QColor DEFAULT_DISCONNECTED_CALIBRATED_COLOR;  // transparent
  static const QColor DEFAULT_CONNECTED_UNCALIBRATED_COLOR;  // red
  static const QColor DEFAULT_CALIBRATING_COLOR;             // green
  static const QColor DEFAULT_FLOOR_ALIGNED_COLOR;           // dark yellow
  static QMap<CalibrationStatus, QColor> DEFAULT_SATUS_TO_COLOR_MAP;

  explicit SensorButton(QWidget* parent = nullptr);
  SensorButton(const QString& text, CalibrationStatus status, QWidget* parent = nullptr);

  CalibrationStatus getCalibrationStatus() const { return calibrationStatus; }
  bool isActive() const { return active; }
  void setActive(bool on);
  const QString& getId() const { return id; }
  void setId(const QString& mac) { id = mac; }

  // The picture of the button's state: the calibrating one when active, else its status's; empty for none.
  QString getSVGForCalibrationStatus() const;
  QIcon getIconForSensor() const;
  // The status colour; a status without entry gives an invalid colour.
  static QColor getDefaultColor(CalibrationStatus status);

 public slots:
  void setCalibrationStatus(CalibrationStatus status);

 private:
  bool active = false;
  CalibrationStatus calibrationStatus;
  QString id;
};

// One sensor of the page: its button and the axis locks it had in manual adjustment. The button belongs to
// its Qt parent (the page, then the bar that holds it).
struct SensorHandler {
  bool xLocked = false;
  bool yLocked = false;
  bool zLocked = false;
  bool rollLocked = false;
  bool pitchLocked = false;
  bool yawLocked = false;
  QPointer<SensorButton> button;
  QString id;

  explicit SensorHandler(SensorButton* b) : button(b), id(b ? b->getId() : QString()) {}
  explicit SensorHandler(const QString& mac) : id(mac) {}
};
