/*
 * Checks a settings document in one call: validate() migrates an old detector node in place,
 * parses the schema for the model's field count, registers callbacks at schema paths and lets
 * JsonValidator apply them to the document. The callbacks are functions over one node that return
 * false with a message in error. Some of them rely on others: number checks are registered ahead
 * of the range checks at the same path, and the object checks read properties the schema lists as
 * required.
 */
#include "alert_server/vigil_json_validator.h"

#include <map>
#include <set>
#include <sstream>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "alert_server/settings_checks.h"
#include "alert_server/vigil_json_schema.h"
#include "platform/settings_manager/json_validator.h"
#include "platform/settings_manager/settings_translators.h"
#include "zone_detector/zone_detector.h"
#include "zone_detector/zone_number.h"

namespace solvane {
namespace vigil {

using boost::property_tree::ptree;
using filter::detection::ZoneDetector;
using settings_manager::JsonValidator;

namespace {

const std::string kDefinitions = "#/definitions/";
// The path goes through "properties" because it addresses the schema, not the document; both
// prefixes must match the text of createJSONSchema().
const std::string kDetector = "#/properties/Settings/properties/ZoneDetector/properties/";

// Single-precision bounds of the sector angles: nearest floats to 2 pi and 4 pi.
constexpr float kTwoPi = 6.2831855f;
// Upper bound for "maxAngle" only: a sector may start as late as 2 pi and still end a full turn
// later, at 4 pi.
constexpr float kFourPi = 12.566371f;

template <typename T>
JsonValidator::Check range(T minimum, T maximum) {
  return [minimum, maximum](const ptree& node, std::string& error) {
    return JsonValidator::checkRange<T>(node, error, minimum, maximum);
  };
}

// A number single precision holds, read as the zone library reads it; the float check has passed (a float
// text that does not read is beyond double precision: "1e400").
bool checkSinglePrecision(const ptree& node, std::string& error) {
  // The text is read as double first, so that a number too large for a float is still seen as a
  // number: "1e39" is a valid double but lies above the largest float, about 3.4e38.
  const auto value = settings_detail::parseDouble(node.data());
  if (value && filter::detection::fitsSinglePrecision(*value)) return true;
  error = "\"" + node.data() + "\" is outside the range of single precision numbers";
  return false;
}

bool checkRadius(const ptree& node, std::string& error) {
  const boost::optional<float> value = node.get_value_optional<float>();
  // Text that does not read as float, zero, negative values and NaN all fail here, NaN because its
  // comparison is false.
  if (value && *value > 0.0f) return true;
  error = "\"" + node.data() + "\" is not within range. Value must be greater than 0.0";
  return false;
}

}  // namespace

VigilJsonValidator::VigilJsonValidator(unsigned int n) : LoggedComponent("VigilJsonValidator"), fields_(n) {}

bool VigilJsonValidator::validate(ptree& document, std::string& error) {
  // This has to run before the schema check, which requires "ZoneDetector". A document without
  // "Settings" is passed on unchanged and left to the root's "required" list.
  if (auto settings = document.get_child_optional("Settings")) migrateLegacyDetector(*settings);

  ptree schema;
  try {
    std::istringstream in(createJSONSchema(fields_));
    boost::property_tree::read_json(in, schema);
  } catch (const std::exception& e) {
    logger_.error() << "Failed to parse JSON schema.";
    logger_.error() << e.what();
    return false;
  }

  JsonValidator validator(schema);
  const auto add = [&validator](const std::string& location, JsonValidator::Check check) {
    validator.addCustomValidateCallback(location, std::move(check));
  };
  // Each zone number is a float text that single precision holds.
  for (const char* location : {"Point/properties/x", "Point/properties/y", "Rectangle/properties/rotation",
                               "Sector/properties/minAngle", "Sector/properties/maxAngle", "Sector/properties/radius",
                               "Zone/properties/zMin", "Zone/properties/zMax", "ExclusionZone/properties/zMin",
                               "ExclusionZone/properties/zMax"}) {
    // The order counts: checkSinglePrecision expects text that has passed checkForFloat.
    add(kDefinitions + location, &JsonValidator::checkForFloat);
    add(kDefinitions + location, &checkSinglePrecision);
  }
  add(kDefinitions + "Zone", &VigilJsonValidator::checkZoneShape);
  add(kDefinitions + "ExclusionZone", &VigilJsonValidator::checkZoneShape);
  add(kDetector + "version", &JsonValidator::checkForFloat);
  add(kDetector + "version", &VigilJsonValidator::checkVersion);
  add(kDetector + "debounceTimeMs", &JsonValidator::checkForInteger);
  add(kDetector + "debounceTimeMs", range<int>(0, 1000000));
  add(kDetector + "sensitivity", &JsonValidator::checkForInteger);
  add(kDetector + "sensitivity", range<int>(1, 10));
  add(kDefinitions + "Sector/properties/minAngle", range<float>(-kTwoPi, kTwoPi));
  add(kDefinitions + "Sector/properties/maxAngle", range<float>(-kTwoPi, kFourPi));
  add(kDefinitions + "Sector/properties/radius", &checkRadius);
  add(kDefinitions + "Zone/properties/index", &JsonValidator::checkForInteger);
  add(kDefinitions + "Zone/properties/index", range<int>(0, 127));
  add(kDefinitions + "Zone/properties/pin", &JsonValidator::checkForInteger);
  add(kDefinitions + "EvaluationField/properties/index", &JsonValidator::checkForInteger);
  // With 3 fields the bounds are 0 and 2. The test for zero avoids an unsigned wrap in fields_ -
  // 1; the schema then admits no field anyway.
  add(kDefinitions + "EvaluationField/properties/index", range<int>(0, fields_ == 0 ? 0 : static_cast<int>(fields_ - 1)));
  add(kDetector + "EvaluationFields", &VigilJsonValidator::checkForDuplicateIndices);
  // The check sees the zones of one field at a time, so the same zone index may occur in different
  // fields.
  add(kDefinitions + "EvaluationField/properties/Zones", &VigilJsonValidator::checkForDuplicateIndices);

  return validator.validate(document, error);
}

bool VigilJsonValidator::checkVersion(const ptree& node, std::string& error) {
  const std::string& text = node.data();
  if (ZoneDetector::checkVersion(text)) return true;
  error = "Settings API version mismatch. Settings version \"" + text +
          "\" is not compatible with the current API version \"" + ZoneDetector::currentAPIVersion() + "\"";
  return false;
}

bool VigilJsonValidator::checkZoneShape(const ptree& node, std::string& error) {
  // get() without a default throws when "shape" is absent, so the node must have it; the schema
  // lists it as required.
  const std::string shape = node.get<std::string>("shape");
  const char* key = nullptr;
  const char* message = nullptr;
  if (shape == "rectangle") {
    key = "Rectangle";
    message = "\"shape\" is set to \"rectangle\" but \"Rectangle\" object is missing.";
  } else if (shape == "sector") {
    key = "Sector";
    message = "\"shape\" is set to \"sector\" but \"Sector\" object is missing.";
  } else if (shape == "polygon") {
    key = "Polygon";
    message = "\"shape\" is set to \"polygon\" but \"Poylgon\" object is missing.";
  }
  // An unknown shape leaves key null and passes, since the "oneOf" list of the schema deals with
  // it. Nodes of the other kinds are not looked at.
  if (!key || node.find(key) != node.not_found()) return true;
  error = message;
  return false;
}

bool VigilJsonValidator::checkForDuplicateIndices(const ptree& node, std::string& error) {
  // Compared as the loader reads them: "1" and "01" are one index. A text that is no integer (refused by its
  // own check) is compared as text.
  std::map<int, std::string> numbers;
  std::set<std::string> texts;
  for (const auto& element : node) {
    const std::string index = element.second.get<std::string>("index");
    const auto number = element.second.get_optional<int>("index", settings_detail::Translator<int>());
    std::string first = index;
    bool seen = false;
    if (number) {
      // emplace() keeps the first text for a number. After "1", the text "01" also reads as 1, so
      // the insert fails, first becomes "1" and the message names both spellings.
      const auto inserted = numbers.emplace(*number, index);
      seen = !inserted.second;
      first = inserted.first->second;
    } else {
      seen = !texts.insert(index).second;
    }
    if (!seen) continue;
    error = "Duplicate \"index\" : \"" + index + "\" found";
    if (first != index) error += " (the same index as \"" + first + "\")";
    error += ". \"index\" values must be unique.";
    return false;
  }
  return true;
}

}  // namespace vigil
}  // namespace solvane
