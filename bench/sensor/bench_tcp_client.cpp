// TCPClient throughput (packets/s, MB/s), plain and TLS, against a raw read of the same stream in the same run.
//
// The client runs as the sensor runs it: at most 100 queued packets, the oldest dropped beyond. Each packet
// carries its number in the header's time field; the consumer checks the order, and the run ends at the
// last packet (which a drop-oldest queue always delivers). Packets the consumer never saw are counted in
// "dropped"; the rate counts delivered packets only.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

#include "bench/common/figures.h"
#include "components/sensor/tcp_client.h"

namespace asio = boost::asio;
using asio::ip::tcp;
using Client = solvane::client::TCPClient<solvane::client::PacketHeader>;

namespace {

constexpr std::size_t kPacketSize = 1224;  // a type-04 packet of 12 firings of 32 lasers, roughly
constexpr std::size_t kPackets = 20000;
constexpr std::size_t kQueueLimit = 100;  // the sensor's queue bound

std::uint64_t packetNumber(const char* packet) {
  std::uint64_t v = 0;
  for (int i = 12; i < 20; ++i) v = v << 8 | static_cast<unsigned char>(packet[i]);
  return v;
}

std::uint32_t packetSize(const char* packet) {
  const auto* b = reinterpret_cast<const unsigned char*>(packet);
  return std::uint32_t(b[4]) << 24 | std::uint32_t(b[5]) << 16 | std::uint32_t(b[6]) << 8 | std::uint32_t(b[7]);
}

std::vector<char> makeStream() {
  std::vector<char> packet(kPacketSize, 7);
  const unsigned char head[8] = {0x75, 0xBD, 0x7E, 0x97, 0, 0, kPacketSize >> 8, kPacketSize & 0xFF};
  std::memcpy(packet.data(), head, 8);
  std::vector<char> all;
  all.reserve(kPacketSize * kPackets);
  for (std::size_t i = 0; i < kPackets; ++i) {
    for (int b = 0; b < 8; ++b) packet[19 - b] = static_cast<char>(std::uint64_t(i) >> (8 * b));
    all.insert(all.end(), packet.begin(), packet.end());
  }
  return all;
}

const std::vector<char>& stream() {
  static const std::vector<char> s = makeStream();
  return s;
}

std::string tempDir() {
  static std::string dir = [] {
    std::string t = (std::filesystem::temp_directory_path() / "scanora-bench-XXXXXX").string();
    return std::string(::mkdtemp(t.data()));
  }();
  return dir;
}

// Writes the stream to every connection (after the login on TLS), then waits for the peer to close.
class StreamServer {
 public:
  explicit StreamServer(bool tls) : tls_(tls), ctx_(asio::ssl::context::tls_server) {
    acceptor_.open(tcp::v4());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    if (tls_) {
      const std::string d = tempDir();
      // One certificate for the whole run: clients pin it at their first login.
      static const bool made = [&d] {
        const std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                                "-subj /CN=bench -keyout " + d + "/k.pem -out " + d + "/c.pem 2>/dev/null";
        return std::system(cmd.c_str()) == 0;
      }();
      if (!made) throw std::runtime_error("openssl failed");
      ctx_.use_certificate_chain_file(d + "/c.pem");
      ctx_.use_private_key_file(d + "/k.pem", asio::ssl::context::pem);
    }
    stream();  // made here, before any timed iteration: the first connection would wait for it otherwise
    thread_ = std::thread([this] { serve(); });
  }
  ~StreamServer() {
    stop_ = true;
    boost::system::error_code ec;
    tcp::socket poke(io_);
    poke.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
  }
  unsigned short port() const { return acceptor_.local_endpoint().port(); }

