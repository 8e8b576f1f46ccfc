// The alert page taking a full configuration (8 evaluation fields of 128 zones, the model's limit) while the user
// waits: the longest time the page's event loop does not turn, from the moment the configuration is asked for
// until its list rows and zones are all on the page and drawn. The roads: a zone file of 1 024 seven-point polygons
// opened through the page's file dialog, a zone file of 1 024 rectangles, and a Download of 1 024 rectangles from a
// sensor's zone API (the Python stand-in of the tests on 127.0.8.90); and a second file opened while the first is
// still being read (held 2 s). Each figure is the longest gap seen, in ms, and the time until everything was shown.
// Besides, the read of a file whose many names are cut to fit on opening. Needs a display: run under
// `xvfb-run -a bench_alert_page`.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include <vtkAutoInit.h>

#include "alert_server/alert_settings_converter.h"
#include "bench/common/bare_view.h"
#include "bench/common/figures.h"
#include "platform/settings_manager/settings_manager.h"
#include "plugins/alert/alert_frame.h"
#include "plugins/alert/client/zone_reading.h"
#include "plugins/alert/panels/alert_control_widget.h"
#include "plugins/alert/panels/brellin_evaluation_field_widget.h"
#include "plugins/alert/tests/zone_api_peer.h"
#include "plugins/alert/view/alert_visualizer.h"

VTK_MODULE_INIT(vtkRenderingOpenGL2)
VTK_MODULE_INIT(vtkInteractionStyle)
VTK_MODULE_INIT(vtkRenderingFreeType)

namespace {

namespace detection = solvane::filter::detection;
using detection::ZoneDetector;

const detection::ZoneDetectorSettings kLimits{8, 128, 32, 1000};

// 8 fields of 128 zones: seven-point polygons, or rectangles.
std::shared_ptr<ZoneDetector> fullConfiguration(bool polygons) {
  auto d = std::make_shared<ZoneDetector>(kLimits);
  for (int f = 0; f < 8; ++f) {
    auto field = std::make_shared<detection::EvaluationField>(128);
    field->name = "Field " + std::to_string(f);
    for (int z = 0; z < 128; ++z) {
      const double cx = -40 + 5.0 * (z % 16) + 0.1 * f, cy = -20 + 5.0 * (z / 16);
      const std::string name = "Zone" + std::to_string(f) + ":" + std::to_string(z);
      std::shared_ptr<detection::Zone> outline;
      if (polygons) {
        std::vector<detection::Point> ring;
        for (int k = 0; k < 7; ++k)
          ring.emplace_back(cx + 2.0 * std::cos(2 * M_PI * k / 7), cy + 2.0 * std::sin(2 * M_PI * k / 7));
        outline = std::make_shared<detection::Polygon>(name, ring);
      } else {
        outline = std::make_shared<detection::Rectangle>(
            name, std::vector<detection::Point>{{cx - 1.5, cy - 1.5}, {cx + 1.5, cy + 1.5}}, 10.0);
      }
      field->setZone(std::size_t(z), std::make_shared<detection::Zone3dBase>(outline, -0.5, 2.5));
    }
    d->setEvaluationField(field, f);
  }
  return d;
}

// A zone file (the external document) of the detector.
QString writeZoneFile(const ZoneDetector& detector, const QString& path) {
  solvane::SettingsManager settings;
  detector.save(settings, ZoneDetector::currentAPIVersion());
  solvane::vigil::AlertSettingsConverter::optimizeJson(settings);
  settings.saveJSON(path.toStdString());
  return path;
}

// The internal settings text a sensor sends.
std::string sensorText(const ZoneDetector& detector) {
  solvane::SettingsManager settings;
  detector.save(settings, ZoneDetector::currentAPIVersion());
  std::ostringstream out;
  settings.saveStream(out, solvane::SettingsManager::JSON);
  return out.str();
}

// Everything of the configuration's first field shown: a list row and a shape per zone.
bool allShown(AlertFrame& frame) {
  const auto& shapes = frame.visualizer()->zones();
  if (shapes.empty() || std::count_if(shapes[0].begin(), shapes[0].end(), [](auto& s) { return s != nullptr; }) != 128)
    return false;
  for (BrellinEvaluationFieldWidget* row : frame.controlWidget()->fieldRows()) {
    if (!row->hasField() || row->fieldIndex() != 0) continue;
    const auto& rows = row->zoneRows();
    return std::count_if(rows.begin(), rows.end(), [](auto* r) { return r != nullptr; }) == 128;
  }
  return false;
}

struct Gaps {
  double longestMs = 0, totalMs = 0;
};

// Runs `start` from the event loop and turns the loop until everything is shown and a while after (its drawing
// and deferred deletions included), measuring the longest time between two turns of the loop.
Gaps measure(AlertFrame& frame, const std::function<void()>& start) {
  Gaps gaps;
  QEventLoop loop;
  QElapsedTimer clock, total;
  QTimer beat;
  beat.setInterval(0);
  qint64 last = -1, shownAt = -1;
  QObject::connect(&beat, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    if (last >= 0) gaps.longestMs = std::max(gaps.longestMs, (now - last) / 1e6);
    last = now;
    if (shownAt < 0 && allShown(frame)) {
      shownAt = now;
      gaps.totalMs = total.nsecsElapsed() / 1e6;
    }
    if (shownAt >= 0 && now - shownAt > 300'000'000) loop.quit();
  });
  QTimer::singleShot(0, &frame, [&] {
    clock.start();
    total.start();
    last = 0;
    beat.start();
    start();
  });
  loop.exec();
  return gaps;
}

