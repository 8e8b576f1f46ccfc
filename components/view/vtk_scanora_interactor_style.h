#pragma once
// Mouse and keys of the 3-D views: a left drag turns the camera about the vertical axis through the
// focal point (pans while any key is held); the other buttons and the wheel are the trackball camera's.
// In area-selection mode a left drag draws a rubber band and selects the points of a cloud inside it.
#include <unordered_set>
#include <vector>

#include <pcl/PointIndices.h>
#include <vtkInteractorStyleTrackballCamera.h>
#include <vtkSmartPointer.h>

class vtkActor;
class vtkActor2D;
class vtkActorCollection;
class vtkAreaPicker;
class vtkObject;
class vtkPolyData;
class vtkRenderWindow;
class vtkRenderer;

// End-of-pick callback; the client data is the style.
void PickCallbackFunction(vtkObject* caller, unsigned long eventId, void* clientData, void* callData);

class vtkScanoraInteractorStyle : public vtkInteractorStyleTrackballCamera {
 public:
  static vtkScanoraInteractorStyle* New();
  vtkTypeMacro(vtkScanoraInteractorStyle, vtkInteractorStyleTrackballCamera);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  void OnChar() override {}
  void OnMouseMove() override;
  void OnLeftButtonDown() override;
  void OnLeftButtonUp() override;
  void OnMouseWheelForward() override;
  void OnMouseWheelBackward() override;
  void OnKeyPress() override;
  void OnKeyRelease() override;
  void Rotate() override;

  void setRenderer(vtkRenderer* renderer) { renderer_ = renderer; }
  void setRendererWindow(vtkRenderWindow* window) { window_ = window; }
  // Makes the area picker the interactor's picker and routes its end-of-pick event to the selection.
  void InitPicker();
  // start: enter (true) or leave area selection; keep: keep the highlights of earlier bands.
  void startSelectingPointCloudArea(bool start, bool keep);
  // The cloud selections are made in; it gains an "Indices" array.
  void SetPoints(vtkSmartPointer<vtkPolyData> points);
  pcl::PointIndices getPointCloudIndices() const;
  void DrawRectangle();

  bool isSelecting() const { return selecting_; }

 protected:
  vtkScanoraInteractorStyle();
  ~vtkScanoraInteractorStyle() override;

 private:
  friend void PickCallbackFunction(vtkObject*, unsigned long, void*, void*);
  vtkScanoraInteractorStyle(const vtkScanoraInteractorStyle&) = delete;
  void operator=(const vtkScanoraInteractorStyle&) = delete;

  vtkSmartPointer<vtkActor2D> rectangleActor_;
  vtkRenderer* renderer_ = nullptr;
  vtkRenderWindow* window_ = nullptr;
  vtkSmartPointer<vtkActorCollection> pickList_;
  vtkSmartPointer<vtkAreaPicker> areaPicker_;
  double bandStart_[3] = {0, 0, 0};
  std::vector<vtkSmartPointer<vtkActor>> highlightActors_;
  vtkSmartPointer<vtkPolyData> points_;
  bool drawing_ = false;
  std::unordered_set<int> selectedIndices_;
  bool leftButtonDown_ = false;
  bool selecting_ = false;
  bool keyHeld_ = false;
  bool rectangleAdded_ = false;
};
