#include "vrec_converter/octree.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <sanitizer/asan_interface.h>

namespace octomap {

namespace {
bool hasNaN(const Eigen::Vector3f& v) { return std::isnan(v.x()) || std::isnan(v.y()) || std::isnan(v.z()); }
const Eigen::Vector3f kNoNormal = Eigen::Vector3f::Constant(std::numeric_limits<float>::quiet_NaN());
}  // namespace

namespace {

// A block of nodes: a header, then node slots handed out in order. `refs` starts at the slot count plus one
// for the thread that fills the block; each deleted node takes one off, and the filler takes off the unused
// slots and its own one when it moves on. Whoever takes the last one frees the block.
constexpr std::size_t kBlockBytes = std::size_t(1) << 20;
constexpr std::size_t kHeaderBytes = 64;
constexpr std::size_t kSlotBytes = (sizeof(SolvaneOcTreeNode) + alignof(std::max_align_t) - 1) /
                                   alignof(std::max_align_t) * alignof(std::max_align_t);
constexpr std::size_t kSlots = (kBlockBytes - kHeaderBytes) / kSlotBytes;

struct Block {
  std::atomic<std::size_t> refs;
};
static_assert(sizeof(Block) <= kHeaderBytes, "the block header fits before the first slot");

Block* blockOf(void* node) {
  return reinterpret_cast<Block*>(reinterpret_cast<std::uintptr_t>(node) & ~(kBlockBytes - 1));
}

void release(Block* block, std::size_t refs) {
  if (block->refs.fetch_sub(refs, std::memory_order_acq_rel) != refs) return;
  block->~Block();
  ASAN_UNPOISON_MEMORY_REGION(block, kBlockBytes);
  std::free(block);
}

// The block this thread fills. Plain data, so that it stays usable while the thread's objects are destroyed.
struct Filler {
  Block* block;
  std::size_t next;  // next free slot
  bool armed;        // the hand-back below is registered for this thread
};
thread_local Filler filler{};

// Gives the filled block back when the thread ends.
struct FillerHandBack {
  void arm() { filler.armed = true; }
  ~FillerHandBack() {
    if (filler.block) release(filler.block, kSlots - filler.next + 1);
    filler.block = nullptr;
  }
};
thread_local FillerHandBack fillerHandBack;

}  // namespace

void* SolvaneOcTreeNode::operator new(std::size_t size) {
  if (size != sizeof(SolvaneOcTreeNode)) return ::operator new(size);
  Filler& f = filler;
  if (!f.block || f.next == kSlots) {
    void* memory = std::aligned_alloc(kBlockBytes, kBlockBytes);
    if (!memory) throw std::bad_alloc();
    if (f.block) release(f.block, kSlots - f.next + 1);
    f.block = new (memory) Block{{kSlots + 1}};
    f.next = 0;
    if (!f.armed) fillerHandBack.arm();
  }
  return reinterpret_cast<char*>(f.block) + kHeaderBytes + kSlotBytes * f.next++;
}

void SolvaneOcTreeNode::operator delete(void* p, std::size_t size) noexcept {
  if (!p) return;
  if (size != sizeof(SolvaneOcTreeNode)) {
    ::operator delete(p);
    return;
  }
  ASAN_POISON_MEMORY_REGION(p, kSlotBytes);
  release(blockOf(p), 1);
}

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

// The leaf of a key at full depth, created with its missing ancestors. Remembers the path to the last leaf,
// so that a neighbouring key only walks down from where the two keys part.
class LeafWalker {
 public:
  LeafWalker(SolvaneOcTree& tree, SolvaneOcTreeNode* root) : tree_(tree), depth_(tree.getTreeDepth()) {
    path_[0] = root;
  }

