// The main window with its splash, plug-in hosting, close veto, start-up replay, themes and languages.
#include <QAbstractButton>
#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/dashboard/sensor_status_frame.h"
#include "app/dashboard_include.h"
#include "app/main_window.h"
#include "app/plugin_manager.h"
#include "app/scanora_constants.h"
#include "app/splash_dialog.h"
#include "app/startup.h"
#include "app/tests/app_test_util.h"
#include "components/sensor/sensor.h"
#include "components/view/global_settings_dialog.h"
#include "components/view/scanora_plugin_interface.h"
#include "data_recorder/log_file_writer.h"
#include "data_recorder/raw_data_player.h"
#include "tools/fake_sensor/fake_sensor.h"
#include "ui_main_window.h"

using app_test::waitUntil;

namespace {

QSettings sensorsSettings() {
  return QSettings(QSettings::IniFormat, QSettings::UserScope, solvane::scanora::SENSOR_STATUS_SETTINGS_FILE,
                   QString());
}

void setStartupRecording(const QString& location) {
  auto s = sensorsSettings();
  s.clear();
  s.setValue("version", 2);
  if (!location.isNull()) s.setValue("vrec/location", location);
  s.sync();
}

// A recording of two fake sensors (a few revolutions each), one file series per sensor.
struct Recording {
  QTemporaryDir dir;
  explicit Recording(int revolutions) {
    using namespace solvane::data_recorder;
    const std::uint64_t t0 = 1'700'000'000'000'000'000ull;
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

QString artefact(const QString& name) {
  const QString dir = qEnvironmentVariable("SCANORA_BINARY_DIR", QDir::tempPath()) + "/test_artifacts";
  QDir().mkpath(dir);
  return dir + "/" + name;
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

TEST(Themes, SwitchingRestylesTheWindow) {
  setStartupRecording(QString());
  Host host;
  const QString dark = scanora_app::readStyleSheet("/qss/scanora.qss");
  qApp->setStyleSheet(dark);
  host.styles.parseStyleSheet(dark);
  MainWindow window(host.plugins, host.styles, nullptr);
  window.resize(1120, 735);
  window.show();
  ASSERT_TRUE(waitUntil([&] { return window.isVisible(); }));
  QApplication::processEvents();
  const QImage before = window.grab().toImage();
  window.grab().save(artefact("theme_dark.png"));

  const QString light = scanora_app::readStyleSheet("/qss/scanora_day_light_mode_on.qss");
  ASSERT_FALSE(light.isEmpty());
  QMetaObject::invokeMethod(&window, "updateUI", Q_ARG(bool, true));
  QApplication::processEvents();
  EXPECT_EQ(qApp->styleSheet(), light);
  const QImage after = window.grab().toImage();
  window.grab().save(artefact("theme_daylight.png"));
  const QPoint dashboardArea(window.width() / 2, window.height() - 20);
  EXPECT_NE(before.pixelColor(dashboardArea), after.pixelColor(dashboardArea));

  QMetaObject::invokeMethod(&window, "updateUI", Q_ARG(bool, false));
  EXPECT_EQ(qApp->styleSheet(), dark);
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
    qApp->setStyleSheet(dark);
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

    // Nothing listens at this address: the tile says "Sensor not found." and offers its ×.
    const QString key = dashboard->addSensor("127.0.3.99");
    ASSERT_FALSE(key.isEmpty());
    QPointer<QWidget> tile = dashboard->tiles().value(key);
    ASSERT_FALSE(tile.isNull());
    QAbstractButton* close = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      close = tile ? tile->findChild<QAbstractButton*>("close_push_button") : nullptr;
      return close && close->isVisible();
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
    daylight->click();
    QApplication::processEvents();
    EXPECT_EQ(qApp->styleSheet(), light);
    window.grab().save(artefact(withConnected ? "theme_after_removal_connected.png" : "theme_after_removal.png"));
    daylight->click();
    QApplication::processEvents();
    EXPECT_EQ(qApp->styleSheet(), dark);
    settings->close();
    if (withConnected) {
      EXPECT_TRUE(dashboard->allSensors()[o.mac.c_str()]->isConnected());
      dashboard->connectSensor(o.mac.c_str());  // disconnects
      ASSERT_TRUE(waitUntil([&] { return !dashboard->allSensors()[o.mac.c_str()]->isConnected(); }));
    }
  }
  qApp->setStyleSheet(QString());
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

#ifdef SCANORA_MINIMAL_DASHBOARD
TEST(LiveSensor, ATypedAddressConnectsAndItsCloudsReachTheView) {
  setStartupRecording(QString());
  scanora::fake::FakeSensorOptions o;
  o.address = "127.0.0.57";
  o.firingsPerRevolution = 520;
  scanora::fake::FakeSensor fake(o);
  fake.start();
  Host host;
  MainWindow window(host.plugins, host.styles, nullptr);
  window.resize(1120, 735);
  window.show();
  DashboardFrame* dashboard = window.dashboard();
  const QString key = dashboard->addSensor("127.0.0.57");
  ASSERT_FALSE(key.isEmpty());
  EXPECT_TRUE(dashboard->addSensor("127.0.0.57").isEmpty());  // already there
  EXPECT_TRUE(dashboard->addSensor("not an address").isEmpty());
  dashboard->connectSensor(key);
  VisualizeFrame* view = window.visualizer();
  ASSERT_TRUE(waitUntil([&] { return view->getSelectedSensors().contains(key); }, 30000));
  ScanoraPluginInterface* plugin = host.plugins.uiPlugins.at(0);
  EXPECT_EQ(dynamic_cast<QObject*>(plugin)->property("selectedCount").toInt(), 1);
  window.showDisplayFrame("visualize");
  ASSERT_TRUE(waitUntil([&] { return view->hasCloud(key); }, 30000));
  window.grab().save(artefact("main_window_live.png"));
  dashboard->connectSensor(key);  // disconnects
  ASSERT_TRUE(waitUntil([&] { return !view->getSelectedSensors().contains(key); }));
}
#endif
