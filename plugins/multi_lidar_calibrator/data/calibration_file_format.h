#pragma once
// The calibration file's element tree and the renaming of frames between memory and file.
//
//   Settings
//     Transforms/Transform*  {fromFrameName, toFrameName, Position{x,y,z}, Quaternion{x,y,z,w}}
//     LidarInfo/Lidar*       {frameName, ip, mac, <published device properties>...}
//
// In memory frames are named by MAC text and the reserved names "world_reference_sensor" and
// "fused_reference_sensor"; in the file by the sensor's frame name (its `Lidar` element's frameName) and "world"
// and "fused". The recorded-data converter reads the same layout.
#include <map>
#include <string>

namespace solvane {

class SettingsManager;

namespace calibration {

// "world_reference_sensor" -> "world", "fused_reference_sensor" -> "fused", anything else unchanged.
std::string convertToNewFormat(const std::string& name);
// "world" -> "world_reference_sensor", "fused" -> "fused_reference_sensor", anything else unchanged.
std::string convertToOldFormat(const std::string& name);

// Renames mac, frameName and ip of every Lidar element (to memory names when `toMemory`, else to file names).
void updateLidarInfo(SettingsManager& settings, bool toMemory);
// Replaces every fromFrameName and toFrameName that is a key of the map by its value.
void updateTransformUsingMap(SettingsManager& settings, const std::map<std::string, std::string>& names);
// A tree read from a file into memory names.
void loadFormattedXML(SettingsManager& settings);
// A tree in memory names into file names, then written to `path` (atomically). False when it was not written;
// the settings' last error tells why.
bool saveFormattedXML(SettingsManager& settings, const std::string& path);

// True when `key` may become the element name of a device property inside a Lidar element: an XML name of
// ASCII letters, digits, "_" and "-" that starts with a letter or "_", does not start with "xml" in any case
// (reserved by XML), and is none of frameName, ip and mac. A "." would split the settings path.
bool isDevicePropertyElementName(const std::string& key);

}  // namespace calibration
}  // namespace solvane
