// Settings files that the previous version (3a64c1d) saved for uploads it acknowledged and that today's upload
// checks refuse: the host starts from each, mended, serves on both APIs and monitors, and logs one line per change
// naming the value and what was done with it. The files are written here by hand as that version's writer saved
// them: compact JSON of the upload's own texts, "EvaluationFields" before "ExclusionZones", no exclusion zones as "".
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include "alert_server/alert_messages.h"
#include "alert_server/host/tests/host_test_support.h"
#include "alert_server/tests/alert_test_support.h"
#include "alert_server/vigil_application.h"
#include "platform/logging_manager/log_capture.h"
#include "platform/settings_manager/settings_translators.h"

// A namespace of its own: the program's sources are compiled in batches (unity build).
namespace earlier_files {

using host_test::Wire;

// The zones of host_test::kZones as 3a64c1d's host saved them from a JSON API upload. Field 0 "path": "east"
// (polygon) in slot 0, "empty" (rectangle) in slot 1; field 1 "all": "lane" (rectangle x in [-6, 6], y in
// [2.3, 3.7], centred on (0, 3)) in slot 0. Heights -1.2 to -0.2.
const std::string kSaved =
    R"({"Settings":{"ZoneDetector":{"version":"2.0","debounceTimeMs":"0","sensitivity":"8","triggerActiveLevel":"high",)"
    R"("useSoftwareAPICommand":"true","EvaluationFields":[{"name":"path","index":"0","Zones":[{"name":"east","index":"0",)"
    R"("shape":"polygon","zMin":"-1.2","zMax":"-0.2","Polygon":{"Points":[{"x":"3","y":"2.3"},{"x":"3","y":"3.7"},)"
    R"({"x":"5.6","y":"3.7"},{"x":"5.6","y":"2.3"}]}},{"name":"empty","index":"1","shape":"rectangle","zMin":"-1.2",)"
    R"("zMax":"-0.2","Rectangle":{"rotation":"0","Points":[{"x":"-2","y":"-6"},{"x":"2","y":"-4"}]}}]},{"name":"all",)"
    R"("index":"1","Zones":[{"name":"lane","index":"0","shape":"rectangle","zMin":"-1.2","zMax":"-0.2","Rectangle":)"
    R"({"rotation":"0","Points":[{"x":"-6","y":"2.3"},{"x":"6","y":"3.7"}]}}]}],"ExclusionZones":""}}})";

// The same zones as 3a64c1d's host saved them from a topic upload in the form the viewer's alert page sends (the
// zone library's save order: the shape's node before the heights, values as single precision texts), with the
// zone "empty" given the index "01" beside "east" of index "1".
const std::string kSavedFromTopic =
    R"({"Settings":{"ZoneDetector":{"version":"2.0","debounceTimeMs":"0","sensitivity":"8","triggerActiveLevel":"high",)"
    R"("useSoftwareAPICommand":"true","EvaluationFields":[{"name":"path","index":"0","Zones":[{"name":"east","index":"1",)"
    R"("shape":"polygon","Polygon":{"Points":[{"x":"3","y":"2.3"},{"x":"3","y":"3.7"},{"x":"5.6","y":"3.7"},)"
    R"({"x":"5.6","y":"2.3"}]},"zMin":"-1.2","zMax":"-0.2"},{"name":"empty","index":"01","shape":"rectangle",)"
    R"("Rectangle":{"rotation":"0","Points":[{"x":"-2","y":"-6"},{"x":"2","y":"-4"}]},"zMin":"-1.2","zMax":"-0.2"}]},)"
    R"({"name":"all","index":"1","Zones":[{"name":"lane","index":"0","shape":"rectangle","Rectangle":{"rotation":"0",)"
    R"("Points":[{"x":"-6","y":"2.3"},{"x":"6","y":"3.7"}]},"zMin":"-1.2","zMax":"-0.2"}]}],"ExclusionZones":""}}})";

std::string savedReplaced(const std::string& from, const std::string& to, std::string text = kSaved) {
  const auto pos = text.find(from);
  EXPECT_NE(pos, std::string::npos) << from;
  if (pos != std::string::npos) text.replace(pos, from.size(), to);
  return text;
}

// The objects, comma-separated.
std::string joined(const std::vector<std::string>& objects) {
  std::string list;
  for (const auto& o : objects) list += (list.empty() ? "" : ",") + o;
  return list;
}

// kSaved with these exclusion zones, as that writer saved them.
std::string savedWithExclusions(const std::vector<std::string>& zones, const std::string& text = kSaved) {
  return savedReplaced(R"("ExclusionZones":"")", R"("ExclusionZones":[)" + joined(zones) + "]", text);
}

std::string pillar(const std::string& name, const std::string& zMin = "-1", const std::string& zMax = "1") {
  return R"({"name":")" + name + R"(","shape":"sector","zMin":")" + zMin + R"(","zMax":")" + zMax +
         R"(","Sector":{"minAngle":"0","maxAngle":"1","radius":"0.5"}})";
}

