// The calibration page in the viewer: loaded by the viewer's plug-in host, a scripted calibration of two fake
// sensors whose rooms differ by a known pose, the long-running-task property, Escape while picking, and a
// calibrated sensor that goes away. Needs a display (xvfb-run -a); skips without one.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <set>

#include <QApplication>
#include <QDir>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QPluginLoader>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QJsonDocument>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <vtkCamera.h>
#include <vtkCoordinate.h>
#include <vtkInteractorObserver.h>
#include <vtkRenderWindowInteractor.h>

#include "app/main_window.h"
#include "app/plugin_manager.h"
#include "app/startup.h"
#include "app/theme_switch.h"
#include "app/tests/app_test_util.h"
#include "components/view/tests/view_test_util.h"
#include "components/sensor/sensor.h"
#include "components/view/global_settings_dialog.h"
#include "platform/pcl/point_types.h"
#include "plugins/multi_lidar_calibrator/data/calibration_store.h"
#include "plugins/multi_lidar_calibrator/multi_lidar_calibrator.h"
#include "plugins/multi_lidar_calibrator/tests/calibrator_test_util.h"
#include "plugins/multi_lidar_calibrator/tests/frame_probe.h"
#include "plugins/multi_lidar_calibrator/tests/modal_driver.h"
#include "multi_lidar_cal/tests/synthetic_scene.h"
#include "plugins/multi_lidar_calibrator/tests/ray_cast_scene.h"
#include "tools/fake_sensor/fake_sensor.h"

using calib_test::pose;
using calib_test::readAll;
using solvane::Pose;

namespace {

const char kPluginId[] = "ScanoraPluginMultiLidarCalibrator";
const QString kMacA = QStringLiteral("00:1B:C5:0A:06:01");
const QString kMacB = QStringLiteral("00:1B:C5:0A:06:02");

}  // namespace

// Readable places in test failures.
inline void PrintTo(const QRect& r, std::ostream* os) {
  *os << r.width() << "x" << r.height() << "+" << r.x() << "+" << r.y();
}

namespace {

bool haveDisplay() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

bool waitUntil(const std::function<bool()>& condition, int limitMs = 20000) {
  return app_test::waitUntil(condition, limitMs);
}

// The refinement running on the page has ended and the page is back in manual adjustment: waits for the worker's
// end, however long it takes, then for the steps of the page that follow it.
bool refinementEnded(const CalibrationFrameProbe& p) {
  p.waitForRefinementWorkers();
  return waitUntil([&] { return p.step() == "manualAdjustmentMode" && !p.refining(); });
}

// The page's notice once it shows (null when none comes).
QMessageBox* shownNotice(QWidget* frame) {
  QMessageBox* box = nullptr;
  waitUntil([&] {
    for (QMessageBox* b : frame->findChildren<QMessageBox*>(QStringLiteral("calibration_notice_box")))
      if (b->isVisible()) box = b;
    return box != nullptr;
  });
  return box;
}

QString artefact(const QString& name) {
  const QString dir = qEnvironmentVariable("SCANORA_BINARY_DIR", QDir::tempPath()) + "/test_artifacts";
  QDir().mkpath(dir);
  return dir + "/" + name;
}

QString builtPlugin() {
  return qEnvironmentVariable("SCANORA_BINARY_DIR") + "/plugins/libsolvane_scanora_plugin_2_multi_lidar_calibrator.so";
}

// The alert plug-in as built: another page with dialogs of its own.
QString alertPlugin() {
  return qEnvironmentVariable("SCANORA_BINARY_DIR") + "/plugins/libsolvane_scanora_plugin_3_alert.so";
}

// The host's test plug-in, which notes every call the host makes (its "calls" property).
QString notingPlugin() {
  return qEnvironmentVariable("SCANORA_BINARY_DIR") + "/test_plugins/plugins/libscanora_test_ui_plugin.so";
}

// The viewer's main window with this plug-in as its only page plug-in (copied into a plug-in root of its own),
// and the other plug-ins given.
struct Viewer {
  QTemporaryDir root;
  std::unique_ptr<PluginManager> plugins;
  StyleManager styles;
  std::unique_ptr<MainWindow> window;
  ScanoraPluginInterface* plugin = nullptr;

  // `plainSheet`: the dark sheet alone on the program, as a host or plug-in may set it, until the first switch.
  explicit Viewer(const QStringList& others = {}, bool plainSheet = false) {
    // The program's own look, as its start-up sets it.
    const QString sheet = scanora_app::readStyleSheet(QStringLiteral("/qss/scanora.qss"));
    if (plainSheet)
      qApp->setStyleSheet(sheet);
    else
      scanora_app::installTheme(false);
    styles.parseStyleSheet(sheet);
    QDir(root.path()).mkpath(QStringLiteral("plugins"));
    const QString copy = root.path() + "/plugins/libsolvane_scanora_plugin_2_multi_lidar_calibrator.so";
    EXPECT_TRUE(QFile::copy(builtPlugin(), copy));
    for (const QString& other : others)
      EXPECT_TRUE(QFile::copy(other, root.path() + "/plugins/" + QFileInfo(other).fileName())) << other.toStdString();
    plugins = std::make_unique<PluginManager>(root.path());
    plugins->loadPlugins();
    for (ScanoraPluginInterface* p : plugins->uiPlugins)
      if (p->getID() == QLatin1String(kPluginId)) plugin = p;
    window = std::make_unique<MainWindow>(*plugins, styles, nullptr);
    window->resize(1600, 1000);
    window->show();
  }
  ~Viewer() {
    if (window) {
      window->setProperty("long_running_task", false);
      window->close();
    }
  }
  // As a user would once the viewer's sensor search is done: the page's button.
  void open() {
    window->sensorSearchComplete();
    window->frames().at(kPluginId).button->click();
  }
  multi_lidar_calibrator_frame* frame() const {
    return static_cast<multi_lidar_calibrator_frame*>(
        plugin->getWindow()->findChild<QFrame*>(QStringLiteral("multi_lidar_calibrator_frame")));
  }
  // open(), then the page once it shows (null when there is none or it never shows).
  multi_lidar_calibrator_frame* openShown() {
    open();
    multi_lidar_calibrator_frame* f = frame();
    return f && waitUntil([f] { return f->isVisible(); }) ? f : nullptr;
  }
};

// Two fake sensors of the same room: A at the room's origin, B at a known pose (or, as in the demo, where A is).
struct TwoSensors {
  const Pose truthB;  // B in A's (the room's) frame
  scanora::fake::FakeSensorOptions optionsA, optionsB;
  std::unique_ptr<scanora::fake::FakeSensor> a, b;
  QNetworkAccessManager network;
  SensorList sensors;

  explicit TwoSensors(bool bWhereA = false)
      : truthB(bWhereA ? Pose() : pose(2.0f, -1.5f, 0.3f, 30.0f, 0.0f, 0.0f)) {
    scanora::fake::FakeSensorOptions o;
    o.address = "127.0.6.1";
    o.mac = kMacA.toStdString();
    o.rate = 10;
    optionsA = o;
    a = std::make_unique<scanora::fake::FakeSensor>(o);
    o.address = "127.0.6.2";
    o.mac = kMacB.toStdString();
    if (!bWhereA) {
      o.position = {2.0, -1.5, 0.3};
      o.yawPitchRollDeg = {30.0, 0.0, 0.0};
    }
    optionsB = o;
    b = std::make_unique<scanora::fake::FakeSensor>(o);
    a->start();
    b->start();
    add(kMacA, QStringLiteral("front"), QStringLiteral("127.0.6.1"));
    add(kMacB, QStringLiteral("side"), QStringLiteral("127.0.6.2"));
  }
  ~TwoSensors() {
    for (auto& s : sensors) s->doDisconnect(false);
    sensors.clear();
  }
  void add(const QString& mac, const QString& name, const QString& ip) {
    QString id = mac;
    QSharedPointer<Sensor> s(new Sensor(id, &network, SensorTypes::FJORD, 0, name, true, false, ip, ""));
    s->startConnect();
    sensors.insert(mac, s);
  }
};

// A live sensor's button is on the page; when it is not, the failure says why (a sensor whose connection ends, as
// a data time-out on a busy machine ends it, leaves the page) instead of a null button being clicked.
testing::AssertionResult hasButton(const CalibrationFrameProbe& p, const QString& mac) {
  if (p.button(mac)) return testing::AssertionSuccess();
  testing::AssertionResult why = testing::AssertionFailure() << "the page has no button for " << mac.toStdString();
  if (const QSharedPointer<Sensor> s = p.sensor(mac))
    why << (s->isOffline() ? ", offline" : ", online") << ", connection error \""
        << s->getConnectionError().toStdString() << "\"";
  return why;
}

// Clicks a live sensor's button, as the user picks the sensor. A sensor whose connection a data time-out ended (a
// busy machine starves its stream for a second; the stream goes on) is connected again first, as its user would.
void pick(const CalibrationFrameProbe& p, const QString& mac) {
  const QSharedPointer<Sensor> s = p.sensor(mac);
  if (!p.button(mac) && s && s->isOffline() && s->getConnectionError().startsWith(QStringLiteral("Data timeout"))) {
    s->setOffline(false);
    s->startConnect();
    waitUntil([&] { return p.button(mac) != nullptr; });
  }
  ASSERT_TRUE(hasButton(p, mac));
  p.button(mac)->click();
}

Eigen::Vector2i toDisplay(vtkRenderer* renderer, const Eigen::Vector3f& p) {
  auto c = vtkSmartPointer<vtkCoordinate>::New();
  c->SetCoordinateSystemToWorld();
  c->SetValue(p.x(), p.y(), p.z());
  const int* d = c->GetComputedDisplayValue(renderer);
  return {d[0], d[1]};
}

// A rubber band over the floor between x0..x1 and y0..y1 (the cloud shown without pose), seen from above it.
void dragOverFloor(const CalibrationFrameProbe& p, float x0, float x1, float y0, float y1) {
  vtkRenderer* renderer = p.renderer();
  vtkCamera* camera = renderer->GetActiveCamera();
  camera->ParallelProjectionOff();
  camera->SetPosition(0, 0, 0.5);
  camera->SetFocalPoint((x0 + x1) / 2, (y0 + y1) / 2, -1.5);
  camera->SetViewUp(0, 0, 1);
  renderer->ResetCameraClippingRange();
  p.display()->renderWindow()->Render();
  Eigen::Vector2i lo(INT_MAX, INT_MAX), hi(INT_MIN, INT_MIN);
  for (float x : {x0, x1})
    for (float y : {y0, y1}) {
      const Eigen::Vector2i d = toDisplay(renderer, Eigen::Vector3f(x, y, -1.5f));
      lo = lo.cwiseMin(d);
      hi = hi.cwiseMax(d);
    }
  auto* interactor = p.display()->interactor();
  interactor->SetEventInformation(lo.x(), lo.y());
  p.style()->OnLeftButtonDown();
  interactor->SetEventInformation(hi.x(), hi.y());
  p.style()->OnMouseMove();
  p.style()->OnLeftButtonUp();
}

// A picture of the viewer with the page, its layout settled and its view from above.
void saveLook(const Viewer& v, multi_lidar_calibrator_frame* frame, const char* name) {
  QMetaObject::invokeMethod(frame, "topView");
  for (int i = 0; i < 10; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
  v.window->grab().save(artefact(QString::fromLatin1(name)));
}

// What a GL view last presented: its framebuffer read as it stands. A grab of the widget would draw it anew, and
// the screen is shared with other programs' windows, which may cover it.
QImage presentedFrame(QOpenGLWidget* view) {
  const QSize size = view->size() * view->devicePixelRatioF();
  QImage image(size, QImage::Format_RGBA8888);
  view->makeCurrent();  // binds the view's framebuffer
  QOpenGLContext::currentContext()->functions()->glReadPixels(0, 0, size.width(), size.height(), GL_RGBA,
                                                              GL_UNSIGNED_BYTE, image.bits());
  view->doneCurrent();
  return image.mirrored();
}

double angleBetween(const Eigen::Matrix3f& a, const Eigen::Matrix3f& b) {
  return Eigen::AngleAxisf(a.transpose() * b).angle() * 180.0 / M_PI;
}

QString calibrationDir(const QTemporaryDir& tmp, const char* name) {
  const QString dir = tmp.filePath(QString::fromLatin1(name));
  QDir().mkpath(dir);
  return dir;
}

}  // namespace

class CalibrationPage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveDisplay()) GTEST_SKIP() << "needs a display (run under xvfb-run -a)";
  }
};

TEST_F(CalibrationPage, TheViewerLoadsThePlugInShowsItsPageAndBuildsOneView) {
  QPluginLoader loader(builtPlugin());
  const QJsonObject meta = loader.metaData();
  EXPECT_EQ(meta.value("IID").toString(), "com.solvane.Scanora.ScanoraPluginInterface");
  EXPECT_EQ(meta.value("className").toString(), kPluginId);
  EXPECT_EQ(meta.value("MetaData").toObject().value("Keys").toArray(),
            QJsonArray{"solvane_scanora_plugin_multi_lidar_calibrator"});

  Viewer v;
  ASSERT_TRUE(v.plugin);
  EXPECT_EQ(v.plugin->getVersion(), "1.0.0");
  EXPECT_EQ(v.plugin->getDisplayName(), "Calibrate");
  EXPECT_TRUE(v.plugin->enabled());
  multi_lidar_calibrator_frame* frame = v.openShown();
  EXPECT_EQ(v.window->currentFrameName(), kPluginId);
  ASSERT_TRUE(frame);
  CalibrationFrameProbe p{frame};
  auto* viewer = p.viewer();
  ASSERT_TRUE(viewer);
  vtkRenderWindow* window = p.display()->renderWindow();
  EXPECT_TRUE(v.plugin->start());
  EXPECT_TRUE(v.plugin->start());
  EXPECT_EQ(p.viewer(), viewer);
  EXPECT_EQ(p.display()->renderWindow(), window);
  EXPECT_EQ(window->GetRenderers()->GetNumberOfItems(), 1);
  ASSERT_TRUE(waitUntil([&] { return p.step() == "waitForCalibrationFileSelected"; }, 3000)) << p.machineState().toStdString();
  EXPECT_EQ(p.form()->instructions_label->text(),
            "Create new folder or open an existing one to start the alignment process.");
  for (QWidget* w : {static_cast<QWidget*>(p.form()->next_button), static_cast<QWidget*>(p.form()->save_toolButton),
                     static_cast<QWidget*>(p.form()->remove_sensor_toolButton),
                     static_cast<QWidget*>(p.form()->fusedPCL_coloring_toolButton)})
    EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();

  // Global settings through the host: a zero value changes nothing.
  QSignalSpy settings(dynamic_cast<QObject*>(v.plugin), SIGNAL(setGlobalSettings(QString, int)));
  v.plugin->addGlobalSetting("gridSize", QVariant(0));
  EXPECT_EQ(settings.count(), 0);
  v.plugin->addGlobalSetting("gridSize", QVariant(5));
  ASSERT_EQ(settings.count(), 1);
  EXPECT_EQ(GlobalSettingsDialog::getGlobalSettingsDialog()->getGridSize(), 5);

  // Both themes, looked at.
  saveLook(v, frame, "calibration_page_dark.png");
  GlobalSettingsDialog* dialog = GlobalSettingsDialog::getGlobalSettingsDialog();
  QMetaObject::invokeMethod(dialog, "dayLightModeSwitched", Q_ARG(bool, true));
  saveLook(v, frame, "calibration_page_day.png");
  QMetaObject::invokeMethod(dialog, "dayLightModeSwitched", Q_ARG(bool, false));

  // The window as narrow as it goes: the hint wraps within the page and shows whole.
  const QSize wide = v.window->size();
  v.window->resize(600, 700);
  QLabel* hint = p.form()->instructions_label;
  ASSERT_TRUE(waitUntil([&] { return v.window->size() != wide; }));
  saveLook(v, frame, "calibration_page_narrow.png");
  EXPECT_LE(hint->mapTo(v.window.get(), QPoint(hint->width(), 0)).x(), v.window->width());
  EXPECT_GE(hint->height(), hint->heightForWidth(hint->width()));
}

