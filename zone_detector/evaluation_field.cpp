/*
 * Keeps zones in numbered slots together with two things derived from them: the list of slots that
 * have an outline, and a quadtree over those outlines. The calls that put, move or load zones end
 * in refresh(), which rebuilds both from scratch, so an outline changed through a zone pointer
 * needs a refresh() of its own. Loading walks the settings tree zone by zone, gathers pins for the
 * caller and rebuilds once after the last zone.
 */
#include "zone_detector/evaluation_field.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <stdexcept>

#include "platform/settings_manager/settings_manager.h"
#include "zone_detector/hardware_signals.h"
#include "zone_detector/settings_path.h"

namespace solvane {
namespace filter {
namespace detection {

// Slots start empty and there is no quadtree yet; until the first refresh() point lookups return
// the empty list.
EvaluationField::EvaluationField(std::size_t size) : zones(size) {}

Zone3dBase::Ptr EvaluationField::getZone(std::size_t index) const {
  if (index >= zones.size()) return nullptr;
  return zones[index];
}

void EvaluationField::setZone(std::size_t index, const Zone3dBase::Ptr& zone) {
  if (index >= zones.size()) return;
  zones[index] = zone;
  refresh();
}

void EvaluationField::setZones(const std::vector<Zone3dBase::Ptr>& list) {
  zones = list;
  refresh();
}

void EvaluationField::moveZone(std::size_t target, std::size_t source) {
  // Equal indices must stop here: copying the slot onto itself and then resetting it would lose
  // the zone.
  if (target == source || std::max(target, source) >= zones.size()) return;
  zones[target] = zones[source];
  zones[source].reset();
  refresh();
}

void EvaluationField::setZoneName(std::size_t index, const std::string& zoneName) {
  if (index >= zones.size() || !zones[index] || !zones[index]->zone2d) return;
  zones[index]->zone2d->setName(zoneName);
}

namespace {
// A bound as a float: within float range, NaN as 0.
float toFloatBound(double v) {
  // NaN has no place in the clamp's ordering, and a double beyond float range must not reach the
  // cast: 1e300 becomes FLT_MAX.
  if (std::isnan(v)) return 0.0f;
  return static_cast<float>(std::clamp(v, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX)));
}
}  // namespace

void EvaluationField::refresh() {
  validZoneIndices.clear();
  validZoneIndices.reserve(zones.size());
  bool first = true;
  double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
  for (std::size_t i = 0; i < zones.size(); ++i) {
    if (!zones[i] || !zones[i]->zone2d) continue;
    // Listed before the box is checked, so an outline without points still counts as a valid slot.
    validZoneIndices.push_back(i);
    const BoostBox box = zones[i]->zone2d->envelope();
    // An outline without points has an inverted box of infinite extent: it bounds nothing.
    if (!(box.min_corner().x() <= box.max_corner().x() && box.min_corner().y() <= box.max_corner().y())) continue;
    // The first usable box seeds the bounds; merging it with the initial zeros would stretch a box
    // from 5 to 8 into 0 to 8.
    if (first) {
      xMin = box.min_corner().x();
      yMin = box.min_corner().y();
      xMax = box.max_corner().x();
      yMax = box.max_corner().y();
      first = false;
    } else {
      xMin = std::min(xMin, box.min_corner().x());
      yMin = std::min(yMin, box.min_corner().y());
      xMax = std::max(xMax, box.max_corner().x());
      yMax = std::max(yMax, box.max_corner().y());
    }
  }
  quadTree = std::make_unique<QuadTree>(toFloatBound(xMin), toFloatBound(yMin), toFloatBound(xMax),
                                        toFloatBound(yMax));
  quadTree->addZones(zones, validZoneIndices);
}

void EvaluationField::loadSettings(SettingsManager& settings, std::vector<HardwareSignals::FieldZonePin>& pins,
                                   bool viaHooks) {
  const int fieldIndex = settings.get<int>("index");
  name = settings.get<std::string>("name", "EvaluationField" + std::to_string(fieldIndex));
  const int count = settings.getChildCount("Zone");
  for (int i = 0; i < count; ++i) {
    SettingsPath zoneNode(settings, "Zone", static_cast<std::size_t>(i));
    const int zoneIndex = settings.get<int>("index");
    if (zoneIndex < 0 || static_cast<std::size_t>(zoneIndex) >= zones.size()) {
      throw std::runtime_error("Zone index " + std::to_string(zoneIndex) + " is outside the " +
                               std::to_string(zones.size()) + " zones of evaluation field " +
                               std::to_string(fieldIndex));
    }
    if (viaHooks)
      HardwareSignals::instance()->load(settings, fieldIndex, zoneIndex, pins);
    else if (settings.getChildCount("pin") > 0)
      pins.push_back({fieldIndex, zoneIndex, settings.get<int>("pin")});
    auto zone = std::make_shared<Zone3dBase>(nullptr, Zone3dBase::DEFAULT_Z_MIN, Zone3dBase::DEFAULT_Z_MAX);
    // A second Zone node with the same index replaces the first one's zone, though the pins of
    // both are gathered.
    zones[static_cast<std::size_t>(zoneIndex)] = zone;
    zone->load(settings);
  }
  refresh();
}

}  // namespace detection
}  // namespace filter
}  // namespace solvane
