/*
 * Turns the camera about the world z axis by moving position, focal point and view-up vector
 * together, which leaves its tilt, its height and its distance to the focal point as they were.
 */
#include "plugins/alert/view/alert_interactor_style.h"

#include <vtkCamera.h>
#include <vtkObjectFactory.h>
#include <vtkRenderWindow.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderer.h>
#include <vtkTransform.h>

vtkStandardNewMacro(AlertInteractorStyle);

void AlertInteractorStyle::PrintSelf(ostream& os, vtkIndent indent) { vtkInteractorStyle::PrintSelf(os, indent); }

void AlertInteractorStyle::Rotate() {
  if (!CurrentRenderer) return;
  vtkRenderWindowInteractor* rwi = Interactor;
  const int dx = rwi->GetEventPosition()[0] - rwi->GetLastEventPosition()[0];
  const int* size = CurrentRenderer->GetRenderWindow()->GetSize();
  if (size[0] <= 0) return;
  // In an 800 pixel wide window at motion factor 10, a drag of 400 pixels to the right gives -20 /
  // 800 * 400 * 10 = -100 degrees.
  const double angle = -20.0 / size[0] * dx * MotionFactor;

  vtkCamera* camera = CurrentRenderer->GetActiveCamera();
  auto turn = vtkSmartPointer<vtkTransform>::New();
  turn->RotateZ(angle);
  double position[3], focal[3], up[3];
  camera->GetPosition(position);
  camera->GetFocalPoint(focal);
  camera->GetViewUp(up);
  turn->TransformPoint(position, position);
  // The focal point needn't lie on the axis, so it has to turn too.
  turn->TransformPoint(focal, focal);
  turn->TransformVector(up, up);
  camera->SetPosition(position);
  camera->SetFocalPoint(focal);
  camera->SetViewUp(up);

  if (AutoAdjustCameraClippingRange) CurrentRenderer->ResetCameraClippingRange();
  if (rwi->GetLightFollowCamera()) CurrentRenderer->UpdateLightsGeometryToFollowCamera();
  rwi->Render();
}
