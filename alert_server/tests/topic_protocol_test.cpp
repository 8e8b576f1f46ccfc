// The alert application over the topic protocol, with a client written in Python from the protocol's framing:
// violations of known clouds, the choice of evaluation field, settings from clients, and refused input.
#include <sys/stat.h>

#include <boost/filesystem.hpp>
#include <boost/program_options.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include "alert_server/alert_settings_converter.h"
#include "alert_server/tests/alert_test_support.h"
#include "alert_server/vigil_application.h"
#include "platform/logging_manager/log_capture.h"
#include "platform/settings_manager/settings_manager.h"

using namespace solvane;
using namespace solvane::vigil;
using alert_test::cloud;
using alert_test::TopicClient;
using boost::property_tree::ptree;
using std::chrono::milliseconds;

namespace {
const ::testing::Environment* const kHome = ::testing::AddGlobalTestEnvironment(new zone_test::TempHome);
using alert_test::AlertApp;
using alert_test::eventually;
using alert_test::internalText;
using alert_test::replacedIn;
}  // namespace

TEST_F(AlertApp, ViolationsTopicCarriesEachFrame) {
  start();
  auto c = client();
  using alert_test::P;
  // The payload is the field number followed by one result for each of four zone indices: 1 for a
  // violated zone, 0 for a clear one, -1 for an index without a zone. Field 0 has zones at 0 and
  // 2, so a point in the first gives 0,1,-1,0,-1. With two rows the height counts and with one it
  // does not: the point at height 2 misses the left zone in the first case and violates it in the
  // second.
  struct Case {
    const char* name;
    std::vector<P> points;
    std::uint64_t rows;
    unsigned char field;
    std::string payload;
  } cases[] = {
      {"inside left", {{1, 1, 0.5f}}, 2, 0, "0,1,-1,0,-1"},
      {"inside right", {{1, -1, 0}}, 2, 0, "0,0,-1,1,-1"},
      {"in both", {{1, 1, 0.5f}, {1.5f, -0.5f, 0}}, 2, 0, "0,1,-1,1,-1"},
      {"inside the exclusion zone", {{1.75f, 1.75f, 0.5f}}, 2, 0, "0,0,-1,0,-1"},
      {"above left, tested in 3-D", {{1, 1, 2}}, 2, 0, "0,0,-1,0,-1"},
      {"above left, tested in 2-D", {{1, 1, 2}}, 1, 0, "0,1,-1,0,-1"},
      {"outside every zone", {{-5, -5, 0}}, 2, 0, "0,0,-1,0,-1"},
      {"ring of the far field", {{5, 0, 0}}, 2, 1, "1,-1,1,-1,-1"},
      {"left's point in the far field", {{1, 1, 0.5f}}, 2, 1, "1,-1,0,-1,-1"},
      {"a field without zones", {{1, 1, 0.5f}}, 2, 2, "2,-1,-1,-1,-1"},
      {"no points", {}, 2, 0, "0,0,-1,0,-1"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    app->slot(cloud(k.points, k.rows), k.field);
    // Read before the next frame is fed in, so each payload is matched to its own cloud and an
    // extra or missing message would shift the following cases.
    EXPECT_EQ(c->message(), "ViolationsTopic\t" + k.payload);
  }
}

TEST_F(AlertApp, EvaluationFieldChosenOverTheTopicProtocol) {
  // Set before start, because the server begins listening there.
  useAddress("127.0.2.11");
  start();
  auto c = client();
  // Refusals are written to the error stream, so the capture has to be in place before the first
  // bad value is sent.
  msgtest::CaptureStream errors(std::cerr);
  const auto frame = cloud({{1, 1, 0.5f}, {5, 0, 0}});

  // Called without a field, slot evaluates the one currently selected, which is 0 at the start.
  // The frame holds one point for each field's zones, so the result shows which field was used.
  app->slot(frame);
  EXPECT_EQ(c->message(), "ViolationsTopic\t0,1,-1,0,-1");

  c->send("EvaluationFieldToUse", "1");
  // The message is handled asynchronously, so the test polls. Feeding the frame straight after the
  // send could still use the old field.
  ASSERT_TRUE(eventually([&] { return app->evaluationFieldIndex() == 1; }));
  app->slot(frame);
  EXPECT_EQ(c->message(), "ViolationsTopic\t1,-1,1,-1,-1");

  // Refused: out of range, not a number, beyond an int. Each is one line; the field stays.
  int refusals = 0;
  // 4 is the first index past the four fields, and the long number does not fit an int. The empty
  // payload has no digits at all.
  for (const char* bad : {"4", "-1", "x", "99999999999", ""}) {
    c->send("EvaluationFieldToUse", bad);
    ++refusals;
    // The line is the same for each bad value, so the wait is for the running total. Waiting for a
    // single occurrence would succeed at once from the second value on.
    ASSERT_TRUE(errors.waitFor("Invalid evaluation field received\n", static_cast<std::size_t>(refusals))) << bad;
  }
  EXPECT_EQ(app->evaluationFieldIndex(), 1);

  // Read as std::stoi reads: leading blanks, digits up to the first other character.
  c->send("EvaluationFieldToUse", " 0x");
  ASSERT_TRUE(eventually([&] { return app->evaluationFieldIndex() == 0; }));
  app->slot(frame);
  EXPECT_EQ(c->message(), "ViolationsTopic\t0,1,-1,0,-1");
}

TEST_F(AlertApp, ZoneTopicFromAClientReplacesTheConfigurationAndTheFile) {
  useAddress("127.0.2.12");
  start();
  auto both = clients(2);
  auto& a = both[0];
  auto& b = both[1];

  a->send("RequestZones");
  const std::string zones = a->message();
  // Fatal, because the JSON is cut out below at offset 10, the length of the topic name and its
  // tab.
  ASSERT_EQ(zones.rfind("ZoneTopic\t", 0), 0u) << zones;
  EXPECT_EQ(b->message(), zones);  // the answer goes to every client
  ptree sent;
  std::istringstream in(zones.substr(10));
  boost::property_tree::read_json(in, sent);
  // The topic carries repeated children, not arrays, so the path can run through "EvaluationField"
  // and "Zone" directly; each step takes the first child of that name.
  EXPECT_EQ(sent.get<std::string>("Settings.ZoneDetector.EvaluationField.Zone.name"), "left");

  // A client has to send the topic form, so the external test document is changed first and then
  // converted.
  const std::string update =
      internalText(replacedIn(alert_test::zonesDocument(), R"("name":"left")", R"("name":"door")"));
  a->send("ZoneTopic", update);
  ASSERT_TRUE(eventually([&] { return app->currentSettingsJson().find("\"door\"") != std::string::npos; }));

  // Not echoed: the next message of each client answers its own request.
  a->send("RequestAPIVersion");
  b->send("RequestAPIVersion");
  EXPECT_EQ(a->message(), "APIVersionTopic\t2.0");
  EXPECT_EQ(b->message(), "APIVersionTopic\t2.0");

  // The file holds the external document, written whole (no temporary file stays) and read by jq and ajv.
  const std::string file = alert_test::readFile(options.settings);
  EXPECT_NE(file.find("\"EvaluationFields\""), std::string::npos);
  EXPECT_NE(file.find("\"door\""), std::string::npos);
  std::size_t entries = 0;
  for (auto it = boost::filesystem::directory_iterator(dir); it != boost::filesystem::directory_iterator(); ++it)
    ++entries;
  // One entry is the settings file itself. A temporary file left behind would make it two.
  EXPECT_EQ(entries, 1u);
  // With -e, jq's exit status reflects the result: 0 for true, not 0 for false or null. This
  // proves the array form and the name with a reader other than our own.
  EXPECT_EQ(alert_test::run("jq -e '.Settings.ZoneDetector.EvaluationFields[0].Zones[0].name == \"door\"' '" +
                            options.settings + "' >/dev/null"),
            0);
  EXPECT_EQ(alert_test::ajvVerdicts(4, {options.settings}), std::vector<std::string>{"valid"});
}

TEST_F(AlertApp, MalformedTopicInputChangesNothing) {
  useAddress("127.0.2.13");
  start();
  auto both = clients(2);
  auto& c = both[0];
  auto& other = both[1];
  const std::string before = app->currentSettingsJson();
  const std::string fileBefore = alert_test::readFile(options.settings);
  msgtest::CaptureStream errors(std::cerr);

  const std::string good = internalText(alert_test::zonesDocument());
  // The cases fail at different stages, which the expected line shows. Zone index 100 passes the
  // validator, whose limit is 127, but the detector has four zones and refuses it with its own
  // message. Lines that end in a newline are complete; the others are just the fixed start.
  struct Case {
    const char* name;
    std::string topic, payload, line;
  } cases[] = {
      {"not JSON", "ZoneTopic", "{\"Settings\":", "Invalid settings received. <unspecified file>(1): "},
      {"no settings", "ZoneTopic", "{\"a\":\"1\"}", "Invalid settings received. "},
      {"sensitivity 11", "ZoneTopic", replacedIn(good, R"("sensitivity":"10")", R"("sensitivity":"11")"),
       "Invalid settings received. \"11\" is not within range. Value must be between 1 and 10\n"},
      {"field 7 of 4", "ZoneTopic", replacedIn(good, R"("name":"far","index":"1")", R"("name":"far","index":"7")"),
       "Invalid settings received. \"7\" is not within range. Value must be between 0 and 3\n"},
      {"zone without shape", "ZoneTopic", replacedIn(good, R"("shape":"sector",)", ""),
       "Invalid settings received. "},
      {"a zone the detector refuses", "ZoneTopic",
       replacedIn(good, R"("name":"right","index":"2")", R"("name":"right","index":"100")"),
       "Unable to process 'ZoneTopic' message: Zone index 100 is outside the 4 zones of evaluation field 0\n"},
      {"too long", "ZoneTopic", std::string(600000, ' '),
       "Invalid settings received. The message of 600000 bytes exceeds the limit of 512000 bytes\n"},
      {"topic in other case", "zonetopic", good, "Unrecognized message received\n"},
      // Refused before the JSON reader, which recurses once per level and would overflow its stack.
      {"100 000 nested arrays", "ZoneTopic", "{\"Settings\":" + std::string(100000, '['),
       "Invalid settings received. <unspecified file>(1): objects and arrays nested deeper than 64 levels\n"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Some expected texts are the start of lines from earlier cases. "Invalid settings received. "
    // has already occurred once when the second case begins, so that case must wait for the second
    // occurrence.
    const std::size_t seen = errors.count(k.line);
    c->send(k.topic, k.payload);
    ASSERT_TRUE(errors.waitFor(k.line, seen + 1)) << errors.text();
    EXPECT_TRUE(c->sync());  // the connection carries on
    // The version reply that sync provokes goes to both clients and has to be read here. It also
    // shows that the refused settings were not passed on: they would have arrived first.
    EXPECT_EQ(other->message(), "APIVersionTopic\t2.0");
  }
  EXPECT_EQ(app->currentSettingsJson(), before);
  EXPECT_EQ(alert_test::readFile(options.settings), fileBefore);

  // A unit longer than any request ends that connection only.
  c->command("sendhex ffffffff");
  // The first client is finished after this, so the server's health is checked through the other
  // one.
  EXPECT_EQ(c->next(), "closed");
  EXPECT_TRUE(other->sync());
  EXPECT_EQ(app->currentSettingsJson(), before);
}

TEST_F(AlertApp, MissingSettingsFileLeavesTheDetectorEmptyAndTheJsonApiClosed) {
  useAddress("127.0.2.14");
  // Created before start, since the error is logged while the application comes up.
  LogCapture capture;
  start("");
  EXPECT_TRUE(capture.contains(LogLevel::Error, "Unable to load settings from '" + options.settings + "' : "));
  auto c = client();
  c->send("RequestZones");
  EXPECT_EQ(c->message(), "ZoneTopic\t" + app->currentSettingsJson());
  EXPECT_EQ(app->currentSettingsJson().find("EvaluationField\""), std::string::npos);

  boost::asio::io_context io;
  boost::asio::ip::tcp::socket s(io);
  boost::system::error_code ec;
  // The overload with an error code does not throw, so the reason can be compared: a refused
  // connection means that nothing listens on that port.
  s.connect({boost::asio::ip::make_address(address), static_cast<unsigned short>(options.jsonPort)}, ec);
  EXPECT_EQ(ec, boost::asio::error::connection_refused);

  // A configuration from a topic client loads and writes the file.
  c->send("ZoneTopic", internalText(alert_test::zonesDocument()));
  // Waiting for the file to exist is enough before reading it only because it is written whole
  // under a temporary name. A file written in place could be seen half filled.
  ASSERT_TRUE(eventually([&] { return boost::filesystem::exists(options.settings); }));
  EXPECT_NE(alert_test::readFile(options.settings).find("\"ring\""), std::string::npos);
}

TEST_F(AlertApp, LegacySettingsFileIsMigratedAndRewritten) {
  useAddress("127.0.2.15");
  start(replacedIn(alert_test::zonesDocument(), R"("ZoneDetector":{"version":"2.0")",
                   R"("ZoneDetector2D":{"version":"1.0")"));
  EXPECT_NE(app->currentSettingsJson().find("\"ring\""), std::string::npos);
  auto c = client();
  c->send("ZoneTopic", internalText(replacedIn(alert_test::zonesDocument(), R"("name":"ring")", R"("name":"arc")")));
  // The file was there from the start, so the test waits for the new name in its content and not
  // for its existence.
  ASSERT_TRUE(eventually([&] { return alert_test::readFile(options.settings).find("\"arc\"") != std::string::npos; }));
  const std::string file = alert_test::readFile(options.settings);
  EXPECT_EQ(file.find("ZoneDetector2D"), std::string::npos);
  EXPECT_NE(file.find("\"ZoneDetector\""), std::string::npos);
}

// Settings that cannot be saved are refused: a restart would bring back the zones they were to replace.
TEST_F(AlertApp, UnwritableSettingsFileIsReportedAndTheUpdateIsRefused) {
  useAddress("127.0.2.16");
  // An ordinary file stands where the path needs a directory. That fails for any user, whereas a
  // directory with its write permission removed would not stop a test run as root.
  alert_test::writeFile(dir + "/not-a-directory", "");
  options.settings = dir + "/not-a-directory/zones.json";
  LogCapture capture;
  start("");
  const std::string before = app->currentSettingsJson();
  auto c = client();
  c->send("ZoneTopic", internalText(alert_test::zonesDocument()));
  ASSERT_TRUE(eventually([&] {
    return capture.contains(LogLevel::Error, "Unable to save settings to '" + options.settings + "' : Cannot create a "
                                             "temporary file for " + options.settings + ": Not a directory");
  }));
  EXPECT_EQ(app->currentSettingsJson(), before);
}

TEST_F(AlertApp, EvaluationFieldSelectionRules) {
  useAddress("127.0.2.17");
  LogCapture capture;
  start();  // the settings give the choice to the software API
  auto c = client();
  const auto frame = cloud({{5, 0, 0}});
  EXPECT_TRUE(app->isTriggerZoneActiveHigh());

  // The second argument tells whether the request comes from the hardware inputs. The same index
  // is refused as a hardware choice here and accepted as a software one a few lines later.
  EXPECT_FALSE(app->setEvaluationFieldIndex(1, true));
  EXPECT_TRUE(capture.contains(LogLevel::Warn,
                               "Can't set evaluation field index via h/w when setting 'useSoftwareAPICommand' is enabled"));
  app->slot(frame);
  EXPECT_EQ(c->message(), "ViolationsTopic\t0,0,-1,0,-1");
  EXPECT_TRUE(app->setEvaluationFieldIndex(1, false));
  app->slot(frame);
  EXPECT_EQ(c->message(), "ViolationsTopic\t1,-1,1,-1,-1");

  // A field the model does not have: refused on every path; frames for it are reported not evaluated.
  EXPECT_FALSE(app->setEvaluationFieldIndex(4, false));
  app->slot(frame, 9);
  EXPECT_EQ(c->message(), "ViolationsTopic\t9,-1,-1,-1,-1");
  // A second frame for the same bad field: it is published like the first but must not be logged
  // again, or a sensor would fill the log at its frame rate.
  app->slot(frame, 9);
  EXPECT_EQ(c->message(), "ViolationsTopic\t9,-1,-1,-1,-1");
  // A field passed along with a frame applies to that frame alone and leaves the selection as it
  // was.
  EXPECT_EQ(app->evaluationFieldIndex(), 1);
  std::size_t warnings = 0;
  for (const auto& r : capture.records())
    if (r.text.find("Frames for evaluation field 9 are not evaluated") != std::string::npos) ++warnings;
  EXPECT_EQ(warnings, 1u);

  // Hardware selection with the choice left to the inputs.
  app.reset();
  c.reset();
  start(alert_test::zonesDocument("false"));
  EXPECT_TRUE(app->setEvaluationFieldIndex(1, true));
  EXPECT_EQ(app->evaluationFieldIndex(), 1);
}

TEST_F(AlertApp, FramesArePublishedBeforeTheDetectionSubscribersRun) {
  useAddress("127.0.2.18");
  start();
  auto c = client();
  std::vector<std::pair<int, std::vector<int>>> seen;
  app->connectToZoneDetection([&](unsigned char field, std::vector<VigilApplication::DetectionResult> results) {
    seen.emplace_back(field, std::vector<int>(results.begin(), results.end()));
  });
  app->slot(cloud({{1, -1, 0}}), 0);
  // Checked without waiting: the subscriber has run by the time slot returns. The results are the
  // published payload without its leading field number.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, 0);
  EXPECT_EQ(seen[0].second, (std::vector<int>{0, -1, 1, -1}));
  EXPECT_EQ(c->message(), "ViolationsTopic\t0,0,-1,1,-1");

  // Atomic because the sensor requests arrive over the connection and are handled outside the
  // test's own flow, while the test polls the counters.
  std::atomic<int> connects{0}, disconnects{0};
  app->connectToSensorConnect([&] { ++connects; });
  app->connectToSensorDisconnect([&] { ++disconnects; });
  c->send("Connect");
  c->send("Disconnect");
  c->send("Connect", "ignored");
  // The payload of the last "Connect" makes no difference, so two connects are counted and not
  // one.
  EXPECT_TRUE(eventually([&] { return connects == 2 && disconnects == 1; }));
}

TEST_F(AlertApp, ListensOnLoopbackUnlessTold) {
  // Takes the default from a fresh Options object, so the test covers what a user gets without
  // giving an address.
  options.listenAddress = Options().listenAddress;
  address = "127.0.0.1";
  start();
  EXPECT_EQ(options.listenAddress, "127.0.0.1");
  auto c = client();  // on 127.0.0.1
  for (unsigned port : {options.arventaPort, options.jsonPort}) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket s(io);
    boost::system::error_code ec;
    // The target is a second loopback address of the same machine. A server listening on all
    // interfaces would accept here, so the refusal shows that it is bound to one address.
    s.connect({boost::asio::ip::make_address("127.0.2.19"), static_cast<unsigned short>(port)}, ec);
    EXPECT_EQ(ec, boost::asio::error::connection_refused) << port;
  }
}

TEST(OptionsParser, BindsTheOptionsToTheirFields) {
  // The values present when the parser is made become the defaults, which is why the help text
  // shows 4000.
  Options options{4000, 4001, "zones.json", false, "127.0.0.1"};
  OptionsParser parser(options);
  std::ostringstream help;
  help << parser.desc();
  EXPECT_NE(help.str().find("--arventa-port arg (=4000)"), std::string::npos) << help.str();
  EXPECT_NE(help.str().find("Port to use for Arventa JSON API socket."), std::string::npos);

  const char* argv[] = {"alert", "-s", "other.json", "--json-port", "5001", "--listen-address", "::1"};
  boost::program_options::variables_map vm;
  // The count of 7 includes the program name, which the parser skips. Storing only fills the map;
  // the bound fields get their values in notify, so the checks have to follow it.
  boost::program_options::store(boost::program_options::parse_command_line(7, argv, parser.desc()), vm);
  boost::program_options::notify(vm);
  parser.validate(vm);
  EXPECT_EQ(options.settings, "other.json");
  EXPECT_EQ(options.jsonPort, 5001u);
  // Not given on the command line, so the initial value has to survive notify.
  EXPECT_EQ(options.arventaPort, 4000u);
  EXPECT_EQ(options.listenAddress, "::1");
}
