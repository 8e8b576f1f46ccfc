// The alert application's JSON API with a Python client: byte-exact acknowledgements, one JSON object per
// line, settings documents republished to topic clients and written to the file, refused input, and the
// JSON API client of the library.
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include "alert_server/alert_client_delimited.h"
#include "alert_server/alert_messages.h"
#include "alert_server/tests/alert_test_support.h"
#include "alert_server/vigil_application.h"
#include "platform/logging_manager/log_capture.h"

using namespace solvane;
using namespace solvane::vigil;
using alert_test::cloud;
using alert_test::JsonClient;
using alert_test::replacedIn;
using std::chrono::milliseconds;

namespace {
// GoogleTest takes ownership of the registered environment, so nothing here deletes it.
// Registration happens during static initialisation, which puts the environment's set-up ahead of
// the first test of the program.
const ::testing::Environment* const kHome = ::testing::AddGlobalTestEnvironment(new zone_test::TempHome);

// An empty derived fixture: it gives these tests a suite name of their own while the set-up stays
// in AlertApp.
struct JsonApi : alert_test::AlertApp {};

// Spells out the server's exact spacing: a space after each colon, none after the commas. The
// literals put no quotes around the command and the error, because jsonString supplies both the
// quotes and the escapes.
std::string ack(const std::string& command, bool success, const std::string& error) {
  return R"({"commandAck": {"command": )" + jsonString(command) + R"(,"success": )" + (success ? "true" : "false") +
         R"(,"error_message": )" + jsonString(error) + "}}";
}

// What the JSON reader says of a text.
std::string readerError(const std::string& text) {
  // The expected error is taken from the Boost reader at run time, so the tests compare with
  // whatever wording the linked Boost version uses instead of a copy of it.
  try {
    boost::property_tree::ptree t;
    std::istringstream in(text);
    // read_json also rejects text after the first value, which is why "{} {}" yields an error here
    // although each half would parse alone.
    boost::property_tree::read_json(in, t);
  } catch (const std::exception& e) {
    return e.what();
  }
  // Reached only when the text parses. A request expected to fail must therefore not end up here,
  // or its expected acknowledgement would carry an empty error.
  return "";
}

// Fixed text rather than readerError(), since the depth check answers before the Boost reader sees
// the input. The server test and the client test both compare with it.
const std::string kTooDeep = "<unspecified file>(1): objects and arrays nested deeper than 64 levels";

// Zero or negative times give an empty string. For the nested objects, 40000 copies of a
// 12-character text make 480000 bytes, which stays under the 512000 byte limit, so the refusal is
// for depth and not for size.
std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// One line of the external document (what a JSON client sends).
std::string oneLine(const std::string& document) {
  // A newline ends a request in this protocol, so a document sent as it stands would arrive as
  // many broken requests. Between JSON tokens a space means the same, and an escaped \n inside a
  // string is two other characters and stays.
  std::string s = document;
  for (char& c : s)
    if (c == '\n') c = ' ';
  return s;
}
}  // namespace

