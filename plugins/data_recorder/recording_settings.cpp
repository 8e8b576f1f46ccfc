/*
 * Builds the sensor settings as a tree and saves it as XML, and later reopens that file to add the
 * dropped packet counts. Each pathPush is matched by a pathPop, because set and get work on the
 * current node.
 */
#include "plugins/data_recorder/recording_settings.h"

#include <stdexcept>

#include "platform/core/frames.h"
#include "platform/core/transform_manager.h"
#include "platform/settings_manager/settings_manager.h"

namespace {

// An XML element name that a settings path cannot split: a letter or underscore, then letters, digits,
// underscores and hyphens.
bool elementName(const std::string& key) {
  // "serial_no" passes; "9axis", "a/b" and an empty key do not.
  if (key.empty()) return false;
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!letter(key[0])) return false;
  for (char c : key)
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '-') return false;
  return true;
}

}  // namespace

void storeSensors(solvane::SettingsManager& tree, const std::vector<RecordedSensor>& sensors,
                  const std::string& modelTag, const std::string& macTag, solvane::TransformManager& transforms) {
  int n = 0;
  for (const RecordedSensor& s : sensors) {
    // Entries are numbered from 0 in the order of the vector, the order recordDroppedPackets()
    // walks them in.
    tree.pathPush("Lidar", n++);
    tree.set<std::string>("name", s.name);
    tree.set<std::string>("ip", s.ip);
    tree.set<std::string>(modelTag, s.model);
    tree.set<std::string>(macTag, s.mac);
    tree.set<std::string>("port", "4141");
    // The entry's own fields are not taken from the device information.
    for (const auto& [key, value] : s.properties) {
      // Without this a property called "name" would replace the sensor's name, by which
      // recordDroppedPackets() finds the entry.
      if (!elementName(key) || key == "name" || key == "ip" || key == "port" || key == modelTag || key == macTag) continue;
      tree.set<std::string>(key, value);
    }
    transforms.setTransform(solvane::frames::BODY_FRAME, s.name, s.pose, 0);
    tree.pathPop();
  }
}

void writeSensorSettings(const std::string& path, const std::vector<RecordedSensor>& sensors,
                         const std::string& modelTag, const std::string& macTag,
                         solvane::TransformManager& transforms) {
  solvane::SettingsManager tree;
  tree.pathPush("Sensors");
  storeSensors(tree, sensors, modelTag, macTag, transforms);
  tree.pathPop();
  // Stored after "Sensors" has been left, so the transforms lie beside it and not inside.
  transforms.storeTransforms(tree, false);
  if (!tree.saveXML(path)) throw std::runtime_error("Cannot write " + path + ": " + tree.getLastError());
}

void recordDroppedPackets(const std::string& path, const std::map<std::string, std::uint64_t>& dropped) {
  solvane::SettingsManager tree;
  // The existing file is loaded whole and saved again, so what is not touched below is kept.
  if (!tree.loadXML(path)) throw std::runtime_error("Cannot read " + path + ": " + tree.getLastError());
  tree.pathPush("Sensors");
  const int entries = tree.getChildCount("Lidar");
  for (int i = 0; i < entries; ++i) {
    tree.pathPush("Lidar", i);
    // An entry without a name is looked up as an empty string.
    const auto it = dropped.find(tree.get<std::string>("name", std::string()));
    if (it != dropped.end()) tree.set<std::string>("dropped_packets", std::to_string(it->second));
    tree.pathPop();
  }
  tree.pathPop();
  if (!tree.saveXML(path)) throw std::runtime_error("Cannot write " + path + ": " + tree.getLastError());
}
