// What the alert application keeps across requests and reloads: the zones' pins with the settings, the
// debounce hold of zones that stay, and the field selection a client was told it got.
#include <atomic>
#include <mutex>
#include <thread>

#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include "alert_server/tests/alert_test_support.h"
#include "alert_server/vigil_application.h"

using namespace solvane;
using namespace solvane::vigil;
using alert_test::AlertApp;
using alert_test::cloud;
using alert_test::replacedIn;
using boost::property_tree::ptree;

namespace {
const ::testing::Environment* const kHome = ::testing::AddGlobalTestEnvironment(new zone_test::TempHome);

const char* const kSetAck = R"({"commandAck": {"command": "set_settings","success": true,"error_message": ""}})";

ptree parsed(const std::string& text) {
  ptree t;
  std::istringstream in(text);
  boost::property_tree::read_json(in, t);
  return t;
}

// "pin" of each zone of field 0 in a tree of either form, by zone name ("" for none).
std::map<std::string, std::string> pinsOfFieldZero(const ptree& doc) {
  std::map<std::string, std::string> pins;
  const ptree& detector = doc.get_child("Settings.ZoneDetector");
  auto fields = detector.get_child_optional("EvaluationFields");
  const ptree& field = fields ? fields->begin()->second : detector.get_child("EvaluationField");
  auto zones = field.get_child_optional("Zones");
  for (const auto& z : zones ? *zones : field) {
    if (!zones && z.first != "Zone") continue;
    pins[z.second.get<std::string>("name")] = z.second.get<std::string>("pin", "");
  }
  return pins;
}

std::string oneLine(std::string text) {
  for (char& c : text)
    if (c == '\n') c = ' ';
  return text;
}

// A JSON API client on a plain socket, for tests that read past many violations messages.
class LineClient {
 public:
  LineClient(const std::string& host, unsigned port) : socket_(io_) {
    socket_.connect({boost::asio::ip::make_address(host), static_cast<unsigned short>(port)});
  }
  void send(const std::string& text) { boost::asio::write(socket_, boost::asio::buffer(text + "\n")); }
  std::string line() {
    const std::size_t n = boost::asio::read_until(socket_, buffer_, '\n');
    std::string l(boost::asio::buffers_begin(buffer_.data()), boost::asio::buffers_begin(buffer_.data()) + n - 1);
    buffer_.consume(n);
    return l;
  }
  // The next acknowledgement, past any violations.
  std::string ack() {
    for (;;) {
      std::string l = line();
      if (l.rfind("{\"commandAck\"", 0) == 0) return l;
    }
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  boost::asio::streambuf buffer_;
};

}  // namespace

// The server drives no outputs, yet a pin a client configured is configuration: it comes back on both APIs
// and stays in the file, whichever way it arrived.
TEST_F(AlertApp, PinsTravelWithTheSettings) {
  useAddress("127.0.2.70");
  const std::string withPins =
      replacedIn(replacedIn(alert_test::zonesDocument(), R"("name":"left","index":"0",)",
                            R"("name":"left","index":"0","pin":"2",)"),
                 R"("name":"right","index":"2",)", R"("name":"right","index":"2","pin":"-1",)");
  const std::map<std::string, std::string> expected{{"left", "2"}, {"right", "-1"}};
  enum Way { File, Topic, Json };
  for (Way way : {File, Topic, Json}) {
    SCOPED_TRACE(way == File ? "from the file" : way == Topic ? "from a topic client" : "from a JSON client");
    app.reset();
    start(way == File ? withPins : alert_test::zonesDocument());
    auto topic = client();
    auto json = jsonClient();
    if (way == Topic) {
      topic->send("ZoneTopic", alert_test::internalText(withPins));
      ASSERT_TRUE(alert_test::eventually(
          [&] { return app->currentSettingsJson().find("\"pin\"") != std::string::npos; }));
    } else if (way == Json) {
      json->send(oneLine(withPins));
      ASSERT_EQ(json->line(), kSetAck);
      ASSERT_EQ(topic->message().rfind("ZoneTopic\t", 0), 0u);  // the update, republished
    }
    topic->send("RequestZones");
    const std::string zones = topic->message();
    ASSERT_EQ(zones.rfind("ZoneTopic\t", 0), 0u) << zones;
    EXPECT_EQ(pinsOfFieldZero(parsed(zones.substr(10))), expected);

    json->send(R"({"command":"get_settings"})");
    const std::string settings = json->line();
    EXPECT_EQ(pinsOfFieldZero(parsed(settings)), expected) << settings;
    EXPECT_EQ(json->line(), R"({"commandAck": {"command": "get_settings","success": true,"error_message": ""}})");
    EXPECT_EQ(pinsOfFieldZero(parsed(alert_test::readFile(options.settings))), expected);
  }
}

// A reload swaps in a new detector; a zone that is still there holds its violation for the debounce time,
// one that went away and came back starts afresh.
TEST_F(AlertApp, ReloadKeepsTheHoldOfZonesThatStay) {
  useAddress("127.0.2.71");
  const std::string held =
      replacedIn(alert_test::zonesDocument(), R"("debounceTimeMs":"0")", R"("debounceTimeMs":"1000000")");
  const std::string withoutRight = replacedIn(
      held,
      R"(,{"name":"right","index":"2","shape":"rectangle","zMin":"-1","zMax":"1","Rectangle":{"rotation":"0",)"
      R"("Points":[{"x":"0","y":"-2"},{"x":"2","y":"0"}]}})",
      "");
  ASSERT_NE(withoutRight, held);
  start(held);
  auto json = jsonClient();
  std::vector<int> last;
  app->connectToZoneDetection([&](unsigned char, std::vector<VigilApplication::DetectionResult> r) {
    last.assign(r.begin(), r.end());
  });
  auto load = [&](const std::string& document) {
    json->send(oneLine(document));
    ASSERT_EQ(json->reply(), kSetAck);
  };
  const auto empty = cloud({});

  app->slot(cloud({{1, 1, 0.5f}, {1, -1, 0}}), 0);
  EXPECT_EQ(last, (std::vector<int>{1, -1, 1, -1}));
  app->slot(empty, 0);
  EXPECT_EQ(last, (std::vector<int>{1, -1, 1, -1}));  // held

  load(held);  // the same zones again
  app->slot(empty, 0);
  EXPECT_EQ(last, (std::vector<int>{1, -1, 1, -1}));

  load(withoutRight);
  app->slot(empty, 0);
  EXPECT_EQ(last, (std::vector<int>{1, -1, -1, -1}));
  load(held);  // "right" is back, without its old hold
  app->slot(empty, 0);
  EXPECT_EQ(last, (std::vector<int>{1, -1, 0, -1}));
}

// Frames run back to back while a JSON client switches fields: once a selection is acknowledged, every frame
// that starts afterwards uses it (the frame running at that moment may still use the old one).
TEST_F(AlertApp, AcknowledgedSelectionIsWhatLaterFramesUse) {
  useAddress("127.0.2.72");
  start();
  LineClient json(address, options.jsonPort);
  std::mutex mutex;
  std::vector<int> fields;
  app->connectToZoneDetection([&](unsigned char field, std::vector<VigilApplication::DetectionResult>) {
    std::lock_guard<std::mutex> lock(mutex);
    fields.push_back(field);
  });
  std::atomic<bool> running{true};
  const auto frame = cloud({{1, 1, 0.5f}, {5, 0, 0}});
  std::thread frames([&] {
    while (running.load()) {
      app->slot(frame);
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  auto reported = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return fields.size();
  };
  for (int round = 1; round <= 300; ++round) {
    const int field = round % 4;
    json.send(R"({"command":"select_evaluation_field","evaluationFieldIndex":)" + std::to_string(field) + "}");
    ASSERT_EQ(json.ack(), R"({"commandAck": {"command": "select_evaluation_field","success": true,"error_message": ""}})");
    const std::size_t now = reported();
    ASSERT_TRUE(alert_test::eventually([&] { return reported() >= now + 2; }));
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(fields[now + 1], field) << "round " << round;
  }
  running = false;
  frames.join();
}