std::unique_ptr<AlertFrame> newPage() {
  auto frame = std::make_unique<AlertFrame>(nullptr);
  frame->resize(1280, 820);
  frame->show();
  for (int i = 0; i < 50; ++i) QApplication::processEvents();
  return frame;
}

void report(benchmark::State& state, double longest, double total, int runs) {
  state.counters["longest_gap_ms"] = longest;
  state.counters["shown_ms"] = total / runs;
}

// Opens the file through the page's file button and dialog, answered as soon as it shows, on a new page each time
// (as the user first opens a file on it); `before` runs on the page first, in the same turn.
void openOnNewPages(benchmark::State& state, const QString& path, const std::function<void(AlertFrame&)>& before) {
  double longest = 0, total = 0;
  int runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto frame = newPage();
    state.ResumeTiming();
    QTimer answer;
    answer.setInterval(1);
    QObject::connect(&answer, &QTimer::timeout, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!dialog) return;
      answer.stop();
      dialog->selectFile(path);
      QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
    const Gaps g = measure(*frame, [&] {
      if (before) before(*frame);
      answer.start();
      frame->openZoneFile();
    });
    longest = std::max(longest, g.longestMs);
    total += g.totalMs;
    ++runs;
    state.SetIterationTime(g.totalMs / 1e3);
  }
  report(state, longest, total, runs);
}

void BM_OpenZoneFile(benchmark::State& state) {
  QTemporaryDir dir;
  openOnNewPages(state, writeZoneFile(*fullConfiguration(state.range(0) != 0), dir.filePath("zones.json")), {});
}

// A second file opened while the first is still being read, the first read held for 2 s (a slow disk): the page
// waits for neither read, so its longest stall is that of opening one file; the second file is what it shows.
std::atomic<bool> slowNextRead{false};
constexpr auto kSlowRead = std::chrono::seconds(2);

void slowFirstRead(const char* step) {
  if (std::strcmp(step, "file") == 0 && slowNextRead.exchange(false)) std::this_thread::sleep_for(kSlowRead);
}

void BM_SecondOpenDuringSlowRead(benchmark::State& state) {
  QTemporaryDir dir;
  const QString first = writeZoneFile(*fullConfiguration(false), dir.filePath("first.json"));
  solvane::zone_reading::setWorkProbe(&slowFirstRead);
  openOnNewPages(state, writeZoneFile(*fullConfiguration(true), dir.filePath("second.json")), [&](AlertFrame& page) {
    slowNextRead = true;
    page.startLoadingZones(first);
  });
  solvane::zone_reading::setWorkProbe(nullptr);
}

// A Download of the configuration from the sensor's zone API.
void BM_Download(benchmark::State& state) {
  const QString address = QStringLiteral("127.0.8.90");
  alert_test::ZoneApiPeer peer(address, 4142);
  auto frame = newPage();
  frame->configureAlertClient(address.toStdString());
  frame->alertClient()->Start();
  alert_test::waitUntil([&] { return frame->connectedToServer(); });
  const std::string text = sensorText(*fullConfiguration(false));
  const std::string empty = sensorText(ZoneDetector(kLimits));
  double longest = 0, total = 0;
  int runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // From an empty page each time, without the question about edits.
    int asked = peer.count("RECV RequestZones");
    QTimer yes;
    yes.setInterval(1);
    QObject::connect(&yes, &QTimer::timeout, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
        for (QAbstractButton* b : box->buttons())
          if (b->text() == "Ok") b->click();
    });
    yes.start();
    frame->downloadZones();
    alert_test::waitUntil([&] { return peer.count("RECV RequestZones") > asked; });
    peer.send("ZoneTopic", empty);
    alert_test::waitUntil([&] { return !frame->zonesRequested(); });
    alert_test::pump(300);
    state.ResumeTiming();
    asked = peer.count("RECV RequestZones");
    QTimer reply;
    reply.setInterval(1);
    QObject::connect(&reply, &QTimer::timeout, [&] {
      if (peer.count("RECV RequestZones") <= asked) return;
      reply.stop();
      peer.send("ZoneTopic", text);
    });
    reply.start();
    const Gaps g = measure(*frame, [&] { frame->downloadZones(); });
    yes.stop();
    longest = std::max(longest, g.longestMs);
    total += g.totalMs;
    ++runs;
    state.SetIterationTime(g.totalMs / 1e3);
  }
  report(state, longest, total, runs);
}

