// The alert-server program and its peers over time: a sensor that falls silent without closing, clients that take
// too long over a message or only hold a place, settings requests sent back to back, and pins the model does not
// have. Each program runs with its standard error in a log file.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "alert_server/alert_settings_converter.h"
#include "alert_server/host/tests/host_test_support.h"
#include "alert_server/tests/alert_test_support.h"
#include "bench/zone_detector/zone_document.h"
#include "msg_asio/message_framing.h"
#include "platform/settings_manager/tests/foreign_links.h"
#include "tools/fake_sensor/fake_sensor.h"

using alert_test::JsonClient;
using alert_test::TopicClient;
using boost::asio::ip::tcp;
using scanora::fake::FakeSensor;

// HOME is the temporary directory that alert_server_host_test.cpp, of the same program, sets up.
namespace {

const std::string kAck = R"({"commandAck": {"command": ")";

std::string ack(const std::string& command, const std::string& error = "") {
  return kAck + command + "\",\"success\": " + (error.empty() ? "true" : "false") + ",\"error_message\": \"" + error +
         "\"}}";
}

tcp::endpoint at(const std::string& address, int port) {
  return {boost::asio::ip::make_address(address), static_cast<unsigned short>(port)};
}

// Relays a sensor's stream to whoever connects; freeze() stops relaying on the connections made so far without
// closing them, as a sensor that falls silent does. Later connections are relayed.
class Relay {
 public:
  Relay(const std::string& address, const std::string& sensorAddress, unsigned short sensorPort)
      : sensor_(at(sensorAddress, sensorPort)), acceptor_(io_, at(address, 0)) {
    accepting_ = std::thread([this] {
      for (;;) {
        auto host = std::make_shared<tcp::socket>(io_);
        boost::system::error_code ec;
        acceptor_.accept(*host, ec);
        if (ec) return;
        auto sensor = std::make_shared<tcp::socket>(io_);
        sensor->connect(sensor_, ec);
        if (ec) continue;
        std::lock_guard<std::mutex> lock(mutex_);
        const std::size_t index = sockets_.size() / 2;
        sockets_.push_back(host);
        sockets_.push_back(sensor);
        relays_.emplace_back([this, host, sensor, index] { relay(*sensor, *host, index); });
        changed_.notify_all();
      }
    });
  }
  ~Relay() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
      changed_.notify_all();
      boost::system::error_code ignored;
      for (auto& s : sockets_) s->shutdown(tcp::socket::shutdown_both, ignored);
    }
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    accepting_.join();
    for (auto& t : relays_) t.join();
  }
  unsigned short port() const { return acceptor_.local_endpoint().port(); }
  void freeze() {
    std::lock_guard<std::mutex> lock(mutex_);
    frozen_ = sockets_.size() / 2;
  }
  // Waits until `count` connections have been relayed.
  bool waitForConnections(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, msgtest::kPatience, [&] { return sockets_.size() / 2 >= count; });
  }

 private:
  void relay(tcp::socket& from, tcp::socket& to, std::size_t index) {
    std::vector<char> buffer(65536);
    for (;;) {
      boost::system::error_code ec;
      const std::size_t n = from.read_some(boost::asio::buffer(buffer), ec);
      if (ec) return;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (index < frozen_) {
          changed_.wait(lock, [&] { return ended_; });
          return;
        }
      }
      boost::asio::write(to, boost::asio::buffer(buffer.data(), n), ec);
      if (ec) return;
    }
  }

  const tcp::endpoint sensor_;
  boost::asio::io_context io_;
  tcp::acceptor acceptor_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<tcp::socket>> sockets_;  // host and sensor side of each connection
  std::size_t frozen_ = 0;                             // connections below this index relay nothing
  bool ended_ = false;
  std::thread accepting_;
  std::vector<std::thread> relays_;
};

// A line-reading JSON API peer on a plain socket.
struct RawJson {
  RawJson(boost::asio::io_context& io, const std::string& address, int port, int receiveBuffer = 0) : s(io) {
    s.open(tcp::v4());
    if (receiveBuffer > 0) s.set_option(boost::asio::socket_base::receive_buffer_size(receiveBuffer));
    s.connect(at(address, port));
  }
  void send(const std::string& text) { boost::asio::write(s, boost::asio::buffer(text)); }
  // The next line without its newline; "<end>" at the end of the stream.
  std::string line() {
    boost::system::error_code ec;
    const std::size_t n = boost::asio::read_until(s, buffer, '\n', ec);
    if (ec) return "<end>";
    std::string out(boost::asio::buffers_begin(buffer.data()), boost::asio::buffers_begin(buffer.data()) + n - 1);
    buffer.consume(n);
    return out;
  }
  tcp::socket s;
  boost::asio::streambuf buffer;
};

std::string topicBytes(const std::string& topic) {
  const auto framed = solvane::intercoms::frameTopicMessage(topic, "", 0);
  return std::string(framed->begin(), framed->end());
}

// A port's messages for peers that hold a place or listen.
struct ListenPort {
  const char* name;
  int port;
  std::string ping;     // a tiny whole message that asks for nothing
  std::string request;  // asks for the zones
  std::string answer;   // how the answer begins
};
ListenPort topicListenPort(int port) { return {"topic", port, topicBytes("Ping"), topicBytes("RequestZones"), "ZoneTopic"}; }
ListenPort jsonListenPort(int port) {
  return {"JSON", port, "{}\n", "{\"command\":\"get_settings\"}\n", "{\"Settings\":"};
}

std::unique_ptr<tcp::socket> connectFromTo(boost::asio::io_context& io, const std::string& from,
                                           const std::string& server, int port) {
  auto s = std::make_unique<tcp::socket>(io);
  s->open(tcp::v4());
  s->bind(at(from, 0));
  s->connect(at(server, port));
  return s;
}

// Sends the request and reads up to the start of its answer (JSON: the settings line comes first; topic: the
// zones go to every client, so other messages may come first). False when the connection ends first.
bool asksForZones(tcp::socket& s, const ListenPort& p) {
  boost::system::error_code ec;
  boost::asio::write(s, boost::asio::buffer(p.request), ec);
  std::string seen;
  char b[4096];
  while (!ec && seen.find(p.answer) == std::string::npos) {
    const std::size_t n = s.read_some(boost::asio::buffer(b), ec);
    seen.append(b, n);
    if (seen.size() > (1u << 20)) seen.erase(0, seen.size() - p.answer.size());
  }
  return !ec;
}

// Sends `ping` on each of `sockets` (none when null) every `every`, on a thread of its own, until destroyed.
class Chatter {
 public:
  Chatter(std::vector<std::unique_ptr<tcp::socket>>* sockets, std::string ping, std::chrono::milliseconds every)
      : thread_([this, sockets, ping, every] {
          std::unique_lock<std::mutex> lock(mutex_);
          while (sockets && !done_) {
            for (auto& s : *sockets) {
              boost::system::error_code ec;
              s->write_some(boost::asio::buffer(ping), ec);
            }
            changed_.wait_for(lock, every, [this] { return done_; });
          }
        }) {}
  ~Chatter() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  std::thread thread_;
};

// Peak resident memory of a process, in bytes.
std::size_t peakResident(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string l; std::getline(status, l);)
    if (l.rfind("VmHWM:", 0) == 0) return std::stoul(l.substr(6)) * 1024;
  return 0;
}

// Zones enough for a settings document of about 300 kB: every slot of 8 fields holds an octagon (or, with
// `points` 16, a polygon of 16 corners: about 560 kB). `zones` zones in all, filled field by field, named `name`
// and their number.
std::string largeZones(int points = 8, int zones = 8 * 128, const std::string& name = "zone ") {
  std::ostringstream d;
  d << R"({"Settings":{"ZoneDetector":{"version":"2.0","debounceTimeMs":"0","sensitivity":"8",)"
    << R"("triggerActiveLevel":"high","useSoftwareAPICommand":"true","ExclusionZones":[],"EvaluationFields":[)";
  for (int f = 0; f < 8 && f * 128 < zones; ++f) {
    d << (f ? "," : "") << R"({"name":"field )" << f << R"(","index":")" << f << R"(","Zones":[)";
    for (int z = 0; z < 128 && f * 128 + z < zones; ++z) {
      d << (z ? "," : "") << R"({"name":")" << name << z << R"(","index":")" << z
        << R"(","shape":"polygon","zMin":"-1","zMax":"1","Polygon":{"Points":[)";
      for (int k = 0; k < points; ++k) {
        const double a = k * 2 * 3.14159265 / points;
        char point[64];
        std::snprintf(point, sizeof point, R"({"x":"%.2f","y":"%.2f"})", -8 + z % 16 + 0.4 * std::cos(a),
                      -8 + 2 * (z / 16) + 0.4 * std::sin(a));
        d << (k ? "," : "") << point;
      }
      d << "]}}";
    }
    d << "]}";
  }
  d << "]}}}";
  return d.str();
}

struct HostPeers : host_test::SavedFilesStart {
  std::string dir, settings, log;
  int topicPort = msgtest::freePort();
  int jsonPort = msgtest::freePort();
  std::unique_ptr<msgtest::Peer> host;

  void SetUp() override {
    SavedFilesStart::SetUp();
    dir = zone_test::TempHome::home + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    boost::filesystem::create_directories(dir);
    settings = dir + "/zones.json";
    log = dir + "/host.log";
    alert_test::writeFile(settings, host_test::kZones);
  }
  // Runs the program, its standard error into the log file, and waits for it to listen on `address`.
  void start(const std::string& address, const std::string& sensor, unsigned short sensorPort,
             const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"-c", "exec \"$@\" 2>\"$0\"", log};
    std::vector<std::string> options = {"--sensor", sensor, "--sensor-port", std::to_string(sensorPort),
                                        "--listen-address", address, "--arventa-port", std::to_string(topicPort),
                                        "--json-port", std::to_string(jsonPort), "--settings", settings};
    options.insert(options.end(), extra.begin(), extra.end());
    const auto command = host_test::hostCommand(options);
    args.insert(args.end(), command.begin(), command.end());
    host = std::make_unique<msgtest::Peer>("/bin/sh", args);
    ASSERT_EQ(host->line().rfind("alert_server_host: topic API on ", 0), 0u) << alert_test::readFile(log);
  }
  void TearDown() override {
    host.reset();  // its files are checked once it has ended
    SavedFilesStart::TearDown();
  }
  std::size_t logged(const std::string& text) {
    const std::string all = alert_test::readFile(log);
    std::size_t n = 0;
    for (auto pos = all.find(text); pos != std::string::npos; pos = all.find(text, pos + 1)) ++n;
    return n;
  }
  bool waitForLog(const std::string& text) {
    return alert_test::eventually([&] { return logged(text) > 0; });
  }
};

}  // namespace

