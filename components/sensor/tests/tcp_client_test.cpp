// TCPClient against scripted loopback peers and the fake sensor (plain and TLS).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "components/sensor/tcp_client.h"
#include "components/sensor/tests/sensor_test_util.h"
#include "platform/client/data_packet_parser.h"
#include "platform/logging_manager/log_capture.h"
#include "tools/fake_sensor/fake_sensor.h"

using namespace std::chrono_literals;
using solvane::client::PacketHeader;
using solvane::client::SensorClient;
using Client = solvane::client::TCPClient<PacketHeader>;
using sensor_test::framedPacket;
using sensor_test::ScriptedPeer;
using sensor_test::waitUntil;

namespace {

// Runs a client on a thread of its own and keeps what it delivers.
class Runner {
 public:
  explicit Runner(Client& client) : client_(client) {
    connections_.push_back(client_.outputSignal.connect([this](SensorClient::ResultType p) {
      std::lock_guard<std::mutex> lock(mutex_);
      packets_.push_back(p);
    }));
    connections_.push_back(client_.connectToTimeout([this] {
      std::lock_guard<std::mutex> lock(mutex_);
      if (++timeouts_ == 1) firstTimeout_ = std::chrono::steady_clock::now();
    }));
    thread_ = std::thread([this] {
      try {
        client_.run();
      } catch (...) {
        error_ = std::current_exception();
      }
      done_ = true;
    });
  }
  ~Runner() {
    client_.stop();
    if (thread_.joinable()) thread_.join();
    for (auto& c : connections_) c.disconnect();
  }
  bool waitDone(std::chrono::milliseconds limit = 60s) { return waitUntil([this] { return done_.load(); }, limit); }
  std::size_t count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_.size();
  }
  std::vector<SensorClient::ResultType> packets() {
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_;
  }
  std::exception_ptr error() const { return error_; }
  int timeouts() const { return timeouts_.load(); }
  std::chrono::steady_clock::time_point firstTimeout() {
    std::lock_guard<std::mutex> lock(mutex_);
    return firstTimeout_;
  }
  bool done() const { return done_.load(); }

 private:
  Client& client_;
  std::vector<solvane::flux::Connection> connections_;  // a later runner of the same client must not call this one
  std::mutex mutex_;
  std::vector<SensorClient::ResultType> packets_;
  std::thread thread_;
  std::exception_ptr error_;
  std::atomic<bool> done_{false};
  std::atomic<int> timeouts_{0};
  std::chrono::steady_clock::time_point firstTimeout_;
};

template <class E>
bool failsWith(const std::exception_ptr& e, std::string* text = nullptr) {
  if (!e) return false;
  try {
    std::rethrow_exception(e);
  } catch (const E& x) {
    if (text) *text = x.what();
    return true;
  } catch (...) {
    return false;
  }
}

// A fake sensor on any free ports, one packet per 20 firings of 200 per revolution.
scanora::fake::FakeSensorOptions fakeOptions(const std::string& address, const std::string& model, double rate) {
  scanora::fake::FakeSensorOptions o;
  o.address = address;
  o.dataPort = 0;
  o.httpPort = 0;
  o.model = model;
  o.rate = rate;
  o.firingsPerRevolution = 200;
  o.firingsPerPacket = 20;
  return o;
}

