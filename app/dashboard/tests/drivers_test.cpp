// The dashboard with sensor drivers loaded: the UDP Vista driver against the simulator (an address probe and
// the driver discovery, each in network namespaces of the test's own, so no packet leaves them), and a test
// driver whose client runs until it is stopped.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "app/dashboard/sensor_status_detail_frame.h"
#include "app/dashboard/tests/dashboard_test_util.h"
#include "drivers/udp_vista/tests/sim_support.h"
#include "ui_add_new_sensor_dialog.h"
#include "ui_sensor_status_detail_frame.h"

namespace {

bool rootWithIp() { return geteuid() == 0 && std::system("command -v ip >/dev/null 2>&1") == 0; }

// The calling thread, and every thread it starts meanwhile, works in the namespace until this goes.
struct Inside {
  int home = -1;
  bool ok = false;
  explicit Inside(const std::string& ns) {
    home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int fd = ::open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    ok = home >= 0 && fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
    if (fd >= 0) ::close(fd);
  }
  ~Inside() {
    if (home < 0) return;
    (void)::setns(home, CLONE_NEWNET);
    ::close(home);
  }
};

struct Sim {
  int pid = -1;
  std::string out;
  Sim(const std::vector<std::string>& args, const std::string& netns) {
    out = vista_test::tempDir() + "/sim.txt";
    pid = vista_test::startSim(args, out, netns);
  }
  ~Sim() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    vista_test::waitSim(pid);
  }
};

// A dashboard whose thread works in namespace "a" of a pair (the viewer's, 10.77.4.1; the sensors' "b" holds
// 10.77.4.2 and 10.77.4.3).
struct InNamespaces {
  vista_test::NetnsPair net{"sc-dash-", "scdv", "10.77.4", {2, 3}};
  DashboardHarness h;
  std::unique_ptr<Inside> inside;
  bool ok = false;
  InNamespaces() {
    clearSensorSettings();
    h.dashboard->setSearchStateForTest(false, true);
    if (!net.ok) return;
    inside = std::make_unique<Inside>(net.a);
    ok = inside->ok;
  }
};

QSharedPointer<Sensor> sensorAt(DashboardFrame* d, const QString& ip) {
  for (const auto& s : d->allSensors())
    if (s && s->getIp() == ip) return s;
  return {};
}

void addThroughTheDialog(DashboardFrame* d, const QString& type, const QString& ip, const QString& group) {
  QMetaObject::invokeMethod(d, "addNewSensorByIp");
  auto* form = d->addSensorForm();
  form->sensor_type_combo->setCurrentText(type);
  form->sensor_ip_line_edit->setText(ip);
  form->multicast_ip_line_edit->setText(group);
  form->add_new_sensor_button->click();
}

// A UDP Vista sensor typed with its multicast group: the probe reads its model from its packets, and the
// sensor is made with the dialog's type, the driver and the group; a type the probe contradicts is refused.
TEST(DashboardDrivers, VistaSensorAddedThroughAProbe) {
  if (!rootWithIp()) GTEST_SKIP() << "needs root and ip";
  InNamespaces n;
  if (!n.ok) GTEST_SKIP() << "network namespaces unavailable";
  auto& h = n.h;
  const auto& net = n.net;
  // Device information first, then point packets: the driver learns the model only from the latter.
  Sim sim({"stream", "--sensor-ip", "127.0.4.30", "--dest", "239.4.0.30", "--mac", "0A:1B:2C:3D:04:30",
           "--revolutions", "60", "--packet-gap", "0.002", "--point-delay", "0.3", "--duration", "20"},
          net.a);

  addThroughTheDialog(h.dashboard, "Orbit Cupola", "127.0.4.30", "239.4.0.30");
  auto* form = h.dashboard->addSensorForm();
  ASSERT_TRUE(waitFor([&] { return form->error_label->isVisible(); }, 10000));
  EXPECT_EQ(form->error_label->text(), "Wrong model. Detected Orbit Vista.");
  EXPECT_FALSE(sensorAt(h.dashboard, "127.0.4.30"));

  addThroughTheDialog(h.dashboard, "Orbit Vista", "127.0.4.30", "239.4.0.30");
  ASSERT_TRUE(waitFor([&] { return bool(sensorAt(h.dashboard, "127.0.4.30")); }, 10000))
      << form->error_label->text().toStdString();
  const QSharedPointer<Sensor> s = sensorAt(h.dashboard, "127.0.4.30");
  EXPECT_EQ(s->getModel(), SensorTypes::ORBIT_VISTA);
  EXPECT_EQ(s->getDriver(), "UDP_VISTA");
  EXPECT_EQ(s->getMulticastIP(), "239.4.0.30");
  EXPECT_TRUE(s->isFromIp());
  EXPECT_FALSE(h.dashboard->addSensorDialogWidget()->isVisible());
  ASSERT_TRUE(waitFor([&] { return s->isFound(); }));
  SensorStatusFrame* tile = h.dashboard->tiles().value(s->getMac());
  ASSERT_NE(tile, nullptr);
  EXPECT_TRUE(tile->isShown());
  EXPECT_EQ(tile->getStatus(), SensorStatusFrame::STATUS_ACTIVE);
  s->doDisconnect(false);
}

