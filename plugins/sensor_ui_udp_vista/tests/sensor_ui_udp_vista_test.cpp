// The Vista configuration plug-in as the viewer uses it: found by its metadata, filled from a simulated
// sensor's device information through the UDP Vista driver, sending one checked write per save of changed
// values, refusing what the sensor would refuse without sending; and inside the dashboard's detail panel.
#include <sched.h>
#include <signal.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPluginLoader>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/dashboard/sensor_status_detail_frame.h"
#include "app/plugin_manager.h"
#include "components/sensor/lidar_client.h"
#include "components/sensor/lidar_discovery.h"
#include "components/sensor/sensor.h"
#include "components/view/scanora_sensor_plugin_interface.h"
#include "drivers/udp_vista/tests/sim_support.h"
#include "platform/client/io_client.h"
#include "platform/client/io_sensor_client_plugin.h"

namespace {

// A network namespace of the process's own, made before main and so before any thread: the sensor's
// fixed UDP ports and the simulator's addresses collide with no other test. Without the privilege the
// test runs on the shared loopback (CTest then serialises it with the driver's tests).
const bool ownNetwork = [] {
  if (::unshare(CLONE_NEWNET) != 0) {
    std::perror("unshare(CLONE_NEWNET), running on the shared loopback");
    return false;
  }
  return std::system("ip link set lo up") == 0;
}();

using solvane::client::IO_Client;
using namespace vista_test;

QString buildDir() { return qEnvironmentVariable("SCANORA_BINARY_DIR"); }
QString pluginFile() { return buildDir() + "/plugins/libsolvane_scanora_sensor_ui_udp_vista.so"; }
QString shotDir() {
  const QString d = buildDir() + "/tests";
  QDir().mkpath(d);
  return d;
}

// The bound only ends a wait for something that never happens: a loaded machine can take seconds to start
// the simulator or to answer.
constexpr int kEventBoundMs = 60000;
bool waitUntil(const std::function<bool()>& condition, int ms = kEventBoundMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QTest::qWait(20);
  }
  return true;
}

// The simulator, stopped by its pid when the test is done; its standard output holds one CHECK line per
// configuration write it received.
struct Sim {
  std::string dir = tempDir();
  int pid = -1;
  explicit Sim(std::vector<std::string> args) {
    args.insert(args.begin(), "stream");
    if (std::find(args.begin(), args.end(), "--revolutions") == args.end()) {
      args.push_back("--revolutions");
      args.push_back("0");
    }
    for (const char* a : {"--duration", "60", "--devinfo-interval", "0.05"}) args.push_back(a);
    args.push_back("--record");
    args.push_back(dir + "/rec.txt");
    pid = startSim(args, dir + "/out.txt");
  }
  ~Sim() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      waitSim(pid);
    }
  }
  std::vector<std::string> checks() const {
    std::vector<std::string> out;
    for (const auto& l : readLines(dir + "/out.txt"))
      if (l.rfind("CHECK ", 0) == 0) out.push_back(l.substr(6));
    return out;
  }
};

// A driver client run on a thread of its own, as the viewer's sensor connection runs it. The first health
// report comes after the sensor's settings are published (both on the client's I/O thread).
struct Client {
  std::shared_ptr<IO_Client> client;
  std::thread thread;
  std::atomic<int> healthReports{0};
  std::atomic<bool> ended{false};
  explicit Client(const std::string& host) {
    auto driver = IO_Client::ioClientClassFactory("UDP_VISTA");
    if (!driver) return;
    solvane::client::IO_Sensor_Client_Params params;
    params.host = host;
    params.name = "vista-ui";
    params.port = 2368;
    client = driver->createSensorClient(params);
    client->properties()["allow_3rd_party"] = "true";
    client->connectSensorHealthUpdate([this](solvane::client::SensorState) { ++healthReports; });
    thread = std::thread([this, c = client] {
      try {
        c->run();
      } catch (...) {
      }
      ended = true;
    });
  }
  ~Client() { stop(); }
  void stop() {
    if (client) client->stop();
    if (thread.joinable()) thread.join();
  }
};

ScanoraSensorPluginInterface* loadPlugin() {
  static QPluginLoader loader(pluginFile());
  return qobject_cast<ScanoraSensorPluginInterface*>(loader.instance());
}