// A sensor that stops sending without closing its connection is lost like one that closes: the program reports it,
// connects again and publishes violations from the new stream. Violations of field 1, selected only after the
// second connection, can come from that stream alone.
TEST_F(HostPeers, ReconnectsToASensorThatFallsSilent) {
  auto options = host_test::sensorAt("127.0.2.60");
  FakeSensor sensor(options);
  sensor.start();
  Relay relay("127.0.2.61", "127.0.2.60", sensor.dataPort());
  start("127.0.2.62", "127.0.2.61", relay.port());
  TopicClient topic("127.0.2.62", topicPort);
  ASSERT_TRUE(topic.connected());
  std::string m;
  do m = topic.message();
  while (m.rfind("ViolationsTopic\t0,", 0) != 0 && m[0] != '<');
  ASSERT_EQ(m.rfind("ViolationsTopic\t0,", 0), 0u) << m;

  relay.freeze();
  ASSERT_TRUE(relay.waitForConnections(2)) << alert_test::readFile(log);
  EXPECT_TRUE(waitForLog("Exception caught: Data timeout.  Connection to sensor lost"));

  JsonClient json("127.0.2.62", jsonPort);
  ASSERT_TRUE(json.connected());
  json.send(R"({"command":"select_evaluation_field","evaluationFieldIndex":1})");
  ASSERT_EQ(json.reply(), ack("select_evaluation_field"));
  do m = topic.message();
  while (m.rfind("ViolationsTopic\t1,", 0) != 0 && m[0] != '<');
  EXPECT_EQ(m.rfind("ViolationsTopic\t1,", 0), 0u) << m;
}

// Settings requests sent together, more of them than the socket buffers hold answers for: each is answered with the
// whole settings document and its acknowledgement, in order, although the documents are the very same bytes and
// the later ones wait behind the earlier ones.
TEST_F(HostPeers, PipelinedSettingsRequestsGetADocumentEach) {
  const std::string document = largeZones();
  ASSERT_GT(document.size(), 200000u);
  alert_test::writeFile(settings, document);
  start("127.0.2.63", "127.0.2.64", static_cast<unsigned short>(msgtest::freePort()));
  boost::asio::io_context io;
  RawJson peer(io, "127.0.2.63", jsonPort, 4096);
  std::string requests;
  for (int i = 0; i < 20; ++i) requests += "{\"command\":\"get_settings\"}\n";
  // A last request whose answer ends the reading.
  peer.send(requests + "{\"command\":\"select_evaluation_field\",\"evaluationFieldIndex\":0}\n");
  std::vector<std::string> lines;
  for (std::string l = peer.line(); l != ack("select_evaluation_field") && l != "<end>"; l = peer.line())
    lines.push_back(l);
  ASSERT_EQ(lines.size(), 40u);
  for (std::size_t i = 0; i < lines.size(); i += 2) {
    SCOPED_TRACE(i);
    EXPECT_EQ(lines[i].rfind("{\"Settings\":", 0), 0u) << lines[i].substr(0, 200);
    EXPECT_EQ(lines[i], lines[0]);
    EXPECT_EQ(lines[i + 1], ack("get_settings"));
  }
  EXPECT_GT(lines[0].size(), 200000u);
}

// The program knows its sensor model and so its outputs: a zone's pin outside them is refused on both APIs with
// the reason, the running configuration and the file stay; a pin the model has is taken, returned and kept.
TEST_F(HostPeers, PinsTheModelDoesNotHaveAreRefusedOnBothApis) {
  struct Pin {
    std::string pin;
    int outputs;  // -1: accepted
  };
  struct Case {
    const char* model;
    std::vector<Pin> pins;
  } cases[] = {
      {"Crest Span", {{"2", -1}, {"3", 3}, {"-2", 3}, {"-1", -1}}},
      {"Crest Span PWR", {{"0", 0}, {"-1", -1}}},
      {"Crest Lite", {{"3", -1}, {"4", 4}}},
      {"Fjord", {{"99", 3}}},
  };
  const std::string zone = R"({"name":"east","index":"0",)";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    alert_test::writeFile(settings, host_test::kZones);
    start("127.0.2.65", "127.0.2.66", static_cast<unsigned short>(msgtest::freePort()), {"--model", c.model});
    JsonClient json("127.0.2.65", jsonPort);
    ASSERT_TRUE(json.connected());
    TopicClient topic("127.0.2.65", topicPort);
    ASSERT_TRUE(topic.connected());
    for (const auto& p : c.pins) {
      SCOPED_TRACE("pin " + p.pin);
      std::string document = alert_test::replacedIn(host_test::kZones, zone, zone + "\"pin\":\"" + p.pin + "\",");
      document.erase(std::remove(document.begin(), document.end(), '\n'), document.end());  // one line
      const std::string refusal =
          p.outputs < 0 ? std::string()
                        : "Invalid settings received. Output Pin:" + p.pin +
                              " must be equal to:-1 or must be within the interval:[0.." + std::to_string(p.outputs) +
                              ")";
      const std::string fileBefore = alert_test::readFile(settings);

      json.send(document);
      EXPECT_EQ(json.reply(), ack("set_settings", refusal));
      const std::size_t refusedBefore = logged(refusal);
      topic.send("ZoneTopic", alert_test::internalText(document));
      std::string m;
      topic.send("RequestAPIVersion");
      do m = topic.message();
      while (m.rfind("ZoneTopic\t", 0) == 0);  // a configuration taken on the JSON API goes to topic clients
      ASSERT_EQ(m, "APIVersionTopic\t2.0");
      // The refusal is written before the next request is handled.
      if (!refusal.empty()) {
        EXPECT_EQ(logged(refusal), refusedBefore + 1) << alert_test::readFile(log);
      }

      json.send(R"({"command":"get_settings"})");
      const std::string saved = json.reply();
      EXPECT_EQ(json.reply(), ack("get_settings"));
      const bool kept = saved.find("\"pin\":\"" + p.pin + "\"") != std::string::npos;
      EXPECT_EQ(kept, refusal.empty()) << saved;
      if (!refusal.empty()) {
        EXPECT_EQ(alert_test::readFile(settings), fileBefore);
      }
    }
    host.reset();
  }
}

// What the program took on either API it starts from again: the file it wrote (compact) is read at the next
// start and the same zones are served. 200 zones make about 119 kB of upload; 663 about 500 kB.
TEST_F(HostPeers, TheProgramStartsFromTheFileOfEveryUploadItTook) {
  const struct {
    const char* api;
    int zones;
  } cases[] = {{"json", 200}, {"topic", 200}, {"topic", 663}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.api) + " " + std::to_string(c.zones));
    alert_test::writeFile(settings, host_test::kZones);
    start("127.0.2.77", "127.0.2.78", static_cast<unsigned short>(msgtest::freePort()));
    const std::string internal = scanora::bench::zoneDocument(c.zones);
    JsonClient json("127.0.2.77", jsonPort);
    ASSERT_TRUE(json.connected());
    if (std::string(c.api) == "json") {
      solvane::SettingsManager tree;
      std::istringstream in(internal);
      ASSERT_TRUE(tree.loadStream(in, solvane::SettingsManager::JSON));
      json.send(solvane::vigil::AlertSettingsConverter::optimizeJson(tree));
      ASSERT_EQ(json.reply(), ack("set_settings"));
    } else {
      TopicClient topic("127.0.2.77", topicPort);
      ASSERT_TRUE(topic.connected());
      ASSERT_LT(internal.size(), 512000u);
      topic.send("ZoneTopic", internal);
      ASSERT_TRUE(topic.sync());  // handled in order: the upload was taken before the answer
    }
    json.send(R"({"command":"get_settings"})");
    const std::string served = json.reply();
    ASSERT_EQ(json.reply(), ack("get_settings"));
    const int last = c.zones - 1;
    ASSERT_NE(served.find("\"Zone" + std::to_string(last / 128) + ":" + std::to_string(last % 128) + "\""),
              std::string::npos);
    host.reset();

    const std::string file = alert_test::readFile(settings);
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 0) << "written compact";
    EXPECT_LT(file.size(), 512000u);
    start("127.0.2.77", "127.0.2.78", static_cast<unsigned short>(msgtest::freePort()));
    JsonClient again("127.0.2.77", jsonPort);
    ASSERT_TRUE(again.connected());
    again.send(R"({"command":"get_settings"})");
    EXPECT_EQ(again.reply(), served);
    EXPECT_EQ(again.reply(), ack("get_settings"));
    host.reset();
  }
}