// The sensor lists hold the view's interactor style and go after the view's interactor: once the viewer is gone, a
// style still held knows that its interactor went (it kept pointing at it, and deleting it reached the deleted
// interactor: the viewer crashed at close now and then).
TEST_F(CalibrationPage, TheViewsStyleHeldBeyondThePageLetsItsGoneInteractorGo) {
  vtkSmartPointer<vtkInteractorObserver> style;
  {
    Viewer v;
    multi_lidar_calibrator_frame* frame = v.openShown();
    ASSERT_TRUE(frame);
    CalibrationFrameProbe p{frame};
    ASSERT_TRUE(p.viewer());
    vtkRenderWindowInteractor* interactor = p.display()->renderWindow()->GetInteractor();
    ASSERT_TRUE(interactor);
    style = interactor->GetInteractorStyle();
    ASSERT_TRUE(style);
    ASSERT_EQ(style->GetInteractor(), interactor);
  }
  EXPECT_EQ(style->GetInteractor(), nullptr);
}

namespace {
// Switches the theme there and back on the open page: the view's background follows at once (no cloud to wait
// for), and the pose labels of the manual adjustment stand out from their panel (contrast at least 3:1 on a grab,
// saved as <prefix>_day.png and <prefix>_dark.png).
void switchAndExpectReadablePoseLabels(CalibrationFrameProbe& p, const QString& prefix) {
  GlobalSettingsDialog* dialog = GlobalSettingsDialog::getGlobalSettingsDialog();
  QWidget* panel = p.panel()->manualAdjustmentContainer();
  ASSERT_TRUE(panel);
  for (const bool daylight : {true, false}) {
    SCOPED_TRACE(daylight ? "day-light" : "dark");
    QMetaObject::invokeMethod(dialog, "dayLightModeSwitched", Q_ARG(bool, daylight));
    const QColor background(daylight ? QStringLiteral("#c0dedd") : QStringLiteral("#04151c"));
    auto shown = [&] { return view_test::dominantColor(p.display()->grabFramebuffer()); };
    EXPECT_TRUE(waitUntil([&] { return shown() == background; })) << shown().name().toStdString();
    auto* m = p.manual();
    const QList<QLabel*> labels{m->x_label, m->y_label, m->z_label, m->yaw_label, m->pitch_label, m->roll_label};
    auto contrast = [&](const QImage& look, QLabel* label) {
      return view_test::textContrast(look.copy(QRect(label->mapTo(panel, QPoint()), label->size())));
    };
    QImage look;
    waitUntil([&] {
      look = panel->grab().toImage();
      return std::all_of(labels.begin(), labels.end(), [&](QLabel* l) { return contrast(look, l) >= 3.0; });
    });
    look.save(artefact(prefix + (daylight ? "_day.png" : "_dark.png")));
    for (QLabel* label : labels) EXPECT_GE(contrast(look, label), 3.0) << label->objectName().toStdString();
  }
}
}  // namespace

// A theme switch, there and back, on the open page.
TEST_F(CalibrationPage, ThemeSwitchRepaintsTheViewAndKeepsThePoseLabelsReadable) {
  Viewer v;
  multi_lidar_calibrator_frame* frame = v.openShown();
  ASSERT_TRUE(frame);
  CalibrationFrameProbe p{frame};
  GlobalSettingsDialog* dialog = GlobalSettingsDialog::getGlobalSettingsDialog();
  ASSERT_NO_FATAL_FAILURE(switchAndExpectReadablePoseLabels(p, QStringLiteral("calibration_pose_labels")));

  // Switched while another page shows: the view has the theme's background when the page shows again.
  for (const bool daylight : {true, false}) {
    SCOPED_TRACE(daylight ? "day-light, switched elsewhere" : "dark, switched elsewhere");
    v.window->showDisplayFrame(QStringLiteral("dashboard"));
    ASSERT_TRUE(waitUntil([&] { return !frame->isVisible(); }));
    QMetaObject::invokeMethod(dialog, "dayLightModeSwitched", Q_ARG(bool, daylight));
    v.window->showDisplayFrame(QString::fromLatin1(kPluginId));
    ASSERT_TRUE(waitUntil([&] { return frame->isVisible(); }));
    const QColor background(daylight ? QStringLiteral("#c0dedd") : QStringLiteral("#04151c"));
    auto shown = [&] { return view_test::dominantColor(presentedFrame(p.display())); };
    EXPECT_TRUE(waitUntil([&] { return shown() == background; })) << shown().name().toStdString();
  }
  v.window->grab().save(artefact("calibration_page_dark_again.png"));
}

// The program carries a plain sheet of the dark theme alone when the first switch comes: the switch puts both themes'
// sheet in its place, and the pose labels are readable in both themes.
TEST_F(CalibrationPage, PoseLabelsStayReadableAfterAPlainProgramSheetWasSetBeforeTheFirstSwitch) {
  Viewer v({}, true);
  multi_lidar_calibrator_frame* frame = v.openShown();
  ASSERT_TRUE(frame);
  CalibrationFrameProbe p{frame};
  ASSERT_NO_FATAL_FAILURE(switchAndExpectReadablePoseLabels(p, QStringLiteral("calibration_pose_labels_plain_first")));
}

// New directory, floor alignment of A from picked floor points, B picked, moved near by hand, refined, accepted,
// saved: the saved calibration puts B where the room says it is.
TEST_F(CalibrationPage, ScriptedCalibrationOfTwoFakeSensorsMatchesTheTruePose) {
  QTemporaryDir tmp;
  TwoSensors s;
  Viewer v;
  v.open();
  multi_lidar_calibrator_frame* frame = v.frame();
  ASSERT_TRUE(frame);
  CalibrationFrameProbe p{frame};
  v.plugin->selectedSensorsChanged(s.sensors);
  ASSERT_TRUE(hasButton(p, kMacA));
  ASSERT_TRUE(hasButton(p, kMacB));
  EXPECT_EQ(p.button(kMacA)->getCalibrationStatus(), CONNECTED_UNCALIBRATED);

  // A new calibration directory: floor alignment starts.
  const QString dir = calibrationDir(tmp, "site");
  ASSERT_TRUE(p.files()->directory()->openDirectory(dir));
  ASSERT_TRUE(waitUntil([&] { return p.active("floorAlignmentMode"); }));
  EXPECT_EQ(p.form()->instructions_label->text(), "Select a connected sensor for floor alignment.");

  // A picked: its cloud comes, the selection starts.
  ASSERT_NO_FATAL_FAILURE(pick(p, kMacA));
  EXPECT_EQ(p.primary(), kMacA);
  EXPECT_EQ(p.form()->floor_selection->text(), "Align Floor");
  ASSERT_TRUE(waitUntil([&] { return p.clouds()->contains(kMacA) && p.viewer()->contains(kMacA.toStdString()); }));
  ASSERT_TRUE(p.style()->isSelecting());
  dragOverFloor(p, 3.0f, 6.0f, -1.5f, 1.5f);
  ASSERT_GT(p.style()->getPointCloudIndices().indices.size(), 200u);
  // A cloud arriving after the picks does not change what they index.
  auto shifted = std::make_shared<calib_test::Cloud>(*p.clouds()->value(kMacA));
  for (auto& q : shifted->points) q.z += 1.0f;
  p.clouds()->insert(kMacA, shifted);
  p.form()->floor_selection->click();
  ASSERT_TRUE(p.floorAligned().containsSensor(kMacA));
  ASSERT_TRUE(hasButton(p, kMacA));
  EXPECT_EQ(p.button(kMacA)->getCalibrationStatus(), FLOOR_ALIGNED);
  EXPECT_TRUE(p.handler(kMacA)->zLocked && p.handler(kMacA)->rollLocked && p.handler(kMacA)->pitchLocked);

  // Floor inliers of A within 1 cm of z = 0.
  const Eigen::Affine3f floorPose = solvane::poseToAffine3f(p.world()->getCloudToWorldTransform(kMacA));
  ASSERT_TRUE(waitUntil([&] { return p.clouds()->value(kMacA) != shifted; }));
  std::size_t floorPoints = 0;
  for (const auto& q : p.clouds()->value(kMacA)->points) {
    if (std::abs(q.z + 1.5f) > 0.005f) continue;  // the room's floor seen by A
    ++floorPoints;
    EXPECT_LT(std::abs((floorPose * q.getVector3fMap()).z()), 0.01f);
  }
  EXPECT_GT(floorPoints, 1000u);

  // Calibration: A the reference, B the sensor to calibrate.
  p.form()->calibration_field->click();
  ASSERT_TRUE(waitUntil([&] { return p.step() == "waitForPrimary"; }));
  ASSERT_NO_FATAL_FAILURE(pick(p, kMacA));
  ASSERT_EQ(p.step(), "waitForSecondary");
  ASSERT_NO_FATAL_FAILURE(pick(p, kMacB));
  EXPECT_EQ(p.secondary(), kMacB);
  ASSERT_TRUE(p.form()->next_button->isEnabled());
  p.form()->next_button->click();
  ASSERT_EQ(p.step(), "manualAdjustmentMode");
  ASSERT_TRUE(p.panel()->manualAdjustmentContainer()->isVisible());

  // By hand, near the truth (10 cm and 2 degrees off).
  const Eigen::Affine3f truth = floorPose * solvane::poseToAffine3f(s.truthB);
  p.manual()->x_value->setValue(truth.translation().x() + 0.10);
  p.manual()->y_value->setValue(truth.translation().y() - 0.08);
  p.manual()->z_value->setValue(truth.translation().z() + 0.05);
  p.manual()->yaw_value->setValue(28.0);
  ASSERT_TRUE(waitUntil([&] { return p.clouds()->contains(kMacB); }));

  // Refined on the worker; "long_running_task" while it runs.
  p.form()->refine_button->click();
  EXPECT_TRUE(v.window->property("long_running_task").toBool());
  ASSERT_TRUE(refinementEnded(p));
  EXPECT_FALSE(v.window->property("long_running_task").toBool());
  EXPECT_TRUE(p.form()->undo_refine_button->isEnabled());
  saveLook(v, frame, "calibration_page_refined.png");

  p.form()->accept_button->click();
  ASSERT_TRUE(waitUntil([&] { return p.calibrated().containsSensor(kMacB) && p.calibrated().containsSensor(kMacA); }));
  ASSERT_TRUE(p.form()->save_toolButton->isEnabled());
  p.form()->save_toolButton->click();
  EXPECT_FALSE(p.files()->isDirty());
  ASSERT_TRUE(hasButton(p, kMacB));
  EXPECT_EQ(p.button(kMacB)->getCalibrationStatus(), CONNECTED_CALIBRATED);

  // The saved calibration, read back: B's pose in the world within 2 cm and 0.5 degrees of the truth.
  auto graph = QSharedPointer<solvane::TransformManager>::create();
  CalibrationStore saved(graph);
  ASSERT_TRUE(QFile::copy(dir + "/transform_alignment.xml", tmp.filePath("check.xml")));
  const QString checkDir = calibrationDir(tmp, "check");
  ASSERT_TRUE(QFile::copy(dir + "/transform_alignment.xml", checkDir + "/transform_alignment.tmp.xml"));
  ASSERT_TRUE(saved.loadCalibrationDirectory(checkDir));
  WorldTransformationManager world(nullptr, graph);
  const Eigen::Affine3f b = solvane::poseToAffine3f(world.getCloudToWorldTransform(kMacB));
  std::printf("refined pose off by %.4f m and %.4f deg; hand pose was off by 0.14 m and 2 deg\n",
              (b.translation() - truth.translation()).norm(), angleBetween(b.linear(), truth.linear()));
  EXPECT_LT((b.translation() - truth.translation()).norm(), 0.02f);
  EXPECT_LT(angleBetween(b.linear(), truth.linear()), 0.5);
  EXPECT_EQ(saved.calibratedSensors().value(kMacB).name, "side");
  EXPECT_EQ(saved.calibratedSensors().value(kMacA).ip, "127.0.6.1");
  EXPECT_TRUE(QFile::exists(dir + "/calibration.ini"));
}

namespace {

// Sensors the viewer offers without a stream of their own (their clouds are given by the test).
struct QuietSensors {
  QNetworkAccessManager network;
  SensorList sensors;
  QSharedPointer<Sensor> add(const QString& mac, const QString& name) {
    QString id = mac;
    QSharedPointer<Sensor> s(new Sensor(id, &network, SensorTypes::FJORD, 0, name, true, false, "127.0.6.9", ""));
    sensors.insert(mac, s);
    return s;
  }
};

// A frame of a calibration written before the page opens it: its pose to its parent frame and its name.
struct StoredFrame {
  QString mac;
  std::string parent;
  Pose pose;
  QString name;
};

// An accepted calibration of these frames in `dir`.
void storeCalibration(const QString& dir, const std::vector<StoredFrame>& frames) {
  auto graph = QSharedPointer<solvane::TransformManager>::create();
  CalibrationDirectory d;
  ASSERT_TRUE(d.openDirectory(dir));
  CalibrationStore store(graph);
  ASSERT_TRUE(store.loadCalibrationDirectory(dir));
  for (const StoredFrame& f : frames) {
    graph->setTransform(f.mac.toStdString(), f.parent, f.pose);
    store.calibratedSensors().insert(f.mac, SensorFrameInfo{f.name, QStringLiteral("127.0.6.9")});
  }
  ASSERT_TRUE(store.saveAlignedCloudInfo({}));
  d.setDirty();
  ASSERT_TRUE(d.saveAcceptedChanges());
}

// Opens a calibration directory and goes to the choice of the reference sensor.
void startCalibration(const CalibrationFrameProbe& p, const QString& dir) {
  ASSERT_TRUE(p.files()->directory()->openDirectory(dir));
  ASSERT_TRUE(waitUntil([&] { return p.active("floorAlignmentMode"); }));
  p.form()->calibration_field->click();
  ASSERT_TRUE(waitUntil([&] { return p.step() == "waitForPrimary"; }));
}

// A cloud without usable normals: points on one line.
std::shared_ptr<calib_test::Cloud> lineCloud() {
  auto c = std::make_shared<calib_test::Cloud>();
  for (int i = 0; i < 500; ++i) {
    solvane::modules::PCL_PointXYZIR q{};
    q.x = 2.0f + 0.01f * float(i);
    q.data[3] = 1.0f;
    c->push_back(q);
  }
  return c;
}

}  // namespace

