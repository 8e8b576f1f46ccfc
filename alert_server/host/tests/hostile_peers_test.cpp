// The alert-server program under hostile and heavy use, streaming from the fake sensor: deeply nested JSON on
// both ports, 2 000 connections against a limit of 256 descriptors, connections whose threads cannot be
// made, peers that never read while others flood, and 10 000 settings requests back to back. After each it
// still answers "get_settings" and publishes violations.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "alert_server/host/tests/host_test_support.h"
#include "alert_server/tests/alert_test_support.h"
#include "msg_asio/message_framing.h"
#include "msg_asio/message_server_asio.h"
#include "tools/fake_sensor/fake_sensor.h"

using alert_test::JsonClient;
using alert_test::TopicClient;
using boost::asio::ip::tcp;
using scanora::fake::FakeSensor;

namespace {
const ::testing::Environment* const kHome = ::testing::AddGlobalTestEnvironment(new zone_test::TempHome);

const char* const kSensor = "127.0.2.80";
const char* const kServer = "127.0.2.81";
const std::string kSettingsAck = R"({"commandAck": {"command": "get_settings","success": true,"error_message": ""}})";

std::vector<unsigned char> topicMessage(const std::string& topic, const std::string& payload) {
  auto framed = solvane::intercoms::frameTopicMessage(topic, payload.data(), payload.size());
  return *framed;
}

// `count` settings requests back to back, then a version request whose answer marks their end.
std::vector<unsigned char> zonesRequests(int count) {
  std::vector<unsigned char> bytes;
  const auto request = topicMessage("RequestZones", "");
  for (int i = 0; i < count; ++i) bytes.insert(bytes.end(), request.begin(), request.end());
  const auto marker = topicMessage("RequestAPIVersion", "");
  bytes.insert(bytes.end(), marker.begin(), marker.end());
  return bytes;
}

// A topic protocol peer on a plain socket.
struct RawTopic {
  RawTopic(boost::asio::io_context& io, int port, int receiveBuffer = 0) : s(io) {
    s.open(tcp::v4());
    if (receiveBuffer > 0) s.set_option(boost::asio::socket_base::receive_buffer_size(receiveBuffer));
    s.connect({boost::asio::ip::make_address(kServer), static_cast<unsigned short>(port)});
  }
  void send(const std::vector<unsigned char>& bytes) { boost::asio::write(s, boost::asio::buffer(bytes)); }
  // The next message; false at the end of the stream. `bytes` counts what was read.
  bool next(std::string& topic, std::string& payload, std::size_t* bytes = nullptr) {
    if (!msgtest::readUnit(s, topic) || !msgtest::readUnit(s, payload)) return false;
    if (bytes) *bytes += 8 + topic.size() + payload.size();
    return true;
  }
  tcp::socket s;
};

// A JSON API peer on a plain socket.
struct RawJson {
  RawJson(boost::asio::io_context& io, int port) : s(io) {
    s.connect({boost::asio::ip::make_address(kServer), static_cast<unsigned short>(port)});
  }
  void send(const std::string& text) { boost::asio::write(s, boost::asio::buffer(text)); }
  bool line(std::string& out) {
    boost::system::error_code ec;
    const std::size_t n = boost::asio::read_until(s, buffer, '\n', ec);
    if (ec) return false;
    out.assign(boost::asio::buffers_begin(buffer.data()), boost::asio::buffers_begin(buffer.data()) + n - 1);
    buffer.consume(n);
    return true;
  }
  tcp::socket s;
  boost::asio::streambuf buffer;
};

// Sends the marker until the reader that waits for its answer is done: under load a client that falls behind
// may lose messages, the answer among them.
void untilAnswered(std::future<void>& done, const std::function<void()>& sendMarker) {
  do sendMarker();
  while (done.wait_for(std::chrono::seconds(1)) != std::future_status::ready);
}

// Threads of every process of a user.
long threadsOf(unsigned uid) {
  long total = 0;
  for (auto it = boost::filesystem::directory_iterator("/proc"); it != boost::filesystem::directory_iterator(); ++it) {
    std::ifstream status(it->path().string() + "/status");
    unsigned owner = 0;
    long threads = 0;
    for (std::string l; std::getline(status, l);) {
      if (l.rfind("Uid:", 0) == 0) std::istringstream(l.substr(4)) >> owner;
      if (l.rfind("Threads:", 0) == 0) threads = std::stol(l.substr(8));
    }
    if (owner == uid) total += threads;
  }
  return total;
}

std::string repeated(const std::string& text, int times) {
  std::string out;
  out.reserve(text.size() * static_cast<std::size_t>(times));
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

struct Hostile : ::testing::Test {
  std::string dir;
  std::string settings;
  std::string log;
  int topicPort = msgtest::freePort();
  int jsonPort = msgtest::freePort();
  std::unique_ptr<FakeSensor> sensor;
  std::unique_ptr<msgtest::Peer> host;

  void SetUp() override {
    dir = zone_test::TempHome::home + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    boost::filesystem::create_directories(dir);
    // A host running as another user reaches this directory and writes its settings here.
    ::chmod(zone_test::TempHome::home.c_str(), 0711);
    ::chmod(dir.c_str(), 0777);
    settings = dir + "/zones.json";
    log = dir + "/host.log";
    alert_test::writeFile(settings, host_test::kZones);
    sensor = std::make_unique<FakeSensor>(host_test::sensorAt(kSensor));
    sensor->start();
  }
  void TearDown() override {
    host.reset();
    sensor.reset();
  }

  // Runs the program behind `prefix` (e.g. prlimit), its standard error into the log file; waits for it to
  // listen.
  void start(const std::vector<std::string>& prefix, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"-c", "exec \"$@\" 2>\"$0\"", log};
    args.insert(args.end(), prefix.begin(), prefix.end());
    for (const std::string& a :
         {host_test::hostProgram(), std::string("--sensor"), std::string(kSensor), std::string("--sensor-port"),
          std::to_string(sensor->dataPort()), std::string("--listen-address"), std::string(kServer),
          std::string("--arventa-port"), std::to_string(topicPort), std::string("--json-port"),
          std::to_string(jsonPort), std::string("--settings"), settings})
      args.push_back(a);
    args.insert(args.end(), extra.begin(), extra.end());
    host = std::make_unique<msgtest::Peer>("/bin/sh", args);
    ASSERT_EQ(host->line().rfind("alert_server_host: topic API on ", 0), 0u) << alert_test::readFile(log);
  }

  bool logged(const std::string& text) {
    return alert_test::eventually([&] { return alert_test::readFile(log).find(text) != std::string::npos; },
                                  std::chrono::milliseconds(20000));
  }

  // The program still runs, answers a settings request on a new JSON connection and publishes violations to
  // a new topic client. A connection may be refused while the server makes room; the next one is tried.
  void stillServes() {
    bool answered = false;
    for (int attempt = 0; attempt < 50 && !answered; ++attempt) {
      JsonClient json(kServer, jsonPort);
      if (!json.connected()) continue;
      json.send(R"({"command":"get_settings"})");
      if (json.reply().rfind("{\"Settings\":", 0) != 0) continue;
      EXPECT_EQ(json.reply(), kSettingsAck);
      answered = true;
    }
    EXPECT_TRUE(answered) << alert_test::readFile(log);
    int violations = 0;
    for (int attempt = 0; attempt < 50 && violations < 3; ++attempt) {
      TopicClient topic(kServer, topicPort);
      if (!topic.connected()) continue;
      for (int k = 0; k < 1000 && violations < 3; ++k) {
        const std::string m = topic.message();
        if (m == "closed" || m[0] == '<') break;
        if (m.rfind("ViolationsTopic\t", 0) == 0) ++violations;
      }
    }
    EXPECT_EQ(violations, 3);
  }

  // A round trip on a topic connection: its answer comes after everything the server did for what was sent before.
  static void roundTrip(TopicClient& topic) {
    topic.send("RequestAPIVersion");
    std::string m;
    do m = topic.message();
    while (m.rfind("ViolationsTopic\t", 0) == 0);
    EXPECT_EQ(m, "APIVersionTopic\t2.0");
  }
};

}  // namespace

