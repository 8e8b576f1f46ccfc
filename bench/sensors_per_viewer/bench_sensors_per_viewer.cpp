// Sensors per viewer: N fake sensors (Fjord: 32 rings x 1040 firings = 33,280 points a cloud, 10 clouds a second),
// each a process of its own on 127.0.38.<k>, added and connected from the viewer's dashboard: the program's main
// window with the plug-ins it loads from <build>/plugins, the 3-D view open on one sensor, the recorder page
// recording all of them. Every sensor's clouds are tapped the way the dashboard's sensor details tap them, so every
// sensor decodes. Sensors are added as N grows: N = 1, 4, 8, 16, each measured over a few seconds (--seconds).
//
// Per N: clouds decoded per second (all sensors, and the slowest one), frames the view drew per second, and what
// was dropped, each counted apart: packets missing from the recording (read back from its files, by revolution),
// packets the sensors' client queues dropped before decoding, clouds the view never drew (a newer cloud took their
// place before the view's turn); CPU of the viewer process ((user + sys) / wall, in cores) and its peak RSS.
// Beside them, the step every decoded cloud of every sensor goes through on its client thread: the conversion into
// the viewer's cloud, against a plain copy of the same points.
//
// Needs a display; without one it runs itself under `xvfb-run -a`. To run it alone:
//   build/bench/bench_sensors_per_viewer                 (N = 1, 4, 8, 16)
//   build/bench/bench_sensors_per_viewer --n=16          (only N = 16; same as --benchmark_filter=/16/)
//   build/bench/bench_sensors_per_viewer --n=16 --seconds=10
//   build/bench/bench_sensors_per_viewer --benchmark_filter=Cloud   (the conversion alone)
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QSurfaceFormat>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QEventLoop>
#include <QToolButton>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <QVTKOpenGLNativeWidget.h>
#include <vtkCallbackCommand.h>
#include <vtkRenderWindow.h>

#include "app/dashboard/dashboard_frame.h"
#include "app/dashboard/sensor_status_frame.h"
#include "app/main_window.h"
#include "app/plugin_manager.h"
#include "app/startup.h"
#include "bench/common/figures.h"
#include "bench/common/recorded_revolutions.h"
#include "components/sensor/lidar_client.h"
#include "components/sensor/sensor.h"
#include "components/sensor/sensor_meta_types.h"
#include "components/view/frame_memory.h"
#include "components/view/style_manager.h"
#include "components/view/visualize_frame.h"
#include "flux/cloud.h"
#include "platform/pcl/point_types.h"
#include "platform/pcl/xyzi_pcl_converter.h"
#include "tools/fake_sensor/fake_sensor.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
namespace flux = solvane::flux;

namespace {

const int kCounts[] = {1, 4, 8, 16};
double gSeconds = 4.0;  // measuring window per N
constexpr const char* kRecorderId = "ScanoraPluginDataRecorder";

QString addressOf(int k) { return QString("127.0.38.%1").arg(k); }
QString macOf(int k) { return QString("00:1B:C5:38:00:%1").arg(k, 2, 10, QChar('0')); }

// Runs the event loop as the program does (sleeping when there is nothing to do) until the condition holds,
// looked at every 5 ms; false after the limit.
bool waitUntil(const std::function<bool()>& condition, int limitMs) {
  if (condition()) return true;
  QEventLoop loop;
  QTimer poll, limit;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (condition()) loop.quit();
  });
  QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
  poll.start(5);
  limit.setSingleShot(true);
  limit.start(limitMs);
  loop.exec();
  return condition();
}

void spin(double seconds) {
  QEventLoop loop;
  QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
  loop.exec();
}

double cpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// Peak resident set since the last resetPeakRss(), in MiB.
double peakRssMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return 0;
}
void resetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Result {
  double seconds = 0;
  double decodedPerSecond = 0, slowestPerSecond = 0, framesPerSecond = 0;
  std::uint64_t recordingMissing = 0, recordingPackets = 0, queueDropped = 0, viewDropped = 0;
  double cores = 0, peakMiB = 0;
  QString recorderStatus;
};
std::map<int, Result> gResults;

