// The alert frame: zone limits per model and version, the sensor selection and the zone-API client against a
// Python stand-in on the sensor's address, the version check, edits kept over reconnections, zone files,
// download and upload, refusals while a field waits for its first zone, and click blocking while drawing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QAbstractNativeEventFilter>
#include <QOpenGLWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMouseEvent>
#include <QWindow>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>
#include <QThread>

#include <vtkInteractorObserver.h>
#include <vtkRenderWindow.h>
#include <vtkRenderWindowInteractor.h>

#include <xcb/xcb.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>

#include <boost/property_tree/json_parser.hpp>

#include "alert_server/alert_messages.h"
#include "alert_server/alert_settings_converter.h"
#include "alert_server/vigil_hw_pin_mapping.h"
#include "bench/zone_detector/zone_document.h"
#include "components/sensor/sensor.h"
#include "components/view/line_edit_extended_signals.h"
#include "components/view/editable_button.h"
#include "platform/logging_manager/log_capture.h"
#include "platform/settings_manager/settings_manager.h"
#include "plugins/alert/panels/add_zone_widget.h"
#include "plugins/alert/panels/alert_control_widget.h"
#include "plugins/alert/alert_frame.h"
#include "plugins/alert/client/zone_reading.h"
#include "plugins/alert/view/alert_polygon.h"
#include "plugins/alert/view/alert_zone.h"
#include "plugins/alert/panels/brellin_evaluation_field_widget.h"
#include "plugins/alert/panels/view_evaluation_zone_widget.h"
#include "plugins/alert/panels/alert_settings_widget.h"
#include "plugins/alert/panels/alert_toolbar_frame.h"
#include "components/view/tests/view_test_util.h"
#include "plugins/alert/tests/alert_test_util.h"
#include "plugins/alert/tests/zone_api_peer.h"
#include "ui_alert_control_widget.h"
#include "ui_alert_settings_widget.h"
#include "zone_detector/hardware_signals.h"

using namespace alert_test;
using detection::ZoneDetector;
using detection::ZoneDetectorSettings;

const ZoneDetectorSettings kDefault{8, 128, 32, 1000};

namespace {

void sameLimits(const ZoneDetectorSettings& s, std::uint32_t fields, std::uint32_t zones, std::uint32_t exclusions) {
  EXPECT_EQ(s.evaluationFieldCount, fields);
  EXPECT_EQ(s.zonesPerEvaluationField, zones);
  EXPECT_EQ(s.maxExclusionZones, exclusions);
}

// Presses `button` in the modal box titled `title` once the frame has let go of its client while the box is
// open (the version check gave up); `clientKept` tells whether the released client still existed then. Boxes
// after it are closed, their texts kept in `then`.
class AnswerOnceReleased {
 public:
  AnswerOnceReleased(const AlertFrame& frame, const QString& title, const QString& button)
      : released(frame.alertClient()) {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this, &frame, title, button] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box && answered && box != answeredBox_) {
        then << box->informativeText();
        box->reject();
        return;
      }
      if (!box || answered || box->windowTitle() != title || frame.alertClient()) return;
      clientKept = !released.isNull();
      answeredBox_ = box;
      for (QAbstractButton* b : box->buttons())
        if (b->text() == button) b->click();
      answered = true;
    });
    timer_.start();
  }
  QPointer<solvane::AlertClient> released;
  bool answered = false;
  bool clientKept = false;
  QStringList then;

 private:
  QTimer timer_;
  QPointer<QMessageBox> answeredBox_;
};

// Hands each modal message box that comes while it lives to `answer`, once.
class EachBox {
 public:
  explicit EachBox(std::function<void(QMessageBox*)> answer) {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [answer] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || box->property("answered").isValid()) return;
      box->setProperty("answered", true);
      answer(box);
    });
    timer_.start();
  }
  void stop() { timer_.stop(); }

 private:
  QTimer timer_;
};

// Counts a report of the frame's zone-API client; the frame, connected first, has taken each one counted.
struct Heard {
  template <class Signal>
  Heard(solvane::AlertClient* client, Signal signal) {
    QObject::connect(client, signal, &scope, [this] { ++count; });
  }
  int count = 0;
  QObject scope;
};

class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveDisplay()) GTEST_SKIP() << "needs a display (run under xvfb-run -a)";
    ASSERT_NO_FATAL_FAILURE(openPage());
  }
  // A new page in place of the one before.
  void openPage() {
    frame = std::make_unique<AlertFrame>(nullptr);
    frame->resize(1200, 800);
    frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
  }
  void TearDown() override {
    frame.reset();
    sensors.clear();
  }

  QSharedPointer<Sensor> makeSensor(const QString& ip, const QString& partNumber, int n) {
    QString mac = QString("00:1B:C5:0A:08:%1").arg(n, 2, 10, QChar('0'));
    QSharedPointer<Sensor> s(
        new Sensor(mac, &network, SensorTypes::CREST, 0, QString("alert %1").arg(n), true, false, ip, ""));
    s->setPartNumber(partNumber);
    // A Fjord of the series that runs the zone software (its part number alone does not tell).
    if (partNumber == "Fjord") s->setEmbeddedSWSupport(Sensor::EMBEDDED_SW_PERCEPTION);
    sensors.insert(mac, s);
    return s;
  }
  // Selects the sensors and clicks the sensor's toolbar button.
  void choose(const QSharedPointer<Sensor>& sensor) {
    frame->sensorsChangedSignal(sensors);
    QPushButton* button = frame->toolbarFrame()->buttons().value(sensor->getMac());
    ASSERT_NE(button, nullptr);
    button->click();
    ASSERT_EQ(frame->currentSensor(), sensor);
  }
  // The peer answers the version request (at once, also one made already); the frame takes the answer.
  void answerVersion(ZoneApiPeer& peer, const std::string& version) {
    peer.answerVersion(version);
    ASSERT_TRUE(waitUntil([&] { return frame->sensorVersion() == QString::fromStdString(version); }));
    takeVersionUpdate();
  }
  // The frame takes a version it received in a queued call, posted by then: delivered now, not after a time that
  // a loaded machine may not give the event loop.
  void takeVersionUpdate() { QCoreApplication::sendPostedEvents(frame.get(), QEvent::MetaCall); }
  // A Crest Span on the peer's address, chosen, its version 2.0 answered and its zone API connected; the
  // configuration the page asks for then to show for editing is `held` (none by default).
  void connectCrestSpan(ZoneApiPeer& peer, const QString& ip, const ZoneDetector* held = nullptr, int n = 1) {
    peer.answerVersion("2.0");
    const int asked = peer.count("RECV RequestZones");
    choose(makeSensor(ip, "Crest Span", n));
    answerVersion(peer, "2.0");
    ASSERT_TRUE(waitUntil([&] { return frame->connectedToServer(); }));
    ASSERT_TRUE(waitUntil([&] { return peer.count("RECV RequestZones") > asked; }));
    const ZoneDetector none(kDefault);
    peer.send("ZoneTopic", treeText(held ? *held : none));
    ASSERT_TRUE(waitUntil([&] { return !frame->zonesRequested(); }));
  }
  QNetworkAccessManager network;
  SensorList sensors;
  std::unique_ptr<AlertFrame> frame;
};

// A zone file (the external document) of the detector.
QString writeZoneFile(const ZoneDetector& detector, const QString& path) {
  solvane::SettingsManager settings;
  detector.save(settings, ZoneDetector::currentAPIVersion());
  solvane::vigil::AlertSettingsConverter::optimizeJson(settings);
  settings.saveJSON(path.toStdString());
  return path;
}

// A configuration with a bit of everything.
std::shared_ptr<ZoneDetector> sampleConfiguration(const ZoneDetectorSettings& limits) {
  auto d = std::make_shared<ZoneDetector>(limits);
  d->setEvaluationField(field("Dock", limits.zonesPerEvaluationField,
                              {rectangleZone("Zone0:0", -1, 2, 1, 4, -2, 1), sectorZone("Zone0:1", -20, 20, 8),
                               polygonZone("Zone0:2", {{2, -2}, {4, -2}, {3, -4}})}),
                        0);
  d->setEvaluationField(field("Gate", limits.zonesPerEvaluationField, {rectangleZone("Zone3:0", 5, 5, 6, 7)}), 3);
  d->appendExclusionZone(rectangleZone("Exclusion Zone 0", -8, -8, -7, -7));
  d->setMinPoints(d->getMinPointsFromSensitivity(7));
  d->setDebounceTime(std::chrono::milliseconds(1500));
  d->setTriggerZone(ZoneDetector::ACTIVE_LOW);
  return d;
}

// Field 0 "Dock" holding rectangles of these names in slots 0, 1, ...
std::shared_ptr<ZoneDetector> namedZones(const std::vector<std::string>& names) {
  std::vector<std::shared_ptr<detection::Zone3dBase>> zones;
  for (std::size_t i = 0; i < names.size(); ++i) zones.push_back(rectangleZone(names[i], 2.0 * i, 0, 2.0 * i + 1, 1));
  auto detector = std::make_shared<ZoneDetector>(kDefault);
  detector->setEvaluationField(field("Dock", 128, zones), 0);
  return detector;
}

}  // namespace


// ------------------------------------------------------------------ zone limits

TEST_F(FrameTest, ZoneLimitsPerModelForVersionTwo) {
  const struct {
    const char* model;
    const char* version;
    std::uint32_t fields, zones, exclusions;
    bool known;
  } cases[] = {{"Crest Span", "2.0", 8, 128, 32, true},  {"Crest Span PWR", "2.0", 8, 128, 32, true},
               {"Crest Lite", "2.0", 16, 128, 32, true}, {"Fjord", "2.0", 16, 8, 8, true},
               {"crest span", "2.0", 8, 128, 32, false}, {"Other", "2.0", 8, 128, 32, false},
               {"Fjord", "1.0", 8, 128, 32, true},       {"Other", "", 8, 128, 32, true}};
  for (const auto& c : cases) {
    bool known = true;
    const auto limits = frame->zoneLimitsFor(c.model, c.version, known);
    sameLimits(limits, c.fields, c.zones, c.exclusions);
    EXPECT_EQ(known, c.known) << c.model << " " << c.version;
  }
}

TEST_F(FrameTest, SelectionKeepsTheSensorsWithZoneSoftware) {
  makeSensor("127.0.8.10", "Crest Span", 1);
  makeSensor("127.0.8.11", "Plain", 2);
  makeSensor("127.0.8.12", "Orbit", 3);
  frame->sensorsChangedSignal(sensors);
  EXPECT_EQ(frame->selectedSensors().size(), 1);
  EXPECT_EQ(frame->toolbarFrame()->buttons().size(), 1);
}

TEST_F(FrameTest, FjordLimitsFollowTheVersion) {
  ZoneApiPeer peer("127.0.8.20", 4142);
  auto fjord = makeSensor("127.0.8.20", "Fjord", 1);
  choose(fjord);
  sameLimits(frame->getZoneDetector()->getSettings(), 8, 128, 32);
  ASSERT_NO_FATAL_FAILURE(answerVersion(peer, "2.0"));
  sameLimits(frame->getZoneDetector()->getSettings(), 16, 8, 8);
  sameLimits(frame->getMonitorZoneDetector()->getSettings(), 16, 8, 8);
  for (const auto& f : frame->getZoneDetector()->getEvaluationFieldArray()) EXPECT_FALSE(f);
  EXPECT_EQ(frame->controlWidget()->sensorVersion(), "2.0");
  ASSERT_NE(frame->alertClient(), nullptr);
  EXPECT_EQ(frame->alertClient()->zoneLimits().evaluationFieldCount, 16u);
}

TEST_F(FrameTest, OtherVersionsKeepTheDefaultLimits) {
  ZoneApiPeer peer("127.0.8.21", 4142);
  auto fjord = makeSensor("127.0.8.21", "Fjord", 1);
  choose(fjord);
  answerVersion(peer, "1.5");
  sameLimits(frame->getZoneDetector()->getSettings(), 8, 128, 32);
}

TEST_F(FrameTest, ReconnectionKeepsUnsavedEdits) {
  QTemporaryDir dir;
  ZoneApiPeer peer("127.0.8.22", 4142);
  auto span = makeSensor("127.0.8.22", "Crest Span", 1);
  choose(span);
  answerVersion(peer, "2.0");
  ASSERT_TRUE(frame->loadZones(writeZoneFile(*sampleConfiguration(kDefault), dir.filePath("zones.json"))));
  frame->startExclusionZone(AlertVisualizer::RectangleZoneType);  // an edit
  frame->visualizer()->stopZoneEditing();
  ASSERT_TRUE(frame->zonesModified());
  const std::string before = treeText(*frame->getZoneDetector());

  // The client reconnects and asks for the version again; the peer answers it.
  ASSERT_NE(frame->alertClient(), nullptr);
  QSignalSpy answered(frame->alertClient(), &solvane::AlertClient::receivedSensorVersion);
  peer.drop();
  ASSERT_TRUE(waitUntil([&] { return peer.count("DOWN") >= 1 && peer.count("UP") >= 2; }));
  ASSERT_TRUE(waitUntil([&] { return peer.count("RECV RequestAPIVersion") >= 2; }));
  ASSERT_TRUE(waitUntil([&] { return answered.count() >= 1; }));
  takeVersionUpdate();
  EXPECT_EQ(treeText(*frame->getZoneDetector()), before);
  EXPECT_TRUE(frame->getZoneDetector()->getEvaluationField(3));
}

TEST_F(FrameTest, NewLimitsAskBeforeDroppingUnsavedEdits) {
  QTemporaryDir dir;
  ZoneApiPeer peer("127.0.8.23", 4142);
  auto fjord = makeSensor("127.0.8.23", "Fjord", 1);
  choose(fjord);
  ASSERT_TRUE(frame->loadZones(writeZoneFile(*sampleConfiguration(kDefault), dir.filePath("zones.json"))));
  ASSERT_TRUE(frame->zonesModified());
  {
    BoxAnswerer answer("No");
    answerVersion(peer, "2.0");
    ASSERT_TRUE(waitUntil([&] { return answer.seen.count >= 1; }));
    EXPECT_EQ(answer.seen.title, "Current configuration will be lost");
    EXPECT_TRUE(frame->getZoneDetector()->getEvaluationField(3));  // kept, with its limits
    sameLimits(frame->getZoneDetector()->getSettings(), 8, 128, 32);
    sameLimits(frame->getMonitorZoneDetector()->getSettings(), 16, 8, 8);
  }
}

// A sensor chosen just as the version check of the one before runs out keeps its own check: the earlier
// check's next step does not release it.
TEST_F(FrameTest, ASensorChosenAsTheEarlierVersionCheckRunsOutKeepsItsOwnCheck) {
  auto first = makeSensor("127.0.8.40", "Crest Span", 1);
  auto second = makeSensor("127.0.8.41", "Crest Span", 2);
  choose(first);
  QTimer* timeout = nullptr;  // the check's 5 s
  for (QTimer* t : frame->findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly))
    if (t->isSingleShot() && t->interval() == 5000) timeout = t;
  ASSERT_NE(timeout, nullptr);
  ASSERT_TRUE(waitUntil([&] { return timeout->isActive(); }));
  timeout->stop();  // the first sensor's time is over; its next step would release it
  frame->toolbarFrame()->buttons().value(second->getMac())->click();
  ASSERT_EQ(frame->currentSensor(), second);
  ASSERT_TRUE(waitUntil([&] { return timeout->isActive() || !frame->currentSensor(); }));  // the second's check
  EXPECT_EQ(frame->currentSensor(), second);
}

// Choosing another sensor lets the first one's zone client go, and its connection with it: until the new sensor's
// server answers, the page is not connected and its server controls are off.
TEST_F(FrameTest, ChoosingAnotherSensorLeavesThePageUnconnectedUntilItsServerAnswers) {
  ZoneApiPeer peer("127.0.8.50", 4142);
  connectCrestSpan(peer, "127.0.8.50");
  QSignalSpy connected(frame.get(), &AlertFrame::serverConnected);
  choose(makeSensor("127.0.8.51", "Crest Span", 2));  // nothing listens there
  EXPECT_FALSE(frame->connectedToServer());
  ASSERT_FALSE(connected.isEmpty());
  EXPECT_FALSE(connected.last().at(0).toBool());
  auto* upload = frame->findChild<QPushButton*>(QStringLiteral("upload_PB"));
  ASSERT_NE(upload, nullptr);
  EXPECT_FALSE(upload->isEnabled());
}

// The current sensor let go without the user choosing another (it left the selection, as a switch of the 3-D view
// to a recording takes every sensor from the pages, or its version check failed), with zones edited and neither
// saved nor uploaded: the client goes, the zones stay with the limits they were made for, and the close asks about
// them. Showing the page again chooses no sensor by itself; choosing the sensor asks first, also about edits without
// an evaluation field; "No" keeps them.
TEST_F(FrameTest, ASensorLetGoLeavesTheEditsAndChoosingOneAsksFirst) {
  const struct {
    const char* how;
    const char* ip;
    int n;
  } cases[] = {{"left the selection", "127.0.8.126", 26}, {"its version check failed", "127.0.8.127", 27}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    ASSERT_NO_FATAL_FAILURE(openPage());
    sensors.clear();
    ZoneApiPeer peer(c.ip, 4142);
    peer.answerVersion("2.0");
    auto fjord = makeSensor(c.ip, "Fjord", c.n);
    ASSERT_NO_FATAL_FAILURE(choose(fjord));
    ASSERT_NO_FATAL_FAILURE(answerVersion(peer, "2.0"));
    ASSERT_TRUE(waitUntil([&] { return frame->connectedToServer() && peer.count("RECV RequestZones") > 0; }));
    peer.send("ZoneTopic", treeText(ZoneDetector(ZoneDetectorSettings{16, 8, 8, 1000})));
    ASSERT_TRUE(waitUntil([&] { return !frame->zonesRequested(); }));
    ASSERT_FALSE(frame->hasUnsavedZones());
    frame->getZoneDetector()->appendExclusionZone(rectangleZone("Exclusion Zone 0", -8, -8, -7, -7));
    ASSERT_TRUE(frame->hasUnsavedZones());
    const std::string edited = treeText(*frame->getZoneDetector());

    if (QString(c.how) == "left the selection")
      frame->sensorsChangedSignal(SensorList());
    else
      frame->toolbarFrame()->releaseCurrentSensor();
    EXPECT_EQ(frame->currentSensor(), nullptr);
    EXPECT_EQ(frame->alertClient(), nullptr);
    EXPECT_FALSE(frame->connectedToServer());
    EXPECT_EQ(treeText(*frame->getZoneDetector()), edited);
    sameLimits(frame->getZoneDetector()->getSettings(), 16, 8, 8);
    EXPECT_TRUE(frame->hasUnsavedZones());

    frame->sensorsChangedSignal(sensors);
    QPushButton* button = frame->toolbarFrame()->buttons().value(fjord->getMac());
    ASSERT_NE(button, nullptr);
    {
      // The page shown again (as after the switch back to LIVE, which gives the sensor back) chooses no sensor by
      // itself: that would ask about the edits unprompted.
      BoxAnswerer answer("No");
      frame->hide();
      frame->show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
      EXPECT_EQ(answer.seen.count, 0) << qPrintable(answer.seen.title);
      EXPECT_FALSE(button->isChecked());
    }
    EXPECT_EQ(frame->currentSensor(), nullptr);
    EXPECT_EQ(treeText(*frame->getZoneDetector()), edited);
    {
      BoxAnswerer answer("No");
      button->click();
      EXPECT_EQ(answer.seen.title, "Current configuration will be lost");
    }
    EXPECT_EQ(frame->currentSensor(), nullptr);
    EXPECT_EQ(treeText(*frame->getZoneDetector()), edited);
    {
      BoxAnswerer answer("Ok");
      button->click();
      EXPECT_EQ(answer.seen.count, 1);
    }
    EXPECT_EQ(frame->currentSensor(), fjord);
    EXPECT_TRUE(frame->getZoneDetector()->getExclusionZoneVector().empty());
  }
}

