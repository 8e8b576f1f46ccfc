// The alert plug-in as the viewer's plug-in host loads it: its identity, style sheets and theme switch, and the
// whole road against the fake sensor and alert_server_host on 127.0.8.2: the API version, a download of the
// host's zones, a zone drawn and uploaded (the host's settings file then holds it), and monitor mode colouring
// the zones from the host's violations as the fake scene's box moves through them (a saved PNG, checked). The
// same road from the demo (scripts/demo on 127.0.36.N), with this test as its viewer.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLabel>
#include <QPointer>
#include <QWindow>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <vtkActor2DCollection.h>
#include <vtkCaptionActor2D.h>
#include <vtkCommand.h>
#include <vtkRenderWindow.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderer.h>
#include <vtkRendererCollection.h>


#include <memory>

#include "QVTKOpenGLNativeWidget.h"
#include "alert_server/alert_settings_converter.h"
#include "app/main_window.h"
#include "app/plugin_manager.h"
#include "components/sensor/sensor.h"
#include "components/view/global_settings_dialog.h"
#include "components/view/playback_controls.h"
#include "components/view/scanora_plugin_interface.h"
#include "components/view/sensor_list.h"
#include "components/view/style_manager.h"
#include "components/view/view_utility.h"
#include "platform/settings_manager/settings_manager.h"
#include "plugins/alert/tests/alert_test_util.h"
#include "plugins/alert/tests/zone_api_peer.h"
#include "tools/fake_sensor/fake_sensor.h"

using namespace alert_test;
using detection::ZoneDetector;
using detection::ZoneDetectorSettings;

namespace {

const char* const kAddress = "127.0.8.2";

ScanoraPluginInterface* alertPlugin() {
  static PluginManager* host = [] {
    auto* h = new PluginManager(qEnvironmentVariable("SCANORA_BINARY_DIR"));
    h->loadPlugins();
    return h;
  }();
  for (ScanoraPluginInterface* p : host->uiPlugins)
    if (p->getID() == "ScanoraPluginAlert") return p;
  return nullptr;
}

// The plug-in's frame, created once.
QWidget* alertFrame() {
  ScanoraPluginInterface* plugin = alertPlugin();
  if (!plugin) return nullptr;
  if (!plugin->enabled()) {
    plugin->init();
    plugin->setStyleManager(StyleManager());
  }
  for (QWidget* w : plugin->getWindow()->findChildren<QWidget*>())
    if (QString(w->metaObject()->className()) == "AlertFrame") return w;
  return nullptr;
}

QString resourceText(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QString();
}

// Flips the global settings dialog's day-light switch as the user does.
void switchDayLight() {
  auto* toggle = GlobalSettingsDialog::getGlobalSettingsDialog()->findChild<QAbstractButton*>("daylight_switch");
  ASSERT_NE(toggle, nullptr);
  toggle->click();
}

QString programSheet(bool day) {
  return resourceText(qEnvironmentVariable("SCANORA_SOURCE_DIR") + "/app/resources/qss/" +
                      (day ? "scanora_day_light_mode_on.qss" : "scanora.qss"));
}

template <class T>
T* child(QWidget* root, const QString& name) {
  return root->findChild<T*>(name);
}

// The alert page's 3-D view, clicked and looked at as a user does.
struct AlertView {
  explicit AlertView(QWidget* frame) : widget(qobject_cast<QVTKOpenGLNativeWidget*>(child<QWidget>(frame, "AlertVTK"))) {
    if (!widget) return;
    renderer = widget->renderWindow()->GetRenderers()->GetFirstRenderer();
    interactor = widget->renderWindow()->GetInteractor();
  }
  void at(double x, double y, unsigned long id) {
    int d[2];
    display(x, y, 0, d);
    interactor->SetEventInformation(d[0], d[1], 0, 0);
    interactor->InvokeEvent(id);
  }
  void click(double x, double y) {
    at(x, y, vtkCommand::MouseMoveEvent);
    at(x, y, vtkCommand::LeftButtonPressEvent);
    at(x, y, vtkCommand::LeftButtonReleaseEvent);
  }
  void display(double x, double y, double z, int* out) {
    renderer->SetWorldPoint(x, y, z, 1);
    renderer->WorldToDisplay();
    out[0] = int(std::lround(renderer->GetDisplayPoint()[0]));
    out[1] = int(std::lround(renderer->GetDisplayPoint()[1]));
  }
  // Share of the pixels inside the zone (x0, y0)-(x1, y1) whose colour is red (the zone violated) or blue (clear),
  // as opposed to the grey of a zone no result has coloured yet.
  double share(const QImage& image, double x0, double y0, double x1, double y1, bool red) {
    int lo[2], hi[2];
    display(x0, y0, 1, lo);
    display(x1, y1, 1, hi);
    int hits = 0, all = 0;
    for (int x = std::min(lo[0], hi[0]) + 3; x < std::max(lo[0], hi[0]) - 3; ++x)
      for (int y = std::min(lo[1], hi[1]) + 3; y < std::max(lo[1], hi[1]) - 3; ++y) {
        const QColor c = image.pixelColor(x, image.height() - 1 - y);
        ++all;
        hits += red ? (c.red() > 40 && c.red() > 2 * c.blue()) : (c.blue() > 40 && c.blue() > 2 * c.red());
      }
    return all ? double(hits) / all : 0.0;
  }
  QImage picture() { return utility::grabRenderWindow(widget->renderWindow()); }

  QVTKOpenGLNativeWidget* widget;
  vtkRenderer* renderer = nullptr;
  vtkRenderWindowInteractor* interactor = nullptr;
};

// The shown field row whose name button reads `name`.
QWidget* fieldRowNamed(QWidget* frame, const QString& name) {
  for (auto* row : frame->findChildren<QWidget*>("BrellinEvaluationFieldWidget"))
    for (auto* b : row->findChildren<QPushButton*>())
      if (b->text() == name && row->isVisible()) return row;
  return nullptr;
}

// Draws a rectangle zone in the field row's add row: the rectangle tool, then two corners in the view.
void drawRectangle(QWidget* row, AlertView& view, double x0, double y0, double x1, double y1) {
  QToolButton* rect = nullptr;
  for (auto* add : row->findChildren<QWidget*>("add_zone_widget"))
    for (auto* b : add->findChildren<QToolButton*>("action_rect_button"))
      if (add->isVisible()) rect = b;
  ASSERT_NE(rect, nullptr);
  rect->click();
  view.click(x0, y0);
  view.click(x1, y1);
  pump(200);
}

}  // namespace

TEST(AlertPlugin, IdentityAndFrame) {
  ScanoraPluginInterface* plugin = alertPlugin();
  ASSERT_NE(plugin, nullptr) << "no alert plug-in in " << qPrintable(qEnvironmentVariable("SCANORA_BINARY_DIR"));
  EXPECT_EQ(plugin->getVersion(), "0.1.0");
  EXPECT_EQ(plugin->getDisplayName(), "Alert");
  if (!plugin->enabled()) {
    EXPECT_FALSE(plugin->start());
  }
  QWidget* frame = alertFrame();
  ASSERT_NE(frame, nullptr);
  EXPECT_TRUE(plugin->enabled());
  EXPECT_TRUE(plugin->start());
  EXPECT_TRUE(plugin->stop());

  auto* object = dynamic_cast<QObject*>(plugin);
  ASSERT_NE(object, nullptr);
  QSignalSpy settings(object, SIGNAL(globalSettingsChanged(QString, QString, QString)));
  plugin->globalSettingsChanged("a", "b", "c");
  ASSERT_EQ(settings.count(), 1);
  EXPECT_EQ(settings.at(0).at(2).toString(), "c");
}

