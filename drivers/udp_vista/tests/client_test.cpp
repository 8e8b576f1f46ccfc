// The driver against the Python simulator on the loopback (and, for discovery, inside network namespaces).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <utility>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "drivers/udp_vista/tests/sim_support.h"
#include "drivers/udp_vista/udp_vista_lidar_data.h"
#include "drivers/udp_vista/udp_vista_lidar_driver.h"
#include "drivers/udp_vista/udp_vista_parser.h"
#include "drivers/udp_vista/udp_vista_socket_probe.h"
#include "platform/client/board_keys.h"
#include "platform/client/io_client.h"
#include "platform/client/io_sensor_client_plugin.h"
#include "platform/logging_manager/log_capture.h"
#include "platform/message_board/message_board.h"

using namespace solvane;
using namespace solvane::client;
using Dim2 = solvane::flux::Dim<2, false>;
using namespace vista_test;

namespace {

std::shared_ptr<IO_Sensor_Client_Plugin> plugin() {
  auto p = IO_Client::ioClientClassFactory("UDP_VISTA");
  if (!p) throw std::runtime_error("driver not found");
  return p;
}

// How long a test waits for an event before it calls it lost: every wait returns as soon as its event comes,
// so this only bounds a failing test, far beyond what a sanitizer build on a loaded machine needs. Waits that
// show that something does not happen keep their short bounds.
constexpr int kPatienceMs = 60000;

// A client's connect deadline outlasts every wait of a test for it: however late its sensor's first point packet
// comes on a busy machine, or if none comes, the test's wait ends first. A test of the deadline sets its own.
IO_Sensor_Client_Params params(const std::string& host, const std::string& name) {
  IO_Sensor_Client_Params p;
  p.host = host;
  p.name = name;
  p.maxQueueSize = 100000;
  p.timeoutMs = 2 * kPatienceMs;
  return p;
}

// A client of the driver's objects linked into this test (not of the loaded driver library), so that
// registeredStreams() counts its streams.
std::shared_ptr<IO_Client> linkedClient(const IO_Sensor_Client_Params& p) {
  return std::make_shared<UdpVistaLidarClient>(p);
}

// Holds the threads that call wait() until release(); released at the latest when it goes.
struct Gate {
  void wait() {
    std::unique_lock<std::mutex> lock(m);
    waited = true;
    cv.wait(lock, [this] { return open; });
  }
  bool reached() {
    std::lock_guard<std::mutex> lock(m);
    return waited;
  }
  void release() {
    {
      std::lock_guard<std::mutex> lock(m);
      open = true;
    }
    cv.notify_all();
  }
  ~Gate() { release(); }

  std::mutex m;
  std::condition_variable cv;
  bool waited = false, open = false;
};

// A thread that is told to end, and joined, when the object goes, however the test leaves: `body` runs while the
// flag it is given holds.
struct Worker {
  explicit Worker(std::function<void(const std::atomic<bool>& running)> body)
      : thread([this, body = std::move(body)] { body(running); }) {}
  ~Worker() { end(); }
  void end() {
    running = false;
    if (thread.joinable()) thread.join();
  }
  std::atomic<bool> running{true};
  std::thread thread;
};

// Runs a client's run() on a thread of its own.
struct Runner {
  std::shared_ptr<IO_Client> client;
  std::thread thread;
  std::exception_ptr error;
  std::atomic<bool> finished{false};

  // With a namespace name, run() runs in that network namespace.
  explicit Runner(std::shared_ptr<IO_Client> c, const std::string& netns = "") : client(std::move(c)) {
    thread = std::thread([this, netns] {
      try {
        if (!netns.empty() && !enterNetns(netns)) throw std::runtime_error("cannot enter " + netns);
        client->run();
      } catch (...) {
        error = std::current_exception();
      }
      finished = true;
    });
  }
  void stop() {
    client->stop();
    if (thread.joinable()) thread.join();
  }
  bool waitFinished(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!finished && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return finished;
  }
  ~Runner() { stop(); }
};


bool waitForSockets() { return waitForUdpPort(2368, kPatienceMs) && waitForUdpPort(2369, kPatienceMs); }

template <class Pred>
bool waitFor(Pred pred, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

int udpSocket(const std::string& ip) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return fd;
}

void sendTo(int fd, const std::vector<unsigned char>& data, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<unsigned short>(port));
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

// Waits up to ms for one datagram.
std::vector<unsigned char> receive(int fd, int ms) {
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::vector<unsigned char> buf(65536);
  const auto n = recv(fd, buf.data(), buf.size(), 0);
  buf.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return buf;
}

// A device-info packet as a sensor of the maker sends it.
std::vector<unsigned char> deviceInfo(unsigned char lastIpByte, int rpm = 600) {
  std::vector<unsigned char> p(1206, 0);
  p[0] = 0xA5, p[1] = 0xFF, p[2] = 0x00, p[3] = 0x5A;
  p[8] = static_cast<unsigned char>(rpm >> 8), p[9] = static_cast<unsigned char>(rpm);
  p[10] = 127, p[11] = 0, p[12] = 0, p[13] = lastIpByte;
  p[18] = 0x02, p[23] = lastIpByte;
  p[159] = 0x56;
  return p;
}

// Sortable packet time: the date fields as one number, then the nanoseconds (no time-zone work on this thread).
std::pair<std::int64_t, std::int32_t> packetTime(const std::vector<char>& p) {
  std::int64_t t = 0;
  for (int i = 1200; i < 1206; ++i) t = t * 100 + static_cast<unsigned char>(p[i]);
  std::int32_t ns;
  std::memcpy(&ns, p.data() + 1206, 4);
  return {t, ns};
}

// What a client handed on: the packets' time stamps in delivery order, the clouds that the converter its parser
// published made of them, and its health reports. Made before the client runs, dropped after it stopped.
struct Delivered {
  Delivered(IO_Client& client, std::string sensorName) : name(std::move(sensorName)) {
    messaging::MessageBoard::instance().subscribe<board::PointcloudConverterFunction>(
        messaging::MessageBoard::keyExpr(board::kPointcloudConverter, name),
        [this](const board::PointcloudConverterFunction& f) {
          std::lock_guard<std::mutex> lock(m);
          converter = f;
        });
    client.outputSignal.connect([this](std::shared_ptr<const std::vector<char>> packet) {
      std::lock_guard<std::mutex> lock(m);
      stamps.push_back(packetTime(*packet));
      if (auto cloud = converter(packet)) clouds.push_back(std::move(cloud));
    });
    client.connectSensorHealthUpdate([this](SensorState s) {
      std::lock_guard<std::mutex> lock(m);
      health.push_back(s);
    });
  }
  ~Delivered() {
    messaging::MessageBoard::instance().unsubscribe(messaging::MessageBoard::keyExpr(board::kPointcloudConverter, name));
  }
  std::size_t packets() {
    std::lock_guard<std::mutex> lock(m);
    return stamps.size();
  }
  // The packets came in time order, and every whole revolution but possibly the last is a 32 x `columns` cloud
  // whose points are the simulator's.
  void expectRevolutions(const std::vector<ExpectedFrame>& expected, std::size_t revolutions, std::uint64_t columns) {
    std::lock_guard<std::mutex> lock(m);
    for (std::size_t i = 1; i < stamps.size(); ++i) ASSERT_LT(stamps[i - 1], stamps[i]) << name << " at packet " << i;
    ASSERT_EQ(expected.size(), revolutions);
    ASSERT_GE(clouds.size(), revolutions - 1) << name;
    for (std::size_t c = 0; c < clouds.size() && c < expected.size(); ++c) {
      const auto& cloud = *clouds[c];
      const auto& exp = expected[c];
      EXPECT_EQ(cloud.part<flux::Sequence>().sequence, c);
      EXPECT_EQ(cloud.part<flux::SensorID>().sensorId, name);
      ASSERT_EQ(cloud.part<Dim2>()[0], 32u);
      ASSERT_EQ(cloud.part<Dim2>()[1], columns) << name << " cloud " << c;
      ASSERT_EQ(exp.cols, columns);
      const auto& xyz = cloud.column<flux::CartF>();
      std::size_t nan = 0;
      for (std::size_t i = 0; i < cloud.size(); ++i) {
        const double ex = exp.xyz[3 * i], ey = exp.xyz[3 * i + 1], ez = exp.xyz[3 * i + 2];
        if (std::isnan(ex)) {
          ++nan;
          ASSERT_TRUE(std::isnan(xyz[i].x) && std::isnan(xyz[i].y) && std::isnan(xyz[i].z)) << "cloud " << c << " point " << i;
          continue;
        }
        ASSERT_NEAR(xyz[i].x, ex, 1e-4) << name << " cloud " << c << " point " << i;
        ASSERT_NEAR(xyz[i].y, ey, 1e-4) << name << " cloud " << c << " point " << i;
        ASSERT_NEAR(xyz[i].z, ez, 1e-4) << name << " cloud " << c << " point " << i;
      }
      EXPECT_GT(nan, 0u);  // the stream carries out-of-range returns too
    }
  }

  const std::string name;
  std::mutex m;
  board::PointcloudConverterFunction converter;
  std::vector<std::pair<std::int64_t, std::int32_t>> stamps;
  std::vector<std::unique_ptr<flux::CloudXYZFjordI>> clouds;
  std::vector<SensorState> health;
};

// The number of point packets the simulator says it sent (0 when it did not say).
std::size_t pointPacketsSent(const std::string& outFile) {
  const std::string key = "POINT_PACKETS ";
  for (const auto& l : readLines(outFile))
    if (l.rfind(key, 0) == 0) return std::stoul(l.substr(key.size()));
  return 0;
}

// Once the simulator has ended: every full window of 30 of the packets it sent reaches the client, which is still
// running; the client is then stopped and must not have failed.
void expectWholeStream(const std::string& simOutput, Delivered& delivered, Runner& run) {
  const std::size_t sent = pointPacketsSent(simOutput);
  ASSERT_GT(sent, 0u);
  EXPECT_TRUE(waitFor([&] { return delivered.packets() >= sent / 30 * 30 || run.finished; }, kPatienceMs));
  EXPECT_FALSE(run.finished) << "the client ended";
  run.stop();
  if (run.error) {
    try {
      std::rethrow_exception(run.error);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "run() ended with: " << e.what();
    }
  }
  EXPECT_EQ(delivered.packets(), sent / 30 * 30) << delivered.name;
  // Each datagram reached the client once: a copy is no new packet, and the window took every packet in turn.
  EXPECT_EQ(run.client->getStatistics().packetsOutOfSequence.load(), 0u) << delivered.name;
}

// Starts the simulator of a stream that must reach `client` whole: its points once the client shows the sensor's MAC.
int startWholeStream(IO_Client& client, const std::vector<std::string>& args, const std::string& outFile,
                     const std::string& netns = "") {
  bool accepted = false;
  const int pid = startSimOnceAccepted(
      args, outFile, netns, [&] { return !client.property("mac").empty(); }, kPatienceMs, accepted);
  EXPECT_TRUE(accepted) << "no device information taken from " << client.getParams().host;
  return pid;
}

// Why a test of a private network cannot run here; empty when it can.
std::string netnsUnavailable() {
  if (geteuid() != 0) return "needs root, to make a pair of network namespaces";
  if (std::system("command -v ip >/dev/null 2>&1") != 0) return "needs ip(8), to make a pair of network namespaces";
  return "";
}

// Runs f on a thread of its own inside the network namespace; false when it cannot enter it.
bool inNetns(const std::string& ns, const std::function<bool()>& f) {
  bool result = false;
  std::thread t([&] { result = enterNetns(ns) && f(); });
  t.join();
  return result;
}

std::uint16_t internetChecksum(const unsigned char* p, std::size_t n) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < n; i += 2) sum += static_cast<std::uint32_t>(p[i] << 8 | p[i + 1]);
  if (n % 2) sum += static_cast<std::uint32_t>(p[n - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

// Sends, from inside the namespace, an ICMP "destination unreachable" with `code` to `to`, quoting the head of
// a UDP datagram from quotedFrom:fromPort to quotedTo:toPort, as a router would that could not deliver it.
bool sendIcmpUnreachable(const std::string& ns, const std::string& to, int code, const std::string& quotedFrom,
                         int fromPort, const std::string& quotedTo, int toPort) {
  return inNetns(ns, [&] {
    unsigned char m[8 + 20 + 8] = {};
    m[0] = 3;  // destination unreachable
    m[1] = static_cast<unsigned char>(code);
    unsigned char* ip = m + 8;
    ip[0] = 0x45;
    ip[3] = 20 + 8 + 100;  // the quoted datagram's length
    ip[8] = 64;
    ip[9] = IPPROTO_UDP;
    inet_pton(AF_INET, quotedFrom.c_str(), ip + 12);
    inet_pton(AF_INET, quotedTo.c_str(), ip + 16);
    const std::uint16_t ipSum = internetChecksum(ip, 20);
    ip[10] = static_cast<unsigned char>(ipSum >> 8), ip[11] = static_cast<unsigned char>(ipSum);
    unsigned char* udp = ip + 20;
    udp[0] = static_cast<unsigned char>(fromPort >> 8), udp[1] = static_cast<unsigned char>(fromPort);
    udp[2] = static_cast<unsigned char>(toPort >> 8), udp[3] = static_cast<unsigned char>(toPort);
    udp[5] = 8 + 100;
    const std::uint16_t sum = internetChecksum(m, sizeof m);
    m[2] = static_cast<unsigned char>(sum >> 8), m[3] = static_cast<unsigned char>(sum);
    const int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, to.c_str(), &a.sin_addr);
    const bool sent = sendto(fd, m, sizeof m, 0, reinterpret_cast<sockaddr*>(&a), sizeof a) == sizeof m;
    close(fd);
    return sent;
  });
}

}  // namespace

TEST(UdpVistaPlugin, LoadsByNamePatternAndMakesIndependentObjects) {
  auto p = plugin();
  EXPECT_EQ(p->name(), "UDP_VISTA");
  EXPECT_EQ(p->group(), "LIDAR");
  auto discovery = p->createSensorDiscovery(std::chrono::milliseconds(100), {});
  ASSERT_TRUE(discovery);
  EXPECT_TRUE(discovery->needsSecondStage());
  auto parser = p->createSensorParser(params("127.0.0.1", "plugin-parser"));
  ASSERT_TRUE(parser);

  auto a = p->createSensorClient(params("127.0.0.3", "a"));
  auto b = p->createSensorClient(params("127.0.0.3", "b"));
  ASSERT_TRUE(a && b);
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(a->properties().at("driver"), "UDP_VISTA");
  EXPECT_TRUE(a->properties().count("group_ip"));
  EXPECT_TRUE(a->hasDeviceInfo());
  a.reset();
  EXPECT_EQ(b->properties().at("driver"), "UDP_VISTA");
}

// Four revolutions shuffled within the ordering window: every packet reaches the consumer in time order,
// and each completed revolution is a 32 x 900 cloud whose points match the simulator's own geometry.
TEST(UdpVistaClient, RevolutionsBecomeOrderedPacketsAndMatchingClouds) {
  const std::string dir = tempDir();
  const std::string name = "vista-stream";
  auto client = plugin()->createSensorClient(params("127.0.0.5", name));
  Delivered delivered(*client, name);
  Runner run(client);
  ASSERT_TRUE(waitForSockets());
  const int pid = startWholeStream(*client, {"stream", "--sensor-ip", "127.0.0.5", "--revolutions", "4", "--step", "40",
                                             "--expected", dir + "/expected.bin", "--duration", "1.8"},
                                   dir + "/out.txt");
  ASSERT_EQ(waitSim(pid), 0);
  const std::size_t sent = pointPacketsSent(dir + "/out.txt");
  ASSERT_GT(sent, 0u);
  // Every full window of 30 is handed on; the client may still be at it when the simulator has ended.
  EXPECT_TRUE(waitFor([&] { return delivered.packets() >= sent / 30 * 30; }, kPatienceMs));
  run.stop();
  EXPECT_FALSE(run.error);
  EXPECT_EQ(delivered.packets(), sent / 30 * 30);
  delivered.expectRevolutions(readExpected(dir + "/expected.bin"), 4, 900);

  std::lock_guard<std::mutex> lock(delivered.m);
  const auto& health = delivered.health;
  ASSERT_FALSE(health.empty());
  const auto& s = health.back();
  EXPECT_EQ(s.name, name);
  EXPECT_EQ(s.host, "127.0.0.5");
  EXPECT_EQ(s.mac, "0A:1B:2C:3D:4E:5F");
  EXPECT_EQ(s.model, "Orbit Vista");
  EXPECT_DOUBLE_EQ(s.frameRate, 10.0);
  EXPECT_EQ(s.errorCode, 0);
  EXPECT_EQ(s.connectionStatus, 0);
  EXPECT_NEAR(s.temperature, 2000 * 0.061035 - 50.0, 1e-9);
  EXPECT_EQ(client->properties()["own_host_ip"], "127.0.0.5");
  EXPECT_EQ(client->properties()["target"], "192.0.2.10");
  EXPECT_EQ(client->properties()["mask"], "255.255.255.0");
  EXPECT_EQ(client->properties()["frame_rate"], "10");
}

