#pragma once
// Camera interaction of the alert view: the trackball camera's mouse handling, except that a left drag only
// turns the camera about the world's vertical axis through the origin (200 degrees across the window's
// width at motion factor 10) and that no character key does anything.
#include <vtkInteractorStyleTrackballCamera.h>

class AlertInteractorStyle : public vtkInteractorStyleTrackballCamera {
 public:
  static AlertInteractorStyle* New();
  vtkTypeMacro(AlertInteractorStyle, vtkInteractorStyle);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  void OnChar() override {}
  void Rotate() override;

 protected:
  AlertInteractorStyle() = default;
  ~AlertInteractorStyle() override = default;

 private:
  AlertInteractorStyle(const AlertInteractorStyle&) = delete;
  void operator=(const AlertInteractorStyle&) = delete;
};
