// LidarClient: live against the fake sensor (plain, TLS with the vault's login), the channel-2 routing,
// playback fed by the player, a client thread without a client, and a client deleted after its thread ended.
#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>

#include <QCoreApplication>

#include "components/sensor/lidar_client.h"
#include "components/sensor/sensor_services.h"
#include "components/sensor/tests/sensor_test_util.h"
#include "data_recorder/log_file_writer.h"
#include "data_recorder/raw_data_player.h"
#include "platform/logging_manager/log_capture.h"
#include "platform/pcl/point_types.h"
#include "tools/fake_sensor/fake_sensor.h"

using namespace std::chrono_literals;
using solvane::client::SensorClient;
using solvane::modules::PCL_PointCloudXYZIRConstPtr;
using solvane::scanora::LidarClient;
using sensor_test::waitUntil;

namespace {

sensor_test::PrivateHome* home = nullptr;

scanora::fake::FakeSensorOptions fakeOptions(const std::string& address, const std::string& model, int type = -1) {
  scanora::fake::FakeSensorOptions o;
  o.address = address;
  o.dataPort = 0;
  o.httpPort = 0;
  o.model = model;
  o.packetType = type;
  o.rate = 20;
  o.firingsPerRevolution = 200;
  o.firingsPerPacket = 20;
  return o;
}

// Everything a client thread emits, collected on the emitting threads. The counters too are counted under the
// mutex, and the collector goes under it: a client's thread ends by Qt's own futexes, which ThreadSanitizer does not
// see, so the mutex is what orders the thread's last count before the collector's end.
struct Collector {
  ~Collector() { std::lock_guard<std::mutex> lock(mutex); }
  void count(std::atomic<int>& counter) {
    std::lock_guard<std::mutex> lock(mutex);
    ++counter;
  }
  void add(const PCL_PointCloudXYZIRConstPtr& cloud, const QString& name) {
    std::lock_guard<std::mutex> lock(mutex);
    clouds.push_back(cloud);
    names.push_back(name);
  }
  void setError(const QString& m) {
    std::lock_guard<std::mutex> lock(mutex);
    errors.push_back(m);
  }
  std::size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return clouds.size();
  }
  std::vector<QString> errorTexts() {
    std::lock_guard<std::mutex> lock(mutex);
    return errors;
  }
  std::mutex mutex;
  std::vector<PCL_PointCloudXYZIRConstPtr> clouds;
  std::vector<QString> names, errors;
  std::atomic<int> raw{0}, terminated{0};
};

// The connections share the collector: a client's threads may still emit until the client is destroyed, which
// a test does after its collector variable is gone.
std::shared_ptr<Collector> collect(LidarClient& c) {
  auto got = std::make_shared<Collector>();
  QObject::connect(&c, qOverload<const PCL_PointCloudXYZIRConstPtr&>(&LidarClient::dataReceived),
                   [got](const PCL_PointCloudXYZIRConstPtr& cloud) { got->add(cloud, QString()); });
  QObject::connect(&c, qOverload<const PCL_PointCloudXYZIRConstPtr&, const QString&>(&LidarClient::dataReceived),
                   [got](const PCL_PointCloudXYZIRConstPtr& cloud, const QString& name) { got->add(cloud, name); });
  QObject::connect(&c, &LidarClient::rawDataReceived, [got](SensorClient::ResultType) { got->count(got->raw); });
  QObject::connect(&c, &LidarClient::connectionError, [got](const QString& m) { got->setError(m); });
  QObject::connect(&c, &LidarClient::sensorAuthenticationFailed, [got](const QString& m) { got->setError(m); });
  QObject::connect(&c, &LidarClient::lidarConnectionTerminated, [got] { got->count(got->terminated); });
  return got;
}

void feed(LidarClient& c, const std::vector<SensorClient::ResultType>& packets) {
  for (const auto& p : packets) c.slotInputData(p);
}

}  // namespace

TEST(LidarClient, LiveStreamsCloudsAndStopsCleanly) {
  scanora::fake::FakeSensor sensor(fakeOptions("127.0.0.80", "Pebble-2"));
  sensor.start();
  LidarClient client("127.0.0.80", "", "", PlaybackModelTypes::LIVE, sensor.dataPort(), "");
  auto got = collect(client);
  client.start();
  ASSERT_TRUE(waitUntil([&] { return got->count() >= 3; }, 10s));
  EXPECT_GT(got->raw.load(), 0);
  {
    std::lock_guard<std::mutex> lock(got->mutex);
    EXPECT_EQ(got->clouds[1]->header.frame_id, "127.0.0.80");  // the host stands in for the empty name
    EXPECT_GT(got->clouds[1]->size(), 1000u);
    EXPECT_TRUE(got->names[1].isEmpty());
  }
  client.stop();
  ASSERT_TRUE(client.wait(3000));
  EXPECT_EQ(got->terminated.load(), 1);
  EXPECT_TRUE(got->errorTexts().empty());
}

