// Schema validation of property trees with custom checks.
#include <gtest/gtest.h>

#include <limits>
#include <sstream>

#include <boost/property_tree/json_parser.hpp>

#include "platform/settings_manager/json_validator.h"

namespace {

using boost::property_tree::ptree;
using settings_manager::JsonValidator;

// Runs JsonValidator over small JSON documents, with both the schema and the document turned into
// property trees by parse(). Such a tree keeps scalars as text and gives an empty array and an
// empty string the same form, which several expected results rest on. The schema tests share
// kSchema and build their documents from zone() and kTriangle, then look at the result of
// validate() and at its error text. Checks registered for schema locations are followed through a
// log of their calls. The number and range checks need no schema and are called directly on single
// nodes.
ptree parse(const std::string& text) {
  std::istringstream in(text);
  ptree t;
  boost::property_tree::read_json(in, t);
  return t;
}

// Builds a node with text and no children, the form read_json gives a scalar, so a check can be
// called without a document around it.
ptree leaf(const std::string& text) { return ptree(text); }

// A schema in the style the zone settings use: definitions, references, arrays given as a one-element list.
const char* kSchema = R"({
  "definitions": {
    "Point": {"type": "object", "properties": {"x": {"type": "string"}, "y": {"type": "string"}},
              "required": ["x", "y"]},
    "Polygon": {"type": "object",
                "properties": {"Points": {"type": "array", "minItems": 3, "maxItems": 4,
                                          "items": [{"$ref": "#/definitions/Point"}]}},
                "required": ["Points"]},
    "Zone": {"type": "object",
             "properties": {"name": {"type": "string", "minLength": 1, "maxLength": 5},
                            "shape": {"type": "string", "oneOf": ["polygon", "sector"]},
                            "Polygon": {"$ref": "#/definitions/Polygon"}},
             "required": ["name", "shape"]}
  },
  "type": "object",
  "properties": {
    "Settings": {"type": "object",
                 "properties": {"Zones": {"type": "array", "minItems": 0, "maxItems": 2,
                                          "items": [{"$ref": "#/definitions/Zone"}]}},
                 "required": ["Zones"]}
  },
  "required": ["Settings"]
})";

// The arguments are pasted in without escaping, so a quote or backslash in them would change the
// JSON. `points` is a comma-separated list of objects without the enclosing brackets.
std::string zone(const std::string& name, const std::string& shape, const std::string& points) {
  return "{\"name\": \"" + name + "\", \"shape\": \"" + shape + "\", \"Polygon\": {\"Points\": [" + points + "]}}";
}
// Three points are exactly the minItems of Points. Their x values 0, 1, 0 reappear in the expected
// call log of the custom checks.
const std::string kTriangle = R"({"x": "0", "y": "0"}, {"x": "1", "y": "0"}, {"x": "0", "y": "1"})";

