// The recording plug-in as the viewer drives it, with fake sensors on 127.0.7.N: its metadata and page in
// the viewer, a recording of one of two sensors read back with Python and replayed by the viewer's
// playback, a silent sensor's recording undone, the defaults file, and the sensors' subscriptions.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QPluginLoader>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <array>
#include <atomic>
#include <filesystem>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "app/dashboard/dashboard_frame.h"
#include "app/dashboard/sensor_status_frame.h"
#include "app/main_window.h"
#include "app/plugin_manager.h"
#include "app/tests/app_test_util.h"
#include "components/sensor/lidar_client.h"
#include "components/sensor/sensor.h"
#include "components/view/global_settings_dialog.h"
#include "components/view/playback_model.h"
#include "components/view/scanora_plugin_base.h"
#include "data_recorder/log_file_reader.h"
#include "data_recorder/tests/file_size_limit.h"
#include "data_recorder/raw_data_player.h"
#include "data_recorder/vrec_format.h"
#include "platform/snmp/snmp_manager.h"
#include "tools/fake_sensor/fake_sensor.h"
#include "tools/test_python.h"

using app_test::waitUntil;

// Readable failure messages.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
void PrintTo(const QPoint& p, std::ostream* os) { *os << '(' << p.x() << ", " << p.y() << ')'; }

namespace {

QString buildDir() { return qEnvironmentVariable("SCANORA_BINARY_DIR"); }
QString pluginFile() { return buildDir() + "/plugins/libsolvane_scanora_plugin_1_data_recorder.so"; }
QString artefact(const QString& name) {
  const QString dir = buildDir() + "/tests";
  QDir().mkpath(dir);
  return dir + "/" + name;
}

ScanoraPluginInterface* plugin() {
  static QPluginLoader loader(pluginFile());
  return qobject_cast<ScanoraPluginBase*>(loader.instance());
}

// The page and its widgets, by their object names.
QWidget* page() { return plugin()->getWindow()->findChild<QWidget*>("data_recorder_frame"); }
template <class W = QWidget>
W* widget(const char* name) {
  return page() ? page()->findChild<W*>(name) : nullptr;
}

// Answers every modal box with its first button and keeps the texts.
struct Dialogs {
  QStringList texts;
  QTimer timer;
  Dialogs() {
    QObject::connect(&timer, &QTimer::timeout, [this] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        texts << box->text();
        box->done(0);
      }
    });
    timer.start(50);
  }
};

// Fake sensors with their viewer sensors, connected, each with a stand-in for the view (a cloud
// subscriber) and a second raw-packet subscriber that counts.
struct Rig {
  QNetworkAccessManager nam;
  std::vector<std::unique_ptr<scanora::fake::FakeSensor>> fakes;
  SensorList sensors;
  QObject view, counter;
  std::map<QString, std::shared_ptr<std::atomic<int>>> counted;

  QSharedPointer<Sensor> add(const QString& ip, const QString& mac, const QString& name, bool streaming = true) {
    if (streaming) {
      scanora::fake::FakeSensorOptions o;
      o.address = ip.toStdString();
      o.mac = mac.toStdString();
      o.firingsPerRevolution = 200;
      o.firingsPerPacket = 20;
      fakes.push_back(std::make_unique<scanora::fake::FakeSensor>(o));
      fakes.back()->start();
    }
    QString m = mac;
    QSharedPointer<Sensor> s(new Sensor(m, &nam, SensorTypes::FJORD, 0, name, true, true, ip, QString()),
                             &QObject::deleteLater);
    s->startConnect();
    s->subscribe(&view, [](const solvane::modules::PCL_PointCloudXYZIRConstPtr&) {}, Qt::QueuedConnection, false);
    auto n = std::make_shared<std::atomic<int>>(0);
    counted[mac] = n;
    s->subscribe(&counter, [n](solvane::client::SensorClient::ResultType) { ++*n; }, Qt::DirectConnection);
    sensors.insert(mac, s);
    return s;
  }
  int count(const QString& mac) { return counted.at(mac)->load(); }
  // Sensors (address, MAC, name) added and streaming; true once each has delivered a packet.
  bool addStreaming(const std::vector<std::array<QString, 3>>& list) {
    for (const auto& [ip, mac, name] : list) add(ip, mac, name);
    return waitUntil([&] {
      for (const auto& entry : list)
        if (count(entry[1]) == 0) return false;
      return true;
    });
  }
  ~Rig() {
    for (auto& s : sensors) s->doDisconnect(false);
  }
};

void tick(const QString& mac, bool on = true) {
  auto* table = widget<QTableWidget>("lidar_table");
  for (int row = 0; row < table->rowCount(); ++row)
    if (table->item(row, 0)->data(Qt::UserRole).toString() == mac)
      table->item(row, 0)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
}

QString text(const char* name) {
  if (auto* l = widget<QLabel>(name)) return l->text();
  return {};
}

