#pragma once
// The 60-pixel zone toolbar over the alert view: the configure/monitor switch, the field-of-view toggle and
// one group of value boxes for what the alert frame has in focus (the sensor's field of view, the rectangle
// or sector being edited, the height row of a Fjord zone, or the monitored evaluation field).
//
// The toolbar never changes a zone. It reads the ToolbarZoneSensorInfo it shares with the AlertFrame among
// its ancestors and reports every edit by a signal that goes to the frame, which applies it and emits
// toolbarChanged; refreshing blocks the boxes' signals, so nothing is echoed back. Without an AlertFrame
// among its ancestors the toolbar shows its form and stays inert. GUI thread only.
#include <QWidget>

#include <memory>

#include "plugins/alert/toolbar_zone_sensor_info.h"

class AlertFrame;

namespace Ui {
class alert_toolbar_widget;
}

class AlertToolbarWidget : public QWidget {
  Q_OBJECT

 public:
  explicit AlertToolbarWidget(QWidget* parent);
  ~AlertToolbarWidget() override;

  void initConnections();
  void hideAllSensorLabels();
  void updateWidgetVisibility();
  void updateWidgetValue();
  // Sets a QSpinBox (truncated toward zero) or QDoubleSpinBox to `value`, signals blocked, when it differs from
  // the shown value by more than 0.01.
  void updateIfChanged(QObject* box, double value);

  Ui::alert_toolbar_widget* form() const { return ui_; }

 public slots:
  void onToolbarChanged(bool update_value);
  void onShowFOV(bool show);
  void enableServerControls(bool server_connected);

 signals:
  void startAngleChanged(int startAngle, double radius);
  void endAngleChanged(int endAngle, double radius);
  void radiusChanged(double radius);
  void rectangleChanged(double x_pos, double y_pos, double width, double height, double rotate);
  void showFOV(bool show);
  void fieldOfViewMaskChanged(double start_angle, double stop_angle, double min_range, double max_range);
  void displayModeChanged(ToolbarZoneSensorInfo::DisplayMode mode);
  void zMinChanged(ToolbarZoneSensorInfo::DisplayGroupLabel zone_type, double z_min);
  void zMaxChanged(ToolbarZoneSensorInfo::DisplayGroupLabel zone_type, double z_max);

 private:
  enum RectangleValue { PosX, PosY, Width, Height, Rotation };

  AlertFrame* findController() const;
  // Emits rectangleChanged with `v` in place of `which` when it differs from the zone's value by more than 0.01.
  void rectangleEdited(RectangleValue which, double v);

  Ui::alert_toolbar_widget* ui_;
  QWidget* parent_;
  std::shared_ptr<ToolbarZoneSensorInfo> zone_sensor_info_;
};