TEST_F(CalibrationPage, EscapeWhilePickingFloorPointsStartsTheFloorStepAgain) {
  QTemporaryDir tmp;
  TwoSensors s;
  Viewer v;
  v.open();
  CalibrationFrameProbe p{v.frame()};
  v.plugin->selectedSensorsChanged(s.sensors);
  ASSERT_TRUE(p.files()->directory()->openDirectory(calibrationDir(tmp, "site")));
  ASSERT_TRUE(waitUntil([&] { return p.active("floorAlignmentMode"); }));
  ASSERT_NO_FATAL_FAILURE(pick(p, kMacA));
  ASSERT_TRUE(p.style()->isSelecting());
  ASSERT_FALSE(p.form()->calibration_field->isEnabled());
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(p.display(), &escape);
  EXPECT_TRUE(p.active("floorAlignmentMode"));
  EXPECT_FALSE(p.style()->isSelecting());
  EXPECT_TRUE(p.primary().isEmpty());
  EXPECT_EQ(p.form()->instructions_label->text(), "Select a connected sensor for floor alignment.");
  EXPECT_EQ(p.form()->floor_selection->text(), "Align Floor Through Selection");
  EXPECT_TRUE(p.form()->floor_selection->isHidden());
  EXPECT_TRUE(p.form()->calibration_field->isEnabled());
  // With the calibration step open, Escape is an ordinary key.
  p.form()->calibration_field->click();
  ASSERT_TRUE(waitUntil([&] { return p.step() == "waitForPrimary"; }));
  QApplication::sendEvent(p.display(), &escape);
  EXPECT_EQ(p.step(), "waitForPrimary");
}

TEST_F(CalibrationPage, ACalibratedSensorThatGoesAwayMovesToTheUnconnectedBarWithinASecond) {
  QTemporaryDir tmp;
  const QString dir = calibrationDir(tmp, "site");
  const QString mac = QStringLiteral("00:1B:C5:0A:06:04");
  // A calibration that already holds the sensor.
  storeCalibration(dir, {{mac, "world_reference_sensor", pose(1, 2, 0, 10, 0, 0), QStringLiteral("pole")}});
  QuietSensors quiet;
  auto sensor = quiet.add(mac, QStringLiteral("pole"));
  Viewer v;
  v.open();
  CalibrationFrameProbe p{v.frame()};
  v.plugin->selectedSensorsChanged(quiet.sensors);
  ASSERT_TRUE(p.files()->directory()->openDirectory(dir));
  ASSERT_TRUE(waitUntil([&] { return p.button(mac) && p.button(mac)->getCalibrationStatus() == CONNECTED_CALIBRATED; }));
  EXPECT_TRUE(p.panel()->getCalibratedConnectedSensorBar()->contains(p.button(mac)));

  // Reported offline while still offered: the next tick of the once-a-second status update moves it.
  QTimer* status = nullptr;
  for (QTimer* timer : v.frame()->findChildren<QTimer*>())
    if (timer->interval() == 1000) status = timer;
  ASSERT_NE(status, nullptr);
  int ticks = 0;  // counted after the page has handled each
  QObject::connect(status, &QTimer::timeout, [&] { ++ticks; });
  sensor->setOffline(true);
  ASSERT_TRUE(waitUntil([&] { return p.button(mac)->getCalibrationStatus() == DISCONNECTED_CALIBRATED; }, 30000));
  EXPECT_LE(ticks, 1);
  EXPECT_TRUE(p.panel()->getCalibratedUnconnectedSensorBar()->contains(p.button(mac)));
  EXPECT_FALSE(p.panel()->getCalibratedConnectedSensorBar()->contains(p.button(mac)));
  EXPECT_FALSE(p.calibrated().containsSensor(mac));
  saveLook(v, v.frame(), "calibration_page_unconnected.png");

  // Back, then no longer offered by the viewer.
  sensor->setOffline(false);
  ASSERT_TRUE(waitUntil([&] { return p.button(mac)->getCalibrationStatus() == CONNECTED_CALIBRATED; }, 30000));
  ticks = 0;
  v.plugin->selectedSensorsChanged(SensorList());
  ASSERT_TRUE(waitUntil([&] { return p.button(mac)->getCalibrationStatus() == DISCONNECTED_CALIBRATED; }, 30000));
  EXPECT_LE(ticks, 1);
  EXPECT_TRUE(p.panel()->getCalibratedUnconnectedSensorBar()->contains(p.button(mac)));
}

TEST_F(CalibrationPage, ManualAdjustmentShowsThePoseWithoutRoundingOrClampingIt) {
  QTemporaryDir tmp;
  QuietSensors quiet;
  const QString a = QStringLiteral("00:1B:C5:0A:06:05"), b = QStringLiteral("00:1B:C5:0A:06:06");
  quiet.add(a, QStringLiteral("a"));
  quiet.add(b, QStringLiteral("b"));
  Viewer v;
  v.open();
  CalibrationFrameProbe p{v.frame()};
  v.plugin->selectedSensorsChanged(quiet.sensors);
  startCalibration(p, calibrationDir(tmp, "site"));
  p.button(a)->click();
  p.button(b)->click();
  const Pose exact(Eigen::Vector3f(1.23456f, -2.5f, 250.125f),
                   solvane::rotationExtrinsicYPRToQuaternion(0.2154f, 0.0123f, -0.0456f), 0);
  p.world()->updateCloudToWorldPose(b, exact);
  p.form()->next_button->click();
  ASSERT_EQ(p.step(), "manualAdjustmentMode");
  EXPECT_TRUE(p.world()->getCloudToWorldTransform(b).toTransform() == exact.toTransform());
  EXPECT_DOUBLE_EQ(p.manual()->z_value->value(), 199.99);  // shown clamped, kept exact
  EXPECT_DOUBLE_EQ(p.manual()->x_value->value(), 1.23);

  // Editing one box changes that component only.
  p.manual()->yaw_value->setValue(20.0);
  const Pose edited = p.world()->getCloudToWorldTransform(b);
  EXPECT_EQ(edited.position, exact.position);
  EXPECT_NEAR(edited.toRotationExtrinsicYPR()[0], 20.0f * float(M_PI) / 180.0f, 1e-5f);
  EXPECT_NEAR(edited.toRotationExtrinsicYPR()[1], 0.0123f, 1e-5f);
  EXPECT_NEAR(edited.toRotationExtrinsicYPR()[2], -0.0456f, 1e-5f);
}

namespace {

// A room seen by a level sensor 1.5 m above its floor: floor points 0.2 m apart over x 1..9 m and y -4..4 m
// (first in the cloud), then a wall at x = 10 m.
std::shared_ptr<calib_test::Cloud> roomCloud() {
  auto c = std::make_shared<calib_test::Cloud>();
  auto add = [&](float x, float y, float z) {
    solvane::modules::PCL_PointXYZIR q{};
    q.x = x;
    q.y = y;
    q.z = z;
    q.data[3] = 1.0f;
    c->push_back(q);
  };
  for (int i = 0; i <= 40; ++i)
    for (int j = 0; j <= 40; ++j) add(1.0f + 0.2f * float(i), -4.0f + 0.2f * float(j), -1.5f);
  for (int j = 0; j <= 40; ++j)
    for (int k = 0; k <= 15; ++k) add(10.0f, -4.0f + 0.2f * float(j), -1.5f + 0.2f * float(k));
  return c;
}

// Indices of the room's floor points inside x0..x1, y0..y1.
std::set<int> floorPointsIn(const calib_test::Cloud& room, float x0, float x1, float y0, float y1) {
  std::set<int> inside;
  for (std::size_t i = 0; i < room.size(); ++i) {
    const auto& q = room[i];
    if (q.z < -1.49f && q.x > x0 && q.x < x1 && q.y > y0 && q.y < y1) inside.insert(int(i));
  }
  return inside;
}

// Whether what the view draws (and picks in) has the size of its widget.
bool viewHasWidgetSize(const CalibrationFrameProbe& p) {
  const int* s = p.display()->renderWindow()->GetSize();
  return QSize(s[0], s[1]) == p.display()->size() * p.display()->effectiveDevicePixelRatio();
}

// A user's rubber band over the floor between x0..x1 and y0..y1: the view looks straight down at the floor,
// 6 m of it from top to bottom, and the mouse is dragged across the widget where those corners show.
void dragWithMouse(const CalibrationFrameProbe& p, float x0, float x1, float y0, float y1) {
  const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2, halfHeight = 3.0;
  vtkCamera* camera = p.renderer()->GetActiveCamera();
  camera->ParallelProjectionOn();
  camera->SetFocalPoint(cx, cy, -1.5);
  camera->SetPosition(cx, cy, 10);
  camera->SetViewUp(0, 1, 0);
  camera->SetParallelScale(halfHeight);
  p.renderer()->ResetCameraClippingRange();
  QWidget* display = p.display();
  const double perMetre = display->height() / 2.0 / halfHeight;
  auto at = [&](double x, double y) {
    return QPoint(int(std::lround(display->width() / 2.0 + (x - cx) * perMetre)),
                  int(std::lround(display->height() / 2.0 - (y - cy) * perMetre)));
  };
  QTest::mousePress(display, Qt::LeftButton, Qt::NoModifier, at(x0, y1));
  QTest::mouseMove(display, at(x1, y0));
  QTest::mouseRelease(display, Qt::LeftButton, Qt::NoModifier, at(x1, y0));
}

// Floor alignment of `mac` showing `room`: the sensor is picked, its floor selection starts.
void startFloorSelection(const CalibrationFrameProbe& p, const QString& mac,
                         const std::shared_ptr<calib_test::Cloud>& room) {
  p.clouds()->insert(mac, room);
  p.button(mac)->click();
  ASSERT_EQ(p.primary(), mac);
  ASSERT_TRUE(p.style()->isSelecting());
  ASSERT_TRUE(p.viewer()->contains(mac.toStdString()));
}

// The page's only sensor floor-aligned from picks on `roomCloud()`: calibrated at once, its working copy written
// and not yet accepted.
void calibrateTheOnlySensor(const CalibrationFrameProbe& p, const QString& mac) {
  ASSERT_NO_FATAL_FAILURE(startFloorSelection(p, mac, roomCloud()));
  dragWithMouse(p, 2.1f, 4.1f, -1.1f, 1.1f);
  p.form()->floor_selection->click();
  ASSERT_TRUE(p.calibrated().containsSensor(mac));
  ASSERT_TRUE(p.files()->isDirty());
}

// Pixels of the view as the user sees them (its last drawing) near this colour.
int shownPixels(const CalibrationFrameProbe& p, QRgb colour) {
  const QImage image = p.display()->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QRgb c = image.pixel(x, y);
      if (std::abs(qRed(c) - qRed(colour)) < 25 && std::abs(qGreen(c) - qGreen(colour)) < 25 &&
          std::abs(qBlue(c) - qBlue(colour)) < 25)
        ++n;
    }
  return n;
}

const QRgb kHighlight = qRgb(127, 255, 212);  // the rubber band's picks

// The sensor-status timer of the page: one timeout per sensor list update.
QTimer* statusTimer(multi_lidar_calibrator_frame* frame) {
  for (QTimer* t : frame->findChildren<QTimer*>())
    if (t->interval() == 1000) return t;
  return nullptr;
}

// The page on a new calibration directory (or the one given), in its floor step, with sensors (MAC, name) that
// stream nothing: the test gives their clouds.
struct QuietPage {
  QTemporaryDir tmp;
  QuietSensors quiet;
  Viewer v;
  CalibrationFrameProbe p{nullptr};
  QString dir;

  explicit QuietPage(const QList<QPair<QString, QString>>& sensors, const QString& existing = QString()) {
    for (const auto& s : sensors) quiet.add(s.first, s.second);
    v.open();
    p.f = v.frame();
    v.plugin->selectedSensorsChanged(quiet.sensors);
    dir = existing.isEmpty() ? calibrationDir(tmp, "site") : existing;
    EXPECT_TRUE(p.files()->directory()->openDirectory(dir));
    EXPECT_TRUE(waitUntil([&] { return p.active("floorAlignmentMode"); }));
  }
};

}  // namespace

