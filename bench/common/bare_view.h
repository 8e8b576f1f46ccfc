#pragma once
// The baseline of the view benchmarks: a bare PCLVisualizer in a QVTKOpenGLNativeWidget of the given size,
// showing one cloud coloured by intensity (or white) and rendering it at once. Needs a QApplication and a display.
//
//   BareView bare(900, 560);
//   InTurn clouds{a, b};
//   for (auto _ : state) bare.frame(clouds.next());
#include <QApplication>
#include <QSurfaceFormat>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <pcl/visualization/pcl_visualizer.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkRenderer.h>

#include "QVTKOpenGLNativeWidget.h"
#include "bench/common/figures.h"
#include "components/view/frame_memory.h"
#include "platform/pcl/point_types.h"

namespace scanora::bench {

struct BareView {
  using Point = solvane::modules::PCL_PointXYZIR;
  QVTKOpenGLNativeWidget widget;
  vtkSmartPointer<vtkGenericOpenGLRenderWindow> window = vtkSmartPointer<vtkGenericOpenGLRenderWindow>::New();
  vtkSmartPointer<vtkRenderer> renderer = vtkSmartPointer<vtkRenderer>::New();
  std::shared_ptr<pcl::visualization::PCLVisualizer> viewer;
  bool added = false;
  bool white = false;

  BareView(int width, int height, bool white = false) : white(white) {
    widget.setRenderWindow(window);
    viewer = std::make_shared<pcl::visualization::PCLVisualizer>(renderer, window, "", false);
    viewer->setupInteractor(window->GetInteractor(), window);
    // As in the views measured against it: no frame-rate text, which would be drawn anew every frame.
    viewer->setShowFPS(false);
    widget.resize(width, height);
    widget.show();
    for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 1);
    viewer->setCameraPosition(0, 0, 60, 0, 0, 0, 1, 0, 0);
  }
  void show(const std::shared_ptr<const pcl::PointCloud<Point>>& cloud) {
    if (white)
      show(cloud, pcl::visualization::PointCloudColorHandlerCustom<Point>(cloud, 255, 255, 255));
    else
      show(cloud, pcl::visualization::PointCloudColorHandlerGenericField<Point>(cloud, "intensity"));
    window->Render();
  }
  void show(const std::shared_ptr<const pcl::PointCloud<Point>>& cloud,
            const pcl::visualization::PointCloudColorHandler<Point>& colours) {
    if (!added)
      added = viewer->addPointCloud<Point>(cloud, colours, "cloud");
    else
      viewer->updatePointCloud<Point>(cloud, colours, "cloud");
  }
  // One frame: the cloud shown and drawn to the end.
  void frame(const std::shared_ptr<const pcl::PointCloud<Point>>& cloud) {
    show(cloud);
    window->WaitForCompletion();
  }
};

// Two clouds handed out in turn (a, b, a, ...), so each frame shows a cloud other than the last.
struct InTurn {
  std::shared_ptr<const pcl::PointCloud<BareView::Point>> a, b;
  bool flip = false;
  const std::shared_ptr<const pcl::PointCloud<BareView::Point>>& next() { return (flip = !flip) ? a : b; }
};

// main() of a view benchmark: without a display it prints one skipped figure; otherwise it runs the benchmarks
// that registerAll() registers in an application with a private HOME, VTK's surface format and the viewer's heap
// settings.
inline int runViewMain(int argc, char** argv, const char* figure, void (*registerAll)()) {
  utility::keepFrameMemory();
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    std::printf("figure: %s: skipped, no display (run under xvfb-run -a %s)\n", figure, argv[0]);
    return 0;
  }
  QTemporaryDir home;
  ::setenv("HOME", home.path().toUtf8().constData(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  QSurfaceFormat::setDefaultFormat(QVTKOpenGLNativeWidget::defaultFormat());
  QApplication app(argc, argv);
  registerAll();
  return runMain(argc, argv);
}

}  // namespace scanora::bench