// Save outcomes as the host hears them, from whichever thread.
struct Outcomes {
  std::mutex m;
  std::vector<std::pair<bool, std::string>> list;
  std::function<void(bool, const std::string&)> callback() {
    return [this](bool ok, const std::string& text) {
      std::lock_guard<std::mutex> lock(m);
      list.emplace_back(ok, text);
    };
  }
  std::vector<std::pair<bool, std::string>> get() {
    std::lock_guard<std::mutex> lock(m);
    return list;
  }
};

TEST(VistaPlugin, LoadsByItsMetadataIntoTheViewersHost) {
  const QJsonObject meta = QPluginLoader(pluginFile()).metaData();
  EXPECT_EQ(meta.value("IID").toString(), "com.solvane.Scanora.SensorPluginInterface");
  EXPECT_EQ(meta.value("className").toString(), "ScanoraSensorPluginVista");
  const QJsonObject data = meta.value("MetaData").toObject();
  EXPECT_EQ(data.value("driver").toString(), "UDP_VISTA");
  EXPECT_EQ(data.value("Keys").toArray(), QJsonArray{"udp_vista_lidar_plugin"});

  // The viewer's host keeps sensor-UI plug-ins by the driver named in their metadata.
  qputenv("SCANORA_PLUGINS_DIR", "");
  PluginManager host(buildDir());
  host.loadPlugins();
  ScanoraSensorPluginInterface* plugin = host.getSensorPlugin("UDP_VISTA");
  ASSERT_NE(plugin, nullptr);
  EXPECT_EQ(plugin->getID(), "ScanoraSensorPluginVista");
  EXPECT_EQ(plugin, loadPlugin());  // one instance per process
}

QLineEdit* input(QWidget* w, const char* name) { return w->findChild<QLineEdit*>(name); }

QString text(QWidget* w, const char* name) {
  if (auto* l = w->findChild<QLabel*>(name)) return l->text();
  if (auto* e = w->findChild<QLineEdit*>(name)) return e->text();
  return "<missing " + QString(name) + ">";
}

