/*
 * Turns mouse events into contour nodes and derives a vtkSectorSource from them. While drawing,
 * addClickedNode places nodes and remembers the first bearing, and MoveAction calls aimAt to swing
 * the second edge with the cursor; during an edit it calls radialProjection instead, which changes
 * the radius alone. updateSector then reads the radii from the first and last node, so the nodes
 * are the state to change, not the source. Angles chosen by clicks override the set ones until
 * forgetClickedAngles is called.
 */
#include "plugins/alert/view/alert_sector_widget.h"

#include <cmath>

#include <vtkActor.h>
#include <vtkCallbackCommand.h>
#include <vtkCommand.h>
#include <vtkContourRepresentation.h>
#include <vtkCoordinate.h>
#include <vtkEvent.h>
#include <vtkObjectFactory.h>
#include <vtkOrientedGlyphContourRepresentation.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderer.h>
#include <vtkSectorSource.h>
#include <vtkSphereSource.h>
#include <vtkWidgetCallbackMapper.h>
#include <vtkWidgetEvent.h>

vtkStandardNewMacro(AlertSectorWidget);

// VTK calls plain function pointers, so the handlers are static and receive the widget as an
// argument. Cursor following starts off; the owner has to turn it on for the preview in MoveAction
// to run.
AlertSectorWidget::AlertSectorWidget() {
  FollowCursor = 0;
  ContinuousDraw = 0;
  CallbackMapper->SetCallbackMethod(vtkCommand::LeftButtonPressEvent, vtkWidgetEvent::Select, this,
                                    AlertContourWidget::SelectAction);
  CallbackMapper->SetCallbackMethod(vtkCommand::RightButtonPressEvent, vtkWidgetEvent::AddFinalPoint, this,
                                    AlertContourWidget::AddFinalPointAction);
  CallbackMapper->SetCallbackMethod(vtkCommand::MouseMoveEvent, vtkWidgetEvent::Move, this,
                                    AlertSectorWidget::MoveAction);
  CallbackMapper->SetCallbackMethod(vtkCommand::LeftButtonReleaseEvent, vtkWidgetEvent::EndSelect, this,
                                    vtkContourWidget::EndSelectAction);
  CallbackMapper->SetCallbackMethod(vtkCommand::KeyPressEvent, vtkEvent::NoModifier, 127, 1, "Delete",
                                    vtkWidgetEvent::Delete, this, vtkContourWidget::DeleteAction);
  CallbackMapper->SetCallbackMethod(vtkCommand::KeyPressEvent, vtkEvent::NoModifier, 8, 1, "BackSpace",
                                    vtkWidgetEvent::Delete, this, vtkContourWidget::DeleteAction);
  CallbackMapper->SetCallbackMethod(vtkCommand::KeyPressEvent, vtkEvent::ShiftModifier, 127, 1, "Delete",
                                    vtkWidgetEvent::Reset, this, vtkContourWidget::ResetAction);
  CallbackMapper->SetCallbackMethod(vtkCommand::MiddleButtonPressEvent, vtkWidgetEvent::Translate, this,
                                    vtkContourWidget::TranslateContourAction);
  CallbackMapper->SetCallbackMethod(vtkCommand::MiddleButtonReleaseEvent, vtkWidgetEvent::EndTranslate, this,
                                    vtkContourWidget::EndSelectAction);
  CallbackMapper->SetCallbackMethod(vtkCommand::RightButtonPressEvent, vtkWidgetEvent::Scale, this,
                                    vtkContourWidget::ScaleContourAction);
  CallbackMapper->SetCallbackMethod(vtkCommand::RightButtonReleaseEvent, vtkWidgetEvent::EndScale, this,
                                    vtkContourWidget::EndSelectAction);
  // Gives the widget a representation at once, so the owner can bind and configure it straight
  // after New().
  CreateDefaultRepresentation();
}

// The renderer keeps its own reference to the outline actor and would go on drawing it after the
// widget is gone.
AlertSectorWidget::~AlertSectorWidget() { hideOutline(); }

void AlertSectorWidget::PrintSelf(ostream& os, vtkIndent indent) {
  vtkAbstractWidget::PrintSelf(os, indent);
  printState(os, indent);
  os << indent << "ContinuousDraw: " << (ContinuousDraw ? "On" : "Off") << "\n";
}

// Converts a display position through vtkCoordinate. Callers use just x and y of the result and
// supply their own z. The values are copied out because the returned pointer refers to storage
// inside the local coordinate object.
bool AlertSectorWidget::displayToWorld(int x, int y, double world[3]) const {
  vtkContourRepresentation* rep = const_cast<AlertSectorWidget*>(this)->GetContourRepresentation();
  if (!rep || !rep->GetRenderer()) return false;
  auto c = vtkSmartPointer<vtkCoordinate>::New();
  c->SetCoordinateSystemToDisplay();
  c->SetValue(x, y, 0);
  const double* w = c->GetComputedWorldValue(rep->GetRenderer());
  world[0] = w[0];
  world[1] = w[1];
  world[2] = w[2];
  return true;
}