TEST_F(Hostile, DeeplyNestedJsonOnBothPorts) {
  start({});
  const std::string tooDeep = "<unspecified file>(1): objects and arrays nested deeper than 64 levels";
  {
    JsonClient json(kServer, jsonPort);
    ASSERT_TRUE(json.connected());
    for (const std::string& text : {std::string(100000, '['), repeated(R"({"Settings":)", 40000)}) {
      json.send(text);
      EXPECT_EQ(json.reply(), R"({"commandAck": {"command": "","success": false,"error_message": ")" + tooDeep + "\"}}");
    }
  }
  stillServes();
  {
    TopicClient topic(kServer, topicPort);
    ASSERT_TRUE(topic.connected());
    topic.send("ZoneTopic", "{\"Settings\":" + std::string(100000, '['));
    topic.send("ZoneTopic", repeated(R"({"Settings":)", 40000));
    roundTrip(topic);
  }
  EXPECT_TRUE(logged("Invalid settings received. " + tooDeep));
  stillServes();
}

// 1 000 connection attempts on each port while the program may hold 256 descriptors: with the default limit of
// 64 clients, all from one address, each new one takes the place of one of that address; with a limit above the
// descriptors, accepting fails for want of them. Either way it serves again once the peers have gone.
TEST_F(Hostile, TwoThousandConnectionsWithTwoHundredFiftySixDescriptors) {
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    std::string logLine;
  } cases[] = {
      {"64 clients per server", {}, "closed to serve a new one: its address holds 64 of the 64 connections"},
      {"1000 clients per server", {"--max-connections", "1000"}, "Connection accept error: Too many open files"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start({"prlimit", "--nofile=256:256", "--"}, c.extra);
    boost::asio::io_context io;
    std::vector<std::unique_ptr<tcp::socket>> peers;
    for (int i = 0; i < 2000; ++i) {
      auto s = std::make_unique<tcp::socket>(io);
      boost::system::error_code ec;
      s->connect({boost::asio::ip::make_address(kServer), static_cast<unsigned short>(i % 2 ? topicPort : jsonPort)},
                 ec);
      if (!ec) peers.push_back(std::move(s));
    }
    EXPECT_GT(peers.size(), 1000u);
    EXPECT_TRUE(logged(c.logLine)) << alert_test::readFile(log);
    peers.clear();
    stillServes();
    host.reset();
  }
}

