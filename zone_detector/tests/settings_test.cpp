// The zone settings tree: load, save, validate, the pin hooks and perception-zone nodes.
#include <cmath>
#include <fstream>
#include <sstream>

#include <boost/lexical_cast.hpp>
#include <boost/property_tree/exceptions.hpp>
#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <gtest/gtest.h>

#include "platform/logging_manager/log_capture.h"
#include "zone_detector/hardware_signals.h"
#include "zone_detector/tests/test_support.h"
#include "zone_detector/zone_3d_arventa.h"
#include "zone_detector/zone_detector.h"
#include "tools/test_python.h"

using namespace zone_test;
using namespace std::chrono_literals;
using solvane::SettingsManager;

namespace {
const double kPi = std::acos(-1.0);
// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// environment object, so nothing here may delete it. The Python check further down builds its file
// path from TempHome::home.
const ::testing::Environment* const kHome = ::testing::AddGlobalTestEnvironment(new TempHome);

// The first two numbers bound the slots that the tests address: field index 7 is the last one
// accepted and 8 is refused, zone index 15 is the last and 16 is refused. Cases with bad indexes
// must change along with them.
ZoneDetectorSettings shape() { return ZoneDetectorSettings{8, 16, 32, 1000}; }

// A detector holding every kind of zone.
void fill(ZoneDetector& d) {
  // Both exclusion zones and the three field zones use different outlines (polygon, sector,
  // rectangle, whole disc), so one save passes through the writer of each shape.
  d.appendExclusionZone(squareZone("pillar", -1, -1, 1, 1, 0.25, 4));
  d.appendExclusionZone(std::make_shared<Zone3dBase>(std::make_shared<Sector>("fan", -0.5, 0.5, 3), 0, 2));
  // The last two arguments are the field slot and the zone slot. Slots 0 and 2 get zones while
  // slot 1 stays unfilled, which makes node positions in the saved tree differ from slot indexes.
  d.setZone(squareZone("door", 0, 0, 2, 1.5), 0, 0);
  d.setZone(std::make_shared<Zone3dBase>(std::make_shared<Rectangle>("bay", std::vector<Point>{{1, 1}, {4, 2}}, 33.3),
                                         0.5, 2.5),
            0, 3);
  d.setZone(std::make_shared<Zone3dBase>(std::make_shared<Sector>("ring", 0, 2 * kPi, 7.25), 0, 20), 2, 1);
  // Must follow the setZone call above, which puts a zone into field 2; the name is written
  // through the field found there.
  d.getEvaluationField(2)->name = "night";
  // Sensitivity 4 becomes 7 points, the number the round trip test expects after loading. The
  // scale runs the other way round: sensitivity 3 needs 8 points.
  d.setMinPoints(d.getMinPointsFromSensitivity(4));
  d.setDebounceTime(1500ms);
  d.setTriggerZone(ZoneDetector::ACTIVE_LOW);
  d.useSoftwareAPICommand = true;
}

// Saves into a fresh tree and returns it as text, so two detectors can be compared through
// everything that a save writes. The version picks the node layout; the default is the current
// one.
std::string saved(const ZoneDetector& d, const std::string& version = ZoneDetector::currentAPIVersion()) {
  SettingsManager s;
  d.save(s, version);
  return toJson(s);
}

// A parse error is recorded with the offending text but does not stop the test, since EXPECT_TRUE
// carries on and the tree is returned as it is.
SettingsManager fromJson(const std::string& text) {
  SettingsManager s;
  std::istringstream in(text);
  EXPECT_TRUE(s.loadStream(in, SettingsManager::JSON)) << text;
  return s;
}

// The tree is a named local because load works on the caller's tree and may change it, as the
// legacy node test shows. Tests that look at the tree after a load call fromJson and load
// themselves.
void loadJson(ZoneDetector& d, const std::string& text) {
  SettingsManager s = fromJson(text);
  d.load(s);
}

// Takes the members of the detector node without their braces. A key such as "EvaluationField" may
// occur repeatedly in the body, because a property tree keeps repeated keys as separate children.
std::string detectorJson(const std::string& body) { return R"({"Settings":{"ZoneDetector":{)" + body + "}}}"; }

// The hooks live in one object shared by the whole process, so whatever a test connects, disables
// or logs to would carry over into the next one. TearDown puts back the callbacks, the enabled
// flag and the logger, and it also runs when an ASSERT has ended the test early.
struct Pins : ::testing::Test {
  HardwareSignals& hw = *HardwareSignals::instance();
  void TearDown() override {
    hw.clear();
    hw.enabled = true;
    hw.setLogger(Logger());
  }
};
}  // namespace

