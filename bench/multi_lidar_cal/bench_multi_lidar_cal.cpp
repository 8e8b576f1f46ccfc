// ICP registration and sparse-graph normals against the point-cloud library's plain counterparts, on scans of
// a synthetic room (30k and 260k points).
#include <memory>

#include <benchmark/benchmark.h>
#include <pcl/common/io.h>
#include <pcl/features/normal_3d_omp.h>
#include <pcl/search/kdtree.h>

#include "bench/common/figures.h"
#include "bench/multi_lidar_cal/pcl_icp_baseline.h"
#include "multi_lidar_cal/register_scans.h"
#include "multi_lidar_cal/tests/synthetic_scene.h"
#include "platform/pcl/point_types.h"

using solvane::modules::PCL_PointXYZIR;

namespace {

struct Scans {
  pcl::PointCloud<PCL_PointXYZIR>::Ptr target, source;
  pcl::PointCloud<pcl::PointXYZ>::Ptr targetXYZ, sourceXYZ;
};

// rows x cols: 32 x 960 (30720 points) and 128 x 2048 (262144 points).
const Scans& scans(int rows, int cols) {
  static std::map<int, Scans> cache;
  auto it = cache.find(rows * cols);
  if (it != cache.end()) return it->second;
  scanora_test::Room room;
  Scans s;
  s.target = scanora_test::scanRoom<PCL_PointXYZIR>(room, Eigen::Affine3f::Identity(), rows, cols);
  s.source = scanora_test::scanRoom<PCL_PointXYZIR>(room, scanora_test::makePose(0.15f, -0.12f, 0.05f, 3.0f), rows,
                                                    cols);
  s.targetXYZ = std::make_shared<pcl::PointCloud<pcl::PointXYZ>>();
  s.sourceXYZ = std::make_shared<pcl::PointCloud<pcl::PointXYZ>>();
  pcl::copyPointCloud(*s.target, *s.targetXYZ);
  pcl::copyPointCloud(*s.source, *s.sourceXYZ);
  return cache.emplace(rows * cols, s).first->second;
}

constexpr int kIterations = 30;
constexpr double kMaxDistance = 1.0;

void BM_RegisterScans(benchmark::State& state) {
  const Scans& s = scans(int(state.range(0)), int(state.range(1)));
  for (auto _ : state) {
    solvane::calibration::RegisterScans<PCL_PointXYZIR> reg;
    solvane::calibration::IcpParameters p;
    p.maximumIterations = kIterations;
    p.maxCorrespondenceDistance = kMaxDistance;
    reg.setIcpParameters(p);
    reg.setSourceCloud(s.source);
    reg.setTargetCloud(s.target);
    benchmark::DoNotOptimize(reg.align());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(s.source->size()));
}

void BM_PclIcp(benchmark::State& state) {
  const Scans& s = scans(int(state.range(0)), int(state.range(1)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(scanora::bench::pclIcpBaseline(s.sourceXYZ, s.targetXYZ, kIterations, kMaxDistance));
  }
  state.SetItemsProcessed(state.iterations() * int64_t(s.source->size()));
}

void BM_SparseNormals(benchmark::State& state) {
  const Scans& s = scans(int(state.range(0)), int(state.range(1)));
  for (auto _ : state) {
    auto n = solvane::calibration::RegisterScans<PCL_PointXYZIR>::computeSparseGraphBasedNormals(s.target);
    benchmark::DoNotOptimize(n->size());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(s.target->size()));
}

// Four threads, as the registration asks of it; ten neighbours.
void BM_PclNormalsOMP(benchmark::State& state) {
  const Scans& s = scans(int(state.range(0)), int(state.range(1)));
  for (auto _ : state) {
    pcl::NormalEstimationOMP<pcl::PointXYZ, pcl::PointNormal> ne(4);
    ne.setSearchMethod(pcl::search::KdTree<pcl::PointXYZ>::Ptr(new pcl::search::KdTree<pcl::PointXYZ>));
    ne.setKSearch(10);
    ne.setInputCloud(s.targetXYZ);
    pcl::PointCloud<pcl::PointNormal> out;
    ne.compute(out);
    benchmark::DoNotOptimize(out.size());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(s.target->size()));
}

}  // namespace

BENCHMARK(BM_RegisterScans)->Args({32, 960})->Args({128, 2048})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PclIcp)->Args({32, 960})->Args({128, 2048})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SparseNormals)->Args({128, 2048})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PclNormalsOMP)->Args({128, 2048})->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  scanora::bench::timeRatio("ICP 30k points vs PCL IterativeClosestPoint", "BM_RegisterScans/32/960",
                            "BM_PclIcp/32/960");
  scanora::bench::timeRatio("ICP 260k points vs PCL IterativeClosestPoint", "BM_RegisterScans/128/2048",
                            "BM_PclIcp/128/2048");
  scanora::bench::rateRatio("sparse-graph normals points/s vs PCL NormalEstimationOMP", "BM_SparseNormals/128/2048/real_time",
                            "BM_PclNormalsOMP/128/2048/real_time");
  return scanora::bench::runMain(argc, argv);
}
