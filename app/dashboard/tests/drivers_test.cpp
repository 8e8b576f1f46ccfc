// The dashboard with sensor drivers loaded: the UDP Vista driver against the simulator (an address probe and
// the driver discovery, each in network namespaces of the test's own, so no packet leaves them), and a test
// driver whose client runs until it is stopped.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/dashboard/sensor_status_detail_frame.h"
#include "components/sensor/lidar_client.h"
#include "components/sensor/lidar_discovery.h"
#include "app/dashboard/tests/dashboard_test_util.h"
#include "app/dashboard/tests/fake_sensors.h"
#include "app/tests/app_test_util.h"
#include "drivers/udp_vista/tests/sim_support.h"
#include "ui_dashboard_frame.h"
#include "ui_add_new_sensor_dialog.h"
#include "ui_sensor_status_frame.h"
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
  // The simulator has said READY: its sockets are bound and it sends (stream, serve) or answers (discover).
  bool ready() const {
    return waitFor([&] {
      const auto lines = vista_test::readLines(out);
      return !lines.empty() && lines[0] == "READY";
    });
  }
  ~Sim() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    vista_test::waitSim(pid);
  }
};

// A dashboard made in namespace "a" of a pair (the viewer's, 10.77.4.1 on a veth; the sensors' "b" holds
// 10.77.4.2 and 10.77.4.3); the test's thread works there while this lives.
struct InNamespaces {
  vista_test::NetnsPair net{"sc-dash-", "scdv", "10.77.4", {2, 3}};
  std::unique_ptr<Inside> inside;
  std::unique_ptr<DashboardHarness> harness;
  bool ok = false;
  InNamespaces() {
    clearSensorSettings();
    if (!net.ok) return;
    inside = std::make_unique<Inside>(net.a);
    if (!inside->ok) return;
    harness = std::make_unique<DashboardHarness>();
    harness->dashboard->setSearchStateForTest(false, true);
    ok = true;
  }
  ~InNamespaces() { harness.reset(); }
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
  auto& h = *n.harness;
  const auto& net = n.net;
  // Device information first, then point packets: the driver learns the model only from the latter.
  Sim sim({"stream", "--sensor-ip", "127.0.4.30", "--dest", "239.4.0.30", "--mac", "0A:1B:2C:3D:04:30",
           "--revolutions", "60", "--packet-gap", "0.002", "--point-delay", "0.3", "--duration", "20"},
          net.a);
  // The probe gives a sensor 2.5 s to send: it starts once the simulator sends, however long it took to start.
  ASSERT_TRUE(sim.ready());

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

// A Vista sensor connected and streaming to its group; an address where no sensor is, typed with the same group:
// its probe hears nothing of the other sensor, so nothing is made for it, and the connected sensor keeps its
// address, its tile and its stream.
TEST(DashboardDrivers, AnAddressWhereNoSensorAnswersTakesNothingFromAConnectedSensor) {
  if (!rootWithIp()) GTEST_SKIP() << "needs root and ip";
  InNamespaces n;
  if (!n.ok) GTEST_SKIP() << "network namespaces unavailable";
  auto& h = *n.harness;
  Sim sim({"stream", "--sensor-ip", "127.0.4.43", "--dest", "239.4.0.43", "--mac", "0A:1B:2C:3D:04:43",
           "--revolutions", "400", "--packet-gap", "0.002", "--point-delay", "0.3", "--duration", "60"},
          n.net.a);
  ASSERT_TRUE(sim.ready());
  addThroughTheDialog(h.dashboard, "Orbit Vista", "127.0.4.43", "239.4.0.43");
  ASSERT_TRUE(waitFor([&] { return bool(sensorAt(h.dashboard, "127.0.4.43")); }, 10000));
  const QSharedPointer<Sensor> real = sensorAt(h.dashboard, "127.0.4.43");
  ASSERT_TRUE(waitFor([&] { return real->isFound(); }));
  SensorStatusFrame* tile = h.dashboard->tiles().value(real->getMac());
  ASSERT_NE(tile, nullptr);
  tile->setEnabled(true);
  QObject recorder;
  std::atomic<std::uint64_t> packets{0};
  real->subscribe(&recorder, [&](solvane::client::SensorClient::ResultType) { ++packets; }, Qt::DirectConnection);
  tile->connectSensor();
  ASSERT_TRUE(waitFor([&] { return packets > 0; }, 15000));

  addThroughTheDialog(h.dashboard, "Orbit Vista", "127.0.4.99", "239.4.0.43");
  auto* form = h.dashboard->addSensorForm();
  ASSERT_TRUE(waitFor([&] { return form->error_label->isVisible(); }, 15000));
  EXPECT_EQ(form->error_label->text(), "Cannot probe sensor");
  EXPECT_FALSE(sensorAt(h.dashboard, "127.0.4.99"));
  EXPECT_EQ(real->getIp(), "127.0.4.43");
  EXPECT_EQ(real->getMac(), "0A:1B:2C:3D:04:43");
  EXPECT_EQ(h.dashboard->tiles().value("0A:1B:2C:3D:04:43"), tile);
  const std::uint64_t before = packets;
  EXPECT_TRUE(waitFor([&] { return packets > before + 100; }, 15000)) << "the stream goes on";
  EXPECT_TRUE(real->isStarted() || real->isConnected());
  EXPECT_FALSE(real->isError()) << real->getErrorText().toStdString();
  real->doDisconnect(false);
}

// A typed UDP Vista sensor that sends nothing: the probe gives up after its 2.5 s and the dialog says why, makes no
// sensor and gives the button back.
TEST(DashboardDrivers, SilentVistaSensorIsReportedAndNotAdded) {
  if (!rootWithIp()) GTEST_SKIP() << "needs root and ip";
  InNamespaces n;
  if (!n.ok) GTEST_SKIP() << "network namespaces unavailable";
  auto& h = *n.harness;
  addThroughTheDialog(h.dashboard, "Orbit Vista", "127.0.4.32", "239.4.0.32");
  auto* form = h.dashboard->addSensorForm();
  ASSERT_TRUE(waitFor([&] { return form->error_label->isVisible(); }, 15000));
  EXPECT_EQ(form->error_label->text(), "Cannot probe sensor");
  const QString why = form->error_label->toolTip();
  EXPECT_TRUE(why.contains("timed out after receiving no data")) << why.toStdString();
  EXPECT_FALSE(sensorAt(h.dashboard, "127.0.4.32"));
  EXPECT_TRUE(waitFor([&] { return form->add_new_sensor_button->isEnabled(); }));
}

// A UDP Vista sensor typed without a multicast group (nothing for the dialog's probe): its tile comes at once and
// counts as online only once the driver hears the sensor. Where nothing answers, the tile says "Sensor not found."
// and the Online count stays as it was; the demo's simulator at its address is heard and found.
TEST(DashboardDrivers, VistaSensorTypedWithoutAGroupIsOnlineOnlyOnceHeard) {
  if (!rootWithIp()) GTEST_SKIP() << "needs root and ip";
  InNamespaces n;
  if (!n.ok) GTEST_SKIP() << "network namespaces unavailable";
  auto& h = *n.harness;
  Sim sim({"serve", "--sensor-ip", "127.0.4.33", "--mac", "0A:1B:2C:3D:04:33"}, n.net.a);
  ASSERT_TRUE(sim.ready());
  QLabel* online = h.dashboard->form()->sensors_active_label;
  const struct {
    const char* address;
    bool answers;
  } cases[] = {{"127.0.4.34", false}, {"127.0.4.33", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const QString before = online->text();
    // The dialog's default type.
    QMetaObject::invokeMethod(h.dashboard, "addNewSensorByIp");
    ASSERT_EQ(h.dashboard->addSensorForm()->sensor_type_combo->currentText(), "Orbit Vista");
    addThroughTheDialog(h.dashboard, "Orbit Vista", c.address, "");
    ASSERT_TRUE(waitFor([&] { return bool(sensorAt(h.dashboard, c.address)); }));
    const QSharedPointer<Sensor> s = sensorAt(h.dashboard, c.address);
    SensorStatusFrame* tile = h.dashboard->tiles().value(s->getMac());
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(s->getDriver(), "UDP_VISTA");
    EXPECT_FALSE(s->isFound()) << "not before the driver has heard it";
    EXPECT_EQ(online->text(), before);
    if (c.answers) {
      ASSERT_TRUE(waitFor([&] { return s->isFound(); }, 15000));
      EXPECT_FALSE(s->isOffline());
      EXPECT_EQ(tile->getStatus(), SensorStatusFrame::STATUS_ACTIVE);
      EXPECT_EQ(online->text(), QString::number(before.toInt() + 1));
    } else {
      ASSERT_TRUE(waitFor([&] { return s->isOffline(); }, 15000));
      EXPECT_FALSE(s->isFound());
      EXPECT_EQ(tile->getStatus(), SensorStatusFrame::STATUS_NOT_FOUND);
      EXPECT_EQ(tile->form()->message_label->text(), "Sensor not found.");
      EXPECT_EQ(online->text(), before);
      h.window.grab().save(app_test::artefact("dashboard_typed_vista_not_found.png"));
    }
  }
  h.window.grab().save(app_test::artefact("dashboard_typed_vista.png"));
}

// The driver discovery reports sensors that answered its broadcast; each becomes a found sensor with its
// own address, the driver and its tile.
TEST(DashboardDrivers, DiscoveredVistaSensorsGetTiles) {
  if (!rootWithIp()) GTEST_SKIP() << "needs root and ip";
  InNamespaces n;
  if (!n.ok) GTEST_SKIP() << "network namespaces unavailable";
  auto& h = *n.harness;
  const auto& net = n.net;
  Sim sim({"discover", "--sensor", "10.77.4.2,AA:00:00:00:04:02", "--sensor", "10.77.4.3,AA:00:00:00:04:03",
           "--target", "10.77.4.1", "--duration", "15"},
          net.b);
  ASSERT_TRUE(sim.ready());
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
  // Reported again, known sensors are not made twice. The count is read once the dashboard has taken the
  // second report (a receiver connected after the dashboard's hears the report after it).
  auto* discovery = h.dashboard->findChild<solvane::sensorDiscovery::LidarDiscovery*>();
  ASSERT_NE(discovery, nullptr);
  int reports = 0;
  QObject::connect(discovery, &solvane::sensorDiscovery::LidarDiscovery::sensorData, h.dashboard,
                   [&](const solvane::client::Discovery::DiscoveryMap& data) {
                     bool both = true;
                     for (const QString& mac : macs) both = both && data.count(mac.toStdString());
                     if (both) ++reports;
                   });
  const int count = h.dashboard->allSensors().size();
  h.dashboard->startDriverSensorDiscovery();
  ASSERT_TRUE(waitFor([&] { return reports >= 1; }, 15000));
  EXPECT_EQ(h.dashboard->allSensors().size(), count);
  h.dashboard->stopDriverSensorDiscovery();
}

// A discovered sensor that the probe reads (device information and points, as the demo's simulator serves
// them) gets the model its driver names, not the fallback of an unknown one.
TEST(DashboardDrivers, DiscoveredVistaSensorGetsTheProbedModel) {
  if (!rootWithIp()) GTEST_SKIP() << "needs root and ip";
  InNamespaces n;
  if (!n.ok) GTEST_SKIP() << "network namespaces unavailable";
  auto& h = *n.harness;
  {
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, solvane::scanora::SENSOR_STATUS_SETTINGS_FILE,
                       QString());
    settings.setValue(solvane::sensorDiscovery::k_broadcast_address_setting, "127.0.4.31");
  }
  Sim sim({"serve", "--sensor-ip", "127.0.4.31", "--mac", "0A:1B:2C:3D:04:31"}, n.net.a);
  ASSERT_TRUE(sim.ready());
  h.dashboard->startDriverSensorDiscovery();
  const QString mac = "0A:1B:2C:3D:04:31";
  ASSERT_TRUE(waitFor([&] { return h.dashboard->allSensors().contains(mac); }, 15000));
  const QSharedPointer<Sensor> s = h.dashboard->allSensors().value(mac);
  EXPECT_EQ(s->getModel(), SensorTypes::ORBIT_VISTA);
  EXPECT_EQ(s->getDriver(), "UDP_VISTA");
  h.dashboard->stopDriverSensorDiscovery();
  clearSensorSettings();
}

// A driver sensor gets a new client on every connect: the panel watches the one that runs, made after the
// panel was. The user's own Disconnect keeps the tile; a connection that the sensor's side ends asks for the
// sensor's removal.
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
  auto connectAndRun = [&] {
    tile->connectSensor();
    ASSERT_TRUE(s->isStarted());
    // The test driver's client reports its health once it runs.
    ASSERT_TRUE(waitFor([&] { return s->getHealthTime() != 0; }));
  };

