// The page's computations without a window: decimation, floor poses from picks, point pairs, refinement.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <memory>

#include "multi_lidar_cal/tests/synthetic_scene.h"
#include "plugins/multi_lidar_calibrator/data/calibration_algorithms.h"
#include "plugins/multi_lidar_calibrator/tests/calibrator_test_util.h"

using calib_test::Cloud;
using solvane::Pose;
using namespace solvane::calibration;

namespace {

std::shared_ptr<Cloud> row(int width, int height) {
  auto c = std::make_shared<Cloud>();
  c->width = std::uint32_t(width);
  c->height = std::uint32_t(height);
  c->points.resize(std::size_t(width) * height);
  for (std::size_t i = 0; i < c->points.size(); ++i) c->points[i].x = float(i);
  return c;
}

// A room scan of a sensor at `pose`, as a viewer cloud.
FusedCloudGenerator::CloudConstPtr roomScan(const Eigen::Affine3f& pose, int rows = 32, int cols = 1024) {
  return scanora_test::scanRoom<solvane::modules::PCL_PointXYZIR>(scanora_test::Room(), pose, rows, cols);
}

Pose toPose(const Eigen::Affine3f& a) { return Pose::fromTransform(a.matrix()); }

}  // namespace

TEST(CalibrationAlgorithms, DecimationKeepsEveryNthColumnAndRowOfLargeClouds) {
  auto wide = point_cloud_downsample(row(20000, 1));
  ASSERT_EQ(wide->width, 6666u);
  EXPECT_EQ(wide->height, 1u);
  ASSERT_EQ(wide->size(), 6666u);
  EXPECT_FLOAT_EQ((*wide)[0].x, 0.0f);
  EXPECT_FLOAT_EQ((*wide)[1].x, 3.0f);
  EXPECT_FLOAT_EQ((*wide)[6665].x, 19995.0f);

  auto small = point_cloud_downsample(row(1800, 16));
  EXPECT_EQ(small->width, 1800u);
  EXPECT_EQ(small->height, 16u);
  EXPECT_FLOAT_EQ((*small)[1800 * 16 - 1].x, float(1800 * 16 - 1));
}

TEST(CalibrationAlgorithms, FloorFromPicksUsesOnlyIndicesOfTheCloud) {
  // A floor 1.5 m under a sensor tilted by 3 degrees of pitch.
  const Eigen::Affine3f sensor = scanora_test::makePose(0, 0, 0, 0, 3.0f, 0);
  auto cloud = roomScan(sensor);
  std::vector<int> floor;
  for (int i = 0; i < int(cloud->size()); ++i)
    if (std::abs((sensor * (*cloud)[std::size_t(i)].getVector3fMap()).z() + 1.5f) < 1e-3f) floor.push_back(i);
  ASSERT_GT(floor.size(), 500u);
  std::vector<int> picks = floor;
  picks.push_back(-7);
  picks.push_back(int(cloud->size()) + 100000);
  Pose pose;
  ASSERT_TRUE(floorPoseFromSelection(cloud, picks, pose));
  const Eigen::Affine3f a = solvane::poseToAffine3f(pose);
  for (int i : floor) EXPECT_LT(std::abs((a * (*cloud)[std::size_t(i)].getVector3fMap()).z()), 0.005f);

  Pose untouched = calib_test::pose(1, 2, 3, 0, 0, 0);
  EXPECT_FALSE(floorPoseFromSelection(cloud, {-1, int(cloud->size())}, untouched));
  EXPECT_FALSE(floorPoseFromSelection(cloud, {}, untouched));
  EXPECT_FALSE(floorPoseFromSelection(nullptr, floor, untouched));
  EXPECT_EQ(untouched.position.x(), 1.0f);
}

