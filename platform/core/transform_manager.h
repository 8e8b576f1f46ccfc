#pragma once
// A graph of named frames whose edges carry rigid poses.
//
// An edge set with setTransform(from, to, pose) holds the pose of frame `from` in frame `to`: it maps points
// of `from` into `to`. getTransform composes edges (walked either way) along the shortest path.
// All operations are thread-safe; the change and error callbacks run outside the internal lock.
// Frames and edges are indexed by name: setting N transforms takes time linear in N, a path search time linear in
// the graph's size; removing a frame re-indexes the graph.
#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/core/pose.h"
#include "platform/logging_manager/logging_manager.h"

namespace solvane {

class SettingsManager;

class TransformManager : public LoggedComponent {
 public:
  // Status values of setTransform and getTransform.
  enum Status : int {
    OK = 0,
    UNKNOWN_FRAME = 1,  // a frame is not in the graph
    NO_PATH = 2,        // both frames exist but no path joins them
    INVALID = 3,        // empty frame name, a frame onto itself, or a pose that is not finite
  };

  using ChangeCallback = std::function<void()>;
  using ExceptionCallback = std::function<void(std::exception_ptr)>;

  TransformManager();
  ~TransformManager() override;
  TransformManager(const TransformManager&) = delete;
  TransformManager& operator=(const TransformManager&) = delete;

  // Creates missing frames and stores the pose on the edge between the two frames, replacing any earlier
  // edge between them (in either direction). `reserved` is kept for callers that pass 0.
  int setTransform(const std::string& from, const std::string& to, const Pose& pose, long reserved = 0);

  // The pose of `from` in `to`. On failure `pose` is left as it was and the status says why.
  int getTransform(const std::string& from, const std::string& to, Pose& pose) const;

  bool hasFrame(const std::string& name) const;
  // Every frame name, in the order the frames were created.
  std::vector<std::string> getFrames() const;
  // Removes the frame and every edge at it. False when there was no such frame.
  bool removeFrame(const std::string& name);
  void clear();

  // True when `from` and `to` are joined by a path that does not use a direct edge between them.
  bool indirectConnectionExists(const std::string& from, const std::string& to) const;

  // Writes every edge under the settings' current node as
  //   Transforms/Transform{fromFrameName, toFrameName, Position{x,y,z}, Quaternion{x,y,z,w}[, time]}
  // replacing an earlier "Transforms" child. `withTime` adds each edge's time stamp.
  void storeTransforms(SettingsManager& settings, bool withTime = false) const;
  // Reads that layout from the settings' current node and sets each edge; frames already in the graph stay.
  // Returns false when some Transform element could not be read (the readable ones are still set).
  bool loadTransforms(SettingsManager& settings);

  // Called after every change of the graph. Returns an id for removeChangeListener.
  std::size_t addChangeListener(ChangeCallback callback);
  void removeChangeListener(std::size_t id);

  // Registers the callback that receives the errors of the graph (refused edges, unreadable stored
  // transforms). Without one, errors are only logged.
  void connectionException(ExceptionCallback callback);

 private:
  struct Edge {
    std::string from;
    std::string to;
    Pose pose;
  };

  void notifyChanged() const;
  void reportError(const std::string& text) const;
  struct PairHash {
    std::size_t operator()(const std::pair<std::string, std::string>& p) const;
  };

  int findEdge(const std::string& a, const std::string& b) const;  // index into edges_ or -1
  bool hasFrameLocked(const std::string& name) const { return edgesAt_.count(name) != 0; }
  void reindex();
  bool pathPose(const std::string& from, const std::string& to, int skipEdge, Pose* out) const;

  mutable std::mutex mutex_;
  std::vector<std::string> frames_;  // in the order they were created
  std::vector<Edge> edges_;
  // Per frame, the indices into edges_ of its edges; per frame pair (the lesser name first), its edge.
  std::unordered_map<std::string, std::vector<std::size_t>> edgesAt_;
  std::unordered_map<std::pair<std::string, std::string>, std::size_t, PairHash> edgeOf_;
  std::map<std::size_t, ChangeCallback> listeners_;
  std::size_t nextListener_ = 1;
  ExceptionCallback onError_;
};

}  // namespace solvane
