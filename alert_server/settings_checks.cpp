#include "alert_server/settings_checks.h"

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/property_tree/ptree.hpp>

#include "alert_server/alert_messages.h"
#include "alert_server/alert_settings_converter.h"
#include "alert_server/vigil_json_validator.h"
#include "platform/settings_manager/json_validator.h"
#include "platform/settings_manager/settings_translators.h"
#include "zone_detector/zone_3d_base.h"
#include "zone_detector/zone_detector.h"
#include "zone_detector/zone_number.h"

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

namespace {

using boost::property_tree::ptree;

// A text of the file for a log line: quoted, printable, at most 40 bytes.
std::string shown(const std::string& text) {
  return "\"" + printable(text.size() > 40 ? text.substr(0, 40) + "..." : text) + "\"";
}

std::string nameOf(const ptree& node) { return shown(node.get<std::string>("name", "")); }

// Of the array's elements whose "index" reads as one number (as the checks and the zone library read it), the
// last stays and the earlier ones are erased. `what` names an element ("zone"), `where` the array's owner.
void setAsideRepeatedIndexes(ptree& array, const std::string& what, const std::string& where,
                             std::vector<std::string>& changes) {
  std::map<int, ptree::iterator> last;
  for (auto it = array.begin(); it != array.end(); ++it) {
    if (!it->first.empty()) continue;  // not an element: the checks refuse it
    if (const auto number = it->second.get_optional<int>("index", settings_detail::Translator<int>()))
      last[*number] = it;
  }
  for (auto it = array.begin(); it != array.end();) {
    const auto number =
        it->first.empty() ? it->second.get_optional<int>("index", settings_detail::Translator<int>()) : boost::none;
    if (!number || last[*number] == it) {
      ++it;
      continue;
    }
    const ptree& kept = last[*number]->second;
    changes.push_back(what + " " + nameOf(it->second) + " of index " + shown(it->second.get<std::string>("index")) +
                      where + " set aside: the later " + what + " " + nameOf(kept) + " of index " +
                      shown(kept.get<std::string>("index")) + " takes the same slot, as earlier versions loaded it");
    it = array.erase(it);
  }
}

// Each member of `node` named `key`: an earlier version took a member named twice, which the load reads once
// and the checks read each time.
template <class F>
void forEachNamed(ptree& node, const std::string& key, F f) {
  for (auto& c : node)
    if (c.first == key) f(c.second);
}

// The value of a leaf when it is a finite number that single precision cannot hold.
boost::optional<double> beyondSinglePrecision(const ptree& leaf) {
  if (!leaf.empty()) return boost::none;
  const auto value = settings_detail::parseDouble(leaf.data());
  if (!value || !std::isfinite(*value) || filter::detection::fitsSinglePrecision(*value)) return boost::none;
  return value;
}

// Such values at `key` clamped to the largest single precision number of their sign.
void clampNumber(ptree& node, const std::string& key, const std::string& what, std::vector<std::string>& changes) {
  forEachNamed(node, key, [&](ptree& leaf) {
    const auto value = beyondSinglePrecision(leaf);
    if (!value) return;
    const std::string clamped =
        settings_detail::formatFloat(std::copysign(std::numeric_limits<float>::max(), static_cast<float>(*value)));
    changes.push_back(what + " " + key + " " + shown(leaf.data()) + " is beyond single precision: clamped to " +
                      shown(clamped));
    leaf.data() = clamped;
  });
}

// A zone's height: clamped as above, or, a float text beyond double precision ("1e400"), which the load read as
// its default, replaced by that default.
void mendHeight(ptree& zone, const std::string& key, float fallback, const std::string& what,
                std::vector<std::string>& changes) {
  clampNumber(zone, key, what, changes);
  forEachNamed(zone, key, [&](ptree& leaf) {
    std::string notFloat;
    if (!leaf.empty() || settings_detail::parseDouble(leaf.data()) ||
        !settings_manager::JsonValidator::checkForFloat(leaf, notFloat))
      return;
    const std::string value = settings_detail::formatFloat(fallback);
    changes.push_back(what + " " + key + " " + shown(leaf.data()) + " is beyond double precision: replaced by " +
                      shown(value) + ", the value earlier versions loaded for it");
    leaf.data() = value;
  });
}

// A rectangle's rotation single precision cannot hold, replaced by the angle that turns the rectangle alike: the
// zone library turns it by theta = -rotation * pi / 180 radians through the cosine and sine of theta, which reduce
// theta by the exact 2 pi (a remainder by the double nearest 2 pi would not, at this size).
void mendRotation(ptree& rectangle, const std::string& what, std::vector<std::string>& changes) {
  forEachNamed(rectangle, "rotation", [&](ptree& leaf) {
    const auto value = beyondSinglePrecision(leaf);
    if (!value) return;
    constexpr double kPi = 3.14159265358979323846;
    const double theta = -*value * kPi / 180.0;
    const double turn = std::atan2(std::sin(theta), std::cos(theta));
    const std::string angle = settings_detail::formatDouble(-turn * 180.0 / kPi);
    changes.push_back(what + " rectangle rotation " + shown(leaf.data()) +
                      " is beyond single precision: replaced by " + shown(angle) +
                      ", the angle it turned the rectangle by");
    leaf.data() = angle;
  });
}

// The elements of an array node (children with empty keys).
template <class F>
void forEachElement(ptree& array, F f) {
  std::size_t n = 0;
  for (auto& c : array)
    if (c.first.empty()) f(c.second, n++);
}

void mendZoneNumbers(ptree& zone, const std::string& what, std::vector<std::string>& changes) {
  using filter::detection::Zone3dBase;
  mendHeight(zone, "zMin", Zone3dBase::DEFAULT_Z_MIN, what, changes);
  mendHeight(zone, "zMax", Zone3dBase::DEFAULT_Z_MAX, what, changes);
  for (const std::string shape : {"Polygon", "Rectangle"}) {
    forEachNamed(zone, shape, [&](ptree& node) {
      if (shape == "Rectangle") mendRotation(node, what, changes);
      const std::string corner = shape == "Polygon" ? " polygon point " : " rectangle corner ";
      forEachNamed(node, "Points", [&](ptree& points) {
        forEachElement(points, [&](ptree& point, std::size_t i) {
          clampNumber(point, "x", what + corner + std::to_string(i + 1) + "'s", changes);
          clampNumber(point, "y", what + corner + std::to_string(i + 1) + "'s", changes);
        });
      });
    });
  }
  forEachNamed(zone, "Sector", [&](ptree& sector) { clampNumber(sector, "radius", what + " sector", changes); });
}

// Each member of `node` named `key`, with where it lies for a log line: `where`, and for every one after the first
// (which the load reads) its place among them, as in ` ("Zones" list 2)`.
template <class F>
void forEachList(ptree& node, const std::string& key, const std::string& where, F f) {
  std::size_t n = 0;
  for (auto& c : node) {
    if (c.first != key) continue;
    f(c.second, n == 0 ? where : where + " (\"" + key + "\" list " + std::to_string(n + 1) + ")");
    ++n;
  }
}

// Exclusion zones beyond the model's room set aside, the first ones kept.
void setAsideBeyondRoom(ptree& exclusions, const filter::detection::ZoneDetectorSettings& limits,
                        std::vector<std::string>& changes) {
  std::size_t kept = 0;
  for (auto it = exclusions.begin(); it != exclusions.end();) {
    if (!it->first.empty() || kept < limits.maxExclusionZones) {
      kept += it->first.empty() ? 1 : 0;
      ++it;
      continue;
    }
    changes.push_back("exclusion zone " + nameOf(it->second) + " set aside: the sensor model has room for " +
                      std::to_string(limits.maxExclusionZones) + " exclusion zones");
    it = exclusions.erase(it);
  }
}

}  // namespace

