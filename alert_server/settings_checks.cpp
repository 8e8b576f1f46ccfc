#include "alert_server/settings_checks.h"

#include <sstream>
#include <stdexcept>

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

// The zone library's check of the tree's JSON text.
void validateText(SettingsManager& settings) {
  std::stringstream text;
  if (!settings.saveStream(text, SettingsManager::JSON)) throw std::runtime_error(settings.getLastError());
  ZoneDetector::validate(text);
}

}  // namespace

SettingsManager checkExternalSettings(boost::property_tree::ptree& document, unsigned int fields) {
  validate(document, fields);
  AlertSettingsConverter::transformJson(document);
  SettingsManager settings(document);
  validateText(settings);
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
  migrateLegacyDetector(settings.getCurrentNode());
  SettingsManager external(settings);
  AlertSettingsConverter::optimizeJson(external);
  validate(external.getTree(), fields);
  validateText(settings);
}

}  // namespace vigil
}  // namespace solvane