QString programSheet(const char* name) {
  QFile file(qEnvironmentVariable("SCANORA_SOURCE_DIR") + "/app/resources/qss/" + name);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Under each of the program's sheets the refused input is drawn apart from an accepted one.
void expectRefusedInputMarkedInBothThemes(QWidget* form, QLineEdit* refused, QLineEdit* accepted) {
  for (const char* sheet : {"scanora.qss", "scanora_day_light_mode_on.qss"}) {
    qApp->setStyleSheet(programSheet(sheet));
    const QImage shot = form->grab().toImage();
    shot.save(shotDir() + "/vista_form_refused_" + QString(sheet).replace(".qss", ".png"));
    auto edge = [&](QLineEdit* e) {
      const QPoint p = e->mapTo(form, QPoint(0, e->height() / 2));
      return shot.pixel(p);
    };
    EXPECT_NE(edge(refused), edge(accepted)) << sheet;
  }
  qApp->setStyleSheet(QString());
}

// The form of a sensor whose frame rate shows truncated (590 RPM reads 9): refused values are refused in
// the form with the sensor's words and nothing is sent; one changed field gives one write that the
// simulator checks byte by byte against its own device-info packet.
TEST(VistaPlugin, FormSendsOnlyChangedValuesAndRefusesWhatTheSensorRefuses) {
  ScanoraSensorPluginInterface* plugin = loadPlugin();
  ASSERT_NE(plugin, nullptr);
  Client c("127.0.7.5");
  ASSERT_TRUE(c.client);
  ASSERT_TRUE(waitForUdpPort(2369, kEventBoundMs));
  Sim sim({"--sensor-ip", "127.0.7.5", "--target", "192.0.2.10", "--mask", "255.255.255.0", "--rpm", "590",
           "--expect-write", "target=192.0.2.77", "--apply-writes"});
  ASSERT_TRUE(waitUntil([&] { return c.healthReports > 0; }));
  plugin->setSensorDriver(c.client);

  std::unique_ptr<QWidget> view(plugin->createView());
  ASSERT_TRUE(view->inherits("UdpVistaLidarView"));
  EXPECT_EQ(text(view.get(), "lidar_ip_label"), "<b>Lidar IP: </b> 127.0.7.5");
  EXPECT_EQ(text(view.get(), "dest_ip_label"), "<b>Destination IP: </b> 192.0.2.10");
  EXPECT_EQ(text(view.get(), "subnet_mask_view_label"), "<b>Subnet Mask: </b> 255.255.255.0");

  std::unique_ptr<QWidget> edit(plugin->createEdit());
  ASSERT_TRUE(edit->inherits("UdpVistaLidarUI"));
  QWidget* form = edit.get();
  QLineEdit* const lidarIp = input(form, "lidar_ip_input");
  QLineEdit* const destination = input(form, "destination_ip_input");
  QLineEdit* const mask = input(form, "subnet_mask_input");
  QLineEdit* const frameRate = input(form, "frame_rate_input");
  ASSERT_TRUE(lidarIp && destination && mask && frameRate);
  EXPECT_EQ(lidarIp->text(), "127.0.7.5");
  EXPECT_EQ(destination->text(), "192.0.2.10");
  EXPECT_EQ(mask->text(), "255.255.255.0");
  EXPECT_EQ(frameRate->text(), "9");
  edit->show();

  Outcomes heard;
  // An unchanged form sends nothing.
  EXPECT_FALSE(plugin->saveEdit(heard.callback()));
  EXPECT_EQ(text(form, "config_message_label"), "Sensor configuration: no data provided");

  const struct {
    QLineEdit* input;
    const char* value;
    const char* message;
  } refused[] = {
      {lidarIp, "10.0.0", "new_host: 10.0.0 is invalid but expected IP.v4 format"},
      {lidarIp, "fe80::1", "new_host: fe80::1 is invalid but expected IP.v4 format"},
      {lidarIp, "127.0.0.9", "new_host: 127.0.0.9 is unapplicable"},
      {destination, "127.0.7.5", "target: 127.0.7.5 equals own IP 127.0.7.5"},
      {mask, "255.0.255.0", "mask: 255.0.255.0 is unapplicable"},
      {frameRate, "15", "motorSpeed: 15 Hz is not a frame rate of the sensor; it takes 5, 10 or 20 Hz"},
      {frameRate, "Hz10", "Sensor configuration: Cannot convert value stoi"},
  };
  for (const auto& r : refused) {
    const QString before = r.input->text();
    r.input->setText(r.value);
    EXPECT_FALSE(plugin->saveEdit(heard.callback())) << r.value;
    EXPECT_EQ(text(form, "config_message_label"), r.message);
    EXPECT_TRUE(r.input->property("refused").toBool()) << r.value;
    if (r.input == mask) expectRefusedInputMarkedInBothThemes(form, mask, lidarIp);
    r.input->setText(before);
  }
  const auto refusals = heard.get();
  ASSERT_EQ(refusals.size(), std::size(refused) + 1);
  for (const auto& o : refusals) EXPECT_FALSE(o.first);
  EXPECT_EQ(refusals.back().second, "Sensor configuration: Cannot convert value stoi");
  // Nothing went out: the simulator takes writes in the order they were sent, so the one write it checks
  // below is the only one it ever received.
  EXPECT_TRUE(sim.checks().empty());

  // One changed field: one write holding the new target, every other byte as the sensor sent it (the
  // truncated frame rate is not sent back).
  destination->setText("192.0.2.77");
  EXPECT_TRUE(plugin->saveEdit(heard.callback()));
  ASSERT_TRUE(waitUntil([&] { return heard.get().size() == refusals.size() + 1; }));
  EXPECT_EQ(heard.get().back(), std::make_pair(true, std::string("Write success")));
  ASSERT_TRUE(waitUntil([&] { return !sim.checks().empty(); }));
  // An address write restarts the sensor: the client publishes the sensor's new settings and stops; the form
  // then says that the sensor reports what was written.
  EXPECT_TRUE(waitUntil([&] { return c.ended.load(); }));
  EXPECT_TRUE(
      waitUntil([&] { return text(form, "config_message_label") == "The sensor reports the written values"; }));
  edit->grab().save(shotDir() + "/vista_form_saved.png");
  c.stop();
  const auto checks = sim.checks();
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0], "MATCH");
  std::unique_ptr<QWidget> after(plugin->createView());
  EXPECT_EQ(text(after.get(), "dest_ip_label"), "<b>Destination IP: </b> 192.0.2.77");
  // A cleared form asks for nothing.
  plugin->clearEditForm();
  for (QLineEdit* e : {lidarIp, destination, mask, frameRate}) EXPECT_TRUE(e->text().isEmpty());
  EXPECT_FALSE(plugin->saveEdit(heard.callback()));
  EXPECT_EQ(text(form, "config_message_label"), "Sensor configuration: no data provided");
  plugin->setSensorDriver(nullptr);
}

