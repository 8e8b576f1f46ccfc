// A theme switch of the viewer while the alert page shows a full configuration (8 evaluation fields of 128 zones,
// the model's limit): the program's main window with the plug-ins it loads from <build>/plugins, the zone file
// opened through the page's Open button, the settings dialog opened with the page's gear, and its day-light switch
// clicked as the user does, to the day-light theme and back. The figure is the longest time the window's event
// loop does not turn, from the click until a second after it (deferred restyling included), in ms. Needs a
// display: run under `xvfb-run -a bench_theme_switch`.
#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QFont>
#include <QFontDatabase>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "alert_server/alert_settings_converter.h"
#include "app/main_window.h"
#include "app/plugin_manager.h"
#include "app/startup.h"
#include "app/theme_switch.h"
#include "bench/common/bare_view.h"
#include "bench/common/figures.h"
#include "components/sensor/sensor_meta_types.h"
#include "components/view/global_settings_dialog.h"
#include "components/view/scanora_plugin_interface.h"
#include "platform/settings_manager/settings_manager.h"
#include "zone_detector/zone_detector.h"

namespace {

namespace detection = solvane::filter::detection;
using detection::ZoneDetector;

constexpr int kFields = 8, kZonesPerField = 128;
constexpr qint64 kSettleNs = 1'000'000'000;

// 8 fields of 128 seven-point polygons, written as a zone file.
QString writeZoneFile(const QString& path) {
  ZoneDetector detector(detection::ZoneDetectorSettings{kFields, kZonesPerField, 32, 1000});
  for (int f = 0; f < kFields; ++f) {
    auto field = std::make_shared<detection::EvaluationField>(kZonesPerField);
    field->name = "Field " + std::to_string(f);
    for (int z = 0; z < kZonesPerField; ++z) {
      const double cx = -40 + 5.0 * (z % 16) + 0.1 * f, cy = -20 + 5.0 * (z / 16);
      std::vector<detection::Point> ring;
      for (int k = 0; k < 7; ++k)
        ring.emplace_back(cx + 2.0 * std::cos(2 * M_PI * k / 7), cy + 2.0 * std::sin(2 * M_PI * k / 7));
      const std::string name = "Zone" + std::to_string(f) + ":" + std::to_string(z);
      field->setZone(std::size_t(z), std::make_shared<detection::Zone3dBase>(
                                         std::make_shared<detection::Polygon>(name, ring), -0.5, 2.5));
    }
    detector.setEvaluationField(field, f);
  }
  solvane::SettingsManager settings;
  detector.save(settings, ZoneDetector::currentAPIVersion());
  solvane::vigil::AlertSettingsConverter::optimizeJson(settings);
  settings.saveJSON(path.toStdString());
  return path;
}

bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (!condition()) {
    if (clock.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// The viewer on its alert page with the full configuration shown and the settings dialog open.
class Rig {
 public:
  Rig() {
    // As the program starts: the dark sheet's blocks, both themes' sheets on the application.
    styles.parseStyleSheet(scanora_app::readStyleSheet("/qss/scanora.qss"));
    scanora_app::installTheme(false);
    plugins.loadPlugins();
    window = std::make_unique<MainWindow>(plugins, styles, nullptr);
    window->resize(1280, 820);
    window->show();
    ScanoraPluginInterface* alert = nullptr;
    for (ScanoraPluginInterface* p : plugins.uiPlugins)
      if (p->getID() == "ScanoraPluginAlert") alert = p;
    if (!alert) throw std::runtime_error("no alert plug-in among the loaded ones");
    window->showDisplayFrame("ScanoraPluginAlert");
    page = alert->getWindow();
    auto* open = page->findChild<QPushButton*>("open_PB");
    if (!open) throw std::runtime_error("the alert page has no Open button");
    const QString file = writeZoneFile(dir.filePath("zones.json"));
    QTimer answer;
    answer.setInterval(5);
    QObject::connect(&answer, &QTimer::timeout, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!dialog) return;
      answer.stop();
      dialog->selectFile(file);
      QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
    answer.start();
    QTimer::singleShot(0, open, &QPushButton::click);
    // The rows of the open field's zones; the other fields' rows are made when they are opened.
    if (!waitUntil([&] { return zoneRows() >= kZonesPerField; }, 120000))
      throw std::runtime_error("the zones did not show: " + std::to_string(zoneRows()) + " rows");
    waitUntil([] { return false; }, 1000);  // its drawing and deferred deletions
    auto* gear = page->findChild<QToolButton*>("global_settings_alert");
    if (!gear) throw std::runtime_error("the alert page has no settings button");
    gear->click();
    dayLight = GlobalSettingsDialog::getGlobalSettingsDialog()->findChild<QAbstractButton*>("daylight_switch");
    if (!dayLight) throw std::runtime_error("the settings dialog has no day-light switch");
    waitUntil([] { return false; }, 300);
  }

  int zoneRows() const { return page->findChildren<QWidget*>("view_zone_widget").size(); }

  // Clicks the day-light switch from the event loop; the longest gap between two turns of the loop from the
  // click until kSettleNs after it, in ms.
  double switchTheme() {
    double longest = 0;
    QEventLoop loop;
    QElapsedTimer clock;
    QTimer beat;
    beat.setInterval(0);
    qint64 last = -1;
    QObject::connect(&beat, &QTimer::timeout, [&] {
      const qint64 now = clock.nsecsElapsed();
      longest = std::max(longest, (now - last) / 1e6);
      last = now;
      if (now > kSettleNs) loop.quit();
    });
    QTimer::singleShot(0, dayLight, [&] {
      clock.start();
      last = 0;
      beat.start();
      dayLight->click();
    });
    loop.exec();
    return longest;
  }

  bool dayLightOn() const { return GlobalSettingsDialog::getGlobalSettingsDialog()->isDayLightModeOn(); }

  // Pictures of the window on the dashboard, the calibration page and the alert page in both themes, saved in
  // `dir` as <page>_<theme>.png, and of the settings dialog (settings_dialog_<theme>.png); ends on the alert page
  // in the dark theme.
  void savePictures(const QString& into) {
    for (int k = 0; k < 2; ++k) {
      const QString theme = dayLightOn() ? "day" : "dark";
      for (const char* id : {"dashboard", "ScanoraPluginMultiLidarCalibrator", "ScanoraPluginAlert"}) {
        window->showDisplayFrame(id);
        waitUntil([] { return false; }, 1500);
        window->grab().save(into + "/" + id + "_" + theme + ".png");
      }
      GlobalSettingsDialog::getGlobalSettingsDialog()->grab().save(into + "/settings_dialog_" + theme + ".png");
      switchTheme();
    }
  }

 private:
  QTemporaryDir dir;
  PluginManager plugins{QCoreApplication::applicationDirPath() + "/.."};
  StyleManager styles;
  std::unique_ptr<MainWindow> window;
  QWidget* page = nullptr;
  QAbstractButton* dayLight = nullptr;
};

void BM_ThemeSwitch1024Zones(benchmark::State& state) {
  auto rig = std::make_unique<Rig>();
  // SCANORA_THEME_PICTURES=<directory>: pictures of the pages in both themes first.
  if (const QByteArray pictures = qgetenv("SCANORA_THEME_PICTURES"); !pictures.isEmpty())
    rig->savePictures(QString::fromLocal8Bit(pictures));
  double toDay = 0, toDark = 0;
  for (auto _ : state) {
    // Each iteration switches to the day-light theme and back.
    for (int k = 0; k < 2; ++k) {
      const bool day = !rig->dayLightOn();
      const double gap = rig->switchTheme();
      (day ? toDay : toDark) = std::max(day ? toDay : toDark, gap);
    }
    state.SetIterationTime(std::max(toDay, toDark) / 1e3);
  }
  state.counters["longest_gap_ms"] = std::max(toDay, toDark);
  state.counters["to_day_light_ms"] = toDay;
  state.counters["to_dark_ms"] = toDark;
}

void registerAll() {
  benchmark::RegisterBenchmark("BM_ThemeSwitch1024Zones", BM_ThemeSwitch1024Zones)
      ->Iterations(2)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  const std::string run = "BM_ThemeSwitch1024Zones/iterations:2/manual_time";
  scanora::bench::value("theme switch, alert page with 1 024 zones: longest time the window does not answer", run,
                        "longest_gap_ms", "ms");
  scanora::bench::value("theme switch to day-light, 1 024 zones: longest gap", run, "to_day_light_ms", "ms");
  scanora::bench::value("theme switch to dark, 1 024 zones: longest gap", run, "to_dark_ms", "ms");
}

}  // namespace

int main(int argc, char** argv) {
  solvane::scanora::registerSensorMetaTypes();
  return scanora::bench::runViewMain(argc, argv, "theme switch", [] {
    // As the program starts: its fonts.
    QFontDatabase::addApplicationFont(":/fonts/OpenSans-Light.ttf");
    QFontDatabase::addApplicationFont(":/fonts/OpenSans-Regular.ttf");
    QApplication::setFont(QFont("Open Sans"));
    registerAll();
  });
}
