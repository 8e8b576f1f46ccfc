/*
 * Translates a calibration tree between its memory names and its file names, working in place on a
 * SettingsManager. Both directions follow one pattern: collect a name map from the Lidar elements,
 * overwrite its entries for the two reserved frames, rename the ends of each Transform through
 * that map, then convert the reserved names inside the Lidar elements. These steps share one walk
 * over the elements, which restores the settings path even when a step throws.
 */
#include "plugins/multi_lidar_calibrator/data/calibration_file_format.h"

#include <cctype>

#include "platform/settings_manager/settings_manager.h"

namespace solvane {
namespace calibration {

namespace {

const std::string kWorldMemory = "world_reference_sensor";
const std::string kFusedMemory = "fused_reference_sensor";
const std::string kWorldFile = "world";
const std::string kFusedFile = "fused";

// Runs `visit` with each child `element` of the top element `top` current; the path is back at the start after.
template <typename Visit>
void forEachElement(SettingsManager& settings, const std::string& top, const std::string& element, Visit visit) {
  if (!settings.exists(top)) return;
  settings.pathPush(top);
  try {
    // The count is read once, so a visitor may change values inside an element but must not add or
    // remove siblings.
    const int n = settings.getChildCount(element);
    for (int i = 0; i < n; ++i) {
      settings.pathPush(element, i, nullptr);
      try {
        visit();
      } catch (...) {
        settings.pathPop();
        throw;
      }
      settings.pathPop();
    }
  } catch (...) {
    settings.pathPop();
    throw;
  }
  settings.pathPop();
}

}  // namespace

std::string convertToNewFormat(const std::string& name) {
  if (name == kWorldMemory) return kWorldFile;
  if (name == kFusedMemory) return kFusedFile;
  return name;
}

std::string convertToOldFormat(const std::string& name) {
  if (name == kWorldFile) return kWorldMemory;
  if (name == kFusedFile) return kFusedMemory;
  return name;
}

void updateLidarInfo(SettingsManager& settings, bool toMemory) {
  auto convert = toMemory ? convertToOldFormat : convertToNewFormat;
  forEachElement(settings, "LidarInfo", "Lidar", [&] {
    const std::string mac = settings.get<std::string>("mac");
    const std::string frame = settings.get<std::string>("frameName");
    const std::string ip = settings.get<std::string>("ip");
    settings.set<std::string>("mac", convert(mac));
    settings.set<std::string>("frameName", convert(frame));
    settings.set<std::string>("ip", convert(ip));
  });
}

void updateTransformUsingMap(SettingsManager& settings, const std::map<std::string, std::string>& names) {
  forEachElement(settings, "Transforms", "Transform", [&] {
    std::string from = settings.get<std::string>("fromFrameName");
    std::string to = settings.get<std::string>("toFrameName");
    // Each end is looked up once, under the name read from the tree, so replacements do not chain:
    // with A->B and B->C, A becomes B and not C.
    auto f = names.find(from);
    if (f != names.end()) from = f->second;
    auto t = names.find(to);
    if (t != names.end()) to = t->second;
    settings.set<std::string>("fromFrameName", from);
    settings.set<std::string>("toFrameName", to);
  });
}

void loadFormattedXML(SettingsManager& settings) {
  std::map<std::string, std::string> names;
  forEachElement(settings, "LidarInfo", "Lidar", [&] {
    // emplace keeps the first entry when two Lidar elements share a frameName.
    names.emplace(settings.get<std::string>("frameName"), settings.get<std::string>("mac", std::string()));
  });
  // Plain assignment replaces whatever a Lidar element supplied under these two keys, so they lead
  // to the reserved frames.
  names[kWorldFile] = kWorldMemory;
  names[kFusedFile] = kFusedMemory;
  updateTransformUsingMap(settings, names);
  updateLidarInfo(settings, true);
}

bool saveFormattedXML(SettingsManager& settings, const std::string& path) {
  std::map<std::string, std::string> names;
  forEachElement(settings, "LidarInfo", "Lidar", [&] {
    names.emplace(settings.get<std::string>("mac", std::string()), settings.get<std::string>("frameName"));
  });
  names[kWorldMemory] = kWorldFile;
  names[kFusedMemory] = kFusedFile;
  updateTransformUsingMap(settings, names);
  updateLidarInfo(settings, false);
  return settings.saveXML(path);
}

bool isDevicePropertyElementName(const std::string& key) {
  if (key.empty() || key == "frameName" || key == "ip" || key == "mac") return false;
  const unsigned char first = static_cast<unsigned char>(key[0]);
  if (!std::isalpha(first) && first != '_') return false;
  // "XmlPort" is rejected here, while "xm" is too short to match and goes on to the character
  // loop.
  if (key.size() >= 3 && std::tolower(static_cast<unsigned char>(key[0])) == 'x' &&
      std::tolower(static_cast<unsigned char>(key[1])) == 'm' && std::tolower(static_cast<unsigned char>(key[2])) == 'l')
    return false;
  for (char c : key) {
    const unsigned char u = static_cast<unsigned char>(c);
    // isalnum follows the current C locale, so bytes from 0x80 up are excluded separately to keep
    // names ASCII.
    if (u >= 0x80 || !(std::isalnum(u) || u == '_' || u == '-')) return false;
  }
  return true;
}

}  // namespace calibration
}  // namespace solvane