// The sensor let go while its version check runs (it left the selection, as a switch of the 3-D view to a
// recording takes it): the check's box, whose Ok only the check's end enables, goes with it.
TEST_F(FrameTest, TheVersionChecksBoxGoesWithTheSensorLetGoDuringTheCheck) {
  ZoneApiPeer peer("127.0.8.131", 4142);  // answers no version
  choose(makeSensor("127.0.8.131", "Crest Span", 31));
  ASSERT_TRUE(waitUntil([&] { return frame->versionPopup().isVisible(); }));
  frame->sensorsChangedSignal(SensorList());
  EXPECT_EQ(frame->currentSensor(), nullptr);
  EXPECT_FALSE(frame->versionPopup().isVisible());
}

// An upload meeting a sensor let go with the edits kept (it left the selection, as a switch of the 3-D view to a
// recording takes it): the upload's question or the close's question answered Upload after the sensor went, or the
// sensor gone with an upload awaiting its answer. Nothing goes to any sensor then, the user is told, the zones stay
// on the page as not saved, and the viewer stays.
TEST_F(FrameTest, AnUploadMeetingASensorLetGoSendsNothingAndSaysSo) {
  const struct {
    const char* how;
    const char* ip;
    int n;
  } cases[] = {{"upload question", "127.0.8.128", 28}, {"close question", "127.0.8.129", 29},
               {"awaiting the answer", "127.0.8.130", 30}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    const QString how = c.how;
    ASSERT_NO_FATAL_FAILURE(openPage());
    sensors.clear();
    ZoneApiPeer peer(c.ip, 4142);
    ASSERT_NO_FATAL_FAILURE(connectCrestSpan(peer, c.ip, nullptr, c.n));
    frame->getZoneDetector()->appendExclusionZone(rectangleZone("Exclusion Zone 0", -8, -8, -7, -7));
    const std::string edited = treeText(*frame->getZoneDetector());
    const QString sensor = QString("alert %1 (%2, port 4142)").arg(c.n).arg(c.ip);
    const auto letGo = [this] { frame->sensorsChangedSignal(SensorList()); };

    // The question asked about the sensor is answered once it has gone; what comes after is seen.
    QStringList seen;
    EachBox answering([&](QMessageBox* box) {
      seen << box->windowTitle() + ": " + (box->informativeText().isEmpty() ? box->text() : box->informativeText());
      if (seen.size() == 1 && how != "awaiting the answer") letGo();
      for (QAbstractButton* b : box->buttons())
        if (b->text() == "Ok" || b->objectName() == "close_upload") b->click();
    });
    bool closing = false;
    if (how == "upload question") {
      frame->uploadZones();
    } else if (how == "close question") {
      closing = frame->confirmClose();
    } else {
      frame->uploadZones();
      ASSERT_TRUE(waitUntil([&] { return !peer.lastPayload("ZoneTopic").isEmpty(); }));
      letGo();
    }
    answering.stop();
    EXPECT_FALSE(closing);
    EXPECT_EQ(frame->alertClient(), nullptr);
    if (how != "awaiting the answer") {
      EXPECT_TRUE(peer.lastPayload("ZoneTopic").isEmpty());
      ASSERT_EQ(seen.size(), 2) << qPrintable(seen.join('\n'));
      EXPECT_EQ(seen[1], "Upload Zone Configuration: Nothing was sent: the page let go of " + sensor +
                             " while the question was open. The zones on the page stay as they are.");
    } else {
      QMessageBox* note = frame->findChild<QMessageBox*>("upload_note");
      ASSERT_TRUE(note && note->isVisible());
      EXPECT_TRUE(note->text().startsWith("The page let go of " + sensor + " before it confirmed"))
          << qPrintable(note->text());
    }
    EXPECT_EQ(treeText(*frame->getZoneDetector()), edited);
    EXPECT_TRUE(frame->hasUnsavedZones());
  }
}

// The version check gives up (no answer within its 5 s) while a box of the exchange is open: the download
// question answered Ok afterwards sends nothing, and the box of a refused configuration, shown while the
// client's report is handled, closes with the released client still there; it goes once the report is done.
TEST_F(FrameTest, VersionCheckGivingUpWhileABoxIsOpen) {
  {
    SCOPED_TRACE("download question");
    ZoneApiPeer peer("127.0.8.26", 4142);
    choose(makeSensor("127.0.8.26", "Crest Span", 1));
    ASSERT_TRUE(waitUntil([&] { return frame->connectedToServer(); }));
    AnswerOnceReleased answer(*frame, "Download Zone Configuration", "Ok");
    frame->downloadZones();  // choosing a sensor counts as a modification: asked first
    EXPECT_TRUE(answer.answered);
    EXPECT_EQ(answer.then, QStringList{"Nothing was sent: the page let go of alert 1 (127.0.8.26, port 4142) while the "
                                       "question was open. The zones on the page stay as they are."});
    EXPECT_EQ(frame->alertClient(), nullptr);
    EXPECT_FALSE(frame->zonesRequested());
    EXPECT_EQ(peer.count("RECV RequestZones"), 0);
  }
  {
    SCOPED_TRACE("refused configuration");
    ZoneApiPeer peer("127.0.8.27", 4142);
    choose(makeSensor("127.0.8.27", "Crest Span", 2));
    ASSERT_TRUE(waitUntil([&] { return frame->connectedToServer(); }));
    {
      BoxAnswerer ok("Ok");
      frame->downloadZones();
    }
    ASSERT_TRUE(peer.waitFor("RECV RequestZones"));
    AnswerOnceReleased answer(*frame, "Download Zone Configuration", "Ok");
    peer.send("ZoneTopic", "{");
    ASSERT_TRUE(waitUntil([&] { return answer.answered; }));
    EXPECT_TRUE(answer.clientKept);
    EXPECT_EQ(frame->alertClient(), nullptr);
    EXPECT_TRUE(waitUntil([&] { return answer.released.isNull(); }));
    EXPECT_TRUE(peer.waitFor("DOWN"));
  }
}

// ------------------------------------------------------------------ zone files

TEST_F(FrameTest, ZoneFileSavedAndOpenedAgainGivesAnEqualDetector) {
  QTemporaryDir dir;
  const auto original = sampleConfiguration(kDefault);
  ASSERT_TRUE(frame->loadZones(writeZoneFile(*original, dir.filePath("first.json"))));
  EXPECT_EQ(treeText(*frame->getZoneDetector()), treeText(*original));
  ASSERT_TRUE(frame->saveZones(dir.filePath("second.json")));
  EXPECT_FALSE(frame->zonesModified());

  boost::property_tree::ptree document;
  boost::property_tree::read_json(dir.filePath("second.json").toStdString(), document);
  EXPECT_TRUE(document.get_child_optional("Settings.ZoneDetector.EvaluationFields"));  // the external form
  EXPECT_FALSE(QDir(dir.path()).entryList(QDir::Files).join(",").contains(".tmp"));

  AlertFrame other(nullptr);
  ASSERT_TRUE(other.loadZones(dir.filePath("second.json")));
  EXPECT_EQ(treeText(*other.getZoneDetector()), treeText(*original));
  EXPECT_EQ(other.visualizer()->zoneDetector(), other.getZoneDetector());
  EXPECT_EQ(other.controlWidget()->fieldIndexPairs().size(), 2);
}

// A file the page saves opens again, at 200 zones, at the 663 of the largest upload (saved indented, they took
// 707 kB and 2.3 MB, past the limit of a settings file), at 780 (a JSON API upload of 503 kB) and at the 1024 of a
// whole detector; one entry a size, so that these long loads spread over the program's shards.
class ManyZonesFile : public FrameTest, public ::testing::WithParamInterface<int> {};

TEST_P(ManyZonesFile, SavedByThePageOpensAgain) {
  QTemporaryDir dir;
  {
    const int zones = GetParam();
    BoxAnswerer answer;  // a refusal is a failure, not a box left open
    auto original = std::make_shared<ZoneDetector>(kDefault);
    {
      solvane::SettingsManager settings;
      std::istringstream in(scanora::bench::zoneDocument(zones));
      ASSERT_TRUE(settings.loadStream(in, solvane::SettingsManager::JSON));
      original->load(settings);
    }
    ASSERT_TRUE(frame->loadZones(writeZoneFile(*original, dir.filePath("first.json"))));
    ASSERT_TRUE(frame->saveZones(dir.filePath("second.json")));
    if (zones == 780)  // a document the JSON API takes; its re-written text is past 512 000 bytes
      EXPECT_LE(QFileInfo(dir.filePath("second.json")).size(), qint64(solvane::vigil::kMaxRequestBytes));
    AlertFrame other(nullptr);
    ASSERT_TRUE(other.loadZones(dir.filePath("second.json")));
    EXPECT_EQ(treeText(*other.getZoneDetector()), treeText(*original));
    EXPECT_EQ(answer.seen.count, 0) << qPrintable(answer.seen.text);
  }
}
INSTANTIATE_TEST_SUITE_P(FrameTest, ManyZonesFile, ::testing::Values(200, 663, 780, 1024));

TEST_F(FrameTest, RefusedFilesChangeNothing) {
  QTemporaryDir dir;
  ASSERT_TRUE(frame->loadZones(writeZoneFile(*sampleConfiguration(kDefault), dir.filePath("good.json"))));
  const std::string before = treeText(*frame->getZoneDetector());

  ZoneDetector wide(ZoneDetectorSettings{16, 128, 32, 1000});
  wide.setEvaluationField(field("Far", 128, {rectangleZone("z", 0, 0, 1, 1)}), 12);
  QFile garbage(dir.filePath("garbage.json"));
  ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
  garbage.write("{ not json");
  garbage.close();
  QFile huge(dir.filePath("huge.json"));  // refused by its size, before it is parsed
  ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
  huge.write("{\"Settings\":\"");
  huge.write(QByteArray(1100000, 'x'));
  huge.write("\"}");
  huge.close();
  const QString files[] = {writeZoneFile(wide, dir.filePath("wide.json")), dir.filePath("garbage.json"),
                           dir.filePath("missing.json"), dir.filePath("huge.json")};
  for (const QString& file : files) {
    BoxAnswerer answer;
    EXPECT_FALSE(frame->loadZones(file)) << qPrintable(file);
    pump(30);
    EXPECT_EQ(answer.seen.title, "Load File Failed") << qPrintable(file);
    EXPECT_EQ(answer.seen.icon, QMessageBox::Critical);
    EXPECT_FALSE(answer.seen.text.isEmpty());
    EXPECT_EQ(treeText(*frame->getZoneDetector()), before);
  }

  BoxAnswerer answer;
  frame->startExclusionZone(AlertVisualizer::PolygonZoneType);
  frame->visualizer()->stopZoneEditing();
  ASSERT_TRUE(frame->zonesModified());
  EXPECT_FALSE(frame->saveZones(dir.path()));  // a directory stands there: nothing replaces it
  pump(30);
  EXPECT_EQ(answer.seen.title, "Save File Failed");
  EXPECT_TRUE(frame->zonesModified());
  EXPECT_TRUE(QFileInfo(dir.path()).isDir());
}

TEST_F(FrameTest, SavingOverAFileAsksAndNoShowsTheDialogAgain) {
  QTemporaryDir dir;
  const QString existing = writeZoneFile(*sampleConfiguration(kDefault), dir.filePath("zones.json"));
  QFile(existing).resize(5);
  BoxAnswerer answer("No");
  answerFileDialogs({existing, QString()});  // the second dialog is cancelled
  frame->saveZoneFile();
  EXPECT_EQ(answer.seen.text, "The selected file is already exist. Do you want to replace?");
  EXPECT_EQ(QFileInfo(existing).size(), 5);  // nothing saved
}

// ------------------------------------------------------------------ exchange with the sensor

TEST_F(FrameTest, DownloadAsksOnlyAfterEditsAndIgnoresUnrequestedConfigurations) {
  ZoneApiPeer peer("127.0.8.24", 4142);
  ASSERT_NO_FATAL_FAILURE(connectCrestSpan(peer, "127.0.8.24"));
  const auto sent = sampleConfiguration(kDefault);

  {  // not asked for: ignored in configure mode, once the client has handed it to the page
    const Heard heard(frame->alertClient(), &solvane::AlertClient::receivedZones);
    peer.send("ZoneTopic", treeText(*sent));
    ASSERT_TRUE(waitUntil([&] { return heard.count == 1; }));
  }
  EXPECT_FALSE(frame->getZoneDetector()->getEvaluationField(3));

  {  // modified (choosing a sensor counts): asked first; Cancel sends nothing
    BoxAnswerer answer("Cancel");
    const int requests = peer.count("RECV RequestZones");
    frame->downloadZones();
    pump(100);
    EXPECT_EQ(answer.seen.title, "Download Zone Configuration");
    EXPECT_EQ(peer.count("RECV RequestZones"), requests);
  }
  {
    BoxAnswerer answer("Ok");
    frame->downloadZones();
    ASSERT_TRUE(peer.waitFor("RECV RequestZones"));
    EXPECT_TRUE(frame->zonesRequested());
  }
  peer.send("ZoneTopic", treeText(*sent));
  ASSERT_TRUE(waitUntil([&] { return frame->getZoneDetector()->getEvaluationField(3) != nullptr; }));
  EXPECT_EQ(treeText(*frame->getZoneDetector()), treeText(*sent));
  EXPECT_EQ(frame->controlWidget()->fieldIndexPairs().size(), 2);

  {  // upload: asked, then sent as the internal tree
    BoxAnswerer answer("Ok");
    frame->uploadZones();
    EXPECT_EQ(answer.seen.title, "Upload Zone Configuration");
    ASSERT_TRUE(waitUntil([&] { return !peer.lastPayload("ZoneTopic").isEmpty(); }));
    EXPECT_TRUE(peer.lastPayload("ZoneTopic").contains("\"EvaluationField\""));
  }

  // Violations count in monitor mode only, and only for a field of the monitored configuration.
  const Heard violations(frame->alertClient(), &solvane::AlertClient::receivedViolations);
  peer.send("ViolationsTopic", "0,1");
  ASSERT_TRUE(waitUntil([&] { return violations.count == 1; }));
  EXPECT_EQ(frame->toolbarInfo()->evaluationFieldIndex, -1);
  frame->toolbarInfo()->displayMode = ToolbarZoneSensorInfo::MonitorMode;
  frame->onDisplayModeChanged();
  peer.send("ViolationsTopic", "20,1");
  ASSERT_TRUE(waitUntil([&] { return violations.count == 2; }));
  EXPECT_EQ(frame->toolbarInfo()->evaluationFieldIndex, -1);
  peer.send("ViolationsTopic", "3,1");
  ASSERT_TRUE(waitUntil([&] { return frame->toolbarInfo()->evaluationFieldIndex == 3; }));
}

TEST_F(FrameTest, WithoutAnAnswerThePopupAnimatesThenReportsANetworkError) {
  ZoneApiPeer peer("127.0.8.25", 4142);
  auto span = makeSensor("127.0.8.25", "Crest Span", 1);
  choose(span);
  // The popup's texts until the check gives up.
  QStringList texts;
  EXPECT_TRUE(waitUntil([&] {
    const QString text = frame->versionPopup().informativeText();
    if (texts.isEmpty() || texts.last() != text) texts << text;
    return text == "Network error or unsupported Arventa Sense version";
  }));
  EXPECT_TRUE(texts.contains("Checking Arventa Sense version on sensor."));
  EXPECT_TRUE(texts.contains("Checking Arventa Sense version on sensor.."));
  EXPECT_TRUE(texts.contains("Checking Arventa Sense version on sensor..."));
  EXPECT_EQ(texts.last(), "Network error or unsupported Arventa Sense version");
  EXPECT_FALSE(frame->currentSensor());  // its button was clicked once: no sensor now
  EXPECT_TRUE(frame->versionPopup().isVisible());  // the failure told stays for the user to close
  frame->versionPopup().hide();
}

TEST_F(FrameTest, AnAddressThatDoesNotResolveIsAMessage) {
  BoxAnswerer answer;
  frame->configureAlertClient("sensor.invalid");
  pump(50);
  EXPECT_EQ(answer.seen.title, "Sensor Connection Failed");
  ASSERT_TRUE(frame->alertClient());
  EXPECT_FALSE(frame->alertClient()->isValid());
}

// ------------------------------------------------------------------ adding a zone

TEST_F(FrameTest, FileAndSensorOperationsWaitForTheFirstZone) {
  QSignalSpy loaded(frame.get(), &AlertFrame::sensitivityLoaded);
  emit frame->controlWidget()->evaluationFieldStarted();
  ASSERT_TRUE(frame->evaluationFieldInProgress());
  ASSERT_TRUE(frame->controlWidget()->isProcessingEvaluationField());
  for (auto operation :
       {&AlertFrame::openZoneFile, &AlertFrame::saveZoneFile, &AlertFrame::downloadZones, &AlertFrame::uploadZones}) {
    BoxAnswerer answer;
    (frame.get()->*operation)();
    pump(30);
    EXPECT_EQ(answer.seen.title, "Warning");
    EXPECT_EQ(answer.seen.text, "This operation is unavailable while adding a zone.");
    EXPECT_EQ(answer.seen.buttons, QStringList{"Ok"});  // as the page's other boxes read
  }
  EXPECT_EQ(loaded.count(), 0);
}

