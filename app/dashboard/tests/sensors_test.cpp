// Sensors on the dashboard with fake sensors on loopback: adding by address, merging a second arrival,
// connecting, the detail panel with device information and SNMP health.
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <utility>

#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QHelpEvent>
#include <QToolTip>

#include <gtest/gtest.h>

#include "app/dashboard/tests/dashboard_test_util.h"
#include "app/tests/app_test_util.h"
#include "app/dashboard/sensor_status_detail_frame.h"
#include "ui_add_new_sensor_dialog.h"
#include "ui_credential_dialog.h"
#include "ui_dashboard_frame.h"
#include "ui_sensor_status_frame.h"
#include "components/sensor/lidar_client.h"
#include "components/sensor/sensor_services.h"
#include "components/sensor/tests/sensor_test_util.h"
#include "platform/snmp/snmp_manager.h"
#include "platform/snmp/tests/daemon_process.h"
#include "app/dashboard/tests/fake_sensors.h"
#include "tools/test_python.h"

namespace {

SensorStatusFrame* tileOf(DashboardFrame* d, const QString& mac) { return d->tiles().value(mac); }

// Adds the sensor at the address; its tile once the sensor is found there, else null.
SensorStatusFrame* addFound(DashboardFrame* d, const QString& address, const QString& mac) {
  if (d->addSensor(address).isEmpty()) return nullptr;
  if (!waitFor([&] { return tileOf(d, mac) && tileOf(d, mac)->getSensor()->isFound(); })) return nullptr;
  return tileOf(d, mac);
}

TEST(DashboardSensors, AddedByAddressGetsDefaultNameAndItsMac) {
  clearSensorSettings();
  scanora::fake::FakeSensor fake(fakeAt("127.0.0.31", "00:1B:C5:0A:31:01"));
  fake.start();
  DashboardHarness h;
  h.dashboard->setSearchStateForTest(false, true);
  h.add(offlineSensor("00:00:00:00:31:00", "Sensor2", SensorTypes::FJORD));
  const QString key = h.dashboard->addSensor("127.0.0.31");
  ASSERT_FALSE(key.isEmpty());
  ASSERT_TRUE(waitFor([&] {
    auto s = h.dashboard->allSensors().value("00:1B:C5:0A:31:01");
    return s && s->isFound();
  }));
  EXPECT_FALSE(h.dashboard->allSensors().contains(key));  // re-keyed, nothing left under the made-up key
  EXPECT_FALSE(h.dashboard->tiles().contains(key));
  SensorStatusFrame* tile = tileOf(h.dashboard, "00:1B:C5:0A:31:01");
  ASSERT_NE(tile, nullptr);
  EXPECT_EQ(tile->getSensor()->getName(), "Sensor1");
  EXPECT_EQ(tile->form()->sensor_name_push_button->text(), "Sensor1");
  EXPECT_EQ(tile->getStatus(), SensorStatusFrame::STATUS_ACTIVE);
  EXPECT_EQ(tile->form()->sensor_ip_label->text(), "IPv4: 127.0.0.31");
  // The same address again is refused.
  EXPECT_TRUE(h.dashboard->addSensor("127.0.0.31").isEmpty());
  EXPECT_EQ(h.dashboard->addSensorForm()->error_label->text(), "Sensor already exists");
  EXPECT_EQ(h.dashboard->tiles().size(), 2);
}

TEST(DashboardSensors, AddDialogChecks) {
  DashboardHarness h;
  auto* form = h.dashboard->addSensorForm();
  const struct {
    const char* address;
    const char* multicast;
    int type;
    const char* message;
  } cases[] = {
      {"", "", 3, "Enter Sensor IP Address"},
      {"fe80::1", "", 3, "Enter Valid Sensor IP Address"},
      {"127.0.0.33", "192.168.1.1", 0, "Enter valid multicast IP"},
  };
  for (const auto& c : cases) {
    form->sensor_type_combo->setCurrentIndex(c.type);
    form->sensor_ip_line_edit->setValidator(nullptr);
    form->sensor_ip_line_edit->setText(c.address);
    form->multicast_ip_line_edit->setValidator(nullptr);
    form->multicast_ip_line_edit->setText(c.multicast);
    QMetaObject::invokeMethod(h.dashboard, "createNewSensorByIp");
    EXPECT_EQ(form->error_label->text(), c.message) << c.address;
  }
  EXPECT_TRUE(h.dashboard->allSensors().isEmpty());
}

TEST(DashboardSensors, SecondArrivalWithKnownMacMergesAndRewritesIp) {
  clearSensorSettings();
  {
    QSettings s(settingsPath(), QSettings::IniFormat);
    s.beginGroup("sensors");
    s.beginGroup("00:1B:C5:0A:32:01");
    s.setValue("label", "Gate");
    s.setValue("model", 13u);
    s.setValue("mac", "00:1B:C5:0A:32:01");
    s.setValue("ip", "127.0.0.199");
  }
  scanora::fake::FakeSensor fake(fakeAt("127.0.0.32", "00:1B:C5:0A:32:01"));
  fake.start();
  DashboardHarness h;
  h.dashboard->setSearchStateForTest(false, true);
  h.dashboard->createSensorsFromSettings();
  ASSERT_EQ(h.dashboard->allSensors().size(), 1);
  QSharedPointer<Sensor> known = h.dashboard->allSensors().value("00:1B:C5:0A:32:01");
  ASSERT_TRUE(known);
  ASSERT_TRUE(waitFor([&] { return known->isOffline(); }));

  ASSERT_FALSE(h.dashboard->addSensor("127.0.0.32").isEmpty());
  ASSERT_TRUE(waitFor([&] { return known->getIp() == "127.0.0.32" && known->isFound(); }));
  ASSERT_TRUE(waitFor([&] { return h.dashboard->allSensors().size() == 1; }));
  EXPECT_EQ(h.dashboard->allSensors().value("00:1B:C5:0A:32:01"), known);
  EXPECT_EQ(h.dashboard->tiles().size(), 1);
  EXPECT_EQ(known->getName(), "Gate");
  EXPECT_FALSE(known->isOffline());

  // Read back with Python's configparser.
  QProcess py;
  py.start(testPython(), {"-c",
                       "import configparser,sys\n"
                       "c=configparser.ConfigParser(interpolation=None)\n"
                       "c.read(sys.argv[1])\n"
                       "for k,v in c['sensors'].items():\n"
                       "  print(k+'='+v)\n",
                       settingsPath()});
  ASSERT_TRUE(py.waitForFinished(-1));
  const QString out = QString::fromUtf8(py.readAllStandardOutput());
  EXPECT_TRUE(out.contains("\\ip=127.0.0.32")) << out.toStdString();
  EXPECT_FALSE(out.contains("127.0.0.199")) << out.toStdString();
  EXPECT_EQ(out.count("\\ip="), 1) << out.toStdString();
}

// A labelled sensor brought back from the settings is found by its own device's answer, with no network search
// to find it again (no mDNS daemon, say): its tile becomes usable and it stays online.
TEST(DashboardSensors, RestoredSensorIsFoundByItsOwnAnswer) {
  clearSensorSettings();
  {
    QSettings s(settingsPath(), QSettings::IniFormat);
    s.setValue("sensors/00:1B:C5:0A:04:12/label", "Restored");
    s.setValue("sensors/00:1B:C5:0A:04:12/model", 13u);
    s.setValue("sensors/00:1B:C5:0A:04:12/ip", "127.0.4.12");
  }
  scanora::fake::FakeSensor fake(fakeAt("127.0.4.12", "00:1B:C5:0A:04:12"));
  fake.start();
  DashboardHarness h;
  h.dashboard->setSearchStateForTest(false, true);
  h.dashboard->createSensorsFromSettings();
  const QSharedPointer<Sensor> sensor = h.dashboard->allSensors().value("00:1B:C5:0A:04:12");
  ASSERT_TRUE(sensor);
  SensorStatusFrame* tile = tileOf(h.dashboard, "00:1B:C5:0A:04:12");
  ASSERT_NE(tile, nullptr);
  ASSERT_TRUE(waitFor([&] { return sensor->isFound() && tile->isEnabled(); }));
  EXPECT_FALSE(sensor->isOffline());
  EXPECT_EQ(sensor->getName(), "Restored");
}

TEST(DashboardSensors, ConnectSelectsAndDetailPanelShowsDeviceAndHealth) {
  clearSensorSettings();
  scanora_test::TempDir dir;
  const std::string values = dir.path() + "/values";
  {
    std::ifstream example(scanora_test::sourceDir() + "/tools/snmpd/values.example");
    std::ofstream(values) << example.rdbuf();
  }
  scanora_test::DaemonProcess snmpd;
  const bool haveSnmpd =
      snmpd.start({"/bin/sh", scanora_test::sourceDir() + "/tools/snmpd/run-test-snmpd.sh", dir.path() + "/run",
                   "127.0.0.34", "16234", "tovelink", values}) &&
      snmpd.waitForFile(dir.path() + "/run/ready");
  ASSERT_TRUE(haveSnmpd);

  auto o = fakeAt("127.0.0.34", "00:1B:C5:0A:34:01");
  o.serial = "SN-<34>";
  scanora::fake::FakeSensor fake(o);
  fake.start();
  DashboardHarness h;
  h.dashboard->setSearchStateForTest(false, true);
  auto* snmp = solvane::scanora::snmpManager();
  snmp->setDefaultPort(16234);
  snmp->setPollInterval(std::chrono::milliseconds(200));
  SensorList lastSelection;
  QObject::connect(h.dashboard, &DashboardFrame::selectedSensorsChanged,
                   [&](const SensorList& l) { lastSelection = l; });
  const QString mac = "00:1B:C5:0A:34:01";
  SensorStatusFrame* tile = addFound(h.dashboard, "127.0.0.34", mac);
  ASSERT_NE(tile, nullptr);
  tile->setEnabled(true);
  tile->connectSensor();
  ASSERT_TRUE(waitFor([&] { return tile->getStatus() == SensorStatusFrame::STATUS_SELECTED; }));
  EXPECT_TRUE(lastSelection.contains(mac));
  EXPECT_EQ(h.dashboard->form()->sensors_selected_label->text(), "1");
  EXPECT_TRUE(h.dashboard->form()->disconnect_all_button->isEnabled());

  tile->showDetail();
  SensorStatusDetailFrame* panel = tile->getDetailFrame();
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->label("serial_numer_label")->text().contains("SN-&lt;34&gt;"));
  EXPECT_TRUE(panel->label("mac_address_label")->text().contains(mac));
  EXPECT_TRUE(panel->label("ip_address_label")->text().contains("127.0.0.34"));
  ASSERT_TRUE(waitFor([&] { return panel->label("zync_temp_value_label")->text().contains("42"); }, 15000))
      << panel->label("zync_temp_value_label")->text().toStdString();
  h.window.grab().save(app_test::artefact("dashboard_detail.png"));