// Running as a user of its own with room for one more thread, each new connection is closed (the first of its
// two threads starts and is ended again); the client it had goes on, and once that one has gone the threads are
// there for new clients.
TEST_F(Hostile, ConnectionsWhoseThreadsCannotStartAreClosed) {
  // The process limit counts every thread of the real user on the machine: a user no other program runs as, so
  // that nothing else moves the limit while the test relies on it. It keeps the right to read and search any
  // folder, so that it may load the program's libraries from a checkout that only root may enter.
  const unsigned uid = 2100000000u + std::random_device()() % 40000000u;
  const std::string id = std::to_string(uid);
  const std::vector<std::string> asOwnUser = {"setpriv",
                                              "--reuid=" + id,
                                              "--regid=" + id,
                                              "--clear-groups",
                                              "--inh-caps=+dac_read_search",
                                              "--ambient-caps=+dac_read_search",
                                              "--"};
  auto servedClient = [&] {
    auto json = std::make_unique<JsonClient>(kServer, jsonPort);
    EXPECT_TRUE(json->connected());
    json->send(R"({"command":"get_settings"})");
    EXPECT_EQ(json->reply().rfind("{\"Settings\":", 0), 0u);
    EXPECT_EQ(json->reply(), kSettingsAck);
    return json;
  };
  // The threads the program runs with one client, counted on a first run.
  start(asOwnUser);
  auto before = servedClient();
  const std::string limit = std::to_string(threadsOf(uid) + 1);
  before.reset();
  host.reset();

  std::vector<std::string> limited = {"prlimit", "--nproc=" + limit + ":" + limit, "--"};
  limited.insert(limited.end(), asOwnUser.begin(), asOwnUser.end());
  start(limited);
  before = servedClient();
  for (int i = 0; i < 3; ++i) {
    JsonClient refused(kServer, jsonPort);
    ASSERT_TRUE(refused.connected());
    EXPECT_EQ(refused.next(), "closed");
  }
  EXPECT_TRUE(logged("closed: its receiving threads cannot be started"));
  before->send(R"({"command":"get_settings"})");
  EXPECT_EQ(before->reply().rfind("{\"Settings\":", 0), 0u);
  EXPECT_EQ(before->reply(), kSettingsAck);

  before.reset();
  stillServes();
}

