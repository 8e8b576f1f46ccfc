// The main window with its splash, plug-in hosting, close veto, start-up replay, themes and languages.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>

#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include <memory>

#include "app/dashboard/dashboard_frame.h"
#include "app/dashboard/sensor_status_frame.h"
#include "app/main_window.h"
#include "app/plugin_manager.h"
#include "app/scanora_constants.h"
#include "app/splash_dialog.h"
#include "app/startup.h"
#include "app/theme_switch.h"
#include "app/tests/app_test_util.h"
#include "components/sensor/sensor.h"
#include "components/view/global_settings_dialog.h"
#include "components/view/playback_controls.h"
#include "components/view/scanora_plugin_interface.h"
#include "data_recorder/log_file_writer.h"
#include "data_recorder/raw_data_player.h"
#include "platform/pcl/point_types.h"
#include "tools/fake_sensor/fake_sensor.h"
#include "ui_add_new_sensor_dialog.h"
#include "ui_main_window.h"

using app_test::waitUntil;

namespace {

using app_test::artefact;
using app_test::sensorsSettings;

void setStartupRecording(const QString& location) {
  auto s = sensorsSettings();
  s.clear();
  s.setValue("version", 2);
  if (!location.isNull()) s.setValue("vrec/location", location);
  s.sync();
}

// A recording of two fake sensors (a few revolutions each, 100 ms apart from 22:13:20 UTC plus the offset),
// one file series per sensor.
struct Recording {
  QTemporaryDir dir;
  explicit Recording(int revolutions, std::uint64_t offsetNs = 0) {
    using namespace solvane::data_recorder;
    const std::uint64_t t0 = 1'700'000'000'000'000'000ull + offsetNs;
    int n = 0;
    for (const char* source : {"fjord_a", "fjord_b"}) {
      scanora::fake::FakeSensorOptions o;
      o.dataPort = 0;
      o.httpPort = 0;
      o.firingsPerRevolution = 520;
      o.mac = std::string("00:1B:C5:0A:00:0") + std::to_string(++n);
      scanora::fake::FakeSensor sensor(o);
      LogFileWriter writer(dir.path().toStdString(), source, NO_COMPRESSION, 0, SENSOR_TYPE_FJORD, true);
      writer.setBufferTime(~0ull / 2);
      for (int k = 0; k < revolutions; ++k) {
        const auto packets = sensor.revolution(k);
        for (std::size_t i = 0; i < packets.size(); ++i) {
          const std::uint64_t ns = t0 + k * 100'000'000ull + i * (100'000'000ull / packets.size());
          writer.log({ns, *packets[i]});
        }
      }
      writer.stop();
    }
  }
  QString path() const { return dir.path(); }
};

// Opens the recording in playback and plays it, as the toolbar's buttons do; true once its two sensors are made.
// The replay goes round until the test stops it: a recording of a few revolutions would otherwise end, and its
// sensors go, before a loaded machine lets this thread look at them.
bool openAndPlay(MainWindow& window, const QString& path) {
  const auto& model = window.getPlaybackModel();
  model->setPlaybackMode(PlaybackModel::PLAYBACK);
  QSignalSpy loaded(model.get(), &PlaybackModel::loadingVrecsFinished);
  model->loadVrec(path);
  if (!waitUntil([&] { return loaded.count() == 1; }) ||
      !waitUntil([&] { return model->getPlaybackState() == PlaybackModel::READY; }))
    return false;
  model->getPlayer()->loopPlayback();
  model->setPlaybackState(PlaybackModel::PLAYING);
  model->play();
  return waitUntil([&] { return window.getPlaybackSensors().size() == 2; });
}

struct Host {
  PluginManager plugins;
  StyleManager styles;
  // The plug-in objects live as long as the process: each test starts them with an empty call list.
  Host() : plugins(app_test::testPluginsRoot()) {
    plugins.loadPlugins();
    for (ScanoraPluginInterface* p : plugins.uiPlugins) dynamic_cast<QObject*>(p)->setProperty("calls", QStringList());
  }
};

QStringList callsOf(ScanoraPluginInterface* plugin) {
  return dynamic_cast<QObject*>(plugin)->property("calls").toStringList();
}

// A control a user must find draws something: its picture is not one flat colour.
void expectDrawn(QWidget* control, const char* what) {
  ASSERT_NE(control, nullptr) << what;
  QApplication::processEvents();
  EXPECT_TRUE(control->isVisible()) << what;
  EXPECT_FALSE(control->size().isEmpty()) << what;
  EXPECT_GT(app_test::nonBackgroundShare(control->grab().toImage()), 0.05) << what;
}

}  // namespace

TEST(Splash, HandsOverToTheCentredMainWindowAfter1500Ms) {
  setStartupRecording(QString());
  Host host;
  QElapsedTimer t;
  t.start();
  SplashDialog splash(host.plugins, host.styles, nullptr);
  EXPECT_EQ(PluginManager::instance(), &splash.pluginHost());
  EXPECT_EQ(splash.pluginHost().uiPlugins, host.plugins.uiPlugins);
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  EXPECT_EQ(splash.geometry().center(), screen.center());
  EXPECT_EQ(splash.size(), QSize(480, 470));
  splash.show();
  MainWindow* window = splash.mainWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(window->isVisible());
  ASSERT_TRUE(waitUntil([&] { return window->isVisible(); }));
  EXPECT_GE(t.elapsed(), 1400);
  EXPECT_FALSE(splash.isVisible());
  EXPECT_EQ(window->frameGeometry().center().x() / 10, screen.center().x() / 10);
  EXPECT_EQ(window->windowTitle(), "Scanora v1.8.2077");
  window->grab().save(artefact("main_window_dashboard.png"));
}