TEST_F(FrameTest, DeletingTheLastZoneOfAFieldWaitsForANewOne) {
  QTemporaryDir dir;
  ASSERT_TRUE(frame->loadZones(writeZoneFile(*sampleConfiguration(kDefault), dir.filePath("z.json"))));
  emit frame->controlWidget()->totalZonesParEvaluationField(3, 1);
  frame->deleteEvaluationFieldZone(3, 0);
  EXPECT_TRUE(frame->evaluationFieldInProgress());
  EXPECT_TRUE(frame->controlWidget()->isProcessingEvaluationField());
  EXPECT_FALSE(frame->getZoneDetector()->getZone(3, 0));
}

// A field added through the add row on screen comes up open on its add-zone row, the field chosen, after the
// sensor's own (empty) configuration was taken as on a fresh page: the rows the configuration replaced are neither
// on screen nor heard by the panel, also before their deferred deletion. A click on the new row while it waits
// for its first zone is refused with a warning and leaves it open.
TEST_F(FrameTest, AFieldAddedComesUpOpenAlsoAfterATakenConfiguration) {
  ZoneApiPeer peer("127.0.8.75", 4142);
  for (const bool taken : {false, true}) {
    SCOPED_TRACE(taken ? "after a taken configuration" : "a fresh page");
    if (taken) {
      ASSERT_NO_FATAL_FAILURE(openPage());
      ASSERT_NO_FATAL_FAILURE(connectCrestSpan(peer, "127.0.8.75"));
    }
    AlertControlWidget* panel = frame->controlWidget();
    // What the user sees: the add row on screen.
    BrellinEvaluationFieldWidget* add = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      for (auto* row : frame->findChildren<BrellinEvaluationFieldWidget*>())
        if (!row->hasField() && row->isVisible()) add = row;
      return add != nullptr;
    }));
    const int code = add->fieldIndex();
    add->actionButton()->click();
    BrellinEvaluationFieldWidget* made = nullptr;
    for (auto* row : panel->fieldRows())
      if (row->hasField() && row->fieldIndex() == code) made = row;
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->expanded);
    AddZoneWidget* addZone = made->addRows().empty() ? nullptr : made->addRows().front();
    ASSERT_NE(addZone, nullptr);
    EXPECT_TRUE(addZone->isVisibleTo(made));
    EXPECT_EQ(panel->selected_field_, code);
    EXPECT_TRUE(frame->evaluationFieldInProgress());
    ASSERT_TRUE(waitUntil([&] { return made->isVisible() && addZone->isVisible(); }));
    frame->grab().save(artefact(taken ? "alert_field_added_after_taken.png" : "alert_field_added_fresh.png"));

    BoxAnswerer answer;
    made->actionButton()->click();
    EXPECT_EQ(answer.seen.text, "This operation is unavailable while adding a zone.");
    EXPECT_TRUE(made->expanded);
  }
}

TEST_F(FrameTest, ClicksAreBlockedWhileAZoneIsDrawn) {
  auto* allowed = new QPushButton("rect", frame->toolbarFrame());
  allowed->setObjectName("config_rect_info");
  auto* other = new QPushButton("other", frame->toolbarFrame());
  allowed->show();
  other->show();
  frame->registerClickableWidgets(frame->toolbarFrame());
  QSignalSpy allowedPressed(allowed, &QPushButton::pressed);
  QSignalSpy otherPressed(other, &QPushButton::pressed);
  emit frame->controlWidget()->drawZoneStarted();
  ASSERT_FALSE(frame->clicksEnabled());
  BoxAnswerer answer;
  QTest::mousePress(allowed, Qt::LeftButton);
  QTest::mousePress(other, Qt::LeftButton);
  pump(50);
  EXPECT_EQ(allowedPressed.count(), 1);
  EXPECT_EQ(otherPressed.count(), 0);
  EXPECT_EQ(answer.seen.text, "This operation is unavailable while adding a zone.");
  frame->evaluationFieldZoneCreated(nullptr);
  EXPECT_TRUE(frame->clicksEnabled());
  QTest::mousePress(other, Qt::LeftButton);
  EXPECT_EQ(otherPressed.count(), 1);
}

TEST_F(FrameTest, MonitorModeWithoutASensorHidesThePanel) {
  const auto edited = frame->getZoneDetector();
  frame->toolbarInfo()->displayMode = ToolbarZoneSensorInfo::MonitorMode;
  frame->onDisplayModeChanged();
  EXPECT_FALSE(frame->controlWidget()->isVisible());
  EXPECT_EQ(frame->visualizer()->zoneDetector(), edited);
  EXPECT_FALSE(frame->visualizer()->liveDetectionEnabled());
  EXPECT_EQ(frame->toolbarInfo()->displayGroupLabel, ToolbarZoneSensorInfo::MonitorLabel);
  frame->toolbarInfo()->displayMode = ToolbarZoneSensorInfo::ConfigureMode;
  frame->onDisplayModeChanged();
  EXPECT_TRUE(frame->controlWidget()->isVisible());
  EXPECT_TRUE(frame->visualizer()->liveDetectionEnabled());
}

TEST_F(FrameTest, DetectorSettingsFromThePanel) {
  frame->triggerZoneValueUpdated("Active Low");
  EXPECT_EQ(frame->getZoneDetector()->getTriggerZone(), ZoneDetector::ACTIVE_LOW);
  frame->triggerZoneValueUpdated("Active High");
  EXPECT_EQ(frame->getZoneDetector()->getTriggerZone(), ZoneDetector::ACTIVE_HIGH);
  frame->sensitivityUpdated(7);
  EXPECT_EQ(frame->getZoneDetector()->getMinPoints(), 4);
  frame->debounceTimeUpdated(1.2346);
  EXPECT_EQ(frame->getZoneDetector()->getDebounceTime().count(), 1235);
}

TEST_F(FrameTest, FjordSensorsTurnTheViewLikeThePointCloudView) {
  AlertVisualizer* view = frame->visualizer();
  QSignalSpy topView(view, &AlertVisualizer::setTopView);
  auto styleName = [&] {
    return std::string(view->renderWindow()->GetInteractor()->GetInteractorStyle()->GetClassName());
  };
  emit frame->sendSelectedSensorType("Fjord");
  EXPECT_EQ(styleName(), "vtkScanoraInteractorStyle");
  emit frame->sendSelectedSensorType("Crest Span");
  EXPECT_EQ(styleName(), "AlertInteractorStyle");
  emit frame->sendSelectedSensorType("");
  EXPECT_EQ(styleName(), "AlertInteractorStyle");
  EXPECT_EQ(topView.count(), 3);
  EXPECT_EQ(topView.last().at(0).toInt(), -1);
}

TEST_F(FrameTest, ResetTopViewOnlyForFjord) {
  frame->visualizer()->setDefaultTopView(10, true);
  emit frame->controlWidget()->resetTopViewVisualizer();  // no Fjord sensor: nothing
  EXPECT_EQ(frame->visualizer()->gridCellSize(), 10);
  EXPECT_EQ(frame->toolbarInfo()->gridCellSize, 10);  // shared with the toolbar
}

// ------------------------------------------------------------------ output pins of moved and received zones

namespace {
// x of the first corner of the rectangle in a slot of field 0 of the detector, or NaN when the slot is empty.
double cornerX(const ZoneDetector& d, int slot) {
  const auto zone = d.getZone(0, slot);
  if (!zone) return std::nan("");
  std::vector<detection::Point> corners;
  double yaw = 0;
  static_cast<detection::Rectangle*>(zone->zone2d.get())->getRectangle(corners, yaw);
  return corners[0].x();
}
}  // namespace

TEST_F(FrameTest, PinsMoveWithTheirZonesWhenAZoneIsDeleted) {
  // Zones in the slots of field 0 (zone s has its corner at x = 10 s and drives pin s mod 3); one is deleted.
  struct Case {
    std::vector<int> filled;
    int deleted;
    std::vector<int> cornerAfter;  // per slot 0..4: the former slot now there (-1: empty)
  } cases[] = {
      {{0, 1, 2}, 1, {0, 2, -1, -1, -1}},     // the middle one: the last moves down
      {{0, 1, 3}, 0, {1, -1, -1, 3, -1}},     // a gap stops the move: slot 3 keeps its zone
      {{0, 1, 2}, 2, {0, 1, -1, -1, -1}},     // the last one: nothing moves
      {{0, 1, 2, 3}, 0, {1, 2, 3, -1, -1}},   // the first one: all move down
  };
  QTemporaryDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "deleting slot " << c.deleted << " of " << c.filled.size());
    ZoneDetector written(kDefault);
    written.setEvaluationField(field("Dock", kDefault.zonesPerEvaluationField, {}), 0);
    for (int s : c.filled)
      written.setZone(rectangleZone("Zone0:" + std::to_string(s), 10 * s, 0, 10 * s + 1, 1), 0, s);
    ASSERT_TRUE(frame->loadZones(writeZoneFile(written, dir.filePath("pins.json"))));
    frame->visualizer()->setEvaluationIndex(-1);
    frame->selectActiveEvaluationField(0);  // the view shows the field's zones
    ASSERT_TRUE(frame->visualizer()->zones()[0][std::size_t(c.filled.back())]);
    AlertControlWidget* panel = frame->controlWidget();
    panel->hardwarePinInstanceInitialization();
    auto pins = panel->pinMappings();
    ASSERT_NE(pins, nullptr);
    for (int s = 0; s < 5; ++s) pins->set(0, s, -1);
    for (int s : c.filled) pins->set(0, s, s % 3);

    BrellinEvaluationFieldWidget* row = nullptr;
    for (auto* r : panel->fieldRows())
      if (r->hasField() && r->fieldIndex() == 0) row = r;
    ASSERT_NE(row, nullptr);
    emit row->brellinDeleteZone(0, c.deleted);

    const ZoneDetector& d = *frame->getZoneDetector();
    for (int s = 0; s < 5; ++s) {
      const int from = c.cornerAfter[std::size_t(s)];
      const auto shape = frame->visualizer()->zones()[0][std::size_t(s)];
      if (from < 0) {
        EXPECT_FALSE(d.getZone(0, s)) << "slot " << s;
        EXPECT_FALSE(shape) << "slot " << s;
        EXPECT_EQ(pins->at(0, s), -1) << "slot " << s;
        continue;
      }
      EXPECT_DOUBLE_EQ(cornerX(d, s), 10.0 * from) << "slot " << s;
      EXPECT_EQ(pins->at(0, s), from % 3) << "slot " << s;  // the pin went with its zone
      ASSERT_TRUE(shape) << "slot " << s;
      EXPECT_EQ(shape->zone_index_, s);
      EXPECT_EQ(shape->name_, QString("Zone0:%1").arg(s));
    }
  }
}

TEST_F(FrameTest, OnlyTheConfigurationThePageTakesWritesItsPins) {
  ZoneApiPeer peer("127.0.8.36", 4142);
  ASSERT_NO_FATAL_FAILURE(connectCrestSpan(peer, "127.0.8.36"));
  auto pins = frame->controlWidget()->pinMappings();
  ASSERT_NE(pins, nullptr);

  // The sensor's configuration carries pin 2 for zone 0:1 and pin 1 for zone 3:0.
  const auto sent = sampleConfiguration(kDefault);
  pins->set(0, 1, 2);
  pins->set(3, 0, 1);
  const std::string text = treeText(*sent);
  ASSERT_NE(text.find("\"pin\""), std::string::npos) << text;
  pins->set(0, 1, -1);
  pins->set(3, 0, -1);

  struct Ignored {
    const char* what;
    bool monitor;
  } ignored[] = {{"an unsolicited broadcast in configure mode", false}, {"the configuration monitor mode shows", true}};
  for (const Ignored& c : ignored) {
    SCOPED_TRACE(c.what);
    if (c.monitor) {
      frame->toolbarInfo()->displayMode = ToolbarZoneSensorInfo::MonitorMode;
      frame->onDisplayModeChanged();
      ASSERT_TRUE(peer.waitFor("RECV RequestZones"));
    }
    const Heard heard(frame->alertClient(), &solvane::AlertClient::receivedZones);
    peer.send("ZoneTopic", text);
    ASSERT_TRUE(waitUntil([&] { return heard.count == 1; }));
    if (c.monitor) EXPECT_TRUE(frame->getMonitorZoneDetector()->getEvaluationField(3));
    EXPECT_EQ(pins->at(0, 1), -1);
    EXPECT_EQ(pins->at(3, 0), -1);
    EXPECT_FALSE(frame->getZoneDetector()->getEvaluationField(3));
  }
  frame->toolbarInfo()->displayMode = ToolbarZoneSensorInfo::ConfigureMode;
  frame->onDisplayModeChanged();

  // A download the user asked for is taken, with its pins.
  {
    BoxAnswerer answer("Ok");
    frame->downloadZones();
  }
  ASSERT_TRUE(frame->zonesRequested());
  peer.send("ZoneTopic", text);
  ASSERT_TRUE(waitUntil([&] { return frame->getZoneDetector()->getEvaluationField(3) != nullptr; }));
  EXPECT_EQ(frame->controlWidget()->pinMappings()->at(0, 1), 2);
  EXPECT_EQ(frame->controlWidget()->pinMappings()->at(3, 0), 1);
}

TEST_F(FrameTest, ALostConnectionIsToldAndMonitoringComesBackWithItsZones) {
  ZoneApiPeer peer("127.0.8.37", 4142);
  ASSERT_NO_FATAL_FAILURE(connectCrestSpan(peer, "127.0.8.37"));
  auto* mode = frame->toolbarFrame()->modeBox();
  ASSERT_NE(mode, nullptr);
  mode->setCurrentIndex(mode->findText("MONITOR"));
  ASSERT_EQ(frame->toolbarInfo()->displayMode, ToolbarZoneSensorInfo::MonitorMode);
  ASSERT_TRUE(peer.waitFor("RECV RequestZones"));
  const std::string text = treeText(*sampleConfiguration(kDefault));
  peer.send("ZoneTopic", text);
  ASSERT_TRUE(waitUntil([&] { return frame->getMonitorZoneDetector()->getEvaluationField(3) != nullptr; }));
  peer.send("ViolationsTopic", "3,1");  // the sensor reports field 3: its zones are shown
  ASSERT_TRUE(waitUntil([&] { return frame->visualizer()->zones()[3][0] != nullptr; }));

  const int asked = peer.count("RECV RequestZones");
  peer.drop();  // the server goes away; the client retries and gets through again
  ASSERT_TRUE(waitUntil([&] { return frame->connectionLostNote() != nullptr; }));
  const QString note = frame->connectionLostNote()->text();
  EXPECT_TRUE(note.contains("was lost")) << qPrintable(note);
  EXPECT_TRUE(note.contains("Retrying")) << qPrintable(note);
  EXPECT_TRUE(note.contains("127.0.8.37")) << qPrintable(note);

  // Back: the note goes, monitoring resumes and asks for the zones, which are shown again.
  ASSERT_TRUE(waitUntil([&] { return frame->connectedToServer(); }));
  EXPECT_FALSE(frame->connectionLostNote()->isVisible());
  EXPECT_EQ(frame->toolbarInfo()->displayMode, ToolbarZoneSensorInfo::MonitorMode);
  ASSERT_TRUE(waitUntil([&] { return peer.count("RECV RequestZones") > asked; }));
  const auto before = frame->getMonitorZoneDetector();
  peer.send("ZoneTopic", text);
  ASSERT_TRUE(waitUntil([&] { return frame->getMonitorZoneDetector() != before; }));
  peer.send("ViolationsTopic", "3,1");
  ASSERT_TRUE(waitUntil([&] { return frame->visualizer()->zones()[3][0] != nullptr; }));
}

TEST_F(FrameTest, ARefusedOutlineIsToldWithItsReason) {
  BoxAnswerer answer;
  emit frame->visualizer()->zoneRefused(AlertPolygon::kCrossingText);  // what a crossing polygon reports
  ASSERT_TRUE(waitUntil([&] { return answer.seen.count == 1; }));
  EXPECT_EQ(answer.seen.title, "Zone Not Accepted");
  EXPECT_EQ(answer.seen.text, AlertPolygon::kCrossingText);
  EXPECT_EQ(answer.seen.icon, QMessageBox::Warning);
}

namespace {

// A theme switch there and back, with the program switching its own sheet after the page's handler (the order in
// which the switch signal reaches its receivers is not fixed): the page ends with the program's new sheet, and
// the view's background follows at once, without a cloud to draw.
TEST_F(FrameTest, ThemeSwitchTakesTheProgramsNewSheetAndRepaintsTheView) {
  const QString darkSheet = QStringLiteral("QFrame { color: #cbd7dd; }");
  const QString lightSheet = QStringLiteral("QFrame { color: #02202d; }");
  qApp->setStyleSheet(darkSheet);
  auto* display = frame->findChild<QOpenGLWidget*>();
  ASSERT_NE(display, nullptr);
  for (const bool daylight : {true, false}) {
    SCOPED_TRACE(daylight ? "day-light" : "dark");
    frame->updateUI(daylight);
    qApp->setStyleSheet(daylight ? lightSheet : darkSheet);
    EXPECT_TRUE(waitUntil([&] { return frame->styleSheet() == qApp->styleSheet(); }));
    const QColor background(daylight ? QStringLiteral("#c0dedd") : QStringLiteral("#04151c"));
    auto shown = [&] { return view_test::dominantColor(display->grabFramebuffer()); };
    EXPECT_TRUE(waitUntil([&] { return shown() == background; })) << shown().name().toStdString();
  }
  qApp->setStyleSheet(QString());
}

}  // namespace

// ------------------------------------------------------------------ what is edited is what is uploaded

namespace {
// What `write` gives while zones are saved without any "pin" (as by a program without output pins).
template <typename Write>
auto withoutPins(Write write) {
  auto* hooks = detection::HardwareSignals::instance();
  const bool enabled = hooks->enabled;
  hooks->enabled = false;
  auto result = write();
  hooks->enabled = enabled;
  return result;
}

// The configuration of an upload's payload.
std::shared_ptr<ZoneDetector> uploaded(const QString& payload) {
  solvane::SettingsManager settings;
  std::istringstream in(payload.toStdString());
  EXPECT_TRUE(settings.loadStream(in, solvane::SettingsManager::JSON));
  auto d = std::make_shared<ZoneDetector>(kDefault);
  d->load(settings);
  return d;
}
}  // namespace

