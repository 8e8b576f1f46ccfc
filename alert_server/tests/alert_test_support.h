#pragma once
// Shared pieces of the alert server tests: the Python peers, a zone configuration with known zones, clouds,
// files and the npm validator.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include "alert_server/alert_settings_converter.h"
#include "alert_server/vigil_application.h"
#include "flux/cloud.h"
#include "platform/settings_manager/settings_manager.h"
#include "msg_asio/tests/test_support.h"
#include "zone_detector/tests/test_support.h"
#include "zone_detector/zone_detector.h"

namespace alert_test {

namespace flux = solvane::flux;
using solvane::filter::detection::ZoneDetectorSettings;

inline std::string testsDir() {
  if (const char* src = std::getenv("SCANORA_SOURCE_DIR")) return std::string(src) + "/alert_server/tests";
  return ALERT_SERVER_TESTS_DIR;
}

// A peer of alert_peers.py.
inline std::unique_ptr<msgtest::Peer> peer(const std::vector<std::string>& args) {
  std::vector<std::string> all = {testsDir() + "/alert_peers.py"};
  all.insert(all.end(), args.begin(), args.end());
  return std::make_unique<msgtest::Peer>(msgtest::python(), all);
}

// Four evaluation fields of four zone slots.
inline ZoneDetectorSettings limits() { return ZoneDetectorSettings{4, 4, 8, 1000}; }

// Field 0 "front": slot 0 "left" (square x, y in [0, 2], z in [0, 1]) and slot 2 "right" (rectangle x in [0, 2],
// y in [-2, 0]); field 1 "far": slot 1 "ring" (sector of +-0.5 rad, radius 10); the exclusion zone "pillar"
// (x, y in [1.5, 2]). Sensitivity 10: one point violates a zone.
inline std::string zonesDocument(const std::string& software = "true") {
  return R"({"Settings":{"ZoneDetector":{"version":"2.0","debounceTimeMs":"0","sensitivity":"10",)"
         R"("triggerActiveLevel":"high","useSoftwareAPICommand":")" + software + R"(",)"
         R"("ExclusionZones":[{"name":"pillar","shape":"polygon","zMin":"-5","zMax":"5","Polygon":{"Points":[)"
         R"({"x":"1.5","y":"1.5"},{"x":"1.5","y":"2"},{"x":"2","y":"2"},{"x":"2","y":"1.5"}]}}],)"
         R"("EvaluationFields":[)"
         R"({"name":"front","index":"0","Zones":[)"
         R"({"name":"left","index":"0","shape":"polygon","zMin":"0","zMax":"1","Polygon":{"Points":[)"
         R"({"x":"0","y":"0"},{"x":"0","y":"2"},{"x":"2","y":"2"},{"x":"2","y":"0"}]}},)"
         R"({"name":"right","index":"2","shape":"rectangle","zMin":"-1","zMax":"1","Rectangle":{"rotation":"0",)"
         R"("Points":[{"x":"0","y":"-2"},{"x":"2","y":"0"}]}}]},)"
         R"({"name":"far","index":"1","Zones":[)"
         R"({"name":"ring","index":"1","shape":"sector","zMin":"-1","zMax":"1","Sector":{"minAngle":"-0.5",)"
         R"("maxAngle":"0.5","radius":"10"}}]}]}}})";
}

struct P {
  float x, y, z;
};

// A cloud of `rows` rows (1: tested in 2-D) holding the points, padded with NaN points to fill the grid.
inline flux::CloudXYZI cloud(const std::vector<P>& points, std::uint64_t rows = 2) {
  flux::SoA<flux::CartF, flux::IntensityF> storage;
  const std::uint64_t columns = (points.size() + rows - 1) / rows + 1;
  for (std::uint64_t i = 0; i < rows * columns; ++i) {
    const P p = i < points.size() ? points[i] : P{std::nanf(""), std::nanf(""), std::nanf("")};
    flux::slice<flux::CartF>(storage)->push_back({p.x, p.y, p.z});
    flux::slice<flux::IntensityF>(storage)->push_back({1.0f});
  }
  return flux::CloudXYZI(std::move(storage), {flux::Dim<2, false>(rows, columns), "test", 0, 0});
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline std::string unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Runs a shell command; its standard output and exit status.
inline int run(const std::string& command, std::string* output = nullptr) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) return -1;
  std::string text;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) text.append(buf, n);
  const int status = pclose(p);
  if (output) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Verdicts of npm ajv, on the draft-07 translation of the zone settings schema for n evaluation fields: one line
// per document, "valid" or "invalid <reason>". Empty when node or ajv is missing.
inline std::vector<std::string> ajvVerdicts(unsigned n, const std::vector<std::string>& files) {
  const std::string peers = std::string(std::getenv("SCANORA_SOURCE_DIR") ? std::getenv("SCANORA_SOURCE_DIR")
                                                                           : ALERT_SERVER_SOURCE_ROOT) +
                            "/tools/npm-peers";
  std::string command = "NODE_PATH='" + peers + "/node_modules' node '" + testsDir() + "/ajv_check.js' " +
                        std::to_string(n);
  for (const auto& f : files) command += " '" + f + "'";
  std::string output;
  if (run(command + " 2>&1", &output) != 0) return {};
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

}  // namespace alert_test

