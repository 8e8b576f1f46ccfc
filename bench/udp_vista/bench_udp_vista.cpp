// UDP Vista driver: decoding points/s against a memcpy of the same packets, and point-packet intake
// through the client's ordering window against a raw UDP receive loop, both over the loopback, run by run
// in turn.
#include <arpa/inet.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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

// Packet n's time: 2024-03-05 10:20:<sec>, one millisecond apart.
void stamp(char* p, std::uint64_t n) {
  const std::uint64_t ms = n % 60000;
  const unsigned char date[6] = {24, 3, 5, 10, static_cast<unsigned char>(20 + (n / 60000) % 30),
                                 static_cast<unsigned char>(ms / 1000)};
  std::memcpy(p + 1200, date, 6);
  const std::int32_t ns = static_cast<std::int32_t>((ms % 1000) * 1000000);
  std::memcpy(p + 1206, &ns, 4);
}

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
  stamp(p.data(), n);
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

// Counts arrivals and lets the sender wait for them.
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

constexpr int kRun = 600;       // packets timed at a time: twenty ordering windows
constexpr int kInFlight = 60;   // packets sent and not yet counted; fits the default socket buffer

// Sends runs of point packets to one port, never more than kInFlight ahead of what the receiver has counted,
// so that a stream goes as fast as the receiver takes it and nothing overflows. A run is made before its
// clock runs; its packets are stamped one millisecond apart, after those of the run before, whichever
// receiver that went to.
class Sender {
 public:
  Sender() : fd_(socket(AF_INET, SOCK_DGRAM, 0)), packets_(kRun, pointPacket(0)) {}
  ~Sender() { close(fd_); }
  void prepare(std::uint64_t& next) {
    for (auto& p : packets_) stamp(p.data(), next++);
  }
  // Sends the run and waits until the receiver has counted all of it; false if packets were lost.
  bool send(int port, Counter& counter, std::uint64_t& expected) {
    const auto to = loopback(port);
    for (const auto& p : packets_) {
      if (expected >= kInFlight && !counter.waitFor(expected - kInFlight + 1)) return false;
      sendto(fd_, p.data(), p.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
      ++expected;
    }
    return counter.waitFor(expected);
  }

 private:
  int fd_;
  std::vector<std::vector<char>> packets_;
};

// A raw receive loop: one recv per datagram into one buffer, counted as it arrives.
class RawReceiver {
 public:
  RawReceiver() : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
    auto at = loopback(0);
    bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at);
    socklen_t len = sizeof at;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &len);
    port_ = ntohs(at.sin_port);
    timeval tv{0, 100000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    reader_ = std::thread([this] {
      std::vector<char> buf(65536);
      while (!stop_) {
        if (recv(fd_, buf.data(), buf.size(), 0) > 0) counter.add();
      }
    });
  }
  ~RawReceiver() {
    stop_ = true;
    reader_.join();
    close(fd_);
  }
  int port() const { return port_; }
  Counter counter;

 private:
  int fd_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

// The driver's client on the sensor's ports, accepted by one device-info packet.
class Intake {
 public:
  Intake() {
    IO_Sensor_Client_Params params;
    params.host = "127.0.0.1";
    params.name = "bench-intake";
    params.maxQueueSize = 100000;
    params.timeoutMs = 600000;
    client_ = std::make_shared<UdpVistaLidarClient>(params);
    connection_ = client_->outputSignal.connect([this](std::shared_ptr<const std::vector<char>>) { counter.add(); });
    io_ = std::thread([this] {
      try {
        client_->run();
      } catch (...) {
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    std::vector<char> info(1206, 0);
    info[0] = static_cast<char>(0xA5), info[1] = static_cast<char>(0xFF), info[3] = 0x5A;
    info[8] = 0x02, info[9] = 0x58;
    info[159] = 0x56;
    const auto infoTo = loopback(2369);
    sendto(fd, info.data(), info.size(), 0, reinterpret_cast<const sockaddr*>(&infoTo), sizeof infoTo);
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~Intake() {
    client_->stop();
    io_.join();
  }
  Counter counter;

 private:
  std::shared_ptr<UdpVistaLidarClient> client_;
  solvane::flux::Connection connection_;
  std::thread io_;
};

// Both receivers at once, a run to each in turn, so that a load that comes and goes falls on both alike. A
// run is timed from its first send until its last packet has been counted by the receiver. Both sockets keep
// the system's default receive buffer. The figure is the median over pairs of runs of intake packets/s over
// raw packets/s.
void BM_VistaIntakeVsRawUdp(benchmark::State& state) {
  Intake intake;
  RawReceiver raw;
  Sender sender;
  std::uint64_t next = 0, intakeExpected = 0, rawExpected = 0;
  double intakeSeconds = 0, rawSeconds = 0;
  std::vector<double> ratios;
  auto timed = [&](int port, Counter& counter, std::uint64_t& expected, double& seconds) {
    sender.prepare(next);
    const auto t0 = std::chrono::steady_clock::now();
    if (!sender.send(port, counter, expected)) return -1.0;
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    seconds += s;
    return s;
  };
  for (auto _ : state) {
    const double i = timed(2368, intake.counter, intakeExpected, intakeSeconds);
    const double r = i < 0 ? -1 : timed(raw.port(), raw.counter, rawExpected, rawSeconds);
    if (r < 0) {
      state.SkipWithError("packets lost");
      break;
    }
    ratios.push_back(r / i);
  }
  if (ratios.empty()) return;
  std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
  state.counters["vs_raw"] = ratios[ratios.size() / 2];
  state.counters["intake_packets_per_second"] = intakeExpected / intakeSeconds;
  state.counters["raw_packets_per_second"] = rawExpected / rawSeconds;
}

// The benchmark gets a network of its own when it may (run as root), so that other programs on the sensor's
// fixed ports cannot take its packets; otherwise it uses the host's loopback.
void ownLoopback() {
  if (unshare(CLONE_NEWNET) != 0) return;
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  if (ioctl(fd, SIOCGIFFLAGS, &ifr) == 0) {
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    ioctl(fd, SIOCSIFFLAGS, &ifr);
  }
  close(fd);
}

}  // namespace

BENCHMARK(BM_VistaDecode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VistaMemcpy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VistaIntakeVsRawUdp)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);

int main(int argc, char** argv) {
  const std::string kIntakeRun = "BM_VistaIntakeVsRawUdp/min_time:2.000/real_time";
  scanora::bench::rateRatio("UDP Vista decode: points/s vs memcpy", "BM_VistaDecode", "BM_VistaMemcpy");
  scanora::bench::value("UDP Vista decode", "BM_VistaDecode", "items_per_second", "points/s");
  scanora::bench::value("UDP Vista intake through the ordering window: packets/s vs raw UDP receive",
                        kIntakeRun, "vs_raw", "x");
  scanora::bench::value("UDP Vista intake", kIntakeRun, "intake_packets_per_second", "packets/s");
  scanora::bench::value("raw UDP receive", kIntakeRun, "raw_packets_per_second", "packets/s");
  ownLoopback();
  return scanora::bench::runMain(argc, argv);
}