namespace {
// Direction of world point w seen from the sensor, degrees in (-180, 180].
double bearingOf(const double w[3]) { return std::atan2(w[1], w[0]) * 180.0 / M_PI; }
}  // namespace

// Adds at most one node per call: the origin node first, then nodes at the cursor. From the third
// node on, aimAt first fixes the second edge and moves the previous radius node to the click, so
// the last two nodes coincide; AlertSector::stopInteraction trims the surplus.
void AlertSectorWidget::addClickedNode() {
  const int X = Interactor->GetEventPosition()[0];
  const int Y = Interactor->GetEventPosition()[1];
  vtkContourRepresentation* rep = GetContourRepresentation();
  if (closeLoopAt(X, Y)) return;
  int added = 0;
  const int nodes = rep->GetNumberOfNodes();
  if (nodes == 0) {
    added = rep->AddNodeAtWorldPosition(0.0, 0.0, 1.0);
  } else {
    double w[3];
    // A point practically on the sensor has no usable bearing, so such a click is ignored.
    if (!displayToWorld(X, Y, w) || std::hypot(w[0], w[1]) < 1e-3) return;
    if (nodes == 1) {
      // The first edge is fixed here, and angles left from an earlier drawing are dropped until
      // aimAt finds a second edge.
      first_bearing_ = bearingOf(w);
      clicked_angles_ = false;
    } else {
      aimAt(w);
    }
    added = rep->AddNodeAtWorldPosition(w[0], w[1], 1.0);
  }
  if (!added) return;
  nodeAdded();
}

void AlertSectorWidget::aimAt(const double w[3]) {
  // The signed turn from the first edge to w, brought into (-180, 180] so that the smaller angle
  // is spanned. With the first edge at 170 and w at -170, the difference -340 becomes 20, and the
  // sector runs from 170 to 190.
  double d = bearingOf(w) - first_bearing_;
  while (d > 180.0) d -= 360.0;
  while (d <= -180.0) d += 360.0;
  clicked_angles_ = std::abs(d) >= 1.0;
  if (clicked_angles_) {
    // A clockwise turn makes the second edge the start. With the first edge at 10 and d = -30,
    // start is -20, normalised to 340, and end is 370, so end stays above start even across +x.
    const double start = d > 0 ? first_bearing_ : first_bearing_ + d;
    clicked_start_ = start - 360.0 * std::floor(start / 360.0);
    clicked_end_ = clicked_start_ + std::abs(d);
  }
  vtkContourRepresentation* rep = GetContourRepresentation();
  const int nodes = rep->GetNumberOfNodes();
  // With a single node the last one is the origin node, which must not move.
  if (nodes < 2) return;
  double p[3] = {w[0], w[1], 1.0};
  rep->SetNthNodeWorldPosition(nodes - 1, p);
}

bool AlertSectorWidget::clickedAngles(double& start, double& end) const {
  if (!clicked_angles_) return false;
  start = clicked_start_;
  end = clicked_end_;
  return true;
}

// Projects the cursor onto the ray from the sensor through the last node. For a node at (10, 0)
// and the cursor at (7, 4), u is 70 / 10 = 7 and the node moves to (7, 0), keeping its z.
void AlertSectorWidget::radialProjection(int x, int y) {
  vtkContourRepresentation* rep = GetContourRepresentation();
  const int nodes = rep->GetNumberOfNodes();
  double w[3];
  if (nodes == 0 || !displayToWorld(x, y, w)) return;
  double p[3];
  rep->GetNthNodeWorldPosition(nodes - 1, p);
  const double length = std::hypot(p[0], p[1]);
  // A node on the origin has no ray, and the divisions below would be by zero.
  if (length <= 0) return;
  const double u = (p[0] * w[0] + p[1] * w[1]) / length;
  // The cursor is beside or behind the sensor; the node keeps its last position, so the sector
  // cannot flip to the other side.
  if (u <= 0) return;
  double moved[3] = {u * p[0] / length, u * p[1] / length, p[2]};
  rep->SetNthNodeWorldPosition(nodes - 1, moved);
}

