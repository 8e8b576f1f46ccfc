/*
 * Estimates surface normals for the linked points of an organized cloud from their neighbours
 * along rows and columns. initCompute must succeed first: it clears the last run's state and has
 * initGraph note which finite points lie close enough to be linked. computeFeature then walks from
 * each linked point in four directions, adds up the cross products of adjacent direction vectors
 * and turns the sum towards the sensor. The graph, the vertex map and the neighbour records are
 * filled in only when their getters are called, from the links and walks the run has kept.
 */
#pragma once
// Member definitions of SparseGraphBasedNormals; included by the sources that instantiate it.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <Eigen/Core>
#include <pcl/console/print.h>

// With PCL_NO_PRECOMPILE defined by the including source, this brings the feature framework's definitions too.
#include "multi_lidar_cal/sparse_graph_based_normals.h"

namespace pcl {

template <typename PointInT, typename PointOutT>
SparseGraphBasedNormals<PointInT, PointOutT>::SparseGraphBasedNormals() {
  feature_name_ = "SparseGraphBasedNormals";
  search_radius_ = 0.2;
  k_ = 0;
}

template <typename PointInT, typename PointOutT>
bool SparseGraphBasedNormals<PointInT, PointOutT>::isFinitePoint(int index) const {
  const PointInT& p = (*input_)[static_cast<std::size_t>(index)];
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

template <typename PointInT, typename PointOutT>
float SparseGraphBasedNormals<PointInT, PointOutT>::distance(const PointInT& a, const PointInT& b) const {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Answers -1 for a missing cloud, a zero width or an index outside the cloud. With width 4, index
// 6 is row 1, column 2.
template <typename PointInT, typename PointOutT>
int SparseGraphBasedNormals<PointInT, PointOutT>::immediateNeighbor(int index, int direction) const {
  if (!input_ || index < 0 || static_cast<std::size_t>(index) >= input_->size() || input_->width == 0) return -1;
  const int w = static_cast<int>(input_->width);
  return immediateNeighbor(index, index / w, index % w, direction);
}

// Relies on the caller for a valid cloud and position. The row and column tests keep a step from
// wrapping: with width 4, LEFT of index 4 gives -1, not 3.
template <typename PointInT, typename PointOutT>
int SparseGraphBasedNormals<PointInT, PointOutT>::immediateNeighbor(int index, int row, int column,
                                                                   int direction) const {
  const int w = static_cast<int>(input_->width);
  const int h = static_cast<int>(input_->height);
  switch (direction) {
    case UP: return row > 0 ? index - w : -1;
    case RIGHT: return column < w - 1 ? index + 1 : -1;
    case DOWN: return row < h - 1 ? index + w : -1;
    case LEFT: return column > 0 ? index - 1 : -1;
    default: return -1;
  }
}

// Walks on while graph points continue and returns the farthest one still within search_radius_ of
// the start. With a radius of 0.2 and points every 0.06 on a straight line, it stops at 0.24 and
// returns the point at 0.18. Each step moves on in the given direction, so the loop ends at the
// cloud's edge at the latest.
template <typename PointInT, typename PointOutT>
int SparseGraphBasedNormals<PointInT, PointOutT>::nearestNeighbor(int index, int direction) const {
  if (direction < 0 || direction > 3) return -1;
  const PointInT& start = (*input_)[static_cast<std::size_t>(index)];
  const int sides[2] = {(direction == UP || direction == DOWN) ? RIGHT : UP,
                        (direction == UP || direction == DOWN) ? LEFT : DOWN};
  int p = index;
  bool stepped = false;
  int candidate = -1;
  for (;;) {
    candidate = immediateNeighbor(p, direction);
    if (candidate < 0 || !isGraphPoint(candidate)) {
      bool found = false;
      // A gap straight ahead is passed diagonally. The side cell itself need not be a graph point,
      // only the cell beyond it.
      for (int side : sides) {
        const int s = immediateNeighbor(p, side);
        candidate = s < 0 ? -1 : immediateNeighbor(s, direction);
        if (candidate >= 0 && isGraphPoint(candidate)) {
          found = true;
          break;
        }
      }
      if (!found) break;
    }
    const PointInT& c = (*input_)[static_cast<std::size_t>(candidate)];
    const double dx = double(c.x) - double(start.x), dy = double(c.y) - double(start.y),
                 dz = double(c.z) - double(start.z);
    if (std::sqrt(dx * dx + dy * dy + dz * dz) > search_radius_) break;
    p = candidate;
    stepped = true;
  }
  // With no step taken this is the last cell tried: -1, a point beyond the radius or a cell that
  // is no graph point, so the caller has to check it.
  return stepped ? p : candidate;
}

// Numbers a point on its first link, starting at 1 so that 0 in graph_point_ means unlinked. The
// edge is only noted here; buildGraph needs the notes in this same order.
template <typename PointInT, typename PointOutT>
void SparseGraphBasedNormals<PointInT, PointOutT>::link(int a, int b, bool rowLink) {
  for (int i : {a, b}) {
    std::uint32_t& known = graph_point_[static_cast<std::size_t>(i)];
    if (!known) known = ++vertices_;
  }
  const float len = distance((*input_)[static_cast<std::size_t>(a)], (*input_)[static_cast<std::size_t>(b)]);
  links_.push_back(Link{a, b, len, rowLink});
}

// Replays the noted links into the Boost graph, then empties the list, so a further call adds
// nothing. It writes members although it is const, so calls from several threads need a lock.
template <typename PointInT, typename PointOutT>
void SparseGraphBasedNormals<PointInT, PointOutT>::buildGraph() const {
  for (const Link& l : links_) {
    unsigned long vertex[2];
    for (int k = 0; k < 2; ++k) {
      const int i = k == 0 ? l.a : l.b;
      vertex[k] = graph_point_[static_cast<std::size_t>(i)] - 1;
      // Vertices are numbered in the order the links meet them, so a new one is always the next.
      if (vertex[k] == boost::num_vertices(graph_)) {
        boost::add_vertex(graph_);
        vertex_map_.emplace_hint(vertex_map_.end(), i, vertex[k]);
      }
    }
    // Links run left to right or top to bottom, hence RIGHT or DOWN forwards and the opposite
    // label on the way back.
    boost::add_edge(vertex[0], vertex[1], Edge{l.length, l.row ? RIGHT : DOWN}, graph_);
    boost::add_edge(vertex[1], vertex[0], Edge{l.length, l.row ? LEFT : UP}, graph_);
  }
  links_.clear();
}

template <typename PointInT, typename PointOutT>
const typename SparseGraphBasedNormals<PointInT, PointOutT>::Graph&
SparseGraphBasedNormals<PointInT, PointOutT>::getGraph() const {
  buildGraph();
  return graph_;
}

template <typename PointInT, typename PointOutT>
const std::map<int, unsigned long>& SparseGraphBasedNormals<PointInT, PointOutT>::getVertexMap() const {
  buildGraph();
  return vertex_map_;
}

// Merges the walks of the last computeFeature into the map once; later calls return the map with
// the caller's own edits intact until the next compute. A direction of -1 is not stored, so a new
// record keeps 0 there.
template <typename PointInT, typename PointOutT>
std::map<int, typename SparseGraphBasedNormals<PointInT, PointOutT>::neighbors>&
SparseGraphBasedNormals<PointInT, PointOutT>::getNeighbors() {
  if (walks_pending_) {
    for (std::size_t i = 0; i < walked_.size(); ++i) {
      if (!walked_[i]) continue;
      const neighbors& w = walks_[i];
      auto rec = neighbors_.find(static_cast<int>(i));
      if (rec == neighbors_.end()) rec = neighbors_.emplace(static_cast<int>(i), neighbors{0, 0, 0, 0}).first;
      if (w.up >= 0) rec->second.up = w.up;
      if (w.right >= 0) rec->second.right = w.right;
      if (w.down >= 0) rec->second.down = w.down;
      if (w.left >= 0) rec->second.left = w.left;
    }
    walks_pending_ = false;
  }
  return neighbors_;
}

// Links finite points whose spacing is at most threshold_. A cloud with fewer points than width
// times height gets no links, so computeFeature later skips every point.
template <typename PointInT, typename PointOutT>
void SparseGraphBasedNormals<PointInT, PointOutT>::initGraph() {
  const int w = static_cast<int>(input_->width);
  const int h = static_cast<int>(input_->height);
  if (static_cast<std::size_t>(w) * static_cast<std::size_t>(h) > input_->size()) return;
  // Rows: each finite point to the next finite point on its right.
  for (int r = 0; r < h; ++r) {
    int current = -1;
    for (int c = 0; c < w; ++c) {
      const int i = r * w + c;
      if (!isFinitePoint(i)) continue;
      if (current >= 0 &&
          distance((*input_)[static_cast<std::size_t>(current)], (*input_)[static_cast<std::size_t>(i)]) <=
              threshold_)
        link(current, i, true);
      current = i;
    }
  }
  // Columns: a far point is passed over and the anchor stays.
  for (int c = 0; c < w; ++c) {
    int anchor = -1;
    for (int r = 0; r < h; ++r) {
      const int i = r * w + c;
      if (!isFinitePoint(i)) continue;
      if (anchor < 0) {
        anchor = i;
        continue;
      }
      // With a threshold of 0.5 and depths 1.0, 5.0 and 1.1 down a column, the third point is
      // linked to the first; in a row neither pair would link.
      if (distance((*input_)[static_cast<std::size_t>(anchor)], (*input_)[static_cast<std::size_t>(i)]) <=
          threshold_) {
        link(anchor, i, false);
        anchor = i;
      }
    }
  }
}

template <typename PointInT, typename PointOutT>
bool SparseGraphBasedNormals<PointInT, PointOutT>::initCompute() {
  if (!PCLBase<PointInT>::initCompute()) {
    PCL_ERROR("[pcl::%s::initCompute] Init of base class failed.\n", this->getClassName().c_str());
    return false;
  }
  if (input_->height == 0 || input_->height == 1) {
    PCL_ERROR("[pcl::%s::initCompute] Need an organized cloud.\n", this->getClassName().c_str());
    return false;
  }
  graph_.clear();
  vertex_map_.clear();
  neighbors_.clear();
  // link indexes this table, so it has to be sized before initGraph runs. vertices_ must restart
  // together with the empty graph because buildGraph compares the two.
  graph_point_.assign(input_->size(), 0);
  vertices_ = 0;
  links_.clear();
  walked_.clear();
  walks_pending_ = false;
  initGraph();
  return true;
}

template <typename PointInT, typename PointOutT>
void SparseGraphBasedNormals<PointInT, PointOutT>::computeFeature(PointCloudOut& output) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Eigen::Vector3f origin = input_->sensor_origin_.template head<3>();
  // Adjacent directions in one turning sense, so on a flat patch all four cross products point to
  // the same side and add up.
  const int pairs[4][2] = {{UP, RIGHT}, {RIGHT, DOWN}, {DOWN, LEFT}, {LEFT, UP}};
  const int count = static_cast<int>(std::min(graph_point_.size(), output.size()));
  walks_.resize(graph_point_.size());
  walked_.assign(graph_point_.size(), 0);
  walks_pending_ = true;

  // Each point reads the input and writes only its own output point and walk record.
#pragma omp parallel for num_threads(kThreads) schedule(dynamic, 2048)
  for (int i = 0; i < count; ++i) {
    // Points without a link keep whatever the output already holds; linked ones get NaN until a
    // normal is found.
    if (!graph_point_[static_cast<std::size_t>(i)]) continue;
    PointOutT& out = output[static_cast<std::size_t>(i)];
    out.normal_x = out.normal_y = out.normal_z = nan;

    int n[4];
    int usable = 0;
    for (int d = 0; d < 4; ++d) {
      n[d] = nearestNeighbor(i, d);
      if (n[d] >= 0 && isFinitePoint(n[d])) ++usable;
    }
    if (usable < 3) continue;
    walks_[static_cast<std::size_t>(i)] = neighbors{n[UP], n[RIGHT], n[DOWN], n[LEFT]};
    walked_[static_cast<std::size_t>(i)] = 1;

    const Eigen::Vector3f pi = (*input_)[static_cast<std::size_t>(i)].getVector3fMap();
    Eigen::Vector3f v[4];
    for (int d = 0; d < 4; ++d) {
      if (n[d] >= 0) v[d] = (*input_)[static_cast<std::size_t>(n[d])].getVector3fMap() - pi;
    }
    Eigen::Vector3f candidates[4];
    int found = 0;
    for (const auto& pr : pairs) {
      if (n[pr[0]] < 0 || n[pr[1]] < 0) continue;
      Eigen::Vector3f c = v[pr[0]].cross(v[pr[1]]);
      const float len = c.norm();
      // Collinear neighbours give a zero vector, which is left as it is instead of being divided
      // by zero.
      if (len > 0.0f) c /= len;
      candidates[found++] = c;
    }

    Eigen::Vector3f sum = Eigen::Vector3f::Zero();
    if (!use_angle_threshold_) {
      for (int k = 0; k < found; ++k) sum += candidates[k];
    } else {
      if (found == 0) continue;
      int kept = 0;
      for (int k = 0; k < found; ++k) {
        // Each candidate is measured against the sum of all the others, including ones already
        // rejected, so their order does not matter.
        Eigen::Vector3f others = Eigen::Vector3f::Zero();
        for (int j = 0; j < found; ++j) {
          if (j != k) others += candidates[j];
        }
        const float angle = std::acos(candidates[k].dot(others) / (candidates[k].norm() * others.norm()));
        if (angle > angle_threshold_) continue;  // a NaN angle keeps the candidate
        sum += candidates[k];
        ++kept;
      }
      if (kept < 2) continue;
    }
    const float len = sum.norm();
    if (len == 0.0f) continue;
    sum /= len;
    // A normal pointing away from the sensor is flipped: with the sensor at zero and the point at
    // (0, 0, 5), (0, 0, 1) becomes (0, 0, -1).
    if ((pi - origin).dot(sum) > 0.0f) sum = -sum;
    out.normal_x = sum.x();
    out.normal_y = sum.y();
    out.normal_z = sum.z();
  }
}

}  // namespace pcl

