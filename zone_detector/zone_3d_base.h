#pragma once
// A 2-D outline extruded between two heights.
#include <memory>
#include <string>

#include "platform/logging_manager/logging_manager.h"
#include "zone_detector/zone.h"

namespace solvane {
class SettingsManager;

namespace filter {
namespace detection {

class Zone3dBase : public LoggedComponent {
 public:
  using Ptr = std::shared_ptr<Zone3dBase>;
  using ConstPtr = std::shared_ptr<const Zone3dBase>;

  static const float DEFAULT_Z_MIN;  // 0.0
  static const float DEFAULT_Z_MAX;  // 20.0

  Zone3dBase(std::shared_ptr<Zone> zone2d, double zMin, double zMax);
  ~Zone3dBase() override = default;

  // The outline's name; "" without an outline.
  std::string getName() const { return zone2d ? zone2d->name() : std::string(); }
  double getHeight() const { return zMax - zMin; }
  // An empty pointer keeps the current outline.
  void setZone2d(std::shared_ptr<Zone> zone);

  // Height range first (both bounds inside, NaN outside), then the outline.
  bool within(double x, double y, double z) const {
    if (!(zMin <= z && z <= zMax)) return false;
    if (!zone2d) return false;
    return zone2d->within(Point(x, y));
  }
  bool within(BoostPolygon polygon, float zLow, float zHigh) const;
  bool intersects(BoostPolygon polygon, float zLow, float zHigh) const;
  bool overlaps(BoostPolygon polygon, float zLow, float zHigh) const;

  // The zone node is the settings object's current node.
  virtual void load(SettingsManager& settings);
  virtual void save(SettingsManager& settings) const;

  std::shared_ptr<Zone> zone2d;
  double zMin;
  double zMax;

 protected:
  // Reads "shape" and the shape node into a new outline named `name`; warns and keeps the outline otherwise.
  void loadOutline(SettingsManager& settings, const std::string& name);
};

}  // namespace detection
}  // namespace filter
}  // namespace solvane
