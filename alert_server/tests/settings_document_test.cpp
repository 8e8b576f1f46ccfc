// The external zone settings document: conversion to and from the zone library's tree, the validator (its
// verdicts against npm ajv's on a draft-07 translation of the schema), the output pin map, and the texts made
// from peer input.
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include "alert_server/alert_messages.h"
#include "alert_server/alert_settings_converter.h"
#include "alert_server/tests/alert_test_support.h"
#include "alert_server/vigil_hw_pin_mapping.h"
#include "alert_server/vigil_json_schema.h"
#include "alert_server/vigil_json_validator.h"
#include "platform/logging_manager/log_capture.h"
#include "platform/settings_manager/json_validator.h"
#include "platform/settings_manager/settings_manager.h"
#include "zone_detector/hardware_signals.h"

using namespace solvane;
using namespace solvane::vigil;
using alert_test::readFile;
using alert_test::writeFile;
using boost::property_tree::ptree;
using filter::detection::HardwareSignals;
using filter::detection::ZoneDetector;
using filter::detection::ZoneDetectorSettings;

namespace {
// gtest takes ownership of the environment and runs its setup before the first test. It is
// registered while globals are initialised because registration has to happen before the test run
// starts. The validator table below writes its documents into this temporary home.
const ::testing::Environment* const kHome = ::testing::AddGlobalTestEnvironment(new zone_test::TempHome);

// A property tree keeps scalars as text, so the number 1 and the string "1" come out the same, and
// array elements become children with an empty key: [1,2] gives two children keyed "" holding "1"
// and "2". Text that is not JSON throws out of here, straight into the calling test.
ptree parse(const std::string& text) {
  ptree t;
  std::istringstream in(text);
  boost::property_tree::read_json(in, t);
  return t;
}

// Written without indentation, so two trees can be compared as strings. Repeated keys are written
// as often as they occur, in tree order, which makes a difference in order or count visible.
std::string compact(const ptree& t) {
  std::ostringstream out;
  boost::property_tree::write_json(out, t, false);
  return out.str();
}

std::string settingsJson(SettingsManager& s) {
  std::ostringstream out;
  s.saveStream(out, SettingsManager::JSON);
  return out.str();
}

// The test document with one text replaced (the text must occur).
std::string replaced(const std::string& from, const std::string& to, std::string doc = alert_test::zonesDocument()) {
  auto pos = doc.find(from);
  // A non-fatal expectation, since gtest's ASSERT macros need a function that returns void. When
  // the text is not found the document comes back unchanged and the failure names the text that
  // was sought. Where it occurs several times, the first occurrence is the one replaced.
  EXPECT_NE(pos, std::string::npos) << from;
  if (pos != std::string::npos) doc.replace(pos, from.size(), to);
  return doc;
}

// Gives n points with x counting up from 0 and y fixed at 1, without the surrounding brackets:
// points(2) is {"x":"0","y":"1"},{"x":"1","y":"1"}. The comma goes in front of every point but the
// first, so n of 0 gives an empty text.
std::string points(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += std::string(i ? "," : "") + R"({"x":")" + std::to_string(i) + R"(","y":"1"})";
  return s;
}

// An external document loaded into a detector of the test limits.
std::unique_ptr<ZoneDetector> loaded(const std::string& document) {
  ptree doc = parse(document);
  // The conversion edits the tree in place and must come before the SettingsManager is made from
  // it, because the detector loads repeated "EvaluationField" and "ExclusionZone" children, not
  // the external arrays.
  AlertSettingsConverter::transformJson(doc);
  SettingsManager internal(doc);
  auto d = std::make_unique<ZoneDetector>(alert_test::limits());
  d->load(internal);
  return d;
}

// What the detector saves, as the settings library writes it.
std::string savedJson(const ZoneDetector& d) {
  // Saving into a fresh object means the text holds nothing but what this detector wrote, so two
  // detectors with equal settings give equal strings.
  SettingsManager s;
  d.save(s, ZoneDetector::currentAPIVersion());
  return settingsJson(s);
}

// The children's keys of a node, in order.
std::vector<std::string> keys(const ptree& node) {
  std::vector<std::string> k;
  // A property tree iterates in insertion order and allows a key more than once, so a list of four
  // points shows up as "Point" four times.
  for (const auto& c : node) k.push_back(c.first);
  return k;
}
using Keys = std::vector<std::string>;
}  // namespace

// ---- converter ---------------------------------------------------------------------------------------------

