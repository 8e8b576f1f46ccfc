// Sensor transforms into the world frame, from a recording's settings file or a calibration file.
//
// Both files hold Settings.Transforms/Transform elements (fromFrameName, toFrameName, Position x y z,
// Quaternion x y z w); a calibration file also lists its sensors under Settings.LidarInfo/Lidar (mac,
// frameName), so that transforms written with MAC addresses and "world_reference_sensor" (the world frame's
// second name) are keyed by the sensors' names as well.
#include <map>
#include <stdexcept>

#include <Eigen/Geometry>
#include <boost/algorithm/string/trim.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "platform/core/frames.h"
#include "platform/settings_manager/xml_reader.h"
#include "vrec_converter/vrec_converter.h"

namespace solvane {

namespace pt = boost::property_tree;

namespace {

const std::string kWorld = "world";
const std::string kWorldReference = "world_reference_sensor";

pt::ptree readXml(const std::string& path) {
  pt::ptree tree;
  readXmlFile(path, tree, pt::xml_parser::trim_whitespace);
  return tree;
}

// The matrix of one Transform element: maps points of its from-frame into its to-frame. The quaternion is
// used as written, without normalising it.
Eigen::Matrix4f transformMatrix(const pt::ptree& t) {
  const float qz = t.get<float>("Quaternion.z");
  const float qy = t.get<float>("Quaternion.y");
  const float qx = t.get<float>("Quaternion.x");
  const float qw = t.get<float>("Quaternion.w");
  const float pz = t.get<float>("Position.z");
  const float py = t.get<float>("Position.y");
  const float px = t.get<float>("Position.x");
  Eigen::Matrix4f m = Eigen::Matrix4f::Identity();
  m.topLeftCorner<3, 3>() = Eigen::Quaternionf(qw, qx, qy, qz).toRotationMatrix();
  m.topRightCorner<3, 1>() = Eigen::Vector3f(px, py, pz);
  return m;
}

}  // namespace

void VrecConverter::readTransformsFromSettings(const std::string& path) {
  const pt::ptree tree = readXml(path);
  const auto transforms = tree.get_child_optional("Settings.Transforms");
  if (!transforms)
    throw std::runtime_error(
        "Incorrect settings/calibration file provided. Could not find Settings.Transforms/Settings.LidarInfo.");
  for (const auto& [name, t] : *transforms) {
    if (name != "Transform") continue;
    const Eigen::Matrix4f m = transformMatrix(t);
    const std::string from = t.get<std::string>("fromFrameName");
    // The viewer's recordings hang their sensors on the body frame, settings files on the world frame.
    if (from == kWorld || from == frames::BODY_FRAME)
      transforms_[t.get<std::string>("toFrameName")] = m.inverse();
    else
      transforms_[from] = m;
  }
}

void VrecConverter::readTransformsFromCalibration() {
  const pt::ptree tree = readXml(calibrationFile_);
  const auto lidars = tree.get_child_optional("Settings.LidarInfo");
  if (!lidars) {
    readTransformsFromSettings(calibrationFile_);
    return;
  }
  std::map<std::string, std::string> frameOfMac;
  for (const auto& [name, lidar] : *lidars) {
    if (name != "Lidar") continue;
    const std::string mac = lidar.get<std::string>("mac");
    const std::string frame = lidar.get<std::string>("frameName");
    frameOfMac.emplace(mac, frame);
  }
  auto frameName = [&frameOfMac](const std::string& name) {
    const auto it = frameOfMac.find(name);
    return it == frameOfMac.end() ? name : it->second;
  };
  for (const auto& [name, t] : tree.get_child("Settings.Transforms")) {
    if (name != "Transform") continue;
    const Eigen::Matrix4f m = transformMatrix(t);
    const std::string from = t.get<std::string>("fromFrameName");
    const std::string to = t.get<std::string>("toFrameName");
    if (from == kWorld) {
      transforms_[frameName(to)] = m.inverse();
      continue;
    }
    // Both names go through the sensor list, the world frame's second name included, so every sensor ends up
    // under its frame name whichever way the file names it.
    const std::string newFrom = frameName(from);
    if (newFrom == kWorldReference || newFrom == kWorld)
      transforms_[frameName(to)] = m.inverse();
    else
      transforms_[newFrom] = m;
  }
}

void VrecConverter::findTransformsOfUntrimmedNames() {
  for (const auto& id : sensorIds_) {
    if (transforms_.count(id)) continue;
    const auto trimmed = transforms_.find(boost::algorithm::trim_copy(id));
    if (trimmed == transforms_.end()) continue;
    const Eigen::Matrix4f m = trimmed->second;
    transforms_[id] = m;
  }
}

void VrecConverter::validateTransforms() const {
  if (sensorIds_.empty()) {
    for (const auto& [group, paths] : fileGroups_)
      if (!transforms_.count(group)) throw std::runtime_error("Transform not found for " + group);
    return;
  }
  for (const auto& id : sensorIds_)
    if (!transforms_.count(id)) throw std::runtime_error("Transform not found for " + id);
}

}  // namespace solvane
