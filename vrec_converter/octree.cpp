#include "vrec_converter/octree.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <stdexcept>
#include <vector>

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include "platform/pcl/point_types.h"

namespace octomap {

namespace {
bool hasNaN(const Eigen::Vector3f& v) { return std::isnan(v.x()) || std::isnan(v.y()) || std::isnan(v.z()); }
const Eigen::Vector3f kNoNormal = Eigen::Vector3f::Constant(std::numeric_limits<float>::quiet_NaN());
}  // namespace

SolvaneOcTreeNode::SolvaneOcTreeNode() : meanPoint(Eigen::Vector3f::Zero()), meanNormal(kNoNormal) {}

SolvaneOcTreeNode::SolvaneOcTreeNode(const SolvaneOcTreeNode& rhs)
    : OcTreeNode(rhs), meanPoint(Eigen::Vector3f::Zero()), meanNormal(kNoNormal) {}

void SolvaneOcTreeNode::updatePoint(const Eigen::Vector3f& point, const Eigen::Vector3f& normal, float w) {
  if (hasNaN(point) || hasNaN(normal)) return;
  if (hasNaN(meanPoint) || hasNaN(meanNormal)) {
    meanPoint = point;
    meanNormal = normal;
    weight = w;
    return;
  }
  const double total = weight + w;
  weight = total;
  for (int c = 0; c < 3; ++c) {
    meanPoint[c] += static_cast<float>((double(point[c]) - meanPoint[c]) * w / total);
    meanNormal[c] += static_cast<float>((double(normal[c]) - meanNormal[c]) * w / total);
  }
  const float n2 = meanNormal.squaredNorm();
  if (n2 > 0) meanNormal /= std::sqrt(n2);
}

SolvaneOcTreeNode::Color SolvaneOcTreeNode::getColor() const {
  switch (classification) {
    case 0:
      return {128, 128, 128};
    case 1:
      if (score > 0.95f) return {0, 255, 0};
      if (score > 0.85f) return {0, 255, 64};
      if (score > 0.7f) return {0, 255, 128};
      if (score > 0.5f) return {0, 255, 196};
      return {0, 255, 255};
    case 2:
      return {255, 0, 0};
    default:
      throw std::runtime_error("invalid classification");
  }
}

SolvaneOcTree::StaticMemberInitializer SolvaneOcTree::SolvaneOcTreeMemberInit;

SolvaneOcTree::StaticMemberInitializer::StaticMemberInitializer() {
  // The prototype stays registered for the life of the process.
  auto* tree = new SolvaneOcTree(0.1);
  tree->clearKeyRays();
  AbstractOcTree::registerTreeType(tree);
}

SolvaneOcTree::SolvaneOcTree(double resolution) : OccupancyOcTreeBase<SolvaneOcTreeNode>(resolution) {
  SolvaneOcTreeMemberInit.ensureLinking();
}

float SolvaneOcTree::getWeight(const Eigen::Vector3f& p) {
  const float d2 = p.x() * p.x() + p.y() * p.y() + p.z() * p.z();
  if (d2 < 100.0f) return 0.8f;
  if (d2 > 2500.0f) return 0.3f;
  return static_cast<float>(0.8 - (double(d2) - 100.0) * 0.5 / 2400.0);
}

namespace {

// A cell as one number: three bits per level from the root down, each the child index (x bit, y bit, z bit).
// Cells in increasing code order are the tree's leaves in depth-first order, children by index.
// The bits of a byte spread to every third bit.
struct SpreadTable {
  std::uint64_t bits[256];
  constexpr SpreadTable() : bits() {
    for (unsigned v = 0; v < 256; ++v)
      for (unsigned b = 0; b < 8; ++b) bits[v] |= std::uint64_t((v >> b) & 1u) << (3 * b);
  }
};
constexpr SpreadTable kSpread;

std::uint64_t spreadBits(std::uint16_t v) { return kSpread.bits[v & 0xff] | kSpread.bits[v >> 8] << 24; }

std::uint64_t cellCode(const OcTreeKey& key) {
  return spreadBits(key[0]) | spreadBits(key[1]) << 1 | spreadBits(key[2]) << 2;
}

// Working memory of an insertion, kept by each thread from frame to frame: a frame needs some megabytes, and
// mapping them afresh for each frame costs more than the work done in them.
struct Scratch {
  std::vector<std::pair<std::uint64_t, std::uint32_t>> hits;  // code, point index
  std::vector<std::uint64_t> crossed, sorting, recent;
  std::vector<std::size_t> start;
  std::vector<char> stream;
};

// Not inlined: inlined, the compiler works out the thread's address again at each use of the buffers.
[[gnu::noinline]] Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

// Sorts 48-bit codes: three passes over 16-bit digits.
void sortCodes(std::vector<std::uint64_t>& codes) {
  auto& other = scratch().sorting;
  auto& start = scratch().start;
  other.resize(codes.size());
  start.resize(std::size_t(1) << 16);
  for (int shift = 0; shift < 48; shift += 16) {
    std::fill(start.begin(), start.end(), 0);
    for (const auto c : codes) ++start[(c >> shift) & 0xffff];
    std::size_t sum = 0;
    for (auto& s : start) sum += std::exchange(s, sum);
    for (const auto c : codes) other[start[(c >> shift) & 0xffff]++] = c;
    codes.swap(other);
  }
}

// The cells computeRayKeys gives for the ray from origin to end, as codes handed to `emit` in the same order:
// the same steps in the same arithmetic, the code moved along with the key. False where computeRayKeys fails.
template <class Emit>
bool forEachRayCode(const SolvaneOcTree& tree, const point3d& origin, const point3d& end, Emit emit) {
  OcTreeKey keyOrigin, keyEnd;
  if (!tree.coordToKeyChecked(origin, keyOrigin) || !tree.coordToKeyChecked(end, keyEnd)) {
    KeyRay ray;
    return tree.computeRayKeys(origin, end, ray);  // fails, with OctoMap's warning
  }
  if (keyOrigin == keyEnd) return true;
  std::uint64_t code = cellCode(keyOrigin);
  const std::uint64_t endCode = cellCode(keyEnd);
  emit(code);

  point3d direction = end - origin;
  const float length = static_cast<float>(direction.norm());
  direction /= length;
  const double resolution = tree.getResolution();
  int step[3];
  double tMax[3], tDelta[3];
  for (unsigned i = 0; i < 3; ++i) {
    step[i] = direction(i) > 0.0 ? 1 : direction(i) < 0.0 ? -1 : 0;
    if (step[i] != 0) {
      double voxelBorder = tree.keyToCoord(keyOrigin[i]);
      voxelBorder += static_cast<float>(step[i] * resolution * 0.5);
      tMax[i] = (voxelBorder - origin(i)) / direction(i);
      tDelta[i] = resolution / std::fabs(direction(i));
    } else {
      tMax[i] = std::numeric_limits<double>::max();
      tDelta[i] = std::numeric_limits<double>::max();
    }
  }
  // A step adds or takes one through the code bits of its axis only: with the other bits filled with ones
  // (adding) or cleared (taking), the carry or borrow runs past them.
  constexpr std::uint64_t kAxis = 0x249249249249ull;  // every third bit of 48
  std::uint64_t axis[3], fill[3], add[3];
  for (unsigned i = 0; i < 3; ++i) {
    axis[i] = kAxis << i;
    fill[i] = step[i] > 0 ? ~axis[i] : 0;
    add[i] = step[i] > 0 ? 1 : ~std::uint64_t(0);
  }
  // The axis whose border comes first, ties resolved as computeRayKeys does.
  const auto nearest = [&tMax] {
    if (tMax[0] < tMax[1]) return tMax[0] < tMax[2] ? 0u : 2u;
    return tMax[1] < tMax[2] ? 1u : 2u;
  };
  unsigned dim = nearest();
  for (;;) {
    code = (code & ~axis[dim]) | ((((code & axis[dim]) | fill[dim]) + add[dim]) & axis[dim]);
    tMax[dim] += tDelta[dim];
    if (code == endCode) return true;
    // The nearest border is also the distance travelled so far.
    dim = nearest();
    if (tMax[dim] > length) return true;
    emit(code);
  }
}

// Walks the leaves of the gathered cells in increasing code order: leaf(code, first hit, end of hits), the
// hits empty for a cell that is only crossed.
template <class Leaf>
void forEachLeaf(const std::vector<std::pair<std::uint64_t, std::uint32_t>>& hits,
                 const std::vector<std::uint64_t>& crossed, Leaf leaf) {
  auto hit = hits.begin();
  auto free = crossed.begin();
  while (hit != hits.end() || free != crossed.end()) {
    const std::uint64_t code = hit == hits.end() ? *free : free == crossed.end() ? hit->first
                                                                                 : std::min(hit->first, *free);
    if (free != crossed.end() && *free == code) ++free;
    auto last = hit;
    while (last != hits.end() && last->first == code) ++last;
    leaf(code, hit, last);
    hit = last;
  }
}

}  // namespace

template <class Cloud>
void SolvaneOcTree::gatherCells(const Cloud& cloud, const Eigen::Vector3f& sensorOrigin, double maxRange,
                                bool castRays, std::vector<std::pair<std::uint64_t, std::uint32_t>>& hits,
                                std::vector<std::uint64_t>& crossed) const {
  using Point = typename Cloud::PointType;
  const point3d origin(sensorOrigin.x(), sensorOrigin.y(), sensorOrigin.z());
  const bool limited = maxRange > 0;
  const float maxRange2 = static_cast<float>(maxRange * maxRange);
  const auto finite = [](const Point& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); };
  const auto beyond = [&](const Point& p) {
    return limited && (Eigen::Vector3f(p.x, p.y, p.z) - sensorOrigin).squaredNorm() > maxRange2;
  };

