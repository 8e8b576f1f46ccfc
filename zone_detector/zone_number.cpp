#include "zone_detector/zone_number.h"

#include <cmath>
#include <stdexcept>

#include "platform/settings_manager/settings_manager.h"

namespace solvane {
namespace filter {
namespace detection {

bool fitsSinglePrecision(double value) {
  // From the largest float up to half a step beyond it values round to it; from there on to infinity.
  return std::isnan(value) || std::fabs(value) < 0x1.ffffffp+127;
}

namespace {
double checked(const SettingsManager& settings, const std::string& key, double value) {
  if (fitsSinglePrecision(value)) return value;
  throw std::runtime_error("\"" + key + "\" of \"" + settings.get<std::string>(key) +
                           "\" is outside the range of single precision numbers");
}
}  // namespace

double zoneNumber(const SettingsManager& settings, const std::string& key) {
  return checked(settings, key, settings.get<double>(key));
}

double zoneNumber(const SettingsManager& settings, const std::string& key, double fallback) {
  return checked(settings, key, settings.get<double>(key, fallback));
}

float zoneFloat(const SettingsManager& settings, const std::string& key) {
  return static_cast<float>(zoneNumber(settings, key));
}

float zoneFloat(const SettingsManager& settings, const std::string& key, double fallback) {
  return static_cast<float>(zoneNumber(settings, key, fallback));
}

}  // namespace detection
}  // namespace filter
}  // namespace solvane
