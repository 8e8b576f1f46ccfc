/*
 * Turns two clicked corners into a rectangle with eight handles and resizes it along its own
 * turned axes. The unturned corners and yaw_ define the shape; updateNodes() derives the handles,
 * the turned corners and the handle shapes from them, so changes to the shape should go through
 * it. Drawing runs from drawClick() to handlesFromDefiningNodes(), dragging from dragStarted()
 * through MoveAction() to EndSelectAction(). The outline actor shows a copy of the contour and
 * goes stale until updateRectangle() runs.
 */
#include "plugins/alert/view/alert_rectangle_widget.h"

#include <algorithm>
#include <cmath>

#include <Eigen/Geometry>
#include <vtkActor.h>
#include <vtkCallbackCommand.h>
#include <vtkCellArray.h>
#include <vtkCommand.h>
#include <vtkContourRepresentation.h>
#include <vtkCubeSource.h>
#include <vtkEvent.h>
#include <vtkInteractorObserver.h>
#include <vtkObjectFactory.h>
#include <vtkOrientedGlyphContourRepresentation.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkPolygon.h>
#include <vtkProperty.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderer.h>
#include <vtkTransform.h>
#include <vtkTransformPolyDataFilter.h>
#include <vtkWidgetCallbackMapper.h>
#include <vtkWidgetEvent.h>

vtkStandardNewMacro(AlertRectangleWidget);

namespace {

// Rotation about z, positive from +x toward +y: 90 degrees takes (1,0,0) to (0,1,0).
Eigen::Matrix3f turn(double degrees) {
  return Eigen::AngleAxisf(static_cast<float>(degrees * M_PI / 180.0), Eigen::Vector3f::UnitZ()).toRotationMatrix();
}

vtkSmartPointer<vtkPolyData> turnedCube(double half, double yaw) {
  auto cube = vtkSmartPointer<vtkCubeSource>::New();
  cube->SetBounds(-half, half, -half, half, -half, half);
  cube->Update();
  auto transform = vtkSmartPointer<vtkTransform>::New();
  transform->RotateWXYZ(yaw, 1, 0, 0);
  auto filter = vtkSmartPointer<vtkTransformPolyDataFilter>::New();
  filter->SetTransform(transform);
  filter->SetInputConnection(cube->GetOutputPort());
  // The caller gets plain data without the pipeline, so the filter has to run before its output is
  // returned.
  filter->Update();
  return filter->GetOutput();
}

// A node that can't be read comes back as the origin, because p starts at zero.
Eigen::Vector3f worldOf(vtkContourRepresentation* rep, int n) {
  double p[3] = {0, 0, 0};
  rep->GetNthNodeWorldPosition(n, p);
  return Eigen::Vector3f(float(p[0]), float(p[1]), float(p[2]));
}

}  // namespace

AlertRectangleWidget::AlertRectangleWidget() {
  FollowCursor = 0;
  ContinuousDraw = 0;
  CallbackMapper->SetCallbackMethod(vtkCommand::LeftButtonPressEvent, vtkWidgetEvent::Select, this,
                                    AlertContourWidget::SelectAction);
  // The right button press is bound here and again for Scale below, both times to
  // RightSelectAction, so it acts the same under either widget event.
  CallbackMapper->SetCallbackMethod(vtkCommand::RightButtonPressEvent, vtkWidgetEvent::AddFinalPoint, this,
                                    AlertRectangleWidget::RightSelectAction);
  CallbackMapper->SetCallbackMethod(vtkCommand::MouseMoveEvent, vtkWidgetEvent::Move, this,
                                    AlertRectangleWidget::MoveAction);
  CallbackMapper->SetCallbackMethod(vtkCommand::LeftButtonReleaseEvent, vtkWidgetEvent::EndSelect, this,
                                    AlertRectangleWidget::EndSelectAction);
  // No key bindings: the handles are not deleted one by one.
  CallbackMapper->SetCallbackMethod(vtkCommand::KeyPressEvent, vtkEvent::NoModifier, 127, 1, "Delete",
                                    vtkWidgetEvent::Delete, this, AlertRectangleWidget::IgnoreAction);
  CallbackMapper->SetCallbackMethod(vtkCommand::KeyPressEvent, vtkEvent::ShiftModifier, 127, 1, "Delete",
                                    vtkWidgetEvent::Reset, this, AlertRectangleWidget::IgnoreAction);
  CallbackMapper->SetCallbackMethod(vtkCommand::MiddleButtonPressEvent, vtkWidgetEvent::Translate, this,
                                    vtkContourWidget::TranslateContourAction);
  CallbackMapper->SetCallbackMethod(vtkCommand::MiddleButtonReleaseEvent, vtkWidgetEvent::EndTranslate, this,
                                    AlertRectangleWidget::EndSelectAction);
  // The right button finishes a drawing; it scales nothing.
  CallbackMapper->SetCallbackMethod(vtkCommand::RightButtonPressEvent, vtkWidgetEvent::Scale, this,
                                    AlertRectangleWidget::RightSelectAction);
  CallbackMapper->SetCallbackMethod(vtkCommand::RightButtonReleaseEvent, vtkWidgetEvent::EndScale, this,
                                    AlertRectangleWidget::EndSelectAction);
  // Made here so that an owner can bind and configure the representation right after New().
  CreateDefaultRepresentation();
}

