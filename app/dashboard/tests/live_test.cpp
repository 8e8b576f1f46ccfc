// The program's main window with the dashboard: a sensor added by address and connected from its tile
// shows its cloud in the view.
#include <QDir>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/dashboard/tests/dashboard_test_util.h"
#include "app/tests/app_test_util.h"
#include "app/main_window.h"
#include "app/plugin_manager.h"
#include "components/view/visualize_frame.h"
#include "tools/fake_sensor/fake_sensor.h"

namespace {

// Runs the whole path against a fake sensor: add by address, tile found, connect, selected in the
// view, cloud received, cloud drawn, disconnect. Each stage is waited for separately, so a failure
// shows where the path broke.
TEST(DashboardLive, ConnectedTileShowsItsCloudInTheView) {
  clearSensorSettings();
  {
    // The inner block destroys the QSettings object, which writes the file before the main window
    // is created.
    QSettings s(settingsPath(), QSettings::IniFormat);
    s.setValue("version", 2);
  }
  scanora::fake::FakeSensorOptions o;
  o.address = "127.0.0.38";
  o.mac = "00:1B:C5:0A:38:01";
  o.firingsPerRevolution = 520;
  // Declared before the window, so it is destroyed after it and still answers while the window
  // closes.
  scanora::fake::FakeSensor fake(o);
  fake.start();
  QTemporaryDir noPlugins;
  PluginManager plugins(noPlugins.path());
  StyleManager styles = loadStyles();
  MainWindow window(plugins, styles, nullptr);
  window.resize(1120, 735);
  window.show();
  DashboardFrame* dashboard = window.dashboard();
  ASSERT_NE(dashboard, nullptr);
  ASSERT_FALSE(dashboard->addSensor("127.0.0.38").isEmpty());
  const QString mac = "00:1B:C5:0A:38:01";
  // contains() has to come first: operator[] on a missing key would yield a null tile, which the
  // next call would dereference.
  ASSERT_TRUE(waitFor([&] { return dashboard->tiles().contains(mac) && dashboard->tiles()[mac]->getSensor()->isFound(); },
                      15000));
  window.grab().save(app_test::artefact("dashboard_live_tiles.png"));
  dashboard->tiles()[mac]->setEnabled(true);
  dashboard->connectSensor(mac);
  VisualizeFrame* view = window.visualizer();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(waitFor([&] { return view->getSelectedSensors().contains(mac); }, 30000));
  window.showDisplayFrame("visualize");
  ASSERT_TRUE(waitFor([&] { return view->hasCloud(mac); }, 30000));
  // The cloud is drawn at the view's next render.
  QImage picture;
  // Takes a new picture on each try until more than 1 percent of it differs from the background.
  EXPECT_TRUE(waitFor([&] {
    picture = view->grabView();
    return app_test::nonBackgroundShare(picture) > 0.01;
  }, 10000));
  picture.save(app_test::artefact("dashboard_live_view.png"));
  window.grab().save(app_test::artefact("dashboard_live_window.png"));
  dashboard->connectSensor(mac);  // disconnects
  ASSERT_TRUE(waitFor([&] { return !view->getSelectedSensors().contains(mac); }, 10000));
}

}  // namespace