TEST(LidarClient, TlsLoginFromTheVaultPinsTheCertificate) {
  sensor_test::TempDir dir;
  auto o = fakeOptions("127.0.0.81", "Pebble-1");
  ASSERT_TRUE(sensor_test::secureFakeSensor(o, dir, "operator", "pw-81"));
  scanora::fake::FakeSensor sensor(o);
  sensor.start();
  auto& vault = solvane::scanora::sensorVault();
  ASSERT_TRUE(vault.populateLidarCredentials({"", "127.0.0.81", "operator", vault.getEncryptedString("pw-81")}));
  {
    LidarClient client("127.0.0.81", "", "", PlaybackModelTypes::LIVE, sensor.dataPort(), "tls");
    auto got = collect(client);
    client.start();
    ASSERT_TRUE(waitUntil([&] { return got->count() >= 2; }, 10s)) << got->errorTexts().size();
    client.stop();
    ASSERT_TRUE(client.wait(3000));
  }
  EXPECT_TRUE(vault.getPinnedFingerprint("127.0.0.81").has_value());
  // A wrong password from the vault: the authentication signal, with its prefix.
  ASSERT_TRUE(vault.populateLidarCredentials({"", "127.0.0.81", "operator", vault.getEncryptedString("nope")}));
  LidarClient client("127.0.0.81", "", "", PlaybackModelTypes::LIVE, sensor.dataPort(), "tls");
  auto got = collect(client);
  QString auth;
  QObject::connect(&client, &LidarClient::sensorAuthenticationFailed, [&](const QString& m) { auth = m; });
  client.start();
  ASSERT_TRUE(client.wait(10000));
  EXPECT_TRUE(auth.startsWith("Sensor Authentication Failed: Secure connection (127.0.0.81:")) << auth.toStdString();
  EXPECT_EQ(got->terminated.load(), 0);
}

// A sensor addressed by host name: its pin goes with the credentials stored under that name, so clearing them
// (the tile's lock, Sensor::setSecured(false)) lets a sensor with a new certificate be logged in to again.
TEST(LidarClient, PinOfAHostNamedSensorIsClearedWithItsCredentials) {
  auto& vault = solvane::scanora::sensorVault();
  const std::string name = "localhost";
  auto login = [&](const scanora::fake::FakeSensor& sensor) {
    LidarClient client(QString::fromStdString(name), "", "", PlaybackModelTypes::LIVE, sensor.dataPort(), "named");
    auto got = collect(client);
    client.start();
    const bool streamed = waitUntil([&] { return got->count() >= 1 || client.isFinished(); }, 10s) && got->count() > 0;
    client.stop();
    EXPECT_TRUE(client.wait(3000));
    return std::make_pair(streamed, got->errorTexts());
  };
  // Under the name or under an address it resolves to.
  auto pinnedAnywhere = [&] {
    for (const std::string& host : {name, std::string("127.0.0.1"), std::string("::1")})
      if (vault.getPinnedFingerprint(host)) return true;
    return false;
  };
  ASSERT_FALSE(pinnedAnywhere());
  for (int certificate = 0; certificate < 2; ++certificate) {
    SCOPED_TRACE(certificate);
    sensor_test::TempDir dir;
    auto o = fakeOptions("127.0.0.1", "Pebble-1");
    ASSERT_TRUE(sensor_test::secureFakeSensor(o, dir, "operator", "pw-named"));
    scanora::fake::FakeSensor sensor(o);
    sensor.start();
    ASSERT_TRUE(vault.populateLidarCredentials({"", name, "operator", vault.getEncryptedString("pw-named")}));
    const auto [streamed, errors] = login(sensor);
    ASSERT_TRUE(streamed) << (errors.empty() ? std::string() : errors.front().toStdString());
    EXPECT_TRUE(vault.getPinnedFingerprint(name).has_value());
    // Cleared as the viewer clears a sensor's credentials: nothing of it is left, pin included.
    EXPECT_TRUE(vault.removeCredentialInfo(name));
    EXPECT_FALSE(vault.getLidarSecuredStatus(name));
    EXPECT_FALSE(pinnedAnywhere());
  }
}

