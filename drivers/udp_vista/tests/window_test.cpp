// The point-data context's checks and ordering window, fed directly (no sockets).
#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>

#include <gtest/gtest.h>

#include "drivers/udp_vista/udp_vista_lidar_driver.h"
#include "platform/logging_manager/log_capture.h"

using namespace solvane;
using namespace solvane::client;

namespace {

// Records what the window hands on, by packet time offset in microseconds.
class RecordingClient : public UdpVistaLidarClient {
 public:
  using UdpVistaLidarClient::UdpVistaLidarClient;
  void producePacket(std::vector<char> packet) override {
    got.push_back((UdpVistaPacketParser::nanosecondsFromNTP(reinterpret_cast<const unsigned char*>(packet.data())) -
                   base()) / 1000);
  }
  static std::int64_t base() {
    static const std::int64_t b = UdpVistaPacketParser::nanosecondsFromNTP(packetAt(0).data());
    return b;
  }
  // A packet stamped `us` microseconds after 2024-03-05 10:20:00.
  static std::vector<unsigned char> packetAt(std::int64_t us) {
    std::vector<unsigned char> p(1212, 0);
    for (int i = 0; i < 12; ++i) p[100 * i] = 0xFF, p[100 * i + 1] = 0xEE;
    const unsigned char date[6] = {24, 3, 5, 10, 20, static_cast<unsigned char>(us / 1000000)};
    std::memcpy(&p[1200], date, 6);
    const std::int32_t ns = static_cast<std::int32_t>((us % 1000000) * 1000);
    std::memcpy(&p[1206], &ns, 4);
    p[1211] = 'G';
    return p;
  }
  std::vector<std::int64_t> got;
};

struct Fixture {
  std::shared_ptr<RecordingClient> client;
  std::unique_ptr<IO_Context_PointData> ctx;
  explicit Fixture(bool accepted = true) {
    IO_Sensor_Client_Params p;
    p.host = "127.0.0.1";
    p.name = "window";
    client = std::make_shared<RecordingClient>(p);
    if (accepted) client->setAccepted();
    ctx = std::make_unique<IO_Context_PointData>(client.get(), client->ioContext());
  }
  bool feed(const std::vector<unsigned char>& bytes) {
    auto& buf = ctx->receiveBuffer();
    if (buf.size() < 1212) buf.assign(1212, 0);
    std::memcpy(buf.data(), bytes.data(), std::min(bytes.size(), buf.size()));
    return ctx->getPacket(bytes.size());
  }
  void feedTimes(const std::vector<std::int64_t>& us) {
    for (auto t : us) ASSERT_TRUE(feed(RecordingClient::packetAt(t)));
  }
};

std::vector<std::int64_t> steady(std::int64_t from, int n, std::int64_t step) {
  std::vector<std::int64_t> v(n);
  for (int i = 0; i < n; ++i) v[i] = from + i * step;
  return v;
}

}  // namespace

TEST(UdpVistaWindow, ThirtyPacketsLeaveInTimeOrderWhateverTheArrival) {
  Fixture f;
  auto times = steady(0, 30, 1000);
  std::shuffle(times.begin(), times.end(), std::mt19937(3));
  std::vector<std::int64_t> first29(times.begin(), times.end() - 1);
  f.feedTimes(first29);
  EXPECT_TRUE(f.client->got.empty());
  f.feedTimes({times.back()});
  EXPECT_EQ(f.client->got, steady(0, 30, 1000));
}

