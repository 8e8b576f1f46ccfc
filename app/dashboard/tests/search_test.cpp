// Network search against a private avahi-daemon: fake sensors advertised over mDNS get one tile each;
// a search that ends by itself sets a missing labelled sensor offline.
#include <unistd.h>

#include <functional>
#include <memory>

#include <QElapsedTimer>
#include <QSettings>

#include <gtest/gtest.h>

#include "app/dashboard/tests/dashboard_test_util.h"
#include "platform/snmp/tests/daemon_process.h"
#include "app/dashboard/tests/fake_sensors.h"

namespace {

TEST(DashboardSearch, AdvertisedSensorsGetOneTileEachAndMissingLabelledGoOffline) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for the avahi-daemon namespace";
  // The D-Bus library reads the system bus address once a process: every run's daemon listens at the same place.
  static scanora_test::TempDir dir;
  const std::string run = dir.path() + "/avahi";
  scanora_test::DaemonProcess daemon;
  ASSERT_TRUE(daemon.start({"/bin/sh", scanora_test::sourceDir() + "/tools/avahi/run-test-daemon.sh", run,
                            "scanora-dash-search"}) &&
              daemon.waitForFile(run + "/ready"));
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + run + "/system_bus_socket").c_str(), 1);

  std::vector<std::unique_ptr<scanora_test::DaemonProcess>> publishers;
  std::vector<std::unique_ptr<scanora::fake::FakeSensor>> fakes;
  for (int i : {51, 52}) {
    const std::string ip = "127.0.0." + std::to_string(i);
    const std::string host = "fjord-" + std::to_string(i) + ".local";
    fakes.push_back(std::make_unique<scanora::fake::FakeSensor>(fakeAt(ip, "00:1B:C5:0A:00:" + std::to_string(i))));
    fakes.back()->start();
    for (std::vector<std::string> argv :
         {std::vector<std::string>{"avahi-publish", "-a", "-R", host, ip},
          std::vector<std::string>{"avahi-publish", "-s", "-H", host, "FJORD-00" + std::to_string(i), "_http._tcp",
                                   "7780"}}) {
      publishers.push_back(std::make_unique<scanora_test::DaemonProcess>());
      ASSERT_TRUE(publishers.back()->start(argv));
    }
  }

  clearSensorSettings();
  {
    QSettings s(settingsPath(), QSettings::IniFormat);
    s.setValue("sensors/00:1B:C5:0A:00:59/label", "Absent");
    s.setValue("sensors/00:1B:C5:0A:00:59/model", 13u);
    s.setValue("sensors/00:1B:C5:0A:00:59/mac", "00:1B:C5:0A:00:59");
  }
  DashboardHarness h;
  h.dashboard->setTrackedInterfacesForTest({"test0"});
  int completed = 0;
  QObject::connect(h.dashboard, &DashboardFrame::sensorSearchComplete, [&] { ++completed; });
  h.dashboard->init();
  h.dashboard->start();
  ASSERT_TRUE(waitFor([&] { return completed > 0; }, 30000));
  const auto& sensors = h.dashboard->allSensors();
  for (const char* mac : {"00:1B:C5:0A:00:51", "00:1B:C5:0A:00:52"}) {
    ASSERT_TRUE(sensors.contains(mac)) << mac;
    EXPECT_TRUE(h.dashboard->tiles().contains(mac)) << mac;
    EXPECT_TRUE(sensors.value(mac)->isFound()) << mac;
  }
  // One tile per advertised sensor (driver discovery may add sensors of its own).
  for (const char* ip : {"127.0.0.51", "127.0.0.52"}) {
    int n = 0;
    for (SensorStatusFrame* t : h.dashboard->tiles()) n += t->getSensor()->getIp() == ip;
    EXPECT_EQ(n, 1) << ip;
  }
  ASSERT_TRUE(sensors.contains("00:1B:C5:0A:00:59"));
  EXPECT_TRUE(sensors.value("00:1B:C5:0A:00:59")->isOffline());
  EXPECT_EQ(sensors.value("00:1B:C5:0A:00:51")->getIp(), "127.0.0.51");
  h.dashboard->destroy();
}

}  // namespace