QStringList recordings(const QString& output) {
  return QDir(output).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

QString python(const QStringList& args) {
  QProcess py;
  py.start(testPython(), args);
  py.waitForFinished(-1);
  return QString::fromUtf8(py.readAllStandardOutput()) + QString::fromUtf8(py.readAllStandardError());
}

// Starts a recording from the page and waits until every ticked sensor has written (validated).
void startAndConfirm() {
  widget<QToolButton>("record_button")->click();
  ASSERT_EQ(text("start_label"), "STOP");
  ASSERT_TRUE(waitUntil([] { return text("elapsed_time") != "00:00:00.000"; }, 8000)) << "not validated";
}

// The viewer's plug-in host on a plug-in directory of its own that holds a copy of this plug-in: each host
// gets a plug-in object of its own, which its main window installs and, when the window goes, destroys.
struct ViewerHost {
  QTemporaryDir root;
  std::unique_ptr<PluginManager> host;
  StyleManager styles;
  // True once the host has loaded the plug-in, and only it.
  bool load() {
    QDir(root.path()).mkpath("plugins");
    if (!QFile::copy(pluginFile(), root.path() + "/plugins/libsolvane_scanora_plugin_1_data_recorder.so")) return false;
    qputenv("SCANORA_PLUGINS_DIR", "");
    host = std::make_unique<PluginManager>(root.path());
    return host->loadPlugins() && host->uiPlugins.size() == 1;
  }
};

class RecordPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(plugin(), nullptr);
    plugin()->init();
    ASSERT_NE(page(), nullptr);
    widget<QLineEdit>("output_directory_line_edit")->setText(output.path());
  }
  void TearDown() override {
    if (plugin() && page()) plugin()->destroy();
  }
  QTemporaryDir output;
};

}  // namespace

TEST(RecordPluginHost, MetadataAndThePageInTheViewer) {
  const QJsonObject meta = QPluginLoader(pluginFile()).metaData();
  EXPECT_EQ(meta.value("IID").toString(), "com.solvane.Scanora.ScanoraPluginInterface");
  EXPECT_EQ(meta.value("className").toString(), "ScanoraPluginDataRecorder");
  EXPECT_EQ(meta.value("MetaData").toObject().value("Keys").toArray(), QJsonArray{"scanora_plugin_data_recorder"});
  const QString tool = qEnvironmentVariable("QTPLUGININFO");
  if (!tool.isEmpty()) {
    QProcess info;
    info.start(tool, {"--full-json", pluginFile()});
    ASSERT_TRUE(info.waitForFinished(60000));
    const QString out = QString::fromUtf8(info.readAllStandardOutput());
    EXPECT_TRUE(out.contains("com.solvane.Scanora.ScanoraPluginInterface")) << out.toStdString();
    EXPECT_TRUE(out.contains("ScanoraPluginDataRecorder")) << out.toStdString();
    EXPECT_TRUE(out.contains("scanora_plugin_data_recorder")) << out.toStdString();
  }

  // The viewer's host finds it in a plug-in directory and installs its page behind the "Record" button.
  ViewerHost viewer;
  ASSERT_TRUE(viewer.load());
  PluginManager& host = *viewer.host;
  EXPECT_EQ(host.uiPlugins[0]->getID(), "ScanoraPluginDataRecorder");
  {
    MainWindow window(host, viewer.styles, nullptr);
    window.resize(1400, 900);
    window.show();
    ASSERT_EQ(window.frames().count("ScanoraPluginDataRecorder"), 1u);
    QPushButton* button = window.frames().at("ScanoraPluginDataRecorder").button;
    ASSERT_TRUE(waitUntil([&] { return button->isEnabled(); }, 2000));  // once its page exists
    button->click();
    EXPECT_EQ(window.currentFrameName(), "ScanoraPluginDataRecorder");
    QWidget* shown = host.uiPlugins[0]->getWindow();
    ASSERT_TRUE(shown->isVisible());
    auto* record = shown->findChild<QToolButton*>("record_button");
    ASSERT_NE(record, nullptr);
    EXPECT_FALSE(record->isEnabled());
    EXPECT_EQ(record->toolTip(), "Select at least one sensor to start recording");
    QApplication::processEvents();
    window.grab().save(artefact("recorder_page_dark.png"));
    // The day-light theme restyles the page.
    const QString darkSheet = shown->findChild<QWidget*>("data_recorder_frame")->styleSheet();
    emit GlobalSettingsDialog::getGlobalSettingsDialog()->dayLightModeSwitched(true);
    const QString daySheet = shown->findChild<QWidget*>("data_recorder_frame")->styleSheet();
    EXPECT_NE(darkSheet, daySheet);
    EXPECT_TRUE(daySheet.contains("day_light_mode_on"));
    QApplication::processEvents();
    window.grab().save(artefact("recorder_page_day.png"));
    emit GlobalSettingsDialog::getGlobalSettingsDialog()->dayLightModeSwitched(false);
    window.close();
  }
  GlobalSettingsDialog::setParent(nullptr);  // the window that was its parent is gone
}

