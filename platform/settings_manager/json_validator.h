#pragma once
// Validates a property tree (read from JSON) against a schema in the JSON Schema style, plus custom checks.
//
// Schema keywords understood: "type" ("object", "array", "string", "number", "integer", "boolean"),
// "properties", "required", "items" (a schema, or a list of one, for every element; a longer list: element i
// uses entry i, elements past the list are not checked),
// "minItems", "maxItems", "minLength", "maxLength" (UTF-8 characters), "enum", "oneOf" (plain strings: the
// allowed texts; schemas: exactly one must match), "$ref" ("#/..." pointers into the schema). Other keywords
// are ignored, further keys are allowed. In the tree every scalar is text: an empty node passes as an empty
// object, an empty array and an empty string; "number", "integer" and "boolean" test the text.
//
// A custom check registered for a schema location ("#/definitions/Point/properties/x") runs on every document
// node validated against that location, after the node passed the schema's own constraints (its children
// included); checks of one location run in registration order. Validation stops at the first failure.
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <boost/lexical_cast.hpp>
#include <boost/property_tree/ptree.hpp>

namespace settings_manager {

class JsonValidator {
 public:
  using ptree = boost::property_tree::ptree;
  using Check = std::function<bool(const ptree& node, std::string& error)>;

  explicit JsonValidator(const ptree& schema);

  // Several checks may share a location; all run, in the order registered.
  void addCustomValidateCallback(const std::string& location, Check check);

  // True when the document satisfies the schema and every check; otherwise false with the reason in `error`.
  bool validate(const ptree& document, std::string& error) const;

  // True when the node's text is a decimal floating-point number ("1", "-2.5", "3e-2"); else sets `error`.
  static bool checkForFloat(const ptree& node, std::string& error);
  // True when the node's text is a decimal integer that fits an int ("-12"); else sets `error`.
  static bool checkForInteger(const ptree& node, std::string& error);

  // True when the node's text converts to T (boost::lexical_cast) and lies in [minimum, maximum] (a NaN
  // passes); otherwise `error` = "\"<text>\" is not within range. Value must be between <min> and <max>".
  template <typename T>
  static bool checkRange(const ptree& node, std::string& error, T minimum, T maximum) {
    const std::string& text = node.data();
    T value{};
    if (boost::conversion::try_lexical_convert(text, value) && !(value < minimum) && !(value > maximum))
      return true;
    std::ostringstream msg;
    msg << "\"" << text << "\" is not within range. Value must be between " << minimum << " and " << maximum;
    error = msg.str();
    return false;
  }

 private:
  struct Walk;
  ptree schema_;
  std::map<std::string, std::vector<Check>> checks_;
};

}  // namespace settings_manager

namespace solvane {
namespace settings_manager = ::settings_manager;
}  // namespace solvane
