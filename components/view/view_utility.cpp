/*
 * Gives the 3-D views their shared parts: colour parsing, fixed scene actors, a renderer that
 * draws opaque props unblended, size tracking, interactor clean-up and screenshots. The functions
 * depend little on each other; getRGridActor takes its colour through hexToRgb, which relies on
 * isHexColor. Both scene actors get mappers marked static, so a changed grid means a new actor.
 * followWidgetSize leaves an object behind in the widget, which goes on watching the widget's
 * events.
 */
#include "components/view/view_utility.h"

#include <cctype>
#include <cstring>
#include <iostream>

#include <QEvent>
#include <QObject>

#include <vtkActor.h>
#include <vtkAppendPolyData.h>
#include <vtkAxesActor.h>
#include <vtkCellData.h>
#include <vtkCellArray.h>
#include <vtkIdTypeArray.h>
#include <vtkInteractorObserver.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkPolyDataNormals.h>
#include <vtkProperty.h>
#include <vtkImageData.h>
#include <vtkObjectFactory.h>
#include <vtkOpenGLRenderWindow.h>
#include <vtkOpenGLRenderer.h>
#include <vtkOpenGLState.h>
#include <vtkPropCollection.h>
#include <vtkPoints.h>
#include <vtkRenderWindow.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkSmartPointer.h>
#include <vtkUnsignedCharArray.h>
#include <vtkWindowToImageFilter.h>

#include <vtk_glew.h>

#include "QVTKOpenGLNativeWidget.h"
#include "components/view/placed_shape.h"