// The viewer quitting while it records a sensor of its dashboard: closing the window stops the recording (its
// file is complete) and the sensor, and once the window is gone no SNMP poll of the viewer runs on: nothing
// of the viewer is left running when the application object and then the process go.
TEST(RecordPluginHost, QuittingTheViewerWhileItRecordsLeavesNothingRunning) {
  scanora::fake::FakeSensorOptions o;
  o.address = "127.0.7.34";
  o.mac = "00:1B:C5:07:00:34";
  o.firingsPerRevolution = 200;
  o.firingsPerPacket = 20;
  scanora::fake::FakeSensor fake(o);
  fake.start();
  ViewerHost viewer;
  ASSERT_TRUE(viewer.load());
  QTemporaryDir output;
  QString dir;
  QSharedPointer<Sensor> sensor;
  {
    MainWindow window(*viewer.host, viewer.styles, nullptr);
    window.resize(1400, 900);
    window.show();
    DashboardFrame* dashboard = window.dashboard();
    ASSERT_FALSE(dashboard->addSensor("127.0.7.34").isEmpty());
    ASSERT_TRUE(waitUntil([&] { return dashboard->tiles().contains(o.mac.c_str()); }));
    sensor = dashboard->tiles()[o.mac.c_str()]->getSensor();
    ASSERT_TRUE(waitUntil([&] { return sensor->isFound(); }));
    dashboard->tiles()[o.mac.c_str()]->setEnabled(true);
    dashboard->connectSensor(o.mac.c_str());
    ASSERT_TRUE(waitUntil([&] { return sensor->isConnected(); }, 30000));

    // The dashboard's selection reaches the page; the sensor is ticked and recorded.
    QWidget* page = viewer.host->uiPlugins[0]->getWindow()->findChild<QWidget*>("data_recorder_frame");
    ASSERT_NE(page, nullptr);
    auto* table = page->findChild<QTableWidget*>("lidar_table");
    ASSERT_TRUE(waitUntil([&] { return table->rowCount() == 1; })) << "the selection did not reach the page";
    page->findChild<QLineEdit*>("output_directory_line_edit")->setText(output.path());
    table->item(0, 0)->setCheckState(Qt::Checked);
    page->findChild<QToolButton*>("record_button")->click();
    auto* elapsed = page->findChild<QLabel*>("elapsed_time");
    ASSERT_TRUE(waitUntil([&] { return elapsed->text() != "00:00:00.000"; }, 8000)) << "not validated";
    dir = output.path() + "/" + recordings(output.path()).value(0);
    ASSERT_TRUE(solvane::SNMPManager::instance_ && solvane::SNMPManager::instance_->isRunning());

    window.close();
    EXPECT_FALSE(sensor->isConnected());
    EXPECT_FALSE(sensor->getClient() && sensor->getClient()->isRunning());
    EXPECT_TRUE(solvane::SNMPManager::instance_->getHosts().empty());
  }
  GlobalSettingsDialog::setParent(nullptr);  // the window that was its parent is gone
  EXPECT_FALSE(solvane::SNMPManager::instance_->isRunning());
  // The recording was finished, not cut: its file reads back to its last record.
  const QString part = dir + "/" + QString::fromStdString(solvane::data_recorder::sensorFileBaseName(sensor->getName().toStdString())) + ".v00";
  solvane::data_recorder::LogFileReader reader(part.toStdString(), 1);
  reader.init(false);
  std::size_t records = 0;
  while (reader.pop()) ++records;
  EXPECT_GT(records, 0u) << part.toStdString();
}