  panel->hide();
  h.dashboard->form()->disconnect_all_button->click();
  ASSERT_TRUE(waitFor([&] { return tile->getStatus() == SensorStatusFrame::STATUS_ACTIVE; }));
  EXPECT_TRUE(lastSelection.isEmpty());
  h.window.grab().save(app_test::artefact("dashboard_tiles.png"));
}

// While the network search runs the tiles are the search's: a click on CONNECT under the pointer is not
// taken, and the button says so (disabled look, the reason in its words and tool tip). Once the search ends
// the same button, still under the pointer, says CONNECT and a click connects.
TEST(DashboardSensors, ConnectDuringTheSearchSaysItWaitsAndConnectsAfterIt) {
  clearSensorSettings();
  scanora::fake::FakeSensor fake(fakeAt("127.0.75.4", "00:1B:C5:4B:00:04"));
  fake.start();
  DashboardHarness h;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&h.window));
  h.dashboard->setSearchStateForTest(false, true);
  const QString mac = "00:1B:C5:4B:00:04";
  SensorStatusFrame* tile = addFound(h.dashboard, "127.0.75.4", mac);
  ASSERT_NE(tile, nullptr);
  QSharedPointer<Sensor> sensor = tile->getSensor();
  QPushButton* button = tile->form()->connect_sensor_push_button;

  h.dashboard->setTrackedInterfacesForTest({"lo"});
  h.dashboard->startSensorSearch();
  ASSERT_TRUE(h.dashboard->isSearching());
  EXPECT_TRUE(h.dashboard->form()->search_status_label->text().contains("Sensors can be connected"));
  ASSERT_TRUE(button->isVisible());
  EXPECT_FALSE(button->isEnabled());
  QTest::mouseMove(button);
  ASSERT_TRUE(waitFor([&] { return button->text() == "SEARCHING"; }, 5000)) << button->text().toStdString();
  EXPECT_EQ(button->toolTip(), "The network search is running. Sensors can be connected once it ends.");
  EXPECT_EQ(button->cursor().shape(), Qt::ForbiddenCursor);
  // Laid out again for its words: they show whole.
  ASSERT_TRUE(waitFor([&] { return button->width() >= button->sizeHint().width(); }, 5000))
      << button->width() << " < " << button->sizeHint().width();
  h.window.grab().save(app_test::artefact("dashboard_connect_during_search.png"));
  QTest::mouseClick(button, Qt::LeftButton);
  QCoreApplication::processEvents();
  EXPECT_FALSE(sensor->isStarted());
  EXPECT_FALSE(sensor->isConnected());

  // Its tip shown, as the pointer resting on it brings it up; the search ends under it.
  QHelpEvent help(QEvent::ToolTip, button->rect().center(), button->mapToGlobal(button->rect().center()));
  QApplication::sendEvent(button, &help);
  ASSERT_TRUE(waitFor([&] { return QToolTip::isVisible(); }, 5000));

  // The search ends: the pointer has not moved, the button's words change under it and a click connects.
  h.dashboard->stopSensorSearch(false);
  ASSERT_FALSE(h.dashboard->isSearching());
  ASSERT_TRUE(button->isEnabled());
  EXPECT_EQ(button->text(), "CONNECT");
  EXPECT_TRUE(button->toolTip().isEmpty());
  // Qt takes the tip away in its own time after it is hidden, with no other tip shown in its place.
  EXPECT_TRUE(waitFor([&] { return !QToolTip::isVisible(); }, 5000)) << QToolTip::text().toStdString();
  EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
  ASSERT_TRUE(waitFor([&] { return button->width() >= button->sizeHint().width(); }, 5000));
  h.window.grab().save(app_test::artefact("dashboard_connect_after_search.png"));
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_TRUE(sensor->isStarted() || sensor->isConnected());
  ASSERT_TRUE(waitFor([&] { return tile->getStatus() == SensorStatusFrame::STATUS_SELECTED; }));
  sensor->doDisconnect(true);
}