TEST(AlertSettingsConverter, TransformGathersArraysIntoRepeatedChildren) {
  ptree doc = parse(alert_test::zonesDocument());
  const std::string text = AlertSettingsConverter::transformJson(doc);
  // The function has two results: the edited tree and its text. They must describe the same
  // document.
  EXPECT_EQ(text, compact(doc));
  const ptree& d = doc.get_child("Settings.ZoneDetector");
  // The array keys are gone and their elements now stand as siblings behind the scalar members,
  // with the exclusion zones ahead of the fields. The array with two fields became two
  // "EvaluationField" children.
  EXPECT_EQ(keys(d), (Keys{"version", "debounceTimeMs", "sensitivity", "triggerActiveLevel", "useSoftwareAPICommand",
                           "ExclusionZone", "EvaluationField", "EvaluationField"}));
  const ptree& pillar = d.get_child("ExclusionZone.Polygon");
  EXPECT_EQ(keys(pillar), (Keys{"Point", "Point", "Point", "Point"}));
  // With a repeated key, get_child gives the first child of that name, here the field listed first
  // in the document.
  const ptree& front = d.get_child("EvaluationField");
  EXPECT_EQ(keys(front), (Keys{"name", "index", "Zone", "Zone"}));
  // Rectangle: "rotation" first, then its two corners.
  auto zone = front.begin();
  // Three steps skip "name", "index" and the first "Zone" and land on the second zone, the
  // rectangle. A lookup by key would find the first zone again.
  std::advance(zone, 3);
  EXPECT_EQ(keys(zone->second.get_child("Rectangle")), (Keys{"rotation", "Point", "Point"}));
  EXPECT_EQ(zone->second.get<std::string>("shape"), "rectangle");  // the value itself stays lower case
}