  connectAndRun();
  {
    QSignalSpy ended(s->getClient().data(), &solvane::scanora::LidarClient::lidarConnectionTerminated);
    // The user's own disconnect ("Disconnect all": the test driver's sensor is connecting, without clouds).
    QPushButton* disconnectAll = h.dashboard->form()->disconnect_all_button;
    ASSERT_TRUE(disconnectAll->isEnabled());
    disconnectAll->click();
    ASSERT_TRUE(ended.count() == 1 || ended.wait(5000));
    // The panel's queued look at the ended connection, then anything that look queued in turn.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
  }
  EXPECT_FALSE(s->isConnected() || s->isStarted());
  EXPECT_EQ(removing.count(), 0);
  // (under the MAC its device reported)
  EXPECT_TRUE(h.dashboard->tiles().values().contains(tile));
  EXPECT_TRUE(h.dashboard->allSensors().values().contains(s));

  connectAndRun();
  // The sensor's side ends the connection: the client stops without the sensor being asked to disconnect.
  s->getClient()->stop();
  ASSERT_TRUE(waitFor([&] { return removing.count() == 1; }, 5000));
  EXPECT_TRUE(waitFor([&] { return h.dashboard->tiles().isEmpty(); }));
}

// Answers the next modal question with the button of the text; the question's title goes to `title`.
QPointer<QTimer> answerNextQuestion(const QString& button, QString* title) {
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [poll, button, title] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    *title = box->windowTitle();
    for (QAbstractButton* b : box->buttons())
      if (b->text() == button) b->click();
    poll->deleteLater();
  });
  poll->start(20);
  return poll;
}