// Ticking one of two connected sensors records only it: a UTC-named directory with its part files and
// the sensor settings file (read back with Python), replayed by the viewer's playback with the same count.
TEST_F(RecordPlugin, RecordsTheTickedSensorAndTheViewersPlaybackReplaysIt) {
  Rig rig;
  rig.add("127.0.7.11", "00:1B:C5:07:00:11", "Front/Left");  // a name that is no file name
  rig.add("127.0.7.12", "00:1B:C5:07:00:12", "Rear");
  ASSERT_TRUE(waitUntil([&] { return rig.count("00:1B:C5:07:00:11") > 0 && rig.count("00:1B:C5:07:00:12") > 0; }));
  plugin()->selectedSensorsChanged(rig.sensors);
  auto* table = widget<QTableWidget>("lidar_table");
  ASSERT_EQ(table->rowCount(), 2);
  EXPECT_EQ(table->item(0, 0)->text(), "Front/Left");  // key (MAC) order
  EXPECT_FALSE(widget<QToolButton>("record_button")->isEnabled());
  tick("00:1B:C5:07:00:11");
  EXPECT_EQ(widget<QCheckBox>("checkBoxAllLidars")->checkState(), Qt::PartiallyChecked);
  EXPECT_TRUE(widget<QToolButton>("record_button")->isEnabled());

  const QDateTime before = QDateTime::currentDateTimeUtc();
  startAndConfirm();
  // While recording the form is locked and only the record button answers.
  EXPECT_FALSE(widget<QWidget>("sensor_frame")->isEnabled());
  EXPECT_FALSE(widget<QWidget>("output_directory_line_edit")->isEnabled());
  // Two seconds of the sensor's packets, as the other subscriber counts them, and the page's total moved.
  const int atStart = rig.count("00:1B:C5:07:00:11");
  ASSERT_TRUE(waitUntil([&] { return rig.count("00:1B:C5:07:00:11") > atStart + 200; }, 20000));
  EXPECT_TRUE(waitUntil([] { return text("total_data_label") != "0.00 MB"; }, 10000));
  page()->grab().save(artefact("recorder_recording.png"));
  widget<QToolButton>("record_button")->click();
  EXPECT_EQ(text("start_label"), "START");
  EXPECT_TRUE(widget<QWidget>("sensor_frame")->isEnabled());

  // The other subscriber of the sensor keeps its packets.
  const int seen = rig.count("00:1B:C5:07:00:11");
  ASSERT_TRUE(waitUntil([&] { return rig.count("00:1B:C5:07:00:11") > seen + 5; }, 5000));

  const QStringList dirs = recordings(output.path());
  ASSERT_EQ(dirs.size(), 1);
  ASSERT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d\\.\\d{3}$").match(dirs[0]).hasMatch())
      << dirs[0].toStdString();
  const QDateTime named = QDateTime::fromString(dirs[0].left(19), "yyyy-MM-dd_HH-mm-ss");
  EXPECT_LE(std::abs(QDateTime(named.date(), named.time(), Qt::UTC).secsTo(before)), 5);
  const QString dir = output.path() + "/" + dirs[0];
  const QStringList files = QDir(dir).entryList(QDir::Files, QDir::Name);
  EXPECT_TRUE(files.contains("Front%2FLeft.v00")) << files.join(",").toStdString();
  EXPECT_TRUE(files.contains("sensor_settings.xml"));
  for (const QString& f : files) EXPECT_FALSE(f.startsWith("Rear")) << f.toStdString();

  const QString xml = python({"-c",
                              "import sys, xml.etree.ElementTree as E\n"
                              "r = E.parse(sys.argv[1]).getroot()\n"
                              "print(r.tag)\n"
                              "for l in r.findall('Sensors/Lidar'):\n"
                              "  print('lidar', l.findtext('name'), l.findtext('ip'), l.findtext('mac'),"
                              " l.findtext('port'), l.findtext('model'))\n"
                              "for t in r.findall('Transforms/Transform'):\n"
                              "  print('transform', t.findtext('fromFrameName'), t.findtext('toFrameName'),"
                              " t.findtext('Quaternion/w'))\n",
                              dir + "/sensor_settings.xml"});
  EXPECT_EQ(xml, "Settings\nlidar Front/Left 127.0.7.11 00:1B:C5:07:00:11 4141 FJORD\ntransform Body Front/Left 1\n");

  // Packets in the files, and the same count from the viewer's playback.
  std::size_t recorded = 0;
  {
    std::vector<std::string> parts;
    for (const QString& f : files)
      if (f.startsWith("Front%2FLeft.v")) parts.push_back((dir + "/" + f).toStdString());
    solvane::data_recorder::LogFileReader reader(parts, 1);
    reader.init(false);
    while (reader.pop()) ++recorded;
  }
  EXPECT_GT(recorded, 100u);  // about 100 packets a second
  auto player = std::make_shared<solvane::data_recorder::RawDataPlayer>();
  PlaybackModel playback(player);
  std::atomic<std::size_t> replayed{0};
  playback.setPlaybackMode(PlaybackModelTypes::PLAYBACK);
  playback.loadVrec(dir);
  ASSERT_TRUE(waitUntil([&] { return playback.getVrecPath() == dir; }, 15000));
  player->packetSignals["Front/Left"].connect([&](const std::shared_ptr<std::vector<char>>&) { ++replayed; });
  playback.setReplayFactor(solvane::data_recorder::RawDataPlayer::MAX_REPLAY_FACTOR);
  playback.play();
  ASSERT_TRUE(waitUntil([&] { return replayed.load() == recorded; }, 20000)) << replayed << " of " << recorded;
  QTest::qWait(200);
  EXPECT_EQ(replayed.load(), recorded);
  playback.stop();
}