TEST(AlertPlugin, StyleSheetsOfBothThemes) {
  QWidget* frame = alertFrame();
  ASSERT_NE(frame, nullptr);
  QWidget* panel = child<QWidget>(frame, "alert_control_widget");
  ASSERT_NE(panel, nullptr);
  const QString dark = resourceText(":/qss/alert_plugin.qss");
  const QString day = resourceText(":/qss/alert_day_light_mode_on.qss");
  ASSERT_FALSE(dark.isEmpty());
  ASSERT_FALSE(day.isEmpty());
  EXPECT_EQ(frame->styleSheet().isEmpty(), false);
  EXPECT_EQ(panel->styleSheet(), dark);

  auto* dialog = GlobalSettingsDialog::getGlobalSettingsDialog();
  switchDayLight();
  ASSERT_TRUE(dialog->isDayLightModeOn());
  EXPECT_EQ(panel->styleSheet(), day);
  switchDayLight();
  EXPECT_EQ(panel->styleSheet(), dark);

  // A sheet beside the program wins over the compiled-in one, up to its first zero byte; a directory of that
  // name does not.
  const QString qssDir = QCoreApplication::applicationDirPath() + "/qss";
  QDir().mkpath(qssDir);
  {
    QFile file(qssDir + "/alert_plugin.qss");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray("QWidget { color: red; }\0QWidget { color: blue; }", 48));
  }
  emit dialog->dayLightModeSwitched(false);
  EXPECT_EQ(panel->styleSheet(), "QWidget { color: red; }");
  QFile::remove(qssDir + "/alert_plugin.qss");
  QDir().mkpath(qssDir + "/alert_plugin.qss");
  emit dialog->dayLightModeSwitched(false);
  EXPECT_EQ(panel->styleSheet(), dark);
  QDir(qssDir).removeRecursively();
}

// Both sheets style the same selectors, and every picture they name is in the plug-in's resources.
TEST(AlertPlugin, SheetsOfBothThemesMatchAndTheirPicturesExist) {
  ASSERT_NE(alertPlugin(), nullptr);
  const QString dark = resourceText(":/qss/alert_plugin.qss");
  const QString day = resourceText(":/qss/alert_day_light_mode_on.qss");
  auto selectors = [](const QString& sheet) {
    QSet<QString> out;
    for (const QString& line : sheet.split('\n', Qt::SkipEmptyParts)) out.insert(line.section('{', 0, 0).trimmed());
    return out;
  };
  const QSet<QString> darkSelectors = selectors(dark), daySelectors = selectors(day);
  for (const QString& s : daySelectors) EXPECT_TRUE(darkSelectors.contains(s)) << qPrintable(s);
  for (const QString& s : darkSelectors) {
    if (s.contains("midLineWidth=\"0\"")) continue;  // the dark theme's own
    EXPECT_TRUE(daySelectors.contains(s)) << qPrintable(s);
  }
  const QRegularExpression url(QStringLiteral("url\\((:/[^)]+)\\)"));
  int pictures = 0;
  for (const QString& sheet : {dark, day}) {
    auto m = url.globalMatch(sheet);
    while (m.hasNext()) {
      const QString path = m.next().captured(1);
      if (path.startsWith(":/images/")) continue;  // the program's own pictures
      EXPECT_TRUE(QFile::exists(path)) << qPrintable(path);
      ++pictures;
    }
  }
  EXPECT_GT(pictures, 20);
  EXPECT_TRUE(dark.contains(":/icons/icon-open.svg"));
  EXPECT_TRUE(day.contains(":/icons/day_light_mode_on/icon-open.svg"));
}

namespace {

// alert_server_host serving the zone APIs of a Crest Span on `address` (its sensor there, or not), its settings in
// `settings`; started once its topic API listens.
void startHost(QProcess& host, const QString& address, const QString& settings) {
  host.setProcessChannelMode(QProcess::MergedChannels);
  host.start(qEnvironmentVariable("ALERT_SERVER_HOST"),
             {"--sensor", address, "--sensor-port", "4141", "--listen-address", address, "--arventa-port", "4142",
              "--json-port", "4143", "--settings", settings, "--model", "Crest Span"});
  ASSERT_TRUE(host.waitForStarted());
  QByteArray output;
  ASSERT_TRUE(waitUntil(
      [&] {
        output += host.readAll();
        return output.contains("topic API on");
      },
      15000))
      << output.constData();
}

}  // namespace

// The plug-in's page in the program's dark sheet, as the roads below use it.
class AlertPage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveDisplay()) GTEST_SKIP() << "needs a display (run under xvfb-run -a)";
    plugin = alertPlugin();
    frame = alertFrame();
    ASSERT_NE(frame, nullptr);
    window = plugin->getWindow();
    qApp->setStyleSheet(programSheet(false));
  }
  ScanoraPluginInterface* plugin = nullptr;
  QWidget* frame = nullptr;
  QWidget* window = nullptr;
};

TEST_F(AlertPage, WholeRoadAgainstTheAlertServerHost) {
  window->resize(1280, 820);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  plugin->start();

  // The sensor side: the fake sensor and the alert server program on the same address.
  scanora::fake::FakeSensorOptions o;
  o.address = kAddress;
  o.model = "Crest";
  o.partNumber = "Crest Span";
  o.mac = "00:1B:C5:0A:08:02";
  o.firingsPerRevolution = 520;
  scanora::fake::FakeSensor fake(o);
  fake.start();

  QTemporaryDir dir;
  const ZoneDetectorSettings limits{8, 128, 32, 1000};
  const QString hostSettings = dir.filePath("host_zones.json");
  {
    ZoneDetector zones(limits);
    zones.setEvaluationField(field("Dock", 128, {rectangleZone("Box path", -2, 2.2, 2, 3.8, -1.5, 0.5)}), 0);
    zones.setDebounceTime(std::chrono::milliseconds(0));
    solvane::SettingsManager settings;
    zones.save(settings, ZoneDetector::currentAPIVersion());
    solvane::vigil::AlertSettingsConverter::optimizeJson(settings);
    ASSERT_TRUE(settings.saveJSON(hostSettings.toStdString()));
  }
  QProcess host;
  ASSERT_NO_FATAL_FAILURE(startHost(host, kAddress, hostSettings));

  // The viewer side: a selected sensor with the zone software, chosen in the toolbar.
  QNetworkAccessManager network;
  QString mac = QString::fromStdString(o.mac);
  QSharedPointer<Sensor> sensor(new Sensor(mac, &network, SensorTypes::CREST, 0, "front", true, false, kAddress, ""));
  sensor->setPartNumber("Crest Span");
  sensor->startConnect();
  plugin->selectedSensorsChanged(SensorList{{mac, sensor}});
  QPushButton* sensorButton = nullptr;
  for (auto* b : window->findChildren<QPushButton*>())
    if (b->text() == "front") sensorButton = b;
  ASSERT_NE(sensorButton, nullptr);
  if (!sensorButton->isChecked()) sensorButton->click();
  ASSERT_TRUE(waitUntil([&] { return frame->property("sensorVersion").toString() == "2.0"; }, 20000));
  ASSERT_TRUE(waitUntil([&] { return frame->property("connectedToServer").toBool(); }));
  for (QWidget* w : QApplication::topLevelWidgets())  // the version popup, if it came up
    if (auto* box = qobject_cast<QMessageBox*>(w)) box->hide();

  // Download the host's zones, once the configuration the page asks for by itself is shown (its answer would
  // otherwise come in the middle of the download's question).
  ASSERT_TRUE(waitUntil([&] { return !frame->property("zonesRequested").toBool(); }));
  auto* download = child<QPushButton>(frame, "download_PB");
  ASSERT_NE(download, nullptr);
  ASSERT_TRUE(download->isEnabled());
  {
    BoxAnswerer answer("Ok");
    download->click();
    pump(200);
  }
  // The download's answer shown: rows found before it are the ones it replaces.
  ASSERT_TRUE(waitUntil([&] { return !frame->property("zonesRequested").toBool(); }));
  // The rows it replaced are gone before a row is looked for.
  QCoreApplication::sendPostedEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QWidget* dockRow = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (dockRow = fieldRowNamed(frame, "Dock")) != nullptr; }));

  // Draw a second zone in that field: its row is open (the download's first field), so a rectangle is chosen in
  // its add row, then two clicks in the view.
  bool addRowShown = false;
  for (auto* add : dockRow->findChildren<QWidget*>("add_zone_widget")) addRowShown = addRowShown || add->isVisible();
  ASSERT_TRUE(addRowShown);
  AlertView view(frame);
  ASSERT_NE(view.widget, nullptr);
  drawRectangle(dockRow, view, -6, -4, -3, -2);
  ASSERT_TRUE(frame->property("zonesModified").toBool());
  window->grab().save(artefact("alert_configure_dark.png"));
  qApp->setStyleSheet(programSheet(true));
  switchDayLight();
  pump(100);
  window->grab().save(artefact("alert_configure_day.png"));
  qApp->setStyleSheet(programSheet(false));
  switchDayLight();
  pump(100);

  // Upload: the host's settings file then holds the drawn zone.
  {
    BoxAnswerer answer("Ok");
    child<QPushButton>(frame, "upload_PB")->click();
    pump(200);
  }
  ASSERT_TRUE(waitUntil([&] { return resourceText(hostSettings).contains("Zone0:1"); }, 10000))
      << qPrintable(resourceText(hostSettings));
  EXPECT_TRUE(resourceText(hostSettings).contains("Box path"));
  // The page says so, from what the host holds afterwards.
  QMessageBox* uploaded = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    uploaded = frame->findChild<QMessageBox*>("upload_note");
    return uploaded && uploaded->isVisible();
  }));
  EXPECT_TRUE(uploaded->text().contains("took the configuration")) << qPrintable(uploaded->text());
  uploaded->hide();

  // Monitor mode: the host's violations colour the zones as the box passes.
  auto* mode = child<QComboBox>(frame, "mode_select_combo_box");
  ASSERT_NE(mode, nullptr);
  mode->setCurrentIndex(1);
  auto boxPath = [&](const QImage& image) { return view.share(image, -2, 2.2, 2, 3.8, true); };
  // The drawn zone lies away from the box's path: the sensor reports it clear, which only monitor mode shows
  // (the last acceptance in configure mode left it grey).
  auto drawnClear = [&](const QImage& image) { return view.share(image, -6, -4, -3, -2, false); };
  QImage picture;
  ASSERT_TRUE(waitUntil(
      [&] {
        picture = view.picture();
        return boxPath(picture) > 0.5 && drawnClear(picture) > 0.5;
      },
      30000));
  const QString png = artefact("alert_monitor_violated.png");
  ASSERT_TRUE(picture.save(png));
  EXPECT_GT(boxPath(QImage(png)), 0.5);  // the saved picture shows the violated zone and the clear one
  EXPECT_GT(drawnClear(QImage(png)), 0.5);
  window->grab().save(artefact("alert_monitor_window.png"));

  mode->setCurrentIndex(0);
  sensor->doDisconnect(false);
  host.terminate();
  host.waitForFinished(5000);
}

