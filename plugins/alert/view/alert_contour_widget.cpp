/*
 * Runs drawing and editing as a state machine on WidgetState: Start before the first node, Define
 * while nodes are being placed, Manipulate once the outline is finished. A left click enters
 * through select(), which goes to drawClick() and the subclass's addClickedNode() while drawing,
 * or starts a node drag in Manipulate. State and loop flag are changed before EndInteractionEvent
 * is fired, because VTK runs the observers inside InvokeEvent and they read the contour at once.
 * Paths that use up a click set the abort flag, which keeps the event from observers further down
 * the list.
 */
#include "plugins/alert/view/alert_contour_widget.h"

#include <vtkCallbackCommand.h>
#include <vtkCommand.h>
#include <vtkContourRepresentation.h>
#include <vtkOrientedGlyphContourRepresentation.h>
#include <vtkPolyData.h>
#include <vtkProperty.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkSmartPointer.h>
#include <vtkSphereSource.h>

void AlertContourWidget::CreateDefaultRepresentation() {
  // VTK's enabling code calls this too, so an existing representation has to stay, or its nodes
  // would be lost.
  if (GetContourRepresentation()) return;
  auto rep = vtkSmartPointer<vtkOrientedGlyphContourRepresentation>::New();
  auto sphere = vtkSmartPointer<vtkSphereSource>::New();
  sphere->SetRadius(3.0);
  // The output is handed over as plain data without a pipeline connection, so the sphere must be
  // computed here or the cursor shape would be empty.
  sphere->Update();
  rep->SetActiveCursorShape(sphere->GetOutput());
  rep->GetProperty()->SetColor(0.25, 1.0, 0.25);
  if (auto* active = vtkProperty::SafeDownCast(rep->GetActiveProperty())) {
    active->SetRepresentationToSurface();
    active->SetAmbient(0.1);
    active->SetDiffuse(0.9);
    active->SetSpecular(0.0);
  }
  SetRepresentation(rep);
}

void AlertContourWidget::SetEnabled(int enabling) {
  if (vtkContourRepresentation* rep = GetContourRepresentation()) {
    if (enabling) {
      if (WidgetState == vtkContourWidget::Start)
        rep->VisibilityOff();
      else
        rep->VisibilityOn();
    }
    rep->VisibilityOn();
    // Nodes can also come from code instead of clicks. Two or more count as a finished drawing, so
    // the next click picks a node and doesn't add one.
    if (rep->GetNumberOfNodes() > 1) WidgetState = vtkContourWidget::Manipulate;
  }
  vtkAbstractWidget::SetEnabled(enabling);
}

void AlertContourWidget::CloseLoop() {
  vtkContourRepresentation* rep = GetContourRepresentation();
  // Makes repeated calls harmless. Unlike closeLoopAt(), this method fires no EndInteractionEvent,
  // so an observer of that event may call it.
  if (!rep || rep->GetClosedLoop() || rep->GetNumberOfNodes() <= 1) return;
  WidgetState = vtkContourWidget::Manipulate;
  rep->ClosedLoopOn();
  Render();
}

void AlertContourWidget::SetAllowNodePicking(vtkTypeBool allow) {
  if (AllowNodePicking == allow) return;
  AllowNodePicking = allow;
  if (AllowNodePicking && GetContourRepresentation()) GetContourRepresentation()->SetShowSelectedNodes(1);
  Modified();
}

// Compares squared pixel distances. With a tolerance of 7, a click 4 and 5 pixels away gives 16 +
// 25 = 41, which is under 49 and near; one 7 pixels straight across gives 49 and is not. The
// representation must exist.
bool AlertContourWidget::nearFirstNode(int x, int y) {
  vtkContourRepresentation* rep = GetContourRepresentation();
  const int nodes = rep->GetNumberOfNodes();
  double first[2] = {0, 0};
  rep->GetNthNodeDisplayPosition(0, first);
  const int tolerance = rep->GetPixelTolerance();
  const int tolerance2 = tolerance * tolerance;
  const int distance2 = static_cast<int>((x - first[0]) * (x - first[0]) + (y - first[1]) * (y - first[1]));
  return (distance2 < tolerance2 && nodes > 2) || (ContinuousDraw && nodes > tolerance && distance2 < tolerance2);
}