SensorStatusFrame* connectedTileAt(DashboardHarness& h, const scanora::fake::FakeSensorOptions& o) {
  const QString key = h.dashboard->addSensor(QString::fromStdString(o.address));
  const QString mac = QString::fromStdString(o.mac);
  if (key.isEmpty() || !waitFor([&] {
        return h.dashboard->tiles().contains(mac) && h.dashboard->tiles()[mac]->getSensor()->isFound();
      }))
    return nullptr;
  SensorStatusFrame* tile = h.dashboard->tiles()[mac];
  tile->setEnabled(true);
  tile->connectSensor();
  return waitFor([&] { return tile->getStatus() == SensorStatusFrame::STATUS_SELECTED; }) ? tile : nullptr;
}

// With a sensor connected a mode switch asks first: "No" keeps the mode and the connection, "Yes" ends the
// connection and switches; with nothing connected the switch acts at once.
TEST(DashboardAddressModes, SwitchWithAConnectedSensorAsksFirst) {
  clearSensorSettings();
  scanora::fake::FakeSensor fake(fakeAt("127.0.4.60", "00:1B:C5:0A:04:60"));
  fake.start();
  DashboardHarness h;
  h.dashboard->setSearchStateForTest(false, true);
  SensorStatusFrame* tile = connectedTileAt(h, fakeAt("127.0.4.60", "00:1B:C5:0A:04:60"));
  ASSERT_NE(tile, nullptr);
  auto* ui = h.dashboard->form();
  QString title;
  answerNextQuestion("No", &title);
  ui->ipv6_mode_switch->click();
  EXPECT_EQ(title, "Switch IP Address");
  EXPECT_FALSE(h.dashboard->isIPv6Mode());
  EXPECT_TRUE(tile->getSensor()->isConnected());

  title.clear();
  answerNextQuestion("Yes", &title);
  ui->ipv6_mode_switch->click();
  EXPECT_EQ(title, "Switch IP Address");
  EXPECT_TRUE(h.dashboard->isIPv6Mode());
  EXPECT_FALSE(tile->getSensor()->isConnected());
  EXPECT_FALSE(tile->getSensor()->isStarted());
  EXPECT_EQ(ui->ipv6_mode_switch->toolTip(), "Display sensors with IPv4 address");
  EXPECT_TRUE(h.dashboard->getSelectedSensors().isEmpty());
  EXPECT_FALSE(tile->isShown());  // an IPv4 sensor in IPv6 mode

  // Nothing connected: no question.
  // A question is modal: it would be asked, and answered here, before the click returns.
  title.clear();
  QPointer<QTimer> unasked = answerNextQuestion("No", &title);
  ui->dns_only_switch->click();
  EXPECT_TRUE(title.isEmpty());
  delete unasked;
  EXPECT_TRUE(h.dashboard->isDnsOnlyMode());
  EXPECT_FALSE(ui->ipv6_mode_switch->isEnabled());
  ui->dns_only_switch->click();
  ui->ipv6_mode_switch->click();
  EXPECT_FALSE(h.dashboard->isIPv6Mode());
  EXPECT_TRUE(waitFor([&] { return tile->isShown(); }));
}