// The driver discovery reports sensors that answered its broadcast; each becomes a found sensor with its
// own address, the driver and its tile.
TEST(DashboardDrivers, DiscoveredVistaSensorsGetTiles) {
  if (!rootWithIp()) GTEST_SKIP() << "needs root and ip";
  InNamespaces n;
  if (!n.ok) GTEST_SKIP() << "network namespaces unavailable";
  auto& h = n.h;
  const auto& net = n.net;
  Sim sim({"discover", "--sensor", "10.77.4.2,AA:00:00:00:04:02", "--sensor", "10.77.4.3,AA:00:00:00:04:03",
           "--target", "10.77.4.1", "--duration", "15"},
          net.b);
  ASSERT_TRUE(waitFor([&] {
    const auto lines = vista_test::readLines(sim.out);
    return !lines.empty() && lines[0] == "READY";
  }));
  h.dashboard->startDriverSensorDiscovery();
  const QStringList macs{"AA:00:00:00:04:02", "AA:00:00:00:04:03"};
  ASSERT_TRUE(waitFor([&] {
    for (const QString& mac : macs)
      if (!h.dashboard->tiles().contains(mac)) return false;
    return true;
  }, 15000));
  for (int i = 0; i < 2; ++i) {
    const QSharedPointer<Sensor> s = h.dashboard->allSensors().value(macs[i]);
    ASSERT_TRUE(s) << macs[i].toStdString();
    EXPECT_EQ(s->getIp(), QString("10.77.4.%1").arg(i + 2));
    EXPECT_EQ(s->getDriver(), "UDP_VISTA");
    EXPECT_EQ(s->getMulticastIP(), "10.77.4.1");
    EXPECT_TRUE(s->isFromIp());
    ASSERT_TRUE(waitFor([&] { return s->isFound(); }));
    EXPECT_TRUE(h.dashboard->tiles().value(macs[i])->isShown());
  }
  const auto lines = vista_test::readLines(sim.out);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], "REQUEST 10.77.4.1");
  // Reported again, known sensors are not made twice.
  const int count = h.dashboard->allSensors().size();
  h.dashboard->startDriverSensorDiscovery();
  QTest::qWait(3000);
  EXPECT_EQ(h.dashboard->allSensors().size(), count);
  h.dashboard->stopDriverSensorDiscovery();
}

// A driver sensor gets a new client on every connect: the panel watches the one that runs, made after the
// panel was, and its end asks for the sensor's removal.
TEST(DashboardDrivers, PanelSeesTheEndOfAConnectionMadeAfterIt) {
  clearSensorSettings();
  DashboardHarness h;
  auto s = offlineSensor("00:00:00:00:04:40", "Probe", SensorTypes::ORBIT_VISTA);
  s->setDriver("SENSOR_TEST");
  s->setIp("127.0.4.40", false);
  SensorStatusFrame* tile = h.add(s);
  s->setFound(true);
  tile->showDetail();
  SensorStatusDetailFrame* panel = tile->getDetailFrame();
  ASSERT_NE(panel, nullptr);
  panel->hide();
  QSignalSpy removing(panel, &SensorStatusDetailFrame::removing);
  tile->setEnabled(true);
  tile->connectSensor();
  ASSERT_TRUE(s->isStarted());
  // The test driver's client reports its health once it runs.
  ASSERT_TRUE(waitFor([&] { return s->getHealthTime() != 0; }));
  s->doDisconnect(true);
  ASSERT_TRUE(waitFor([&] { return removing.count() == 1; }, 5000));
  EXPECT_TRUE(waitFor([&] { return h.dashboard->tiles().isEmpty(); }));
}

}  // namespace