TEST(CalibrationAlgorithms, RefinementFindsTheSecondaryPoseAndHonoursLocksAndCancel) {
  const Eigen::Affine3f truthB = scanora_test::makePose(1.0f, -0.5f, 0.2f, 20.0f);
  RefinementInput input;
  input.secondaryId = "b";
  input.referenceIds = {"a"};
  input.clouds.insert("a", roomScan(Eigen::Affine3f::Identity()));
  input.clouds.insert("b", roomScan(truthB));
  input.poses.insert("a", Pose());
  input.poses.insert("b", toPose(scanora_test::makePose(1.1f, -0.4f, 0.25f, 22.0f)));  // by hand, near
  input.parameters.maxCorrespondenceDistance = 1.0;

  const RefinementResult r = refineSecondaryPose(input, {});
  ASSERT_TRUE(r.converged);
  EXPECT_TRUE(r.accepted);
  EXPECT_GE(r.fit.fittingShare, kMinimumFittingShare);
  const Eigen::Affine3f found = solvane::poseToAffine3f(r.pose);
  EXPECT_LT((found.translation() - truthB.translation()).norm(), 0.02f);
  EXPECT_LT(scanora_test::angleDeg(found.linear().transpose() * truthB.linear()), 0.5);

  // Every axis locked: the pose stays.
  RefinementInput locked = input;
  auto& p = locked.parameters;
  p.enableTranslationX = p.enableTranslationY = p.enableTranslationZ = false;
  p.enableRotationX = p.enableRotationY = p.enableRotationZ = false;
  const RefinementResult same = refineSecondaryPose(locked, {});
  EXPECT_TRUE(calib_test::near(same.pose.toTransform(), input.poses["b"].toTransform(), 1e-5f));

  // Cancelled: the old pose, marked so.
  const RefinementResult stopped = refineSecondaryPose(input, [] { return true; });
  EXPECT_TRUE(stopped.cancelled);
  EXPECT_TRUE(calib_test::near(stopped.pose.toTransform(), input.poses["b"].toTransform(), 0.0f));
}

