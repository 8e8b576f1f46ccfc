#include "zone_detector/quadtree.h"

namespace solvane {
namespace filter {
namespace detection {

QuadTree::QuadTree(float xMinV, float yMinV, float xMaxV, float yMaxV)
    : xMin(xMinV),
      yMin(yMinV),
      xMax(xMaxV),
      yMax(yMaxV),
      xCenter((xMinV + xMaxV) * 0.5f),
      yCenter((yMinV + yMaxV) * 0.5f) {}

void QuadTree::addZones(const std::vector<Zone3dBase::Ptr>& zones, const std::vector<std::size_t>& indices) {
  if (indices.size() <= 4) {
    zoneIndices = indices;
    return;
  }
  const float xc = (xMin + xMax) * 0.5f;
  const float yc = (yMin + yMax) * 0.5f;
  children.push_back(std::make_unique<QuadTree>(xMin, yMin, xc, yc));
  children.push_back(std::make_unique<QuadTree>(xc, yMin, xMax, yc));
  children.push_back(std::make_unique<QuadTree>(xMin, yc, xc, yMax));
  children.push_back(std::make_unique<QuadTree>(xc, yc, xMax, yMax));
  std::vector<std::size_t> candidates;
  for (auto& child : children) {
    BoostPolygon box;
    auto& ring = box.outer();
    ring.emplace_back(child->xMin, child->yMin);
    ring.emplace_back(child->xMax, child->yMin);
    ring.emplace_back(child->xMax, child->yMax);
    ring.emplace_back(child->xMin, child->yMax);
    ring.emplace_back(child->xMin, child->yMin);
    candidates.clear();
    for (std::size_t index : indices) {
      if (zones[index]->zone2d->intersects(box)) candidates.push_back(index);
    }
    if (candidates.size() == indices.size()) {
      children.clear();
      zoneIndices = indices;
      return;
    }
    child->addZones(zones, candidates);
  }
}

}  // namespace detection
}  // namespace filter
}  // namespace solvane