// The demo as `scripts/run --demo` starts it (on 127.0.36.N), with a stand-in for the viewer program that reports
// the demo's home directory and waits; this test is the viewer. Its alert-capable sensor is the only one the alert
// page lists, and opening the page connects to its zone software with no user input; a zone drawn over the box's
// path and uploaded is in the host's settings file, and monitoring turns it red when the box enters.
TEST_F(AlertPage, TheDemosAlertSensorReachesThePage) {
  window->hide();
  plugin->selectedSensorsChanged(SensorList{});

  // A build directory with the demo's programs and the stand-in viewer.
  QTemporaryDir build;
  ASSERT_TRUE(QDir(build.path()).mkdir("bin"));
  for (const char* tool : {"FAKE_SENSOR", "RECORD_SENSORS", "ALERT_SERVER_HOST"}) {
    const QString target = qEnvironmentVariable(tool);
    ASSERT_TRUE(QFile::link(target, build.filePath("bin/" + QFileInfo(target).fileName()))) << tool;
  }
  {
    QFile viewer(build.filePath("bin/scanora"));
    ASSERT_TRUE(viewer.open(QIODevice::WriteOnly));
    viewer.write("#!/bin/sh\necho \"viewer home: $HOME\"\nexec cat >/dev/null\n");
    viewer.close();
    viewer.setPermissions(viewer.permissions() | QFile::ExeOwner);
  }
  // Closing the stand-in viewer's input makes the demo stop what it started, also when an assertion ends the test
  // early: destroying a running QProcess would kill the script alone and leave its sensors and host running.
  struct DemoRun {
    QProcess process;
    ~DemoRun() {
      if (process.state() == QProcess::NotRunning) return;
      process.closeWriteChannel();
      if (!process.waitForFinished(60000)) process.kill();
      process.waitForFinished(5000);
    }
  } run;
  QProcess& demo = run.process;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("SCANORA_DEMO_NET", "127.0.36");
  demo.setProcessEnvironment(env);
  demo.start(qEnvironmentVariable("SCANORA_SOURCE_DIR") + "/scripts/demo", {build.path()});
  ASSERT_TRUE(demo.waitForStarted());
  QByteArray said;
  QString home;
  ASSERT_TRUE(waitUntil(
      [&] {
        said += demo.readAllStandardOutput();
        const int at = said.indexOf("viewer home: ");
        const int end = at >= 0 ? said.indexOf('\n', at) : -1;
        if (end > at) home = QString::fromUtf8(said.mid(at + 13, end - at - 13));
        return !home.isEmpty();
      },
      90000))
      << said.constData() << demo.readAllStandardError().constData();
  EXPECT_TRUE(said.contains("Demo Alert")) << said.constData();

  // The viewer's sensors: the demo's settings file, device pages and streams.
  QNetworkAccessManager network;
  network.setProxy(QNetworkProxy::NoProxy);
  SensorList selected;
  QSettings file(home + "/.config/solvane.scanora.sensors.ini", QSettings::IniFormat);
  file.beginGroup("sensors");
  for (QString mac : file.childGroups()) {
    file.beginGroup(mac);
    QSharedPointer<Sensor> s(new Sensor(mac, &network, SensorTypes::EModel(file.value("model").toInt()), 0,
                                        file.value("label").toString(), true, false, file.value("ip").toString(), ""));
    file.endGroup();
    s->httpDeviceInfoRequest();
    s->startConnect();
    selected.insert(mac, s);
  }
  file.endGroup();
  ASSERT_EQ(selected.size(), 3);
  ASSERT_TRUE(waitUntil(
      [&] {
        for (const auto& s : selected)
          if (s->getPartNumber().isEmpty()) return false;
        return true;
      },
      20000));
  plugin->selectedSensorsChanged(selected);

  // Opening the page: only the alert-capable sensor is listed, and it is connected without a click.
  window->resize(1280, 820);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  plugin->start();
  QStringList listed;
  for (auto* b : child<QWidget>(frame, "sensor_bar")->findChildren<QPushButton*>())
    if (b->isCheckable()) listed << b->text();
  EXPECT_EQ(listed, QStringList{"Demo Alert"});
  ASSERT_TRUE(waitUntil([&] { return frame->property("connectedToServer").toBool(); }, 20000));
  ASSERT_TRUE(waitUntil([&] { return frame->property("sensorVersion").toString() == "2.0"; }, 20000));
  // The sensor's own configuration taken (it would replace a field added before it). The version popup comes up
  // only while the version is still to come, and stays until it is closed: with both here, any box is hidden for good.
  ASSERT_TRUE(waitUntil([&] { return !frame->property("sensorConfigurationPending").toBool(); }));
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(w)) box->hide();

  // A field and a zone over the box's path, uploaded to the demo's host: the field through the add row on screen.
  QWidget* addField = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (addField = fieldRowNamed(frame, "Add Evaluation Field")) != nullptr; }));
  child<QToolButton>(addField, "brellin_field_action")->click();
  QWidget* row = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (row = fieldRowNamed(frame, "Evaluation Field 0")) != nullptr; }));
  AlertView view(frame);
  ASSERT_NE(view.widget, nullptr);
  drawRectangle(row, view, -2, 2.2, 2, 3.8);
  {
    BoxAnswerer answer("Ok");
    child<QPushButton>(frame, "upload_PB")->click();
    pump(200);
  }
  const QString hostSettings = home + "/run/alert_zones.json";
  ASSERT_TRUE(waitUntil([&] { return resourceText(hostSettings).contains("Zone0:0"); }, 10000))
      << qPrintable(resourceText(hostSettings));

  // Monitoring: the zone turns red when the box is in it.
  auto* mode = child<QComboBox>(frame, "mode_select_combo_box");
  ASSERT_NE(mode, nullptr);
  mode->setCurrentIndex(1);
  QImage picture;
  ASSERT_TRUE(waitUntil(
      [&] {
        picture = view.picture();
        return view.share(picture, -2, 2.2, 2, 3.8, true) > 0.5;
      },
      30000));
  ASSERT_TRUE(picture.save(artefact("alert_demo_monitor_violated.png")));
  window->grab().save(artefact("alert_demo_monitor_window.png"));

  mode->setCurrentIndex(0);
  for (const auto& s : selected) s->doDisconnect(false);
  plugin->selectedSensorsChanged(SensorList{});
  demo.closeWriteChannel();  // the stand-in viewer ends, and the demo stops what it started
  EXPECT_TRUE(demo.waitForFinished(20000));
}

