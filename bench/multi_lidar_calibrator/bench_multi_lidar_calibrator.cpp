// The calibration page's fused cloud of N sensors (2048 x 128 points each) against a plain transform-and-
// concatenate of the same clouds with the point-cloud library.
#include <memory>

#include <benchmark/benchmark.h>
#include <pcl/common/transforms.h>

#include "bench/common/figures.h"
#include "platform/pcl/point_types.h"
#include "plugins/multi_lidar_calibrator/fused_cloud_generator.h"
#include "plugins/multi_lidar_calibrator/world_transformation_manager.h"

using solvane::modules::PCL_PointXYZIR;
using Cloud = pcl::PointCloud<PCL_PointXYZIR>;

namespace {

constexpr int kCols = 2048;
constexpr int kRows = 128;

QString mac(int i) { return QStringLiteral("00:11:22:33:44:%1").arg(i, 2, 10, QLatin1Char('0')); }

std::shared_ptr<Cloud> scan(int seed) {
  auto c = std::make_shared<Cloud>();
  c->width = kCols;
  c->height = kRows;
  c->is_dense = true;
  c->points.resize(std::size_t(kCols) * kRows);
  for (int r = 0; r < kRows; ++r) {
    for (int col = 0; col < kCols; ++col) {
      auto& p = c->points[std::size_t(r) * kCols + col];
      const float a = 6.2831853f * float(col) / kCols;
      const float range = 5.0f + float((col * 7 + r * 13 + seed) % 97) * 0.05f;
      p.x = range * std::cos(a);
      p.y = range * std::sin(a);
      p.z = -1.5f + 0.02f * float(r);
      p.data[3] = 1.0f;
      p.intensity = float(col % 255);
      p.ring = std::uint16_t(r);
    }
  }
  return c;
}

solvane::Pose poseOf(int i) {
  return solvane::Pose(Eigen::Vector3f(float(i), 0.5f * float(i), 0.1f),
                       Eigen::Quaternionf(Eigen::AngleAxisf(0.3f * float(i), Eigen::Vector3f::UnitZ())));
}

struct Scene {
  WorldTransformationManager world;
  QSharedPointer<FusedCloudGenerator::CloudTable> clouds = QSharedPointer<FusedCloudGenerator::CloudTable>::create();
  std::unique_ptr<FusedCloudGenerator> gen;
  explicit Scene(int n) {
    gen = std::make_unique<FusedCloudGenerator>(SensorList(), &world, clouds, std::vector<QColor>());
    for (int i = 0; i < n; ++i) {
      clouds->insert(mac(i), scan(i));
      world.updateCloudToWorldPose(mac(i), poseOf(i));
      gen->addSensor(mac(i));
    }
  }
};

Scene& scene(int n) {
  static std::map<int, std::unique_ptr<Scene>> scenes;
  auto& s = scenes[n];
  if (!s) s = std::make_unique<Scene>(n);
  return *s;
}

void BM_FusedCloud(benchmark::State& state) {
  Scene& s = scene(int(state.range(0)));
  for (auto _ : state) {
    FusedCloudGenerator::CloudPtr out;
    s.gen->getFusedCloudInWorld(out, nullptr);
    benchmark::DoNotOptimize(out->size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * kCols * kRows);
}

void BM_TransformConcatenate(benchmark::State& state) {
  Scene& s = scene(int(state.range(0)));
  for (auto _ : state) {
    auto out = std::make_shared<Cloud>();
    for (int i = 0; i < state.range(0); ++i) {
      Cloud moved;
      pcl::transformPointCloud(*s.clouds->value(mac(i)), moved, solvane::poseToAffine3f(poseOf(i)), true);
      *out += moved;
    }
    benchmark::DoNotOptimize(out->size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * kCols * kRows);
}

}  // namespace

BENCHMARK(BM_FusedCloud)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TransformConcatenate)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  for (const char* n : {"2", "4", "8"}) {
    const std::string k(n);
    scanora::bench::timeRatio("fused cloud of " + k + " sensors (2048x128) vs transform+concatenate",
                              "BM_FusedCloud/" + k + "/real_time", "BM_TransformConcatenate/" + k + "/real_time");
    scanora::bench::value("fused cloud of " + k + " sensors, points/s", "BM_FusedCloud/" + k + "/real_time",
                          "items_per_second", "points/s");
  }
  return scanora::bench::runMain(argc, argv);
}
