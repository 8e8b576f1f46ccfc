// Time to show a new cloud in the 3-D view frame, and clouds per second through the sensor's hand-over,
// against a bare PCLVisualizer in the same kind of widget updating the same cloud, in the same run and
// under the same display and renderer. Needs a display: run under `xvfb-run -a bench_view`.
#define PCL_NO_PRECOMPILE
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QNetworkAccessManager>
#include <QPushButton>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include <pcl/visualization/pcl_visualizer.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkRenderer.h>

#include "QVTKOpenGLNativeWidget.h"
#include "bench/common/bare_view.h"
#include "bench/common/figures.h"
#include "bench/common/pairs.h"
#include "bench/common/room_cloud.h"
#include "components/sensor/sensor.h"
#include "components/view/visualize_frame.h"
#include "data_recorder/raw_data_player.h"
#include "platform/pcl/point_types.h"

namespace {

using solvane::modules::PCL_PointXYZIR;
using Cloud = pcl::PointCloud<PCL_PointXYZIR>;

const char* const kSensorMac = "00:1B:C5:0A:00:01";
constexpr int kViewWidth = 900, kViewHeight = 560;

std::shared_ptr<const Cloud> makeCloud(std::size_t n, unsigned seed) { return scanora::bench::makeRoomCloud(n, seed, 128); }

void pump() { QApplication::processEvents(QEventLoop::AllEvents, 1); }

// The view frame showing one sensor.
struct FrameRig {
  QNetworkAccessManager network;
  std::shared_ptr<PlaybackModel> model =
      std::make_shared<PlaybackModel>(std::make_shared<solvane::data_recorder::RawDataPlayer>());
  QSharedPointer<Sensor> sensor;
  std::unique_ptr<VisualizeFrame> frame;
  vtkRenderWindow* window = nullptr;

  FrameRig() {
    QString mac = kSensorMac;
    sensor.reset(new Sensor(mac, &network, SensorTypes::FJORD, 0, "bench", true, false, "127.0.0.1", ""));
    frame = std::make_unique<VisualizeFrame>(model, nullptr, true);
    frame->initializeVisualizer();
    frame->resize(kViewWidth, kViewHeight + 140);
    SensorList list;
    list.insert(mac, sensor);
    frame->selectedSensorsChanged(list);
    frame->show();
    auto* widget = frame->findChild<QVTKOpenGLNativeWidget*>("visualizer_frame");
    window = widget->renderWindow();
    for (int i = 0; i < 50 && !sensor->alreadySubscribedToPclUpdates(frame.get()); ++i) pump();
    frame->updatePointCloud(makeCloud(1000, 1), kSensorMac);  // its first cloud picks it
    pump();
  }
  ~FrameRig() {
    frame.reset();
    sensor.reset();
  }
};

// A bare PCLVisualizer in the same kind of widget, by default of the size asked of the frame (its controls make
// the frame wider: compare drawings of equal size with BareRig(frame's window)).
struct BareRig : scanora::bench::BareView {
  BareRig() : BareView(kViewWidth, kViewHeight) {}
  explicit BareRig(vtkRenderWindow* sameSizeAs) : BareView(sameSizeAs->GetSize()[0], sameSizeAs->GetSize()[1]) {}
};

scanora::bench::InTurn clouds(const benchmark::State& state) {
  return {makeCloud(std::size_t(state.range(0)), 1), makeCloud(std::size_t(state.range(0)), 2)};
}

// The frame and a bare PCLVisualizer, one new cloud shown and drawn by each per iteration, in alternating order
// after one untimed frame of each (shaders, actors and buffers made at a rig's first cloud of a size): each rig's
// first frame cost several later ones, and with the few iterations a large cloud gets in a fifth of a second it
// decided the figure in some runs and not in others. Both draw into a render window of the same size.
void BM_FrameVsBare(benchmark::State& state) {
  FrameRig rig;
  BareRig bare(rig.window);  // the same number of pixels drawn
  const auto cloud = clouds(state);
  auto ours = cloud, theirs = cloud;
  scanora::bench::pairs(
      state,
      [&] {
        rig.frame->updatePointCloud(ours.next(), kSensorMac);
        rig.window->WaitForCompletion();
      },
      [&] { bare.frame(theirs.next()); });
}

// Clouds per second through the whole road: the sensor's hand-over from its client thread's slot, the
// subscription, the frame's draw, and the event loop in between.
void BM_FrameSustained(benchmark::State& state) {
  FrameRig rig;
  auto cloud = clouds(state);
  std::size_t drawn = 0;
  QObject::connect(rig.sensor.data(), &Sensor::dataReceived, [&drawn] { ++drawn; });
  auto one = [&] {
    const std::size_t before = drawn;
    rig.sensor->dataReceivedFromClient(cloud.next());
    while (drawn == before) pump();
    rig.window->WaitForCompletion();
  };
  one();  // untimed, as in BM_FrameVsBare
  for (auto _ : state) one();
  state.SetItemsProcessed(state.iterations());
}

void BM_BareSustained(benchmark::State& state) {
  BareRig rig;
  auto cloud = clouds(state);
  auto one = [&] {
    rig.show(cloud.next());
    pump();
    rig.window->WaitForCompletion();
  };
  one();  // untimed, as in BM_FrameVsBare
  for (auto _ : state) one();
  state.SetItemsProcessed(state.iterations());
}

// Cloud sizes and the pairs of frames each figure takes: the median ratio of 41 pairs moved by about 0.02
// between runs on a loaded machine.
const std::pair<int, int> kSizes[] = {{32768, 101}, {131072, 41}, {262144, 41}, {1048576, 11}};

void registerAll() {
  for (const auto& [n, pairs] : kSizes) {
    benchmark::RegisterBenchmark("BM_FrameVsBare", BM_FrameVsBare)
        ->Arg(n)
        ->Iterations(pairs)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    const std::string run = scanora::bench::pairsRun("BM_FrameVsBare/" + std::to_string(n), pairs);
    const std::string label = "view: show one new cloud of " + std::to_string(n) + " points vs bare PCLVisualizer";
    scanora::bench::value(label, run, "ratio", "x");
    scanora::bench::value(label + ", frame", run, "candidate_ms", "ms");
    scanora::bench::value(label + ", bare", run, "baseline_ms", "ms");
  }
  benchmark::RegisterBenchmark("BM_BareSustained", BM_BareSustained)->Arg(131072)->UseRealTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_FrameSustained", BM_FrameSustained)->Arg(131072)->UseRealTime()->Unit(benchmark::kMillisecond);
  scanora::bench::rateRatio("view: sustained clouds/s of 131072 points vs bare PCLVisualizer", "BM_FrameSustained/131072/real_time",
                            "BM_BareSustained/131072/real_time");
  scanora::bench::value("view: sustained clouds/s of 131072 points", "BM_FrameSustained/131072/real_time", "items_per_second",
                        "clouds/s");
}

}  // namespace

int main(int argc, char** argv) { return scanora::bench::runViewMain(argc, argv, "view", registerAll); }