// ------------------------------------------------------------------ closing the viewer with zone edits

namespace {

// The close request of the window's title bar: the platform window's close, which hands the window system's close
// event to the window (as a window manager's WM_DELETE_WINDOW does).
void requestCloseByWindowSystem(QWidget* window) {
  // As a user can: no dialog, box or menu is open over the window (the window system gives those its close).
  ASSERT_TRUE(waitUntil([] { return !QApplication::activeModalWidget() && !QApplication::activePopupWidget(); }));
  ASSERT_NE(window->windowHandle(), nullptr);
  window->windowHandle()->close();
}

// The viewer as the program makes it, with every plug-in loaded from copies of its own (fresh plug-in objects), on
// the alert page.
struct Viewer {
  QTemporaryDir root;
  std::unique_ptr<PluginManager> plugins;
  StyleManager styles;
  std::unique_ptr<MainWindow> window;
  ScanoraPluginInterface* alert = nullptr;
  QWidget* frame = nullptr;
  Viewer() {
    QDir(root.path()).mkpath(QStringLiteral("plugins"));
    const QDir built(qEnvironmentVariable("SCANORA_BINARY_DIR") + "/plugins");
    for (const QFileInfo& so : built.entryInfoList({QStringLiteral("*.so")}, QDir::Files))
      QFile::copy(so.filePath(), root.path() + "/plugins/" + so.fileName());
    plugins = std::make_unique<PluginManager>(root.path());
    plugins->loadPlugins();
    window = std::make_unique<MainWindow>(*plugins, styles, nullptr);
    window->resize(1280, 820);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get())) return;
    for (ScanoraPluginInterface* p : plugins->uiPlugins)
      if (p->getID() == "ScanoraPluginAlert") alert = p;
    if (!alert) return;
    window->showDisplayFrame("ScanoraPluginAlert");
    for (QWidget* w : alert->getWindow()->findChildren<QWidget*>())
      if (QString(w->metaObject()->className()) == "AlertFrame") frame = w;
  }
};

// The visible widget of this class and name under `root`.
template <class T>
T* shown(QWidget* root, const QString& name) {
  for (T* w : root->findChildren<T*>(name))
    if (w->isVisible()) return w;
  return nullptr;
}

// Clicks the rectangle kind in the add row's menu once the menu shows (the click that opens it returns after).
void chooseRectangleWhenMenuShows() {
  auto* timer = new QTimer();
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QToolButton* rect = menu ? menu->findChild<QToolButton*>("action_rect_button") : nullptr;
    if (!rect || !rect->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    QTest::mouseClick(rect, Qt::LeftButton);
  });
  timer->start();
}

// Counts the widgets of this object name that show while it is alive.
struct ShowsOf : QObject {
  QString name;
  int shown = 0;
  explicit ShowsOf(QString n) : name(std::move(n)) { qApp->installEventFilter(this); }
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::Show && object->objectName() == name) ++shown;
    return false;
  }
};

// Answers the close question with the button of this name once it shows, after a picture of it (when `png`).
struct CloseAnswer {
  QString button, png;
  bool asked = false;
  QString text;
  QStringList buttons;
  QTimer timer;
  CloseAnswer(QString b, QString picture = QString()) : button(std::move(b)), png(std::move(picture)) {
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || box->objectName() != "close_question") return;
      timer.stop();
      asked = true;
      text = box->text();
      for (QAbstractButton* b : box->buttons())
        if (b->isEnabled()) buttons << b->text();
      if (!png.isEmpty()) box->grab().save(artefact(png));
      auto* answer = box->findChild<QPushButton*>(button);
      if (answer) QTest::mouseClick(answer, Qt::LeftButton);
    });
    timer.start();
  }
};

}  // namespace