// Handles three cases: preview while drawing, dragging a grabbed node, and highlighting the node
// under the cursor. Before a drawing starts it does nothing.
void AlertSectorWidget::MoveAction(vtkAbstractWidget* w) {
  auto* self = static_cast<AlertSectorWidget*>(w);
  if (self->WidgetState == vtkContourWidget::Start) return;
  const int X = self->Interactor->GetEventPosition()[0];
  const int Y = self->Interactor->GetEventPosition()[1];
  vtkContourRepresentation* rep = self->GetContourRepresentation();

  if (self->WidgetState == vtkContourWidget::Define) {
    if (!self->FollowCursor && !self->ContinuousDraw) return;
    const int nodes = rep->GetNumberOfNodes();
    if (nodes > 1) {
      const bool mustClose = self->nearFirstNode(X, Y);
      // Acts when nearness to the first node and the loop state disagree. Coming near drops the
      // following node and closes the loop; moving away adds a node again and reopens it.
      if (mustClose != (rep->GetClosedLoop() == 1)) {
        if (rep->GetClosedLoop()) {
          if (!rep->AddNodeAtDisplayPosition(X, Y)) {
            // If the display position cannot be used, a copy of the first node stands in, so that
            // there is again a separate last node to follow the cursor.
            double p[3];
            rep->GetNthNodeWorldPosition(0, p);
            rep->AddNodeAtWorldPosition(p);
          }
          rep->ClosedLoopOff();
        } else {
          rep->DeleteLastNode();
          rep->ClosedLoopOn();
        }
      } else if (!rep->GetClosedLoop()) {
        if (self->ContinuousDraw && self->ContinuousActive) {
          rep->AddNodeAtDisplayPosition(X, Y);
          self->InvokeEvent(vtkCommand::InteractionEvent, nullptr);
        } else {
          double w[3];
          if (self->displayToWorld(X, Y, w) && std::hypot(w[0], w[1]) >= 1e-3) self->aimAt(w);
        }
      }
    }
  }

  // Outside drawing, an operation other than Inactive means a node is held. Whatever its kind, it
  // is treated as a change of radius.
  const int operation = rep->GetCurrentOperation();
  if (self->WidgetState == vtkContourWidget::Define) {
    // Drawing: the node follows the cursor (above); only the sector is redrawn.
    self->updateSector();
  } else if (operation != vtkContourRepresentation::Inactive) {
    self->radialProjection(X, Y);
  } else {
    rep->ComputeInteractionState(X, Y);
    rep->ActivateNode(X, Y);
  }
  if (operation == vtkContourRepresentation::Inactive || operation == vtkContourRepresentation::Translate)
    self->updateSector();
  self->renderIfNeeded();
}

// Brings the source in line with the nodes, angles and height. The setters for angles and height
// only store values, so a change to them shows after the next call.
void AlertSectorWidget::updateSector() {
  if (!sector_source_) {
    sector_source_ = vtkSmartPointer<vtkSectorSource>::New();
    sector_source_->SetStartAngle(start_angle_);
    sector_source_->SetEndAngle(end_angle_);
    sector_source_->SetCircumferentialResolution(100);
    auto mapper = vtkSmartPointer<vtkPolyDataMapper>::New();
    mapper->SetInputConnection(sector_source_->GetOutputPort());
    outline_actor_ = vtkSmartPointer<vtkActor>::New();
    outline_actor_->SetMapper(mapper);
    outline_actor_->GetProperty()->SetRepresentationToSurface();
    outline_actor_->GetProperty()->SetOpacity(0.15);
    outline_actor_->GetProperty()->SetColor(0.392, 0.392, 0.392);
  }
  sector_source_->SetZCoord(height_);
  sector_source_->SetStartAngle(clicked_angles_ ? clicked_start_ : start_angle_);
  sector_source_->SetEndAngle(clicked_angles_ ? clicked_end_ : end_angle_);
  vtkContourRepresentation* rep = GetContourRepresentation();
  const int nodes = rep ? rep->GetNumberOfNodes() : 0;
  // An inner node on the sensor gives the small default instead of zero. Nodes at (0, 0) and (30,
  // 40) give an inner radius of 0.001 and an outer one of 50.
  double inner = 0.001, outer = 0.0;
  if (nodes > 0) {
    double p[3];
    rep->GetNthNodeWorldPosition(0, p);
    if (std::hypot(p[0], p[1]) > 0.001) inner = std::hypot(p[0], p[1]);
    rep->GetNthNodeWorldPosition(nodes - 1, p);
    outer = std::hypot(p[0], p[1]);
  }
  sector_source_->SetInnerRadius(inner);
  sector_source_->SetOuterRadius(outer);
}

// updateSector runs first because it creates the actor on first use. Showing twice is harmless, as
// a VTK renderer does not add an actor it already has.
void AlertSectorWidget::showOutline() {
  updateSector();
  vtkContourRepresentation* rep = GetContourRepresentation();
  if (rep && rep->GetRenderer() && outline_actor_) rep->GetRenderer()->AddActor(outline_actor_);
}

// Finds the renderer through the representation, so it has to run while the representation still
// has one.
void AlertSectorWidget::hideOutline() {
  vtkContourRepresentation* rep = GetContourRepresentation();
  if (rep && rep->GetRenderer() && outline_actor_) rep->GetRenderer()->RemoveActor(outline_actor_);
}