TEST(MainWindowHost, InstallsPlugInsAndSendsFramesTheirCalls) {
  setStartupRecording(QString());
  Host host;
  ASSERT_EQ(host.plugins.uiPlugins.size(), 1u);
  ScanoraPluginInterface* plugin = host.plugins.uiPlugins[0];
  MainWindow window(host.plugins, host.styles, nullptr);
  const QStringList expected{"addObserver", "enabled",   "getDisplayName", "enabled", "init",
                             "setStyleManager", "setPlaybackModel", "getWindow", "getWindow", "hide",
                             "getWindow", "getID",     "getID",          "getID"};
  EXPECT_EQ(callsOf(plugin).mid(0, expected.size()), expected);

  const auto& frames = window.frames();
  ASSERT_EQ(frames.count("test_ui_plugin"), 1u);
  QPushButton* button = frames.at("test_ui_plugin").button;
  EXPECT_EQ(button->text(), "Probe");  // not one of the named kinds
  EXPECT_EQ(window.currentFrameName(), "dashboard");
  EXPECT_TRUE(window.form()->dashboard_button->isChecked());

  window.show();
  button->click();
  EXPECT_EQ(window.currentFrameName(), "test_ui_plugin");
  QStringList calls = callsOf(plugin);
  EXPECT_TRUE(calls.contains("start"));
  EXPECT_TRUE(calls.contains("addGlobalSetting:gridArea"));
  EXPECT_TRUE(calls.contains("addGlobalSetting:pointSize"));
  EXPECT_TRUE(plugin->getWindow()->isVisible());
  const int before = callsOf(plugin).size();
  window.showDisplayFrame("test_ui_plugin");  // already shown: nothing
  EXPECT_EQ(callsOf(plugin).size(), before) << callsOf(plugin).join(",").toStdString();
  window.showDisplayFrame("no_such_frame");
  EXPECT_EQ(window.currentFrameName(), "test_ui_plugin");
  window.showDisplayFrame("dashboard");
  EXPECT_TRUE(callsOf(plugin).contains("stop"));
  EXPECT_FALSE(plugin->getWindow()->isVisible());

  window.enabledChanged("test_ui_plugin", false);
  EXPECT_FALSE(button->isEnabled());
  window.enabledChanged("test_ui_plugin", true);
  EXPECT_TRUE(button->isEnabled());
}

// The plug-in objects outlive a window (their libraries stay loaded): a window that goes leaves none of them able
// to call it.
TEST(MainWindowHost, AWindowThatGoesIsNoPlugInsObserverAnyMore) {
  setStartupRecording(QString());
  Host host;
  ASSERT_EQ(host.plugins.uiPlugins.size(), 1u);
  auto* plugin = dynamic_cast<QObject*>(host.plugins.uiPlugins[0]);
  for (int round = 0; round < 2; ++round) {
    auto window = std::make_unique<MainWindow>(host.plugins, host.styles, nullptr);
    EXPECT_EQ(plugin->property("observers").toInt(), 1);
    window.reset();
    EXPECT_EQ(plugin->property("observers").toInt(), 0) << "round " << round;
    const QStringList calls = callsOf(host.plugins.uiPlugins[0]);
    EXPECT_EQ(calls.mid(calls.lastIndexOf("destroy")), QStringList({"destroy", "removeObserver"}));
  }
}

TEST(MainWindowClose, RefusedWhileALongRunningTaskIsOn) {
  setStartupRecording(QString());
  Host host;
  ScanoraPluginInterface* plugin = host.plugins.uiPlugins.at(0);
  auto* window = new MainWindow(host.plugins, host.styles, nullptr);
  window->show();
  window->setProperty("long_running_task", true);
  EXPECT_FALSE(window->close());
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->property("app_quit").toBool());
  EXPECT_FALSE(window->arePluginsDestroyed());
  EXPECT_FALSE(callsOf(plugin).contains("destroy"));

  window->setProperty("long_running_task", false);
  EXPECT_TRUE(window->close());
  EXPECT_TRUE(window->arePluginsDestroyed());
  EXPECT_EQ(callsOf(plugin).count("destroy"), 1);
  delete window;
  EXPECT_EQ(callsOf(plugin).count("destroy"), 1);
}

TEST(StartupReplay, RecordingFromTheSettingsReplaysIntoTheView) {
  Recording recording(20);
  setStartupRecording(recording.path());
  Host host;
  MainWindow window(host.plugins, host.styles, nullptr);
  window.resize(1120, 735);
  window.show();
  EXPECT_EQ(window.currentFrameName(), "visualize");
  EXPECT_FALSE(window.form()->dashboard_button->isEnabled());
  EXPECT_TRUE(window.form()->dashboard_button->text().startsWith("Dashboard \n"));
  ASSERT_EQ(window.getPlaybackSensors().size(), 2);
  EXPECT_TRUE(window.getPlaybackSensors().contains("fjord_a"));
  EXPECT_TRUE(window.getPlayer()->isRunning());
  ScanoraPluginInterface* plugin = host.plugins.uiPlugins.at(0);
  EXPECT_EQ(dynamic_cast<QObject*>(plugin)->property("selectedCount").toInt(), 2);

  VisualizeFrame* view = window.visualizer();
  ASSERT_TRUE(waitUntil([&] { return view->hasCloud(view->getCurrentSensorId()) && !view->getCurrentSensorId().isEmpty(); }, 30000));
  QImage picture;
  ASSERT_TRUE(waitUntil([&] {
    picture = view->grabView();
    return app_test::nonBackgroundShare(picture) > 0.002;
  }, 30000));
  window.grab().save(artefact("main_window_replay.png"));
  picture.save(artefact("main_window_replay_view.png"));

  // The first mode switch ends the start-up replay.
  window.getPlaybackModel()->setPlaybackMode(PlaybackModel::PLAYBACK);
  ASSERT_TRUE(waitUntil([&] { return window.rawDataConnectionCount() == 0; }));
  EXPECT_FALSE(window.getPlayer()->isRunning());
  EXPECT_EQ(window.playbackClientCount(), 0u);
  EXPECT_TRUE(window.getPlaybackSensors().isEmpty());
  EXPECT_TRUE(window.form()->dashboard_button->isEnabled());
}

TEST(StartupReplay, MissingOrEmptyLocations) {
  {
    setStartupRecording(QString());
    Host host;
    MainWindow window(host.plugins, host.styles, nullptr);
    EXPECT_EQ(window.currentFrameName(), "dashboard");
    // An absent key is written back empty.
    EXPECT_TRUE(sensorsSettings().contains("vrec/location"));
    EXPECT_EQ(sensorsSettings().value("vrec/location").toString(), "");
  }
  {
    setStartupRecording("/nonexistent/recording");
    Host host;
    MainWindow window(host.plugins, host.styles, nullptr);
    EXPECT_EQ(window.currentFrameName(), "dashboard");
    EXPECT_FALSE(window.getPlayer()->isRunning());
    EXPECT_TRUE(window.getPlaybackSensors().isEmpty());
  }
  {
    QTemporaryDir empty;
    setStartupRecording(empty.path());
    Host host;
    MainWindow window(host.plugins, host.styles, nullptr);
    EXPECT_EQ(window.currentFrameName(), "visualize");
    EXPECT_TRUE(window.getPlaybackSensors().isEmpty());
    EXPECT_FALSE(window.form()->dashboard_button->isEnabled());
  }
}

namespace {
// The main window shown in the program's dark look, as the program starts it.
struct DarkWindow {
  Host host;
  const QString dark = scanora_app::readStyleSheet("/qss/scanora.qss");
  std::unique_ptr<MainWindow> window;
  DarkWindow() {
    setStartupRecording(QString());
    scanora_app::installTheme(false);
    host.styles.parseStyleSheet(dark);
    window = std::make_unique<MainWindow>(host.plugins, host.styles, nullptr);
    window->resize(1120, 735);
    window->show();
  }
};
}  // namespace

