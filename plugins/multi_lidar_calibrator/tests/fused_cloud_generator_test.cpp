// Members, colours and the fused world cloud.
#include <gtest/gtest.h>

#include <limits>

#include <pcl/common/transforms.h>

#include "plugins/multi_lidar_calibrator/data/fused_cloud_generator.h"
#include "plugins/multi_lidar_calibrator/tests/calibrator_test_util.h"
#include "plugins/multi_lidar_calibrator/data/world_transformation_manager.h"

using calib_test::Cloud;
using calib_test::gridCloud;
using calib_test::pose;

namespace {

QString mac(int i) { return QStringLiteral("00:11:22:33:44:%1").arg(i, 2, 10, QLatin1Char('0')); }

struct Fixture {
  WorldTransformationManager world;
  QSharedPointer<FusedCloudGenerator::CloudTable> clouds = QSharedPointer<FusedCloudGenerator::CloudTable>::create();
  FusedCloudGenerator gen{SensorList(), &world, clouds, {}};
};

// Every member's cloud moved by its pose and concatenated, by PCL itself.
Cloud expectedUnion(const QList<QString>& ids, const FusedCloudGenerator::CloudTable& clouds,
                    const WorldTransformationManager& world) {
  Cloud out;
  for (const QString& id : ids) {
    Cloud moved;
    pcl::transformPointCloud(*clouds.value(id), moved, solvane::poseToAffine3f(world.getCloudToWorldTransform(id)),
                             true);
    out += moved;
  }
  return out;
}

}  // namespace

TEST(FusedCloudGenerator, PaletteIsHandedOutInOrderAndRemovedColoursComeBack) {
  Fixture f;
  for (int i = 0; i < 11; ++i) {
    f.gen.addSensor(mac(i));
    EXPECT_EQ(f.gen.getCloudColour(mac(i)), FusedCloudGenerator::DEFAULT_CLOUD_COLORS[static_cast<std::size_t>(i)])
        << i;
  }
  f.gen.addSensor(mac(11));
  EXPECT_EQ(f.gen.getCloudColour(mac(11)), FusedCloudGenerator::DEFAULT_CLOUD_COLORS[0]);
  EXPECT_EQ(f.gen.count(), 12);

  const QColor freed = f.gen.getCloudColour(mac(4));
  f.gen.removeSensor(mac(4));
  EXPECT_FALSE(f.gen.containsSensor(mac(4)));
  EXPECT_EQ(f.gen.getCloudColour(mac(4)), FusedCloudGenerator::DEFAULT_COLOR);
  f.gen.addSensor(mac(20));
  EXPECT_EQ(f.gen.getCloudColour(mac(20)), freed);

  f.gen.setCloudColour(mac(99), Qt::red);  // not a member: nothing
  EXPECT_EQ(f.gen.getCloudColour(mac(99)), FusedCloudGenerator::DEFAULT_COLOR);
  f.gen.clear();
  EXPECT_TRUE(f.gen.isEmpty());
}

TEST(FusedCloudGenerator, FusedCloudIsTheUnionOfTheMembersMovedByTheirPoses) {
  Fixture f;
  const QList<QString> ids{mac(1), mac(2), mac(3)};
  const solvane::Pose poses[] = {pose(0, 0, 0, 0, 0, 0), pose(5, -2, 1, 90, 0, 0), pose(-3, 4, 0.5f, 30, 10, -20)};
  for (int i = 0; i < ids.size(); ++i) {
    auto c = gridCloud(40 + i, 8, -1.5f - 0.1f * static_cast<float>(i));
    c->header.stamp = 1000u + static_cast<std::uint64_t>(i);
    f.clouds->insert(ids[i], c);
    f.world.updateCloudToWorldPose(ids[i], poses[i]);
    f.gen.addSensor(ids[i]);
  }
  // A non-dense member: its NaN point stays as it is, the others move.
  auto sparse = std::const_pointer_cast<Cloud>(f.clouds->value(mac(3)));
  sparse->is_dense = false;
  sparse->points[5].x = std::numeric_limits<float>::quiet_NaN();

  FusedCloudGenerator::CloudPtr fused;
  f.gen.getFusedCloudInWorld(fused, nullptr);
  ASSERT_TRUE(fused);
  // Set order decides the order of the parts; compare as a multiset keyed by (intensity, ring, source size).
  QList<QString> order = f.gen.getSensorMacs().values();
  const Cloud expected = expectedUnion(order, *f.clouds, f.world);
  ASSERT_EQ(fused->size(), expected.size());
  EXPECT_EQ(fused->height, 1u);
  EXPECT_EQ(fused->width, fused->size());
  EXPECT_FALSE(fused->is_dense);
  EXPECT_EQ(fused->header.stamp, 1002u);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& a = (*fused)[i];
    const auto& b = expected[i];
    if (!std::isfinite(b.x)) {
      EXPECT_FALSE(std::isfinite(a.x)) << i;
      continue;
    }
    EXPECT_NEAR(a.x, b.x, 1e-5f) << i;
    EXPECT_NEAR(a.y, b.y, 1e-5f) << i;
    EXPECT_NEAR(a.z, b.z, 1e-5f) << i;
    EXPECT_EQ(a.intensity, b.intensity) << i;
    EXPECT_EQ(a.ring, b.ring) << i;
  }
  // The newest clouds themselves are never changed.
  EXPECT_FLOAT_EQ((*f.clouds->value(mac(2)))[0].x, 2.0f);

  // What a caller holds survives the next computation and clear().
  const std::size_t held = fused->size();
  f.gen.clear();
  EXPECT_EQ(fused->size(), held);
}