// The sensor selection and its "All" box stay where they are, on screen, while a recording starts, runs and
// stops with its status line written, in both themes.
TEST_F(RecordPlugin, TheSensorSelectionKeepsItsPlaceAcrossARecording) {
  Rig rig;
  const QString mac = "00:1B:C5:07:00:75";
  rig.add("127.0.7.75", mac, "Kept");
  ASSERT_TRUE(waitUntil([&] { return rig.count(mac) > 0; }));
  plugin()->selectedSensorsChanged(rig.sensors);
  tick(mac);
  QWidget* window = plugin()->getWindow();
  window->resize(1200, 800);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  auto* daylight = GlobalSettingsDialog::getGlobalSettingsDialog()->findChild<QAbstractButton*>("daylight_switch");
  ASSERT_NE(daylight, nullptr);
  QWidget* selection = widget("selection_tab_widget");
  QWidget* all = widget("checkBoxAllLidars");
  auto place = [&] {
    // What the last change posted (layout requests, and what they post in turn) is done first.
    for (int i = 0; i < 5; ++i) {
      QCoreApplication::sendPostedEvents();
      QApplication::processEvents();
    }
    return std::make_pair(selection->mapToGlobal(QPoint(0, 0)), all->mapToGlobal(QPoint(0, 0)));
  };
  for (const bool day : {false, true}) {
    SCOPED_TRACE(day ? "day" : "dark");
    if (daylight->isChecked() != day) daylight->click();
    ASSERT_EQ(GlobalSettingsDialog::getGlobalSettingsDialog()->isDayLightModeOn(), day);
    const auto idle = place();
    startAndConfirm();
    EXPECT_EQ(place(), idle) << "recording";
    page()->grab().save(artefact(QString("recorder_selection_recording_%1.png").arg(day ? "day" : "dark")));
    widget<QToolButton>("record_button")->click();
    ASSERT_EQ(text("start_label"), "START");
    ASSERT_TRUE(text("recording_status_label").startsWith("Recording written to ")) << text("recording_status_label").toStdString();
    EXPECT_TRUE(widget("recording_status_label")->isVisible());
    EXPECT_EQ(place(), idle) << "stopped, with its status line";
    page()->grab().save(artefact(QString("recorder_selection_stopped_%1.png").arg(day ? "day" : "dark")));
    // The next recording clears the status line: the selection stays all the same.
    startAndConfirm();
    EXPECT_EQ(place(), idle) << "recording again";
    widget<QToolButton>("record_button")->click();
  }
  if (daylight->isChecked()) daylight->click();
  window->hide();
}

// A ticked sensor that sends nothing: after the time limit its name is shown, the recording's directory
// is gone (a link planted in it is not followed) and nothing else in the output directory is touched.
TEST_F(RecordPlugin, ASilentSensorUndoesOnlyItsOwnRecording) {
  QTemporaryDir outside;
  QFile precious(outside.path() + "/precious.txt");
  ASSERT_TRUE(precious.open(QIODevice::WriteOnly));
  precious.write("keep");
  precious.close();
  QDir(output.path()).mkpath("2020-01-01_00-00-00.000");
  QFile keep(output.path() + "/keep.txt");
  ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
  keep.close();

  Rig rig;
  rig.add("127.0.7.13", "00:1B:C5:07:00:13", "Live");
  rig.add("127.0.7.14", "00:1B:C5:07:00:14", "Silent", false);
  ASSERT_TRUE(waitUntil([&] { return rig.count("00:1B:C5:07:00:13") > 0; }));
  plugin()->selectedSensorsChanged(rig.sensors);
  tick("00:1B:C5:07:00:13");
  tick("00:1B:C5:07:00:14");
  EXPECT_EQ(widget<QCheckBox>("checkBoxAllLidars")->checkState(), Qt::Checked);
  Dialogs dialogs;
  QElapsedTimer clock;
  clock.start();
  widget<QToolButton>("record_button")->click();
  ASSERT_TRUE(waitUntil([&] { return recordings(output.path()).size() == 2; }, 2000));
  QString made;
  for (const QString& d : recordings(output.path()))
    if (!d.startsWith("2020")) made = output.path() + "/" + d;
  ASSERT_TRUE(QFile::link(outside.path(), made + "/planted"));
  ASSERT_TRUE(waitUntil([&] { return !dialogs.texts.isEmpty(); }, 9000));
  EXPECT_GE(clock.elapsed(), 5000);
  EXPECT_EQ(dialogs.texts[0],
            "Could not connect to the following sensor(s):\n\nSilent\n\nCheck sensor settings or deselect the sensor(s).");
  EXPECT_FALSE(QFileInfo::exists(made));
  EXPECT_TRUE(QFileInfo::exists(outside.path() + "/precious.txt"));
  EXPECT_EQ(recordings(output.path()), QStringList{"2020-01-01_00-00-00.000"});
  EXPECT_TRUE(QFileInfo::exists(output.path() + "/keep.txt"));
  EXPECT_EQ(text("start_label"), "START");
  EXPECT_TRUE(widget<QToolButton>("record_button")->isEnabled());
  EXPECT_TRUE(widget<QWidget>("sensor_frame")->isEnabled());
}

// Refused starts leave no subscription behind; the next start records.
TEST_F(RecordPlugin, RefusedStartsThenARecording) {
  Rig rig;
  auto s = rig.add("127.0.7.15", "00:1B:C5:07:00:15", "Solo");
  ASSERT_TRUE(waitUntil([&] { return rig.count("00:1B:C5:07:00:15") > 0; }));
  plugin()->selectedSensorsChanged(rig.sensors);
  tick("00:1B:C5:07:00:15");
  QFile file(output.path() + "/a-file");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  const struct {
    QString dir;
    const char* message;
  } refusals[] = {{output.path() + "/missing", "Output directory does not exist."},
                  {output.path() + "/a-file", "Output directory is set to a file. It must be set to a directory."}};
  for (const auto& r : refusals) {
    widget<QLineEdit>("output_directory_line_edit")->setText(r.dir);
    Dialogs dialogs;
    widget<QToolButton>("record_button")->click();
    ASSERT_TRUE(waitUntil([&] { return !dialogs.texts.isEmpty(); }, 3000));
    EXPECT_EQ(dialogs.texts[0], r.message);
    EXPECT_EQ(text("start_label"), "START");
    EXPECT_FALSE(s->alreadySubscribedToRawDataUpdates(page()));
  }
  widget<QLineEdit>("output_directory_line_edit")->setText(output.path());
  startAndConfirm();
  EXPECT_TRUE(s->alreadySubscribedToRawDataUpdates(page()));
  widget<QToolButton>("record_button")->click();
  EXPECT_FALSE(s->alreadySubscribedToRawDataUpdates(page()));
}