TEST(Themes, SwitchingRestylesTheWindow) {
  DarkWindow shown;
  MainWindow& window = *shown.window;
  ASSERT_TRUE(waitUntil([&] { return window.isVisible(); }));
  QApplication::processEvents();
  const QImage before = window.grab().toImage();
  window.grab().save(artefact("theme_dark.png"));
  expectDrawn(window.dashboard()->findChild<QToolButton*>("global_settings_dashboard"), "the dashboard's settings");
  window.showDisplayFrame("visualize");
  expectDrawn(window.visualizer()->findChild<QToolButton*>("global_settings_visualizer"), "the 3-D view's settings");
  window.grab().save(artefact("theme_dark_view.png"));
  window.showDisplayFrame("dashboard");
  QApplication::processEvents();

  const QString light = scanora_app::readStyleSheet("/qss/scanora_day_light_mode_on.qss");
  ASSERT_FALSE(light.isEmpty());
  QMetaObject::invokeMethod(&window, "updateUI", Q_ARG(bool, true));
  QApplication::processEvents();
  EXPECT_EQ(qApp->styleSheet(), scanora_app::themeStyleSheet());  // both themes; the property picks one
  EXPECT_EQ(window.property(StyleManager::THEME_PROPERTY).toString(), "day");
  const QImage after = window.grab().toImage();
  window.grab().save(artefact("theme_daylight.png"));
  const QPoint dashboardArea(window.width() / 2, window.height() - 20);
  EXPECT_NE(before.pixelColor(dashboardArea), after.pixelColor(dashboardArea));

  QMetaObject::invokeMethod(&window, "updateUI", Q_ARG(bool, false));
  EXPECT_EQ(window.property(StyleManager::THEME_PROPERTY).toString(), "dark");
  EXPECT_EQ(window.grab().toImage().pixelColor(dashboardArea), before.pixelColor(dashboardArea));
  qApp->setStyleSheet(QString());
}

// A switch restyles what it must: the text colour of a label on the shown page at once, of one on a page hidden
// during the switch when that page shows, of a dialog made after it, and all back again.
TEST(Themes, SwitchRestylesShownPagesAtOnceAndHiddenOnesWhenShown) {
  DarkWindow shown;
  MainWindow& window = *shown.window;
  ASSERT_TRUE(waitUntil([&] { return window.isVisible(); }));
  // A plain label on each page, styled by the sheets' "QLabel" rule; each page shown once in the dark theme.
  auto* onDashboard = new QLabel(QStringLiteral("dashboard probe"), window.dashboard());
  auto* onView = new QLabel(QStringLiteral("view probe"), window.visualizer());
  const QColor darkText("#cbd7dd"), dayText("#02202d");
  auto text = [](QWidget* w) { return w->palette().color(QPalette::WindowText); };
  window.showDisplayFrame("visualize");
  onView->show();
  ASSERT_TRUE(waitUntil([&] { return onView->isVisible(); }));
  EXPECT_EQ(text(onView), darkText);
  window.showDisplayFrame("dashboard");
  onDashboard->show();
  ASSERT_TRUE(waitUntil([&] { return onDashboard->isVisible() && !onView->isVisible(); }));
  EXPECT_EQ(text(onDashboard), darkText);

  for (const bool day : {true, false}) {
    SCOPED_TRACE(day ? "day-light" : "dark");
    const QColor expected = day ? dayText : darkText;
    QMetaObject::invokeMethod(&window, "updateUI", Q_ARG(bool, day));
    EXPECT_EQ(text(onDashboard), expected);  // shown: restyled by the switch itself
    window.showDisplayFrame("visualize");
    ASSERT_TRUE(waitUntil([&] { return onView->isVisible(); }));
    EXPECT_EQ(text(onView), expected);  // hidden during the switch: restyled as it shows
    QLabel later(QStringLiteral("made after the switch"));
    later.show();
    ASSERT_TRUE(waitUntil([&] { return later.isVisible(); }));
    EXPECT_EQ(text(&later), expected);
    window.showDisplayFrame("dashboard");
    ASSERT_TRUE(waitUntil([&] { return onDashboard->isVisible(); }));
  }
  qApp->setStyleSheet(QString());
}

// The add-sensor dialog of the program's dashboard, its type drop-down opened, in both themes: every type of
// the form is offered, each row drawn readably inside the open list.
TEST(Themes, AddSensorTypesAllOfferedAndReadable) {
  DarkWindow shown;
  MainWindow& window = *shown.window;
  ASSERT_TRUE(waitUntil([&] { return window.isVisible(); }));
  for (bool day : {false, true}) {
    SCOPED_TRACE(day ? "day-light" : "dark");
    QMetaObject::invokeMethod(&window, "updateUI", Q_ARG(bool, day));
    QMetaObject::invokeMethod(window.dashboard(), "addNewSensorByIp");
    QApplication::processEvents();
    QComboBox* types = window.dashboard()->addSensorForm()->sensor_type_combo;
    ASSERT_TRUE(waitUntil([&] { return types->isVisible(); }));
    window.dashboard()->addSensorDialogWidget()->grab().save(
        artefact(day ? "add_sensor_dialog_day_light.png" : "add_sensor_dialog_dark.png"));
    types->showPopup();
    QAbstractItemView* list = types->view();
    ASSERT_TRUE(waitUntil([&] { return list->window()->isVisible(); }));
    QApplication::processEvents();
    list->window()->grab().save(artefact(day ? "add_sensor_types_day_light.png" : "add_sensor_types_dark.png"));
    ASSERT_EQ(types->count(), 4);
    for (int i = 0; i < types->count(); ++i) {
      SCOPED_TRACE(types->itemText(i).toStdString());
      const QRect row = list->visualRect(list->model()->index(i, 0));
      EXPECT_TRUE(list->viewport()->rect().contains(row)) << "row outside the open list";
      // The row's text stands out from its background.
      const QImage picture = list->viewport()->grab(row).toImage();
      const QColor background = picture.pixelColor(1, picture.height() / 2);
      int drawn = 0;
      for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
          if (std::abs(picture.pixelColor(x, y).lightness() - background.lightness()) > 60) ++drawn;
      EXPECT_GT(drawn, 20);
    }
    types->hidePopup();
    window.dashboard()->addSensorDialogWidget()->close();
  }
  qApp->setStyleSheet(QString());
}