  // `created` tells whether the leaf is new.
  SolvaneOcTreeNode* leaf(const OcTreeKey& key, bool& created) {
    created = false;
    unsigned from = 0;
    if (valid_) {
      const unsigned diff = unsigned(key[0] ^ last_[0]) | unsigned(key[1] ^ last_[1]) | unsigned(key[2] ^ last_[2]);
      if (diff == 0) return path_[depth_];
      // Children at depth d are chosen by key bit depth-1-d: the paths share the depths above the highest
      // differing bit.
      from = depth_ - 1 - (31 - static_cast<unsigned>(__builtin_clz(diff)));
    }
    for (unsigned d = from; d < depth_; ++d) {
      SolvaneOcTreeNode* node = path_[d];
      const unsigned child = computeChildIdx(key, static_cast<int>(depth_ - 1 - d));
      if (created || !tree_.nodeChildExists(node, child)) {
        path_[d + 1] = tree_.createNodeChild(node, child);
        created = true;
      } else {
        path_[d + 1] = tree_.getNodeChild(node, child);
      }
    }
    last_ = key;
    valid_ = true;
    return path_[depth_];
  }

 private:
  SolvaneOcTree& tree_;
  const unsigned depth_;
  SolvaneOcTreeNode* path_[17] = {};
  OcTreeKey last_;
  bool valid_ = false;
};

}  // namespace

void SolvaneOcTree::insertPCLCloud(const pcl::PointCloud<pcl::PointNormal>& cloud, const Eigen::Vector3f& sensorOrigin,
                                   double maxRange, bool castRays) {
  if (root) {
    insertWithKeySets(cloud, sensorOrigin, maxRange, castRays);
    return;
  }
  // An empty tree: the leaves are reached by walking down from the last leaf, and a cell crossed by a ray is
  // freed when the ray creates its leaf; a leaf that exists already was hit or freed in this call.
  const point3d origin(sensorOrigin.x(), sensorOrigin.y(), sensorOrigin.z());
  const bool limited = maxRange > 0;
  const float maxRange2 = static_cast<float>(maxRange * maxRange);
  const auto finite = [](const pcl::PointNormal& p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
  };
  const auto beyond = [&](const pcl::PointNormal& p) {
    return limited && (Eigen::Vector3f(p.x, p.y, p.z) - sensorOrigin).squaredNorm() > maxRange2;
  };
  std::unique_ptr<LeafWalker> walker;
  const auto walk = [&]() -> LeafWalker& {
    if (!walker) {
      root = new SolvaneOcTreeNode();
      ++tree_size;
      walker = std::make_unique<LeafWalker>(*this, root);
    }
    return *walker;
  };

  bool created = false;
  for (const auto& p : cloud.points) {
    if (!finite(p) || beyond(p)) continue;
    OcTreeKey key;
    if (!coordToKeyChecked(point3d(p.x, p.y, p.z), key)) continue;
    SolvaneOcTreeNode* leaf = walk().leaf(key, created);
    if (!(leaf->getLogOdds() >= clamping_thres_max)) updateNodeLogOdds(leaf, prob_hit_log);
    const Eigen::Vector3f point(p.x, p.y, p.z);
    leaf->updatePoint(point, Eigen::Vector3f(p.normal_x, p.normal_y, p.normal_z), getWeight(point));
  }
  if (!castRays) return;
  KeyRay ray;
  for (const auto& p : cloud.points) {
    if (!finite(p) || !computeRayKeys(origin, rayEnd(origin, p, beyond(p), maxRange), ray)) continue;
    for (const auto& key : ray) {
      SolvaneOcTreeNode* leaf = walk().leaf(key, created);
      if (created) updateNodeLogOdds(leaf, prob_miss_log);
    }
  }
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

point3d SolvaneOcTree::rayEnd(const point3d& origin, const pcl::PointNormal& p, bool beyond, double maxRange) {
  const point3d end(p.x, p.y, p.z);
  return beyond ? origin + (end - origin).normalized() * static_cast<float>(maxRange) : end;
}

void SolvaneOcTree::insertWithKeySets(const pcl::PointCloud<pcl::PointNormal>& cloud,
                                      const Eigen::Vector3f& sensorOrigin, double maxRange, bool castRays) {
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
    if (castRays && computeRayKeys(origin, rayEnd(origin, p, beyond, maxRange), ray))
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
