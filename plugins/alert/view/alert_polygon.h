#pragma once
// Free-form polygon zone: drawn node by node on VTK's contour widget (left clicks add vertices, a click on
// the first vertex or a right click ends the outline), then edited by dragging its vertices.
//
// An outline is accepted when it has 3 to 16 vertices and no two edges cross; a refused new outline is
// removed (the user draws again), a refused edit returns to the last accepted outline. Every acceptance
// rebuilds the prism and the label and emits validZone. The accepted vertices are what the view reads.
#include <memory>
#include <vector>

#include "plugins/alert/view/alert_zone.h"

namespace pcl {
struct PointXYZ;
template <typename PointT>
class PointCloud;
}  // namespace pcl

class vtkContourRepresentation;
class vtkContourWidget;
class vtkObject;
class vtkPolyData;
class vtkActor;

namespace solvane {
namespace filter {
namespace detection {
class Point;
}
}  // namespace filter
}  // namespace solvane

class AlertPolygon : public AlertZone {
  Q_OBJECT

 public:
  static constexpr int kMaxVertices = 16;
  // Why an outline whose edges cross is not accepted.
  static const QString kCrossingText;

  AlertPolygon(vtkSmartPointer<vtkRenderer> renderer, std::shared_ptr<pcl::visualization::PCLVisualizer> viewer);
  ~AlertPolygon() override;

  void startInteraction() override;
  void stopInteraction() override;
  void clear() override;
  void color(QColor const& color) override;
  void getAABB(double* out, bool world) override;
  void setZoneZMax(double z) override;
  void setZoneZMin(double z) override;
  void getAttachmentPoint(double* out) override;

  // One node per point at the top height, in order (a zone loaded from settings; the view then stops editing).
  void loadPoints(std::vector<solvane::filter::detection::Point> const& points);
  // Normalises the heights, closes the loop and accepts (or undoes) the outline, then re-enables editing.
  void polygonCompleted();
  // True when the closed outline of the representation's nodes crosses itself (x and y only).
  static bool checkComplex(vtkContourRepresentation* representation);
  void rejectEditing();
  void drawShape();
  void eraseShape();

  void endPolygonCommand(vtkObject*, unsigned long, void*);
  void clickPolygonCommand(vtkObject*, unsigned long, void*);

  // Vertices of the last accepted outline (x, y, top height); null before the first acceptance.
  std::shared_ptr<pcl::PointCloud<pcl::PointXYZ>> acceptedVertices() const { return accepted_vertices_; }
  vtkContourWidget* widget() const;
  vtkActor* prism() const;
  double topHeight() const { return top_height_; }
  double bottomHeight() const { return bottom_height_; }

 private:
  vtkContourRepresentation* representation() const;

  vtkSmartPointer<vtkContourWidget> contour_widget_;
  std::shared_ptr<pcl::PointCloud<pcl::PointXYZ>> accepted_vertices_;
  vtkSmartPointer<vtkPolyData> accepted_outline_;
  vtkSmartPointer<vtkActor> prism_actor_;
  double top_height_;
  double bottom_height_;
};
