/*
 * Turns left drags into camera turns, pans or area selections. The left-button handlers do not
 * call the base class; leftButtonDown_, keyHeld_ and selecting_ decide in OnMouseMove() what a
 * drag does. A selection starts at the button press, is drawn by DrawRectangle() and ends in
 * AreaPick() on release, whose end event calls PickCallbackFunction(); that gathers point indices
 * in selectedIndices_ and adds a highlight actor. The renderer and window are plain pointers that
 * must be set first, and InitPicker() must come after the window has its interactor.
 */
#include "components/view/vtk_scanora_interactor_style.h"

#include <cmath>

#include <vtkActor.h>
#include <vtkActor2D.h>
#include <vtkActorCollection.h>
#include <vtkAreaPicker.h>
#include <vtkCallbackCommand.h>
#include <vtkCamera.h>
#include <vtkCellArray.h>
#include <vtkCoordinate.h>
#include <vtkDataSetMapper.h>
#include <vtkExtractGeometry.h>
#include <vtkIdTypeArray.h>
#include <vtkNamedColors.h>
#include <vtkObjectFactory.h>
#include <vtkPlanes.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper2D.h>
#include <vtkProperty.h>
#include <vtkProperty2D.h>
#include <vtkRenderWindow.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderer.h>
#include <vtkTransform.h>
#include <vtkUnstructuredGrid.h>
#include <vtkVertexGlyphFilter.h>

#include "components/sensor/sensor_types.h"

vtkStandardNewMacro(vtkScanoraInteractorStyle);

namespace {
const char* const kIndices = "Indices";
const char* const kBandColor = "aquamarine";
}  // namespace

vtkScanoraInteractorStyle::vtkScanoraInteractorStyle()
    : rectangleActor_(vtkSmartPointer<vtkActor2D>::New()),
      pickList_(vtkSmartPointer<vtkActorCollection>::New()),
      areaPicker_(vtkSmartPointer<vtkAreaPicker>::New()) {
  selectedIndices_.max_load_factor(1.0f);
  auto mapper = vtkSmartPointer<vtkPolyDataMapper2D>::New();
  auto coordinate = vtkSmartPointer<vtkCoordinate>::New();
  coordinate->SetCoordinateSystemToDisplay();
  mapper->SetTransformCoordinate(coordinate);
  rectangleActor_->SetMapper(mapper);
  auto colors = vtkSmartPointer<vtkNamedColors>::New();
  double c[3];
  colors->GetColorRGB(kBandColor, c);
  rectangleActor_->GetProperty()->SetColor(c);
}

vtkScanoraInteractorStyle::~vtkScanoraInteractorStyle() = default;

void vtkScanoraInteractorStyle::PrintSelf(ostream& os, vtkIndent indent) { Superclass::PrintSelf(os, indent); }

// Any key counts, and the release of any key ends the hold, even if another is still down.
void vtkScanoraInteractorStyle::OnKeyPress() { keyHeld_ = true; }
void vtkScanoraInteractorStyle::OnKeyRelease() { keyHeld_ = false; }

void vtkScanoraInteractorStyle::OnLeftButtonDown() {
  leftButtonDown_ = true;
  if (!selecting_ || !Interactor) return;
  const int* pos = Interactor->GetEventPosition();
  bandStart_[0] = pos[0];
  bandStart_[1] = pos[1];
  bandStart_[2] = 0;
  drawing_ = true;
  areaPicker_->InitializePickList();
  pickList_->InitTraversal();
  while (vtkActor* a = pickList_->GetNextActor()) areaPicker_->AddPickList(a);
  areaPicker_->PickFromListOn();
}

void vtkScanoraInteractorStyle::OnLeftButtonUp() {
  leftButtonDown_ = false;
  if (!selecting_ || !Interactor) return;
  // Must come before drawing_ is cleared, as DrawRectangle() does nothing without it.
  DrawRectangle();
  drawing_ = false;
  const int* pos = Interactor->GetEventPosition();
  const double xmin = std::min<double>(pos[0], bandStart_[0]), xmax = std::max<double>(pos[0], bandStart_[0]);
  const double ymin = std::min<double>(pos[1], bandStart_[1]), ymax = std::max<double>(pos[1], bandStart_[1]);
  Interactor->StartPickCallback();
  // The corners are sorted above, so the direction of the drag does not matter. The picker fires
  // its end event inside this call, so PickCallbackFunction() has finished when it returns.
  areaPicker_->AreaPick(xmin, ymin, xmax, ymax, renderer_);
  Interactor->EndPickCallback();
}

void vtkScanoraInteractorStyle::OnMouseMove() {
  // Tested first, so a held key pans even in selection mode. The renderer may still have to be
  // looked up, because OnLeftButtonDown() does not do it as the base class would.
  if (keyHeld_ && leftButtonDown_) {
    // The trackball camera pans from the current and last event positions.
    if (!CurrentRenderer && Interactor) {
      const int* pos = Interactor->GetEventPosition();
      FindPokedRenderer(pos[0], pos[1]);
    }
    if (CurrentRenderer) Pan();
    return;
  }
  if (!selecting_ && leftButtonDown_) {
    Rotate();
    return;
  }
  Superclass::OnMouseMove();
  DrawRectangle();
}

