// Zone detection on a 130,000-point flux cloud with 8 evaluation fields of 128 zones, against a brute-force
// scan that tests every point against every zone of the field in use.
#include <cmath>
#include <memory>
#include <random>

#include <benchmark/benchmark.h>

#include "bench/common/figures.h"
#include "flux/cloud.h"
#include "zone_detector/zone_detector.h"
#include "zone_detector/zone_detector_flux.h"

using namespace solvane::filter::detection;
namespace flux = solvane::flux;

namespace {
// These two size the detector and also bound the loops that fill it, so every slot of every field
// gets a zone.
constexpr int kFields = 8;
constexpr int kZones = 128;
constexpr int kRows = 130;
constexpr int kColumns = 1000;

// 128 zones of every kind on a 16 x 8 grid of 6 m cells, shifted per field.
std::unique_ptr<ZoneDetector> makeDetector() {
  // Fills all fields, with outlines cycling by z % 3: 43 polygons, 43 rectangles and 42 sectors in
  // each field.
  auto d = std::make_unique<ZoneDetector>(ZoneDetectorSettings{kFields, kZones, 32, 1000});
  for (int f = 0; f < kFields; ++f) {
    for (int z = 0; z < kZones; ++z) {
      // z % 16 gives the column and z / 16 the row. Zone 17 of field 2 starts at x = -48 + 6 + 1 =
      // -41 and y = -24 + 6 = -18.
      const double x = -48 + (z % 16) * 6 + f * 0.5, y = -24 + (z / 16) * 6;
      std::shared_ptr<Zone> outline;
      switch (z % 3) {
        case 0:
          outline = std::make_shared<Polygon>(
              "p", std::vector<Point>{{x, y}, {x + 1, y + 4}, {x + 3, y + 5}, {x + 5, y + 3}, {x + 4, y}});
          break;
        case 1:
          outline = std::make_shared<Rectangle>("r", std::vector<Point>{{x, y}, {x + 4, y + 3}}, 15.0 * z);
          break;
        default: {
          // The first two numbers stay 2.5 apart for every z, so sectors differ in direction and
          // not in width.
          auto s = std::make_shared<Sector>("s", -1.0 + 0.1 * z, 1.5 + 0.1 * z, 2.5);
          // Set through the Sector pointer, before it is stored as a plain Zone.
          s->setOrigin(x + 2.5, y + 2.5);
          outline = s;
        }
      }
      // The cloud's heights run from -1 to 3, so about a quarter of its points lie above or below
      // these zones.
      d->setZone(std::make_shared<Zone3dBase>(outline, -0.5, 2.5), f, z);
    }
  }
  // BM_BruteForce reads this index back, so both benchmarks work on the same field.
  d->setEvaluationFieldIndex(3);
  return d;
}

// A cloud spread over 120 m x 70 m, heights -1 to 3 m, a few lost returns.
const flux::CloudXYZI& cloud() {
  // Built once from a fixed seed, so both benchmarks see the same points in each run.
  static const flux::CloudXYZI c = [] {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> x(-60, 60), y(-35, 35), z(-1, 3);
    flux::SoA<flux::CartF, flux::IntensityF> storage;
    for (int i = 0; i < kRows * kColumns; ++i) {
      // Every 50th point has no x: 2,600 of the 130,000.
      const bool lost = i % 50 == 0;
      // Braces evaluate from left to right, which fixes the order of the random draws. A lost
      // point draws no x but still draws y and z.
      flux::slice<flux::CartF>(storage)->push_back({lost ? std::nanf("") : x(rng), y(rng), z(rng)});
      flux::slice<flux::IntensityF>(storage)->push_back({1.0f});
    }
    // The dimensions must multiply to the number of points pushed above.
    return flux::CloudXYZI(std::move(storage), {flux::Dim<2, false>(kRows, kColumns), "bench", 0, 0});
  }();
  return c;
}

void BM_Detect(benchmark::State& state) {
  const auto d = makeDetector();
  // The argument is the minimum number of points, 1 or 10.
  d->setMinPoints(static_cast<int>(state.range(0)));
  const auto& c = cloud();
  for (auto _ : state) {
    auto result = d->detect(c, within3d<flux::CartF>);
    benchmark::DoNotOptimize(result.data());
  }
  // Lost points count here and in BM_BruteForce alike, which keeps the two rates comparable.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(c.size()));
}
BENCHMARK(BM_Detect)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

// Every point against every zone of the field, counting every hit.
void BM_BruteForce(benchmark::State& state) {
  const auto d = makeDetector();
  const auto field = d->getEvaluationField(d->getEvaluationFieldIndex());
  std::vector<std::shared_ptr<const Zone3dBase>> zones;
  // Gathered before the timed loop, so that only the point tests and the counting are measured.
  for (std::size_t z = 0; z < field->size(); ++z) zones.push_back(field->getZone(z));
  for (auto _ : state) {
    std::vector<int> counts(zones.size(), 0);
    for (const auto& p : cloud().column<flux::CartF>()) {
      if (std::isnan(p.x) || std::isnan(p.y)) continue;
      // No early exit: 127,400 points with an x against 128 zones make about 16.3 million tests
      // per iteration.
      for (std::size_t z = 0; z < zones.size(); ++z) counts[z] += within3d(zones[z], p) ? 1 : 0;
    }
    benchmark::DoNotOptimize(counts.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(cloud().size()));
}
BENCHMARK(BM_BruteForce)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Label and argument run opposite ways: the run with a minimum of 1 point is labelled
  // sensitivity 10, the one with 10 points sensitivity 1.
  scanora::bench::rateRatio("detection (sensitivity 10) vs brute-force scan, points/s", "BM_Detect/1", "BM_BruteForce");
  scanora::bench::rateRatio("detection (sensitivity 1) vs brute-force scan, points/s", "BM_Detect/10", "BM_BruteForce");
  scanora::bench::value("detection points/s (sensitivity 10)", "BM_Detect/1", "items_per_second", "points/s");
  scanora::bench::value("detection points/s (sensitivity 1)", "BM_Detect/10", "items_per_second", "points/s");
  return scanora::bench::runMain(argc, argv);
}