// A sensor's "group" that is not a multicast address (its target is this host, as the dashboard hands it over)
// cannot be joined: the client reads the stream as one without a group.
TEST(UdpVistaClient, UnicastGroupIsReadWithoutJoining) {
  auto client = plugin()->createSensorClient(params("127.0.3.44", "vista-unicast"));
  client->properties()["group_ip"] = "127.0.0.1";
  std::atomic<int> packets{0};
  client->outputSignal.connect([&](std::shared_ptr<const std::vector<char>>) { ++packets; });
  Runner run(client);
  ASSERT_TRUE(waitForSockets());
  const std::string dir = tempDir();
  const int pid = startWholeStream(*client, {"stream", "--sensor-ip", "127.0.3.44", "--revolutions", "2", "--duration", "1.2"},
                           dir + "/out.txt");
  ASSERT_EQ(waitSim(pid), 0);
  run.stop();
  EXPECT_FALSE(run.error);
  EXPECT_GT(packets.load(), 0);
}

// The health report follows what the device-info packets say. The sensor sends until the client reported twice.
TEST(UdpVistaClient, HealthReportCarriesDeviceInfoState) {
  struct Case {
    int rpm, tempRaw, dirt;
    int errorCode;
    const char* frameRateText;
  };
  const Case cases[] = {
      {590, 2300, 1, 0x08 | 0x10 | 0x40, "9"},
      {1200, 100, 0, 0x10, "20"},
      {300, 1500, 0, 0, "5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rpm);
    const std::string dir = tempDir();
    auto client = plugin()->createSensorClient(params("127.0.0.6", "vista-health"));
    std::mutex m;
    std::vector<SensorState> health;
    client->connectSensorHealthUpdate([&](SensorState s) {
      std::lock_guard<std::mutex> lock(m);
      health.push_back(s);
    });
    Runner run(client);
    ASSERT_TRUE(waitForSockets());
    const int pid = startSim({"stream", "--sensor-ip", "127.0.0.6", "--revolutions", "0", "--rpm", std::to_string(c.rpm),
                              "--temp-raw", std::to_string(c.tempRaw), "--dirt", std::to_string(c.dirt), "--mac",
                              "00:A1:0B:C2:0D:E3", "--duration", "600"},
                             dir + "/out.txt");
    // Two reports: the client read the frame rate of the first before it made the second.
    EXPECT_TRUE(waitFor([&] { std::lock_guard<std::mutex> lock(m); return health.size() >= 2; }, kPatienceMs));
    kill(pid, SIGTERM);
    waitSim(pid);
    run.stop();
    std::lock_guard<std::mutex> lock(m);
    ASSERT_FALSE(health.empty());
    const auto& s = health.back();
    EXPECT_EQ(s.mac, "00:A1:0B:C2:0D:E3");
    EXPECT_NEAR(s.frameRate, c.rpm / 60.0, 1e-12);
    EXPECT_EQ(s.errorCode, c.errorCode);
    EXPECT_NEAR(s.temperature, c.tempRaw * 0.061035 - 50.0, 1e-9);
    EXPECT_EQ(client->properties()["frame_rate"], c.frameRateText);
  }
}

// configureSensor: the write is the last device-info packet with the write header and the given fields. The
// sensor sends its device information until the write comes back.
TEST(UdpVistaClient, ConfigureSensorSendsExactWritePacket) {
  struct Case {
    IO_Client::ConfigMap config;
    bool convert;
    std::vector<std::pair<std::size_t, std::vector<unsigned char>>> fields;
  };
  const Case cases[] = {
      {{{"motorSpeed", 10}, {"mask", std::string("255.255.0.0")}}, false, {{8, {0x02, 0x58}}, {36, {255, 255, 0, 0}}}},
      {{{"motorSpeed", std::string("20")}, {"target", std::string("192.0.2.77")}, {"new_host", std::string("10.1.2.3")}},
       true,
       {{8, {0x04, 0xB0}}, {10, {10, 1, 2, 3}}, {14, {192, 0, 2, 77}}}},
      {{{"motorSpeed", 5}}, false, {{8, {0x01, 0x2C}}}},
  };
  // The sensor's device information, with a target and a mask of its own.
  auto info = deviceInfo(7);
  const unsigned char target[4] = {192, 0, 2, 10}, mask[4] = {255, 255, 255, 0};
  std::copy(target, target + 4, info.begin() + 14);
  std::copy(mask, mask + 4, info.begin() + 36);
  for (const auto& c : cases) {
    auto client = plugin()->createSensorClient(params("127.0.0.7", "vista-config"));
    std::mutex m;
    std::vector<std::pair<bool, std::string>> results;
    IO_Client::ConfigMap config = c.config;
    ASSERT_TRUE(client->configureSensor(config, [&](bool ok, const std::string& text) {
      std::lock_guard<std::mutex> lock(m);
      results.emplace_back(ok, text);
    }, c.convert));
    Runner run(client);
    ASSERT_TRUE(waitForSockets());
    const int sensor = udpSocket("127.0.0.7");
    std::vector<unsigned char> written;
    EXPECT_TRUE(waitFor(
        [&] {
          sendTo(sensor, info, 2369);
          written = receive(sensor, 20);
          return !written.empty();
        },
        kPatienceMs));
    close(sensor);
    EXPECT_TRUE(waitFor([&] { std::lock_guard<std::mutex> lock(m); return !results.empty(); }, kPatienceMs));
    run.stop();

    auto expected = info;
    const unsigned char header[8] = {0xAA, 0x00, 0xFF, 0x11, 0x22, 0x22, 0xAA, 0xAA};
    std::copy(header, header + 8, expected.begin());
    for (const auto& f : c.fields) std::copy(f.second.begin(), f.second.end(), expected.begin() + f.first);
    EXPECT_EQ(written, expected);
    std::lock_guard<std::mutex> lock(m);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].first);
    EXPECT_EQ(results[0].second, "Write success");
  }
}

// Refused values reach the callback and nothing is sent; a later request first hears that one is scheduled. The
// sensor sends its device information until the answer comes.
TEST(UdpVistaClient, RefusedConfigurationSendsNothing) {
  auto client = plugin()->createSensorClient(params("127.0.0.8", "vista-refuse"));
  std::mutex m;
  std::vector<std::pair<bool, std::string>> results;
  auto cb = [&](bool ok, const std::string& text) {
    std::lock_guard<std::mutex> lock(m);
    results.emplace_back(ok, text);
  };
  Runner run(client);
  ASSERT_TRUE(waitForSockets());
  const int sensor = udpSocket("127.0.0.8");
  const auto info = deviceInfo(8);
  const std::pair<IO_Client::ConfigMap, std::string> cases[] = {
      {{{"motorSpeed", 7}}, "motorSpeed: 7 Hz is not a frame rate of the sensor; it takes 5, 10 or 20 Hz"},
      {{{"new_host", std::string("127.0.0.5")}}, "new_host: 127.0.0.5 is unapplicable"},
      {{{"new_host", std::string("240.0.0.1")}}, "new_host: 240.0.0.1 is unapplicable"},
      {{{"new_host", std::string("0.1.2.3")}}, "new_host: 0.1.2.3 is unapplicable"},
      {{{"target", std::string("127.0.0.8")}}, "target: 127.0.0.8 equals own IP 127.0.0.8"},
      {{{"mask", std::string("255.255.0.255")}}, "mask: 255.255.0.255 is unapplicable"},
      {{{"mask", std::string("abc")}}, "mask: abc is invalid but expected IP.v4 format"},
      {{{"motorSpeed", 10}, {"target", std::string("300.1.1.1")}}, "target: 300.1.1.1 is invalid but expected IP.v4 format"},
  };
  bool first = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second);
    {
      std::lock_guard<std::mutex> lock(m);
      results.clear();
    }
    ASSERT_TRUE(client->configureSensor(c.first, cb, false));
    const std::size_t want = first ? 1 : 2;
    ASSERT_TRUE(waitFor(
        [&] {
          sendTo(sensor, info, 2369);
          std::lock_guard<std::mutex> lock(m);
          return results.size() >= want;
        },
        kPatienceMs));
    std::lock_guard<std::mutex> lock(m);
    if (!first) {
      EXPECT_EQ(results[0].second, "Async usage prevented due to previous configuration scheduled");
    }
    EXPECT_FALSE(results.back().first);
    EXPECT_EQ(results.back().second, c.second);
    first = false;
  }
  EXPECT_TRUE(receive(sensor, 100).empty()) << "no write may be sent";
  close(sensor);
  run.stop();
  EXPECT_FALSE(run.error);
}

// Short and malformed datagrams are logged and dropped; the client keeps serving the sensor.
TEST(UdpVistaClient, MalformedDatagramsAreDropped) {
  LogCapture cap;
  const std::string dir = tempDir();
  auto client = plugin()->createSensorClient(params("127.0.0.9", "vista-malformed"));
  std::atomic<int> delivered{0};
  client->outputSignal.connect([&](std::shared_ptr<const std::vector<char>>) { ++delivered; });
  Runner run(client);
  ASSERT_TRUE(waitForSockets());
  const int junk = udpSocket("127.0.0.9");
  sendTo(junk, std::vector<unsigned char>(100, 0xA5), 2369);
  auto badSignature = deviceInfo(9);
  badSignature[3] = 0x00;
  sendTo(junk, badSignature, 2369);
  sendTo(junk, std::vector<unsigned char>(500, 0xFF), 2368);
  ASSERT_TRUE(waitFor([&] { return cap.contains(LogLevel::Error, "Packet signature mismatch"); }, kPatienceMs));

  const int pid = startWholeStream(*client, {"stream", "--sensor-ip", "127.0.0.9", "--revolutions", "2", "--pad-packets", "120",
                            "--duration", "1.2"},
                           dir + "/out.txt");
  ASSERT_TRUE(waitFor([&] { return delivered > 0; }, kPatienceMs));
  std::vector<unsigned char> badBlocks(1212, 0);
  sendTo(junk, badBlocks, 2368);
  sendTo(junk, std::vector<unsigned char>(20, 1), 2368);
  ASSERT_EQ(waitSim(pid), 0);
  close(junk);
  EXPECT_TRUE(waitFor([&] { return delivered >= 180 || run.finished; }, kPatienceMs)) << delivered.load();
  EXPECT_FALSE(run.finished) << "the client must still be running";
  run.stop();
  EXPECT_FALSE(run.error);
  EXPECT_TRUE(cap.contains(LogLevel::Error, "Wrong packet size"));
  EXPECT_TRUE(cap.contains(LogLevel::Error, "Packet block structure mismatch"));
}

// A configuration write goes to the accepted sensor, never to another sender of device-info packets; such a
// sender is ignored and the client goes on serving its sensor.
TEST(UdpVistaClient, ConfigurationWriteGoesOnlyToAcceptedSensor) {
  LogCapture cap;
  auto client = plugin()->createSensorClient(params("127.0.0.11", "vista-safe"));
  std::mutex m;
  std::vector<std::pair<bool, std::string>> results;
  auto cb = [&](bool ok, const std::string& text) {
    std::lock_guard<std::mutex> lock(m);
    results.emplace_back(ok, text);
  };
  Runner run(client);
  ASSERT_TRUE(waitForSockets());
  const int sensor = udpSocket("127.0.0.11");
  const int other = udpSocket("127.0.0.12");

  // The second request comes while another source sends valid device-info packets: nothing goes there, the
  // client stays, and the write goes to the sensor with its next packet.
  const struct {
    int hz;
    unsigned char rpm[2];
    int foreignPackets;
  } rounds[] = {{20, {0x04, 0xB0}, 0}, {5, {0x01, 0x2C}, 5}};
  for (std::size_t r = 0; r < 2; ++r) {
    SCOPED_TRACE(rounds[r].hz);
    ASSERT_TRUE(client->configureSensor({{"motorSpeed", rounds[r].hz}}, cb, false));
    for (int i = 0; i < rounds[r].foreignPackets; ++i) sendTo(other, deviceInfo(12), 2369);
    sendTo(sensor, deviceInfo(11), 2369);
    const auto written = receive(sensor, kPatienceMs);
    ASSERT_EQ(written.size(), 1206u);
    EXPECT_EQ(written[8], rounds[r].rpm[0]);
    EXPECT_EQ(written[9], rounds[r].rpm[1]);
    ASSERT_TRUE(waitFor([&] { std::lock_guard<std::mutex> l(m); return results.size() == r + 1; }, kPatienceMs));
  }
  EXPECT_TRUE(receive(other, 50).empty());
  EXPECT_FALSE(run.finished) << "another sender must not end the client";
  EXPECT_EQ(client->property("mac"), "02:00:00:00:00:0B");
  EXPECT_FALSE(cap.contains("MISCONFIGURED"));
  run.stop();
  EXPECT_FALSE(run.error);
  std::lock_guard<std::mutex> lock(m);
  EXPECT_EQ(results[0], std::make_pair(true, std::string("Write success")));
  EXPECT_EQ(results[1], std::make_pair(true, std::string("Write success")));
  close(sensor);
  close(other);
}

// A write to a sensor port that nothing serves comes back as an ICMP "port unreachable": the client logs it
// and goes on reading.
TEST(UdpVistaClient, AWriteToAnUnservedPortDoesNotEndTheClient) {
  LogCapture cap;
  auto client = plugin()->createSensorClient(params("127.0.6.45", "vista-unserved"));
  std::atomic<int> written{0};
  Runner run(client);
  ASSERT_TRUE(waitForSockets());
  // The packet's sender takes datagrams of another peer only: the write that answers it finds no socket.
  const int gone = udpSocket("127.0.6.45");
  sockaddr_in elsewhere{};
  elsewhere.sin_family = AF_INET;
  elsewhere.sin_port = htons(9);
  inet_pton(AF_INET, "127.0.6.46", &elsewhere.sin_addr);
  ASSERT_EQ(connect(gone, reinterpret_cast<sockaddr*>(&elsewhere), sizeof elsewhere), 0);
  ASSERT_TRUE(client->configureSensor({{"motorSpeed", 10}}, [&](bool ok, const std::string&) { written += ok; },
                                      false));
  sendTo(gone, deviceInfo(45), 2369);
  ASSERT_TRUE(waitFor([&] { return cap.contains(LogLevel::Warn, "refused a datagram sent to it"); }, kPatienceMs));
  const int sensor = udpSocket("127.0.6.45");
  ASSERT_TRUE(client->configureSensor({{"motorSpeed", 20}}, [&](bool ok, const std::string&) { written += ok; },
                                      false));
  sendTo(sensor, deviceInfo(45), 2369);
  EXPECT_EQ(receive(sensor, kPatienceMs).size(), 1206u) << "the client still serves the sensor";
  close(sensor);
  close(gone);
  EXPECT_FALSE(run.finished);
  run.stop();
  EXPECT_FALSE(run.error);
}

// Two clients on the sensor's ports, one for the streaming sensor and one for an address where no sensor is
// (added by hand, connected after it): the sensor's datagrams reach its own client only. The other hears
// nothing, learns no device information and ends at its connect deadline.
TEST(UdpVistaClient, AClientOfAnotherAddressGetsNoneOfTheSensorsDatagrams) {
  const std::string dir = tempDir();
  auto real = linkedClient(params("127.0.6.43", "vista-real"));
  std::atomic<int> realPackets{0};
  real->outputSignal.connect([&](std::shared_ptr<const std::vector<char>>) { ++realPackets; });
  Runner realRun(real);
  ASSERT_TRUE(waitForSockets());

  auto phantomParams = params("127.0.6.99", "vista-phantom");
  phantomParams.timeoutMs = 3000;
  auto phantom = linkedClient(phantomParams);
  std::atomic<int> phantomPackets{0}, phantomHealth{0};
  phantom->outputSignal.connect([&](std::shared_ptr<const std::vector<char>>) { ++phantomPackets; });
  phantom->connectSensorHealthUpdate([&](SensorState) { ++phantomHealth; });
  Runner phantomRun(phantom);
  // Both clients listen on both ports before the sensor sends.
  ASSERT_TRUE(waitFor([] { return registeredStreams(2368) == 2 && registeredStreams(2369) == 2; }, kPatienceMs));

  const int pid = startWholeStream(*real, {"stream", "--sensor-ip", "127.0.6.43", "--revolutions", "4", "--point-delay", "0.5",
                            "--duration", "2.5"},
                           dir + "/out.txt");
  ASSERT_TRUE(phantomRun.waitFinished(kPatienceMs));
  ASSERT_TRUE(phantomRun.error);
  EXPECT_THROW(std::rethrow_exception(phantomRun.error), SocketConnectError);
  ASSERT_EQ(waitSim(pid), 0);
  EXPECT_TRUE(waitFor([&] { return realPackets >= 90; }, kPatienceMs));
  EXPECT_EQ(phantomPackets.load(), 0);
  EXPECT_EQ(phantomHealth.load(), 0);
  EXPECT_EQ(phantom->property("mac"), "");
  EXPECT_EQ(real->property("mac"), "0A:1B:2C:3D:4E:5F");
  EXPECT_FALSE(realRun.finished);
  realRun.stop();
  EXPECT_FALSE(realRun.error);
}