void vtkScanoraInteractorStyle::OnMouseWheelForward() { Superclass::OnMouseWheelForward(); }
void vtkScanoraInteractorStyle::OnMouseWheelBackward() { Superclass::OnMouseWheelBackward(); }

void vtkScanoraInteractorStyle::Rotate() {
  if (!renderer_ || !window_) return;
  vtkRenderWindowInteractor* rwi = window_->GetInteractor();
  if (!rwi) return;
  const int dx = rwi->GetEventPosition()[0] - rwi->GetLastEventPosition()[0];
  const int dy = rwi->GetEventPosition()[1] - rwi->GetLastEventPosition()[1];
  const int* size = renderer_->GetRenderWindow()->GetSize();
  if (size[0] <= 0 || size[1] <= 0) return;
  // Degrees grow with the share of the window crossed: at width 1000, dx = 100 and a MotionFactor
  // of 10 give -20 / 1000 * 100 * 10 = -20. The size check above keeps out a division by zero.
  const double azimuth = -20.0 / size[0] * dx * MotionFactor;
  const double elevation = -20.0 / size[1] * dy * MotionFactor;

  vtkCamera* camera = renderer_->GetActiveCamera();
  double focal[3];
  camera->GetFocalPoint(focal);
  auto turn = vtkSmartPointer<vtkTransform>::New();
  turn->Identity();
  // The transform turns the camera about the world origin, so the shift of the focal point is then
  // taken off the position too. With focal point (10,0,0), position (20,0,0) and 90 degrees, they
  // move to (0,10,0) and (0,20,0); putting the focal point back leaves the position at (10,10,0),
  // still 10 away.
  turn->RotateWXYZ(azimuth, 0, 0, 1);
  camera->ApplyTransform(turn);
  double moved[3], pos[3];
  camera->GetFocalPoint(moved);
  camera->GetPosition(pos);
  camera->SetFocalPoint(focal);
  camera->SetPosition(pos[0] - (moved[0] - focal[0]), pos[1] - (moved[1] - focal[1]), pos[2] - (moved[2] - focal[2]));

  camera->Elevation(elevation);
  // Undo an elevation that tips the camera over the pole.
  const double roll = camera->GetRoll();
  // The roll is taken out only to read the y angle without it, then put back. Opposite signs of
  // the two mean the pole was passed, and the same elevation is applied backwards.
  camera->Roll(-roll);
  const double o = camera->GetOrientation()[1];
  camera->Roll(roll);
  if (roll * o < 0) camera->Elevation(-elevation);

  // Elevation() leaves the view-up vector as it was; without this it could end up parallel to the
  // viewing direction after repeated turns.
  camera->OrthogonalizeViewUp();
  if (AutoAdjustCameraClippingRange) renderer_->ResetCameraClippingRange();
  if (rwi->GetLightFollowCamera()) renderer_->UpdateLightsGeometryToFollowCamera();
  rwi->Render();
}

void vtkScanoraInteractorStyle::DrawRectangle() {
  if (!drawing_ || !Interactor || !renderer_) return;
  double s[3] = {bandStart_[0], bandStart_[1], 0};
  const int* pos = Interactor->GetEventPosition();
  double c[3] = {double(pos[0]), double(pos[1]), 0};
  // Swaps whole points, not just x, so the two stay opposite corners of the band.
  if (s[0] > c[0]) std::swap(s, c);
  auto points = vtkSmartPointer<vtkPoints>::New();
  points->InsertNextPoint(s[0], s[1], 0);
  points->InsertNextPoint(s[0], c[1], 0);
  points->InsertNextPoint(c[0], c[1], 0);
  points->InsertNextPoint(c[0], s[1], 0);
  auto lines = vtkSmartPointer<vtkCellArray>::New();
  for (vtkIdType i = 0; i < 4; ++i) {
    const vtkIdType ends[2] = {i, (i + 1) % 4};
    lines->InsertNextCell(2, ends);
  }
  auto poly = vtkSmartPointer<vtkPolyData>::New();
  poly->SetPoints(points);
  poly->SetLines(lines);
  static_cast<vtkPolyDataMapper2D*>(rectangleActor_->GetMapper())->SetInputData(poly);
  if (!rectangleAdded_) {
    renderer_->AddActor2D(rectangleActor_);
    rectangleAdded_ = true;
  }
  if (window_) window_->Render();
}

// Does nothing until the window is set and has an interactor. Call it once: each call adds another
// observer, and a second would run the selection twice for one band.
void vtkScanoraInteractorStyle::InitPicker() {
  if (!window_ || !window_->GetInteractor()) return;
  window_->GetInteractor()->SetPicker(areaPicker_);
  auto callback = vtkSmartPointer<vtkCallbackCommand>::New();
  callback->SetCallback(PickCallbackFunction);
  callback->SetClientData(this);
  areaPicker_->AddObserver(vtkCommand::EndPickEvent, callback);
}