// A tile removed with its × is gone from every restyling: switching the theme in the settings dialog
// afterwards, both ways, with and without a connected sensor, restyles only living widgets.
TEST(Themes, SwitchingAfterATileWasRemoved) {
  const QString dark = scanora_app::readStyleSheet("/qss/scanora.qss");
  const QString light = scanora_app::readStyleSheet("/qss/scanora_day_light_mode_on.qss");
  ASSERT_FALSE(light.isEmpty());
  for (const bool withConnected : {false, true}) {
    SCOPED_TRACE(withConnected ? "with a connected sensor" : "without connected sensors");
    setStartupRecording(QString());
    scanora::fake::FakeSensorOptions o;
    o.address = "127.0.3.11";
    o.mac = "00:1B:C5:0A:03:11";
    o.firingsPerRevolution = 520;
    scanora::fake::FakeSensor fake(o);
    if (withConnected) fake.start();
    Host host;
    scanora_app::installTheme(false);
    host.styles.parseStyleSheet(dark);
    MainWindow window(host.plugins, host.styles, nullptr);
    window.resize(1120, 735);
    window.show();
    DashboardFrame* dashboard = window.dashboard();
    ASSERT_NE(dashboard, nullptr);
    if (withConnected) {
      ASSERT_FALSE(dashboard->addSensor("127.0.3.11").isEmpty());
      ASSERT_TRUE(waitUntil([&] {
        return dashboard->tiles().contains(o.mac.c_str()) && dashboard->tiles()[o.mac.c_str()]->getSensor()->isFound();
      }));
      dashboard->tiles()[o.mac.c_str()]->setEnabled(true);
      dashboard->connectSensor(o.mac.c_str());
      ASSERT_TRUE(waitUntil([&] { return dashboard->allSensors()[o.mac.c_str()]->isConnected(); }, 30000));
    }

    // Nothing listens at this address: the tile says "Sensor not found." and offers its × (which answers
    // once no network search holds the dashboard).
    const QString key = dashboard->addSensor("127.0.3.99");
    ASSERT_FALSE(key.isEmpty());
    QPointer<QWidget> tile = dashboard->tiles().value(key);
    ASSERT_FALSE(tile.isNull());
    QAbstractButton* close = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      close = tile ? tile->findChild<QAbstractButton*>("close_push_button") : nullptr;
      return close && close->isVisible() && close->isEnabled();
    }));
    window.grab().save(artefact(withConnected ? "theme_tile_not_found_connected.png" : "theme_tile_not_found.png"));
    close->click();
    ASSERT_TRUE(waitUntil([&] {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return tile.isNull();
    }));
    EXPECT_FALSE(dashboard->tiles().contains(key));

    GlobalSettingsDialog* settings = GlobalSettingsDialog::getGlobalSettingsDialog();
    auto* daylight = settings->findChild<QAbstractButton*>("daylight_switch");
    ASSERT_NE(daylight, nullptr);
    settings->showDialog();
    if (auto* tabs = settings->findChild<QTabWidget*>())  // the page that holds the switch
      for (int i = 0; i < tabs->count(); ++i)
        if (tabs->widget(i)->isAncestorOf(daylight)) tabs->setCurrentIndex(i);
    expectDrawn(daylight, "the day-light switch");
    daylight->click();
    QApplication::processEvents();
    EXPECT_EQ(window.property(StyleManager::THEME_PROPERTY).toString(), "day");
    expectDrawn(daylight, "the day-light switch, day-light");
    window.grab().save(artefact(withConnected ? "theme_after_removal_connected.png" : "theme_after_removal.png"));
    settings->grab().save(artefact("global_settings_day_light.png"));
    daylight->click();
    QApplication::processEvents();
    EXPECT_EQ(window.property(StyleManager::THEME_PROPERTY).toString(), "dark");
    settings->grab().save(artefact("global_settings_dark.png"));
    settings->close();
    if (withConnected) {
      EXPECT_TRUE(dashboard->allSensors()[o.mac.c_str()]->isConnected());
      dashboard->connectSensor(o.mac.c_str());  // disconnects
      ASSERT_TRUE(waitUntil([&] { return !dashboard->allSensors()[o.mac.c_str()]->isConnected(); }));
    }
  }
  qApp->setStyleSheet(QString());
}

namespace {
// Message boxes that come up while `condition` is awaited: their texts, each box answered at once.
struct MessageBoxes {
  QStringList texts;
  QTimer timer;
  MessageBoxes() {
    QObject::connect(&timer, &QTimer::timeout, [this] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box || !box->isVisible() || box->property("answered").toBool()) continue;
        box->setProperty("answered", true);
        texts << box->windowTitle() + ": " + box->text();
        box->done(QMessageBox::Ok);
      }
    });
    timer.start(20);
  }
};
// A third sensor "fjord_bad" in the recording whose packets no decoder takes, shortly after the others begin.
void addUndecodableSensor(const Recording& recording) {
  using namespace solvane::data_recorder;
  LogFileWriter writer(recording.path().toStdString(), "fjord_bad", NO_COMPRESSION, 0, SENSOR_TYPE_FJORD, true);
  writer.setBufferTime(~0ull / 2);
  const std::uint64_t t0 = 1'700'000'000'000'000'000ull;
  for (int k = 0; k < 3; ++k) writer.log({t0 + 150'000'000ull + k * 10'000'000ull, std::vector<char>(12, '\x75')});
  writer.stop();
}

// Visible windows of the class with the object name (any name when empty) whose title starts with the text.
template <class Window>
int visibleWindows(const QString& objectName, const QString& title = QString()) {
  int n = 0;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (qobject_cast<Window*>(w) && w->isVisible() && (objectName.isEmpty() || w->objectName() == objectName) &&
        w->windowTitle().startsWith(title))
      ++n;
  return n;
}
}  // namespace

