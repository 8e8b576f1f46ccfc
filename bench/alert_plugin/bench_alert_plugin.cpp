// The alert plug-in's zone view: a new cloud shown with live detection on (the plug-in's per-frame work),
// against a bare PCLVisualizer in the same kind of widget and size showing the same cloud in the same white, each
// rendering once per cloud, frame by frame in turn within one run (bench/common/pairs.h); and the caption refit that
// every camera change runs over all zones, with the largest zone count (128 zones of a field and 32 exclusion
// zones), against a camera change with no zones. Needs a display: run under `xvfb-run -a bench_alert_plugin`.
#define PCL_NO_PRECOMPILE
#include <benchmark/benchmark.h>

#include <QApplication>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <pcl/visualization/pcl_visualizer.h>
#include <vtkAutoInit.h>
#include <vtkCamera.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkRenderer.h>

#include "QVTKOpenGLNativeWidget.h"
#include "bench/common/bare_view.h"
#include "bench/common/figures.h"
#include "bench/common/pairs.h"
#include "bench/common/room_cloud.h"
#include "platform/pcl/point_types.h"
#include "plugins/alert/view/alert_visualizer.h"

VTK_MODULE_INIT(vtkRenderingOpenGL2)
VTK_MODULE_INIT(vtkInteractionStyle)
VTK_MODULE_INIT(vtkRenderingFreeType)

namespace {

using solvane::modules::PCL_PointXYZIR;
using Cloud = pcl::PointCloud<PCL_PointXYZIR>;
namespace detection = solvane::filter::detection;

constexpr int kViewWidth = 900, kViewHeight = 560;

// A room-sized scan of n points on 32 rings, organised as 32 rows.
std::shared_ptr<const Cloud> makeCloud(std::size_t n, unsigned seed) {
  auto cloud = std::make_shared<Cloud>(*scanora::bench::makeRoomCloud(n, seed, 32));
  cloud->resize(n / 32 * 32);
  cloud->width = std::uint32_t(n / 32);
  cloud->height = 32;
  return cloud;
}

void pump() { QApplication::processEvents(QEventLoop::AllEvents, 1); }

std::shared_ptr<detection::Zone3dBase> box(const std::string& name, double x, double y) {
  return std::make_shared<detection::Zone3dBase>(
      std::make_shared<detection::Rectangle>(name, std::vector<detection::Point>{{x, y}, {x + 0.8, y + 0.8}}, 15.0), -2,
      2);
}

// A detector of the Crest Span limits whose field 0 holds `zones` zones on a ring and `exclusions` exclusion zones.
std::shared_ptr<detection::ZoneDetector> detector(int zones, int exclusions) {
  auto d = std::make_shared<detection::ZoneDetector>(detection::ZoneDetectorSettings{8, 128, 32, 1000});
  auto field = std::make_shared<detection::EvaluationField>(128);
  for (int i = 0; i < zones; ++i) {
    const double a = 2 * M_PI * i / std::max(zones, 1);
    field->setZone(std::size_t(i), box("Zone0:" + std::to_string(i), 9 * std::cos(a), 9 * std::sin(a)));
  }
  field->name = "Field";
  d->setEvaluationField(field, 0);
  for (int i = 0; i < exclusions; ++i)
    d->appendExclusionZone(box("Exclusion Zone " + std::to_string(i), -4 + 0.25 * i, -4));
  d->setMinPoints(1);
  return d;
}

struct ViewRig {
  std::unique_ptr<AlertVisualizer> view;
  explicit ViewRig(const std::shared_ptr<detection::ZoneDetector>& zones) {
    view = std::make_unique<AlertVisualizer>(nullptr);
    view->resize(kViewWidth, kViewHeight);
    view->show();
    for (int i = 0; i < 20; ++i) pump();
    view->initializeVisualizer();
    view->setZoneDetector(zones);
    view->updateZones();
    view->selectEvaluationField(0);
    view->updatePointCloud(makeCloud(1000, 1));
    pump();
  }
  // One frame: the cloud shown with detection and drawn to the end.
  void frame(const std::shared_ptr<const Cloud>& cloud) {
    view->updatePointCloud(cloud);
    view->renderWindow()->Render();
    view->renderWindow()->WaitForCompletion();
  }
};

// The alert view and a bare PCLVisualizer, one frame of each per iteration, on the same two clouds in turn.
void BM_AlertFrame(benchmark::State& state) {
  ViewRig rig(detector(int(state.range(1)), 0));
  scanora::bench::BareView bare(kViewWidth, kViewHeight, true);
  const auto a = makeCloud(std::size_t(state.range(0)), 1), b = makeCloud(std::size_t(state.range(0)), 2);
  scanora::bench::InTurn ours{a, b}, theirs{a, b};
  scanora::bench::pairs(state, [&] { rig.frame(ours.next()); }, [&] { bare.frame(theirs.next()); });
  state.counters["clouds_per_second"] = 1e3 / state.counters["candidate_ms"];
}

// One camera change: the observer refits the caption of every zone shown.
void BM_CameraEvent(benchmark::State& state) {
  ViewRig rig(detector(int(state.range(0)), int(state.range(1))));
  vtkCamera* camera = rig.view->renderer()->GetActiveCamera();
  double scale = camera->GetParallelScale();
  for (auto _ : state) {
    scale = scale > 20 ? 12 : scale + 0.5;
    camera->SetParallelScale(scale);
  }
  state.SetItemsProcessed(state.iterations());
}

// Frames of each side per figure: with 30 the median ratio swung by 0.05 from run to run, with 200 by about 0.01.
constexpr int kPairs = 200;

void registerAll() {
  for (int n : {32768, 131072}) {
    const std::string points = std::to_string(n);
    benchmark::RegisterBenchmark("BM_AlertFrame", BM_AlertFrame)
        ->Args({n, 16})
        ->Iterations(kPairs)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    const std::string run = scanora::bench::pairsRun("BM_AlertFrame/" + points + "/16", kPairs);
    scanora::bench::value(
        "alert view: show and detect one cloud of " + points + " points with 16 zones vs bare PCLVisualizer", run,
        "ratio", "x");
    scanora::bench::value("alert view: clouds/s of " + points + " points with detection", run, "clouds_per_second",
                          "clouds/s");
  }
  benchmark::RegisterBenchmark("BM_CameraEvent", BM_CameraEvent)
      ->Args({0, 0})
      ->UseRealTime()
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_CameraEvent", BM_CameraEvent)
      ->Args({128, 32})
      ->UseRealTime()
      ->Unit(benchmark::kMicrosecond);
  scanora::bench::timeRatio("alert view: camera change refitting 160 zone captions vs no zones",
                            "BM_CameraEvent/128/32/real_time", "BM_CameraEvent/0/0/real_time");
  scanora::bench::value("alert view: camera changes/s with 160 zone captions", "BM_CameraEvent/128/32/real_time",
                        "items_per_second", "events/s");
}

}  // namespace

int main(int argc, char** argv) { return scanora::bench::runViewMain(argc, argv, "alert view", registerAll); }