// The network check follows the namespace's interfaces: with only loopback left, loopback is the network and a
// search starts there; with nothing up the search button hides, the tiles are disabled and the page and the
// status line say no network was found, while a connected sensor added by address stays; a new interface is
// tracked in place of loopback and starts a search.
TEST(DashboardNetworkCheck, InterfacesComingAndGoingWithASensorConnected) {
  if (!rootWithIp()) GTEST_SKIP() << "needs root and ip";
  InNamespaces n;
  if (!n.ok) GTEST_SKIP() << "network namespaces unavailable";
  auto& h = *n.harness;
  const std::string id = std::to_string(getpid() % 100000);
  const QString veth = QString::fromStdString("scdva" + id);
  ASSERT_EQ(h.dashboard->getTrackedInterfaces(), QStringList{veth});
  scanora::fake::FakeSensor fake(fakeAt("127.0.4.61", "00:1B:C5:0A:04:61"));
  fake.start();
  SensorStatusFrame* tile = connectedTileAt(h, fakeAt("127.0.4.61", "00:1B:C5:0A:04:61"));
  ASSERT_NE(tile, nullptr);
  auto* ui = h.dashboard->form();
  auto* button = h.dashboard->findChild<QPushButton*>("search_network_button");
  ASSERT_NE(button, nullptr);
  ASSERT_FALSE(button->isHidden());

  QSignalSpy started(h.dashboard, &DashboardFrame::sensorSearchStarted);
  ASSERT_EQ(std::system(("ip -n " + n.net.a + " link del scdva" + id).c_str()), 0);
  QMetaObject::invokeMethod(h.dashboard, "checkNetworkStatus");
  EXPECT_EQ(h.dashboard->getTrackedInterfaces(), QStringList{"lo"});
  EXPECT_FALSE(button->isHidden());
  ASSERT_TRUE(waitFor([&] { return started.count() == 1; }, 3000));

  ASSERT_EQ(std::system(("ip -n " + n.net.a + " link set lo down").c_str()), 0);
  QMetaObject::invokeMethod(h.dashboard, "checkNetworkStatus");
  EXPECT_TRUE(h.dashboard->getTrackedInterfaces().isEmpty());
  EXPECT_TRUE(button->isHidden());
  EXPECT_FALSE(tile->isEnabled());
  EXPECT_TRUE(tile->isShown());
  EXPECT_TRUE(tile->getSensor()->isConnected());
  EXPECT_EQ(ui->no_sensors_found_title_label->text(), "NO NETWORK FOUND");
  EXPECT_FALSE(ui->search_status_label->isHidden());
  EXPECT_TRUE(ui->search_status_label->text().startsWith("No network interface is up"))
      << ui->search_status_label->text().toStdString();
  ASSERT_EQ(std::system(("ip -n " + n.net.a + " link set lo up").c_str()), 0);

  started.clear();
  // A second link between the two namespaces.
  const std::string added = "scdwa" + id, peer = "scdwb" + id;
  for (const std::string& c : {"ip link add " + added + " type veth peer name " + peer,
                               "ip link set " + added + " netns " + n.net.a, "ip link set " + peer + " netns " + n.net.b,
                               "ip -n " + n.net.a + " addr add 10.77.6.1/24 dev " + added,
                               "ip -n " + n.net.b + " link set " + peer + " up",
                               "ip -n " + n.net.a + " link set " + added + " up"})
    ASSERT_EQ(std::system(c.c_str()), 0) << c;
  // The kernel reports the new link running a moment after it is set up: check as the dashboard's timer would.
  const QStringList expected{QString::fromStdString(added)};
  EXPECT_TRUE(waitFor([&] {
    QMetaObject::invokeMethod(h.dashboard, "checkNetworkStatus");
    return h.dashboard->getTrackedInterfaces() == expected;
  }, 3000)) << h.dashboard->getTrackedInterfaces().join(",").toStdString();
  EXPECT_FALSE(button->isHidden());
  ASSERT_TRUE(waitFor([&] { return started.count() >= 1; }, 3000));
  EXPECT_TRUE(h.dashboard->isSearching());
  // The dashboard never drops the sensor; only the sensor's own data time-out may have ended it while loopback
  // was down (TCP resends on loopback back off past that time-out on a loaded machine).
  EXPECT_TRUE(tile->getSensor()->isConnected() || !tile->getSensor()->getConnectionError().isEmpty());
  EXPECT_TRUE(tile->isShown());
  h.dashboard->stop();
  tile->getSensor()->doDisconnect(true);
}

}  // namespace