// Clients that begin a message and do not finish it within the idle time-out are closed, on both ports, and a
// unit announced at the largest length costs only what has arrived of it. Clients that only hold a place keep it
// until every place is taken; then one of them makes room for a new client.
TEST_F(HostPeers, IdleClientsAreClosedAndANewPeerIsServed) {
  start("127.0.2.67", "127.0.2.68", static_cast<unsigned short>(msgtest::freePort()), {"--idle-timeout", "500"});
  const std::size_t peakBefore = peakResident(host->pid());
  boost::asio::io_context io;
  struct Port {
    const char* name;
    int port;
    std::string begun;    // the start of a message
    std::string request;  // a whole one
    std::size_t at;       // where its answer shows
    std::string answer;
  } ports[] = {
      {"topic", topicPort, std::string("\x00\x1e\x84\x80", 4) + std::string(100, 'x'),
       topicBytes("RequestAPIVersion"), 4, "APIVersionTopic"},
      {"JSON", jsonPort, R"({"command":"get_sett)", "{\"command\":\"get_settings\"}\n", 0, "{\"Settings\":"},
  };
  for (const auto& p : ports) {
    SCOPED_TRACE(p.name);
    std::vector<std::unique_ptr<tcp::socket>> slow;
    for (int i = 0; i < 64; ++i) {
      slow.push_back(std::make_unique<tcp::socket>(io));
      slow.back()->connect(at("127.0.2.67", p.port));
      boost::asio::write(*slow.back(), boost::asio::buffer(p.begun));
    }
    for (auto& s : slow) {
      char b;
      boost::system::error_code ec;
      s->read_some(boost::asio::buffer(&b, 1), ec);
      EXPECT_EQ(ec, boost::asio::error::eof);
    }
  }
  // Logged once each, right after the close.
  EXPECT_TRUE(alert_test::eventually([&] { return logged("closed: no whole message within 500 ms") == 128; }))
      << alert_test::readFile(log);
  // 64 units of 2 000 000 bytes announced: far less than that was held.
  EXPECT_LT(peakResident(host->pid()) - peakBefore, std::size_t(64) << 20);

  for (const auto& p : ports) {
    SCOPED_TRACE(p.name);
    std::vector<std::unique_ptr<tcp::socket>> holding;
    for (int i = 0; i < 64; ++i) {
      holding.push_back(std::make_unique<tcp::socket>(io));
      holding.back()->connect(at("127.0.2.67", p.port));
    }
    // A new peer is served: a holder, which asked for nothing, makes room for it.
    tcp::socket peer(io);
    peer.connect(at("127.0.2.67", p.port));
    boost::system::error_code ec;
    boost::asio::write(peer, boost::asio::buffer(p.request), ec);
    std::string reply(p.at + p.answer.size(), '\0');
    reply.resize(boost::asio::read(peer, boost::asio::buffer(&reply[0], reply.size()), ec));
    EXPECT_EQ(reply.substr(std::min(p.at, reply.size())), p.answer) << reply;
    // Exactly one holder was closed for it.
    std::size_t closed = 0;
    for (auto& s : holding) {
      s->non_blocking(true);
      char b;
      boost::system::error_code ec;
      s->read_some(boost::asio::buffer(&b, 1), ec);
      if (ec == boost::asio::error::eof) ++closed;
    }
    EXPECT_EQ(closed, 1u);
  }
  EXPECT_EQ(logged("closed to serve a new one: "), 2u);
}

// 64 peers from one address hold every place, each sending a tiny whole message well within the idle time-out (or
// having asked for the zones once and listening since): a listener from another address that asks for the zones is
// served, and keeps its place while newcomers from a third address, each asking for the zones, come and stay until
// the listener has been quiet for longer than the time-out. Places are taken from the address holding the most.
TEST_F(HostPeers, AListenerKeepsItsPlaceAgainstPeersThatOnlyHoldOne) {
  const std::string server = "127.0.2.69";
  const int timeoutMs = 300;
  start(server, "127.0.2.68", static_cast<unsigned short>(msgtest::freePort()),
        {"--idle-timeout", std::to_string(timeoutMs)});
  boost::asio::io_context io;
  const ListenPort ports[] = {topicListenPort(topicPort), jsonListenPort(jsonPort)};
  auto connectFrom = [&](const std::string& from, int port) { return connectFromTo(io, from, server, port); };
  int run = 0;
  for (const auto& p : ports) {
    for (const bool chatty : {true, false}) {
      SCOPED_TRACE(std::string(p.name) + (chatty ? ", chatty holders" : ", holders that asked once"));
      const std::string listenerAt = "127.0.2." + std::to_string(90 + 2 * run);
      const std::string newcomersAt = "127.0.2." + std::to_string(91 + 2 * run);
      ++run;
      const std::string established = "Connection established on " + std::to_string(p.port);
      const std::size_t before = logged(established);
      std::vector<std::unique_ptr<tcp::socket>> holders;
      for (int i = 0; i < 64; ++i) {
        holders.push_back(connectFrom("127.0.0.1", p.port));
        boost::system::error_code ec;
        boost::asio::write(*holders.back(), boost::asio::buffer(chatty ? p.ping : p.request), ec);
      }
      ASSERT_TRUE(alert_test::eventually([&] { return logged(established) >= before + 64; }))
          << alert_test::readFile(log);
      // Chatty holders send their tiny message every third of the time-out.
      Chatter chatter(chatty ? &holders : nullptr, p.ping, std::chrono::milliseconds(timeoutMs / 3));

      auto listener = connectFrom(listenerAt, p.port);
      EXPECT_TRUE(asksForZones(*listener, p));
      const auto asked = std::chrono::steady_clock::now();
      // A newcomer every quarter of the time-out, the last one when the listener has been quiet for twice as long.
      std::vector<std::unique_ptr<tcp::socket>> newcomers;
      do {
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs / 4));
        newcomers.push_back(connectFrom(newcomersAt, p.port));
        EXPECT_TRUE(asksForZones(*newcomers.back(), p)) << newcomers.size();
      } while (std::chrono::steady_clock::now() - asked < std::chrono::milliseconds(2 * timeoutMs) &&
               newcomers.size() < 40);
      // The listener was never closed, and is answered still.
      EXPECT_EQ(logged("Client " + listenerAt + " on port"), 0u) << alert_test::readFile(log);
      EXPECT_TRUE(asksForZones(*listener, p));
      EXPECT_EQ(logged("Client " + newcomersAt + " on port"), 0u);
    }
  }
}

// 64 peers on 64 addresses hold every place, each having asked for the zones once and sending a tiny whole message
// every third of the idle time-out since. A listener that asks for the zones is served at once, and so is every
// newcomer (each from an address of its own, asking for the zones) while the listener stays quiet for twice the
// time-out; the listener, which reads what it is sent, keeps its place throughout and is answered still.
TEST_F(HostPeers, PeersOnManyAddressesThatAskedOnceKeepNoNewcomerOut) {
  const std::string server = "127.0.64.1";
  const int timeoutMs = 300;
  start(server, "127.0.64.2", static_cast<unsigned short>(msgtest::freePort()),
        {"--idle-timeout", std::to_string(timeoutMs)});
  boost::asio::io_context io;
  const ListenPort ports[] = {topicListenPort(topicPort), jsonListenPort(jsonPort)};
  int run = 0;
  for (const auto& p : ports) {
    SCOPED_TRACE(p.name);
    // Peers, newcomers and the listener each on a network of their own, so the log tells them apart.
    const std::string peersAt = "127.0." + std::to_string(65 + run) + ".";
    const std::string newcomersAt = "127.0." + std::to_string(67 + run) + ".";
    const std::string listenerAt = "127.0.69." + std::to_string(1 + run);
    ++run;
    std::vector<std::unique_ptr<tcp::socket>> peers;
    for (int i = 1; i <= 64; ++i) {
      peers.push_back(connectFromTo(io, peersAt + std::to_string(i), server, p.port));
      ASSERT_TRUE(asksForZones(*peers.back(), p)) << i << "\n" << alert_test::readFile(log);
    }
    Chatter chatter(&peers, p.ping, std::chrono::milliseconds(timeoutMs / 3));
    const std::size_t madeBefore = logged("closed to serve a new one: ");

    auto listener = connectFromTo(io, listenerAt, server, p.port);
    EXPECT_TRUE(asksForZones(*listener, p)) << alert_test::readFile(log);
    const auto asked = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<tcp::socket>> newcomers;
    do {
      std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs / 4));
      newcomers.push_back(connectFromTo(io, newcomersAt + std::to_string(1 + newcomers.size()), server, p.port));
      EXPECT_TRUE(asksForZones(*newcomers.back(), p)) << newcomers.size();
    } while (std::chrono::steady_clock::now() - asked < std::chrono::milliseconds(2 * timeoutMs) &&
             newcomers.size() < 40);
    EXPECT_EQ(logged("Connection refused on port " + std::to_string(p.port)), 0u) << alert_test::readFile(log);
    // Every place was made by a peer: the listener and the newcomers, which asked and listen, kept theirs.
    EXPECT_EQ(logged("Client " + listenerAt + " on port"), 0u) << alert_test::readFile(log);
    EXPECT_EQ(logged("Client " + newcomersAt), 0u) << alert_test::readFile(log);
    EXPECT_EQ(logged("closed to serve a new one: ") - madeBefore, newcomers.size() + 1);
    EXPECT_TRUE(asksForZones(*listener, p));
  }
}

namespace {

// The text with white space added before its last character, so that it is `size` bytes long.
std::string paddedTo(std::string text, std::size_t size) {
  text.insert(text.size() - 1, size - text.size(), ' ');
  return text;
}

// The text as it stands inside a JSON string: its quotes escaped.
std::string quoted(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '"' ? std::string("\\\"") : std::string(1, c);
  return out;
}

std::string oneLine(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
  return text;
}

// A whole topic message with its payload.
std::string topicMessage(const std::string& topic, const std::string& payload) {
  const auto framed = solvane::intercoms::frameTopicMessage(topic, payload.data(), payload.size());
  return std::string(framed->begin(), framed->end());
}

}  // namespace