// With every plug-in of the program loaded, the calibration page's toolbar (its page not shown) is bound to the
// playback model beside the 3-D view's: still one "Loading files..." dialog per load and one box per error.
TEST(PlaybackErrors, OneLoadingDialogAndOneErrorBoxWithEveryPlugIn) {
  setStartupRecording(QString());
  Recording recording(6);
  addUndecodableSensor(recording);
  PluginManager plugins(qEnvironmentVariable("SCANORA_BINARY_DIR"));
  ASSERT_TRUE(plugins.loadPlugins());
  ASSERT_GE(plugins.uiPlugins.size(), 3u);
  StyleManager styles;
  MainWindow window(plugins, styles, nullptr);
  window.resize(1120, 735);
  window.show();
  window.showDisplayFrame("visualize");
  const auto model = window.getPlaybackModel();
  int toolbars = 0;
  for (QWidget* w : QApplication::allWidgets())
    if (auto* c = qobject_cast<PlaybackControls*>(w); c && c->getModel() == model) ++toolbars;
  ASSERT_GE(toolbars, 2);
  model->setPlaybackMode(PlaybackModel::PLAYBACK);

  // Counted after every toolbar has had the model's signal: these connections come last.
  int loadingDialogs = -1;
  QObject::connect(model.get(), &PlaybackModel::loadingVrecsStarted, &window,
                   [&] { loadingDialogs = visibleWindows<QProgressDialog>("vrec_progress_dialog"); },
                   Qt::QueuedConnection);
  int errorBoxes = -1;
  QObject::connect(model.get(), &PlaybackModel::playbackError, &window,
                   [&] { errorBoxes = visibleWindows<QMessageBox>(QString(), "Damaged Recording"); },
                   Qt::QueuedConnection);
  model->loadVrec(recording.path());
  ASSERT_TRUE(waitUntil([&] { return loadingDialogs >= 0 && model->getVrecPath() == recording.path(); }, 30000));
  EXPECT_EQ(loadingDialogs, 1);
  EXPECT_TRUE(waitUntil([] { return visibleWindows<QProgressDialog>("vrec_progress_dialog") == 0; }));

  auto* play = window.visualizer()->findChild<QToolButton*>("play_toolButton");
  ASSERT_NE(play, nullptr);
  play->click();
  ASSERT_TRUE(waitUntil([&] { return errorBoxes >= 0; }, 30000));
  EXPECT_EQ(errorBoxes, 1);
  EXPECT_EQ(visibleWindows<QMessageBox>(QString(), "Damaged Recording"), 1);
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (!box || !box->isVisible()) continue;
    if (box->windowTitle().startsWith("Damaged Recording")) box->grab().save(artefact("playback_error_box.png"));
    box->done(QMessageBox::Ok);
  }
}

// Packets the decoder refuses are stepped over: the replay goes on to the end and then tells, in one box, the file
// and how many were skipped; the playback controls stay usable: the recording plays again from the toolbar, and
// the same damage is not told twice. A recording without its sensor settings file says so to the user, once.
TEST(PlaybackErrors, InvalidPacketIsReportedOnceWithFileAndSensor) {
  setStartupRecording(QString());
  Recording recording(6);
  addUndecodableSensor(recording);
  Host host;
  MainWindow window(host.plugins, host.styles, nullptr);
  window.resize(1120, 735);
  window.show();
  window.showDisplayFrame("visualize");
  const auto model = window.getPlaybackModel();
  model->setPlaybackMode(PlaybackModel::PLAYBACK);
  model->loadVrec(recording.path());
  ASSERT_TRUE(waitUntil([&] { return model->getVrecPath() == recording.path(); }, 30000));
  int stops = 0;
  QObject::connect(model.get(), &PlaybackModel::playbackStateChanged, &window, [&](PlaybackModel::PlaybackState s) {
    if (s == PlaybackModel::STOPPED) ++stops;
  });
  MessageBoxes boxes;
  auto errors = [&] { return boxes.texts.filter("Damaged Recording: "); };
  auto settingsWarnings = [&] { return boxes.texts.filter("Sensor settings: "); };
  auto* play = window.visualizer()->findChild<QToolButton*>("play_toolButton");
  ASSERT_NE(play, nullptr);
  play->click();
  ASSERT_TRUE(waitUntil([&] { return !errors().isEmpty() && stops == 1; }, 30000))
      << boxes.texts.join(" | ").toStdString();
  waitUntil([] { return false; }, 1000);  // anything more that would come up
  ASSERT_EQ(errors().size(), 1) << boxes.texts.join(" | ").toStdString();
  EXPECT_TRUE(errors()[0].contains(recording.path() +
                                   "/fjord_bad.v00: 3 packets were refused by the decoder and skipped"))
      << errors()[0].toStdString();
  EXPECT_EQ(boxes.texts.filter("Unexpected Error").size(), 0) << boxes.texts.join(" | ").toStdString();
  ASSERT_EQ(settingsWarnings().size(), 1) << boxes.texts.join(" | ").toStdString();
  EXPECT_TRUE(settingsWarnings()[0].contains("Sensor settings file does not exist in the selected vrec directory."));
  EXPECT_TRUE(settingsWarnings()[0].contains(recording.path()));
  window.grab().save(artefact("playback_error.png"));

  // Usable: the recording stays loaded and the replay button plays it again, to its end.
  auto* replay = window.visualizer()->findChild<QToolButton*>("replay_toolButton");
  ASSERT_NE(replay, nullptr);
  EXPECT_TRUE(replay->isVisible());
  EXPECT_TRUE(replay->isEnabled());
  EXPECT_EQ(model->getVrecPath(), recording.path());
  replay->click();
  ASSERT_TRUE(waitUntil([&] { return stops == 2; }, 30000)) << boxes.texts.join(" | ").toStdString();
  waitUntil([] { return false; }, 1000);
  EXPECT_EQ(errors().size(), 1) << boxes.texts.join(" | ").toStdString();
  EXPECT_EQ(settingsWarnings().size(), 1);
}

// A recording whose sensor settings file nests 30 000 elements deep (210 kB): the file is refused with the
// reason in the warning, and the viewer goes on with the recording's own names and types.
TEST(PlaybackErrors, SettingsFileNestedTooDeepIsRefusedWithItsReason) {
  setStartupRecording(QString());
  Recording recording(6);
  {
    QFile settings(recording.path() + "/sensor_settings.xml");
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write("<?xml version=\"1.0\"?>\n<Settings><Sensors>");
    for (int i = 0; i < 30000; ++i) settings.write("<Lidar>");
    for (int i = 0; i < 30000; ++i) settings.write("</Lidar>");
    settings.write("</Sensors></Settings>\n");
  }
  Host host;
  MainWindow window(host.plugins, host.styles, nullptr);
  window.resize(1120, 735);
  window.show();
  MessageBoxes boxes;
  ASSERT_TRUE(openAndPlay(window, recording.path()));
  auto settingsWarnings = [&] { return boxes.texts.filter("Sensor settings: "); };
  ASSERT_TRUE(waitUntil([&] { return !settingsWarnings().isEmpty(); }));
  const QString warning = settingsWarnings()[0];
  EXPECT_TRUE(warning.contains("Cannot load sensor settings from the selected vrec directory.")) << warning.toStdString();
  EXPECT_TRUE(warning.contains(recording.path() + "/sensor_settings.xml(2): elements nested deeper than 64 levels"))
      << warning.toStdString();
  const SensorList sensors = window.getPlaybackSensors();
  QStringList names;
  for (const auto& s : sensors) names << s->getName();
  names.sort();
  EXPECT_EQ(names, (QStringList{"fjord_a", "fjord_b"}));
  window.getPlaybackModel()->stop();
}