TEST(FusedCloudGenerator, EmptyResults) {
  Fixture f;
  FusedCloudGenerator::CloudPtr fused;
  f.gen.getFusedCloudInWorld(fused, nullptr);
  EXPECT_EQ(fused->width, 0u);
  EXPECT_EQ(fused->height, 0u);

  f.gen.addSensor(mac(1));  // a member without a cloud
  f.gen.getFusedCloudInWorld(fused, nullptr);
  EXPECT_EQ(fused->size(), 0u);
  EXPECT_EQ(fused->width, 0u);
  EXPECT_EQ(fused->height, 1u);

  FusedCloudGenerator::CloudPtr one;
  FusedCloudGenerator::NormalCloudPtr normals;
  f.gen.getTransformPointCloud(mac(1), one, normals, false, nullptr);
  EXPECT_FALSE(one);  // untouched without a newest cloud
  EXPECT_FALSE(f.gen.getPointCloud(mac(1)));
}

TEST(FusedCloudGenerator, NormalsMoveWithTheirPointsAndFiltersApply) {
  Fixture f;
  // A horizontal plane under the sensor: its normals point up (towards the sensor origin above it).
  f.clouds->insert(mac(1), gridCloud(30, 20, -1.5f));
  f.gen.addSensor(mac(1));
  // Rolled by 90 degrees: the plane becomes vertical and its normals turn with it.
  f.world.updateCloudToWorldPose(mac(1), pose(1, 2, 3, 0, 0, 90));

  FusedCloudGenerator::CloudPtr cloud;
  FusedCloudGenerator::NormalCloudPtr normals;
  f.gen.getFusedCloudInWorld(cloud, normals, true, nullptr);
  ASSERT_TRUE(normals);
  ASSERT_GT(normals->size(), 100u);
  const Eigen::Matrix3f r = solvane::poseToAffine3f(pose(1, 2, 3, 0, 0, 90)).linear();
  const Eigen::Vector3f up = r * Eigen::Vector3f::UnitZ();
  for (const auto& pn : normals->points) {
    const Eigen::Vector3f n(pn.normal_x, pn.normal_y, pn.normal_z);
    ASSERT_NEAR(std::abs(n.dot(up)), 1.0f, 1e-3f);
    // The normal's point lies on the moved plane.
    EXPECT_NEAR((pn.getVector3fMap() - Eigen::Vector3f(1, 2, 3)).dot(up), -1.5f, 1e-4f);
  }

  // A filter that keeps every other row: the world cloud holds half the rows.
  auto everyOtherRow = [](FusedCloudGenerator::CloudConstPtr in) -> FusedCloudGenerator::CloudPtr {
    auto out = std::make_shared<Cloud>();
    out->width = in->width;
    out->height = in->height / 2;
    for (std::uint32_t r = 0; r < in->height; r += 2)
      for (std::uint32_t c = 0; c < in->width; ++c) out->points.push_back(in->at(c, r));
    return out;
  };
  f.gen.getFusedCloudInWorld(cloud, everyOtherRow);
  EXPECT_EQ(cloud->size(), 30u * 10u);
}

// Normals face away from the sensor, whether the cloud is a grid or a bag of points (a floor under it: down).
TEST(FusedCloudGenerator, NormalsFaceAwayFromTheSensor) {
  for (const bool grid : {true, false}) {
    SCOPED_TRACE(grid ? "grid" : "bag of points");
    Fixture f;
    auto floor = gridCloud(30, 20, -1.5f);
    if (!grid) {
      floor->width = std::uint32_t(floor->size());
      floor->height = 1;
      for (auto& q : floor->points) q.ring = 0;
    }
    f.clouds->insert(mac(1), floor);
    f.gen.addSensor(mac(1));
    FusedCloudGenerator::CloudPtr cloud;
    FusedCloudGenerator::NormalCloudPtr normals;
    f.gen.getFusedCloudInWorld(cloud, normals, true, nullptr);
    ASSERT_TRUE(normals);
    ASSERT_GT(normals->size(), 100u);
    for (const auto& pn : normals->points) ASSERT_NEAR(pn.normal_z, -1.0f, 1e-3f);
  }
}

TEST(FusedCloudGenerator, PoseSnapshotReplacesTheManagersPoses) {
  Fixture f;
  f.clouds->insert(mac(1), gridCloud(4, 4));
  f.gen.addSensor(mac(1));
  f.world.updateCloudToWorldPose(mac(1), pose(100, 0, 0, 0, 0, 0));
  f.gen.setPoseSnapshot({{mac(1), pose(0, 7, 0, 0, 0, 0)}});
  FusedCloudGenerator::CloudPtr cloud;
  f.gen.getFusedCloudInWorld(cloud, nullptr);
  ASSERT_EQ(cloud->size(), 16u);
  EXPECT_NEAR((*cloud)[0].x, 2.0f, 1e-6f);
  EXPECT_NEAR((*cloud)[0].y, 7.0f + 0.05f * -2.0f, 1e-5f);
}
