/*
 * Keeps a graph of named frames and answers pose queries by searching it breadth first and
 * composing the edges on the path. The edge list is the source of truth for poses, and two
 * indexes, by frame and by frame pair, hold positions in that list and must change along with it.
 * One non-recursive mutex guards the state. Helpers such as findEdge, reindex and pathPose expect
 * the caller to hold it, while notifyChanged and reportError take it themselves and must be called
 * without it.
 */
#include "platform/core/transform_manager.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <stdexcept>

namespace solvane {

namespace {

// A quaternion of norm 0 is refused as well, since it cannot be normalised to a rotation.
bool finitePose(const Pose& p) {
  return p.position.allFinite() && p.orientation.coeffs().allFinite() && p.orientation.norm() > 0.0f;
}

// Unit quaternions are kept bit for bit; others are normalised once.
Pose normalisedPose(const Pose& p) {
  Pose out = p;
  // Normalising a quaternion that is already unit length could change its last bits, and a stored
  // graph would then not load back exactly. A norm of 1.000002 is left alone, a norm of 2 is
  // scaled to 1.
  if (std::abs(out.orientation.norm() - 1.0f) > 1e-5f) out.orientation.normalize();
  return out;
}

}  // namespace

TransformManager::TransformManager() : LoggedComponent("TransformManager") {}

TransformManager::~TransformManager() {
  std::lock_guard<std::mutex> lock(mutex_);
  listeners_.clear();
}

// The result depends on the order of the two names, so keys must come from pairKey.
std::size_t TransformManager::PairHash::operator()(const std::pair<std::string, std::string>& p) const {
  const std::size_t a = std::hash<std::string>()(p.first);
  return a ^ (std::hash<std::string>()(p.second) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
}

namespace {

// Puts the lesser name first, so ("world", "s1") and ("s1", "world") give the same key and one
// edge serves both directions.
std::pair<std::string, std::string> pairKey(const std::string& a, const std::string& b) {
  return a < b ? std::make_pair(a, b) : std::make_pair(b, a);
}

}  // namespace

int TransformManager::findEdge(const std::string& a, const std::string& b) const {
  const auto it = edgeOf_.find(pairKey(a, b));
  return it == edgeOf_.end() ? -1 : static_cast<int>(it->second);
}

void TransformManager::reindex() {
  edgesAt_.clear();
  edgeOf_.clear();
  // Frames without edges need an entry too, because hasFrameLocked looks in edgesAt_.
  for (const std::string& f : frames_) edgesAt_[f];
  for (std::size_t i = 0; i < edges_.size(); ++i) {
    edgesAt_[edges_[i].from].push_back(i);
    edgesAt_[edges_[i].to].push_back(i);
    edgeOf_[pairKey(edges_[i].from, edges_[i].to)] = i;
  }
}

int TransformManager::setTransform(const std::string& from, const std::string& to, const Pose& pose, long) {
  // Both checks run before the lock is taken, as reportError locks the same mutex.
  if (from.empty() || to.empty() || from == to) {
    reportError("setTransform: invalid frame pair '" + from + "' -> '" + to + "'");
    return INVALID;
  }
  if (!finitePose(pose)) {
    reportError("setTransform: pose of '" + from + "' -> '" + to + "' is not finite");
    return INVALID;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string* name : {&from, &to}) {
      // emplace succeeds only for a new name, which keeps frames_ free of duplicates and in step
      // with edgesAt_.
      if (edgesAt_.emplace(*name, std::vector<std::size_t>()).second) frames_.push_back(*name);
    }
    const int i = findEdge(from, to);
    Edge e{from, to, normalisedPose(pose)};
    if (i >= 0) {
      // The new edge joins the same two frames at the same position, so neither index changes,
      // even when its direction is reversed.
      edges_[static_cast<std::size_t>(i)] = std::move(e);
    } else {
      const std::size_t added = edges_.size();
      edges_.push_back(std::move(e));
      edgesAt_[from].push_back(added);
      edgesAt_[to].push_back(added);
      edgeOf_.emplace(pairKey(from, to), added);
    }
  }
  // Called after the lock is released, so a listener may query or change the graph.
  notifyChanged();
  return OK;
}

// Breadth-first search over the frames' edges in either direction; `skipEdge` is left out (-1: none).
bool TransformManager::pathPose(const std::string& from, const std::string& to, int skipEdge, Pose* out) const {
  if (from == to) {
    if (out) *out = Pose();
    return true;
  }
  struct Visit {
    std::string prev;
    int edge = -1;
  };
  std::map<std::string, Visit> seen;
  seen[from] = Visit{};
  std::deque<std::string> queue{from};
  bool found = false;
  // Frames are visited in order of distance, so the first arrival at `to` uses the fewest edges.
  // Marking frames as seen when they are queued makes the search end on cycles.
  while (!queue.empty() && !found) {
    const std::string cur = queue.front();
    queue.pop_front();
    const auto at = edgesAt_.find(cur);
    if (at == edgesAt_.end()) continue;
    for (const std::size_t i : at->second) {
      if (static_cast<int>(i) == skipEdge) continue;
      const Edge& e = edges_[i];
      const std::string* next = nullptr;
      if (e.from == cur) next = &e.to;
      else if (e.to == cur) next = &e.from;
      if (!next || seen.count(*next)) continue;
      seen[*next] = Visit{cur, static_cast<int>(i)};
      if (*next == to) {
        found = true;
        break;
      }
      queue.push_back(*next);
    }
  }
  if (!found) return false;
  if (!out) return true;
  // Walk back from `to`: pose(from in to) = step_n * ... * step_1, each step mapping the previous frame
  // into the next one.
  Pose acc;
  // For a path A, B, C the walk collects B-to-C first and A-to-B second; their product in that
  // order maps a point of A into C.
  std::string cur = to;
  std::vector<Pose> steps;
  while (cur != from) {
    const Visit& v = seen.at(cur);
    const Edge& e = edges_[static_cast<std::size_t>(v.edge)];
    // Step maps v.prev into cur.
    steps.push_back(e.from == v.prev ? e.pose : e.pose.inverse());
    cur = v.prev;
  }
  // steps[0] maps into `to`, the last one starts at `from`.
  for (const Pose& s : steps) acc = acc * s;
  // A direct edge returns its pose without a multiplication, which could round it.
  if (steps.size() == 1) acc = steps.front();
  *out = acc;
  return true;
}

int TransformManager::getTransform(const std::string& from, const std::string& to, Pose& pose) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // hasFrame would lock the mutex a second time, hence the variant that does not lock.
  if (!hasFrameLocked(from) || !hasFrameLocked(to)) return UNKNOWN_FRAME;
  Pose result;
  if (!pathPose(from, to, -1, &result)) return NO_PATH;
  pose = result;
  return OK;
}