// A renderer holds its own reference to the outline actor and would go on drawing it after the
// widget is gone.
AlertRectangleWidget::~AlertRectangleWidget() { hideOutline(); }

void AlertRectangleWidget::PrintSelf(ostream& os, vtkIndent indent) {
  vtkAbstractWidget::PrintSelf(os, indent);
  printState(os, indent);
}

// Gives the lowest selected index, or -1 if there is none; MoveAction() then falls into its
// default case and moves nothing.
int AlertRectangleWidget::GetActiveNodeIndex(vtkContourRepresentation* rep) {
  if (!rep) return -1;
  for (int i = 0; i < rep->GetNumberOfNodes(); ++i)
    if (rep->GetNthNodeSelected(i)) return i;
  return -1;
}

void AlertRectangleWidget::updateNodes(vtkAbstractWidget* widget, Eigen::Vector3f const& c1, Eigen::Vector3f const& c2,
                                       double yaw) {
  auto* self = static_cast<AlertRectangleWidget*>(widget);
  vtkContourRepresentation* rep = self->GetContourRepresentation();
  self->yaw_ = yaw;
  // The height comes from the first corner alone; the z of the second is ignored.
  const float z = c1.z();
  const float xMin = std::min(c1.x(), c2.x()), xMax = std::max(c1.x(), c2.x());
  const float yMin = std::min(c1.y(), c2.y()), yMax = std::max(c1.y(), c2.y());
  // The corners are stored before the test for a representation, so the rectangle is kept even
  // without one.
  self->min_corner_[0] = xMin;
  self->min_corner_[1] = yMin;
  self->min_corner_[2] = z;
  self->max_corner_[0] = xMax;
  self->max_corner_[1] = yMax;
  self->max_corner_[2] = z;
  if (!rep) return;
  const float cx = (xMin + xMax) / 2, cy = (yMin + yMax) / 2;
  // Handles run counter-clockwise from the maximum corner: even indices are corners, odd ones side
  // middles. Corners (0,0) and (4,2) give (4,2), (2,2), (0,2), (0,1), (0,0), (2,0), (4,0), (4,1).
  // The switch in MoveAction() and the reads of nodes 4 and 0 below depend on this order.
  const Eigen::Vector3f handles[8] = {{xMax, yMax, z}, {cx, yMax, z}, {xMin, yMax, z}, {xMin, cy, z},
                                      {xMin, yMin, z}, {cx, yMin, z}, {xMax, yMin, z}, {xMax, cy, z}};
  const Eigen::Vector3f centre(cx, cy, z);
  const Eigen::Matrix3f r = turn(yaw);
  for (int i = 0; i < 8; ++i) {
    // Turns about the centre, not the origin. With centre (2,1) and a yaw of 90, handle (4,2) has
    // offset (2,1), which becomes (-1,2), so it lands at (1,3).
    const Eigen::Vector3f p = r * (handles[i] - centre) + centre;
    double world[3] = {p.x(), p.y(), p.z()};
    // Nodes already there are moved and the rest added: a fresh drawing goes from three nodes to
    // eight, while a drag keeps its eight and so its selected index.
    if (i < rep->GetNumberOfNodes())
      rep->SetNthNodeWorldPosition(i, world);
    else
      rep->AddNodeAtWorldPosition(world);
  }
  // Read back from the representation, so the next drag starts from the positions it really holds.
  const Eigen::Vector3f a = worldOf(rep, 4), b = worldOf(rep, 0);
  for (int k = 0; k < 3; ++k) {
    self->turned_min_corner_[k] = a[k];
    self->turned_max_corner_[k] = b[k];
  }
  self->updateNodeHandles();
  // Closes the outline without leaving the drawing state: finishing the drawing is finishDrawing()'s.
  rep->ClosedLoopOn();
}