// The view is built after the window took its size; then the window grows, and grows again while another page
// is shown. Each time the view draws at its widget's size and a drag picks exactly the floor points under it,
// and the floor it aligns is level.
TEST_F(CalibrationPage, AfterEveryResizeADragPicksThePointsUnderItAndTheAlignedFloorIsLevel) {
  const QString mac = QStringLiteral("00:1B:C5:0A:06:07");
  QuietPage page({{mac, "floor"}, {QStringLiteral("00:1B:C5:0A:06:08"), "other"}});
  Viewer& v = page.v;
  const CalibrationFrameProbe& p = page.p;
  const auto room = roomCloud();
  startFloorSelection(p, mac, room);

  const std::set<int> expected = floorPointsIn(*room, 2.1f, 4.1f, -1.1f, 1.1f);
  ASSERT_EQ(expected.size(), 110u);
  auto picked = [&] {
    const auto indices = p.style()->getPointCloudIndices().indices;
    return std::set<int>(indices.begin(), indices.end());
  };
  struct Step {
    const char* what;
    bool resizes;
    std::function<void()> resize;
  };
  const Step steps[] = {
      {"as built", false, [] {}},
      {"window enlarged", true, [&] { v.window->resize(1900, 1150); }},
      {"enlarged while another page shows", true,
       [&] {
         v.window->showDisplayFrame(QStringLiteral("dashboard"));
         ASSERT_TRUE(waitUntil([&] { return !v.frame()->isVisible(); }));
         v.window->resize(1500, 1200);
         ASSERT_TRUE(waitUntil([&] { return v.window->size() == QSize(1500, 1200); }));
         v.window->showDisplayFrame(QString::fromLatin1(kPluginId));
         ASSERT_TRUE(waitUntil([&] { return v.frame()->isVisible(); }));
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const QSize before = p.display()->size();
    step.resize();
    if (step.resizes) {
      ASSERT_TRUE(waitUntil([&] { return p.display()->size() != before; }));
    }
    EXPECT_TRUE(viewHasWidgetSize(p));
    p.style()->startSelectingPointCloudArea(true, false);  // a fresh selection
    dragWithMouse(p, 2.1f, 4.1f, -1.1f, 1.1f);
    EXPECT_EQ(picked(), expected);
  }
  saveLook(v, v.frame(), "calibration_page_floor_picked.png");

  p.form()->floor_selection->click();
  ASSERT_TRUE(p.floorAligned().containsSensor(mac));
  const Eigen::Affine3f floor = solvane::poseToAffine3f(p.world()->getCloudToWorldTransform(mac));
  EXPECT_LT(std::acos(std::min(1.0f, (floor.linear() * Eigen::Vector3f::UnitZ()).z())) * 180.0 / M_PI, 0.1);
  for (int i : expected) EXPECT_NEAR((floor * (*room)[std::size_t(i)].getVector3fMap()).z(), 0.0f, 0.005f);
}

// Escape while picking and Delete of a floor alignment: the view is drawn again without the picks, without the
// deleted sensor's cloud, and the hint says what to do next.
TEST_F(CalibrationPage, EscapeAndDeleteClearTheViewAndTheHint) {
  const QString mac = QStringLiteral("00:1B:C5:0A:06:09"), other = QStringLiteral("00:1B:C5:0A:06:0A");
  QuietPage page({{mac, "floor"}, {other, "other"}});
  const CalibrationFrameProbe& p = page.p;
  const auto room = roomCloud();
  startFloorSelection(p, mac, room);
  dragWithMouse(p, 2.1f, 4.1f, -1.1f, 1.1f);
  ASSERT_TRUE(waitUntil([&] { return shownPixels(p, kHighlight) > 0; }));

  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(p.display(), &escape);
  EXPECT_TRUE(waitUntil([&] { return shownPixels(p, kHighlight) == 0; }, 5000));
  EXPECT_EQ(p.form()->instructions_label->text(), "Select a connected sensor for floor alignment.");

  // Aligned; another sensor started and left; the aligned one picked again (its cloud shows), deleted.
  startFloorSelection(p, mac, room);
  dragWithMouse(p, 2.1f, 4.1f, -1.1f, 1.1f);
  p.form()->floor_selection->click();
  ASSERT_TRUE(p.floorAligned().containsSensor(mac));
  startFloorSelection(p, other, room);
  QApplication::sendEvent(p.display(), &escape);
  ASSERT_TRUE(p.primary().isEmpty());
  p.button(mac)->click();
  ASSERT_EQ(p.form()->instructions_label->text(), "Click <b>Delete</b> to start over.");
  const QRgb aligned = QColor(Qt::darkYellow).rgb();  // floor-aligned sensors
  ASSERT_TRUE(waitUntil([&] { return shownPixels(p, aligned) > 0; }));
  ASSERT_TRUE(p.form()->remove_sensor_toolButton->isEnabled());
  p.form()->remove_sensor_toolButton->click();
  EXPECT_FALSE(p.floorAligned().containsSensor(mac));
  EXPECT_EQ(p.form()->instructions_label->text(), "Select a connected sensor for floor alignment.");
  EXPECT_TRUE(waitUntil([&] { return shownPixels(p, aligned) == 0; }, 5000));
}

// A sensor the viewer still offers but reports offline is gone once: its button goes at the next update and
// does not come back while it is offline. It is not the sensor being aligned, so the floor step goes on with
// the user's picks.
TEST_F(CalibrationPage, AnOfflineSensorDuringFloorAlignmentIsGoneOnce) {
  const QString mac = QStringLiteral("00:1B:C5:0A:06:0B"), flaky = QStringLiteral("00:1B:C5:0A:06:0C");
  QuietPage page({{mac, "floor"}, {flaky, "flaky"}});
  const CalibrationFrameProbe& p = page.p;
  const QSharedPointer<Sensor> sensor = page.quiet.sensors.value(flaky);
  const auto room = roomCloud();
  startFloorSelection(p, mac, room);
  ASSERT_TRUE(p.button(flaky));
  dragWithMouse(p, 2.1f, 4.1f, -1.1f, 1.1f);
  const std::vector<int> picks = p.style()->getPointCloudIndices().indices;
  ASSERT_FALSE(picks.empty());

  sensor->setOffline(true);
  ASSERT_TRUE(waitUntil([&] { return !p.button(flaky); }, 5000));
  EXPECT_EQ(p.primary(), mac);
  EXPECT_EQ(p.style()->getPointCloudIndices().indices, picks);

  QTimer* timer = statusTimer(page.v.frame());
  ASSERT_TRUE(timer);
  QSignalSpy updates(timer, &QTimer::timeout);
  ASSERT_TRUE(waitUntil([&] { return updates.count() >= 3; }, 10000));
  EXPECT_FALSE(p.button(flaky));
  EXPECT_EQ(p.primary(), mac);
  EXPECT_TRUE(p.style()->isSelecting());
  EXPECT_TRUE(p.form()->instructions_label->text().startsWith("Left click and drag"));

  // Back online: a button again, and the selection goes on.
  sensor->setOffline(false);
  ASSERT_TRUE(waitUntil([&] { return p.button(flaky) != nullptr; }, 5000));
  EXPECT_EQ(p.button(flaky)->getCalibrationStatus(), CONNECTED_UNCALIBRATED);
  EXPECT_EQ(p.primary(), mac);
  EXPECT_TRUE(p.style()->isSelecting());
  dragWithMouse(p, 2.1f, 4.1f, -1.1f, 1.1f);
  p.form()->floor_selection->click();
  EXPECT_TRUE(p.floorAligned().containsSensor(mac));
}

// Closing the viewer with unsaved changes and answering Yes writes the accepted calibration and its INI export,
// and the two say the same.
TEST_F(CalibrationPage, ClosingWithUnsavedChangesAndYesWritesBothFiles) {
  const QString mac = QStringLiteral("00:1B:C5:0A:06:0D");
  QuietPage page({{mac, "only"}});
  const QString& dir = page.dir;
  {
    Viewer& v = page.v;
    const CalibrationFrameProbe& p = page.p;
    ASSERT_NO_FATAL_FAILURE(calibrateTheOnlySensor(p, mac));
    EXPECT_TRUE(readAll(dir + "/transform_alignment.xml").isEmpty());

    QString title;
    calib_test::clickInNextBox(QMessageBox::Yes, &title);
    EXPECT_TRUE(v.window->close());
    EXPECT_TRUE(v.window->arePluginsDestroyed());
    EXPECT_EQ(title, "Save Changes");
  }
  const QJsonObject read = calib_test::readWithPython(dir + "/transform_alignment.xml", dir + "/calibration.ini");
  ASSERT_FALSE(read.contains("error")) << read["error"].toString().toStdString();
  const QJsonObject ini = read["ini"].toObject();
  EXPECT_TRUE(ini.contains(mac + "/world_reference_sensor")) << QJsonDocument(ini).toJson().toStdString();
  for (const QString& name : ini.keys()) {
    const QJsonObject s = ini[name].toObject();
    for (const char* key : {"rampart_x", "rampart_y", "rampart_z", "rampart_yaw", "rampart_pitch", "rampart_roll"})
      EXPECT_NEAR(s[key].toArray()[0].toDouble(), s[key].toArray()[1].toDouble(), 2e-3) << name.toStdString() << key;
  }
  const Eigen::Matrix4f pose = calib_test::jsonMatrix(read["transforms"].toObject().value("only"));
  EXPECT_NEAR(pose(2, 3), 1.5f, 0.01f);  // the floor 1.5 m below the sensor
}

// The accepted save fails while the viewer closes (its file cannot be replaced): the changes stay in the working
// copy, as the failure says. The next session opens the directory: the changes are there, offered for saving,
// and a save then writes them.
TEST_F(CalibrationPage, ChangesOfAFailedSaveAtCloseAreThereWhenTheDirectoryIsOpenedAgain) {
  const QString mac = QStringLiteral("00:1B:C5:0A:06:0E");
  QTemporaryDir tmp;
  QuietSensors quiet;
  quiet.add(mac, QStringLiteral("kept"));
  const QString dir = calibrationDir(tmp, "site");
  const QString accepted = dir + "/transform_alignment.xml", working = dir + "/transform_alignment.tmp.xml";
  {
    Viewer v;
    v.open();
    CalibrationFrameProbe p{v.frame()};
    v.plugin->selectedSensorsChanged(quiet.sensors);
    ASSERT_TRUE(p.files()->directory()->openDirectory(dir));
    ASSERT_TRUE(waitUntil([&] { return p.active("floorAlignmentMode"); }));
    ASSERT_NO_FATAL_FAILURE(calibrateTheOnlySensor(p, mac));
    ASSERT_TRUE(QFile::remove(accepted));
    ASSERT_TRUE(QDir().mkdir(accepted));  // the accepted file cannot be replaced

    // "Save Changes": Yes; then the failure, read and closed.
    QString title, text;
    calib_test::onNextModal<QMessageBox>([&](QMessageBox* box) {
      calib_test::clickInNextBox(QMessageBox::Ok, &title, &text);
      box->button(QMessageBox::Yes)->click();
    });
    EXPECT_TRUE(v.window->close());
    EXPECT_TRUE(v.window->arePluginsDestroyed());
    EXPECT_TRUE(text.contains(working)) << text.toStdString();
  }
  ASSERT_TRUE(readAll(working).contains(mac.toUtf8()));
  ASSERT_TRUE(QDir().rmdir(accepted));  // the cause is gone by the next session

  Viewer v;
  v.open();
  CalibrationFrameProbe p{v.frame()};
  v.plugin->selectedSensorsChanged(quiet.sensors);
  calib_test::chooseInNextFolderDialog(dir);
  p.form()->open_toolButton->click();
  ASSERT_TRUE(waitUntil([&] {
    return QFileInfo(p.files()->getCurrentCalibrationDirectory()).canonicalFilePath() ==
           QFileInfo(dir).canonicalFilePath();
  }));
  EXPECT_TRUE(readAll(working).contains(mac.toUtf8()));
  EXPECT_TRUE(p.store().calibratedSensors().contains(mac));
  EXPECT_TRUE(p.files()->isDirty());
  EXPECT_TRUE(p.form()->save_toolButton->isEnabled());
  auto* notice = v.frame()->findChild<QMessageBox*>(QStringLiteral("calibration_notice_box"));
  ASSERT_TRUE(notice);
  EXPECT_TRUE(notice->text().contains("transform_alignment.tmp.xml")) << notice->text().toStdString();
  notice->close();

  p.form()->save_toolButton->click();
  EXPECT_FALSE(p.files()->isDirty());
  EXPECT_TRUE(readAll(accepted).contains(mac.toUtf8()));
}

// Manual adjustment of B against A while a third sensor, which the step does not use, goes offline and then
// leaves the viewer's selection: the step goes on and B keeps its unaccepted pose. A refinement that finds no
// solution says so. The reference going away does cancel the step.
TEST_F(CalibrationPage, AnUnusedSensorLeavingKeepsTheManualPoseAndARefinementWithoutSolutionSaysSo) {
  const QString a = QStringLiteral("00:1B:C5:0A:06:11"), b = QStringLiteral("00:1B:C5:0A:06:12"),
                c = QStringLiteral("00:1B:C5:0A:06:13");
  QuietPage page({{a, "reference"}, {b, "adjusted"}, {c, "unused"}});
  Viewer& v = page.v;
  const CalibrationFrameProbe& p = page.p;
  p.form()->calibration_field->click();
  ASSERT_TRUE(waitUntil([&] { return p.step() == "waitForPrimary"; }));
  p.clouds()->insert(a, std::make_shared<calib_test::Cloud>());  // nothing to register against
  p.clouds()->insert(b, calib_test::gridCloud(64, 16));
  p.button(a)->click();
  ASSERT_EQ(p.step(), "waitForSecondary");
  p.button(b)->click();
  p.form()->next_button->click();
  ASSERT_EQ(p.step(), "manualAdjustmentMode");
  p.manual()->x_value->setValue(0.5);
  ASSERT_FLOAT_EQ(p.world()->getCloudToWorldTransform(b).position.x(), 0.5f);

  const QSharedPointer<Sensor> unused = page.quiet.sensors.value(c);
  SensorList withoutC = page.quiet.sensors;
  withoutC.remove(c);
  struct Leaving {
    const char* what;
    std::function<void()> leave, back;
  };
  const Leaving ways[] = {
      {"goes offline", [&] { unused->setOffline(true); }, [&] { unused->setOffline(false); }},
      {"leaves the selection", [&] { v.plugin->selectedSensorsChanged(withoutC); },
       [&] { v.plugin->selectedSensorsChanged(page.quiet.sensors); }},
  };
  for (const Leaving& way : ways) {
    SCOPED_TRACE(way.what);
    way.leave();
    ASSERT_TRUE(waitUntil([&] { return !p.button(c); }, 5000));
    EXPECT_EQ(p.step(), "manualAdjustmentMode");
    EXPECT_EQ(p.primary(), a);
    EXPECT_EQ(p.secondary(), b);
    EXPECT_FLOAT_EQ(p.world()->getCloudToWorldTransform(b).position.x(), 0.5f);
    EXPECT_DOUBLE_EQ(p.manual()->x_value->value(), 0.5);
    way.back();
    ASSERT_TRUE(waitUntil([&] { return p.button(c) != nullptr; }, 5000));
  }

  // Refined against an empty reference: no solution, the pose stays, and the page says so.
  p.form()->refine_button->click();
  ASSERT_TRUE(refinementEnded(p));
  auto* notice = v.frame()->findChild<QMessageBox*>(QStringLiteral("calibration_notice_box"));
  ASSERT_TRUE(notice);
  EXPECT_TRUE(notice->text().contains("no solution")) << notice->text().toStdString();
  notice->close();
  EXPECT_FLOAT_EQ(p.world()->getCloudToWorldTransform(b).position.x(), 0.5f);

  // The reference leaves: the step is cancelled and B's unaccepted pose goes.
  SensorList withoutA = page.quiet.sensors;
  withoutA.remove(a);
  v.plugin->selectedSensorsChanged(withoutA);
  ASSERT_TRUE(waitUntil([&] { return p.step() == "waitForPrimary"; }, 5000));
  EXPECT_TRUE(p.secondary().isEmpty());
  EXPECT_FLOAT_EQ(p.world()->getCloudToWorldTransform(b).position.x(), 0.0f);
}

// The workflow's other roads, in the order a user takes them: a refinement undone, a step cancelled, a pair
// accepted, a third sensor calibrated against the calibrated ones, and a calibrated sensor removed again.
TEST_F(CalibrationPage, UndoCancelASecondPairAndRemovingACalibratedSensor) {
  const QString a = QStringLiteral("00:1B:C5:0A:06:21"), b = QStringLiteral("00:1B:C5:0A:06:22"),
                c = QStringLiteral("00:1B:C5:0A:06:23");
  QuietPage page({{a, "first"}, {b, "second"}, {c, "third"}});
  const CalibrationFrameProbe& p = page.p;
  for (const QString& mac : {a, b, c}) p.clouds()->insert(mac, calib_test::gridCloud(64, 16));  // one floor
  p.form()->calibration_field->click();
  auto choosePair = [&](const QString& second) {
    ASSERT_TRUE(waitUntil([&] { return p.step() == "waitForPrimary" || p.step() == "waitForSecondary"; }));
    if (p.step() == "waitForPrimary") p.button(a)->click();
    ASSERT_EQ(p.step(), "waitForSecondary");
    p.button(second)->click();
    p.form()->next_button->click();
    ASSERT_EQ(p.step(), "manualAdjustmentMode");
  };
  choosePair(b);
  ASSERT_EQ(p.primary(), a);

  // B lifted by hand off the shared floor; the refinement brings it down, Undo lifts it again.
  p.manual()->z_value->setValue(0.2);
  p.form()->refine_button->click();
  ASSERT_TRUE(refinementEnded(p));
  EXPECT_LT(std::abs(p.world()->getCloudToWorldTransform(b).position.z()), 0.05f);
  ASSERT_TRUE(p.form()->undo_refine_button->isEnabled());
  p.form()->undo_refine_button->click();
  ASSERT_TRUE(waitUntil([&] { return p.step() == "manualAdjustmentMode"; }));
  EXPECT_DOUBLE_EQ(p.manual()->z_value->value(), 0.2);
  EXPECT_FLOAT_EQ(p.world()->getCloudToWorldTransform(b).position.z(), 0.2f);
  EXPECT_FALSE(p.form()->undo_refine_button->isEnabled());

  // Cancel: B's unaccepted pose goes, the choice starts again.
  p.form()->cancel_calibration_button->click();
  ASSERT_TRUE(waitUntil([&] { return p.step() == "waitForPrimary"; }));
  EXPECT_TRUE(p.secondary().isEmpty());
  EXPECT_FLOAT_EQ(p.world()->getCloudToWorldTransform(b).position.z(), 0.0f);
  EXPECT_FALSE(p.calibrated().containsSensor(b));

  // The pair accepted: both calibrated, the choice goes on with the calibrated sensors as the reference.
  choosePair(b);
  p.manual()->x_value->setValue(1.0);
  p.form()->accept_button->click();
  ASSERT_TRUE(waitUntil([&] { return p.step() == "waitForSecondary"; }));
  EXPECT_TRUE(p.calibrated().containsSensor(a) && p.calibrated().containsSensor(b));
  EXPECT_TRUE(p.primary().isEmpty());

  // C against the calibrated sensors.
  choosePair(c);
  EXPECT_TRUE(p.primary().isEmpty());
  p.manual()->x_value->setValue(2.0);
  p.form()->accept_button->click();
  ASSERT_TRUE(waitUntil([&] { return p.step() == "waitForSecondary" && p.calibrated().containsSensor(c); }));
  EXPECT_FLOAT_EQ(p.world()->getCloudToWorldTransform(c).position.x(), 2.0f);
  EXPECT_FLOAT_EQ(p.world()->getCloudToWorldTransform(b).position.x(), 1.0f);
  const QString working = page.dir + "/transform_alignment.tmp.xml";
  for (const QString& mac : {a, b, c}) EXPECT_TRUE(readAll(working).contains(mac.toUtf8())) << mac.toStdString();
  EXPECT_EQ(p.button(c)->getCalibrationStatus(), CONNECTED_CALIBRATED);

  // B removed from the calibration: its button checked, then Delete.
  p.button(b)->click();
  ASSERT_TRUE(p.form()->remove_sensor_toolButton->isEnabled());
  p.form()->remove_sensor_toolButton->click();
  ASSERT_TRUE(waitUntil([&] { return p.step() == "waitForSecondary"; }));
  EXPECT_FALSE(p.calibrated().containsSensor(b));
  EXPECT_FALSE(p.store().calibratedSensors().contains(b));
  EXPECT_FALSE(readAll(working).contains(b.toUtf8()));
  EXPECT_TRUE(readAll(working).contains(c.toUtf8()));
  EXPECT_EQ(p.button(b)->getCalibrationStatus(), CONNECTED_UNCALIBRATED);
  EXPECT_TRUE(p.files()->isDirty());
  EXPECT_TRUE(p.form()->save_toolButton->isEnabled());
  calib_test::clickInNextBox(QMessageBox::No);  // asked to save when the viewer closes at the end
}

// A calibration in which C hangs on A, not on the world: C cannot be calibrated again (the page says why).
// The world-transform edit moves every calibrated sensor with the world, and the moved world is saved.
TEST_F(CalibrationPage, AnIndirectlyCalibratedSensorIsRefusedAndTheWorldEditMovesEverySensor) {
  QTemporaryDir tmp;
  const QString dir = calibrationDir(tmp, "site");
  const QString a = QStringLiteral("00:1B:C5:0A:06:31"), c = QStringLiteral("00:1B:C5:0A:06:33");
  storeCalibration(dir, {{a, "world_reference_sensor", pose(1, 2, 0, 0, 0, 0), QStringLiteral("anchor")},
                         {c, a.toStdString(), pose(4, 0, 0, 0, 0, 0), QStringLiteral("chained")}});
  QuietPage page({{a, "anchor"}, {c, "chained"}}, dir);
  const CalibrationFrameProbe& p = page.p;
  p.form()->calibration_field->click();
  ASSERT_TRUE(waitUntil([&] { return p.step() == "waitForSecondary"; }));
  ASSERT_TRUE(p.calibrated().containsSensor(a) && p.calibrated().containsSensor(c));
  const Pose poseA = p.world()->getCloudToWorldTransform(a), poseC = p.world()->getCloudToWorldTransform(c);

  QString title, text;
  calib_test::clickInNextBox(QMessageBox::Ok, &title, &text);
  p.button(c)->click();
  EXPECT_EQ(title, "Warning");
  EXPECT_TRUE(text.contains("Additional transformation cannot be defined")) << text.toStdString();
  ASSERT_TRUE(waitUntil([&] { return p.step() == "waitForSecondary"; }));
  EXPECT_TRUE(p.secondary().isEmpty());
  EXPECT_TRUE(p.world()->getCloudToWorldTransform(c) == poseC);

  // The world 3 m along x: every sensor moves with it; accepted and saved.
  p.form()->enable_world_transform->click();
  ASSERT_TRUE(waitUntil([&] { return p.step() == "editWorldTransform"; }));
  p.manual()->x_value->setValue(p.manual()->x_value->value() + 3.0);
  for (const auto& [mac, before] : {std::make_pair(a, poseA), std::make_pair(c, poseC)})
    EXPECT_NEAR(p.world()->getCloudToWorldTransform(mac).position.x(), before.position.x() + 3.0f, 1e-4f)
        << mac.toStdString();
  ASSERT_TRUE(p.form()->accept_button->isEnabled());
  p.form()->accept_button->click();
  ASSERT_TRUE(waitUntil([&] { return p.step() == "waitForSecondary"; }));
  ASSERT_TRUE(p.form()->save_toolButton->isEnabled());
  p.form()->save_toolButton->click();
  EXPECT_FALSE(p.files()->isDirty());

  auto graph = QSharedPointer<solvane::TransformManager>::create();
  CalibrationStore saved(graph);
  const QString check = calibrationDir(tmp, "check");
  ASSERT_TRUE(QFile::copy(dir + "/transform_alignment.xml", check + "/transform_alignment.tmp.xml"));
  ASSERT_TRUE(saved.loadCalibrationDirectory(check));
  WorldTransformationManager world(nullptr, graph);
  for (const auto& [mac, before] : {std::make_pair(a, poseA), std::make_pair(c, poseC)})
    EXPECT_NEAR(world.getCloudToWorldTransform(mac).position.x(), before.position.x() + 3.0f, 1e-3f)
        << mac.toStdString();
}

namespace {

// A refinement the test lets go of: its worker waits for release() (a minute at most), then refines.
struct HeldRefinement {
  std::promise<void> gate;
  std::shared_future<void> released = gate.get_future().share();
  bool open = false;

  ~HeldRefinement() { release(); }
  void holdOn(const CalibrationFrameProbe& p) const {
    p.refineWith([released = released](const solvane::calibration::RefinementInput& input,
                                       const std::function<bool()>& cancelled) {
      released.wait_for(std::chrono::minutes(1));
      return solvane::calibration::refineSecondaryPose(input, cancelled);
    });
  }
  void release() {
    if (open) return;
    open = true;
    gate.set_value();
  }
};

// The plug-in as the host drives it: its relays of the playback model's signals.
void emitFromPlugin(ScanoraPluginInterface* plugin, const char* signal, QGenericArgument argument) {
  ASSERT_TRUE(QMetaObject::invokeMethod(dynamic_cast<QObject*>(plugin), signal, Qt::DirectConnection, argument));
}

// The two streaming sensors on the page, a new calibration directory open at the choice of the reference.
struct StreamingPage {
  QTemporaryDir tmp;
  TwoSensors s;
  Viewer v;
  CalibrationFrameProbe p{nullptr};

  explicit StreamingPage(const QStringList& otherPlugins = {}, bool bWhereA = false) : s(bWhereA), v(otherPlugins) {
    v.open();
    p.f = v.frame();
    v.plugin->selectedSensorsChanged(s.sensors);
    startCalibration(p, calibrationDir(tmp, "site"));
  }
};

// A (reference) and B picked, manual adjustment open, both clouds in.
void toManualAdjustment(const CalibrationFrameProbe& p) {
  ASSERT_TRUE(waitUntil([&] { return p.active("waitForPrimary") && p.step() == "waitForPrimary"; }));
  ASSERT_NO_FATAL_FAILURE(pick(p, kMacA));
  ASSERT_EQ(p.step(), "waitForSecondary");
  ASSERT_NO_FATAL_FAILURE(pick(p, kMacB));
  p.form()->next_button->click();
  ASSERT_EQ(p.step(), "manualAdjustmentMode");
  ASSERT_TRUE(waitUntil([&] { return p.clouds()->contains(kMacA) && p.clouds()->contains(kMacB); }));
}

}  // namespace

// A live sensor whose connection ends before it is picked (a data time-out on a busy machine ends one): the page
// takes its button away and stays at the choice of the sensor to calibrate; connected again, the sensor is picked
// and its cloud comes.
TEST_F(CalibrationPage, ALiveSensorWhoseConnectionEndsBeforeItsPickLeavesThePageAndComesBack) {
  StreamingPage page;
  const CalibrationFrameProbe& p = page.p;
  ASSERT_NO_FATAL_FAILURE(pick(p, kMacA));
  ASSERT_EQ(p.step(), "waitForSecondary");
  ASSERT_TRUE(hasButton(p, kMacB));

  // B's sensor goes away: its connection ends, and the page's next look at its sensors takes B's button.
  const QSharedPointer<Sensor> b = page.s.sensors.value(kMacB);
  page.s.b->stop();
  ASSERT_TRUE(waitUntil([&] { return b->isOffline(); }));
  ASSERT_TRUE(waitUntil([&] { return !p.button(kMacB); }));
  const testing::AssertionResult gone = hasButton(p, kMacB);
  EXPECT_FALSE(gone);
  EXPECT_NE(std::string(gone.message()).find("offline, connection error \"Data connection error"), std::string::npos)
      << gone.message();
  EXPECT_EQ(p.step(), "waitForSecondary");
  EXPECT_EQ(p.primary(), kMacA);
  EXPECT_TRUE(p.secondary().isEmpty());

  // The sensor back on its address, found again and connected: a button, picked, and its cloud comes.
  page.s.b = std::make_unique<scanora::fake::FakeSensor>(page.s.optionsB);
  page.s.b->start();
  b->setOffline(false);
  b->startConnect();
  ASSERT_TRUE(waitUntil([&] { return p.button(kMacB) != nullptr; }));
  ASSERT_NO_FATAL_FAILURE(pick(p, kMacB));
  EXPECT_EQ(p.secondary(), kMacB);
  p.form()->next_button->click();
  ASSERT_EQ(p.step(), "manualAdjustmentMode");
  EXPECT_TRUE(waitUntil([&] { return p.clouds()->contains(kMacB); }));
}

// The reference or the sensor being calibrated goes away while a refinement of the pair runs: the calibration of
// the pair is cancelled at once, the refinement's result never arrives, and nothing can be accepted.
TEST_F(CalibrationPage, ASensorOfThePairGoingAwayDuringARefinementCancelsItsCalibration) {
  for (const bool reference : {true, false}) {
    SCOPED_TRACE(reference ? "the reference goes" : "the calibrated sensor goes");
    StreamingPage page;
    const CalibrationFrameProbe& p = page.p;
    HeldRefinement held;
    held.holdOn(p);
    ASSERT_NO_FATAL_FAILURE(toManualAdjustment(p));
    const Pose before = p.world()->getCloudToWorldTransform(kMacB);
    p.form()->refine_button->click();
    ASSERT_EQ(p.step(), "refiningSolution");

    const QString gone = reference ? kMacA : kMacB;
    const QSharedPointer<Sensor> sensor = page.s.sensors.value(gone);
    (reference ? page.s.a : page.s.b)->stop();
    ASSERT_TRUE(waitUntil([&] { return sensor->isOffline(); }));
    ASSERT_TRUE(waitUntil([&] { return p.active("waitForPrimary"); })) << p.machineState().toStdString();
    EXPECT_FALSE(page.v.window->property("long_running_task").toBool());
    EXPECT_FALSE(p.form()->accept_button->isEnabled());
    EXPECT_FALSE(p.form()->refine_button->isEnabled());
    EXPECT_TRUE(p.primary().isEmpty());
    EXPECT_TRUE(p.secondary().isEmpty());

    held.release();
    p.waitForRefinementWorkers();
    QCoreApplication::processEvents();
    EXPECT_TRUE(p.active("waitForPrimary")) << p.machineState().toStdString();
    EXPECT_FALSE(p.form()->accept_button->isEnabled());
    EXPECT_TRUE(p.world()->getCloudToWorldTransform(kMacB) == before);
  }
}

// A sensor of the pair goes away while a refinement runs and comes back before its worker has ended; the same pair
// is calibrated again and refined. The first refinement's late result (a pose of its own) is never applied to the
// new calibration: the pose is the second refinement's, and the page stays in manual adjustment.
TEST_F(CalibrationPage, ALateResultOfARefinementLeftWithAGoneSensorNeverReachesTheNextCalibrationOfThePair) {
  for (const bool reference : {true, false}) {
    SCOPED_TRACE(reference ? "the reference goes and comes back" : "the calibrated sensor goes and comes back");
    StreamingPage page;
    const CalibrationFrameProbe& p = page.p;
    // Each refinement answers with a pose of its own; the first only once the test lets it.
    const Pose stale = pose(5.0f, 5.0f, 0.0f, 90.0f, 0.0f, 0.0f), fresh = pose(1.0f, -1.0f, 0.2f, 20.0f, 0.0f, 0.0f);
    auto answering = [](const Pose& with, std::shared_future<void> gate) {
      return [with, gate](const solvane::calibration::RefinementInput&, const std::function<bool()>&) {
        gate.wait();
        solvane::calibration::RefinementResult result;
        result.converged = result.accepted = true;
        result.verdict = solvane::calibration::RefinementVerdict::Accepted;
        result.pose = result.found = with;
        return result;
      };
    };
    HeldRefinement first;
    p.refineWith(answering(stale, first.released));
    ASSERT_NO_FATAL_FAILURE(toManualAdjustment(p));
    p.form()->refine_button->click();
    ASSERT_EQ(p.step(), "refiningSolution");

    const QString gone = reference ? kMacA : kMacB;
    const QSharedPointer<Sensor> sensor = page.s.sensors.value(gone);
    std::unique_ptr<scanora::fake::FakeSensor>& fake = reference ? page.s.a : page.s.b;
    const scanora::fake::FakeSensorOptions& options = reference ? page.s.optionsA : page.s.optionsB;
    fake->stop();
    ASSERT_TRUE(waitUntil([&] { return sensor->isOffline(); }));
    ASSERT_TRUE(waitUntil([&] { return p.active("waitForPrimary"); })) << p.machineState().toStdString();
    ASSERT_TRUE(p.refinementWorking()) << "the first refinement's worker still runs";

    // Back, the pair picked again and refined; the second refinement answers at once.
    fake = std::make_unique<scanora::fake::FakeSensor>(options);
    fake->start();
    sensor->setOffline(false);
    sensor->startConnect();
    ASSERT_TRUE(waitUntil([&] { return p.button(gone) != nullptr; }));
    HeldRefinement second;
    second.release();
    p.refineWith(answering(fresh, second.released));
    ASSERT_NO_FATAL_FAILURE(toManualAdjustment(p));
    p.form()->refine_button->click();
    ASSERT_TRUE(waitUntil([&] { return p.step() == "manualAdjustmentMode"; })) << p.machineState().toStdString();
    ASSERT_TRUE(p.world()->getCloudToWorldTransform(kMacB).position.isApprox(fresh.position, 1e-4f));

    // The first refinement ends now; what it reports changes nothing.
    first.release();
    p.waitForRefinementWorkers();
    QCoreApplication::processEvents();
    EXPECT_EQ(p.step(), "manualAdjustmentMode") << p.machineState().toStdString();
    EXPECT_TRUE(p.world()->getCloudToWorldTransform(kMacB).position.isApprox(fresh.position, 1e-4f))
        << p.world()->getCloudToWorldTransform(kMacB).position.transpose();
    EXPECT_TRUE(p.form()->accept_button->isEnabled());
    EXPECT_FALSE(page.v.window->property("long_running_task").toBool());
  }
}

// A playback switch or another recording while a refinement runs: the refinement is left as its exit leaves
// it, the workflow starts again, and manual adjustment works afterwards.
TEST_F(CalibrationPage, APlaybackSwitchOrAnotherRecordingDuringRefinementLeavesItCleanly) {
  StreamingPage page;
  Viewer& v = page.v;
  const CalibrationFrameProbe& p = page.p;
  const PlaybackModel::PlaybackMode playback = PlaybackModel::PLAYBACK, live = PlaybackModel::LIVE;
  struct Trigger {
    const char* what;
    std::function<void()> fire;
  };
  const Trigger triggers[] = {
      {"playback switched on",
       [&] { emitFromPlugin(v.plugin, "playbackModeChanged", Q_ARG(PlaybackModel::PlaybackMode, playback)); }},
      {"playback switched off",
       [&] { emitFromPlugin(v.plugin, "playbackModeChanged", Q_ARG(PlaybackModel::PlaybackMode, live)); }},
      {"another recording",
       [&] { emitFromPlugin(v.plugin, "vrecFilepathChanged", Q_ARG(QString, page.tmp.filePath("other.vrec"))); }},
  };
  for (const Trigger& t : triggers) {
    SCOPED_TRACE(t.what);
    toManualAdjustment(p);
    p.form()->refine_button->click();
    ASSERT_EQ(p.step(), "refiningSolution");
    t.fire();  // before the refinement's own end can arrive
    EXPECT_FALSE(p.refining());
    EXPECT_FALSE(v.window->property("long_running_task").toBool());
    EXPECT_TRUE(p.panel()->manualAdjustmentContainer()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return p.active("waitForPrimary"); })) << p.machineState().toStdString();
  }

  // Manual adjustment, usable.
  toManualAdjustment(p);
  ASSERT_TRUE(p.panel()->manualAdjustmentContainer()->isVisible());
  ASSERT_TRUE(p.panel()->manualAdjustmentContainer()->isEnabled());
  p.manual()->x_value->setValue(p.manual()->x_value->value() + 0.5);
  EXPECT_NEAR(p.world()->getCloudToWorldTransform(kMacB).position.x(), p.manual()->x_value->value(), 0.006);
  EXPECT_TRUE(p.form()->refine_button->isEnabled());
  EXPECT_TRUE(p.form()->accept_button->isEnabled());
  // No late result of an abandoned refinement arrives.
  const Pose now = p.world()->getCloudToWorldTransform(kMacB);
  QCoreApplication::processEvents();
  EXPECT_TRUE(p.world()->getCloudToWorldTransform(kMacB) == now);
}

