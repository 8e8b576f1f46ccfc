// Tile: rename rules, address entry, looks, saved entries, escaping of device texts, detail-panel SVG.
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QThread>
#include <QXmlStreamReader>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "app/dashboard/tests/dashboard_test_util.h"
#include "app/tests/app_test_util.h"
#include "app/dashboard/sensor_status_detail_frame.h"
#include "ui_dashboard_frame.h"
#include "ui_sensor_status_detail_frame.h"
#include "ui_sensor_status_frame.h"
#include "app/plugin_manager.h"
#include "components/sensor/snmp_constants.h"
#include "components/view/scanora_sensor_plugin_interface.h"

namespace {

// Drives dashboard tiles and their detail panels through a DashboardHarness and checks the outcome
// in the widgets, the sensor object and the settings file. Most tests make a sensor with
// offlineSensor, hand it to the harness for a tile, act through setters, synthetic keys or the
// real pointer, and then read the tile's or panel's form back. The settings file, the cursor and
// the event queue are shared by the whole process, so some tests clear the entries first or run
// the events themselves before they look. The removal tests hold panels in QPointers, because the
// tile they started from may already be gone when the checks run.
bool rename(SensorStatusFrame* tile, const QString& text) {
  // Acceptance is judged by comparing names, so false covers both a refused text and one equal to
  // the present name.
  const QString before = tile->getSensor()->getName();
  tile->editSensorLabel();
  tile->form()->sensor_name_line_edit->setText(text);
  // setText does not emit the line edit's editing-finished signals, so the commit has to be called
  // by hand.
  tile->labelChanged();
  return tile->getSensor()->getName() != before;
}

TEST(DashboardTile, RenameRules) {
  // The saved entries are read back below, so the test must not start from what an earlier one
  // stored.
  clearSensorSettings();
  DashboardHarness h;
  auto s = offlineSensor("00:00:00:00:01:01", "Sensor1", SensorTypes::FJORD);
  // Takes the name "Other" before the table runs; the entry "other" must then be refused although
  // it differs in case.
  h.add(offlineSensor("00:00:00:00:01:02", "Other", SensorTypes::FJORD));
  SensorStatusFrame* tile = h.add(s);
  s->setFound(true);
  // accepted tells whether the name changes, name what the sensor holds afterwards. Surrounding
  // blanks are cut ("  North  " becomes "North"), while an inner blank refuses the whole text.
  const struct {
    const char* text;
    bool accepted;
    const char* name;
  } cases[] = {
      {"", false, "Sensor1"},          {"two words", false, "Sensor1"}, {"sensor1", false, "Sensor1"},
      {"other", false, "Sensor1"},     {"Sensor1", false, "Sensor1"},   {"  North  ", true, "North"},
      {"R&D", true, "R&D"},
  };
  // The rows run on one tile, so each starts from the name the row before left: "Sensor1" through
  // five refusals, then "North", then "R&D". The checks after the loop rely on "R&D" being last.
  for (const auto& c : cases) {
    EXPECT_EQ(rename(tile, c.text), c.accepted) << c.text;
    EXPECT_EQ(s->getName(), c.name) << c.text;
  }
  // The ampersand is shown, not taken as a mnemonic, and stored once.
  EXPECT_EQ(tile->form()->sensor_name_push_button->text(), "R&&D");
  // Reads the entry from the file itself, so the single ampersand stored is checked apart from the
  // doubled one on the button.
  QSettings saved(settingsPath(), QSettings::IniFormat);
  EXPECT_EQ(saved.value("sensors/00:00:00:00:01:01/label").toString(), "R&D");
  EXPECT_TRUE(s->isNamed());
  // Names are limited to 12 characters.
  tile->editSensorLabel();
  EXPECT_EQ(tile->form()->sensor_name_line_edit->maxLength(), 12);
}

TEST(DashboardTile, EscapeCancelsRename) {
  DashboardHarness h;
  auto s = offlineSensor("00:00:00:00:01:03", "Keep", SensorTypes::FJORD);
  SensorStatusFrame* tile = h.add(s);
  s->setFound(true);
  tile->editSensorLabel();
  tile->form()->sensor_name_line_edit->setText("Changed");
  QCoreApplication::processEvents();  // tiles moved into the grid show on the next event turn
  // isVisible is true only when all ancestors are shown too, which is why events are processed
  // first; isHidden below looks only at the widget's own state.
  ASSERT_TRUE(tile->form()->sensor_name_line_edit->isVisible());
  // The key goes straight to the line edit and labelChanged is not called, so the old name
  // survives only if Escape drops the typed text.
  QTest::keyClick(tile->form()->sensor_name_line_edit, Qt::Key_Escape);
  EXPECT_EQ(s->getName(), "Keep");
  EXPECT_TRUE(tile->form()->sensor_name_line_edit->isHidden());
}

TEST(DashboardTile, LooksFollowTheSensor) {
  DashboardHarness h;
  auto s = offlineSensor("00:00:00:00:01:04", "Look", SensorTypes::FJORD);
  SensorStatusFrame* tile = h.add(s);
  EXPECT_EQ(tile->getStatus(), SensorStatusFrame::STATUS_UNKNOWN);
  // No events are processed between a setter and its check here, so the tile must follow the
  // sensor within the call itself.
  s->setFound(true);
  EXPECT_EQ(tile->getStatus(), SensorStatusFrame::STATUS_ACTIVE);
  EXPECT_EQ(tile->form()->sensor_mac_label->text(), "MAC: 00:00:00:00:01:04");
  s->setError(true, 1, "bad");
  EXPECT_EQ(tile->getStatus(), SensorStatusFrame::STATUS_ERROR);
  // The error is cleared first, so the offline state is checked without an error standing beside
  // it.
  s->setError(false, 0, QString());
  s->setOffline(true);
  EXPECT_EQ(tile->getStatus(), SensorStatusFrame::STATUS_OFFLINE);
  EXPECT_FALSE(s->isSelected());
  // Going online again changes nothing by itself.
  s->setOffline(false);
  EXPECT_EQ(tile->getStatus(), SensorStatusFrame::STATUS_OFFLINE);
}

TEST(DashboardTile, AddressLabelTexts) {
  DashboardHarness h;
  auto s = offlineSensor("00:00:00:00:01:05", "Addr", SensorTypes::FJORD);
  QString tip;
  // addressText needs no tile: it takes the sensor and the address, returns the label text and
  // writes the tool tip through the pointer.
  EXPECT_EQ(SensorStatusFrame::addressText(*s, "10.1.2.3", &tip), "IPv4: 10.1.2.3");
  EXPECT_EQ(tip, "10.1.2.3\nClick IP address to copy");
  // The sensor gets the host name too, so that it agrees with the text passed in; label and tip
  // then both say "DNS Name" in place of the IPv4 wording.
  s->setIp("lidar.example", false);
  EXPECT_EQ(SensorStatusFrame::addressText(*s, "lidar.example", &tip), "DNS Name: lidar.example");
  EXPECT_EQ(tip, "lidar.example\nClick DNS Name to copy");
}

// Why a connection failed, in a few words; the whole message in the tool tip.
TEST(DashboardTile, ConnectionFailureReasons) {
  auto tcp = offlineSensor("00:00:00:00:01:20", "tcp", SensorTypes::FJORD);
  auto vista = offlineSensor("00:00:00:00:01:21", "vista", SensorTypes::ORBIT_VISTA);
  // With a driver set, a silent connection is blamed on the driver; for tcp, which is given none
  // here, it is blamed on the sensor.
  vista->setDriver("UDP_VISTA");
  // hint says whether the tip must also advise checking the sensor type, which in these rows holds
  // for vista's two no-data errors. A duration in the message is carried over in short form: "for
  // 60 seconds" becomes "after 60 s" and 2.5 keeps its fraction. The rows not about missing data
  // shorten to "Connection failed".
  const struct {
    const Sensor* sensor;
    const char* error;
    const char* text;
    bool hint;
  } cases[] = {
      {vista.data(), "Data connection error: Connection (Sensor1:127.0.4.9) timed out after receiving no data for 60 seconds",
       "No data from the driver after 60 s", true},
      {vista.data(), "Data timeout.  Connection to sensor lost", "No data from the driver", true},
      {tcp.data(), "Data timeout.  Connection to sensor lost", "No data from the sensor", false},
      {tcp.data(), "Data connection error: Connection (x:h) timed out after receiving no data for 2.5 seconds",
       "No data from the sensor after 2.5 s", false},
      {tcp.data(), "Data connection error: connect: Connection refused", "Connection failed", false},
      {vista.data(), "Data connection error: No client object created for host 127.0.4.9", "Connection failed", false},
  };
  for (const auto& c : cases) {
    // Declared inside the loop, so a tip left by the row before cannot satisfy the checks.
    QString tip;
    EXPECT_EQ(SensorStatusFrame::connectionFailureText(*c.sensor, c.error, &tip), c.text) << c.error;
    // The full message must stand first; the advice on the sensor type may only follow it.
    EXPECT_TRUE(tip.startsWith(c.error)) << c.error;
    EXPECT_EQ(tip.contains("Check the sensor type."), c.hint) << c.error;
  }
}

// A connection that ends in failure turns the tile offline and says why.
TEST(DashboardTile, FailedConnectionShowsItsReason) {
  DashboardHarness h;
  auto s = offlineSensor("00:00:00:00:01:22", "Nodrv", SensorTypes::ORBIT_VISTA, true);
  s->setDriver("NO_SUCH_DRIVER");  // no driver is loaded in these tests: the client cannot be made
  s->setIp("127.0.4.9", false);
  SensorStatusFrame* tile = h.add(s);
  s->setFound(true);
  tile->setEnabled(true);
  tile->connectSensor();
  // The failure may arrive after connectSensor has returned, so the status is polled instead of
  // read once.
  ASSERT_TRUE(waitFor([&] { return tile->getStatus() == SensorStatusFrame::STATUS_OFFLINE; }));
  // The address label gives up the address for the state; the reason goes to the message label and
  // its full wording to that label's tool tip.
  EXPECT_EQ(tile->form()->sensor_ip_label->text(), "Offline");
  EXPECT_FALSE(tile->form()->message_label->isHidden());
  EXPECT_EQ(tile->form()->message_label->text(), "Connection failed");
  EXPECT_TRUE(tile->form()->message_label->toolTip().contains("No client object created for host 127.0.4.9"));
  // A new attempt forgets the old reason.
  s->startConnect();
  EXPECT_TRUE(s->getConnectionError().isEmpty());
  // Ends the attempt that startConnect began before the sensor and the harness go out of scope.
  s->doDisconnect(false);
}

TEST(DashboardTile, ReenteredAddressOfAnotherSensorIsRefusedNotStored) {
  DashboardHarness h;
  QString none;
  auto other = offlineSensor("00:00:00:00:01:06", "Other", SensorTypes::FJORD);
  // The address must belong to a sensor already on the dashboard before it is entered again for
  // the second one.
  other->setIp("127.0.0.250", false);
  h.add(other);
  QString mac;
  // deleteLater as the deleter posts the deletion instead of destroying the sensor where the last
  // reference is dropped, which matters if that happens inside one of its own slots.
  QSharedPointer<Sensor> s(new Sensor(mac, nullptr, SensorTypes::FJORD, 0, "x", false, true, QString(), QString()),
                           &QObject::deleteLater);
  s->setFromIp(true);
  SensorStatusFrame* tile = h.add(s);
  tile->editSensorLabel();
  ASSERT_FALSE(tile->form()->sensor_name_line_edit->isHidden());
  tile->form()->sensor_name_line_edit->setText("127.0.0.250");
  tile->labelChanged();
  // The refusal belongs in the message label alone: neither its text nor the refused address may
  // end up as the sensor's IP.
  EXPECT_NE(s->getIp(), "Wrong DNS address");
  EXPECT_NE(s->getIp(), "127.0.0.250");
  EXPECT_TRUE(tile->form()->message_label->text().contains("Wrong DNS address"));
}

TEST(DashboardTile, AddressEntryTabJumpsAndCommits) {
  DashboardHarness h;
  QString mac;
  QSharedPointer<Sensor> s(new Sensor(mac, nullptr, SensorTypes::FJORD, 0, "x", false, true, QString(), QString()),
                           &QObject::deleteLater);
  SensorStatusFrame* tile = h.add(s);
  // This sensor was built without a MAC, and its line edit takes an address. The 15 characters
  // below must fit where a name stops at 12; setText cuts a longer text to maxLength, so reading
  // it back proves the limit was raised.
  tile->editSensorLabel();
  QLineEdit* edit = tile->form()->sensor_name_line_edit;
  edit->setText("192.168.100.200");
  EXPECT_EQ(edit->text(), "192.168.100.200");  // longer than a name
  edit->setCursorPosition(0);
  QTest::keyClick(edit, Qt::Key_Tab);
  EXPECT_EQ(edit->cursorPosition(), 4);
  // Position 13 lies in the last group, which starts at 12. No dot follows, so Tab has nowhere to
  // jump and commits the entry instead.
  edit->setCursorPosition(13);
  QTest::keyClick(edit, Qt::Key_Tab);
  EXPECT_TRUE(edit->isHidden());
  // The committed address also serves as the sensor's name.
  EXPECT_EQ(s->getName(), "192.168.100.200");
  // Ends any connection the committed address may have started before the harness is torn down.
  s->doDisconnect(false);
}

TEST(DashboardTile, ForgetRemovesEntryTileAndSensor) {
  clearSensorSettings();
  DashboardHarness h;
  auto s = offlineSensor("00:00:00:00:01:07", "Gone", SensorTypes::FJORD, true);
  SensorStatusFrame* tile = h.add(s);
  tile->storeSensorFoundTime(1234);
  {
    // The inner block ends this reader before closeSensor changes the entries; a new one is opened
    // for the check afterwards.
    QSettings saved(settingsPath(), QSettings::IniFormat);
    EXPECT_EQ(saved.value("sensors/00:00:00:00:01:07/found").toUInt(), 1234u);
  }
  // Drops the test's own reference, which would otherwise keep the sensor alive through
  // closeSensor.
  s.reset();
  tile->closeSensor();
  // The dashboard keeps sensors and tiles in separate maps, both keyed by MAC, and the entry must
  // leave both.
  EXPECT_FALSE(h.dashboard->allSensors().contains("00:00:00:00:01:07"));
  EXPECT_FALSE(h.dashboard->tiles().contains("00:00:00:00:01:07"));
  QSettings saved(settingsPath(), QSettings::IniFormat);
  EXPECT_FALSE(saved.childGroups().isEmpty() && saved.contains("sensors/00:00:00:00:01:07/label"));
  EXPECT_FALSE(saved.contains("sensors/00:00:00:00:01:07/label"));
}

TEST(DashboardDetail, DeviceTextsAreEscaped) {
  DashboardHarness h;
  // Name, id and part number all carry markup that a rich-text QLabel would render rather than
  // show.
  auto s = offlineSensor("00:00:00:00:01:08", "<b>x</b>", SensorTypes::FJORD);
  s->setId("<img src=x>");
  s->setPartNumber("A&B<script>");
  SensorStatusFrame* tile = h.add(s);
  s->setFound(true);
  tile->showDetail();
  SensorStatusDetailFrame* panel = tile->getDetailFrame();
  ASSERT_NE(panel, nullptr);
  // The serial number and part number labels must hold the entities; the next check makes sure the
  // raw tag does not stand there as well.
  EXPECT_TRUE(panel->label("serial_numer_label")->text().contains("&lt;img src=x&gt;"));
  EXPECT_FALSE(panel->label("serial_numer_label")->text().contains("<img"));
  EXPECT_TRUE(panel->label("part_number_label")->text().contains("A&amp;B&lt;script&gt;"));
  // A plain-text label shows "<b>x</b>" literally, so the name needs no entities there.
  EXPECT_EQ(panel->label("sensor_name_label")->textFormat(), Qt::PlainText);
  EXPECT_FALSE(h.dashboard->form()->frame->isEnabled());  // the dashboard waits while the panel is open
  panel->hide();
  EXPECT_TRUE(h.dashboard->form()->frame->isEnabled());
}

// Health values no sensor can have are shown as invalid, not as numbers; usable ones that follow are shown again.
TEST(DashboardDetail, ImpossibleHealthValuesShowAsInvalid) {
  DashboardHarness h;
  auto s = offlineSensor("00:00:00:00:01:09", "fjord", SensorTypes::FJORD);
  SensorStatusFrame* tile = h.add(s);
  s->setFound(true);
  s->setRevision("E");
  tile->showDetail();
  SensorStatusDetailFrame* panel = tile->getDetailFrame();
  ASSERT_NE(panel, nullptr);
  using namespace snmp_constants;
  // Each row holds four reported values and what the panel makes of them. Angles come in tenths of
  // a degree, so 900 and 2700 show as 90.0/270.0, and a turret speed of 10400 shows as 10.00Hz. In
  // the first row the end angle 1200 is usable by itself, but the impossible start makes the whole
  // field invalid.
  const struct {
    const char* temperature;
    const char* turretSpeed;
    const char* fovStart;
    const char* fovEnd;
    const char* temperatureShown;
    const char* frameRateShown;
    const char* fovShown;
    const char* picture;
  } replies[] = {
      {"inf", "1e307", "1e307", "1200", "Invalid", "Invalid", "<b>FOV Scan Field: </b>Invalid",
       "dashboard_detail_invalid_health.png"},
      {"41", "10400", "900", "2700", " 41<sup>o</sup> C", "10.00Hz", "<b>FOV Scan Field: </b>90.0/270.0", nullptr},
  };
  // The impossible reply has to come first: only then does the second row prove that the panel
  // recovers from "Invalid".
  for (const auto& r : replies) {
    SCOPED_TRACE(r.temperature);
    s->parseSNMPResponse(std::make_shared<solvane::SNMPDataMap>(
        solvane::SNMPDataMap{{FJORD_ZYNQ_TEMPERATURE_OID, r.temperature},
                             {FJORD_ZYNQ_TURRET_SPEED_OID, r.turretSpeed},
                             {FJORD_HFOV_START_ANGLE_OID, r.fovStart},
                             {FJORD_HFOV_END_ANGLE_OID, r.fovEnd}}));
    // Gives the panel a chance to take in the reply before its labels are read.
    QApplication::processEvents();
    EXPECT_EQ(panel->label("zync_temp_value_label")->text(), r.temperatureShown);
    EXPECT_EQ(panel->frameRateText(), r.frameRateShown);
    EXPECT_EQ(panel->label("fov_scan_field")->text(), r.fovShown);
    // The picture is only saved for viewing; nothing compares it, and a row with a null name saves
    // none.
    if (r.picture) h.window.grab().save(app_test::artefact(r.picture));
  }
}

// The temperature slider is a temperature scale (-40 to 120 °C) for every model: its handle follows the reported
// value, and stands at the scale's low end while no usable value is reported.
TEST(DashboardDetail, TemperatureSliderFollowsTheTemperature) {
  DashboardHarness h;
  using namespace snmp_constants;
  const struct {
    SensorTypes::EModel model;
    const char* mac;
    const char* oid;
    int scale;  // reported units per degree
  } models[] = {{SensorTypes::FJORD, "00:00:00:00:01:12", FJORD_ZYNQ_TEMPERATURE_OID, 1},
                {SensorTypes::PEBBLE_2, "00:00:00:00:01:13", PEBBLE_TEMPERATURE_OID, 100}};
  for (const auto& m : models) {
    SCOPED_TRACE(m.mac);
    auto s = offlineSensor(m.mac, "temp", m.model);
    // Both models share one harness, so the second tile is added beside the first.
    SensorStatusFrame* tile = h.add(s);
    s->setFound(true);
    tile->showDetail();
    SensorStatusDetailFrame* panel = tile->getDetailFrame();
    ASSERT_NE(panel, nullptr);
    QSlider* slider = panel->form()->zync_temp_slider;
    EXPECT_EQ(slider->minimum(), -40);
    EXPECT_EQ(slider->maximum(), 120);
    EXPECT_EQ(slider->value(), -40) << "no health reported yet";
    // Lower than any pixel position, so the first comparison passes for every place the handle can
    // take.
    int handle = -1;
    // The values must rise, as each position is compared with the one before. 42 and 45 are only 3
    // of the scale's 160 steps apart, so the slider must be about 54 pixels wide for them to fall
    // on different pixels.
    for (const int t : {29, 42, 45, 120}) {
      SCOPED_TRACE(t);
      // Turns degrees into the model's reported unit: 42 is sent as "42" at scale 1 and as "4200"
      // at scale 100.
      const std::string reported = std::to_string(t * m.scale);
      s->parseSNMPResponse(std::make_shared<solvane::SNMPDataMap>(solvane::SNMPDataMap{{m.oid, reported}}));
      QApplication::processEvents();
      EXPECT_EQ(slider->value(), t);
      // The handle is drawn where the value is: further right for each warmer value.
      const int at = QStyle::sliderPositionFromValue(slider->minimum(), slider->maximum(), slider->value(),
                                                     slider->width());
      EXPECT_GT(at, handle);
      handle = at;
      if (t == 42 && m.model == SensorTypes::FJORD)
        h.window.grab().save(app_test::artefact("dashboard_detail_temperature.png"));
    }
    // Below freezing, and an impossible value: the handle goes back toward, and then to, the low end.
    s->parseSNMPResponse(std::make_shared<solvane::SNMPDataMap>(
        solvane::SNMPDataMap{{m.oid, std::to_string(-12 * m.scale)}}));
    QApplication::processEvents();
    EXPECT_EQ(slider->value(), -12);
    s->parseSNMPResponse(std::make_shared<solvane::SNMPDataMap>(solvane::SNMPDataMap{{m.oid, "inf"}}));
    QApplication::processEvents();
    EXPECT_EQ(slider->value(), -40);
    // An open panel keeps the dashboard disabled, so it is closed before the next model's tile is
    // added.
    panel->hide();
  }
}

// A tile that goes while another tile's panel is open leaves the dashboard waiting for that panel, also when
// the leaving tile's own panel was opened and closed before.
TEST(DashboardDetail, RemovedTileKeepsTheDashboardWaitingForAnotherOpenPanel) {
  DashboardHarness h;
  SensorStatusFrame* leaving = h.add(offlineSensor("00:00:00:00:01:10", "leaving", SensorTypes::FJORD));
  SensorStatusFrame* open = h.add(offlineSensor("00:00:00:00:01:11", "open", SensorTypes::FJORD));
  // Opening and closing once leaves this tile with a detail frame that already exists but is
  // hidden when the tile is removed.
  leaving->showDetail();
  leaving->getDetailFrame()->hide();
  open->showDetail();
  ASSERT_FALSE(h.dashboard->form()->frame->isEnabled());
  h.dashboard->sensorClosing("00:00:00:00:01:10");
  // The tile leaves the map within the call. Its going must not enable the dashboard the way
  // hiding its own panel did, because the other panel still needs it disabled.
  EXPECT_FALSE(h.dashboard->tiles().contains("00:00:00:00:01:10"));
  EXPECT_TRUE(open->getDetailFrame()->isVisible());
  EXPECT_FALSE(h.dashboard->form()->frame->isEnabled());
  open->getDetailFrame()->hide();
  EXPECT_TRUE(h.dashboard->form()->frame->isEnabled());
}

// A window little larger than the detail panel: the panel, centred, lies over the tiles.
bool smallWindow(DashboardHarness& h) {
  h.window.resize(800, 420);
  // The dashboard is resized along with the window, so that its tiles are laid out in the same
  // small area.
  h.dashboard->resize(800, 420);
  // Returns false if the window is not exposed within the wait. Callers assert on it, since the
  // pointer cannot enter a window that is not on screen.
  return QTest::qWaitForWindowExposed(&h.window);
}

// A tile that goes while its detail panel is open under the pointer: hiding the panel enables the dashboard
// again and hands the pointer back to the tile's own widgets, whose events pass through the tile.
TEST(DashboardDetail, TileGoesWithItsPanelOpenUnderThePointer) {
  // destroy runs while the panel is open and under the pointer; afterwards the tile must be
  // treated as gone.
  const struct {
    const char* what;
    std::function<void(DashboardHarness&, const QString& mac)> destroy;
  } cases[] = {
      {"the viewer closes",
       [](DashboardHarness& h, const QString&) {
         delete h.dashboard;
         // The end of the loop tests this pointer, and null tells it that no dashboard is left to
         // check.
         h.dashboard = nullptr;
       }},
      {"the sensor is removed", [](DashboardHarness& h, const QString& mac) { h.dashboard->sensorClosing(mac); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DashboardHarness h;
    ASSERT_TRUE(smallWindow(h));
    const QString mac = "00:00:00:00:01:12";
    SensorStatusFrame* tile = h.add(offlineSensor(mac, "pointed", SensorTypes::FJORD));
    QWidget* data = tile->form()->sensor_data_widget;
    ASSERT_TRUE(waitFor([&] { return data->isVisible(); }));
    tile->showDetail();
    // A QPointer turns null when its object is destroyed, so it can be tested after the tile and
    // panel are gone, which a raw pointer could not.
    const QPointer<SensorStatusDetailFrame> panel(tile->getDetailFrame());
    ASSERT_TRUE(panel && panel->isVisible());
    // Both rectangles are mapped into window coordinates before they are intersected; the centre
    // of the overlap then lies on the panel and on the data area beneath it.
    const QRect over = QRect(data->mapTo(&h.window, QPoint()), data->size())
                           .intersected(QRect(panel->mapTo(&h.window, QPoint()), panel->size()));
    ASSERT_FALSE(over.isEmpty());
    // The pointer comes from outside the window onto the panel, over the tile's data area.
    QCursor::setPos(h.window.mapToGlobal(QPoint(h.window.width() + 40, h.window.height() + 40)));
    // underMouse changes only when enter and leave events arrive, so each move is waited for
    // before the next step.
    ASSERT_TRUE(waitFor([&] { return !panel->underMouse(); }));
    QCursor::setPos(h.window.mapToGlobal(over.center()));
    ASSERT_TRUE(waitFor([&] { return panel->underMouse(); }));
    // The pointer is inside the data area's rectangle, but the panel on top takes it. Hiding the
    // panel is what hands it back.
    ASSERT_FALSE(data->underMouse());
    ASSERT_FALSE(h.dashboard->form()->frame->isEnabled());

    c.destroy(h, mac);
    // The tile's deferred delete, then the panel's that the tile's destructor asks for.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(panel);
    if (h.dashboard) {
      EXPECT_FALSE(h.dashboard->tiles().contains(mac));
      EXPECT_TRUE(h.dashboard->form()->frame->isEnabled());
    }
  }
}

// Tiles go at every moment of their panels' lives: the viewer closing with one or two panels open, the pointer
// on a panel, on the tile or away, a rename under way; a tile removed or replaced under its key and the viewer
// closing before the removal took effect; the viewer closing from a slot of the tile's own sensor or with its
// signals queued.
TEST(DashboardDetail, TileGoesAtAnyMomentOfItsPanel) {
  enum Pointer { OnPanel, OnTile, Away };
  using Go = std::function<void(DashboardHarness&, const QString& mac, Sensor* own)>;
  const Go closeViewer = [](DashboardHarness& h, const QString&, Sensor*) {
    delete h.dashboard;
    h.dashboard = nullptr;
  };
  const Go removeThenClose = [&](DashboardHarness& h, const QString& mac, Sensor* own) {
    // No events run between the two calls, so any deletion this posts is still pending when the
    // dashboard goes.
    h.dashboard->sensorClosing(mac);
    closeViewer(h, mac, own);
  };
  const Go replaceThenClose = [&](DashboardHarness& h, const QString& mac, Sensor* own) {
    // The twin has the same MAC, so createSensor finds the key already in use by the tile with the
    // open panel.
    QSharedPointer<Sensor> twin = offlineSensor(mac, "twin", SensorTypes::FJORD);
    h.dashboard->createSensor(twin);
    closeViewer(h, mac, own);
  };
  const Go closeFromOwnSignal = [&](DashboardHarness& h, const QString& mac, Sensor* own) {
    // The connection can outlive this call, so the MAC and closeViewer are captured by copy; h is
    // a reference and must still exist when the signal fires. Another emission would do no harm,
    // as deleting the null dashboard does nothing.
    QObject::connect(own, &Sensor::nameChanged, own, [&h, mac, own, closeViewer] { closeViewer(h, mac, own); });
    // The dashboard is destroyed inside this call, while the sensor is still emitting, so nothing
    // of the tile may be used once the slot has run.
    own->setName("renamed");
  };
  // The sensor's signals sent from another thread wait in the queue while the viewer closes, then arrive.
  const Go closeWithSignalsQueued = [&](DashboardHarness& h, const QString& mac, Sensor* own) {
    // Emitting on another thread makes Qt queue automatic connections to objects of the GUI
    // thread. join makes sure all three signals are queued before the viewer closes.
    std::thread([own] {
      emit own->errorChanged(true, 32, "queued");
      emit own->nameChanged("going", "queued");
      emit own->offlineChanged(true);
    }).join();
    closeViewer(h, mac, own);
    // Queued slot calls are MetaCall events. Qt discards those whose receiver has been destroyed,
    // so only objects that still exist get theirs here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
  };
  // The flags choose which panels are open and whether a rename is under way, pointer says where
  // the cursor rests, and go is the action taken in that state.
  const struct {
    const char* what;
    bool ownPanel, otherPanel, renaming;
    Pointer pointer;
    Go go;
  } cases[] = {
      {"viewer closes, two panels, pointer on them", true, true, false, OnPanel, closeViewer},
      {"viewer closes, the other tile's panel only", false, true, false, OnPanel, closeViewer},
      {"viewer closes, panel open, pointer away", true, false, false, Away, closeViewer},
      {"viewer closes, renaming, pointer on the tile", false, false, true, OnTile, closeViewer},
      {"viewer closes, renaming, panel open", true, false, true, OnPanel, closeViewer},
      {"removed, then the viewer closes", true, false, false, OnPanel, removeThenClose},
      {"removed while renaming, then the viewer closes", false, false, true, OnTile, removeThenClose},
      {"replaced under its key, then the viewer closes", true, false, false, OnPanel, replaceThenClose},
      {"replaced, two panels, then the viewer closes", true, true, false, OnPanel, replaceThenClose},
      {"viewer closes from its sensor's signal", true, false, false, OnPanel, closeFromOwnSignal},
      {"viewer closes with its sensor's signals queued", true, false, false, OnPanel, closeWithSignalsQueued},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DashboardHarness h;
    ASSERT_TRUE(smallWindow(h));
    // Keyboard focus goes only to widgets of the active window, and the renaming cases open a line
    // edit.
    QApplication::setActiveWindow(&h.window);
    const QString mac = "00:00:00:00:01:13";
    auto sensor = offlineSensor(mac, "going", SensorTypes::FJORD);
    SensorStatusFrame* tile = h.add(sensor);
    auto otherSensor = offlineSensor("00:00:00:00:01:14", "other", SensorTypes::FJORD);
    SensorStatusFrame* other = h.add(otherSensor);
    sensor->setFound(true);
    otherSensor->setFound(true);
    // A disabled widget ignores mouse and keyboard, so the cases must begin with a tile that
    // setFound has enabled.
    ASSERT_TRUE(tile->isEnabled());
    QWidget* data = tile->form()->sensor_data_widget;
    ASSERT_TRUE(waitFor([&] { return data->isVisible(); }));
    if (c.renaming) {
      tile->editSensorLabel();
      ASSERT_TRUE(tile->form()->sensor_name_line_edit->isVisible());
    }
    QList<QPointer<SensorStatusDetailFrame>> panels;
    // The comma keeps both steps under the if; the panel is fetched only after showDetail has
    // opened it.
    if (c.ownPanel) tile->showDetail(), panels << tile->getDetailFrame();
    // Opened after the tile's own panel, so with two panels this is the last in the list and the
    // one the pointer is aimed at.
    if (c.otherPanel) other->showDetail(), panels << other->getDetailFrame();
    // Starts as the whole data area in window coordinates; the OnPanel cases narrow it to the part
    // the last panel covers.
    QRect target = QRect(data->mapTo(&h.window, QPoint()), data->size());
    if (c.pointer == OnPanel && !panels.isEmpty())
      target = target.intersected(QRect(panels.last()->mapTo(&h.window, QPoint()), panels.last()->size()));
    ASSERT_FALSE(target.isEmpty());
    // The cursor first leaves the window, so that moving in causes a real enter event. In the Away
    // cases it simply stays out here.
    QCursor::setPos(h.window.mapToGlobal(QPoint(h.window.width() + 40, h.window.height() + 40)));
    QWidget* window = &h.window;
    ASSERT_TRUE(waitFor([&] { return !window->underMouse(); }));
    if (c.pointer != Away) {
      QCursor::setPos(h.window.mapToGlobal(target.center()));
      // The widget expected to get the pointer: the covering panel if there is one, otherwise the
      // tile's data area.
      QWidget* under = c.pointer == OnPanel && !panels.isEmpty() ? static_cast<QWidget*>(panels.last()) : data;
      ASSERT_TRUE(waitFor([&] { return under->underMouse(); }));
    }

    c.go(h, mac, sensor.data());
    // Destroying one object may post the deletion of the next, as a tile does for its panel, so
    // several rounds are run.
    for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Every action ends by deleting the dashboard, so the other tile's panel must be gone too.
    // With no panel opened the list is empty, and the case passes by getting here without a crash.
    for (const auto& p : panels) EXPECT_FALSE(p);
  }
}

TEST(DashboardDetail, SvgIsWellFormedAndTakesOnlyPaths) {
  // Returns whether the text is well-formed XML and stores the link of an image element in href,
  // which stays untouched if there is no such element.
  auto parse = [](const QByteArray& svg, QString* href) {
    QXmlStreamReader r(svg);
    // The reader also reports its end after an error, so malformed input stops the loop and is
    // told apart by hasError.
    while (!r.atEnd()) {
      r.readNext();
      if (r.isStartElement() && r.name() == QLatin1String("image"))
        *href = r.attributes().value("http://www.w3.org/1999/xlink", "href").toString();
    }
    return !r.hasError();
  };
  QString href;
  // Put in unescaped, this value would close the text element early and leave the real end tag
  // without a partner, which the reader reports as an error.
  EXPECT_TRUE(parse(SensorStatusDetailFrame::frameRateSvgText("</text><script>x</script>"), &href));
  // Quotes around a reference are removed and whatever follows the closing quote is dropped, so no
  // extra attribute gets in. Resource, relative and absolute paths are kept; references with a
  // scheme such as http or javascript give an empty link.
  const struct {
    const char* reference;
    const char* href;
  } cases[] = {
      {"\":/images/fjord.png\" x=\"1\"", ":/images/fjord.png"},
      {":/images/fjord.png", ":/images/fjord.png"},
      {"images/model.png", "images/model.png"},
      {"http://example.invalid/x.png", ""},
      {"javascript:alert(1)", ""},
      {"\"/x.png\" onload=\"evil()\"", "/x.png"},
  };
  for (const auto& c : cases) {
    // Cleared for each row, since parse would leave the previous link in place when it finds no
    // image.
    href.clear();
    EXPECT_TRUE(parse(SensorStatusDetailFrame::modelSvgText(c.reference), &href)) << c.reference;
    EXPECT_EQ(href, c.href) << c.reference;
  }
}

// A sensor-UI plug-in whose driver answers a save on a thread of its own.
class ThreadedSavePlugin : public ScanoraSensorPluginInterface {
 public:
  QString getID() override { return "test"; }
  QWidget* createEdit() override { return new QLabel("edit"); }
  QWidget* createView() override {
    ++views;
    // Qt widgets may be created only on the GUI thread, so each view made elsewhere is counted.
    if (QThread::currentThread() != qApp->thread()) ++offThread;
    return new QLabel("view");
  }
  bool saveEdit(std::function<void(bool, const std::string&)> done) override {
    // done runs on the new thread, and join makes that happen before saveEdit returns. A callback
    // that waited for the calling thread would hang, because that thread is blocked in join.
    std::thread([done] { done(true, "saved"); }).join();
    return true;
  }
  void clearEditForm() override { ++clears; }
  // Atomic because a wrongly placed refresh would count from the other thread.
  std::atomic<int> views{0}, offThread{0}, clears{0};
};

TEST(DashboardDetail, ConfigurationSaveAnsweredOnADriverThreadRefreshesOnTheGuiThread) {
  DashboardHarness h;
  PluginManager host;
  ThreadedSavePlugin plugin;
  // The key must equal the driver name given to the sensor below.
  host.sensorPlugins["TEST_DRIVER"] = &plugin;
  auto s = offlineSensor("00:00:00:00:01:09", "Vista", SensorTypes::ORBIT_VISTA);
  s->setDriver("TEST_DRIVER");
  SensorStatusFrame* tile = h.add(s);
  tile->showDetail();
  SensorStatusDetailFrame* panel = tile->getDetailFrame();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(plugin.views.load(), 1);  // the configuration view of a driver-based model
  // Below the configuration view.
  EXPECT_EQ(panel->form()->sensor_param_group->pos(), QPoint(290, 170));
  EXPECT_FALSE(panel->form()->udp_sensor_config_group->isHidden());
  panel->findChild<QPushButton*>("edit_sensor_config")->click();
  EXPECT_FALSE(panel->findChild<QWidget*>("edit_config_group")->isHidden());
  panel->findChild<QPushButton*>("clear_button")->click();
  EXPECT_EQ(plugin.clears.load(), 1);
  // click runs the connected slots before it returns, so the driver's answer has already come in
  // when the next line is reached.
  panel->findChild<QPushButton*>("save_sensor_config")->click();
  // One view came from opening the panel and one from the save itself. The refresh caused by the
  // answer is not counted yet, as it waits for the GUI thread's event loop, which waitFor then
  // runs to reach 3.
  EXPECT_EQ(plugin.views.load(), 2);
  EXPECT_TRUE(waitFor([&] { return plugin.views.load() == 3; }));  // refreshed after the driver's answer
  EXPECT_EQ(plugin.offThread.load(), 0);
  panel->hide();
}

}  // namespace
