#include "zone_detector/quadtree.h"

#include <algorithm>
#include <deque>
#include <utility>

namespace solvane {
namespace filter {
namespace detection {

namespace {
// Zone-against-cell tests a build may spend per zone. Zones that overlap never separate, however small the cells
// get: the bound keeps the build linear in the zones and leaves their cells with the zones that share them.
constexpr std::size_t kTestsPerZone = 16;
constexpr std::size_t kLeafZones = 4;

bool boxesMeet(const BoostBox& a, float xMin, float yMin, float xMax, float yMax) {
  return a.min_corner().x() <= xMax && xMin <= a.max_corner().x() && a.min_corner().y() <= yMax &&
         yMin <= a.max_corner().y();
}
}  // namespace

QuadTree::QuadTree(float xMinV, float yMinV, float xMaxV, float yMaxV)
    : xMin(xMinV),
      yMin(yMinV),
      xMax(xMaxV),
      yMax(yMaxV),
      xCenter((xMinV + xMaxV) * 0.5f),
      yCenter((yMinV + yMaxV) * 0.5f) {}

void QuadTree::addZones(const std::vector<Zone3dBase::Ptr>& zones, const std::vector<std::size_t>& indices) {
  children.clear();
  zoneIndices = indices;
  std::vector<BoostBox> boxes(zones.size());
  for (std::size_t index : indices) boxes[index] = zones[index]->zone2d->envelope();
  std::size_t budget = kTestsPerZone * std::max(indices.size(), kLeafZones * kLeafZones);
  // Level by level: a spent budget leaves cells of even size, not one corner refined and the rest whole.
  std::deque<QuadTree*> pending{this};
  while (!pending.empty()) {
    QuadTree* node = pending.front();
    pending.pop_front();
    const std::size_t tests = 4 * node->zoneIndices.size();
    if (node->zoneIndices.size() <= kLeafZones || tests > budget) continue;
    budget -= tests;
    if (node->split(zones, boxes))
      for (auto& child : node->children) pending.push_back(child.get());
  }
}

bool QuadTree::split(const std::vector<Zone3dBase::Ptr>& zones, const std::vector<BoostBox>& boxes) {
  const float xc = (xMin + xMax) * 0.5f;
  const float yc = (yMin + yMax) * 0.5f;
  std::vector<std::unique_ptr<QuadTree>> made;
  made.push_back(std::make_unique<QuadTree>(xMin, yMin, xc, yc));
  made.push_back(std::make_unique<QuadTree>(xc, yMin, xMax, yc));
  made.push_back(std::make_unique<QuadTree>(xMin, yc, xc, yMax));
  made.push_back(std::make_unique<QuadTree>(xc, yc, xMax, yMax));
  for (auto& child : made) {
    BoostPolygon box;
    auto& ring = box.outer();
    ring.emplace_back(child->xMin, child->yMin);
    ring.emplace_back(child->xMax, child->yMin);
    ring.emplace_back(child->xMax, child->yMax);
    ring.emplace_back(child->xMin, child->yMax);
    ring.emplace_back(child->xMin, child->yMin);
    for (std::size_t index : zoneIndices) {
      if (boxesMeet(boxes[index], child->xMin, child->yMin, child->xMax, child->yMax) &&
          zones[index]->zone2d->intersects(box))
        child->zoneIndices.push_back(index);
    }
    if (child->zoneIndices.size() == zoneIndices.size()) return false;  // a child that takes all separates nothing
  }
  children = std::move(made);
  zoneIndices.clear();
  return true;
}

}  // namespace detection
}  // namespace filter
}  // namespace solvane