TEST(AlertSettingsConverter, TransformEdgeCases) {
  // Absent arrays are tolerated and empty ones vanish without leaving a node. The "shape" text
  // picks the node whose "Points" are gathered: a zone with shape "sector" and a "Polygon" beside
  // it keeps that polygon's "Points" as an array. A rectangle's "rotation" is moved ahead of its
  // corners even when the document lists it last. Outside "ZoneDetector" nothing is converted.
  struct Case {
    const char* name;
    std::string document;
    std::string expected;  // compact JSON after the conversion
  } cases[] = {
      {"empty arrays", R"({"Settings":{"ZoneDetector":{"version":"2.0","ExclusionZones":[],"EvaluationFields":[]}}})",
       R"({"Settings":{"ZoneDetector":{"version":"2.0"}}})"},
      {"fields only",
       R"({"Settings":{"ZoneDetector":{"EvaluationFields":[{"name":"a","Zones":[]}]}}})",
       R"({"Settings":{"ZoneDetector":{"EvaluationField":{"name":"a"}}}})"},
      {"points before rotation",
       R"({"Settings":{"ZoneDetector":{"ExclusionZones":[{"shape":"rectangle","Rectangle":{"Points":[{"x":"1"},{"x":"2"}],"rotation":"5"}}]}}})",
       R"({"Settings":{"ZoneDetector":{"ExclusionZone":{"shape":"rectangle","Rectangle":{"rotation":"5","Point":{"x":"1"},"Point":{"x":"2"}}}}}})"},
      {"only the named shape node",
       R"({"Settings":{"ZoneDetector":{"ExclusionZones":[{"shape":"sector","Sector":{"radius":"1"},"Polygon":{"Points":[{"x":"1"}]}}]}}})",
       R"({"Settings":{"ZoneDetector":{"ExclusionZone":{"shape":"sector","Sector":{"radius":"1"},"Polygon":{"Points":[{"x":"1"}]}}}}})"},
      {"no detector", R"({"Other":{"EvaluationFields":[1]}})", R"({"Other":{"EvaluationFields":["1"]}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ptree doc = parse(c.document);
    AlertSettingsConverter::transformJson(doc);
    // The expected text goes through the same reader and writer, so the comparison rests on
    // structure and order and not on how the table spells its JSON.
    EXPECT_EQ(compact(doc), compact(parse(c.expected)));
  }

  // Unlike the two top-level arrays, "shape" in a zone and "Zones" in a field are mandatory: the
  // converter throws when either is missing.
  ptree noShape = parse(R"({"Settings":{"ZoneDetector":{"ExclusionZones":[{"name":"x"}]}}})");
  EXPECT_THROW(AlertSettingsConverter::transformJson(noShape), boost::property_tree::ptree_bad_path);
  ptree noZones = parse(R"({"Settings":{"ZoneDetector":{"EvaluationFields":[{"name":"x"}]}}})");
  EXPECT_THROW(AlertSettingsConverter::transformJson(noZones), boost::property_tree::ptree_bad_path);
}

TEST(AlertSettingsConverter, SaveOptimizeReadTransformGivesTheSameZones) {
  const auto original = loaded(alert_test::zonesDocument());
  SettingsManager saved;
  original->save(saved, ZoneDetector::currentAPIVersion());
  // Taken before the conversion, as the reference for the round trip at the end of the test.
  const std::string first = settingsJson(saved);
  // The converter rewrites the object it is given, so it works on a copy of the saved settings.
  SettingsManager external(saved);
  AlertSettingsConverter::optimizeJson(external);
  EXPECT_EQ(external.getCurrentPath(), "Settings");
  const ptree& d = external.getTree().get_child("Settings.ZoneDetector");
  // Converting back puts the fields ahead of the exclusion zones, the reverse of the order
  // transformJson produces. The comparison at the end shows that this order does not matter to the
  // loader.
  EXPECT_EQ(keys(d), (Keys{"version", "debounceTimeMs", "sensitivity", "triggerActiveLevel", "useSoftwareAPICommand",
                           "EvaluationFields", "ExclusionZones"}));
  EXPECT_EQ(d.get_child("EvaluationFields").size(), 2u);
  EXPECT_EQ(keys(d.get_child("EvaluationFields").front().second), (Keys{"name", "index", "Zones"}));

  // Through text and back.
  EXPECT_EQ(savedJson(*loaded(settingsJson(external))), first);
}

TEST(AlertSettingsConverter, OptimizeWritesEmptyListsAsEmptyNodesAndKeepsThePath) {
  SettingsManager s;
  // A detector that has loaded nothing still saves its scalar settings, which gives the converter
  // a valid "ZoneDetector" node without fields or exclusion zones.
  ZoneDetector empty(alert_test::limits());
  empty.save(s, ZoneDetector::currentAPIVersion());
  s.pathPush("ZoneDetector");
  s.pathPush("EvaluationField", 0);  // a field without zones
  s.set<std::string>("name", "bare");
  // The pushes above moved the current path down into the field. It is put back so that the
  // conversion starts from the root.
  s.pathResetToRoot();
  const std::string text = AlertSettingsConverter::optimizeJson(s);
  // A property tree cannot tell an empty array from an empty string, so an empty list is written
  // as "". The validator has to accept that spelling, which its table tries with
  // "ExclusionZones":"".
  EXPECT_NE(text.find(R"("EvaluationFields":[{"name":"bare","Zones":""}],"ExclusionZones":"")"), std::string::npos)
      << text;

  // A zone without "shape": the error leaves, the settings object is back at its root.
  SettingsManager broken;
  broken.pathPush("ZoneDetector");
  broken.pathPush("EvaluationField", 0);
  broken.pathPush("Zone", 0);
  broken.set<std::string>("name", "no shape");
  broken.pathResetToRoot();
  // The base class of the property tree errors is expected here, so either a bad path or bad data
  // satisfies it. What matters is the path checked next: an error thrown from deep inside a zone
  // must not leave the object pointing there, or the next user would read and write in the wrong
  // place.
  EXPECT_THROW(AlertSettingsConverter::optimizeJson(broken), boost::property_tree::ptree_error);
  EXPECT_EQ(broken.getCurrentPath(), "Settings");
}

// The array takes the given name, except that an empty name or one equal to the child's becomes
// the child's name plus "s": ("Zone", "") and ("Zone", "Zone") both give "Zones", while ("Zone",
// "All") gives "All". An array sharing its children's name would be ambiguous with them.
TEST(AlertSettingsConverter, AddChildToArrayNamesTheArray) {
  struct Case {
    const char* child;
    const char* array;
    const char* key;
  } cases[] = {{"Zone", "", "Zones"}, {"Point", "Points", "Points"}, {"Zone", "Zone", "Zones"}, {"Zone", "All", "All"}};
  for (const auto& c : cases) {
    SettingsManager s;
    s.add<int>(c.child, 1);
    s.add<int>(c.child, 2);
    s.add<int>("other", 3);
    AlertSettingsConverter::addChildToArray(s, c.child, c.array, 2);
    // The two children leave their old places and return, in their original order, inside an array
    // placed behind the unrelated "other" member.
    EXPECT_EQ(settingsJson(s), std::string(R"({"Settings":{"other":"3",")") + c.key + R"(":["1","2"]}})") << c.child;
  }
}

// ---- validator -----------------------------------------------------------------------------------------------

// Topic-form entries outside the places optimizeJson converts are named; every entry in its places passes.
// The "Settings" node of each document is checked.
TEST(AlertSettingsConverter, UnconvertedEntriesAreNamed) {
  // The members of a valid polygon zone in topic form, without the outer braces, so that a case
  // can append further members to the same zone.
  const std::string zone = R"("name":"a","index":"0","shape":"polygon","Polygon":{"Point":{"x":"0","y":"0"},)"
                           R"("Point":{"x":"1","y":"0"},"Point":{"x":"1","y":"1"}})";
  // An empty expectation means that no stray entry was found; otherwise the text names the entry
  // and the node directly around it. Unknown objects are allowed as long as they hold no entry
  // themselves. A position is right only where the converter would look: under the first node of
  // the shape that the zone names, so points under a second "Polygon", or under "Rectangle" in a
  // polygon zone, are reported.
  const struct {
    const char* name;
    std::string detector;  // the members of "ZoneDetector"
    std::string expected;
  } cases[] = {
      {"zones and exclusion zones in their places",
       R"("version":"2.0","ExclusionZone":{)" + zone + R"(},"EvaluationField":{"name":"f","index":"0","Zone":{)" +
           zone + R"(},"Zone":{)" + zone + "}}",
       ""},
      {"unknown objects without entries", R"("Marker":{"Label":{"x":"0"}},"EvaluationField":{"Note":{"a":"b"},"Zone":{)" +
                                              zone + R"(,"Marker":{"x":"0"}}})",
       ""},
      {"a point in an unknown object of a zone",
       R"("EvaluationField":{"name":"f","index":"0","Zone":{)" + zone + R"(,"Marker":{"Point":{"x":"0","y":"0"}}}})",
       R"("Point" in "Marker")"},
      {"an exclusion zone in a field", R"("EvaluationField":{"name":"f","index":"0","ExclusionZone":{)" + zone + "}}",
       R"("ExclusionZone" in "EvaluationField")"},
      {"a zone beside the fields", R"("EvaluationField":{"name":"f","index":"0"},"Zone":{)" + zone + "}",
       R"("Zone" in "ZoneDetector")"},
      {"points of a shape the zone does not have",
       R"("ExclusionZone":{)" + zone + R"(,"Rectangle":{"rotation":"0","Point":{"x":"0","y":"0"}}})",
       R"("Point" in "Rectangle")"},
      {"a second node of the zone's shape", R"("ExclusionZone":{)" + zone + R"(,"Polygon":{"Point":{"x":"0","y":"0"}}})",
       R"("Point" in "Polygon")"},
      {"a point inside a point",
       R"("ExclusionZone":{"name":"a","shape":"polygon","Polygon":{"Point":{"x":"0","y":"0","Point":{}}}})",
       R"("Point" in "Point")"},
      {"a field inside a zone", R"("EvaluationField":{"Zone":{)" + zone + R"(,"EvaluationField":{}}})",
       R"("EvaluationField" in "Zone")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The three closing braces end the detector, the settings and the document. The function gets
    // the "Settings" node itself, not the document around it.
    const ptree document = parse(R"({"Settings":{"ZoneDetector":{)" + c.detector + "}}}");
    EXPECT_EQ(AlertSettingsConverter::unconvertedEntry(document.get_child("Settings")), c.expected);
  }
  // A second detector node (a legacy one renamed beside it) is not converted; entries beside it neither.
  EXPECT_EQ(AlertSettingsConverter::unconvertedEntry(
                parse(R"({"ZoneDetector":{},"ZoneDetector":{"EvaluationField":{}}})")),
            R"("EvaluationField" in "ZoneDetector")");
  // The tree passed in stands for the "Settings" node, which is why the message says "Settings"
  // although the text has no such key.
  EXPECT_EQ(AlertSettingsConverter::unconvertedEntry(parse(R"({"Zone":{}})")), R"("Zone" in "Settings")");
  // The enclosing key is cut: it comes from the peer.
  EXPECT_EQ(AlertSettingsConverter::unconvertedEntry(parse(R"({")" + std::string(1000, 'k') + R"(":{"Point":{}}})")),
            "\"Point\" in \"" + std::string(40, 'k') + "\"");
}

TEST(VigilJsonValidator, SchemaTextCarriesTheFieldCount) {
  // 13 is just a number that would not turn up by chance as a default: the argument has to appear
  // as the "maxItems" of the field array.
  const std::string schema = createJSONSchema(13);
  EXPECT_NE(schema.find(R"("maxItems": 13, "items": [{ "$ref": "#/definitions/EvaluationField" }])"), std::string::npos);
  // The schema must itself be readable as JSON. Comparing the key lists catches a definition that
  // was dropped, renamed or moved.
  const ptree parsed = parse(schema);
  EXPECT_EQ(keys(parsed), (Keys{"definitions", "type", "properties", "required"}));
  EXPECT_EQ(keys(parsed.get_child("definitions")),
            (Keys{"Point", "Polygon", "Rectangle", "Sector", "Zone", "ExclusionZone", "EvaluationField"}));
}

// The table: documents, our verdict and message (empty: valid; "*": a message of the settings library's own),
// and npm ajv's verdict on the draft-07 translation, which must agree.
TEST(VigilJsonValidator, VerdictsAndMessagesAgreeWithAjv) {
  const std::string tooLong(21, 'n');
  struct Case {
    const char* name;
    // The number of evaluation fields the document may use, given to our validator and to ajv
    // alike. Field indices run from 0 to one less: with 4, index 3 passes and 4 does not.
    unsigned fields;
    std::string document;
    std::string message;
  };
  // Most rows change one text of a valid document, so the verdict follows from that change. Limits
  // are tried on both sides. 6.2831855 is how the float nearest to 2 pi is written; it lies
  // slightly above the exact value, so a comparison with exact 2 pi would refuse it. Messages show
  // limits with six digits, hence 6.28319. The row with an empty exclusion list cuts from
  // "ExclusionZones" up to "EvaluationFields", which relies on that order in the test document.
  const std::vector<Case> cases = {
      {"the test document", 4, alert_test::zonesDocument(), ""},
      {"sensitivity 1", 4, replaced(R"("sensitivity":"10")", R"("sensitivity":"1")"), ""},
      {"sensitivity 11", 4, replaced(R"("sensitivity":"10")", R"("sensitivity":"11")"),
       R"("11" is not within range. Value must be between 1 and 10)"},
      {"sensitivity 0", 4, replaced(R"("sensitivity":"10")", R"("sensitivity":"0")"),
       R"("0" is not within range. Value must be between 1 and 10)"},
      {"sensitivity 5.5", 4, replaced(R"("sensitivity":"10")", R"("sensitivity":"5.5")"), "*"},
      {"debounce 1000000", 4, replaced(R"("debounceTimeMs":"0")", R"("debounceTimeMs":"1000000")"), ""},
      {"debounce 1000001", 4, replaced(R"("debounceTimeMs":"0")", R"("debounceTimeMs":"1000001")"),
       R"("1000001" is not within range. Value must be between 0 and 1000000)"},
      {"debounce -1", 4, replaced(R"("debounceTimeMs":"0")", R"("debounceTimeMs":"-1")"),
       R"("-1" is not within range. Value must be between 0 and 1000000)"},
      {"minAngle -2 pi", 4, replaced(R"("minAngle":"-0.5")", R"("minAngle":"-6.2831855")"), ""},
      {"minAngle 2 pi", 4, replaced(R"("minAngle":"-0.5")", R"("minAngle":"6.2831855")"), ""},
      {"minAngle 6.3", 4, replaced(R"("minAngle":"-0.5")", R"("minAngle":"6.3")"),
       R"("6.3" is not within range. Value must be between -6.28319 and 6.28319)"},
      {"maxAngle 4 pi", 4, replaced(R"("maxAngle":"0.5")", R"("maxAngle":"12.566371")"), ""},
      {"maxAngle 12.6", 4, replaced(R"("maxAngle":"0.5")", R"("maxAngle":"12.6")"),
       R"("12.6" is not within range. Value must be between -6.28319 and 12.5664)"},
      {"radius 0", 4, replaced(R"("radius":"10")", R"("radius":"0")"),
       R"("0" is not within range. Value must be greater than 0.0)"},
      {"radius 0.001", 4, replaced(R"("radius":"10")", R"("radius":"0.001")"), ""},
      {"radius x", 4, replaced(R"("radius":"10")", R"("radius":"x")"), "*"},
      {"zone index 127", 4, replaced(R"("name":"right","index":"2")", R"("name":"right","index":"127")"), ""},
      {"zone index 128", 4, replaced(R"("name":"right","index":"2")", R"("name":"right","index":"128")"),
       R"("128" is not within range. Value must be between 0 and 127)"},
      {"zone index twice in a field", 4, replaced(R"("name":"right","index":"2")", R"("name":"right","index":"0")"),
       R"(Duplicate "index" : "0" found. "index" values must be unique.)"},
      {"zone index in two fields", 4, replaced(R"("name":"ring","index":"1")", R"("name":"ring","index":"0")"), ""},
      {"field index 3 of 4", 4, replaced(R"("name":"far","index":"1")", R"("name":"far","index":"3")"), ""},
      {"field index 4 of 4", 4, replaced(R"("name":"far","index":"1")", R"("name":"far","index":"4")"),
       R"("4" is not within range. Value must be between 0 and 3)"},
      {"field index twice", 4, replaced(R"("name":"far","index":"1")", R"("name":"far","index":"0")"),
       R"(Duplicate "index" : "0" found. "index" values must be unique.)"},
      {"two fields for one", 1, alert_test::zonesDocument(), "*"},
      {"no field for none", 0, replaced(R"("EvaluationFields":[)", R"("EvaluationFields":[],"Unused":[)"), ""},
      {"version 2.9", 4, replaced(R"("version":"2.0")", R"("version":"2.9")"), ""},
      {"version 3.0", 4, replaced(R"("version":"2.0")", R"("version":"3.0")"),
       R"(Settings API version mismatch. Settings version "3.0" is not compatible with the current API version "2.0")"},
      {"version text", 4, replaced(R"("version":"2.0")", R"("version":"two")"), "*"},
      {"legacy detector node", 4, replaced(R"("ZoneDetector":{"version":"2.0")", R"("ZoneDetector2D":{"version":"1.0")"),
       ""},
      {"polygon without its node", 4, replaced(R"("shape":"polygon","zMin":"0","zMax":"1","Polygon")",
                                               R"("shape":"polygon","zMin":"0","zMax":"1","Polygonal")"),
       R"("shape" is set to "polygon" but "Poylgon" object is missing.)"},
      {"rectangle without its node", 4, replaced(R"("Rectangle":{"rotation")", R"("Box":{"rotation")"),
       R"("shape" is set to "rectangle" but "Rectangle" object is missing.)"},
      {"sector without its node", 4, replaced(R"("Sector":{)", R"("Arc":{)"),
       R"("shape" is set to "sector" but "Sector" object is missing.)"},
      {"sector with a polygon beside", 4,
       replaced(R"("Sector":{)", R"("Polygon":{"Points":[)" + points(3) + R"(]},"Sector":{)"), ""},
      {"unknown shape", 4, replaced(R"("shape":"sector")", R"("shape":"circle")"), "*"},
      {"name of 21 characters", 4, replaced(R"("name":"left")", R"("name":")" + tooLong + R"(")"), "*"},
      {"empty name", 4, replaced(R"("name":"left")", R"("name":"")"), "*"},
      {"no exclusion zones as an empty text", 4,
       replaced(alert_test::zonesDocument().substr(alert_test::zonesDocument().find(R"("ExclusionZones")"),
                                                   alert_test::zonesDocument().find(R"("EvaluationFields")") -
                                                       alert_test::zonesDocument().find(R"("ExclusionZones")")),
                R"("ExclusionZones":"",)"),
       ""},
      {"no trigger level", 4, replaced(R"("triggerActiveLevel":"high",)", ""), "*"},
      {"trigger level medium", 4, replaced(R"("triggerActiveLevel":"high")", R"("triggerActiveLevel":"medium")"), "*"},
      {"software flag yes", 4, replaced(R"("useSoftwareAPICommand":"true")", R"("useSoftwareAPICommand":"yes")"), "*"},
      {"polygon of 2 points", 4, replaced(R"({"x":"0","y":"0"},{"x":"0","y":"2"},{"x":"2","y":"2"},{"x":"2","y":"0"})",
                                          points(2)),
       "*"},
      {"polygon of 16 points", 4,
       replaced(R"({"x":"0","y":"0"},{"x":"0","y":"2"},{"x":"2","y":"2"},{"x":"2","y":"0"})", points(16)), ""},
      {"polygon of 17 points", 4,
       replaced(R"({"x":"0","y":"0"},{"x":"0","y":"2"},{"x":"2","y":"2"},{"x":"2","y":"0"})", points(17)), "*"},
      {"rectangle of 3 corners", 4, replaced(R"([{"x":"0","y":"-2"},{"x":"2","y":"0"}])", "[" + points(3) + "]"), "*"},
      {"coordinate 1e", 4, replaced(R"({"x":"0","y":"0"})", R"({"x":"1e","y":"0"})"), "*"},
      {"coordinate .5e-3", 4, replaced(R"({"x":"0","y":"0"})", R"({"x":".5e-3","y":"0"})"), ""},
      {"pin -1", 4, replaced(R"("name":"left","index":"0")", R"("name":"left","index":"0","pin":"-1")"), ""},
      {"pin abc", 4, replaced(R"("name":"left","index":"0")", R"("name":"left","index":"0","pin":"abc")"), "*"},
      {"height low", 4, replaced(R"("zMin":"0")", R"("zMin":"low")"), "*"},
      {"no settings", 4, R"({"Other":{}})", "*"},
      {"extra keys", 4, replaced(R"("version":"2.0")", R"("version":"2.0","comment":"kept")"), ""},
  };

  const std::string dir = zone_test::TempHome::home;
  std::map<unsigned, std::vector<std::string>> filesByN;
  // Runs parallel to filesByN: entry k of both lists belongs to the same case. Grouping by field
  // count lets ajv run once for each of the counts 0, 1 and 4 instead of once per document.
  std::map<unsigned, std::vector<std::size_t>> caseByN;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // Parsed anew for each case, because validate may edit the tree, as it does when it renames a
    // legacy detector node.
    ptree doc = parse(c.document);
    VigilJsonValidator validator(c.fields);
    std::string error;
    const bool ok = validator.validate(doc, error);
    EXPECT_EQ(ok, c.message.empty()) << error;
    if (!c.message.empty() && c.message != "*") {
      EXPECT_EQ(error, c.message);
    }
    // This also covers the "*" rows, whose wording is left open but which must still give a
    // reason.
    if (!ok) {
      EXPECT_FALSE(error.empty());
    }
    const std::string file = dir + "/case" + std::to_string(i) + ".json";
    // The original text is written, not the tree after validation, so ajv judges what a client
    // would send, including a legacy node under its old name.
    writeFile(file, c.document);
    filesByN[c.fields].push_back(file);
    caseByN[c.fields].push_back(i);
  }

  for (const auto& [n, files] : filesByN) {
    const auto verdicts = alert_test::ajvVerdicts(n, files);
    // Fatal, because the loop below indexes the verdicts by file and would read past the end if
    // ajv had returned fewer.
    ASSERT_EQ(verdicts.size(), files.size()) << "npm ajv did not run (scripts/install-deps installs it)";
    for (std::size_t k = 0; k < files.size(); ++k) {
      const Case& c = cases[caseByN[n][k]];
      // Tests for the prefix: rfind with position 0 can match only at the start, so "invalid" does
      // not count as "valid".
      EXPECT_EQ(verdicts[k].rfind("valid", 0) == 0, c.message.empty()) << c.name << ": ajv says " << verdicts[k];
    }
  }
}

TEST(VigilJsonValidator, LegacyDocumentIsRenamedInPlace) {
  ptree doc = parse(replaced(R"("ZoneDetector":{"version":"2.0")", R"("ZoneDetector2D":{"version":"1.0")"));
  std::string error;
  EXPECT_TRUE(VigilJsonValidator(4).validate(doc, error)) << error;
  EXPECT_FALSE(doc.get_child_optional("Settings.ZoneDetector2D"));
  // The rename also lifts the version from "1.0" to the current "2.0", while the other members
  // keep their values, as the sensitivity shows.
  EXPECT_EQ(doc.get<std::string>("Settings.ZoneDetector.version"), "2.0");
  EXPECT_EQ(doc.get<std::string>("Settings.ZoneDetector.sensitivity"), "10");

  // A refused document keeps what the fix-up made of it, nothing more.
  ptree refused = parse(replaced(R"("sensitivity":"10")", R"("sensitivity":"99")"));
  // This document already has the current node name, so there is nothing to migrate and its text
  // must be identical before and after the refusal.
  const std::string before = compact(refused);
  EXPECT_FALSE(VigilJsonValidator(4).validate(refused, error));
  EXPECT_EQ(compact(refused), before);
}

TEST(VigilJsonValidator, ChecksAloneAndOnMalformedNodes) {
  std::string error;
  // The temporary trees in these calls live until the end of the full expression, so the
  // references that get_child returns stay valid during each check.
  EXPECT_TRUE(VigilJsonValidator::checkForDuplicateIndices(ptree(), error));  // an empty array
  // Older versions are accepted, down to 0.1, and so is a later minor one, as the table shows with
  // 2.9. A negative version is refused like 3.0.
  EXPECT_TRUE(VigilJsonValidator::checkVersion(parse(R"({"v":"0.1"})").get_child("v"), error));
  EXPECT_FALSE(VigilJsonValidator::checkVersion(parse(R"({"v":"-1.0"})").get_child("v"), error));
  // Indices are compared as the loader reads them: "1" and "01", "0" and "+0" are one index, named both.
  EXPECT_FALSE(VigilJsonValidator::checkForDuplicateIndices(parse(R"({"a":[{"index":"1"},{"index":"01"}]})").get_child("a"),
                                                            error));
  // The later spelling is named first and the earlier one in brackets. When both are written
  // alike, as in the table above, the bracketed part is left out.
  EXPECT_EQ(error, R"(Duplicate "index" : "01" found (the same index as "1"). "index" values must be unique.)");
  EXPECT_FALSE(VigilJsonValidator::checkForDuplicateIndices(parse(R"({"a":[{"index":"0"},{"index":"+0"}]})").get_child("a"),
                                                            error));
  EXPECT_EQ(error, R"(Duplicate "index" : "+0" found (the same index as "0"). "index" values must be unique.)");
  // A zone without its "shape", checked alone: the reason, not a crash, when run inside the validator.
  EXPECT_THROW(VigilJsonValidator::checkZoneShape(parse(R"({"name":"x"})"), error),
               boost::property_tree::ptree_bad_path);
}

// ---- output pin map --------------------------------------------------------------------------------------------

struct PinMap : ::testing::Test {
  // One instance is shared by the whole process, so whatever a test binds to it stays bound for
  // the tests that follow.
  HardwareSignals& hw = *HardwareSignals::instance();
  // Puts the shared hooks back for the next test. The flag is set by hand because connecting a
  // table without outputs turns it off, and detectors would then load and save without pins.
  void TearDown() override {
    hw.clear();
    hw.enabled = true;
  }
};

TEST_F(PinMap, ValidatesPinsAgainstTheOutputs) {
  // The first two numbers bound the field and zone indices, and the last argument is the number of
  // outputs. Pins are checked against the outputs alone, so no table needs to be allocated here.
  // -1 stands for no pin and passes.
  HardwareOutputPinMappings pins(ZoneDetectorSettings{2, 3, 8, 1000}, 3);
  for (int ok : {-1, 0, 2}) EXPECT_NO_THROW(pins.validate(ok)) << ok;
  for (int bad : {3, -2}) {
    // Caught by hand rather than with EXPECT_THROW so that the message can be compared; reaching
    // the line after the call is a failure.
    try {
      pins.validate(bad);
      ADD_FAILURE() << bad;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()),
                "Output Pin:" + std::to_string(bad) + " must be equal to:-1 or must be within the interval:[0..3)");
    }
  }
}

TEST_F(PinMap, TableLookupsStayInside) {
  LogCapture capture;
  HardwareOutputPinMappings pins(ZoneDetectorSettings{2, 3, 8, 1000}, 3);
  // Allocation fills the table with -1, so a zone that was never given a pin reads as having none.
  pins.allocate();
  for (int f = 0; f < 2; ++f)
    for (int z = 0; z < 3; ++z) EXPECT_EQ(pins.at(f, z), -1);
  // An index outside the table gives the same -1 as an unassigned zone. What tells the two apart
  // is the error in the log, and its upper bound is exclusive: field 2 of 2 is already outside.
  EXPECT_EQ(pins.at(-1, 0), -1);
  EXPECT_TRUE(capture.contains(LogLevel::Error, "field index:-1 must be within the interval:[0..2)"));
  EXPECT_EQ(pins.at(2, 0), -1);
  EXPECT_TRUE(capture.contains(LogLevel::Error, "field index:2 must be within the interval:[0..2)"));
  EXPECT_EQ(pins.at(0, 3), -1);
  EXPECT_TRUE(capture.contains(LogLevel::Error, "zone index:3 must be within the interval:[0..3)"));

  pins.set(1, 2, 2);
  EXPECT_EQ(pins.at(1, 2), 2);
  pins.set(0, 0, 9);  // set stores what validate would refuse
  EXPECT_EQ(pins.at(0, 0), 9);
  pins.set(5, 5, 1);  // outside: nothing stored, nothing written outside the table
  // Starts at a value other than -1, so the check proves that get wrote the result and did not
  // leave the variable alone.
  int pin = 7;
  pins.get(5, 5, pin);
  EXPECT_EQ(pin, -1);
}

TEST_F(PinMap, DetectorLoadsSavesAndChecksPinsThroughIt) {
  LogCapture capture;
  auto pins = std::make_shared<HardwareOutputPinMappings>(alert_test::limits(), 3);
  pins->allocate();
  // Connecting has to come before the document is loaded, since the detector hands over its pins
  // through these hooks while loading.
  pins->connect();
  EXPECT_TRUE(hw.enabled);

  const auto d = loaded(replaced(R"("name":"right","index":"2")", R"("name":"right","index":"2","pin":"1")"));
  // The pin lands at field 0, zone index 2, which is the zone's "index" and not its place in the
  // list. Zones without a "pin" member stay at -1.
  EXPECT_EQ(pins->at(0, 2), 1);
  EXPECT_EQ(pins->at(0, 0), -1);
  const std::string saved = savedJson(*d);
  EXPECT_NE(saved.find(R"("name":"right","index":"2","pin":"1")"), std::string::npos);

  // The saved text already has "pin":"1" behind the index, so this puts a second "pin" in front of
  // it. The message expected below shows that the first one, 7, is what gets read.
  std::stringstream badPin(replaced(R"("name":"right","index":"2")", R"("name":"right","index":"2","pin":"7")", saved));
  try {
    ZoneDetector::validate(badPin);
    ADD_FAILURE() << "pin 7 passed";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("Output Pin:7 must be equal to:-1 or must be within the interval:[0..3)"),
              std::string::npos);
  }

  // A zone index beyond the table through the hooks: reported, nothing written outside.
  int pin = 5;
  // The hooks take the same guarded path as direct calls: the caller's variable is overwritten
  // with -1. The limit reported is that of the zones, four here, and not the three outputs.
  hw.getFieldZonePinSignal(0, 100, pin);
  EXPECT_EQ(pin, -1);
  hw.setFieldZonePinSignal(0, 100, 2);
  EXPECT_TRUE(capture.contains(LogLevel::Error, "zone index:100 must be within the interval:[0..4)"));
}

TEST_F(PinMap, ConnectReplacesEarlierTablesAndOutlivesThem) {
  auto first = std::make_shared<HardwareOutputPinMappings>(alert_test::limits(), 3);
  first->allocate();
  first->connect();
  auto second = std::make_shared<HardwareOutputPinMappings>(alert_test::limits(), 2);
  second->allocate();
  // Connecting again moves the hooks to the second table. If the first stayed bound as well, the
  // write below would reach both, and its first->at(0, 1) would no longer be -1.
  second->connect();
  hw.setFieldZonePinSignal(0, 1, 1);
  EXPECT_EQ(first->at(0, 1), -1);
  EXPECT_EQ(second->at(0, 1), 1);
  EXPECT_THROW(hw.validatePinSignal(2), std::runtime_error);  // the second table's two outputs

  // The table goes while its bindings stay: they do nothing.
  second.reset();
  int pin = 4;
  EXPECT_NO_THROW(hw.getFieldZonePinSignal(0, 1, pin));
  // 9 was no valid pin for either table. With the table gone nobody is left to object, so
  // validation passes instead of reaching into freed memory.
  EXPECT_NO_THROW(hw.validatePinSignal(9));

  // No outputs: the hooks are disabled and unbound; saved zones carry no "pin".
  HardwareOutputPinMappings none(alert_test::limits(), 0);
  none.allocate();
  none.connect();
  EXPECT_FALSE(hw.enabled);
  EXPECT_TRUE(hw.connections.empty());
  EXPECT_EQ(savedJson(*loaded(alert_test::zonesDocument())).find("\"pin\""), std::string::npos);
}

// ---- texts from peers ------------------------------------------------------------------------------------------

TEST(AlertMessages, PeerTextIsEscaped) {
  // The literal is split before "c" because a hex escape takes in every hex digit that follows,
  // and "\x7fc" would be read as one character.
  EXPECT_EQ(printable("a\nb\r\x01\x7f" "c"), "a\\nb\\r\\x01\\x7fc");
  // Bytes above 0x7f that form valid UTF-8 pass through unchanged; control characters, including
  // 0x7f, are what gets escaped.
  EXPECT_EQ(printable("Zone \xc3\xa9"), "Zone \xc3\xa9");
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"say \"hi\"\\", R"("say \"hi\"\\")"},
      {std::string("a\x01\n\t", 4), R"("a\u0001\n\t")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"bad \xff\xc3", R"("bad \ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // a surrogate is not UTF-8
  };
  for (const auto& c : cases) {
    // The result brings its own quotes. Bytes that are not valid UTF-8 are replaced one by one:
    // 0xff, and 0xc3 without its second byte, give two replacement characters. The next check
    // shows that a JSON reader accepts the result as a value.
    EXPECT_EQ(jsonString(c.in), c.out);
    EXPECT_NO_THROW(parse("{\"k\":" + jsonString(c.in) + "}"));
  }
}