// A sensor selected before its device information is known (a driver sensor gets new information at each
// connection): the recording keeps the information the sensor has when the recording starts.
TEST_F(RecordPlugin, RecordsTheDeviceInformationTheSensorHasWhenTheRecordingStarts) {
  Rig rig;
  rig.add("127.0.7.18", "00:1B:C5:07:00:18", "Early");
  plugin()->selectedSensorsChanged(rig.sensors);  // before the device page is read
  ASSERT_TRUE(waitUntil([&] { return rig.count("00:1B:C5:07:00:18") > 0; }));
  ASSERT_TRUE(waitUntil([&] { return rig.sensors.first()->deviceInfo() != nullptr; }));
  tick("00:1B:C5:07:00:18");
  startAndConfirm();
  widget<QToolButton>("record_button")->click();
  const QStringList dirs = recordings(output.path());
  ASSERT_EQ(dirs.size(), 1);
  const QString dir = output.path() + "/" + dirs[0];
  const QString xml = python({"-c",
                              "import sys, xml.etree.ElementTree as E\n"
                              "r = E.parse(sys.argv[1]).getroot()\n"
                              "print([l.findtext('serialNumber') for l in r.findall('Sensors/Lidar')])\n",
                              dir + "/sensor_settings.xml"});
  EXPECT_NE(xml, "[None]\n") << xml.toStdString();
  std::map<std::string, std::string> properties;
  solvane::data_recorder::LogFileReader reader(std::vector<std::string>{(dir + "/Early.v00").toStdString()}, 1);
  auto read = reader.connectPropertiesRead(
      [&](std::string, std::map<std::string, std::string> p) { properties = std::move(p); });
  reader.init(false);
  EXPECT_TRUE(properties.count("serialNumber")) << properties.size();
}

// Each recording's settings hold only its own sensors; a sensor deselected in the viewer while recording
// loses the page's subscription, and only the page's; deselecting the last ticked sensor stops.
TEST_F(RecordPlugin, SubscriptionsAndTransformsFollowTheSelection) {
  Rig rig;
  ASSERT_TRUE(rig.addStreaming({{"127.0.7.16", "00:1B:C5:07:00:16", "Alpha"}, {"127.0.7.17", "00:1B:C5:07:00:17", "Beta"}}));
  auto a = rig.sensors.value("00:1B:C5:07:00:16");
  auto b = rig.sensors.value("00:1B:C5:07:00:17");
  plugin()->selectedSensorsChanged(rig.sensors);
  tick("00:1B:C5:07:00:16");
  startAndConfirm();
  widget<QToolButton>("record_button")->click();
  QTest::qWait(1100);  // the next recording directory gets another name
  tick("00:1B:C5:07:00:16", false);
  tick("00:1B:C5:07:00:17");
  startAndConfirm();
  widget<QToolButton>("record_button")->click();
  const QStringList dirs = recordings(output.path());
  ASSERT_EQ(dirs.size(), 2);
  const QString xml = python({"-c",
                              "import sys, xml.etree.ElementTree as E\n"
                              "r = E.parse(sys.argv[1]).getroot()\n"
                              "print([l.findtext('name') for l in r.findall('Sensors/Lidar')],"
                              " [t.findtext('toFrameName') for t in r.findall('Transforms/Transform')])\n",
                              output.path() + "/" + dirs[1] + "/sensor_settings.xml"});
  EXPECT_EQ(xml, "['Beta'] ['Beta']\n");

  tick("00:1B:C5:07:00:16");
  startAndConfirm();
  ASSERT_TRUE(b->alreadySubscribedToRawDataUpdates(page()));
  SensorList onlyAlpha;
  onlyAlpha.insert("00:1B:C5:07:00:16", a);
  plugin()->selectedSensorsChanged(onlyAlpha);
  EXPECT_FALSE(b->alreadySubscribedToRawDataUpdates(page()));
  EXPECT_TRUE(b->alreadySubscribedToRawDataUpdates(&rig.counter));
  EXPECT_EQ(widget<QTableWidget>("lidar_table")->rowCount(), 1);
  EXPECT_EQ(text("start_label"), "STOP");  // Alpha is still ticked
  plugin()->selectedSensorsChanged(SensorList());
  EXPECT_EQ(text("start_label"), "START");
  EXPECT_FALSE(a->alreadySubscribedToRawDataUpdates(page()));
  EXPECT_FALSE(widget<QToolButton>("record_button")->isEnabled());
  const int seen = rig.count("00:1B:C5:07:00:16");
  EXPECT_TRUE(waitUntil([&] { return rig.count("00:1B:C5:07:00:16") > seen; }, 3000));
}