// The plug-in widget of that class the panel holds now (the panel drops the earlier one later).
QWidget* current(QWidget* panel, const char* className) {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QWidget* found = nullptr;
  for (QWidget* w : panel->findChildren<QWidget*>())
    if (w->inherits(className)) found = w;
  return found;
}

// Inside the dashboard's detail panel, with a connected sensor: the panel shows the plug-in's view filled
// from the sensor; editing the frame rate and saving gives one write that the simulator checks. A sensor
// that takes it reports 20 Hz, in its health reports, the next edit form and the view; one that does not is
// named in the view once the time given to it is over. A refused value sends nothing.
TEST(VistaPlugin, DetailPanelSavesAFrameRateChangeAndShowsWhatTheSensorReports) {
  ScanoraSensorPluginInterface* plugin = loadPlugin();
  ASSERT_NE(plugin, nullptr);
  PluginManager host;  // the panel asks the host made last
  host.sensorPlugins["UDP_VISTA"] = plugin;
  StyleManager styles;
  styles.parseStyleSheet(programSheet("scanora.qss"));
  qApp->setStyleSheet(programSheet("scanora.qss"));

  const struct {
    const char* address;
    bool applies;
    const char* status;
  } cases[] = {
      {"127.0.7.6", true, "The sensor reports the written values"},
      {"127.0.7.7", false, "Frame rate 20 Hz did not take: the sensor reports 10 Hz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    QString mac = "00:1B:C5:07:00:06";
    QSharedPointer<Sensor> sensor(
        new Sensor(mac, nullptr, SensorTypes::ORBIT_VISTA, 0, "Vista", false, true, c.address, QString()),
        &QObject::deleteLater);
    sensor->setDriver("UDP_VISTA");
    sensor->startConnect();
    ASSERT_TRUE(waitForUdpPort(2369, kEventBoundMs));
    // Point data tells the driver the model (the panel offers the form to Vista models) and keeps the
    // connection for the time the sensor is given to take a write.
    std::vector<std::string> args{"--sensor-ip", c.address, "--target", "192.0.2.20", "--rpm", "600",
                                  "--revolutions", "20", "--packet-gap", "0.01", "--expect-write", "motorSpeed=20"};
    if (c.applies) args.push_back("--apply-writes");
    Sim sim(args);
    // Ended before the simulator, also when a check ends the test early.
    struct Disconnect {
      Sensor* sensor;
      ~Disconnect() { sensor->doDisconnect(false); }
    } disconnect{sensor.data()};
    // The frame rate comes with the device information, the model with the first point data.
    ASSERT_TRUE(waitUntil([&] { return sensor->getFrameRate() > 9.9f; }));
    ASSERT_TRUE(waitUntil([&] { return sensor->getModel() == SensorTypes::ORBIT_VISTA; }))
        << sensor->getModel();

    // Gone before the styles it was made with, also when a check ends the test early.
    std::unique_ptr<SensorStatusDetailFrame> owned(new SensorStatusDetailFrame(styles, sensor, nullptr));
    SensorStatusDetailFrame* const panel = owned.get();
    panel->resize(760, 560);
    panel->show();
    QWidget* view = current(panel, "UdpVistaLidarView");
    ASSERT_TRUE(view);
    EXPECT_EQ(text(view, "lidar_ip_label"), QString("<b>Lidar IP: </b> ") + c.address);
    EXPECT_EQ(text(view, "dest_ip_label"), "<b>Destination IP: </b> 192.0.2.20");
    EXPECT_EQ(text(view, "config_status_label"), "");

    panel->findChild<QPushButton*>("edit_sensor_config")->click();
    QWidget* form = current(panel, "UdpVistaLidarUI");
    ASSERT_TRUE(form);
    EXPECT_EQ(text(form, "frame_rate_input"), "10");
    input(form, "frame_rate_input")->setText("20");
    if (c.applies) panel->grab().save(shotDir() + "/vista_panel_edit.png");
    panel->findChild<QPushButton*>("save_sensor_config")->click();
    ASSERT_TRUE(waitUntil([&] { return !sim.checks().empty(); }));
    EXPECT_EQ(sim.checks(), std::vector<std::string>{"MATCH"});
    // The view says what became of the write, within the time the sensor is given (5 s).
    ASSERT_TRUE(waitUntil([&] {
      QWidget* v = current(panel, "UdpVistaLidarView");
      return v && text(v, "config_status_label") == c.status;
    })) << text(current(panel, "UdpVistaLidarView"), "config_status_label").toStdString();
    view = current(panel, "UdpVistaLidarView");
    EXPECT_EQ(view->findChild<QLabel*>("config_status_label")->property("refused").toBool(), !c.applies);
    for (const char* sheet : {"scanora.qss", "scanora_day_light_mode_on.qss"}) {
      qApp->setStyleSheet(programSheet(sheet));
      panel->grab().save(shotDir() + (c.applies ? "/vista_panel_taken_" : "/vista_panel_not_taken_") +
                         QString(sheet).replace(".qss", ".png"));
    }
    qApp->setStyleSheet(programSheet("scanora.qss"));
    // The edit form shows what the sensor reports.
    const float reported = c.applies ? 20.f : 10.f;
    ASSERT_TRUE(waitUntil([&] { return std::abs(sensor->getFrameRate() - reported) < 0.1f; }));
    panel->findChild<QPushButton*>("edit_sensor_config")->click();
    form = current(panel, "UdpVistaLidarUI");
    ASSERT_TRUE(form);
    EXPECT_EQ(text(form, "frame_rate_input"), c.applies ? "20" : "10");

    if (c.applies) {
      panel->grab().save(shotDir() + "/vista_panel_answer.png");
      // A refused address sends nothing; the form keeps the sensor's words.
      input(form, "lidar_ip_input")->setText("192.168.1");
      panel->findChild<QPushButton*>("save_sensor_config")->click();
      EXPECT_EQ(text(form, "config_message_label"), "new_host: 192.168.1 is invalid but expected IP.v4 format");
      EXPECT_FALSE(panel->findChild<QWidget*>("edit_config_group")->isHidden());  // the form stays open with it
      QTest::qWait(500);  // bounded: shows only that no write went out meanwhile
      EXPECT_EQ(sim.checks().size(), 1u);
    }
  }
}

// A network search while the Vista sensor is connected: the search reports the sensor (read from its
// running client, whose UDP ports a probe of its own would take over), and the connection goes on.
TEST(VistaSearch, ASearchLeavesTheConnectedSensorConnected) {
  {
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, SENSOR_STATUS_SETTINGS_FILE,
                       QString());
    settings.setValue(solvane::sensorDiscovery::k_broadcast_address_setting, "127.0.7.32");
  }
  const std::string dir = tempDir();
  const int pid = startSim({"serve", "--sensor-ip", "127.0.7.32", "--dest", "127.0.0.1", "--mac",
                            "0A:1B:2C:3D:07:32"},
                           dir + "/sim.txt");
  struct Stop {
    int pid;
    ~Stop() {
      ::kill(pid, SIGTERM);
      waitSim(pid);
    }
  } stop{pid};
  QString mac = "0A:1B:2C:3D:07:32";
  QSharedPointer<Sensor> sensor(
      new Sensor(mac, nullptr, SensorTypes::ORBIT_VISTA, 0, "Vista", false, true, "127.0.7.32", QString()),
      &QObject::deleteLater);
  sensor->setDriver("UDP_VISTA");
  sensor->startConnect();
  ASSERT_TRUE(waitUntil([&] { return sensor->getFrameRate() > 9.9f; }));

  solvane::sensorDiscovery::LidarDiscovery discovery;
  QSignalSpy data(&discovery, &solvane::sensorDiscovery::LidarDiscovery::sensorData);
  discovery.discover();
  ASSERT_TRUE(waitUntil([&] { return data.count() >= 1; }));
  ASSERT_TRUE(discovery.wait(5000));
  const auto found = data[0][0].value<solvane::client::Discovery::DiscoveryMap>();
  ASSERT_EQ(found.count(mac.toStdString()), 1u);
  EXPECT_EQ(found.at(mac.toStdString()).at("own_host_ip"), "127.0.7.32");
  EXPECT_EQ(found.at(mac.toStdString()).at("model"), "Orbit Vista");

  // Two more health reports after the search: the connection still delivers.
  for (int i = 0; i < 2; ++i) {
    const qint64 before = sensor->getHealthTime();
    ASSERT_TRUE(waitUntil([&] { return sensor->getHealthTime() != before; }));
  }
  EXPECT_TRUE(sensor->isConnected());
  EXPECT_FALSE(sensor->isOffline());
  sensor->doDisconnect(false);
  QSettings(QSettings::IniFormat, QSettings::UserScope, SENSOR_STATUS_SETTINGS_FILE, QString())
      .remove(solvane::sensorDiscovery::k_broadcast_address_setting);
}

}  // namespace