// A client that stopped but is still held (the configuration plug-in keeps the client it was given) gives up the
// sensor's ports at once, so the client that replaces it gets the sensor's datagrams.
TEST(UdpVistaClient, AStoppedClientStillHeldGivesUpItsPorts) {
  const std::string dir = tempDir();
  auto first = plugin()->createSensorClient(params("127.0.6.46", "vista-first"));
  {
    Runner run(first);
    ASSERT_TRUE(waitForUdpSockets(2368, 1, kPatienceMs) && waitForUdpSockets(2369, 1, kPatienceMs));
    run.stop();
  }
  EXPECT_EQ(udpSockets(2368), 0);
  EXPECT_EQ(udpSockets(2369), 0);

  auto second = plugin()->createSensorClient(params("127.0.6.46", "vista-second"));
  std::atomic<int> packets{0}, health{0};
  second->outputSignal.connect([&](std::shared_ptr<const std::vector<char>>) { ++packets; });
  second->connectSensorHealthUpdate([&](SensorState) { ++health; });
  Runner run(second);
  ASSERT_TRUE(waitForUdpSockets(2368, 1, kPatienceMs) && waitForUdpSockets(2369, 1, kPatienceMs));
  const int pid = startWholeStream(*second, {"stream", "--sensor-ip", "127.0.6.46", "--revolutions", "2", "--duration", "1.5"},
                           dir + "/out.txt");
  ASSERT_EQ(waitSim(pid), 0);
  EXPECT_TRUE(waitFor([&] { return packets >= 30 && health > 0; }, kPatienceMs)) << packets << " " << health;
  run.stop();
  EXPECT_FALSE(run.error);
}

// A sensor of a private network (two namespaces joined by a veth pair) whose target is this host, the subnet's
// broadcast address, the limited broadcast address or a multicast group: its client reads the device
// information and every point packet, and the revolutions are the simulator's.
TEST(UdpVistaClient, ASensorIsReadWholeWhateverItsTarget) {
  const std::string why = netnsUnavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  NetnsPair net("vtg", "vtg", "10.78.1", {2});
  if (!net.ok) GTEST_SKIP() << "network namespaces cannot be made here";
  const std::string group = "239.255.78.1";
  ASSERT_EQ(std::system(("ip -n " + net.a + " route add " + group + "/32 dev " + net.vethA).c_str()), 0);
  const struct {
    const char* what;
    std::string dest, group;
  } cases[] = {{"this host", "10.78.1.1", ""},
               {"subnet broadcast", "10.78.1.255", ""},
               {"limited broadcast", "255.255.255.255", ""},
               {"multicast group", group, group}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = tempDir(), name = std::string("vista-target-") + c.what;
    auto client = plugin()->createSensorClient(params("10.78.1.2", name));
    if (!c.group.empty()) client->setProperty("group_ip", c.group);
    Delivered delivered(*client, name);
    Runner run(client, net.a);
    ASSERT_TRUE(inNetns(net.a, waitForSockets));
    const int pid = startWholeStream(*client, {"stream", "--sensor-ip", "10.78.1.2", "--dest", c.dest, "--revolutions",
                                               "3", "--expected", dir + "/expected.bin", "--duration", "1.5"},
                                     dir + "/out.txt", net.b);
    ASSERT_EQ(waitSim(pid), 0);
    expectWholeStream(dir + "/out.txt", delivered, run);
    EXPECT_EQ(client->property("mac"), "0A:1B:2C:3D:4E:5F");
    EXPECT_EQ(client->property("own_host_ip"), "10.78.1.2");
    delivered.expectRevolutions(readExpected(dir + "/expected.bin"), 3, 900);
    std::lock_guard<std::mutex> lock(delivered.m);
    EXPECT_FALSE(delivered.health.empty());
  }
}

// A sensor of another subnet, to which this host has no route (no default route either), whose target is the
// limited broadcast address, as a sensor at its factory address is often met: its client reads it whole, and says
// why the sensor has no socket of its own.
TEST(UdpVistaClient, ABroadcastingSensorWithoutARouteToItIsReadWhole) {
  const std::string why = netnsUnavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  LogCapture cap;
  NetnsPair net("vnr", "vnr", "10.78.9", {2});
  if (!net.ok) GTEST_SKIP() << "network namespaces cannot be made here";
  ASSERT_EQ(std::system(("ip -n " + net.a + " route del default").c_str()), 0);
  ASSERT_EQ(std::system(("ip -n " + net.b + " addr add 192.168.77.2/32 dev " + net.vethB).c_str()), 0);
  const std::string dir = tempDir();
  auto client = linkedClient(params("192.168.77.2", "vista-no-route"));
  Delivered delivered(*client, "vista-no-route");
  Runner run(client, net.a);
  ASSERT_TRUE(inNetns(net.a, [&] {
    return waitFor([&] { return run.finished || (registeredStreams(2368) == 1 && registeredStreams(2369) == 1); },
                   kPatienceMs);
  }));
  ASSERT_FALSE(run.finished);
  const int pid = startWholeStream(*client, {"stream", "--sensor-ip", "192.168.77.2", "--dest", "255.255.255.255",
                                             "--revolutions", "3", "--expected", dir + "/expected.bin", "--duration", "1.5"},
                                   dir + "/out.txt", net.b);
  ASSERT_EQ(waitSim(pid), 0);
  expectWholeStream(dir + "/out.txt", delivered, run);
  EXPECT_EQ(client->property("mac"), "0A:1B:2C:3D:4E:5F");
  delivered.expectRevolutions(readExpected(dir + "/expected.bin"), 3, 900);
  for (const int port : {2368, 2369})
    EXPECT_TRUE(cap.contains(LogLevel::Warn, "No socket of its own for the sensor 192.168.77.2 on port " +
                                                 std::to_string(port) + " (connect: "))
        << port;
}

// Two sensors of a private network send to the same ports of this host, both to its address or both to
// broadcast addresses; each has its own client, and each client gets its own sensor's device information and
// points only (the sensors' revolutions differ in size).
TEST(UdpVistaClient, TwoSensorsOnTheSamePortsEachFeedOnlyTheirOwnClient) {
  const std::string why = netnsUnavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  NetnsPair net("vtw", "vtw", "10.78.2", {2, 3});
  if (!net.ok) GTEST_SKIP() << "network namespaces cannot be made here";
  const struct {
    const char* what;
    std::string dest[2];
  } cases[] = {{"this host", {"10.78.2.1", "10.78.2.1"}}, {"broadcasts", {"10.78.2.255", "255.255.255.255"}}};
  const std::string hosts[2] = {"10.78.2.2", "10.78.2.3"}, macs[2] = {"0A:00:00:00:02:02", "0A:00:00:00:02:03"},
                    steps[2] = {"40", "60"};
  const std::uint64_t columns[2] = {900, 600};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = tempDir();
    std::vector<std::shared_ptr<IO_Client>> clients;
    std::vector<std::unique_ptr<Delivered>> delivered;
    std::vector<std::unique_ptr<Runner>> runs;
    for (int i = 0; i < 2; ++i) {
      const std::string name = std::string("vista-pair-") + c.what + "-" + std::to_string(i);
      clients.push_back(linkedClient(params(hosts[i], name)));
      delivered.push_back(std::make_unique<Delivered>(*clients[i], name));
      runs.push_back(std::make_unique<Runner>(clients[i], net.a));
    }
    ASSERT_TRUE(inNetns(net.a, [] {
      return waitFor([] { return registeredStreams(2368) == 2 && registeredStreams(2369) == 2; }, kPatienceMs);
    }));
    int pids[2];
    for (int i = 0; i < 2; ++i)
      pids[i] = startWholeStream(*clients[i],
                                 {"stream", "--sensor-ip", hosts[i], "--dest", c.dest[i], "--mac", macs[i], "--step",
                                  steps[i], "--revolutions", "3", "--expected",
                                  dir + "/expected" + std::to_string(i) + ".bin", "--duration", "1.5"},
                                 dir + "/out" + std::to_string(i) + ".txt", net.b);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(waitSim(pids[i]), 0);
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(hosts[i]);
      expectWholeStream(dir + "/out" + std::to_string(i) + ".txt", *delivered[i], *runs[i]);
      EXPECT_EQ(clients[i]->property("mac"), macs[i]);
      delivered[i]->expectRevolutions(readExpected(dir + "/expected" + std::to_string(i) + ".bin"), 3, columns[i]);
    }
  }
}

// ICMP errors that name a datagram to the sensor, as anyone on the network can send them (port or host
// unreachable, for either port, before the sensor sends and while it streams): the client reads on and
// delivers every packet.
TEST(UdpVistaClient, ForgedIcmpErrorsLeaveTheClientStreaming) {
  const std::string why = netnsUnavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  NetnsPair net("vic", "vic", "10.78.3", {2});
  if (!net.ok) GTEST_SKIP() << "network namespaces cannot be made here";
  const std::string dir = tempDir();
  auto client = plugin()->createSensorClient(params("10.78.3.2", "vista-icmp"));
  Delivered delivered(*client, "vista-icmp");
  Runner run(client, net.a);
  ASSERT_TRUE(inNetns(net.a, waitForSockets));
  const auto forge = [&] {
    for (int port : {2368, 2369})
      for (int code : {3, 1})  // port unreachable, host unreachable
        ASSERT_TRUE(sendIcmpUnreachable(net.b, "10.78.3.1", code, "10.78.3.1", port, "10.78.3.2", 40000 + code));
  };
  forge();
  const int pid = startWholeStream(*client, {"stream", "--sensor-ip", "10.78.3.2", "--dest", "10.78.3.1",
                                             "--revolutions", "12", "--duration", "2.5"},
                                   dir + "/out.txt", net.b);
  ASSERT_TRUE(waitFor([&] { return delivered.packets() >= 30 || run.finished; }, kPatienceMs));
  forge();
  ASSERT_EQ(waitSim(pid), 0);
  expectWholeStream(dir + "/out.txt", delivered, run);
  EXPECT_EQ(client->property("mac"), "0A:1B:2C:3D:4E:5F");
}

// Forged "port unreachable" reports naming one sensor, on its own sockets, while a second sensor streams on the
// same ports: the first sensor's client is told and reads on, the second's delivers every packet and is told
// nothing.
TEST(UdpVistaClient, ForgedIcmpErrorsAboutOneSensorLeaveTheOtherStreaming) {
  const std::string why = netnsUnavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  NetnsPair net("vii", "vii", "10.78.4", {2, 3});
  if (!net.ok) GTEST_SKIP() << "network namespaces cannot be made here";
  const std::string dir = tempDir();
  LogCapture cap;
  auto p = params("10.78.4.2", "vista-icmp-named");
  p.timeoutMs = kPatienceMs;
  auto named = linkedClient(p);
  auto streaming = linkedClient(params("10.78.4.3", "vista-icmp-beside"));
  Delivered delivered(*streaming, "vista-icmp-beside");
  Runner namedRun(named, net.a);
  Runner run(streaming, net.a);
  ASSERT_TRUE(waitFor(
      [&] { return inNetns(net.a, [] { return registeredStreams(2368) == 2 && registeredStreams(2369) == 2; }); },
      kPatienceMs));
  const auto forge = [&] {
    for (int port : {2368, 2369})
      ASSERT_TRUE(sendIcmpUnreachable(net.b, "10.78.4.1", 3, "10.78.4.1", port, "10.78.4.2", 40003));
  };
  forge();
  const int pid = startWholeStream(*streaming, {"stream", "--sensor-ip", "10.78.4.3", "--dest", "10.78.4.1",
                                                "--revolutions", "12", "--duration", "2.5"},
                                   dir + "/out.txt", net.b);
  ASSERT_TRUE(waitFor([&] { return delivered.packets() >= 30 || run.finished; }, kPatienceMs));
  forge();
  ASSERT_EQ(waitSim(pid), 0);
  EXPECT_TRUE(cap.waitFor(LogLevel::Warn, "The sensor 10.78.4.2 refused a datagram sent to it (port unreachable)",
                          std::chrono::milliseconds(kPatienceMs)));
  expectWholeStream(dir + "/out.txt", delivered, run);
  EXPECT_FALSE(namedRun.finished);
  namedRun.stop();
  EXPECT_FALSE(namedRun.error);
  EXPECT_FALSE(cap.contains("The sensor 10.78.4.3 refused"));
}

// Decoding that stalls on the delivery thread: the bounded queue drops and counts, while a consumer of the
// arrivals (a recorder) gets every packet the ordering window hands on, in time order.
TEST(UdpVistaClient, ArrivalsLoseNothingWhileTheDecoderStalls) {
  const std::string dir = tempDir();
  auto p = params("127.0.6.44", "vista-stalled");
  p.maxQueueSize = 4;
  auto client = plugin()->createSensorClient(p);
  Gate decoder;  // let go however the test ends, so the client can stop
  client->outputSignal.connect([&](std::shared_ptr<const std::vector<char>>) { decoder.wait(); });
  std::mutex m;
  std::vector<std::pair<std::int64_t, std::int32_t>> arrived;
  client->connectPacketArrivals([&](const SensorClient::ResultType& packet) {
    bool first;
    {
      std::lock_guard<std::mutex> lock(m);
      first = arrived.empty();
      arrived.push_back(packetTime(*packet));
    }
    // The packets after the first are queued once the decoder holds the first, however late the delivery thread
    // takes it: the queue then keeps the newest four of them.
    if (!first) waitFor([&] { return decoder.reached(); }, kPatienceMs);
  });
  Runner run(client);
  ASSERT_TRUE(waitForSockets());
  const int pid = startWholeStream(*client, {"stream", "--sensor-ip", "127.0.6.44", "--revolutions", "2", "--duration", "1.2"},
                           dir + "/out.txt");
  ASSERT_EQ(waitSim(pid), 0);
  const auto& stats = client->getStatistics();
  ASSERT_TRUE(waitFor([&] { return stats.packetsReceived >= 60; }, kPatienceMs)) << stats.packetsReceived;
  ASSERT_TRUE(decoder.reached());
  // No packet is handed on after the stop; the stalled decoder, let go then, takes no more from the queue.
  client->stop();
  decoder.release();
  run.stop();
  const std::uint64_t received = stats.packetsReceived;
  EXPECT_EQ(stats.packetsDropped.load(), received - 5) << "the queue of 4 keeps its newest packets only";
  std::lock_guard<std::mutex> lock(m);
  EXPECT_EQ(arrived.size(), received);
  for (std::size_t i = 1; i < arrived.size(); ++i) ASSERT_LT(arrived[i - 1], arrived[i]) << "at packet " << i;
  EXPECT_FALSE(run.error);
}

// Bytes the kernel holds for the sockets bound to the port, in this thread's network namespace.
std::size_t udpReceiveQueue(unsigned port) {
  char needle[16];
  std::snprintf(needle, sizeof needle, ":%04X", port);
  std::ifstream in("/proc/thread-self/net/udp");
  std::string line;
  std::getline(in, line);
  std::size_t held = 0;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string slot, local, remote, state, queues;
    s >> slot >> local >> remote >> state >> queues;
    if (local.size() < 5 || local.compare(local.size() - 5, 5, needle) != 0) continue;
    held += std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);
  }
  return held;
}

// Empty datagrams from the sensor's address while the client's I/O thread is held: what the shared socket
// queues for the stream stays bounded, the rest is dropped and reported.
TEST(UdpVistaClient, AFloodOfEmptyDatagramsStaysWithinTheQueueBound) {
  LogCapture cap;
  auto p = params("127.0.6.47", "vista-empty-flood");
  p.timeoutMs = kPatienceMs;  // no point data comes: the connect deadline is not what this test is about
  auto client = plugin()->createSensorClient(p);
  Gate io;
  client->connectSensorHealthUpdate([&](SensorState) { io.wait(); });
  Runner run(client);
  ASSERT_TRUE(waitForSockets());
  const int sensor = udpSocket("127.0.6.47");
  // The first health report, about a second after the start, holds the I/O thread.
  ASSERT_TRUE(waitFor(
      [&] {
        sendTo(sensor, deviceInfo(47), 2369);
        return io.reached();
      },
      kPatienceMs));
  // In batches the kernel's buffer holds, each read by the socket's thread before the next is sent.
  const std::vector<unsigned char> empty;
  for (int batch = 0; batch < 300; ++batch) {
    for (int i = 0; i < 200; ++i) sendTo(sensor, empty, 2369);
    ASSERT_TRUE(waitFor([] { return udpReceiveQueue(2369) == 0; }, kPatienceMs));
  }
  io.release();
  EXPECT_TRUE(cap.waitFor(LogLevel::Error, "The client fell a full receive queue behind",
                          std::chrono::milliseconds(kPatienceMs)));
  close(sensor);
  EXPECT_FALSE(run.finished);
  run.stop();
  EXPECT_FALSE(run.error);
}

// What the kernel says of the UDP sockets bound to the port in this thread's network namespace, one line each.
struct UdpSocketLine {
  std::string remote;  // address:port in the kernel's hex
  std::size_t rxQueue = 0;
  std::uint64_t drops = 0;
};

