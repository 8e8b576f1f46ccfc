// The calibration page: its fused cloud of N sensors (2048 x 128 points each) against a plain transform-and-
// concatenate of the same clouds; its refinement (normals and ICP of two room scans of 30k and 260k points)
// against the point-cloud library's plain ICP with the same iterations and distance; its per-frame redraw of
// N calibrated sensors (fused cloud into the view's cloud actor) against a bare PCLVisualizer update of the same
// clouds, one of each in turn per iteration (bench/common/pairs.h). The redraw is measured without drawing (no
// display) on either side: it is the work before the GPU. Its load of a calibration of N sensors from the working
// copy (frame graph and records) against reading the same file's Transform elements without building anything:
// the same ratio at 5 000 and 40 000 sensors is a load in linear time.
#include <map>
#include <memory>
#include <stdexcept>

#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <pcl/common/io.h>
#include <pcl/common/transforms.h>
#include <pcl/visualization/pcl_visualizer.h>
// The handlers' code for the viewer's own point type.
#include <pcl/visualization/impl/point_cloud_color_handlers.hpp>
#include <pcl/visualization/impl/point_cloud_geometry_handlers.hpp>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkRenderer.h>

#include "bench/common/figures.h"
#include "bench/common/pairs.h"
#include "bench/multi_lidar_cal/pcl_icp_baseline.h"
#include "components/view/frame_memory.h"
#include "platform/pcl/point_types.h"
#include "multi_lidar_cal/tests/synthetic_scene.h"
#include "platform/settings_manager/settings_manager.h"
#include "plugins/multi_lidar_calibrator/data/calibration_algorithms.h"
#include "plugins/multi_lidar_calibrator/data/calibration_directory.h"
#include "plugins/multi_lidar_calibrator/data/calibration_store.h"
#include "plugins/multi_lidar_calibrator/data/fused_cloud_generator.h"
#include "plugins/multi_lidar_calibrator/page/fused_cloud_display.h"
#include "plugins/multi_lidar_calibrator/data/world_transformation_manager.h"

using solvane::modules::PCL_PointXYZIR;
using Cloud = pcl::PointCloud<PCL_PointXYZIR>;

namespace {

// Times the calibrator's fusion, refinement, redraw and loading, each beside a baseline fed with
// the same input. scene, roomScans and storedCalibration build that input once per size and keep
// it in static maps, so setup falls outside the timed loops. The redraw runs its two sides inside
// one benchmark; the others are separate benchmarks that main joins by run name. Those names
// contain the arguments and the timing mode, so a change to a BENCHMARK line has to be repeated in
// main.
constexpr int kCols = 2048;
constexpr int kRows = 128;

// Two decimal digits, so 7 ends in 07. The result is the key shared by the cloud table, the world
// poses, the generator and the baselines.
QString mac(int i) { return QStringLiteral("00:11:22:33:44:%1").arg(i, 2, 10, QLatin1Char('0')); }

// An organised cloud in row order: point (r, col) sits at r * 2048 + col. The seed shifts the
// range pattern, so the sensors' clouds differ yet come out the same on every run.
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
      // The remainder runs from 0 to 96, giving ranges of 5.0 to 9.8. With seed 1, column 10 and
      // row 2 give 70 + 26 + 1 = 97, which wraps to 0 and range 5.0.
      const float range = 5.0f + float((col * 7 + r * 13 + seed) % 97) * 0.05f;
      p.x = range * std::cos(a);
      p.y = range * std::sin(a);
      p.z = -1.5f + 0.02f * float(r);
      // The homogeneous 1: a 4x4 matrix applied to the point as a 4-vector adds its translation
      // only through it.
      p.data[3] = 1.0f;
      p.intensity = float(col % 255);
      p.ring = std::uint16_t(r);
    }
  }
  return c;
}

// Depends on the index alone, so the baselines can recompute the pose that Scene stored. Index 2
// gives position (2, 1, 0.1) and a turn of 0.6 rad about z.
solvane::Pose poseOf(int i) {
  return solvane::Pose(Eigen::Vector3f(float(i), 0.5f * float(i), 0.1f),
                       Eigen::Quaternionf(Eigen::AngleAxisf(0.3f * float(i), Eigen::Vector3f::UnitZ())));
}

