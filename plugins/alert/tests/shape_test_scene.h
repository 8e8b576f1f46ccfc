#pragma once
// A top-down VTK scene for the zone shapes: an 800 x 800 window looking down on the ground plane (x to the
// right, y up, 20 pixels per metre, origin in the middle) and an interactor that receives scripted mouse
// and key events. Needs an X display (Xvfb).
#include <cmath>
#include <cstdlib>
#include <utility>

#include <vtkCamera.h>
#include <vtkCommand.h>
#include <vtkContourRepresentation.h>
#include <vtkRenderWindow.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderer.h>
#include <vtkSmartPointer.h>

namespace alert_test {

inline bool haveDisplay() { return std::getenv("DISPLAY") != nullptr; }

struct ShapeScene {
  vtkSmartPointer<vtkRenderer> renderer;
  vtkSmartPointer<vtkRenderWindow> window = vtkSmartPointer<vtkRenderWindow>::New();
  vtkSmartPointer<vtkRenderWindowInteractor> interactor = vtkSmartPointer<vtkRenderWindowInteractor>::New();

  // VTK's own renderer unless another is given.
  explicit ShapeScene(vtkSmartPointer<vtkRenderer> r = vtkSmartPointer<vtkRenderer>::New()) : renderer(std::move(r)) {
    window->SetSize(800, 800);
    window->SetOffScreenRendering(1);
    window->AddRenderer(renderer);
    interactor->SetRenderWindow(window);
    interactor->SetInteractorStyle(nullptr);
    vtkCamera* camera = renderer->GetActiveCamera();
    camera->ParallelProjectionOn();
    camera->SetPosition(0, 0, 50);
    camera->SetFocalPoint(0, 0, 0);
    camera->SetViewUp(0, 1, 0);
    camera->SetParallelScale(20);  // half the height: 40 m over 800 pixels
    camera->SetClippingRange(1, 100);
    window->Render();
  }

  // Display pixel of a world point on the ground.
  void toDisplay(double x, double y, int& dx, int& dy) const {
    renderer->SetWorldPoint(x, y, 0, 1);
    renderer->WorldToDisplay();
    const double* d = renderer->GetDisplayPoint();
    dx = int(std::lround(d[0]));
    dy = int(std::lround(d[1]));
  }

  void event(double x, double y, unsigned long id, bool shift = false) {
    int dx, dy;
    toDisplay(x, y, dx, dy);
    interactor->SetEventInformation(dx, dy, 0, shift ? 1 : 0);
    interactor->InvokeEvent(id);
  }
  void move(double x, double y) { event(x, y, vtkCommand::MouseMoveEvent); }
  void click(double x, double y) {
    move(x, y);
    event(x, y, vtkCommand::LeftButtonPressEvent);
    event(x, y, vtkCommand::LeftButtonReleaseEvent);
  }
  void rightClick(double x, double y) {
    move(x, y);
    event(x, y, vtkCommand::RightButtonPressEvent);
    event(x, y, vtkCommand::RightButtonReleaseEvent);
  }
  // Press at one point, move to the other, release there.
  void drag(double x0, double y0, double x1, double y1) {
    move(x0, y0);
    event(x0, y0, vtkCommand::LeftButtonPressEvent);
    move(x1, y1);
    event(x1, y1, vtkCommand::LeftButtonReleaseEvent);
  }
};

inline void node(vtkContourRepresentation* rep, int n, double out[3]) { rep->GetNthNodeWorldPosition(n, out); }

}  // namespace alert_test
