// ICP registration and sparse-graph normals against the point-cloud library's plain counterparts, on scans of
// a synthetic room (30k and 260k points).
//
// Each benchmark iteration times the candidate and its baseline back to back, in alternating order, so a load
// that comes and goes on a shared machine falls on both; the figure is the median of the per-pair ratios over a
// fixed number of pairs. Thread counts are fixed on both sides.
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <pcl/common/io.h>
#include <pcl/features/normal_3d_omp.h>
#include <pcl/search/kdtree.h>

#include "bench/common/figures.h"
#include "bench/common/pairs.h"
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
// The threads of the point-cloud library's normal estimation, as the registration asks of it for unorganised
// clouds; the candidate's threads are its own fixed count.
constexpr int kNormalThreads = 4;

using scanora::bench::pairs;

bool registerScans(const Scans& s) {
  solvane::calibration::RegisterScans<PCL_PointXYZIR> reg;
  solvane::calibration::IcpParameters p;
  p.maximumIterations = kIterations;
  p.maxCorrespondenceDistance = kMaxDistance;
  reg.setIcpParameters(p);
  reg.setSourceCloud(s.source);
  reg.setTargetCloud(s.target);
  return reg.align();
}

std::size_t pclNormals(const Scans& s) {
  pcl::NormalEstimationOMP<pcl::PointXYZ, pcl::PointNormal> ne(kNormalThreads);
  ne.setSearchMethod(pcl::search::KdTree<pcl::PointXYZ>::Ptr(new pcl::search::KdTree<pcl::PointXYZ>));
  ne.setKSearch(10);
  ne.setInputCloud(s.targetXYZ);
  pcl::PointCloud<pcl::PointNormal> out;
  ne.compute(out);
  return out.size();
}

// Registration against the point-cloud library's point-to-point ICP (single-threaded on both sides).
void BM_Icp(benchmark::State& state) {
  const Scans& s = scans(int(state.range(0)), int(state.range(1)));
  pairs(
      state, [&] { benchmark::DoNotOptimize(registerScans(s)); },
      [&] {
        benchmark::DoNotOptimize(scanora::bench::pclIcpBaseline(s.sourceXYZ, s.targetXYZ, kIterations, kMaxDistance));
      });
}

// Sparse-graph normals against NormalEstimationOMP with ten neighbours.
void BM_Normals(benchmark::State& state) {
  const Scans& s = scans(int(state.range(0)), int(state.range(1)));
  pairs(
      state,
      [&] {
        auto n = solvane::calibration::RegisterScans<PCL_PointXYZIR>::computeSparseGraphBasedNormals(s.target);
        benchmark::DoNotOptimize(n->size());
      },
      [&] { benchmark::DoNotOptimize(pclNormals(s)); });
}

}  // namespace

// Pairs per figure: few, since one 260k-point registration pair takes half a minute on a loaded machine.
constexpr int kIcpPairs30k = 7, kIcpPairs260k = 3, kNormalPairs30k = 21, kNormalPairs260k = 7;

BENCHMARK(BM_Icp)->Args({32, 960})->Iterations(kIcpPairs30k)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Icp)->Args({128, 2048})->Iterations(kIcpPairs260k)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Normals)->Args({32, 960})->Iterations(kNormalPairs30k)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Normals)->Args({128, 2048})->Iterations(kNormalPairs260k)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  using scanora::bench::pairsRun;
  using scanora::bench::value;
  value("ICP 30k points time vs PCL IterativeClosestPoint", pairsRun("BM_Icp/32/960", kIcpPairs30k), "ratio", "x");
  value("ICP 260k points time vs PCL IterativeClosestPoint", pairsRun("BM_Icp/128/2048", kIcpPairs260k), "ratio", "x");
  value("sparse-graph normals 30k points/s vs PCL NormalEstimationOMP", pairsRun("BM_Normals/32/960", kNormalPairs30k),
        "speedup", "x");
  value("sparse-graph normals 260k points/s vs PCL NormalEstimationOMP", pairsRun("BM_Normals/128/2048", kNormalPairs260k),
        "speedup", "x");
  return scanora::bench::runMain(argc, argv);
}
