#pragma once
// Header of the alert view: the zone toolbar, the view buttons and the global-settings button over the sensor
// bar, which has one checkable button per selected sensor (Fjord sensors too). The frame keeps the current
// sensor's button checked, asks before a change of sensor would drop the zones being edited, stores the
// current sensor and the display mode in the frame's shared ToolbarZoneSensorInfo and tells the alert frame.
//
// Refusing the "Current configuration will be lost" question puts everything back as it was before the click:
// the previous sensor's button is checked again, and the shared sensor and the current key name it.
// GUI thread only.
#include <QFrame>
#include <QMap>
#include <QSharedPointer>
#include <QString>

#include <memory>

#include "components/view/sensor_list.h"
#include "plugins/alert/toolbar_zone_sensor_info.h"

class AlertToolbarWidget;
class QComboBox;
class QPushButton;
class Sensor;
class ViewControlButton;
class VisualizerControlFrame;

namespace Ui {
class alert_toolbar_frame;
}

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
  // Lets go of the current sensor as an unchecking click did (a click on the checked button keeps it).
  void releaseCurrentSensor();

  Ui::alert_toolbar_frame* form() const { return ui_; }
  AlertToolbarWidget* toolbarWidget() const;
  QComboBox* modeBox() const;
  VisualizerControlFrame* sensorBar() const;
  const QMap<QString, QPushButton*>& buttons() const { return sensorButtons; }
  const QString& currentSensorKey() const { return selectedSensorKey; }

  // The view buttons placed in view_control_frame; the frame connects its top-view button.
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
  // The frame's edited configuration would go with the change: it holds an evaluation field, or, when a sensor is
  // being chosen (not let go), edits neither saved nor uploaded.
  bool editedFieldsWouldBeLost(bool choosing) const;

  QMap<QString, QPushButton*> sensorButtons;
  Ui::alert_toolbar_frame* ui_;
  QString selectedSensorKey;
  QWidget* parent_;
  std::shared_ptr<ToolbarZoneSensorInfo> zoneSensorInfo;
  bool suppressNextClick = false;
  bool releasing_ = false;
};
