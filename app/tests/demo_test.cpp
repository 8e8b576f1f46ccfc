// The demo of scripts/demo: its sensors file lists the demo's sensors named and ready to connect. A program of its
// own: the mDNS client reads the system bus address once per process.
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/dashboard/sensor_status_frame.h"
#include "app/dashboard/dashboard_frame.h"
#include "app/main_window.h"
#include "app/plugin_manager.h"
#include "app/scanora_constants.h"
#include "app/tests/app_test_util.h"
#include "app/tests/viewer_window.h"
#include "components/sensor/sensor.h"
#include "platform/snmp/tests/daemon_process.h"
#include "tools/fake_sensor/fake_sensor.h"

using app_test::artefact;
using app_test::sensorsSettings;
using app_test::waitUntil;

namespace {

// The demo's sensors file (scripts/demo) lists its two fake sensors as written there, labels with a space
// included, with their models; once the network search finds them (announced, as the demo does, by a private
// avahi-daemon), each tile offers its connect button.
TEST(Demo, SensorsFileListsNamedSensorsReadyToConnect) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for the avahi-daemon namespace";
  const QString file = sensorsSettings().fileName();
  const std::string command = "SCANORA_DEMO_NET=127.0.3 '" + scanora_test::sourceDir() + "/scripts/demo' --sensors-file '" +
                              file.toStdString() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  EXPECT_EQ(sensorsSettings().value("discovery/broadcastAddress").toString(), "127.0.3.43");

  scanora_test::TempDir dir;
  scanora_test::DaemonProcess avahi;
  ASSERT_TRUE(avahi.start({"/bin/sh", scanora_test::sourceDir() + "/tools/avahi/run-test-daemon.sh", dir.path() + "/avahi",
                           "scanora-demo-test"}) &&
              avahi.waitForFile(dir.path() + "/avahi/ready"));
  // Before anything in this program reaches for the system bus: its address is read once.
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + dir.path() + "/avahi/system_bus_socket").c_str(), 1);

  const struct {
    const char *address, *model, *mac, *label, *service;
    SensorTypes::EModel number;
  } demo[] = {{"127.0.3.41", "Fjord", "00:1B:C5:0A:00:41", "Demo 1", "FJORD-41", SensorTypes::FJORD},
              {"127.0.3.42", "Pebble-2", "00:1B:C5:0A:00:42", "Demo 2", "PEBBLE-2-42", SensorTypes::PEBBLE_2}};
  std::vector<std::unique_ptr<scanora::fake::FakeSensor>> fakes;
  std::vector<std::unique_ptr<scanora_test::DaemonProcess>> publishers;
  for (const auto& d : demo) {
    scanora::fake::FakeSensorOptions o;
    o.address = d.address;
    o.model = d.model;
    o.mac = d.mac;
    o.firingsPerRevolution = 520;
    fakes.push_back(std::make_unique<scanora::fake::FakeSensor>(o));
    fakes.back()->start();
    const std::string host = std::string("demo-") + (d.address + 8) + ".local";
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{"avahi-publish", "-a", "-R", host, d.address},
          std::vector<std::string>{"avahi-publish", "-s", "-H", host, d.service, "_http._tcp", "7780"}}) {
      publishers.push_back(std::make_unique<scanora_test::DaemonProcess>());
      ASSERT_TRUE(publishers.back()->start(argv));
    }
  }

  {
    app_test::ViewerWindow viewer;
    DashboardFrame* dashboard = viewer.dashboard();
    ASSERT_NE(dashboard, nullptr);
    for (const auto& d : demo) {
      SCOPED_TRACE(d.label);
      // Known sensors are restored once the start-up network browse is over.
      ASSERT_TRUE(waitUntil([&] { return dashboard->tiles().contains(d.mac); }, 30000));
      SensorStatusFrame* tile = dashboard->tiles()[d.mac];
      const QSharedPointer<Sensor> sensor = tile->getSensor();
      EXPECT_EQ(sensor->getName(), d.label);
      EXPECT_TRUE(sensor->isNamed());
      EXPECT_EQ(sensor->getModel(), d.number);
      auto* connect = tile->findChild<QAbstractButton*>("connect_sensor_push_button");
      ASSERT_NE(connect, nullptr);
      EXPECT_TRUE(waitUntil([&] { return sensor->isFound() && tile->isEnabled() && connect->isVisible(); }, 30000))
          << "found " << sensor->isFound() << " enabled " << tile->isEnabled() << " button " << connect->isVisible();
      EXPECT_EQ(tile->isVisible(), true);
    }
    viewer.window.grab().save(artefact("demo_sensors_file.png"));
    dashboard->destroy();
  }
}

}  // namespace