// The figures of each N: label, the run's counter, unit.
const struct {
  const char *label, *counter, *unit;
} kFigures[] = {
    {"clouds decoded, all sensors", "decoded_per_s", "clouds/s"},
    {"clouds decoded, per sensor", "decoded_per_s_per_sensor", "clouds/s"},
    {"clouds decoded, slowest sensor", "slowest_decoded_per_s", "clouds/s"},
    {"frames the view drew", "frames_per_s", "frames/s"},
    {"packets missing from the recording", "recording_missing", "packets"},
    {"packets the client queues dropped", "queue_dropped", "packets"},
    {"clouds the view never drew", "view_dropped", "clouds"},
    {"CPU", "cpu_cores", "cores"},
    {"peak RSS", "peak_rss_mib", "MiB"},
};

// The viewer, its fake sensors and the counters the benchmark reads.
class Rig {
 public:
  Rig() {
    QSurfaceFormat::setDefaultFormat(QVTKOpenGLNativeWidget::defaultFormat());
    styles.parseStyleSheet(scanora_app::readStyleSheet("/qss/scanora.qss"));
    qApp->setStyleSheet(scanora_app::readStyleSheet("/qss/scanora.qss"));
    plugins.loadPlugins();
    window = std::make_unique<MainWindow>(plugins, styles, nullptr);
    window->resize(1120, 735);
    window->show();
    if (!waitUntil([&] { return !window->dashboard()->isSearching(); }, 60000))
      throw std::runtime_error("the dashboard's start-up search did not end");
    auto* widget = window->visualizer()->findChild<QVTKOpenGLNativeWidget*>("visualizer_frame");
    if (!widget) throw std::runtime_error("no 3-D view");
    frameCounter->SetClientData(&frames);
    frameCounter->SetCallback([](vtkObject*, unsigned long, void* data, void*) { ++*static_cast<std::uint64_t*>(data); });
    widget->renderWindow()->AddObserver(vtkCommand::EndEvent, frameCounter);
    scanora::fake::FakeSensorOptions o;
    o.rate = 10;
    packetsPerRevolution = scanora::fake::FakeSensor(o).revolution(0).size();
  }

  ~Rig() {
    for (auto& [mac, s] : live) s.sensor->unsubscribeObject(&s.tap);
    window->close();
    window.reset();
    for (auto& p : fakes) {
      p->terminate();
      if (!p->waitForFinished(5000)) p->kill();
      p->waitForFinished(2000);
    }
  }

  // Starts and connects sensors until there are n.
  void grow(int n) {
    const int from = static_cast<int>(fakes.size()) + 1;
    for (int k = from; k <= n; ++k) {
      auto p = std::make_unique<QProcess>();
      p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
      p->start(SCANORA_FAKE_SENSOR, {"--address", addressOf(k), "--mac", macOf(k), "--serial",
                                     QString("SN-38%1").arg(k, 4, 10, QChar('0')), "--rate", "10"});
      if (!p->waitForStarted(10000)) throw std::runtime_error("fake_sensor did not start");
      fakes.push_back(std::move(p));
    }
    for (int k = from; k <= n; ++k)
      if (!waitUntil([&] { return fakes[k - 1]->canReadLine() || fakes[k - 1]->state() == QProcess::NotRunning; }, 20000) ||
          fakes[k - 1]->state() == QProcess::NotRunning)
        throw std::runtime_error("fake_sensor " + addressOf(k).toStdString() + " is not streaming");
    DashboardFrame* dashboard = window->dashboard();
    for (int k = from; k <= n; ++k) {
      if (dashboard->addSensor(addressOf(k)).isEmpty()) throw std::runtime_error("the dashboard refused a sensor");
      if (!waitUntil([&] { return dashboard->tiles().contains(macOf(k)) && dashboard->tiles()[macOf(k)]->getSensor()->isFound(); },
                     30000))
        throw std::runtime_error("sensor " + addressOf(k).toStdString() + " was not found");
      dashboard->tiles()[macOf(k)]->setEnabled(true);
      dashboard->connectSensor(macOf(k));
    }
    for (int k = from; k <= n; ++k) {
      QSharedPointer<Sensor> sensor = dashboard->allSensors()[macOf(k)];
      // Connected, and the tile has shown it (it holds the cloud decoding back until a subscriber comes).
      SensorStatusFrame* tile = dashboard->tiles()[macOf(k)];
      if (!waitUntil([&] { return sensor->isConnected() && tile->getStatus() == SensorStatusFrame::STATUS_SELECTED; },
                     30000))
        throw std::runtime_error("sensor " + addressOf(k).toStdString() + " did not connect");
      Live& s = live[macOf(k)];
      s.sensor = sensor;
      auto* count = &s.handedOut;
      sensor->subscribe(&s.tap, [count](const solvane::modules::PCL_PointCloudXYZIRConstPtr&) { ++*count; },
                        Qt::DirectConnection, false);
    }
  }

