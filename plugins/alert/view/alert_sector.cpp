/*
 * Turns the sector outline that the widget holds into a finished zone: an extruded prism, a label
 * and a validZone signal. A completed drawing or drag fires EndInteractionEvent, which runs
 * sectorZoneCompleted: it takes over angles chosen by clicks, rebuilds the widget's
 * vtkSectorSource from the nodes, and passes through stopInteraction and then startInteraction.
 * Height changes take the same route. The source holds the current radius and this class holds the
 * angles, so both have to be in step before the prism is extruded.
 */
#include "plugins/alert/view/alert_sector.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include <vtkActor.h>
#include <vtkCommand.h>
#include <vtkContourRepresentation.h>
#include <vtkInteractorObserver.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderer.h>
#include <vtkSectorSource.h>

#include "plugins/alert/view/alert_sector_widget.h"
#include "plugins/alert/view/contour_widget_support.h"
#include "plugins/alert/view/zone_prism.h"

namespace {
constexpr double kDegree = M_PI / 180.0;
}

// The widget gets its normalised angles and height before startInteraction, because showing the
// outline builds the sector source from them.
AlertSector::AlertSector(vtkSmartPointer<vtkRenderer> renderer,
                         std::shared_ptr<pcl::visualization::PCLVisualizer> viewer, double startAngle, double endAngle)
    : AlertZone(std::move(renderer), std::move(viewer)), top_height_(z_max_), bottom_height_(z_min_) {
  widget_ = vtkSmartPointer<AlertSectorWidget>::New();
  bindRepresentation(widget_->GetContourRepresentation());
  setAngles(startAngle, endAngle);
  widget_->setStartAngle(start_angle_);
  widget_->setEndAngle(end_angle_);
  widget_->setHeight(top_height_);
  startInteraction();
  widget_->FollowCursorOn();
  widget_->AddObserver(vtkCommand::EndInteractionEvent, this, &AlertSector::endPolygonCommand);
  contour_widget_support::useLinearEdges(widget_->GetContourRepresentation());
  contour_widget_support::useSphereCursors(widget_->GetContourRepresentation());
}

// The observer calls back into this object, so it is removed here in case something else still
// holds a reference to the widget.
AlertSector::~AlertSector() {
  clear();
  if (widget_) {
    widget_->RemoveAllObservers();
    widget_->hideOutline();
  }
}

AlertSectorWidget* AlertSector::widget() const { return widget_.GetPointer(); }

vtkActor* AlertSector::prism() const { return prism_actor_.GetPointer(); }

void AlertSector::startInteraction() {
  if (attachWidget(widget_)) widget_->showOutline();
}

void AlertSector::setAngles(double start, double end) {
  given_start_angle_ = start;
  given_end_angle_ = end;
  // Using floor also brings negative angles into range. Given -30 and 30, start becomes 330 and
  // end stays 30; as 330 >= 30, end becomes 390, a span of 60 degrees. Given 0 and 360, both
  // become 0 and end is raised to 360, a full circle.
  start_angle_ = start - 360.0 * std::floor(start / 360.0);
  end_angle_ = end - 360.0 * std::floor(end / 360.0);
  if (start_angle_ >= end_angle_) end_angle_ += 360.0;
}

// The angles come back as given, not normalised, while the radius is read from the source and so
// reflects any cut made on acceptance.
void AlertSector::getSector(double& start, double& end, double& radius) const {
  vtkSectorSource* source = widget_ ? widget_->getSectorSource() : nullptr;
  if (!source) return;
  radius = source->GetOuterRadius();
  start = given_start_angle_;
  end = given_end_angle_;
}

bool AlertSector::radiusAboveLimit() const {
  vtkSectorSource* source = widget_ ? widget_->getSectorSource() : nullptr;
  return source && source->GetOuterRadius() > kMaxRadius;
}

void AlertSector::loadSector(double start, double end, double outerRadius, double innerRadius) {
  setAngles(start, end);
  // The bisector needs the normalised angles: 330 and 390 give 360, along +x, whereas the raw pair
  // 330 and 30 would give 180, the opposite side.
  const double m = (start_angle_ + end_angle_) / 2.0 * kDegree;
  vtkContourRepresentation* rep = widget_->GetContourRepresentation();
  bindRepresentation(rep);
  rep->ClearAllNodes();
  rep->AddNodeAtWorldPosition(innerRadius * std::cos(m), innerRadius * std::sin(m), top_height_);
  rep->AddNodeAtWorldPosition(outerRadius * std::cos(m), outerRadius * std::sin(m), top_height_);
  widget_->setHeight(top_height_);
  widget_->setStartAngle(start_angle_);
  widget_->setEndAngle(end_angle_);
  // Must precede updateSector, which prefers clicked angles over the ones just set.
  widget_->forgetClickedAngles();
  widget_->updateSector();
  // Read back from the source, so stopInteraction later compares like with like.
  loaded_radius_ = widget_->getSectorSource()->GetOuterRadius();
}

