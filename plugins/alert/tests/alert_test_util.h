#pragma once
// Helpers of the alert plug-in's tests: waiting on the event loop, answering modal boxes, clouds of the fake
// sensor's room and small zone configurations.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>

#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <pcl/point_cloud.h>

#include "components/view/tests/view_test_util.h"
#include "platform/pcl/point_types.h"
#include "platform/settings_manager/settings_manager.h"
#include "tools/fake_sensor/scene.h"
#include "zone_detector/zone_detector.h"

namespace alert_test {

using Cloud = pcl::PointCloud<solvane::modules::PCL_PointXYZIR>;
namespace detection = solvane::filter::detection;

inline bool haveDisplay() { return QGuiApplication::platformName() == "xcb"; }

// Waits for the condition; the bound only ends a wait for something that never happens (a loaded machine can
// be slow to answer).
constexpr int kEventBoundMs = 60000;
inline bool waitUntil(const std::function<bool()>& condition, int limitMs = kEventBoundMs) {
  return view_test::waitUntil(condition, limitMs);
}

inline void pump(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A modal message box seen by the test.
struct SeenBox {
  QString title, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QStringList buttons;
  int count = 0;
};

// Answers every modal message box that opens while alive by the button with this text (the accept-role
// button when empty), remembering the last one.
class BoxAnswerer {
 public:
  explicit BoxAnswerer(QString answer = QString()) : answer_(std::move(answer)) {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      seen.title = box->windowTitle();
      seen.text = box->informativeText().isEmpty() ? box->text() : box->informativeText();
      seen.icon = box->icon();
      seen.buttons.clear();
      QAbstractButton* pick = nullptr;
      for (QAbstractButton* b : box->buttons()) {
        seen.buttons << b->text();
        if (!answer_.isEmpty() && b->text() == answer_) pick = b;
        if (answer_.isEmpty() && !pick && box->buttonRole(b) == QMessageBox::AcceptRole) pick = b;
      }
      ++seen.count;
      if (pick)
        pick->click();
      else
        box->reject();
    });
    timer_.start();
  }
  void setAnswer(const QString& answer) { answer_ = answer; }
  SeenBox seen;

 private:
  QString answer_;
  QTimer timer_;
};

// Answers the next modal file dialogs in turn, one path each (an empty path cancels that dialog); a dialog
// shown again after it finished counts as the next one.
inline void answerFileDialogs(const QStringList& paths) {
  auto* timer = new QTimer();
  timer->setInterval(5);
  auto answered = std::make_shared<int>(0);
  auto open = std::make_shared<bool>(false);  // the dialog answered last has not finished yet
  QObject::connect(timer, &QTimer::timeout, [timer, paths, answered, open] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog || *open) return;
    const QString path = paths.value((*answered)++);
    *open = true;
    // Finishing, not a tick without the dialog, ends the answer: a box answered in between may show the same
    // dialog again before this timer looks.
    auto finished = std::make_shared<QMetaObject::Connection>();
    *finished = QObject::connect(dialog, &QDialog::finished, [open, finished] {
      *open = false;
      QObject::disconnect(*finished);
    });
    if (*answered == paths.size()) {
      timer->stop();
      timer->deleteLater();
    }
    if (path.isEmpty()) {
      dialog->reject();
      return;
    }
    dialog->selectFile(path);
    QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
  });
  timer->start();
}

// One revolution of a ring scanner at the origin of the fake sensor's room at scene time t.
inline std::shared_ptr<const Cloud> roomCloud(double t, unsigned rings = 32, unsigned azimuths = 720) {
  auto cloud = std::make_shared<Cloud>();
  for (unsigned ring = 0; ring < rings; ++ring) {
    const double elevation = (-25.0 + 40.0 * ring / (rings - 1)) * M_PI / 180.0;
    for (unsigned a = 0; a < azimuths; ++a) {
      const double azimuth = 2 * M_PI * a / azimuths;
      const std::array<double, 3> d{std::cos(elevation) * std::cos(azimuth), std::cos(elevation) * std::sin(azimuth),
                                    std::sin(elevation)};
      const auto hit = scanora::fake::Scene::pick(scanora::fake::Scene::cast(d, t), 1);
      solvane::modules::PCL_PointXYZIR p{};
      p.x = float(d[0] * hit.range);
      p.y = float(d[1] * hit.range);
      p.z = float(d[2] * hit.range);
      p.intensity = hit.intensity;
      p.ring = std::uint16_t(ring);
      cloud->push_back(p);
    }
  }
  cloud->width = azimuths;
  cloud->height = rings;
  return cloud;
}

// Points on a square around (x, y) at height z, as one row.
inline std::shared_ptr<const Cloud> patch(double x, double y, double z, int n = 20) {
  auto cloud = std::make_shared<Cloud>();
  for (int i = 0; i < n; ++i) {
    solvane::modules::PCL_PointXYZIR p{};
    p.x = float(x + 0.01 * (i % 5));
    p.y = float(y + 0.01 * (i / 5));
    p.z = float(z);
    cloud->push_back(p);
  }
  cloud->width = std::uint32_t(n);
  cloud->height = 1;
  return cloud;
}

inline std::shared_ptr<detection::Zone3dBase> rectangleZone(const std::string& name, double x0, double y0, double x1,
                                                            double y1, double zMin = -5, double zMax = 5) {
  return std::make_shared<detection::Zone3dBase>(
      std::make_shared<detection::Rectangle>(name, std::vector<detection::Point>{{x0, y0}, {x1, y1}}, 0.0), zMin, zMax);
}

inline std::shared_ptr<detection::Zone3dBase> sectorZone(const std::string& name, double startDeg, double endDeg,
                                                         double radius) {
  return std::make_shared<detection::Zone3dBase>(
      std::make_shared<detection::Sector>(name, startDeg * M_PI / 180, endDeg * M_PI / 180, radius), -5, 5);
}

inline std::shared_ptr<detection::Zone3dBase> polygonZone(const std::string& name,
                                                          const std::vector<detection::Point>& points) {
  return std::make_shared<detection::Zone3dBase>(std::make_shared<detection::Polygon>(name, points), -5, 5);
}

// A field of `slots` zone slots named `name` with the given zones in slots 0, 1, ...
inline std::shared_ptr<detection::EvaluationField> field(
    const std::string& name, std::size_t slotCount, const std::vector<std::shared_ptr<detection::Zone3dBase>>& zs) {
  auto f = std::make_shared<detection::EvaluationField>(slotCount);
  f->name = name;
  for (std::size_t i = 0; i < zs.size(); ++i) f->setZone(i, zs[i]);
  return f;
}

// The internal settings tree of a detector as JSON text (what "ZoneTopic" carries).
inline std::string treeText(const detection::ZoneDetector& detector) {
  solvane::SettingsManager settings;
  detector.save(settings, detection::ZoneDetector::currentAPIVersion());
  std::ostringstream out;
  settings.saveStream(out, solvane::SettingsManager::JSON);
  return out.str();
}

inline QString artefact(const QString& name) {
  const QString dir = qEnvironmentVariable("SCANORA_BINARY_DIR", QDir::tempPath()) + "/test_artifacts";
  QDir().mkpath(dir);
  return dir + "/" + name;
}

}  // namespace alert_test