  Result measure(int n) {
    try {
      return measureOnce(n);
    } catch (...) {
      if (recording) stopRecording();
      throw;
    }
  }

 private:
  Result measureOnce(int n) {
    grow(n);
    QDir(output.path()).removeRecursively();
    QDir().mkpath(output.path());
    startRecording(n);
    window->showDisplayFrame("visualize");
    VisualizeFrame* view = window->visualizer();
    if (!waitUntil([&] { return !view->getCurrentSensorId().isEmpty(); }, 10000))
      throw std::runtime_error("the 3-D view shows no sensor");
    spin(1.0);  // settled

    struct Snapshot {
      std::uint64_t decoded, handedOut, dropped;
    };
    auto snapshot = [&] {
      std::map<QString, Snapshot> m;
      for (auto& [mac, s] : live) {
        std::uint64_t dropped = 0;
        if (auto c = s.sensor->getClient(); c && c->client) dropped = c->client->getStatistics().packetsDropped;
        m[mac] = {s.sensor->getCloudCount(), s.handedOut, dropped};
      }
      return m;
    };
    const QString viewed = view->getCurrentSensorId();
    const auto before = snapshot();
    const std::uint64_t framesBefore = frames;
    resetPeakRss();
    const double cpu0 = cpuSeconds();
    const auto t0 = Clock::now();
    spin(gSeconds);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = cpuSeconds() - cpu0;
    Result r;
    r.peakMiB = peakRssMiB();
    const auto after = snapshot();
    r.seconds = wall;
    r.cores = cpu / wall;
    r.framesPerSecond = double(frames - framesBefore) / wall;
    r.slowestPerSecond = 1e9;
    for (const auto& [mac, a] : after) {
      const Snapshot& b = before.at(mac);
      const double rate = double(a.decoded - b.decoded) / wall;
      r.decodedPerSecond += rate;
      r.slowestPerSecond = std::min(r.slowestPerSecond, rate);
      r.queueDropped += a.dropped - b.dropped;
      if (mac == viewed) r.viewDropped = (a.decoded - b.decoded) - (a.handedOut - b.handedOut);
    }
    stopRecording();

    const QStringList sessions = QDir(output.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (sessions.size() != 1) throw std::runtime_error("no recording directory");
    const fs::path session = (output.path() + "/" + sessions[0]).toStdString();
    const auto stems = scanora::bench::recordedStems(session);
    if (static_cast<int>(stems.size()) != n) throw std::runtime_error("the recording misses sensors");
    for (const std::string& stem : stems) {
      const auto c = scanora::bench::countRecordedRevolutions(scanora::bench::recordedParts(session, stem),
                                                              packetsPerRevolution);
      r.recordingPackets += c.recorded;
      r.recordingMissing += c.sent - c.recorded;
    }
    return r;
  }

  QWidget* recorderPage() const {
    auto it = window->frames().find(kRecorderId);
    if (it == window->frames().end() || !it->second.frame) throw std::runtime_error("no recorder plug-in loaded");
    return it->second.frame;
  }
  template <class W>
  W* recorderWidget(const char* name) const {
    W* w = recorderPage()->findChild<W*>(name);
    if (!w) throw std::runtime_error(std::string("the recorder page has no ") + name);
    return w;
  }

  void startRecording(int n) {
    window->showDisplayFrame(kRecorderId);
    auto* table = recorderWidget<QTableWidget>("lidar_table");
    if (!waitUntil([&] { return table->rowCount() == n; }, 10000))
      throw std::runtime_error("the recorder page does not list every sensor");
    for (int row = 0; row < table->rowCount(); ++row) table->item(row, 0)->setCheckState(Qt::Checked);
    recorderWidget<QLineEdit>("output_directory_line_edit")->setText(output.path());
    recorderWidget<QToolButton>("record_button")->click();
    recording = true;
    // Every sensor's first file is there.
    if (!waitUntil(
            [&] {
              const QStringList d = QDir(output.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
              return d.size() == 1 &&
                     static_cast<int>(scanora::bench::recordedStems((output.path() + "/" + d[0]).toStdString()).size()) == n;
            },
            15000))
      throw std::runtime_error("the recording did not start for every sensor");
  }

  void stopRecording() {
    auto* label = recorderWidget<QLabel>("recording_status_label");
    recorderWidget<QToolButton>("record_button")->click();
    recording = false;
    QApplication::processEvents();
    gLastStatus = label->text();
  }

 public:
  QString gLastStatus;

 private:
  struct Live {
    QSharedPointer<Sensor> sensor;
    QObject tap;
    std::uint64_t handedOut = 0;
  };
  StyleManager styles;
  PluginManager plugins{QCoreApplication::applicationDirPath() + "/.."};
  std::unique_ptr<MainWindow> window;
  std::vector<std::unique_ptr<QProcess>> fakes;
  std::map<QString, Live> live;
  QTemporaryDir output;
  std::uint64_t frames = 0;
  vtkNew<vtkCallbackCommand> frameCounter;
  std::uint64_t packetsPerRevolution = 0;
  bool recording = false;
};

std::unique_ptr<Rig> gRig;

// One sensor's cloud as the decoder hands it over: 32 rows of 1040 points.
flux::CloudXYZI decodedCloud() {
  flux::CloudXYZI::StorageType st;
  for (int r = 0; r < 32; ++r)
    for (int c = 0; c < 1040; ++c) {
      const float a = float(c) * 0.006f;
      st.column<flux::CartF>().slice->push_back(flux::CartF{5 * std::cos(a), 5 * std::sin(a), 0.1f * float(r)});
      st.column<flux::IntensityF>().slice->push_back({float(r + c % 200)});
    }
  return flux::CloudXYZI(std::move(st), flux::OrganizedHeader(flux::Dim<2, false>(32, 1040), flux::SensorID("bench"),
                                                              flux::Sequence(1), flux::TimeStamp(1)));
}

// The conversion into the viewer's cloud that every decoded cloud of every sensor goes through (the last clouds
// stay held a while, as the sensor's hand-over and the view hold them)...
void BM_ConvertCloud(benchmark::State& state) {
  const flux::CloudXYZI cloud = decodedCloud();
  solvane::modules::PCL_PointCloudXYZIRPtr held[3];
  std::size_t k = 0;
  for (auto _ : state) held[k++ % 3] = solvane::modules::XYZI_PCL_Converter::convert(cloud);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(cloud.size()));
}
// ... against copying the same points into a new buffer of the viewer's point size.
void BM_CopyCloud(benchmark::State& state) {
  const flux::CloudXYZI cloud = decodedCloud();
  struct alignas(16) Point {
    float v[8];
  };
  std::vector<Point> held[3];
  std::size_t k = 0;
  for (auto _ : state) {
    std::vector<Point> out(cloud.size());
    const auto& cart = cloud.column<flux::CartF>();
    for (std::size_t i = 0; i < out.size(); ++i) std::memcpy(out[i].v, &cart[i], sizeof(cart[i]));
    held[k++ % 3] = std::move(out);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(cloud.size()));
}
BENCHMARK(BM_ConvertCloud)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyCloud)->Unit(benchmark::kMicrosecond);