// Accepts the current outline. A sector loaded with radius 60 keeps it, since it equals
// loaded_radius_; dragged to 70 it no longer matches and is cut to 50.
void AlertSector::stopInteraction() {
  vtkSectorSource* source = widget_ ? widget_->getSectorSource() : nullptr;
  // Cut what the user drew; keep what was loaded as it is.
  if (source && source->GetOuterRadius() > kMaxRadius && std::abs(source->GetOuterRadius() - loaded_radius_) > 1e-6)
    source->SetOuterRadius(kMaxRadius);
  if (source) {
    source->Update();
    zone_prism::extrude(prism_actor_, source->GetOutputPort(), top_height_, bottom_height_, false);
  }
  drawShape();
  drawZoneText();
  color(QColor(100, 100, 100, 120));
  if (!widget_) return;
  vtkContourRepresentation* rep = widget_->GetContourRepresentation();
  while (rep->GetNumberOfNodes() > 2) rep->DeleteLastNode();
  const double radius = source ? source->GetOuterRadius() : 0.0;
  const double m = (start_angle_ + end_angle_) / 2.0 * kDegree;
  // The radius node is put back on the bisector at the accepted radius. Without this, the next
  // updateSector would read the uncut distance from the node and undo the cut.
  double last[3] = {radius * std::cos(m), radius * std::sin(m), top_height_};
  if (rep->GetNumberOfNodes() > 0) rep->SetNthNodeWorldPosition(rep->GetNumberOfNodes() - 1, last);
  // Without an interactor the widget receives no mouse or key events until startInteraction
  // attaches it again.
  widget_->SetInteractor(nullptr);
  widget_->setHeight(top_height_);
  emit validZone(this);
}

void AlertSector::clear() {
  eraseShape();
  eraseZoneText();
  releaseWidget(widget_);
}

void AlertSector::color(QColor const& c) { zone_prism::color(prism_actor_, caption(), c); }

void AlertSector::drawShape() { zone_prism::redraw(renderer_, prism_actor_); }

void AlertSector::eraseShape() { zone_prism::erase(renderer_, prism_actor_); }

// Collects the outer ends of the two straight edges and the contour's nodes, then boxes them.
// Without a source the radius counts as 0 and both ends fall on the origin.
void AlertSector::getAABB(double* out, bool world) {
  std::vector<std::array<double, 3>> points;
  vtkSectorSource* source = widget_ ? widget_->getSectorSource() : nullptr;
  const double r = source ? source->GetOuterRadius() : 0.0;
  const double s = (source ? source->GetStartAngle() : 0.0) * kDegree;
  const double e = (source ? source->GetEndAngle() : 0.0) * kDegree;
  points.push_back({r * std::cos(s), r * std::sin(s), top_height_});
  points.push_back({r * std::cos(e), r * std::sin(e), top_height_});
  vtkContourRepresentation* rep = widget_ ? widget_->GetContourRepresentation() : nullptr;
  for (int i = 0; rep && i < rep->GetNumberOfNodes(); ++i) {
    std::array<double, 3> p;
    rep->GetNthNodeWorldPosition(i, p.data());
    points.push_back(p);
  }
  if (!world && renderer_) {
    for (auto& p : points) {
      double d[3];
      vtkInteractorObserver::ComputeWorldToDisplay(renderer_, p[0], p[1], p[2], d);
      p = {d[0], d[1], d[2]};
    }
  }
  contour_widget_support::pointsBox(points, out);
}

void AlertSector::getAttachmentPoint(double* out) {
  double box[4];
  getAABB(box, true);
  vtkSectorSource* source = widget_ ? widget_->getSectorSource() : nullptr;
  out[0] = (source ? source->GetOuterRadius() : 0.0) / 2.0;
  out[1] = box[1];
  out[2] = top_height_;
}

void AlertSector::setZoneZMax(double z) {
  top_height_ = z;
  sectorZoneCompleted();
}

void AlertSector::setZoneZMin(double z) {
  bottom_height_ = z;
  sectorZoneCompleted();
}

// Rebuilds the whole zone from the widget's nodes. Clicked angles are copied first and then
// forgotten, so later drags and height changes work with the stored angles. updateSector must come
// before stopInteraction, which takes the radius from the source.
void AlertSector::sectorZoneCompleted() {
  if (!widget_) return;
  double start = 0, end = 0;
  if (widget_->clickedAngles(start, end)) {
    // The user's clicks chose the edges.
    setAngles(start, end);
    widget_->setStartAngle(start_angle_);
    widget_->setEndAngle(end_angle_);
    widget_->forgetClickedAngles();
  }
  widget_->updateSector();
  stopInteraction();
  startInteraction();
  // In this state mouse moves highlight or drag the existing nodes; in Define they would go on
  // moving the second edge.
  widget_->SetWidgetState(vtkContourWidget::Manipulate);
}

void AlertSector::endPolygonCommand(vtkObject*, unsigned long, void*) { sectorZoneCompleted(); }
