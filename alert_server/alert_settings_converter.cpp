#include "alert_server/alert_settings_converter.h"

#include <cctype>
#include <sstream>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "platform/settings_manager/settings_manager.h"

namespace solvane {
namespace vigil {

using boost::property_tree::ptree;

namespace {

// "polygon" -> "Polygon": the key of the shape node a zone's "shape" names.
std::string shapeKey(const std::string& shape) {
  std::string key = shape;
  if (!key.empty()) key[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
  return key;
}

// Children are looked up by key, never through dotted paths: keys come from the document.
ptree* child(ptree& node, const std::string& key) {
  auto it = node.find(key);
  return it == node.not_found() ? nullptr : &it->second;
}

// The shape node's "Points" array becomes "Point" children after its other children.
void pointsToChildren(ptree& zone) {
  ptree* shape = child(zone, shapeKey(zone.get<std::string>("shape")));
  if (!shape) return;
  ptree* points = child(*shape, "Points");
  if (!points) return;
  ptree list;
  list.swap(*points);  // nodes move, nothing is copied
  for (auto& p : list) shape->push_back(ptree::value_type("Point", ptree()))->second.swap(p.second);
  shape->erase("Points");
}

// Every element of the array `arrayKey` of `node`, converted, appended as a child `childKey`; then the array
// goes. Elements move into their new places (the children of a node stay where they are while it grows); an
// exception leaves the ones not yet handled in the array.
template <typename Convert>
void arrayToChildren(ptree& node, const std::string& arrayKey, const std::string& childKey, Convert convert) {
  ptree* array = child(node, arrayKey);
  if (!array) return;
  for (auto& e : *array) {
    convert(e.second);
    node.push_back(ptree::value_type(childKey, ptree()))->second.swap(e.second);
  }
  node.erase(arrayKey);
}

// The first `count` children named `childName` of `node` gathered into one array child `key` (replaced when
// it exists, else appended); every child named `childName` goes. Missing children count as empty ones.
void gather(ptree& node, const std::string& childName, const std::string& key, int count) {
  ptree array;
  int taken = 0;
  for (const auto& c : node) {
    if (taken == count) break;
    if (c.first != childName) continue;
    array.push_back(ptree::value_type("", c.second));
    ++taken;
  }
  for (; taken < count; ++taken) array.push_back(ptree::value_type("", ptree()));
  node.erase(childName);
  auto it = node.find(key);
  if (it != node.not_found())
    it->second = array;
  else
    node.push_back(ptree::value_type(key, array));
}

// The inverse of pointsToChildren, on the zone that is the current node.
void pointsToArray(SettingsManager& settings) {
  ptree* shape = child(settings.getCurrentNode(), shapeKey(settings.get<std::string>("shape")));
  if (!shape) return;
  int count = 0;
  for (const auto& c : *shape) count += c.first == "Point" ? 1 : 0;
  if (count > 0) gather(*shape, "Point", "Points", count);
}

// Enters the index-th child named `name` of the current node and leaves it again at the end of the scope.
class Enter {
 public:
  Enter(SettingsManager& settings, const std::string& name, int index) : settings_(settings) {
    settings_.pathPush(name, index);
  }
  ~Enter() { settings_.pathPop(); }
  Enter(const Enter&) = delete;
  Enter& operator=(const Enter&) = delete;

 private:
  SettingsManager& settings_;
};

bool isEntry(const std::string& key) {
  return key == "ExclusionZone" || key == "EvaluationField" || key == "Zone" || key == "Point";
}

std::string misplaced(const std::string& entry, const std::string& parent) {
  return "\"" + entry + "\" in \"" + parent.substr(0, 40) + "\"";
}

// The first entry anywhere below `node`, whose key is `key`. The depth is bounded by the nesting guard every
// document passed before it was parsed.
std::string anyEntry(const ptree& node, const std::string& key) {
  for (const auto& c : node) {
    if (isEntry(c.first)) return misplaced(c.first, key);
    std::string below = anyEntry(c.second, c.first);
    if (!below.empty()) return below;
  }
  return std::string();
}

// A zone or exclusion zone: "Point" entries only in the first node of the kind its "shape" names (what
// pointsToArray gathers), each without entries of its own.
std::string zoneEntry(const ptree& zone, const std::string& key) {
  const auto shapeIt = zone.find(shapeKey(zone.get<std::string>("shape", std::string())));
  const ptree* shape = shapeIt == zone.not_found() ? nullptr : &shapeIt->second;
  for (const auto& c : zone) {
    std::string found;
    if (isEntry(c.first)) return misplaced(c.first, key);
    if (&c.second != shape) {
      found = anyEntry(c.second, c.first);
    } else {
      for (const auto& p : c.second) {
        if (p.first != "Point" && isEntry(p.first)) return misplaced(p.first, c.first);
        found = anyEntry(p.second, p.first);
        if (!found.empty()) break;
      }
    }
    if (!found.empty()) return found;
  }
  return std::string();
}

// The first "ZoneDetector": "EvaluationField" entries holding "Zone" entries, and "ExclusionZone" entries.
std::string detectorEntry(const ptree& detector) {
  for (const auto& c : detector) {
    std::string found;
    if (c.first == "ExclusionZone") {
      found = zoneEntry(c.second, c.first);
    } else if (c.first == "EvaluationField") {
      for (const auto& z : c.second) {
        if (z.first == "Zone")
          found = zoneEntry(z.second, z.first);
        else
          found = isEntry(z.first) ? misplaced(z.first, c.first) : anyEntry(z.second, z.first);
        if (!found.empty()) break;
      }
    } else {
      found = isEntry(c.first) ? misplaced(c.first, "ZoneDetector") : anyEntry(c.second, c.first);
    }
    if (!found.empty()) return found;
  }
  return std::string();
}

}  // namespace

std::string AlertSettingsConverter::unconvertedEntry(const ptree& node) {
  // optimizeJson converts the first "ZoneDetector" only.
  const auto detector = node.to_iterator(node.find("ZoneDetector"));
  for (auto it = node.begin(); it != node.end(); ++it) {
    std::string found;
    if (isEntry(it->first))
      found = misplaced(it->first, "Settings");
    else if (it == detector)
      found = detectorEntry(it->second);
    else
      found = anyEntry(it->second, it->first);
    if (!found.empty()) return found;
  }
  return std::string();
}

AlertSettingsConverter::AlertSettingsConverter() : LoggedComponent("AlertSettingsConverter") {}

std::string AlertSettingsConverter::transformJson(ptree& tree) {
  if (auto settings = tree.get_child_optional("Settings")) {
    if (ptree* detector = child(*settings, "ZoneDetector")) {
      arrayToChildren(*detector, "ExclusionZones", "ExclusionZone", pointsToChildren);
      arrayToChildren(*detector, "EvaluationFields", "EvaluationField", [](ptree& field) {
        if (!child(field, "Zones")) throw boost::property_tree::ptree_bad_path("No such node", ptree::path_type("Zones"));
        arrayToChildren(field, "Zones", "Zone", pointsToChildren);
      });
    }
  }
  std::ostringstream out;
  boost::property_tree::write_json(out, tree, false);
  return out.str();
}

std::string AlertSettingsConverter::optimizeJson(SettingsManager& settings) {
  if (child(settings.getCurrentNode(), "ZoneDetector")) {
    Enter detector(settings, "ZoneDetector", 0);
    const int fields = settings.getChildCount("EvaluationField");
    for (int f = 0; f < fields; ++f) {
      Enter field(settings, "EvaluationField", f);
      const int zones = settings.getChildCount("Zone");
      for (int z = 0; z < zones; ++z) {
        Enter zone(settings, "Zone", z);
        pointsToArray(settings);
      }
      addChildToArray(settings, "Zone", "Zones", zones);
    }
    addChildToArray(settings, "EvaluationField", "EvaluationFields", fields);
    const int exclusions = settings.getChildCount("ExclusionZone");
    for (int e = 0; e < exclusions; ++e) {
      Enter zone(settings, "ExclusionZone", e);
      pointsToArray(settings);
    }
    addChildToArray(settings, "ExclusionZone", "ExclusionZones", exclusions);
  }
  std::ostringstream out;
  settings.saveStream(out, SettingsManager::JSON);
  return out.str();
}

void AlertSettingsConverter::addChildToArray(SettingsManager& settings, const std::string& childName,
                                             const std::string& arrayName, int count) {
  const std::string key = arrayName.empty() || arrayName == childName ? childName + "s" : arrayName;
  gather(settings.getCurrentNode(), childName, key, count);
}

}  // namespace vigil
}  // namespace solvane
