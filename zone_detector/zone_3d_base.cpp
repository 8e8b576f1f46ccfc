/*
 * Tests whether a polygon with a height span lies in, meets or overlaps an extruded zone, and
 * moves that zone to and from a settings node. A polygon test gives false without an outline, then
 * compares heights, and only then asks the 2-D outline. Loading picks the outline class from the
 * shape text; saving lets the outline write itself between the name and the heights.
 */
#include "zone_detector/zone_3d_base.h"

#include <algorithm>
#include <cctype>

#include "platform/settings_manager/settings_manager.h"
#include "zone_detector/zone_number.h"

namespace solvane {
namespace filter {
namespace detection {

const float Zone3dBase::DEFAULT_Z_MIN = 0.0f;
const float Zone3dBase::DEFAULT_Z_MAX = 20.0f;

Zone3dBase::Zone3dBase(std::shared_ptr<Zone> zone, double zMinValue, double zMaxValue)
    : LoggedComponent(LoggingManager::getInstance().getLogger("Zone3dBase")),
      zone2d(std::move(zone)),
      zMin(zMinValue),
      zMax(zMaxValue) {}

void Zone3dBase::setZone2d(std::shared_ptr<Zone> zone) {
  if (zone) zone2d = std::move(zone);
}

bool Zone3dBase::within(BoostPolygon polygon, float zLow, float zHigh) const {
  if (!zone2d) return false;
  const double lo = zLow, hi = zHigh;
  // Both ends must lie inside the zone: with heights 0 to 20, a span of 15 to 25 fails here but
  // passes in intersects. The negated form also rejects NaN.
  if (!(zMin <= lo && lo <= zMax && zMin <= hi && hi <= zMax)) return false;
  return zone2d->within(polygon);
}

bool Zone3dBase::intersects(BoostPolygon polygon, float zLow, float zHigh) const {
  if (!zone2d) return false;
  const double lo = zLow, hi = zHigh;
  // Spans that only touch count as meeting: a zone of 0 to 20 accepts 20 to 30.
  if (!(zMax >= lo && hi >= zMin)) return false;
  return zone2d->intersects(polygon);
}

bool Zone3dBase::overlaps(BoostPolygon polygon, float zLow, float zHigh) const {
  if (!zone2d) return false;
  const double lo = zLow, hi = zHigh;
  if (!(zMin <= lo && lo <= zMax && zMin <= hi && hi <= zMax)) return false;
  return zone2d->overlaps(polygon);
}

void Zone3dBase::loadOutline(SettingsManager& settings, const std::string& name) {
  std::string shape = settings.get<std::string>("shape");
  std::transform(shape.begin(), shape.end(), shape.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (shape == Polygon::TYPE_NAME) {
    zone2d = std::make_shared<Polygon>(name, settings);
  } else if (shape == Rectangle::TYPE_NAME) {
    zone2d = std::make_shared<Rectangle>(name, settings);
  } else if (shape == Sector::TYPE_NAME) {
    zone2d = std::make_shared<Sector>(name, settings);
  } else {
    logger_.warn() << "Cannot load zone with invalid shape '" << shape << "'";
  }
}

void Zone3dBase::load(SettingsManager& settings) {
  const std::string name = settings.get<std::string>("name");
  // An unknown shape only warns, so the heights below are still read while the earlier outline
  // stays, under its earlier name.
  loadOutline(settings, name);
  zMin = zoneFloat(settings, "zMin", DEFAULT_Z_MIN);
  zMax = zoneFloat(settings, "zMax", DEFAULT_Z_MAX);
}

void Zone3dBase::save(SettingsManager& settings) const {
  if (!zone2d) return;
  settings.set<std::string>("name", zone2d->name());
  zone2d->save(settings);
  settings.set<float>("zMin", static_cast<float>(zMin));
  settings.set<float>("zMax", static_cast<float>(zMax));
}

}  // namespace detection
}  // namespace filter
}  // namespace solvane