// Each API takes a document of its own form only. The other API's form, a document holding both forms, two zones
// of one index and a negative radius are refused on both APIs with the reason; the zones served and the file on
// disk stay as they were.
TEST_F(HostPeers, EachApiRefusesTheOtherFormAMixAndBrokenZones) {
  start("127.0.64.10", "127.0.64.11", static_cast<unsigned short>(msgtest::freePort()));
  JsonClient json("127.0.64.10", jsonPort);
  ASSERT_TRUE(json.connected());
  TopicClient topic("127.0.64.10", topicPort);
  ASSERT_TRUE(topic.connected());
  json.send(R"({"command":"get_settings"})");
  const std::string served = json.reply();
  ASSERT_EQ(json.reply(), ack("get_settings"));
  const std::string fileBefore = alert_test::readFile(settings);

  const std::string external = oneLine(host_test::kZones);
  const std::string internal = oneLine(alert_test::internalText(external));
  // The topic form with the JSON API's lists added, as a client that filled in both would send it.
  std::string mixed = internal;
  mixed.insert(mixed.find(',', mixed.find("\"useSoftwareAPICommand\"")) + 1,
               R"("ExclusionZones":[],"EvaluationFields":[],)");
  const std::string duplicate = alert_test::replacedIn(external, R"("name":"empty","index":"1")",
                                                       R"("name":"empty","index":"0")");
  const std::string negative = alert_test::replacedIn(
      external, R"("shape":"rectangle","zMin":"-1.2","zMax":"-0.2","Rectangle":{"rotation":"0",  "Points":[{"x":"-2","y":"-6"},{"x":"2","y":"-4"}]})",
      R"("shape":"sector","zMin":"-1.2","zMax":"-0.2","Sector":{"minAngle":"0","maxAngle":"90","radius":"-5"})");
  ASSERT_NE(duplicate, external);
  ASSERT_NE(negative, external);
  struct Case {
    const char* name;
    std::string jsonText, topicText;  // what each API is sent
    std::string jsonRefusal, topicRefusal;  // part of the reason each gives
  } cases[] = {
      {"other form", internal, external, "The document is in the topic form (\"EvaluationField\"), not the JSON API's form",
       "The document is in the JSON API's form (\"ExclusionZones\"), not the topic form"},
      {"both forms", mixed, mixed, "The document mixes the JSON API's form (\"ExclusionZones\") and the topic form "
       "(\"EvaluationField\")", "The document mixes the JSON API's form (\"ExclusionZones\") and the topic form "
       "(\"EvaluationField\")"},
      {"two zones of index 0", duplicate, oneLine(alert_test::internalText(duplicate)), "Invalid settings received.",
       "Invalid settings received."},
      {"radius -5", negative, oneLine(alert_test::internalText(negative)), "Invalid settings received.",
       "Invalid settings received."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json.send(c.jsonText);
    const std::string reply = json.reply();
    EXPECT_EQ(reply.rfind(kAck + "set_settings\",\"success\": false,", 0), 0u) << reply;
    EXPECT_NE(reply.find(quoted(c.jsonRefusal)), std::string::npos) << reply;

    const std::size_t refusedBefore = logged(c.topicRefusal);
    topic.send("ZoneTopic", c.topicText);
    ASSERT_TRUE(topic.sync());  // the refusal is written before the next request is handled
    EXPECT_EQ(logged(c.topicRefusal), refusedBefore + 1) << alert_test::readFile(log);

    json.send(R"({"command":"get_settings"})");
    EXPECT_EQ(json.reply(), served);
    EXPECT_EQ(json.reply(), ack("get_settings"));
    EXPECT_EQ(alert_test::readFile(settings), fileBefore);
  }
}

// The size limit counts the bytes the peer sent: a document of exactly 512 000 bytes is taken on either API; one
// byte more is refused on either, naming the size received.
TEST_F(HostPeers, TheSizeLimitCountsTheBytesSent) {
  start("127.0.64.12", "127.0.64.13", static_cast<unsigned short>(msgtest::freePort()));
  boost::asio::io_context io;
  RawJson json(io, "127.0.64.12", jsonPort);
  const std::string largest = largeZones(16, 700);
  ASSERT_LT(oneLine(alert_test::internalText(largest)).size(), 512000u);

  json.send(paddedTo(largest, 512000) + "\n");
  EXPECT_EQ(json.line(), ack("set_settings"));
  json.send(paddedTo(largest, 512001) + "\n");
  EXPECT_EQ(json.line(), ack("", "The message of 512001 bytes exceeds the limit of 512000 bytes"));
  json.send("{\"command\":\"get_settings\"}\n");
  const std::string served = json.line();
  EXPECT_EQ(json.line(), ack("get_settings"));
  EXPECT_NE(served.find("\"name\":\"zone 15\""), std::string::npos);

  const std::string internal = oneLine(alert_test::internalText(largeZones(16, 700, "topic ")));
  ASSERT_LT(internal.size(), 512000u);
  tcp::socket peer(io);
  peer.connect(at("127.0.64.12", topicPort));
  const std::string refusal = "Invalid settings received. The message of 512001 bytes exceeds the limit of 512000 bytes";
  boost::asio::write(peer, boost::asio::buffer(topicMessage("ZoneTopic", paddedTo(internal, 512001))));
  EXPECT_TRUE(waitForLog(refusal)) << alert_test::readFile(log).substr(0, 2000);
  const std::size_t refusedBefore = logged("Invalid settings received");
  boost::asio::write(peer, boost::asio::buffer(topicMessage("ZoneTopic", paddedTo(internal, 512000)) +
                                                topicMessage("RequestAPIVersion", "")));
  // Handled in order: once the version is answered, the document was taken, and the JSON API serves it.
  boost::asio::streambuf got;
  boost::system::error_code ec;
  boost::asio::read_until(peer, got, "APIVersionTopic", ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(logged("Invalid settings received"), refusedBefore) << alert_test::readFile(log);
  json.send("{\"command\":\"get_settings\"}\n");
  EXPECT_NE(json.line().find("\"name\":\"topic 127\""), std::string::npos);
  EXPECT_EQ(json.line(), ack("get_settings"));
}

namespace {

// Polygon zones of 16 corners as both APIs serve them (the zone library's save order, values in their shortest
// form: corners such as 10001.25 are single precision numbers), filled field by field into the 8 fields of 128
// zones of a "Crest Span"; zone i is named "z" + i and `pad[i]` letters. Without heights, as a peer may send them:
// both APIs serve them with "zMin":"0","zMax":"20".
struct ServedZones {
  std::vector<int> pad;
  bool heights = true;

  std::string text(bool topic) const {
    std::ostringstream d;
    d << R"({"Settings":{"ZoneDetector":{"version":"2.0","debounceTimeMs":"0","sensitivity":"8",)"
      << R"("triggerActiveLevel":"high","useSoftwareAPICommand":"true",)" << (topic ? "" : R"("EvaluationFields":[)");
    const int zones = static_cast<int>(pad.size());
    for (int f = 0; f * 128 < zones; ++f) {
      d << (f ? "," : "") << (topic ? R"("EvaluationField":)" : "") << R"({"name":"field )" << f << R"(","index":")"
        << f << (topic ? R"(",)" : R"(","Zones":[)");
      for (int i = f * 128; i < zones && i < (f + 1) * 128; ++i) {
        d << (i % 128 ? "," : "") << (topic ? R"("Zone":)" : "") << R"({"name":"z)" << i << std::string(pad[i], 'p')
          << R"(","index":")" << i % 128 << R"(","shape":"polygon","Polygon":{)" << (topic ? "" : R"("Points":[)");
        const int x = 10000 + i % 16 * 5, y = 10000 + i / 16 * 5;
        const int corners[16][2] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {4, 1}, {4, 2}, {4, 3},
                                    {4, 4}, {3, 4}, {2, 4}, {1, 4}, {0, 4}, {0, 3}, {0, 2}, {0, 1}};
        for (int k = 0; k < 16; ++k)
          d << (k ? "," : "") << (topic ? R"("Point":)" : "") << R"({"x":")" << x + corners[k][0] << R"(.25","y":")"
            << y + corners[k][1] << R"(.25"})";
        d << (topic ? "}" : "]}") << (heights ? R"(,"zMin":"-1","zMax":"1")" : "") << "}";
      }
      d << (topic ? "}" : "]}");
    }
    d << (topic ? "}}}" : R"(],"ExclusionZones":""}}})");
    return d.str();
  }
  std::string withHeights(bool topic) const {
    ServedZones served = *this;
    served.heights = true;
    return replacedIn(served.text(topic), R"(,"zMin":"-1","zMax":"1")", R"(,"zMin":"0","zMax":"20")");
  }

  // As many zones as fit in `bytes` of the topic form (`topic`) or the JSON API's, named so that the form has exactly
  // that size.
  static ServedZones filling(std::size_t bytes, bool topic, bool heights) {
    ServedZones z;
    z.heights = heights;
    // The most zones that fit (the size grows with their number).
    std::size_t fit = 0, over = 8 * 128 + 1;
    while (over - fit > 1) {
      const std::size_t middle = (fit + over) / 2;
      z.pad.assign(middle, 0);
      (z.text(topic).size() <= bytes ? fit : over) = middle;
    }
    z.pad.assign(fit, 0);
    for (std::size_t i = 0, size = z.text(topic).size(); size < bytes; ++size, i = (i + 1) % z.pad.size()) ++z.pad[i];
    return z;
  }
  // Whether every name has at most 20 characters.
  bool namesFit() const {
    for (std::size_t i = 0; i < pad.size(); ++i)
      if (1 + std::to_string(i).size() + static_cast<std::size_t>(pad[i]) > 20) return false;
    return true;
  }

  // replacedIn for every occurrence.
  static std::string replacedIn(std::string text, const std::string& from, const std::string& to) {
    for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
      text.replace(pos, from.size(), to);
    return text;
  }
};

}  // namespace

