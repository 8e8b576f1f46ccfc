/*
 * Exercises the round trip between a TransformManager graph and a settings tree: storeTransforms
 * writes the edges, loadTransforms replays them into a second graph, either in memory or by way of
 * an XML file. A fixture gives each test its own temporary directory and can fill a graph with
 * four known edges. The tests check exact values, the element layout, optional time stamps, and
 * what happens to elements that cannot be read. Two of them also check that the settings path ends
 * where it began.
 */
#include <cstdlib>
#include <filesystem>
#include <random>

#include <gtest/gtest.h>

#include "platform/core/frames.h"
#include "platform/core/transform_manager.h"
#include "platform/settings_manager/settings_manager.h"

using namespace solvane;
namespace fs = std::filesystem;

namespace {

class TransformStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so the template has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/core_store_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    setenv("HOME", dir_.c_str(), 1);
    // Code that follows the XDG convention now falls back to .config under HOME, which lies in the
    // temporary directory.
    unsetenv("XDG_CONFIG_HOME");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Poses whose floats have no short decimal form.
  static void fill(TransformManager& tm) {
    // The fixed seed makes a failure repeatable with the same compiler and standard library.
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-50.0f, 50.0f);
    auto randomPose = [&](std::int64_t t) {
      // The order in which these arguments draw numbers is up to the compiler. That does no harm,
      // as the tests compare two graphs with each other and not with fixed values.
      Eigen::Quaternionf q(u(rng), u(rng), u(rng), u(rng));
      q.normalize();
      // The scales spread the magnitudes: y stays within 5e-5 and z reaches up to 5e7, so the text
      // form must keep small and large exponents as well as all digits.
      return Pose(Eigen::Vector3f(u(rng), u(rng) * 1e-6f, u(rng) * 1e6f), q, t);
    };
    tm.setTransform("s2", "world", randomPose(1));
    tm.setTransform("s1", "world", randomPose(2));
    tm.setTransform(frames::BODY_FRAME, "s1", randomPose(3));
    tm.setTransform("fused", "world", Pose(Eigen::Vector3f(0.1f, 0.2f, 0.3f), Eigen::Quaternionf::Identity(), 4));
  }

  std::string dir_;
};

}  // namespace

TEST_F(TransformStore, SaveAndLoadThroughAFileIsExact) {
  TransformManager tm;
  fill(tm);
  SettingsManager out;
  tm.storeTransforms(out, false);
  const std::string file = dir_ + "/graph.xml";
  ASSERT_TRUE(out.saveXML(file)) << out.getLastError();

  SettingsManager in;
  ASSERT_TRUE(in.loadXML(file)) << in.getLastError();
  TransformManager back;
  EXPECT_TRUE(back.loadTransforms(in));
  // Edges are stored in creation order and set again in that order, so the frames come back in the
  // same sequence too.
  EXPECT_EQ(back.getFrames(), tm.getFrames());
  // Each pair is a direct edge asked for in its stored direction. No pose is multiplied or
  // inverted on the way, which is what allows exact comparison below.
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"s2", "world"}, {"s1", "world"}, {"Body", "s1"}, {"fused", "world"}}) {
    Pose a, b;
    ASSERT_EQ(tm.getTransform(from, to, a), TransformManager::OK);
    ASSERT_EQ(back.getTransform(from, to, b), TransformManager::OK);
    EXPECT_EQ(a.position, b.position) << from;  // bit for bit
    EXPECT_EQ(a.orientation.coeffs(), b.orientation.coeffs()) << from;
    EXPECT_EQ(b.time, 0) << from;  // no time stamps written
  }
  // The path stack is back where it was.
  EXPECT_EQ(in.getCurrentPath(), "Settings");
}

TEST_F(TransformStore, TimeStampsWhenAsked) {
  TransformManager tm;
  fill(tm);
  SettingsManager s;
  tm.storeTransforms(s, true);
  TransformManager back;
  ASSERT_TRUE(back.loadTransforms(s));
  Pose p;
  ASSERT_EQ(back.getTransform("Body", "s1", p), TransformManager::OK);
  EXPECT_EQ(p.time, 3);
}

