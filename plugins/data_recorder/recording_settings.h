#pragma once
// The recording's sensor settings file ("sensor_settings.xml"): one "Lidar" entry per recorded sensor
// under "Sensors" and the transforms from the "Body" frame to each of them, read back by the viewer's
// playback. No window, no thread of its own.
//
//   solvane::TransformManager transforms;   // emptied first: only this recording's sensors
//   writeSensorSettings(dir + "/sensor_settings.xml", sensors, "model", "mac", transforms);
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/core/pose.h"

namespace solvane {
class SettingsManager;
class TransformManager;
}  // namespace solvane

struct RecordedSensor {
  std::string name;
  std::string ip;
  std::string model;
  std::string mac;
  std::map<std::string, std::string> properties;  // the sensor's device information, published keys
  solvane::Pose pose;                              // in the "Body" frame
};

// Fills the current node (the tree's "Sensors"): "Lidar" entries in the given order with name, ip, the
// model and MAC under the sensor-types file's tags, port "4141" and the device-information properties
// (a key that cannot name an XML element, or names one of the entry's own fields, is left out); sets
// each sensor's transform from "Body".
void storeSensors(solvane::SettingsManager& tree, const std::vector<RecordedSensor>& sensors,
                  const std::string& modelTag, const std::string& macTag, solvane::TransformManager& transforms);

// Notes in a written file the packets each sensor's writer dropped: "dropped_packets" in the "Lidar"
// entry of that name (an entry not in the map is left as it is). Throws std::runtime_error when the file
// cannot be read or written.
void recordDroppedPackets(const std::string& path, const std::map<std::string, std::uint64_t>& dropped);

// Writes the whole file (atomically). Throws std::runtime_error when it cannot be written.
void writeSensorSettings(const std::string& path, const std::vector<RecordedSensor>& sensors,
                         const std::string& modelTag, const std::string& macTag,
                         solvane::TransformManager& transforms);