// The pins of one sensor or configuration never carry over to the next: each starts from "no pin" and takes only
// its own pins.
TEST_F(FrameTest, PinsStartFromNoPinForEachSensorAndEachConfigurationTaken) {
  ZoneApiPeer peer("127.0.8.60", 4142);
  ASSERT_NO_FATAL_FAILURE(connectCrestSpan(peer, "127.0.8.60"));
  QTemporaryDir dir;
  const auto sample = sampleConfiguration(kDefault);
  const QString fileWithout = withoutPins([&] { return writeZoneFile(*sample, dir.filePath("nopins.json")); });
  const std::string textWithout = withoutPins([&] { return treeText(*sample); });
  ASSERT_EQ(textWithout.find("\"pin\""), std::string::npos);
  std::string textWithPin;  // pin 1 for zone 3:0, none for the others
  {
    auto pins = frame->controlWidget()->pinMappings();
    pins->set(3, 0, 1);
    textWithPin = treeText(*sample);
    pins->set(3, 0, -1);
  }
  auto download = [&](const std::string& text) {
    BoxAnswerer ok("Ok");
    frame->downloadZones();
    ASSERT_TRUE(frame->zonesRequested());
    peer.send("ZoneTopic", text);
    ASSERT_TRUE(waitUntil([&] { return !frame->zonesRequested(); }));
  };
  const struct {
    const char* what;
    std::function<void()> take;
    int pin01, pin30;
  } cases[] = {
      {"a zone file without pins", [&] { ASSERT_TRUE(frame->loadZones(fileWithout)); }, -1, -1},
      {"a download without pins", [&] { download(textWithout); }, -1, -1},
      {"a download with a pin for zone 3:0", [&] { download(textWithPin); }, -1, 1},
      {"another sensor of the same model",
       [&] {
         BoxAnswerer ok("Ok");  // the edited zones go
         choose(makeSensor("127.0.8.61", "Crest Span", 2));
       },
       -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto before = frame->controlWidget()->pinMappings();
    ASSERT_NE(before, nullptr);
    before->set(0, 1, 2);  // wired for the configuration or sensor before
    before->set(3, 0, 2);
    ASSERT_NO_FATAL_FAILURE(c.take());
    auto pins = frame->controlWidget()->pinMappings();
    ASSERT_NE(pins, nullptr);
    EXPECT_EQ(pins->at(0, 1), c.pin01);
    EXPECT_EQ(pins->at(3, 0), c.pin30);
  }
}

// The software selection the panel shows for a model is the one the edited configuration holds and uploads.
TEST_F(FrameTest, SoftwareSelectionIsUploadedAsShown) {
  const struct {
    const char* model;
    const char* address;
    bool selection, locked;
  } cases[] = {{"Crest Span PWR", "127.0.8.62", true, true}, {"Crest Span", "127.0.8.64", false, false}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    ZoneApiPeer peer(c.address, 4142);
    peer.answerVersion("2.0");
    {
      BoxAnswerer ok("Ok");  // the zones edited for the sensor before go
      choose(makeSensor(c.address, c.model, ++n));
    }
    ASSERT_NO_FATAL_FAILURE(answerVersion(peer, "2.0"));
    ASSERT_TRUE(waitUntil([&] { return frame->connectedToServer(); }));
    QCheckBox* shown = frame->controlWidget()->settingsWidget()->form()->use_software_api_checkbox;
    EXPECT_EQ(shown->isChecked(), c.selection);
    EXPECT_EQ(shown->isEnabled(), !c.locked);
    EXPECT_EQ(frame->getZoneDetector()->useSoftwareAPICommand, c.selection);
    frame->getZoneDetector()->setEvaluationField(field("Dock", 128, {rectangleZone("Zone0:0", 0, 0, 1, 1)}), 0);
    {
      BoxAnswerer ok("Ok");
      frame->uploadZones();
    }
    ASSERT_TRUE(waitUntil([&] { return !peer.lastPayload("ZoneTopic").isEmpty(); }));
    EXPECT_EQ(uploaded(peer.lastPayload("ZoneTopic"))->useSoftwareAPICommand, c.selection);
  }
}

// Monitoring shows the sensor's configuration and leaves the edited one, and the panel showing it, alone.
TEST_F(FrameTest, AnEditSurvivesAMonitoredConfiguration) {
  ZoneApiPeer peer("127.0.8.63", 4142);
  ASSERT_NO_FATAL_FAILURE(connectCrestSpan(peer, "127.0.8.63"));
  auto* settings = frame->controlWidget()->settingsWidget()->form();
  settings->sensitivity_spin_box->setValue(5);  // the user's edits
  settings->debounce_spin_box->setValue(0.25);
  const int minPoints = frame->getZoneDetector()->getMinPointsFromSensitivity(5);
  ASSERT_EQ(frame->getZoneDetector()->getMinPoints(), minPoints);
  ASSERT_EQ(frame->getZoneDetector()->getDebounceTime().count(), 250);

  auto* mode = frame->toolbarFrame()->modeBox();
  mode->setCurrentIndex(mode->findText("MONITOR"));
  ASSERT_TRUE(peer.waitFor("RECV RequestZones"));
  auto sensor = sampleConfiguration(kDefault);  // sensitivity 10, no debounce
  sensor->setMinPoints(sensor->getMinPointsFromSensitivity(10));
  sensor->setDebounceTime(std::chrono::milliseconds(0));
  peer.send("ZoneTopic", treeText(*sensor));
  ASSERT_TRUE(waitUntil([&] { return frame->getMonitorZoneDetector()->getEvaluationField(3) != nullptr; }));
  EXPECT_EQ(frame->getZoneDetector()->getMinPoints(), minPoints);
  EXPECT_EQ(frame->getZoneDetector()->getDebounceTime().count(), 250);

  mode->setCurrentIndex(mode->findText("CONFIGURE"));
  EXPECT_EQ(settings->sensitivity_spin_box->value(), 5);
  EXPECT_DOUBLE_EQ(settings->debounce_spin_box->value(), 0.25);
  {
    BoxAnswerer ok("Ok");
    frame->uploadZones();
  }
  ASSERT_TRUE(waitUntil([&] { return !peer.lastPayload("ZoneTopic").isEmpty(); }));
  const auto sent = uploaded(peer.lastPayload("ZoneTopic"));
  EXPECT_EQ(sent->getMinPoints(), minPoints);
  EXPECT_EQ(sent->getDebounceTime().count(), 250);
}

// A monitored configuration the page refuses (here a pin the model does not have) is told, and no zones of an
// earlier one stay on screen.
TEST_F(FrameTest, ARefusedMonitoredConfigurationIsToldAndShowsNoZones) {
  ZoneApiPeer peer("127.0.8.65", 4142);
  ASSERT_NO_FATAL_FAILURE(connectCrestSpan(peer, "127.0.8.65"));
  auto pins = frame->controlWidget()->pinMappings();
  const auto sample = sampleConfiguration(kDefault);
  const std::string good = treeText(*sample);
  pins->set(3, 0, 99);
  const std::string bad = treeText(*sample);
  pins->set(3, 0, -1);

  auto* mode = frame->toolbarFrame()->modeBox();
  mode->setCurrentIndex(mode->findText("MONITOR"));
  ASSERT_TRUE(peer.waitFor("RECV RequestZones"));
  peer.send("ZoneTopic", good);
  ASSERT_TRUE(waitUntil([&] { return frame->getMonitorZoneDetector()->getEvaluationField(3) != nullptr; }));
  EXPECT_EQ(frame->monitorRefusedNote(), nullptr);
  peer.send("ZoneTopic", bad);
  ASSERT_TRUE(waitUntil([&] { return frame->monitorRefusedNote() && frame->monitorRefusedNote()->isVisible(); }));
  const QString note = frame->monitorRefusedNote()->text();
  EXPECT_TRUE(note.contains("127.0.8.65")) << qPrintable(note);
  EXPECT_TRUE(note.contains("not shown")) << qPrintable(note);
  EXPECT_TRUE(note.contains("Output Pin:99")) << qPrintable(note);
  EXPECT_FALSE(frame->getMonitorZoneDetector()->getEvaluationField(3));
  EXPECT_EQ(frame->visualizer()->zoneDetector(), frame->getMonitorZoneDetector());
  frame->grab().save(artefact("alert_monitor_refused.png"));
  frame->monitorRefusedNote()->grab().save(artefact("alert_monitor_refused_note.png"));
  mode->setCurrentIndex(mode->findText("CONFIGURE"));
}

// Zones kept after "No" to the new limits are not uploaded: the page says which do not fit.
TEST_F(FrameTest, AConfigurationBeyondTheSensorsLimitsIsNotUploaded) {
  QTemporaryDir dir;
  ZoneApiPeer peer("127.0.8.66", 4142);
  choose(makeSensor("127.0.8.66", "Fjord", 1));
  ZoneDetector wide(kDefault);  // 10 zones in field 0 and 9 exclusion zones: a Fjord takes 8 of each
  std::vector<std::shared_ptr<detection::Zone3dBase>> ten;
  for (int i = 0; i < 10; ++i) ten.push_back(rectangleZone("Zone0:" + std::to_string(i), i, 0, i + 0.5, 1));
  wide.setEvaluationField(field("Dock", 128, ten), 0);
  for (int i = 0; i < 9; ++i) wide.appendExclusionZone(rectangleZone("Exclusion " + std::to_string(i), i, 5, i + 0.5, 6));
  ASSERT_TRUE(frame->loadZones(writeZoneFile(wide, dir.filePath("wide.json"))));
  {
    BoxAnswerer no("No");
    ASSERT_NO_FATAL_FAILURE(answerVersion(peer, "2.0"));
    ASSERT_TRUE(waitUntil([&] { return no.seen.count >= 1; }));
  }
  ASSERT_TRUE(waitUntil([&] { return frame->connectedToServer(); }));
  BoxAnswerer answer;
  frame->uploadZones();
  pump(30);
  EXPECT_EQ(answer.seen.title, "Upload Zone Configuration");
  EXPECT_EQ(answer.seen.icon, QMessageBox::Critical);
  EXPECT_TRUE(answer.seen.text.contains("16 evaluation fields (0 to 15) of 8 zones each and 8 exclusion zones"))
      << qPrintable(answer.seen.text);
  EXPECT_TRUE(answer.seen.text.contains("Evaluation field 0 \"Dock\": 2 zones beyond")) << qPrintable(answer.seen.text);
  EXPECT_TRUE(answer.seen.text.contains("9 exclusion zones, 1 more")) << qPrintable(answer.seen.text);
  EXPECT_EQ(peer.count("RECV RequestZones"), 0);
  EXPECT_TRUE(peer.lastPayload("ZoneTopic").isEmpty());

  ZoneDetector lite(ZoneDetectorSettings{16, 128, 32, 1000});
  lite.setEvaluationField(field("Far", 128, {rectangleZone("z", 0, 0, 1, 1)}), 12);
  EXPECT_EQ(AlertFrame::zonesBeyondLimits(lite, kDefault),
            QStringList{"Evaluation field 12 \"Far\": its code 12 is beyond the sensor's fields."});
  EXPECT_TRUE(AlertFrame::zonesBeyondLimits(lite, lite.getSettings()).isEmpty());
}

// After an upload the page says whether the sensor took the configuration, from what the sensor holds then.
TEST_F(FrameTest, AnUploadIsConfirmedOrToldNotTaken) {
  ZoneApiPeer peer("127.0.8.67", 4142);
  ASSERT_NO_FATAL_FAILURE(connectCrestSpan(peer, "127.0.8.67"));
  frame->getZoneDetector()->setEvaluationField(field("Dock", 128, {rectangleZone("Zone0:0", 0, 0, 1, 1)}), 0);
  const struct {
    bool sentBack;
    const char* says;
    QMessageBox::Icon icon;
  } cases[] = {{true, "took the configuration", QMessageBox::Information},
               {false, "did not take the configuration", QMessageBox::Warning}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    if (frame->uploadNote()) frame->uploadNote()->hide();
    const int requests = peer.count("RECV RequestZones");
    {
      BoxAnswerer ok("Ok");
      frame->uploadZones();
    }
    ASSERT_TRUE(waitUntil([&] { return peer.count("RECV RequestZones") > requests; }));
    peer.send("ZoneTopic", c.sentBack ? peer.lastPayload("ZoneTopic").toStdString()
                                      : treeText(*sampleConfiguration(kDefault)));
    ASSERT_TRUE(waitUntil([&] { return frame->uploadNote() && frame->uploadNote()->isVisible(); }));
    EXPECT_TRUE(frame->uploadNote()->text().contains(c.says)) << qPrintable(frame->uploadNote()->text());
    EXPECT_TRUE(frame->uploadNote()->text().contains("127.0.8.67"));
    EXPECT_EQ(frame->uploadNote()->icon(), c.icon);
    EXPECT_FALSE(frame->getZoneDetector()->getEvaluationField(3));  // an answer is no download
  }
  frame->uploadNote()->grab().save(artefact("alert_upload_note.png"));
}

// ------------------------------------------------------------------ message boxes

namespace {
// The texts of the box's labels that do not fit them (none: the whole text shows).
QStringList cutTexts(QMessageBox* box) {
  QStringList cut;
  for (QLabel* label : box->findChildren<QLabel*>()) {
    if (label->text().isEmpty() || !label->isVisibleTo(box)) continue;
    const bool fits = label->wordWrap()
                          ? label->heightForWidth(label->width()) <= label->height()
                          : label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width();
    if (!fits) cut << label->text();
  }
  return cut;
}
}  // namespace

// The page's boxes, the notes that stay open and the modal questions and reports, show their whole text.
TEST_F(FrameTest, EveryBoxShowsItsWholeText) {
  {  // what a cut text looks like to the check: a label held at a width below its one-line text
    QMessageBox held;
    held.setStyleSheet("QLabel{min-width:300 px;}");
    held.setText("The connection to the zone software of Demo Alert (127.0.0.44, port 4142) was lost. Retrying.");
    held.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&held));
    EXPECT_EQ(cutTexts(&held).size(), 1);
  }
  auto peer = std::make_unique<ZoneApiPeer>("127.0.8.68", 4142);
  peer->answerVersion("2.0");
  auto sensor = makeSensor("127.0.8.68", "Crest Span", 1);
  sensor->setName("Demo Alert of the loading dock, north side");
  choose(sensor);
  ASSERT_NO_FATAL_FAILURE(answerVersion(*peer, "2.0"));
  ASSERT_TRUE(waitUntil([&] { return frame->connectedToServer(); }));
  frame->versionPopup().hide();
  peer.reset();  // gone for good: the note stays
  ASSERT_TRUE(waitUntil([&] { return frame->connectionLostNote() && frame->connectionLostNote()->isVisible(); }));
  QMessageBox* note = frame->connectionLostNote();
  ASSERT_TRUE(waitUntil([&] { return note->isVisible() && note->windowHandle() && note->windowHandle()->isExposed(); }));
  EXPECT_TRUE(note->text().contains("come back then")) << qPrintable(note->text());
  EXPECT_EQ(cutTexts(note), QStringList());
  frame->showSensorVersionLoadingPopup();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame->versionPopup()));
  EXPECT_EQ(cutTexts(&frame->versionPopup()), QStringList());
  frame->versionPopup().grab().save(artefact("alert_version_popup.png"));
  frame->versionPopup().hide();
  note->grab().save(artefact("alert_connection_lost_note.png"));
  note->hide();

  // Modal boxes: looked at while open, then answered.
  QStringList cut;
  QStringList seen;
  QTimer look;
  look.setInterval(5);
  QObject::connect(&look, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->windowHandle() || !box->windowHandle()->isExposed()) return;
    seen << box->windowTitle();
    cut << cutTexts(box);
    box->grab().save(artefact(QString("alert_box_%1.png").arg(seen.size())));
    box->reject();
  });
  look.start();
  emit frame->visualizer()->zoneRefused(
      "The outline crosses itself between its third and fourth corner; draw it again without crossing.");
  ASSERT_TRUE(waitUntil([&] { return seen.size() == 1; }));
  frame->downloadZones();  // asked first: choosing a sensor counts as a modification
  ASSERT_TRUE(waitUntil([&] { return seen.size() == 2; }));
  look.stop();
  EXPECT_EQ(seen, (QStringList{"Zone Not Accepted", "Download Zone Configuration"}));
  EXPECT_EQ(cut, QStringList());
}

namespace {
// Counts the pointer motions the display sends to the program, also those no widget receives (a modal box open).
struct PointerMotions : QAbstractNativeEventFilter {
  int seen = 0;
  PointerMotions() { QCoreApplication::instance()->installNativeEventFilter(this); }
  ~PointerMotions() override { QCoreApplication::instance()->removeNativeEventFilter(this); }
  bool nativeEventFilter(const QByteArray& type, void* message, long*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<xcb_generic_event_t*>(message);
    const int kind = event->response_type & ~0x80;
    const int kXIMotion = 6;  // an XInput 2 event, which Qt asks for where the server has it
    if (kind == XCB_MOTION_NOTIFY ||
        (kind == XCB_GE_GENERIC && reinterpret_cast<const xcb_ge_generic_event_t*>(event)->event_type == kXIMotion))
      ++seen;
    return false;
  }
};
// A full configuration (8 fields of 128 seven-point polygons) opened through the file dialog: the file is read
// off the page's thread and the page answers while it is read and shown; in the end the first field lists all 128
// zones in slot order with the add row last, the view holds their 128 shapes, and both themes show them.
TEST_F(FrameTest, AFullConfigurationIsShownWholeWhileThePageAnswers) {
  QTemporaryDir dir;
  ZoneDetector full(kDefault);
  for (int f = 0; f < 8; ++f) {
    std::vector<std::shared_ptr<detection::Zone3dBase>> zones;
    for (int z = 0; z < 128; ++z) {
      const double cx = -40 + 5.0 * (z % 16) + 0.1 * f, cy = -20 + 5.0 * (z / 16);
      std::vector<detection::Point> ring;
      for (int k = 0; k < 7; ++k) ring.emplace_back(cx + 2 * std::cos(2 * M_PI * k / 7), cy + 2 * std::sin(2 * M_PI * k / 7));
      zones.push_back(polygonZone("Zone" + std::to_string(f) + ":" + std::to_string(z), ring));
    }
    full.setEvaluationField(field("Field " + std::to_string(f), 128, zones), f);
  }
  const QString file = writeZoneFile(full, dir.filePath("full.json"));
  answerFileDialogs({file});
  frame->openZoneFile();
  // Back in the event loop at once: the file is still being read, or shown in slices.
  int turns = 0;
  QTimer beat;
  QObject::connect(&beat, &QTimer::timeout, [&] { ++turns; });
  beat.start(0);
  BrellinEvaluationFieldWidget* row = nullptr;
  auto whole = [&] {
    row = nullptr;
    for (auto* r : frame->controlWidget()->fieldRows())
      if (r->hasField() && r->fieldIndex() == 0) row = r;
    return row && row->zoneRowsComplete() && frame->visualizer()->shapesComplete() &&
           frame->visualizer()->zones()[0][127] != nullptr;
  };
  ASSERT_TRUE(waitUntil(whole));
  EXPECT_GT(turns, 10);  // the page's loop went on turning while the configuration came in
  int listed = 0;
  for (int z = 0; z < 128; ++z) listed += row->zoneRows()[std::size_t(z)] != nullptr;
  EXPECT_EQ(listed, 128);
  const auto* layout = row->zoneRows()[0]->parentWidget()->layout();
  for (int z = 0; z < 128; ++z) EXPECT_EQ(layout->indexOf(row->zoneRows()[std::size_t(z)]), z);
  int shapes = 0;
  for (const auto& shape : frame->visualizer()->zones()[0]) shapes += shape != nullptr;
  EXPECT_EQ(shapes, 128);
  EXPECT_FALSE(frame->hasUnsavedZones());
  for (const bool daylight : {false, true}) {
    frame->updateUI(daylight);
    pump(300);
    frame->grab().save(artefact(daylight ? "alert_full_configuration_day.png" : "alert_full_configuration_dark.png"));
  }
  frame->updateUI(false);
}

}  // namespace