std::vector<UdpSocketLine> udpSocketLines(unsigned port) {
  char needle[16];
  std::snprintf(needle, sizeof needle, ":%04X", port);
  std::ifstream in("/proc/thread-self/net/udp");
  std::string line;
  std::getline(in, line);
  std::vector<UdpSocketLine> out;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode, ref, pointer;
    std::uint64_t drops = 0;
    s >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode >> ref >>
        pointer >> drops;
    if (local.size() < 5 || local.compare(local.size() - 5, 5, needle) != 0) continue;
    out.push_back({remote, std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16), drops});
  }
  return out;
}

// An IPv4 address as the kernel's tables print it (network order read as a host number).
std::string kernelHex(const std::string& ip) {
  in_addr a{};
  inet_pton(AF_INET, ip.c_str(), &a);
  char text[16];
  std::snprintf(text, sizeof text, "%08X:0000", a.s_addr);
  return text;
}

// The second program of the two-process test: run by this test program itself, in a process of its own.
constexpr const char* kSecondProgramEnv = "VISTA_TEST_SECOND_PROGRAM";

// A second program on the sensor ports: this test program run again with a Vista client of another sensor and a
// bare socket bound to 0.0.0.0:2368 with SO_REUSEADDR, both opened after the first program's client. It says
// READY on its output once both are open and runs until its input closes; it is killed if it still runs when
// the object goes.
struct SecondProgram {
  explicit SecondProgram(const std::string& sensor) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      setenv(kSecondProgramEnv, sensor.c_str(), 1);
      // The one case it runs may be in another shard than the case that starts it.
      unsetenv("GTEST_TOTAL_SHARDS");
      unsetenv("GTEST_SHARD_INDEX");
      execl("/proc/self/exe", "client_test", "--gtest_filter=UdpVistaSecondProgram.HoldsTheSensorPorts", nullptr);
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    input = in[1];
    output = fdopen(out[0], "r");
    char line[64];
    while (output && std::fgets(line, sizeof line, output))
      if (std::string(line) == "READY\n") {
        ready = true;
        break;
      }
  }
  ~SecondProgram() {
    if (input >= 0) close(input);
    if (pid > 0) {
      int status = 0;
      // Ends on its own once its input closed; killed should an assertion have left it waiting elsewhere.
      for (int i = 0; i < 2000 && waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
      }
    }
    if (output) std::fclose(output);
  }
  pid_t pid = -1;
  int input = -1;
  FILE* output = nullptr;
  bool ready = false;
};

// Only in the second program (see SecondProgram).
TEST(UdpVistaSecondProgram, HoldsTheSensorPorts) {
  const char* sensor = std::getenv(kSecondProgramEnv);
  if (!sensor) GTEST_SKIP() << "runs as the second program of a two-process test";
  auto client = linkedClient(params(sensor, "vista-second-program"));
  Runner run(client);
  ASSERT_TRUE(waitFor([] { return registeredStreams(2368) == 1 && registeredStreams(2369) == 1; }, kPatienceMs));
  const int bare = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ASSERT_EQ(setsockopt(bare, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on), 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(2368);
  ASSERT_EQ(bind(bare, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  std::printf("READY\n");
  std::fflush(stdout);
  char c;
  while (read(0, &c, 1) > 0) {
  }
  close(bare);
}

// Another program on the same machine opens the sensor ports after this one's client (a second viewer with a
// client of another sensor, and a program that only binds the point port): this client still gets every packet
// of its sensor, which sends to this host's address.
TEST(UdpVistaClient, AnotherProgramOnThePortsTakesNoneOfTheSensorsDatagrams) {
  const std::string dir = tempDir(), name = "vista-first-program";
  auto client = linkedClient(params("127.0.7.1", name));
  Delivered delivered(*client, name);
  Runner run(client);
  ASSERT_TRUE(waitFor([] { return registeredStreams(2368) == 1 && registeredStreams(2369) == 1; }, kPatienceMs));
  SecondProgram other("127.0.7.2");
  ASSERT_TRUE(other.ready);
  const int pid = startWholeStream(*client, {"stream", "--sensor-ip", "127.0.7.1", "--revolutions", "3", "--expected",
                                             dir + "/expected.bin", "--duration", "1.5"},
                                   dir + "/out.txt");
  ASSERT_EQ(waitSim(pid), 0);
  expectWholeStream(dir + "/out.txt", delivered, run);
  EXPECT_EQ(client->property("mac"), "0A:1B:2C:3D:4E:5F");
  delivered.expectRevolutions(readExpected(dir + "/expected.bin"), 3, 900);
}

// True while the thread waits in epoll for datagrams: then it holds none of its sockets.
bool waitsForDatagrams(const std::filesystem::path& task) {
  std::ifstream in(task / "syscall");
  long call = -1;
  in >> call;
  if (call == SYS_epoll_pwait) return true;
#ifdef SYS_epoll_wait
  if (call == SYS_epoll_wait) return true;
#endif
#ifdef SYS_epoll_pwait2
  if (call == SYS_epoll_pwait2) return true;
#endif
  return false;
}

// Holds the threads that read the Vista sockets of a port inside a signal handler until release(), each caught
// while it waits for datagrams (between turns, holding none of its sockets).
struct HeldReaders {
  static inline int pipeFds[2] = {-1, -1};
  static inline std::atomic<int> held{0};
  static void hold(int) {
    ++held;
    char c;
    while (read(pipeFds[0], &c, 1) < 0 && errno == EINTR) {
    }
    --held;
  }

  explicit HeldReaders(unsigned short port) {
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return;
    struct sigaction action {};
    action.sa_handler = hold;
    sigaction(SIGUSR2, &action, &previous);
    const std::string name = "vista rx " + std::to_string(port);
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream comm(task.path() / "comm");
      std::string line;
      std::getline(comm, line);
      if (line != name) continue;
      waitFor([&] { return waitsForDatagrams(task.path()); }, kPatienceMs);
      syscall(SYS_tgkill, getpid(), std::stoi(task.path().filename().string()), SIGUSR2);
      ++threads;
    }
  }
  bool allHeld() const { return threads > 0 && held == threads; }
  void release() {
    for (; released < threads; ++released) (void)!write(pipeFds[1], "x", 1);
  }
  ~HeldReaders() {
    release();
    waitFor([] { return held == 0; }, kPatienceMs);
    sigaction(SIGUSR2, &previous, nullptr);
    close(pipeFds[0]);
    close(pipeFds[1]);
    held = 0;
  }
  int threads = 0, released = 0;
  struct sigaction previous {};
};

int droppedCount(const LogCapture& cap, const std::string& logger, const std::string& reason) {
  int n = 0;
  for (const auto& r : cap.records()) {
    if (r.logger != logger || r.text.rfind(reason + " (", 0) != 0) continue;
    n += std::stoi(r.text.substr(reason.size() + 2));
  }
  return n;
}

// One sensor floods the point port while the sockets' reading threads wait for a processor: the kernel drops
// what its buffer cannot hold. The flooding sensor's client is told how many, with the kernel's own count, and
// the quiet sensor beside it on the same port loses none of its datagrams.
TEST(UdpVistaClient, AFloodingSensorLosesItsOwnDatagramsOnlyAndItsClientIsToldHowMany) {
  LogCapture cap;
  const std::string flooding = "127.0.7.11", quiet = "127.0.7.12";
  auto p = params(flooding, "vista-flooding");
  p.timeoutMs = kPatienceMs;  // no point packets come, only short datagrams
  auto floodingClient = linkedClient(p);
  p.host = quiet;
  p.name = "vista-quiet";
  auto quietClient = linkedClient(p);
  auto floodingRun = std::make_unique<Runner>(floodingClient);
  auto quietRun = std::make_unique<Runner>(quietClient);
  ASSERT_TRUE(waitFor([] { return registeredStreams(2368) == 2 && registeredStreams(2369) == 2; }, kPatienceMs));

  const int floodingSensor = udpSocket(flooding), quietSensor = udpSocket(quiet);
  const std::vector<unsigned char> shortDatagram(100, 0x11);
  std::uint64_t kernelDrops = 0;
  constexpr int kQuietDatagrams = 50;
  {
    HeldReaders readers(2368);
    ASSERT_GE(readers.threads, 1);
    ASSERT_TRUE(waitFor([&] { return readers.allHeld(); }, kPatienceMs));
    auto portDrops = [] {
      std::uint64_t drops = 0;
      for (const auto& s : udpSocketLines(2368)) drops += s.drops;
      return drops;
    };
    for (int burst = 0; burst < 1000 && portDrops() == 0; ++burst)
      for (int i = 0; i < 1000; ++i) sendTo(floodingSensor, shortDatagram, 2368);
    kernelDrops = portDrops();
    ASSERT_GT(kernelDrops, 0u);
    std::uint64_t floodingSocketDrops = 0;
    for (const auto& s : udpSocketLines(2368)) floodingSocketDrops += s.remote == kernelHex(flooding) ? s.drops : 0;
    EXPECT_EQ(floodingSocketDrops, kernelDrops) << "the flooding sensor's socket is the one that overflowed";
    for (int i = 0; i < kQuietDatagrams; ++i) sendTo(quietSensor, shortDatagram, 2368);
    EXPECT_EQ(portDrops(), kernelDrops) << "the quiet sensor's datagrams were dropped";
    readers.release();
  }
  // The kernel's count comes with the flooding sensor's next datagram once there is room for it.
  ASSERT_TRUE(waitFor([] { for (const auto& s : udpSocketLines(2368)) if (s.rxQueue != 0) return false; return true; },
                      kPatienceMs));
  sendTo(floodingSensor, shortDatagram, 2368);
  const std::string floodingLogger = "UDP Vista Driver POINTS [" + flooding + "]",
                    quietLogger = "UDP Vista Driver POINTS [" + quiet + "]",
                    full = "The kernel dropped datagrams to the sensor's socket on port 2368";
  EXPECT_TRUE(cap.waitFor(LogLevel::Error, full + " (" + std::to_string(kernelDrops) + " datagrams dropped)",
                          std::chrono::milliseconds(kPatienceMs)));
  // The quiet sensor's datagrams reach its client (each one counted as too short).
  EXPECT_TRUE(waitFor([&] { return droppedCount(cap, quietLogger, "Wrong packet size") > 0; }, kPatienceMs));
  quietRun.reset();
  floodingRun.reset();
  quietClient.reset();
  floodingClient.reset();
  EXPECT_EQ(droppedCount(cap, quietLogger, full), 0);
  EXPECT_EQ(droppedCount(cap, floodingLogger, full), static_cast<int>(kernelDrops));
  close(floodingSensor);
  close(quietSensor);
}

// The process's descriptors open now.
int openDescriptors() {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) (void)entry, ++n;
  return n - 1;  // the listing's own
}

// The process's threads, of the name when one is given.
int threads(const std::string& name = "") {
  int n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (name.empty()) {
      ++n;
      continue;
    }
    std::ifstream comm(task.path() / "comm");
    std::string line;
    std::getline(comm, line);
    n += line == name;
  }
  return n;
}

// The sanitizer build checks the dynamic type of an object the first time it meets that type at a virtual call,
// and that check opens a pipe: with no descriptor free it reports a fault that is none. There, a client is not
// run out of descriptors.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kTypeChecksNeedDescriptors = true;
#else
constexpr bool kTypeChecksNeedDescriptors = false;
#endif

// Sets the soft descriptor limit for the object's life.
struct SoftDescriptorLimit {
  explicit SoftDescriptorLimit(rlim_t soft) {
    ok = getrlimit(RLIMIT_NOFILE, &before) == 0 && soft <= before.rlim_max;
    if (!ok) return;
    rlimit lowered = before;
    lowered.rlim_cur = soft;
    ok = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  void restore() {
    if (ok) setrlimit(RLIMIT_NOFILE, &before);
    ok = false;
  }
  ~SoftDescriptorLimit() { restore(); }
  rlimit before{};
  bool ok = false;
};

// Sends one datagram from the address (a socket of its own, closed at once: the test spends no descriptors).
void sendFrom(const std::string& ip, const std::vector<unsigned char>& data, int port) {
  const int fd = udpSocket(ip);
  sendTo(fd, data, port);
  close(fd);
}

// 200 clients of unicast sensors in one process under the usual soft limit of 1024 descriptors, each started once
// the one before registered its streams (as sensors are added in the viewer): every client runs and takes its
// sensor's device information; sensors that send streams among them, the first client's (its own sockets) and
// the last's (past the descriptors a sensor's own socket may take, read from the port's socket), deliver every
// packet. The port's sockets are read by one thread each, whatever the number of clients.
TEST(UdpVistaClient, TwoHundredUnicastClientsRunUnderA1024DescriptorLimit) {
  constexpr int kClients = 200;
  SoftDescriptorLimit limit(1024);
  if (!limit.ok) GTEST_SKIP() << "the hard descriptor limit is below 1024";
  ASSERT_LT(openDescriptors(), 100);
  LogCapture cap;
  const std::string dir = tempDir();
  auto host = [](int i) { return "127.0.40." + std::to_string(i + 1); };
  const std::vector<int> senders = {0, kClients / 2, kClients - 1};
  std::vector<std::shared_ptr<IO_Client>> clients;
  std::vector<std::unique_ptr<Delivered>> delivered(kClients);
  std::vector<std::unique_ptr<Runner>> runs;
  const int descriptorsBefore = openDescriptors(), threadsBefore = threads();
  int descriptorsOf10 = 0, threadsOf10 = 0;  // figures printed for the record
  for (int i = 0; i < kClients; ++i) {
    auto p = params(host(i), "vista-many-" + std::to_string(i));
    p.timeoutMs = 3600000;  // most of the sensors send only their device information
    clients.push_back(linkedClient(p));
    if (std::find(senders.begin(), senders.end(), i) != senders.end())
      delivered[i] = std::make_unique<Delivered>(*clients.back(), p.name);
    runs.push_back(std::make_unique<Runner>(clients.back()));
    ASSERT_TRUE(waitFor([&] { return registeredStreams(2368) == i + 1 && registeredStreams(2369) == i + 1; },
                        kPatienceMs))
        << "client " << i;
    if (i == 9) {
      descriptorsOf10 = openDescriptors() - descriptorsBefore;
      threadsOf10 = threads() - threadsBefore;
      std::printf("10 clients: %d descriptors, %d threads\n", descriptorsOf10, threadsOf10);
    }
  }
  std::printf("200 clients: %d descriptors, %d threads\n", openDescriptors() - descriptorsBefore,
              threads() - threadsBefore);
  // One reading thread a port, whatever the number of clients.
  EXPECT_EQ(threads("vista rx 2368"), 1);
  EXPECT_EQ(threads("vista rx 2369"), 1);
  const std::string fallBack = "No socket of its own for the sensor ";
  auto fellBack = [&](int i) {
    for (const auto& r : cap.records())
      if (r.logger == "UDP Vista Driver POINTS [" + host(i) + "]" && r.text.rfind(fallBack + host(i) + " on port 2368 (", 0) == 0)
        return true;
    return false;
  };
  EXPECT_FALSE(fellBack(0));
  EXPECT_TRUE(fellBack(kClients - 1)) << "the last client had sockets of its own";

  // Every client runs: each takes its sensor's device information.
  auto informed = [&](int i) { return !clients[i]->property("mac").empty(); };
  EXPECT_TRUE(waitFor(
      [&] {
        bool all = true;
        for (int i = 0; i < kClients; ++i) {
          if (informed(i)) continue;
          all = false;
          sendFrom(host(i), deviceInfo(static_cast<unsigned char>(i + 1)), 2369);
        }
        return all;
      },
      kPatienceMs));
  for (int i = 0; i < kClients; ++i) EXPECT_FALSE(runs[i]->finished) << "client " << i << " ended";

  std::vector<int> pids;
  for (int i : senders)
    pids.push_back(startSim({"stream", "--sensor-ip", host(i), "--revolutions", "2", "--duration", "1.2"},
                            dir + "/out" + std::to_string(i) + ".txt"));
  for (int pid : pids) ASSERT_EQ(waitSim(pid), 0);
  for (int i : senders) expectWholeStream(dir + "/out" + std::to_string(i) + ".txt", *delivered[i], *runs[i]);
  runs.clear();
  EXPECT_EQ(registeredStreams(2368), 0);
}

// A sensor's own socket that cannot be opened: out of descriptors, or into the descriptors left to the rest of
// the program. The client says so on each stream and reads its sensor from the port's socket.
TEST(UdpVistaClient, AnOwnSocketThatCannotOpenFallsBackToThePortsSocketAndSaysWhy) {
  struct Case {
    const char* what;
    int spare;  // free descriptors under the soft limit while the client opens its streams
    const char* why;
  };
  const Case cases[] = {{"out of descriptors", 0, "Too many open files"},
                        {"within the reserve", 10, "are kept for the rest of the program"}};
  // A client of another sensor holds the ports' sockets and readers open.
  auto other = linkedClient(params("127.0.41.1", "vista-port-holder"));
  Runner holder(other);
  ASSERT_TRUE(waitFor([] { return registeredStreams(2368) == 1 && registeredStreams(2369) == 1; }, kPatienceMs));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.spare == 0 && kTypeChecksNeedDescriptors) continue;
    LogCapture cap;
    const std::string sensor = "127.0.41.2";
    auto p = params(sensor, "vista-fallback");
    p.timeoutMs = kPatienceMs;
    auto client = linkedClient(p);
    // Every descriptor up to the highest open one taken, so that the limit leaves exactly `spare` free.
    std::vector<int> fillers;
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
      highest = std::max(highest, std::stoi(entry.path().filename().string()));
    for (;;) {
      const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      if (fd > highest) {
        close(fd);
        break;
      }
      fillers.push_back(fd);
    }
    SoftDescriptorLimit limit(static_cast<rlim_t>(highest + 1 + c.spare));
    ASSERT_TRUE(limit.ok);
    Runner run(client);
    // The device-info stream opens second.
    ASSERT_TRUE(cap.waitFor(LogLevel::Warn, "No socket of its own for the sensor " + sensor + " on port 2369",
                            std::chrono::milliseconds(kPatienceMs)));
    limit.restore();
    for (int fd : fillers) close(fd);
    for (const char* stream : {"POINTS", "DEVINFO"}) {
      for (const int port : {2368, 2369}) {
        const bool expected = (port == 2368) == (std::string(stream) == "POINTS");
        bool logged = false;
        for (const auto& r : cap.records())
          logged |= r.level == LogLevel::Warn && r.logger == "UDP Vista Driver " + std::string(stream) + " [" + sensor + "]" &&
                    r.text.rfind("No socket of its own for the sensor " + sensor + " on port " + std::to_string(port) + " (", 0) == 0 &&
                    r.text.find(c.why) != std::string::npos &&
                    r.text.find("its datagrams are read from the socket that the sensors on the port share") != std::string::npos;
        EXPECT_EQ(logged, expected) << stream << " " << port;
      }
    }
    // The port's socket reads the sensor: its device information reaches the client.
    EXPECT_TRUE(waitFor(
        [&] {
          sendFrom(sensor, deviceInfo(41), 2369);
          return !client->property("mac").empty();
        },
        kPatienceMs));
    run.stop();
    EXPECT_FALSE(run.error);
    ASSERT_TRUE(waitFor([] { return registeredStreams(2368) == 1; }, kPatienceMs));
  }
}

