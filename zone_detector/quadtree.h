#pragma once
// Quadtree over zone outlines: a point's (x, y) leads to a leaf listing the zone slots that can contain it.
#include <cstddef>
#include <memory>
#include <vector>

#include "zone_detector/zone_3d_base.h"

namespace solvane {
namespace filter {
namespace detection {

class QuadTree {
 public:
  QuadTree(float xMin, float yMin, float xMax, float yMax);

  // Bounds included; false for NaN.
  bool contains(float x, float y) const { return xMin <= x && x <= xMax && yMin <= y && y <= yMax; }

  // Descends to the leaf for (x, y) without testing the box; NaN goes to the low side.
  const std::vector<std::size_t>& getPossibleZoneIndices(float x, float y) const {
    const QuadTree* node = this;
    while (!node->children.empty()) {
      const std::size_t q = (x > node->xCenter ? 1u : 0u) + (y > node->yCenter ? 2u : 0u);
      node = node->children[q].get();
    }
    return node->zoneIndices;
  }

  // Places the given slots: a leaf for at most four, otherwise four children, unless one child would take all
  // or the build has spent its tests (a fixed number per zone: overlapping zones never separate).
  void addZones(const std::vector<Zone3dBase::Ptr>& zones, const std::vector<std::size_t>& indices);

  std::vector<std::unique_ptr<QuadTree>> children;
  // Leaves hold the slots of their cell; an inner node holds none.
  std::vector<std::size_t> zoneIndices;
  float xMin, yMin, xMax, yMax;
  float xCenter, yCenter;

 private:
  // Four children sharing this node's slots by their outlines (`boxes`: their envelopes); false, nothing
  // changed, when one child would take them all.
  bool split(const std::vector<Zone3dBase::Ptr>& zones, const std::vector<BoostBox>& boxes);
};

}  // namespace detection
}  // namespace filter
}  // namespace solvane