// Two sensors at one place, the second put 3 m and 5 degrees off by hand: the ICP settles where only the floor,
// the ceiling and the walls along the offset meet. The fit check refuses that; the pose stays and the result
// says how far beyond its points the reference sees. Nearer, the same clouds refine and pass.
TEST(CalibrationAlgorithms, ARefinementThatMeetsOnlyPartOfTheRoomIsRefusedAndSaysHowFarOff) {
  RefinementInput input;
  input.secondaryId = "b";
  input.referenceIds = {"a"};
  input.clouds.insert("a", roomScan(Eigen::Affine3f::Identity()));
  input.clouds.insert("b", roomScan(Eigen::Affine3f::Identity()));
  input.poses.insert("a", Pose());
  input.parameters.maxCorrespondenceDistance = 1.0;
  struct Case {
    const char* what;
    Eigen::Affine3f byHand;
    bool accepted;
  };
  const Case cases[] = {
      {"3 m and 5 degrees off", scanora_test::makePose(3.0f, 0.0f, 0.0f, 5.0f), false},
      {"3 m along y and 5 degrees off", scanora_test::makePose(0.0f, 3.0f, 0.0f, -5.0f), false},
      {"10 cm and 2 degrees off", scanora_test::makePose(0.1f, -0.05f, 0.0f, 2.0f), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    input.poses.insert("b", toPose(c.byHand));
    const RefinementResult r = refineSecondaryPose(input, {});
    std::printf("%s: converged %d, %.1f %% of the overlap fit, the others %.2f m off\n", c.what, int(r.converged),
                r.fit.fittingShare * 100, r.fit.medianDistance);
    EXPECT_EQ(r.accepted, c.accepted);
    EXPECT_GT(r.fit.points, 1000u);
    const Eigen::Affine3f found = solvane::poseToAffine3f(r.pose);
    if (c.accepted) {
      EXPECT_LT(found.translation().norm(), 0.02f);
      EXPECT_LT(scanora_test::angleDeg(found.linear()), 0.5);
      continue;
    }
    EXPECT_TRUE(calib_test::near(r.pose.toTransform(), input.poses["b"].toTransform(), 0.0f));
    // Its end walls stand where the reference sees through to its own.
    EXPECT_EQ(r.verdict, RefinementVerdict::SeenThrough);
    EXPECT_GT(r.fit.seenBeyond, 0.5);
  }
}

// The fit itself, on a floor patch seen from above (normals away from the sensor): on its own copy, lifted off
// it, pushed under it (out of the reference's sight), half of it moved away.
TEST(CalibrationAlgorithms, TheFitCountsThePointsOnTheReferenceAndHowFarTheOthersAre) {
  auto floor = std::make_shared<FusedCloudGenerator::NormalCloud>();
  for (int i = 0; i < 20; ++i)
    for (int j = 0; j < 20; ++j) {
      pcl::PointNormal q{};
      q.x = 0.1f * float(i);
      q.y = 0.1f * float(j);
      q.normal_z = -1.0f;
      floor->push_back(q);
    }
  auto lift = [](float z) {
    Eigen::Matrix4f t = Eigen::Matrix4f::Identity();
    t(2, 3) = z;
    return t;
  };
  RefinementFit same = measureFit(*floor, floor, Eigen::Matrix4f::Identity(), 1.0);
  EXPECT_EQ(same.points, 400u);
  EXPECT_EQ(same.overlap, 400u);
  EXPECT_DOUBLE_EQ(same.fittingShare, 1.0);
  EXPECT_DOUBLE_EQ(same.fittingShareBefore, 1.0);
  RefinementFit lifted = measureFit(*floor, floor, lift(0.3f), 1.0);
  EXPECT_EQ(lifted.overlap, 400u);
  EXPECT_DOUBLE_EQ(lifted.fittingShare, 0.0);
  EXPECT_DOUBLE_EQ(lifted.fittingShareBefore, 1.0);
  EXPECT_NEAR(lifted.medianDistance, 0.3, 1e-4);
  // Judged on the overlap at the start too: all of it fits there, none of it after the lift, which moved it 0.3 m.
  EXPECT_EQ(lifted.overlapBefore, 400u);
  EXPECT_DOUBLE_EQ(lifted.overlapBeforeFitting, 1.0);
  EXPECT_DOUBLE_EQ(lifted.overlapBeforeFittingAfter, 0.0);
  EXPECT_NEAR(lifted.overlapMotion, 0.3, 1e-4);
  EXPECT_NEAR(lifted.largestMotion, 0.3, 1e-4);
  EXPECT_EQ(lifted.overlapAtBoth, 400u);
  EXPECT_EQ(same.overlapBefore, 400u);
  EXPECT_DOUBLE_EQ(same.overlapBeforeFittingAfter, 1.0);
  EXPECT_DOUBLE_EQ(same.overlapMotion, 0.0);
  EXPECT_DOUBLE_EQ(same.largestMotion, 0.0);
  // Under the floor the reference cannot see: not in the overlap, nor in the one at both poses.
  EXPECT_EQ(measureFit(*floor, floor, lift(-0.3f), 1.0).overlap, 0u);
  EXPECT_EQ(measureFit(*floor, floor, lift(-0.3f), 1.0).overlapAtBoth, 0u);
  // What fitted at the start and is still in the overlap after, fitting or not: lifted 0.3 m all of it, moved under
  // the floor or out of reach none of it.
  EXPECT_DOUBLE_EQ(lifted.overlapBeforeFittingStaying, 1.0);
  EXPECT_DOUBLE_EQ(measureFit(*floor, floor, lift(-0.3f), 1.0).overlapBeforeFittingStaying, 0.0);
  EXPECT_DOUBLE_EQ(measureFit(*floor, floor, lift(2.0f), 1.0).overlapBeforeFittingStaying, 0.0);
  // Within the tolerance of the plane, and beyond the correspondence distance.
  EXPECT_DOUBLE_EQ(measureFit(*floor, floor, lift(0.04f), 1.0).fittingShare, 1.0);
  EXPECT_EQ(measureFit(*floor, floor, lift(0.04f), 0.03).overlap, 0u);
  EXPECT_DOUBLE_EQ(measureFit(*floor, floor, lift(0.04f), 0.03).fittingShare, 0.0);
  // Half of it 2 m up: out of the overlap; the other half fits. A third 0.5 m up: in it, not fitting.
  FusedCloudGenerator::NormalCloud half = *floor;
  for (std::size_t i = 0; i < half.size() / 2; ++i) half[i].z = 2.0f;
  const RefinementFit split = measureFit(half, floor, Eigen::Matrix4f::Identity(), 1.0);
  EXPECT_EQ(split.points, 400u);
  EXPECT_EQ(split.overlap, 200u);
  EXPECT_DOUBLE_EQ(split.fittingShare, 1.0);
  for (std::size_t i = 0; i < half.size() / 2; ++i) half[i].z = 0.5f;
  const RefinementFit near = measureFit(half, floor, Eigen::Matrix4f::Identity(), 1.0);
  EXPECT_EQ(near.overlap, 400u);
  EXPECT_DOUBLE_EQ(near.fittingShare, 0.5);
  EXPECT_NEAR(near.medianDistance, 0.5, 1e-4);
  // A floor alone fixes no slide over it: 0.5 m along x is motion along no constraint; a lift is not.
  Eigen::Matrix4f along = Eigen::Matrix4f::Identity();
  along(0, 3) = 0.5f;
  const RefinementFit slid = measureFit(*floor, floor, along, 1.0);
  EXPECT_NEAR(slid.unfixedMotion, 0.5, 1e-3);
  EXPECT_NEAR(slid.unfixedShift.x(), 0.5, 1e-3);
  EXPECT_EQ(judgeFit(slid), RefinementVerdict::Unconstrained);
  // 1.45 m along x, the far columns leave the reference's reach: in the overlap at both poses, the others.
  along(0, 3) = 1.45f;
  const RefinementFit off = measureFit(*floor, floor, along, 1.0);
  EXPECT_EQ(off.overlapBefore, 400u);
  EXPECT_EQ(off.overlap, 300u);
  EXPECT_EQ(off.overlapAtBoth, 300u);
  EXPECT_NEAR(measureFit(*floor, floor, lift(0.04f), 1.0).unfixedMotion, 0.0, 1e-4);
  // Nothing to match against.
  const RefinementFit none = measureFit(*floor, std::make_shared<FusedCloudGenerator::NormalCloud>(),
                                        Eigen::Matrix4f::Identity(), 1.0);
  EXPECT_EQ(none.points, 400u);
  EXPECT_EQ(none.overlap, 0u);
  EXPECT_DOUBLE_EQ(none.fittingShare, 0.0);
  EXPECT_EQ(judgeFit(none), RefinementVerdict::NoOverlap);
}

// A result that fits better than its start, on points it laid in the overlap itself, is judged only where the two
// poses share enough points of the overlap; a result that moved no point beyond half the tolerance is no change.
TEST(CalibrationAlgorithms, AFitIsComparedWithItsStartOnlyOnEnoughPointsSharedByBoth) {
  RefinementFit fit;
  fit.points = 26000;
  fit.overlap = 400;
  fit.fittingShare = 0.93;
  fit.fittingShareBefore = 0.19;
  fit.overlapBefore = 204;
  fit.overlapBeforeFitting = 0.39;
  fit.overlapBeforeFittingAfter = 0.67;
  fit.onReferenceRays = 100;
  const struct {
    std::size_t atBoth;
    double largestMotion;
    RefinementVerdict verdict;
  } cases[] = {
      {153, 0.9, RefinementVerdict::SharedTooLittle},
      {kMinimumOverlapPoints - 1, 0.9, RefinementVerdict::SharedTooLittle},
      {kMinimumOverlapPoints, 0.9, RefinementVerdict::Accepted},
      {153, kFitTolerance / 2, RefinementVerdict::Accepted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.atBoth);
    fit.overlapAtBoth = c.atBoth;
    fit.largestMotion = c.largestMotion;
    EXPECT_EQ(judgeFit(fit), c.verdict);
  }
  // Enough shared, and worse on the start's overlap: worse.
  fit.overlapAtBoth = kMinimumOverlapPoints;
  fit.largestMotion = 0.9;
  fit.overlapBeforeFittingAfter = 0.3;
  EXPECT_EQ(judgeFit(fit), RefinementVerdict::WorseFit);
}

// The overlap before a refinement was picked by its start: a drop of its fitting share is borne where the points
// that fitted the start stay on the reference and the result's own overlap gained at least three times as much.
// Shares as measured: a good refinement in the office; the same with a tenth of the gain; a slide along a corridor
// with its ends seen, whose result fits its overlap far better (89.7 % to 99.9 %) while the points of the end walls
// that fitted the start go out of reach.
TEST(CalibrationAlgorithms, TheStartsOwnOverlapFittingWorseIsBorneOnlyWhereItsPointsStayAndTheResultGainedMore) {
  RefinementFit fit;
  fit.points = 15000;
  fit.overlap = fit.overlapBefore = fit.overlapAtBoth = 12000;
  fit.largestMotion = 0.2;
  fit.onReferenceRays = 6000;
  const struct {
    const char* what;
    double fitting, fittingBefore, start, startAfter, startStaying;
    RefinementVerdict verdict;
  } cases[] = {
      {"office, 1 degree off", 0.980, 0.941, 0.985, 0.977, 0.9823, RefinementVerdict::Accepted},
      {"the start's overlap fits better too", 0.980, 0.941, 0.950, 0.969, 0.942, RefinementVerdict::Accepted},
      {"a drop of a third of the gain", 0.980, 0.950, 0.985, 0.9751, 0.983, RefinementVerdict::Accepted},
      {"a drop of more than a third of the gain", 0.980, 0.950, 0.985, 0.974, 0.983, RefinementVerdict::WorseFit},
      {"far less gained", 0.986, 0.979, 0.986, 0.980, 0.980, RefinementVerdict::WorseFit},
      {"corridor slide", 0.999, 0.897, 0.970, 0.950, 0.930, RefinementVerdict::WorseFit},
      {"under 1 % left", 0.980, 0.941, 0.985, 0.977, 0.9755, RefinementVerdict::Accepted},
      {"over 1 % left", 0.980, 0.941, 0.985, 0.977, 0.974, RefinementVerdict::WorseFit},
      {"the result's own overlap fits worse", 0.940, 0.941, 0.985, 0.990, 0.985, RefinementVerdict::WorseFit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fit.fittingShare = c.fitting;
    fit.fittingShareBefore = c.fittingBefore;
    fit.overlapBeforeFitting = c.start;
    fit.overlapBeforeFittingAfter = c.startAfter;
    fit.overlapBeforeFittingStaying = c.startStaying;
    EXPECT_EQ(judgeFit(fit), c.verdict);
  }
}

// As the page runs it: on a worker thread with snapshots, cancelled from the GUI thread while it works (the
// thread sanitizer pass checks what the two share).
TEST(CalibrationAlgorithms, ARefinementOnAWorkerStopsWhenCancelledFromAnotherThread) {
  RefinementInput input;
  input.secondaryId = "b";
  input.referenceIds = {"a"};
  input.clouds.insert("a", roomScan(Eigen::Affine3f::Identity()));
  input.clouds.insert("b", roomScan(scanora_test::makePose(1.0f, -0.5f, 0.2f, 20.0f)));
  input.poses.insert("a", Pose());
  input.poses.insert("b", toPose(scanora_test::makePose(1.1f, -0.4f, 0.25f, 22.0f)));
  input.parameters.maxCorrespondenceDistance = 1.0;

  auto cancel = std::make_shared<std::atomic<bool>>(false);
  std::promise<void> asked, set;
  std::shared_future<void> cancelSet = set.get_future().share();
  std::atomic<bool> first{true};
  auto worker = std::async(std::launch::async, [input, cancel, cancelSet, &asked, &first] {
    return refineSecondaryPose(input, [cancel, cancelSet, &asked, &first] {
      if (first.exchange(false)) {
        asked.set_value();
        cancelSet.wait();  // so the cancel meets the worker at this step, however the threads are scheduled
      }
      return cancel->load();
    });
  });
  asked.get_future().wait();  // the worker has done its first step
  *cancel = true;
  set.set_value();
  const RefinementResult r = worker.get();
  EXPECT_TRUE(r.cancelled);
  EXPECT_TRUE(calib_test::near(r.pose.toTransform(), input.poses["b"].toTransform(), 0.0f));
}

TEST(CalibrationAlgorithms, CloudsWithoutUsableNormalsMakeRefinementFail) {
  RefinementInput input;
  input.secondaryId = "b";
  input.referenceIds = {"a"};
  input.clouds.insert("a", roomScan(Eigen::Affine3f::Identity()));
  auto line = std::make_shared<Cloud>();
  for (int i = 0; i < 300; ++i) {
    solvane::modules::PCL_PointXYZIR q{};
    q.x = 1.0f + 0.01f * float(i);
    line->push_back(q);
  }
  input.clouds.insert("b", line);
  EXPECT_THROW(refineSecondaryPose(input, {}), std::runtime_error);

  // Without clouds at all: nothing to register, the pose stays (no failure).
  RefinementInput empty;
  empty.secondaryId = "b";
  empty.referenceIds = {"a"};
  empty.poses.insert("b", calib_test::pose(1, 0, 0, 0, 0, 0));
  const RefinementResult r = refineSecondaryPose(empty, {});
  EXPECT_FALSE(r.converged);
  EXPECT_FLOAT_EQ(r.pose.position.x(), 1.0f);
}

TEST(CalibrationAlgorithms, PointPairsGiveThePoseThatCarriesTheSecondAreasOntoTheFirst) {
#if defined(__SANITIZE_ADDRESS__)
  // At -O1 Eigen's aligned allocation is not inlined: PCL's own umeyama (built with its own Eigen alignment) then
  // frees what our library's out-of-line allocator gave it, which AddressSanitizer reports as a bad free.
  GTEST_SKIP() << "Eigen's allocator of two builds meets in umeyama under AddressSanitizer";
#endif
  const Eigen::Affine3f move = scanora_test::makePose(0.5f, 1.0f, 0.0f, 15.0f);
  auto first = roomScan(Eigen::Affine3f::Identity(), 16, 256);
  auto second = std::make_shared<Cloud>();
  for (const auto& q : first->points) {
    solvane::modules::PCL_PointXYZIR m = q;
    m.getVector3fMap() = move.inverse() * q.getVector3fMap();
    second->push_back(m);
  }
  std::vector<std::vector<int>> groups{{10, 11, 12}, {500, 501}, {1500, 1502}, {3000, 3001, 3002}};
  const Pose p = poseFromPointPairs(first, groups, second, groups);
  EXPECT_TRUE(calib_test::near(p.toTransform(), move.matrix(), 1e-3f));
}
