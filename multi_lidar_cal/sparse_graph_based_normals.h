#pragma once
// Normals of an organised cloud from each point's row and column neighbours, without a search structure.
//
// 1. A sparse graph links every finite point to the next finite point along its row and its column when the
//    two lie within the gap threshold.
// 2. From each linked point a walk in each grid direction picks a neighbour up to the search radius away; the
//    normal is the normalised sum of the unit cross products of adjacent direction vectors (optionally only
//    those within the consensus angle of the others), turned toward the cloud's sensor origin.
// Only normal_x, normal_y and normal_z of the output are written. Index subsets are not supported.
#include <cstdint>
#include <map>
#include <vector>

#include <boost/graph/adjacency_list.hpp>
#include <pcl/features/feature.h>

namespace pcl {

namespace sparse_graph {

// The property of each graph edge.
struct Edge {
  float length;   // distance between the two linked points
  int direction;  // where the edge's target lies seen from its source
};

// Results of the four directional walks of one point.
struct neighbors {
  int up;
  int right;
  int down;
  int left;
};

using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::bidirectionalS, boost::no_property, Edge,
                                    boost::no_property, boost::listS>;

}  // namespace sparse_graph

template <typename PointInT, typename PointOutT>
class SparseGraphBasedNormals : public Feature<PointInT, PointOutT> {
 public:
  using Ptr = shared_ptr<SparseGraphBasedNormals<PointInT, PointOutT>>;
  using ConstPtr = shared_ptr<const SparseGraphBasedNormals<PointInT, PointOutT>>;
  using PointCloudOut = typename Feature<PointInT, PointOutT>::PointCloudOut;

  // Direction codes.
  enum Direction { UP = 0, RIGHT = 1, DOWN = 2, LEFT = 3 };
  // Threads of the normal computation, when the library is built with OpenMP.
  static constexpr int kThreads = 4;

  // The graph types do not depend on the point types, so every instance shares one graph implementation.
  using Edge = sparse_graph::Edge;
  using neighbors = sparse_graph::neighbors;
  using Graph = sparse_graph::Graph;

  SparseGraphBasedNormals();
  ~SparseGraphBasedNormals() override = default;

  void setThreshold(double threshold) { threshold_ = static_cast<float>(threshold); }
  double getThreshold() const { return threshold_; }
  void setThresholdAngle(float radians) { angle_threshold_ = radians; }
  float getThresholdAngle() const { return angle_threshold_; }
  void setUseAngleThreshold(bool on) { use_angle_threshold_ = on; }
  bool getUseAngleThreshold() const { return use_angle_threshold_; }

  // Graph, vertex map and neighbour records are built on first request: the normals need none of them.
  std::map<int, neighbors>& getNeighbors();
  const Graph& getGraph() const;
  const std::map<int, unsigned long>& getVertexMap() const;

  // Grid neighbour in a direction; -1 off the grid, for an index outside the cloud or a bad direction code.
  int immediateNeighbor(int index, int direction) const;
  // The same with the caller's row and column of the index (no range check of the index).
  int immediateNeighbor(int index, int row, int column, int direction) const;
  // The directional walk from `index`.
  int nearestNeighbor(int index, int direction) const;

  float distance(const PointInT& a, const PointInT& b) const;
  bool parallel(int d1, int d2) const { return (d1 + d2) % 2 == 0; }
  bool perpendicular(int d1, int d2) const { return (d1 + d2) % 2 != 0; }

  // Checks the input (set, organised) and builds the graph from scratch.
  bool initCompute() override;
  void initGraph();
  void computeFeature(PointCloudOut& output) override;

 protected:
  using Feature<PointInT, PointOutT>::feature_name_;
  using Feature<PointInT, PointOutT>::search_radius_;
  using Feature<PointInT, PointOutT>::k_;
  using Feature<PointInT, PointOutT>::input_;

  bool isGraphPoint(int index) const {
    return index >= 0 && static_cast<std::size_t>(index) < graph_point_.size() && graph_point_[index] != 0;
  }
  bool isFinitePoint(int index) const;
  void link(int a, int b, bool rowLink);
  // Adds the links and walks recorded since the last call to the graph, vertex map and neighbour records.
  void buildGraph() const;

  // A link as initGraph found it.
  struct Link {
    int a, b;
    float length;
    bool row;
  };

  mutable Graph graph_;
  mutable std::map<int, unsigned long> vertex_map_;
  float threshold_ = 5.0f;
  std::map<int, neighbors> neighbors_;
  float angle_threshold_ = 0.2618f;
  bool use_angle_threshold_ = false;
  std::vector<std::uint32_t> graph_point_;  // the vertex map by point index: vertex number + 1, 0 for none
  std::uint32_t vertices_ = 0;              // vertices numbered so far
  mutable std::vector<Link> links_;         // not yet in the graph
  std::vector<neighbors> walks_;            // by point index, valid where walked_ is set
  std::vector<unsigned char> walked_;
  bool walks_pending_ = false;              // walks_ not yet in neighbors_
};

}  // namespace pcl
