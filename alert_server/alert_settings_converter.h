#pragma once
// Converts zone settings between the external document (lists as JSON arrays: "ExclusionZones",
// "EvaluationFields", "Zones", "Points") and the zone library's internal tree (repeated singular children:
// "ExclusionZone", "EvaluationField", "Zone", "Point"). Both work in place; keys they do not know are carried.
//
//   boost::property_tree::ptree document = ...;      // {"Settings": {"ZoneDetector": {...}}}
//   AlertSettingsConverter::transformJson(document); // now internal: ZoneDetector::load can read it
//   solvane::SettingsManager settings(document);
//   AlertSettingsConverter::optimizeJson(settings);  // external again, ready for saveJSON
//
// No state; the caller guards the tree it passes.
#include <string>

#include <boost/property_tree/ptree_fwd.hpp>

#include "platform/logging_manager/logging_manager.h"

namespace solvane {
class SettingsManager;

namespace vigil {

class AlertSettingsConverter : public LoggedComponent {
 public:
  AlertSettingsConverter();

  // External to internal. Returns the converted tree as compact JSON. A zone without "shape" or a field
  // without "Zones" throws boost::property_tree::ptree_bad_path and leaves the tree partly converted.
  static std::string transformJson(boost::property_tree::ptree& tree);

  // Internal to external, on the tree of `settings`, whose current node must hold "ZoneDetector" (its root);
  // the current node is the same on return, also after an exception. Returns the whole tree as JSON
  // (SettingsManager::saveStream). A zone without "shape" throws the settings library's ptree error.
  static std::string optimizeJson(SettingsManager& settings);

  // The first entry of the internal form ("ExclusionZone", "EvaluationField", "Zone", "Point") below `node`
  // (the node that holds "ZoneDetector") that optimizeJson would leave where it is, as `"Zone" in "Marker"`
  // (the enclosing key cut to 40 bytes); empty when optimizeJson converts every one. Such an entry would be
  // saved in the internal form inside the external document.
  static std::string unconvertedEntry(const boost::property_tree::ptree& node);

  // At the current node of `settings`: gathers the first `count` children named `childName` into one array
  // child (key `arrayName`, or childName + "s" when that is empty or equal to childName) and removes every
  // child named `childName`. An existing child with the array key is replaced; otherwise the array goes last.
  static void addChildToArray(SettingsManager& settings, const std::string& childName, const std::string& arrayName,
                              int count);
};

}  // namespace vigil
}  // namespace solvane