// Add Evaluation Field, (+) or its "Add zone" text, a rectangle drawn in the view, then the window's x (the window
// system's close request): the viewer asks, once per request, and each answer does what it says. Cancel keeps the
// viewer and the zone (the next close asks again); Discard closes; Save asks for a file, writes the zone there and
// closes; Upload sends the zones to the sensor and closes once the sensor holds them.
TEST(AlertPageClose, ZoneEditsAreAskedAboutAtTheWindowsClose) {
  if (!haveDisplay()) GTEST_SKIP() << "needs a display (run under xvfb-run -a)";
  qApp->setStyleSheet(programSheet(false));
  const struct {
    const char* answer;
    bool viaText;  // the add row's "Add zone" text clicked instead of its (+)
    const char* address;
  } cases[] = {{"close_cancel", true, nullptr},
               {"close_discard", false, nullptr},
               {"close_save", true, nullptr},
               {"close_upload", false, "127.0.8.95"}};
  QTemporaryDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    Viewer v;
    ASSERT_NE(v.frame, nullptr);
    std::unique_ptr<ZoneApiPeer> peer;
    QNetworkAccessManager network;
    QSharedPointer<Sensor> sensor;
    if (c.address) {
      // A sensor whose zone software is connected, its own configuration (none) shown for editing.
      peer = std::make_unique<ZoneApiPeer>(c.address, 4142);
      peer->answerVersion("2.0");
      QString mac = "00:1B:C5:0A:08:95";
      sensor.reset(new Sensor(mac, &network, SensorTypes::CREST, 0, "gate", true, false, c.address, ""));
      sensor->setPartNumber("Crest Span");
      v.alert->selectedSensorsChanged(SensorList{{sensor->getMac(), sensor}});
      QPushButton* button = nullptr;
      for (auto* b : v.frame->findChildren<QPushButton*>())
        if (b->text() == "gate") button = b;
      ASSERT_NE(button, nullptr);
      QTest::mouseClick(button, Qt::LeftButton);
      ASSERT_TRUE(waitUntil([&] { return v.frame->property("connectedToServer").toBool(); }));
      ASSERT_TRUE(peer->waitFor("RECV RequestZones"));
      peer->send("ZoneTopic", treeText(ZoneDetector(ZoneDetectorSettings{8, 128, 32, 1000})));
      ASSERT_TRUE(waitUntil([&] { return !v.frame->property("zonesRequested").toBool(); }));
      for (QWidget* w : QApplication::topLevelWidgets())  // the version popup, if it came up
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->objectName() != "close_question") box->hide();
    }
    ASSERT_FALSE(v.frame->property("unsavedZones").toBool());

    // Add Evaluation Field: the new field's row opens on its add row.
    QWidget* adding = nullptr;
    const bool listed = waitUntil([&] { return (adding = fieldRowNamed(v.frame, "Add Evaluation Field")) != nullptr; });
    if (!listed) v.window->grab().save(artefact("alert_close_no_field_row.png"));
    ASSERT_TRUE(listed);
    QTest::mouseClick(adding->findChild<QToolButton*>("brellin_field_action"), Qt::LeftButton);
    QWidget* row = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      row = fieldRowNamed(v.frame, "Evaluation Field 0");
      return row && shown<QWidget>(row, "add_zone_widget");
    }));
    QWidget* add = shown<QWidget>(row, "add_zone_widget");
    QWidget* target = c.viaText ? static_cast<QWidget*>(add->findChild<QLabel*>("add_zone_label"))
                                : static_cast<QWidget*>(add->findChild<QToolButton*>("add_zone"));
    ASSERT_NE(target, nullptr);
    if (c.viaText) ASSERT_EQ(static_cast<QLabel*>(target)->text().trimmed(), "Add zone");
    chooseRectangleWhenMenuShows();
    QTest::mouseClick(target, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
      return add->findChild<QLabel*>("add_zone_label")->text().trimmed() == "Draw Rectangle ...";
    }));
    AlertView view(v.frame);
    ASSERT_NE(view.widget, nullptr);
    view.click(-6, -4);
    view.click(-3, -2);
    pump(100);
    ASSERT_TRUE(v.frame->property("unsavedZones").toBool());

    const QString file = dir.filePath(QString("%1.json").arg(c.answer));
    if (QString(c.answer) == "close_save") {
      // The file dialog that Save opens.
      auto* timer = new QTimer();
      timer->setInterval(5);
      QObject::connect(timer, &QTimer::timeout, [timer, file] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        timer->stop();
        timer->deleteLater();
        dialog->selectFile(file);
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
      });
      timer->start();
    }
    {
      CloseAnswer answer(c.answer, QString(c.answer) == "close_cancel" ? "alert_close_question_dark.png" : "");
      requestCloseByWindowSystem(v.window.get());
      ASSERT_TRUE(waitUntil([&] { return answer.asked; }));
      EXPECT_TRUE(answer.text.contains("neither saved to a file nor uploaded")) << qPrintable(answer.text);
      EXPECT_EQ(answer.buttons.contains("Upload"), c.address != nullptr) << qPrintable(answer.buttons.join(','));
      EXPECT_TRUE(answer.buttons.contains("Save") && answer.buttons.contains("Discard") &&
                  answer.buttons.contains("Cancel"));
    }
    const QString answer = c.answer;
    // The note of the upload's outcome does not come up in a viewer that closes on it.
    ShowsOf notes("upload_note");
    if (answer == "close_cancel") {
      // The viewer stays with the zone on its page; the next close asks again (here in the day-light theme).
      pump(200);
      EXPECT_TRUE(v.window->isVisible());
      EXPECT_TRUE(v.frame->property("unsavedZones").toBool());
      QWidget* listed = fieldRowNamed(v.frame, "Evaluation Field 0");  // the list is made again after each zone
      ASSERT_NE(listed, nullptr);
      EXPECT_NE(shown<QWidget>(listed, "view_zone_widget"), nullptr);
      qApp->setStyleSheet(programSheet(true));
      switchDayLight();
      pump(100);
      v.window->grab().save(artefact("alert_close_page_day.png"));
      {
        CloseAnswer again("close_discard", "alert_close_question_day.png");
        requestCloseByWindowSystem(v.window.get());
        ASSERT_TRUE(waitUntil([&] { return again.asked; }));
      }
      EXPECT_TRUE(waitUntil([&] { return !v.window->isVisible(); }));
      qApp->setStyleSheet(programSheet(false));
      switchDayLight();
      continue;
    }
    if (answer == "close_upload") {
      // The sensor takes what was sent: it sends it back as what it holds.
      ASSERT_TRUE(waitUntil([&] { return !peer->lastPayload("ZoneTopic").isEmpty(); }));
      const QString sent = peer->lastPayload("ZoneTopic");
      EXPECT_TRUE(sent.contains("Zone0:0")) << qPrintable(sent);
      pump(100);
      EXPECT_TRUE(v.window->isVisible());  // not before the sensor holds them
      peer->send("ZoneTopic", sent.toStdString());
    }
    ASSERT_TRUE(waitUntil([&] { return !v.window->isVisible(); }));
    EXPECT_EQ(notes.shown, 0);
    if (answer == "close_save") {
      const QString text = resourceText(file);
      EXPECT_FALSE(QJsonDocument::fromJson(text.toUtf8()).isNull()) << qPrintable(text);
      EXPECT_TRUE(text.contains("Zone0:0")) << qPrintable(text);
      EXPECT_TRUE(text.contains("Evaluation Field 0")) << qPrintable(text);
    }
    if (answer == "close_discard") EXPECT_FALSE(QFileInfo::exists(file));
  }
}

namespace {

// The alert page of `v` on a sensor whose zone software (the peer at `address`) is connected, its own configuration
// (none, or `configuration`) shown for editing.
// A Crest Span named "gate" at `address`, selected and chosen in the toolbar of the alert page of `v`.
void chooseGate(Viewer& v, QNetworkAccessManager& network, QSharedPointer<Sensor>& sensor, const QString& address,
                QString mac) {
  sensor.reset(new Sensor(mac, &network, SensorTypes::CREST, 0, "gate", true, false, address, ""));
  sensor->setPartNumber("Crest Span");
  v.alert->selectedSensorsChanged(SensorList{{sensor->getMac(), sensor}});
  QPushButton* button = nullptr;
  for (auto* b : v.frame->findChildren<QPushButton*>())
    if (b->text() == "gate") button = b;
  ASSERT_NE(button, nullptr);
  QTest::mouseClick(button, Qt::LeftButton);
}

void connectZoneSensor(Viewer& v, ZoneApiPeer& peer, QNetworkAccessManager& network, QSharedPointer<Sensor>& sensor,
                       const QString& address, QString mac, std::string configuration = std::string()) {
  peer.answerVersion("2.0");
  ASSERT_NO_FATAL_FAILURE(chooseGate(v, network, sensor, address, mac));
  ASSERT_TRUE(waitUntil([&] { return v.frame->property("connectedToServer").toBool(); }));
  ASSERT_TRUE(peer.waitFor("RECV RequestZones"));
  if (configuration.empty()) configuration = treeText(ZoneDetector(ZoneDetectorSettings{8, 128, 32, 1000}));
  peer.send("ZoneTopic", configuration);
  ASSERT_TRUE(waitUntil([&] { return !v.frame->property("zonesRequested").toBool(); }));
  for (QWidget* w : QApplication::topLevelWidgets())  // the version popup, if it came up
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->objectName() != "close_question") box->hide();
}

// A rectangle drawn through the open row of "Evaluation Field 0" (its add row's (+), the menu's rectangle, two
// clicks in the view).
void drawRectangleInFieldZero(Viewer& v, double x0, double y0, double x1, double y1) {
  QWidget* row = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    row = fieldRowNamed(v.frame, "Evaluation Field 0");
    return row && shown<QWidget>(row, "add_zone_widget");
  }));
  QWidget* add = shown<QWidget>(row, "add_zone_widget");
  chooseRectangleWhenMenuShows();
  QTest::mouseClick(add->findChild<QToolButton*>("add_zone"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] {
    return add->findChild<QLabel*>("add_zone_label")->text().trimmed() == "Draw Rectangle ...";
  }));
  AlertView view(v.frame);
  ASSERT_NE(view.widget, nullptr);
  view.click(x0, y0);
  view.click(x1, y1);
  pump(100);
}

}  // namespace