// A configuration taken for editing (the sensor's own when it is chosen, a Download) lists its first field open,
// as a field the user has just made, and the view draws that field's zones. After the Download's question the
// pointer's coordinate label tells where the pointer is then, not where it was before the question.
TEST_F(FrameTest, ATakenConfigurationIsListedOpenAndDrawnAlsoAfterADownload) {
  ZoneApiPeer peer("127.0.8.74", 4142);
  const auto held = sampleConfiguration(kDefault);  // field 0 with three zones, field 3 with one
  ASSERT_NO_FATAL_FAILURE(connectCrestSpan(peer, "127.0.8.74", held.get(), 1));
  AlertVisualizer* view = frame->visualizer();
  AlertControlWidget* panel = frame->controlWidget();
  auto listedOpenAndDrawn = [&] {
    int open = 0;
    bool firstOpen = false;
    for (auto* row : panel->fieldRows()) {
      open += row->expanded;
      firstOpen = firstOpen || (row->hasField() && row->fieldIndex() == 0 && row->expanded);
    }
    const auto& zones = view->zones();
    return firstOpen && open == 1 && panel->selected_field_ == 0 && view->evaluationIndex() == 0 && zones[0][0] &&
           zones[0][1] && zones[0][2] && !zones[3][0];
  };
  EXPECT_TRUE(listedOpenAndDrawn()) << "the sensor chosen";

  // The pointer over the view (moved there for real): its coordinates.
  const QPoint before(40, 40), after(view->width() - 40, view->height() - 40);
  QCursor::setPos(view->mapToGlobal(before));
  ASSERT_TRUE(waitUntil([&] { return view->coordinatesShown() && !view->coordinateText().isEmpty(); }));
  const QString old = view->coordinateText();

  // Download: asked first (choosing the sensor counts as a change). While the question is open the pointer moves
  // elsewhere over the view, which does not hear of it; the question is answered once that move has come.
  const int asked = peer.count("RECV RequestZones");
  bool questioned = false;
  PointerMotions motions;
  QTimer answer;
  answer.setInterval(5);
  QObject::connect(&answer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    if (!questioned) {
      questioned = box->windowTitle() == "Download Zone Configuration";
      motions.seen = 0;
      QCursor::setPos(view->mapToGlobal(after));
      return;
    }
    if (motions.seen == 0) return;
    answer.stop();
    for (QAbstractButton* b : box->buttons())
      if (box->buttonRole(b) == QMessageBox::AcceptRole) b->click();
  });
  answer.start();
  frame->downloadZones();
  EXPECT_TRUE(questioned);
  ASSERT_TRUE(waitUntil([&] { return peer.count("RECV RequestZones") > asked; }));
  peer.send("ZoneTopic", treeText(*held));
  ASSERT_TRUE(waitUntil([&] { return !frame->zonesRequested(); }));
  EXPECT_TRUE(listedOpenAndDrawn()) << "downloaded";

  ASSERT_TRUE(waitUntil([&] { return view->coordinatesShown(); }));
  const std::string shown = view->coordinateText().toStdString();
  EXPECT_NE(shown, old.toStdString());
  QMouseEvent move(QEvent::MouseMove, QPointF(after), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(view, &move);
  EXPECT_EQ(shown, view->coordinateText().toStdString());  // the values where the pointer is
  pump(50);
  frame->grab().save(artefact("alert_configure_downloaded.png"));
}

// Switching to another sensor and back shows each sensor's own configuration in CONFIGURE, and the pointer's
// coordinate label of one sensor's view does not stay in the next one's.
TEST_F(FrameTest, EachSensorsConfigurationIsShownWhenItIsChosenAgain) {
  ZoneApiPeer first("127.0.8.70", 4142), second("127.0.8.71", 4142);
  const auto held = sampleConfiguration(kDefault);  // fields 0 and 3
  ZoneDetector other(kDefault);
  other.setEvaluationField(field("Door", 128, {rectangleZone("Zone5:0", 1, 1, 2, 2)}), 5);
  ASSERT_NO_FATAL_FAILURE(connectCrestSpan(first, "127.0.8.70", held.get(), 1));
  EXPECT_EQ(treeText(*frame->getZoneDetector()), treeText(*held));

  // The pointer over the view shows its coordinates.
  AlertVisualizer* view = frame->visualizer();
  QMouseEvent move(QEvent::MouseMove, QPointF(view->width() / 2, view->height() / 2), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QApplication::sendEvent(view, &move);
  ASSERT_FALSE(view->coordinateText().isEmpty());
  ASSERT_TRUE(view->coordinatesShown());

  const struct {
    ZoneApiPeer* peer;
    const ZoneDetector* held;
  } visits[] = {{&second, &other}, {&first, held.get()}};
  int n = 1;
  for (const auto& visit : visits) {
    SCOPED_TRACE(visit.held == &other ? "the second sensor" : "the first sensor again");
    visit.peer->answerVersion("2.0");
    const int asked = visit.peer->count("RECV RequestZones");
    {
      BoxAnswerer ok("Ok");  // the configuration shown goes
      if (visit.held == &other)
        choose(makeSensor("127.0.8.71", "Crest Span", ++n));
      else
        choose(sensors.value(QString("00:1B:C5:0A:08:01")));
    }
    EXPECT_FALSE(view->coordinatesShown());
    EXPECT_TRUE(view->coordinateText().isEmpty());
    ASSERT_NO_FATAL_FAILURE(answerVersion(*visit.peer, "2.0"));
    ASSERT_TRUE(waitUntil([&] { return visit.peer->count("RECV RequestZones") > asked; }));
    visit.peer->send("ZoneTopic", treeText(*visit.held));
    ASSERT_TRUE(waitUntil([&] { return treeText(*frame->getZoneDetector()) == treeText(*visit.held); }));
    EXPECT_EQ(frame->controlWidget()->fieldIndexPairs().size(), visit.held == &other ? 1 : 2);
    EXPECT_EQ(frame->visualizer()->zoneDetector(), frame->getZoneDetector());
  }
  if (auto* fields = frame->findChild<QPushButton*>("evaluation_header_button")) fields->click();  // the list open
  pump(50);
  frame->grab().save(artefact("alert_configure_sensor_chosen_again.png"));

  // A configuration edited before the sensor's arrives stays.
  ZoneApiPeer third("127.0.8.72", 4142);
  third.answerVersion("2.0");
  {
    BoxAnswerer ok("Ok");
    choose(makeSensor("127.0.8.72", "Crest Span", ++n));
  }
  ASSERT_NO_FATAL_FAILURE(answerVersion(third, "2.0"));
  ASSERT_TRUE(waitUntil([&] { return third.count("RECV RequestZones") == 1; }));
  frame->getZoneDetector()->setEvaluationField(field("Mine", 128, {rectangleZone("Zone1:0", 0, 0, 1, 1)}), 1);
  third.send("ZoneTopic", treeText(*held));
  ASSERT_TRUE(waitUntil([&] { return !frame->zonesRequested(); }));
  EXPECT_TRUE(frame->getZoneDetector()->getEvaluationField(1));
  EXPECT_FALSE(frame->getZoneDetector()->getEvaluationField(3));
}

// ------------------------------------------------------------------ a zone file read while the user goes on

namespace {
// Holds every zone file read off the page's thread at its start until the test opens the gate, and counts the reads
// held and the reads ended (after each posted its result). Reads on the page's own thread pass.
class ReadGate {
 public:
  ReadGate() {
    std::lock_guard<std::mutex> lock(mutex());
    state() = State{};
    solvane::zone_reading::setWorkProbe(&probe);
  }
  ~ReadGate() {
    open();
    waitUntil([this] { return ended() == held(); });
    solvane::zone_reading::setWorkProbe(nullptr);
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex());
    state().open = true;
    opened().notify_all();
  }
  int held() const {
    std::lock_guard<std::mutex> lock(mutex());
    return state().held;
  }
  int ended() const {
    std::lock_guard<std::mutex> lock(mutex());
    return state().ended;
  }
  // Opens the gate and waits until every read held has ended, `reads` at least (a read of a file the page reads
  // again starts once the read it replaces has stopped), then delivers what they posted to the page.
  void release(int reads = 0) {
    open();
    ASSERT_TRUE(waitUntil([this, reads] { return ended() == held() && held() >= reads; }));
    QCoreApplication::sendPostedEvents();
  }

 private:
  struct State {
    bool open = false;
    int held = 0, ended = 0;
  };
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::condition_variable& opened() {
    static std::condition_variable c;
    return c;
  }
  static State& state() {
    static State s;
    return s;
  }
  static void probe(const char* step) {
    if (QThread::currentThread() == qApp->thread()) return;
    std::unique_lock<std::mutex> lock(mutex());
    if (std::strcmp(step, "file") == 0) {
      ++state().held;
      opened().wait(lock, [] { return state().open; });
    } else if (std::strcmp(step, "file done") == 0) {
      ++state().ended;
    }
  }
};

// The visible note that a zone file was not opened, or null.
QMessageBox* shownFileNote(const AlertFrame& frame) {
  QMessageBox* note = frame.zoneFileNote();
  return note && note->isVisible() ? note : nullptr;
}
// Presses `button` of the close question whenever it is shown; `asked` tells it was.
class CloseAnswer {
 public:
  explicit CloseAnswer(const QString& button) {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this, button] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || box->objectName() != "close_question") return;
      asked = true;
      box->findChild<QPushButton*>(button)->click();
    });
    timer_.start();
  }
  bool asked = false;

 private:
  QTimer timer_;
};
}  // namespace

class ReadRace : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    file = writeZoneFile(*sampleConfiguration(kDefault), dir.filePath("zones.json"));
  }
  // Opens the file on the page, its read held by the gate.
  void startHeldRead(ReadGate& gate, const QString& path) {
    const int before = gate.held();
    frame->startLoadingZones(path);
    ASSERT_TRUE(waitUntil([&] { return gate.held() == before + 1; }));
    ASSERT_TRUE(frame->zoneFileLoading());
  }
  QTemporaryDir dir;
  QString file;
};

// A Download, a sensor chosen or another file opened while a file is read: the page ends with what the user took
// last, the file read first is dropped when it ends, and the page holds nothing unsaved. The second Open returns
// while the first read is still held (the page does not wait for it).
TEST_F(ReadRace, WhatTheUserTookLastIsWhatThePageEndsWith) {
  ZoneDetector downloaded(kDefault);
  downloaded.setEvaluationField(field("Door", 128, {rectangleZone("Zone5:0", 1, 1, 2, 2)}), 5);
  ZoneDetector other(kDefault);
  other.setEvaluationField(field("Ramp", 128, {rectangleZone("Zone6:0", 3, 3, 4, 4)}), 6);
  ZoneDetector second(kDefault);
  second.setEvaluationField(field("Yard", 128, {rectangleZone("Zone7:0", 5, 5, 6, 6)}), 7);
  const QString secondFile = writeZoneFile(second, dir.filePath("second.json"));
  ZoneApiPeer peer("127.0.8.120", 4142), next("127.0.8.121", 4142);
  ASSERT_NO_FATAL_FAILURE(connectCrestSpan(peer, "127.0.8.120"));
  {
    SCOPED_TRACE("a Download");
    ReadGate gate;
    ASSERT_NO_FATAL_FAILURE(startHeldRead(gate, file));
    const int asked = peer.count("RECV RequestZones");
    {
      BoxAnswerer ok("Ok");
      frame->downloadZones();
    }
    EXPECT_FALSE(frame->zoneFileLoading());
    ASSERT_TRUE(waitUntil([&] { return peer.count("RECV RequestZones") > asked; }));
    peer.send("ZoneTopic", treeText(downloaded));
    ASSERT_TRUE(waitUntil([&] { return !frame->zonesRequested(); }));
    ASSERT_NO_FATAL_FAILURE(gate.release());
    EXPECT_EQ(treeText(*frame->getZoneDetector()), treeText(downloaded));
    EXPECT_FALSE(frame->hasUnsavedZones());
    EXPECT_EQ(shownFileNote(*frame), nullptr);  // the user's own choice: nothing to tell
  }
  {
    SCOPED_TRACE("a sensor chosen");
    ReadGate gate;
    ASSERT_NO_FATAL_FAILURE(startHeldRead(gate, file));
    next.answerVersion("2.0");
    {
      BoxAnswerer ok("Ok");
      choose(makeSensor("127.0.8.121", "Crest Span", 2));
    }
    EXPECT_FALSE(frame->zoneFileLoading());
    ASSERT_NO_FATAL_FAILURE(answerVersion(next, "2.0"));
    ASSERT_TRUE(next.waitFor("RECV RequestZones"));
    next.send("ZoneTopic", treeText(other));
    ASSERT_TRUE(waitUntil([&] { return treeText(*frame->getZoneDetector()) == treeText(other); }));
    ASSERT_NO_FATAL_FAILURE(gate.release());
    EXPECT_EQ(treeText(*frame->getZoneDetector()), treeText(other));
    EXPECT_FALSE(frame->hasUnsavedZones());
    EXPECT_EQ(shownFileNote(*frame), nullptr);
  }
  {
    SCOPED_TRACE("another file opened");
    ReadGate gate;
    ASSERT_NO_FATAL_FAILURE(startHeldRead(gate, file));
    ASSERT_NO_FATAL_FAILURE(startHeldRead(gate, secondFile));  // returns with the first read still held
    ASSERT_NO_FATAL_FAILURE(gate.release());                    // both end, in either order
    EXPECT_EQ(treeText(*frame->getZoneDetector()), treeText(second));
    EXPECT_FALSE(frame->zoneFileLoading());
    EXPECT_FALSE(frame->hasUnsavedZones());
  }
  {
    SCOPED_TRACE("a file opened while a Download is on its way");  // the second sensor's
    const int asked = next.count("RECV RequestZones");
    {
      BoxAnswerer ok("Ok");
      frame->downloadZones();
    }
    ASSERT_TRUE(waitUntil([&] { return next.count("RECV RequestZones") > asked; }));
    ReadGate gate;
    ASSERT_NO_FATAL_FAILURE(startHeldRead(gate, file));
    const Heard heard(frame->alertClient(), &solvane::AlertClient::receivedZones);
    next.send("ZoneTopic", treeText(downloaded));
    ASSERT_TRUE(waitUntil([&] { return heard.count == 1; }));
    ASSERT_NO_FATAL_FAILURE(gate.release());
    EXPECT_EQ(treeText(*frame->getZoneDetector()), treeText(*sampleConfiguration(kDefault)));
  }
}

// Add Evaluation Field, a zone deleted or a zone's drawing started while a file is read: the edit stays, the file is
// not taken and a note says so; the field goes on waiting for its first zone, and nothing else is refused for it
// once it has one.
TEST_F(ReadRace, AnEditDuringTheReadStaysAndThePageSaysTheFileWasNotOpened) {
  ZoneDetector first(kDefault);
  first.setEvaluationField(
      field("Dock", 128, {rectangleZone("Z0:a", 0, 0, 1, 1), rectangleZone("Z0:b", 2, 0, 3, 1)}), 0);
  ASSERT_TRUE(frame->loadZones(writeZoneFile(first, dir.filePath("first.json"))));
  {
    SCOPED_TRACE("a zone deleted");
    ReadGate gate;
    ASSERT_NO_FATAL_FAILURE(startHeldRead(gate, file));
    frame->deleteEvaluationFieldZone(0, 0);
    const std::string edited = treeText(*frame->getZoneDetector());
    ASSERT_NO_FATAL_FAILURE(gate.release());
    EXPECT_EQ(treeText(*frame->getZoneDetector()), edited);
    ASSERT_NE(shownFileNote(*frame), nullptr);
    EXPECT_TRUE(shownFileNote(*frame)->text().contains("zones.json was not opened")) << qPrintable(
        shownFileNote(*frame)->text());
    EXPECT_TRUE(frame->hasUnsavedZones());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame->zoneFileNote()));
    frame->zoneFileNote()->grab().save(artefact("alert_zone_file_not_opened.png"));
    frame->grab().save(artefact("alert_edit_kept_during_read.png"));
    frame->zoneFileNote()->hide();
  }
  {
    SCOPED_TRACE("a field added");
    ReadGate gate;
    ASSERT_NO_FATAL_FAILURE(startHeldRead(gate, file));
    emit frame->controlWidget()->evaluationFieldStarted();
    EXPECT_FALSE(frame->zoneFileLoading());
    ASSERT_NE(shownFileNote(*frame), nullptr);
    const std::string before = treeText(*frame->getZoneDetector());
    ASSERT_NO_FATAL_FAILURE(gate.release());
    EXPECT_EQ(treeText(*frame->getZoneDetector()), before);
    EXPECT_TRUE(frame->evaluationFieldInProgress());
    auto zone = rectangleZone("Zone1:0", 4, 4, 5, 5);
    frame->getZoneDetector()->setEvaluationField(field("Evaluation Field 1", 128, {zone}), 1);
    frame->evaluationFieldZoneCreated(zone);
    EXPECT_FALSE(frame->evaluationFieldInProgress());
    BoxAnswerer answer;
    answerFileDialogs({QString()});
    frame->saveZoneFile();
    EXPECT_EQ(answer.seen.count, 0) << qPrintable(answer.seen.text);
    frame->zoneFileNote()->hide();
  }
  {
    SCOPED_TRACE("a zone drawing started");  // not in the configuration yet: the file would cut it off
    ReadGate gate;
    ASSERT_NO_FATAL_FAILURE(startHeldRead(gate, file));
    const std::string before = treeText(*frame->getZoneDetector());
    emit frame->controlWidget()->drawZoneStarted();
    EXPECT_FALSE(frame->zoneFileLoading());
    EXPECT_NE(shownFileNote(*frame), nullptr);
    ASSERT_NO_FATAL_FAILURE(gate.release());
    EXPECT_EQ(treeText(*frame->getZoneDetector()), before);
    EXPECT_FALSE(frame->clicksEnabled());  // still drawing
  }
}