// Takes every free descriptor up to the highest open one, so that a soft limit of highest + 1 + spare leaves
// exactly `spare` free; closes them when it goes.
struct DescriptorFill {
  DescriptorFill() {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
      highest = std::max(highest, std::stoi(entry.path().filename().string()));
    for (;;) {
      const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) return;
      if (fd > highest) {
        close(fd);
        return;
      }
      fillers.push_back(fd);
    }
  }
  void release() {
    for (int fd : fillers) close(fd);
    fillers.clear();
  }
  ~DescriptorFill() { release(); }
  int highest = 0;
  std::vector<int> fillers;
};

// A client that read its sensor from the port's socket (its own socket fell within the descriptor reserve) and a
// second client of that sensor that opens the sensor's own socket later: the kernel then hands the sensor's
// datagrams to that socket, and both clients still take them, as does a client listening to broadcasts.
TEST(UdpVistaClient, AFallBackClientKeepsItsSensorWhenAnotherClientOpensTheSensorsOwnSocket) {
  const std::string sensor = "127.0.41.3";
  auto h = params("127.0.41.1", "vista-port-holder");
  h.timeoutMs = kPatienceMs;
  auto holder = linkedClient(h);
  Runner holding(holder);
  ASSERT_TRUE(waitFor([] { return registeredStreams(2368) == 1 && registeredStreams(2369) == 1; }, kPatienceMs));
  LogCapture cap;
  auto p = params(sensor, "vista-fallen-back");
  p.timeoutMs = kPatienceMs;
  auto fallenBack = linkedClient(p);
  std::unique_ptr<Runner> first;
  {
    DescriptorFill fill;
    SoftDescriptorLimit limit(static_cast<rlim_t>(fill.highest + 1 + 10));
    ASSERT_TRUE(limit.ok);
    first = std::make_unique<Runner>(fallenBack);
    ASSERT_TRUE(cap.waitFor(LogLevel::Warn, "No socket of its own for the sensor " + sensor + " on port 2369",
                            std::chrono::milliseconds(kPatienceMs)));
  }
  auto q = params(sensor, "vista-own-socket");
  q.timeoutMs = kPatienceMs;
  auto ownSocket = linkedClient(q);
  Runner second(ownSocket);
  auto b = params("255.255.255.255", "vista-listener");
  b.port = 2369;
  b.timeoutMs = kPatienceMs;
  auto listener = linkedClient(b);
  Runner listening(listener);
  ASSERT_TRUE(waitFor([] { return registeredStreams(2369) == 4; }, kPatienceMs));
  EXPECT_TRUE(waitFor(
      [&] {
        sendFrom(sensor, deviceInfo(41), 2369);
        return !fallenBack->property("mac").empty() && !ownSocket->property("mac").empty() &&
               !listener->property("mac").empty();
      },
      kPatienceMs));
  EXPECT_FALSE(fallenBack->property("mac").empty()) << "the client read from the port's socket got nothing";
  EXPECT_FALSE(ownSocket->property("mac").empty());
  EXPECT_FALSE(listener->property("mac").empty()) << "the client listening to broadcasts got nothing";
  for (Runner* r : {first.get(), &second, &listening}) {
    EXPECT_FALSE(r->finished);
    r->stop();
    EXPECT_FALSE(r->error);
  }
}

namespace {

// Starts a client that reads its sensor from the port's socket: as it opens its streams, a socket of the sensor's
// own would take a descriptor of those left to the rest of the program. Returns once its streams are registered.
std::unique_ptr<Runner> runFallingBack(const std::shared_ptr<IO_Client>& client) {
  const int before = registeredStreams(2368);
  DescriptorFill fill;
  SoftDescriptorLimit limit(static_cast<rlim_t>(fill.highest + 1 + 30));
  if (!limit.ok) return nullptr;
  auto run = std::make_unique<Runner>(client);
  waitFor([&] { return run->finished || (registeredStreams(2368) > before && registeredStreams(2369) > before); },
          kPatienceMs);
  return run;
}

// How many clients logged that the sensor has no socket of its own on the port.
int fellBack(const LogCapture& cap, const std::string& sensor, int port) {
  int n = 0;
  for (const auto& r : cap.records())
    n += r.text.rfind("No socket of its own for the sensor " + sensor + " on port " + std::to_string(port) + " (", 0) == 0;
  return n;
}

// Point packet number n of a sensor of the family: twelve blocks, each opened by FF EE, the model byte 'G', and as
// its time 2026-01-01 00:00:00 plus n microseconds (minutes and seconds in the date fields, the rest in the
// nanosecond field, little-endian).
std::vector<unsigned char> numberedPointPacket(std::uint32_t n) {
  std::vector<unsigned char> p(1212, 0);
  for (int k = 0; k < 12; ++k) p[100 * k] = 0xFF, p[100 * k + 1] = 0xEE;
  const std::uint32_t seconds = n / 1000000;
  const unsigned char date[6] = {26, 1, 1, 0, static_cast<unsigned char>(seconds / 60),
                                 static_cast<unsigned char>(seconds % 60)};
  std::memcpy(p.data() + 1200, date, sizeof date);
  const std::uint32_t ns = n % 1000000 * 1000;
  for (int i = 0; i < 4; ++i) p[1206 + i] = static_cast<unsigned char>(ns >> (8 * i));
  p[1211] = 'G';
  return p;
}

// The number of a packet numberedPointPacket made.
std::uint32_t packetNumber(const std::vector<char>& p) {
  const auto [date, ns] = packetTime(p);
  return static_cast<std::uint32_t>((date / 100 % 100 * 60 + date % 100) * 1000000 + ns / 1000);
}

// The numbers of the point packets a client handed on, in its order.
struct Numbered {
  explicit Numbered(IO_Client& client) {
    client.connectPacketArrivals([this](const SensorClient::ResultType& packet) {
      std::lock_guard<std::mutex> lock(m);
      numbers.push_back(packetNumber(*packet));
    });
  }
  std::size_t count() {
    std::lock_guard<std::mutex> lock(m);
    return numbers.size();
  }
  std::mutex m;
  std::vector<std::uint32_t> numbers;
};

// A client of the sensor with the numbers it hands on; stopped when it goes.
struct NumberedClient {
  NumberedClient(const std::string& sensor, const std::string& name, bool fallingBack) {
    auto p = params(sensor, name);
    p.timeoutMs = 3600000;  // the sensor's point packets come in bursts the test makes
    client = linkedClient(p);
    numbers = std::make_unique<Numbered>(*client);
    run = fallingBack ? runFallingBack(client) : std::make_unique<Runner>(client);
  }
  std::shared_ptr<IO_Client> client;
  std::unique_ptr<Numbered> numbers;
  std::unique_ptr<Runner> run;
};

}  // namespace

// Two clients read a sensor from the port's socket (a socket of the sensor's own would take a descriptor of the
// reserve), two more open the sensor's own socket and stop mid-stream, round after round: when the last of them
// stops, the sensor's own socket hands what it still holds to the port's socket, and the first two hand on every
// numbered packet once, in order. In half of the rounds the packets wait in the sensor's own socket as it closes,
// its reader held; in the others the reader runs as the clients stop.
TEST(UdpVistaClient, ASensorsOwnSocketThatClosesMidStreamHandsWhatItHoldsToTheOtherClients) {
  constexpr int kRounds = 24;
  constexpr std::uint32_t kBurst = 30;  // fills each client's ordering window: it hands the burst on whole
  LogCapture cap;
  const std::string sensor = "127.0.45.1";
  const int from = udpSocket(sensor);
  std::uint32_t sent = 0;
  auto burst = [&] {
    for (std::uint32_t k = 0; k < kBurst; ++k) sendTo(from, numberedPointPacket(sent++), 2368);
  };
  auto accepted = [&](const std::vector<NumberedClient*>& clients) {
    return waitFor(
        [&] {
          sendTo(from, deviceInfo(45), 2369);
          return std::all_of(clients.begin(), clients.end(),
                             [](NumberedClient* c) { return !c->client->property("mac").empty(); });
        },
        kPatienceMs);
  };
  auto handedOn = [&](NumberedClient& c, std::size_t count) {
    return waitFor([&] { return c.numbers->count() >= count; }, kPatienceMs);
  };
  NumberedClient fallBack[2] = {{sensor, "vista-fall-back-1", true}, {sensor, "vista-fall-back-2", true}};
  for (auto& c : fallBack) ASSERT_TRUE(c.run && !c.run->finished);
  ASSERT_EQ(fellBack(cap, sensor, 2368), 2);
  ASSERT_TRUE(accepted({&fallBack[0], &fallBack[1]}));
  const std::string ownSocket = kernelHex(sensor);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const bool held = round % 2 == 0;
    NumberedClient own[2] = {{sensor, "vista-own-1", false}, {sensor, "vista-own-2", false}};
    ASSERT_TRUE(waitFor([] { return registeredStreams(2368) == 4 && registeredStreams(2369) == 4; }, kPatienceMs));
    ASSERT_TRUE(accepted({&own[0], &own[1]}));
    burst();
    for (auto* c : {&fallBack[0], &fallBack[1]}) ASSERT_TRUE(handedOn(*c, sent));
    for (auto* c : {&own[0], &own[1]}) ASSERT_TRUE(handedOn(*c, kBurst));
    {
      std::unique_ptr<HeldReaders> readers;
      if (held) {
        readers = std::make_unique<HeldReaders>(2368);
        ASSERT_TRUE(waitFor([&] { return readers->allHeld(); }, kPatienceMs));
      }
      burst();
      if (held) {
        std::size_t waiting = 0;
        for (const auto& line : udpSocketLines(2368)) waiting += line.remote == ownSocket ? line.rxQueue : 0;
        ASSERT_GT(waiting, 0u) << "the burst waits in the sensor's own socket";
      }
      for (auto& c : own) c.run->stop();
      for (const auto& line : udpSocketLines(2368)) ASSERT_NE(line.remote, ownSocket) << "the socket closed";
      burst();
    }
    burst();
    for (auto* c : {&fallBack[0], &fallBack[1]}) ASSERT_TRUE(handedOn(*c, sent)) << c->numbers->count() << " of " << sent;
    for (auto& c : own) EXPECT_FALSE(c.run->error);
  }
  for (auto& c : fallBack) {
    c.run->stop();
    EXPECT_FALSE(c.run->error);
    std::lock_guard<std::mutex> lock(c.numbers->m);
    ASSERT_EQ(c.numbers->numbers.size(), sent);
    for (std::uint32_t i = 0; i < sent; ++i) ASSERT_EQ(c.numbers->numbers[i], i);
    EXPECT_EQ(c.client->getStatistics().packetsOutOfSequence.load(), 0u);
  }
  close(from);
}

namespace {

// A sensor read by two clients: one from the port's socket (a socket of its own would take a descriptor of the
// reserve), one from the sensor's own socket.
struct FallBackAndOwn {
  FallBackAndOwn(const std::string& sensor, const std::string& name)
      : sensor(sensor), fallBack(sensor, name + "-fall-back", true), own(sensor, name + "-own", false) {}
  // True once both run, only the first on the port's socket, and both registered their streams.
  bool running(const LogCapture& cap) {
    return fallBack.run && !fallBack.run->finished && fellBack(cap, sensor, 2368) == 1 && !own.run->finished &&
           waitFor([] { return registeredStreams(2368) == 2 && registeredStreams(2369) == 2; }, kPatienceMs);
  }
  const std::string sensor;
  NumberedClient fallBack, own;
};

// Floods the point port from `from` (bound to the sensor's address) while the port's readers are held, until the
// kernel drops datagrams at the sensor's own socket; `held` runs before the readers go on. The kernel's count of
// those drops (0: the readers could not be held, or nothing was dropped).
std::uint64_t dropsAtOwnSocket(const std::string& sensor, int from, const std::function<void()>& held = {}) {
  const std::vector<unsigned char> shortDatagram(100, 0x11);
  const std::string ownSocket = kernelHex(sensor);
  auto ownSocketDrops = [&] {
    std::uint64_t drops = 0;
    for (const auto& line : udpSocketLines(2368)) drops += line.remote == ownSocket ? line.drops : 0;
    return drops;
  };
  HeldReaders readers(2368);
  if (!waitFor([&] { return readers.allHeld(); }, kPatienceMs)) return 0;
  for (int round = 0; round < 1000 && ownSocketDrops() == 0; ++round)
    for (int i = 0; i < 1000; ++i) sendTo(from, shortDatagram, 2368);
  const std::uint64_t drops = ownSocketDrops();
  if (held) held();
  return drops;
}

}  // namespace

// The kernel drops datagrams at a sensor's own socket while the port's readers wait for a processor, and a write of
// the client on that socket comes back as "port unreachable": the sensor's client that reads it from the port's
// socket is told both, as the other is.
TEST(UdpVistaClient, DropsAndIcmpReportsAtASensorsOwnSocketReachItsOtherClientsToo) {
  LogCapture cap;
  const std::string sensor = "127.0.45.2";
  FallBackAndOwn clients(sensor, "vista-told");
  ASSERT_TRUE(clients.running(cap));
  NumberedClient &fallBack = clients.fallBack, &own = clients.own;

  const int from = udpSocket(sensor);
  const std::vector<unsigned char> shortDatagram(100, 0x11);
  const std::uint64_t kernelDrops = dropsAtOwnSocket(sensor, from);
  ASSERT_GT(kernelDrops, 0u);
  // The kernel's count comes with the sensor's next datagram once there is room for it.
  ASSERT_TRUE(waitFor(
      [] {
        for (const auto& line : udpSocketLines(2368))
          if (line.rxQueue != 0) return false;
        return true;
      },
      kPatienceMs));
  sendTo(from, shortDatagram, 2368);
  const std::string logger = "UDP Vista Driver POINTS [" + sensor + "]",
                    full = "The kernel dropped datagrams to the sensor's socket on port 2368";
  EXPECT_TRUE(waitFor([&] { return droppedCount(cap, logger, full) == 2 * static_cast<int>(kernelDrops); }, kPatienceMs))
      << droppedCount(cap, logger, full) << " told of " << kernelDrops << " drops, to each of two clients";

  // The write's target takes datagrams of another peer only: the write finds no socket.
  const int gone = udpSocket(sensor);
  sockaddr_in elsewhere{};
  elsewhere.sin_family = AF_INET;
  elsewhere.sin_port = htons(9);
  inet_pton(AF_INET, "127.0.45.99", &elsewhere.sin_addr);
  ASSERT_EQ(connect(gone, reinterpret_cast<sockaddr*>(&elsewhere), sizeof elsewhere), 0);
  ASSERT_TRUE(own.client->configureSensor({{"motorSpeed", 10}}, nullptr, false));
  sendTo(gone, deviceInfo(46), 2369);
  const std::string refused = "The sensor " + sensor + " refused a datagram sent to it (port unreachable)";
  auto told = [&] {
    int n = 0;
    for (const auto& r : cap.records()) n += r.level == LogLevel::Warn && r.text.rfind(refused, 0) == 0;
    return n;
  };
  EXPECT_TRUE(waitFor([&] { return told() == 2; }, kPatienceMs)) << told() << " of two clients told";
  for (auto* c : {&fallBack, &own}) {
    EXPECT_FALSE(c->run->finished);
    c->run->stop();
    EXPECT_FALSE(c->run->error);
  }
  close(gone);
  close(from);
}

