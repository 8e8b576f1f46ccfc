#pragma once
// The octree of the octree export: an OctoMap occupancy tree whose leaves also fuse the points and normals
// that fall into them.
//
//   octomap::SolvaneOcTree tree(0.1);
//   tree.insertPCLCloud(normals, Eigen::Vector3f::Zero(), maxRange, true);  // occupancy + fusion
//   tree.writeData(out);  // the bare node stream: 5 bytes per node, depth first
//
// Only the log-odds value takes part in copying, comparing, pruning and writing nodes; the fused fields stay
// in memory. The tree type "SolvaneOcTree" is registered with OctoMap's factory when the library loads.
// A tree is used by one thread at a time. Each thread keeps the working memory of its last stream (some
// megabytes for a frame of 33k points) for its next one.
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Core>
#include <octomap/OcTreeNode.h>
#include <octomap/OccupancyOcTreeBase.h>

namespace pcl {
struct PointNormal;
template <typename PointT>
class PointCloud;
}  // namespace pcl

namespace octomap {

class SolvaneOcTreeNode : public OcTreeNode {
 public:
  struct Color {
    std::uint8_t r, g, b;
    bool operator==(const Color& o) const { return r == o.r && g == o.g && b == o.b; }
  };

  SolvaneOcTreeNode();
  // The fused fields are not copied: a copy starts afresh with the source's log-odds value.
  SolvaneOcTreeNode(const SolvaneOcTreeNode& rhs);

  // Fuses a point and its normal with the weight: weighted running means, the normal kept at unit length.
  // A point or normal with a NaN component changes nothing; the first one fused is taken as it is.
  void updatePoint(const Eigen::Vector3f& point, const Eigen::Vector3f& normal, float weight);

  // Colour of the class code; throws std::runtime_error "invalid classification" for a code other than 0..2.
  Color getColor() const;

  std::int32_t classification = 0;  // 0, 1 or 2
  float score = 0;                  // confidence of class 1
  Eigen::Vector3f meanPoint;        // (0, 0, 0) until a point is fused
  Eigen::Vector3f meanNormal;       // NaN until a point is fused
  double weight = 0;                // sum of the fusion weights
};

class SolvaneOcTree : public OccupancyOcTreeBase<SolvaneOcTreeNode> {
 public:
  explicit SolvaneOcTree(double resolution);
  ~SolvaneOcTree() override = default;

  SolvaneOcTree* create() const override { return new SolvaneOcTree(resolution); }
  std::string getTreeType() const override { return "SolvaneOcTree"; }

  // Marks the cells of each finite point occupied (one hit per point) and fuses the point and its normal into
  // its leaf; with castRays, the cells crossed on the way from the origin are marked free once per call
  // (never those holding a point): key sets, one updateNode per hit and per free cell. Points farther than
  // maxRange (when above 0) only cast a ray cut at maxRange. Lazy evaluation: inner nodes are not updated.
  // The export writes its files with writeInsertedNodeStream, which gives the same bytes.
  void insertPCLCloud(const pcl::PointCloud<pcl::PointNormal>& cloud, const Eigen::Vector3f& sensorOrigin,
                      double maxRange, bool castRays);
  // The bytes of writeData (each node's log-odds value and child mask, depth first), written in large blocks.
  void writeNodeStream(std::ostream& out) const;
  // The bytes writeNodeStream gives once insertPCLCloud has put the cloud's points into an empty tree, written
  // straight from the cells without making the nodes (the fused fields never reach the stream). This tree is
  // left as it is. Made for clouds of pcl::PointNormal and of the viewer's PCL_PointXYZIR.
  template <class Cloud>
  void writeInsertedNodeStream(const Cloud& cloud, const Eigen::Vector3f& sensorOrigin, double maxRange,
                               bool castRays, std::ostream& out) const;
  // Fusion weight of a point by its squared distance from the origin: 0.8 within 10 m, 0.3 beyond 50 m,
  // linear in between.
  static float getWeight(const Eigen::Vector3f& point);

 protected:
  // An insertion's cells as cell codes: each occupied cell with the index of a point in it, sorted by code
  // (the points of a cell in cloud order), and the crossed cells, sorted, each once.
  template <class Cloud>
  void gatherCells(const Cloud& cloud, const Eigen::Vector3f& sensorOrigin, double maxRange, bool castRays,
                   std::vector<std::pair<std::uint64_t, std::uint32_t>>& hits,
                   std::vector<std::uint64_t>& crossed) const;
  // The end of a point's ray: the point, or beyond the range the point's direction cut at the range.
  static point3d rayEnd(const point3d& origin, const point3d& end, bool beyond, double maxRange);

  class StaticMemberInitializer {
   public:
    StaticMemberInitializer();
    void ensureLinking() {}
  };
  static StaticMemberInitializer SolvaneOcTreeMemberInit;
};

}  // namespace octomap
