// The point-data context's checks and ordering window, fed directly (no sockets).
#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>

#include <gtest/gtest.h>

#include "drivers/udp_vista/udp_vista_lidar_data.h"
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

  // An unknown model ends the client with an error that names it.
  Fixture unknown;
  auto bad = RecordingClient::packetAt(0);
  bad[1211] = 0x41;
  try {
    unknown.feed(bad);
    FAIL() << "an unknown model must end the client";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unknown sensor model in the point data (model byte 0x41)");
  }
}

// Packets the window gives up (late, a second time, after a gap) are counted where the dropped packets are
// read, apart from the queue's drops.
TEST(UdpVistaWindow, PacketsGivenUpAreCounted) {
  struct Case {
    const char* what;
    std::vector<std::int64_t> in;
    std::size_t delivered;
    std::uint64_t givenUp;
  };
  auto jump = steady(0, 20, 1000);
  for (auto t : steady(40000, 10, 1000)) jump.push_back(t);
  auto dup = steady(0, 30, 1000);
  dup.insert(dup.begin() + 5, 5000);
  auto late = steady(100000, 30, 1000);
  for (auto t : steady(50000, 15, 1000)) late.push_back(t);
  for (auto t : steady(130000, 15, 1000)) late.push_back(t);
  const Case cases[] = {
      {"in time", steady(0, 60, 1000), 60, 0},
      {"after a gap", jump, 20, 10},
      {"a second time", dup, 30, 1},
      {"later than those handed on", late, 45, 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.feedTimes(c.in);
    EXPECT_EQ(f.client->got.size(), c.delivered);
    EXPECT_EQ(f.client->getStatistics().packetsOutOfSequence.load(), c.givenUp);
    EXPECT_EQ(f.client->getStatistics().packetsDropped.load(), 0u);
  }
}

// Datagrams of another sender than the sensor are dropped and counted, whatever they hold; the sensor's own
// are taken. (A client listening to broadcasts takes every sender.)
TEST(UdpVistaWindow, AnotherSenderIsDroppedAndCounted) {
  LogCapture cap;
  Fixture f;
  IO_Context_DeviceInfo info(f.client.get(), f.client->ioContext());
  const auto other = boost::asio::ip::make_address("127.0.0.2");
  const auto own = boost::asio::ip::make_address("127.0.0.1");
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(info.acceptSender(other, info.getLogger()));
  EXPECT_TRUE(info.acceptSender(own, info.getLogger()));
  EXPECT_TRUE(cap.contains(LogLevel::Error, "Datagram from another sender than the sensor 127.0.0.1 (1 datagram dropped)"));

  // Through the device-info handler: a maker's packet from another address changes nothing.
  std::vector<char>& buf = info.receiveBuffer();
  buf.assign(1206, 0);
  const unsigned char head[4] = {0xA5, 0xFF, 0x00, 0x5A};
  std::memcpy(buf.data(), head, 4);
  buf[159] = static_cast<char>(kMakerIdentity);
  buf[18] = 0x02;
  info.endpoint() = boost::asio::ip::udp::endpoint(other, 2369);
  EXPECT_TRUE(info.getPacket(1206));
  EXPECT_EQ(f.client->property("mac"), "");

  IO_Sensor_Client_Params p;
  p.host = "255.255.255.255";
  p.name = "listening";
  UdpVistaLidarClient listening(p);
  IO_Context_DeviceInfo any(&listening, listening.ioContext());
  EXPECT_TRUE(any.acceptSender(other, any.getLogger()));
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

// Random datagrams of any length, and good packets with random bytes changed, through the checks and the
// ordering window: nothing may crash or read outside the datagram (the sanitizer pass runs this), and what is
// handed on is whole packets in time order.
TEST(UdpVistaWindow, RandomDatagramsAreHandledWithoutHarm) {
  std::mt19937 rng(1215);
  std::uniform_int_distribution<int> byte(0, 255), offset(0, 1211), length(0, 1400);
  Fixture f;
  std::vector<std::int64_t> sent;
  for (int i = 0; i < 4000; ++i) {
    auto p = RecordingClient::packetAt(1000 * i);
    if (i % 4 == 1) {
      p.resize(static_cast<std::size_t>(length(rng)));
      for (auto& b : p) b = static_cast<unsigned char>(byte(rng));
    } else if (i % 4 == 2) {
      for (int k = 0; k < 8; ++k) {
        const int at = offset(rng);
        if (at < 1211) p[static_cast<std::size_t>(at)] = static_cast<unsigned char>(byte(rng));
      }
    }
    ASSERT_TRUE(f.feed(p));
  }
  const auto& got = f.client->got;
  EXPECT_FALSE(got.empty());
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
}