bool TransformManager::hasFrame(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return hasFrameLocked(name);
}

std::vector<std::string> TransformManager::getFrames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_;
}

bool TransformManager::removeFrame(const std::string& name) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find(frames_.begin(), frames_.end(), name);
    if (it == frames_.end()) return false;
    frames_.erase(it);
    // Erasing shifts the positions of later edges, so both indexes are rebuilt. Neighbouring
    // frames stay, even with no edge left.
    edges_.erase(std::remove_if(edges_.begin(), edges_.end(),
                                [&](const Edge& e) { return e.from == name || e.to == name; }),
                 edges_.end());
    reindex();
  }
  notifyChanged();
  return true;
}

void TransformManager::clear() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.clear();
    edges_.clear();
    reindex();
  }
  notifyChanged();
}

bool TransformManager::indirectConnectionExists(const std::string& from, const std::string& to) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (from == to) return false;
  if (!hasFrameLocked(from) || !hasFrameLocked(to)) return false;
  // Without a direct edge findEdge gives -1, which skips nothing, so any path found is indirect.
  return pathPose(from, to, findEdge(from, to), nullptr);
}

std::size_t TransformManager::addChangeListener(ChangeCallback callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::size_t id = nextListener_++;
  listeners_[id] = std::move(callback);
  return id;
}

void TransformManager::removeChangeListener(std::size_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  listeners_.erase(id);
}

void TransformManager::connectionException(ExceptionCallback callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  onError_ = std::move(callback);
}

void TransformManager::notifyChanged() const {
  // Calling copies with the mutex released lets a listener add or remove listeners without a
  // deadlock.
  std::vector<ChangeCallback> calls;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& kv : listeners_) calls.push_back(kv.second);
  }
  for (const auto& c : calls) {
    if (c) c();
  }
}

void TransformManager::reportError(const std::string& text) const {
  logger_.warn() << text;
  ExceptionCallback cb;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    cb = onError_;
  }
  // The exception is only wrapped, not thrown; the receiver rethrows it to read the text.
  if (cb) cb(std::make_exception_ptr(std::runtime_error(text)));
}

}  // namespace solvane
