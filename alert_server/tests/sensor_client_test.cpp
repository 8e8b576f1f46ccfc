// The alert server's sensor client against the fake sensor: packets and raw bytes, retries with pauses while
// the sensor is away, and a stop that returns promptly whenever it comes.
#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "alert_server/alert_sensor_client.h"
#include "msg_asio/tests/test_support.h"
#include "platform/client/packet_header.h"
#include "tools/fake_sensor/fake_sensor.h"

using solvane::vigil::AlertSensorClient;

namespace solvane {
namespace vigil {
class AlertSensorClientTest {
 public:
  // Holds the reconnect thread between its flag test and the client's run() until stop() has begun; `reached`
  // is set once the thread is there.
  static void holdBeforeRunUntilStopped(AlertSensorClient& client, std::promise<void>& reached) {
    client.beforeRun_ = [&client, &reached] {
      reached.set_value();
      std::unique_lock<std::mutex> lock(client.mutex_);
      client.cond_.wait(lock, [&client] { return !client.running_; });
    };
  }
  static void setRetryPause(AlertSensorClient& client, std::chrono::milliseconds pause) {
    std::lock_guard<std::mutex> lock(client.mutex_);
    client.retryPause_ = pause;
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

// Polls a state that changes on another thread.
template <class Condition>
bool eventually(Condition condition) {
  const auto deadline = Clock::now() + msgtest::kPatience;
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

// Captures standard error and notes when, on the writing thread, each "Exception caught: " was written.
class ErrorTimes : public msgtest::CaptureStream {
 public:
  ErrorTimes() : CaptureStream(std::cerr) {}
  std::vector<Clock::time_point> times() {
    std::lock_guard<std::mutex> lock(timesMutex_);
    return times_;
  }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (std::string(s, static_cast<std::size_t>(n)).find("Exception caught: ") != std::string::npos) {
      std::lock_guard<std::mutex> lock(timesMutex_);
      times_.push_back(Clock::now());
    }
    return CaptureStream::xsputn(s, n);
  }

 private:
  std::mutex timesMutex_;
  std::vector<Clock::time_point> times_;
};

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
  client.stop();  // a stop that waited for the stream's end would wait forever: the sensor streams on
  std::lock_guard<std::mutex> lock(counts.mutex);
  EXPECT_TRUE(counts.sizesAgree);
  EXPECT_GE(counts.raw, counts.packets);
}

TEST(AlertSensorClient, RetriesWithPausesWhileTheSensorIsAway) {
  const int port = msgtest::freePort();
  ErrorTimes errors;
  AlertSensorClient client;
  std::atomic<std::size_t> packets{0};
  client.outputSignal.connect([&](std::shared_ptr<const std::vector<char>>) { ++packets; });
  client.start("127.0.2.31", std::to_string(port));

  // A second at least between failed attempts, timed where they are written.
  ASSERT_TRUE(errors.waitFor("Exception caught: ", 3)) << errors.text();
  const auto attempts = errors.times();
  for (std::size_t i = 1; i < attempts.size(); ++i) EXPECT_GE(attempts[i] - attempts[i - 1], milliseconds(1000));

  // The sensor comes: the next attempt streams.
  {
    FakeSensor sensor(sensorAt("127.0.2.31", static_cast<unsigned short>(port)));
    sensor.start();
    ASSERT_TRUE(eventually([&] { return packets.load() > 10; }));
    const std::size_t before = errors.count("Exception caught: ");
    sensor.stop();
    // It goes again: the stream ends with an error and the retries go on.
    ASSERT_TRUE(errors.waitFor("Exception caught: ", before + 2)) << errors.text();
  }

  // Stop in the middle of a pause ends it. The pause is made an hour long while the client streams (so no pause
  // is under way then); the stream ends, the pause begins, and a stop that waited for its end would not return.
  {
    FakeSensor sensor(sensorAt("127.0.2.31", static_cast<unsigned short>(port)));
    sensor.start();
    const std::size_t streamed = packets.load();
    ASSERT_TRUE(eventually([&] { return packets.load() > streamed + 10; }));
    solvane::vigil::AlertSensorClientTest::setRetryPause(client, std::chrono::hours(1));
    const std::size_t before = errors.count("Exception caught: ");
    sensor.stop();
    ASSERT_TRUE(errors.waitFor("Exception caught: ", before + 1)) << errors.text();
  }
  client.stop();
}

TEST(AlertSensorClient, StartAndStopRules) {
  AlertSensorClient idle;
  idle.stop();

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
  // A stop that missed the stream would wait for ever: the sensors stream on.
  for (int i = 0; i < 100; ++i) {
    client.start("127.0.2.32", i % 2 ? port : std::to_string(second.dataPort()));
    const auto until = Clock::now() + std::chrono::microseconds(3 * i);
    while (Clock::now() < until) {
    }
    client.stop();
  }
  EXPECT_TRUE(eventually([&] { return sensor.streamingClients() == 0 && second.streamingClients() == 0; }));
}

TEST(AlertSensorClient, StopBetweenTheFlagTestAndTheClientsRunReturns) {
  FakeSensor sensor(sensorAt("127.0.2.33"));
  sensor.start();
  AlertSensorClient client;
  std::promise<void> reached;
  solvane::vigil::AlertSensorClientTest::holdBeforeRunUntilStopped(client, reached);
  client.start("127.0.2.33", std::to_string(sensor.dataPort()));
  reached.get_future().wait();  // the thread has tested the flag and not yet run the client
  client.stop();                // the client then runs, and the stop ends it all the same
  EXPECT_TRUE(eventually([&] { return sensor.streamingClients() == 0; }));
}
