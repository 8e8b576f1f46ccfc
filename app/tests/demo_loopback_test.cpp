// The demo on a machine whose only interface is loopback (an offline laptop, a container): the program runs in a
// network namespace of its own with only loopback up (tools/run_test.sh --netns), scripts/demo starts its sensors
// there, and this program plays the viewer on the demo's settings. A program of its own: the mDNS client reads
// the system bus address once per process.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QNetworkInterface>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/dashboard/sensor_status_frame.h"
#include "app/tests/app_test_util.h"
#include "app/tests/viewer_window.h"
#include "components/sensor/sensor.h"
#include "data_recorder/vrec_format.h"
#include "plugins/multi_lidar_calibrator/data/calibration_directory.h"
#include "plugins/multi_lidar_calibrator/data/calibration_store.h"
#include "plugins/multi_lidar_calibrator/data/world_transformation_manager.h"
#include "vrec_converter/vrec_converter.h"

using app_test::artefact;
using app_test::waitUntil;

namespace {

QString sourceDir() { return qEnvironmentVariable("SCANORA_SOURCE_DIR"); }
QString binaryDir() { return qEnvironmentVariable("SCANORA_BINARY_DIR"); }

// Why this machine cannot show the case; empty when only loopback is up and this process may change it.
std::string notLoopbackOnly() {
  if (::geteuid() != 0) return "needs root, for a network namespace of its own (tools/run_test.sh --netns)";
  bool loopback = false;
  for (const QNetworkInterface& i : QNetworkInterface::allInterfaces()) {
    const auto flags = i.flags();
    if (!(flags & QNetworkInterface::IsUp)) continue;
    if (!(flags & QNetworkInterface::IsLoopBack))
      return "needs a network namespace with only loopback up; " + i.name().toStdString() +
             " is up here (tools/run_test.sh could not make one)";
    loopback = true;
  }
  return loopback ? std::string() : "loopback is not up";
}

bool setLoopbackUp(bool up) { return std::system(up ? "ip link set lo up" : "ip link set lo down") == 0; }

// scripts/demo with its sensors, SNMP agents, avahi-daemon and Vista simulator as they are; in place of the viewer
// a stand-in that hands this program the demo's home and bus, then waits until this program closes its input.
struct Demo {
  QTemporaryDir build;
  QProcess process;
  QString ready;
  QString home, bus;

  bool start() {
    const QString bin = build.path() + "/bin";
    QDir().mkpath(bin);
    for (const char* tool : {"fake_sensor", "record_sensors"})
      if (!QFile::link(binaryDir() + "/bin/" + tool, bin + "/" + tool)) return false;
    QFile standIn(bin + "/scanora");
    if (!standIn.open(QIODevice::WriteOnly)) return false;
    standIn.write("#!/bin/sh\n"
                 "printf '%s\\n%s\\n' \"$HOME\" \"$DBUS_SYSTEM_BUS_ADDRESS\" > \"$DEMO_VIEWER_READY.part\"\n"
                 "mv \"$DEMO_VIEWER_READY.part\" \"$DEMO_VIEWER_READY\"\n"
                 "exec cat >/dev/null\n");
    standIn.close();
    standIn.setPermissions(standIn.permissions() | QFileDevice::ExeOwner);
    ready = build.path() + "/viewer-ready";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DEMO_VIEWER_READY", ready);
    env.insert("SCANORA_DEMO_NET", "127.0.9");
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(sourceDir() + "/scripts/demo", {build.path()});
    if (!process.waitForStarted(10000)) return false;
    if (!waitUntil([&] { return QFile::exists(ready) || process.state() == QProcess::NotRunning; }, 90000))
      return false;
    QFile file(ready);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QStringList lines = QString::fromLocal8Bit(file.readAll()).split('\n');
    if (lines.size() < 2) return false;
    home = lines[0];
    bus = lines[1];
    return true;
  }

