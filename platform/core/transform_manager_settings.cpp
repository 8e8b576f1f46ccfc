// Storing and loading the frame graph in a settings tree.
#include <cstdint>
#include <exception>

#include "platform/core/transform_manager.h"
#include "platform/settings_manager/settings_manager.h"

namespace solvane {

namespace {

// Pops what it pushed, also when a read throws.
class PathGuard {
 public:
  // Keeps a reference, so the settings object must outlive the guard.
  explicit PathGuard(SettingsManager& s) : s_(s) {}
  ~PathGuard() {
    while (pushed_-- > 0) s_.pathPop();
  }
  void push(const std::string& name) {
    s_.pathPush(name);
    ++pushed_;
  }
  void push(const std::string& name, int index) {
    s_.pathPush(name, index, nullptr);
    ++pushed_;
  }
  // Must match an earlier push, or the count no longer tells the destructor how many levels
  // remain.
  void pop() {
    s_.pathPop();
    --pushed_;
  }

 private:
  SettingsManager& s_;
  int pushed_ = 0;
};

}  // namespace

void TransformManager::storeTransforms(SettingsManager& settings, bool withTime) const {
  // Working on a copy gives one consistent state of the graph and keeps the mutex free while the
  // settings are written.
  std::vector<Edge> edges;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    edges = edges_;
  }
  // Without this, storing one edge over an earlier three would leave two old elements behind.
  settings.deleteChild("Transforms");
  PathGuard path(settings);
  // Pushed before the loop, so that an empty graph still leaves its node.
  path.push("Transforms");
  for (std::size_t i = 0; i < edges.size(); ++i) {
    const Edge& e = edges[i];
    path.push("Transform", static_cast<int>(i));
    settings.set<std::string>("fromFrameName", e.from);
    settings.set<std::string>("toFrameName", e.to);
    settings.set<float>("Position.x", e.pose.position.x());
    settings.set<float>("Position.y", e.pose.position.y());
    settings.set<float>("Position.z", e.pose.position.z());
    settings.set<float>("Quaternion.x", e.pose.orientation.x());
    settings.set<float>("Quaternion.y", e.pose.orientation.y());
    settings.set<float>("Quaternion.z", e.pose.orientation.z());
    settings.set<float>("Quaternion.w", e.pose.orientation.w());
    if (withTime) settings.set<std::int64_t>("time", e.pose.time);
    path.pop();
  }
}

bool TransformManager::loadTransforms(SettingsManager& settings) {
  if (!settings.exists("Transforms")) return true;
  bool ok = true;
  PathGuard path(settings);
  path.push("Transforms");
  const int n = settings.getChildCount("Transform");
  for (int i = 0; i < n; ++i) {
    std::string from, to, error;
    Pose pose;
    path.push("Transform", i);
    // Everything is read before the graph is touched, so a half-readable element adds no frames.
    // The error text is carried out of the handler so that the path is popped before the error
    // callback runs.
    try {
      from = settings.get<std::string>("fromFrameName");
      to = settings.get<std::string>("toFrameName");
      pose.position = Eigen::Vector3f(settings.get<float>("Position.x"), settings.get<float>("Position.y"),
                                      settings.get<float>("Position.z"));
      // Eigen takes w first here, unlike the x, y, z, w order in the tree.
      pose.orientation = Eigen::Quaternionf(settings.get<float>("Quaternion.w"), settings.get<float>("Quaternion.x"),
                                            settings.get<float>("Quaternion.y"), settings.get<float>("Quaternion.z"));
      // Time is optional when storing, so a missing one reads as 0 instead of failing the element.
      pose.time = settings.get<std::int64_t>("time", 0);
    } catch (const std::exception& e) {
      error = e.what();
    }
    path.pop();
    if (!error.empty()) {
      ok = false;
      reportError("loadTransforms: Transform " + std::to_string(i) + " cannot be read: " + error);
      continue;
    }
    // setTransform reports a refusal itself, for example a frame onto itself, so only the result
    // is noted here. It also notifies the listeners once for each edge it sets.
    if (setTransform(from, to, pose) != OK) ok = false;
  }
  return ok;
}

}  // namespace solvane