TEST(ZoneSettings, SaveLoadSaveGivesTheSameTree) {
  ZoneDetector original(shape());
  fill(original);
  // The text is the reference for the whole test: loading it into an empty detector of the same
  // shape and saving again has to reproduce it exactly, including the order of nodes.
  const std::string first = saved(original);

  // Checks the spelling of the values: the level is a lower-case word and the flag is "true", not
  // a number.
  EXPECT_NE(first.find(R"("triggerActiveLevel":"low","useSoftwareAPICommand":"true")"), std::string::npos) << first;

  ZoneDetector loaded(shape());
  loadJson(loaded, first);
  EXPECT_EQ(saved(loaded), first);

  // The getters are checked as well as the text, since a value lost by both save and load would
  // leave the two texts equal.
  EXPECT_EQ(loaded.getMinPoints(), 7);
  EXPECT_EQ(loaded.getDebounceTime(), 1500ms);
  EXPECT_EQ(loaded.getTriggerZone(), ZoneDetector::ACTIVE_LOW);
  EXPECT_TRUE(loaded.useSoftwareAPICommand);
  // An ASSERT, because the next line indexes element 1 and would read past the end of a shorter
  // vector.
  ASSERT_EQ(loaded.getExclusionZoneVector().size(), 2u);
  EXPECT_EQ(loaded.getExclusionZoneVector()[1]->zone2d->type(), "sector");
  EXPECT_EQ(loaded.getEvaluationField(2)->name, "night");
  EXPECT_EQ(loaded.getZone(0, 3)->getName(), "bay");
  EXPECT_TRUE(loaded.getZone(2, 1)->within(-7, 0.1, 1));  // still a whole disc

  // Filled field slots 0 and 2 are the nodes at positions 0 and 1.
  SettingsManager tree = fromJson(first);
  // Paths start below the "Settings" root, so the detector node is entered without naming the
  // root.
  tree.pathPush("ZoneDetector");
  EXPECT_EQ(tree.getChildCount("EvaluationField"), 2);
  // The number given to pathPush is the position among children of the same name. Position 1 is
  // the second field node, whose own "index" value says slot 2.
  tree.pathPush("EvaluationField", 1);
  EXPECT_EQ(tree.get<int>("index"), 2);
  EXPECT_EQ(tree.get<std::string>("Zone.name"), "ring");
  EXPECT_EQ(tree.get<int>("Zone.index"), 1);
}

TEST(ZoneSettings, LegacyNodeLoadsAndVersionIsAlwaysCurrent) {
  ZoneDetector original(shape());
  fill(original);
  // Version 1.0 selects the older node name for the save, but the version text inside that node
  // stays the detector's own.
  const std::string legacyText = saved(original, "1.0");
  SettingsManager legacy = fromJson(legacyText);
  EXPECT_TRUE(legacy.exists("ZoneDetector2D"));
  EXPECT_EQ(legacy.get<std::string>("ZoneDetector2D.version"), "2.0");  // the detector's own text

  ZoneDetector loaded(shape());
  // The load moves the legacy node to the current name in the tree it was given, which the two
  // exists checks after it observe. A caller that needs the old tree must keep a copy.
  loaded.load(legacy);
  EXPECT_FALSE(legacy.exists("ZoneDetector2D"));
  EXPECT_TRUE(legacy.exists("ZoneDetector"));
  EXPECT_EQ(saved(loaded), saved(original));

  ZoneDetector old(shape());
  // A current node that claims version 1.0 does not change what the detector reports about itself.
  loadJson(old, detectorJson(R"("version":"1.0")"));
  EXPECT_EQ(old.getVersion(), "2.0");
}

