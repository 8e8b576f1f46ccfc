// UDP Vista driver: decoding points/s against a memcpy of the same packets, and point-packet intake
// through the client's ordering window against a raw UDP receive loop, both over the loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <benchmark/benchmark.h>

#include "bench/common/figures.h"
#include "drivers/udp_vista/udp_vista_lidar_driver.h"
#include "drivers/udp_vista/udp_vista_parser.h"

using namespace solvane::client;

namespace {

// Point packet n of a stream turning 40 hundredths of a degree per firing (900 firings a revolution).
std::vector<char> pointPacket(std::uint64_t n) {
  std::vector<char> p(1212, 0);
  for (int b = 0; b < 12; ++b) {
    const std::uint64_t g = 12 * n + b;
    const auto az = static_cast<std::uint16_t>((27000 + (g % 900) * 40) % 36000);
    char* blk = p.data() + 100 * b;
    blk[0] = static_cast<char>(0xFF), blk[1] = static_cast<char>(0xEE);
    std::memcpy(blk + 2, &az, 2);
    for (int s = 0; s < 32; ++s) {
      const auto d = static_cast<std::uint16_t>(250 + (g * 7 + s * 131) % 4000);
      std::memcpy(blk + 4 + 3 * s, &d, 2);
      blk[6 + 3 * s] = static_cast<char>(s);
    }
  }
  // 2024-03-05 10:20:<sec>, one millisecond apart.
  const std::uint64_t ms = n % 60000;
  const unsigned char date[6] = {24, 3, 5, 10, static_cast<unsigned char>(20 + (n / 60000) % 30),
                                 static_cast<unsigned char>(ms / 1000)};
  std::memcpy(p.data() + 1200, date, 6);
  const std::int32_t ns = static_cast<std::int32_t>((ms % 1000) * 1000000);
  std::memcpy(p.data() + 1206, &ns, 4);
  p[1211] = 'G';
  return p;
}

std::vector<std::shared_ptr<const std::vector<char>>> revolutionPackets() {
  std::vector<std::shared_ptr<const std::vector<char>>> out;
  for (std::uint64_t n = 0; n < 75; ++n) out.push_back(std::make_shared<const std::vector<char>>(pointPacket(n)));
  return out;
}

void BM_VistaDecode(benchmark::State& state) {
  const auto packets = revolutionPackets();
  IO_Sensor_Client_Params params;
  params.host = "127.0.0.1";
  params.name = "bench";
  UdpVistaPacketParser parser(params, nullptr);
  std::size_t clouds = 0;
  for (auto _ : state) {
    for (const auto& p : packets)
      if (parser.convert(p)) ++clouds;
  }
  benchmark::DoNotOptimize(clouds);
  state.SetItemsProcessed(std::int64_t(state.iterations()) * 75 * 384);
}

void BM_VistaMemcpy(benchmark::State& state) {
  const auto packets = revolutionPackets();
  std::vector<char> out(75 * 1212);
  for (auto _ : state) {
    char* w = out.data();
    for (const auto& p : packets) {
      std::memcpy(w, p->data(), 1212);
      w += 1212;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * 75 * 384);
}

// Counts arrivals and lets the sender wait for a batch.
struct Counter {
  std::mutex m;
  std::condition_variable cv;
  std::uint64_t n = 0;
  void add() {
    std::lock_guard<std::mutex> l(m);
    ++n;
    cv.notify_all();
  }
  bool waitFor(std::uint64_t target) {
    std::unique_lock<std::mutex> l(m);
    return cv.wait_for(l, std::chrono::seconds(2), [&] { return n >= target; });
  }
};

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<unsigned short>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

constexpr int kBatch = 60;  // two ordering windows; small enough for the default socket buffer

void sendBatch(int fd, int port, std::uint64_t& next) {
  const auto to = loopback(port);
  for (int i = 0; i < kBatch; ++i, ++next) {
    const auto p = pointPacket(next);
    sendto(fd, p.data(), p.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
}

void BM_VistaIntake(benchmark::State& state) {
  IO_Sensor_Client_Params params;
  params.host = "127.0.0.1";
  params.name = "bench-intake";
  params.maxQueueSize = 100000;
  params.timeoutMs = 600000;
  auto client = std::make_shared<UdpVistaLidarClient>(params);
  Counter counter;
  client->outputSignal.connect([&](std::shared_ptr<const std::vector<char>>) { counter.add(); });
  std::thread io([&] {
    try {
      client->run();
    } catch (...) {
    }
  });
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::vector<char> info(1206, 0);
  info[0] = static_cast<char>(0xA5), info[1] = static_cast<char>(0xFF), info[3] = 0x5A;
  info[8] = 0x02, info[9] = 0x58;
  info[159] = 0x56;
  const auto infoTo = loopback(2369);
  sendto(fd, info.data(), info.size(), 0, reinterpret_cast<const sockaddr*>(&infoTo), sizeof infoTo);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::uint64_t next = 0, expected = 0;
  for (auto _ : state) {
    sendBatch(fd, 2368, next);
    expected += kBatch;
    if (!counter.waitFor(expected)) {
      state.SkipWithError("packets lost");
      break;
    }
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * kBatch);
  close(fd);
  client->stop();
  io.join();
}

void BM_RawUdpReceive(benchmark::State& state) {
  const int rx = socket(AF_INET, SOCK_DGRAM, 0);
  auto at = loopback(0);
  bind(rx, reinterpret_cast<sockaddr*>(&at), sizeof at);
  socklen_t len = sizeof at;
  getsockname(rx, reinterpret_cast<sockaddr*>(&at), &len);
  const int port = ntohs(at.sin_port);
  Counter counter;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    std::vector<char> buf(65536);
    timeval tv{0, 100000};
    setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    while (!stop) {
      if (recv(rx, buf.data(), buf.size(), 0) > 0) counter.add();
    }
  });
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  std::uint64_t next = 0, expected = 0;
  for (auto _ : state) {
    sendBatch(fd, port, next);
    expected += kBatch;
    if (!counter.waitFor(expected)) {
      state.SkipWithError("packets lost");
      break;
    }
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * kBatch);
  stop = true;
  reader.join();
  close(fd);
  close(rx);
}

}  // namespace

BENCHMARK(BM_VistaDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VistaMemcpy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VistaIntake)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RawUdpReceive)->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char** argv) {
  scanora::bench::rateRatio("UDP Vista decode: points/s vs memcpy", "BM_VistaDecode", "BM_VistaMemcpy");
  scanora::bench::value("UDP Vista decode", "BM_VistaDecode", "items_per_second", "points/s");
  scanora::bench::rateRatio("UDP Vista intake through the ordering window: packets/s vs raw UDP receive",
                            "BM_VistaIntake/real_time", "BM_RawUdpReceive/real_time");
  scanora::bench::value("UDP Vista intake", "BM_VistaIntake/real_time", "items_per_second", "packets/s");
  return scanora::bench::runMain(argc, argv);
}
