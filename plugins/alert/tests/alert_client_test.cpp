// The client of a sensor's zone API against a Python stand-in on loopback: requests on the wire, version,
// violations and configurations into signals, validated configurations with the current limits, refused
// input, reconnection, an address that does not resolve.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTimer>

#include <algorithm>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "bench/zone_detector/zone_document.h"
#include "platform/settings_manager/settings_manager.h"
#include "plugins/alert/client/alert_client.h"
#include "plugins/alert/client/zone_reading.h"
#include "plugins/alert/tests/alert_test_util.h"
#include "plugins/alert/tests/zone_api_peer.h"

using namespace alert_test;
using detection::ZoneDetector;
using detection::ZoneDetectorSettings;
using solvane::AlertClient;

namespace solvane {
// What the client holds of received configurations: arrived so far, held now (waiting, being read, read and
// not yet taken) and held at most.
class AlertClientTestAccess {
 public:
  struct Held {
    std::uint64_t arrived;
    std::size_t now, most;
  };
  static Held held(AlertClient& client) {
    std::lock_guard<std::mutex> lock(client.mutex_);
    return {client.arrivals_, client.held_, client.most_held_};
  }
};
}  // namespace solvane
using solvane::AlertClientTestAccess;

namespace {

const ZoneDetectorSettings kThreeZones{8, 3, 32, 1000};
const ZoneDetectorSettings kCrestSpan{8, 128, 32, 1000};
const ZoneDetectorSettings kFjord{16, 8, 8, 1000};
const char* const kAddress = "127.0.8.1";

// The threads that parsed, checked or loaded a configuration while alive.
class WorkThreads {
 public:
  WorkThreads() { solvane::zone_reading::setWorkProbe(&record); }
  ~WorkThreads() { solvane::zone_reading::setWorkProbe(nullptr); }
  std::set<std::thread::id> seen() const {
    std::lock_guard<std::mutex> lock(mutex());
    return ids();
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::set<std::thread::id>& ids() {
    static std::set<std::thread::id> s;
    return s;
  }
  static void record(const char*) {
    std::lock_guard<std::mutex> lock(mutex());
    ids().insert(std::this_thread::get_id());
  }
};

// Standard error while alive.
struct ErrCapture {
  std::ostringstream text;
  std::streambuf* old = std::cerr.rdbuf(text.rdbuf());
  ~ErrCapture() { std::cerr.rdbuf(old); }
};

}  // namespace

TEST(AlertClient, ViolationsAreReadWithTheZonesPerField) {
  AlertClient client(kAddress, std::make_shared<ZoneDetector>(kThreeZones), 1);
  QSignalSpy violations(&client, &AlertClient::receivedViolations);
  const struct {
    const char* payload;
    bool reported;
    int field;
    std::vector<int> results;
    bool sizeLine;
  } cases[] = {
      {"2,1,0,-1", true, 2, {1, 0, -1}, false}, {"2,1", true, 2, {1, 0, 0}, true},
      {"1,1,1,1,1", true, 1, {1, 1, 1}, true},  {"0,x,1,", true, 0, {0, 1, 0}, false},
      {"a,1,0,1", false, 0, {}, false},         {"", false, 0, {}, true},
  };
  for (const auto& c : cases) {
    violations.clear();
    ErrCapture err;
    client.handleMessage("ViolationsTopic", c.payload);
    EXPECT_EQ(err.text.str().find("Violations list size failure") != std::string::npos, c.sizeLine) << c.payload;
    if (c.sizeLine) {
      EXPECT_NE(err.text.str().find(std::string("Violations list size failure ") + c.payload), std::string::npos);
    }
    ASSERT_EQ(violations.count(), c.reported ? 1 : 0) << c.payload;
    if (!c.reported) continue;
    EXPECT_EQ(violations.last().at(0).toInt(), c.field);
    const auto results = violations.last().at(1).value<solvane::ZoneViolations>();
    ASSERT_EQ(results.size(), c.results.size()) << c.payload;
    for (std::size_t i = 0; i < results.size(); ++i) EXPECT_EQ(int(results[i]), c.results[i]) << c.payload << " " << i;
  }
  {  // The peer's text reaches standard error escaped: a line break or a terminal sequence cannot forge a line.
    ErrCapture err;
    client.handleMessage("ViolationsTopic", "2,1\n\x1b[2J");
    EXPECT_NE(err.text.str().find("Violations list size failure 2,1\\n\\x1b[2J"), std::string::npos) << err.text.str();
    EXPECT_EQ(err.text.str().find('\x1b'), std::string::npos);
    EXPECT_EQ(err.text.str().find('\n'), err.text.str().size() - 1);  // only the line's own end
  }
}

TEST(AlertClient, VersionAndUnknownTopics) {
  AlertClient client(kAddress, std::make_shared<ZoneDetector>(kCrestSpan), 1);
  QSignalSpy version(&client, &AlertClient::receivedSensorVersion);
  QSignalSpy zones(&client, &AlertClient::receivedZones);
  client.handleMessage("APIVersionTopic", "2.0");
  client.handleMessage("APIVersionTopic", "");
  client.handleMessage("zonetopic", "{}");
  client.handleMessage("Hello", "2.0");
  ASSERT_EQ(version.count(), 2);
  EXPECT_EQ(version.at(0).at(0).toString(), "2.0");
  EXPECT_EQ(version.at(1).at(0).toString(), "");
  EXPECT_EQ(zones.count(), 0);
}

TEST(AlertClient, ReceivedConfigurationsAreCheckedAndReadWithTheCurrentLimits) {
  auto edited = std::make_shared<ZoneDetector>(kCrestSpan);
  AlertClient client(kAddress, edited, 1);
  QSignalSpy zones(&client, &AlertClient::receivedZones);
  QSignalSpy refused(&client, &AlertClient::receivedZonesRefused);
  // Each configuration is read on the client's reading thread; its outcome comes back as one signal.
  auto receive = [&](const std::string& text) {
    const int before = zones.count() + refused.count();
    client.handleMessage("ZoneTopic", text);
    ASSERT_TRUE(waitUntil([&] { return zones.count() + refused.count() > before; }));
  };

  ZoneDetector sent(kFjord);
  sent.setEvaluationField(field("Far field", 8, {rectangleZone("Zone12:0", 1, 1, 2, 2)}), 12);
  ASSERT_NO_FATAL_FAILURE(receive(treeText(sent)));  // field 12 does not exist with 8 fields
  EXPECT_EQ(zones.count(), 0);
  ASSERT_EQ(refused.count(), 1);

  client.setZoneLimits(kFjord);  // the version told the frame the model's limits
  ASSERT_NO_FATAL_FAILURE(receive(treeText(sent)));
  ASSERT_EQ(zones.count(), 1);
  const auto received = zones.last().at(0).value<solvane::ZonesShared>();
  ASSERT_TRUE(received);
  EXPECT_NE(received, edited);  // the detector the GUI edits is not written
  EXPECT_EQ(received->getSettings().evaluationFieldCount, 16u);
  EXPECT_EQ(received->getSettings().zonesPerEvaluationField, 8u);
  ASSERT_TRUE(received->getZone(12, 0));
  EXPECT_EQ(received->getZone(12, 0)->getName(), "Zone12:0");
  EXPECT_FALSE(edited->getEvaluationField(12));

  for (const char* bad : {"", "{", "not json", R"({"Settings":{"ZoneDetector":{"EvaluationField":{"index":"x"}}}})"}) {
    ASSERT_NO_FATAL_FAILURE(receive(bad));
    EXPECT_EQ(zones.count(), 1) << bad;
  }
  EXPECT_EQ(refused.count(), 5);
}

TEST(AlertClient, RequestsAndUploadsOnTheWire) {
  ZoneApiPeer peer(kAddress);
  ASSERT_GT(peer.port(), 0);
  auto detector = std::make_shared<ZoneDetector>(kCrestSpan);
  AlertClient client(kAddress, detector, peer.port());
  ASSERT_TRUE(client.isValid());
  QSignalSpy state(&client, &AlertClient::connectionStateChanged);
  client.Start();
  ASSERT_TRUE(waitUntil([&] { return state.count() >= 1; }));
  EXPECT_TRUE(state.last().at(0).toBool());

  client.requestSensorVersion();
  client.requestZones();
  client.uploadEvaluationField(3);
  EXPECT_TRUE(peer.waitFor("RECV RequestAPIVersion"));
  EXPECT_TRUE(peer.waitFor("RECV RequestZones"));
  EXPECT_TRUE(peer.waitFor("RECV EvaluationFieldToUse 3"));

  detector->setEvaluationField(field("Dock", 128, {rectangleZone("Gate", 0, 0, 2, 1)}), 1);
  client.uploadZones(detector);
  ASSERT_TRUE(waitUntil([&] { return !peer.lastPayload("ZoneTopic").isEmpty(); }));
  // followed by a request for what the sensor holds then
  ASSERT_TRUE(waitUntil([&] { return peer.count("RECV RequestZones") == 2; }));
  solvane::SettingsManager sent;
  std::istringstream in(peer.lastPayload("ZoneTopic").toStdString());
  ASSERT_TRUE(sent.loadStream(in, solvane::SettingsManager::JSON));
  ZoneDetector back(kCrestSpan);
  back.load(sent);
  ASSERT_TRUE(back.getZone(1, 0));
  EXPECT_EQ(back.getZone(1, 0)->getName(), "Gate");

  {  // a configuration the zone library refuses is shown and not sent
    BoxAnswerer answer;
    auto bad = std::make_shared<ZoneDetector>(kCrestSpan);
    bad->setEvaluationField(field("Dock", 128, {rectangleZone("A name far longer than twenty", 0, 0, 2, 1)}), 1);
    const int before = peer.lines().count();
    QSignalSpy notSent(&client, &AlertClient::uploadNotSent);
    EXPECT_EQ(client.uploadZones(bad), AlertClient::Upload::Sent);  // checked on the reading thread
    ASSERT_TRUE(waitUntil([&] { return notSent.count() == 1 && answer.seen.count == 1; }));
    EXPECT_EQ(notSent.last().at(0).toInt(), int(AlertClient::Upload::Refused));
    EXPECT_EQ(answer.seen.title, "Error");
    EXPECT_EQ(answer.seen.icon, QMessageBox::Critical);
    EXPECT_EQ(peer.lines().count(), before);
  }

  QSignalSpy version(&client, &AlertClient::receivedSensorVersion);
  QSignalSpy violations(&client, &AlertClient::receivedViolations);
  peer.send("APIVersionTopic", "2.0");
  peer.send("ViolationsTopic", "1");
  ASSERT_TRUE(waitUntil([&] { return version.count() == 1 && violations.count() == 1; }));
  EXPECT_EQ(version.last().at(0).toString(), "2.0");

  peer.drop();  // the connection is lost, then made again
  ASSERT_TRUE(waitUntil([&] { return state.count() >= 3; }, 15000));
  EXPECT_FALSE(state.at(1).at(0).toBool());
  EXPECT_TRUE(state.at(2).at(0).toBool());
}

// The protocol has no answer to an upload: the configuration the sensor sends back after it tells whether it
// took the one sent; a lost connection ends the wait without an answer.
TEST(AlertClient, AnUploadIsAnsweredByTheConfigurationThatComesBack) {
  ZoneApiPeer peer("127.0.8.4");
  ASSERT_GT(peer.port(), 0);
  auto detector = std::make_shared<ZoneDetector>(kCrestSpan);
  detector->setEvaluationField(field("Dock", 128, {rectangleZone("Gate", 0, 0, 2, 1), sectorZone("Arc", -20, 20, 8)}),
                               1);
  AlertClient client("127.0.8.4", detector, peer.port());
  QSignalSpy state(&client, &AlertClient::connectionStateChanged);
  QSignalSpy answered(&client, &AlertClient::uploadAnswered);
  EXPECT_EQ(client.uploadZones(detector), AlertClient::Upload::NotConnected);
  client.Start();
  ASSERT_TRUE(waitUntil([&] { return state.count() >= 1; }));

  ZoneDetector other(kCrestSpan);
  other.setEvaluationField(field("Dock", 128, {rectangleZone("Gate", 0, 0, 2, 2)}), 1);
  const struct {
    const char* what;
    bool sentBack;
  } cases[] = {{"the sensor sends back what it was sent", true}, {"it sends back another one", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int requests = peer.count("RECV RequestZones");
    const int answers = answered.count();
    ASSERT_EQ(client.uploadZones(detector), AlertClient::Upload::Sent);
    ASSERT_TRUE(waitUntil([&] { return peer.count("RECV RequestZones") > requests; }));
    // What a sensor that took it sends: the configuration read and written again, as the zone host does.
    solvane::SettingsManager read;
    std::istringstream in(peer.lastPayload("ZoneTopic").toStdString());
    ASSERT_TRUE(read.loadStream(in, solvane::SettingsManager::JSON));
    ZoneDetector held(kCrestSpan);
    held.load(read);
    peer.send("ZoneTopic", c.sentBack ? treeText(held) : treeText(other));
    ASSERT_TRUE(waitUntil([&] { return answered.count() > answers; }));
    EXPECT_EQ(answered.last().at(0).toBool(), c.sentBack);
  }

  const int answers = answered.count();
  const int changes = state.count();
  const int requests = peer.count("RECV RequestZones");
  ASSERT_EQ(client.uploadZones(detector), AlertClient::Upload::Sent);
  ASSERT_TRUE(waitUntil([&] { return peer.count("RECV RequestZones") > requests; }));
  peer.drop();
  ASSERT_TRUE(waitUntil([&] { return state.count() >= changes + 2; }));  // lost and made again
  ASSERT_TRUE(waitUntil([&] { return peer.count("UP") == 2; }));          // the peer sends on the new one
  QSignalSpy zones(&client, &AlertClient::receivedZones);
  peer.send("ZoneTopic", peer.lastPayload("ZoneTopic").toStdString());
  ASSERT_TRUE(waitUntil([&] { return zones.count() == 1; }));
  EXPECT_EQ(answered.count(), answers);
}

// A configuration beyond the document limit keeps the page's event loop turning while it arrives: the peer holds
// it half sent, and this thread's loop turns meanwhile (a read on this thread would block it until the rest came).
// One within the transport's cap is refused by its size once whole, before anything parses it; a 16 MiB one ends
// the connection at its announced length, before the rest, and the connection is made again.
TEST(AlertClient, OversizedConfigurationsLeaveThePageResponsive) {
  ZoneApiPeer peer("127.0.8.3");
  ASSERT_GT(peer.port(), 0);
  AlertClient client("127.0.8.3", std::make_shared<ZoneDetector>(kCrestSpan), peer.port());
  QSignalSpy state(&client, &AlertClient::connectionStateChanged);
  QSignalSpy refused(&client, &AlertClient::receivedZonesRefused);
  QSignalSpy zones(&client, &AlertClient::receivedZones);
  client.Start();
  int connections = 1;  // the peer's, as it tells them: it sends only to connections it has taken
  // Both ends: the peer took the connection, and the client's own report of it reached this thread.
  ASSERT_TRUE(waitUntil([&] { return peer.count("UP") == connections && state.count() == 1; }));
  ASSERT_TRUE(state.last().at(0).toBool());
  const struct {
    std::size_t bytes;
    bool readAndRefused;  // else the connection ends
  } cases[] = {{600000, true}, {std::size_t(16) << 20, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const int refusals = refused.count();
    const int changes = state.count();
    const int halves = peer.count("HALF");
    const int sent = peer.count("SENT");
    peer.sendHalf("ZoneTopic", c.bytes);
    ASSERT_TRUE(waitUntil([&] { return peer.count("HALF") > halves; }))
        << "the first half was not taken, or the event loop stood while it arrived";
    // Two turns of the loop once the first half is on the wire: the first dispatches whatever the client's
    // socket wakes on this thread, the second comes only after that returned.
    int turns = 0;
    QTimer::singleShot(0, [&] {
      ++turns;
      QTimer::singleShot(0, [&] { ++turns; });
    });
    ASSERT_TRUE(waitUntil([&] { return turns == 2; })) << "the event loop stood while half the message was held";
    EXPECT_EQ(refused.count(), refusals);  // not whole yet
    if (c.readAndRefused) {
      EXPECT_EQ(state.count(), changes);
    } else {
      // Ended at its announced length: the rest is still held.
      ASSERT_TRUE(waitUntil([&] { return state.count() > changes; }));
      EXPECT_FALSE(state.at(changes).at(0).toBool());
    }
    peer.sendRest();
    ASSERT_TRUE(waitUntil([&] { return peer.count("SENT") > sent; }));
    if (c.readAndRefused) {
      ASSERT_TRUE(waitUntil([&] { return refused.count() > refusals; }));
      EXPECT_EQ(refused.last().at(0).toString(),
                QString("The zone configuration of %1 bytes exceeds the limit of 512000 bytes").arg(c.bytes));
      EXPECT_EQ(state.count(), changes);  // still connected
    } else {
      EXPECT_EQ(refused.count(), refusals);  // never read
      ASSERT_TRUE(waitUntil([&] { return state.count() > changes + 1; }));
      EXPECT_TRUE(state.at(changes + 1).at(0).toBool());  // made again
      ++connections;
      ASSERT_TRUE(waitUntil([&] { return peer.count("UP") == connections; }));
    }
  }
  EXPECT_EQ(zones.count(), 0);
}

TEST(AlertClient, AnAddressThatDoesNotResolveIsAMessage) {
  AlertClient client("sensor.invalid", std::make_shared<ZoneDetector>(kCrestSpan), 4142);
  EXPECT_FALSE(client.isValid());
  EXPECT_FALSE(client.errorText().isEmpty());
  client.Start();
  client.requestSensorVersion();
  client.requestZones();
  client.uploadEvaluationField(1);
  client.uploadZones(std::make_shared<ZoneDetector>(kCrestSpan));
}

// A peer sends a burst of configurations at and under the document limit, valid and refused: none is parsed,
// checked or read on the GUI thread, at most one waits while another is read and a third waits for the GUI
// thread, and the page is handed the newest.
TEST(AlertClient, ABurstOfLargeConfigurationsIsReadBesideTheGuiThreadAndTheNewestShown) {
  ZoneApiPeer peer("127.0.8.5");
  ASSERT_GT(peer.port(), 0);
  AlertClient client("127.0.8.5", std::make_shared<ZoneDetector>(kCrestSpan), peer.port());
  QSignalSpy zones(&client, &AlertClient::receivedZones);
  QSignalSpy refused(&client, &AlertClient::receivedZonesRefused);
  client.Start();
  ASSERT_TRUE(waitUntil([&] { return peer.count("UP") == 1; }));
  WorkThreads work;

  const std::string large = scanora::bench::zoneDocument(663);  // about 500 kB
  ASSERT_LT(large.size(), 512000u);
  std::string longName = large;  // refused only by the last check, after the whole document was read
  longName.replace(longName.find("\"Zone5:22\""), 10, "\"A zone name of 26 letters\"");
  const std::string atLimit = large + std::string(512000 - large.size(), ' ');
  const std::string overLimit = atLimit + " ";
  const std::string newest = scanora::bench::zoneDocument(650);  // its last zone is 5:9
  const std::vector<std::string> burst = {scanora::bench::zoneDocument(200), longName, atLimit, large, overLimit,
                                          longName, atLimit, newest};
  for (const auto& text : burst) peer.send("ZoneTopic", text);
  ASSERT_TRUE(waitUntil([&] {
    const auto held = AlertClientTestAccess::held(client);
    return held.arrived == burst.size() && held.now == 0;
  }));

  EXPECT_LE(AlertClientTestAccess::held(client).most, 3u);
  ASSERT_GE(zones.count(), 1);
  const auto shown = zones.last().at(0).value<solvane::ZonesShared>();
  ASSERT_TRUE(shown);
  EXPECT_TRUE(shown->getZone(5, 9));
  EXPECT_FALSE(shown->getZone(5, 10));
  // What the burst gave, in its order, no more than the configurations sent.
  EXPECT_LE(zones.count() + refused.count(), int(burst.size()));
  for (const auto& r : refused)
    EXPECT_TRUE(r.at(0).toString().contains("A zone name of 26 letters") || r.at(0).toString().contains("exceeds the limit"))
        << qPrintable(r.at(0).toString());
  const auto threads = work.seen();
  EXPECT_FALSE(threads.empty());
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u) << "a configuration was read on the GUI thread";
}

// An upload of 200 zones and its confirmation: the checks, the expected read-back and the configuration that comes
// back are read beside the GUI thread.
TEST(AlertClient, AnUploadOf200ZonesAndItsAnswerAreReadBesideTheGuiThread) {
  ZoneApiPeer peer("127.0.8.6");
  ASSERT_GT(peer.port(), 0);
  auto detector = std::make_shared<ZoneDetector>(kCrestSpan);
  {
    solvane::SettingsManager settings;
    std::istringstream in(scanora::bench::zoneDocument(200));
    ASSERT_TRUE(settings.loadStream(in, solvane::SettingsManager::JSON));
    detector->load(settings);
  }
  AlertClient client("127.0.8.6", detector, peer.port());
  QSignalSpy state(&client, &AlertClient::connectionStateChanged);
  QSignalSpy answered(&client, &AlertClient::uploadAnswered);
  client.Start();
  ASSERT_TRUE(waitUntil([&] { return state.count() >= 1 && peer.count("UP") == 1; }));
  WorkThreads work;

  ASSERT_EQ(client.uploadZones(detector), AlertClient::Upload::Sent);
  ASSERT_TRUE(waitUntil([&] { return peer.count("RECV RequestZones") == 1; }));
  const std::string sent = peer.lastPayload("ZoneTopic").toStdString();
  ASSERT_GT(sent.size(), 100000u);
  peer.send("ZoneTopic", sent);  // the sensor took it
  ASSERT_TRUE(waitUntil([&] { return answered.count() == 1; }));
  EXPECT_TRUE(answered.last().at(0).toBool());
  const auto threads = work.seen();
  EXPECT_FALSE(threads.empty());
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u) << "a configuration was read on the GUI thread";
}