// A sensor that disconnects mid-recording is named on the page and the others record on; when the last one
// goes the recording stops, and the page says so and where the files are. What each sent is kept.
TEST_F(RecordPlugin, SensorsDisconnectingMidRecordingAreNamedAndTheirFilesKept) {
  Rig rig;
  ASSERT_TRUE(rig.addStreaming({{"127.0.7.31", "00:1B:C5:07:00:31", "Alpha"}, {"127.0.7.32", "00:1B:C5:07:00:32", "Beta"}}));
  plugin()->selectedSensorsChanged(rig.sensors);
  tick("00:1B:C5:07:00:31");
  tick("00:1B:C5:07:00:32");
  startAndConfirm();
  const QString dir = output.path() + "/" + recordings(output.path()).value(0);
  auto* status = widget<QLabel>("recording_status_label");

  rig.fakes[1]->stop();  // Beta goes
  ASSERT_TRUE(waitUntil([&] { return status->text().startsWith("Beta disconnected"); }, 20000)) << status->text().toStdString();
  EXPECT_TRUE(status->text().endsWith("what it sent until then is recorded.")) << status->text().toStdString();
  EXPECT_EQ(text("start_label"), "STOP") << "Alpha records on";
  page()->grab().save(artefact("recorder_sensor_disconnected.png"));

  rig.fakes[0]->stop();  // and Alpha: nothing is left to record
  ASSERT_TRUE(waitUntil([] { return text("start_label") == "START"; }, 20000));
  const QStringList lines = status->text().split('\n');
  ASSERT_EQ(lines.size(), 4) << status->text().toStdString();
  EXPECT_EQ(lines[0], "Recording written to " + dir);
  EXPECT_TRUE(lines[1].startsWith("Beta disconnected")) << lines[1].toStdString();
  EXPECT_TRUE(lines[2].startsWith("Alpha disconnected")) << lines[2].toStdString();
  EXPECT_EQ(lines[3], "The recording stopped: no recorded sensor is left.");
  for (const char* name : {"Alpha", "Beta"}) {
    const QString part = dir + "/" + name + ".v00";
    ASSERT_TRUE(QFileInfo(part).size() > 0) << part.toStdString();
    solvane::data_recorder::LogFileReader reader(part.toStdString(), 1);
    reader.init(false);
    EXPECT_TRUE(reader.pop() != nullptr) << name;
  }
  page()->grab().save(artefact("recorder_all_sensors_gone.png"));
}

// A writer that fails mid-recording (the file-size limit) stops the recording with the sensor's name and the
// reason; the files so far stay where the page says.
TEST_F(RecordPlugin, AWriterFailingMidRecordingStopsItWithTheSensorAndTheReason) {
  Rig rig;
  ASSERT_TRUE(rig.addStreaming({{"127.0.7.33", "00:1B:C5:07:00:33", "Gamma"}}));
  plugin()->selectedSensorsChanged(rig.sensors);
  tick("00:1B:C5:07:00:33");
  startAndConfirm();
  const QString dir = output.path() + "/" + recordings(output.path()).value(0);
  Dialogs dialogs;
  vrec_test::FileSizeLimit limit(64 * 1024);
  const bool stopped = waitUntil([&] { return !dialogs.texts.isEmpty(); }, 30000);
  limit.restore();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(dialogs.texts[0], "Recording Stopped\n\nWriting failed for Gamma: cannot write records to " + dir +
                                  "/Gamma.v00: File too large\n\nWhat was recorded until then is in " + dir);
  EXPECT_EQ(text("start_label"), "START");
  EXPECT_EQ(text("recording_status_label"), "Recording written to " + dir);
  EXPECT_TRUE(QFileInfo::exists(dir + "/Gamma.v00"));
}

// A packet longer than a recording holds (past kMaxPacketBytes) is not recorded: the page counts it under its
// sensor while the recording goes on, and names it again when the recording stops.
TEST_F(RecordPlugin, APacketLongerThanARecordingHoldsIsNamedOnThePage) {
  Rig rig;
  ASSERT_TRUE(rig.addStreaming({{"127.0.7.36", "00:1B:C5:07:00:36", "Epsilon"}}));
  const QSharedPointer<Sensor> sensor = rig.sensors.value("00:1B:C5:07:00:36");
  plugin()->selectedSensorsChanged(rig.sensors);
  tick("00:1B:C5:07:00:36");
  startAndConfirm();
  const QString dir = output.path() + "/" + recordings(output.path()).value(0);
  {
    const solvane::client::SensorClient::ResultType tooLong =
        std::make_shared<const std::vector<char>>(std::size_t{solvane::data_recorder::kMaxPacketBytes} + 1);
    ASSERT_TRUE(QMetaObject::invokeMethod(page(), "updateRawLidarData", Qt::DirectConnection,
                                          Q_ARG(solvane::client::SensorClient::ResultType, tooLong),
                                          Q_ARG(Sensor*, sensor.data())));
  }
  const QString line = QString("1 packets of Epsilon were not recorded: each was longer than the %1 bytes a "
                               "recording holds.")
                           .arg(solvane::data_recorder::kMaxPacketBytes);
  ASSERT_TRUE(waitUntil([&] { return text("recording_status_label") == line; }, 20000))
      << text("recording_status_label").toStdString();
  EXPECT_EQ(text("start_label"), "STOP") << "the recording goes on";
  widget<QToolButton>("record_button")->click();
  EXPECT_EQ(text("recording_status_label"), "Recording written to " + dir + "\n" + line);
  solvane::data_recorder::LogFileReader reader((dir + "/Epsilon.v00").toStdString(), 1);
  reader.init(false);
  EXPECT_TRUE(reader.pop() != nullptr) << "what the sensor sent besides is recorded";
}

