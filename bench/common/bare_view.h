#pragma once
// The baseline of the view benchmarks: a bare PCLVisualizer in a QVTKOpenGLNativeWidget of the given size,
// showing one cloud coloured by intensity and rendering it at once. Needs a QApplication and a display.
#include <QApplication>

#include <memory>

#include <pcl/visualization/pcl_visualizer.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkRenderer.h>

#include "QVTKOpenGLNativeWidget.h"
#include "platform/pcl/point_types.h"

namespace scanora::bench {

struct BareView {
  using Point = solvane::modules::PCL_PointXYZIR;
  QVTKOpenGLNativeWidget widget;
  vtkSmartPointer<vtkGenericOpenGLRenderWindow> window = vtkSmartPointer<vtkGenericOpenGLRenderWindow>::New();
  vtkSmartPointer<vtkRenderer> renderer = vtkSmartPointer<vtkRenderer>::New();
  std::shared_ptr<pcl::visualization::PCLVisualizer> viewer;
  bool added = false;

  BareView(int width, int height) {
    widget.setRenderWindow(window);
    viewer = std::make_shared<pcl::visualization::PCLVisualizer>(renderer, window, "", false);
    viewer->setupInteractor(window->GetInteractor(), window);
    widget.resize(width, height);
    widget.show();
    for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 1);
    viewer->setCameraPosition(0, 0, 60, 0, 0, 0, 1, 0, 0);
  }
  void show(const std::shared_ptr<const pcl::PointCloud<Point>>& cloud) {
    pcl::visualization::PointCloudColorHandlerGenericField<Point> colours(cloud, "intensity");
    if (!added)
      added = viewer->addPointCloud<Point>(cloud, colours, "cloud");
    else
      viewer->updatePointCloud<Point>(cloud, colours, "cloud");
    window->Render();
  }
};

}  // namespace scanora::bench
