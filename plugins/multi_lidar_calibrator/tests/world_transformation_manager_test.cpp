// The cloud-to-world poses on the shared frame graph: storing, announcing, moving the world.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "plugins/multi_lidar_calibrator/tests/calibrator_test_util.h"
#include "plugins/multi_lidar_calibrator/data/world_transformation_manager.h"

using calib_test::near;
using calib_test::pose;
using solvane::Pose;

namespace {

const QString kA = QStringLiteral("00:11:22:33:44:01");
const QString kB = QStringLiteral("00:11:22:33:44:02");

// Poses are compared and composed as matrices, where a quaternion and its negative count as the
// same rotation.
Eigen::Matrix4f m(const Pose& p) { return p.toTransform(); }

// Compares without tolerance, coefficient by coefficient, so it suits poses that were never
// computed; a nonzero time also fails it.
bool identity(const Pose& p) {
  return p.position == Eigen::Vector3f::Zero() && p.orientation.coeffs() == Eigen::Quaternionf::Identity().coeffs() &&
         p.time == 0;
}

}  // namespace

TEST(WorldTransformationManager, NewManagerHoldsTheFusedReferenceAtIdentityOrKeepsItsPose) {
  // The graph is shared and outlives the first manager, which the inner scope destroys before the
  // second one is built on the same frames.
  auto graph = QSharedPointer<solvane::TransformManager>::create();
  {
    WorldTransformationManager world(nullptr, graph);
    EXPECT_TRUE(graph->hasFrame("fused_reference_sensor"));
    EXPECT_TRUE(identity(world.getWorldTransform()));
    EXPECT_TRUE(identity(world.getCloudToWorldTransform(kA)));  // never set
  }
  const Pose fused = pose(1, 2, 3, 30, 0, 0);
  // Written straight into the graph, so the next constructor meets an existing reference frame and
  // must not reset it to identity.
  graph->setTransform("fused_reference_sensor", "world_reference_sensor", fused);
  WorldTransformationManager again(nullptr, graph);
  EXPECT_TRUE(near(m(again.getWorldTransform()), m(fused), 1e-6f));
}

TEST(WorldTransformationManager, UpdateStoresThePoseAndAnnouncesItOnce) {
  WorldTransformationManager world;
  QSignalSpy spy(&world, &WorldTransformationManager::cloudToWorldPoseUpdated);
  const Pose p = pose(4, -1, 0.5f, 45, 10, -5);
  world.updateCloudToWorldPose(kA, p);
  // A fatal check, because the lines below index the first recorded signal.
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy[0][0].toString(), kA);
  // The bound is 0 because the signal must carry the pose exactly as passed in; reading it back
  // from the graph is allowed 1e-6.
  EXPECT_TRUE(near(m(spy[0][1].value<Pose>()), m(p), 0.0f));
  EXPECT_TRUE(near(m(world.getCloudToWorldTransform(kA)), m(p), 1e-6f));
  EXPECT_TRUE(near(m(world.getCloudsPoseTransform(kA, WorldTransformationManager::WORLD_REFERENCE_SENSOR)), m(p),
                   1e-6f));
}

TEST(WorldTransformationManager, MovingTheWorldMovesEveryFrameRigidly) {
  WorldTransformationManager world;
  const Pose a = pose(4, -1, 0.5f, 45, 10, -5);
  const Pose b = pose(-2, 3, 1, -90, 0, 0);
  world.updateCloudToWorldPose(kA, a);
  world.updateCloudToWorldPose(kB, b);

  // The same world: nothing moves, but every frame but the world is announced.
  {
    QSignalSpy spy(&world, &WorldTransformationManager::cloudToWorldPoseUpdated);
    world.worldTransformUpdated(world.getWorldTransform());
    QStringList ids;
    for (const auto& args : spy) ids << args[0].toString();
    // The list comparison fixes the order too: the fused reference comes first, then the clouds.
    EXPECT_EQ(ids, (QStringList{WorldTransformationManager::FUSED_REFERENCE_SENSOR, kA, kB}));
    EXPECT_TRUE(near(m(world.getCloudToWorldTransform(kA)), m(a), 1e-5f));
    EXPECT_TRUE(near(m(world.getCloudToWorldTransform(kB)), m(b), 1e-5f));
  }
  // A new world N: each pose P becomes N * P, the relative pose of A and B is kept.
  const Pose n = pose(10, 0, 0, 90, 0, 0);
  // The fused reference is still at identity here, so the expected poses are plain products with n
  // and need no inverse of an earlier world pose.
  world.worldTransformUpdated(n);
  EXPECT_TRUE(near(m(world.getWorldTransform()), m(n), 1e-5f));
  EXPECT_TRUE(near(m(world.getCloudToWorldTransform(kA)), m(n) * m(a), 1e-5f));
  // The pose of A seen from B is B⁻¹ * A. After the move it is (N * B)⁻¹ * (N * A), in which N
  // cancels.
  EXPECT_TRUE(near(m(world.getCloudsPoseTransform(kA, kB)), m(b).inverse() * m(a), 1e-5f));
}