TEST(JsonValidator, SchemaKeywordsDecide) {
  JsonValidator v(parse(kSchema));
  // Some rows depend on how values are stored or counted. The name of five two-byte characters is
  // 10 bytes long and still meets maxLength 5, so characters count, not bytes. The unquoted 0 and
  // 1.5 pass as strings because the tree holds them as text.
  struct Case {
    const char* what;
    std::string doc;
    bool ok;
    const char* message;  // part of the error
  } cases[] = {
      {"valid", "{\"Settings\": {\"Zones\": [" + zone("a", "polygon", kTriangle) + "]}}", true, ""},
      {"no zones, empty array text", R"({"Settings": {"Zones": ""}})", true, ""},
      {"no zones, empty array", R"({"Settings": {"Zones": []}})", true, ""},
      {"further keys are allowed", "{\"Settings\": {\"Zones\": [], \"extra\": {\"x\": \"1\"}}, \"more\": \"1\"}",
       true, ""},
      {"root member missing", R"({"Other": {}})", false, "\"Settings\""},
      {"required array missing", R"({"Settings": {}})", false, "\"Zones\""},
      {"too many zones",
       "{\"Settings\": {\"Zones\": [" + zone("a", "polygon", kTriangle) + "," + zone("b", "polygon", kTriangle) +
           "," + zone("c", "polygon", kTriangle) + "]}}",
       false, "at most 2"},
      {"object where an array belongs", R"({"Settings": {"Zones": {"a": "1"}}})", false, "/Settings/Zones"},
      {"text where an object belongs", R"({"Settings": {"Zones": ["text"]}})", false, "/Settings/Zones/0"},
      {"name too long", "{\"Settings\": {\"Zones\": [" + zone("abcdef", "polygon", kTriangle) + "]}}", false,
       "longer than 5"},
      {"name empty", "{\"Settings\": {\"Zones\": [" + zone("", "polygon", kTriangle) + "]}}", false,
       "shorter than 1"},
      {"name of five UTF-8 characters", "{\"Settings\": {\"Zones\": [" +
                                            zone("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "polygon", kTriangle) +
                                            "]}}",
       true, ""},
      {"shape not listed", "{\"Settings\": {\"Zones\": [" + zone("a", "circle", kTriangle) + "]}}", false,
       "\"circle\" is not one of \"polygon\", \"sector\""},
      {"too few points", "{\"Settings\": {\"Zones\": [" + zone("a", "polygon", R"({"x": "0", "y": "0"})") + "]}}",
       false, "at least 3"},
      {"point without y",
       "{\"Settings\": {\"Zones\": [" + zone("a", "polygon", R"({"x": "0"}, {"x": "1", "y": "0"}, {"x": "0", "y": "1"})") +
           "]}}",
       false, "/Settings/Zones/0/Polygon/Points/0: the required member \"y\" is missing"},
      {"number where a text belongs is a text", "{\"Settings\": {\"Zones\": [" +
                                                    zone("a", "polygon", R"({"x": 0, "y": 1.5}, {"x": 1, "y": 0}, {"x": 0, "y": 1})") +
                                                    "]}}",
       true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    EXPECT_EQ(v.validate(parse(c.doc), error), c.ok) << error;
    if (!c.ok) {
      // Only a fragment is compared, so a row can pin the limit, the member name or the path
      // without fixing the whole wording.
      EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
  }
}

// Checks are registered by their place in the schema, not in the document. One registration under
// the Point definition therefore covers the points of both zones, which are reached through $ref.
TEST(JsonValidator, CustomChecksRunPerLocationInOrderAfterTheSchema) {
  JsonValidator v(parse(kSchema));
  std::vector<std::string> calls;
  auto record = [&calls](const std::string& tag) {
    // `tag` is captured by value because the returned check outlives this call; `calls` is
    // captured by reference so that all recorders append to one log.
    return [&calls, tag](const ptree& node, std::string&) {
      // A node without children logs its text, and an object logs its name. The Zones array has
      // children but no "name" among them, so it logs "*".
      calls.push_back(tag + "=" + (node.empty() ? node.data() : node.get<std::string>("name", "*")));
      return true;
    };
  };
  // Registered ahead of the two recorders for the same location, so an x that is not a number
  // stops validation before either of them logs.
  v.addCustomValidateCallback("#/definitions/Point/properties/x", JsonValidator::checkForFloat);
  v.addCustomValidateCallback("#/definitions/Point/properties/x", record("x1"));
  v.addCustomValidateCallback("#/definitions/Point/properties/x", record("x2"));
  v.addCustomValidateCallback("#/definitions/Zone", record("zone"));
  v.addCustomValidateCallback("#/properties/Settings/properties/Zones", record("zones"));

  std::string error;
  std::string doc = "{\"Settings\": {\"Zones\": [" + zone("a", "polygon", kTriangle) + "," +
                    zone("b", "sector", R"({"x": "5", "y": "0"}, {"x": "6", "y": "0"}, {"x": "7", "y": "1"})") + "]}}";
  ASSERT_TRUE(v.validate(parse(doc), error)) << error;
  // Children are checked before their parent, and checks of one location run in the order they
  // were added. Zone a gives x1 and x2 for each of 0, 1, 0 and then zone=a; zone b does the same
  // with 5, 6, 7; the enclosing array comes last.
  EXPECT_EQ(calls, (std::vector<std::string>{"x1=0", "x2=0", "x1=1", "x2=1", "x1=0", "x2=0", "zone=a", "x1=5",
                                             "x2=5", "x1=6", "x2=6", "x1=7", "x2=7", "zone=b", "zones=*"}));

  // The first failing check ends validation with its own message; later checks do not run.
  calls.clear();
  std::string bad = "{\"Settings\": {\"Zones\": [" +
                    zone("a", "polygon", R"({"x": "zero", "y": "0"}, {"x": "1", "y": "0"}, {"x": "0", "y": "1"})") +
                    "]}}";
  EXPECT_FALSE(v.validate(parse(bad), error));
  // The whole error is compared: the check's own message arrives with no document path added.
  EXPECT_EQ(error, "\"zero\" is not a floating point number");
  EXPECT_TRUE(calls.empty());

  // A node that fails the schema never reaches its checks.
  calls.clear();
  EXPECT_FALSE(v.validate(parse("{\"Settings\": {\"Zones\": [" + zone("abcdefg", "polygon", kTriangle) + "]}}"),
                          error));
  // Counts entries that start with "zone", which takes in the "zones" entry of the enclosing array
  // too. Entries from the points are left out of the count, so this holds whether or not they were
  // visited.
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("zone", 0) == 0; }),
            0);

  // A check that throws fails the validation instead of escaping.
  JsonValidator throwing(parse(kSchema));
  // get() without a default throws when the path is absent, and the exception text names that
  // path, which the error must then contain.
  throwing.addCustomValidateCallback("#/definitions/Zone", [](const ptree& node, std::string&) {
    return node.get<std::string>("missing") == "x";
  });
  EXPECT_FALSE(throwing.validate(parse("{\"Settings\": {\"Zones\": [" + zone("a", "polygon", kTriangle) + "]}}"),
                                 error));
  EXPECT_NE(error.find("missing"), std::string::npos) << error;
}