  hits.clear();
  hits.reserve(cloud.size());
  for (std::size_t i = 0; i < cloud.size(); ++i) {
    const auto& p = cloud.points[i];
    OcTreeKey key;
    if (finite(p) && !beyond(p) && coordToKeyChecked(point3d(p.x, p.y, p.z), key))
      hits.emplace_back(cellCode(key), static_cast<std::uint32_t>(i));
  }
  // By code, then by index: the points of a cell in cloud order.
  std::sort(hits.begin(), hits.end());

  crossed.clear();
  if (!castRays) return;
  // Neighbouring rays cross the same cells again and again: a small table of recent codes drops most repeats
  // before sorting.
  auto& recent = scratch().recent;
  recent.assign(std::size_t(1) << 14, ~std::uint64_t(0));
  for (const auto& p : cloud.points) {
    if (!finite(p)) continue;
    forEachRayCode(*this, origin, rayEnd(origin, point3d(p.x, p.y, p.z), beyond(p), maxRange), [&](std::uint64_t code) {
      auto& slot = recent[(code * 0x9e3779b97f4a7c15ull) >> 50];
      if (slot == code) return;
      slot = code;
      crossed.push_back(code);
    });
  }
  sortCodes(crossed);
  crossed.erase(std::unique(crossed.begin(), crossed.end()), crossed.end());
}

