#pragma once
// The INI export of a calibration for the rampart product: one section per ordered sensor pair
// "<primary>/<secondary>" with both sensors' addresses and the relative pose in the rampart convention
// (angles in degrees, x and y exchanged), after a section "version".
//
//   RampartCalibarationInfo info;
//   info.storeCalibrationInfo(ipA, macA, ipB, macB, poseAinB);
//   QString error;
//   if (!info.saveCalibrations("/dir/calibration.ini", &error)) show(error);
//
// Section names are looked up as whole names, so MAC texts with dots stay one section.
#include <string>

#include <QString>

#include <Eigen/Geometry>
#include <boost/property_tree/ptree.hpp>

class RampartCalibarationInfo {
 public:
  static const std::string RAMPART_CALIBRATION_FILE_VERSION;  // "1.0"

  RampartCalibarationInfo();

  void saveVersionInfo();
  // Empties the tree, then puts the version section again.
  void clear();
  // Adds or replaces the section of the pair; `transform` is the pose of the primary's frame in the secondary's.
  void storeCalibrationInfo(const QString& primary_ip, const QString& primary_mac, const QString& secondary_ip,
                            const QString& secondary_mac, const Eigen::Affine3f& transform);
  // Writes the tree as INI, atomically. Nothing for an empty path (true). On failure prints
  // "Unable to write calibration results file: <reason>" to the standard error stream and returns false with
  // the reason in `error`.
  bool saveCalibrations(const std::string& path, QString* error = nullptr) const;
  // Replaces the tree by the file's content; nothing for an empty path or a missing file.
  void loadCalibrations(const std::string& path);

  const boost::property_tree::ptree& tree() const { return tree_; }

 private:
  boost::property_tree::ptree& section(const std::string& name);

  boost::property_tree::ptree tree_;
};