// A streaming sensor whose health requests go unanswered: the panel says the state is unknown (never "no
// error") and shows the rate the sensor's clouds arrive at.
TEST(DashboardSensors, UnansweredHealthIsUnknownAndTheFrameRateIsMeasured) {
  clearSensorSettings();
  scanora::fake::FakeSensor fake(fakeAt("127.0.4.5", "00:1B:C5:0A:04:05"));
  fake.start();
  DashboardHarness h;
  h.dashboard->setSearchStateForTest(false, true);
  auto* snmp = solvane::scanora::snmpManager();
  snmp->setDefaultPort(16245);  // nobody answers there
  snmp->setPollInterval(std::chrono::milliseconds(200));
  snmp->setRequestTimeout(std::chrono::milliseconds(100), 0);
  const QString mac = "00:1B:C5:0A:04:05";
  SensorStatusFrame* tile = addFound(h.dashboard, "127.0.4.5", mac);
  ASSERT_NE(tile, nullptr);
  tile->setEnabled(true);
  tile->connectSensor();
  ASSERT_TRUE(waitFor([&] { return tile->getStatus() == SensorStatusFrame::STATUS_SELECTED; }));
  tile->showDetail();
  SensorStatusDetailFrame* panel = tile->getDetailFrame();
  ASSERT_NE(panel, nullptr);
  const QRegularExpression rate(QStringLiteral("^([0-9]+\\.[0-9]{2})Hz$"));
  ASSERT_TRUE(waitFor([&] { return rate.match(panel->frameRateText()).hasMatch(); }, 8000))
      << panel->frameRateText().toStdString();
  const double hz = rate.match(panel->frameRateText()).captured(1).toDouble();
  EXPECT_GT(hz, 5.0);  // the fake sensor turns at 10 Hz
  EXPECT_LT(hz, 15.0);
  EXPECT_EQ(panel->label("error_status_label")->text(), "UNKNOWN");
  EXPECT_EQ(panel->errorPicture(), ":/images/unknown-status-circle.svg");
  EXPECT_EQ(panel->label("zync_temp_value_label")->text(), "N/A");
  EXPECT_EQ(tile->getSensor()->getHealthTime(), 0);
  h.window.grab().save(app_test::artefact("dashboard_detail_unknown_health.png"));
  panel->hide();
  // The user's own DISCONNECT, with the panel opened before: the sensor and its tile stay.
  QSignalSpy removing(panel, &SensorStatusDetailFrame::removing);
  {
    QSignalSpy ended(tile->getSensor()->getClient().data(), &solvane::scanora::LidarClient::lidarConnectionTerminated);
    tile->form()->connect_sensor_push_button->click();
    ASSERT_TRUE(ended.count() == 1 || ended.wait(5000));
    // The panel's queued look at the ended connection, then anything that look queued in turn.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
  }
  EXPECT_EQ(removing.count(), 0);
  EXPECT_FALSE(tile->getSensor()->isConnected());
  EXPECT_TRUE(h.dashboard->tiles().contains(mac));
  EXPECT_TRUE(h.dashboard->allSensors().contains(mac));
  snmp->setRequestTimeout(std::chrono::milliseconds(1000), 1);
}