// The close question's Upload on a sensor that does not take the zones (it goes on holding another configuration,
// or its connection is lost before it says): the viewer stays, the page says why, the edits stay on it and the next
// close asks again. Zones added while the upload awaits its answer are asked about when the sensor has taken the
// ones sent.
TEST(AlertPageClose, AnUploadAtCloseThatDoesNotHoldKeepsTheViewerAndTheEdits) {
  if (!haveDisplay()) GTEST_SKIP() << "needs a display (run under xvfb-run -a)";
  qApp->setStyleSheet(programSheet(false));
  const struct {
    const char* what;
    const char* address;
    const char* mac;
  } cases[] = {{"refused", "127.0.8.96", "00:1B:C5:0A:08:96"},
               {"lost", "127.0.8.97", "00:1B:C5:0A:08:97"},
               {"edited meanwhile", "127.0.8.98", "00:1B:C5:0A:08:98"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QString what = c.what;
    Viewer v;
    ASSERT_NE(v.frame, nullptr);
    ZoneApiPeer peer(c.address, 4142);
    QNetworkAccessManager network;
    QSharedPointer<Sensor> sensor;
    ASSERT_NO_FATAL_FAILURE(connectZoneSensor(v, peer, network, sensor, c.address, c.mac));
    ASSERT_FALSE(v.frame->property("unsavedZones").toBool());

    QWidget* adding = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (adding = fieldRowNamed(v.frame, "Add Evaluation Field")) != nullptr; }));
    QTest::mouseClick(adding->findChild<QToolButton*>("brellin_field_action"), Qt::LeftButton);
    ASSERT_NO_FATAL_FAILURE(drawRectangleInFieldZero(v, -6, -4, -3, -2));
    ASSERT_TRUE(v.frame->property("unsavedZones").toBool());

    {
      CloseAnswer answer("close_upload");
      requestCloseByWindowSystem(v.window.get());
      ASSERT_TRUE(waitUntil([&] { return answer.asked; }));
    }
    ASSERT_TRUE(waitUntil([&] { return !peer.lastPayload("ZoneTopic").isEmpty(); }));
    const QString sent = peer.lastPayload("ZoneTopic");
    ASSERT_TRUE(sent.contains("Zone0:0")) << qPrintable(sent);
    if (what == "refused") {
      peer.send("ZoneTopic", treeText(ZoneDetector(ZoneDetectorSettings{8, 128, 32, 1000})));
    } else if (what == "lost") {
      peer.drop();
    } else {
      ASSERT_NO_FATAL_FAILURE(drawRectangleInFieldZero(v, 3, 2, 6, 4));
      CloseAnswer again("close_cancel");
      peer.send("ZoneTopic", sent.toStdString());
      // The sensor took what was sent; the close it lets go on asks about the zone added since.
      ASSERT_TRUE(waitUntil([&] { return again.asked; }));
      pump(200);
      EXPECT_TRUE(v.window->isVisible());
      EXPECT_TRUE(v.frame->property("unsavedZones").toBool());
      CloseAnswer last("close_discard");
      requestCloseByWindowSystem(v.window.get());
      ASSERT_TRUE(waitUntil([&] { return last.asked; }));
      EXPECT_TRUE(waitUntil([&] { return !v.window->isVisible(); }));
      continue;
    }
    QMessageBox* note = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      for (auto* b : v.frame->findChildren<QMessageBox*>("upload_note"))
        if (b->isVisible()) note = b;
      return note != nullptr;
    }));
    EXPECT_TRUE(note->text().contains(what == "refused" ? "did not take the configuration" : "was lost"))
        << qPrintable(note->text());
    pump(200);
    EXPECT_TRUE(v.window->isVisible());
    EXPECT_TRUE(v.frame->property("unsavedZones").toBool());
    note->close();
    CloseAnswer again("close_discard");
    requestCloseByWindowSystem(v.window.get());
    ASSERT_TRUE(waitUntil([&] { return again.asked; }));
    EXPECT_TRUE(waitUntil([&] { return !v.window->isVisible(); }));
  }
}

// A full configuration (8 fields of 128 seven-point polygons) opened from a file, and the window's x while the file
// is still being read or while its rows and shapes are still being made: the page holds nothing but the file, so the
// viewer closes at once, without a question and without a fault. Zones drawn before the Open are replaced by the file
// (as Open does): the close does not ask about them while the file comes in under the question (its Save would then
// write the file's zones, not the ones asked about).
TEST(AlertPageClose, ACloseWhileAFullConfigurationComesInClosesWithoutAQuestion) {
  if (!haveDisplay()) GTEST_SKIP() << "needs a display (run under xvfb-run -a)";
  qApp->setStyleSheet(programSheet(false));
  QTemporaryDir dir;
  const QString file = dir.filePath("full.json");
  {
    ZoneDetector full(ZoneDetectorSettings{8, 128, 32, 1000});
    for (int f = 0; f < 8; ++f) {
      std::vector<std::shared_ptr<detection::Zone3dBase>> zones;
      for (int z = 0; z < 128; ++z) {
        const double cx = -40 + 5.0 * (z % 16) + 0.1 * f, cy = -20 + 5.0 * (z / 16);
        std::vector<detection::Point> ring;
        for (int k = 0; k < 7; ++k)
          ring.emplace_back(cx + 2 * std::cos(2 * M_PI * k / 7), cy + 2 * std::sin(2 * M_PI * k / 7));
        zones.push_back(polygonZone("Zone" + std::to_string(f) + ":" + std::to_string(z), ring));
      }
      full.setEvaluationField(field("Field " + std::to_string(f), 128, zones), f);
    }
    solvane::SettingsManager settings;
    full.save(settings, ZoneDetector::currentAPIVersion());
    solvane::vigil::AlertSettingsConverter::optimizeJson(settings);
    ASSERT_TRUE(settings.saveJSON(file.toStdString()));
  }
  const struct {
    const char* when;
    bool editedBefore;  // a zone drawn before the file was opened (the Open asks first; Ok: the file replaces it)
  } cases[] = {{"reading", false}, {"showing", false}, {"reading", true}};
  for (const auto& c : cases) {
    const QString when = c.when;
    SCOPED_TRACE(c.when);
    SCOPED_TRACE(c.editedBefore ? "edited before" : "");
    Viewer v;
    ASSERT_NE(v.frame, nullptr);
    if (c.editedBefore) {
      QWidget* adding = nullptr;
      ASSERT_TRUE(waitUntil([&] { return (adding = fieldRowNamed(v.frame, "Add Evaluation Field")) != nullptr; }));
      QTest::mouseClick(adding->findChild<QToolButton*>("brellin_field_action"), Qt::LeftButton);
      ASSERT_NO_FATAL_FAILURE(drawRectangleInFieldZero(v, -6, -4, -3, -2));
      ASSERT_TRUE(v.frame->property("unsavedZones").toBool());
    }
    auto* open = shown<QPushButton>(v.frame, "open_PB");
    ASSERT_NE(open, nullptr);
    // The file dialog, then (with edits) the Open's question, answered Ok.
    auto* timer = new QTimer();
    timer->setInterval(5);
    auto openAsked = std::make_shared<bool>(false);
    QObject::connect(timer, &QTimer::timeout, [timer, file, openAsked, edited = c.editedBefore] {
      QWidget* modal = QApplication::activeModalWidget();
      if (auto* box = qobject_cast<QMessageBox*>(modal); box && box->windowTitle() == "Open Zone Configuration") {
        *openAsked = true;
        timer->stop();
        timer->deleteLater();
        for (QAbstractButton* b : box->buttons())
          if (b->text() == "Ok") b->click();
        return;
      }
      auto* dialog = qobject_cast<QFileDialog*>(modal);
      if (!dialog || dialog->property("taken").isValid()) return;
      dialog->setProperty("taken", true);
      if (!edited) {
        timer->stop();
        timer->deleteLater();
      }
      dialog->selectFile(file);
      QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
    timer->start();
    QTest::mouseClick(open, Qt::LeftButton);
    EXPECT_EQ(*openAsked, c.editedBefore);
    if (when == "showing")
      ASSERT_TRUE(waitUntil([&] { return fieldRowNamed(v.frame, "Field 0") != nullptr; }));
    CloseAnswer answer("close_cancel");
    requestCloseByWindowSystem(v.window.get());
    ASSERT_TRUE(waitUntil([&] { return !v.window->isVisible() || answer.asked; }));
    EXPECT_FALSE(answer.asked) << qPrintable(answer.text);
    EXPECT_FALSE(v.window->isVisible());
    pump(200);  // whatever the page had still to do
  }
}

// The close question's Save to a file that cannot be written (a file stands where its folder should be): the
// failure names the file's reason, the viewer stays with the edits, and the next close asks again.
TEST(AlertPageClose, ASaveAtCloseThatCannotWriteKeepsTheViewerAndTheEdits) {
  if (!haveDisplay()) GTEST_SKIP() << "needs a display (run under xvfb-run -a)";
  qApp->setStyleSheet(programSheet(false));
  QTemporaryDir dir;
  const QString blocked = dir.filePath("blocked");
  const QString file = blocked + "/zones.json";
  ASSERT_TRUE(QDir().mkdir(blocked));
  Viewer v;
  ASSERT_NE(v.frame, nullptr);
  QWidget* adding = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (adding = fieldRowNamed(v.frame, "Add Evaluation Field")) != nullptr; }));
  QTest::mouseClick(adding->findChild<QToolButton*>("brellin_field_action"), Qt::LeftButton);
  ASSERT_NO_FATAL_FAILURE(drawRectangleInFieldZero(v, -6, -4, -3, -2));
  ASSERT_TRUE(v.frame->property("unsavedZones").toBool());

  // The file dialog takes the name; the folder is a file by the time the zones are written.
  QString failureTitle, failureText;
  QTimer watch;
  watch.setInterval(5);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* dialog = qobject_cast<QFileDialog*>(modal); dialog && dialog->property("taken").isNull()) {
      dialog->setProperty("taken", true);
      dialog->selectFile(file);
      QDir(blocked).removeRecursively();
      QFile f(blocked);
      f.open(QIODevice::WriteOnly);
      QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    } else if (auto* box = qobject_cast<QMessageBox*>(modal); box && box->objectName() != "close_question") {
      failureTitle = box->windowTitle();
      failureText = box->informativeText();
      box->done(0);
    }
  });
  watch.start();
  {
    CloseAnswer answer("close_save");
    requestCloseByWindowSystem(v.window.get());
    ASSERT_TRUE(waitUntil([&] { return answer.asked; }));
  }
  ASSERT_TRUE(waitUntil([&] { return !failureTitle.isEmpty(); }));
  EXPECT_EQ(failureTitle, "Save File Failed");
  EXPECT_TRUE(failureText.contains("Not a directory")) << qPrintable(failureText);
  pump(200);
  EXPECT_TRUE(v.window->isVisible());
  EXPECT_TRUE(v.frame->property("unsavedZones").toBool());
  watch.stop();
  CloseAnswer again("close_discard");
  requestCloseByWindowSystem(v.window.get());
  ASSERT_TRUE(waitUntil([&] { return again.asked; }));
  EXPECT_TRUE(waitUntil([&] { return !v.window->isVisible(); }));
}