// The kernel drops datagrams at a sensor's own socket while the port's readers wait for a processor, and the
// socket closes full (its client stops): no later datagram of the sensor comes to it to carry the kernel's count,
// yet the sensor's client that reads it from the port's socket is told how many were dropped, once.
TEST(UdpVistaClient, DropsAtASensorsOwnSocketThatClosesFullReachItsOtherClient) {
  LogCapture cap;
  const std::string sensor = "127.0.45.3";
  FallBackAndOwn clients(sensor, "vista-closing");
  ASSERT_TRUE(clients.running(cap));
  const int from = udpSocket(sensor);
  const std::string ownSocket = kernelHex(sensor);
  // The sensor's own socket closes full.
  const std::uint64_t kernelDrops = dropsAtOwnSocket(sensor, from, [&] {
    clients.own.run->stop();
    for (const auto& line : udpSocketLines(2368)) EXPECT_NE(line.remote, ownSocket) << "the socket closed";
  });
  ASSERT_GT(kernelDrops, 0u);
  const std::string logger = "UDP Vista Driver POINTS [" + sensor + "]",
                    full = "The kernel dropped datagrams to the sensor's socket on port 2368";
  EXPECT_TRUE(waitFor([&] { return droppedCount(cap, logger, full) >= static_cast<int>(kernelDrops); }, kPatienceMs))
      << droppedCount(cap, logger, full) << " told of " << kernelDrops << " drops";
  EXPECT_FALSE(clients.fallBack.run->finished);
  clients.fallBack.run->stop();
  // Gone, each client logs what it counted and had not told yet.
  for (auto* c : {&clients.own, &clients.fallBack}) {
    EXPECT_FALSE(c->run->error);
    c->run.reset();
    c->client.reset();
  }
  EXPECT_EQ(droppedCount(cap, logger, full), static_cast<int>(kernelDrops));
  close(from);
}

// The kernel drops datagrams at a sensor's own socket while the port's readers wait for a processor: a client
// listening to broadcasts, which takes the sensor's datagrams from that socket too, is told how many, once, whether
// the count comes with the sensor's next datagram or as the socket closes full.
TEST(UdpVistaClient, DropsAtASensorsOwnSocketReachAClientListeningToBroadcasts) {
  const struct {
    const char* name;
    std::string sensor;
    bool closes;
  } cases[] = {{"next datagram", "127.0.45.5", false}, {"closes full", "127.0.45.6", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture cap;
    NumberedClient own(c.sensor, "vista-beside-listener", false);
    auto b = params("255.255.255.255", "vista-drops-listener");
    b.port = 2368;
    b.timeoutMs = 3600000;  // its listening window outlasts the test
    auto listening = std::make_unique<Runner>(linkedClient(b));
    ASSERT_TRUE(waitFor([] { return registeredStreams(2368) == 2 && registeredStreams(2369) == 1; }, kPatienceMs));
    const int from = udpSocket(c.sensor);
    const std::uint64_t kernelDrops = dropsAtOwnSocket(c.sensor, from, [&] {
      if (c.closes) own.run->stop();
    });
    ASSERT_GT(kernelDrops, 0u);
    if (!c.closes) {
      // The kernel's count comes with the sensor's next datagram once there is room for it.
      ASSERT_TRUE(waitFor(
          [] {
            for (const auto& line : udpSocketLines(2368))
              if (line.rxQueue != 0) return false;
            return true;
          },
          kPatienceMs));
      sendTo(from, std::vector<unsigned char>(100, 0x11), 2368);
    }
    const std::string listener = "UDP Vista Driver DEVINFO [255.255.255.255]",
                      ownLogger = "UDP Vista Driver POINTS [" + c.sensor + "]",
                      full = "The kernel dropped datagrams to the sensor's socket on port 2368";
    // Both told before they stop (the sensor's own client only while it runs).
    EXPECT_TRUE(waitFor(
        [&] {
          return droppedCount(cap, listener, full) >= static_cast<int>(kernelDrops) &&
                 (c.closes || droppedCount(cap, ownLogger, full) >= static_cast<int>(kernelDrops));
        },
        kPatienceMs))
        << droppedCount(cap, listener, full) << " and " << droppedCount(cap, ownLogger, full) << " told of "
        << kernelDrops << " drops";
    EXPECT_FALSE(listening->finished);
    for (Runner* r : {own.run.get(), listening.get()}) {
      r->stop();
      EXPECT_FALSE(r->error);
    }
    listening.reset();
    own.run.reset();
    own.client.reset();
    EXPECT_EQ(droppedCount(cap, listener, full), static_cast<int>(kernelDrops));
    // The sensor's client that stopped as its socket closed is told nothing; the other one was told once.
    EXPECT_EQ(droppedCount(cap, ownLogger, full), c.closes ? 0 : static_cast<int>(kernelDrops));
    close(from);
  }
}

// Clients made, run and destroyed one after another on the ports while a sensor floods both: each of them takes
// the sensor's device information, whether it is alone on the ports (its leaving ends the ports' readers, the
// next one starts them again) or beside a second client, and stopped before or after the first datagram. Once
// all are gone no reader is left, nor any descriptor of theirs. Run under the sanitizers it holds the hand-over
// between a reader inside a read and a client that leaves.
TEST(UdpVistaClient, ClientsComingAndGoingWhileASensorFloodsTheirPorts) {
  const std::string flooding = "127.0.43.1", beside = "127.0.43.2";
  const int descriptorsBefore = openDescriptors();
  Worker sensor([&](const std::atomic<bool>& flood) {
    const int fd = udpSocket(flooding);
    const auto info = deviceInfo(43);
    const std::vector<unsigned char> point(1212, 0x11);
    while (flood) {
      for (int i = 0; i < 50; ++i) sendTo(fd, point, 2368);
      sendTo(fd, info, 2369);
    }
    close(fd);
  });
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const bool pair = round % 2 == 1, early = round % 5 == 4;
    auto p = params(flooding, "vista-churn");
    p.timeoutMs = kPatienceMs;
    auto client = linkedClient(p);
    std::shared_ptr<IO_Client> other;
    auto run = std::make_unique<Runner>(client);
    std::unique_ptr<Runner> otherRun;
    if (pair) {
      other = linkedClient(params(beside, "vista-churn-beside"));
      otherRun = std::make_unique<Runner>(other);
    }
    if (!early) {
      const int streams = pair ? 2 : 1;
      ASSERT_TRUE(waitFor([&] { return registeredStreams(2368) == streams && registeredStreams(2369) == streams; },
                          kPatienceMs));
      ASSERT_TRUE(waitFor([&] { return !client->property("mac").empty() || run->finished; }, kPatienceMs));
      EXPECT_FALSE(run->finished);
    }
    // Alternately the sensor's client and the other one leaves first.
    if (round % 4 == 3) otherRun.reset();
    run->stop();
    EXPECT_FALSE(run->error);
    run.reset();
    client.reset();
    otherRun.reset();
    other.reset();
    ASSERT_EQ(registeredStreams(2368), 0);
    ASSERT_EQ(registeredStreams(2369), 0);
  }
  sensor.end();
  EXPECT_EQ(threads("vista rx 2368"), 0);
  EXPECT_EQ(threads("vista rx 2369"), 0);
  EXPECT_EQ(openDescriptors(), descriptorsBefore);
}

// The first client of the ports, with from none to a few descriptors free as its sockets and the ports' readers
// open: it either runs and reads its sensor, or its run ends with the reason; either way, once it is gone, no
// socket, reader or descriptor of it is left, and the next client starts the readers again.
TEST(UdpVistaClient, ADescriptorShortageAsThePortsReadersStartEndsTheRunWithItsReasonOrIsReadAround) {
  const std::string sensor = "127.0.44.1";
  ASSERT_EQ(threads("vista rx 2368") + threads("vista rx 2369"), 0);
  const int descriptorsBefore = openDescriptors();
  int ran = 0, ended = 0;
  if (kTypeChecksNeedDescriptors) GTEST_SKIP() << "the sanitizer's type checks need descriptors";
  for (int spare = 10; spare >= 0; --spare) {
    SCOPED_TRACE("spare " + std::to_string(spare));
    auto p = params(sensor, "vista-short");
    p.timeoutMs = kPatienceMs;
    auto client = linkedClient(p);
    std::unique_ptr<Runner> run;
    {
      DescriptorFill fill;
      SoftDescriptorLimit limit(static_cast<rlim_t>(fill.highest + 1 + spare));
      ASSERT_TRUE(limit.ok);
      run = std::make_unique<Runner>(client);
      ASSERT_TRUE(waitFor([&] { return run->finished || (registeredStreams(2368) == 1 && registeredStreams(2369) == 1); },
                          kPatienceMs));
    }
    if (run->finished) {
      ++ended;
      ASSERT_TRUE(run->error);
      try {
        std::rethrow_exception(run->error);
      } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("Too many open files"), std::string::npos) << e.what();
      }
    } else {
      ++ran;
      EXPECT_TRUE(waitFor(
          [&] {
            sendFrom(sensor, deviceInfo(44), 2369);
            return !client->property("mac").empty();
          },
          kPatienceMs));
      run->stop();
      EXPECT_FALSE(run->error);
    }
    run.reset();
    client.reset();
    EXPECT_EQ(registeredStreams(2368) + registeredStreams(2369), 0);
    EXPECT_EQ(threads("vista rx 2368") + threads("vista rx 2369"), 0);
    EXPECT_EQ(openDescriptors(), descriptorsBefore);
  }
  EXPECT_GT(ended, 0);
  EXPECT_GT(ran, 0);
}

// Broadcast discovery inside a namespace reports every sensor that answers.
TEST(UdpVistaDiscovery, ReportsEverySensorThatAnswers) {
  if (geteuid() != 0 || std::system("command -v ip >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs root and ip";
  NetnsPair net("vs", "vv", "10.77.0", {2, 3, 4});
  if (!net.ok) GTEST_SKIP() << "network namespaces unavailable";
  const std::string dir = tempDir();
  const int pid = startSim({"discover", "--sensor", "10.77.0.2,AA:00:00:00:00:02", "--sensor",
                            "10.77.0.3,AA:00:00:00:00:03", "--sensor", "10.77.0.4,AA:00:00:00:00:04", "--duration", "6"},
                           dir + "/out.txt", net.b);
  ASSERT_TRUE(waitFor([&] { auto l = readLines(dir + "/out.txt"); return !l.empty() && l[0] == "READY"; }, kPatienceMs));

  auto discovery = plugin()->createSensorDiscovery(std::chrono::milliseconds(2500), {});
  std::vector<std::string> announced;
  discovery->sensorFoundCallback = [&](const Discovery::PropertyMap& p) { announced.push_back(p.at("mac")); };
  boost::optional<Discovery::DiscoveryMap> found;
  std::thread searcher([&] {
    if (enterNetns(net.a)) found = discovery->run();
  });
  searcher.join();
  kill(pid, SIGTERM);
  waitSim(pid);

  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 3u);
  for (int i = 2; i <= 4; ++i) {
    const std::string mac = "AA:00:00:00:00:0" + std::to_string(i);
    ASSERT_TRUE(found->count(mac)) << mac;
    const auto& p = found->at(mac);
    EXPECT_EQ(p.at("own_host_ip"), "10.77.0." + std::to_string(i));
    EXPECT_EQ(p.at(Discovery::SENDER_ADDRESS_PROPERTY), "10.77.0." + std::to_string(i));  // the answering address
    EXPECT_EQ(p.at("allow_3rd_party"), "true");
    EXPECT_EQ(p.at("driver"), "UDP_VISTA");
    EXPECT_EQ(p.at("frame_rate"), "20");
  }
  EXPECT_EQ(announced.size(), 3u);
  const auto out = readLines(dir + "/out.txt");
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(out[1], "REQUEST 10.77.0.1");
}

// The request goes to the address the broadcast-address property names: in a namespace that holds only a
// loopback interface, a sensor reading requests on one loopback address answers, and the log says so. An
// address that is not IPv4 is reported and the request goes to 255.255.255.255 (which nothing there reads).
TEST(UdpVistaDiscovery, SendsTheRequestToTheAddressOfItsProperty) {
  if (geteuid() != 0 || std::system("command -v ip >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs root and ip";
  const std::string ns = uniqueNetnsName("sc-fm-disc");
  if (std::system(("ip netns add " + ns + " && ip -n " + ns + " link set lo up").c_str()) != 0)
    GTEST_SKIP() << "network namespaces unavailable";
  struct Drop {
    std::string ns;
    ~Drop() { (void)std::system(("ip netns del " + ns + " >/dev/null 2>&1").c_str()); }
  } drop{ns};
  const std::string dir = tempDir();
  const int pid = startSim({"discover", "--listen", "127.0.3.43", "--sensor", "127.0.3.43,AA:00:00:00:03:43",
                            "--duration", "8"},
                           dir + "/out.txt", ns);
  ASSERT_TRUE(waitFor([&] { auto l = readLines(dir + "/out.txt"); return !l.empty() && l[0] == "READY"; }, kPatienceMs));

  auto search = [&](const std::string& address) {
    auto discovery = plugin()->createSensorDiscovery(std::chrono::milliseconds(1500),
                                                     {{Discovery::BROADCAST_ADDRESS_PROPERTY, address}});
    boost::optional<Discovery::DiscoveryMap> found;
    std::thread searcher([&] {
      if (enterNetns(ns)) found = discovery->run();
    });
    searcher.join();
    return found;
  };
  {
    // The log names the address the request went to, and no other; the end of the listening window is no
    // warning.
    LogCapture cap;
    const auto found = search("127.0.3.43");
    ASSERT_TRUE(found);
    ASSERT_EQ(found->count("AA:00:00:00:03:43"), 1u);
    EXPECT_EQ(found->at("AA:00:00:00:03:43").at("own_host_ip"), "127.0.3.43");
    EXPECT_TRUE(cap.contains(LogLevel::Info, "Discovery message sent Ok to 127.0.3.43:2368"));
    for (const auto& r : cap.records()) {
      EXPECT_EQ(r.text.find("255.255.255.255"), std::string::npos) << r.text;
      EXPECT_LT(r.level, LogLevel::Warn) << r.text;
    }
  }

  LogCapture cap;
  const auto none = search("127.0.3.nonsense");
  EXPECT_TRUE(cap.contains(LogLevel::Warn, "Discovery address 127.0.3.nonsense is not an IPv4 address; using "
                                           "255.255.255.255"));
  EXPECT_TRUE(!none || none->empty());
  kill(pid, SIGTERM);
  waitSim(pid);
  const auto out = readLines(dir + "/out.txt");
  EXPECT_EQ(std::count_if(out.begin(), out.end(), [](const std::string& l) { return l.rfind("REQUEST", 0) == 0; }), 1);
}

// A sensor that never sends point data ends run() at the connect deadline, naming the source.
TEST(UdpVistaClient, ConnectDeadlineEndsRun) {
  LogCapture cap;
  auto p = params("127.0.0.13", "quiet");
  p.timeoutMs = 250;
  auto client = plugin()->createSensorClient(p);
  client->setDeviceUser("user");
  client->setDevicePwd("pwd");
  EXPECT_TRUE(cap.contains(LogLevel::Warn, "setDeviceUser call not implemented!"));
  EXPECT_TRUE(cap.contains(LogLevel::Warn, "setDevicePwd call not implemented!"));
  try {
    client->run();
    FAIL() << "run() must end with the connect deadline";
  } catch (const SocketConnectError& e) {
    EXPECT_STREQ(e.what(), "Connection (quiet:127.0.0.13) timed out after receiving no data for 0.25 seconds");
  }
}

namespace {
int errorLines(const LogCapture& cap, const std::string& text) {
  int n = 0;
  for (const auto& r : cap.records()) n += r.level == LogLevel::Error && r.text.find(text) != std::string::npos;
  return n;
}
}  // namespace

// Short or malformed datagrams can come from any host: each reason is logged at most once a second, with
// the number dropped since its last line, and the client goes on.
TEST(UdpVistaClient, MalformedDatagramFloodIsLoggedOnceASecondWithItsCount) {
  LogCapture cap;
  auto client = plugin()->createSensorClient(params("127.0.5.14", "vista-flood"));
  Runner run(client);
  ASSERT_TRUE(waitForSockets());
  const int junk = udpSocket("127.0.5.14");
  const std::vector<unsigned char> shortDatagram(100, 0xA5);
  for (int i = 0; i < 50; ++i) sendTo(junk, shortDatagram, 2369);  // well within the second of the first line
  ASSERT_TRUE(waitFor([&] { return errorLines(cap, "Wrong packet size") >= 1; }, kPatienceMs));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(errorLines(cap, "Wrong packet size"), 1);
  EXPECT_TRUE(cap.contains(LogLevel::Error, "Wrong packet size (1 datagram dropped)"));
  std::this_thread::sleep_for(std::chrono::milliseconds(900));  // over a second since that line
  sendTo(junk, shortDatagram, 2369);
  ASSERT_TRUE(waitFor([&] { return errorLines(cap, "Wrong packet size") == 2; }, kPatienceMs));
  EXPECT_TRUE(cap.contains(LogLevel::Error, "Wrong packet size (50 datagrams dropped)"));
  close(junk);
  EXPECT_FALSE(run.finished);
  run.stop();
  EXPECT_FALSE(run.error);
}

// A stream that falls silent: one warning and one time-out signal about a second later; the client stays.
TEST(UdpVistaClient, SilentStreamGivesOneDataTimeout) {
  LogCapture cap;
  const std::string dir = tempDir();
  auto client = plugin()->createSensorClient(params("127.0.5.11", "vista-silent"));
  std::atomic<int> timeouts{0}, packets{0};
  client->connectToTimeout([&] { ++timeouts; });
  client->outputSignal.connect([&](std::shared_ptr<const std::vector<char>>) { ++packets; });
  Runner run(client);
  ASSERT_TRUE(waitForSockets());
  const int pid = startWholeStream(*client, {"stream", "--sensor-ip", "127.0.5.11", "--revolutions", "1", "--duration", "0.8"},
                           dir + "/out.txt");
  ASSERT_EQ(waitSim(pid), 0);
  ASSERT_GT(packets.load(), 0);
  ASSERT_TRUE(waitFor([&] { return timeouts == 1; }, kPatienceMs));
  EXPECT_TRUE(cap.contains(LogLevel::Warn, "Connection (vista-silent:127.0.5.11) timed out. No data received for "
                                           "more than 1000 milliseconds."));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(timeouts.load(), 1);
  EXPECT_FALSE(run.finished);
  run.stop();
  EXPECT_FALSE(run.error);
}

// A device-info packet of another maker's sensor is refused (the client ends with an error that says why)
// unless third-party sensors are allowed; an accepted sensor's properties are read.
TEST(UdpVistaClient, ForeignSensorIsRefusedUnlessThirdPartySensorsAreAllowed) {
  struct Case {
    const char* allow;
    unsigned char maker;
    bool refused;
  } cases[] = {{"", 0x00, true}, {"false", 0x11, true}, {"true", 0x00, false}, {"", kMakerIdentity, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.allow) + " " + std::to_string(c.maker));
    LogCapture cap;
    auto client = plugin()->createSensorClient(params("127.0.5.12", "vista-identity"));
    if (*c.allow) client->setProperty("allow_3rd_party", c.allow);
    Runner run(client);
    ASSERT_TRUE(waitForSockets());
    const int sensor = udpSocket("127.0.5.12");
    auto packet = deviceInfo(12);
    packet[159] = c.maker;
    sendTo(sensor, packet, 2369);
    // A refused sensor ends the run; an accepted one's properties are read.
    if (c.refused)
      EXPECT_TRUE(run.waitFinished(kPatienceMs));
    else
      EXPECT_TRUE(waitFor([&] { return !client->property("mac").empty() || run.finished; }, kPatienceMs));
    close(sensor);
    EXPECT_EQ(bool(run.finished), c.refused);
    EXPECT_EQ(cap.contains(LogLevel::Error, "Cannot process incorrect sensor packets"), c.refused);
    EXPECT_EQ(client->property("mac"), c.refused ? "" : "02:00:00:00:00:0C");
    run.stop();
    ASSERT_EQ(bool(run.error), c.refused);
    if (c.refused) {
      try {
        std::rethrow_exception(run.error);
      } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("Cannot process incorrect sensor packets"), std::string::npos) << e.what();
      }
    }
  }
}