// Decoding held up on the sensor client's delivery thread: the client's queue drops the oldest packets, and the
// open detail panel says how many and why; after a disconnect the note goes. The panel opens before the
// connection, so that it shows no note while nothing can have been dropped, however busy the machine.
TEST(DashboardSensors, PacketsDroppedBeforeDecodingAreShownInTheDetailPanel) {
  clearSensorSettings();
  auto o = fakeAt("127.0.38.101", "00:1B:C5:38:01:01");
  o.rate = 100;
  scanora::fake::FakeSensor fake(o);
  fake.start();
  DashboardHarness h;
  h.dashboard->setSearchStateForTest(false, true);
  const QString mac = "00:1B:C5:38:01:01";
  SensorStatusFrame* tile = addFound(h.dashboard, "127.0.38.101", mac);
  ASSERT_NE(tile, nullptr);
  QSharedPointer<Sensor> sensor = tile->getSensor();
  tile->showDetail();
  SensorStatusDetailFrame* panel = tile->getDetailFrame();
  ASSERT_NE(panel, nullptr);
  QLabel* note = panel->label("dropped_packets_label");
  ASSERT_NE(note, nullptr);
  EXPECT_TRUE(note->isHidden());
  tile->setEnabled(true);
  tile->connectSensor();
  ASSERT_TRUE(waitFor([&] { return tile->getStatus() == SensorStatusFrame::STATUS_SELECTED; }));

  // A consumer on the delivery thread that waits until released.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto client = sensor->getClient()->client;
  solvane::flux::Connection hold =
      client->outputSignal.connect([released](const solvane::client::SensorClient::ResultType&) { released.wait(); });
  const bool shown = waitFor([&] { return !note->isHidden(); }, 15000);
  release.set_value();
  hold.disconnect();
  ASSERT_TRUE(shown);
  const QRegularExpression text(QStringLiteral("^([0-9]+) packets dropped: decoding fell behind the sensor\\.$"));
  const auto match = text.match(note->text());
  ASSERT_TRUE(match.hasMatch()) << note->text().toStdString();
  EXPECT_GT(match.captured(1).toULongLong(), 0u);
  EXPECT_EQ(note->toolTip(), QString("%1 packets dropped before decoding since the connection began: decoding fell "
                                     "behind the sensor.").arg(match.captured(1)));
  // Shown whole, inside its group, also with both reasons and the largest counts a connection will see.
  const QString longest = SensorStatusDetailFrame::droppedPacketsNote(9999999999ull, 9999999999ull);
  for (const QString& t : {note->text(), longest, SensorStatusDetailFrame::droppedPacketsNote(9999999999ull, 0),
                           SensorStatusDetailFrame::droppedPacketsNote(0, 9999999999ull)}) {
    SCOPED_TRACE(t.toStdString());
    QLabel probe;
    probe.setFont(note->font());
    probe.setWordWrap(true);
    probe.setText(t);
    EXPECT_LE(probe.heightForWidth(note->width()), note->height());
  }
  EXPECT_LE(note->geometry().bottom(), note->parentWidget()->height());
  h.window.grab().save(app_test::artefact("dashboard_detail_dropped.png"));
  note->setText(longest);
  h.window.grab().save(app_test::artefact("dashboard_detail_dropped_longest.png"));

  tile->connectSensor();  // disconnects
  ASSERT_TRUE(waitFor([&] { return tile->getStatus() == SensorStatusFrame::STATUS_ACTIVE; }));
  EXPECT_TRUE(waitFor([&] { return note->isHidden(); }));
}