// A field waiting for its first zone ends when a configuration is taken; the page's count of a field's zones is the
// field's own across deletions (a field drawn before a file was opened counts nothing in the file's fields); a
// deleted zone's neighbours keep the names the file gave them.
TEST_F(ReadRace, FieldsInProgressAndZoneCountsFollowTheConfigurationTaken) {
  emit frame->controlWidget()->evaluationFieldStarted();
  ASSERT_TRUE(frame->evaluationFieldInProgress());
  ASSERT_TRUE(frame->loadZones(file));
  EXPECT_FALSE(frame->evaluationFieldInProgress());
  EXPECT_FALSE(frame->controlWidget()->isProcessingEvaluationField());
  EXPECT_TRUE(frame->clicksEnabled());

  // A field and its zone drawn, then a file of named zones opened and one of them deleted.
  ASSERT_TRUE(frame->loadZones(writeZoneFile(ZoneDetector(kDefault), dir.filePath("empty.json"))));
  emit frame->controlWidget()->evaluationFieldStarted();
  auto drawn = rectangleZone("Zone0:0", 0, 0, 1, 1);
  frame->getZoneDetector()->setEvaluationField(field("Evaluation Field 0", 128, {drawn}), 0);
  frame->evaluationFieldZoneCreated(drawn);
  ASSERT_TRUE(
      frame->loadZones(writeZoneFile(*namedZones({"Z0:0", "Z0:1", "Z0:2", "Zone0:3"}), dir.filePath("named.json"))));
  frame->selectActiveEvaluationField(0);
  frame->deleteEvaluationFieldZone(0, 0);
  EXPECT_FALSE(frame->evaluationFieldInProgress());
  std::vector<std::string> names;
  for (int z = 0; z < 4; ++z)
    names.push_back(frame->getZoneDetector()->getZone(0, z) ? frame->getZoneDetector()->getZone(0, z)->getName() : "");
  EXPECT_EQ(names, (std::vector<std::string>{"Z0:1", "Z0:2", "Zone0:2", ""}));
  ASSERT_TRUE(frame->visualizer()->zones()[0][0]);
  EXPECT_EQ(frame->visualizer()->zones()[0][0]->name_, "Z0:1");
  for (int z = 0; z < 2; ++z) frame->deleteEvaluationFieldZone(0, 0);
  EXPECT_FALSE(frame->evaluationFieldInProgress());
  frame->deleteEvaluationFieldZone(0, 0);  // the field's last zone: it waits for a new one
  EXPECT_TRUE(frame->evaluationFieldInProgress());
}

// The kept configuration is the one taken, as it is taken: an edit in the very next turn is unsaved.
TEST_F(ReadRace, AnEditRightAfterAConfigurationIsTakenIsUnsaved) {
  ASSERT_TRUE(frame->loadZones(file));
  frame->deleteEvaluationFieldZone(3, 0);
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  EXPECT_TRUE(frame->hasUnsavedZones());

  ReadGate gate;
  ASSERT_NO_FATAL_FAILURE(startHeldRead(gate, file));
  ASSERT_NO_FATAL_FAILURE(gate.release());
  ASSERT_FALSE(frame->zoneFileLoading());
  frame->deleteEvaluationFieldZone(0, 0);
  QCoreApplication::processEvents();
  EXPECT_TRUE(frame->hasUnsavedZones());
}

// A close while a file is read does not wait for it: with nothing edited since the Open the page holds the file
// (on disk), so it closes; an edit since then is asked about (and the file is dropped, said). The page destroyed
// during a read: the read ends on its own thread and its result finds no page.
TEST_F(ReadRace, ACloseOrTheEndOfThePageDuringAReadDoesNotWaitForIt) {
  // Each read of its own file: a read of a file whose earlier read is still held waits for it.
  const QString again = dir.filePath("again.json"), last = dir.filePath("last.json");
  ASSERT_TRUE(QFile::copy(file, again) && QFile::copy(file, last));
  ReadGate gate;
  ASSERT_NO_FATAL_FAILURE(startHeldRead(gate, file));
  EXPECT_TRUE(frame->confirmClose());
  EXPECT_TRUE(frame->zoneFileLoading());

  // An edit since the Open: asked about. Discard closes without a word of the file (the viewer goes); Cancel keeps
  // the viewer and the edit, and says the file was not opened.
  int edits = 0;
  for (const QString answer : {"close_discard", "close_cancel"}) {
    SCOPED_TRACE(answer.toStdString());
    if (!frame->zoneFileLoading()) ASSERT_NO_FATAL_FAILURE(startHeldRead(gate, again));
    frame->getZoneDetector()->appendExclusionZone(
        rectangleZone("Exclusion Zone " + std::to_string(edits), -8 + edits, -8, -7 + edits, -7));
    ++edits;
    const CloseAnswer answering(answer);
    EXPECT_EQ(frame->confirmClose(), answer == "close_discard");
    EXPECT_TRUE(answering.asked);
    EXPECT_FALSE(frame->zoneFileLoading());
    EXPECT_EQ(shownFileNote(*frame) != nullptr, answer == "close_cancel");
  }

  ASSERT_NO_FATAL_FAILURE(startHeldRead(gate, last));
  frame.reset();
  ASSERT_NO_FATAL_FAILURE(gate.release());
  EXPECT_EQ(gate.ended(), 3);
}

// The sensor's zone limits change while a file is read (its version arrives after the Open): the file is read again
// for the new limits and shown with them.
TEST_F(ReadRace, NewLimitsDuringTheReadReadTheFileAgainForThem) {
  ZoneApiPeer peer("127.0.8.122", 4142);
  choose(makeSensor("127.0.8.122", "Fjord", 1));
  ReadGate gate;
  ASSERT_NO_FATAL_FAILURE(startHeldRead(gate, file));
  ASSERT_NO_FATAL_FAILURE(answerVersion(peer, "2.0"));
  ASSERT_NO_FATAL_FAILURE(gate.release(2));  // read again
  sameLimits(frame->getZoneDetector()->getSettings(), 16, 8, 8);
  EXPECT_TRUE(frame->getZoneDetector()->getEvaluationField(3));
  EXPECT_EQ(frame->getZoneDetector()->getExclusionZoneVector().size(), 1u);
  EXPECT_FALSE(frame->hasUnsavedZones());
}

// A file that ends its read once the user monitors the sensor becomes the configuration edited, but the view goes on
// showing the sensor's zones (and its violations on them); back in CONFIGURE the file is shown.
TEST_F(ReadRace, AFileReadWhileMonitoringIsNotDrawnAsTheSensorsZones) {
  ZoneApiPeer peer("127.0.8.123", 4142);
  ASSERT_NO_FATAL_FAILURE(connectCrestSpan(peer, "127.0.8.123"));
  ReadGate gate;
  ASSERT_NO_FATAL_FAILURE(startHeldRead(gate, file));
  const int asked = peer.count("RECV RequestZones");
  auto* mode = frame->toolbarFrame()->modeBox();
  mode->setCurrentIndex(mode->findText("MONITOR"));
  ASSERT_TRUE(waitUntil([&] { return peer.count("RECV RequestZones") > asked; }));
  ZoneDetector monitored(kDefault);
  monitored.setEvaluationField(field("Door", 128, {rectangleZone("Zone5:0", 1, 1, 2, 2)}), 5);
  peer.send("ZoneTopic", treeText(monitored));
  ASSERT_TRUE(waitUntil([&] { return frame->getMonitorZoneDetector()->getEvaluationField(5) != nullptr; }));
  ASSERT_NO_FATAL_FAILURE(gate.release());
  EXPECT_EQ(treeText(*frame->getZoneDetector()), treeText(*sampleConfiguration(kDefault)));
  EXPECT_EQ(frame->visualizer()->zoneDetector(), frame->getMonitorZoneDetector());
  mode->setCurrentIndex(mode->findText("CONFIGURE"));
  EXPECT_EQ(frame->visualizer()->zoneDetector(), frame->getZoneDetector());
}

// Zones of default and own names deleted one after another: each keeps its own name (a default name follows its
// slot while no other zone of the field holds the slot's), the view's shapes say the same, and the names come back
// from a saved file.
TEST_F(ReadRace, DeletedZonesNeighboursKeepTheirNamesThroughASavedFile) {
  ZoneDetector named(kDefault);
  named.setEvaluationField(
      field("Dock", 128,
            {rectangleZone("Zone0:0", 0, 0, 1, 1), rectangleZone("Door", 2, 0, 3, 1), rectangleZone("Zone0:2", 4, 0, 5, 1),
             rectangleZone("Zone0:1", 6, 0, 7, 1), rectangleZone("Zone0:9", 8, 0, 9, 1), rectangleZone("Zone0:5", 10, 0, 11, 1)}),
      0);
  ASSERT_TRUE(frame->loadZones(writeZoneFile(named, dir.filePath("named.json"))));
  frame->selectActiveEvaluationField(0);
  frame->deleteEvaluationFieldZone(0, 0);
  frame->deleteEvaluationFieldZone(0, 2);
  const auto names = [&] {
    std::vector<std::string> n;
    for (int z = 0; z < 6; ++z)
      n.push_back(frame->getZoneDetector()->getZone(0, z) ? frame->getZoneDetector()->getZone(0, z)->getName() : "");
    return n;
  };
  const std::vector<std::string> expected{"Door", "Zone0:2", "Zone0:9", "Zone0:3", "", ""};
  EXPECT_EQ(names(), expected);
  for (int z = 0; z < 4; ++z) {
    ASSERT_TRUE(frame->visualizer()->zones()[0][std::size_t(z)]);
    EXPECT_EQ(frame->visualizer()->zones()[0][std::size_t(z)]->name_.toStdString(), expected[std::size_t(z)]);
  }
  ASSERT_TRUE(frame->saveZones(dir.filePath("saved.json")));
  ASSERT_TRUE(frame->loadZones(file));
  ASSERT_TRUE(frame->loadZones(dir.filePath("saved.json")));
  EXPECT_EQ(names(), expected);
}

namespace {
// The names of field 0's first `count` slots ("" for an empty slot).
std::vector<std::string> zoneNames(const ZoneDetector& detector, int count, int f = 0) {
  std::vector<std::string> names;
  for (int z = 0; z < count; ++z) names.push_back(detector.getZone(f, z) ? detector.getZone(f, z)->getName() : "");
  return names;
}

// Names held twice among the zones of each field.
std::vector<std::string> namesHeldTwice(const ZoneDetector& detector) {
  std::vector<std::string> twice;
  for (const auto& field : detector.getEvaluationFieldArray()) {
    std::set<std::string> seen;
    for (std::size_t s = 0; field && s < field->size(); ++s)
      if (field->getZone(s) && !seen.insert(field->getZone(s)->getName()).second)
        twice.push_back(field->getZone(s)->getName());
  }
  return twice;
}
}  // namespace

// What a path chosen as a zone file may name: only a regular file is read, through a link too; a FIFO nobody
// writes, a device that never ends and a directory are refused at once with a message naming them, and a file past
// the size limit is refused without being read to its end.
TEST(ZoneFileRead, OnlyARegularFileIsReadAndEveryOtherPathIsRefusedAtOnce) {
  QTemporaryDir dir;
  const QString good = writeZoneFile(*sampleConfiguration(kDefault), dir.filePath("good.json"));
  const QString fifo = dir.filePath("fifo.json");
  ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  QFile big(dir.filePath("big.json"));
  ASSERT_TRUE(big.open(QIODevice::WriteOnly));
  ASSERT_TRUE(big.resize(qint64(solvane::vigil::kMaxSettingsFileBytes) * 4096));  // sparse: nothing is written
  big.close();
  const auto link = [&](const QString& target, const QString& name) {
    const QString path = dir.filePath(name);
    EXPECT_TRUE(QFile::link(target, path));
    return path;
  };
  const struct {
    QString path;
    QString refused;  // empty: read
  } cases[] = {
      {good, {}},
      {link(good, "good-link.json"), {}},
      {fifo, fifo + " is a FIFO (named pipe), not a regular file"},
      {link(fifo, "fifo-link.json"), dir.filePath("fifo-link.json") + " is a FIFO (named pipe), not a regular file"},
      {link("/dev/zero", "zero.json"), dir.filePath("zero.json") + " is a character device, not a regular file"},
      {dir.path(), dir.path() + " is a directory, not a regular file"},
      {big.fileName(), "exceeds the limit of " + QString::number(solvane::vigil::kMaxSettingsFileBytes) + " bytes"},
      {dir.filePath("missing.json"), dir.filePath("missing.json") + ": cannot open file (No such file or directory)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    const auto read = solvane::zone_reading::readZoneFile(c.path.toStdString(), kDefault, false);
    EXPECT_EQ(read.detector == nullptr, !c.refused.isEmpty());
    EXPECT_TRUE(QString::fromStdString(read.refused).contains(c.refused)) << read.refused;
    if (c.refused.isEmpty() && read.detector)
      EXPECT_EQ(treeText(*read.detector), treeText(*sampleConfiguration(kDefault)));
  }
}

// A file an earlier version saved (indented, values beyond single precision) opens without a box, mended, each
// change logged once with the file's path and the value; the file stays as it was.
TEST_F(FrameTest, AFileAnEarlierVersionSavedOpensMendedEachChangeLogged) {
  QTemporaryDir dir;
  const QString path = dir.filePath("earlier.json");
  ASSERT_TRUE(QFile::copy(
      qEnvironmentVariable("SCANORA_SOURCE_DIR") + "/plugins/alert/tests/earlier_files/indented_zones.json", path));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray saved = file.readAll();
  file.close();
  LogCapture log;
  BoxAnswerer answer;
  ASSERT_TRUE(frame->loadZones(path));
  EXPECT_EQ(answer.seen.count, 0) << qPrintable(answer.seen.text);
  EXPECT_EQ(frame->getZoneDetector()->getZone(0, 0)->getName(), "Gate");
  const std::string prefix = "Zone file '" + path.toStdString() + "': ";
  // Told on the page too, each change once; the changed values are edits not saved yet.
  ASSERT_TRUE(frame->zoneValuesNote());
  EXPECT_TRUE(frame->zoneValuesNote()->isVisible());
  frame->zoneValuesNote()->grab().save(artefact("alert_zone_values_note.png"));
  const std::string note = frame->zoneValuesNote()->text().toStdString();
  EXPECT_EQ(note.rfind(path.toStdString() + " holds values", 0), 0u) << note;
  EXPECT_TRUE(frame->hasUnsavedZones());
  for (const char* value : {"corner 2's x \"-3.5e+38\"", "rotation \"1e+39\"", "radius \"1e+39\""}) {
    int lines = 0;
    for (const auto& r : log.records())
      if (r.level == LogLevel::Warn && r.text.rfind(prefix, 0) == 0 && r.text.find(value) != std::string::npos) ++lines;
    EXPECT_EQ(lines, 1) << value;
    EXPECT_EQ(note.find(prefix), std::string::npos) << note;  // the file is named once, first
    EXPECT_NE(note.find(value), std::string::npos) << note;
  }
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), saved);
}

// Names are counted as the zone library counts them, 20 bytes of UTF-8. A file the page saved at 6896b3c with names
// its editors took by characters (earlier_files/long_names.json) opens with the rest of its zones, the names cut to
// fit (unique in their field) and told in the note of changed values; saved, it opens again unchanged. The page's
// editors refuse such a name, saying why, and take one of exactly 20 bytes.
TEST_F(FrameTest, NamesAreCountedInBytesByTheEditorsAndMendedWhenAFileHoldsLongerOnes) {
  QTemporaryDir dir;
  const QString path = dir.filePath("long_names.json");
  ASSERT_TRUE(QFile::copy(
      qEnvironmentVariable("SCANORA_SOURCE_DIR") + "/plugins/alert/tests/earlier_files/long_names.json", path));
  {
    BoxAnswerer answer;
    ASSERT_TRUE(frame->loadZones(path));
    EXPECT_EQ(answer.seen.count, 0) << qPrintable(answer.seen.text);
  }
  const auto detector = frame->getZoneDetector();
  EXPECT_EQ(detector->getZone(0, 0)->getName(), "Überwachungszone S");
  EXPECT_EQ(detector->getZone(0, 1)->getName(), "Überwachungszone~2");
  EXPECT_EQ(detector->getZone(0, 2)->getName(), "Zone0:2");
  EXPECT_EQ(detector->getEvaluationField(1)->name, "Prüffeld Süd-Ost");
  EXPECT_EQ(detector->getZone(1, 0)->getName(), "Zone1:0");
  ASSERT_TRUE(frame->zoneValuesNote());
  ASSERT_TRUE(frame->zoneValuesNote()->isVisible());
  ASSERT_EQ(frame->zoneValuesNote()->buttons().size(), 1);
  // As the page's other boxes read and look: no icon of the style's standard button beside it.
  EXPECT_EQ(frame->zoneValuesNote()->buttons()[0]->text(), "Ok");
  EXPECT_TRUE(frame->zoneValuesNote()->buttons()[0]->icon().isNull());
  const QString note = frame->zoneValuesNote()->text();
  for (const char* told : {"zone \"Überwachungszone Süd\" in evaluation field \"Dock\": its name takes 22 bytes",
                           "it is now \"Überwachungszone~2\"", "it is now \"Prüffeld Süd-Ost\""})
    EXPECT_TRUE(note.contains(QString::fromUtf8(told))) << qPrintable(note);
  EXPECT_TRUE(frame->hasUnsavedZones());
  pump(100);
  frame->grab().save(artefact("alert_long_names_page.png"));
  frame->zoneValuesNote()->grab().save(artefact("alert_long_names_note.png"));
  frame->zoneValuesNote()->hide();

  // Saved, the file opens again as it is.
  const QString again = dir.filePath("again.json");
  ASSERT_TRUE(frame->saveZones(again));
  const std::string saved = treeText(*frame->getZoneDetector());
  ASSERT_TRUE(frame->loadZones(again));
  EXPECT_FALSE(frame->zoneValuesNote()->isVisible());
  EXPECT_FALSE(frame->hasUnsavedZones());
  EXPECT_EQ(treeText(*frame->getZoneDetector()), saved);

  // The editors: a zone's name and a field's name of 22 bytes are refused with the reason, one of 20 taken.
  BrellinEvaluationFieldWidget* dock = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    dock = nullptr;
    for (auto* r : frame->controlWidget()->fieldRows())
      if (r->hasField() && r->fieldIndex() == 0) dock = r;
    return dock && dock->zoneRowsComplete() && dock->zoneRows()[2];
  }));
  const auto rename = [](EditableButton* button, const QString& text) {
    for (int attempt = 0; attempt < 3 && button; ++attempt) {
      button->changeLayoutToEdit();
      button->editor()->setText(text);
      button->editingFinished();
      if (!button->isEditing()) return;
    }
  };
  const QString tooLong = QString::fromUtf8("Überwachungszone Süd");
  const QString why = QString::fromUtf8("\"Überwachungszone Süd\" takes 22 bytes of UTF-8: a name takes at most 20");
  {
    QTimer picture;  // the box as the user sees it, before it is answered
    picture.setInterval(1);
    QObject::connect(&picture, &QTimer::timeout, [&picture] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        box->grab().save(artefact("alert_name_bytes_refused.png"));
        picture.stop();
      }
    });
    picture.start();
    BoxAnswerer answer;
    rename(dock->zoneRows()[2]->nameButton(), tooLong);
    ASSERT_TRUE(waitUntil([&] { return answer.seen.count > 0; }));
    EXPECT_EQ(answer.seen.title, "Zone rename failed");
    EXPECT_TRUE(answer.seen.text.startsWith(why)) << qPrintable(answer.seen.text);
  }
  EXPECT_EQ(frame->getZoneDetector()->getZone(0, 2)->getName(), "Zone0:2");
  {
    BoxAnswerer answer;
    rename(dock->nameButton(), tooLong);
    ASSERT_TRUE(waitUntil([&] { return answer.seen.count > 0; }));
    EXPECT_EQ(answer.seen.title, "Evaluation Name Failed");
    EXPECT_TRUE(answer.seen.text.startsWith(why)) << qPrintable(answer.seen.text);
  }
  EXPECT_EQ(frame->getZoneDetector()->getEvaluationField(0)->name, "Dock");
  const QString twenty = QString::fromUtf8("Überwachungszone Sd");
  ASSERT_EQ(twenty.toUtf8().size(), 20);
  {
    BoxAnswerer answer;
    rename(dock->zoneRows()[2]->nameButton(), twenty);
    pump(50);
    EXPECT_EQ(answer.seen.count, 0) << qPrintable(answer.seen.text);
  }
  EXPECT_EQ(frame->getZoneDetector()->getZone(0, 2)->getName(), twenty.toStdString());
}

