// Server-to-client throughput of the message transport on loopback (length-prefixed framing with a topic),
// against a raw socket write/read loop carrying the same framed bytes, for 100-byte and 64-KiB messages, to
// one client and fanned out to 16 clients (against 16 raw sockets written in turn and read by one thread).
//
// The transport drops data on purpose when a connection falls behind (100 buffers per connection, 10
// messages per receiver), so the sender keeps a window of messages in flight to the slowest client; anything
// still lost is counted in the "lost" counter. The window is at least kWindowMessages messages and at least
// kWindowBytes bytes: a raw socket keeps its socket buffers' worth in flight, and a window of a few
// small messages would measure the threads' wake-up latency instead of the transport's throughput.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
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

constexpr std::uint64_t kWindowMessages = 64;
constexpr std::uint64_t kWindowBytes = 256 * 1024;

// The framed size of a message with the one-byte topic "t" is size + 9.
std::uint64_t windowFor(std::size_t size) {
  return std::max<std::uint64_t>(kWindowMessages, kWindowBytes / (size + 9));
}

int freePort() {
  boost::asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

// One server and `clients` clients on loopback; every client counts what its subscriber receives.
struct Transport {
  explicit Transport(std::size_t clients) : port(freePort()), server(port, false, true), received(clients) {
    for (std::size_t i = 0; i < clients; ++i) {
      auto client = std::make_unique<MessageClientAsio>("127.0.0.1", port, "bench", true);
      client->setRetryConnectionDelay(std::chrono::milliseconds(10));
      client->connect([this, i](std::string, std::vector<unsigned char>) {
        // Wake the sender only when what it waits for has arrived.
        if (received[i].fetch_add(1) + 1 >= target.load()) {
          std::lock_guard<std::mutex> lock(mutex);
          cond.notify_all();
        }
      });
      this->clients.push_back(std::move(client));
    }
    serverThread = std::thread([this] { server.run(); });
    for (auto& c : this->clients) {
      clientThreads.emplace_back([&c] { c->run(); });
      c->waitForConnect(std::chrono::seconds(5));
    }
    server.waitForClients(clients, std::chrono::seconds(5));
  }
  ~Transport() {
    for (auto& c : clients) c->stop();
    for (auto& t : clientThreads) t.join();
    server.stop();
    serverThread.join();
  }

  // Messages the slowest client has received.
  std::uint64_t slowest() const {
    std::uint64_t low = ~std::uint64_t(0);
    for (const auto& r : received) low = std::min(low, r.load());
    return low;
  }

  // Waits until every client has `target` messages; gives up after a second without progress. Returns the
  // slowest client's shortfall.
  std::uint64_t waitUntil(std::uint64_t target) {
    std::unique_lock<std::mutex> lock(mutex);
    this->target = target;
    std::uint64_t last = slowest();
    auto progress = std::chrono::steady_clock::now();
    while (slowest() < target) {
      cond.wait_for(lock, std::chrono::milliseconds(20));
      std::uint64_t now = slowest();
      if (now != last) {
        last = now;
        progress = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - progress > std::chrono::seconds(1)) {
        break;
      }
    }
    this->target = kNobody;
    std::uint64_t now = slowest();
    return now < target ? target - now : 0;
  }

  int port;
  MessageServerAsio server;
  std::vector<std::unique_ptr<MessageClientAsio>> clients;
  std::thread serverThread;
  std::vector<std::thread> clientThreads;
  std::vector<std::atomic<std::uint64_t>> received;
  static constexpr std::uint64_t kNobody = ~std::uint64_t(0);
  std::atomic<std::uint64_t> target{kNobody};
  std::mutex mutex;
  std::condition_variable cond;
};

// Items: messages received by all clients together; bytes: their payload bytes.
void setRates(benchmark::State& state, std::size_t size, std::size_t clients) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * clients));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * clients * size));
}