TEST(WorldTransformationManager, MovingTheWorldWithoutFusedReferenceStartsFromIdentity) {
  auto graph = QSharedPointer<solvane::TransformManager>::create();
  WorldTransformationManager world(nullptr, graph);
  const Pose a = pose(1, 1, 0, 20, 0, 0);
  world.updateCloudToWorldPose(kA, a);
  // The constructor has already created this frame, so it is taken out again to make the move
  // start without a reference.
  graph->removeFrame("fused_reference_sensor");
  QSignalSpy spy(&world, &WorldTransformationManager::cloudToWorldPoseUpdated);
  const Pose n = pose(0, 5, 0, 0, 0, 30);
  world.worldTransformUpdated(n);
  ASSERT_GE(spy.count(), 1);
  // The missing reference is announced at identity first, before the move gives it the pose n
  // checked at the end.
  EXPECT_EQ(spy[0][0].toString(), WorldTransformationManager::FUSED_REFERENCE_SENSOR);
  EXPECT_TRUE(identity(spy[0][1].value<Pose>()));
  // With the old world taken as identity, a's position (1, 1, 0) rolls by 30 degrees to about (1,
  // 0.866, 0.5) and then shifts by 5 in y to (1, 5.866, 0.5).
  EXPECT_TRUE(near(m(world.getCloudToWorldTransform(kA)), m(n) * m(a), 1e-5f));
  EXPECT_TRUE(near(m(world.getWorldTransform()), m(n), 1e-5f));
}

TEST(WorldTransformationManager, PremultiplyAndUpdatedPose) {
  const Pose a = pose(1, 2, 3, 10, 20, 30);
  const Pose b = pose(-3, 0, 1, -40, 5, 0);
  // The result T satisfies T * a = b, so it is b * a⁻¹ and applies from the left, in the world
  // frame.
  const Eigen::Affine3f t = WorldTransformationManager::getPremultiply(a, b);
  EXPECT_TRUE(near((t * solvane::poseToAffine3f(a)).matrix(), m(b), 1e-5f));

  Pose p = pose(7, 8, 9, 60, -20, 10);
  // A nonzero time shows that the updated pose does not inherit it: the result's time is 0.
  p.time = 1234;
  // Going from a to a is no motion, so p must come back unchanged apart from its time.
  const Pose same = WorldTransformationManager::getUpdatedPose(a, a, p);
  EXPECT_TRUE(near(m(same), m(p), 1e-5f));
  EXPECT_EQ(same.time, 0);
  EXPECT_NEAR(same.orientation.norm(), 1.0f, 1e-6f);
}

TEST(WorldTransformationManager, SetCloudToWorldPosesCopiesAllOrTheListedClouds) {
  solvane::TransformManager source;
  source.setTransform(kA.toStdString(), "world_reference_sensor", pose(1, 0, 0, 0, 0, 0));
  source.setTransform(kB.toStdString(), "world_reference_sensor", pose(0, 1, 0, 0, 0, 0));
  source.setTransform("fused_reference_sensor", "world_reference_sensor", pose(0, 0, 1, 0, 0, 0));
  source.setTransform("island", "other_island", Pose());  // no path to the world

  WorldTransformationManager world;
  // Absent from the source, so the copy has to remove it: the call replaces the stored clouds and
  // does not merge them.
  world.updateCloudToWorldPose(QStringLiteral("stale"), Pose());
  world.setCloudToWorldPoses(source);
  const auto frames = world.graph()->getFrames();
  EXPECT_FALSE(world.graph()->hasFrame("stale"));
  EXPECT_FALSE(world.graph()->hasFrame("island"));
  EXPECT_TRUE(world.graph()->hasFrame(kA.toStdString()));
  EXPECT_TRUE(world.graph()->hasFrame(kB.toStdString()));
  // The fused reference is copied along with the clouds; its z of 1 replaces the identity set at
  // construction.
  EXPECT_FLOAT_EQ(world.getWorldTransform().position.z(), 1.0f);

  const QString missing = QStringLiteral("00:00:00:00:00:09");
  // A list narrows the copy: kA is dropped although the source has it, a listed id unknown to the
  // source creates no frame, and the fused reference stays without being listed.
  world.setCloudToWorldPoses(source, QStringList{kB, missing});
  EXPECT_FALSE(world.graph()->hasFrame(kA.toStdString()));
  EXPECT_FALSE(world.graph()->hasFrame(missing.toStdString()));
  EXPECT_TRUE(world.graph()->hasFrame(kB.toStdString()));
  EXPECT_TRUE(world.graph()->hasFrame("fused_reference_sensor"));

  // The own graph as source keeps what it holds.
  world.setCloudToWorldPoses(*world.graph());
  // Source and destination are the same graph here. Clearing it before reading would lose kB, and
  // its y would read 0 instead of 1.
  EXPECT_FLOAT_EQ(world.getCloudToWorldTransform(kB).position.y(), 1.0f);
}

TEST(WorldTransformationManager, TriggerAnnouncesTheCurrentPoseWithoutStoring) {
  WorldTransformationManager world;
  QSignalSpy spy(&world, &WorldTransformationManager::cloudToWorldPoseUpdated);
  // kA has no stored pose, so identity is announced, and the lookup must not create a frame as a
  // side effect.
  world.triggerCloudToWorldPoseSignal(kA);
  ASSERT_EQ(spy.count(), 1);
  EXPECT_TRUE(identity(spy[0][1].value<Pose>()));
  EXPECT_FALSE(world.graph()->hasFrame(kA.toStdString()));
}