// Keys that are absent fall into two groups. Sensitivity and trigger level go back to defaults (1
// point, ACTIVE_HIGH), while the software flag and the debounce time keep what the detector had.
// Numbers that cannot be read act like absent keys, and an unknown trigger level leaves ACTIVE_LOW
// and logs a warning.
TEST(ZoneSettings, ParametersFromTheTree) {
  struct Case {
    const char* body;
    int minPoints;
    ZoneDetector::TriggerZoneValue trigger;
    bool software;
    int debounceMs;
    // Null means that the log is not checked, not that it must be silent.
    const char* warning;
  } cases[] = {
      // The detector starts each case with sensitivity 2, ACTIVE_LOW, software flag set, debounce 700 ms.
      {R"("sensitivity":"3")", 8, ZoneDetector::ACTIVE_HIGH, true, 700, nullptr},
      {R"("sensitivity":"0")", 1, ZoneDetector::ACTIVE_HIGH, true, 700, nullptr},
      {R"("debounceTimeMs":"250")", 1, ZoneDetector::ACTIVE_HIGH, true, 250, nullptr},
      {R"("triggerActiveLevel":"LOW")", 1, ZoneDetector::ACTIVE_LOW, true, 700, nullptr},
      {R"("triggerActiveLevel":"medium")", 1, ZoneDetector::ACTIVE_LOW, true, 700,
       "Unidentified triggerActiveLevel value"},
      {R"("useSoftwareAPICommand":"0")", 1, ZoneDetector::ACTIVE_HIGH, false, 700, nullptr},
      {R"("debounceTimeMs":"soon","sensitivity":"many")", 1, ZoneDetector::ACTIVE_HIGH, true, 700, nullptr},
  };
  for (const auto& c : cases) {
    ZoneDetector d(shape());
    // The starting values are chosen to differ from the defaults: 9 points against 1, ACTIVE_LOW
    // against ACTIVE_HIGH. Starting from the defaults would hide whether a load resets a value or
    // keeps it.
    d.setMinPoints(9);
    d.setTriggerZone(ZoneDetector::ACTIVE_LOW);
    d.useSoftwareAPICommand = true;
    d.setDebounceTime(700ms);
    // Opened before the load so that the warning raised while reading is captured.
    LogCapture cap;
    loadJson(d, detectorJson(c.body));
    EXPECT_EQ(d.getMinPoints(), c.minPoints) << c.body;
    EXPECT_EQ(d.getTriggerZone(), c.trigger) << c.body;
    EXPECT_EQ(d.useSoftwareAPICommand, c.software) << c.body;
    EXPECT_EQ(d.getDebounceTime().count(), c.debounceMs) << c.body;
    if (c.warning) {
      EXPECT_TRUE(cap.contains(LogLevel::Warn, c.warning)) << c.body;
    }
  }
}

// A load either takes effect as a whole or not at all. Several bodies begin with a readable
// sensitivity or a good first field, so a load that applied values while still reading would alter
// the saved text and be caught.
TEST(ZoneSettings, FailedLoadLeavesTheDetectorAsItWas) {
  // The last two bodies carry numbers beyond the largest single precision value, about 3.4028e38:
  // 3.5e38 for a height and 1e39 for a coordinate. They parse as doubles, so the refusal has to
  // come from the narrowing.
  const char* broken[] = {
      // The second field has no "index".
      R"("sensitivity":"1","EvaluationField":{"name":"a","index":"1"},"EvaluationField":{"name":"b"})",
      // A field slot the detector does not have.
      R"("sensitivity":"1","EvaluationField":{"name":"a","index":"8"})",
      R"("sensitivity":"1","EvaluationField":{"name":"a","index":"-1"})",
      // A zone slot the field does not have.
      R"("EvaluationField":{"index":"1","Zone":{"name":"z","index":"16","shape":"sector",)"
      R"("Sector":{"minAngle":"0","maxAngle":"1","radius":"1"}}})",
      // A zone with a broken shape node.
      R"("EvaluationField":{"index":"1","Zone":{"name":"z","index":"2","shape":"sector","Sector":{"radius":"1"}}})",
      // A broken exclusion zone.
      R"("triggerActiveLevel":"high","ExclusionZone":{"shape":"polygon"})",
      // Values single precision cannot hold.
      R"("ExclusionZone":{"name":"e","shape":"sector","zMax":"3.5e38","Sector":{"minAngle":"0","maxAngle":"1",)"
      R"("radius":"1"}})",
      R"("ExclusionZone":{"name":"e","shape":"polygon","Polygon":{"Point":{"x":"1e39","y":"0"}}})",
  };
  for (const char* body : broken) {
    ZoneDetector d(shape());
    // A filled detector is needed here; on an empty one, zones dropped by the failing load would
    // go unnoticed.
    fill(d);
    const std::string before = saved(d);
    SettingsManager s = fromJson(detectorJson(body));
    // The bodies fail for different reasons and with different exception types, so the type is
    // left open.
    EXPECT_ANY_THROW(d.load(s)) << body;
    EXPECT_EQ(saved(d), before) << body;
    // The load descends into nested nodes before it fails, and the path must be unwound on the way
    // out. Otherwise the caller's next lookup would start inside a half-read zone.
    EXPECT_EQ(s.getCurrentPath(), "Settings") << body;
  }
}

