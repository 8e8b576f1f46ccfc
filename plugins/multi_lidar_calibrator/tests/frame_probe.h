#pragma once
// Read access to the calibration page's insides for its tests (the page names this struct its friend).
#include <chrono>
#include <future>
#include <utility>

#include <QString>

#include <pcl/visualization/pcl_visualizer.h>

#include "components/view/adaptive_sensor_bar.h"
#include "components/view/view_control_button.h"
#include "components/view/vtk_scanora_interactor_style.h"
#include "plugins/multi_lidar_calibrator/page/calibration_file_manager.h"
#include "plugins/multi_lidar_calibrator/page/calibration_widget.h"
#include "plugins/multi_lidar_calibrator/page/multi_lidar_calibrator_frame.h"
#include "plugins/multi_lidar_calibrator/data/world_transformation_manager.h"
#include "ui_calibration_widget.h"
#include "ui_manual_adjustment_widget.h"

struct CalibrationFrameProbe {
  multi_lidar_calibrator_frame* f;

  CalibrationWidget* panel() const { return f->calibrationWidget; }
  Ui_CalibrationWidget* form() const { return f->calibrationWidget->form(); }
  Ui_manual_adjustment_widget* manual() const { return f->calibrationWidget->manualForm(); }
  vtkScanoraInteractorStyle* style() const { return f->interactorStyle; }
  pcl::visualization::PCLVisualizer* viewer() const { return f->visualizer.get(); }
  WorldTransformationManager* world() const { return f->worldTransformationManager; }
  CalibrationFileManager* files() const { return f->calibrationFileManager; }
  CalibrationStore& store() const { return f->store; }
  FusedCloudGenerator& calibrated() const { return f->calibratedCloudGenerator; }
  FusedCloudGenerator& floorAligned() const { return f->floorAlignedCloudGenerator; }
  const QString& primary() const { return f->primarySensorId; }
  const QString& secondary() const { return f->secondarySensorId; }
  QSharedPointer<FusedCloudGenerator::CloudTable> clouds() const { return f->latestClouds; }
  bool refining() const { return f->refinementFuture.valid(); }
  // A worker of a left refinement still running.
  bool refinementFinishing() const {
    for (const auto& w : f->finishingRefinements)
      if (w.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return true;
    return false;
  }
  // A refinement's worker, the running one's or a left one's, has not ended yet.
  bool refinementWorking() const {
    return (f->refinementFuture.valid() &&
            f->refinementFuture.wait_for(std::chrono::seconds(0)) != std::future_status::ready) ||
           refinementFinishing();
  }
  // Blocks until the worker of the running refinement and those of left ones have ended; what they report then
  // waits in the event queue. A test waits so for the heavy work itself, however long a loaded machine takes.
  void waitForRefinementWorkers() const {
    if (f->refinementFuture.valid()) f->refinementFuture.wait();
    for (const auto& w : f->finishingRefinements) w.wait();
  }
  // The refinement's worker runs `refine` instead.
  void refineWith(decltype(multi_lidar_calibrator_frame::refine) refine) const { f->refine = std::move(refine); }
  // The step on top of the workflow's stack ("" when none).
  QString step() const { return f->top() ? f->top()->objectName() : QString(); }
  bool active(const char* state) const {
    for (QAbstractState* s : f->stateMachine.configuration())
      if (s->objectName() == QLatin1String(state)) return true;
    return false;
  }
  QString machineState() const {
    QStringList names;
    for (QAbstractState* s : f->stateMachine.configuration()) names << s->objectName();
    return QStringLiteral("running=%1 error=%2 config=%3")
        .arg(f->stateMachine.isRunning())
        .arg(f->stateMachine.errorString(), names.join(','));
  }
  SensorButton* button(const QString& mac) const {
    auto h = f->sensorHandlers.value(mac);
    return h ? h->button.data() : nullptr;
  }
  std::shared_ptr<SensorHandler> handler(const QString& mac) const { return f->sensorHandlers.value(mac); }
  // The sensor the page was given under this MAC (null when none).
  QSharedPointer<Sensor> sensor(const QString& mac) const { return f->selectedSensors.value(mac); }
  const double* manualValues() const { return f->manualValues; }
  vtkRenderer* renderer() const { return f->visualizer->getRendererCollection()->GetFirstRenderer(); }
  QVTKOpenGLNativeWidget* display() const { return f->calibrationWidget->form()->display_frame; }
  ViewControlButton* viewControls() const { return f->viewControlButton; }
};
