/*
 * Checks a hand-drawn outline and builds a prism from it. The contour widget's EndInteractionEvent
 * leads through endPolygonCommand() to polygonCompleted(), which flattens the nodes to the top
 * height, has stopInteraction() judge the outline, and attaches the widget again.
 * stopInteraction() stores an accepted outline twice, as vertices for readers and as poly data
 * from which rejectEditing() restores the nodes after a bad edit. Height changes take the same
 * path, so they too can end in validZone.
 */
#include "plugins/alert/view/alert_polygon.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <vtkActor.h>
#include <vtkCallbackCommand.h>
#include <vtkCommand.h>
#include <vtkContourRepresentation.h>
#include <vtkContourWidget.h>
#include <vtkIdList.h>
#include <vtkPolyData.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderer.h>

#include "plugins/alert/view/contour_widget_support.h"
#include "plugins/alert/view/zone_prism.h"
#include "zone_detector/point.h"

namespace {

// Bounded intersection of two segments as QLineF::intersect finds it: parallel (also collinear) or
// degenerate segments never cross, end points count.
bool segmentsCross(const double a0[2], const double a1[2], const double b0[2], const double b1[2]) {
  // Solves a0 + na * (a1 - a0) = b0 + nb * (b1 - b0) for the two fractions. For (0,0)-(2,2) and
  // (0,2)-(2,0), d is -8 and na and nb are both -4 / -8 = 0.5, so the segments cross in their
  // middles.
  const double ax = a1[0] - a0[0], ay = a1[1] - a0[1];
  const double bx = b0[0] - b1[0], by = b0[1] - b1[1];
  const double d = ay * bx - ax * by;
  // A zero determinant means parallel or zero-length segments and would divide by zero;
  // coordinates that overflow or are not numbers count as no crossing.
  if (d == 0 || !std::isfinite(d)) return false;
  const double cx = a0[0] - b0[0], cy = a0[1] - b0[1];
  const double na = (by * cx - bx * cy) / d;
  if (na < 0 || na > 1) return false;
  const double nb = (ax * cy - ay * cx) / d;
  return nb >= 0 && nb <= 1;
}

}  // namespace

AlertPolygon::AlertPolygon(vtkSmartPointer<vtkRenderer> renderer,
                           std::shared_ptr<pcl::visualization::PCLVisualizer> viewer)
    : AlertZone(std::move(renderer), std::move(viewer)), top_height_(z_max_), bottom_height_(z_min_) {
  contour_widget_ = vtkSmartPointer<vtkContourWidget>::New();
  // The representation has to exist before it is bound and configured below.
  contour_widget_->CreateDefaultRepresentation();
  bindRepresentation(representation());
  startInteraction();
  contour_widget_->FollowCursorOn();
  contour_widget_support::useLinearEdges(representation());
  contour_widget_support::useSphereCursors(representation());
  contour_widget_->AddObserver(vtkCommand::EndInteractionEvent, this, &AlertPolygon::endPolygonCommand);
  contour_widget_->AddObserver(vtkCommand::InteractionEvent, this, &AlertPolygon::clickPolygonCommand);
}

AlertPolygon::~AlertPolygon() {
  clear();
  // The widget is reference counted and may outlive this object, while its observers point back
  // here; they have to go before the members do.
  if (contour_widget_) contour_widget_->RemoveAllObservers();
}

vtkContourRepresentation* AlertPolygon::representation() const {
  return contour_widget_ ? contour_widget_->GetContourRepresentation() : nullptr;
}

void AlertPolygon::startInteraction() { attachWidget(contour_widget_); }

void AlertPolygon::clear() {
  eraseShape();
  eraseZoneText();
  releaseWidget(contour_widget_);
}

void AlertPolygon::eraseShape() { zone_prism::erase(renderer_, prism_actor_); }

void AlertPolygon::color(QColor const& c) { zone_prism::color(prism_actor_, caption(), c); }

void AlertPolygon::getAABB(double* out, bool world) { contour_widget_support::nodeBox(representation(), out, world); }

void AlertPolygon::getAttachmentPoint(double* out) {
  double box[4];
  getAABB(box, true);
  out[0] = box[0];
  out[1] = box[1];
  out[2] = top_height_;
}

// Sends the outline through the full acceptance again. If nothing was accepted yet and there are
// two nodes or fewer, that ends in clear().
void AlertPolygon::setZoneZMax(double z) {
  top_height_ = z;
  polygonCompleted();
}

void AlertPolygon::setZoneZMin(double z) {
  bottom_height_ = z;
  polygonCompleted();
}

void AlertPolygon::loadPoints(std::vector<solvane::filter::detection::Point> const& points) {
  vtkContourRepresentation* rep = representation();
  if (!rep) return;
  bindRepresentation(rep);
  for (const auto& p : points) rep->AddNodeAtWorldPosition(p.x(), p.y(), top_height_);
}

const QString AlertPolygon::kCrossingText = QStringLiteral(
    "The polygon was not accepted: its edges cross each other. Drag its points until no two edges cross.");

void AlertPolygon::endPolygonCommand(vtkObject*, unsigned long, void*) { polygonCompleted(); }

void AlertPolygon::clickPolygonCommand(vtkObject*, unsigned long, void*) {
  vtkContourRepresentation* rep = representation();
  // While drawing, the node under the cursor comes on top of the placed ones, so 16 vertices plus
  // that one make 17 allowed nodes; an 18th is taken away again.
  if (rep && rep->GetNumberOfNodes() > kMaxVertices + 1) rep->DeleteLastNode();
}