// The playback stops while the first refinement runs: the refinement ends with its result, the page stays in
// manual adjustment with both sensors, says what happened, and the result can be accepted.
TEST_F(CalibrationPage, APlaybackStopDuringTheFirstRefinementKeepsItsResult) {
  StreamingPage page;
  Viewer& v = page.v;
  const CalibrationFrameProbe& p = page.p;
  toManualAdjustment(p);
  p.manual()->x_value->setValue(page.s.truthB.position.x() + 0.1);
  p.manual()->y_value->setValue(page.s.truthB.position.y() - 0.1);
  p.manual()->yaw_value->setValue(28.0);
  const Pose before = p.world()->getCloudToWorldTransform(kMacB);
  p.form()->refine_button->click();
  const PlaybackModel::PlaybackState stopped = PlaybackModel::STOPPED;
  emitFromPlugin(v.plugin, "playbackStateChanged", Q_ARG(PlaybackModel::PlaybackState, stopped));
  ASSERT_TRUE(refinementEnded(p));
  EXPECT_EQ(p.primary(), kMacA);
  EXPECT_EQ(p.secondary(), kMacB);
  EXPECT_FALSE(p.world()->getCloudToWorldTransform(kMacB) == before);
  auto* notice = v.frame()->findChild<QMessageBox*>(QStringLiteral("calibration_notice_box"));
  ASSERT_TRUE(notice);
  EXPECT_TRUE(notice->text().contains("playback stopped")) << notice->text().toStdString();
  notice->close();
  EXPECT_TRUE(p.panel()->manualAdjustmentContainer()->isVisible());
  EXPECT_TRUE(p.panel()->manualAdjustmentContainer()->isEnabled());
  ASSERT_TRUE(p.form()->accept_button->isEnabled());
  const Pose refined = p.world()->getCloudToWorldTransform(kMacB);
  p.form()->accept_button->click();
  ASSERT_TRUE(waitUntil([&] { return p.calibrated().containsSensor(kMacB); }));
  EXPECT_TRUE(p.world()->getCloudToWorldTransform(kMacB) == refined);

  // Saved; the page says where.
  ASSERT_TRUE(p.form()->save_toolButton->isEnabled());
  p.form()->save_toolButton->click();
  EXPECT_FALSE(p.files()->isDirty());
  auto* saved = v.frame()->findChild<QMessageBox*>(QStringLiteral("calibration_saved_box"));
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->text().contains(QDir::toNativeSeparators(p.files()->getCurrentCalibrationDirectory())))
      << saved->text().toStdString();
}

