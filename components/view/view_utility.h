#pragma once
// Small helpers of the 3-D views: colour texts, their renderer, the ground grid and axes actors, the vertex cells
// of a cloud.
#include <array>

#include <QImage>
#include <QString>
#include <vtkSmartPointer.h>
#include <vtkType.h>

class QVTKOpenGLNativeWidget;
class vtkActor;
class vtkCellArray;
class vtkRenderWindow;
class vtkRenderWindowInteractor;
class vtkRenderer;

namespace utility {

// "rrggbb" (exactly six hex digits, no '#') to red, green, blue in 0..1. Any other text is reported on
// standard error and gives black.
std::array<double, 3> hexToRgb(const QString& hex);
// Whether the text is six hex digits.
bool isHexColor(const QString& hex);

// Wireframe grid of nx x ny cells over width x depth metres, centred on the origin in the plane z = 0.
vtkSmartPointer<vtkActor> getRGridActor(float width, float depth, int nx, int ny);

// The coordinate axes of the views (x red, y green, z blue, one unit long, cylinder shafts, no labels): VTK's
// axes actor merged into one actor of fixed data, which draws and bounds its six parts in one go.
vtkSmartPointer<vtkActor> getAxesActor();

// The renderer of the 3-D views: draws the opaque props without blending (for an opaque colour blending writes the
// colour unchanged, and on a display without a GPU it costs a good part of a cloud's frame); translucent props and
// overlays are blended as usual.
vtkSmartPointer<vtkRenderer> makeViewRenderer();

// Vertex cells 0 .. n-1, one point each: how a point cloud's points are drawn.
vtkSmartPointer<vtkCellArray> vertexCells(vtkIdType n);

// Keeps the widget's render window (and so what is drawn and what a pick hits) at the widget's size: at once,
// and again whenever the widget is resized or shown, also after a resize it got while hidden. Call it after the
// render window is set up: building a PCL visualiser on a render window gives that window a size of its own.
void followWidgetSize(QVTKOpenGLNativeWidget* widget);

// Takes every observer off the interactor of a view that goes, and tells its style that the interactor is gone: a
// style held elsewhere (the calibration page's sensor lists hold the page's) no longer reaches the interactor once
// it is deleted.
void releaseInteractor(vtkRenderWindowInteractor* interactor);

// The window's picture (rendered first) as an RGB image; empty without a window or pixels.
QImage grabRenderWindow(vtkRenderWindow* window);

}  // namespace utility
