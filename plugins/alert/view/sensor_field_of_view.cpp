/*
 * Builds an alert sector over the given angles, keeps the range limits beside it, then stops its
 * interaction and applies the field colour.
 */
#include "plugins/alert/view/sensor_field_of_view.h"

// The last number is alpha: 60 of 255, about 24 % opaque.
const QColor SensorFieldOfView::FIELD_OF_VIEW_COLOR(133, 195, 192, 60);

SensorFieldOfView::SensorFieldOfView(vtkSmartPointer<vtkRenderer> renderer,
                                     std::shared_ptr<pcl::visualization::PCLVisualizer> viewer, double startAngle,
                                     double endAngle, double minRange, double maxRange)
    : AlertSector(std::move(renderer), std::move(viewer), startAngle, endAngle),
      min_range_(minRange),
      max_range_(maxRange),
      color_(FIELD_OF_VIEW_COLOR) {
  stopInteraction();
  color(color_);
}

SensorFieldOfView::~SensorFieldOfView() = default;
