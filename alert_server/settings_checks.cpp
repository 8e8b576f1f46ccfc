#include "alert_server/settings_checks.h"

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/property_tree/ptree.hpp>

#include "alert_server/alert_settings_converter.h"
#include "alert_server/vigil_json_validator.h"
#include "zone_detector/zone_detector.h"

namespace solvane {
namespace vigil {

using filter::detection::ZoneDetector;

namespace {

void validate(boost::property_tree::ptree& document, unsigned int fields) {
  VigilJsonValidator validator(fields);
  std::string error;
  if (!validator.validate(document, error)) throw std::invalid_argument("Invalid settings received. " + error);
}

// The zone library's check of the tree itself: the size limit applies to the bytes the peer sent (the
// servers check it), not to a re-written text of another length.
void validateTree(const SettingsManager& settings) {
  SettingsManager copy(settings);
  ZoneDetector::validate(copy);
}

// The list keys of the JSON API's form and the repeated entries of the topic form that stand for them.
const char* const kListKeys[] = {"ExclusionZones", "EvaluationFields", "Zones", "Points"};
const char* const kEntryKeys[] = {"ExclusionZone", "EvaluationField", "Zone", "Point"};

// The first key below `node` (depth-first) that is one of `keys`; empty when there is none. The depth is
// bounded by the nesting guard every document passed before it was parsed.
std::string firstKey(const boost::property_tree::ptree& node, const char* const (&keys)[4]) {
  for (const auto& c : node) {
    for (const char* k : keys)
      if (c.first == k) return k;
    std::string below = firstKey(c.second, keys);
    if (!below.empty()) return below;
  }
  return std::string();
}

// Refuses a document whose "Settings" node is not in the form the API's loader reads: the other API's
// form, or both at once, would be read as something else than was sent.
void requireForm(const boost::property_tree::ptree& settingsNode, bool lists) {
  const std::string list = firstKey(settingsNode, kListKeys);
  const std::string entry = firstKey(settingsNode, kEntryKeys);
  if (!list.empty() && !entry.empty())
    throw std::invalid_argument("Invalid settings received. The document mixes the JSON API's form (\"" + list +
                                "\") and the topic form (\"" + entry + "\")");
  if (lists && !entry.empty())
    throw std::invalid_argument("Invalid settings received. The document is in the topic form (\"" + entry +
                                "\"), not the JSON API's form");
  if (!lists && !list.empty())
    throw std::invalid_argument("Invalid settings received. The document is in the JSON API's form (\"" + list +
                                "\"), not the topic form");
}

// Finds an object below `node` naming a member twice: `path` leads to it and `member` is the name. The entries
// of the topic form repeat (each form refuses those out of their places). The depth is bounded by the nesting
// guard every document passed before it was parsed.
bool memberNamedTwice(const boost::property_tree::ptree& node, std::vector<std::string>& path, std::string& member) {
  std::set<std::string> names;
  std::size_t element = 0;
  for (const auto& c : node) {
    bool entry = false;
    for (const char* k : kEntryKeys) entry = entry || c.first == k;
    if (!c.first.empty() && !entry && !names.insert(c.first).second) {
      member = c.first;
      return true;
    }
    path.push_back(c.first.empty() ? std::to_string(element++) : c.first.substr(0, 40));
    if (memberNamedTwice(c.second, path, member)) return true;
    path.pop_back();
  }
  return false;
}

}  // namespace

void requireMembersNamedOnce(const boost::property_tree::ptree& document) {
  std::vector<std::string> path;
  std::string member;
  if (!memberNamedTwice(document, path, member)) return;
  std::string at;
  for (const auto& p : path) at += "/" + p;
  throw std::invalid_argument("Invalid settings received. " + (at.empty() ? std::string("The document") : at) +
                              " names \"" + member.substr(0, 40) + "\" twice");
}

SettingsManager checkExternalSettings(boost::property_tree::ptree& document, unsigned int fields) {
  if (auto settingsNode = document.get_child_optional("Settings")) requireForm(*settingsNode, true);
  validate(document, fields);
  AlertSettingsConverter::transformJson(document);
  SettingsManager settings(document);
  validateTree(settings);
  return settings;
}

void migrateLegacyDetector(boost::property_tree::ptree& settingsNode) {
  auto legacy = settingsNode.find("ZoneDetector2D");
  if (legacy == settingsNode.not_found()) return;
  const boost::property_tree::ptree copy = legacy->second;
  settingsNode.erase("ZoneDetector2D");
  settingsNode.push_back(boost::property_tree::ptree::value_type("ZoneDetector", copy));
  settingsNode.get_child("ZoneDetector").put("version", ZoneDetector::currentAPIVersion());
}

void checkInternalSettings(SettingsManager& settings, unsigned int fields) {
  requireForm(settings.getCurrentNode(), false);
  requireMembersNamedOnce(settings.getTree());
  migrateLegacyDetector(settings.getCurrentNode());
  // An entry the conversion would leave in place is refused: it would be saved in the other form.
  const std::string unconverted = AlertSettingsConverter::unconvertedEntry(settings.getCurrentNode());
  if (!unconverted.empty())
    throw std::invalid_argument("Invalid settings received. The topic form has no " + unconverted);
  SettingsManager external(settings);
  AlertSettingsConverter::optimizeJson(external);
  validate(external.getTree(), fields);
  validateTree(settings);
}

void checkModelLimits(const SettingsManager& settings, const filter::detection::ZoneDetectorSettings& limits) {
  // Zone indexes beyond the model's zones per field are refused by the zone library's load.
  const auto detector = settings.getTree().get_child_optional("Settings.ZoneDetector");
  if (!detector) return;
  std::size_t exclusions = 0;
  for (const auto& c : *detector) exclusions += c.first == "ExclusionZone" ? 1 : 0;
  if (exclusions > limits.maxExclusionZones)
    throw std::invalid_argument("Invalid settings received. " + std::to_string(exclusions) +
                                " exclusion zones: the sensor model has room for " +
                                std::to_string(limits.maxExclusionZones));
}

}  // namespace vigil
}  // namespace solvane