// A write that changes the sensor's address, target or mask restarts the sensor: the client stops on the
// 8th accepted device-info packet after the write. A motor-speed write alone does not. The packets after the
// write name their number in their target field; the client reads the properties of the one it stops on.
TEST(UdpVistaClient, AddressTargetOrMaskWriteStopsTheClientOnTheEighthPacket) {
  struct Case {
    const char* name;
    IO_Client::ConfigMap config;
    bool stops;
  };
  const Case cases[] = {
      {"new_host", {{"new_host", std::string("10.1.2.3")}}, true},
      {"target", {{"target", std::string("192.0.2.77")}}, true},
      {"mask", {{"mask", std::string("255.255.0.0")}}, true},
      {"motorSpeed", {{"motorSpeed", 20}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = plugin()->createSensorClient(params("127.0.5.10", "vista-restart"));
    std::atomic<int> written{0};
    Runner run(client);
    ASSERT_TRUE(waitForSockets());
    const int sensor = udpSocket("127.0.5.10");
    auto send = [&](unsigned char number) {
      auto packet = deviceInfo(10);
      packet[14] = 198, packet[15] = 51, packet[16] = 100, packet[17] = number;
      sendTo(sensor, packet, 2369);
    };
    send(0);
    // The write goes with the packet after the one that was accepted.
    ASSERT_TRUE(waitFor([&] { return !client->property("mac").empty(); }, kPatienceMs));
    ASSERT_TRUE(client->configureSensor(c.config, [&](bool ok, const std::string&) { written += ok; }, false));
    send(0);  // answered with the write
    ASSERT_EQ(receive(sensor, kPatienceMs).size(), 1206u);
    ASSERT_TRUE(waitFor([&] { return written == 1; }, kPatienceMs));
    if (c.stops) {
      for (unsigned char i = 1; i <= 9; ++i) send(i);
      EXPECT_TRUE(run.waitFinished(kPatienceMs));
      EXPECT_EQ(client->property("target"), "198.51.100.8") << "stopped on another packet than the 8th";
    } else {
      // Each later packet is answered with a motor-speed write: the client still serves it.
      for (unsigned char i = 1; i <= 9; ++i) {
        ASSERT_TRUE(client->configureSensor({{"motorSpeed", 10}}, nullptr, false));
        send(i);
        ASSERT_EQ(receive(sensor, kPatienceMs).size(), 1206u) << "packet " << int(i);
      }
      EXPECT_FALSE(run.finished);
    }
    close(sensor);
    run.stop();
    EXPECT_FALSE(run.error);
  }
}

// A consumer that throws ends the run: run() rethrows its error once its threads are joined.
TEST(UdpVistaClient, AThrowingConsumerEndsTheRunWithItsError) {
  const std::string dir = tempDir();
  auto client = plugin()->createSensorClient(params("127.0.5.13", "vista-throw"));
  client->outputSignal.connect([](std::shared_ptr<const std::vector<char>>) {
    throw std::runtime_error("consumer failed");
  });
  Runner run(client);
  ASSERT_TRUE(waitForSockets());
  const int pid = startWholeStream(*client, {"stream", "--sensor-ip", "127.0.5.13", "--revolutions", "1", "--duration", "1.0"},
                           dir + "/out.txt");
  EXPECT_TRUE(run.waitFinished(kPatienceMs));
  waitSim(pid);
  ASSERT_TRUE(run.error);
  try {
    std::rethrow_exception(run.error);
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "consumer failed");
  }
}

// Another thread (as the detail panel does) copies the property map while the client writes it.
TEST(UdpVistaClient, PropertiesAreCopiedSafelyWhileTheClientWritesThem) {
  const std::string dir = tempDir();
  auto client = plugin()->createSensorClient(params("127.0.5.16", "vista-props"));
  std::atomic<std::size_t> copies{0};
  Worker reader([&](const std::atomic<bool>& running) {
    while (running) {
      const auto copy = client->copyProperties();
      if (copy.count("driver") && !client->property("driver").empty()) ++copies;
      std::this_thread::yield();
    }
  });
  Runner run(client);
  ASSERT_TRUE(waitForSockets());
  const int pid = startWholeStream(*client, {"stream", "--sensor-ip", "127.0.5.16", "--revolutions", "1", "--devinfo-interval", "0.02",
                            "--duration", "1.0"},
                           dir + "/out.txt");
  ASSERT_EQ(waitSim(pid), 0);
  run.stop();
  reader.end();
  EXPECT_GT(copies.load(), 0u);
  EXPECT_EQ(client->property("own_host_ip"), "127.0.5.16");
  EXPECT_EQ(client->property("mac"), "0A:1B:2C:3D:4E:5F");
  EXPECT_EQ(client->property("frame_rate"), "10");
}

namespace {

// Describes where the numbers a client handed on differ from 0, 1, ... count-1.
std::string gaps(const std::vector<std::uint32_t>& numbers, std::uint32_t count) {
  std::ostringstream out;
  std::vector<int> seen(count, 0);
  std::size_t backwards = 0;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (numbers[i] < count) ++seen[numbers[i]];
    if (i > 0 && numbers[i] <= numbers[i - 1]) ++backwards;
  }
  out << numbers.size() << " of " << count << " handed on, " << backwards << " backwards;";
  int shown = 0;
  for (std::uint32_t i = 0; i < count && shown < 10;) {
    if (seen[i] == 1) {
      ++i;
      continue;
    }
    std::uint32_t j = i;
    while (j < count && seen[j] == seen[i]) ++j;
    out << " " << i << "-" << j - 1 << " x" << seen[i];
    ++shown;
    i = j;
  }
  return out.str();
}

// True once the two clients read the sensor from the port's socket, and each took the sensor's device information.
bool fallingBackAndAccepted(NumberedClient (&clients)[2], const LogCapture& cap, const std::string& sensor, int from) {
  for (auto& c : clients)
    if (!c.run || c.run->finished) return false;
  return fellBack(cap, sensor, 2368) == 2 && waitFor(
                                                 [&] {
                                                   sendTo(from, deviceInfo(45), 2369);
                                                   return !clients[0].client->property("mac").empty() &&
                                                          !clients[1].client->property("mac").empty();
                                                 },
                                                 kPatienceMs);
}

// Once the sensor sent the packets numbered 0 to sent - 1 from `from`: sends more after them until each client
// handed on one numbered sent - 1 or later (none of the stream waits in an ordering window), and ends the clients
// (each says then what it dropped and had not told yet). Each handed on every packet of the stream once, in
// order; should the kernel have dropped some (a reader starved of a processor), a client have fallen its queue
// behind, or a socket have handed some back too late: in order all the same, and no more missing than told
// (and than the ordering window gave up at the gaps those left).
void expectEveryPacketOnceOrTold(NumberedClient (&clients)[2], const LogCapture& cap, const std::string& sensor,
                                 int from, std::uint32_t sent) {
  struct Handed {
    std::vector<std::uint32_t> numbers;
    std::uint64_t outOfSequence = 0, gapBreaks = 0;
  } handed[2];
  std::uint32_t after = sent;
  for (int i = 0; i < 2; ++i) {
    auto& c = clients[i];
    EXPECT_TRUE(waitFor(
        [&] {
          {
            std::lock_guard<std::mutex> lock(c.numbers->m);
            if (!c.numbers->numbers.empty() && c.numbers->numbers.back() + 1 >= sent) return true;
          }
          sendTo(from, numberedPointPacket(after++), 2368);
          return false;
        },
        kPatienceMs));
    c.run->stop();
    EXPECT_FALSE(c.run->error);
    c.run.reset();
    {
      std::lock_guard<std::mutex> lock(c.numbers->m);
      for (const auto n : c.numbers->numbers)
        if (n < sent) handed[i].numbers.push_back(n);
    }
    handed[i].outOfSequence = c.client->getStatistics().packetsOutOfSequence.load();
    handed[i].gapBreaks = std::static_pointer_cast<UdpVistaLidarClient>(c.client)->pointDataContext()->gapBreaks();
    c.client.reset();
  }
  const std::string logger = "UDP Vista Driver POINTS [" + sensor + "]";
  auto told = [&](const std::string& reason) { return static_cast<std::size_t>(droppedCount(cap, logger, reason)); };
  // Told to both clients: what the kernel dropped, and what came back too late. Told to the one it befell: a
  // queue it fell behind (both clients' lines count here).
  const std::size_t toldEach =
      (told("The kernel dropped datagrams to the sensor's socket on port 2368") +
       told("The kernel dropped datagrams to the socket that the sensors on port 2368 share, of any of them") +
       told("Datagram taken by another sensor's socket as it opened, handed back too late to keep its order")) / 2 +
      told("The client fell a full receive queue behind");
  for (const auto& h : handed) {
    const auto& numbers = h.numbers;
    bool whole = numbers.size() == sent;
    for (std::uint32_t i = 0; whole && i < sent; ++i) whole = numbers[i] == i;
    if (toldEach == 0) {
      EXPECT_TRUE(whole) << gaps(numbers, sent);
      EXPECT_EQ(h.outOfSequence, 0u);
      continue;
    }
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()) &&
                std::adjacent_find(numbers.begin(), numbers.end()) == numbers.end())
        << gaps(numbers, sent);
    // A run of drops is a gap in the packets' times, where the ordering window gives up the rest of its packets.
    EXPECT_LE(h.outOfSequence, 29 * h.gapBreaks);
    EXPECT_LE(sent - numbers.size(), toldEach + h.outOfSequence) << gaps(numbers, sent);
  }
}

}  // namespace