// The last records of a part wait in the writer's buffers until the recording stops. When they cannot reach
// the disk then (here the file-size limit at the part's size), the page names the part and the reason, and
// no index is written for records that are not on disk.
TEST_F(RecordPlugin, APartThatCannotBeClosedOnDiskIsNamedOnThePage) {
  Rig rig;
  ASSERT_TRUE(rig.addStreaming({{"127.0.7.35", "00:1B:C5:07:00:35", "Delta"}}));
  plugin()->selectedSensorsChanged(rig.sensors);
  tick("00:1B:C5:07:00:35");
  startAndConfirm();
  const QString dir = output.path() + "/" + recordings(output.path()).value(0);
  const QString part = dir + "/Delta.v00";
  Dialogs dialogs;
  rig.fakes[0]->stop();  // nothing more arrives; the recording stops when the page sees the sensor go
  vrec_test::FileSizeLimit limit(static_cast<rlim_t>(QFileInfo(part).size()));
  const bool stopped = waitUntil([] { return text("start_label") == "START"; }, 20000);
  limit.restore();
  ASSERT_TRUE(stopped);
  const QString failure = "Writing failed for Delta: cannot write records to " + part + ": File too large";
  // Told on the page; had a block of records been due just before the stop, the error box tells it.
  const bool told = text("recording_status_label").split('\n').contains(failure) ||
                    (!dialogs.texts.isEmpty() && dialogs.texts[0].contains(failure));
  EXPECT_TRUE(told) << text("recording_status_label").toStdString() << " | " << dialogs.texts.join("|").toStdString();
  EXPECT_FALSE(QFileInfo::exists(dir + "/Delta.i00"));
  page()->grab().save(artefact("recorder_part_lost_at_close.png"));
}

// The defaults file written when the plug-in goes, read with Python's configparser; the page comes back
// with the same values.
TEST_F(RecordPlugin, DefaultsFileRoundTrip) {
  widget<QLineEdit>("output_directory_line_edit")->setText("/tmp/somewhere else");
  widget<QSpinBox>("max_file_duration")->setValue(30);
  widget<QToolButton>("compress_button")->click();
  EXPECT_EQ(widget<QToolButton>("compress_button")->toolTip(), "Off for normal file size");
  plugin()->destroy();
  const QString ini = QDir::homePath() + "/.config/solvane.scanora.recorder.ini";
  ASSERT_TRUE(QFileInfo::exists(ini));
  const QString read = python({"-c",
                               "import sys, configparser\n"
                               "c = configparser.ConfigParser(interpolation=None)\n"
                               "c.read(sys.argv[1])\n"
                               "r = c['record']\n"
                               "print(r['output_directory'], r['compression'], r['max_file_duration_minutes'], sep='|')\n",
                               ini});
  EXPECT_EQ(read, "/tmp/somewhere else|1|30\n");
  plugin()->init();
  EXPECT_EQ(widget<QLineEdit>("output_directory_line_edit")->text(), "/tmp/somewhere else");
  EXPECT_EQ(widget<QSpinBox>("max_file_duration")->value(), 30);
  EXPECT_TRUE(widget<QToolButton>("compress_button")->isChecked());
  EXPECT_EQ(widget<QToolButton>("compress_button")->toolTip(), "Off for normal file size");
  // A stored duration above the range shows the highest and is written back so.
  plugin()->destroy();
  {
    QSettings s(QSettings::IniFormat, QSettings::UserScope, "solvane.scanora.recorder", QString());
    s.setValue("record/max_file_duration_minutes", 1500);
  }
  plugin()->init();
  EXPECT_EQ(widget<QSpinBox>("max_file_duration")->value(), 999);
}

// While recording the display updates on a period; no timer of the page spins the event loop.
TEST_F(RecordPlugin, PageTimersHaveAPeriod) {
  Rig rig;
  rig.add("127.0.7.18", "00:1B:C5:07:00:18", "Timed");
  ASSERT_TRUE(waitUntil([&] { return rig.count("00:1B:C5:07:00:18") > 0; }));
  plugin()->selectedSensorsChanged(rig.sensors);
  tick("00:1B:C5:07:00:18");
  startAndConfirm();
  int active = 0;
  for (QTimer* t : page()->findChildren<QTimer*>()) {
    if (!t->isActive()) continue;
    ++active;
    EXPECT_GE(t->interval(), 20) << t->interval();
  }
  EXPECT_GE(active, 1);
  widget<QToolButton>("record_button")->click();
}