void BM_Transport(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  const std::size_t clients = static_cast<std::size_t>(state.range(1));
  std::vector<unsigned char> data(size, 0x5a);
  const std::uint64_t window = windowFor(size);
  Transport transport(clients);
  std::uint64_t sent = 0;
  std::uint64_t lost = 0;  // by the slowest client
  for (auto _ : state) {
    if (!transport.server.writeData("t", data.data(), data.size())) {
      state.SkipWithError("no client connected");
      break;
    }
    ++sent;
    if (sent - (transport.slowest() + lost) >= window) lost += transport.waitUntil(sent - lost - window / 2);
  }
  lost += transport.waitUntil(sent - lost);
  setRates(state, size, clients);
  state.counters["lost"] = static_cast<double>(lost);
  state.counters["window"] = static_cast<double>(window);
}

// The framed bytes written with one blocking write per message to each of `clients` sockets in turn. The
// reading ends count the bytes: one thread reading one socket, or for many sockets one thread reading them
// all as they become readable (a thread per socket would be woken for every small write).
void BM_RawSocket(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  const std::size_t clients = static_cast<std::size_t>(state.range(1));
  std::vector<unsigned char> data(size, 0x5a);
  auto framed = frameTopicMessage("t", data.data(), data.size());
  boost::asio::io_context io, readIo;
  tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  std::vector<std::unique_ptr<tcp::socket>> writers, readers;
  for (std::size_t i = 0; i < clients; ++i) {
    writers.push_back(std::make_unique<tcp::socket>(io));
    readers.push_back(std::make_unique<tcp::socket>(readIo));
    writers.back()->connect(acceptor.local_endpoint());
    acceptor.accept(*readers.back());
  }
  std::vector<std::atomic<std::uint64_t>> got(clients);
  std::vector<std::vector<unsigned char>> buffers(clients, std::vector<unsigned char>(65536));
  std::function<void(std::size_t)> readNext = [&](std::size_t i) {
    readers[i]->async_read_some(boost::asio::buffer(buffers[i]),
                                [&, i](const boost::system::error_code& ec, std::size_t n) {
                                  if (ec) return;
                                  got[i].fetch_add(n);
                                  readNext(i);
                                });
  };
  for (std::size_t i = 0; i < clients; ++i) readNext(i);
  std::thread readThread([&] { readIo.run(); });
  std::uint64_t sent = 0;
  for (auto _ : state) {
    for (auto& w : writers) boost::asio::write(*w, boost::asio::buffer(*framed));
    sent += framed->size();
  }
  for (std::size_t i = 0; i < clients; ++i) {
    while (got[i].load() < sent) std::this_thread::yield();
    writers[i]->shutdown(tcp::socket::shutdown_both);
  }
  readThread.join();
  setRates(state, size, clients);
}

}  // namespace

BENCHMARK(BM_Transport)->Args({100, 1})->Args({65536, 1})->Args({100, 16})->Args({65536, 16})->UseRealTime();
BENCHMARK(BM_RawSocket)->Args({100, 1})->Args({65536, 1})->Args({100, 16})->Args({65536, 16})->UseRealTime();

int main(int argc, char** argv) {
  using scanora::bench::rateRatio;
  using scanora::bench::value;
  for (const char* clients : {"1", "16"}) {
    const std::string c = clients;
    const std::string to = c == "1" ? "server->client" : "server->16 clients";
    const std::string raw = c == "1" ? "raw socket" : "16 raw sockets";
    const std::string t100 = "BM_Transport/100/" + c + "/real_time", r100 = "BM_RawSocket/100/" + c + "/real_time";
    const std::string t64k = "BM_Transport/65536/" + c + "/real_time",
                      r64k = "BM_RawSocket/65536/" + c + "/real_time";
    rateRatio(to + " 100 B messages/s vs " + raw, t100, r100, "items_per_second");
    rateRatio(to + " 64 KiB MB/s vs " + raw, t64k, r64k, "bytes_per_second");
    value(to + " 100 B messages/s", t100, "items_per_second", "msg/s");
    value(to + " 64 KiB bytes/s", t64k, "bytes_per_second", "B/s");
    value(raw + " 100 B messages/s", r100, "items_per_second", "msg/s");
    value(raw + " 64 KiB bytes/s", r64k, "bytes_per_second", "B/s");
    value(to + " messages lost at 100 B", t100, "lost", "msg");
    value(to + " messages lost at 64 KiB", t64k, "lost", "msg");
  }
  return scanora::bench::runMain(argc, argv);
}