// The yaw is worked into the cube shapes themselves, so this has to run again whenever yaw_
// changes.
void AlertRectangleWidget::updateNodeHandles() {
  auto* rep = vtkOrientedGlyphContourRepresentation::SafeDownCast(GetContourRepresentation());
  if (!rep) return;
  rep->SetActiveCursorShape(turnedCube(0.7, yaw_));
  rep->SetCursorShape(turnedCube(0.5, yaw_));
  rep->GetActiveProperty()->SetColor(0.2, 0.8, 0.2);
}

void AlertRectangleWidget::updateRectangle() {
  if (!outline_actor_) outline_actor_ = vtkSmartPointer<vtkActor>::New();
  vtkContourRepresentation* rep = GetContourRepresentation();
  if (!rep) return;
  auto outline = vtkSmartPointer<vtkPolyData>::New();
  outline->DeepCopy(rep->GetContourRepresentationAsPolyData());
  const vtkIdType count = outline->GetNumberOfPoints();
  // During drawing there are two nodes, the anchor and the one under the cursor. They are taken as
  // opposite corners: (0,0) and (3,2) give (0,0), (3,0), (3,2), (0,2), all at the height of the
  // first.
  if (count == 2) {
    double p0[3], p1[3];
    outline->GetPoint(0, p0);
    outline->GetPoint(1, p1);
    auto points = vtkSmartPointer<vtkPoints>::New();
    points->InsertNextPoint(p0[0], p0[1], p0[2]);
    points->InsertNextPoint(p1[0], p0[1], p0[2]);
    points->InsertNextPoint(p1[0], p1[1], p0[2]);
    points->InsertNextPoint(p0[0], p1[1], p0[2]);
    auto polygon = vtkSmartPointer<vtkPolygon>::New();
    polygon->GetPointIds()->SetNumberOfIds(4);
    for (vtkIdType i = 0; i < 4; ++i) polygon->GetPointIds()->SetId(i, i);
    auto cells = vtkSmartPointer<vtkCellArray>::New();
    cells->InsertNextCell(polygon);
    outline = vtkSmartPointer<vtkPolyData>::New();
    outline->SetPoints(points);
    outline->SetPolys(cells);
  }
  // A single point has no outline; the actor keeps whatever it showed before.
  if (outline->GetNumberOfPoints() <= 1) return;
  // Each update draws a new outline: the mapper never needs to update its input.
  auto mapper = vtkSmartPointer<vtkPolyDataMapper>::New();
  mapper->SetInputData(outline);
  mapper->SetStatic(1);
  outline_actor_->SetMapper(mapper);
  outline_actor_->GetProperty()->SetRepresentationToWireframe();
  outline_actor_->GetProperty()->SetLineWidth(1.0f);
}

void AlertRectangleWidget::setYaw(double yaw) {
  yaw_ = yaw;
  // Starts from the unturned corners, so angles replace each other and don't add up: setYaw(30)
  // twice leaves 30 degrees.
  updateNodes(this, Eigen::Vector3f(min_corner_[0], min_corner_[1], min_corner_[2]),
              Eigen::Vector3f(max_corner_[0], max_corner_[1], max_corner_[2]), yaw);
  InvokeEvent(vtkCommand::EndInteractionEvent, nullptr);
  Render();
}

void AlertRectangleWidget::showOutline() {
  updateRectangle();
  vtkContourRepresentation* rep = GetContourRepresentation();
  // Repeated calls are harmless, since a VTK renderer doesn't add a prop it already has.
  if (rep && rep->GetRenderer() && outline_actor_) rep->GetRenderer()->AddActor(outline_actor_);
}