// What a load takes is what a save writes: a sector's angles as given (not wrapped, a whole disc too), a polygon's
// points and the heights as the single precision numbers they run as.
TEST(ZoneSettings, SavedAsLoaded) {
  // The first angle pair spans about 1.9e-7 less than a full turn, finer than single precision can
  // resolve near 6.28, so its digits survive only if angles stay doubles. The second ends at 9.5,
  // beyond 2 pi, and would change if the wrapped angle were written.
  const std::string text = detectorJson(
      R"("version":"2.0","debounceTimeMs":"0","sensitivity":"10","triggerActiveLevel":"high",)"
      R"("useSoftwareAPICommand":"false",)"
      R"("ExclusionZone":{"name":"disc","shape":"sector","Sector":{"minAngle":"0","maxAngle":"6.283185114359172",)"
      R"("radius":"2"},"zMin":"-0.123456789","zMax":"1"},)"
      R"("ExclusionZone":{"name":"arc","shape":"sector","Sector":{"minAngle":"3.5","maxAngle":"9.5","radius":"2"},)"
      R"("zMin":"0","zMax":"20"},)"
      R"("ExclusionZone":{"name":"tri","shape":"polygon","Polygon":{"Point":{"x":"0.123456789","y":"0"},)"
      R"("Point":{"x":"1","y":"0"},"Point":{"x":"1","y":"1"}},"zMin":"0","zMax":"20"})");
  ZoneDetector d(shape());
  loadJson(d, text);
  const std::string out = saved(d);
  EXPECT_NE(out.find(R"("minAngle":"0","maxAngle":"6.283185114359172")"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("minAngle":"3.5","maxAngle":"9.5")"), std::string::npos) << out;
  // Nine digits go in and eight come out: 0.123456789 is rounded to the nearest float and written
  // with enough digits to identify that float. The sign makes no difference, as the height below
  // shows.
  EXPECT_NE(out.find(R"("x":"0.12345679")"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("zMin":"-0.12345679")"), std::string::npos) << out;
  // The member is a double, but it holds the rounded float. Comparing with the plain double
  // literal would fail.
  EXPECT_EQ(d.getExclusionZoneVector()[0]->zMin, static_cast<double>(-0.123456789f));
  // Rounding happens once. A second load and save starts from numbers that are already floats, so
  // the text no longer changes.
  ZoneDetector again(shape());
  loadJson(again, out);
  EXPECT_EQ(saved(again), out);
}

// Loading is more lenient than validating: a field with a name and an index but no zone is taken
// by load and refused by validate. Text accepted by a load is therefore not bound to pass
// validation.
TEST(ZoneSettings, FieldWithoutZonesLoadsButDoesNotValidate) {
  const std::string text = detectorJson(R"("EvaluationField":{"name":"empty","index":"3"})");
  ZoneDetector d(shape());
  loadJson(d, text);
  // An ASSERT, because the field is dereferenced right after it.
  ASSERT_TRUE(d.getEvaluationField(3));
  EXPECT_EQ(d.getEvaluationField(3)->name, "empty");
  std::istringstream in(text);
  EXPECT_THROW(ZoneDetector::validate(in), std::runtime_error);
}

TEST(ZoneSettings, ValidateRefusesWithItsMessage) {
  // Despite the name this outline has a single vertex. That is enough for these cases, since the
  // limits under test are none at all and more than 16.
  const std::string square = R"("shape":"polygon","Polygon":{"Point":{"x":"0","y":"0"}})";
  // Builds an outline of n vertices to hit the limit exactly: 16 pass and 17 are refused. With n
  // of 0 the Polygon node exists but holds no points. The capital P also shows that the shape word
  // is matched without regard to case.
  auto polygon = [](int n) {
    std::string points;
    for (int i = 0; i < n; ++i) points += std::string(i ? "," : "") + R"("Point":{"x":")" + std::to_string(i) + R"(","y":"0"})";
    return R"("shape":"Polygon","Polygon":{)" + points + "}";
  };
  const std::string zone = R"("Zone":{"name":"z","index":"0",)" + square + "}";
  // The names probe both ends of the length limit with an empty one and one of 21 characters. In
  // vertex messages a field's zone is reported as 'f: z' and an exclusion zone by its bare name,
  // so the strings differ by where the zone sits.
  struct Case {
    std::string text;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {detectorJson(R"("EvaluationField":{"name":"f","index":"0",)" + zone + "}"), nullptr},
      {detectorJson(R"("ExclusionZone":{"name":"ex",)" + polygon(16) + "}"), nullptr},
      {detectorJson(R"("ExclusionZone":{"name":"ex",)" + polygon(17) + "}"),
       "Cannot load configuration file.\nMaximum of 16 zone Polygon vertices exceeded in Zone 'ex'."},
      {detectorJson(R"("ExclusionZone":{"name":"",)" + square + "}"),
       "Exclusion Zone name () length is outside the limits."},
      {detectorJson(R"("EvaluationField":{"name":"123456789012345678901","index":"0",)" + zone + "}"),
       "Evaluation Field 123456789012345678901 name string length is outside the limits."},
      {detectorJson(R"("EvaluationField":{"name":"f","index":"5"})"),
       "<EvaluationField> index 5 does not contain any <Zone> entries"},
      {detectorJson(R"("EvaluationField":{"name":"f","index":"0","Zone":{"name":"","index":"0",)" + square + "}}"),
       "Zone  in eval field f name string length is outside the limits."},
      {detectorJson(R"("EvaluationField":{"name":"f","index":"0","Zone":{"name":"z","index":"0",)" + polygon(17) +
                    "}}"),
       "Cannot load configuration file.\nMaximum of 16 zone Polygon vertices exceeded in Zone 'f: z'."},
      // An outline without vertices bounds nothing and detects nothing.
      {detectorJson(R"("EvaluationField":{"name":"f","index":"0","Zone":{"name":"z","index":"0",)" + polygon(0) +
                    "}}"),
       "Cannot load configuration file.\nZone Polygon without vertices in Zone 'f: z'."},
      {detectorJson(R"("EvaluationField":{"name":"f","index":"0","Zone":{"name":"z","index":"0","shape":"polygon"}})"),
       "Cannot load configuration file.\nZone Polygon without vertices in Zone 'f: z'."},
      {detectorJson(R"("ExclusionZone":{"name":"ex",)" + polygon(0) + "}"),
       "Cannot load configuration file.\nZone Polygon without vertices in Zone 'ex'."},
      {"{not json", ""},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.text);
    if (!c.error) {
      EXPECT_NO_THROW(ZoneDetector::validate(in)) << c.text;
      continue;
    }
    try {
      ZoneDetector::validate(in);
      // Without this a validate call that simply returned would let the case pass. Exceptions of
      // other types are not caught here and fail the test by themselves.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const std::runtime_error& e) {
      // An empty expected text stands for input the parser rejects. The wording is then left open
      // and just the refusal counts.
      if (*c.error) {
        EXPECT_EQ(std::string(e.what()), c.error);
      }
    }
  }
}

// The limit is exclusive. The body is 15 bytes, so 511984 spaces make 511999 bytes, which pass,
// and one more space makes 512000, which do not. Trailing spaces are valid JSON, so size alone
// decides.
TEST(ZoneSettings, ValidateSizeLimit) {
  const std::string body = R"({"Settings":{}})";
  std::istringstream largest(body + std::string(512000 - 1 - body.size(), ' '));
  EXPECT_NO_THROW(ZoneDetector::validate(largest));
  std::istringstream tooLarge(body + std::string(512000 - body.size(), ' '));
  try {
    ZoneDetector::validate(tooLarge);
    ADD_FAILURE() << "a 512000-byte text was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Input file size exceeds maximum allowable size of 512000 bytes.");
  }
}

TEST_F(Pins, UnconnectedHooksTouchNoPin) {
  // In the default order this test runs ahead of the other Pins tests, so no callback has been
  // connected yet.
  EXPECT_TRUE(hw.all_unset());
  ZoneDetector d(shape());
  d.setZone(squareZone("z", 0, 0, 1, 1), 1, 3);
  const std::string text = saved(d);
  // With no getter connected there is nobody to supply a pin, so the save leaves the key out
  // instead of writing a placeholder.
  EXPECT_EQ(text.find("\"pin\""), std::string::npos);
  ZoneDetector back(shape());
  // A pin in the text is no obstacle when nobody listens for it: the zone around it still loads.
  loadJson(back, detectorJson(R"("EvaluationField":{"index":"1","Zone":{"name":"z","index":"3","pin":"2",)"
                              R"("shape":"sector","Sector":{"minAngle":"0","maxAngle":"1","radius":"1"}}})"));
  EXPECT_TRUE(back.getZone(1, 3));
}

TEST_F(Pins, ConnectedHooksCarryPinsThroughLoadSaveAndValidate) {
  // The trace line checked further down needs this level, and the hooks need the logger handed
  // over on the next line.
  LoggingManager::getInstance().loadProperties(std::string("log4j.logger.PinHooks=TRACE\n"));
  hw.setLogger(LoggingManager::getInstance().getLogger("PinHooks"));
  // The callbacks capture these vectors by reference, while the hooks outlive the test body.
  // Nothing may be delivered between the end of the body and the clear in TearDown.
  std::vector<std::vector<int>> stored;
  std::vector<int> validated;
  // The pin is recorded before the check, so a refused pin is in the list too. The list is
  // therefore compared before the refused text is validated.
  hw.connectValidatePin([&](int pin) {
    validated.push_back(pin);
    if (pin > 3) throw std::runtime_error("pin out of range");
  });
  hw.connectSetFieldZonePin([&](int f, int z, int pin) { stored.push_back({f, z, pin}); });
  hw.connectGetFieldZonePin([](int, int, int& pin) { pin = 7; });
  hw.connectGetFieldZonePin([](int f, int z, int& pin) { pin = f * 10 + z; });  // the last writer wins
  EXPECT_TRUE(hw.all_set());

  const std::string zone = R"("shape":"sector","Sector":{"minAngle":"0","maxAngle":"1","radius":"1"})";
  ZoneDetector d(shape());
  loadJson(d, detectorJson(R"("EvaluationField":{"name":"f","index":"1","Zone":{"name":"z","index":"3","pin":"2",)" +
                           zone + "}}"));
  // The set hook gets the "index" values of the field and the zone, here 1 and 3, followed by the
  // pin 2 from the text.
  EXPECT_EQ(stored, (std::vector<std::vector<int>>{{1, 3, 2}}));

  LogCapture cap;
  // Adding a zone to field 0 puts that field's node ahead of field 1 in the saved tree.
  d.setZone(squareZone("w", 0, 0, 1, 1), 0, 4);
  SettingsManager s;
  d.save(s, ZoneDetector::currentAPIVersion());
  // Without a position the path leads to the first field node. The second getter gives 0 * 10 + 4
  // = 4 there, and 1 * 10 + 3 = 13 for the zone in field 1 below. A 7 would mean that the first
  // getter had the last word.
  EXPECT_EQ(s.get<int>("ZoneDetector.EvaluationField.Zone.pin"), 4);
  s.pathPush("ZoneDetector");
  s.pathPush("EvaluationField", 1);
  EXPECT_EQ(s.get<int>("Zone.pin"), 13);
  EXPECT_TRUE(cap.contains(LogLevel::Trace, "HardwareOutputPinMappings::save::0:4:2"));

  // Validation hands over the positions of the nodes; a rejecting callback ends it.
  std::istringstream ok(detectorJson(R"("EvaluationField":{"name":"f","index":"6","Zone":{"name":"z","index":"9","pin":"3",)" +
                                     zone + "}}"));
  EXPECT_NO_THROW(ZoneDetector::validate(ok));
  // Pin 2 from the earlier load is absent, so loading does not consult the validate hook; it is up
  // to the caller to validate first.
  EXPECT_EQ(validated, std::vector<int>{3});
  std::istringstream bad(detectorJson(R"("EvaluationField":{"name":"f","index":"0","Zone":{"name":"z","index":"0","pin":"5",)" +
                                      zone + "}}"));
  // Pin 5 makes the callback throw, and validate passes that exception on to its caller.
  EXPECT_THROW(ZoneDetector::validate(bad), std::runtime_error);

  // A pin that is no number ends the load; the detector keeps what it had.
  EXPECT_THROW(loadJson(d, detectorJson(R"("EvaluationField":{"index":"1","Zone":{"name":"z","index":"3","pin":"x",)" +
                                        zone + "}}")),
               boost::property_tree::ptree_bad_data);
  EXPECT_TRUE(d.getZone(0, 4));

  // Cleared slots still count until the next delivery drops them uncalled.
  hw.clear();
  EXPECT_TRUE(hw.some_set());
  // The load below carries the same pin as the first one, so the old entry has to go before an
  // empty list can prove that the callback was not called.
  stored.clear();
  loadJson(d, detectorJson(R"("EvaluationField":{"index":"1","Zone":{"name":"z","index":"3","pin":"2",)" + zone + "}}"));
  EXPECT_TRUE(stored.empty());
  // The delivery during that load has dropped the cleared set slot, so the hooks no longer count
  // as fully connected.
  EXPECT_FALSE(hw.all_set());
}

// Pins reach the set hook only once the whole load has succeeded: a load that fails after a zone with a pin
// hands over nothing.
TEST_F(Pins, AFailedLoadHandsNoPinToTheHooks) {
  std::vector<std::vector<int>> stored;
  hw.connectSetFieldZonePin([&](int f, int z, int pin) { stored.push_back({f, z, pin}); });
  const std::string outline = R"("shape":"sector","Sector":{"minAngle":"0","maxAngle":"1","radius":"1"})";
  // Takes the pin as text, not as a number, so that a case can pass "x".
  auto zone = [&](int index, const std::string& pin) {
    return R"("Zone":{"name":"z","index":")" + std::to_string(index) + R"(","pin":")" + pin + R"(",)" + outline + "}";
  };
  // The good part shared by all cases: field 1, zone 3, pin 2. In the failing cases its pin has
  // already been read when the later error occurs, which is what would expose an early delivery.
  const std::string first = R"("EvaluationField":{"index":"1",)" + zone(3, "2") + "},";
  struct Case {
    const char* what;
    std::string body;
    // Pins expected at the set hook, in the order of the nodes. An empty list also marks the case
    // as one whose load must throw.
    std::vector<std::vector<int>> pins;
  } cases[] = {
      {"all read", first + R"("EvaluationField":{"index":"2",)" + zone(0, "1") + "}", {{1, 3, 2}, {2, 0, 1}}},
      {"a later zone slot the field does not have", first + R"("EvaluationField":{"index":"2",)" + zone(16, "1") + "}",
       {}},
      {"a later field slot the detector does not have", first + R"("EvaluationField":{"index":"8",)" + zone(0, "1") + "}",
       {}},
      {"a later pin that is no number", first + R"("EvaluationField":{"index":"2",)" + zone(0, "x") + "}", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The callback is connected once for all cases, so pins from the case before must be removed.
    stored.clear();
    ZoneDetector d(shape());
    SettingsManager s = fromJson(detectorJson(c.body));
    if (c.pins.empty()) {
      EXPECT_ANY_THROW(d.load(s));
      // The detector is new in each case. An empty slot here shows that the good first field was
      // not applied either.
      EXPECT_FALSE(d.getZone(1, 3));
    } else {
      d.load(s);
    }
    EXPECT_EQ(stored, c.pins);
  }
}

TEST_F(Pins, DisabledHooksNeitherReadNorWritePins) {
  // One counter serves all three hooks, because the expected total is zero whichever of them might
  // fire.
  int calls = 0;
  hw.connectValidatePin([&](int) { ++calls; });
  hw.connectSetFieldZonePin([&](int, int, int) { ++calls; });
  hw.connectGetFieldZonePin([&](int, int, int& pin) { ++calls, pin = 1; });
  // The switch overrides connected callbacks: pins are then neither asked for, delivered,
  // validated nor parsed.
  hw.enabled = false;
  ZoneDetector d(shape());
  d.setZone(squareZone("z", 0, 0, 1, 1), 0, 0);
  // The connected getter would have supplied pin 1, so a missing key proves that it was not asked.
  EXPECT_EQ(saved(d).find("\"pin\""), std::string::npos);
  // Even a pin that is no number is not read.
  const std::string text = detectorJson(
      R"("EvaluationField":{"name":"f","index":"0","Zone":{"name":"z","index":"0","pin":"x",)"
      R"("shape":"sector","Sector":{"minAngle":"0","maxAngle":"1","radius":"1"}}})");
  EXPECT_NO_THROW(loadJson(d, text));
  std::istringstream in(text);
  EXPECT_NO_THROW(ZoneDetector::validate(in));
  EXPECT_EQ(calls, 0);
}

TEST(PerceptionZones, NilIdBecomesARandomVersion4Uuid) {
  const std::string text =
      R"({"Settings":{"Zone3d":{"enabled":"true","id":"00000000-0000-0000-0000-000000000000","name":"walkway",)"
      R"("shape":"rectangle","Rectangle":{"rotation":"0","Point":{"x":"0","y":"0"},"Point":{"x":"2","y":"1"}},)"
      R"("zMin":"0","zMax":"2"}}})";
  SettingsManager in = fromJson(text);
  // Both zones are read from the same node, at position 0. They still differ, because the id is
  // generated per construction and equality goes by id.
  const Zone3dArventa first(in, 0);
  const Zone3dArventa second(in, 0);
  EXPECT_FALSE(first.getId().is_nil());
  EXPECT_FALSE(first == second);
  EXPECT_EQ(first.getId().version(), boost::uuids::uuid::version_random_number_based);
  EXPECT_EQ(first.getName(), "walkway");

  // The saved id, checked by Python's own UUID parser.
  Zone3dArventa zone = first;
  SettingsManager out;
  zone.save(out, 0);
  const std::string path = TempHome::home + "/zone3d.json";
  // An ASSERT, since the command below opens this file and would otherwise fail for an unrelated
  // reason.
  ASSERT_TRUE(out.saveJSON(path));
  // The script sits in double quotes for the shell and the path in single quotes, so the script
  // itself must not contain double quotes or dollar signs. Comparing str(u) with the text also
  // demands the lower-case hyphenated form. A mismatch exits with 3.
  const std::string check =
      std::string(testPython()) + " -c \"import json, sys, uuid\n"
      "text = json.load(open(sys.argv[1]))['Settings']['Zone3d']['id']\n"
      "u = uuid.UUID(text)\n"
      "sys.exit(0 if (u.version == 4 and u.variant == uuid.RFC_4122 and str(u) == text) else 3)\" '" +
      path + "'";
  EXPECT_EQ(std::system(check.c_str()), 0) << check;
}

TEST(PerceptionZones, IdTextMustBeCanonical) {
  auto node = [](const std::string& id) {
    return R"({"Settings":{"Zone3d":{"id":")" + id +
           R"(","name":"n","shape":"sector","Sector":{"minAngle":"0","maxAngle":"1","radius":"1"},"zMin":"0","zMax":"2"}}})";
  };
  // Upper-case digits are accepted on loading and come out in lower case, so the text of an id may
  // change on its first save although its value does not.
  SettingsManager upper = fromJson(node("0123ABCD-4567-89AB-CDEF-0123456789AB"));
  Zone3dArventa zone(upper, 0);
  SettingsManager out;
  zone.save(out, 0);
  EXPECT_EQ(out.get<std::string>("Zone3d.id"), "0123abcd-4567-89ab-cdef-0123456789ab");
  // Boost's string_generator takes braces and missing hyphens, so replacing the parser with it
  // would let such forms through. Characters after a complete id, even a single space, are refused
  // as well.
  for (const char* bad : {"{0123abcd-4567-89ab-cdef-0123456789ab}", "0123abcd-4567-89ab-cdef-0123456789ab ",
                          "0123abcd-4567-89ab-cdef-0123456789abx", "0123abcd456789abcdef0123456789ab", ""}) {
    SettingsManager s = fromJson(node(bad));
    EXPECT_THROW(Zone3dArventa(s, 0), boost::bad_lexical_cast) << bad;
  }
}

