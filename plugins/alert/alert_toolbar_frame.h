#pragma once
// Header of the alert view: the display-mode switch, the view buttons and the global-settings button over
// the sensor bar, which has one checkable button per selected sensor. The frame keeps the current sensor's
// button checked, asks before a change of sensor would drop the zones being edited, stores the current sensor
// and the display mode in the frame's shared ToolbarZoneSensorInfo and tells the alert frame.
#include <QFrame>
#include <QMap>
#include <QString>

#include <memory>

#include "components/view/sensor_list.h"
#include "plugins/alert/toolbar_zone_sensor_info.h"

class QComboBox;
class QPushButton;
class QToolButton;
class ViewControlButton;
class VisualizerControlFrame;

class AlertToolbarFrame : public QFrame {
  Q_OBJECT

 public:
  explicit AlertToolbarFrame(QWidget* parent);
  ~AlertToolbarFrame() override;

  void configureUi();
  void initConnections();
  void initGlobalSettings();
  // Styles the settings row and the sensor bar (not the frame itself).
  void setStyleSheet(const QString& sheet);

  QComboBox* modeBox() const { return mode_box_; }
  VisualizerControlFrame* sensorBar() const { return sensor_bar_; }
  const QMap<QString, QPushButton*>& buttons() const { return sensorButtons; }
  const QString& currentSensorKey() const { return selectedSensorKey; }

  ViewControlButton* viewControlButton = nullptr;

 public slots:
  void updateSelectedSensors(SensorList const& selected_sensors);
  void onToolbarChanged() {}
  void onDisplayModeChanged(ToolbarZoneSensorInfo::DisplayMode mode);
  void enableServerControls(bool server_connected);

 signals:
  void detectedSensorPushButton(QPushButton* sensorButton);
  void displayModeChanged();
  void sensorButtonClicked();
  void pointSizeChanged(int size);
  void gridSizeChanged(int size);
  void showFOV(bool show);
  void fieldOfViewMaskChanged(double start_angle, double stop_angle, double min_range, double max_range);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void sensorClicked(QPushButton* button, const QString& key, const QSharedPointer<Sensor>& sensor);

  QMap<QString, QPushButton*> sensorButtons;
  QString selectedSensorKey;
  QWidget* parent_;
  std::shared_ptr<ToolbarZoneSensorInfo> zoneSensorInfo;
  bool suppressNextClick = false;
  QFrame* setting_frame_ = nullptr;
  QComboBox* mode_box_ = nullptr;
  QFrame* view_control_frame_ = nullptr;
  QToolButton* global_settings_ = nullptr;
  VisualizerControlFrame* sensor_bar_ = nullptr;
};