namespace alert_test {

// A client of alert_peers.py ("topic" or "ndjson"): lines it prints, without the "done" of each command.
class PeerClient {
 public:
  PeerClient(const std::string& kind, const std::string& host, int port)
      : peer_(peer({kind, host, std::to_string(port)})) {
    connected_ = peer_->line() == "connected";
  }
  bool connected() const { return connected_; }
  void command(const std::string& text) { peer_->send(text); }
  // The next line other than "done", or "<timeout>" / "<eof>".
  std::string next(std::chrono::milliseconds timeout = msgtest::kPatience) {
    for (;;) {
      std::string l = peer_->line(timeout);
      if (l != "done") return l;
    }
  }

 protected:
  std::unique_ptr<msgtest::Peer> peer_;
  bool connected_ = false;
};

// Topic protocol client: messages read as "TOPIC<TAB>PAYLOAD".
class TopicClient : public PeerClient {
 public:
  TopicClient(const std::string& host, int port) : PeerClient("topic", host, port) {}
  void send(const std::string& topic, const std::string& payload = "") { command("send " + topic + " " + payload); }
  // The next message, "TOPIC<TAB>PAYLOAD".
  std::string message() {
    const std::string l = next();
    return l.rfind("msg ", 0) == 0 ? l.substr(4) : l;
  }
  // A round trip: once it returns the server counts this client.
  bool sync() {
    send("RequestAPIVersion");
    return message() == "APIVersionTopic\t2.0";
  }
};

// JSON API client: each received line's bytes; kinds "object" or "other".
class JsonClient : public PeerClient {
 public:
  JsonClient(const std::string& host, int port) : PeerClient("ndjson", host, port) {}
  void send(const std::string& text) { command("send " + text); }
  // The next line's text (without its newline), or "<timeout>", "<eof>", "closed".
  std::string line(std::string* kind = nullptr) {
    const std::string l = next();
    if (l.rfind("line ", 0) != 0) return l;
    const auto space = l.find(' ', 5);
    if (kind) *kind = l.substr(space + 1);
    return unhex(l.substr(5, space - 5));
  }
  // The next line that is not a violations message (frames may be running).
  std::string reply() {
    std::string l;
    do l = line();
    while (l.rfind("{\"zoneViolations\"", 0) == 0);
    return l;
  }
};

}  // namespace alert_test

namespace alert_test {

// The internal tree of an external document, as one line of JSON (what a topic client sends).
inline std::string internalText(const std::string& external) {
  boost::property_tree::ptree doc;
  std::istringstream in(external);
  boost::property_tree::read_json(in, doc);
  solvane::vigil::AlertSettingsConverter::transformJson(doc);
  solvane::SettingsManager s(doc);
  std::ostringstream out;
  s.saveStream(out, solvane::SettingsManager::JSON);
  return out.str();
}

inline std::string replacedIn(std::string text, const std::string& from, const std::string& to) {
  const auto pos = text.find(from);
  if (pos != std::string::npos) text.replace(pos, from.size(), to);
  return text;
}

template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = msgtest::kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// An alert application with the test zones in its settings file; start() builds it.
struct AlertApp : ::testing::Test {
  using Options = solvane::vigil::Options;
  using VigilApplication = solvane::vigil::VigilApplication;
  std::string address = "127.0.2.10";
  std::string dir;
  Options options;
  std::unique_ptr<VigilApplication> app;

  void SetUp() override {
    dir = zone_test::TempHome::home + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    boost::filesystem::create_directories(dir);
    options.arventaPort = static_cast<unsigned>(msgtest::freePort());
    options.jsonPort = static_cast<unsigned>(msgtest::freePort());
    options.settings = dir + "/zones.json";
    options.listenAddress = address;
  }
  // Serves on another address of the test's range (before start).
  void useAddress(const std::string& host) {
    address = host;
    options.listenAddress = host;
  }
  void start(const std::string& document = alert_test::zonesDocument()) {
    if (!document.empty()) alert_test::writeFile(options.settings, document);
    app = std::make_unique<VigilApplication>(options, alert_test::limits());
  }
  // Connected clients, each counted by the server. Every reply goes to every client: a client's round trip
  // also reaches the clients made before it, which read it here.
  std::vector<std::unique_ptr<TopicClient>> clients(std::size_t n) {
    std::vector<std::unique_ptr<TopicClient>> made;
    for (std::size_t i = 0; i < n; ++i) {
      made.push_back(std::make_unique<TopicClient>(address, static_cast<int>(options.arventaPort)));
      EXPECT_TRUE(made.back()->connected());
      EXPECT_TRUE(made.back()->sync());
      for (std::size_t k = 0; k < i; ++k) EXPECT_EQ(made[k]->message(), "APIVersionTopic\t2.0");
    }
    return made;
  }
  std::unique_ptr<TopicClient> client() { return std::move(clients(1)[0]); }

  // A JSON API client the server counts: its settings request has been answered (to it alone).
  std::unique_ptr<JsonClient> jsonClient() {
    auto c = std::make_unique<JsonClient>(address, static_cast<int>(options.jsonPort));
    EXPECT_TRUE(c->connected());
    c->send(R"({"command":"get_settings"})");
    EXPECT_EQ(c->line().rfind("{\"Settings\":", 0), 0u);
    EXPECT_EQ(c->line(), R"({"commandAck": {"command": "get_settings","success": true,"error_message": ""}})");
    return c;
  }
};
}  // namespace alert_test