std::vector<std::string> mendSavedSettings(ptree& document, const filter::detection::ZoneDetectorSettings& limits) {
  std::vector<std::string> changes;
  // Every list the checks read: a member named twice (a second "Zones" in a field, a second detector) is read by
  // the validator each time, though the load takes the first only.
  forEachList(document, "Settings", "", [&](ptree& settings, const std::string& inSettings) {
    forEachList(settings, "ZoneDetector", inSettings, [&](ptree& detector, const std::string& inDetector) {
      forEachList(detector, "ExclusionZones", inDetector, [&](ptree& exclusions, const std::string& where) {
        // The model's room is checked on what the load takes: the first list of the first detector.
        if (where.empty()) setAsideBeyondRoom(exclusions, limits, changes);
        forEachElement(exclusions, [&](ptree& zone, std::size_t) {
          mendZoneNumbers(zone, "exclusion zone " + nameOf(zone) + where + ":", changes);
        });
      });
      forEachList(detector, "EvaluationFields", inDetector, [&](ptree& fields, const std::string& inFields) {
        setAsideRepeatedIndexes(fields, "evaluation field", inFields, changes);
        forEachElement(fields, [&](ptree& field, std::size_t) {
          forEachList(field, "Zones", " in evaluation field " + nameOf(field) + inFields,
                      [&](ptree& zones, const std::string& where) {
                        setAsideRepeatedIndexes(zones, "zone", where, changes);
                        forEachElement(zones, [&](ptree& zone, std::size_t) {
                          mendZoneNumbers(zone, "zone " + nameOf(zone) + where + ":", changes);
                        });
                      });
        });
      });
    });
  });
  return changes;
}

}  // namespace vigil
}  // namespace solvane
