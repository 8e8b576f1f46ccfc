/*
 * Builds the export in memory as a two-level property tree, with a section per sensor pair and
 * text values below it. Storing a pair converts its transform to the exported axes and units
 * before filling the section. Saving formats the whole tree to text before the file is touched,
 * and loading swaps in a separately parsed tree.
 */
#include "plugins/multi_lidar_calibrator/data/rampart_calibration_info.h"

#include <fstream>
#include <iostream>
#include <locale>
#include <sstream>

#include <QByteArray>
#include <QFileInfo>
#include <boost/property_tree/ini_parser.hpp>

#include "platform/core/pose.h"
#include "plugins/multi_lidar_calibrator/data/atomic_file.h"

using boost::property_tree::ptree;

const std::string RampartCalibarationInfo::RAMPART_CALIBRATION_FILE_VERSION = "1.0";

namespace {

// Nine significant digits let a float survive the trip through text and back, and the classic
// locale keeps the decimal separator a point whatever the global locale is.
std::string number(float value) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out.precision(9);
  out << value;
  return out.str();
}

// Sets a key of a section without reading the key as a path.
void put(ptree& section, const std::string& key, const std::string& value) {
  auto it = section.find(key);
  if (it != section.not_found()) {
    it->second.put_value(value);
  } else {
    section.push_back(ptree::value_type(key, ptree(value)));
  }
}

}  // namespace

RampartCalibarationInfo::RampartCalibarationInfo() { saveVersionInfo(); }

// An unknown name is appended, so sections keep the order in which they were first stored and the
// version stays ahead of pairs added after construction or clear.
ptree& RampartCalibarationInfo::section(const std::string& name) {
  auto it = tree_.find(name);
  if (it != tree_.not_found()) return it->second;
  return tree_.push_back(ptree::value_type(name, ptree()))->second;
}

void RampartCalibarationInfo::saveVersionInfo() { put(section("version"), "version_number", RAMPART_CALIBRATION_FILE_VERSION); }

void RampartCalibarationInfo::clear() {
  tree_.clear();
  saveVersionInfo();
}

void RampartCalibarationInfo::storeCalibrationInfo(const QString& primary_ip, const QString& primary_mac,
                                                   const QString& secondary_ip, const QString& secondary_mac,
                                                   const Eigen::Affine3f& transform) {
  ptree& s = section((primary_mac + QStringLiteral("/") + secondary_mac).toUtf8().toStdString());
  put(s, "primary_ip_address", primary_ip.toUtf8().toStdString());
  put(s, "primary_mac_address", primary_mac.toUtf8().toStdString());
  put(s, "secondary_ip_address", secondary_ip.toUtf8().toStdString());
  put(s, "secondary_mac_address", secondary_mac.toUtf8().toStdString());

  // Inverse as an affine transform; then x and y exchanged on both sides of the rotation.
  const Eigen::Matrix3f linv = transform.linear().inverse();
  const Eigen::Vector3f tinv = -linv * transform.translation();
  Eigen::Matrix3f p;
  p << 0, 1, 0, 1, 0, 0, 0, 0, 1;
  // p exchanges x and y. Applied on both sides it leaves the determinant at +1, so a rotation
  // stays a rotation and fits a quaternion. If transform turns by +30 degrees about z, linv turns
  // by -30 and m by +30.
  const Eigen::Matrix3f m = p * linv * p;
  const Eigen::Quaternionf q(m);
  const float toDegrees = 57.29578f;
  const Eigen::Vector3f ypr = solvane::quaternionToRotationIntrinsicYPR(q) * toDegrees;
  put(s, "rampart_yaw", number(ypr[0]));
  put(s, "rampart_pitch", number(ypr[1]));
  put(s, "rampart_roll", number(ypr[2]));
  // The offset gets the same exchange: a pure translation of (1, 2, 3) has tinv (-1, -2, -3) and
  // is written as x -2, y -1, z -3.
  put(s, "rampart_x", number(tinv.y()));
  put(s, "rampart_y", number(tinv.x()));
  put(s, "rampart_z", number(tinv.z()));
}

bool RampartCalibarationInfo::saveCalibrations(const std::string& path, QString* error) const {
  if (path.empty()) return true;
  QString reason;
  try {
    std::ostringstream out;
    boost::property_tree::ini_parser::write_ini(out, tree_);
    const std::string text = out.str();
    if (solvane::calibration::writeFileAtomically(QString::fromStdString(path),
                                                  QByteArray(text.data(), static_cast<int>(text.size())), &reason))
      return true;
  } catch (const boost::property_tree::ini_parser_error& e) {
    reason = QString::fromStdString(e.message());
  }
  std::cerr << "Unable to write calibration results file: " << reason.toStdString() << std::endl;
  if (error) *error = reason;
  return false;
}

void RampartCalibarationInfo::loadCalibrations(const std::string& path) {
  if (path.empty() || !QFileInfo::exists(QString::fromStdString(path))) return;
  try {
    ptree loaded;
    boost::property_tree::ini_parser::read_ini(path, loaded);
    // Reached after a successful parse, so a malformed file leaves the current tree as it was. The
    // version section is then whatever the file holds.
    tree_.swap(loaded);
  } catch (const boost::property_tree::ini_parser_error& e) {
    std::cerr << "Unable to load calibration results file: " << e.message() << std::endl;
  }
}