 private:
  template <class S>
  static void drain(S& s) {
    char b[256];
    boost::system::error_code ec;
    while (!ec) s.read_some(asio::buffer(b), ec);
  }
  void serve() {
    while (!stop_) {
      tcp::socket s(io_);
      boost::system::error_code ec;
      acceptor_.accept(s, ec);
      if (ec || stop_) return;
      if (!tls_) {
        asio::write(s, asio::buffer(stream()), ec);
        drain(s);
        continue;
      }
      asio::ssl::stream<tcp::socket&> t(s, ctx_);
      t.handshake(asio::ssl::stream_base::server, ec);
      if (ec) continue;
      unsigned char head[5];
      asio::read(t, asio::buffer(head), ec);
      std::vector<char> rest(head[4] + 1);
      asio::read(t, asio::buffer(rest), ec);
      std::vector<char> pw(static_cast<unsigned char>(rest.back()));
      if (!pw.empty()) asio::read(t, asio::buffer(pw), ec);
      const char reply[7] = {'S', 'V', 'L', '1', 0, 0, 0};
      asio::write(t, asio::buffer(reply), ec);
      asio::write(t, asio::buffer(stream()), ec);
      drain(t);
    }
  }
  bool tls_;
  asio::io_context io_;
  tcp::acceptor acceptor_{io_};
  asio::ssl::context ctx_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

void setRates(benchmark::State& state, std::uint64_t delivered) {
  state.SetItemsProcessed(static_cast<std::int64_t>(delivered));
  state.SetBytesProcessed(static_cast<std::int64_t>(delivered * kPacketSize));
}

void BM_TcpClient(benchmark::State& state, bool tls) {
  StreamServer server(tls);
  std::uint64_t delivered = 0, dropped = 0;
  for (auto _ : state) {
    Client client("127.0.0.1", std::to_string(server.port()), kQueueLimit, 10000);
    if (tls) {
      client.setDeviceUser("bench");
      client.setDevicePwd("bench");
    }
    std::size_t got = 0;
    std::uint64_t next = 0;
    bool ordered = true;
    client.outputSignal.connect([&](solvane::client::SensorClient::ResultType packet) {
      const std::uint64_t n = packetNumber(packet->data());
      ordered = ordered && n >= next && packet->size() == kPacketSize;
      next = n + 1;
      ++got;
      if (n + 1 == kPackets) client.stop();
    });
    try {
      client.run();
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      break;
    }
    if (!ordered) state.SkipWithError("packets out of order");
    if (next != kPackets) state.SkipWithError("last packet not delivered");
    delivered += got;
    dropped += kPackets - got;
  }
  setRates(state, delivered);
  state.counters["dropped"] = static_cast<double>(dropped);
}

// The same bytes read by a raw socket (plain) or a TLS stream after the same login (TLS) into one 64 KiB
// buffer, cut into packets by their size fields (a header split between two reads is carried over).
void BM_RawRead(benchmark::State& state, bool tls) {
  StreamServer server(tls);
  std::vector<char> buf(1 << 16);
  std::uint64_t packets = 0;
  for (auto _ : state) {
    asio::io_context io;
    const std::size_t want = stream().size();
    std::size_t base = 0;        // stream offset of buf[0]
    std::size_t end = 0;         // stream offset after the last byte read
    std::size_t nextHeader = 0;  // stream offset of the next packet's header
    auto frame = [&](std::size_t n) {
      end += n;
      for (; nextHeader + 8 <= end; ++packets) nextHeader += packetSize(buf.data() + (nextHeader - base));
      if (nextHeader < end) {  // a header split between two reads: keep its first bytes
        std::memmove(buf.data(), buf.data() + (nextHeader - base), end - nextHeader);
        base = nextHeader;
      } else {
        base = end;
      }
    };
    auto space = [&] { return asio::buffer(buf.data() + (end - base), buf.size() - (end - base)); };
    if (!tls) {
      tcp::socket s(io);
      s.connect({asio::ip::make_address("127.0.0.1"), server.port()});
      while (end < want) frame(s.read_some(space()));
    } else {
      auto ctx = solvane::client::makeSensorTlsContext();
      auto t = std::make_shared<solvane::client::TlsStream>(io, ctx);
      solvane::client::AuthenticateDevice::connectAndLogin(
          t, {tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port())}, "bench", "bench",
          std::make_shared<solvane::client::InMemoryPinStore>());
      while (end < want) frame(t->read_some(space()));
    }
    benchmark::DoNotOptimize(end);
  }
  if (packets != state.iterations() * kPackets) state.SkipWithError("raw framing lost its place");
  setRates(state, packets);
}

// Each starts with a tenth of a second of untimed runs: the first connection of the process took from 20 to 270 ms
// (the first run of a few iterations carries it, and one of over 0.2 s is the figure), later ones 15 to 25 ms.
constexpr double kWarmUp = 0.1;
BENCHMARK_CAPTURE(BM_TcpClient, plain, false)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(kWarmUp);
BENCHMARK_CAPTURE(BM_RawRead, plain, false)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(kWarmUp);
BENCHMARK_CAPTURE(BM_TcpClient, tls, true)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(kWarmUp);
BENCHMARK_CAPTURE(BM_RawRead, tls, true)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(kWarmUp);

}  // namespace

int main(int argc, char** argv) {
  using scanora::bench::rateRatio;
  using scanora::bench::value;
  // Run names as the benchmark library writes them, warm-up included.
  auto run = [](const std::string& name) { return name + "/min_warmup_time:0.100/real_time"; };
  rateRatio("TCPClient plain: packets/s vs raw socket read", run("BM_TcpClient/plain"), run("BM_RawRead/plain"));
  value("TCPClient plain", run("BM_TcpClient/plain"), "items_per_second", "packets/s");
  value("TCPClient plain", run("BM_TcpClient/plain"), "bytes_per_second", "B/s");
  value("TCPClient plain dropped", run("BM_TcpClient/plain"), "dropped", "packets");
  value("raw socket read", run("BM_RawRead/plain"), "items_per_second", "packets/s");
  rateRatio("TCPClient TLS: packets/s vs raw TLS read", run("BM_TcpClient/tls"), run("BM_RawRead/tls"));
  value("TCPClient TLS", run("BM_TcpClient/tls"), "items_per_second", "packets/s");
  value("TCPClient TLS", run("BM_TcpClient/tls"), "bytes_per_second", "B/s");
  value("TCPClient TLS dropped", run("BM_TcpClient/tls"), "dropped", "packets");
  value("raw TLS read", run("BM_RawRead/tls"), "items_per_second", "packets/s");
  const int rc = scanora::bench::runMain(argc, argv);
  std::error_code ec;
  std::filesystem::remove_all(tempDir(), ec);
  return rc;
}