// The calibrated sensors' cloud in both themes: drawn in the theme's colour, which stands out from the view's
// background (it stayed white on the light day-light view).
TEST_F(CalibrationPage, TheCalibratedSensorsCloudIsReadableInBothThemes) {
  StreamingPage page;
  const CalibrationFrameProbe& p = page.p;
  toManualAdjustment(p);
  p.form()->accept_button->click();
  ASSERT_TRUE(waitUntil([&] { return p.calibrated().containsSensor(kMacB) && p.step() == "waitForSecondary"; }));
  GlobalSettingsDialog* settings = GlobalSettingsDialog::getGlobalSettingsDialog();
  auto* daylightSwitch = settings->findChild<QToolButton*>(QStringLiteral("daylight_switch"));
  ASSERT_TRUE(daylightSwitch);
  for (const bool daylight : {true, false}) {
    SCOPED_TRACE(daylight ? "day-light" : "dark");
    if (settings->isDayLightModeOn() != daylight) daylightSwitch->click();
    ASSERT_EQ(settings->isDayLightModeOn(), daylight);
    const QColor background(daylight ? QStringLiteral("#c0dedd") : QStringLiteral("#04151c"));
    const QColor cloud = p.calibrated().getFusedCloudColour();
    EXPECT_GE(view_test::contrastRatio(cloud, background), 3.0) << cloud.name().toStdString();
    // The view shows the cloud in that colour.
    auto pointsShown = [&](const QImage& look) {
      int n = 0;
      for (int y = 0; y < look.height(); ++y)
        for (int x = 0; x < look.width(); ++x) n += look.pixelColor(x, y).rgb() == cloud.rgb();
      return n;
    };
    QImage look;
    EXPECT_TRUE(waitUntil([&] {
      look = p.display()->grabFramebuffer();
      return view_test::dominantColor(look) == background && pointsShown(look) > 500;
    })) << pointsShown(look);
    look.save(artefact(daylight ? "calibration_fused_cloud_day.png" : "calibration_fused_cloud_dark.png"));
  }
  calib_test::clickInNextBox(QMessageBox::No);  // asked to save when the viewer closes at the end
}

namespace {

// Counts the folder choosers shown while it lives, and cancels each.
struct FolderChooserWatch {
  int shown = 0;
  QTimer poll;
  FolderChooserWatch() {
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [this] {
      auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!d || !d->isVisible()) return;
      ++shown;
      d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    });
    poll.start();
  }
};

}  // namespace

// "Save Changes" closed without a button (Escape, the title bar's close) answers neither Yes nor No: the page's
// Open is called off and the accepted, unsaved sensor stays calibrated; the viewer's close keeps the working copy,
// which the directory then offers again.
TEST_F(CalibrationPage, SaveChangesClosedWithoutAnAnswerKeepsTheAcceptedCalibration) {
  const QString mac = QStringLiteral("00:1B:C5:0A:06:31");
  QuietPage page({{mac, "only"}});
  const QString working = page.dir + "/transform_alignment.tmp.xml";
  {
    Viewer& v = page.v;
    const CalibrationFrameProbe& p = page.p;
    ASSERT_NO_FATAL_FAILURE(calibrateTheOnlySensor(p, mac));
    const int status = p.button(mac)->getCalibrationStatus();
    ASSERT_TRUE(readAll(working).contains(mac.toUtf8()));

    const struct {
      const char* what;
      std::function<void(QString*)> dismiss;
    } ways[] = {{"Escape", [](QString* title) { calib_test::escapeNextBox(title); }},
                {"closed", [](QString* title) {
                   calib_test::onNextModal<QMessageBox>([](QMessageBox* box) { box->close(); }, title);
                 }}};
    for (const auto& way : ways) {
      SCOPED_TRACE(way.what);
      FolderChooserWatch chooser;
      QString title;
      way.dismiss(&title);
      p.form()->open_toolButton->click();
      EXPECT_EQ(title, "Save Changes");
      EXPECT_EQ(chooser.shown, 0);
      EXPECT_TRUE(p.files()->isDirty());
      EXPECT_TRUE(p.calibrated().containsSensor(mac));
      EXPECT_EQ(p.button(mac)->getCalibrationStatus(), status);
      EXPECT_TRUE(readAll(working).contains(mac.toUtf8()));
      EXPECT_EQ(p.files()->getCurrentCalibrationDirectory(), page.dir);
    }

    QString title;
    calib_test::onNextModal<QMessageBox>([](QMessageBox* box) { box->close(); }, &title);
    EXPECT_TRUE(v.window->close());
    EXPECT_TRUE(v.window->arePluginsDestroyed());
    EXPECT_EQ(title, "Save Changes");
  }
  EXPECT_TRUE(readAll(working).contains(mac.toUtf8()));
  EXPECT_TRUE(readAll(page.dir + "/transform_alignment.xml").isEmpty());
  EXPECT_TRUE(CalibrationDirectory::hasUnacceptedWorkingCopy(page.dir));
}

// The reference sensor's cloud is drawn once it is picked, before another sensor is chosen.
TEST_F(CalibrationPage, TheReferenceCloudIsDrawnOnceItIsPicked) {
  StreamingPage page;
  const CalibrationFrameProbe& p = page.p;
  ASSERT_TRUE(waitUntil([&] { return p.step() == "waitForPrimary"; }));
  ASSERT_FALSE(p.clouds()->contains(kMacA));  // its cloud comes after the pick
  ASSERT_NO_FATAL_FAILURE(pick(p, kMacA));
  ASSERT_EQ(p.step(), "waitForSecondary");
  EXPECT_TRUE(waitUntil([&] { return p.viewer()->contains(kMacA.toStdString()); }));
  const QRgb reference = p.calibrated().getFusedCloudColour().rgb();
  EXPECT_TRUE(waitUntil([&] { return shownPixels(p, reference) > 100; }));
  EXPECT_EQ(p.step(), "waitForSecondary");
  EXPECT_TRUE(p.secondary().isEmpty());
  saveLook(page.v, page.v.frame(), "calibration_reference_picked.png");
}

// New, Open and Save stay where they are while the workflow's steps show and hide the buttons above them: at the
// choice of each sensor, in manual adjustment, while a refinement runs and after it.
TEST_F(CalibrationPage, FileButtonsKeepTheirPlaceBeforeDuringAndAfterARefinement) {
  StreamingPage page;
  Viewer& v = page.v;
  const CalibrationFrameProbe& p = page.p;
  auto places = [&] {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    QList<QRect> at;
    for (QWidget* b : {static_cast<QWidget*>(p.form()->new_dir_toolButton),
                       static_cast<QWidget*>(p.form()->open_toolButton),
                       static_cast<QWidget*>(p.form()->save_toolButton)}) {
      EXPECT_TRUE(b->isVisible()) << b->objectName().toStdString();
      at << QRect(b->mapTo(v.window.get(), QPoint()), b->size());
    }
    return at;
  };
  ASSERT_TRUE(waitUntil([&] { return p.step() == "waitForPrimary"; }));
  const QList<QRect> first = places();
  ASSERT_NO_FATAL_FAILURE(pick(p, kMacA));
  ASSERT_EQ(p.step(), "waitForSecondary");
  EXPECT_EQ(places(), first) << "reference picked";
  ASSERT_NO_FATAL_FAILURE(pick(p, kMacB));
  p.form()->next_button->click();
  ASSERT_EQ(p.step(), "manualAdjustmentMode");
  ASSERT_TRUE(waitUntil([&] { return p.clouds()->contains(kMacA) && p.clouds()->contains(kMacB); }));
  EXPECT_EQ(places(), first) << "manual adjustment";
  saveLook(v, v.frame(), "calibration_file_buttons_before_refinement.png");

  HeldRefinement held;
  held.holdOn(p);
  p.form()->refine_button->click();
  ASSERT_TRUE(p.refining());
  EXPECT_EQ(places(), first) << "refining";
  saveLook(v, v.frame(), "calibration_file_buttons_during_refinement.png");
  held.release();
  ASSERT_TRUE(refinementEnded(p));
  EXPECT_EQ(places(), first) << "refined";
  saveLook(v, v.frame(), "calibration_file_buttons_after_refinement.png");
  EXPECT_FALSE(p.files()->isDirty());  // nothing to ask when the viewer closes
}