TEST_F(TransformStore, ElementLayoutAndReplacement) {
  TransformManager tm;
  // Four components of 0.5 have norm 1, so the pose is stored unchanged, and 0.5 has an exact
  // short decimal form.
  tm.setTransform("lidar", "world", Pose(Eigen::Vector3f(1, 2, 3), Eigen::Quaternionf(0.5f, 0.5f, 0.5f, 0.5f)));
  SettingsManager s;
  s.pathPush("Other");
  s.pathPop();
  tm.storeTransforms(s, false);
  tm.storeTransforms(s, false);  // a second store replaces the first
  const auto& root = s.getTree().get_child("Settings");
  EXPECT_EQ(root.count("Transforms"), 1u);
  const auto& transforms = root.get_child("Transforms");
  ASSERT_EQ(transforms.size(), 1u);
  const auto& t = transforms.begin()->second;
  EXPECT_EQ(transforms.begin()->first, "Transform");
  std::vector<std::string> keys;
  for (const auto& c : t) keys.push_back(c.first);
  // Comparing the whole list also pins the order of the keys and shows that no time key is written
  // by default.
  EXPECT_EQ(keys, (std::vector<std::string>{"fromFrameName", "toFrameName", "Position", "Quaternion"}));
  EXPECT_EQ(t.get<std::string>("fromFrameName"), "lidar");
  EXPECT_EQ(t.get<std::string>("toFrameName"), "world");
  keys.clear();
  for (const auto& c : t.get_child("Position")) keys.push_back(c.first + "=" + c.second.data());
  EXPECT_EQ(keys, (std::vector<std::string>{"x=1", "y=2", "z=3"}));
  keys.clear();
  for (const auto& c : t.get_child("Quaternion")) keys.push_back(c.first + "=" + c.second.data());
  // The tree holds w last, while the Eigen constructor takes it first.
  EXPECT_EQ(keys, (std::vector<std::string>{"x=0.5", "y=0.5", "z=0.5", "w=0.5"}));

  // An empty graph leaves an empty Transforms node behind.
  TransformManager empty;
  empty.storeTransforms(s, false);
  EXPECT_EQ(s.getTree().get_child("Settings.Transforms").size(), 0u);
}

TEST_F(TransformStore, UnreadableElementIsReportedAndSkipped) {
  SettingsManager s;
  s.pathPush("Transforms");
  // Element 0 is complete, element 1 lacks Position.y, and element 2 has a Position.z that is no
  // number.
  const char* names[][2] = {{"a", "world"}, {"b", "world"}, {"c", "world"}};
  for (int i = 0; i < 3; ++i) {
    s.pathPush("Transform", i);
    s.set<std::string>("fromFrameName", names[i][0]);
    s.set<std::string>("toFrameName", names[i][1]);
    s.set<std::string>("Position.x", "1");
    if (i != 1) s.set<std::string>("Position.y", "2");
    s.set<std::string>("Position.z", i == 2 ? "oops" : "3");
    s.set<std::string>("Quaternion.x", "0");
    s.set<std::string>("Quaternion.y", "0");
    s.set<std::string>("Quaternion.z", "0");
    s.set<std::string>("Quaternion.w", "1");
    s.pathPop();
  }
  // loadTransforms looks for "Transforms" below the current node, so the path must leave that node
  // first.
  s.pathResetToRoot();

  TransformManager tm;
  std::vector<std::string> errors;
  // The callback runs inside loadTransforms on this thread, so it can fill the local vector
  // without a lock.
  tm.connectionException([&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      errors.push_back(ex.what());
    }
  });
  EXPECT_FALSE(tm.loadTransforms(s));
  // Frames b and c are missing because a failed element is dropped before setTransform could
  // create its frames.
  EXPECT_EQ(tm.getFrames(), (std::vector<std::string>{"a", "world"}));
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("Transform 1"), std::string::npos) << errors[0];
  EXPECT_NE(errors[1].find("Transform 2"), std::string::npos) << errors[1];
  EXPECT_EQ(s.getCurrentPath(), "Settings");

  // Nothing stored at all is no error.
  SettingsManager none;
  // The load returns before it pushes a path, so looking for the node does not create it.
  EXPECT_TRUE(tm.loadTransforms(none));
  EXPECT_FALSE(none.exists("Transforms"));
}