bool AlertContourWidget::closeLoopAt(int x, int y) {
  vtkContourRepresentation* rep = GetContourRepresentation();
  if (rep->GetNumberOfNodes() <= 1) return false;
  double first[2];
  if (!rep->GetNthNodeDisplayPosition(0, first)) {
    vtkErrorMacro("Can't get first node display position!");
    return true;
  }
  if (!nearFirstNode(x, y)) return false;
  WidgetState = vtkContourWidget::Manipulate;
  rep->ClosedLoopOn();
  Render();
  EventCallbackCommand->SetAbortFlag(1);
  InvokeEvent(vtkCommand::EndInteractionEvent, nullptr);
  return true;
}

void AlertContourWidget::nodeAdded() {
  // Has to be tested before the next line overwrites the state, so the start event is tied to the
  // first node of a drawing.
  if (WidgetState == vtkContourWidget::Start) InvokeEvent(vtkCommand::StartInteractionEvent, nullptr);
  WidgetState = vtkContourWidget::Define;
  GetContourRepresentation()->VisibilityOn();
  EventCallbackCommand->SetAbortFlag(1);
  InvokeEvent(vtkCommand::InteractionEvent, nullptr);
}

void AlertContourWidget::renderIfNeeded() {
  vtkContourRepresentation* rep = GetContourRepresentation();
  if (rep && rep->GetNeedToRender()) {
    Render();
    // Clearing the flag after the render keeps one change from being rendered again on the next
    // call.
    rep->NeedToRenderOff();
  }
}

void AlertContourWidget::printState(ostream& os, vtkIndent indent) {
  os << indent << "WidgetState: " << WidgetState << "\n";
  os << indent << "CurrentHandle: " << CurrentHandle << "\n";
  os << indent << "AllowNodePicking: " << AllowNodePicking << "\n";
  os << indent << "FollowCursor: " << (FollowCursor ? "On" : "Off") << "\n";
}

// The callback mapper takes plain static functions; going through the virtual select() is what
// lets a subclass's override run.
void AlertContourWidget::SelectAction(vtkAbstractWidget* widget) { static_cast<AlertContourWidget*>(widget)->select(); }

void AlertContourWidget::AddFinalPointAction(vtkAbstractWidget* widget) {
  static_cast<AlertContourWidget*>(widget)->finishDrawing();
}

void AlertContourWidget::select() {
  vtkContourRepresentation* rep = GetContourRepresentation();
  const int X = Interactor->GetEventPosition()[0];
  const int Y = Interactor->GetEventPosition()[1];
  double pos[2] = {double(X), double(Y)};
  if (ContinuousDraw) ContinuousActive = 0;

  switch (WidgetState) {
    case vtkContourWidget::Start:
    case vtkContourWidget::Define:
      drawClick();
      break;
    case vtkContourWidget::Manipulate:
      if (rep->ActivateNode(X, Y)) {
        double p[3];
        rep->GetActiveNodeWorldPosition(p);
        if (mayDrag(p)) {
          vtkAbstractWidget::StartInteraction();
          InvokeEvent(vtkCommand::StartInteractionEvent, nullptr);
          rep->SetCurrentOperationToTranslate();
          rep->StartWidgetInteraction(pos);
          dragStarted();
          EventCallbackCommand->SetAbortFlag(1);
        }
      } else if (!rep->GetNeedToRender()) {
        rep->SetRebuildLocator(true);
      }
      break;
  }
  renderIfNeeded();
  // In Manipulate the state test in finishDrawing() holds, so a click on a finished outline ends
  // nothing a second time.
  if (rep->GetNumberOfNodes() > 2) finishDrawing();
}

void AlertContourWidget::drawClick() {
  // On an empty contour two nodes go to the same spot: the first stays as the anchor and the
  // second is the one the mouse then moves.
  if ((FollowCursor || ContinuousDraw) && GetContourRepresentation()->GetNumberOfNodes() == 0) addClickedNode();
  addClickedNode();
  if (ContinuousDraw) ContinuousActive = 1;
}

void AlertContourWidget::finishDrawing() {
  const int nodes = GetContourRepresentation()->GetNumberOfNodes();
  // The state test keeps a drawing that closeLoopAt() or an earlier call has ended from firing
  // EndInteractionEvent twice.
  if (WidgetState != vtkContourWidget::Manipulate && nodes >= nodesToFinish()) {
    if (!FollowCursor && !ContinuousDraw) addClickedNode();
    if (ContinuousDraw) ContinuousActive = 0;
    WidgetState = vtkContourWidget::Manipulate;
    EventCallbackCommand->SetAbortFlag(1);
    InvokeEvent(vtkCommand::EndInteractionEvent, nullptr);
  }
  renderIfNeeded();
}