void vtkScanoraInteractorStyle::startSelectingPointCloudArea(bool start, bool keep) {
  // Cleared even when keep is true, and on leaving as well as entering, so read
  // getPointCloudIndices() before leaving the mode. keep only spares the highlight actors. Bands
  // drawn within one selection add up.
  selectedIndices_.clear();
  if (!keep) {
    for (auto& actor : highlightActors_)
      if (renderer_) renderer_->RemoveActor(actor);
    highlightActors_.clear();
  }
  selecting_ = start;
  if (window_) {
    const int cursor = start ? VTK_CURSOR_CROSSHAIR : VTK_CURSOR_ARROW;
    if (window_->GetCurrentCursor() != cursor) window_->SetCurrentCursor(cursor);
  }
}

// Changes the caller's cloud, which is shared, not copied. Extraction renumbers points, so each
// carries its original number along: if points 3 and 7 are selected, they become 0 and 1 in the
// result, but their "Indices" values are still 3 and 7. Indices gathered from an earlier cloud
// stay until startSelectingPointCloudArea() is called.
void vtkScanoraInteractorStyle::SetPoints(vtkSmartPointer<vtkPolyData> points) {
  points_ = points;
  if (!points_) return;
  vtkPointData* data = points_->GetPointData();
  if (data->GetArray(kIndices)) data->RemoveArray(kIndices);
  auto ids = vtkSmartPointer<vtkIdTypeArray>::New();
  ids->SetName(kIndices);
  ids->SetNumberOfComponents(1);
  const vtkIdType n = points_->GetNumberOfPoints();
  ids->SetNumberOfTuples(n);
  for (vtkIdType i = 0; i < n; ++i) ids->SetValue(i, i);
  data->AddArray(ids);
}

// The indices come in no particular order, but without duplicates.
pcl::PointIndices vtkScanoraInteractorStyle::getPointCloudIndices() const {
  pcl::PointIndices result;
  result.indices.assign(selectedIndices_.begin(), selectedIndices_.end());
  return result;
}

void PickCallbackFunction(vtkObject* caller, unsigned long, void* clientData, void*) {
  auto* style = static_cast<vtkScanoraInteractorStyle*>(clientData);
  auto* picker = vtkAreaPicker::SafeDownCast(caller);
  if (!style || !picker || !style->points_ || !style->selecting_) return;

  auto extract = vtkSmartPointer<vtkExtractGeometry>::New();
  extract->SetImplicitFunction(picker->GetFrustum());
  extract->SetInputData(style->points_);
  extract->Update();
  auto glyphs = vtkSmartPointer<vtkVertexGlyphFilter>::New();
  // Gives each extracted point a vertex cell so that it can be drawn, and passes its "Indices"
  // value on.
  glyphs->SetInputConnection(extract->GetOutputPort());
  glyphs->Update();
  vtkPolyData* selected = glyphs->GetOutput();
  auto* ids = vtkIdTypeArray::SafeDownCast(selected->GetPointData()->GetArray(kIndices));

  auto mapper = vtkSmartPointer<vtkDataSetMapper>::New();
  mapper->SetInputData(selected);
  // Otherwise scalars stored with the cloud would override the highlight colour.
  mapper->ScalarVisibilityOff();
  auto actor = vtkSmartPointer<vtkActor>::New();
  actor->SetMapper(mapper);
  auto colors = vtkSmartPointer<vtkNamedColors>::New();
  double c[3];
  colors->GetColorRGB(kBandColor, c);
  actor->GetProperty()->SetColor(c);
  actor->GetProperty()->SetPointSize(2);

  if (ids) {
    const vtkIdType total = style->points_->GetNumberOfPoints();
    // Points with a NaN coordinate are left out. Inserting into a set means that overlapping bands
    // count a point once.
    for (vtkIdType k = 0; k < ids->GetNumberOfTuples(); ++k) {
      const vtkIdType index = ids->GetValue(k);
      if (index < 0 || index >= total) continue;
      double p[3];
      style->points_->GetPoint(index, p);
      if (std::isnan(p[0]) || std::isnan(p[1]) || std::isnan(p[2])) continue;
      style->selectedIndices_.insert(static_cast<int>(index));
    }
  }

  style->highlightActors_.push_back(actor);
  if (style->renderer_) style->renderer_->AddActor(actor);
  if (style->window_) style->window_->Render();
  style->HighlightProp(nullptr);

  // Clear the band.
  static_cast<vtkPolyDataMapper2D*>(style->rectangleActor_->GetMapper())
      ->SetInputData(vtkSmartPointer<vtkPolyData>::New());
  if (style->renderer_) {
    style->renderer_->RemoveActor2D(style->rectangleActor_);
    style->renderer_->AddActor2D(style->rectangleActor_);
    style->rectangleAdded_ = true;
  }
  if (style->window_) style->window_->Render();

  // Comes last, so that the indices and highlights are up to date for whoever reacts. It is also
  // sent when the band held no points.
  SensorTypes::getInstance()->sensorPointCloudSelected();
}