void BM_SensorsPerViewer(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Result r;
  try {
    if (!gRig) gRig = std::make_unique<Rig>();
    r = gRig->measure(n);
    r.recorderStatus = gRig->gLastStatus;
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    for (auto _ : state) {
    }
    return;
  }
  for (auto _ : state) state.SetIterationTime(r.seconds);
  gResults[n] = r;
  state.counters["decoded_per_s"] = r.decodedPerSecond;
  state.counters["decoded_per_s_per_sensor"] = r.decodedPerSecond / n;
  state.counters["slowest_decoded_per_s"] = r.slowestPerSecond;
  state.counters["frames_per_s"] = r.framesPerSecond;
  state.counters["recording_missing"] = double(r.recordingMissing);
  state.counters["recording_packets"] = double(r.recordingPackets);
  state.counters["queue_dropped"] = double(r.queueDropped);
  state.counters["view_dropped"] = double(r.viewDropped);
  state.counters["cpu_cores"] = r.cores;
  state.counters["peak_rss_mib"] = r.peakMiB;
}

}  // namespace

int main(int argc, char** argv) {
  utility::keepFrameMemory();  // as the viewer does
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("SCANORA_BENCH_NO_XVFB")) {
    std::vector<char*> args{const_cast<char*>("xvfb-run"), const_cast<char*>("-a"), const_cast<char*>("-s"),
                            const_cast<char*>("-screen 0 1280x1024x24")};
    args.insert(args.end(), argv, argv + argc);
    args.push_back(nullptr);
    ::setenv("SCANORA_BENCH_NO_XVFB", "1", 1);
    ::execvp("xvfb-run", args.data());
    std::printf("figure: sensors per viewer: skipped, no display and no xvfb-run\n");
    return 0;
  }
  // Own flags: --n=K (only N = K), --seconds=S (measuring window per N).
  std::vector<char*> rest;
  std::string filter;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--n=", 0) == 0)
      filter = "--benchmark_filter=BM_SensorsPerViewer/" + a.substr(4) + "/";
    else if (a.rfind("--seconds=", 0) == 0)
      gSeconds = std::atof(a.c_str() + 10);
    else
      rest.push_back(argv[i]);
  }
  if (!filter.empty()) rest.push_back(filter.data());
  int restCount = static_cast<int>(rest.size());
  rest.push_back(nullptr);

  // A home of its own: the viewer's settings and sensors list start empty and stay away from the user's.
  QTemporaryDir home;
  ::setenv("HOME", home.path().toLocal8Bit().constData(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  QSurfaceFormat::setDefaultFormat(QVTKOpenGLNativeWidget::defaultFormat());
  QApplication app(restCount, rest.data());
  solvane::scanora::registerSensorMetaTypes();

  for (int n : kCounts) benchmark::RegisterBenchmark("BM_SensorsPerViewer", BM_SensorsPerViewer)->Arg(n)
      ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
  using scanora::bench::value;
  std::string selected = ".";
  for (int i = 1; i < restCount; ++i)
    if (std::string a = rest[i]; a.rfind("--benchmark_filter=", 0) == 0) selected = a.substr(19);
  for (int n : kCounts) {
    const std::string run = "BM_SensorsPerViewer/" + std::to_string(n) + "/iterations:1/manual_time";
    if (!std::regex_search(run, std::regex(selected))) continue;
    const std::string k = std::to_string(n) + " sensors at 10 Hz, viewed and recorded: ";
    for (const auto& f : kFigures) value(k + f.label, run, f.counter, f.unit);
  }
  if (std::regex_search("BM_ConvertCloud", std::regex(selected)))
    scanora::bench::rateRatio("cloud of 33,280 points into the viewer's cloud: points/s vs a plain copy",
                              "BM_ConvertCloud", "BM_CopyCloud");
  const int code = scanora::bench::runMain(restCount, rest.data());
  gRig.reset();

  double load[3] = {0, 0, 0};
  ::getloadavg(load, 3);
  std::printf("\nsensors per viewer (%.0f s each, load average %.2f at the end)\n", gSeconds, load[0]);
  std::printf("%3s %14s %14s %12s %10s %10s %10s %7s %9s\n", "N", "decoded/s", "slowest/s", "frames/s",
              "rec.miss", "queue.drop", "view.drop", "cores", "peak MiB");
  for (const auto& [n, r] : gResults)
    std::printf("%3d %14.1f %14.1f %12.1f %10llu %10llu %10llu %7.2f %9.0f\n", n, r.decodedPerSecond,
                r.slowestPerSecond, r.framesPerSecond, static_cast<unsigned long long>(r.recordingMissing),
                static_cast<unsigned long long>(r.queueDropped), static_cast<unsigned long long>(r.viewDropped),
                r.cores, r.peakMiB);
  for (const auto& [n, r] : gResults)
    if (r.recorderStatus.contains("dropped"))
      std::printf("N=%d, the recorder page said: %s\n", n, r.recorderStatus.toStdString().c_str());
  std::fflush(stdout);
  return code;
}