// The sensor streams numbered packets without pause while clients of its own socket start and stop, round after
// round (its own socket opens and closes mid-stream), beside two clients that read it from the port's socket: those
// two hand on every packet once, in order; should the kernel drop some (a reader starved of a processor), no more
// are missing than they were told of.
TEST(UdpVistaClient, OwnSocketClientsComingAndGoingWhileTheSensorStreamsCostTheOtherClientsNoPacket) {
  LogCapture cap;
  const std::string sensor = "127.0.45.5";
  const int from = udpSocket(sensor);
  NumberedClient fallBack[2] = {{sensor, "vista-churn-fall-back-1", true}, {sensor, "vista-churn-fall-back-2", true}};
  ASSERT_TRUE(fallingBackAndAccepted(fallBack, cap, sensor, from));
  std::uint32_t sent = 0;
  Worker sender([&](const std::atomic<bool>& streaming) {
    for (std::uint32_t n = 0;; ++n) {
      if (!streaming && n % 30 == 0) {
        sent = n;
        return;
      }
      sendTo(from, numberedPointPacket(n), 2368);
      if (n % 8 == 7) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  auto flows = [&](std::size_t more) {
    const std::size_t target = fallBack[0].numbers->count() + more;
    return waitFor([&] { return fallBack[0].numbers->count() >= target; }, kPatienceMs);
  };
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    {
      NumberedClient own[2] = {{sensor, "vista-churn-own-1", false}, {sensor, "vista-churn-own-2", false}};
      ASSERT_TRUE(waitFor([] { return registeredStreams(2368) == 4; }, kPatienceMs));
      ASSERT_TRUE(flows(round % 3 == 0 ? 1 : 90));
      own[0].run->stop();
      if (round % 2 == 0) {
        ASSERT_TRUE(flows(30));
      }
      own[1].run->stop();
    }
    ASSERT_TRUE(flows(round % 4 == 0 ? 1 : 60));
  }
  sender.end();
  expectEveryPacketOnceOrTold(fallBack, cap, sensor, from, sent);
  close(from);
}

// Two clients read a sensor from the port's socket, which holds hundreds of its packets while the port's readers
// wait for a processor; then clients open the sensor's own socket, which takes the sensor's next packets: the first
// two hand on every packet once, in order (the older ones first), as do the new ones from the packet they joined at.
TEST(UdpVistaClient, ASensorsOwnSocketOpeningWhileThePortsSocketHoldsItsPacketsKeepsTheirOrder) {
  LogCapture cap;
  const std::string sensor = "127.0.45.6";
  const int from = udpSocket(sensor);
  NumberedClient fallBack[2] = {{sensor, "vista-open-fall-back-1", true}, {sensor, "vista-open-fall-back-2", true}};
  ASSERT_TRUE(fallingBackAndAccepted(fallBack, cap, sensor, from));
  std::uint32_t sent = 0;
  auto burst = [&](std::uint32_t n) {
    for (std::uint32_t k = 0; k < n; ++k) sendTo(from, numberedPointPacket(sent++), 2368);
  };
  std::unique_ptr<NumberedClient> own[2];
  {
    HeldReaders readers(2368);
    ASSERT_TRUE(waitFor([&] { return readers.allHeld(); }, kPatienceMs));
    burst(600);  // more than a turn of the reader at one socket
    own[0] = std::make_unique<NumberedClient>(sensor, "vista-open-own-1", false);
    own[1] = std::make_unique<NumberedClient>(sensor, "vista-open-own-2", false);
    ASSERT_TRUE(waitFor([] { return registeredStreams(2368) == 4; }, kPatienceMs));
    burst(60);
  }
  burst(60);
  for (auto& c : fallBack) {
    ASSERT_TRUE(waitFor([&] { return c.numbers->count() >= sent; }, 5000)) << gaps(c.numbers->numbers, sent);
    c.run->stop();
    std::lock_guard<std::mutex> lock(c.numbers->m);
    bool whole = c.numbers->numbers.size() == sent;
    for (std::uint32_t i = 0; whole && i < sent; ++i) whole = c.numbers->numbers[i] == i;
    EXPECT_TRUE(whole) << gaps(c.numbers->numbers, sent);
    EXPECT_EQ(c.client->getStatistics().packetsOutOfSequence.load(), 0u);
  }
  for (auto& c : own) c->run->stop();
  close(from);
}

namespace {

// Holds the thread that opens a sensor's own socket on the port between that socket's bind and its connect, until
// release(); released, and the hold taken away, when the object goes.
struct HeldAtBind {
  HeldAtBind(unsigned short port, const std::string& sensor) {
    const auto address = boost::asio::ip::make_address(sensor);
    setSensorSocketBindProbe([this, port, address](unsigned short p, const boost::asio::ip::address& s) {
      if (p == port && s == address) gate.wait();
    });
  }
  ~HeldAtBind() {
    gate.release();
    setSensorSocketBindProbe(nullptr);
  }
  Gate gate;
};

// The port's unconnected sockets that hold datagrams now.
int unconnectedSocketsHolding(unsigned port) {
  int n = 0;
  for (const auto& line : udpSocketLines(port)) n += line.remote == "00000000:0000" && line.rxQueue != 0;
  return n;
}

}  // namespace

// Two clients read a sensor from the port's socket; a client of another sensor opens that sensor's own socket,
// which, between its bind and its connect, takes the first sensor's next packets, while the port's socket holds an
// older one and then takes the newer ones: the first two hand on every packet once, in order, the ones the opening
// socket took in their turn.
TEST(UdpVistaClient, PacketsThatAnotherSensorsOpeningSocketTakesReachTheirClientsInTurn) {
  LogCapture cap;
  const std::string sensor = "127.0.46.1", beside = "127.0.46.2";
  const int from = udpSocket(sensor);
  NumberedClient fallBack[2] = {{sensor, "vista-turn-fall-back-1", true}, {sensor, "vista-turn-fall-back-2", true}};
  ASSERT_TRUE(fallingBackAndAccepted(fallBack, cap, sensor, from));
  std::uint32_t sent = 0;
  auto burst = [&](std::uint32_t n) {
    for (std::uint32_t k = 0; k < n; ++k) sendTo(from, numberedPointPacket(sent++), 2368);
  };
  burst(30);
  for (auto& c : fallBack) ASSERT_TRUE(waitFor([&] { return c.numbers->count() >= sent; }, kPatienceMs));
  std::unique_ptr<NumberedClient> opening;
  {
    HeldReaders readers(2368);
    ASSERT_TRUE(waitFor([&] { return readers.allHeld(); }, kPatienceMs));
    burst(1);  // waits in the port's socket
    HeldAtBind held(2368, beside);
    opening = std::make_unique<NumberedClient>(beside, "vista-turn-opening", false);
    ASSERT_TRUE(waitFor([&] { return held.gate.reached(); }, kPatienceMs));
    burst(45);
    ASSERT_EQ(unconnectedSocketsHolding(2368), 2) << "the opening socket holds the sensor's packets";
    held.gate.release();
    ASSERT_TRUE(waitFor([] { return registeredStreams(2368) == 3 && registeredStreams(2369) == 3; }, kPatienceMs));
    burst(45);  // the port's socket takes these
  }
  burst(29);
  ASSERT_EQ(sent % 30, 0u);
  for (auto& c : fallBack)
    ASSERT_TRUE(waitFor(
        [&] { return c.numbers->count() + c.client->getStatistics().packetsOutOfSequence.load() >= sent; },
        kPatienceMs));
  opening->run->stop();
  EXPECT_FALSE(opening->run->error);
  for (auto& c : fallBack) {
    c.run->stop();
    EXPECT_FALSE(c.run->error);
    std::lock_guard<std::mutex> lock(c.numbers->m);
    bool whole = c.numbers->numbers.size() == sent;
    for (std::uint32_t i = 0; whole && i < sent; ++i) whole = c.numbers->numbers[i] == i;
    EXPECT_TRUE(whole) << gaps(c.numbers->numbers, sent);
    EXPECT_EQ(c.client->getStatistics().packetsOutOfSequence.load(), 0u);
  }
  close(from);
}

// A sensor streams numbered packets as fast as 16 000 a second (or as fast as this machine sends them) to two
// clients that read it from the port's socket, while clients of another sensor come and go, round after round, so
// that sensor's own socket opens and closes mid-stream: the first two hand on every packet once, in order, or are
// told of each one missing.
TEST(UdpVistaClient, AnotherSensorsOwnSocketOpeningAndClosingBesideAFastStreamCostsItsClientsNoPacketUntold) {
  LogCapture cap;
  const std::string sensor = "127.0.46.3", beside = "127.0.46.4";
  const int from = udpSocket(sensor);
  NumberedClient fallBack[2] = {{sensor, "vista-fast-fall-back-1", true}, {sensor, "vista-fast-fall-back-2", true}};
  ASSERT_TRUE(fallingBackAndAccepted(fallBack, cap, sensor, from));
  std::uint32_t sent = 0;
  std::chrono::steady_clock::duration took{};
  Worker sender([&](const std::atomic<bool>& streaming) {
    const auto start = std::chrono::steady_clock::now();
    for (std::uint32_t n = 0;; ++n) {
      if (!streaming && n % 30 == 0) {
        sent = n;
        took = std::chrono::steady_clock::now() - start;
        return;
      }
      sendTo(from, numberedPointPacket(n), 2368);
      // 16 a millisecond, on a fixed schedule: a late wake-up is made up at once.
      if (n % 16 == 15) std::this_thread::sleep_until(start + std::chrono::milliseconds((n + 1) / 16));
    }
  });
  auto flows = [&](std::size_t more) {
    const std::size_t target = fallBack[0].numbers->count() + more;
    return waitFor([&] { return fallBack[0].numbers->count() >= target; }, kPatienceMs);
  };
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    {
      NumberedClient other(beside, "vista-fast-beside", false);
      ASSERT_TRUE(waitFor([] { return registeredStreams(2368) == 3 && registeredStreams(2369) == 3; }, kPatienceMs));
      ASSERT_TRUE(flows(round % 3 == 0 ? 1 : 30));
    }
    ASSERT_TRUE(flows(round % 4 == 0 ? 1 : 30));
  }
  sender.end();
  const double seconds = std::chrono::duration<double>(took).count();
  std::printf("%u packets in %.2f s: %.0f a second\n", sent, seconds, seconds > 0 ? sent / seconds : 0.0);
  expectEveryPacketOnceOrTold(fallBack, cap, sensor, from, sent);
  close(from);
}

namespace {

// A network namespace of the test's own with its loopback up, deleted with the object; routes to `refused`
// addresses are refused, so a socket cannot connect to them.
struct LoopbackNetns {
  explicit LoopbackNetns(const std::vector<std::string>& refused) : name(uniqueNetnsName("vlo")) {
    // The refusals come before the local table, which holds all of 127.0.0.0/8.
    std::vector<std::string> cmds = {"ip netns add " + name, "ip -n " + name + " link set lo up",
                                     "ip -n " + name + " rule add lookup local pref 200",
                                     "ip -n " + name + " rule del lookup local pref 0"};
    for (const auto& a : refused) cmds.push_back("ip -n " + name + " rule add to " + a + "/32 prohibit pref 100");
    for (const auto& c : cmds)
      if (std::system((c + " >/dev/null 2>&1").c_str()) != 0) return;
    ok = true;
  }
  ~LoopbackNetns() { (void)std::system(("ip netns del " + name + " >/dev/null 2>&1").c_str()); }
  std::string name;
  bool ok = false;
};

}  // namespace

// Clients of sensors come and go on the ports, thread beside thread, so that their sensors' own sockets open and
// close there, while another program holds the ports too (as a second viewer would: its sockets, bound after ours,
// take the datagrams of a sensor we have no client of) and that sensor floods both: each of its datagrams finds a
// socket on the port. (The kernel answers one that finds none with "port unreachable", which the sensor's
// connected socket is told.) Also with ephemeral ports whose lookup chains are the ports' own (a socket that takes
// one and connects leaves that chain). The two are cases of their own: each is four hundred client runs beside a
// flood, which ThreadSanitizer makes long on a busy machine.
void expectOwnSocketsOpeningLeaveNoDatagramWithoutASocket(const bool sharedChains) {
  const std::string why = netnsUnavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  // A hundred rounds a thread: a socket bound where its connect moves it from leaves 4 to 13 datagrams without a
  // socket in that many.
  constexpr int kThreads = 4, kRounds = 100;
  LoopbackNetns net({});
  if (!net.ok) GTEST_SKIP() << "a network namespace cannot be made here";
  // A client holds the ports' sockets open throughout.
  auto p = params("127.0.48.1", "vista-unreachable-holder");
  p.timeoutMs = 3600000;  // its sensor sends nothing
  Runner holding(linkedClient(p), net.name);
  ASSERT_TRUE(inNetns(net.name, [] {
    return waitFor([] { return registeredStreams(2368) == 1 && registeredStreams(2369) == 1; }, kPatienceMs);
  }));
  std::vector<int> otherProgram, flooding;
  ASSERT_TRUE(inNetns(net.name, [&] {
    for (const int port : {2368, 2369}) {
      otherProgram.push_back(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
      const int on = 1;
      sockaddr_in any{};
      any.sin_family = AF_INET;
      any.sin_port = htons(static_cast<unsigned short>(port));
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(static_cast<unsigned short>(port));
      inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
      flooding.push_back(udpSocket("127.0.48.2"));
      if (setsockopt(otherProgram.back(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
          bind(otherProgram.back(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
          connect(flooding.back(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
        return false;
    }
    return true;
  }));
  if (sharedChains) {
    // A port of the range that is the points port plus the lookup table's size shares that port's chain (and the
    // next one the device information port's).
    std::string entries;
    ASSERT_TRUE(inNetns(net.name, [&] {
      std::ifstream in("/proc/sys/net/ipv4/udp_hash_entries");
      return static_cast<bool>(std::getline(in, entries));
    })) << "the kernel does not tell the size of its UDP lookup table";
    const long size = std::labs(std::stol(entries));
    if (2368 + size + 4 > 65535) GTEST_SKIP() << "no ephemeral port shares a chain with the ports";
    const std::string range = std::to_string(2368 + size - 3) + " " + std::to_string(2368 + size + 4);
    ASSERT_EQ(std::system(("ip netns exec " + net.name + " sysctl -qw net.ipv4.ip_local_port_range='" + range + "'")
                              .c_str()),
              0);
  }
  std::atomic<std::uint64_t> unreachable{0}, sent{0};
  std::vector<std::unique_ptr<Worker>> flood;
  for (const int fd : flooding)
    flood.push_back(std::make_unique<Worker>([&, fd](const std::atomic<bool>& running) {
      const std::vector<char> datagram(100, 0x11);
      while (running) {
        if (send(fd, datagram.data(), datagram.size(), 0) >= 0)
          ++sent;
        else if (errno == ECONNREFUSED)
          ++unreachable;
      }
    }));
  std::vector<std::thread> churn;
  for (int t = 0; t < kThreads; ++t)
    churn.emplace_back([t, &net] {
      const auto p = params("127.0.48." + std::to_string(10 + t), "vista-unreachable-" + std::to_string(t));
      // A client opens its sockets as its run starts, stopped at once or not.
      for (int round = 0; round < kRounds; ++round) {
        Runner run(linkedClient(p), net.name);
        run.stop();
        EXPECT_FALSE(run.error);
      }
    });
  for (auto& t : churn) t.join();
  flood.clear();
  EXPECT_GT(sent.load(), 0u);
  EXPECT_EQ(unreachable.load(), 0u) << "of " << sent.load() << " datagrams";
  EXPECT_FALSE(holding.finished);
  for (const int fd : otherProgram) close(fd);
  for (const int fd : flooding) close(fd);
}

TEST(UdpVistaClient, OwnSocketsOpeningOnThePortsNeverLeaveADatagramWithoutASocket) {
  expectOwnSocketsOpeningLeaveNoDatagramWithoutASocket(false);
}

TEST(UdpVistaClient, OwnSocketsOpeningOnThePortsNeverLeaveADatagramWithoutASocketWhenEphemeralPortsShareTheirChains) {
  expectOwnSocketsOpeningLeaveNoDatagramWithoutASocket(true);
}

// A client reads a sensor from the port's socket (the sensor refuses a socket of its own); a client of another
// sensor opens that sensor's own socket, which, held between its bind and its connect, takes the first sensor's
// next packets (its broadcasts the port's socket takes too; more than it can hold), then connects or fails to
// (refused from the start, or only once bound): the first client hands on every packet once, in order, or is told
// of each one missing.
TEST(UdpVistaClient, PacketsTakenByAnotherSensorsSocketAsItOpensOrFailsToReachTheirClientOnce) {
  const std::string why = netnsUnavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  const std::string sensor = "127.0.47.1", beside = "127.0.47.2";
  const struct {
    const char* what;
    bool besideRefused;    // the other sensor's socket cannot connect
    bool refusedAtBind;    // only from the moment that socket is bound
    int broadcastEvery;    // of the packets sent while that socket is held, every n-th goes to the broadcast address
    std::uint32_t held;    // packets sent while it is held
  } cases[] = {{"its connect refused", true, false, 0, 30},
               {"its connect refused once it is bound", true, true, 0, 30},
               {"it connects, beside broadcasts", false, false, 3, 30},
               {"it connects, having taken more than it holds", false, false, 0, 6000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture cap;
    LoopbackNetns net(c.besideRefused && !c.refusedAtBind ? std::vector<std::string>{sensor, beside}
                                                          : std::vector<std::string>{sensor});
    if (!net.ok) GTEST_SKIP() << "a network namespace cannot be made here";
    int from = -1;
    ASSERT_TRUE(inNetns(net.name, [&] {
      from = udpSocket(sensor);
      const int on = 1;
      return from >= 0 && setsockopt(from, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0;
    }));
    auto send = [&](std::uint32_t n, bool broadcast) {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(2368);
      inet_pton(AF_INET, broadcast ? "127.255.255.255" : "127.0.0.1", &a.sin_addr);
      const auto p = numberedPointPacket(n);
      sendto(from, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    };
    auto registered = [&](int n) {
      return inNetns(net.name, [n] {
        return waitFor([n] { return registeredStreams(2368) == n && registeredStreams(2369) == n; }, kPatienceMs);
      });
    };
    auto p = params(sensor, "vista-opening-beside-read");
    p.timeoutMs = 3600000;  // the sensor's point packets come in bursts the test makes
    auto client = linkedClient(p);
    Numbered numbers(*client);
    auto run = std::make_unique<Runner>(client, net.name);
    ASSERT_TRUE(registered(1));
    ASSERT_EQ(fellBack(cap, sensor, 2368), 1);
    ASSERT_TRUE(waitFor(
        [&] {
          const auto info = deviceInfo(47);
          sockaddr_in a{};
          a.sin_family = AF_INET;
          a.sin_port = htons(2369);
          inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
          sendto(from, info.data(), info.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
          return !client->property("mac").empty();
        },
        kPatienceMs));
    std::uint32_t sent = 0;
    for (; sent < 30; ++sent) send(sent, false);
    ASSERT_TRUE(waitFor([&] { return numbers.count() >= 30; }, kPatienceMs));
    std::unique_ptr<Runner> opening;
    {
      HeldAtBind held(2368, beside);
      auto other = linkedClient(params(beside, "vista-opening-beside-other"));
      opening = std::make_unique<Runner>(other, net.name);
      // A socket that cannot connect may be given up before its bind.
      ASSERT_TRUE(waitFor([&] { return held.gate.reached() || fellBack(cap, beside, 2368) == 1; }, kPatienceMs));
      for (; sent < 30 + c.held; ++sent) send(sent, c.broadcastEvery != 0 && sent % c.broadcastEvery == 0);
      if (c.refusedAtBind) {
        ASSERT_TRUE(held.gate.reached());
        ASSERT_EQ(std::system(("ip -n " + net.name + " rule add to " + beside + "/32 prohibit pref 100").c_str()), 0);
      }
      held.gate.release();
      ASSERT_TRUE(registered(2));
    }
    for (const std::uint32_t end = sent + 30; sent < end; ++sent) send(sent, false);
    std::uint32_t after = sent;
    EXPECT_TRUE(waitFor(
        [&] {
          {
            std::lock_guard<std::mutex> lock(numbers.m);
            if (!numbers.numbers.empty() && numbers.numbers.back() + 1 >= sent) return true;
          }
          send(after++, false);
          return false;
        },
        kPatienceMs));
    opening.reset();
    run.reset();
    const auto outOfSequence = client->getStatistics().packetsOutOfSequence.load();
    std::vector<std::uint32_t> handed;
    {
      std::lock_guard<std::mutex> lock(numbers.m);
      for (const auto n : numbers.numbers)
        if (n < sent) handed.push_back(n);
    }
    const std::string logger = "UDP Vista Driver POINTS [" + sensor + "]";
    const auto told = static_cast<std::size_t>(
        droppedCount(cap, logger, "The kernel dropped datagrams to the socket that the sensors on port 2368 share, of any of them") +
        droppedCount(cap, logger, "Datagram taken by another sensor's socket as it opened, handed back too late to keep its order") +
        droppedCount(cap, logger, "The client fell a full receive queue behind"));
    EXPECT_TRUE(std::is_sorted(handed.begin(), handed.end()) &&
                std::adjacent_find(handed.begin(), handed.end()) == handed.end())
        << gaps(handed, sent);
    // A run of drops is a gap in the packets' times, where the ordering window gives up the rest of its packets.
    EXPECT_LE(sent - handed.size(), told + outOfSequence) << gaps(handed, sent);
    if (told == 0) {
      EXPECT_EQ(outOfSequence, 0u);
    }
    close(from);
  }
}
