/*
 * Keeps a prism in step with a rectangle whose geometry the widget owns as two unturned corners
 * and a yaw. The end of a drawing, a handle drag or a setYaw() arrives as EndInteractionEvent and
 * runs rectangleZoneCompleted(), which levels the nodes, lets stopInteraction() rebuild prism and
 * label and emit validZone, and then attaches the widget again. Heights are kept here and not in
 * the widget, so changing one calls the same method directly.
 */
#include "plugins/alert/view/alert_rectangle.h"

#include <limits>

#include <Eigen/Core>
#include <vtkActor.h>
#include <vtkCommand.h>
#include <vtkContourRepresentation.h>
#include <vtkPolyData.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderer.h>

#include "plugins/alert/view/alert_rectangle_widget.h"
#include "plugins/alert/view/contour_widget_support.h"
#include "plugins/alert/view/zone_prism.h"
#include "zone_detector/point.h"

using solvane::filter::detection::Point;

AlertRectangle::AlertRectangle(vtkSmartPointer<vtkRenderer> renderer,
                               std::shared_ptr<pcl::visualization::PCLVisualizer> viewer)
    : AlertZone(std::move(renderer), std::move(viewer)), top_height_(z_max_), bottom_height_(z_min_) {
  widget_ = vtkSmartPointer<AlertRectangleWidget>::New();
  // The widget's constructor has already made the representation, so it can be bound straight
  // away.
  bindRepresentation(widget_->GetContourRepresentation());
  startInteraction();
  // The widget starts with this off. On, the first click places two nodes and the second of them
  // follows the mouse as the opposite corner.
  widget_->FollowCursorOn();
  widget_->AddObserver(vtkCommand::EndInteractionEvent, this, &AlertRectangle::endPolygonCommand);
  contour_widget_support::useLinearEdges(widget_->GetContourRepresentation());
  widget_->updateNodeHandles();
}

AlertRectangle::~AlertRectangle() {
  clear();
  if (widget_) {
    widget_->RemoveAllObservers();
    // The wireframe outline is the widget's own actor, separate from the prism that clear()
    // erases.
    widget_->hideOutline();
  }
}

AlertRectangleWidget* AlertRectangle::widget() const { return widget_.GetPointer(); }

vtkActor* AlertRectangle::prism() const { return prism_actor_.GetPointer(); }

void AlertRectangle::startInteraction() {
  // showOutline() finds the renderer through the representation, so it comes after attaching.
  if (attachWidget(widget_)) widget_->showOutline();
}

void AlertRectangle::stopInteraction() {
  vtkContourRepresentation* rep = widget_ ? widget_->GetContourRepresentation() : nullptr;
  if (rep) {
    auto outline = vtkSmartPointer<vtkPolyData>::New();
    // A copy is used because the outline is altered for the extrusion and must not change the
    // widget's own data.
    outline->DeepCopy(rep->GetContourRepresentationAsPolyData());
    zone_prism::setOutlinePolygon(outline);
    zone_prism::extrude(prism_actor_, outline.GetPointer(), top_height_, bottom_height_, true);
  }
  drawShape();
  drawZoneText();
  color(QColor(100, 100, 100, 160));
  if (!widget_) return;
  const float* lo = widget_->getMinCorner();
  const float* hi = widget_->getMaxCorner();
  // Corners that are equal in both x and y stand for a rectangle without any extent, which leaves
  // nothing to restore.
  const bool drawn = lo[0] != hi[0] || lo[1] != hi[1];
  // A widget that lost its eight handles gets them back from its corners (not one that was never drawn).
  if (rep->GetNumberOfNodes() != 8 && drawn) {
    std::vector<Point> corners;
    double yaw = 0;
    getRectangle(corners, yaw);
    loadRectangle(corners, yaw);
  }
  widget_->SetInteractor(nullptr);
  emit validZone(this);
}

void AlertRectangle::clear() {
  eraseShape();
  eraseZoneText();
  releaseWidget(widget_);
}

void AlertRectangle::color(QColor const& c) { zone_prism::color(prism_actor_, caption(), c); }

void AlertRectangle::drawShape() { zone_prism::redraw(renderer_, prism_actor_); }

void AlertRectangle::eraseShape() { zone_prism::erase(renderer_, prism_actor_); }

void AlertRectangle::getAABB(double* out, bool world) {
  contour_widget_support::nodeBox((widget_ ? widget_->GetContourRepresentation() : nullptr), out, world);
}

void AlertRectangle::getAttachmentPoint(double* out) {
  double box[4];
  getAABB(box, true);
  out[0] = box[0];
  out[1] = box[1];
  out[2] = top_height_;
}

void AlertRectangle::setZoneZMax(double z) {
  top_height_ = z;
  rectangleZoneCompleted();
}

void AlertRectangle::setZoneZMin(double z) {
  bottom_height_ = z;
  rectangleZoneCompleted();
}

// Leaves both arguments untouched without a widget. Entries are appended, so pass an empty vector
// if the result goes to loadRectangle(), which reads the first two.
void AlertRectangle::getRectangle(std::vector<Point>& points, double& yaw) const {
  if (!widget_) return;
  const float* lo = widget_->getMinCorner();
  const float* hi = widget_->getMaxCorner();
  points.emplace_back(lo[0], lo[1]);
  points.emplace_back(hi[0], hi[1]);
  yaw = widget_->getYaw();
}

void AlertRectangle::loadRectangle(std::vector<Point> const& points, double yaw) {
  if (!widget_ || points.size() < 2) return;
  bindRepresentation(widget_->GetContourRepresentation());
  // The corners may come in any order, since updateNodes() sorts them: (4,1) and (0,3) become
  // minimum (0,1) and maximum (4,3).
  AlertRectangleWidget::updateNodes(
      widget_, Eigen::Vector3f(float(points[0].x()), float(points[0].y()), float(top_height_)),
      Eigen::Vector3f(float(points[1].x()), float(points[1].y()), float(top_height_)), yaw);
  // Must follow updateNodes(), because the outline is copied from the nodes. Neither call emits
  // validZone.
  widget_->updateRectangle();
}

void AlertRectangle::setYaw(double yaw) {
  // The widget fires EndInteractionEvent after turning, and that brings the rebuild of the prism;
  // no further call is needed here.
  if (widget_) widget_->setYaw(yaw);
}

void AlertRectangle::rectangleZoneCompleted() {
  if (!widget_) return;
  vtkContourRepresentation* rep = widget_->GetContourRepresentation();
  for (int i = 0; i < rep->GetNumberOfNodes(); ++i) {
    double p[3];
    rep->GetNthNodeWorldPosition(i, p);
    p[2] = top_height_;
    rep->SetNthNodeWorldPosition(i, p);
  }
  stopInteraction();
  startInteraction();
  // From here on clicks drag handles and place no new corners.
  widget_->SetWidgetState(vtkContourWidget::Manipulate);
}

void AlertRectangle::endPolygonCommand(vtkObject*, unsigned long, void*) { rectangleZoneCompleted(); }
