#pragma once
// The selected sensor's horizontal field of view drawn over the alert view: a ring sector between the
// sensor's minimum and maximum range, in a colour of its own and not editable.
#include <QColor>

#include "plugins/alert/view/alert_sector.h"

class SensorFieldOfView : public AlertSector {
  Q_OBJECT

 public:
  static const QColor FIELD_OF_VIEW_COLOR;  // (133, 195, 192, 60)

  SensorFieldOfView(vtkSmartPointer<vtkRenderer> renderer, std::shared_ptr<pcl::visualization::PCLVisualizer> viewer,
                    double startAngle, double endAngle, double minRange, double maxRange);
  ~SensorFieldOfView() override;

  double minRange() const { return min_range_; }
  double maxRange() const { return max_range_; }
  const QColor& fieldColor() const { return color_; }

 private:
  double min_range_;
  double max_range_;
  QColor color_;
};