namespace utility {

bool isHexColor(const QString& hex) {
  if (hex.size() != 6) return false;
  // The test on the code point keeps characters above 127 out, whatever the locale's isxdigit says
  // about their Latin-1 byte.
  for (QChar c : hex)
    if (!std::isxdigit(static_cast<unsigned char>(c.toLatin1())) || c.unicode() > 127) return false;
  return true;
}

std::array<double, 3> hexToRgb(const QString& hex) {
  if (!isHexColor(hex)) {
    std::cerr << "Invalid hexstring to convert " << hex.toUtf8().constData();
    return {0.0, 0.0, 0.0};
  }
  std::array<double, 3> rgb{};
  // "ff8000" gives 255, 128 and 0, hence 1.0, 0.502 and 0.0. The digits were checked above, so the
  // conversion cannot fail.
  for (int i = 0; i < 3; ++i) rgb[i] = hex.midRef(2 * i, 2).toInt(nullptr, 16) / 255.0;
  return rgb;
}

vtkSmartPointer<vtkActor> getRGridActor(float width, float depth, int nx, int ny) {
  // One line per row and per column of the grid (not four edges per cell): the same picture in far fewer segments.
  auto points = vtkSmartPointer<vtkPoints>::New();
  auto lines = vtkSmartPointer<vtkCellArray>::New();
  auto line = [&](double x0, double y0, double x1, double y1) {
    const vtkIdType ends[2] = {points->InsertNextPoint(x0, y0, 0.0), points->InsertNextPoint(x1, y1, 0.0)};
    lines->InsertNextCell(2, ends);
  };
  const double x0 = -width / 2.0, y0 = -depth / 2.0;
  // A count of zero would divide by zero below; the actor then simply has no lines.
  if (nx > 0 && ny > 0) {
    // Both ends are included, so 20 cells take 21 lines: with a width of 100 they run from -50
    // through -45 up to 50. An even count puts a line through the origin.
    for (int i = 0; i <= nx; ++i) {
      const double x = static_cast<double>(static_cast<float>(i * width / nx - width / 2));
      line(x, y0, x, -y0);
    }
    for (int j = 0; j <= ny; ++j) {
      const double y = static_cast<double>(static_cast<float>(j * depth / ny - depth / 2));
      line(x0, y, -x0, y);
    }
  }
  auto grid = vtkSmartPointer<vtkPolyData>::New();
  grid->SetPoints(points);
  grid->SetLines(lines);

  auto mapper = vtkSmartPointer<vtkPolyDataMapper>::New();
  mapper->SetInputData(grid);
  // Tells VTK that the input stays as it is, so drawing skips the pipeline update; later edits to
  // the grid data may not show.
  mapper->SetStatic(true);
  auto actor = vtkSmartPointer<vtkActor>::New();
  actor->SetMapper(mapper);
  // Value 1 is VTK's wireframe representation.
  actor->GetProperty()->SetRepresentation(1);
  const auto c = hexToRgb(QStringLiteral("122e3a"));
  actor->GetProperty()->SetColor(c[0], c[1], c[2]);
  actor->GetProperty()->LightingOff();
  return actor;
}

namespace {
class ViewRenderer : public vtkOpenGLRenderer {
 public:
  static ViewRenderer* New();
  vtkTypeMacro(ViewRenderer, vtkOpenGLRenderer);
  // Just the opaque pass is overridden. The scoped object puts GL_BLEND back when the method
  // returns, so the translucent pass that follows finds the state it expects. Without an OpenGL
  // window the inherited pass runs unchanged.
  void DeviceRenderOpaqueGeometry(vtkFrameBufferObjectBase* fbo) override {
    auto* window = vtkOpenGLRenderWindow::SafeDownCast(GetRenderWindow());
    if (!window) return Superclass::DeviceRenderOpaqueGeometry(fbo);
    vtkOpenGLState::ScopedglEnableDisable blend(window->GetState(), GL_BLEND);  // as it was afterwards
    window->GetState()->vtkglDisable(GL_BLEND);
    Superclass::DeviceRenderOpaqueGeometry(fbo);
  }
};
vtkStandardNewMacro(ViewRenderer);
}  // namespace

vtkSmartPointer<vtkRenderer> makeViewRenderer() { return vtkSmartPointer<ViewRenderer>::New(); }

vtkSmartPointer<vtkCellArray> vertexCells(vtkIdType n) {
  auto offsets = vtkSmartPointer<vtkIdTypeArray>::New();
  auto connectivity = vtkSmartPointer<vtkIdTypeArray>::New();
  // There is one offset more than there are cells, because cell i spans the entries from
  // offsets[i] up to offsets[i + 1]. For n = 3 the offsets are 0, 1, 2, 3 and the connectivity is
  // 0, 1, 2; n = 0 leaves a single offset of 0.
  offsets->SetNumberOfValues(n + 1);
  connectivity->SetNumberOfValues(n);
  vtkIdType* off = offsets->GetPointer(0);
  vtkIdType* con = connectivity->GetPointer(0);
  for (vtkIdType i = 0; i < n; ++i) off[i] = con[i] = i;
  off[n] = n;
  auto cells = vtkSmartPointer<vtkCellArray>::New();
  cells->SetData(offsets, connectivity);
  return cells;
}

namespace {
// VTK's axes actor shapes and places its parts when it is drawn; this one does it when asked.
class PlacedAxes : public vtkAxesActor {
 public:
  static PlacedAxes* New();
  vtkTypeMacro(PlacedAxes, vtkAxesActor);
  // UpdateProps is protected in vtkAxesActor, so it takes a derived class to call it.
  void place() { UpdateProps(); }
};
vtkStandardNewMacro(PlacedAxes);
}  // namespace

vtkSmartPointer<vtkActor> getAxesActor() {
  auto axes = vtkSmartPointer<PlacedAxes>::New();
  axes->SetShaftTypeToCylinder();
  axes->SetCylinderRadius(0.02);
  axes->AxisLabelsOff();
  // Has to follow the shaft settings and precede the collecting of the parts, as it applies those
  // settings to the part actors.
  axes->place();
  auto parts = vtkSmartPointer<vtkPropCollection>::New();
  axes->GetActors(parts);
  auto all = vtkSmartPointer<vtkAppendPolyData>::New();
  parts->InitTraversal();
  while (vtkProp* prop = parts->GetNextProp()) {
    auto* part = vtkActor::SafeDownCast(prop);
    if (!part || !part->GetMapper() || !part->GetVisibility()) continue;
    part->GetMapper()->Update();
    auto shape = vtkSmartPointer<vtkPolyData>::New();
    // Copied so that the normals and colours added below do not touch the data of the part's own
    // mapper.
    shape->DeepCopy(vtkPolyData::SafeDownCast(part->GetMapper()->GetInputDataObject(0, 0)));
    // The tips come without normals and are drawn faceted: each face gets its own normal, as drawn.
    if (!shape->GetPointData()->GetNormals()) {
      auto faces = vtkSmartPointer<vtkPolyDataNormals>::New();
      faces->SetInputData(shape);
      faces->SplittingOn();
      faces->SetFeatureAngle(0);
      faces->ConsistencyOff();
      faces->AutoOrientNormalsOff();
      faces->Update();
      shape->DeepCopy(faces->GetOutput());
    }
    auto colours = vtkSmartPointer<vtkUnsignedCharArray>::New();
    colours->SetNumberOfComponents(3);
    colours->SetName("colours");
    const double* c = part->GetProperty()->GetColor();
    // Adding 0.5 rounds to the nearest byte: 0.5 becomes 128, and 1.0 becomes 255.5, cut to 255.
    const unsigned char rgb[3] = {static_cast<unsigned char>(c[0] * 255 + 0.5),
                                  static_cast<unsigned char>(c[1] * 255 + 0.5),
                                  static_cast<unsigned char>(c[2] * 255 + 0.5)};
    // Runs after the normals step, whose output is the shape to be coloured. Each part needs these
    // cell scalars, since the append filter keeps just the attributes that all its inputs have.
    for (vtkIdType i = 0; i < shape->GetNumberOfCells(); ++i) colours->InsertNextTypedTuple(rgb);
    shape->GetCellData()->SetScalars(colours);
    all->AddInputData(placedShape(shape, part));
  }
  all->Update();
  auto mapper = vtkSmartPointer<vtkPolyDataMapper>::New();
  mapper->SetInputData(all->GetOutput());
  mapper->SetScalarModeToUseCellData();
  mapper->SetColorModeToDirectScalars();
  mapper->SetStatic(true);
  auto actor = vtkSmartPointer<vtkActor>::New();
  actor->SetMapper(mapper);
  return actor;
}

namespace {

// Gives the render window and its interactor the widget's size in device pixels. Both are set: the widget's
// own resize handling only tells the interactor, which passes a size on only when it differs from its own, so
// a window sized behind the interactor's back would stay so.
class SizeFollower : public QObject {
 public:
  explicit SizeFollower(QVTKOpenGLNativeWidget* widget) : QObject(widget), widget_(widget) {}
  void apply() {
    vtkRenderWindow* window = widget_->renderWindow();
    if (!window) return;
    const double ratio = widget_->effectiveDevicePixelRatio();
    // Rounded to whole device pixels: a width of 801 at a ratio of 1.25 is 1001.25, so 1001. A
    // widget without an area leaves the window's size alone.
    const int w = qRound(widget_->width() * ratio), h = qRound(widget_->height() * ratio);
    if (w <= 0 || h <= 0) return;
    window->SetSize(w, h);
    if (vtkRenderWindowInteractor* interactor = window->GetInteractor()) interactor->UpdateSize(w, h);
  }
  bool eventFilter(QObject* object, QEvent* event) override {
    if (object == widget_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) apply();
    // False lets the widget handle the event too.
    return false;
  }

