#include "vrec_converter/octree.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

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
    if (limited && (point - sensorOrigin).squaredNorm() > maxRange2) {
      if (castRays) {
        const point3d cut = origin + (end - origin).normalized() * static_cast<float>(maxRange);
        if (computeRayKeys(origin, cut, ray)) freeCells.insert(ray.begin(), ray.end());
      }
      continue;
    }
    if (castRays && computeRayKeys(origin, end, ray)) freeCells.insert(ray.begin(), ray.end());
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