TEST(LidarClient, ChannelTwoRoutesReturnsByPacketType) {
  scanora::fake::FakeSensor single(fakeOptions("127.0.0.82", "Pebble-2", 6));  // type 06, one return (byte 22 = 1)
  scanora::fake::FakeSensor multi(fakeOptions("127.0.0.82", "Fjord", 6));      // type 06, all three (byte 22 = 3)
  scanora::fake::FakeSensor block(fakeOptions("127.0.0.82", "Fjord", 0));      // type 00, three returns
  LidarClient client("rec", "", "", PlaybackModelTypes::PLAYBACK, 4141, "s");
  auto got = collect(client);
  client.setChannel(CHANNEL_RETURN);
  client.setChannel(CHANNEL_RETURN);  // the same channel changes nothing

  // Single-return packets: every ring is the packet's return number.
  for (std::uint8_t r : {1, 2}) {
    SCOPED_TRACE(int(r));
    const std::size_t before = got->count();
    for (int k = 0; k < 3; ++k) {
      for (auto p : single.revolution(k)) {
        auto copy = std::make_shared<std::vector<char>>(*p);
        (*copy)[22] = static_cast<char>(r);
        client.slotInputData(copy);
      }
    }
    ASSERT_GE(got->count(), before + 2);
    std::lock_guard<std::mutex> lock(got->mutex);
    for (std::size_t i = before; i < got->clouds.size(); ++i) {
      std::set<int> rings;
      for (const auto& pt : got->clouds[i]->points) rings.insert(pt.ring);
      EXPECT_EQ(rings, std::set<int>{r});
      EXPECT_EQ(got->names[i], "rec");
    }
  }
  EXPECT_LT(client.currentReturn(), 3);

  // Three returns (type 06 with byte 22 = 3, and type 00) go to the return pipelines and come back as
  // clouds of the max-return pipeline with return numbers as rings.
  for (auto* source : {&multi, &block}) {
    const std::size_t before = got->count();
    for (int k = 0; k < 4; ++k) feed(client, source->revolution(k));
    ASSERT_TRUE(waitUntil([&] { return got->count() >= before + 2; }, 5s));
    std::lock_guard<std::mutex> lock(got->mutex);
    const auto& cloud = got->clouds.back();
    EXPECT_EQ(cloud->header.frame_id, "s_max");
    std::set<int> rings;
    for (const auto& pt : cloud->points) rings.insert(pt.ring);
    EXPECT_TRUE(rings.count(0));
    EXPECT_LE(*rings.rbegin(), 2);
  }

  // A packet no parser accepts is an error of the caller's thread.
  auto odd = std::make_shared<std::vector<char>>(sensor_test::framedPacket(40, 0));
  try {
    client.slotInputData(odd);
    FAIL() << "accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unexpected packet type for multireturn display");
  }
  // Back to channel 1: the single pipeline, and the return marker is reset.
  client.setChannel(CHANNEL_INTENSITY);
  EXPECT_EQ(client.currentReturn(), 3);
  EXPECT_NO_THROW(feed(client, single.revolution(5)));
}

namespace solvane {
namespace scanora {
// Hands triples to a client's three-return queue as its synchronizer does.
class LidarClientTest {
 public:
  static void queueReturns(LidarClient& client, const LidarClient::ReturnCloud& max,
                           const LidarClient::ReturnCloud& first, const LidarClient::ReturnCloud& last) {
    client.returnQueue_(max, first, last);
  }
};
}  // namespace scanora
}  // namespace solvane

namespace {
LidarClient::ReturnCloud returnCloud(const std::string& id, std::size_t points) {
  LidarClient::ReturnCloud c;
  for (std::size_t i = 0; i < points; ++i) {
    c.column<solvane::flux::CartF>().push_back({1.0f + i, 2.0f, 3.0f});
    c.column<solvane::flux::PolarF>().push_back({1, 2, 3});
    c.column<solvane::flux::IntensityF>().push_back({200});
  }
  c.header().get<solvane::flux::Dim<2, false>>() = solvane::flux::Dim<2, false>(1u, points);
  c.header().get<solvane::flux::SensorID>().sensorId = id;
  return c;
}
}  // namespace