// The close question answered Upload, then, while the sensor has not yet said, the next close answered Cancel: the
// last answer holds. The sensor taking the zones afterwards keeps the viewer open (it says so), and a close after
// that asks nothing, the zones being on the sensor.
TEST(AlertPageClose, CancelAfterAnUploadAtCloseKeepsTheViewerOnceTheSensorTakesTheZones) {
  if (!haveDisplay()) GTEST_SKIP() << "needs a display (run under xvfb-run -a)";
  qApp->setStyleSheet(programSheet(false));
  Viewer v;
  ASSERT_NE(v.frame, nullptr);
  ZoneApiPeer peer("127.0.8.99", 4142);
  QNetworkAccessManager network;
  QSharedPointer<Sensor> sensor;
  ASSERT_NO_FATAL_FAILURE(connectZoneSensor(v, peer, network, sensor, "127.0.8.99", "00:1B:C5:0A:08:99"));
  QWidget* adding = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (adding = fieldRowNamed(v.frame, "Add Evaluation Field")) != nullptr; }));
  QTest::mouseClick(adding->findChild<QToolButton*>("brellin_field_action"), Qt::LeftButton);
  ASSERT_NO_FATAL_FAILURE(drawRectangleInFieldZero(v, -6, -4, -3, -2));
  {
    CloseAnswer answer("close_upload");
    requestCloseByWindowSystem(v.window.get());
    ASSERT_TRUE(waitUntil([&] { return answer.asked; }));
  }
  ASSERT_TRUE(waitUntil([&] { return !peer.lastPayload("ZoneTopic").isEmpty(); }));
  const QString sent = peer.lastPayload("ZoneTopic");
  {
    CloseAnswer answer("close_cancel");
    requestCloseByWindowSystem(v.window.get());
    ASSERT_TRUE(waitUntil([&] { return answer.asked; }));
  }
  peer.send("ZoneTopic", sent.toStdString());
  QMessageBox* note = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    for (auto* b : v.frame->findChildren<QMessageBox*>("upload_note"))
      if (b->isVisible()) note = b;
    return note != nullptr;
  }));
  EXPECT_TRUE(note->text().contains("took the configuration")) << qPrintable(note->text());
  pump(300);
  ASSERT_TRUE(v.window->isVisible());
  EXPECT_FALSE(v.frame->property("unsavedZones").toBool());
  note->close();
  CloseAnswer none("close_cancel");
  requestCloseByWindowSystem(v.window.get());
  EXPECT_TRUE(waitUntil([&] { return !v.window->isVisible() || none.asked; }));
  EXPECT_FALSE(none.asked);
  EXPECT_FALSE(v.window->isVisible());
}

// Closes asked for while the close question is open (the title bar's, blocked by the question, and the program's
// own) are part of it: one question, and its Cancel keeps the viewer with the zone.
TEST(AlertPageClose, ClosesAskedForDuringTheQuestionArePartOfIt) {
  if (!haveDisplay()) GTEST_SKIP() << "needs a display (run under xvfb-run -a)";
  qApp->setStyleSheet(programSheet(false));
  Viewer v;
  ASSERT_NE(v.frame, nullptr);
  QWidget* adding = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (adding = fieldRowNamed(v.frame, "Add Evaluation Field")) != nullptr; }));
  QTest::mouseClick(adding->findChild<QToolButton*>("brellin_field_action"), Qt::LeftButton);
  ASSERT_NO_FATAL_FAILURE(drawRectangleInFieldZero(v, -6, -4, -3, -2));
  int questions = 0;
  QTimer watch;
  watch.setInterval(5);
  QPointer<QMessageBox> seen;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || box->objectName() != "close_question" || box == seen) return;
    seen = box;
    ++questions;
    if (questions > 1) {
      box->findChild<QPushButton*>("close_cancel")->click();
      return;
    }
    v.window->windowHandle()->close();
    v.window->close();
    QTest::mouseClick(box->findChild<QPushButton*>("close_cancel"), Qt::LeftButton);
  });
  watch.start();
  requestCloseByWindowSystem(v.window.get());
  ASSERT_TRUE(waitUntil([&] { return questions > 0 && !QApplication::activeModalWidget(); }));
  pump(300);
  EXPECT_EQ(questions, 1);
  EXPECT_TRUE(v.window->isVisible());
  EXPECT_TRUE(v.frame->property("unsavedZones").toBool());
  EXPECT_NE(fieldRowNamed(v.frame, "Evaluation Field 0"), nullptr);
}

namespace {

// Zone labels the page's view draws.
int drawnLabels(QWidget* frame) {
  AlertView view(frame);
  if (!view.renderer) return -1;
  int shown = 0;
  vtkActor2DCollection* actors = view.renderer->GetActors2D();
  actors->InitTraversal();
  while (vtkActor2D* a = actors->GetNextActor2D())
    if (vtkCaptionActor2D::SafeDownCast(a) && a->GetVisibility()) ++shown;
  return shown;
}

// The 3-D view's mode switched as the user does it: its page, its mode box, and back to the alert page.
void switchTheViewTo(Viewer& v, PlaybackModel::PlaybackMode mode) {
  v.window->showDisplayFrame("visualize");
  QComboBox* box = nullptr;
  for (auto* controls : v.window->findChildren<PlaybackControls*>())
    if (controls->isVisible()) box = controls->findChild<QComboBox*>("mode_select_combo_box");
  ASSERT_NE(box, nullptr);
  box->setCurrentIndex(mode);
  ASSERT_EQ(v.window->getPlaybackModel()->getPlaybackMode(), mode);
  v.window->showDisplayFrame("ScanoraPluginAlert");
}

}  // namespace

