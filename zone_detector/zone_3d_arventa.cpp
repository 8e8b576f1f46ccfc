/*
 * Adds an identity, an enabled flag and a set of sensor names to a 3-D zone, and moves all of it
 * to and from an indexed "Zone3d" settings node. The outline's own data is handled by the base
 * class on loading and by the 2-D zone on saving.
 */
#include "zone_detector/zone_3d_arventa.h"

#include <boost/lexical_cast.hpp>
#include <boost/uuid/nil_generator.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "platform/settings_manager/settings_manager.h"
#include "zone_detector/settings_path.h"

namespace solvane {
namespace filter {
namespace detection {

Zone3dArventa::Zone3dArventa(std::shared_ptr<Zone> zone, double zMinValue, double zMaxValue, boost::uuids::uuid id)
    : Zone3dBase(std::move(zone), zMinValue, zMaxValue), id_(id) {
  setLogger(LoggingManager::getInstance().getLogger("Zone3d"));
}

// The null outline, default heights and nil id are placeholders until load runs. The logger is set
// first so that messages during loading already use it.
Zone3dArventa::Zone3dArventa(SettingsManager& settings, int index)
    : Zone3dBase(nullptr, DEFAULT_Z_MIN, DEFAULT_Z_MAX), id_(boost::uuids::nil_uuid()) {
  setLogger(LoggingManager::getInstance().getLogger("Zone3d"));
  load(settings, index);
}

void Zone3dArventa::setSpecificSensors(const std::vector<std::string>& sensors) {
  if (logger_.isDebugEnabled()) {
    auto line = logger_.debug();
    line << "Exclusion sensors before setting: ";
    for (const auto& s : specificSensors_) line << s << " ";
  }
  // Replaces the former set; duplicates collapse and names end up sorted, so b, a, b becomes a, b.
  specificSensors_ = std::set<std::string>(sensors.begin(), sensors.end());
  if (logger_.isDebugEnabled()) {
    auto line = logger_.debug();
    line << "Exclusion sensors after setting: ";
    for (const auto& s : specificSensors_) line << s << " ";
  }
}

void Zone3dArventa::load(SettingsManager& settings, int index) {
  SettingsPath node(settings, "Zone3d", static_cast<std::size_t>(index));
  enabled_ = settings.get<bool>("enabled", true);
  const std::string idText = settings.get<std::string>("id");
  // Throws on malformed text, before the sensors, outline and heights are touched. A nil id is
  // replaced by a random one, so it differs on each load until saved.
  const auto id = boost::lexical_cast<boost::uuids::uuid>(idText);
  id_ = id.is_nil() ? boost::uuids::random_generator()() : id;
  // Cleared even when there is no "Sensors" node, so a reload cannot keep old names.
  specificSensors_.clear();
  if (settings.exists("Sensors")) {
    SettingsPath sensors(settings, "Sensors");
    for (int i = 0; i < settings.getChildCount("lidar"); ++i) {
      specificSensors_.insert(settings.getAtIndex<std::string>("lidar", i));
    }
  }
  const std::string name = settings.get<std::string>("name");
  loadOutline(settings, name);
  zMin = settings.get<double>("zMin");
  zMax = settings.get<double>("zMax");
}

void Zone3dArventa::save(SettingsManager& settings, int index) {
  SettingsPath node(settings, "Zone3d", static_cast<std::size_t>(index));
  settings.set<bool>("enabled", enabled_);
  // The name lives in the 2-D zone, so it can be written only if there is one.
  if (zone2d) {
    settings.set<std::string>("id", boost::uuids::to_string(id_));
    settings.set<std::string>("name", zone2d->name());
    zone2d->save(settings);
  }
  settings.set<double>("zMin", zMin);
  settings.set<double>("zMax", zMax);
  if (!specificSensors_.empty()) {
    SettingsPath sensors(settings, "Sensors");
    // Adds one entry per name, matching the indexed reads in load.
    for (const auto& name : specificSensors_) settings.add<std::string>("lidar", name);
  }
}

}  // namespace detection
}  // namespace filter
}  // namespace solvane