  // Ends the stand-in; the demo then stops everything it started.
  ~Demo() {
    if (process.state() == QProcess::NotRunning) return;
    process.closeWriteChannel();
    if (!process.waitForFinished(30000)) process.kill();
    process.waitForFinished(5000);
  }
};

// On the demo's settings the calibration page proposes the calibration folder the demo names (kept beside the
// recordings) for a new calibration and as the start of its folder choosers, not the recordings' folder.
TEST(DemoOnLoopback, TheCalibrationPageProposesTheDemosCalibrationFolder) {
  const std::string why = notLoopbackOnly();
  if (!why.empty()) GTEST_SKIP() << why;
  Demo demo;
  ASSERT_TRUE(demo.start()) << "scripts/demo did not start its sensors";
  QDir().mkpath(app_test::configDir());
  const QString settings = app_test::configDir() + "/" + CalibrationDirectory::SETTINGS_FILE + ".ini";
  QFile::remove(settings);
  ASSERT_TRUE(QFile::copy(demo.home + "/.config/" + CalibrationDirectory::SETTINGS_FILE + ".ini", settings));
  const QString folder = QDir::home().filePath("scanora-demo-recordings/calibration");
  CalibrationDirectory calibrations;
  EXPECT_EQ(calibrations.getLastCalibrationDirectoryPath().toStdString(), folder.toStdString());
  EXPECT_TRUE(QFileInfo(folder).isDir());
}

// The viewer's window with the widgets these tests look at: the search button, the status line above the grid
// and a page button of the side bar.
struct Viewer : app_test::ViewerWindow {
  QWidget* searchButton = dashboard() ? dashboard()->findChild<QWidget*>("search_network_button") : nullptr;
  QLabel* status = dashboard() ? dashboard()->findChild<QLabel*>("search_status_label") : nullptr;
  QPushButton* pages = window.findChild<QPushButton*>("visualize_button");
  bool complete() const { return searchButton && status && pages; }
};

// The demo's sensors are listed and connect, found by a search that runs on loopback; the status line says
// when the search runs and the pages wait for it.
TEST(DemoOnLoopback, SensorsAreListedAndConnect) {
  const std::string why = notLoopbackOnly();
  if (!why.empty()) GTEST_SKIP() << why;
  Demo demo;
  ASSERT_TRUE(demo.start()) << "scripts/demo did not start its sensors";
  // The demo's own settings, and its avahi-daemon's bus before anything in this program reaches for a bus.
  QDir().mkpath(app_test::configDir());
  const QString settings = app_test::sensorsSettings().fileName();
  QFile::remove(settings);
  ASSERT_TRUE(QFile::copy(demo.home + "/.config/solvane.scanora.sensors.ini", settings));
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", demo.bus.toLocal8Bit().constData(), 1);

  const struct {
    const char *mac, *label;
    SensorTypes::EModel model;
  } demoSensors[] = {{"00:1B:C5:0A:00:41", "Demo 1", SensorTypes::FJORD},
                     {"00:1B:C5:0A:00:42", "Demo 2", SensorTypes::PEBBLE_2}};
  const QString vista = "0A:1B:2C:3D:4E:43";
  {
    Viewer viewer;
    ASSERT_TRUE(viewer.complete());
    DashboardFrame* dashboard = viewer.dashboard();
    EXPECT_EQ(dashboard->getTrackedInterfaces(), QStringList{"lo"});
    EXPECT_FALSE(viewer.searchButton->isHidden());
    // The start-up search runs: the pages wait, and the status line says so.
    ASSERT_TRUE(dashboard->isSearching());
    EXPECT_FALSE(viewer.pages->isEnabled());
    EXPECT_FALSE(viewer.status->isHidden());
    EXPECT_TRUE(viewer.status->text().startsWith("Searching the network for sensors"))
        << viewer.status->text().toStdString();

    for (const auto& d : demoSensors) {
      SCOPED_TRACE(d.label);
      ASSERT_TRUE(waitUntil([&] { return dashboard->tiles().contains(d.mac); }, 60000));
      SensorStatusFrame* tile = dashboard->tiles()[d.mac];
      const QSharedPointer<Sensor> sensor = tile->getSensor();
      EXPECT_EQ(sensor->getName(), d.label);
      EXPECT_EQ(sensor->getModel(), d.model);
      auto* connect = tile->findChild<QAbstractButton*>("connect_sensor_push_button");
      ASSERT_NE(connect, nullptr);
      ASSERT_TRUE(waitUntil([&] { return sensor->isFound() && tile->isEnabled() && connect->isVisible(); }, 60000))
          << "found " << sensor->isFound() << " enabled " << tile->isEnabled() << " button " << connect->isVisible();
      EXPECT_FALSE(sensor->isOffline());
    }
    // The driver discovery, aimed at the simulator's loopback address, lists the Vista sensor.
    ASSERT_TRUE(waitUntil([&] { return dashboard->tiles().contains(vista); }, 60000));
    ASSERT_TRUE(waitUntil([&] { return !dashboard->isSearching(); }, 60000));
    EXPECT_TRUE(viewer.status->isHidden());
    EXPECT_TRUE(waitUntil([&] { return viewer.pages->isEnabled(); }));

    for (const auto& d : demoSensors) {
      SCOPED_TRACE(d.label);
      SensorStatusFrame* tile = dashboard->tiles()[d.mac];
      tile->findChild<QAbstractButton*>("connect_sensor_push_button")->click();
      EXPECT_TRUE(waitUntil([&] { return tile->getStatus() == SensorStatusFrame::STATUS_SELECTED; }, 30000))
          << int(tile->getStatus());
    }
    SensorStatusFrame* vistaTile = dashboard->tiles()[vista];
    ASSERT_TRUE(waitUntil([&] { return vistaTile->isEnabled(); }));
    vistaTile->connectSensor();
    EXPECT_TRUE(waitUntil([&] { return vistaTile->getSensor()->getHealthTime() != 0; }, 30000));
    viewer.window.grab().save(artefact("demo_loopback_only.png"));
    for (const auto& sensor : dashboard->allSensors()) sensor->doDisconnect(true);
    dashboard->destroy();
  }
}

// The demo's 30-second recording names its sensors as the dashboard does, so a calibration made in the demo (the
// calibration page keys each sensor by the name its tile shows) exports that recording combined, to its end.
TEST(DemoOnLoopback, RecordingExportsCombinedWithACalibrationMadeInTheDemo) {
  const std::string why = notLoopbackOnly();
  if (!why.empty()) GTEST_SKIP() << why;
  Demo demo;
  ASSERT_TRUE(demo.start()) << "scripts/demo did not start its sensors";

  // The dashboard's names and addresses of the demo's sensors, from the demo's sensors file.
  QMap<QString, LiveSensorInfo> live;
  {
    QSettings listed(demo.home + "/.config/solvane.scanora.sensors.ini", QSettings::IniFormat);
    for (const char* mac : {"00:1B:C5:0A:00:41", "00:1B:C5:0A:00:42"}) {
      const QString group = QString("sensors/") + mac;
      live[mac] = LiveSensorInfo{listed.value(group + "/label").toString(), listed.value(group + "/ip").toString(),
                                 {}, false};
    }
  }
  ASSERT_EQ(live["00:1B:C5:0A:00:41"].name, "Demo 1");
  ASSERT_EQ(live["00:1B:C5:0A:00:42"].name, "Demo 2");

  // A calibration of the two, saved and accepted as the calibration page does.
  QTemporaryDir work;
  const QString calibrationDir = work.filePath("calibration");
  QDir().mkpath(calibrationDir);
  auto graph = QSharedPointer<solvane::TransformManager>::create();
  WorldTransformationManager world(nullptr, graph);
  CalibrationStore store(graph, [&](const QString& mac, LiveSensorInfo& info) {
    if (!live.contains(mac)) return false;
    info = live.value(mac);
    return true;
  });
  CalibrationDirectory directory;
  ASSERT_TRUE(directory.openDirectory(calibrationDir));
  ASSERT_TRUE(store.loadCalibrationDirectory(calibrationDir));
  world.updateCloudToWorldPose("00:1B:C5:0A:00:41", solvane::Pose(Eigen::Vector3f(0, 0, 2), Eigen::Quaternionf::Identity()));
  world.updateCloudToWorldPose("00:1B:C5:0A:00:42", solvane::Pose(Eigen::Vector3f(4, 1, 2), Eigen::Quaternionf::Identity()));
  ASSERT_TRUE(store.saveAlignedCloudInfo(QSet<QString>{"00:1B:C5:0A:00:41", "00:1B:C5:0A:00:42"}));
  directory.setDirty();
  ASSERT_TRUE(directory.saveAcceptedChanges());
  const std::string calibration = (calibrationDir + "/transform_alignment.xml").toStdString();

  // The recording, once the recorder has ended: it prints the recording's folder.
  QString recording;
  ASSERT_TRUE(waitUntil([&] {
    QFile said(demo.home + "/run/recording");
    if (!said.open(QIODevice::ReadOnly)) return false;
    const QString text = QString::fromLocal8Bit(said.readAll());
    if (!text.endsWith('\n')) return false;
    recording = text.trimmed();
    return true;
  }, 120000)) << "the demo's recording did not end";
  for (const char* name : {"Demo 1", "Demo 2"})
    EXPECT_TRUE(QFile::exists(QString::fromStdString(solvane::data_recorder::dataPartPath(recording.toStdString(), name, 0))))
        << name;

  const QString out = work.filePath("export");
  QDir().mkpath(out);
  solvane::VrecConverter converter(calibration, recording.toStdString(), "cloud", out.toStdString());
  ASSERT_NO_THROW(converter.validatePaths());
  ASSERT_NO_THROW(converter.generatePcdFiles());
  converter.wait();
  EXPECT_EQ(converter.failure(), "");
  EXPECT_GT(converter.frameCount(), 0u);
  const QStringList written = QDir(out).entryList({"*.pcd"}, QDir::Files);
  EXPECT_EQ(written.size(), static_cast<int>(converter.frameCount()));
}

// With no interface up at all (not even loopback) the start-up search ends at once, the tiles and the pages
// become usable, and the status line says why there is no network search.
TEST(DemoOnLoopback, NoInterfaceUpSaysWhyTheSearchIsOff) {
  const std::string why = notLoopbackOnly();
  if (!why.empty()) GTEST_SKIP() << why;
  QFile::remove(app_test::sensorsSettings().fileName());
  ASSERT_TRUE(setLoopbackUp(false));
  {
    Viewer viewer;
    ASSERT_TRUE(viewer.complete());
    DashboardFrame* dashboard = viewer.dashboard();
    EXPECT_TRUE(dashboard->getTrackedInterfaces().isEmpty());
    EXPECT_TRUE(waitUntil([&] { return !dashboard->isSearching() && viewer.pages->isEnabled(); }, 30000));
    EXPECT_TRUE(viewer.searchButton->isHidden());
    EXPECT_FALSE(viewer.status->isHidden());
    EXPECT_TRUE(viewer.status->text().startsWith("No network interface is up"))
        << viewer.status->text().toStdString();
    viewer.window.grab().save(artefact("demo_no_interface.png"));
    dashboard->destroy();
  }
  EXPECT_TRUE(setLoopbackUp(true));
}

}  // namespace