TEST(PerceptionZones, FlagsSensorsAndRequiredKeys) {
  const auto id = boost::uuids::string_generator()("11111111-2222-4333-8444-555555555555");
  Zone3dArventa zone(std::make_shared<Sector>("s", 0, 1, 2), 0, 3, id);
  // Outline and heights differ from the zone above and the id is shared; the two still compare
  // equal. The next check turns this round, with the same outline and heights under another id.
  const Zone3dArventa sameId(squareZone("x", 0, 0, 1, 1)->zone2d, 0, 1, id);
  EXPECT_TRUE(zone == sameId);
  EXPECT_FALSE(zone == Zone3dArventa(std::make_shared<Sector>("s", 0, 1, 2), 0, 3, boost::uuids::uuid{}));

  // Names are kept as a set: the repeated "b" collapses, and the saved order is alphabetical, not
  // the order given.
  zone.setSpecificSensors({"b", "a", "b"});
  EXPECT_EQ(zone.getSpecificSensors(), (std::set<std::string>{"a", "b"}));
  SettingsManager out;
  zone.save(out, 1);
  out.pathPush("Zone3d", 1);
  out.pathPush("Sensors");
  EXPECT_EQ(out.getAtIndex<std::string>("lidar", 0), "a");
  EXPECT_EQ(out.getAtIndex<std::string>("lidar", 1), "b");
  out.pathPop();
  // Counting needs the path one level up, at the zone node, which is why "Sensors" is left first.
  EXPECT_EQ(out.getChildCount("Sensors.lidar"), 2);
  out.pathPop();
  // Saving twice into one tree doubles the sensor list, 2 + 2 = 4, while zMin still occurs once.
  // Start from a fresh tree where that matters.
  zone.save(out, 1);  // sensors are added again, the rest is replaced
  out.pathPush("Zone3d", 1);
  EXPECT_EQ(out.getChildCount("Sensors.lidar"), 4);
  EXPECT_EQ(out.getChildCount("zMin"), 1);
  out.pathPop();
  // The zone was saved at position 1 and nothing was written at position 0, yet there are two
  // nodes: the earlier position is created to make room.
  EXPECT_EQ(out.getChildCount("Zone3d"), 2);

  struct Case {
    const char* enabled;
    bool expected;
  } flags[] = {{"0", false}, {"false", false}, {"maybe", true}, {"true", true}};
  // A flag that cannot be read as a boolean, such as "maybe", leaves the zone enabled. The unknown
  // shape gives a zone without an outline, and the id is still read.
  for (const auto& f : flags) {
    SettingsManager s = fromJson(std::string(R"({"Settings":{"Zone3d":{"enabled":")") + f.enabled +
                                 R"(","id":"11111111-2222-4333-8444-555555555555","name":"n","shape":"circle",)"
                                 R"("zMin":"0","zMax":"2"}}})");
    const Zone3dArventa loaded(s, 0);
    EXPECT_EQ(loaded.isEnabled(), f.expected) << f.enabled;
    EXPECT_TRUE(loaded.getSpecificSensors().empty());
    EXPECT_FALSE(loaded.zone2d);
    EXPECT_EQ(loaded.getId(), id);
  }
  // The lower height is missing here. Zone3dBase would fall back to a default, but this type
  // insists on the key and throws.
  SettingsManager noHeight = fromJson(
      R"({"Settings":{"Zone3d":{"id":"11111111-2222-4333-8444-555555555555","name":"n","shape":"sector",)"
      R"("Sector":{"minAngle":"0","maxAngle":"1","radius":"1"},"zMax":"2"}}})");
  EXPECT_THROW(Zone3dArventa(noHeight, 0), boost::property_tree::ptree_bad_path);
}