void AlertRectangleWidget::hideOutline() {
  vtkContourRepresentation* rep = GetContourRepresentation();
  if (rep && rep->GetRenderer() && outline_actor_) rep->GetRenderer()->RemoveActor(outline_actor_);
}

void AlertRectangleWidget::setLinesOpacity(double opacity) {
  if (auto* rep = vtkOrientedGlyphContourRepresentation::SafeDownCast(GetContourRepresentation()))
    rep->GetLinesProperty()->SetOpacity(opacity);
}

void AlertRectangleWidget::addClickedNode() {
  const int X = Interactor->GetEventPosition()[0];
  const int Y = Interactor->GetEventPosition()[1];
  // Tested first, so that a click which closes the loop doesn't leave an extra node behind.
  if (closeLoopAt(X, Y)) return;
  if (!GetContourRepresentation()->AddNodeAtDisplayPosition(X, Y)) return;
  nodeAdded();
}

void AlertRectangleWidget::handlesFromDefiningNodes() {
  vtkContourRepresentation* rep = GetContourRepresentation();
  // With a following cursor, the first click puts nodes 0 and 1 at one spot, the mouse carries
  // node 1 to the opposite corner, and the second click adds node 2. That third node is just the
  // signal; the rectangle is built from nodes 0 and 1.
  if (rep->GetNumberOfNodes() == 3) updateNodes(this, worldOf(rep, 0), worldOf(rep, 1), yaw_);
}

void AlertRectangleWidget::select() {
  // Has to come before the base call, because drawClick() inside it hides the lines again.
  setLinesOpacity(1.0);
  AlertContourWidget::select();
}

void AlertRectangleWidget::drawClick() {
  // The contour's own line would run straight from one corner to the other; while drawing, the
  // outline actor shows the rectangle in its place.
  setLinesOpacity(0.0);
  AlertContourWidget::drawClick();
  handlesFromDefiningNodes();
}

void AlertRectangleWidget::dragStarted() {
  vtkContourRepresentation* rep = GetContourRepresentation();
  // The selection marks the node for MoveAction(), which resizes nothing without it. The call
  // toggles, so a node already selected must be left alone.
  if (!rep->GetActiveNodeSelected()) rep->ToggleActiveNodeSelected();
}

void AlertRectangleWidget::RightSelectAction(vtkAbstractWidget* w) {
  auto* self = static_cast<AlertRectangleWidget*>(w);
  // Outside a drawing the right button does nothing: it neither starts a rectangle nor changes a
  // finished one.
  if (self->WidgetState != vtkContourWidget::Define) return;
  self->drawClick();
  self->renderIfNeeded();
  if (self->GetContourRepresentation()->GetNumberOfNodes() > 2) self->finishDrawing();
}

void AlertRectangleWidget::finishDrawing() {
  AlertContourWidget::finishDrawing();
  setLinesOpacity(1.0);
}