TEST(UdpVistaWindow, GapsDuplicatesAndStalePackets) {
  struct Case {
    const char* what;
    std::vector<std::int64_t> in;
    std::vector<std::int64_t> out;
  };
  auto jump = steady(0, 20, 1000);
  for (auto t : steady(40000, 10, 1000)) jump.push_back(t);  // 21 ms after 1 ms steps
  auto small = steady(0, 20, 500);
  for (auto t : steady(9500 + 6100, 10, 500)) small.push_back(t);  // 6.1 ms after 0.5 ms steps
  auto dup = steady(0, 30, 1000);
  dup.insert(dup.begin() + 5, 5000);  // the same stamp twice: one is dropped
  const Case cases[] = {
      {"jump over ten intervals cuts the window", jump, steady(0, 20, 1000)},
      {"short steps: the limit is 6 ms", small, steady(0, 20, 500)},
      {"duplicate stamp", dup, steady(0, 30, 1000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.feedTimes(c.in);
    EXPECT_EQ(f.client->got, c.out);
  }
}

TEST(UdpVistaWindow, LatePacketsAreSkippedAndAStaleWindowStartsOver) {
  Fixture f;
  f.feedTimes(steady(100000, 30, 1000));
  ASSERT_EQ(f.client->got.size(), 30u);
  // Half of the next window is older than what was delivered: only the newer half goes on.
  auto mixed = steady(50000, 15, 1000);
  for (auto t : steady(130000, 15, 1000)) mixed.push_back(t);
  f.feedTimes(mixed);
  ASSERT_EQ(f.client->got.size(), 45u);
  EXPECT_EQ(f.client->got[30], 130000);
  // A whole window older than the last delivery: delivered from its oldest packet.
  f.feedTimes(steady(10000, 30, 1000));
  ASSERT_EQ(f.client->got.size(), 75u);
  EXPECT_EQ(f.client->got[45], 10000);
}

TEST(UdpVistaWindow, TwoClocksOnOneAddressAreReported) {
  LogCapture cap;
  Fixture f;
  auto a = steady(0, 15, 1000);
  for (auto t : steady(500000, 15, 1000)) a.push_back(t);
  f.feedTimes(a);
  EXPECT_EQ(f.client->got.size(), 15u);
  EXPECT_TRUE(cap.contains(LogLevel::Warn, "The packet sequence is broken [2] check for two sensors on same IP"));
}

// Short or broken datagrams are dropped and the stream goes on; before acceptance packets are ignored.
TEST(UdpVistaWindow, MalformedDatagramsAreDroppedNotFatal) {
  LogCapture cap;
  Fixture ignoring(false);
  EXPECT_TRUE(ignoring.feed(RecordingClient::packetAt(0)));
  EXPECT_TRUE(ignoring.feed(std::vector<unsigned char>(100, 0)));
  EXPECT_TRUE(cap.contains(LogLevel::Error, "Wrong packet size"));

  Fixture f;
  auto broken = RecordingClient::packetAt(0);
  broken[700] = 0;
  EXPECT_TRUE(f.feed(broken));
  EXPECT_TRUE(cap.contains(LogLevel::Error, "Packet block structure mismatch"));
  f.feedTimes(steady(0, 30, 1000));
  EXPECT_EQ(f.client->got.size(), 30u);

  Fixture unknown;
  auto bad = RecordingClient::packetAt(0);
  bad[1211] = 0;
  EXPECT_FALSE(unknown.feed(bad)) << "an unknown model stops the client";
}

// The packet queue keeps the newest packets and counts the ones it drops.
TEST(UdpVistaQueue, BoundDropsOldestAndCounts) {
  struct Case {
    std::uint32_t bound;
    int packets;
    std::uint64_t dropped, largest;
  };
  const Case cases[] = {{100, 150, 50, 101}, {0, 5, 5, 1}, {10, 10, 0, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bound);
    IO_Sensor_Client_Params p;
    p.host = "127.0.0.1";
    p.name = "queue";
    p.maxQueueSize = c.bound;
    UdpVistaLidarClient client(p);
    for (int i = 0; i < c.packets; ++i) {
      const auto b = RecordingClient::packetAt(i);
      client.producePacket(std::vector<char>(b.begin(), b.end()));
    }
    EXPECT_EQ(client.getStatistics().packetsReceived, std::uint64_t(c.packets));
    EXPECT_EQ(client.getStatistics().packetsDropped, c.dropped);
    EXPECT_EQ(client.getStatistics().maxQueueLength, c.largest);
  }
}