TEST(DashboardSensors, CredentialDialogAnswers) {
  DashboardHarness h;
  auto* form = h.dashboard->credentialForm();
  // Empty password: the dialog stays open with a message; then both filled: accepted.
  QTimer::singleShot(0, [&] {
    form->user_name->setText("operator");
    form->submit_button->click();
    EXPECT_TRUE(h.dashboard->credentialDialogWidget()->isVisible());
    EXPECT_EQ(form->error_text->text(), "User name or password is empty");
    EXPECT_FALSE(form->error_text->isHidden());
    form->password->setText("pw");
    form->pwd_hide_button->click();
    EXPECT_EQ(form->password->echoMode(), QLineEdit::Normal);
    form->pwd_hide_button->click();
    EXPECT_EQ(form->password->echoMode(), QLineEdit::Password);
    form->submit_button->click();
  });
  QString user = "u0";
  QString password = "p0";
  EXPECT_TRUE(h.dashboard->getSensorCredentials(user, password));
  EXPECT_EQ(user, "operator");
  EXPECT_EQ(password, "pw");
  // Reopened: empty fields, no message; closed: false and the caller's texts unchanged.
  QTimer::singleShot(0, [&] {
    EXPECT_TRUE(form->user_name->text().isEmpty());
    EXPECT_TRUE(form->password->text().isEmpty());
    EXPECT_TRUE(form->error_text->isHidden());
    form->close_button->click();
  });
  EXPECT_FALSE(h.dashboard->getSensorCredentials(user, password));
  EXPECT_EQ(user, "operator");
}