void AlertPolygon::polygonCompleted() {
  vtkContourRepresentation* rep = representation();
  if (!contour_widget_ || !rep) return;
  if (rep->GetNumberOfNodes() > kMaxVertices) {
    const bool closed = rep->GetClosedLoop();
    // The extra node: the one under the cursor (the cursor node while drawing), else the last one.
    if (!rep->DeleteActiveNode()) rep->DeleteLastNode();
    if (closed) return;
  }
  for (int i = 0; i < rep->GetNumberOfNodes(); ++i) {
    double p[3];
    rep->GetNthNodeWorldPosition(i, p);
    // Clicks and drags may leave nodes at other heights. The prism is extruded from this outline,
    // so it has to lie flat at the top.
    p[2] = top_height_;
    rep->SetNthNodeWorldPosition(i, p);
  }
  contour_widget_->CloseLoop();
  stopInteraction();
  // stopInteraction() ends with the interactor detached. A caller that wants the zone fixed calls
  // that method alone; here editing goes on.
  startInteraction();
}

bool AlertPolygon::checkComplex(vtkContourRepresentation* rep) {
  const int n = rep ? rep->GetNumberOfNodes() : 0;
  // In a triangle any two edges share a vertex, so there is no pair to test.
  if (n <= 3) return false;
  std::vector<std::array<double, 2>> p(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    double w[3];
    rep->GetNthNodeWorldPosition(i, w);
    p[static_cast<std::size_t>(i)] = {w[0], w[1]};
  }
  for (int i = 0; i < n; ++i) {
    const auto& a0 = p[static_cast<std::size_t>(i)];
    const auto& a1 = p[static_cast<std::size_t>((i + 1) % n)];
    // Edges that share a vertex are skipped, because segmentsCross() counts end points and would
    // report them. With five nodes, edge 0 is tested against edges 2 and 3; edge 1 is left out
    // here and edge 4, which ends at node 0, by the test below.
    for (int j = i + 2; j < n; ++j) {
      if ((j + 1) % n == i) continue;
      const auto& b0 = p[static_cast<std::size_t>(j)];
      const auto& b1 = p[static_cast<std::size_t>((j + 1) % n)];
      if (segmentsCross(a0.data(), a1.data(), b0.data(), b1.data())) return true;
    }
  }
  return false;
}

void AlertPolygon::rejectEditing() {
  if (accepted_vertices_ && !accepted_vertices_->empty()) {
    if (accepted_vertices_->size() >= 3) {
      bindRepresentation(representation());
      // Rebuilds the nodes from the stored copy of the last accepted outline, undoing the edit.
      contour_widget_->Initialize(accepted_outline_, 0, nullptr);
    }
    contour_widget_->SetInteractor(nullptr);
    return;
  }
  clear();
}

void AlertPolygon::stopInteraction() {
  vtkContourRepresentation* rep = representation();
  if (!contour_widget_ || !rep || rep->GetNumberOfNodes() <= 2) {
    // Control goes on below afterwards: a restored outline passes through acceptance again, so
    // prism and label are rebuilt and validZone is emitted for it too.
    rejectEditing();
  } else if (checkComplex(rep)) {
    emit zoneRefused(this, kCrossingText);
    const bool isNew = !accepted_vertices_ || accepted_vertices_->empty();
    if (isNew) {
      // A new outline stays as drawn, closed and editable: the user drags its points apart.
      contour_widget_->CloseLoop();
      contour_widget_->SetInteractor(nullptr);
      return;
    }
    rejectEditing();
  }
  // Tested again because rejectEditing() may have gone through clear().
  if (!contour_widget_ || !rep) return;
  contour_widget_->CloseLoop();
  contour_widget_->SetInteractor(nullptr);
  // Counted afresh, since a restore can change the number of nodes.
  const int n = rep->GetNumberOfNodes();
  if (n <= 2) return;

  auto vertices = std::make_shared<pcl::PointCloud<pcl::PointXYZ>>();
  for (int i = 0; i < n; ++i) {
    double p[3];
    rep->GetNthNodeWorldPosition(i, p);
    vertices->push_back(pcl::PointXYZ(float(p[0]), float(p[1]), float(top_height_)));
  }
  vertices->width = static_cast<std::uint32_t>(n);
  vertices->height = 1;
  // A new cloud replaces the old one, so anyone still holding an earlier acceptedVertices()
  // pointer keeps unchanged data.
  accepted_vertices_ = vertices;
  accepted_outline_ = vtkSmartPointer<vtkPolyData>::New();
  // The representation changes its own poly data as nodes move; the deep copy stays at the
  // accepted shape.
  accepted_outline_->DeepCopy(rep->GetContourRepresentationAsPolyData());

  drawShape();
  drawZoneText();
  color(QColor(100, 100, 100, 160));
  // Emitted last, so that receivers find vertices, prism and label already up to date.
  emit validZone(this);
}

void AlertPolygon::drawShape() {
  if (!accepted_outline_ || !renderer_) return;
  zone_prism::setOutlinePolygon(accepted_outline_);
  // The old prism leaves the renderer before prism_actor_ is built anew, or it could stay in the
  // scene.
  zone_prism::erase(renderer_, prism_actor_);
  zone_prism::extrude(prism_actor_, accepted_outline_.GetPointer(), top_height_, bottom_height_, true);
  renderer_->AddActor(prism_actor_);
}

vtkContourWidget* AlertPolygon::widget() const { return contour_widget_.GetPointer(); }

vtkActor* AlertPolygon::prism() const { return prism_actor_.GetPointer(); }