 private:
  QVTKOpenGLNativeWidget* widget_;
};

}  // namespace

void followWidgetSize(QVTKOpenGLNativeWidget* widget) {
  if (!widget) return;
  static const QString name = QStringLiteral("render_window_size_follower");
  // SizeFollower has no Q_OBJECT macro, so findChild cannot look for its type and the object name
  // identifies it instead. A repeated call finds the existing follower and installs no second
  // filter.
  auto* follower = static_cast<SizeFollower*>(widget->findChild<QObject*>(name, Qt::FindDirectChildrenOnly));
  if (!follower) {
    follower = new SizeFollower(widget);
    follower->setObjectName(name);
    widget->installEventFilter(follower);
  }
  follower->apply();
}

void releaseInteractor(vtkRenderWindowInteractor* interactor) {
  if (!interactor) return;
  // The style stops observing the interactor, its delete event included, while the interactor is still there.
  if (vtkInteractorObserver* style = interactor->GetInteractorStyle()) style->SetInteractor(nullptr);
  interactor->RemoveAllObservers();
}

QImage grabRenderWindow(vtkRenderWindow* window) {
  if (!window) return {};
  window->Render();
  auto filter = vtkSmartPointer<vtkWindowToImageFilter>::New();
  filter->SetInput(window);
  filter->SetInputBufferTypeToRGB();
  filter->ReadFrontBufferOff();
  filter->Update();
  vtkImageData* image = filter->GetOutput();
  int dims[3];
  image->GetDimensions(dims);
  if (dims[0] <= 0 || dims[1] <= 0) return {};
  // QImage pads its rows to a multiple of four bytes (at width 5, from 15 to 16) while VTK packs
  // them, so the rows are copied one by one.
  QImage out(dims[0], dims[1], QImage::Format_RGB888);
  const auto* pixels = static_cast<const unsigned char*>(image->GetScalarPointer());
  // VTK rows run bottom-up.
  for (int y = 0; y < dims[1]; ++y)
    std::memcpy(out.scanLine(dims[1] - 1 - y), pixels + size_t(y) * dims[0] * 3, size_t(dims[0]) * 3);
  return out;
}

}  // namespace utility
