#pragma once
// A perception zone: a zone with a height range, a UUID, an enabled flag and the sensors it applies to.
#include <set>
#include <string>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include "zone_detector/zone_3d_base.h"

namespace solvane {
class SettingsManager;

namespace filter {
namespace detection {

class Zone3dArventa : public Zone3dBase {
 public:
  Zone3dArventa(std::shared_ptr<Zone> zone2d, double zMin, double zMax, boost::uuids::uuid id);
  // Reads the index-th "Zone3d" node below the current node.
  Zone3dArventa(SettingsManager& settings, int index);

  // Same id, whatever else differs.
  bool operator==(const Zone3dArventa& other) const { return id_ == other.id_; }

  void setSpecificSensors(const std::vector<std::string>& sensors);
  const std::set<std::string>& getSpecificSensors() const { return specificSensors_; }
  const boost::uuids::uuid& getId() const { return id_; }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }

  using Zone3dBase::load;
  using Zone3dBase::save;
  // The index-th "Zone3d" node. A nil id is replaced by a new random (version 4) one.
  virtual void load(SettingsManager& settings, int index);
  virtual void save(SettingsManager& settings, int index);

 private:
  boost::uuids::uuid id_;
  bool enabled_ = true;
  std::set<std::string> specificSensors_;
};

}  // namespace detection
}  // namespace filter
}  // namespace solvane