template <class Cloud>
void SolvaneOcTree::writeInsertedNodeStream(const Cloud& cloud, const Eigen::Vector3f& sensorOrigin, double maxRange,
                                            bool castRays, std::ostream& out) const {
  auto& hits = scratch().hits;
  auto& crossed = scratch().crossed;
  gatherCells(cloud, sensorOrigin, maxRange, castRays, hits, crossed);
  if (hits.empty() && crossed.empty()) return;

  // Node values as the insertion leaves them: inner nodes as made, a crossed leaf after one miss, an occupied
  // leaf after its hits.
  SolvaneOcTreeNode node;
  const float inner = node.getValue();
  updateNodeLogOdds(&node, prob_miss_log);
  const float missed = node.getValue();
  std::vector<float> afterHits{inner};  // by number of hits
  const auto hitValue = [&](std::size_t n) {
    while (afterHits.size() <= n) {
      node.setValue(afterHits.back());
      if (!(node.getLogOdds() >= clamping_thres_max)) updateNodeLogOdds(&node, prob_hit_log);
      afterHits.push_back(node.getValue());
    }
    return afterHits[n];
  };

  // Depth first, children in index order: the leaves in code order. A node's record is written when the
  // first leaf below it comes; its child mask is completed by the leaves that follow.
  constexpr unsigned kDepth = 16;
  constexpr std::size_t kRecord = sizeof(float) + 1;
  auto& stream = scratch().stream;
  stream.resize(std::max(stream.size(), (hits.size() + crossed.size()) * kRecord * 2));
  std::size_t used = 0;
  std::size_t maskAt[kDepth + 1];
  const auto record = [&](float value) {
    if (used + kRecord > stream.size()) stream.resize(stream.size() * 2);
    std::memcpy(stream.data() + used, &value, sizeof value);
    stream[used + sizeof value] = 0;
    used += kRecord;
    return used - 1;
  };
  maskAt[0] = record(inner);
  bool first = true;
  std::uint64_t last = 0;
  forEachLeaf(hits, crossed, [&](std::uint64_t code, auto hit, auto end) {
    const unsigned from =
        first ? 0 : kDepth - 1 - (63 - static_cast<unsigned>(__builtin_clzll(code ^ last))) / 3;
    for (unsigned d = from; d < kDepth; ++d) {
      const unsigned child = static_cast<unsigned>(code >> (3 * (kDepth - 1 - d))) & 7u;
      stream[maskAt[d]] = static_cast<char>(static_cast<unsigned char>(stream[maskAt[d]]) | (1u << child));
      const float value = d + 1 < kDepth ? inner : hit == end ? missed : hitValue(static_cast<std::size_t>(end - hit));
      maskAt[d + 1] = record(value);
    }
    first = false;
    last = code;
  });
  out.write(stream.data(), static_cast<std::streamsize>(used));
}