// A zone of a field, as that writer saved it.
std::string fieldZone(const std::string& name, const std::string& index, const std::string& zMax = "1") {
  return R"({"name":")" + name + R"(","index":")" + index + R"(","shape":"sector","zMin":"-1","zMax":")" + zMax +
         R"(","Sector":{"minAngle":"0","maxAngle":"1","radius":"0.5"}})";
}

std::string zonesList(const std::vector<std::string>& zones) { return R"("Zones":[)" + joined(zones) + "]"; }

std::string pillars(int n) {
  std::vector<std::string> zones;
  for (int i = 0; i < n; ++i) zones.push_back(pillar("pillar " + std::to_string(i)));
  return savedWithExclusions(zones);
}

std::string setAside(int first, int last) {
  std::string lines;
  for (int i = first; i <= last; ++i)
    lines += "exclusion zone \"pillar " + std::to_string(i) + "\" set aside: the sensor model has room for 8 exclusion "
             "zones\n";
  return lines;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

struct EarlierFile {
  const char* kind;
  std::string model;
  std::string text;
  std::string logged;                   // the changes, one a line, after "Settings file '<path>': "
  std::vector<std::string> served;      // parts of the JSON API's served form
  std::vector<std::string> notServed;
  unsigned laneField;                   // the field that holds "lane" (in slot 0)
};

// The rotation of "lane" in the JSON API's served form.
double servedRotationOfLane(const std::string& served) {
  boost::property_tree::ptree tree;
  std::istringstream in(served);
  boost::property_tree::read_json(in, tree);
  for (const auto& field : tree.get_child("Settings.ZoneDetector.EvaluationFields"))
    for (const auto& zone : field.second.get_child("Zones"))
      if (zone.second.get<std::string>("name") == "lane") return zone.second.get<double>("Rectangle.rotation");
  ADD_FAILURE() << "no lane in " << served;
  return 0;
}

struct EarlierFiles : ::testing::Test {
  std::string dir = zone_test::TempHome::home + "/" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name();
  void SetUp() override { boost::filesystem::create_directories(dir); }
};

}  // namespace earlier_files

using earlier_files::EarlierFiles;

