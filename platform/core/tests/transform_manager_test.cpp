/*
 * Exercises the transform manager as a graph: frames are nodes, a stored pose is an edge that can
 * be walked both ways, and a lookup composes the poses along a path. The pose from A to B maps
 * points given in A into B, which explains the order of the expected matrix products. Besides the
 * geometry, the tests fix the status codes, the order of frames, how edges are replaced and
 * removed, and when the callbacks run. The last test lets several writers and a reader work at
 * once.
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "platform/core/frames.h"
#include "platform/core/transform_manager.h"

using namespace solvane;

namespace {

Pose makePose(float x, float y, float z, float yaw, float pitch, float roll, std::int64_t t = 0) {
  return Pose(Eigen::Vector3f(x, y, z), rotationIntrinsicYPRToQuaternion(yaw, pitch, roll), t);
}

// No test stores this pose, so an output left alone can be told from one that was reset or partly
// written. The time counts too, as pose equality includes it.
Pose sentinel() { return makePose(9, 9, 9, 0.1f, 0.2f, 0.3f, 77); }

}  // namespace

// Two sensors posed in the world: a point seen by A lands where B sees it through A -> world -> B.
TEST(TransformManager, ComposesSensorWorldSensor) {
  TransformManager tm;
  const Pose a = makePose(1, 2, 0.5f, 0.3f, 0.05f, -0.02f, 10);
  const Pose b = makePose(-4, 1, 1.5f, -1.2f, 0.0f, 0.1f, 20);
  ASSERT_EQ(tm.setTransform("A", "world", a), TransformManager::OK);
  ASSERT_EQ(tm.setTransform("B", "world", b), TransformManager::OK);

  Pose aInB;
  ASSERT_EQ(tm.getTransform("A", "B", aInB), TransformManager::OK);
  const Eigen::Vector4f pA(3, -2, 1, 1);
  const Eigen::Vector4f pWorld = a.toTransform() * pA;
  const Eigen::Vector4f pB = b.toInverseTransform() * pWorld;
  EXPECT_TRUE((aInB.toTransform() * pA).isApprox(pB, 1e-5f));
  // The edges carry the times 10 and 20, and the composed pose takes the later one.
  EXPECT_EQ(aInB.time, 20);

  // Back again: A -> B -> A is the identity.
  Pose bInA;
  ASSERT_EQ(tm.getTransform("B", "A", bInA), TransformManager::OK);
  EXPECT_TRUE((bInA * aInB).toTransform().isIdentity(1e-5f));

  // A single edge comes back exactly as stored, and reversed as its inverse.
  Pose got;
  ASSERT_EQ(tm.getTransform("A", "world", got), TransformManager::OK);
  EXPECT_EQ(got, a);
  ASSERT_EQ(tm.getTransform("world", "A", got), TransformManager::OK);
  EXPECT_TRUE(got.toTransform().isApprox(a.toInverseTransform(), 1e-5f));

  ASSERT_EQ(tm.getTransform("A", "A", got), TransformManager::OK);
  EXPECT_TRUE(got.toTransform().isIdentity());
}

TEST(TransformManager, LongerChainFollowsEdgesBothWays) {
  TransformManager tm;
  const Pose ab = makePose(1, 0, 0, 0.5f, 0, 0);
  const Pose cb = makePose(0, 2, 0, 0, 0.3f, 0);
  const Pose cd = makePose(0, 0, 3, 0, 0, 0.7f);
  tm.setTransform("a", "b", ab);
  tm.setTransform("c", "b", cb);  // walked backwards from b to c
  tm.setTransform("c", "d", cd);
  Pose ad;
  ASSERT_EQ(tm.getTransform("a", "d", ad), TransformManager::OK);
  // The rightmost factor acts first: a to b, then the c-to-b edge inverted to get from b to c,
  // then c to d.
  const Eigen::Matrix4f expect = cd.toTransform() * cb.toInverseTransform() * ab.toTransform();
  EXPECT_TRUE(ad.toTransform().isApprox(expect, 1e-5f));
}

TEST(TransformManager, FailedLookupLeavesPoseUnchanged) {
  TransformManager tm;
  tm.setTransform("A", "world", makePose(1, 0, 0, 0, 0, 0));
  tm.setTransform("island1", "island2", makePose(0, 1, 0, 0, 0, 0));
  // An unknown name must be reported even if both ends are the same, so equal names alone do not
  // make a lookup succeed. Known frames in separate parts of the graph give NO_PATH instead.
  const struct {
    const char* from;
    const char* to;
    int status;
  } cases[] = {
      {"A", "nowhere", TransformManager::UNKNOWN_FRAME},
      {"nowhere", "A", TransformManager::UNKNOWN_FRAME},
      {"nowhere", "nowhere", TransformManager::UNKNOWN_FRAME},
      {"A", "island1", TransformManager::NO_PATH},
      {"island2", "world", TransformManager::NO_PATH},
  };
  for (const auto& c : cases) {
    Pose p = sentinel();
    EXPECT_EQ(tm.getTransform(c.from, c.to, p), c.status) << c.from << " -> " << c.to;
    EXPECT_EQ(p, sentinel()) << c.from << " -> " << c.to;
  }
}

TEST(TransformManager, FramesInInsertionOrderAndEdgesReplaced) {
  TransformManager tm;
  tm.setTransform("s2", "world", makePose(1, 0, 0, 0, 0, 0));
  tm.setTransform("s1", "world", makePose(2, 0, 0, 0, 0, 0));
  tm.setTransform(frames::BODY_FRAME, "s1", makePose(3, 0, 0, 0, 0, 0));
  // A new edge adds its first frame before its second, and known frames keep their place: the
  // first call brings s2 and world, the second s1, the third Body.
  EXPECT_EQ(tm.getFrames(), (std::vector<std::string>{"s2", "world", "s1", "Body"}));
  EXPECT_TRUE(tm.hasFrame("Body"));
  EXPECT_FALSE(tm.hasFrame("body"));

  // Replacing keeps the frame order; the edge may be given the other way round.
  const Pose replaced = makePose(5, 6, 7, 0.2f, 0, 0);
  tm.setTransform("world", "s2", replaced);
  EXPECT_EQ(tm.getFrames(), (std::vector<std::string>{"s2", "world", "s1", "Body"}));
  Pose p;
  ASSERT_EQ(tm.getTransform("world", "s2", p), TransformManager::OK);
  EXPECT_EQ(p, replaced);
  EXPECT_FALSE(tm.indirectConnectionExists("s2", "world"));  // one edge only

  EXPECT_TRUE(tm.removeFrame("s1"));
  EXPECT_FALSE(tm.removeFrame("s1"));
  EXPECT_EQ(tm.getFrames(), (std::vector<std::string>{"s2", "world", "Body"}));
  p = sentinel();
  // Body was tied to s1 alone. It stays known but has no edge left, hence NO_PATH and not
  // UNKNOWN_FRAME.
  EXPECT_EQ(tm.getTransform("Body", "world", p), TransformManager::NO_PATH);  // its edges went with it
  EXPECT_EQ(p, sentinel());

  // After a removal the remaining edges are still found by their frames, and replaced rather than added.
  const Pose again = makePose(0, 1, 0, 0, 0, 0.1f);
  tm.setTransform("s2", "world", again);
  tm.setTransform("Body", "s2", makePose(1, 1, 1, 0, 0, 0));
  EXPECT_EQ(tm.getFrames(), (std::vector<std::string>{"s2", "world", "Body"}));
  ASSERT_EQ(tm.getTransform("s2", "world", p), TransformManager::OK);
  EXPECT_EQ(p, again);
  EXPECT_FALSE(tm.indirectConnectionExists("s2", "world"));
  ASSERT_EQ(tm.getTransform("Body", "world", p), TransformManager::OK);
  tm.clear();
  EXPECT_TRUE(tm.getFrames().empty());
  EXPECT_FALSE(tm.hasFrame("s2"));
}

// The question is whether a path exists besides the direct edge. A and B first meet through world;
// once A-B is added the three frames form a ring, so A and world gain a detour over B. C hangs on
// a single edge and has no second way to A.
TEST(TransformManager, IndirectConnection) {
  TransformManager tm;
  tm.setTransform("A", "world", makePose(1, 0, 0, 0, 0, 0));
  tm.setTransform("B", "world", makePose(2, 0, 0, 0, 0, 0));
  EXPECT_FALSE(tm.indirectConnectionExists("A", "world"));
  EXPECT_TRUE(tm.indirectConnectionExists("A", "B"));  // no direct edge, a path through the world
  EXPECT_FALSE(tm.indirectConnectionExists("A", "C"));
  EXPECT_FALSE(tm.indirectConnectionExists("A", "A"));
  tm.setTransform("A", "B", makePose(3, 0, 0, 0, 0, 0));
  EXPECT_TRUE(tm.indirectConnectionExists("A", "world"));
  EXPECT_TRUE(tm.indirectConnectionExists("world", "A"));
  tm.setTransform("C", "A", makePose(0, 0, 0, 0, 0, 0));
  EXPECT_FALSE(tm.indirectConnectionExists("C", "A"));
}

TEST(TransformManager, RefusedEdgesReachTheErrorCallback) {
  TransformManager tm;
  std::vector<std::string> errors;
  tm.connectionException([&](std::exception_ptr e) {
    // An exception_ptr gives up its message only when thrown again. The call into the manager
    // below would hang if a non-recursive lock were still held during the callback.
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      errors.push_back(ex.what());
      // The callback may use the graph.
      EXPECT_FALSE(tm.hasFrame(""));
    }
  });
  Pose nan = makePose(0, 0, 0, 0, 0, 0);
  nan.position.x() = std::numeric_limits<float>::quiet_NaN();
  Pose zeroQ;
  zeroQ.orientation.coeffs().setZero();
  EXPECT_EQ(tm.setTransform("", "world", Pose()), TransformManager::INVALID);
  EXPECT_EQ(tm.setTransform("A", "A", Pose()), TransformManager::INVALID);
  EXPECT_EQ(tm.setTransform("A", "world", nan), TransformManager::INVALID);
  EXPECT_EQ(tm.setTransform("A", "world", zeroQ), TransformManager::INVALID);
  EXPECT_EQ(errors.size(), 4u);
  // Three of the refused edges name the valid frame "world"; a refusal must not leave even that
  // behind.
  EXPECT_TRUE(tm.getFrames().empty());
}

TEST(TransformManager, ChangeListeners) {
  TransformManager tm;
  int calls = 0;
  const auto id = tm.addChangeListener([&] {
    ++calls;
    // Fails only if the first call still finds the graph empty, that is, if listeners ran before
    // the edge was stored.
    EXPECT_FALSE(tm.getFrames().empty() && calls == 1);  // the change is visible inside the callback
  });
  tm.setTransform("A", "world", Pose());
  tm.setTransform("A", "world", Pose());
  tm.removeFrame("A");
  tm.removeFrame("A");  // nothing to remove, no call
  // Storing an equal pose again counts as a change, so two stores and one successful removal make
  // 3.
  EXPECT_EQ(calls, 3);
  tm.removeChangeListener(id);
  tm.setTransform("B", "world", Pose());
  EXPECT_EQ(calls, 3);
}

TEST(TransformManager, ConcurrentWritersAndReaders) {
  TransformManager tm;
  tm.setTransform("world", "root", Pose());
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      Pose p;
      // The status is ignored, as s3 may be missing at any moment; the point is to overlap reads
      // with writes.
      tm.getTransform("s3", "world", p);
      tm.getFrames();
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 3; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 300; ++i) {
        // The three writers go through the same five names with a shift of w, so they add, replace
        // and remove each other's frames.
        const std::string name = "s" + std::to_string((i + w) % 5);
        tm.setTransform(name, "world", makePose(float(i), 0, 0, 0, 0, 0));
        if (i % 7 == 0) tm.removeFrame(name);
      }
    });
  }
  // The writers finish first, so the reader runs beside them to the end. Both joins must come
  // before the function returns, as the threads hold references to its locals.
  for (auto& t : writers) t.join();
  stop = true;
  reader.join();
  // Which s frames remain depends on timing, but each must still reach world: a frame is stored
  // together with its edge to world, and no writer removes world.
  for (const auto& f : tm.getFrames()) {
    if (f == "world" || f == "root") continue;
    Pose p;
    EXPECT_EQ(tm.getTransform(f, "world", p), TransformManager::OK) << f;
  }
}