TEST_F(JsonApi, AcknowledgementsAreByteExact) {
  useAddress("127.0.2.20");
  // Set up ahead of the requests, so that the refusals logged while the cases run are there for
  // the checks at the end.
  LogCapture capture;
  start();
  auto c = jsonClient();
  // Both the settings in memory and the file are recorded now, to show after the loop that no
  // refused request altered either of them.
  const std::string before = app->currentSettingsJson();
  const std::string fileBefore = alert_test::readFile(options.settings);
  struct Case {
    const char* name;
    std::string request;
    std::string expected;
  } cases[] = {
      {"select 1", R"({"command":"select_evaluation_field","evaluationFieldIndex":1})",
       R"({"commandAck": {"command": "select_evaluation_field","success": true,"error_message": ""}})"},
      {"select \"2\"", R"({"command":"select_evaluation_field","evaluationFieldIndex":"2"})",
       R"({"commandAck": {"command": "select_evaluation_field","success": true,"error_message": ""}})"},
      {"select 4 of 4", R"({"command":"select_evaluation_field","evaluationFieldIndex":4})",
       R"({"commandAck": {"command": "select_evaluation_field","success": false,"error_message": "<unspecified file>: Invalid evaluation field received"}})"},
      {"select -1", R"({"command":"select_evaluation_field","evaluationFieldIndex":-1})",
       R"({"commandAck": {"command": "select_evaluation_field","success": false,"error_message": "<unspecified file>: Invalid evaluation field received"}})"},
      {"select x", R"({"command":"select_evaluation_field","evaluationFieldIndex":"x"})",
       R"({"commandAck": {"command": "select_evaluation_field","success": false,"error_message": "conversion of data to type \"i\" failed"}})"},
      {"select 1.5", R"({"command":"select_evaluation_field","evaluationFieldIndex":1.5})",
       R"({"commandAck": {"command": "select_evaluation_field","success": false,"error_message": "conversion of data to type \"i\" failed"}})"},
      {"select without index", R"({"command":"select_evaluation_field"})",
       R"j({"commandAck": {"command": "select_evaluation_field","success": false,"error_message": "No such node (evaluationFieldIndex)"}})j"},
      {"unknown command", R"({"command":"reboot"})",
       R"({"commandAck": {"command": "reboot","success": false,"error_message": "<unspecified file>: Unrecognized message received"}})"},
      {"neither command nor settings", R"({"zones":[]})",
       R"({"commandAck": {"command": "","success": false,"error_message": "<unspecified file>: Unrecognized message received"}})"},
      {"command and settings: the command", R"({"command":"reboot","Settings":{}})",
       R"({"commandAck": {"command": "reboot","success": false,"error_message": "<unspecified file>: Unrecognized message received"}})"},
      {"an empty line", "", ack("", false, readerError(""))},
      {"two objects", "{} {}", ack("", false, readerError("{} {}"))},
      {"not JSON", "select 1", ack("", false, readerError("select 1"))},
      {"settings the validator refuses", oneLine(replacedIn(alert_test::zonesDocument(), R"("sensitivity":"10")", R"("sensitivity":"11")")),
       R"({"commandAck": {"command": "set_settings","success": false,"error_message": "Invalid settings received. \"11\" is not within range. Value must be between 1 and 10"}})"},
      {"settings with a shape and no node", oneLine(replacedIn(alert_test::zonesDocument(), R"("Sector":{)", R"("Arc":{)")),
       R"({"commandAck": {"command": "set_settings","success": false,"error_message": "Invalid settings received. \"shape\" is set to \"sector\" but \"Sector\" object is missing."}})"},
      {"settings the detector refuses", oneLine(replacedIn(alert_test::zonesDocument(), R"("name":"right","index":"2")", R"("name":"right","index":"100")")),
       R"({"commandAck": {"command": "set_settings","success": false,"error_message": "Zone index 100 is outside the 4 zones of evaluation field 0"}})"},
      {"control characters in the command", R"({"command":"a\u001b[31m\n"})",
       R"({"commandAck": {"command": "a\u001b[31m\n","success": false,"error_message": "<unspecified file>: Unrecognized message received"}})"},
      // Refused before the JSON reader, which recurses once per level and would overflow its stack.
      {"100 000 nested arrays", std::string(100000, '['), ack("", false, kTooDeep)},
      {"100 000 nested objects", repeated(R"({"Settings":)", 40000), ack("", false, kTooDeep)},
  };
  // All cases share one connection, so their order matters. Each request must give exactly one
  // reply, even the empty line: a missing or additional one would shift the replies and fail the
  // cases after it. It also shows that a refusal leaves the connection usable.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    c->send(k.request);
    std::string kind;
    EXPECT_EQ(c->line(&kind), k.expected);
    EXPECT_EQ(kind, "object");
  }
  // The first two cases select field 1 and then field "2", a string that converts to a number. The
  // refused values 4, -1, "x" and 1.5 come later and must leave the selection at 2.
  EXPECT_EQ(app->evaluationFieldIndex(), 2);
  // The two accepted selections do not show up here either: the selected field is state beside the
  // settings, not a part of them.
  EXPECT_EQ(app->currentSettingsJson(), before);
  EXPECT_EQ(alert_test::readFile(options.settings), fileBefore);
  // Refusals are logged with the peer's text made printable.
  EXPECT_TRUE(capture.contains(LogLevel::Error, "Unable to process client's 'a\\x1b[31m\\n' message: "));
  EXPECT_TRUE(capture.contains(LogLevel::Error, "Unable to process client's 'select_evaluation_field' message: "
                                                "<unspecified file>: Invalid evaluation field received"));
}