// N sensors ready for fusion. The generator is given the address of world, so world is declared
// before it and outlives it, and a Scene has to stay where it was built.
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

// Scenes are held by pointer and not erased, so a returned reference stays valid while the
// benchmarks run. Fusion, concatenation and redraw at the same n share one Scene.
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
  // Items are points: 2 sensors make 2 * 2048 * 128 = 524288 per iteration, so items_per_second is
  // the points/s that main reports.
  state.SetItemsProcessed(state.iterations() * state.range(0) * kCols * kRows);
}

void BM_TransformConcatenate(benchmark::State& state) {
  Scene& s = scene(int(state.range(0)));
  for (auto _ : state) {
    auto out = std::make_shared<Cloud>();
    for (int i = 0; i < state.range(0); ++i) {
      Cloud moved;
      // The final true copies all fields, so intensity and ring travel along with the moved
      // coordinates.
      pcl::transformPointCloud(*s.clouds->value(mac(i)), moved, solvane::poseToAffine3f(poseOf(i)), true);
      *out += moved;
    }
    benchmark::DoNotOptimize(out->size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * kCols * kRows);
}

// --- refinement -----------------------------------------------------------------------------------------------

constexpr int kIterations = 30;
constexpr double kMaxDistance = 1.0;

// The same pair of scans in two forms: with all fields for the refinement, and reduced to
// coordinates for PCL's ICP.
struct RoomScans {
  solvane::calibration::RefinementInput input;
  pcl::PointCloud<pcl::PointXYZ>::Ptr targetXYZ, sourceXYZ;
};

// The cache key is the number of points, so the shapes in use need different products; here they
// are 32 * 960 = 30720 and 128 * 2048 = 262144.
const RoomScans& roomScans(int rows, int cols) {
  static std::map<int, RoomScans> cache;
  auto it = cache.find(rows * cols);
  if (it != cache.end()) return it->second;
  scanora_test::Room room;
  RoomScans s;
  auto target = scanora_test::scanRoom<PCL_PointXYZIR>(room, Eigen::Affine3f::Identity(), rows, cols);
  // The target is scanned from the identity pose and the source from a displaced one, which leaves
  // the registration an offset to find.
  auto source = scanora_test::scanRoom<PCL_PointXYZIR>(room, scanora_test::makePose(0.15f, -0.12f, 0.05f, 3.0f), rows,
                                                       cols);
  s.input.secondaryId = "b";
  s.input.referenceIds = {"a"};
  s.input.clouds.insert("a", target);
  s.input.clouds.insert("b", source);
  s.input.parameters.maximumIterations = kIterations;
  s.input.parameters.maxCorrespondenceDistance = kMaxDistance;
  s.targetXYZ = std::make_shared<pcl::PointCloud<pcl::PointXYZ>>();
  s.sourceXYZ = std::make_shared<pcl::PointCloud<pcl::PointXYZ>>();
  pcl::copyPointCloud(*target, *s.targetXYZ);
  pcl::copyPointCloud(*source, *s.sourceXYZ);
  // A std::map does not move its nodes, so references returned earlier survive this insertion.
  return cache.emplace(rows * cols, s).first->second;
}

void BM_Refinement(benchmark::State& state) {
  const RoomScans& s = roomScans(int(state.range(0)), int(state.range(1)));
  for (auto _ : state) {
    auto r = solvane::calibration::refineSecondaryPose(s.input, {});
    benchmark::DoNotOptimize(r.converged);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(s.sourceXYZ->size()));
}

// pclIcpBaseline makes a new ICP object per call, so building the search tree over the target is
// part of each timed iteration.
void BM_PclIcp(benchmark::State& state) {
  const RoomScans& s = roomScans(int(state.range(0)), int(state.range(1)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(scanora::bench::pclIcpBaseline(s.sourceXYZ, s.targetXYZ, kIterations, kMaxDistance));
  }
  state.SetItemsProcessed(state.iterations() * int64_t(s.sourceXYZ->size()));
}

// --- per-frame redraw ---------------------------------------------------------------------------------------

struct View {
  vtkSmartPointer<vtkGenericOpenGLRenderWindow> window = vtkSmartPointer<vtkGenericOpenGLRenderWindow>::New();
  vtkSmartPointer<vtkRenderer> renderer = vtkSmartPointer<vtkRenderer>::New();
  // Built from the two members above, so it has to be declared after them. The false stops it from
  // making an interactor.
  pcl::visualization::PCLVisualizer viewer{renderer, window, "", false};
};

// The page's redraw of the calibrated sensors in fused mode: their fused world cloud into one actor.
void pageRedraw(Scene& s, View& view, FusedCloudDisplay& fused) {
  fused.show(view.viewer, "FUSECLOUDNAME", s.gen->getWorldParts(nullptr), s.gen->getFusedCloudColour(), 1);
}

// A bare PCLVisualizer showing the same clouds, one actor each, placed by its pose.
void bareUpdate(Scene& s, View& view, int sensors) {
  for (int i = 0; i < sensors; ++i) {
    const auto cloud = s.clouds->value(mac(i));
    const std::string id = mac(i).toStdString();
    pcl::visualization::PointCloudColorHandlerCustom<PCL_PointXYZIR> handler(cloud, 255, 255, 255);
    // The update returns false while the viewer has no cloud of this id, so the first pass adds
    // the actors and later ones refresh them.
    if (!view.viewer.updatePointCloud<PCL_PointXYZIR>(cloud, handler, id))
      view.viewer.addPointCloud<PCL_PointXYZIR>(cloud, handler, id);
    // The pose goes to the actor; the points stay in sensor coordinates and are not transformed
    // here.
    view.viewer.updatePointCloudPose(id, solvane::poseToAffine3f(poseOf(i)));
  }
}

// Each side has its own View, so neither touches the other's actors. The views persist across
// iterations, so after the first pair the bare side updates existing actors.
void BM_PageRedraw(benchmark::State& state) {
  const int sensors = int(state.range(0));
  Scene& s = scene(sensors);
  View page, bare;
  FusedCloudDisplay fused;
  scanora::bench::pairs(state, [&] { pageRedraw(s, page, fused); }, [&] { bareUpdate(s, bare, sensors); });
}

// Used both for the registration and for the run name built in main, where the two have to agree.
constexpr int kRedrawPairs = 20;

// A calibration directory whose working copy holds N sensors, each calibrated against the world.
struct StoredCalibration {
  QTemporaryDir dir;
  std::string working;
  // The store is first pointed at the still empty directory, then filled through its graph and
  // records, and written once. A failed write throws, so no benchmark goes on without the file.
  explicit StoredCalibration(int n) {
    auto graph = QSharedPointer<solvane::TransformManager>::create();
    CalibrationStore store(graph);
    store.loadCalibrationDirectory(dir.path());
    for (int i = 0; i < n; ++i) {
      // The index is spread over three hex bytes, so every index below 2^24 has its own key: 39999
      // is 0x009c3f and fills them as 00, 9c and 3f.
      const QString m = QStringLiteral("00:11:%1:%2:%3:01")
                            .arg(i >> 16, 2, 16, QLatin1Char('0'))
                            .arg((i >> 8) & 0xff, 2, 16, QLatin1Char('0'))
                            .arg(i & 0xff, 2, 16, QLatin1Char('0'));
      graph->setTransform(m.toStdString(), WorldTransformationManager::WORLD_REFERENCE_SENSOR.toStdString(),
                          poseOf(i % 50));
      store.calibratedSensors()[m] = SensorFrameInfo{QStringLiteral("sensor %1").arg(i), QStringLiteral("10.0.0.1")};
    }
    if (!store.writeWorkingCopy()) throw std::runtime_error(store.lastError().toStdString());
    working = store.workingCalibrationFilePath();
  }
};

StoredCalibration& storedCalibration(int n) {
  static std::map<int, std::unique_ptr<StoredCalibration>> made;
  auto& c = made[n];
  if (!c) c = std::make_unique<StoredCalibration>(n);
  return *c;
}

// One store and one graph serve all iterations, so from the second on, a load meets the contents
// of the one before.
void BM_CalibrationLoad(benchmark::State& state) {
  StoredCalibration& c = storedCalibration(int(state.range(0)));
  auto graph = QSharedPointer<solvane::TransformManager>::create();
  CalibrationStore store(graph);
  for (auto _ : state) {
    if (!store.loadCalibrationDirectory(c.dir.path())) state.SkipWithError("not loaded");
    benchmark::DoNotOptimize(graph->hasFrame("x"));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_CalibrationRead(benchmark::State& state) {
  StoredCalibration& c = storedCalibration(int(state.range(0)));
  for (auto _ : state) {
    // A fresh object per iteration makes the file be parsed again each time; it also means the
    // Transforms level need not be popped.
    solvane::SettingsManager settings;
    if (!settings.loadXML(c.working)) state.SkipWithError("not read");
    settings.pathPush("Transforms");
    const int n = settings.getChildCount("Transform");
    // Fewer elements than sensors would make the baseline look faster than it is, so the run is
    // marked as failed.
    if (n < state.range(0)) state.SkipWithError("not every transform read");
    double sum = 0;
    for (int i = 0; i < n; ++i) {
      settings.pathPush("Transform", i);
      benchmark::DoNotOptimize(settings.get<std::string>("fromFrameName"));
      benchmark::DoNotOptimize(settings.get<std::string>("toFrameName"));
      for (const char* k : {"Position.x", "Position.y", "Position.z", "Quaternion.w", "Quaternion.x", "Quaternion.y",
                            "Quaternion.z"})
        sum += settings.get<float>(k);
      settings.pathPop();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_CalibrationLoad)->Arg(5000)->Arg(40000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CalibrationRead)->Arg(5000)->Arg(40000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FusedCloud)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TransformConcatenate)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Refinement)->Args({32, 960})->Args({128, 2048})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PclIcp)->Args({32, 960})->Args({128, 2048})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PageRedraw)->Arg(2)->Arg(4)->Arg(8)->Iterations(kRedrawPairs)->UseManualTime()->Unit(benchmark::kMillisecond);

// Declares the figures by run name, then hands over to runMain. The strings have to match the
// names Google Benchmark composes from function, arguments and timing mode, such as
// BM_FusedCloud/2/real_time.
int main(int argc, char** argv) {
  utility::keepFrameMemory();  // as the viewer does
  for (const char* n : {"2", "4", "8"}) {
    const std::string k(n);
    scanora::bench::timeRatio("fused cloud of " + k + " sensors (2048x128) vs transform+concatenate",
                              "BM_FusedCloud/" + k + "/real_time", "BM_TransformConcatenate/" + k + "/real_time");
    scanora::bench::value("fused cloud of " + k + " sensors, points/s", "BM_FusedCloud/" + k + "/real_time",
                          "items_per_second", "points/s");
  }
  scanora::bench::timeRatio("refinement of 30k points vs PCL IterativeClosestPoint", "BM_Refinement/32/960/real_time",
                            "BM_PclIcp/32/960/real_time");
  scanora::bench::timeRatio("refinement of 260k points vs PCL IterativeClosestPoint",
                            "BM_Refinement/128/2048/real_time", "BM_PclIcp/128/2048/real_time");
  for (const char* n : {"2", "4", "8"}) {
    const std::string k(n);
    scanora::bench::value("page redraw of " + k + " calibrated sensors vs bare PCLVisualizer update",
                          scanora::bench::pairsRun("BM_PageRedraw/" + k, kRedrawPairs), "ratio", "x");
  }
  for (const char* n : {"5000", "40000"}) {
    const std::string k(n);
    scanora::bench::timeRatio("calibration load of " + k + " sensors vs reading its transforms",
                              "BM_CalibrationLoad/" + k + "/real_time", "BM_CalibrationRead/" + k + "/real_time");
  }
  return scanora::bench::runMain(argc, argv);
}