// Names at the 20 bytes, which the page at 6896b3c saved (earlier_files/names_at_the_bound.json): a field's and an
// exclusion zone's with letters of two and three bytes, zones' of ASCII, of letters of two, three and four bytes,
// with a combining mark, and one ending in "~2". The file holds nothing to mend: it opens without a note or an
// unsaved edit, and the page saves it again byte for byte.
TEST_F(FrameTest, NamesAtTheByteBoundAnEarlierVersionSavedOpenAndSaveAsTheyAre) {
  QTemporaryDir dir;
  QFile earlier(qEnvironmentVariable("SCANORA_SOURCE_DIR") + "/plugins/alert/tests/earlier_files/names_at_the_bound.json");
  ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
  const QByteArray bytes = earlier.readAll();
  BoxAnswerer answer;  // a refusal is a failure, not a box left open
  ASSERT_TRUE(frame->loadZones(earlier.fileName()));
  EXPECT_FALSE(frame->zoneValuesNote() && frame->zoneValuesNote()->isVisible());
  EXPECT_FALSE(frame->hasUnsavedZones());
  ASSERT_TRUE(frame->saveZones(dir.filePath("again.json")));
  QFile again(dir.filePath("again.json"));
  ASSERT_TRUE(again.open(QIODevice::ReadOnly));
  EXPECT_EQ(again.readAll(), bytes);
  EXPECT_EQ(answer.seen.count, 0) << qPrintable(answer.seen.text);
}

// A zone renamed, as a user does it, to a name its field already holds: each Return shows why in one box (the box
// taking the focus from the field is no second try), the field stays open with the name selected, and the third
// refusal ends the edit with the old name kept.
TEST_F(FrameTest, ARenameRefusedAtReturnSaysWhyOncePerReturn) {
  QTemporaryDir dir;
  ASSERT_TRUE(frame->loadZones(writeZoneFile(*namedZones({"Ramp", "Gate"}), dir.filePath("zones.json"))));
  BrellinEvaluationFieldWidget* dock = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    dock = nullptr;
    for (auto* r : frame->controlWidget()->fieldRows())
      if (r->hasField() && r->fieldIndex() == 0) dock = r;
    return dock && dock->zoneRowsComplete() && dock->zoneRows()[0];
  }));
  EditableButton* name = dock->zoneRows()[0]->nameButton();
  frame->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
  name->changeLayoutToEdit();  // as its double click does
  ASSERT_TRUE(waitUntil([&] { return name->editor() && name->editor()->hasFocus(); }));
  name->editor()->selectAll();
  QTest::keyClicks(name->editor(), "Gate");

  int boxes = 0;
  QString seen;
  EachBox answering([&](QMessageBox* box) {
    ++boxes;
    // As a window manager gives a modal box the focus (the bare X server here does not always).
    QApplication::setActiveWindow(box);
    seen = box->windowTitle() + ": " + box->informativeText();
    if (boxes == 1) box->grab().save(artefact("alert_rename_refused.png"));
    box->buttons().value(0)->click();
  });
  // Control back in the event loop once whatever the answer brought has run.
  const auto settled = [] {
    bool back = false;
    QMetaObject::invokeMethod(qApp, [&back] { back = true; }, Qt::QueuedConnection);
    return waitUntil([&] { return back && !QApplication::activeModalWidget(); });
  };
  for (int press = 1; press <= 3; ++press) {
    SCOPED_TRACE(press);
    QTest::keyClick(name->editor(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return boxes >= press; }));
    EXPECT_EQ(seen, "Zone rename failed: Name already exists.");
    ASSERT_TRUE(settled());
    QApplication::setActiveWindow(frame.get());  // the window manager's part again, the box gone
    ASSERT_TRUE(settled());
    EXPECT_EQ(boxes, press);
    if (press < 3) {
      ASSERT_TRUE(name->isEditing());
      ASSERT_TRUE(waitUntil([&] { return name->editor()->hasFocus(); }));
      EXPECT_EQ(name->editor()->selectedText(), "Gate");
    }
  }
  EXPECT_FALSE(name->isEditing());
  EXPECT_EQ(name->text(), "Ramp");
  EXPECT_EQ(frame->getZoneDetector()->getZone(0, 0)->getName(), "Ramp");
}

// A deletion keeps a field's zone names unique: a default name follows its slot only when no other zone holds the
// slot's, and the view's shapes bear the detector's names.
TEST_F(FrameTest, ADeletionKeepsTheZoneNamesOfAFieldUnique) {
  struct Case {
    std::vector<std::string> names;
    int deleted;
    std::vector<std::string> after;
  };
  const std::vector<Case> cases{
      {{"Zone0:0", "Zone0:2", "Dock", "Zone0:3"}, 0, {"Zone0:2", "Dock", "Zone0:3", ""}},
      {{"Zone0:0", "Zone0:1", "Zone0:2"}, 0, {"Zone0:0", "Zone0:1", ""}},
      {{"Zone0:1", "Zone0:0", "Zone0:2"}, 1, {"Zone0:1", "Zone0:2", ""}},
      {{"Zone0:0", "Door", "Zone0:2", "Zone0:1", "Zone0:9", "Zone0:5"},
       0,
       {"Door", "Zone0:2", "Zone0:1", "Zone0:9", "Zone0:4", ""}},
      {{"Zone0:0", "Zone0:1", "Zone0:2", "Zone0:3"}, 1, {"Zone0:0", "Zone0:1", "Zone0:2", ""}},
  };
  QTemporaryDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.names) + " without slot " + std::to_string(c.deleted));
    ASSERT_TRUE(frame->loadZones(writeZoneFile(*namedZones(c.names), dir.filePath("named.json"))));
    frame->selectActiveEvaluationField(0);
    frame->deleteEvaluationFieldZone(0, c.deleted);
    EXPECT_EQ(zoneNames(*frame->getZoneDetector(), int(c.after.size())), c.after);
    EXPECT_TRUE(namesHeldTwice(*frame->getZoneDetector()).empty());
    for (std::size_t z = 0; z + 1 < c.after.size(); ++z) {
      ASSERT_TRUE(frame->visualizer()->zones()[0][z]);
      EXPECT_EQ(frame->visualizer()->zones()[0][z]->name_.toStdString(), c.after[z]);
    }
  }
}

// A new zone takes its slot's default name unless another zone of the field holds it: then the next free one up.
TEST_F(FrameTest, ANewZonesDefaultNameIsOneNoOtherZoneOfItsFieldHolds) {
  QTemporaryDir dir;
  const auto named = namedZones({"Zone0:2", "Dock", "Zone0:3", "Zone0:4"});
  ASSERT_TRUE(frame->loadZones(writeZoneFile(*named, dir.filePath("named.json"))));
  frame->selectActiveEvaluationField(0);
  frame->deleteEvaluationFieldZone(0, 3);  // slot 3 free again; "Zone0:3" is still held, by slot 2
  frame->startEvaluationFieldZone(0, 3, AlertVisualizer::SectorZoneType);
  ASSERT_TRUE(frame->visualizer()->zones()[0][3]);
  EXPECT_EQ(frame->visualizer()->zones()[0][3]->name_, "Zone0:4");
  frame->onSectorZoneRadiusChanged(5);  // its radius, typed in the toolbar
  frame->visualizer()->stopZoneEditing();
  ASSERT_TRUE(frame->getZoneDetector()->getZone(0, 3));
  EXPECT_EQ(frame->getZoneDetector()->getZone(0, 3)->getName(), "Zone0:4");
  EXPECT_TRUE(namesHeldTwice(*frame->getZoneDetector()).empty());
}

// A file an earlier version wrote with a name twice in a field still opens; the later zone is renamed, the page
// names it in a note, and the new names count as unsaved. Fields keep their own names apart: two fields may both
// hold a zone of one name.
TEST_F(FrameTest, ANameHeldTwiceInAFieldOfAnOpenedFileIsMadeUniqueAndTold) {
  QTemporaryDir dir;
  const auto written = namedZones({"Zone0:2", "Dock", "Zone0:2"});
  written->setEvaluationField(field("Gate", 128, {rectangleZone("Zone0:2", 0, 0, 1, 1)}), 1);
  const QString path = writeZoneFile(*written, dir.filePath("twice.json"));
  frame->startLoadingZones(path);
  ASSERT_TRUE(waitUntil([&] { return !frame->zoneFileLoading(); }));
  const std::vector<std::string> expected{"Zone0:2", "Dock", "Zone0:3"};
  EXPECT_EQ(zoneNames(*frame->getZoneDetector(), 3), expected);
  EXPECT_EQ(zoneNames(*frame->getZoneDetector(), 1, 1), std::vector<std::string>{"Zone0:2"});
  EXPECT_TRUE(namesHeldTwice(*frame->getZoneDetector()).empty());
  ASSERT_TRUE(frame->zoneNamesNote());
  EXPECT_TRUE(frame->zoneNamesNote()->isVisible());
  EXPECT_TRUE(frame->zoneNamesNote()->text().contains(
      "Evaluation field 0 \"Dock\", zone 2: \"Zone0:2\" is now \"Zone0:3\""));
  EXPECT_TRUE(frame->hasUnsavedZones());
}

// An Open with unsaved edits asks as a Download does; Cancel keeps the edits and reads nothing, Ok opens the file.
// Without unsaved edits nothing is asked.
TEST_F(FrameTest, AnOpenWithUnsavedEditsAsksFirst) {
  QTemporaryDir dir;
  const QString first = writeZoneFile(*sampleConfiguration(kDefault), dir.filePath("first.json"));
  ZoneDetector other(kDefault);
  other.setEvaluationField(field("Door", 128, {rectangleZone("Zone5:0", 1, 1, 2, 2)}), 5);
  const QString second = writeZoneFile(other, dir.filePath("second.json"));
  const auto open = [&](const QString& path, const QString& answer) {
    BoxAnswerer answering(answer);
    answerFileDialogs({path});
    frame->openZoneFile();
    EXPECT_TRUE(waitUntil([&] { return !frame->zoneFileLoading(); }));
    return answering.seen;
  };
  EXPECT_EQ(open(first, "Ok").count, 0);
  ASSERT_EQ(treeText(*frame->getZoneDetector()), treeText(*sampleConfiguration(kDefault)));

  frame->selectActiveEvaluationField(0);
  frame->deleteEvaluationFieldZone(0, 0);
  const std::string edited = treeText(*frame->getZoneDetector());
  const SeenBox asked = open(second, "Cancel");
  EXPECT_EQ(asked.count, 1);
  EXPECT_EQ(asked.title, "Open Zone Configuration");
  EXPECT_EQ(asked.text, "Opening will overwrite any existing configuration of zones. Continue?");
  QStringList buttons = asked.buttons;  // in the box's own order
  buttons.sort();
  EXPECT_EQ(buttons, QStringList({"Cancel", "Ok"}));
  EXPECT_EQ(treeText(*frame->getZoneDetector()), edited);
  EXPECT_TRUE(frame->hasUnsavedZones());
  EXPECT_EQ(frame->zoneFilePath(), first);

  EXPECT_EQ(open(second, "Ok").count, 1);
  EXPECT_EQ(treeText(*frame->getZoneDetector()), treeText(other));
  EXPECT_FALSE(frame->hasUnsavedZones());
}

// A field whose last zone was deleted: Save, Upload, the close question's Save, Open, Download and the panel's
// other sections say which field holds no zone and how to go on, and write, send or read nothing, also once the
// field's code has changed; once the field is deleted the zones save and open again.
TEST_F(FrameTest, AFieldEmptiedByADeletionIsNamedWhenSaveOrUploadIsRefused) {
  QTemporaryDir dir;
  ASSERT_TRUE(frame->loadZones(writeZoneFile(*sampleConfiguration(kDefault), dir.filePath("z.json"))));
  emit frame->controlWidget()->totalZonesParEvaluationField(3, 1);
  frame->deleteEvaluationFieldZone(3, 0);
  ASSERT_TRUE(frame->evaluationFieldInProgress());
  const QString saved = dir.filePath("saved.json");
  const QString refusal =
      "Evaluation field 3 \"Gate\" has no zone left, and neither a zone file nor a sensor takes an evaluation field "
      "without zones: nothing was %1. Draw a zone in the field or delete it, then %2 again.";
  const QString opening =
      "Evaluation field 3 \"Gate\" has no zone left: nothing was %1. Draw a zone in the field or delete it, then %2 "
      "again.";
  const QString file = writeZoneFile(*sampleConfiguration(kDefault), dir.filePath("other.json"));
  struct Refused {
    const char* what;
    std::function<void()> operation;
    QString text;
  };
  std::vector<Refused> operations{
      {"Save", [&] { frame->saveZoneFile(); }, refusal.arg("saved", "save")},
      {"Upload", [&] { frame->uploadZones(); }, refusal.arg("uploaded", "upload")},
      {"the close question's Save", [&] { EXPECT_FALSE(frame->confirmClose()); }, refusal.arg("saved", "save")},
      {"Open", [&] { frame->openZoneFile(); }, opening.arg("opened", "open")},
      {"Download", [&] { frame->downloadZones(); }, opening.arg("downloaded", "download")},
      {"Settings", [&] { frame->controlWidget()->settingPaneClicked(); }, opening.arg("done", "try")},
      {"Exclusion Zones", [&] { frame->controlWidget()->exclusionPaneClicked(); }, opening.arg("done", "try")},
  };
  const auto refuseAll = [&] {
    const std::string edited = treeText(*frame->getZoneDetector());
    for (const Refused& r : operations) {
      SCOPED_TRACE(r.what);
      BoxAnswerer answering("Save");  // the close question's Save; the refusal is closed
      // A file dialog, were one shown, is answered with a file: the refusal comes before it.
      int dialogs = 0;
      QTimer choosing;
      choosing.setInterval(5);
      QObject::connect(&choosing, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || dialog->property("answered").isValid()) return;
        dialog->setProperty("answered", true);
        ++dialogs;
        dialog->selectFile(file);
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
      });
      choosing.start();
      r.operation();
      EXPECT_EQ(answering.seen.title, "Warning");
      EXPECT_EQ(answering.seen.text, r.text);
      EXPECT_EQ(dialogs, 0);
      EXPECT_FALSE(QFileInfo::exists(saved));
      EXPECT_FALSE(frame->zoneFileLoading());
      EXPECT_EQ(treeText(*frame->getZoneDetector()), edited);
    }
  };
  refuseAll();

  // The field takes another code: it is named by that one.
  BrellinEvaluationFieldWidget* row = nullptr;
  for (auto* r : frame->controlWidget()->fieldRows())
    if (r->hasField() && r->fieldIndex() == 3) row = r;
  ASSERT_TRUE(row);
  row->codeSelector()->setCurrentIndex(5);
  ASSERT_TRUE(frame->getZoneDetector()->getEvaluationField(5));
  ASSERT_FALSE(frame->getZoneDetector()->getEvaluationField(3));
  ASSERT_TRUE(frame->evaluationFieldInProgress());
  for (Refused& r : operations) r.text.replace("field 3 \"Gate\"", "field 5 \"Evaluation Field 5\"");
  refuseAll();

  frame->deleteEvaluationField(5);
  answerFileDialogs({saved});
  frame->saveZoneFile();
  ASSERT_TRUE(QFileInfo::exists(saved));
  ASSERT_TRUE(frame->loadZones(saved));
  EXPECT_FALSE(frame->getZoneDetector()->getEvaluationField(3));
  EXPECT_FALSE(frame->getZoneDetector()->getEvaluationField(5));
  EXPECT_TRUE(frame->getZoneDetector()->getEvaluationField(0));
}

// The sensor's new limits ask before dropping the edits, and the file read meanwhile ends while the question is
// open (its nested loop takes it): Ok still reads the file again for the new limits, rather than leaving an empty
// page with the Open gone without a word.
TEST_F(ReadRace, AFileEndingWhileTheNewLimitsAreAskedAboutIsReadAgainForThem) {
  ZoneApiPeer peer("127.0.8.124", 4142);
  choose(makeSensor("127.0.8.124", "Fjord", 1));
  frame->getZoneDetector()->appendExclusionZone(rectangleZone("Exclusion Zone 0", -8, -8, -7, -7));
  ReadGate gate;
  ASSERT_NO_FATAL_FAILURE(startHeldRead(gate, file));
  bool asked = false;
  QTimer answering;
  answering.setInterval(5);
  QObject::connect(&answering, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (asked || !box || box->windowTitle() != "Current configuration will be lost") return;
    asked = true;
    gate.release();
    EXPECT_FALSE(frame->zoneFileLoading());  // taken inside the question
    for (QAbstractButton* b : box->buttons())
      if (b->text() == "Ok") b->click();
  });
  answering.start();
  ASSERT_NO_FATAL_FAILURE(answerVersion(peer, "2.0"));
  ASSERT_TRUE(asked);
  ASSERT_NO_FATAL_FAILURE(gate.release(2));  // read again
  sameLimits(frame->getZoneDetector()->getSettings(), 16, 8, 8);
  EXPECT_TRUE(frame->getZoneDetector()->getEvaluationField(3));
  EXPECT_FALSE(frame->hasUnsavedZones());
}