// As in the demo: B stands where A does, and the user puts it 3 m and 5 degrees off by hand. A refinement from
// there finds no fit and says so, how far off and what to try; the pose stays and Undo stays as it was (off
// before any refinement; after one that moved B, still going back to where that one started). From near the
// truth the refinement moves B and turns Undo on.
TEST_F(CalibrationPage, ARefinementThatMovesNothingSaysWhyAndLeavesPoseAndUndo) {
  QTemporaryDir tmp;
  TwoSensors s(true);
  Viewer v;
  v.open();
  CalibrationFrameProbe p{v.frame()};
  v.plugin->selectedSensorsChanged(s.sensors);
  ASSERT_NO_FATAL_FAILURE(startCalibration(p, calibrationDir(tmp, "site")));
  ASSERT_NO_FATAL_FAILURE(toManualAdjustment(p));
  auto* m = p.manual();
  auto byHand = [&](double x, double yaw) {
    m->x_value->setValue(x);
    m->yaw_value->setValue(yaw);
    ASSERT_FLOAT_EQ(p.world()->getCloudToWorldTransform(kMacB).position.x(), float(x));
  };
  auto notice = [&]() -> QMessageBox* {
    for (QMessageBox* box : v.frame()->findChildren<QMessageBox*>(QStringLiteral("calibration_notice_box")))
      if (box->isVisible()) return box;
    return nullptr;
  };
  // Refine clicked; its end awaited. The notice it opened, or none.
  auto refine = [&]() -> QString {
    EXPECT_TRUE(p.form()->refine_button->isEnabled());
    QTest::mouseClick(p.form()->refine_button, Qt::LeftButton);
    EXPECT_TRUE(p.refining());
    EXPECT_TRUE(refinementEnded(p));
    QApplication::processEvents();
    QMessageBox* box = notice();
    if (!box) return QString();
    const QString text = box->text();
    box->grab().save(artefact("calibration_refinement_refused.png"));
    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    EXPECT_FALSE(notice());
    return text;
  };
  auto expectRefused = [&](const QString& text, float x) {
    std::printf("%s\n", text.toUtf8().constData());
    EXPECT_TRUE(text.contains("refused") || text.contains("no solution")) << text.toStdString();
    EXPECT_TRUE(text.contains("% of the points of \u201cside\u201d")) << text.toStdString();
    EXPECT_TRUE(text.contains(QRegularExpression("about [0-9.]+ m off"))) << text.toStdString();
    EXPECT_TRUE(text.contains("closer to the reference by hand")) << text.toStdString();
    // No axis is locked: nothing to unlock.
    EXPECT_TRUE(text.endsWith("a few degrees), then refine again.")) << text.toStdString();
    EXPECT_FALSE(text.contains("unlock")) << text.toStdString();
    EXPECT_FLOAT_EQ(p.world()->getCloudToWorldTransform(kMacB).position.x(), x);
    EXPECT_DOUBLE_EQ(m->x_value->value(), double(x));
    EXPECT_DOUBLE_EQ(m->yaw_value->value(), 5.0);
  };

  // Far off before any refinement: refused, Undo stays off.
  ASSERT_NO_FATAL_FAILURE(byHand(3.0, 5.0));
  EXPECT_FALSE(p.form()->undo_refine_button->isEnabled());
  ASSERT_NO_FATAL_FAILURE(expectRefused(refine(), 3.0f));
  EXPECT_FALSE(p.form()->undo_refine_button->isEnabled());
  saveLook(v, v.frame(), "calibration_refinement_refused_page.png");

  // Near: refined onto A's spot, Undo on.
  ASSERT_NO_FATAL_FAILURE(byHand(0.1, 1.0));
  EXPECT_TRUE(refine().isEmpty());
  const Eigen::Affine3f refined = solvane::poseToAffine3f(p.world()->getCloudToWorldTransform(kMacB));
  EXPECT_LT(refined.translation().norm(), 0.05f);
  EXPECT_LT(angleBetween(refined.linear(), Eigen::Matrix3f::Identity()), 0.5);
  EXPECT_TRUE(p.form()->undo_refine_button->isEnabled());

  // Far off again: refused, Undo stays on and still goes back to where the last refinement started.
  ASSERT_NO_FATAL_FAILURE(byHand(3.0, 5.0));
  ASSERT_NO_FATAL_FAILURE(expectRefused(refine(), 3.0f));
  ASSERT_TRUE(p.form()->undo_refine_button->isEnabled());
  QTest::mouseClick(p.form()->undo_refine_button, Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return p.step() == "manualAdjustmentMode"; }));
  EXPECT_DOUBLE_EQ(m->x_value->value(), 0.1);
  EXPECT_DOUBLE_EQ(m->yaw_value->value(), 1.0);
  EXPECT_FLOAT_EQ(p.world()->getCloudToWorldTransform(kMacB).position.x(), 0.1f);
  EXPECT_FALSE(p.form()->undo_refine_button->isEnabled());

  // With yaw locked, far off again: the box also offers to unlock axes.
  QTest::mouseClick(m->yaw_lock_icon, Qt::LeftButton);
  ASSERT_TRUE(m->yaw_lock_icon->isChecked());
  m->x_value->setValue(3.0);
  const QString locked = refine();
  std::printf("%s\n", locked.toUtf8().constData());
  EXPECT_TRUE(locked.contains("refused") || locked.contains("no solution")) << locked.toStdString();
  EXPECT_TRUE(locked.endsWith("a few degrees) or unlock more axes, then refine again.")) << locked.toStdString();
  EXPECT_FLOAT_EQ(p.world()->getCloudToWorldTransform(kMacB).position.x(), 3.0f);
}

// A refinement refused for a worse fit quotes both shares with as many decimals as it takes to tell them apart.
TEST_F(CalibrationPage, AWorseFitQuotesBothSharesSoThatTheyReadApart) {
  StreamingPage page;
  const CalibrationFrameProbe& p = page.p;
  ASSERT_NO_FATAL_FAILURE(toManualAdjustment(p));
  const struct {
    double after, before;
    const char *quotedAfter, *quotedBefore;
  } cases[] = {{0.80, 0.90, "80 %", "90 %"},
               {0.8951, 0.8974, "89.5 %", "89.7 %"},
               {0.89721, 0.89744, "89.72 %", "89.74 %"},
               {0.897211, 0.897218, "89.721 %", "89.722 %"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quotedAfter);
    p.refineWith([c](const solvane::calibration::RefinementInput& input, const std::function<bool()>&) {
      solvane::calibration::RefinementResult r;
      r.converged = true;
      r.verdict = solvane::calibration::RefinementVerdict::WorseFit;
      r.pose = r.found = input.poses.value(input.secondaryId);
      r.fit.fittingShare = c.after;
      r.fit.fittingShareBefore = c.before;
      return r;
    });
    p.form()->refine_button->click();
    ASSERT_TRUE(refinementEnded(p));
    QMessageBox* box = shownNotice(page.v.frame());
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->text().contains(QString("lays %1 of the points of").arg(c.quotedAfter)))
        << box->text().toStdString();
    EXPECT_TRUE(box->text().contains(QString("fewer than the %1 before").arg(c.quotedBefore)))
        << box->text().toStdString();
    box->close();
  }
}

// A refinement refused because the two sensors share too little says so: how many points both poses lay where
// the reference sees too, how many it takes, and that the pose is kept; pose and Undo stay.
TEST_F(CalibrationPage, ARefinementOfSensorsThatShareTooLittleSaysSoAndKeepsThePose) {
  StreamingPage page;
  const CalibrationFrameProbe& p = page.p;
  ASSERT_NO_FATAL_FAILURE(toManualAdjustment(p));
  p.manual()->x_value->setValue(0.2);
  const solvane::Pose before = p.world()->getCloudToWorldTransform(kMacB);
  p.refineWith([](const solvane::calibration::RefinementInput& input, const std::function<bool()>&) {
    solvane::calibration::RefinementResult r;
    r.converged = true;
    r.verdict = solvane::calibration::RefinementVerdict::SharedTooLittle;
    r.pose = input.poses.value(input.secondaryId);
    r.found = solvane::Pose(Eigen::Vector3f(1.5f, 0, 0), Eigen::Quaternionf::Identity(), 0);
    r.fit.points = 26000;
    r.fit.overlap = 306;
    r.fit.fittingShare = 0.93;
    r.fit.overlapBefore = 204;
    r.fit.overlapAtBoth = 153;
    return r;
  });
  p.form()->refine_button->click();
  ASSERT_TRUE(refinementEnded(p));
  QMessageBox* box = shownNotice(page.v.frame());
  ASSERT_TRUE(box);
  const QString text = box->text();
  std::printf("%s\n", text.toUtf8().constData());
  box->grab().save(artefact("calibration_refinement_shared_too_little.png"));
  EXPECT_TRUE(text.startsWith("The refinement was refused: \u201cside\u201d and the reference share too little to "
                              "judge it."))
      << text.toStdString();
  EXPECT_TRUE(text.contains("Only 153 points of \u201cside\u201d lie on surfaces the reference sees too, both at the "
                            "pose before the refinement and at its best match (200 needed): too few"))
      << text.toStdString();
  EXPECT_TRUE(text.contains("The pose is unchanged.")) << text.toStdString();
  QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
  EXPECT_TRUE(p.world()->getCloudToWorldTransform(kMacB) == before);
  EXPECT_DOUBLE_EQ(p.manual()->x_value->value(), 0.2);
  EXPECT_FALSE(p.form()->undo_refine_button->isEnabled());
}

// The sensors stand in a bare corridor whose ends no ring reaches (their clouds cast there: A where the page has
// it, B 25 cm and 3 degrees off its pose by hand): the ICP slides B along the corridor, and the page refuses that
// in a box that says what happened and which axis to lock; the pose and Undo stay.
TEST_F(CalibrationPage, ARefinementThatSlidesAlongAFeaturelessCorridorSaysWhichAxisToLock) {
  StreamingPage page({}, true);
  Viewer& v = page.v;
  const CalibrationFrameProbe& p = page.p;
  ASSERT_NO_FATAL_FAILURE(toManualAdjustment(p));
  p.manual()->x_value->setValue(3.0);
  p.manual()->y_value->setValue(0.5);
  ASSERT_FLOAT_EQ(p.world()->getCloudToWorldTransform(kMacB).position.x(), 3.0f);
  p.refineWith([](solvane::calibration::RefinementInput input, const std::function<bool()>& cancelled) {
    ray_cast::Scene corridor;
    corridor.boxes.push_back({{-400, -2, -1.5f}, {400, 2, 1.5f}, true});
    // As few rays as show the slide: a refinement's time grows with them.
    ray_cast::Sensor sensor;
    sensor.rings = 16;
    sensor.columns = 512;
    const Eigen::Affine3f handError = scanora_test::makePose(0.2f, -0.15f, 0.05f, 2.5f, 1.0f, -1.0f);
    for (auto it = input.poses.cbegin(); it != input.poses.cend(); ++it) {
      Eigen::Affine3f truth = solvane::poseToAffine3f(it.value());
      if (it.key() == input.secondaryId) truth = truth * handError.inverse();
      input.clouds.insert(it.key(), ray_cast::scan(corridor, sensor, truth));
    }
    return solvane::calibration::refineSecondaryPose(input, cancelled);
  });
  p.form()->refine_button->click();
  ASSERT_TRUE(refinementEnded(p));
  QApplication::processEvents();
  QMessageBox* box = nullptr;
  for (QMessageBox* b : v.frame()->findChildren<QMessageBox*>(QStringLiteral("calibration_notice_box")))
    if (b->isVisible()) box = b;
  ASSERT_TRUE(box);
  const QString text = box->text();
  std::printf("%s\n", text.toUtf8().constData());
  box->grab().save(artefact("calibration_refinement_slide_refused.png"));
  EXPECT_TRUE(text.contains("refused")) << text.toStdString();
  EXPECT_TRUE(text.contains(QRegularExpression("moved \u201cside\u201d [0-9.]+ m along a direction that nothing both "
                                               "sensors see fixes")))
      << text.toStdString();
  EXPECT_TRUE(text.contains("Lock x,")) << text.toStdString();
  QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
  EXPECT_FLOAT_EQ(p.world()->getCloudToWorldTransform(kMacB).position.x(), 3.0f);
  EXPECT_DOUBLE_EQ(p.manual()->x_value->value(), 3.0);
  EXPECT_FALSE(p.form()->undo_refine_button->isEnabled());

  // A sensor named with what looks like the text's own fields: the name is shown as it is, the slide once.
  const QString slide = QRegularExpression(QStringLiteral("moved \u201cside\u201d ([0-9.]+) m")).match(text).captured(1);
  ASSERT_FALSE(slide.isEmpty());
  page.s.sensors.value(kMacB)->setName(QStringLiteral("side %1 %2 %3"));
  p.form()->refine_button->click();
  ASSERT_TRUE(refinementEnded(p));
  QApplication::processEvents();
  box = nullptr;
  for (QMessageBox* b : v.frame()->findChildren<QMessageBox*>(QStringLiteral("calibration_notice_box")))
    if (b->isVisible()) box = b;
  ASSERT_TRUE(box);
  const QString named = box->text();
  EXPECT_TRUE(named.contains(QStringLiteral("moved \u201cside %1 %2 %3\u201d ") + slide + " m along"))
      << named.toStdString();
  EXPECT_EQ(named.count(slide + " m"), 1) << named.toStdString();
  EXPECT_TRUE(named.contains("Lock x,")) << named.toStdString();
  QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
}

// The side panel's controls keep their place on the screen through the page's states (no folder, a folder open
// in floor alignment, the calibration's choice of sensors), in both themes; a control a state hides leaves its
// place empty: no other control comes under the pointer there.
TEST_F(CalibrationPage, PanelControlsKeepTheirPlaceAndNoneTakesAHiddenOnesPlace) {
  QTemporaryDir tmp;
  QuietSensors quiet;
  quiet.add(QStringLiteral("00:1B:C5:0A:06:31"), "front");
  quiet.add(QStringLiteral("00:1B:C5:0A:06:32"), "side");
  Viewer v;
  v.open();
  CalibrationFrameProbe p{v.frame()};
  ASSERT_TRUE(p.f && waitUntil([&] { return p.f->isVisible(); }));
  v.plugin->selectedSensorsChanged(quiet.sensors);
  auto* f = p.form();
  const QList<QWidget*> controls{f->floor_alignment_field, f->calibration_field, f->enable_world_transform,
                                 f->calibration_play_toolButton, f->new_dir_toolButton, f->open_toolButton,
                                 f->save_toolButton, f->remove_sensor_toolButton, f->fusedPCL_coloring_toolButton};
  GlobalSettingsDialog* dialog = GlobalSettingsDialog::getGlobalSettingsDialog();
  // Per theme: each control's place where it shows, and what shows in each state.
  struct Look {
    QString state;
    QMap<QString, QRect> shown;
    QStringList hidden;
  };
  QMap<bool, QList<Look>> looks;
  auto look = [&](const char* state) {
    for (const bool daylight : {false, true}) {
      QMetaObject::invokeMethod(dialog, "dayLightModeSwitched", Q_ARG(bool, daylight));
      for (int i = 0; i < 5; ++i) QApplication::processEvents();
      Look l{QString::fromLatin1(state), {}, {}};
      for (QWidget* c : controls) {
        if (c->isVisible()) l.shown.insert(c->objectName(), QRect(c->mapToGlobal(QPoint()), c->size()));
        else l.hidden << c->objectName();
      }
      looks[daylight] << l;
      saveLook(v, v.frame(), qPrintable(QStringLiteral("calibration_panel_%1_%2.png")
                                            .arg(QString::fromLatin1(state), daylight ? "day" : "dark")));
    }
    QMetaObject::invokeMethod(dialog, "dayLightModeSwitched", Q_ARG(bool, false));
  };

  ASSERT_TRUE(waitUntil([&] { return p.step() == "waitForCalibrationFileSelected"; }));
  look("no_folder");
  ASSERT_TRUE(p.files()->directory()->openDirectory(calibrationDir(tmp, "site")));
  ASSERT_TRUE(waitUntil([&] { return p.active("floorAlignmentMode"); }));
  look("floor_alignment");
  QTest::mouseClick(f->calibration_field, Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return p.step() == "waitForPrimary"; }));
  look("calibration");
  QTest::mouseClick(f->floor_alignment_field, Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return p.active("floorAlignmentMode"); }));
  look("floor_alignment_again");

  for (const bool daylight : {false, true}) {
    SCOPED_TRACE(daylight ? "day-light" : "dark");
    QMap<QString, QRect> place;
    for (const Look& l : looks[daylight])
      for (auto it = l.shown.begin(); it != l.shown.end(); ++it) {
        if (!place.contains(it.key())) place.insert(it.key(), it.value());
        EXPECT_EQ(it.value(), place.value(it.key())) << it.key().toStdString() << " moved in " << l.state.toStdString();
      }
    for (const Look& l : looks[daylight])
      for (const QString& gone : l.hidden) {
        if (!place.contains(gone)) continue;
        for (auto it = l.shown.begin(); it != l.shown.end(); ++it)
          EXPECT_FALSE(it.value().intersects(place.value(gone)))
              << it.key().toStdString() << " takes the place of the hidden " << gone.toStdString() << " in "
              << l.state.toStdString();
      }
    // The file buttons were seen, and hidden in floor alignment; the step tabs only show with a folder.
    EXPECT_TRUE(looks[daylight][0].hidden.contains("calibration_field"));
    for (const char* name : {"new_dir_toolButton", "open_toolButton", "save_toolButton"}) {
      EXPECT_TRUE(place.contains(name)) << name;
      EXPECT_TRUE(looks[daylight][1].hidden.contains(name)) << name;
    }
  }
}