TEST(Languages, SpanishChangesTheTextsAndKeepsTheTitle) {
  setStartupRecording(QString());
  Host host;
  MainWindow window(host.plugins, host.styles, nullptr);
  QMenu* menu = window.getLanguageMenu();
  QStringList names;
  QAction* spanish = nullptr;
  for (QAction* a : menu->actions()) {
    names << a->text();
    if (a->text() == "Spanish") spanish = a;
  }
  EXPECT_EQ(names, (QStringList{"English", "Spanish"}));
  ASSERT_NE(spanish, nullptr);
  QLabel* label = window.form()->sensors_malfunction_title_label;
  EXPECT_EQ(label->text(), "Malfunction");

  spanish->trigger();
  QApplication::processEvents();
  EXPECT_EQ(window.getCurrentLanguage(), "Spanish");
  const QString spanishText = label->text();
  EXPECT_NE(spanishText, "Malfunction");
  EXPECT_EQ(window.windowTitle(), "Scanora v1.8.2077");
  EXPECT_EQ(window.form()->sensors_selected_label->text(), "0");

  window.loadLanguage("English");
  QApplication::processEvents();
  EXPECT_EQ(label->text(), "Malfunction");
  EXPECT_EQ(window.windowTitle(), "Scanora v1.8.2077");

  window.loadLanguage("Spanish");
  QApplication::processEvents();
  EXPECT_EQ(label->text(), spanishText);
  window.loadLanguage("Klingon");  // no catalogue: untranslated texts
  QApplication::processEvents();
  EXPECT_EQ(label->text(), "Malfunction");
}

// A recording opened in playback mode: its sensors are made from the recording and its settings file (name,
// address, model and identity of each recorded source), handed to the plug-ins and the view, and their
// clouds reach the view.
TEST(Playback, OpenedRecordingBuildsItsSensorsAndTheirCloudsReachTheView) {
  setStartupRecording(QString());
  Recording recording(40);
  {
    QFile settings(recording.path() + "/sensor_settings.xml");
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write("<?xml version=\"1.0\"?>\n<Settings><Sensors>"
                   "<Lidar><name>fjord_a</name><host>127.0.4.70</host><model>FJORD</model>"
                   "<mac>00:1b:c5:0a:04:70</mac></Lidar>"
                   "<Lidar><name>fjord_b</name><ip>127.0.4.71</ip><model>FJORD</model>"
                   "<mac>00:1B:C5:0A:04:71</mac></Lidar>"
                   "</Sensors></Settings>\n");
  }
  Host host;
  MainWindow window(host.plugins, host.styles, nullptr);
  window.resize(1120, 735);
  window.show();
  const auto& model = window.getPlaybackModel();
  ASSERT_TRUE(openAndPlay(window, recording.path()));
  // Paused while the view opens, as the toolbar's buttons do: the view is shown frames however long that takes.
  model->setPlaybackState(PlaybackModel::PAUSED);
  model->pause();
  const SensorList sensors = window.getPlaybackSensors();
  ASSERT_TRUE(sensors.contains("00:1B:C5:0A:04:70")) << sensors.keys().join(",").toStdString();
  ASSERT_TRUE(sensors.contains("00:1B:C5:0A:04:71"));
  EXPECT_EQ(sensors["00:1B:C5:0A:04:70"]->getName(), "fjord_a");
  EXPECT_EQ(sensors["00:1B:C5:0A:04:70"]->getIp(), "127.0.4.70");
  EXPECT_EQ(sensors["00:1B:C5:0A:04:71"]->getIp(), "127.0.4.71");
  EXPECT_EQ(sensors["00:1B:C5:0A:04:71"]->getModel(), SensorTypes::FJORD);
  ScanoraPluginInterface* plugin = host.plugins.uiPlugins.at(0);
  EXPECT_EQ(dynamic_cast<QObject*>(plugin)->property("selectedCount").toInt(), 2);

  window.showDisplayFrame("visualize");
  VisualizeFrame* view = window.visualizer();
  model->setPlaybackState(PlaybackModel::PLAYING);
  model->play();
  ASSERT_TRUE(waitUntil([&] {
    const QString id = view->getCurrentSensorId();
    return sensors.contains(id) && view->hasCloud(id);
  }, 30000));
  QImage picture;
  ASSERT_TRUE(waitUntil([&] {
    picture = view->grabView();
    return app_test::nonBackgroundShare(picture) > 0.002;
  }, 30000));
  window.grab().save(artefact("main_window_playback.png"));
  model->stop();
}