// Both schemas can be constructed; the bad reference shows only when validate() follows it. The
// first document needs the member "a" to get there.
TEST(JsonValidator, BrokenSchemasFailCleanly) {
  std::string error;
  JsonValidator unknownRef(parse(R"({"properties": {"a": {"$ref": "#/definitions/Nothing"}}})"));
  EXPECT_FALSE(unknownRef.validate(parse(R"({"a": "1"})"), error));
  EXPECT_NE(error.find("#/definitions/Nothing"), std::string::npos) << error;

  // "#" names the root, which is itself this reference, so resolving it never reaches a keyword.
  // Validation has to end with a failure instead of following it forever.
  JsonValidator loop(parse(R"({"$ref": "#"})"));
  EXPECT_FALSE(loop.validate(parse(R"({"a": "1"})"), error));
  EXPECT_FALSE(error.empty());
}

TEST(JsonValidator, NumberChecks) {
  // The entire text must be a number, so " 1", "1 " and "1e" fail both checks. Integers are also
  // bounded by the 32-bit range: 2147483647 passes, while 2147483648 is accepted only as a float.
  struct Case {
    const char* text;
    bool isFloat;
    bool isInteger;
  } cases[] = {{"0", true, true},        {"-12", true, true},     {"+7", true, true},    {"2.5", true, false},
               {".5", true, false},      {"5.", true, false},     {"1e3", true, false},  {"-2.5E-3", true, false},
               {"", false, false},       {"abc", false, false},   {"1e", false, false},  {"1.2.3", false, false},
               {" 1", false, false},     {"1 ", false, false},    {"nan", false, false}, {"inf", false, false},
               {"0x10", false, false},   {"-", false, false},     {"2147483647", true, true},
               {"2147483648", true, false}, {"-2147483649", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    EXPECT_EQ(JsonValidator::checkForFloat(leaf(c.text), error), c.isFloat);
    if (!c.isFloat) {
      EXPECT_EQ(error, std::string("\"") + c.text + "\" is not a floating point number");
    }
    // Drops the float check's message, so a text that fails both checks must get its message from
    // the integer check.
    error.clear();
    EXPECT_EQ(JsonValidator::checkForInteger(leaf(c.text), error), c.isInteger);
    if (!c.isInteger) {
      EXPECT_EQ(error, std::string("\"") + c.text + "\" is not an integer");
    }
  }
  // A node with a child is not a scalar, and its own text is empty, so it cannot pass as a number.
  ptree withChildren;
  withChildren.put("a", "1");
  std::string error;
  EXPECT_FALSE(JsonValidator::checkForFloat(withChildren, error));
}

TEST(JsonValidator, RangeChecks) {
  const float twoPi = 6.2831855f, fourPi = 12.566371f;
  // Bounds are inclusive and compared in single precision. Neighbouring floats near 6.28 lie about
  // 0.00000048 apart, so "6.2831856" rounds to the bound itself and passes. "nan" is accepted here
  // although checkForFloat refuses it, and text that cannot be read as a number gets the same
  // message as a value out of range.
  struct FloatCase {
    const char* text;
    float lo, hi;
    bool ok;
  } floats[] = {{"-6.2831855", -twoPi, twoPi, true}, {"6.2831855", -twoPi, twoPi, true},
                {"6.2831856", -twoPi, twoPi, true},  // the same single-precision number
                {"6.3", -twoPi, twoPi, false},       {"12.566371", -twoPi, fourPi, true},
                {"12.6", -twoPi, fourPi, false},     {"nan", -twoPi, twoPi, true},
                {"-INF", -twoPi, twoPi, false},      {"abc", -twoPi, twoPi, false},
                {"1e", -twoPi, twoPi, false}};
  for (const auto& c : floats) {
    SCOPED_TRACE(c.text);
    std::string error;
    EXPECT_EQ(JsonValidator::checkRange<float>(leaf(c.text), error, c.lo, c.hi), c.ok);
    if (!c.ok) {
      std::ostringstream expected;
      // The bounds go through a stream with its default six significant digits, as the expected
      // message shows them rounded.
      expected << "\"" << c.text << "\" is not within range. Value must be between " << c.lo << " and " << c.hi;
      EXPECT_EQ(error, expected.str());
    }
  }
  std::string error;
  EXPECT_FALSE(JsonValidator::checkRange<float>(leaf("12.6"), error, -twoPi, fourPi));
  // Spells out the rounded bounds: 6.2831855 appears as 6.28319 and 12.566371 as 12.5664.
  EXPECT_EQ(error, "\"12.6\" is not within range. Value must be between -6.28319 and 12.5664");

  // Both ends, 0 and 7, are allowed. "5.5" lies between them but is not an integer, "99999999999"
  // does not fit a 32-bit int, and the empty text holds no number; all three fail with the range
  // message.
  struct IntCase {
    const char* text;
    bool ok;
  } ints[] = {{"0", true}, {"7", true}, {"8", false}, {"-1", false}, {"5.5", false}, {"99999999999", false},
              {"", false}};
  for (const auto& c : ints) {
    SCOPED_TRACE(c.text);
    error.clear();
    EXPECT_EQ(JsonValidator::checkRange<int>(leaf(c.text), error, 0, 7), c.ok);
    if (!c.ok) {
      EXPECT_EQ(error, std::string("\"") + c.text + "\" is not within range. Value must be between 0 and 7");
    }
  }
}

}  // namespace
