#pragma once
// One named set of numbered zone slots with a quadtree over their outlines.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "zone_detector/hardware_signals.h"
#include "zone_detector/quadtree.h"
#include "zone_detector/zone_3d_base.h"

namespace solvane {
class SettingsManager;

namespace filter {
namespace detection {

class EvaluationField {
 public:
  using Ptr = std::shared_ptr<EvaluationField>;

  explicit EvaluationField(std::size_t size);

  std::size_t size() const { return zones.size(); }
  // Empty pointer for an index at or beyond size().
  Zone3dBase::Ptr getZone(std::size_t index) const;
  // Stores the zone (an empty pointer empties the slot) and rebuilds; ignored for an index out of range.
  void setZone(std::size_t index, const Zone3dBase::Ptr& zone);
  void setZones(const std::vector<Zone3dBase::Ptr>& zones);
  // Target takes the source's zone, the source becomes empty.
  void moveZone(std::size_t target, std::size_t source);
  // Renames the slot's outline; nothing for an index out of range or a slot without outline.
  void setZoneName(std::size_t index, const std::string& name);

  // Ascending slots that hold a zone with an outline.
  const std::vector<std::size_t>& getValidZoneIndices() const { return validZoneIndices; }
  // Candidate slots for (x, y); valid until the next rebuild. Needs a rebuilt field.
  const std::vector<std::size_t>& getPossibleZoneIndices(float x, float y) const {
    if (quadTree && quadTree->contains(x, y)) return quadTree->getPossibleZoneIndices(x, y);
    return noZoneIndices;
  }
  const QuadTree* getQuadTree() const { return quadTree.get(); }

  // Rebuilds the list of valid slots and the quadtree.
  void refresh();
  // Reads the current "EvaluationField" node. A Zone "index" outside the slots throws std::runtime_error.
  // The zones' pins are added to pins, for the caller to hand over once its whole load has succeeded: through
  // the pin hooks' rules (HardwareSignals::load), or, with viaHooks false, every "pin" there is, without the hooks.
  void loadSettings(SettingsManager& settings, std::vector<HardwareSignals::FieldZonePin>& pins, bool viaHooks = true);

  std::string name;

 private:
  std::vector<Zone3dBase::Ptr> zones;
  std::vector<std::size_t> validZoneIndices;
  std::vector<std::size_t> noZoneIndices;
  std::unique_ptr<QuadTree> quadTree;
};

}  // namespace detection
}  // namespace filter
}  // namespace solvane
