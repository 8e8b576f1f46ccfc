// Typed reads and writes: results, exceptions and log texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "platform/logging_manager/log_capture.h"
#include "platform/settings_manager/settings_manager.h"
#include "platform/settings_manager/tests/test_env.h"

namespace {

using boost::property_tree::ptree_bad_data;
using boost::property_tree::ptree_bad_path;
using boost::property_tree::ptree_error;
using solvane::SettingsManager;

// Each test gets its own manager with Settings.Zone current and seven texts below it, and with the
// logger at TRACE so that LogCapture can see both reads and writes.
class TypedAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    LoggingManager::getInstance().loadProperties(std::string("log4j.logger.SettingsManager=TRACE\n"));
    // Values live below Settings.Zone so the path text shows the current node.
    s.pathPush("Zone");
    // The values go in as texts, so the conversion happens in the read: "real" works as double and
    // must fail as int, and "word" fails as either number and as bool.
    s.set<std::string>("number", "42");
    s.set<std::string>("real", "2.5");
    s.set<std::string>("word", "abc");
    s.set<std::string>("one", "1");
    s.set<std::string>("zero", "0");
    s.set<std::string>("yes", "true");
    s.set<std::string>("no", "false");
  }
  // The logging manager is shared by the process, so without this reset the TRACE level would stay
  // on for later tests.
  void TearDown() override { LoggingManager::getInstance().resetConfiguration(); }
  SettingsManager s;
};

// Value compares the returned text, PathError wants ptree_bad_path for a missing node, and
// DataError wants ptree_bad_data for a text that does not convert.
enum class Outcome { Value, PathError, DataError };

struct ReadCase {
  const char* what;
  std::function<std::string(SettingsManager&)> read;  // the value as the log writes it
  Outcome outcome;
  const char* value;  // expected value (Outcome::Value)
  const char* log;    // expected trace text, empty when none
};

