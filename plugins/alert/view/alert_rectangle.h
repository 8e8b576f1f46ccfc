#pragma once
// Rectangle zone turned about its centre: the axis-aligned box between the widget's two corners, turned by
// its yaw (degrees, +x toward +y). Drawn and edited through its AlertRectangleWidget; every accepted
// outline rebuilds the prism and the label and emits validZone.
#include <vector>

#include "plugins/alert/view/alert_zone.h"

class AlertRectangleWidget;
class vtkActor;
class vtkObject;

namespace solvane {
namespace filter {
namespace detection {
class Point;
}
}  // namespace filter
}  // namespace solvane

class AlertRectangle : public AlertZone {
  Q_OBJECT

 public:
  AlertRectangle(vtkSmartPointer<vtkRenderer> renderer, std::shared_ptr<pcl::visualization::PCLVisualizer> viewer);
  ~AlertRectangle() override;

  void startInteraction() override;
  void stopInteraction() override;
  void clear() override;
  void color(QColor const& color) override;
  void getAABB(double* out, bool world) override;
  void setZoneZMax(double z) override;
  void setZoneZMin(double z) override;
  void getAttachmentPoint(double* out) override;

  void drawShape();
  void eraseShape();
  // Appends the minimum and the maximum corner before the turn; yaw in degrees.
  void getRectangle(std::vector<solvane::filter::detection::Point>& points, double& yaw) const;
  // Needs two corners.
  void loadRectangle(std::vector<solvane::filter::detection::Point> const& points, double yaw);
  void setYaw(double yaw);
  void rectangleZoneCompleted();
  void endPolygonCommand(vtkObject*, unsigned long, void*);

  double topHeight() const { return top_height_; }
  double bottomHeight() const { return bottom_height_; }
  AlertRectangleWidget* widget() const;
  vtkActor* prism() const;

 private:
  vtkSmartPointer<AlertRectangleWidget> widget_;
  vtkSmartPointer<vtkActor> prism_actor_;
  double top_height_;
  double bottom_height_;
};