void AlertRectangleWidget::MoveAction(vtkAbstractWidget* w) {
  auto* self = static_cast<AlertRectangleWidget*>(w);
  if (self->WidgetState == vtkContourWidget::Start) return;
  const int X = self->Interactor->GetEventPosition()[0];
  const int Y = self->Interactor->GetEventPosition()[1];
  vtkContourRepresentation* rep = self->GetContourRepresentation();

  if (self->WidgetState == vtkContourWidget::Define && self->FollowCursor) {
    const int nodes = rep->GetNumberOfNodes();
    // Moves the free corner with the mouse. A closed loop already consists of handles, and moving
    // its last node would distort the rectangle.
    if (nodes > 1 && !rep->GetClosedLoop()) rep->SetNthNodeDisplayPosition(nodes - 1, X, Y);
  }

  const int operation = rep->GetCurrentOperation();
  if (operation == vtkContourRepresentation::Inactive) {
    rep->ComputeInteractionState(X, Y);
    rep->ActivateNode(X, Y);
    // Remembered while hovering, so that a drag beginning at the next press measures from where
    // the mouse was.
    self->last_mouse_[0] = X;
    self->last_mouse_[1] = Y;
  } else if (rep->GetActiveNodeSelected()) {
    const int k = GetActiveNodeIndex(rep);
    vtkRenderer* renderer = rep->GetRenderer();
    double p0[4] = {0, 0, 0, 1}, p1[4] = {0, 0, 0, 1};
    // Both mouse positions are projected at the same depth, so their difference is the movement in
    // the world; its z is dropped to keep the rectangle at its height.
    vtkInteractorObserver::ComputeDisplayToWorld(renderer, self->last_mouse_[0], self->last_mouse_[1], 1.0, p0);
    vtkInteractorObserver::ComputeDisplayToWorld(renderer, X, Y, 1.0, p1);
    const Eigen::Vector3f drag(float(p1[0] - p0[0]), float(p1[1] - p0[1]), 0.0f);
    const Eigen::Matrix3f r = turn(self->yaw_), back = turn(-self->yaw_);
    // Splits the movement into the rectangle's own axes. At a yaw of 90, a world drag of (0,2) is
    // (2,0) locally, so dx is (0,2) in the world and dy is zero.
    const Eigen::Vector3f local = back * drag;
    const Eigen::Vector3f dx = r * Eigen::Vector3f(local.x(), 0, 0);
    const Eigen::Vector3f dy = r * Eigen::Vector3f(0, local.y(), 0);
    Eigen::Vector3f a(self->turned_min_corner_[0], self->turned_min_corner_[1], self->turned_min_corner_[2]);
    Eigen::Vector3f b(self->turned_max_corner_[0], self->turned_max_corner_[1], self->turned_max_corner_[2]);
    // a is the turned minimum corner and b the turned maximum. Handle 2, at minimum x and maximum
    // y, moves a along local x and b along local y, so the opposite handle 6 stays in place; a
    // side handle moves one of them along one axis.
    switch (k) {
      case 0:
        b += dx + dy;
        break;
      case 1:
        b += dy;
        break;
      case 2:
        a += dx;
        b += dy;
        break;
      case 3:
        a += dx;
        break;
      case 4:
        a += dx + dy;
        break;
      case 5:
        a += dy;
        break;
      case 6:
        a += dy;
        b += dx;
        break;
      case 7:
        b += dx;
        break;
      default:
        break;
    }
    // The centre shifts with the size. Turning back about the new centre, the same one
    // updateNodes() will turn about, keeps the sides that weren't dragged where they are.
    const Eigen::Vector3f centre = (a + b) / 2.0f;
    const Eigen::Vector3f lo = back * (a - centre) + centre;
    const Eigen::Vector3f hi = back * (b - centre) + centre;
    // A rectangle without width or height, or turned inside out, is refused. The remembered mouse
    // position then stays too, so the next move is measured from the last accepted shape.
    if (hi.x() > lo.x() && hi.y() > lo.y()) {
      self->last_mouse_[0] = X;
      self->last_mouse_[1] = Y;
      updateNodes(self, hi, lo, self->yaw_);
    }
  }
  // The outline is a copy and has to be made again after nodes move: the operation is Inactive
  // while a corner is being drawn and Translate during a drag.
  if (operation == vtkContourRepresentation::Inactive || operation == vtkContourRepresentation::Translate)
    self->updateRectangle();
  self->renderIfNeeded();
}

void AlertRectangleWidget::EndSelectAction(vtkAbstractWidget* w) {
  auto* self = static_cast<AlertRectangleWidget*>(w);
  vtkContourRepresentation* rep = self->GetContourRepresentation();
  // Deselected before anything else, so that later mouse moves don't go on resizing.
  if (rep->GetActiveNodeSelected()) rep->ToggleActiveNodeSelected();
  // A release that ends no drag, such as the one after a drawing click, stops here and fires no
  // EndInteractionEvent.
  if (rep->GetCurrentOperation() == vtkContourRepresentation::Inactive) {
    rep->SetRebuildLocator(true);
    return;
  }
  // Reset before the event goes out, so observers find the drag finished and the next move counts
  // as hovering.
  rep->SetCurrentOperationToInactive();
  self->EventCallbackCommand->SetAbortFlag(1);
  self->vtkAbstractWidget::EndInteraction();
  self->InvokeEvent(vtkCommand::EndInteractionEvent, nullptr);
  if (self->AllowNodePicking && self->Interactor->GetControlKey() && self->WidgetState == vtkContourWidget::Manipulate)
    rep->ToggleActiveNodeSelected();
  self->renderIfNeeded();
}