// What either API takes, both serve in a form that either takes back, up to the limit: zones whose topic form (the
// larger) is exactly 512 000 bytes are taken on both APIs and served as sent (the fixture sends them back). Zones
// sent without heights, which are served with them, and zones whose topic form would be one byte above the limit
// are refused on the API that got them, naming the size received and the sizes they would be served in; the zones
// served and the file as they were.
TEST_F(HostPeers, WhatEitherApiTakesBothServeWithinTheLimit) {
  start("127.0.64.30", "127.0.64.31", static_cast<unsigned short>(msgtest::freePort()));
  boost::asio::io_context io;
  RawJson json(io, "127.0.64.30", jsonPort);
  tcp::socket topic(io);
  topic.connect(at("127.0.64.30", topicPort));
  boost::asio::streambuf topicIn;
  // The next payload of `name` on the topic connection.
  auto payloadOf = [&](const std::string& name) {
    for (;;) {
      std::string units[2];
      for (auto& u : units) {
        boost::asio::read(topic, topicIn, boost::asio::transfer_exactly(topicIn.size() >= 4 ? 0 : 4 - topicIn.size()));
        const auto* b = boost::asio::buffer_cast<const unsigned char*>(topicIn.data());
        const std::size_t n = (std::size_t(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
        topicIn.consume(4);
        if (topicIn.size() < n) boost::asio::read(topic, topicIn, boost::asio::transfer_exactly(n - topicIn.size()));
        u.assign(boost::asio::buffers_begin(topicIn.data()), boost::asio::buffers_begin(topicIn.data()) + n);
        topicIn.consume(n);
      }
      if (units[0] == name) return units[1];
    }
  };
  auto served = [&] {
    boost::asio::write(topic, boost::asio::buffer(topicMessage("RequestZones", "")));
    const std::string topicForm = payloadOf("ZoneTopic");
    json.send("{\"command\":\"get_settings\"}\n");
    const std::string jsonForm = json.line();
    EXPECT_EQ(json.line(), ack("get_settings"));
    return std::make_pair(topicForm, jsonForm);
  };
  // Sent on the topic API, then a version request: once it is answered, the upload was handled.
  auto sendOnTopic = [&](const std::string& text) {
    boost::asio::write(topic, boost::asio::buffer(topicMessage("ZoneTopic", text) + topicMessage("RequestAPIVersion", "")));
    payloadOf("APIVersionTopic");
  };

  const ServedZones largest = ServedZones::filling(512000, true, true);
  ASSERT_TRUE(largest.namesFit());
  ASSERT_EQ(largest.text(true).size(), 512000u);
  ASSERT_LT(largest.text(false).size(), 512000u);
  for (const bool onTopic : {true, false}) {
    SCOPED_TRACE(onTopic ? "taken on the topic API" : "taken on the JSON API");
    boost::filesystem::remove(settings);
    const std::size_t refusedBefore = logged("Invalid settings received");
    if (onTopic) {
      sendOnTopic(largest.text(true));
    } else {
      json.send(largest.text(false) + "\n");
      EXPECT_EQ(json.line(), ack("set_settings"));
    }
    EXPECT_EQ(logged("Invalid settings received"), refusedBefore) << alert_test::readFile(log).substr(0, 2000);
    EXPECT_TRUE(boost::filesystem::exists(settings));
    EXPECT_EQ(served(), std::make_pair(largest.text(true), largest.text(false)));
  }
  // (The fixture sends the served forms of each file saved back on either API.)

  const std::string fileBefore = alert_test::readFile(settings);
  ServedZones oneByteMore = largest;
  ++oneByteMore.pad.back();
  const ServedZones noHeightsTopic = ServedZones::filling(512000, true, false);
  const ServedZones noHeightsJson = ServedZones::filling(512000, false, false);
  const struct {
    const char* name;
    bool onTopic;
    ServedZones zones;
  } refused[] = {
      {"a topic form one byte above the limit, sent on the JSON API", false, oneByteMore},
      {"512 000 bytes without heights on the topic API", true, noHeightsTopic},
      {"512 000 bytes without heights on the JSON API", false, noHeightsJson},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.zones.namesFit());
    const std::string sent = c.zones.text(c.onTopic);
    const std::string reason = "Invalid settings received. The upload of " + std::to_string(sent.size()) +
                               " bytes would be served as " + std::to_string(c.zones.withHeights(true).size()) +
                               " bytes on the topic API and " + std::to_string(c.zones.withHeights(false).size()) +
                               " bytes on the JSON API, above the limit of 512000 bytes: the zones served could not "
                               "be sent back";
    ASSERT_LE(sent.size(), 512000u);
    if (c.onTopic) {
      const std::size_t refusedBefore = logged(reason);
      sendOnTopic(sent);
      EXPECT_EQ(logged(reason), refusedBefore + 1) << alert_test::readFile(log).substr(0, 2000);
    } else {
      json.send(sent + "\n");
      EXPECT_EQ(json.line(), ack("set_settings", quoted(reason)));
    }
    EXPECT_EQ(served(), std::make_pair(largest.text(true), largest.text(false)));
    EXPECT_EQ(alert_test::readFile(settings), fileBefore);
  }
}

namespace {

// The zones of host_test::kZones in the topic form (the zone library's tree: one entry per element, no lists),
// as a topic client sends them. `zone` goes into the zone "east", `field` into the field "path", `detector`
// beside the fields; each a member with its trailing comma, or empty.
std::string topicZones(const std::string& zone = "", const std::string& field = "", const std::string& detector = "") {
  return R"({"Settings":{"ZoneDetector":{"version":"2.0","debounceTimeMs":"0","sensitivity":"8",)"
         R"("triggerActiveLevel":"high","useSoftwareAPICommand":"true",)" + detector +
         R"("EvaluationField":{"name":"path","index":"0",)" + field +
         R"("Zone":{"name":"east","index":"0","shape":"polygon","zMin":"-1.2","zMax":"-0.2",)" + zone +
         R"("Polygon":{"Point":{"x":"3","y":"2.3"},"Point":{"x":"3","y":"3.7"},"Point":{"x":"5.6","y":"3.7"},)"
         R"("Point":{"x":"5.6","y":"2.3"}}},)"
         R"("Zone":{"name":"empty","index":"1","shape":"rectangle","zMin":"-1.2","zMax":"-0.2","Rectangle":)"
         R"({"rotation":"0","Point":{"x":"-2","y":"-6"},"Point":{"x":"2","y":"-4"}}}},)"
         R"("EvaluationField":{"name":"all","index":"1",)"
         R"("Zone":{"name":"lane","index":"0","shape":"rectangle","zMin":"-1.2","zMax":"-0.2","Rectangle":)"
         R"({"rotation":"0","Point":{"x":"-6","y":"2.3"},"Point":{"x":"6","y":"3.7"}}}}}}})";
}

// The same zones in the JSON API's form, with the same additions.
std::string jsonZones(const std::string& zone = "", const std::string& field = "", const std::string& detector = "") {
  return R"({"Settings":{"ZoneDetector":{"version":"2.0","debounceTimeMs":"0","sensitivity":"8",)"
         R"("triggerActiveLevel":"high","useSoftwareAPICommand":"true",)" + detector +
         R"("ExclusionZones":[],"EvaluationFields":[{"name":"path","index":"0",)" + field +
         R"("Zones":[{"name":"east","index":"0","shape":"polygon","zMin":"-1.2","zMax":"-0.2",)" + zone +
         R"("Polygon":{"Points":[{"x":"3","y":"2.3"},{"x":"3","y":"3.7"},{"x":"5.6","y":"3.7"},{"x":"5.6","y":"2.3"}]}},)"
         R"({"name":"empty","index":"1","shape":"rectangle","zMin":"-1.2","zMax":"-0.2","Rectangle":)"
         R"({"rotation":"0","Points":[{"x":"-2","y":"-6"},{"x":"2","y":"-4"}]}}]},)"
         R"({"name":"all","index":"1","Zones":[{"name":"lane","index":"0","shape":"rectangle","zMin":"-1.2",)"
         R"("zMax":"-0.2","Rectangle":{"rotation":"0","Points":[{"x":"-6","y":"2.3"},{"x":"6","y":"3.7"}]}}]}]}}})";
}

}  // namespace

// An object where the conversion between the two forms does not reach (inside an unknown object, an exclusion
// zone inside a field, a zone beside the fields), or that names a member twice (two lists of zones: one would be
// dropped), is refused on both APIs with the reason, the zones served and
// the file as they were; the program starts again from its file and serves the same zones. An unknown object
// without such entries is taken on both APIs, saved, and started from again.
TEST_F(HostPeers, ObjectsTheConversionDoesNotReachAreRefusedOnBothApis) {
  start("127.0.64.14", "127.0.64.15", static_cast<unsigned short>(msgtest::freePort()), {"--model", "Crest Span"});
  JsonClient json("127.0.64.14", jsonPort);
  ASSERT_TRUE(json.connected());
  TopicClient topic("127.0.64.14", topicPort);
  ASSERT_TRUE(topic.connected());
  // The topic form as this test writes it is the zones the program serves.
  topic.send("ZoneTopic", topicZones());
  ASSERT_TRUE(topic.sync());
  json.send(R"({"command":"get_settings"})");
  const std::string served = json.reply();
  ASSERT_EQ(json.reply(), ack("get_settings"));
  ASSERT_NE(served.find(R"("name":"lane")"), std::string::npos) << served;
  const std::string fileBefore = alert_test::readFile(settings);

  const std::string exclusion = R"("ExclusionZone":{"name":"pillar","shape":"sector","zMin":"-1","zMax":"1",)"
                                R"("Sector":{"minAngle":"0","maxAngle":"1","radius":"2"}},)";
  const std::string stray = R"("Zone":{"name":"stray","index":"5","shape":"sector","zMin":"-1","zMax":"1",)"
                            R"("Sector":{"minAngle":"0","maxAngle":"1","radius":"2"}},)";
  const struct {
    const char* name;
    std::string topicText, jsonText;
    std::string topicRefusal, jsonRefusal;  // after "Invalid settings received. "
  } refused[] = {
      {"a marker of one point in a zone", topicZones(R"("Marker":{"Point":{"x":"0","y":"0"}},)"),
       jsonZones(R"("Marker":{"Point":{"x":"0","y":"0"}},)"), R"(The topic form has no "Point" in "Marker")",
       R"(The document mixes the JSON API's form ("ExclusionZones") and the topic form ("Point"))"},
      {"an exclusion zone in a field", topicZones("", exclusion), jsonZones("", exclusion),
       R"(The topic form has no "ExclusionZone" in "EvaluationField")",
       R"(The document mixes the JSON API's form ("ExclusionZones") and the topic form ("ExclusionZone"))"},
      {"a zone beside the fields", topicZones("", "", stray), jsonZones("", "", stray),
       R"(The topic form has no "Zone" in "ZoneDetector")",
       R"(The document mixes the JSON API's form ("ExclusionZones") and the topic form ("Zone"))"},
      // A member named twice: the checks read the first, the conversion keeps one list; the rest would be lost.
      {"a zone's index named twice", topicZones(R"("index":"1",)"), jsonZones(R"("index":"1",)"),
       R"(/Settings/ZoneDetector/EvaluationField/Zone names "index" twice)",
       R"(/Settings/ZoneDetector/EvaluationFields/0/Zones/0 names "index" twice)"},
      {"two lists of zones in a field", topicZones("", R"("name":"again",)"),
       jsonZones("", R"("Zones":[{"name":"lost","index":"0","shape":"sector","Sector":{"minAngle":"0",)"
                     R"("maxAngle":"1","radius":"2"}}],)"),
       R"(/Settings/ZoneDetector/EvaluationField names "name" twice)",
       R"(/Settings/ZoneDetector/EvaluationFields/0 names "Zones" twice)"},
      {"a second detector, two lists of exclusion zones",
       alert_test::replacedIn(topicZones(), R"({"Settings":{)", R"({"Settings":{"ZoneDetector":{"version":"2.0"},)"),
       jsonZones("", "", R"("ExclusionZones":[)" + exclusion.substr(16, exclusion.size() - 17) + "],"),
       R"(/Settings names "ZoneDetector" twice)", R"(/Settings/ZoneDetector names "ExclusionZones" twice)"},
      {"two shapes, two lists of points",
       topicZones(R"("Polygon":{"Point":{"x":"0","y":"0"},"Point":{"x":"1","y":"0"},"Point":{"x":"1","y":"1"}},)"),
       alert_test::replacedIn(jsonZones(), R"("Polygon":{"Points":[)",
                              R"("Polygon":{"Points":[{"x":"0","y":"0"},{"x":"1","y":"0"},{"x":"1","y":"1"}],"Points":[)"),
       R"(/Settings/ZoneDetector/EvaluationField/Zone names "Polygon" twice)",
       R"(/Settings/ZoneDetector/EvaluationFields/0/Zones/0/Polygon names "Points" twice)"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    const std::string topicRefusal = "Invalid settings received. " + c.topicRefusal;
    const std::size_t refusedBefore = logged(topicRefusal);
    topic.send("ZoneTopic", c.topicText);
    ASSERT_TRUE(topic.sync());  // the refusal is written before the next request is handled
    EXPECT_EQ(logged(topicRefusal), refusedBefore + 1) << alert_test::readFile(log);

    json.send(c.jsonText);
    EXPECT_EQ(json.reply(), ack("set_settings", quoted("Invalid settings received. " + c.jsonRefusal)));

    json.send(R"({"command":"get_settings"})");
    EXPECT_EQ(json.reply(), served);
    EXPECT_EQ(json.reply(), ack("get_settings"));
    EXPECT_EQ(alert_test::readFile(settings), fileBefore);
  }
  host.reset();
  start("127.0.64.14", "127.0.64.15", static_cast<unsigned short>(msgtest::freePort()), {"--model", "Crest Span"});
  JsonClient again("127.0.64.14", jsonPort);
  ASSERT_TRUE(again.connected());
  again.send(R"({"command":"get_settings"})");
  EXPECT_EQ(again.reply(), served);
  EXPECT_EQ(again.reply(), ack("get_settings"));

  // An unknown object holding no entry of either form is carried on both APIs alike, into a file the program
  // starts from, serving the same zones.
  const std::string marker = R"("Marker":{"x":"0","y":"0","Label":{"text":"door"}},)";
  const struct {
    const char* api;
    std::string text;
  } carried[] = {{"topic", topicZones(marker)}, {"json", jsonZones(marker)}};
  for (const auto& c : carried) {
    SCOPED_TRACE(c.api);
    JsonClient client("127.0.64.14", jsonPort);
    ASSERT_TRUE(client.connected());
    if (std::string(c.api) == "json") {
      client.send(c.text);
      ASSERT_EQ(client.reply(), ack("set_settings"));
    } else {
      TopicClient sender("127.0.64.14", topicPort);
      ASSERT_TRUE(sender.connected());
      sender.send("ZoneTopic", c.text);
      ASSERT_TRUE(sender.sync());
    }
    EXPECT_NE(alert_test::readFile(settings).find(R"("Label":{"text":"door"})"), std::string::npos)
        << alert_test::readFile(settings);
    host.reset();
    start("127.0.64.14", "127.0.64.15", static_cast<unsigned short>(msgtest::freePort()), {"--model", "Crest Span"});
    JsonClient restarted("127.0.64.14", jsonPort);
    ASSERT_TRUE(restarted.connected());
    restarted.send(R"({"command":"get_settings"})");
    EXPECT_EQ(restarted.reply(), served);
    EXPECT_EQ(restarted.reply(), ack("get_settings"));
  }
  // Every file the program saved here was kept, and is started from once the test is done: one for each of
  // the three uploads it took.
  host.reset();
  EXPECT_EQ(host_test::savedFiles(host_test::savedFilesDir()).size(), 3u);
}

// A topic document within the nesting guard whose saved form nests deeper (each list of the file's form is one
// level more than the entries it stands for) is refused, naming the start's reason, the zones and the file as
// they were; the same nesting in the JSON API's form is refused by the guard.
TEST_F(HostPeers, ATopicDocumentWhoseFileWouldNestTooDeepIsRefused) {
  start("127.0.64.18", "127.0.64.19", static_cast<unsigned short>(msgtest::freePort()));
  JsonClient json("127.0.64.18", jsonPort);
  ASSERT_TRUE(json.connected());
  TopicClient topic("127.0.64.18", topicPort);
  ASSERT_TRUE(topic.connected());
  json.send(R"({"command":"get_settings"})");
  const std::string served = json.reply();
  ASSERT_EQ(json.reply(), ack("get_settings"));
  const std::string fileBefore = alert_test::readFile(settings);

  // A point's unknown member 56 objects deep: 63 levels as sent, 66 in the file's form.
  const std::string deep = std::string(R"("Deep":)") + [] {
    std::string d;
    for (int i = 0; i < 56; ++i) d += R"({"a":)";
    return d + R"("1")" + std::string(56, '}');
  }();
  const std::string point = R"("Point":{"x":"3","y":"2.3")";
  const std::string tooDeep = "<unspecified file>(1): objects and arrays nested deeper than 64 levels";
  topic.send("ZoneTopic", alert_test::replacedIn(topicZones(), point, point + "," + deep));
  ASSERT_TRUE(topic.sync());  // the refusal is written before the next request is handled
  EXPECT_EQ(logged("Invalid settings received. Saved ("), 1u) << alert_test::readFile(log);
  EXPECT_EQ(logged("bytes), they would be refused at the next start: " + tooDeep), 1u) << alert_test::readFile(log);

  const std::string listed = R"({"x":"3","y":"2.3")";
  json.send(alert_test::replacedIn(jsonZones(), listed, listed + "," + deep));
  EXPECT_EQ(json.reply(), ack("", quoted(tooDeep)));

  json.send(R"({"command":"get_settings"})");
  EXPECT_EQ(json.reply(), served);
  EXPECT_EQ(json.reply(), ack("get_settings"));
  EXPECT_EQ(alert_test::readFile(settings), fileBefore);
}

// Documents written with the JSON grammar's less usual forms are taken alike on both APIs, and the program
// started again from the file it saved serves what it served after the upload: names with escaped characters
// (a surrogate pair, NUL, control characters, quote and backslash), values as bare numbers and literals,
// unknown members with odd keys and empty objects or arrays.
TEST_F(HostPeers, DocumentsInUnusualJsonAreServedAlikeAfterARestart) {
  const struct {
    const char* name;
    std::string from, to;
  } cases[] = {
      {"a name with a surrogate pair", R"("name":"east")", R"("name":"\ud83d\ude00 east")"},
      {"a name with NUL, control characters, quote and backslash", R"("name":"east")",
       R"("name":"a\u0000b\u001f\"\\\/")"},
      {"bare numbers and literals", R"("zMin":"-1.2","zMax":"-0.2",)", R"("zMin":-12e-1,"zMax":-0.2,)"},
      {"a bare true", R"("useSoftwareAPICommand":"true")", R"("useSoftwareAPICommand":true)"},
      {"odd keys, empty object and arrays", R"("zMin":"-1.2",)",
       R"("a.b":{"":"1"},"q\"\\/\u0000":"2","e":{},"l":[[],[{}],"3"],"zMin":"-1.2",)"},
  };
  start("127.0.64.20", "127.0.64.21", static_cast<unsigned short>(msgtest::freePort()));
  for (const auto& c : cases) {
    for (const bool onTopic : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (onTopic ? " (topic)" : " (json)"));
      {
        JsonClient json("127.0.64.20", jsonPort);
        ASSERT_TRUE(json.connected());
        if (onTopic) {
          TopicClient topic("127.0.64.20", topicPort);
          ASSERT_TRUE(topic.connected());
          topic.send("ZoneTopic", alert_test::replacedIn(topicZones(), c.from, c.to));
          ASSERT_TRUE(topic.sync());
        } else {
          json.send(alert_test::replacedIn(jsonZones(), c.from, c.to));
          ASSERT_EQ(json.reply(), ack("set_settings"));
        }
        EXPECT_EQ(logged("Invalid settings received"), 0u) << alert_test::readFile(log);
      }
      JsonClient json("127.0.64.20", jsonPort);
      ASSERT_TRUE(json.connected());
      json.send(R"({"command":"get_settings"})");
      const std::string served = json.reply();
      ASSERT_EQ(json.reply(), ack("get_settings"));
      ASSERT_NE(served.find(R"("name":"lane")"), std::string::npos) << served;

      host.reset();
      start("127.0.64.20", "127.0.64.21", static_cast<unsigned short>(msgtest::freePort()));
      JsonClient again("127.0.64.20", jsonPort);
      ASSERT_TRUE(again.connected());
      again.send(R"({"command":"get_settings"})");
      EXPECT_EQ(again.reply(), served);
      EXPECT_EQ(again.reply(), ack("get_settings"));
    }
  }
  host.reset();
  EXPECT_EQ(host_test::savedFiles(host_test::savedFilesDir()).size(), 10u);
}

// A JSON API document of exactly 512 000 bytes whose every coordinate is a bare number with trailing zeros: saved
// as sent with each value quoted, the file is longer than any upload (the zones are served in their shortest form,
// within the limit), and the program starts again from it serving the same zones.
TEST_F(HostPeers, AFileLongerThanTheUploadItCameFromIsStartedFrom) {
  std::ostringstream d;
  d << R"({"Settings":{"ZoneDetector":{"version":"2.0","debounceTimeMs":"0","sensitivity":"8",)"
    << R"("triggerActiveLevel":"high","useSoftwareAPICommand":"true","ExclusionZones":[],"EvaluationFields":[)";
  for (int f = 0; f < 8; ++f) {
    d << (f ? "," : "") << R"({"name":"field )" << f << R"(","index":")" << f << R"(","Zones":[)";
    for (int z = 0; z < 90; ++z) {
      d << (z ? "," : "") << R"({"name":"bare zone number )" << z << R"(","index":")" << z
        << R"(","shape":"polygon","zMin":-1,"zMax":1,"Polygon":{"Points":[)";
      for (int k = 0; k < 16; ++k) {
        const double a = k * 2 * 3.14159265 / 16;
        char point[64];
        std::snprintf(point, sizeof point, R"({"x":%.2f0000000,"y":%.2f0000000})", -8 + z % 16 + 0.4 * std::cos(a),
                      -8 + 2 * (z / 16) + 0.4 * std::sin(a));
        d << (k ? "," : "") << point;
      }
      d << "]}}";
    }
    d << "]}";
  }
  d << "]}}}";
  ASSERT_LE(d.str().size(), 512000u);
  const std::string document = paddedTo(d.str(), 512000);

  start("127.0.64.22", "127.0.64.23", static_cast<unsigned short>(msgtest::freePort()));
  boost::asio::io_context io;
  {
    RawJson json(io, "127.0.64.22", jsonPort);
    json.send(document + "\n");
    ASSERT_EQ(json.line(), ack("set_settings"));
  }
  const std::size_t fileBytes = boost::filesystem::file_size(settings);
  EXPECT_GT(fileBytes, 512000u);
  RawJson json(io, "127.0.64.22", jsonPort);
  json.send("{\"command\":\"get_settings\"}\n");
  const std::string served = json.line();
  ASSERT_EQ(json.line(), ack("get_settings"));
  ASSERT_NE(served.find(R"("name":"bare zone number 89")"), std::string::npos);

  host.reset();
  start("127.0.64.22", "127.0.64.23", static_cast<unsigned short>(msgtest::freePort()));
  RawJson again(io, "127.0.64.22", jsonPort);
  again.send("{\"command\":\"get_settings\"}\n");
  EXPECT_EQ(again.line(), served);
  EXPECT_EQ(again.line(), ack("get_settings"));
  EXPECT_EQ(boost::filesystem::file_size(settings), fileBytes);
}

namespace {

// A JSON API document and its topic form, and what each API answers: the refusal's reason (empty: taken).
struct Upload {
  std::string jsonText, topicText;
};

// Sends `u` on both APIs through plain sockets (the bytes as given) and checks the answers: refused with `reason`
// (the zones served and the file as they were), or taken.
struct BothApis {
  HostPeers& t;
  std::string address;

  std::string served() {
    boost::asio::io_context io;
    RawJson json(io, address, t.jsonPort);
    json.send("{\"command\":\"get_settings\"}\n");
    const std::string text = json.line();
    EXPECT_EQ(json.line(), ack("get_settings"));
    return text;
  }
  void expectRefused(const Upload& u, const std::string& reason) {
    const std::string before = served();
    const std::string fileBefore = alert_test::readFile(t.settings);
    boost::asio::io_context io;
    {
      RawJson json(io, address, t.jsonPort);
      json.send(u.jsonText + "\n");
      const std::string reply = json.line();
      EXPECT_EQ(reply.rfind(kAck + "set_settings\",\"success\": false,", 0), 0u) << reply;
      EXPECT_NE(reply.find(quoted(reason)), std::string::npos) << reply;
    }
    const std::size_t refusedBefore = t.logged(reason);
    sendOnTopic(u.topicText);
    EXPECT_EQ(t.logged(reason), refusedBefore + 1) << alert_test::readFile(t.log);
    EXPECT_EQ(served(), before);
    EXPECT_EQ(alert_test::readFile(t.settings), fileBefore);
  }
  // Taken on both APIs; returns what is served after each (JSON API, then topic API).
  std::pair<std::string, std::string> expectTaken(const Upload& u) {
    boost::asio::io_context io;
    const std::size_t refusedBefore = t.logged("Invalid settings received");
    {
      RawJson json(io, address, t.jsonPort);
      json.send(u.jsonText + "\n");
      EXPECT_EQ(json.line(), ack("set_settings"));
    }
    const std::string afterJson = served();
    sendOnTopic(u.topicText);
    EXPECT_EQ(t.logged("Invalid settings received"), refusedBefore) << alert_test::readFile(t.log);
    return {afterJson, served()};
  }
  // The upload, then a version request: once answered, the upload was handled (and a refusal written).
  void sendOnTopic(const std::string& text) {
    boost::asio::io_context io;
    tcp::socket peer(io);
    peer.connect(at(address, t.topicPort));
    boost::asio::write(peer, boost::asio::buffer(topicMessage("ZoneTopic", text) + topicMessage("RequestAPIVersion", "")));
    boost::asio::streambuf got;
    boost::system::error_code ec;
    boost::asio::read_until(peer, got, "APIVersionTopic", ec);
    EXPECT_FALSE(ec) << ec.message();
  }
};

Upload bothForms(const std::string& from, const std::string& to) {
  return {alert_test::replacedIn(jsonZones(), from, to), alert_test::replacedIn(topicZones(), from, to)};
}

// The zones with these exclusion zones (each an object).
Upload withExclusions(const std::vector<std::string>& zones) {
  std::string json, topic;
  for (const auto& z : zones) {
    json += (json.empty() ? "" : ",") + z;
    topic += R"("ExclusionZone":)" + z + ",";
  }
  return {alert_test::replacedIn(jsonZones(), R"("ExclusionZones":[])", R"("ExclusionZones":[)" + json + "]"),
          topicZones("", "", topic)};
}

std::string sector(const std::string& name, const std::string& minAngle, const std::string& maxAngle) {
  return R"({"name":")" + name + R"(","shape":"sector","zMin":"-1","zMax":"1","Sector":{"minAngle":")" + minAngle +
         R"(","maxAngle":")" + maxAngle + R"(","radius":"0.5"}})";
}

}  // namespace