// Two peers never read (one with a tiny receive buffer on the topic port, one asking for the settings over
// and over on the JSON API) while a third floods the topic port with settings requests, which every topic
// client is sent: the socket buffers fill, the flooder is answered all the same, and once the topic peer
// reads again it is only the socket buffers and the server's limits behind.
TEST_F(Hostile, PeersThatNeverRead) {
  start({});
  boost::asio::io_context io;
  RawTopic stalled(io, topicPort, 4096);
  RawJson stalledJson(io, jsonPort);
  stalledJson.send(repeated("{\"command\":\"get_settings\"}\n", 2000));

  RawTopic flooder(io, topicPort);
  const std::vector<unsigned char> requests = zonesRequests(10000);
  const auto marker = topicMessage("RequestAPIVersion", "");
  // What the flooder receives (a burst beyond its socket and the server's limits is thinned out for it too).
  std::mutex mutex;
  std::condition_variable answered;
  std::size_t zoneBytes = 0, zoneMessage = 0, versions = 0;
  std::thread reader([&] {
    std::string topic, payload;
    while (flooder.next(topic, payload)) {
      std::lock_guard<std::mutex> lock(mutex);
      if (topic == "ZoneTopic") {
        zoneMessage = 8 + topic.size() + payload.size();
        zoneBytes += zoneMessage;
      } else if (topic == "APIVersionTopic") {
        ++versions;
        answered.notify_all();
      }
    }
  });
  // Rounds of requests until more than the stalled peer's socket buffers and the server's limits can hold
  // went its way; each round ends with its answer to the marker.
  std::ifstream wmem("/proc/sys/net/ipv4/tcp_wmem");
  std::size_t ignored = 0, sendBufferMost = 0;
  wmem >> ignored >> ignored >> sendBufferMost;
  boost::asio::socket_base::receive_buffer_size receiveBuffer;
  stalled.s.get_option(receiveBuffer);
  auto behindMost = [&] {
    return sendBufferMost + static_cast<std::size_t>(receiveBuffer.value()) +
           solvane::intercoms::tcp_connection::kMaxPendingBytes +
           2 * solvane::intercoms::tcp_connection::kMaxPending * zoneMessage;
  };
  bool filled = false;
  for (std::size_t round = 1; round <= 50 && !filled; ++round) {
    flooder.send(requests);
    std::unique_lock<std::mutex> lock(mutex);
    while (!answered.wait_for(lock, std::chrono::seconds(1), [&] { return versions >= round; })) flooder.send(marker);
    versions = round;
    filled = zoneBytes > behindMost();
  }
  {
    boost::system::error_code ec;
    flooder.s.shutdown(tcp::socket::shutdown_both, ec);
  }
  reader.join();
  ASSERT_TRUE(filled) << zoneBytes << " bytes of zones sent";
  EXPECT_TRUE(logged("does not keep up: its oldest waiting messages are dropped"));
  stillServes();

  // The topic peer reads again after a field is selected: what it gets before that field's violations is old.
  {
    JsonClient json(kServer, jsonPort);
    ASSERT_TRUE(json.connected());
    json.send(R"({"command":"select_evaluation_field","evaluationFieldIndex":1})");
    ASSERT_EQ(json.reply(), R"({"commandAck": {"command": "select_evaluation_field","success": true,"error_message": ""}})");
  }
  std::size_t behind = 0;
  std::string topic, payload;
  while (stalled.next(topic, payload, &behind) && !(topic == "ViolationsTopic" && payload.rfind("1,", 0) == 0)) {
  }
  EXPECT_EQ(topic, "ViolationsTopic");
  EXPECT_LT(behind, behindMost());
  std::cout << "the peer that did not read was " << behind << " bytes behind (bound " << behindMost() << ")\n";
}

// 10 000 settings requests back to back on each port: every answer is the same text, and detection goes on.
TEST_F(Hostile, TenThousandSettingsRequests) {
  start({});
  boost::asio::io_context io;
  RawTopic topicFlooder(io, topicPort);
  RawJson jsonFlooder(io, jsonPort);
  const std::vector<unsigned char> requests = zonesRequests(10000);
  const auto marker = topicMessage("RequestAPIVersion", "");

  std::set<std::string> zones;
  std::size_t topicAnswers = 0, topicViolations = 0;
  std::promise<void> topicAnswered, jsonAnswered;
  auto topicDone = topicAnswered.get_future();
  auto jsonDone = jsonAnswered.get_future();
  std::thread topicReader([&] {
    std::string topic, payload;
    while (topicFlooder.next(topic, payload) && topic != "APIVersionTopic") {
      if (topic == "ZoneTopic") {
        zones.insert(payload);
        ++topicAnswers;
      } else if (topic == "ViolationsTopic") {
        ++topicViolations;
      }
    }
    topicAnswered.set_value();
  });
  std::set<std::string> settingsLines;
  std::size_t jsonAnswers = 0;
  std::thread jsonReader([&] {
    std::string line;
    while (jsonFlooder.line(line) && line.find("select_evaluation_field") == std::string::npos) {
      if (line.rfind("{\"Settings\":", 0) == 0) {
        settingsLines.insert(line);
        ++jsonAnswers;
      }
    }
    jsonAnswered.set_value();
  });
  const std::string jsonMarker = "{\"command\":\"select_evaluation_field\",\"evaluationFieldIndex\":0}\n";
  topicFlooder.send(requests);
  jsonFlooder.send(repeated("{\"command\":\"get_settings\"}\n", 10000) + jsonMarker);
  untilAnswered(topicDone, [&] { topicFlooder.send(marker); });
  untilAnswered(jsonDone, [&] { jsonFlooder.send(jsonMarker); });
  topicReader.join();
  jsonReader.join();
  std::cout << "answers: " << topicAnswers << " on the topic port (" << topicViolations << " violations between), "
            << jsonAnswers << " on the JSON API\n";
  EXPECT_GT(topicAnswers, 0u);
  EXPECT_GT(jsonAnswers, 0u);
  EXPECT_EQ(zones.size(), 1u);
  EXPECT_EQ(settingsLines.size(), 1u);
  stillServes();
}
