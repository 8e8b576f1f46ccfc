// The alert server's sensor client against the fake sensor: packets and raw bytes, retries with pauses while
// the sensor is away, and a stop that returns promptly whenever it comes.
#include <chrono>

#include <gtest/gtest.h>

#include "alert_server/alert_sensor_client.h"
#include "msg_asio/tests/test_support.h"
#include "platform/client/packet_header.h"
#include "tools/fake_sensor/fake_sensor.h"

using solvane::vigil::AlertSensorClient;

namespace solvane {
namespace vigil {
// Reaches the gap between the reconnect thread's flag test and the client's run().
class AlertSensorClientTest {
 public:
  static void pauseBeforeRun(AlertSensorClient& client, std::chrono::milliseconds pause) {
    client.beforeRun_ = [pause] { std::this_thread::sleep_for(pause); };
  }
};
}  // namespace vigil
}  // namespace solvane
using scanora::fake::FakeSensor;
using scanora::fake::FakeSensorOptions;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

FakeSensorOptions sensorAt(const std::string& address, unsigned short port = 0) {
  FakeSensorOptions o;
  o.address = address;
  o.dataPort = port;
  o.httpPort = 0;
  o.rate = 20;
  o.firingsPerRevolution = 400;
  o.firingsPerPacket = 16;
  return o;
}

struct Counts {
  std::mutex mutex;
  std::size_t packets = 0, raw = 0;
  bool sizesAgree = true;
  std::size_t lastPacketSize = 0;
};

template <class Condition>
bool eventually(Condition condition, milliseconds timeout = milliseconds(5000)) {
  const auto deadline = Clock::now() + timeout;
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

milliseconds timeOf(const std::function<void()>& f) {
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration_cast<milliseconds>(Clock::now() - t0);
}

}  // namespace

TEST(AlertSensorClient, HandsOnPacketsAndRawBytes) {
  FakeSensor sensor(sensorAt("127.0.2.30"));
  sensor.start();
  AlertSensorClient client;
  Counts counts;
  client.outputSignal.connect([&](std::shared_ptr<const std::vector<char>> packet) {
    solvane::client::PacketHeader h;
    std::memcpy(h.bytes, packet->data(), sizeof h.bytes);
    std::lock_guard<std::mutex> lock(counts.mutex);
    ++counts.packets;
    if (!solvane::client::validateHeader(h) || h.size() != packet->size()) counts.sizesAgree = false;
  });
  client.connectToRawBytes([&](std::vector<char> bytes) {
    std::lock_guard<std::mutex> lock(counts.mutex);
    ++counts.raw;  // a header, then a body
    counts.lastPacketSize = bytes.size();
  });
  client.start("127.0.2.30", std::to_string(sensor.dataPort()));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> lock(counts.mutex);
    return counts.packets >= 50;
  }));
  const auto stopTime = timeOf([&] { client.stop(); });
  EXPECT_LT(stopTime, milliseconds(1000));
  std::lock_guard<std::mutex> lock(counts.mutex);
  EXPECT_TRUE(counts.sizesAgree);
  EXPECT_GE(counts.raw, counts.packets);
}

TEST(AlertSensorClient, RetriesWithPausesWhileTheSensorIsAway) {
  const int port = msgtest::freePort();
  msgtest::CaptureStream errors(std::cerr);
  AlertSensorClient client;
  std::atomic<std::size_t> packets{0};
  client.outputSignal.connect([&](std::shared_ptr<const std::vector<char>>) { ++packets; });
  client.start("127.0.2.31", std::to_string(port));

  std::vector<Clock::time_point> attempts;
  for (std::size_t n = 1; n <= 3; ++n) {
    ASSERT_TRUE(errors.waitFor("Exception caught: ", n, milliseconds(5000))) << errors.text();
    attempts.push_back(Clock::now());
  }
  for (std::size_t i = 1; i < attempts.size(); ++i) {
    const auto gap = std::chrono::duration_cast<milliseconds>(attempts[i] - attempts[i - 1]);
    EXPECT_GE(gap, milliseconds(850));
    EXPECT_LT(gap, milliseconds(2500));
  }

  // The sensor comes: the next attempt streams.
  {
    FakeSensor sensor(sensorAt("127.0.2.31", static_cast<unsigned short>(port)));
    sensor.start();
    ASSERT_TRUE(eventually([&] { return packets.load() > 10; }, milliseconds(5000)));
    const std::size_t before = errors.count("Exception caught: ");
    sensor.stop();
    // It goes again: the stream ends with an error and the retries go on.
    ASSERT_TRUE(errors.waitFor("Exception caught: ", before + 2, milliseconds(5000))) << errors.text();
  }

  // Stop in the middle of a pause: at once, not at the end of the second.
  ASSERT_TRUE(errors.waitFor("Exception caught: ", errors.count("Exception caught: ") + 1, milliseconds(5000)));
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_LT(timeOf([&] { client.stop(); }), milliseconds(300));
}

TEST(AlertSensorClient, StartAndStopRules) {
  AlertSensorClient idle;
  EXPECT_LT(timeOf([&] { idle.stop(); }), milliseconds(50));

  FakeSensor sensor(sensorAt("127.0.2.32"));
  sensor.start();
  FakeSensor second(sensorAt("127.0.2.32"));
  second.start();
  AlertSensorClient client;
  std::atomic<std::size_t> packets{0};
  client.outputSignal.connect([&](std::shared_ptr<const std::vector<char>>) { ++packets; });
  const std::string port = std::to_string(sensor.dataPort());
  client.start("127.0.2.32", port);
  client.start("127.0.2.32", port);
  EXPECT_EQ(client.clientsCreated(), 1u);
  ASSERT_TRUE(eventually([&] { return sensor.streamingClients() == 1; }));

  // Another port: the old stream ends before the new one starts.
  client.start("127.0.2.32", std::to_string(second.dataPort()));
  EXPECT_EQ(client.clientsCreated(), 2u);
  EXPECT_TRUE(eventually([&] { return sensor.streamingClients() == 0 && second.streamingClients() == 1; }));

  // Start and stop in quick succession, with the stop at different points of the thread's start.
  milliseconds slowest{0};
  for (int i = 0; i < 100; ++i) {
    client.start("127.0.2.32", i % 2 ? port : std::to_string(second.dataPort()));
    const auto until = Clock::now() + std::chrono::microseconds(3 * i);
    while (Clock::now() < until) {
    }
    slowest = std::max(slowest, timeOf([&] { client.stop(); }));
  }
  EXPECT_LT(slowest, milliseconds(1500));
  EXPECT_TRUE(eventually([&] { return sensor.streamingClients() == 0 && second.streamingClients() == 0; }));
}

TEST(AlertSensorClient, StopBetweenTheFlagTestAndTheClientsRunReturns) {
  FakeSensor sensor(sensorAt("127.0.2.33"));
  sensor.start();
  AlertSensorClient client;
  solvane::vigil::AlertSensorClientTest::pauseBeforeRun(client, milliseconds(200));
  client.start("127.0.2.33", std::to_string(sensor.dataPort()));
  std::this_thread::sleep_for(milliseconds(50));  // the thread has tested the flag and not yet run the client
  EXPECT_LT(timeOf([&] { client.stop(); }), milliseconds(1500));
  EXPECT_TRUE(eventually([&] { return sensor.streamingClients() == 0; }));
}