// Numbers are read one way by the checks and the loader, and the zones are served as taken: indexes written two
// ways are one index (a duplicate, refused naming both), values single precision cannot hold are refused naming
// them, a name that is not UTF-8 is refused saying so; on both APIs, the zones served and the file as they were.
// Angles are served as sent, a whole disc's too, and the served form is taken again unchanged (the fixture's
// check on every file saved).
TEST_F(HostPeers, NumbersAreReadOneWayAndServedAsTakenOnBothApis) {
  start("127.0.64.24", "127.0.64.25", static_cast<unsigned short>(msgtest::freePort()));
  BothApis apis{*this, "127.0.64.24"};
  const std::string zone = "Settings.ZoneDetector.EvaluationFields.0.Zones.0";
  const struct {
    const char* name;
    Upload upload;
    std::string reason;
  } refused[] = {
      {"zones \"0\" and \"+0\"", bothForms(R"("name":"empty","index":"1")", R"("name":"empty","index":"+0")"),
       R"(Duplicate "index" : "+0" found (the same index as "0"). "index" values must be unique.)"},
      {"fields \"0\" and \"00\"", bothForms(R"("name":"all","index":"1")", R"("name":"all","index":"00")"),
       R"(Duplicate "index" : "00" found (the same index as "0"). "index" values must be unique.)"},
      {"fields \"1\" and \"01\"", bothForms(R"("name":"path","index":"0")", R"("name":"path","index":"01")"),
       R"(Duplicate "index" : "1" found (the same index as "01"). "index" values must be unique.)"},
      {"a point's x of 1e39", bothForms(R"("x":"3","y":"2.3")", R"("x":"1e39","y":"2.3")"),
       R"("1e39" is outside the range of single precision numbers)"},
      {"a zMax of 3.5e38", bothForms(R"("zMax":"-0.2")", R"("zMax":"3.5e38")"),
       R"("3.5e38" is outside the range of single precision numbers)"},
      {"a rotation of -1e300", bothForms(R"("rotation":"0")", R"("rotation":"-1e300")"),
       R"("-1e300" is outside the range of single precision numbers)"},
      {"a point's x of 1e400, past double precision", bothForms(R"("x":"3","y":"2.3")", R"("x":"1e400","y":"2.3")"),
       R"("1e400" is outside the range of single precision numbers)"},
      {"a zMin of -1e400", bothForms(R"("zMin":"-1.2")", R"("zMin":"-1e400")"),
       R"("-1e400" is outside the range of single precision numbers)"},
      {"a name that is not UTF-8 (an encoded surrogate)", bothForms(R"("name":"east")", "\"name\":\"\xed\xa0\x80 east\""),
       "Invalid settings received. The zones cannot be saved: the text at " + zone + ".name is not UTF-8"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    apis.expectRefused(c.upload, c.reason);
  }

  // Values taken are served as taken: the largest single precision number, a point as the float it runs as, angles
  // outside [-pi, pi) and a whole disc's as sent.
  const struct {
    const char* name;
    Upload upload;
    std::string served;
  } taken[] = {
      {"the largest float", bothForms(R"("x":"3","y":"2.3")", R"("x":"3.4028235e38","y":"2.3")"),
       R"("x":"3.4028235e+38")"},
      {"a point's x as the float it runs as", bothForms(R"("x":"3","y":"2.3")", R"("x":"0.123456789","y":"2.3")"),
       R"("x":"0.12345679")"},
      {"a sector past pi", withExclusions({sector("arc", "3.5", "9.5")}), R"("minAngle":"3.5","maxAngle":"9.5")"},
      {"a whole disc", withExclusions({sector("disc", "0", "6.283185114359172")}),
       R"("minAngle":"0","maxAngle":"6.283185114359172")"},
  };
  for (const auto& c : taken) {
    SCOPED_TRACE(c.name);
    const auto served = apis.expectTaken(c.upload);
    EXPECT_NE(served.first.find(c.served), std::string::npos) << served.first;
    EXPECT_EQ(served.second, served.first);
  }
}

// A model's limits apply on both APIs: a "Fjord" (room for 8 exclusion zones, 8 zones per field) refuses 20 and 9
// exclusion zones and a zone of index 8, and takes 8 exclusion zones.
TEST_F(HostPeers, TheModelsLimitsApplyOnBothApis) {
  start("127.0.64.26", "127.0.64.27", static_cast<unsigned short>(msgtest::freePort()), {"--model", "Fjord"});
  BothApis apis{*this, "127.0.64.26"};
  auto exclusions = [](int n) {
    std::vector<std::string> zones;
    for (int i = 0; i < n; ++i) zones.push_back(sector("pillar " + std::to_string(i), "0", "1"));
    return withExclusions(zones);
  };
  for (const int n : {20, 9}) {
    SCOPED_TRACE(n);
    apis.expectRefused(exclusions(n), "Invalid settings received. " + std::to_string(n) +
                                          " exclusion zones: the sensor model has room for 8");
  }
  // Its 8 zones per field too.
  apis.expectRefused(bothForms(R"("name":"empty","index":"1")", R"("name":"empty","index":"8")"),
                     "Zone index 8 is outside the 8 zones of evaluation field 0");
  const auto served = apis.expectTaken(exclusions(8));
  EXPECT_NE(served.first.find(R"("name":"pillar 7")"), std::string::npos) << served.first;
  EXPECT_EQ(served.second, served.first);
}

namespace {

// Puts the test's thread, and the programs it starts from then on, in a mount namespace of its own whose mounts
// reach no other. The reason when it may not; empty once done.
std::string mountsOfItsOwn() {
  static const std::string reason = [] {
    if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("making / private: ") + std::strerror(errno);
    return std::string();
  }();
  return reason;
}

// Writes to a new file in `dir` until the file system is full.
void fill(const std::string& dir) {
  const int fd = ::open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  const std::string block(4096, 'x');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  EXPECT_EQ(errno, ENOSPC);
  ::close(fd);
}

}  // namespace

// A settings file kept as a symbolic link (through a second, relative link, to a file in another folder) stays a
// link: the program starts from the file it leads to, an upload on either API replaces that file, and a restart
// serves what it holds.
TEST_F(HostPeers, ASettingsFileKeptAsALinkStaysALink) {
  namespace bfs = boost::filesystem;
  const std::string elsewhere = dir + "/elsewhere", target = elsewhere + "/zones.json";
  bfs::remove_all(elsewhere);
  bfs::remove(dir + "/first.json");
  bfs::remove(settings);
  bfs::create_directories(elsewhere);
  alert_test::writeFile(target, host_test::kZones);
  bfs::create_symlink(target, dir + "/first.json");
  bfs::create_symlink("first.json", settings);
  start("127.0.64.32", "127.0.64.33", static_cast<unsigned short>(msgtest::freePort()));
  BothApis apis{*this, "127.0.64.32"};
  EXPECT_NE(apis.served().find(R"("name":"east")"), std::string::npos);
  const auto served = apis.expectTaken(bothForms(R"("name":"east")", R"("name":"west")"));
  EXPECT_NE(served.second.find(R"("name":"west")"), std::string::npos) << served.second;
  EXPECT_TRUE(bfs::is_symlink(settings));
  EXPECT_EQ(bfs::read_symlink(settings).string(), "first.json");
  EXPECT_TRUE(bfs::is_symlink(dir + "/first.json"));
  const std::string file = alert_test::readFile(target);
  EXPECT_NE(file.find(R"("name":"west")"), std::string::npos) << file;
  EXPECT_EQ(file.find(R"("name":"east")"), std::string::npos) << file;
  host.reset();
  start("127.0.64.32", "127.0.64.33", static_cast<unsigned short>(msgtest::freePort()));
  EXPECT_EQ(apis.served(), served.second);
}

// The program run as root with its settings file in a user's folder: the user's link to the user's own file is
// saved through and stays a link; swapped for the user's link to a root-only file, an upload on either API is
// refused naming the link, its owner and where it leads, and the root file stays as it was.
TEST_F(HostPeers, AnUploadIsNeverSavedThroughAnotherUsersLinkToRootsFile) {
  const std::string why = foreign_links::whyNot();
  if (!why.empty()) GTEST_SKIP() << why;
  namespace bfs = boost::filesystem;
  const foreign_links::Folders f(dir + "/foreign");
  settings = (f.user / "zones.json").string();
  f.userFile(settings, host_test::kZones);
  start("127.0.64.36", "127.0.64.37", static_cast<unsigned short>(msgtest::freePort()));
  BothApis apis{*this, "127.0.64.36"};

  const std::string own = (f.user / "own.json").string();
  f.userFile(own, host_test::kZones);
  bfs::remove(settings);
  f.userLink("own.json", settings);
  apis.expectTaken(bothForms(R"("name":"east")", R"("name":"west")"));
  EXPECT_TRUE(bfs::is_symlink(settings));
  EXPECT_NE(alert_test::readFile(own).find(R"("name":"west")"), std::string::npos);

  bfs::remove(settings);
  f.userLink(f.secret, settings);
  apis.expectRefused(bothForms(R"("name":"west")", R"("name":"north")"),
                     f.refusal(settings) + "; the zones in use stay as they were");
  EXPECT_TRUE(f.secretUntouched());
  EXPECT_TRUE(bfs::is_symlink(settings));
}

// Under a limit of the size of a file the program may write (a service's LimitFSIZE), an upload whose file would pass
// it is refused on both APIs naming the reason, as on a full file system, and leaves no temporary file: the signal
// the kernel sends for it ended the program, both APIs gone and the part written left beside the settings file.
TEST_F(HostPeers, AnUploadPastTheFileSizeLimitIsRefusedOnBothApis) {
  start("127.0.64.34", "127.0.64.35", static_cast<unsigned short>(msgtest::freePort()));
  const rlimit limit{16384, 16384};
  ASSERT_EQ(::prlimit(host->pid(), RLIMIT_FSIZE, &limit, nullptr), 0) << std::strerror(errno);
  BothApis apis{*this, "127.0.64.34"};
  const ServedZones zones{std::vector<int>(64, 0)};  // about 30 kB
  apis.expectRefused({zones.text(false), zones.text(true)}, "File too large; the zones in use stay as they were");
  EXPECT_NE(apis.served().find(R"("name":"east")"), std::string::npos);
  for (boost::filesystem::directory_iterator it(dir), end; it != end; ++it) {
    EXPECT_EQ(it->path().filename().string().find(".tmp."), std::string::npos) << it->path();
  }
}

// An upload is acknowledged only once its settings file is in place. On a full file system, with a file mounted
// over the settings file (it cannot be replaced) and in a folder made read-only, an upload is refused on both
// APIs naming the system's reason, the zones served and the file as they were, and a restart serves them still.
TEST_F(HostPeers, UploadsThatCannotBeSavedAreRefusedOnBothApis) {
  const std::string why = mountsOfItsOwn();
  if (!why.empty()) GTEST_SKIP() << "No mount namespace of its own: " << why;
  const struct {
    const char* name;
    std::string reason;
  } cases[] = {{"full", "No space left on device"},
               {"mounted over", "Device or resource busy"},
               {"read-only", "Read-only file system"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = dir + "/" + c.name;
    boost::filesystem::create_directories(folder);
    ASSERT_EQ(::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
    settings = folder + "/zones.json";
    alert_test::writeFile(settings, host_test::kZones);
    const std::string name = c.name;
    if (name == "full") fill(folder);
    if (name == "mounted over") {
      alert_test::writeFile(folder + "/mounted.json", host_test::kZones);
      ASSERT_EQ(::mount((folder + "/mounted.json").c_str(), settings.c_str(), nullptr, MS_BIND, nullptr), 0)
          << std::strerror(errno);
    }
    if (name == "read-only")
      ASSERT_EQ(::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);

    start("127.0.64.28", "127.0.64.29", static_cast<unsigned short>(msgtest::freePort()));
    BothApis apis{*this, "127.0.64.28"};
    const std::string before = apis.served();
    // Only the refusals end with the consequence; the log line names the reason alone.
    apis.expectRefused(bothForms(R"("name":"east")", R"("name":"west")"),
                       c.reason + "; the zones in use stay as they were");
    host.reset();
    start("127.0.64.28", "127.0.64.29", static_cast<unsigned short>(msgtest::freePort()));
    EXPECT_EQ(apis.served(), before);
    host.reset();
    if (name == "mounted over") ::umount2(settings.c_str(), MNT_DETACH);
    ASSERT_EQ(::umount2(folder.c_str(), MNT_DETACH), 0) << std::strerror(errno);
  }
}