void SolvaneOcTree::writeNodeStream(std::ostream& out) const {
  if (!root) return;
  constexpr std::size_t kRecord = sizeof(float) + 1;
  char buffer[64 * 1024];
  std::size_t used = 0;
  // Pre-order with an explicit stack; children are pushed last first so that they come out in index order.
  std::vector<const SolvaneOcTreeNode*> stack{root};
  while (!stack.empty()) {
    const SolvaneOcTreeNode* node = stack.back();
    stack.pop_back();
    unsigned char mask = 0;
    for (unsigned i = 0; i < 8; ++i)
      if (nodeChildExists(node, i)) mask = static_cast<unsigned char>(mask | (1u << i));
    for (unsigned i = 8; i-- > 0;)
      if (mask & (1u << i)) stack.push_back(getNodeChild(node, i));
    if (used + kRecord > sizeof buffer) {
      out.write(buffer, static_cast<std::streamsize>(used));
      used = 0;
    }
    const float value = node->getValue();
    std::memcpy(buffer + used, &value, sizeof value);
    buffer[used + sizeof value] = static_cast<char>(mask);
    used += kRecord;
  }
  out.write(buffer, static_cast<std::streamsize>(used));
}

point3d SolvaneOcTree::rayEnd(const point3d& origin, const point3d& end, bool beyond, double maxRange) {
  return beyond ? origin + (end - origin).normalized() * static_cast<float>(maxRange) : end;
}

template void SolvaneOcTree::writeInsertedNodeStream(const pcl::PointCloud<pcl::PointNormal>&, const Eigen::Vector3f&,
                                                     double, bool, std::ostream&) const;
template void SolvaneOcTree::writeInsertedNodeStream(const pcl::PointCloud<solvane::modules::PCL_PointXYZIR>&,
                                                     const Eigen::Vector3f&, double, bool, std::ostream&) const;

void SolvaneOcTree::insertPCLCloud(const pcl::PointCloud<pcl::PointNormal>& cloud, const Eigen::Vector3f& sensorOrigin,
                                   double maxRange, bool castRays) {
  KeySet freeCells, occupiedCells;
  KeyRay ray;
  const point3d origin(sensorOrigin.x(), sensorOrigin.y(), sensorOrigin.z());
  const bool limited = maxRange > 0;
  const float maxRange2 = static_cast<float>(maxRange * maxRange);
  for (const auto& p : cloud.points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) continue;
    const Eigen::Vector3f point(p.x, p.y, p.z);
    const point3d end(p.x, p.y, p.z);
    const bool beyond = limited && (point - sensorOrigin).squaredNorm() > maxRange2;
    if (castRays && computeRayKeys(origin, rayEnd(origin, end, beyond, maxRange), ray))
      freeCells.insert(ray.begin(), ray.end());
    if (beyond) continue;
    OcTreeKey key;
    if (!coordToKeyChecked(end, key)) continue;
    occupiedCells.insert(key);
    SolvaneOcTreeNode* leaf = updateNode(key, true, true);
    if (leaf) leaf->updatePoint(point, Eigen::Vector3f(p.normal_x, p.normal_y, p.normal_z), getWeight(point));
  }
  if (!castRays) return;
  for (const auto& key : occupiedCells) freeCells.erase(key);
  for (const auto& key : freeCells) updateNode(key, false, true);
}

}  // namespace octomap