// A triple the converter refuses (the max cloud's columns disagree) is logged and dropped; the queue goes on
// with the next triples, so a client kept across reconnects keeps its "Return" display.
TEST(LidarClient, ReturnQueueGoesOnAfterATripleFailsToConvert) {
  using solvane::scanora::LidarClientTest;
  LogCapture cap;
  LidarClient client("rec", "", "", PlaybackModelTypes::PLAYBACK, 4141, "s");
  auto got = collect(client);
  auto broken = returnCloud("s_max", 4);
  broken.column<solvane::flux::PolarF>().resize(3);
  LidarClientTest::queueReturns(client, broken, returnCloud("s_first", 4), returnCloud("s_last", 4));
  ASSERT_TRUE(cap.waitFor(LogLevel::Error, "Return clouds of s dropped: ", 5s));
  for (std::size_t n = 1; n <= 2; ++n) {
    ASSERT_NO_THROW(LidarClientTest::queueReturns(client, returnCloud("s_max", 4), returnCloud("s_first", 4),
                                                  returnCloud("s_last", 4)));
    ASSERT_TRUE(waitUntil([&] { return got->count() >= n; }, 5s)) << n;
  }
  std::lock_guard<std::mutex> lock(got->mutex);
  EXPECT_EQ(got->clouds.size(), 2u);
  EXPECT_EQ(got->clouds.back()->header.frame_id, "s_max");
  EXPECT_EQ(got->names.back(), "rec");
}

TEST(LidarClient, UnexpectedPacketEndsALiveReturnStream) {
  std::vector<char> stream;
  for (int i = 0; i < 3; ++i) {
    auto p = sensor_test::framedPacket(60, i);
    stream.insert(stream.end(), p.begin(), p.end());
  }
  sensor_test::ScriptedPeer peer("127.0.0.83", stream);
  LidarClient client("127.0.0.83", "", "", PlaybackModelTypes::LIVE, std::stoul(peer.port()), "");
  client.setChannel(CHANNEL_RETURN);
  auto got = collect(client);
  client.start();
  ASSERT_TRUE(client.wait(10000));
  ASSERT_EQ(got->errorTexts().size(), 1u);
  EXPECT_EQ(got->errorTexts()[0], "Data connection error: Unexpected packet type for multireturn display");
  EXPECT_EQ(got->terminated.load(), 0);
}

TEST(LidarClient, PlaybackFedByThePlayerTagsCloudsWithItsHost) {
  sensor_test::TempDir dir;
  scanora::fake::FakeSensor sensor(fakeOptions("127.0.0.84", "Pebble-2"));
  {
    solvane::data_recorder::LogFileWriter writer(dir.path(), "pebble", solvane::data_recorder::NO_COMPRESSION, 0,
                                                 solvane::data_recorder::SENSOR_TYPE_PEBBLE, true);
    writer.setBufferTime(~0ull / 2);
    std::uint64_t t = 1'760'000'000'000'000'000ull;
    for (int k = 0; k < 6; ++k)
      for (const auto& p : sensor.revolution(k)) {
        writer.log({t, {p->begin(), p->end()}});
        t += 2'000'000;
      }
    writer.stop();
  }
  solvane::data_recorder::RawDataPlayer player;
  ASSERT_TRUE(player.loadVrecs(dir.path(), false));
  LidarClient client("recorded-host", "", "", PlaybackModelTypes::PLAYBACK, 4141, "");
  auto got = collect(client);
  client.start();  // a playback thread does nothing
  ASSERT_TRUE(client.wait(2000));
  player.packetSignals["pebble"].connect(
      [&client](const std::shared_ptr<std::vector<char>>& p) { client.slotInputData(p); });
  player.setReplayFactor(16);
  ASSERT_TRUE(player.replay(false));
  player.waitForReplay();
  ASSERT_GE(got->count(), 4u);
  std::lock_guard<std::mutex> lock(got->mutex);
  for (const auto& name : got->names) EXPECT_EQ(name, "recorded-host");
  EXPECT_EQ(got->raw.load(), 0);
  EXPECT_EQ(got->terminated.load(), 0);
}

namespace {

// Set when the thread that touched it exits (after Qt's end of the QThread), with no order a sanitizer sees.
struct ThreadExit {
  ~ThreadExit() {
    if (flag) flag->store(true, std::memory_order_relaxed);
  }
  std::atomic<bool>* flag = nullptr;
};
thread_local ThreadExit threadExit;
// The flags outlive every thread (a thread's last store is unordered with all that follows); the next started
// thread takes the one set before its start.
std::atomic<bool> exitFlags[2];
std::atomic<bool>* nextExitFlag = nullptr;

}  // namespace