// The dialog runs its own event loop, in which the dashboard may remove the asking tile. The dialog closes
// with the tile, a Submit pressed right after reads neither the freed tile nor its sensor, nothing is stored.
TEST(DashboardSensors, CredentialDialogWithItsTileRemovedMeanwhile) {
  const struct {
    const char* what;
    const char* address;
    const char* mac;
    std::function<void(DashboardHarness&, SensorStatusFrame*, scanora::fake::FakeSensor&)> remove;
  } cases[] = {
      {"the detail panel removes it", "127.0.0.36", "00:1B:C5:0A:36:01",
       [](DashboardHarness&, SensorStatusFrame* tile, scanora::fake::FakeSensor&) {
         tile->showDetail();
         emit tile->getDetailFrame()->removing();
       }},
      {"the network check no longer finds it", "127.0.0.37", "00:1B:C5:0A:37:01",
       [](DashboardHarness& h, SensorStatusFrame*, scanora::fake::FakeSensor& fake) {
         fake.stop();
         h.dashboard->removeSensorsForAllInterfaces();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sensor_test::TempDir dir;
    auto o = fakeAt(c.address, c.mac);
    ASSERT_TRUE(sensor_test::secureFakeSensor(o, dir, "operator", "pw"));
    scanora::fake::FakeSensor fake(o);
    fake.start();
    DashboardHarness h;
    h.dashboard->setSearchStateForTest(false, true);
    SensorStatusFrame* tile = addFound(h.dashboard, c.address, c.mac);
    ASSERT_NE(tile, nullptr);
    ASSERT_TRUE(tile->getSensor()->tlsSupported());
    const QPointer<SensorStatusFrame> tileAlive(tile);
    auto* form = h.dashboard->credentialForm();
    QDialog* dialog = h.dashboard->credentialDialogWidget();
    bool asked = false;
    QTimer::singleShot(0, [&] {
      asked = dialog->isVisible();
      form->user_name->setText("operator");
      form->password->setText("pw");
      QObject::connect(tile, &QObject::destroyed, form->submit_button, [form] { form->submit_button->click(); },
                       Qt::QueuedConnection);
      c.remove(h, tile, fake);
    });
    tile->form()->lock_button->click();  // returns when the dialog has closed
    EXPECT_TRUE(asked);
    EXPECT_FALSE(tileAlive);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_FALSE(h.dashboard->allSensors().contains(c.mac));
    QCoreApplication::processEvents();  // the Submit press, after the dialog has gone
    EXPECT_FALSE(solvane::scanora::sensorVault().getLidarSecuredStatus(c.address));
  }
}

// Forgets what the credential vault holds for a host, now and at the end of the scope: a test that stores a
// login starts each run without one and leaves none for the next.
struct VaultEntryForgotten {
  const std::string host;
  explicit VaultEntryForgotten(std::string h) : host(std::move(h)) { forget(); }
  ~VaultEntryForgotten() { forget(); }
  void forget() const { solvane::scanora::sensorVault().removeCredentialInfo(host); }
};

TEST(DashboardSensors, SecuredSensorAsksForCredentialsThenConnects) {
  clearSensorSettings();
  const VaultEntryForgotten forgotten("127.0.0.35");
  sensor_test::TempDir dir;
  auto o = fakeAt("127.0.0.35", "00:1B:C5:0A:35:01");
  ASSERT_TRUE(sensor_test::secureFakeSensor(o, dir, "operator", "pw-35"));
  scanora::fake::FakeSensor fake(o);
  fake.start();
  DashboardHarness h;
  h.dashboard->setSearchStateForTest(false, true);
  const QString mac = "00:1B:C5:0A:35:01";
  SensorStatusFrame* tile = addFound(h.dashboard, "127.0.0.35", mac);
  ASSERT_NE(tile, nullptr);
  QSharedPointer<Sensor> sensor = tile->getSensor();
  ASSERT_TRUE(sensor->tlsSupported());
  EXPECT_FALSE(tile->form()->lock_button->isHidden());
  auto* form = h.dashboard->credentialForm();
  QTimer::singleShot(0, [&] {
    form->user_name->setText("operator");
    form->password->setText("pw-35");
    form->submit_button->click();
  });
  tile->form()->lock_button->click();
  EXPECT_TRUE(sensor->isSecured());
  tile->setEnabled(true);
  tile->connectSensor();
  ASSERT_TRUE(waitFor([&] { return tile->getStatus() == SensorStatusFrame::STATUS_SELECTED; }, 15000))
      << int(tile->getStatus());
  EXPECT_GE(fake.streamingClients(), 1u);
  EXPECT_TRUE(h.dashboard->getSelectedSensors().contains(mac));
  sensor->doDisconnect(true);
}

}  // namespace