TEST_F(TypedAccess, ReadsWithoutDefaultFollowTheTable) {
  // Formats like a plain output stream, without boolalpha, so true becomes "1" and 2.5 becomes
  // "2.5".
  auto str = [](auto v) {
    std::ostringstream o;
    o << v;
    return o.str();
  };
  const ReadCase cases[] = {
      {"double", [&](SettingsManager& m) { return str(m.get<double>("real")); }, Outcome::Value, "2.5",
       "got Settings.Zone.real, value: 2.5"},
      {"double missing", [&](SettingsManager& m) { return str(m.get<double>("none")); }, Outcome::PathError, "", ""},
      {"double not a number", [&](SettingsManager& m) { return str(m.get<double>("word")); }, Outcome::DataError,
       "", ""},
      {"int", [&](SettingsManager& m) { return str(m.get<int>("number")); }, Outcome::Value, "42",
       "got Settings.Zone.number, value: 42"},
      {"int missing", [&](SettingsManager& m) { return str(m.get<int>("index")); }, Outcome::PathError, "", ""},
      {"int not a number", [&](SettingsManager& m) { return str(m.get<int>("word")); }, Outcome::DataError, "", ""},
      {"int from a real", [&](SettingsManager& m) { return str(m.get<int>("real")); }, Outcome::DataError, "", ""},
      {"bool 1", [&](SettingsManager& m) { return str(m.get<bool>("one")); }, Outcome::Value, "1",
       "got Settings.Zone.one, value: 1"},
      {"bool 0", [&](SettingsManager& m) { return str(m.get<bool>("zero")); }, Outcome::Value, "0", ""},
      {"bool true", [&](SettingsManager& m) { return str(m.get<bool>("yes")); }, Outcome::Value, "1", ""},
      {"bool false", [&](SettingsManager& m) { return str(m.get<bool>("no")); }, Outcome::Value, "0", ""},
      {"bool word", [&](SettingsManager& m) { return str(m.get<bool>("word")); }, Outcome::DataError, "", ""},
      {"bool missing", [&](SettingsManager& m) { return str(m.get<bool>("none")); }, Outcome::PathError, "", ""},
      {"text", [&](SettingsManager& m) { return m.get<std::string>("word"); }, Outcome::Value, "abc",
       "got Settings.Zone.word, value: abc"},
      {"text missing", [&](SettingsManager& m) { return m.get<std::string>("none"); }, Outcome::PathError, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new capture for each row keeps a record of an earlier row from satisfying this one.
    LogCapture cap;
    switch (c.outcome) {
      case Outcome::Value:
        EXPECT_EQ(c.read(s), c.value);
        // An empty text only skips this check: the "bool 0" row passes with or without a record.
        if (*c.log) {
          EXPECT_TRUE(cap.contains(LogLevel::Trace, c.log));
        }
        break;
      case Outcome::PathError:
        EXPECT_THROW(c.read(s), ptree_bad_path);
        // A read that finds no node must leave no captured record at all, so the throw has to come
        // before any trace line.
        EXPECT_TRUE(cap.records().empty());
        break;
      case Outcome::DataError:
        EXPECT_THROW(c.read(s), ptree_bad_data);
        break;
    }
  }
}

// A default covers both a missing node and a text that does not convert: "sensitivity" and "word"
// both give 10 with default 10, and the trace line names the default beside the value returned.
TEST_F(TypedAccess, ReadsWithDefaultNeverThrow) {
  struct Case {
    const char* what;
    // A double holds each int and bool result used here exactly, true as 1, so one table serves
    // three types.
    std::function<double(SettingsManager&)> read;
    double expected;
    const char* log;
  } cases[] = {
      {"int present", [](SettingsManager& m) { return m.get<int>("number", 10); }, 42,
       "got Settings.Zone.number, default: 10, value  : 42"},
      {"int missing", [](SettingsManager& m) { return m.get<int>("sensitivity", 10); }, 10,
       "got Settings.Zone.sensitivity, default: 10, value  : 10"},
      {"int not a number", [](SettingsManager& m) { return m.get<int>("word", 10); }, 10,
       "got Settings.Zone.word, default: 10, value  : 10"},
      {"double present", [](SettingsManager& m) { return m.get<double>("real", 1.0); }, 2.5,
       "got Settings.Zone.real, default: 1, value  : 2.5"},
      {"double missing", [](SettingsManager& m) { return m.get<double>("none", 0.5); }, 0.5,
       "got Settings.Zone.none, default: 0.5, value  : 0.5"},
      {"double not a number", [](SettingsManager& m) { return m.get<double>("word", 0.5); }, 0.5, ""},
      {"bool maybe", [](SettingsManager& m) { return m.get<bool>("word", true); }, 1,
       "got Settings.Zone.word, default: 1, value  : 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture cap;
    EXPECT_EQ(c.read(s), c.expected);
    if (*c.log) {
      EXPECT_TRUE(cap.contains(LogLevel::Trace, c.log));
    }
  }
  LogCapture cap;
  EXPECT_EQ(s.get<std::string>("word", "x"), "abc");
  EXPECT_EQ(s.get("none", "fallback"), "fallback");
  EXPECT_TRUE(cap.contains(LogLevel::Trace, "got Settings.Zone.none, default: fallback, value  : fallback"));
}

TEST_F(TypedAccess, SetReplacesTextKeepsChildrenAndLogs) {
  LogCapture cap;
  s.set<std::string>("name", "first");
  s.set<std::string>("name", "first");
  // The second set must find the child the first one made; had it added another, the count would
  // be 2.
  EXPECT_EQ(s.getChildCount("name"), 1);
  EXPECT_TRUE(cap.contains(LogLevel::Debug, "set Settings.Zone.name to: first"));

  s.set<double>("node.inner", 1.0);
  // Setting a node that already has a child puts the text "7" beside "inner", which is why the
  // child is written first.
  s.set<int>("node", 7);
  EXPECT_EQ(s.get<int>("node"), 7);
  EXPECT_TRUE(s.exists("node.inner"));  // the node keeps its children
  EXPECT_TRUE(cap.contains(LogLevel::Debug, "set Settings.Zone.node to: 7"));

  s.set<float>("f", 0.25f);
  EXPECT_TRUE(cap.contains(LogLevel::Debug, "set Settings.Zone.f to: 0.25"));

  // A boolean logs as a number and is stored as a word.
  s.set<bool>("useSoftwareAPICommand", true);
  EXPECT_TRUE(cap.contains(LogLevel::Debug, "set Settings.Zone.useSoftwareAPICommand to: 1"));
  EXPECT_EQ(s.get<std::string>("useSoftwareAPICommand"), "true");
  s.set<bool>("useSoftwareAPICommand", false);
  EXPECT_EQ(s.get<std::string>("useSoftwareAPICommand"), "false");

  // add always adds.
  s.add<std::string>("lidar", "a");
  s.add<std::string>("lidar", "a");
  // Equal names and equal texts are not merged, so the two adds leave two children, unlike the two
  // calls of set above.
  EXPECT_EQ(s.getChildCount("lidar"), 2);
  EXPECT_TRUE(cap.contains(LogLevel::Debug, "add Settings.Zone.lidar to: a"));
}

// "other" stands between the two "lidar" children, so index 1 must skip it: "rear" is the third
// child but the second of its name.
TEST_F(TypedAccess, GetAtIndexCountsChildrenOfOneName) {
  s.pathPush("Sensors");
  s.add<std::string>("lidar", "front");
  s.add<std::string>("other", "x");
  s.add<std::string>("lidar", "rear");
  EXPECT_EQ(s.getAtIndex<std::string>("lidar", 0), "front");
  EXPECT_EQ(s.getAtIndex<std::string>("lidar", 1), "rear");
  // With two matches the valid indexes are 0 and 1, so 2 is the first past the end and -1 the
  // first below; both must give the same message with their own number.
  for (int index : {2, -1}) {
    try {
      s.getAtIndex<std::string>("lidar", index);
      ADD_FAILURE() << "no exception for index " << index;
    } catch (const ptree_error& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot access " + std::to_string(index) + " with node named lidar");
    }
  }
  EXPECT_THROW(s.getAtIndex<std::string>("none", 0), ptree_error);
}

// Every floating-point value written by set reads back bit for bit, also through XML and JSON files.
TEST_F(TypedAccess, FloatsReadBackExactly) {
  // These are values that careless formatting loses: fractions without a finite binary form, the
  // smallest subnormal, both ends of the range, negative zero, more than 15 significant digits,
  // and the infinities.
  const double doubles[] = {0.1,
                            1.0 / 3.0,
                            -2.0 / 7.0,
                            6.283185307179586,
                            1e-300,
                            std::numeric_limits<double>::denorm_min(),
                            std::numeric_limits<double>::max(),
                            std::numeric_limits<double>::lowest(),
                            -0.0,
                            123456789012345678.0,
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity()};
  // A float has 24 significant bits, so 16777217 (2^24 + 1) is already rounded to 16777216 here,
  // and that is the value that must come back.
  const float floats[] = {0.1f, 1.0f / 3.0f, 6.2831855f, 12.566371f, std::numeric_limits<float>::denorm_min(),
                          std::numeric_limits<float>::max(), -0.0f, 16777217.0f};
  SettingsManager out;
  out.pathPush("D");
  for (std::size_t i = 0; i < std::size(doubles); ++i) out.set<double>("d" + std::to_string(i), doubles[i]);
  for (std::size_t i = 0; i < std::size(floats); ++i) out.set<float>("f" + std::to_string(i), floats[i]);
  // NaN stays out of the arrays because its sign and payload bits need not survive as text; below
  // it is checked with isnan alone.
  out.set<double>("nan", std::numeric_limits<double>::quiet_NaN());
  out.pathResetToRoot();

  auto dir = settings_test::freshDir("floats");
  ASSERT_TRUE(out.saveXML((dir / "f.xml").string()));
  ASSERT_TRUE(out.saveJSON((dir / "f.json").string()));
  SettingsManager fromXml, fromJson;
  ASSERT_TRUE(fromXml.loadXML((dir / "f.xml").string()));
  ASSERT_TRUE(fromJson.loadJSON((dir / "f.json").string()));

  // Reading from out itself tests the stored texts, and the two loaded managers test that neither
  // file format changes them.
  for (SettingsManager* in : {&out, &fromXml, &fromJson}) {
    in->pathResetToRoot();
    in->pathPush("D");
    for (std::size_t i = 0; i < std::size(doubles); ++i) {
      double back = in->get<double>("d" + std::to_string(i));
      // memcmp compares bits because == would accept 0.0 for -0.0 and so miss a lost sign.
      EXPECT_EQ(std::memcmp(&back, &doubles[i], sizeof back), 0) << "d" << i << " = " << doubles[i];
    }
    for (std::size_t i = 0; i < std::size(floats); ++i) {
      float back = in->get<float>("f" + std::to_string(i));
      EXPECT_EQ(std::memcmp(&back, &floats[i], sizeof back), 0) << "f" << i << " = " << floats[i];
    }
    EXPECT_TRUE(std::isnan(in->get<double>("nan")));
  }
  // Short texts where a short text is exact.
  out.pathResetToRoot();
  // The loop left the manager inside D; without the reset this push would make Settings.D.D, where
  // d0 and f0 do not exist.
  out.pathPush("D");
  EXPECT_EQ(out.get<std::string>("d0"), "0.1");
  // The float must get its own short text; widened to double first, it would need
  // 0.10000000149011612 to be exact.
  EXPECT_EQ(out.get<std::string>("f0"), "0.1");
}

}  // namespace