// Paused, a seek to the middle of a revolution shows that whole revolution with its time, and picking the other
// sensor shows its whole revolution there: every firing of every ring.
TEST(Playback, PausedSeekAndSensorSwitchShowTheWholeRevolution) {
  setStartupRecording(QString());
  Recording recording(25, 50'000'000);  // whole seconds fall in the middle of revolutions
  Host host;
  MainWindow window(host.plugins, host.styles, nullptr);
  window.resize(1120, 735);
  window.show();
  window.showDisplayFrame("visualize");
  VisualizeFrame* view = window.visualizer();
  const auto& model = window.getPlaybackModel();
  // Through the view's toolbar, as a person does.
  const auto button = [&](const char* name) { return view->findChild<QToolButton*>(name); };
  model->setPlaybackMode(PlaybackModel::PLAYBACK);
  model->loadVrec(recording.path());
  ASSERT_TRUE(waitUntil([&] { return button("play_toolButton")->isEnabled() && button("play_toolButton")->isVisible(); },
                        30000));
  // The replay goes round until the pause: however long this thread takes to see a cloud, the pause finds it
  // running (the recording lasts 2.5 s), anywhere in the recording.
  model->getPlayer()->loopPlayback();
  button("play_toolButton")->click();
  ASSERT_TRUE(waitUntil([&] { return view->hasCloud(view->getCurrentSensorId()); }, 30000));
  button("pause_toolButton")->click();
  ASSERT_TRUE(model->getPlayer()->isPaused());

  // The clouds the sensors hand out from here on, as the view receives them.
  QObject receiver;
  QMap<QString, solvane::modules::PCL_PointCloudXYZIRConstPtr> last;
  const SensorList sensors = window.getPlaybackSensors();
  ASSERT_EQ(sensors.size(), 2);
  for (auto it = sensors.begin(); it != sensors.end(); ++it) {
    const QString id = it.key();
    it.value()->subscribe(
        &receiver, [&last, id](const solvane::modules::PCL_PointCloudXYZIRConstPtr& cloud) { last[id] = cloud; },
        Qt::AutoConnection, false);
  }
  // The revolution with every ring, each with all 520 firings.
  const auto whole = [&](const QString& id, unsigned revolution) {
    const auto cloud = last.value(id);
    if (!cloud || (cloud->header.seq & 0xFFFF) != revolution) return false;
    std::map<int, std::size_t> rings;
    for (const auto& p : cloud->points) ++rings[p.ring];
    return rings.size() > 1 && std::all_of(rings.begin(), rings.end(), [](const auto& r) { return r.second == 520; });
  };
  const auto seen = [&](const QString& id) {
    const auto cloud = last.value(id);
    return "last cloud of " + id.toStdString() + ": revolution " + std::to_string(cloud ? cloud->header.seq : 0) +
           ", " + std::to_string(cloud ? cloud->size() : 0) + " points";
  };
  const QString first = view->getCurrentSensorId();
  QString second;
  for (auto it = sensors.begin(); it != sensors.end(); ++it)
    if (it.key() != first) second = it.key();

  // The other sensor, paused wherever the pause came (mostly inside a revolution): the revolution there.
  const auto at = model->getPlayer()->getTimestamp();
  const auto paused = static_cast<unsigned>((at - 1'700'000'000'050'000'000ull) / 100'000'000ull);
  view->getSensorButton(second)->click();
  ASSERT_TRUE(waitUntil([&] { return view->getCurrentSensorId() == second && whole(second, paused); }, 30000))
      << seen(second);

  // A seek to the middle of a revolution: 22:13:21 (revolution 9), or 22:13:22 (revolution 19) when the slider
  // stands at 22:13:21 already (the pause came in that second, and the same value again seeks nothing).
  auto* slider = view->findChild<QSlider*>("progressSlider");
  const int target = slider->value() == 1 ? 2 : 1;
  const unsigned sought = target == 1 ? 9 : 19;
  const QString soughtTime = target == 1 ? "22:13:21Z" : "22:13:22Z";
  QSignalSpy seeking(model.get(), &PlaybackModel::setTimeThreadStarted);
  slider->setValue(target);
  ASSERT_TRUE(waitUntil([&] { return seeking.count() == 2; }));
  ASSERT_TRUE(waitUntil([&] { return whole(second, sought); }, 30000)) << seen(second);
  EXPECT_EQ(view->findChild<QLabel*>("mPlaybackElapsedTime")->text(), soughtTime);
  EXPECT_TRUE(model->getPlayer()->isPaused());
  window.grab().save(artefact("paused_seek_whole_revolution.png"));

  // Back to the first sensor, still paused.
  last.clear();
  view->getSensorButton(first)->click();
  ASSERT_TRUE(waitUntil([&] { return view->getCurrentSensorId() == first && whole(first, sought); }, 30000))
      << seen(first);
  EXPECT_EQ(view->findChild<QLabel*>("mPlaybackElapsedTime")->text(), soughtTime);
  window.grab().save(artefact("paused_switch_whole_revolution.png"));
  model->stop();
}

// A folder that cannot be loaded, chosen while the recording is paused or plays: the recording stays as it
// stood, its sensors with it (in the window and the plug-ins), and it plays on from there.
TEST(Playback, ADamagedFolderKeepsTheSensorsOfTheRecordingThatStays) {
  setStartupRecording(QString());
  Recording recording(40);
  QTemporaryDir damaged;
  {
    QFile part(damaged.path() + "/x.v00");
    ASSERT_TRUE(part.open(QIODevice::WriteOnly));
    part.write(QByteArray(4096, static_cast<char>(0xA5)));
  }
  Host host;
  MainWindow window(host.plugins, host.styles, nullptr);
  window.resize(1120, 735);
  window.show();
  window.showDisplayFrame("visualize");
  const auto& model = window.getPlaybackModel();
  ASSERT_TRUE(openAndPlay(window, recording.path()));
  QObject* plugin = dynamic_cast<QObject*>(host.plugins.uiPlugins.at(0));
  ASSERT_TRUE(waitUntil([&] { return plugin->property("selectedCount").toInt() == 2; }));
  QSignalSpy finished(model.get(), &PlaybackModel::loadingVrecsFinished);
  QSignalSpy refused(model.get(), &PlaybackModel::vrecFolderRefused);
  for (const bool paused : {true, false}) {
    SCOPED_TRACE(paused ? "paused" : "playing");
    const PlaybackModel::PlaybackState state = paused ? PlaybackModel::PAUSED : PlaybackModel::PLAYING;
    model->setPlaybackState(state);
    paused ? model->pause() : model->play();
    const SensorList before = window.getPlaybackSensors();
    const int loads = finished.count();
    model->loadVrec(damaged.path());
    ASSERT_TRUE(waitUntil([&] { return finished.count() == loads + 1; }, 30000));
    QApplication::processEvents();
    EXPECT_EQ(refused.count(), loads + 1);
    EXPECT_EQ(model->getVrecPath(), recording.path());
    EXPECT_EQ(model->getPlaybackState(), state);
    EXPECT_EQ(model->getPlayer()->isPaused(), paused);
    const SensorList after = window.getPlaybackSensors();
    EXPECT_EQ(after.size(), 2);
    for (auto it = before.begin(); it != before.end(); ++it)
      EXPECT_EQ(after.value(it.key()).data(), it.value().data()) << it.key().toStdString();  // the same sensors
    EXPECT_EQ(plugin->property("selectedCount").toInt(), 2);
    if (paused) window.grab().save(artefact("damaged_folder_keeps_the_paused_recording.png"));
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) box->done(QMessageBox::Ok);
  }
  model->stop();
}

// As the README tells it: on the 3-D view, PLAYBACK, a recording, play. The view shows the replay's first sensor
// without a further click, and the recording's points are drawn.
TEST(Playback, ViewOnScreenShowsTheReplayWithoutAClick) {
  setStartupRecording(QString());
  Recording recording(40);
  Host host;
  MainWindow window(host.plugins, host.styles, nullptr);
  window.resize(1120, 735);
  window.show();
  window.showDisplayFrame("visualize");
  VisualizeFrame* view = window.visualizer();
  ASSERT_TRUE(waitUntil([&] { return view->isVisible(); }));
  const double gridOnly = app_test::nonBackgroundShare(view->grabView());
  const auto& model = window.getPlaybackModel();
  model->setPlaybackMode(PlaybackModel::PLAYBACK);
  model->loadVrec(recording.path());
  ASSERT_TRUE(waitUntil([&] { return model->getPlaybackState() == PlaybackModel::READY; }, 30000));
  // Round and round until the end of the test: the 4 s recording ends, and the view lets its sensors go, however
  // late this thread looks.
  model->getPlayer()->loopPlayback();
  model->setPlaybackState(PlaybackModel::PLAYING);
  model->play();

  ASSERT_TRUE(waitUntil([&] {
    const QString id = view->getCurrentSensorId();
    return !id.isEmpty() && view->hasCloud(id) && view->getSensorButton(id)->isChecked();
  }, 30000));
  EXPECT_TRUE(view->isCloudVisible(view->getCurrentSensorId()));
  // The points add to the grid's lines.
  ASSERT_TRUE(waitUntil([&] { return app_test::nonBackgroundShare(view->grabView()) > gridOnly + 0.002; }, 30000));
  window.grab().save(artefact("main_window_playback_on_view.png"));
  model->stop();
}

