#pragma once
// Decides whether an external zone settings document may be converted and loaded.
//
//   VigilJsonValidator validator(settings.evaluationFieldCount);
//   std::string error;
//   if (!validator.validate(document, error)) refuse("Invalid settings received. " + error);
//
// Three layers: a document naming its detector "ZoneDetector2D" is renamed to "ZoneDetector" with the current
// version (the only change made to the document); the schema of createJSONSchema(n); custom checks of numbers,
// ranges, shapes, the version and unique indices, registered with the settings library's validator. The
// first failure ends validation. No state but n: one object may serve calls one after another.
#include <string>

#include <boost/property_tree/ptree_fwd.hpp>

#include "platform/logging_manager/logging_manager.h"

namespace solvane {
namespace vigil {

class VigilJsonValidator : public LoggedComponent {
 public:
  // n: evaluation fields of the sensor model.
  explicit VigilJsonValidator(unsigned int n);

  // True when the document passes; false with the reason in `error`.
  bool validate(boost::property_tree::ptree& document, std::string& error);

  // Custom checks, applied by validate(); true when the node passes, else false with the message in `error`.
  // The node's text is a version compatible with the zone library's ("%u.%u", major below 3).
  static bool checkVersion(const boost::property_tree::ptree& node, std::string& error);
  // A zone whose "shape" names a kind carries the node of that kind ("rectangle": "Rectangle", ...).
  static bool checkZoneShape(const boost::property_tree::ptree& node, std::string& error);
  // No two elements of the array carry the same "index" text.
  static bool checkForDuplicateIndices(const boost::property_tree::ptree& node, std::string& error);

 private:
  unsigned int fields_;
};

}  // namespace vigil
}  // namespace solvane