// A peer that writes its parts one after another, each once the client has framed `after` packets (so a part
// is read apart from the ones before it), then holds the connection open, or closes it when told to.
class StagedPeer {
 public:
  struct Part {
    std::vector<char> bytes;
    std::uint64_t after;
  };
  StagedPeer(const std::string& address, std::vector<Part> parts, bool close)
      : acceptor_(io_, {boost::asio::ip::make_address(address), 0}), parts_(std::move(parts)), close_(close) {}
  ~StagedPeer() {
    stop_ = true;
    boost::system::error_code ec;
    acceptor_.close(ec);
    if (thread_.joinable()) thread_.join();
  }
  std::string port() const { return std::to_string(acceptor_.local_endpoint().port()); }
  void start(Client& client) {
    thread_ = std::thread([this, &client] {
      boost::asio::ip::tcp::socket s(io_);
      boost::system::error_code ec;
      acceptor_.accept(s, ec);
      for (const auto& part : parts_) {
        while (!stop_ && client.getStatistics().packetsReceived.load() < part.after)
          std::this_thread::sleep_for(1ms);
        if (stop_) return;
        boost::asio::write(s, boost::asio::buffer(part.bytes), ec);
      }
      if (close_) return;
      while (!stop_) std::this_thread::sleep_for(1ms);
    });
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::vector<Part> parts_;
  bool close_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// What a client hands its raw-bytes consumers, in order.
class RawStream {
 public:
  explicit RawStream(Client& client)
      : connection_(client.connectToRawBytes([this](std::vector<char> b) {
          std::lock_guard<std::mutex> lock(mutex_);
          bytes_.insert(bytes_.end(), b.begin(), b.end());
        })) {}
  ~RawStream() { connection_.disconnect(); }
  std::vector<char> bytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
  }

 private:
  std::mutex mutex_;
  std::vector<char> bytes_;
  solvane::flux::Connection connection_;
};

// Packets of these sizes, numbered from `first` on, one after another.
std::vector<char> packetsOf(const std::vector<std::uint32_t>& sizes, std::uint32_t first = 0) {
  std::vector<char> all;
  for (std::uint32_t size : sizes) {
    const auto p = framedPacket(size, first++);
    all.insert(all.end(), p.begin(), p.end());
  }
  return all;
}

std::vector<char> joined(const std::vector<std::vector<char>>& parts) {
  std::vector<char> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

}  // namespace

TEST(TCPClient, FramedPacketsArriveIntactAndInOrderWithRawBytes) {
  // Sizes: empty body, a 256-byte packet, odd sizes, and one bigger than the first buffer.
  const std::vector<std::uint32_t> sizes = {20, 256, 21, 1400, 20, 70000, 33};
  std::vector<std::vector<char>> sent;
  std::vector<char> stream;
  for (std::uint32_t i = 0; i < sizes.size(); ++i) {
    sent.push_back(framedPacket(sizes[i], i));
    stream.insert(stream.end(), sent.back().begin(), sent.back().end());
  }
  ScriptedPeer peer("127.0.0.60", stream);
  Client client("127.0.0.60", peer.port(), 100, 5000);
  RawStream raw(client);
  Runner run(client);
  ASSERT_TRUE(waitUntil([&] { return run.count() == sent.size(); }, 60s)) << run.count();
  const auto got = run.packets();
  for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(*got[i], sent[i]) << "packet " << i;
  EXPECT_EQ(raw.bytes(), stream);  // header and body copies, in stream order
  EXPECT_EQ(client.getStatistics().packetsReceived.load(), sent.size());
  EXPECT_FALSE(run.done());  // the stream stays open
  client.stop();
  ASSERT_TRUE(run.waitDone());
  EXPECT_FALSE(run.error());
}

// Packet storage is reused once a packet is let go (dropped from the full queue or released by a consumer).
// A consumer that keeps some packets still finds them intact, also after the client is gone (AddressSanitizer
// checks the latter), and every packet it sees is one that was sent, in order.
TEST(TCPClient, KeptPacketsStayIntactWhileStorageIsReusedAndOutliveTheClient) {
  // Sizes below and above the largest pooled storage (64 KiB); many packets per read.
  const std::vector<std::uint32_t> sizes = {1224, 20, 70000, 33, 1224, 600};
  constexpr std::uint32_t kCount = 2000;
  std::vector<std::vector<char>> sent;
  std::vector<char> stream;
  // Each packet carries its index after the header: the fill pattern alone repeats every 768 packets.
  auto indexOf = [](const std::vector<char>& p) {
    std::uint32_t v = 0;
    for (int b = 8; b < 12; ++b) v = v << 8 | static_cast<unsigned char>(p[b]);
    return v;
  };
  for (std::uint32_t i = 0; i < kCount; ++i) {
    sent.push_back(framedPacket(sizes[i % sizes.size()], i));
    for (int b = 0; b < 4; ++b) sent.back()[8 + b] = static_cast<char>(i >> (24 - 8 * b));
    stream.insert(stream.end(), sent.back().begin(), sent.back().end());
  }
  ScriptedPeer peer("127.0.10.1", stream);
  std::vector<SensorClient::ResultType> kept;
  std::vector<std::size_t> keptIndex;
  {
    Client client("127.0.10.1", peer.port(), 8, 5000);  // a small queue: drops hand storage back at once
    std::mutex mutex;
    std::size_t next = 0;  // index in `sent` after the last packet seen
    std::size_t seen = 0;
    bool known = true;
    client.outputSignal.connect([&](SensorClient::ResultType p) {
      std::lock_guard<std::mutex> lock(mutex);
      const std::size_t i = indexOf(*p);
      known = known && i >= next && i < kCount && *p == sent[i];
      if (!known) return;
      next = i + 1;
      if (seen++ % 4 == 0) {
        kept.push_back(std::move(p));
        keptIndex.push_back(i);
      }
    });
    Runner run(client);
    ASSERT_TRUE(waitUntil(
        [&] {
          std::lock_guard<std::mutex> lock(mutex);
          return next == kCount || !known;
        },
        60s));
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_TRUE(known);  // every packet seen is a sent one, none seen twice or out of order
    const auto& stats = client.getStatistics();
    EXPECT_EQ(stats.packetsReceived.load(), kCount);
    EXPECT_EQ(seen + stats.packetsDropped.load(), kCount);
  }
  ASSERT_FALSE(kept.empty());
  for (std::size_t k = 0; k < kept.size(); ++k) EXPECT_EQ(*kept[k], sent[keptIndex[k]]) << "packet " << keptIndex[k];
}

// A stream read in parts: where packet sizes change inside a run, where a header or a body is split between two
// reads, and where one read brings more than the receive buffer holds, every packet arrives whole, in order, with
// its raw bytes.
TEST(TCPClient, PacketsArriveIntactWhereSizesChangeOrReadsSplitThem) {
  const std::size_t k = 1224;
  auto repeat = [](std::vector<std::uint32_t> sizes, std::uint32_t size, int n) {
    sizes.insert(sizes.end(), static_cast<std::size_t>(n), size);
    return sizes;
  };
  struct Case {
    const char* name;
    std::string address;
    std::vector<std::uint32_t> sizes;
    std::size_t cut;  // the second part starts at this byte, once the packets before it are framed
  } cases[] = {
      {"sizes change inside a run", "127.0.10.2", {1224, 1224, 1224, 1224, 1224, 700, 700, 700, 1224, 1224, 2000, 1224},
       3 * k},
      {"a header split between reads", "127.0.10.3", repeat({}, 1224, 6), 3 * k + 10},
      {"a split header giving another size", "127.0.10.4", {1224, 1224, 1224, 700, 1224, 1224}, 3 * k + 10},
      {"a split body", "127.0.10.5", repeat({}, 1224, 6), 3 * k + 600},
      {"a split body of another size", "127.0.10.6", {1224, 1224, 1224, 3000, 1224, 1224}, 3 * k + 600},
      {"a split body beyond the receive buffer", "127.0.10.7", {1224, 1224, 1224, 70000, 1224, 1224}, 3 * k + 600},
      {"a run longer than one read", "127.0.10.8",
       repeat(repeat(repeat(repeat({1224, 1224, 1224}, 1224, 60), 1200, 1), 1224, 70), 20, 3), 3 * k},
      {"another size among many small packets of one write", "127.0.10.15",
       repeat(repeat(repeat({100, 100, 100}, 100, 10), 150, 1), 100, 200), 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<char> stream = packetsOf(c.sizes);
    std::uint64_t before = 0;  // packets wholly before the cut
    for (std::size_t at = 0; at + c.sizes[before] <= c.cut; at += c.sizes[before++]) {
    }
    StagedPeer peer(c.address,
                    {{std::vector<char>(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(c.cut)), 0},
                     {std::vector<char>(stream.begin() + static_cast<std::ptrdiff_t>(c.cut), stream.end()), before}},
                    false);
    Client client(c.address, peer.port(), 10000, 5000);
    RawStream raw(client);
    Runner run(client);
    peer.start(client);
    ASSERT_TRUE(waitUntil([&] { return run.count() == c.sizes.size() || run.done(); }, 60s)) << run.count();
    EXPECT_FALSE(run.error());
    const auto got = run.packets();
    ASSERT_EQ(got.size(), c.sizes.size());
    for (std::uint32_t i = 0; i < got.size(); ++i) EXPECT_EQ(*got[i], framedPacket(c.sizes[i], i)) << "packet " << i;
    EXPECT_EQ(raw.bytes(), stream);
  }
}

// Malformed packets in a later read, whole or split between reads, end the run with their errors and texts (one
// signature message) once the packets before them are framed.
TEST(TCPClient, MalformedPacketsOfALaterReadEndTheRunAfterThePacketsBefore) {
  std::vector<char> swapped = framedPacket(1224, 5);
  std::swap(swapped[0], swapped[3]);
  std::swap(swapped[1], swapped[2]);
  std::vector<char> tiny = framedPacket(1224, 5);
  tiny[6] = 0;
  tiny[7] = 19;
  std::vector<char> huge = framedPacket(1224, 5);
  for (int i = 4; i < 8; ++i) huge[i] = static_cast<char>(0xFF);
  auto head = [](const std::vector<char>& p, std::size_t n) { return std::vector<char>(p.begin(), p.begin() + n); };
  auto tail = [](const std::vector<char>& p, std::size_t n) { return std::vector<char>(p.begin() + n, p.end()); };
  const std::vector<char> three = packetsOf({1224, 1224, 1224});
  const std::vector<char> two = packetsOf({1224, 1224}, 3);
  const std::vector<char> next = framedPacket(1224, 5);
  using Parts = std::vector<StagedPeer::Part>;
  struct Case {
    const char* name;
    std::string address;
    Parts parts;
    bool close;
    std::function<bool(const std::exception_ptr&)> expected;
    std::uint64_t before;  // packets framed before the malformed one
    const char* log;
  } cases[] = {
      {"wrong signature", "127.0.10.9", Parts{{three, 0}, {joined({two, swapped}), 3}}, false,
       [](const std::exception_ptr& e) { return failsWith<solvane::client::InvalidHeaderError>(e); }, 5,
       "Invalid header signature: 0x75bd7e97"},
      {"wrong signature split between reads", "127.0.10.10", Parts{{joined({three, head(swapped, 10)}), 0},
                                                                    {tail(swapped, 10), 3}},
       false, [](const std::exception_ptr& e) { return failsWith<solvane::client::InvalidHeaderError>(e); }, 3,
       "Invalid header signature: 0x75bd7e97"},
      {"size below 20", "127.0.10.11", Parts{{three, 0}, {joined({two, tiny}), 3}}, false,
       [](const std::exception_ptr& e) { return failsWith<solvane::client::InvalidPacketError>(e); }, 5, nullptr},
      {"size beyond any packet", "127.0.10.12", Parts{{three, 0}, {joined({two, huge}), 3}}, false,
       [](const std::exception_ptr& e) { return failsWith<solvane::client::InvalidPacketError>(e); }, 5, nullptr},
      {"closed inside a body", "127.0.10.13", Parts{{three, 0}, {joined({two, head(next, 600)}), 3}}, true,
       [](const std::exception_ptr& e) { return failsWith<solvane::client::SocketReadError>(e); }, 5,
       "Error reading body"},
      {"closed inside a header", "127.0.10.14", Parts{{three, 0}, {joined({two, head(next, 10)}), 3}}, true,
       [](const std::exception_ptr& e) { return failsWith<solvane::client::SocketReadError>(e); }, 5,
       "Error reading header"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture cap;
    StagedPeer peer(c.address, c.parts, c.close);
    Client client(c.address, peer.port(), 100, 5000);
    Runner run(client);
    peer.start(client);
    ASSERT_TRUE(run.waitDone());
    EXPECT_TRUE(c.expected(run.error()));
    EXPECT_EQ(client.getStatistics().packetsReceived.load(), c.before);
    const auto got = run.packets();  // the run's end may come before the delivery of the last ones
    EXPECT_LE(got.size(), c.before);
    for (std::uint32_t i = 0; i < got.size(); ++i) EXPECT_EQ(*got[i], framedPacket(1224, i)) << "packet " << i;
    if (c.log) {
      const auto records = cap.records();
      EXPECT_EQ(std::count_if(records.begin(), records.end(),
                              [&](const LogCapture::Record& r) {
                                return r.level == LogLevel::Error && r.text.find(c.log) != std::string::npos;
                              }),
                1)
          << c.log;
    }
  }
}

TEST(TCPClient, MalformedStreamsEndTheRunWithTheirError) {
  auto bytes = [](std::vector<std::vector<char>> parts) {
    std::vector<char> all;
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  std::vector<char> swapped = framedPacket(24, 0);
  std::swap(swapped[0], swapped[3]);
  std::swap(swapped[1], swapped[2]);  // 97 7E BD 75
  std::vector<char> tiny = framedPacket(24, 0);
  tiny[7] = 19;  // size 19 cannot frame a packet
  std::vector<char> huge = framedPacket(24, 0);
  for (int i = 4; i < 8; ++i) huge[i] = static_cast<char>(0xFF);  // 4 GiB: no allocation, an error
  std::vector<char> cut = framedPacket(300, 1);
  cut.resize(100);  // the peer closes inside the body

  struct Case {
    const char* name;
    std::string address;
    std::vector<char> stream;
    bool close;
    std::function<bool(const std::exception_ptr&)> expected;
  } cases[] = {
      {"wrong signature", "127.0.0.61", bytes({framedPacket(40, 0), swapped}), false,
       [](const std::exception_ptr& e) { return failsWith<solvane::client::InvalidHeaderError>(e); }},
      {"size below 20", "127.0.0.62", tiny, false,
       [](const std::exception_ptr& e) { return failsWith<solvane::client::InvalidPacketError>(e); }},
      {"size beyond any packet", "127.0.0.63", huge, false,
       [](const std::exception_ptr& e) { return failsWith<solvane::client::InvalidPacketError>(e); }},
      {"closed inside a body", "127.0.0.64", cut, true,
       [](const std::exception_ptr& e) { return failsWith<solvane::client::SocketReadError>(e); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture cap;
    ScriptedPeer peer(c.address, c.stream, c.close);
    Client client(c.address, peer.port(), 100, 5000);
    Runner run(client);
    ASSERT_TRUE(run.waitDone());
    EXPECT_TRUE(c.expected(run.error()));
    if (std::string(c.name) == "wrong signature") {
      // The signature field is read little-endian: bytes 97 7E BD 75 are the value 0x75bd7e97.
      EXPECT_TRUE(cap.contains(LogLevel::Error, "Invalid header signature: 0x75bd7e97"));
    }
  }
}

TEST(TCPClient, ConnectFailuresAndDeadline) {
  {
    // Nobody listens: the connect fails.
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.65"), 0});
    const std::string port = std::to_string(a.local_endpoint().port());
    a.close();
    Client client("127.0.0.65", port, 100, 5000);
    Runner run(client);
    ASSERT_TRUE(run.waitDone());
    EXPECT_TRUE(failsWith<solvane::client::SocketBindError>(run.error()));
  }
  {
    // Accepted, never a byte: the connect deadline ends the run.
    ScriptedPeer peer("127.0.0.66", {});
    Client client("127.0.0.66", peer.port(), 100, 1000);
    Runner run(client);
    ASSERT_TRUE(run.waitDone());
    std::string text;
    EXPECT_TRUE(failsWith<solvane::client::SocketConnectError>(run.error(), &text));
    EXPECT_EQ(text, "Connection (127.0.0.66:" + peer.port() + ") timed out after receiving no data for 1 seconds.");
  }
}

TEST(TCPClient, SilentStreamGivesOneTimeoutAndStaysConnected) {
  // Silent after a whole packet, and silent inside a frame that never ends (its header promises 300 bytes).
  std::vector<char> unfinished = framedPacket(64, 0);
  std::vector<char> half = framedPacket(300, 1);
  unfinished.insert(unfinished.end(), half.begin(), half.begin() + 100);
  const struct {
    const char* name;
    std::string address;
    std::vector<char> stream;
  } cases[] = {{"after a packet", "127.0.0.67", framedPacket(64, 0)},
               {"inside a frame", "127.0.0.58", unfinished}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(c.address, c.stream);
    Client client(c.address, peer.port(), 100, 60000);
    LogCapture cap;
    Runner run(client);
    ASSERT_TRUE(waitUntil([&] { return run.count() == 1; }, 30s));
    ASSERT_TRUE(waitUntil([&] { return run.timeouts() == 1; }, 30s));
    // The first check, a second after the packet came, still counts it: the timeout comes at the second one.
    // Measured from before the peer sent it (the test itself may see the packet late on a busy machine).
    EXPECT_GE(run.firstTimeout() - peer.writeStarted(), 1500ms);
    EXPECT_TRUE(cap.contains(LogLevel::Warn, "timed out. No data received for more than 1000 milliseconds."));
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(run.timeouts(), 1);  // reported once
    EXPECT_EQ(run.count(), 1u);    // the unfinished frame is not delivered
    EXPECT_FALSE(run.done());
    client.stop();
    ASSERT_TRUE(run.waitDone());
    EXPECT_FALSE(run.error());
  }
}

// The queue drops the oldest packets for a slow consumer; a consumer of the arrivals (the recorder) still
// gets every packet, in order.
TEST(TCPClient, BoundedQueueDropsTheOldestForASlowConsumerAndArrivalsMissNone) {
  std::vector<char> stream;
  for (std::uint32_t i = 0; i < 400; ++i) {
    auto p = framedPacket(40, i);
    stream.insert(stream.end(), p.begin(), p.end());
  }
  // The peer sends 20 packets, and the other 380 once the consumer holds the first packet it got: the
  // delivery thread has then taken packets out of the queue that the next ones must push out.
  std::atomic<bool> holding{false}, release{false}, finished{false};
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.68"), 0});
  std::thread peer([&] {
    boost::asio::ip::tcp::socket s(io);
    boost::system::error_code ec;
    acceptor.accept(s, ec);
    const std::size_t first = 20 * framedPacket(40, 0).size();
    boost::asio::write(s, boost::asio::buffer(stream.data(), first), ec);
    while (!holding.load() && !finished.load()) std::this_thread::sleep_for(1ms);
    boost::asio::write(s, boost::asio::buffer(stream.data() + first, stream.size() - first), ec);
    while (!finished.load()) std::this_thread::sleep_for(1ms);
  });
  struct PeerEnd {
    std::atomic<bool>& finished;
    std::thread& thread;
    ~PeerEnd() {
      finished = true;
      thread.join();
    }
  } peerEnd{finished, peer};
  Client client("127.0.0.68", std::to_string(acceptor.local_endpoint().port()), 10, 5000);
  std::atomic<int> delivered{0};
  client.outputSignal.connect([&](SensorClient::ResultType) {
    holding = true;
    while (!release.load()) std::this_thread::sleep_for(1ms);
    ++delivered;
  });
  std::mutex arrivedMutex;
  std::vector<std::vector<char>> arrived;
  client.connectArrivals([&](const SensorClient::ResultType& p) {
    std::lock_guard<std::mutex> lock(arrivedMutex);
    arrived.push_back(*p);
  });
  Runner run(client);
  ASSERT_TRUE(waitUntil([&] { return client.getStatistics().packetsReceived.load() == 400; }, 60s));
  {
    std::lock_guard<std::mutex> lock(arrivedMutex);
    ASSERT_EQ(arrived.size(), 400u);
    for (std::uint32_t i = 0; i < 400; ++i) EXPECT_EQ(arrived[i], framedPacket(40, i)) << i;
  }
  release = true;
  auto& stats = client.getStatistics();
  EXPECT_GT(stats.packetsDropped.load(), 0u);
  EXPECT_LE(stats.maxQueueLength.load(), 11u);
  ASSERT_TRUE(waitUntil([&] { return delivered.load() + stats.packetsDropped.load() == 400u; }, 60s));
  // The last packet always gets through: the oldest ones are dropped.
  const auto got = run.packets();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(*got.back(), framedPacket(40, 399));
  // While the consumer held the first packet, the other 399 arrived: at most 10 waited for it, wherever they
  // waited (the queue, or packets the delivery thread had taken out of it), and they came in arrival order.
  EXPECT_LE(got.size(), 11u);
  std::uint32_t next = 0;
  for (const auto& p : got) {
    while (next < 400 && *p != framedPacket(40, next)) ++next;
    EXPECT_LT(next, 400u) << "a packet out of order or changed";
    ++next;
  }
}

// A stop wins whenever it comes: one made before run() makes that run return at once, without a
// connection. restart() readies the client again; a second stop is harmless.
TEST(TCPClient, StopBeforeRunWinsAndRestartRunsTheClientAgain) {
  scanora::fake::FakeSensor sensor(fakeOptions("127.0.0.69", "Pebble-2", 20));
  sensor.start();
  Client client("127.0.0.69", std::to_string(sensor.dataPort()), 100, 5000);
  client.stop();  // before the run: the run returns at once
  {
    Runner early(client);
    ASSERT_TRUE(early.waitDone(30s));  // a run that missed the stop streams until stopped
    EXPECT_FALSE(early.error());
    EXPECT_EQ(early.count(), 0u);
    EXPECT_EQ(sensor.streamingClients(), 0u);
  }
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    client.restart();
    Runner run(client);
    ASSERT_TRUE(waitUntil([&] { return run.count() >= 25; }, 60s));
    client.stop();
    client.stop();
    ASSERT_TRUE(run.waitDone());
    EXPECT_FALSE(run.error());
    // Packets of the fake sensor arrive whole and in order: each validates, their times never go back.
    solvane::client::DataPacketParser04 parser;
    std::uint64_t last = 0;
    for (const auto& p : run.packets()) {
      ASSERT_TRUE(parser.validate(p));
      PacketHeader h;
      std::memcpy(h.bytes, p->data(), 20);
      EXPECT_GE(h.timestampUs(), last);
      last = h.timestampUs();
    }
  }
}

TEST(TCPClient, TlsWithLoginAndAWrongPassword) {
  sensor_test::TempDir dir;
  auto o = fakeOptions("127.0.0.70", "Pebble-1", 20);
  ASSERT_TRUE(sensor_test::secureFakeSensor(o, dir, "admin", "s3cret"));
  scanora::fake::FakeSensor sensor(o);
  sensor.start();
  {
    Client client("127.0.0.70", std::to_string(sensor.dataPort()), 100, 5000);
    client.setDeviceUser("admin");
    client.setDevicePwd("s3cret");
    Runner run(client);
    ASSERT_TRUE(waitUntil([&] { return run.count() >= 10; }, 60s));
    EXPECT_TRUE(client.isSecure());
    client.stop();
    ASSERT_TRUE(run.waitDone());
    EXPECT_FALSE(run.error());
  }
  {
    Client client("127.0.0.70", std::to_string(sensor.dataPort()), 100, 5000);
    client.setDeviceUser("admin");
    client.setDevicePwd("wrong");
    Runner run(client);
    ASSERT_TRUE(run.waitDone());
    std::string text;
    ASSERT_TRUE(failsWith<solvane::client::ExceptionAuthenticationFailed>(run.error(), &text));
    EXPECT_EQ(text.rfind("Secure connection (127.0.0.70:" + std::to_string(sensor.dataPort()) + ") failed: ", 0), 0u)
        << text;
    EXPECT_EQ(run.count(), 0u);
  }
  {
    // A user name without a password: a plain connection, which a TLS sensor does not answer with packets.
    Client client("127.0.0.70", std::to_string(sensor.dataPort()), 100, 1000);
    client.setDeviceUser("admin");
    Runner run(client);
    ASSERT_TRUE(run.waitDone());
    EXPECT_FALSE(client.isSecure());
    EXPECT_EQ(run.count(), 0u);
  }
}

// Login accepted, then silence: the connect deadline ends the run. The TLS stream may go only after every
// operation on it has finished (AddressSanitizer reports a freed stream touched by a late handler), and
// the client can run again.
TEST(TCPClient, TlsDeadlineAfterALoginWithoutPacketsEndsTheRunCleanly) {
  sensor_test::TempDir dir;
  auto o = fakeOptions("127.0.5.1", "Pebble-1", 10);
  o.stream = false;  // logs the client in, then sends nothing
  ASSERT_TRUE(sensor_test::secureFakeSensor(o, dir, "admin", "s3cret"));
  scanora::fake::FakeSensor sensor(o);
  sensor.start();
  Client client("127.0.5.1", std::to_string(sensor.dataPort()), 100, 500);
  client.setDeviceUser("admin");
  client.setDevicePwd("s3cret");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    client.restart();  // the runner's stop() of the round before stays in effect until then
    Runner run(client);
    ASSERT_TRUE(run.waitDone());
    std::string text;
    EXPECT_TRUE(failsWith<solvane::client::SocketConnectError>(run.error(), &text)) << text;
    EXPECT_EQ(run.count(), 0u);
    EXPECT_EQ(sensor.loginAttempts(), static_cast<std::size_t>(round + 1));  // logged in, then the deadline
  }
  // A run that ended by a failure runs again as it is, as a reconnect loop does.
  client.restart();
  EXPECT_THROW(client.run(), solvane::client::SocketConnectError);
  EXPECT_THROW(client.run(), solvane::client::SocketConnectError);
  EXPECT_EQ(sensor.loginAttempts(), 4u);
}