namespace {

// The main window with every plug-in of the program, each loaded from a copy of its own, so every window gets
// fresh plug-in objects.
struct FullViewer {
  QTemporaryDir root;
  std::unique_ptr<PluginManager> plugins;
  StyleManager styles;
  std::unique_ptr<MainWindow> window;
  FullViewer() {
    QDir(root.path()).mkpath(QStringLiteral("plugins"));
    const QDir built(qEnvironmentVariable("SCANORA_BINARY_DIR") + "/plugins");
    for (const QFileInfo& so : built.entryInfoList({QStringLiteral("*.so")}, QDir::Files))
      EXPECT_TRUE(QFile::copy(so.filePath(), root.path() + "/plugins/" + so.fileName()));
    plugins = std::make_unique<PluginManager>(root.path());
    EXPECT_TRUE(plugins->loadPlugins());
    window = std::make_unique<MainWindow>(*plugins, styles, nullptr);
    window->resize(1120, 735);
    window->show();
  }
  QWidget* page(const QString& id) const {
    for (ScanoraPluginInterface* p : plugins->uiPlugins)
      if (p->getID() == id) return p->getWindow();
    return nullptr;
  }
};

QWidget* modalOrPopup() {
  if (QWidget* w = QApplication::activePopupWidget()) return w;
  return QApplication::activeModalWidget();
}

}  // namespace

// A close that reaches the main window while a dialog, box, menu or popup of any page is open: refused while it is
// open (the pages stay), and the viewer closes after it from the application's loop. A non-modal dialog does not
// hold the close. The close is asked for by the window's own close() and by closing every window; a quit of the
// application meanwhile ends every loop, and the window goes with its plug-ins afterwards.
TEST(MainWindowClose, UnderAnyPagesDialogOrPopupWaitsForItThenCloses) {
  setStartupRecording(QString());
  struct Case {
    const char* what;
    std::function<void(FullViewer&)> open;  // from the application's loop
    std::function<bool()> shown;
    bool waits;
    enum { Close, CloseAll, Quit } how;  // the window's close(), QApplication::closeAllWindows(), a quit
  };
  const auto chooser = [] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()) != nullptr; };
  const Case cases[] = {
      {"the recorder page's folder chooser", [](FullViewer& v) {
         v.window->frames().at("ScanoraPluginDataRecorder").button->click();
         v.page("ScanoraPluginDataRecorder")->findChild<QAbstractButton*>("output_directory_button")->click();
       }, chooser, true, Case::Close},
      {"the recorder page's folder chooser, every window closed", [](FullViewer& v) {
         v.window->frames().at("ScanoraPluginDataRecorder").button->click();
         v.page("ScanoraPluginDataRecorder")->findChild<QAbstractButton*>("output_directory_button")->click();
       }, chooser, true, Case::CloseAll},
      {"the recorder page's folder chooser, a quit", [](FullViewer& v) {
         v.window->frames().at("ScanoraPluginDataRecorder").button->click();
         v.page("ScanoraPluginDataRecorder")->findChild<QAbstractButton*>("output_directory_button")->click();
       }, chooser, true, Case::Quit},
      {"the playback toolbar's folder chooser", [](FullViewer& v) {
         v.window->showDisplayFrame("visualize");
         v.window->visualizer()->findChild<QAbstractButton*>("fileBrowser_button")->click();
       }, chooser, true, Case::Close},
      {"the global settings dialog", [](FullViewer& v) {
         v.window->dashboard()->findChild<QToolButton*>("global_settings_dashboard")->click();
       }, [] { return QApplication::activeModalWidget() != nullptr; }, true, Case::Close},
      {"the playback mode list", [](FullViewer& v) {
         v.window->showDisplayFrame("visualize");
         v.window->visualizer()->findChild<QComboBox*>("mode_select_combo_box")->showPopup();
       }, [] { return QApplication::activePopupWidget() != nullptr; }, true, Case::Close},
      {"the settings menu", [](FullViewer& v) {
         v.window->findChild<QMenu*>("SettingMenu")->popup(v.window->mapToGlobal(QPoint(40, 40)));
       }, [] { return QApplication::activePopupWidget() != nullptr; }, true, Case::Close},
      {"the dashboard's non-modal add-sensor dialog", [](FullViewer& v) {
         QMetaObject::invokeMethod(v.window->dashboard(), "addNewSensorByIp");
       }, [] { return true; }, false, Case::Close},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FullViewer v;
    ASSERT_GE(v.plugins->uiPlugins.size(), 3u);
    MainWindow* window = v.window.get();
    bool asked = false, refused = false, pagesUnder = false, openUnder = false, outOfTime = false;
    QPointer<QWidget> dialog;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (!asked) {
        if (!c.shown()) return;
        asked = true;
        dialog = modalOrPopup();
        if (c.how == Case::CloseAll) QApplication::closeAllWindows();
        else if (c.how == Case::Close) refused = !window->close();
        else QCoreApplication::quit();
        pagesUnder = !window->arePluginsDestroyed();
        openUnder = window->isVisible();
        if (dialog) dialog->grab().save(artefact(QStringLiteral("close_waits_%1.png").arg(&c - cases)));
        QTimer::singleShot(0, &poll, [&] {
          if (!dialog) return;
          if (auto* d = qobject_cast<QDialog*>(dialog.data())) d->reject();
          else dialog->close();
        });
        return;
      }
      if (!window->isVisible()) QCoreApplication::exit(0);
    });
    QTimer::singleShot(0, &poll, [&] { c.open(v); });
    poll.start();
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [&] {
      outOfTime = true;
      QCoreApplication::exit(1);
    });
    limit.start(60000);
    QApplication::exec();
    poll.stop();
    EXPECT_FALSE(outOfTime) << "the viewer did not close";
    EXPECT_TRUE(asked);
    if (c.waits) {
      if (c.how == Case::Close) {
        EXPECT_TRUE(refused);
      }
      EXPECT_TRUE(pagesUnder);
      EXPECT_TRUE(openUnder);
    }
    EXPECT_FALSE(modalOrPopup());
    if (c.how == Case::Quit) {
      EXPECT_FALSE(window->arePluginsDestroyed());
      v.window.reset();
      continue;
    }
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(window->arePluginsDestroyed());
  }
}