// A zone file near the size limit holding 5 000 exclusion zones whose names take 25 bytes and cut to one prefix
// (crafted: the page's editors never made such a file), read as the page reads a file, against the same file with
// names that fit. The checks refuse both for their count; what is measured is the work before that, the names' mend.
void BM_ReadNamesCutAlike(benchmark::State& state) {
  QTemporaryDir dir;
  std::string zones;
  for (int n = 0; n < 5000; ++n)
    zones += std::string(zones.empty() ? "" : ",") + R"({"name":")" +
             (state.range(0) ? "Einfahrt Tor Nord Ost " : "Tor ") + std::to_string(10000 + n) +
             R"(","shape":"rectangle","Rectangle":{"rotation":"0","Points":[{"x":"1","y":"1"},{"x":"2","y":"2"}]},)"
             R"("zMin":"-5","zMax":"5"})";
  const std::string path = dir.filePath("names.json").toStdString();
  {
    std::ofstream out(path);
    out << R"({"Settings":{"ZoneDetector":{"version":"2.0","debounceTimeMs":"0","sensitivity":"10",)"
           R"("triggerActiveLevel":"high","useSoftwareAPICommand":"false","EvaluationFields":"",)"
           R"("ExclusionZones":[)" << zones << "]}}}";
  }
  for (auto _ : state) benchmark::DoNotOptimize(solvane::zone_reading::readZoneFile(path, kLimits, false));
}

constexpr int kRuns = 5;

void registerAll() {
  benchmark::RegisterBenchmark("BM_OpenZoneFile", BM_OpenZoneFile)
      ->Arg(1)
      ->Iterations(kRuns)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_OpenZoneFile", BM_OpenZoneFile)
      ->Arg(0)
      ->Iterations(kRuns)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_SecondOpenDuringSlowRead", BM_SecondOpenDuringSlowRead)
      ->Iterations(kRuns)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_Download", BM_Download)->Iterations(kRuns)->UseManualTime()->Unit(
      benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_ReadNamesCutAlike", BM_ReadNamesCutAlike)->Arg(1)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_ReadNamesCutAlike", BM_ReadNamesCutAlike)->Arg(0)->Unit(benchmark::kMillisecond);
  scanora::bench::timeRatio("alert page: reading a zone file of 5 000 names cut to one prefix, against names that fit",
                            "BM_ReadNamesCutAlike/1", "BM_ReadNamesCutAlike/0");
  scanora::bench::value("alert page: longest event-loop gap opening 1 024 seven-point polygons (zone file)",
                        "BM_OpenZoneFile/1/iterations:5/manual_time", "longest_gap_ms", "ms");
  scanora::bench::value("alert page: longest event-loop gap opening 1 024 rectangles (zone file)",
                        "BM_OpenZoneFile/0/iterations:5/manual_time", "longest_gap_ms", "ms");
  scanora::bench::value("alert page: longest event-loop gap downloading 1 024 rectangles",
                        "BM_Download/iterations:5/manual_time", "longest_gap_ms", "ms");
  scanora::bench::value(
      "alert page: longest event-loop gap opening a second file (1 024 polygons) while a first is read for 2 s",
      "BM_SecondOpenDuringSlowRead/iterations:5/manual_time", "longest_gap_ms", "ms");
  scanora::bench::rateRatio(
      "alert page: longest gap opening a second file during a slow read, against opening one file alone",
      "BM_SecondOpenDuringSlowRead/iterations:5/manual_time", "BM_OpenZoneFile/1/iterations:5/manual_time",
      "longest_gap_ms");
  scanora::bench::value("alert page: time until 1 024 polygons are shown (zone file)",
                        "BM_OpenZoneFile/1/iterations:5/manual_time", "shown_ms", "ms");
  scanora::bench::value("alert page: time until 1 024 rectangles are shown (download)",
                        "BM_Download/iterations:5/manual_time", "shown_ms", "ms");
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("SCANORA_SOURCE_DIR", SCANORA_SOURCE_DIR, 0);
  return scanora::bench::runViewMain(argc, argv, "alert page", registerAll);
}