// The kinds of file: one per kind of value that 3a64c1d's checks took and today's refuse. A repeated index keeps
// the later entry, as the zone library filled the slot; a value single precision cannot hold is clamped to the
// largest single precision number of its sign, a rotation replaced by the angle it turned the rectangle by; exclusion
// zones beyond a model's room are set aside. Each change is logged once, naming the value; a file today's checks
// take logs nothing. The host then serves both APIs and reports violations of the zones it kept on both, an
// upload of the file as it stands is still refused, and the served form uploads again unchanged on both APIs.
TEST_F(EarlierFiles, TheHostStartsFromEachKindAnEarlierVersionSavedAndSaysWhatItChanged) {
  const std::string clamped = "is beyond single precision: clamped to \"3.4028235e+38\"";
  const auto defaulted = [](const std::string& value) {
    return "is beyond double precision: replaced by \"" + value + "\", the value earlier versions loaded for it";
  };
  const std::string kEastHeights = R"("zMin":"-1.2","zMax":"-0.2")";  // the first zone's, "east"
  using namespace earlier_files;  // NOLINT: the helpers above
  const EarlierFile files[] = {
      {"a file today's checks take", "Crest Span", kSaved, "", {R"("name":"east","index":"0")"}, {}, 1},
      {"zone indexes \"1\" and \"01\" (JSON API)", "Crest Span",
       savedReplaced(R"("name":"empty","index":"1")", R"("name":"empty","index":"01")",
                savedReplaced(R"("name":"east","index":"0")", R"("name":"east","index":"1")")),
       "zone \"east\" of index \"1\" in evaluation field \"path\" set aside: the later zone \"empty\" of index \"01\" "
       "takes the same slot, as earlier versions loaded it\n",
       {R"("name":"empty","index":"1")"}, {R"("name":"east")"}, 1},
      {"zone indexes \"1\" and \"01\" (topic API, the viewer's form)", "Crest Span", kSavedFromTopic,
       "zone \"east\" of index \"1\" in evaluation field \"path\" set aside: the later zone \"empty\" of index \"01\" "
       "takes the same slot, as earlier versions loaded it\n",
       {R"("name":"empty","index":"1")"}, {R"("name":"east")"}, 1},
      {"zone indexes \"0\" and \"-0\"", "Crest Span",
       savedReplaced(R"("name":"empty","index":"1")", R"("name":"empty","index":"-0")"),
       "zone \"east\" of index \"0\" in evaluation field \"path\" set aside: the later zone \"empty\" of index \"-0\" "
       "takes the same slot, as earlier versions loaded it\n",
       {R"("name":"empty","index":"0")"}, {R"("name":"east")"}, 1},
      {"zone indexes \"2\" and \"+2\"", "Crest Span",
       savedReplaced(R"("name":"empty","index":"1")", R"("name":"empty","index":"+2")",
                savedReplaced(R"("name":"east","index":"0")", R"("name":"east","index":"2")")),
       "zone \"east\" of index \"2\" in evaluation field \"path\" set aside: the later zone \"empty\" of index \"+2\" "
       "takes the same slot, as earlier versions loaded it\n",
       {R"("name":"empty","index":"2")"}, {R"("name":"east")"}, 1},
      {"field indexes \"0\" and \"+0\"", "Crest Span",
       savedReplaced(R"("name":"all","index":"1")", R"("name":"all","index":"+0")"),
       "evaluation field \"path\" of index \"0\" set aside: the later evaluation field \"all\" of index \"+0\" takes "
       "the same slot, as earlier versions loaded it\n",
       {R"("name":"all","index":"0")"}, {R"("name":"path")", R"("name":"east")"}, 0},
      {"a polygon's x of 1e39", "Crest Span", savedReplaced(R"({"x":"3","y":"2.3"})", R"({"x":"1e39","y":"2.3"})"),
       "zone \"east\" in evaluation field \"path\": polygon point 1's x \"1e39\" " + clamped + "\n",
       {R"("Points":[{"x":"3.4028235e+38","y":"2.3"})"}, {}, 1},
      {"a zMax of 3.5e38", "Crest Span",
       savedReplaced(R"("name":"east","index":"0","shape":"polygon","zMin":"-1.2","zMax":"-0.2")",
                R"("name":"east","index":"0","shape":"polygon","zMin":"-1.2","zMax":"3.5e38")"),
       "zone \"east\" in evaluation field \"path\": zMax \"3.5e38\" " + clamped + "\n",
       {R"("zMin":"-1.2","zMax":"3.4028235e+38")"}, {}, 1},
      {"a rectangle corner of 3.4028236e38", "Crest Span",
       savedReplaced(R"({"x":"2","y":"-4"})", R"({"x":"3.4028236e38","y":"-4"})"),
       "zone \"empty\" in evaluation field \"path\": rectangle corner 2's x \"3.4028236e38\" " + clamped + "\n",
       {R"({"x":"3.4028235e+38","y":"-4"})"}, {}, 1},
      {"a rotation of 1e39", "Crest Span",
       savedReplaced(R"("rotation":"0","Points":[{"x":"-6")", R"("rotation":"1e39","Points":[{"x":"-6")"),
       "zone \"lane\" in evaluation field \"all\": rectangle rotation \"1e39\" is beyond single precision: replaced by "
       "\"<rotation>\", the angle it turned the rectangle by\n",
       {}, {}, 1},
      {"an exclusion zone's zMin of -1e39", "Crest Span", savedWithExclusions({pillar("pillar", "-1e39")}),
       "exclusion zone \"pillar\": zMin \"-1e39\" is beyond single precision: clamped to \"-3.4028235e+38\"\n",
       {R"("name":"pillar")", R"("zMin":"-3.4028235e+38")"}, {}, 1},
      {"a Fjord with 9 exclusion zones", "Fjord", pillars(9), setAside(8, 8), {R"("name":"pillar 7")"},
       {R"("name":"pillar 8")"}, 1},
      {"a Fjord with 20 exclusion zones", "Fjord", pillars(20), setAside(8, 19), {R"("name":"pillar 7")"},
       {R"("name":"pillar 8")", R"("name":"pillar 19")"}, 1},
      // Heights past double precision ran as the load's defaults, 0 and 20.
      {"heights of 1e400 and -1e400", "Crest Span",
       savedReplaced(kEastHeights, R"("zMin":"1e400","zMax":"-1e400")"),
       "zone \"east\" in evaluation field \"path\": zMin \"1e400\" " + defaulted("0") + "\n"
       "zone \"east\" in evaluation field \"path\": zMax \"-1e400\" " + defaulted("20") + "\n",
       {R"("y":"2.3"}]},"zMin":"0","zMax":"20"})"}, {}, 1},
      {"an exclusion zone's zMax of 1e999", "Crest Span", savedWithExclusions({pillar("pillar", "-1", "1e999")}),
       "exclusion zone \"pillar\": zMax \"1e999\" " + defaulted("20") + "\n",
       {R"("name":"pillar")", R"("zMin":"-1","zMax":"20")"}, {}, 1},
      // A member named twice: the load reads the first, the checks read both.
      {"a zMin and a polygon's x named twice", "Crest Span",
       savedReplaced(R"({"x":"3","y":"2.3"})", R"({"x":"3","x":"1e39","y":"2.3"})",
                     savedReplaced(kEastHeights, R"("zMin":"-1.2","zMin":"1e39","zMax":"-0.2")")),
       "zone \"east\" in evaluation field \"path\": zMin \"1e39\" " + clamped + "\n"
       "zone \"east\" in evaluation field \"path\": polygon point 1's x \"1e39\" " + clamped + "\n",
       {R"("Points":[{"x":"3","y":"2.3"})", R"("y":"2.3"}]},"zMin":"-1.2","zMax":"-0.2"})"}, {"3.4028235e+38"}, 1},
      // A list named twice: the load reads the first, the checks read both, and the start mends both.
      {"a field holding \"Zones\" twice, the second with indexes \"1\" and \"01\"", "Crest Span",
       savedReplaced(R"(]},{"name":"all",)",
                     "]," + zonesList({fieldZone("spare", "1"), fieldZone("spare 2", "01")}) + R"(},{"name":"all",)"),
       "zone \"spare\" of index \"1\" in evaluation field \"path\" (\"Zones\" list 2) set aside: the later zone "
       "\"spare 2\" of index \"01\" takes the same slot, as earlier versions loaded it\n",
       {R"("name":"east","index":"0")", R"("name":"empty","index":"1")"}, {R"("name":"spare)"}, 1},
      {"\"EvaluationFields\" and \"ExclusionZones\" twice", "Crest Span",
       savedReplaced(R"("ExclusionZones":"")",
                     R"("ExclusionZones":"","EvaluationFields":[{"name":"spare","index":"1",)" +
                         zonesList({fieldZone("a", "0")}) + R"(},{"name":"spare 2","index":"01",)" +
                         zonesList({fieldZone("b", "0", "1e39")}) + R"(}],"ExclusionZones":[)" + pillar("post", "-1e39") +
                         "]"),
       "exclusion zone \"post\" (\"ExclusionZones\" list 2): zMin \"-1e39\" is beyond single precision: clamped to "
       "\"-3.4028235e+38\"\n"
       "evaluation field \"spare\" of index \"1\" (\"EvaluationFields\" list 2) set aside: the later evaluation field "
       "\"spare 2\" of index \"01\" takes the same slot, as earlier versions loaded it\n"
       "zone \"b\" in evaluation field \"spare 2\" (\"EvaluationFields\" list 2): zMax \"1e39\" " + clamped + "\n",
       {R"("name":"east","index":"0")", R"("name":"lane","index":"0")"}, {R"("name":"spare)", R"("name":"post")"}, 1},
      // Several kinds at once on a Fjord: the zones set aside are not mended.
      {"three zones of index 1, ten exclusion zones, values past both precisions", "Fjord",
       savedWithExclusions(
           {pillar("pillar 0"), pillar("pillar 1"), pillar("pillar 2"), pillar("pillar 3", "-1e400"), pillar("pillar 4"),
            pillar("pillar 5"), pillar("pillar 6"), pillar("pillar 7"), pillar("pillar 8", "1e39"),
            pillar("pillar 9", "-1e400")},
           savedReplaced(
               R"({"x":"2","y":"-4"})", R"({"x":"1e39","y":"-4"})",
               savedReplaced(R"({"name":"empty","index":"1")",
                             R"({"name":"mid","index":"01","shape":"sector","zMin":"1e39","Sector":{"minAngle":"0",)"
                             R"("maxAngle":"1","radius":"2"}},{"name":"empty","index":"+1")",
                             savedReplaced(R"("name":"east","index":"0","shape":"polygon","zMin":"-1.2","zMax":"-0.2")",
                                           R"("name":"east","index":"1","shape":"polygon","zMin":"-1.2","zMax":"1e400")")))),
       setAside(8, 9) + "exclusion zone \"pillar 3\": zMin \"-1e400\" " + defaulted("0") + "\n" +
           "zone \"east\" of index \"1\" in evaluation field \"path\" set aside: the later zone \"empty\" of index "
           "\"+1\" takes the same slot, as earlier versions loaded it\n"
           "zone \"mid\" of index \"01\" in evaluation field \"path\" set aside: the later zone \"empty\" of index "
           "\"+1\" takes the same slot, as earlier versions loaded it\n"
           "zone \"empty\" in evaluation field \"path\": rectangle corner 2's x \"1e39\" " + clamped + "\n",
       {R"("name":"empty","index":"1")", R"("name":"pillar 3","shape":"sector")", R"("zMin":"0","zMax":"1")",
        R"({"x":"3.4028235e+38","y":"-4"})"},
       {R"("name":"east")", R"("name":"mid")", R"("name":"pillar 8")"}, 1},
  };
  int n = 0;
  for (const auto& f : files) {
    SCOPED_TRACE(f.kind);
    const std::string file = dir + "/zones-" + std::to_string(n++) + ".json";
    alert_test::writeFile(file, f.text);
    solvane::host::HostOptions o;
    o.model = f.model;
    o.alert.settings = file;
    o.alert.arventaPort = static_cast<unsigned>(msgtest::freePort());
    o.alert.jsonPort = static_cast<unsigned>(msgtest::freePort());

    LogCapture log;
    std::unique_ptr<solvane::host::AlertServerHost> host;
    try {
      host = std::make_unique<solvane::host::AlertServerHost>(o);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "Not started: " << e.what();
      continue;
    }

    // Served on both APIs: the JSON API's form, and the topic API's.
    Wire json(o.alert.jsonPort), topic(o.alert.arventaPort);
    json.send("{\"command\":\"get_settings\"}\n");
    const std::string served = json.line();
    EXPECT_EQ(json.line(), host_test::kGetSettingsAck);
    topic.send(Wire::message("RequestZones"));
    const std::string topicForm = topic.payloadOf("ZoneTopic");
    EXPECT_EQ(topicForm, host->application().currentSettingsJson());
    for (const auto& part : f.served) EXPECT_NE(served.find(part), std::string::npos) << part << " in " << served;
    for (const auto& part : f.notServed) EXPECT_EQ(served.find(part), std::string::npos) << part << " in " << served;

    // The log: one line per change, naming the file, the value and what was done with it.
    std::string expected = f.logged;
    if (std::string(f.kind) == "a rotation of 1e39") {
      // The angle the rectangle was turned by: -1e39 * pi / 180 radians, as that version turned it.
      const double rotation = servedRotationOfLane(served);
      const double turned = -1e39 * 3.14159265358979323846 / 180.0;
      EXPECT_LE(std::fabs(rotation), 180.0);
      EXPECT_NEAR(std::cos(-rotation * 3.14159265358979323846 / 180.0), std::cos(turned), 1e-9);
      EXPECT_NEAR(std::sin(-rotation * 3.14159265358979323846 / 180.0), std::sin(turned), 1e-9);
      expected = alert_test::replacedIn(expected, "<rotation>", solvane::settings_detail::formatDouble(rotation));
    }
    std::vector<std::string> changes;
    const std::string prefix = "Settings file '" + file + "': ";
    for (const auto& r : log.records()) {
      if (r.text.rfind(prefix, 0) != 0) continue;
      EXPECT_EQ(r.level, LogLevel::Warn) << r.text;
      changes.push_back(r.text.substr(prefix.size()));
    }
    EXPECT_EQ(changes, linesOf(expected));

    // Monitoring: three points at the centre of "lane" (sensitivity 8) violate it, reported on both APIs.
    const std::vector<alert_test::P> points(3, alert_test::P{0.0f, 3.0f, -0.7f});
    host->application().slot(alert_test::cloud(points), static_cast<unsigned char>(f.laneField));
    const std::string violations = topic.payloadOf("ViolationsTopic");
    EXPECT_EQ(violations.rfind(std::to_string(f.laneField) + ",1,", 0), 0u) << violations;
    std::string line;
    while ((line = json.line()).find("zoneViolations") == std::string::npos) {
    }
    EXPECT_EQ(line.rfind(R"({"zoneViolations": {"EvaluationField": )" + std::to_string(f.laneField) +
                             R"(,"ZoneStatus": [1,)",
                         0),
              0u)
        << line;

    // Uploads stay held to today's checks: the file as it stands is refused (except the one they take).
    if (!f.logged.empty()) {
      json.send(f.text + "\n");
      const std::string reply = json.line();
      EXPECT_EQ(reply.rfind(R"({"commandAck": {"command": "set_settings","success": false,)", 0), 0u) << reply;
      EXPECT_EQ(alert_test::readFile(file), f.text);  // the file is rewritten only by an upload taken
    }
    // The served form is taken again on both APIs and served unchanged.
    host_test::expectServedFormUploadsAgain(o, file);

    // What that upload wrote starts the host again as it is, serving the same zones.
    host.reset();
    log.clear();
    solvane::host::AlertServerHost restarted(o);
    Wire again(o.alert.jsonPort);
    again.send("{\"command\":\"get_settings\"}\n");
    EXPECT_EQ(again.line(), served);
    for (const auto& r : log.records()) EXPECT_NE(r.text.rfind(prefix, 0), 0u) << r.text;
  }
}

// 3a64c1d took uploads whose served form was larger than an upload may be (zones sent without heights are served
// with them): the host starts from such a file, serves it on both APIs and warns, naming both sizes, that the zones
// served cannot be sent back unchanged.
TEST_F(EarlierFiles, AFileServedAboveTheLimitStartsWithAWarning) {
  // 860 polygons of 16 corners without heights, as that version saved them from a JSON API upload.
  std::ostringstream d;
  d << R"({"Settings":{"ZoneDetector":{"version":"2.0","debounceTimeMs":"0","sensitivity":"8",)"
    << R"("triggerActiveLevel":"high","useSoftwareAPICommand":"true","EvaluationFields":[)";
  for (int f = 0; f * 128 < 860; ++f) {
    d << (f ? "," : "") << R"({"name":"field )" << f << R"(","index":")" << f << R"(","Zones":[)";
    for (int z = 0; z < 128 && f * 128 + z < 860; ++z) {
      d << (z ? "," : "") << R"({"name":"zone )" << z << R"(","index":")" << z << R"(","shape":"polygon","Polygon":{)"
        << R"("Points":[)";
      for (int k = 0; k < 16; ++k)
        d << (k ? "," : "") << R"({"x":")" << 10000 + z % 16 * 5 + k % 4 << R"(.25","y":")" << 10000 + k / 4
          << R"(.25"})";
      d << "]}}";
    }
    d << "]}";
  }
  d << R"(],"ExclusionZones":""}}})";
  ASSERT_LE(d.str().size(), solvane::vigil::kMaxRequestBytes);
  const std::string file = dir + "/zones.json";
  alert_test::writeFile(file, d.str());

  solvane::host::HostOptions o;
  o.alert.settings = file;
  o.alert.arventaPort = static_cast<unsigned>(msgtest::freePort());
  o.alert.jsonPort = static_cast<unsigned>(msgtest::freePort());
  LogCapture log;
  solvane::host::AlertServerHost host(o);
  host_test::Wire json(o.alert.jsonPort), topic(o.alert.arventaPort);
  json.send("{\"command\":\"get_settings\"}\n");
  const std::string served = json.line();
  EXPECT_EQ(json.line(), host_test::kGetSettingsAck);
  topic.send(host_test::Wire::message("RequestZones"));
  const std::string topicForm = topic.payloadOf("ZoneTopic");
  EXPECT_NE(served.find(R"("name":"zone 3","index":"3")"), std::string::npos);
  EXPECT_GT(served.size(), solvane::vigil::kMaxRequestBytes);
  EXPECT_TRUE(log.contains(LogLevel::Warn, "Settings file '" + file + "': the zones are served in " +
                                               std::to_string(topicForm.size()) + " bytes on the topic API and " +
                                               std::to_string(served.size()) + " bytes on the JSON API, above the "
                                               "limit of 512000 bytes of an upload: they cannot be sent back unchanged"));
}
