// Loading a zone configuration of the Crest Span limits (663 polygons of 16 points, about 500 kB of settings
// text, and a tenth of it) into a detector, against reading the same text into a settings tree, and the time per
// zone of the large configuration against the small one (1: loading is linear in the zones); the same for zones
// that overlap (64, 128 and 663 unit circles 0.05 m apart).
#include <chrono>
#include <map>
#include <sstream>

#include <benchmark/benchmark.h>

#include "bench/common/figures.h"
#include "bench/zone_detector/zone_document.h"

using namespace solvane::filter::detection;

namespace {

using scanora::bench::Layout;

const std::string& document(int zones, Layout layout = Layout::Grid) {
  static std::map<std::pair<int, Layout>, std::string> texts;
  const auto key = std::make_pair(zones, layout);
  auto it = texts.find(key);
  if (it == texts.end()) it = texts.emplace(key, scanora::bench::zoneDocument(zones, layout)).first;
  return it->second;
}

// Milliseconds per iteration of the timed loop, as a counter.
template <typename Body>
void timed(benchmark::State& state, Body body) {
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) body();
  const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
  state.counters["ms"] = benchmark::Counter(spent.count(), benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ReadText(benchmark::State& state) {
  const std::string& text = document(int(state.range(0)));
  timed(state, [&] {
    solvane::SettingsManager settings;
    std::istringstream in(text);
    benchmark::DoNotOptimize(settings.loadStream(in, solvane::SettingsManager::JSON));
  });
  state.counters["bytes"] = double(text.size());
}

void load(benchmark::State& state, Layout layout) {
  solvane::SettingsManager settings;
  std::istringstream in(document(int(state.range(0)), layout));
  settings.loadStream(in, solvane::SettingsManager::JSON);
  timed(state, [&] {
    ZoneDetector detector(scanora::bench::crestSpanLimits());
    detector.load(settings);
    benchmark::DoNotOptimize(detector.getZone(0, 0));
  });
}

void BM_Load(benchmark::State& state) { load(state, Layout::Grid); }
void BM_LoadOverlapping(benchmark::State& state) { load(state, Layout::Overlapping); }

BENCHMARK(BM_ReadText)->Arg(66)->Arg(663)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Load)->Arg(66)->Arg(663)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadOverlapping)->Arg(64)->Arg(128)->Arg(663)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  scanora::bench::timeRatio("zone load: 663 zones (500 kB) vs reading its settings text", "BM_Load/663/real_time",
                            "BM_ReadText/663/real_time");
  scanora::bench::rateRatio("zone load: time per zone with 663 zones vs with 66 (1 = linear)", "BM_Load/66/real_time",
                            "BM_Load/663/real_time");
  scanora::bench::value("zone load: 663 polygons of 16 points", "BM_Load/663/real_time", "ms", "ms");
  scanora::bench::rateRatio("zone load, overlapping: time per zone with 128 zones vs with 64 (1 = linear)",
                            "BM_LoadOverlapping/64/real_time", "BM_LoadOverlapping/128/real_time");
  scanora::bench::rateRatio("zone load, overlapping: time per zone with 663 zones vs with 64 (1 = linear)",
                            "BM_LoadOverlapping/64/real_time", "BM_LoadOverlapping/663/real_time");
  scanora::bench::value("zone load, overlapping: 663 unit circles 0.05 m apart", "BM_LoadOverlapping/663/real_time",
                        "ms", "ms");
  return scanora::bench::runMain(argc, argv);
}
