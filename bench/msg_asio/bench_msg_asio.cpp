// Server-to-client throughput of the message transport on loopback (length-prefixed framing with a topic),
// against a raw socket write/read loop carrying the same framed bytes, for 100-byte and 64-KiB messages.
//
// The transport drops data on purpose when a connection falls behind (100 buffers per connection, 10
// messages per receiver), so the sender keeps at most kWindow messages in flight; anything still lost is
// counted in the "lost" counter.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "bench/common/figures.h"
#include "msg_asio/message_client_asio.h"
#include "msg_asio/message_framing.h"
#include "msg_asio/message_server_asio.h"

using namespace solvane::intercoms;
using boost::asio::ip::tcp;

namespace {

constexpr std::uint64_t kWindow = 64;

int freePort() {
  boost::asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

struct TransportPair {
  TransportPair() : port(freePort()), server(port, false, true), client("127.0.0.1", port, "bench", true) {
    client.setRetryConnectionDelay(std::chrono::milliseconds(10));
    client.connect([this](std::string, std::vector<unsigned char>) {
      // Wake the sender only when what it waits for has arrived.
      if (received.fetch_add(1) + 1 >= target.load()) {
        std::lock_guard<std::mutex> lock(mutex);
        cond.notify_all();
      }
    });
    serverThread = std::thread([this] { server.run(); });
    clientThread = std::thread([this] { client.run(); });
    client.waitForConnect(std::chrono::seconds(5));
    server.waitForClients(1, std::chrono::seconds(5));
  }
  ~TransportPair() {
    client.stop();
    clientThread.join();
    server.stop();
    serverThread.join();
  }

  // Waits until `target` messages arrived; gives up after a second without progress. Returns the shortfall.
  std::uint64_t waitUntil(std::uint64_t target) {
    std::unique_lock<std::mutex> lock(mutex);
    this->target = target;
    std::uint64_t last = received.load();
    auto progress = std::chrono::steady_clock::now();
    while (received.load() < target) {
      cond.wait_for(lock, std::chrono::milliseconds(20));
      std::uint64_t now = received.load();
      if (now != last) {
        last = now;
        progress = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - progress > std::chrono::seconds(1)) {
        break;
      }
    }
    this->target = kNobody;
    std::uint64_t now = received.load();
    return now < target ? target - now : 0;
  }

  int port;
  MessageServerAsio server;
  MessageClientAsio client;
  std::thread serverThread;
  std::thread clientThread;
  std::atomic<std::uint64_t> received{0};
  static constexpr std::uint64_t kNobody = ~std::uint64_t(0);
  std::atomic<std::uint64_t> target{kNobody};
  std::mutex mutex;
  std::condition_variable cond;
};

void BM_Transport(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  std::vector<unsigned char> data(size, 0x5a);
  TransportPair pair;
  std::uint64_t sent = 0;
  std::uint64_t lost = 0;
  for (auto _ : state) {
    if (!pair.server.writeData("t", data.data(), data.size())) {
      state.SkipWithError("no client connected");
      break;
    }
    ++sent;
    if (sent - (pair.received.load() + lost) >= kWindow) lost += pair.waitUntil(sent - lost - kWindow / 2);
  }
  lost += pair.waitUntil(sent - lost);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["lost"] = static_cast<double>(lost);
}

void BM_RawSocket(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  std::vector<unsigned char> data(size, 0x5a);
  auto framed = frameTopicMessage("t", data.data(), data.size());
  boost::asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  tcp::socket writer(io);
  tcp::socket reader(io);
  writer.connect(acceptor.local_endpoint());
  acceptor.accept(reader);
  std::atomic<std::uint64_t> got{0};
  std::thread readThread([&] {
    std::vector<unsigned char> buffer(65536);
    boost::system::error_code ec;
    for (;;) {
      std::size_t n = reader.read_some(boost::asio::buffer(buffer), ec);
      if (ec) break;
      got.fetch_add(n);
    }
  });
  std::uint64_t sent = 0;
  for (auto _ : state) {
    boost::asio::write(writer, boost::asio::buffer(*framed));
    sent += framed->size();
  }
  while (got.load() < sent) std::this_thread::yield();
  writer.shutdown(tcp::socket::shutdown_both);
  readThread.join();
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

}  // namespace

BENCHMARK(BM_Transport)->Arg(100)->Arg(65536)->UseRealTime();
BENCHMARK(BM_RawSocket)->Arg(100)->Arg(65536)->UseRealTime();

int main(int argc, char** argv) {
  using scanora::bench::rateRatio;
  using scanora::bench::value;
  rateRatio("server->client 100 B messages/s vs raw socket", "BM_Transport/100/real_time",
            "BM_RawSocket/100/real_time", "items_per_second");
  rateRatio("server->client 64 KiB MB/s vs raw socket", "BM_Transport/65536/real_time",
            "BM_RawSocket/65536/real_time", "bytes_per_second");
  value("server->client 100 B messages/s", "BM_Transport/100/real_time", "items_per_second", "msg/s");
  value("server->client 100 B bytes/s", "BM_Transport/100/real_time", "bytes_per_second", "B/s");
  value("server->client 64 KiB messages/s", "BM_Transport/65536/real_time", "items_per_second", "msg/s");
  value("server->client 64 KiB bytes/s", "BM_Transport/65536/real_time", "bytes_per_second", "B/s");
  value("raw socket 100 B messages/s", "BM_RawSocket/100/real_time", "items_per_second", "msg/s");
  value("raw socket 64 KiB bytes/s", "BM_RawSocket/65536/real_time", "bytes_per_second", "B/s");
  value("messages lost at 100 B", "BM_Transport/100/real_time", "lost", "msg");
  value("messages lost at 64 KiB", "BM_Transport/65536/real_time", "lost", "msg");
  return scanora::bench::runMain(argc, argv);
}