// The sensor let go while a file is read (the user's click, or its version check failing): no configuration comes
// in the file's place, so the file is still what the page ends with, read for the limits without a sensor.
TEST_F(ReadRace, ASensorLetGoDuringTheReadLeavesTheFileToThePage) {
  ZoneApiPeer peer("127.0.8.125", 4142);
  ASSERT_NO_FATAL_FAILURE(connectCrestSpan(peer, "127.0.8.125"));
  ReadGate gate;
  ASSERT_NO_FATAL_FAILURE(startHeldRead(gate, file));
  frame->toolbarFrame()->releaseCurrentSensor();
  ASSERT_EQ(frame->currentSensor(), nullptr);
  ASSERT_NO_FATAL_FAILURE(gate.release(2));  // read again
  EXPECT_EQ(treeText(*frame->getZoneDetector()), treeText(*sampleConfiguration(kDefault)));
  EXPECT_FALSE(frame->hasUnsavedZones());
}



// ------------------------------------------------------------------ renames tried again, bounded notes, odd bytes

namespace {
// The field row of evaluation field `index` once built.
BrellinEvaluationFieldWidget* fieldRow(AlertFrame& frame, int index) {
  BrellinEvaluationFieldWidget* found = nullptr;
  waitUntil([&] {
    found = nullptr;
    for (auto* r : frame.controlWidget()->fieldRows())
      if (r->hasField() && r->fieldIndex() == index && r->isVisible()) found = r;
    return found != nullptr;
  });
  return found;
}

// Types `text` into the name button and ends the edit as Return does.
void typeName(EditableButton* button, const QString& text) {
  button->changeLayoutToEdit();
  button->editor()->setText(text);
  button->editingFinished();
}

// A zone file of `detector` with each placeholder of `bytes` replaced by its bytes (a writer of UTF-8 refuses them).
QString zoneFileHolding(const ZoneDetector& detector, const QString& path,
                        const std::vector<std::pair<std::string, std::string>>& bytes) {
  writeZoneFile(detector, path);
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QByteArray text = file.readAll();
  file.close();
  for (const auto& [placeholder, raw] : bytes)
    text.replace(QByteArray::fromStdString(placeholder), QByteArray::fromStdString(raw));
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size()) return {};
  return path;
}
}  // namespace

// A field rename the panel refuses puts the field's name back on its header, and the same name typed again is
// judged again: refused again with its box while it is too long, taken once the name another field held is free.
// The header always shows the name the configuration holds: Save writes it, and a rebuilt list shows it.
TEST_F(FrameTest, AFieldRenameRefusedAndTypedAgainIsJudgedAgain) {
  QTemporaryDir dir;
  const auto written = namedZones({"Ramp"});
  written->setEvaluationField(field("Gate", 128, {rectangleZone("Zone1:0", 5, 5, 6, 6)}), 1);
  ASSERT_TRUE(frame->loadZones(writeZoneFile(*written, dir.filePath("fields.json"))));
  const auto held = [&](int index) { return QString::fromStdString(frame->getZoneDetector()->getEvaluationField(index)->name); };
  const QString tooLong = QString::fromUtf8("Überwachungszone Süd");
  struct Try {
    int row;
    QString typed, refusal, name;  // refusal: the box's text, empty when taken; name: what the field then holds
  };
  const std::vector<Try> tries{
      {0, tooLong, "takes 22 bytes of UTF-8", "Dock"},
      {0, tooLong, "takes 22 bytes of UTF-8", "Dock"},
      {0, "Gate", "Name already exists.", "Dock"},
      {1, "Yard", "", "Yard"},
      {0, "Gate", "", "Gate"},
  };
  for (const Try& t : tries) {
    SCOPED_TRACE(QString("field %1 renamed \"%2\"").arg(t.row).arg(t.typed).toStdString());
    BrellinEvaluationFieldWidget* row = fieldRow(*frame, t.row);
    ASSERT_NE(row, nullptr);
    BoxAnswerer answer;
    typeName(row->nameButton(), t.typed);
    if (t.refusal.isEmpty()) {
      pump(50);
      EXPECT_EQ(answer.seen.count, 0) << qPrintable(answer.seen.text);
    } else {
      ASSERT_TRUE(waitUntil([&] { return answer.seen.count > 0; }));
      EXPECT_EQ(answer.seen.title, "Evaluation Name Failed");
      EXPECT_TRUE(answer.seen.text.contains(t.refusal)) << qPrintable(answer.seen.text);
    }
    EXPECT_EQ(held(t.row), t.name);
    EXPECT_EQ(row->nameButton()->text(), t.name);
  }
  const QString saved = dir.filePath("saved.json");
  ASSERT_TRUE(frame->saveZones(saved));
  ASSERT_TRUE(frame->loadZones(saved));
  for (const auto& [index, name] : {std::pair<int, QString>{0, "Gate"}, {1, "Yard"}}) {
    EXPECT_EQ(held(index), name);
    BrellinEvaluationFieldWidget* row = fieldRow(*frame, index);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->nameButton()->text(), name);
  }
}

// A zone file whose read ends while a box a field row opened is open (a rename or a code refused, the question
// before a deletion): the list is built again for the file under the box. Once the box is closed the row that
// opened it acts on nothing (an Ok deletes no field of the file), and the headers show the file's names.
TEST_F(ReadRace, AFileTakenUnderAFieldRowsBoxLeavesTheFileAsItIs) {
  auto first = namedZones({"Ramp"});
  first->setEvaluationField(field("Gate", 128, {rectangleZone("Zone1:0", 5, 5, 6, 6)}), 1);
  const QString firstFile = writeZoneFile(*first, dir.filePath("first.json"));
  const std::vector<std::pair<const char*, std::function<void(BrellinEvaluationFieldWidget*)>>> roads{
      {"Name already exists.", [](BrellinEvaluationFieldWidget* row) { typeName(row->nameButton(), "Gate"); }},
      {"The Evalaution Field Already Exists",
       [](BrellinEvaluationFieldWidget* row) { row->codeSelector()->setCurrentText(row->code(1)); }},
      {"Deletion of the evaluation field", [](BrellinEvaluationFieldWidget* row) { row->deleteButton()->click(); }},
  };
  for (const auto& [box, open] : roads) {
    SCOPED_TRACE(box);
    ASSERT_TRUE(frame->loadZones(firstFile));
    ReadGate gate;
    ASSERT_NO_FATAL_FAILURE(startHeldRead(gate, file));  // fields "Dock" (0) and "Gate" (3)
    BrellinEvaluationFieldWidget* row = fieldRow(*frame, 0);
    ASSERT_NE(row, nullptr);
    const QPointer<BrellinEvaluationFieldWidget> opener(row);
    QString text;
    bool taken = false;
    EachBox answering([&](QMessageBox* shown) {
      text = shown->text() + shown->informativeText();
      gate.release();
      taken = waitUntil([&] { return !frame->zoneFileLoading(); });
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      for (QAbstractButton* b : shown->buttons())
        if (shown->buttonRole(b) == QMessageBox::AcceptRole) b->click();
    });
    open(row);
    ASSERT_TRUE(waitUntil([&] { return !text.isEmpty(); }));
    answering.stop();
    EXPECT_TRUE(text.contains(box)) << qPrintable(text);
    ASSERT_TRUE(taken);
    EXPECT_EQ(treeText(*frame->getZoneDetector()), treeText(*sampleConfiguration(kDefault)));
    for (const auto& [index, name] : {std::pair<int, QString>{0, "Dock"}, {3, "Gate"}}) {
      SCOPED_TRACE(name.toStdString());
      BrellinEvaluationFieldWidget* shown = fieldRow(*frame, index);
      ASSERT_NE(shown, nullptr);
      EXPECT_NE(shown, opener.data());
      EXPECT_EQ(shown->nameButton()->text(), name);
    }
    EXPECT_FALSE(frame->hasUnsavedZones());
    EXPECT_TRUE(waitUntil([&] { return opener.isNull(); }));  // the row goes once no box is open
  }
}

// A file of 160 names over 20 bytes: the note of changed values lists what fits the screen and how many more,
// lies within the screen with its Ok; the log holds every change.
TEST_F(FrameTest, TheNoteOfManyChangedValuesFitsTheScreen) {
  QTemporaryDir dir;
  auto detector = std::make_shared<ZoneDetector>(kDefault);
  for (int f = 0; f < 2; ++f) {
    std::vector<std::shared_ptr<detection::Zone3dBase>> zones;
    for (int z = 0; z < (f == 0 ? 128 : 32); ++z)
      zones.push_back(rectangleZone(QString::fromUtf8("Überwachungszone Nr. %1").arg(z, 3, 10, QChar('0')).toStdString(),
                                    2.0 * z, 3.0 * f, 2.0 * z + 1, 3.0 * f + 1));
    detector->setEvaluationField(field(f == 0 ? "Dock" : "Gate", 128, zones), f);
  }
  const QString path = writeZoneFile(*detector, dir.filePath("many.json"));
  LogCapture log;
  ASSERT_TRUE(frame->loadZones(path));
  QMessageBox* note = frame->zoneValuesNote();
  ASSERT_TRUE(note && note->isVisible());
  pump(50);
  note->grab().save(artefact("alert_many_names_note.png"));
  const QRect screen = note->screen()->availableGeometry();
  EXPECT_TRUE(screen.contains(note->frameGeometry())) << note->frameGeometry().height() << " px high";
  ASSERT_EQ(note->buttons().size(), 1);
  const QRect ok(note->buttons()[0]->mapToGlobal(QPoint(0, 0)), note->buttons()[0]->size());
  EXPECT_TRUE(screen.contains(ok));
  const QString text = note->text();
  EXPECT_TRUE(text.contains("more (the log lists every one).")) << qPrintable(text);
  EXPECT_TRUE(text.contains(QString::fromUtf8("zone \"Überwachungszone Nr. 000\" in evaluation field \"Dock\"")));
  int logged = 0;
  for (const auto& r : log.records())
    if (r.level == LogLevel::Warn && r.text.find("its name takes 25 bytes") != std::string::npos) ++logged;
  EXPECT_EQ(logged, 160);
}

// Names whose bytes are not UTF-8 are mended on opening and told in the note: a surrogate pair of two three-byte
// forms (CESU-8) becomes its letter, an overlong form its character (a control character U+FFFD), a lone surrogate
// U+FFFD. (A byte that starts no sequence the file's reader refuses, naming the file.) The mended names are edits;
// once saved, an edit counts as unsaved and the close asks.
TEST_F(FrameTest, NamesThatAreNotUtf8AreMendedOnOpeningAndEditsStillAskAtTheClose) {
  struct Case {
    std::string bytes, mended, shown;
  };
  const std::vector<Case> cases{
      {"Smile \xED\xA0\xBD\xED\xB8\x80", "Smile \xF0\x9F\x98\x80", "Smile \\xED\\xA0\\xBD\\xED\\xB8\\x80"},
      {"Nord \xED\xA0\x80", "Nord \xEF\xBF\xBD", "Nord \\xED\\xA0\\x80"},
      {"A\xC0\xAF" "B", "A/B", "A\\xC0\\xAFB"},
      {"Nul\xC0\x80", "Nul\xEF\xBF\xBD", "Nul\\xC0\\x80"},
  };
  QTemporaryDir dir;
  std::vector<std::string> placeholders;
  std::vector<std::pair<std::string, std::string>> bytes;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    placeholders.push_back("PLACEHOLDER" + std::to_string(i));
    bytes.emplace_back(placeholders.back(), cases[i].bytes);
  }
  placeholders.push_back("Dock");
  const QString path = zoneFileHolding(*namedZones(placeholders), dir.filePath("cesu.json"), bytes);
  ASSERT_FALSE(path.isEmpty());
  {
    BoxAnswerer answer;  // a refusal is a failure, not a box left open
    ASSERT_TRUE(frame->loadZones(path)) << qPrintable(answer.seen.text);
  }
  ASSERT_TRUE(frame->zoneValuesNote() && frame->zoneValuesNote()->isVisible());
  const QString note = frame->zoneValuesNote()->text();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].shown);
    EXPECT_EQ(frame->getZoneDetector()->getZone(0, int(i))->getName(), cases[i].mended);
    EXPECT_TRUE(note.contains(QString::fromStdString("zone \"" + cases[i].shown +
                                                     "\" in evaluation field \"Dock\": its name is not UTF-8: it is "
                                                     "now \"" + cases[i].mended + "\"")))
        << qPrintable(note);
  }
  frame->zoneValuesNote()->hide();
  EXPECT_TRUE(frame->hasUnsavedZones());
  ASSERT_TRUE(frame->saveZones(dir.filePath("mended.json")));
  EXPECT_FALSE(frame->hasUnsavedZones());
  frame->selectActiveEvaluationField(0);
  frame->deleteEvaluationFieldZone(0, int(cases.size()));
  EXPECT_TRUE(frame->hasUnsavedZones());
  CloseAnswer answer("close_cancel");
  EXPECT_FALSE(frame->confirmClose());
  EXPECT_TRUE(answer.asked);
}

// The check of unsaved edits holds whatever bytes the names hold: a sensor's configuration with a name that is not
// UTF-8, a zone of it deleted, and the close asks.
TEST_F(FrameTest, AnEditOfAConfigurationWithANameThatIsNotUtf8IsUnsaved) {
  ZoneApiPeer peer("127.0.8.140", 4142);
  peer.answerVersion("2.0");
  const int asked = peer.count("RECV RequestZones");
  choose(makeSensor("127.0.8.140", "Crest Span", 40));
  ASSERT_NO_FATAL_FAILURE(answerVersion(peer, "2.0"));
  ASSERT_TRUE(waitUntil([&] { return frame->connectedToServer(); }));
  ASSERT_TRUE(waitUntil([&] { return peer.count("RECV RequestZones") > asked; }));
  std::string text = treeText(*namedZones({"PLACEHOLDER", "Gate"}));
  text.replace(text.find("PLACEHOLDER"), 11, "Nord \xED\xA0\x80");
  peer.send("ZoneTopic", text);
  ASSERT_TRUE(waitUntil([&] { return !frame->zonesRequested(); }));
  ASSERT_TRUE(frame->getZoneDetector()->getZone(0, 1));
  EXPECT_FALSE(frame->hasUnsavedZones());
  frame->selectActiveEvaluationField(0);
  frame->deleteEvaluationFieldZone(0, 1);
  EXPECT_TRUE(frame->hasUnsavedZones());
  CloseAnswer answer("close_cancel");
  EXPECT_FALSE(frame->confirmClose());
  EXPECT_TRUE(answer.asked);
}

namespace {
// Pixels of the cloud's colour in the dark theme.
int whitePixels(const QImage& image) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) n += (image.pixel(x, y) & 0xffffffu) == 0xffffffu;
  return n;
}
}  // namespace

// The sensor taken from the page while it is hidden (the 3-D view switched to PLAYBACK), with edits at stake and
// without: the page shown again draws no cloud, without the pointer moving over the view.
TEST_F(FrameTest, TheLastCloudLeavesTheViewWithTheSensor) {
  auto* display = frame->findChild<QOpenGLWidget*>();
  ASSERT_NE(display, nullptr);
  QTemporaryDir dir;
  const QString file = writeZoneFile(*namedZones({"Ramp", "Gate"}), dir.filePath("zones.json"));
  int n = 41;
  for (const bool edited : {false, true}) {
    SCOPED_TRACE(edited ? "edited" : "untouched");
    ASSERT_NO_FATAL_FAILURE(choose(makeSensor(QString("127.0.8.%1").arg(100 + n), "Crest Span", n)));
    ++n;
    if (edited) {
      ASSERT_TRUE(frame->loadZones(file));
      frame->selectActiveEvaluationField(0);
      frame->deleteEvaluationFieldZone(0, 1);
      ASSERT_TRUE(frame->hasUnsavedZones());
    }
    pump(50);
    const int before = whitePixels(display->grabFramebuffer());
    frame->visualizer()->updatePointCloud(roomCloud(0));
    ASSERT_TRUE(waitUntil([&] { return whitePixels(display->grabFramebuffer()) > before + 100; }));
    frame->hide();
    frame->sensorsChangedSignal(SensorList{});
    ASSERT_EQ(frame->currentSensor(), nullptr);
    sensors.clear();
    frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    EXPECT_TRUE(waitUntil([&] { return whitePixels(display->grabFramebuffer()) <= before; }, 3000));
    display->grabFramebuffer().save(artefact(edited ? "alert_cloud_gone_edited.png" : "alert_cloud_gone.png"));
    EXPECT_FALSE(frame->visualizer()->lastCloud());
    EXPECT_EQ(frame->hasUnsavedZones(), edited);
  }
}

// The close question's Upload, disabled without a sensor's zone software, is drawn greyed in both themes: its text
// and border stand out from the box.
TEST_F(FrameTest, TheCloseQuestionsDisabledUploadIsDrawnInBothThemes) {
  QTemporaryDir dir;
  ASSERT_TRUE(frame->loadZones(writeZoneFile(*namedZones({"Ramp", "Gate"}), dir.filePath("zones.json"))));
  frame->selectActiveEvaluationField(0);
  frame->deleteEvaluationFieldZone(0, 1);
  for (const bool daylight : {false, true}) {
    SCOPED_TRACE(daylight ? "day-light" : "dark");
    QFile sheet(qEnvironmentVariable("SCANORA_SOURCE_DIR") + "/app/resources/qss/" +
                (daylight ? "scanora_day_light_mode_on.qss" : "scanora.qss"));
    ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    frame->updateUI(daylight);
    double contrast = 0;
    EachBox answering([&](QMessageBox* box) {
      if (box->objectName() != "close_question") return box->reject();
      auto* upload = box->findChild<QPushButton*>("close_upload");
      if (upload && !upload->isEnabled()) {
        box->grab().save(artefact(daylight ? "alert_close_question_day.png" : "alert_close_question_dark.png"));
        contrast = view_test::textContrast(box->grab(QRect(upload->mapTo(box, QPoint(0, 0)), upload->size())).toImage());
      }
      box->findChild<QPushButton*>("close_cancel")->click();
    });
    EXPECT_FALSE(frame->confirmClose());
    answering.stop();
    EXPECT_GT(contrast, 1.5);
  }
  qApp->setStyleSheet(QString());
  frame->updateUI(false);
}