// These two quit with no application loop running: a dialog's exec() then returns at once until the
// application's loop runs again, so tests that answer dialogs outside that loop come before them.
TEST_F(CalibrationPage, LongRunningTaskFollowsRefinementAlsoWhenItFailsAndAQuitWaitsForItsEnd) {
  QTemporaryDir tmp;
  TwoSensors s;
  QuietSensors quiet;
  quiet.add(QStringLiteral("00:1B:C5:0A:06:03"), QStringLiteral("line"));
  SensorList all = s.sensors;
  for (auto it = quiet.sensors.constBegin(); it != quiet.sensors.constEnd(); ++it) all.insert(it.key(), it.value());
  Viewer v;
  v.open();
  CalibrationFrameProbe p{v.frame()};
  v.plugin->selectedSensorsChanged(all);
  startCalibration(p, calibrationDir(tmp, "site"));
  ASSERT_NO_FATAL_FAILURE(pick(p, kMacA));
  ASSERT_EQ(p.step(), "waitForSecondary");

  // A secondary whose cloud has no usable normals: the refinement fails, says so, and lets go.
  const QString line = QStringLiteral("00:1B:C5:0A:06:03");
  p.button(line)->click();
  p.form()->next_button->click();
  ASSERT_EQ(p.step(), "manualAdjustmentMode");
  p.clouds()->insert(line, lineCloud());
  ASSERT_TRUE(waitUntil([&] { return p.clouds()->contains(kMacA); }));
  const Pose before = p.world()->getCloudToWorldTransform(line);
  p.form()->refine_button->click();
  EXPECT_TRUE(v.window->property("long_running_task").toBool());
  ASSERT_TRUE(refinementEnded(p));
  EXPECT_FALSE(v.window->property("long_running_task").toBool());
  auto* box = v.frame()->findChild<QMessageBox*>(QStringLiteral("calibration_failure_box"));
  ASSERT_TRUE(box);
  EXPECT_EQ(box->windowTitle(), "Refinement Failed");
  EXPECT_TRUE(box->text().contains("normals")) << box->text().toStdString();
  box->close();
  EXPECT_TRUE(p.world()->getCloudToWorldTransform(line) == before);
  EXPECT_TRUE(p.form()->accept_button->isEnabled());

  // A quit asked for during a refinement happens when it ends.
  p.form()->back_button->click();
  ASSERT_EQ(p.step(), "waitForSecondary");
  ASSERT_NO_FATAL_FAILURE(pick(p, kMacB));
  p.form()->next_button->click();
  // A cloud of B's own, so that the step does not wait for B's stream (slow on a loaded machine).
  p.clouds()->insert(kMacB, calib_test::gridCloud(64, 16));
  p.form()->refine_button->click();
  EXPECT_FALSE(v.window->close());  // refused while the refinement runs
  EXPECT_TRUE(v.window->isVisible());
  EXPECT_TRUE(v.window->property("app_quit").toBool());
  p.waitForRefinementWorkers();
  ASSERT_TRUE(waitUntil([&] { return !v.window->isVisible(); }));
  EXPECT_TRUE(v.window->arePluginsDestroyed());
  EXPECT_FALSE(v.window->property("long_running_task").toBool());
}

// A close refused while the refinement runs, then a playback switch before it ends: the page leaves the
// refinement at once and the viewer closes from its event loop, after the switch is done with the page. Every
// plug-in is shut down, and the page leaves nothing of its own behind.
TEST_F(CalibrationPage, APlaybackSwitchAfterARefusedCloseClosesTheViewerCleanly) {
  ASSERT_TRUE(QFileInfo::exists(notingPlugin())) << notingPlugin().toStdString();
  QTemporaryDir tmp;
  TwoSensors s;
  Viewer v({notingPlugin()});
  QObject* other = nullptr;
  for (ScanoraPluginInterface* p : v.plugins->uiPlugins)
    if (p->getID() == QLatin1String("test_ui_plugin")) other = dynamic_cast<QObject*>(p);
  ASSERT_TRUE(other);
  v.open();
  CalibrationFrameProbe p{v.frame()};
  v.plugin->selectedSensorsChanged(s.sensors);
  startCalibration(p, calibrationDir(tmp, "site"));
  toManualAdjustment(p);
  const QPointer<multi_lidar_calibrator_frame> page(v.frame());
  const QPointer<ViewControlButton> viewControls(p.viewControls());
  ASSERT_TRUE(viewControls);

  HeldRefinement held;
  held.holdOn(p);
  p.form()->refine_button->click();
  ASSERT_TRUE(p.refining());
  EXPECT_FALSE(v.window->close());  // refused while the refinement runs
  // Posted before the switch: handled once the switch is done, while the left refinement's worker still runs.
  bool handled = false, workerRunning = false;
  QTimer::singleShot(0, qApp, [&] {
    handled = true;
    workerRunning = page && CalibrationFrameProbe{page}.refinementFinishing();
    held.release();
  });
  const PlaybackModel::PlaybackMode playback = PlaybackModel::PLAYBACK;
  emitFromPlugin(v.plugin, "playbackModeChanged", Q_ARG(PlaybackModel::PlaybackMode, playback));
  // The switch went through on a living page.
  ASSERT_TRUE(page);
  EXPECT_FALSE(p.refining());
  EXPECT_FALSE(v.window->property("long_running_task").toBool());
  ASSERT_TRUE(waitUntil([&] { return handled; }));
  EXPECT_TRUE(workerRunning) << "the switch waited for the left refinement's worker";

  if (page) CalibrationFrameProbe{page}.waitForRefinementWorkers();
  ASSERT_TRUE(waitUntil([&] { return !v.window->isVisible(); }));
  EXPECT_TRUE(v.window->arePluginsDestroyed());
  EXPECT_TRUE(other->property("calls").toStringList().contains("destroy"));
  EXPECT_FALSE(page);
  EXPECT_FALSE(viewControls);
}

namespace {

// In the next modal dialog of type W: lets the held refinement go, and once its end has been handled (and what
// that posted has had its turn in the dialog's loop) dismisses the dialog with its own buttons.
template <typename W>
void endRefinementUnder(HeldRefinement* held, QWidget* window, std::function<void(W*)> dismiss,
                        QString* title = nullptr) {
  calib_test::onNextModal<W>(
      [held, window, dismiss](W* dialog) {
        held->release();
        const QPointer<W> d(dialog);
        auto* poll = new QTimer;
        poll->setInterval(10);
        QObject::connect(poll, &QTimer::timeout, [poll, window, d, dismiss] {
          if (window->property("long_running_task").toBool()) return;
          poll->stop();
          poll->deleteLater();
          QTimer::singleShot(0, qApp, [d, dismiss] {
            if (d) dismiss(d);
          });
        });
        poll->start();
      },
      title);
}

void cancelFolderChooser(QFileDialog* d) {
  d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
}

// The viewer as a dialog sees it while open (see()), and once the application's own loop, which the viewer's close
// ends, has run: closed after the dialog, not under it.
struct ClosesAfterTheDialog {
  const Viewer& v;
  const QPointer<multi_lidar_calibrator_frame> frame{v.frame()};
  bool pageUnderDialog = false, viewerOpenUnderDialog = false;

  void see() {
    pageUnderDialog = bool(frame);
    viewerOpenUnderDialog = v.window->isVisible();
  }
  void runAndCheck() const {
    bool outOfTime = false;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [&] {
      outOfTime = true;
      QCoreApplication::exit(1);
    });
    // Bounded once the refinement's workers have ended, however long they took: what is left is the page's own.
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
      if (frame && CalibrationFrameProbe{frame}.refinementWorking()) return;
      watch.stop();
      limit.start(20000);
    });
    watch.start();
    QApplication::exec();
    EXPECT_FALSE(outOfTime) << "the viewer did not close";
    EXPECT_TRUE(pageUnderDialog);
    EXPECT_TRUE(viewerOpenUnderDialog);
    EXPECT_FALSE(v.window->isVisible());
    EXPECT_TRUE(v.window->arePluginsDestroyed());
    EXPECT_FALSE(frame);
  }
};

// A close refused while the page's refinement runs; the refinement is held until a dialog lets it go.
void refineAndRefuseAClose(const Viewer& v, const CalibrationFrameProbe& p, HeldRefinement* held) {
  held->holdOn(p);
  p.form()->refine_button->click();
  ASSERT_TRUE(p.refining());
  EXPECT_FALSE(v.window->close());  // refused while the refinement runs
}

}  // namespace

// A close refused while the refinement runs, then Open: the refinement ends while the page's folder chooser, or
// its question about unsaved changes, is open. The viewer closes once they are gone, not under them. Run in the
// application's own loop, which the close ends.
TEST_F(CalibrationPage, ARefinementEndingUnderOneOfThePagesDialogsClosesTheViewerAfterIt) {
  for (const bool unsaved : {false, true}) {
    SCOPED_TRACE(unsaved ? "the question about unsaved changes" : "the folder chooser");
    StreamingPage page;
    Viewer& v = page.v;
    const CalibrationFrameProbe& p = page.p;
    toManualAdjustment(p);
    if (unsaved) {
      p.form()->accept_button->click();
      ASSERT_TRUE(waitUntil([&] { return p.calibrated().containsSensor(kMacB) && p.step() == "waitForSecondary"; }));
      ASSERT_TRUE(p.files()->isDirty());
      ASSERT_NO_FATAL_FAILURE(pick(p, kMacB));
      p.form()->next_button->click();
      ASSERT_EQ(p.step(), "manualAdjustmentMode");
    }
    ClosesAfterTheDialog viewer{v};
    HeldRefinement held;
    ASSERT_NO_FATAL_FAILURE(refineAndRefuseAClose(v, p, &held));

    QString asked;
    if (unsaved) {
      endRefinementUnder<QMessageBox>(
          &held, v.window.get(),
          [&](QMessageBox* box) {
            viewer.see();
            box->button(QMessageBox::No)->click();
          },
          &asked);
      calib_test::onNextModal<QFileDialog>(cancelFolderChooser);
    } else {
      endRefinementUnder<QFileDialog>(&held, v.window.get(), [&](QFileDialog* d) {
        viewer.see();
        cancelFolderChooser(d);
      });
    }
    QTimer::singleShot(0, p.form()->open_toolButton, &QToolButton::click);
    viewer.runAndCheck();
    if (unsaved) {
      EXPECT_EQ(asked, "Save Changes");
    }
  }
}

// The same with the page's playback toolbar, whose folder button a refinement leaves enabled: its folder chooser,
// or the "Invalid Directory" box an empty folder brings, is open while the refinement ends.
TEST_F(CalibrationPage, ARefinementEndingUnderTheToolbarsFolderChooserOrItsBoxClosesTheViewerAfterIt) {
  for (const bool emptyFolder : {false, true}) {
    SCOPED_TRACE(emptyFolder ? "the Invalid Directory box" : "the folder chooser");
    StreamingPage page;
    Viewer& v = page.v;
    const CalibrationFrameProbe& p = page.p;
    toManualAdjustment(p);
    auto* folderButton = v.frame()->findChild<QAbstractButton*>(QStringLiteral("fileBrowser_button"));
    ASSERT_TRUE(folderButton);
    ClosesAfterTheDialog viewer{v};
    HeldRefinement held;
    ASSERT_NO_FATAL_FAILURE(refineAndRefuseAClose(v, p, &held));
    ASSERT_TRUE(folderButton->isEnabled());

    QString title;
    if (emptyFolder) {
      const QString empty = calibrationDir(page.tmp, "no_recordings");
      calib_test::chooseInNextFolderDialog(empty);
      endRefinementUnder<QMessageBox>(
          &held, v.window.get(),
          [&](QMessageBox* box) {
            viewer.see();
            box->grab().save(artefact("calibration_close_waits_for_toolbar_box.png"));
            box->button(QMessageBox::Ok)->click();
          },
          &title);
    } else {
      endRefinementUnder<QFileDialog>(&held, v.window.get(), [&](QFileDialog* d) {
        viewer.see();
        cancelFolderChooser(d);
      });
    }
    QTimer::singleShot(0, folderButton, &QAbstractButton::click);
    viewer.runAndCheck();
    if (emptyFolder) {
      EXPECT_EQ(title, "Invalid Directory");
    }
  }
}

// After a refused close the user goes on to another page: the alert page's warning box is open while the
// refinement ends. The viewer waits for it, then closes.
TEST_F(CalibrationPage, ARefinementEndingUnderAnotherPagesBoxClosesTheViewerAfterIt) {
  ASSERT_TRUE(QFileInfo::exists(alertPlugin())) << alertPlugin().toStdString();
  StreamingPage page({alertPlugin()});
  Viewer& v = page.v;
  const CalibrationFrameProbe& p = page.p;
  toManualAdjustment(p);
  ScanoraPluginInterface* alert = nullptr;
  for (ScanoraPluginInterface* plugin : v.plugins->uiPlugins)
    if (plugin->getID() == QLatin1String("ScanoraPluginAlert")) alert = plugin;
  ASSERT_TRUE(alert);
  ClosesAfterTheDialog viewer{v};
  HeldRefinement held;
  ASSERT_NO_FATAL_FAILURE(refineAndRefuseAClose(v, p, &held));

  // The page buttons are usable once the start-up network search has ended.
  QAbstractButton* alertButton = v.window->frames().at("ScanoraPluginAlert").button;
  ASSERT_TRUE(waitUntil([&] { return alertButton->isEnabled(); }));
  alertButton->click();
  QWidget* panel = nullptr;
  for (QWidget* w : alert->getWindow()->findChildren<QWidget*>())
    if (QLatin1String(w->metaObject()->className()) == QLatin1String("AlertControlWidget")) panel = w;
  ASSERT_TRUE(panel);
  ASSERT_TRUE(waitUntil([&] { return panel->isVisible(); }));
  const QPointer<QWidget> alertPage(alert->getWindow());
  QString text;
  bool alertPageUnderBox = false;
  endRefinementUnder<QMessageBox>(&held, v.window.get(), [&](QMessageBox* box) {
    text = box->informativeText();
    viewer.see();
    alertPageUnderBox = bool(alertPage);
    box->buttons().first()->click();
  });
  // The alert page's own refusal while a zone is being added.
  QTimer::singleShot(0, panel, [panel] { QMetaObject::invokeMethod(panel, "showWarningDialogPopup"); });
  viewer.runAndCheck();
  EXPECT_EQ(text, "This operation is unavailable while adding a zone.");
  EXPECT_TRUE(alertPageUnderBox);
}