TEST_F(JsonApi, SettingsReachTopicClientsAndTheFile) {
  useAddress("127.0.2.21");
  start();
  // The topic client has to be connected before the upload, because the first message it reads
  // below is the republished update.
  auto topic = client();
  auto c = jsonClient();

  // The raw string keeps the backslashes, so the document holds \" escapes and the zone's name
  // contains real quotes. Each output checked below must escape them again.
  const std::string document = replacedIn(alert_test::zonesDocument(), R"("name":"ring")", R"("name":"gate \"B\"")");
  const std::string file = dir + "/upload.json";
  alert_test::writeFile(file, document);
  c->command("sendfile " + file);
  EXPECT_EQ(c->line(), R"({"commandAck": {"command": "set_settings","success": true,"error_message": ""}})");

  // Republished as "ZoneTopic", in the internal form, as a zones request is answered: the saved zones.
  const std::string zones = topic->message();
  // An assertion, not an expectation, because the next step cuts off the prefix: "ZoneTopic" and
  // the tab are 10 characters, and substr(10) would throw on a shorter message.
  ASSERT_EQ(zones.rfind("ZoneTopic\t", 0), 0u) << zones;
  EXPECT_EQ(zones.substr(10), app->currentSettingsJson());
  EXPECT_NE(app->currentSettingsJson().find(R"("gate \"B\"")"), std::string::npos);

  // The file: the external document, read by jq and by npm ajv on the draft-07 schema.
  const std::string written = alert_test::readFile(options.settings);
  EXPECT_NE(written.find(R"("gate \"B\"")"), std::string::npos);
  // With -e, jq exits with 0 only if its last result is neither false nor null, so the exit status
  // carries the outcome of the comparison.
  EXPECT_EQ(alert_test::run("jq -e '.Settings.ZoneDetector.EvaluationFields | length == 2' '" + options.settings +
                            "' >/dev/null"),
            0);
  EXPECT_EQ(alert_test::ajvVerdicts(4, {options.settings}), std::vector<std::string>{"valid"});

  // get_settings gives the document back as one line of JSON.
  c->send(R"({"command":"get_settings"})");
  // This request gives two lines, the document first and the acknowledgement after it, so they
  // must be read in that order.
  std::string kind;
  const std::string settings = c->line(&kind);
  EXPECT_EQ(kind, "object");
  EXPECT_EQ(settings.find('\n'), std::string::npos);
  EXPECT_NE(settings.find(R"("EvaluationFields":[)"), std::string::npos);
  EXPECT_NE(settings.find(R"("gate \"B\"")"), std::string::npos);
  EXPECT_EQ(c->line(), R"({"commandAck": {"command": "get_settings","success": true,"error_message": ""}})");
}

TEST_F(JsonApi, RepliesGoToTheRequesterViolationsToEveryClient) {
  useAddress("127.0.2.22");
  start();
  auto a = jsonClient();
  auto b = jsonClient();
  a->send(R"({"command":"select_evaluation_field","evaluationFieldIndex":1})");
  EXPECT_EQ(a->line(), R"({"commandAck": {"command": "select_evaluation_field","success": true,"error_message": ""}})");
  // The frame below is evaluated with the field selected at that moment, so the selection has to
  // be in effect before the frame is passed in.
  ASSERT_TRUE(alert_test::eventually([&] { return app->evaluationFieldIndex() == 1; }));
  app->slot(cloud({{5, 0, 0}}));
  // One entry per zone index: 1 is a violated zone, and -1 an index without a zone. The point at
  // (5, 0, 0) lies in the zone with index 1 of field 1.
  const std::string violations = R"({"zoneViolations": {"EvaluationField": 1,"ZoneStatus": [-1,1,-1,-1]}})";
  EXPECT_EQ(a->line(), violations);
  EXPECT_EQ(b->line(), violations);  // not the settings or acknowledgements of the other client
}

TEST_F(JsonApi, OversizedRequestsAreRefused) {
  useAddress("127.0.2.23");
  start();
  auto c = jsonClient();
  const std::string before = app->currentSettingsJson();

  const std::string big = dir + "/big.json";
  // The size in the expected error is the file's: 13 characters up to the opening quote of the
  // value, 600000 of filling and 2 to close make 600015. The acknowledgement names no command
  // because the text is refused unparsed.
  alert_test::writeFile(big, "{\"Settings\":\"" + std::string(600000, 'x') + "\"}");
  c->command("sendfile " + big);
  EXPECT_EQ(c->line(), ack("", false, "The message of 600015 bytes exceeds the limit of 512000 bytes"));

  // Far beyond: the connection goes, the server stays.
  alert_test::writeFile(big, std::string(3000000, ' '));
  // The same connection is used again, so this also shows that the first refusal, moderately over
  // the limit, did not close it.
  c->command("sendfile " + big);
  EXPECT_EQ(c->line(), "closed");
  auto again = jsonClient();
  EXPECT_EQ(app->currentSettingsJson(), before);
}

TEST_F(JsonApi, SoftwareSelectionFollowsTheSettingsUnlessForced) {
  useAddress("127.0.2.24");
  start(alert_test::zonesDocument("false"));
  auto c = jsonClient();
  c->send(R"({"command":"select_evaluation_field","evaluationFieldIndex":1})");
  EXPECT_EQ(c->line(), R"({"commandAck": {"command": "select_evaluation_field","success": false,"error_message": "Can't set evaluation field via s/w API: the setting 'useSoftwareAPICommand' is disabled"}})");
  EXPECT_EQ(app->evaluationFieldIndex(), 0);

  // The client goes before the server it is connected to, and the old application must be gone
  // before another starts on the same address. The option is set before start() so that the new
  // application is created with it.
  c.reset();
  app.reset();
  options.forceSoftwareApi = true;
  // Document and request are the same as above, so the different answer can only come from the
  // forced option.
  start(alert_test::zonesDocument("false"));
  c = jsonClient();
  c->send(R"({"command":"select_evaluation_field","evaluationFieldIndex":1})");
  EXPECT_EQ(c->line(), R"({"commandAck": {"command": "select_evaluation_field","success": true,"error_message": ""}})");
}

TEST_F(JsonApi, ClientSelectsTheFieldAndReceivesViolations) {
  useAddress("127.0.2.25");
  start();
  AlertClientDelimited client(address, static_cast<int>(options.jsonPort), '\n', alert_test::limits());
  // Guards got and states, which the client's callbacks fill on another thread while the test
  // polls them.
  std::mutex mutex;
  std::vector<std::pair<int, std::vector<int>>> got;
  std::vector<bool> states;
  // Both callbacks are connected before Start(), otherwise the first change of state could pass
  // unnoticed and the wait below would time out.
  client.connectViolationsReceived([&](int field, std::vector<AlertClientDelimited::DetectionResult> r) {
    std::lock_guard<std::mutex> lock(mutex);
    got.emplace_back(field, std::vector<int>(r.begin(), r.end()));
  });
  client.connectConnectionStateChanged([&](bool up) {
    std::lock_guard<std::mutex> lock(mutex);
    states.push_back(up);
  });
  client.Start();
  ASSERT_TRUE(alert_test::eventually([&] {
    std::lock_guard<std::mutex> lock(mutex);
    // The emptiness test comes first because back() on an empty vector is undefined.
    return !states.empty() && states.back();
  }));
  client.uploadEvaluationField(1);
  // uploadEvaluationField() hands back no acknowledgement, so the test watches the server's own
  // index instead.
  ASSERT_TRUE(alert_test::eventually([&] { return app->evaluationFieldIndex() == 1; }));
  app->slot(cloud({{5, 0, 0}}));
  ASSERT_TRUE(alert_test::eventually([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return !got.empty();
  }));
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(got[0].first, 1);
    EXPECT_EQ(got[0].second, (std::vector<int>{-1, 1, -1, -1}));
  }
  // Called without holding the mutex: the state callback takes it, and a Stop() waiting for that
  // callback would otherwise deadlock. The check that follows does not poll, so the disconnection
  // must have been reported by the time Stop() returns.
  client.Stop();
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_FALSE(states.back());
}

TEST(AlertClientDelimited, SendsTheSelectionAndDropsOtherMessages) {
  LogCapture capture;
  const int port = msgtest::freePort();
  auto server = alert_test::peer({"ndjson-serve", "127.0.2.26", std::to_string(port)});
  // Wait for this line before starting the client, so that its first connection attempt finds the
  // port open.
  ASSERT_EQ(server->line(), "listening");
  // The 3 is the number of zone statuses this client accepts in a violations message; the size
  // error expected below quotes it.
  AlertClientDelimited client("127.0.2.26", port, '\n', alert_test::ZoneDetectorSettings{4, 3, 8, 1000});
  // Building a message needs no connection. The delimiter given to the constructor ends the text.
  EXPECT_EQ(client.createJsonMessage(SELECT_EVALUATION_FIELD_COMMAND, 7),
            "{\"command\":\"select_evaluation_field\",\"evaluationFieldIndex\":7}\n");
  // A command value the client does not know, with no field index, gives an empty object rather
  // than an exception.
  EXPECT_EQ(client.createJsonMessage(static_cast<AlertCommand>(5), boost::none), "{}\n");
  std::mutex mutex;
  std::vector<std::pair<int, std::vector<int>>> got;
  client.connectViolationsReceived([&](int field, std::vector<AlertClientDelimited::DetectionResult> r) {
    std::lock_guard<std::mutex> lock(mutex);
    got.emplace_back(field, std::vector<int>(r.begin(), r.end()));
  });
  std::atomic<bool> up{false};
  client.connectConnectionStateChanged([&](bool connected) { up = connected; });
  client.Start();
  ASSERT_EQ(server->line(), "accepted");
  // The peer's "accepted" only tells its own side; the client learns of the connection on its own
  // thread, so that is awaited separately before sending.
  ASSERT_TRUE(alert_test::eventually([&] { return up.load(); }));
  client.uploadEvaluationField(2);
  EXPECT_EQ(server->line(), "line " + msgtest::hex(std::string(R"({"command":"select_evaluation_field","evaluationFieldIndex":2})")));

  const std::string ackText = R"({"commandAck": {"command": "select_evaluation_field","success": true,"error_message": ""}})";
  // Six lines to drop, each for its own reason: no zoneViolations key, 2 statuses instead of 3, a
  // status of 7, a field that is no number, broken JSON and excessive nesting. The last is valid,
  // its field "3" being a string that converts.
  for (const std::string& line :
       {ackText, std::string(R"({"zoneViolations": {"EvaluationField": 1,"ZoneStatus": [1,0]}})"),
        std::string(R"({"zoneViolations": {"EvaluationField": 1,"ZoneStatus": [1,0,7]}})"),
        std::string(R"({"zoneViolations": {"EvaluationField": "x","ZoneStatus": [1,0,1]}})"), std::string("{\x1b"),
        std::string(100000, '['),
        std::string(R"({"zoneViolations": {"EvaluationField": "3","ZoneStatus": [-1,0,1]}})")})
    server->send("send " + line);
  ASSERT_TRUE(alert_test::eventually([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return !got.empty();
  }));
  {
    // The valid message came last, and the client reads in order: every line before it has been dealt with.
    std::lock_guard<std::mutex> lock(mutex);
    // Exactly one call means that none of the dropped lines reached the callback, not even in
    // part.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, 3);
    EXPECT_EQ(got[0].second, (std::vector<int>{-1, 0, 1}));
  }
  // The log entry ends with the received text on a line of its own, which lets a maintainer see
  // what the server sent.
  EXPECT_TRUE(capture.contains(LogLevel::Error, "Unable to process server data: <unspecified file>: Unrecognized "
                                                "message received - zoneViolations key not found\n" + ackText));
  EXPECT_TRUE(capture.contains(LogLevel::Error, "zone violations data size: 2 must equal configurable "
                                                "NUM_ZONES_PER_EVAL_FIELD: 3"));
  EXPECT_TRUE(capture.contains(LogLevel::Error, "zone status 7 is not -1, 0 or 1"));
  // The escape byte that was received appears as the four printable characters \x1b, so a peer
  // cannot put control characters into the log.
  EXPECT_TRUE(capture.contains(LogLevel::Error, "\n{\\x1b"));
  // The client applies the same nesting limit to what a server sends as the server does to
  // requests.
  EXPECT_TRUE(capture.contains(LogLevel::Error, "Unable to process server data: " + kTooDeep));
  client.Stop();
}