// The 3-D view switched to PLAYBACK and back to LIVE takes every sensor from the pages, the alert page's one too.
// Zones edited and neither saved nor uploaded stay on the page, in its list and its view, and the window's close
// asks about them. Without edits the page lets the sensor's configuration go with the sensor: the list and the view
// are empty alike, and the close asks nothing.
TEST(AlertPageClose, ZoneEditsOutlastASwitchOfThe3DViewToPlaybackAndBack) {
  if (!haveDisplay()) GTEST_SKIP() << "needs a display (run under xvfb-run -a)";
  qApp->setStyleSheet(programSheet(false));
  const struct {
    bool edited;
    const char* address;
    const char* mac;
  } cases[] = {{true, "127.0.8.101", "00:1B:C5:0A:08:A1"}, {false, "127.0.8.102", "00:1B:C5:0A:08:A2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.edited ? "edited" : "untouched");
    Viewer v;
    ASSERT_NE(v.frame, nullptr);
    ZoneApiPeer peer(c.address, 4142);
    QNetworkAccessManager network;
    QSharedPointer<Sensor> sensor;
    // Untouched: the sensor's own configuration of one zone, shown for editing.
    ZoneDetector own(ZoneDetectorSettings{8, 128, 32, 1000});
    own.setEvaluationField(field("Evaluation Field 0", 128, {rectangleZone("Zone0:0", -6, -4, -3, -2)}), 0);
    ASSERT_NO_FATAL_FAILURE(
        connectZoneSensor(v, peer, network, sensor, c.address, c.mac, c.edited ? std::string() : treeText(own)));
    if (c.edited) {
      // A zone file of two zones opened, then one of them deleted.
      QTemporaryDir dir;
      const QString file = dir.filePath("two.json");
      ZoneDetector two(ZoneDetectorSettings{8, 128, 32, 1000});
      two.setEvaluationField(field("Evaluation Field 0", 128,
                                   {rectangleZone("Zone0:0", -6, -4, -3, -2), rectangleZone("Zone0:1", 3, 2, 6, 4)}),
                             0);
      solvane::SettingsManager settings;
      two.save(settings, ZoneDetector::currentAPIVersion());
      solvane::vigil::AlertSettingsConverter::optimizeJson(settings);
      ASSERT_TRUE(settings.saveJSON(file.toStdString()));
      answerFileDialogs({file});
      QTest::mouseClick(shown<QPushButton>(v.frame, "open_PB"), Qt::LeftButton);
      QWidget* second = nullptr;
      ASSERT_TRUE(waitUntil([&] {
        QWidget* row = fieldRowNamed(v.frame, "Evaluation Field 0");
        for (auto* z : row ? row->findChildren<QWidget*>("view_zone_widget") : QList<QWidget*>())
          for (auto* b : z->findChildren<QPushButton*>())
            if (b->text() == "Zone0:1" && z->isVisible()) second = z;
        return second && drawnLabels(v.frame) == 2;
      }));
      second->findChild<QToolButton*>("delete_zone")->click();
      ASSERT_TRUE(waitUntil([&] { return drawnLabels(v.frame) == 1; }));
      ASSERT_TRUE(v.frame->property("unsavedZones").toBool());
    } else {
      ASSERT_TRUE(waitUntil([&] { return drawnLabels(v.frame) == 1; }));
      ASSERT_FALSE(v.frame->property("unsavedZones").toBool());
    }
    const int labelsBefore = drawnLabels(v.frame);

    ASSERT_NO_FATAL_FAILURE(switchTheViewTo(v, PlaybackModel::PLAYBACK));
    pump(100);
    EXPECT_EQ(v.frame->property("unsavedZones").toBool(), c.edited);
    ASSERT_NO_FATAL_FAILURE(switchTheViewTo(v, PlaybackModel::LIVE));
    pump(200);
    // The sensor's button, taken off the list, is gone as it is once the viewer's own event loop turns.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    v.window->grab().save(artefact(c.edited ? "alert_edits_after_playback.png" : "alert_untouched_after_playback.png"));
    QWidget* row = fieldRowNamed(v.frame, "Evaluation Field 0");
    if (c.edited) {
      EXPECT_TRUE(v.frame->property("unsavedZones").toBool());
      EXPECT_TRUE(row && shown<QWidget>(row, "view_zone_widget"));
      EXPECT_EQ(drawnLabels(v.frame), labelsBefore);
      EXPECT_EQ(drawnLabels(v.frame), 1);
    } else {
      EXPECT_EQ(row, nullptr);
      EXPECT_EQ(drawnLabels(v.frame), 0);
    }
    CloseAnswer answer("close_discard");
    requestCloseByWindowSystem(v.window.get());
    EXPECT_TRUE(waitUntil([&] { return !v.window->isVisible(); }));
    EXPECT_EQ(answer.asked, c.edited);
  }
}

// A zone file whose names the page mended on opening (earlier_files/long_names.json: names of 22 and 23 bytes that
// the page's editors took by characters) uploads to alert_server_host, which counts names in bytes as the page
// now does: the host takes the configuration and its settings file holds the names as mended.
TEST(AlertPageHost, ANameMendedOnOpeningUploadsToTheHost) {
  if (!haveDisplay()) GTEST_SKIP() << "needs a display (run under xvfb-run -a)";
  qApp->setStyleSheet(programSheet(false));
  const QString address = "127.0.8.103";
  QTemporaryDir dir;
  const QString hostSettings = dir.filePath("host_zones.json");
  QProcess host;
  ASSERT_NO_FATAL_FAILURE(startHost(host, address, hostSettings));

  Viewer v;
  ASSERT_NE(v.frame, nullptr);
  QNetworkAccessManager network;
  QSharedPointer<Sensor> sensor;
  ASSERT_NO_FATAL_FAILURE(chooseGate(v, network, sensor, address, "00:1B:C5:0A:08:A3"));
  ASSERT_TRUE(waitUntil([&] { return v.frame->property("sensorVersion").toString() == "2.0"; }, 20000));
  ASSERT_TRUE(waitUntil([&] { return v.frame->property("connectedToServer").toBool(); }));
  ASSERT_TRUE(waitUntil([&] { return !v.frame->property("zonesRequested").toBool(); }));
  for (QWidget* w : QApplication::topLevelWidgets())  // the version popup, if it came up
    if (auto* box = qobject_cast<QMessageBox*>(w)) box->hide();

  answerFileDialogs({qEnvironmentVariable("SCANORA_SOURCE_DIR") + "/plugins/alert/tests/earlier_files/long_names.json"});
  QTest::mouseClick(shown<QPushButton>(v.frame, "open_PB"), Qt::LeftButton);
  QMessageBox* note = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    note = shown<QMessageBox>(v.frame, "zone_values_note");
    return note != nullptr;
  }));
  EXPECT_TRUE(note->text().contains(QString::fromUtf8("it is now \"Überwachungszone~2\""))) << qPrintable(note->text());
  note->hide();
  {
    BoxAnswerer answer("Ok");
    QTest::mouseClick(shown<QPushButton>(v.frame, "upload_PB"), Qt::LeftButton);
    EXPECT_EQ(answer.seen.title, "Upload Zone Configuration");
  }
  QMessageBox* uploaded = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (uploaded = shown<QMessageBox>(v.frame, "upload_note")) != nullptr; }, 10000));
  EXPECT_TRUE(uploaded->text().contains("took the configuration")) << qPrintable(uploaded->text());
  const QString held = resourceText(hostSettings);
  for (const char* name : {"Überwachungszone S", "Überwachungszone~2", "Prüffeld Süd-Ost", "Zone0:2"})
    EXPECT_TRUE(QString::fromUtf8(held.toLatin1()).contains(QString::fromUtf8(name))) << name << " in " << qPrintable(held);
  EXPECT_FALSE(v.frame->property("unsavedZones").toBool());
  uploaded->hide();
  host.terminate();
  host.waitForFinished(5000);
  CloseAnswer answer("close_discard");
  requestCloseByWindowSystem(v.window.get());
  EXPECT_TRUE(waitUntil([&] { return !v.window->isVisible(); }));
  EXPECT_FALSE(answer.asked);
}