// The owner deletes a client whose thread had ended before the owner waited: wait() returns at once, ordered
// only by Qt's futexes, and ThreadSanitizer must still see the delete after the thread's start and run, which
// read the object.
TEST(LidarClient, AClientWhoseThreadEndedBeforeTheWaitIsDeletedAfterIt) {
  struct Case {
    PlaybackModelTypes::PlaybackMode mode;
    const char* driver;
    const char* what;
  };
  const Case cases[] = {{PlaybackModelTypes::PLAYBACK, "", "playback"},
                        {PlaybackModelTypes::LIVE, "NO_SUCH_DRIVER", "live without a client"}};
  static_assert(std::size(cases) <= std::size(exitFlags), "a flag per case");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    auto client = std::make_unique<LidarClient>("127.0.0.86", "", cases[i].driver, cases[i].mode, 4141, "");
    QObject::connect(client.get(), &QThread::started, client.get(), [] { threadExit.flag = nextExitFlag; },
                     Qt::DirectConnection);
    exitFlags[i].store(false, std::memory_order_relaxed);
    nextExitFlag = &exitFlags[i];
    client->start();
    ASSERT_TRUE(waitUntil([i] { return exitFlags[i].load(std::memory_order_relaxed); }, 10s));
    ASSERT_TRUE(client->wait(0));
    client.reset();
  }
}

TEST(LidarClient, WithoutAClientTheThreadWarnsAndReportsTheError) {
  LogCapture cap;
  LidarClient client("127.0.0.85", "", "NO_SUCH_DRIVER", PlaybackModelTypes::LIVE, 4141, "");
  EXPECT_TRUE(cap.contains(LogLevel::Warn, "Unable to access plugin for NO_SUCH_DRIVER"));
  EXPECT_FALSE(client.client);
  auto got = collect(client);
  client.start();
  ASSERT_TRUE(client.wait(3000));
  EXPECT_TRUE(cap.contains(LogLevel::Warn, "No client object created for host 127.0.0.85"));
  ASSERT_EQ(got->errorTexts().size(), 1u);
  EXPECT_TRUE(got->errorTexts()[0].startsWith("Data connection error: No client object"));
  client.stop();  // nothing to stop
}

namespace {

// A driver's client whose decoding falls behind: of the packets that arrive, its bounded queue passes on
// every tenth and counts the rest as dropped. It may offer its arrivals; then it ends by itself.
class QueueDroppingClient : public solvane::client::IO_Client {
 public:
  QueueDroppingClient(bool offersArrivals, int packets) : offers_(offersArrivals), packets_(packets) {}
  solvane::flux::Connection connectPacketArrivals(
      const std::function<void(const SensorClient::ResultType&)>& callback) override {
    return offers_ ? arrivals_.connect(callback) : solvane::flux::Connection();
  }
  void run() override {
    for (int i = 0; i < packets_; ++i) {
      auto packet = std::make_shared<const std::vector<char>>(100, static_cast<char>(i));
      arrivals_(packet);
      if (i % 10 == 0)
        outputSignal(packet);
      else
        ++statistics_.packetsDropped;
    }
  }
  void stop() override {}

 private:
  bool offers_;
  int packets_;
  solvane::flux::Signal<const SensorClient::ResultType&> arrivals_;
};

}  // namespace

// Raw packets (what a recording takes) leave a driver's client as they arrive where it offers them, so a
// decoder that falls behind costs the recording nothing; otherwise they leave after the client's queue.
TEST(LidarClient, RawPacketsOfADriverLeaveOnArrivalWhereItOffersThem) {
  const struct {
    bool offers;
    int raw;
  } cases[] = {{true, 50}, {false, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offers);
    LidarClient client("127.0.0.86", "", "NO_SUCH_DRIVER", PlaybackModelTypes::LIVE, 4141, "");
    client.client = std::make_shared<QueueDroppingClient>(c.offers, 50);
    client.blockPointCloudConnections(true);  // no decoding of these made-up packets
    auto got = collect(client);
    client.start();
    ASSERT_TRUE(client.wait(10000));
    EXPECT_EQ(got->raw.load(), c.raw);
    EXPECT_EQ(got->terminated.load(), 1);
    EXPECT_TRUE(got->errorTexts().empty());
    EXPECT_EQ(client.client->getStatistics().packetsDropped.load(), 45u);
  }
}

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  sensor_test::PrivateHome privateHome;
  home = &privateHome;
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
