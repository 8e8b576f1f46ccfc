// Export writers on decoded frames of the fake sensor (Fjord, 32 lasers x 1040 firings, 10 revolutions per
// second): the octree export per frame against the 100 ms frame period, and the points/s of each file writer
// (PCD, OFF, LAS, LAZ) against a raw fwrite of the same points.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/common/figures.h"
#include "platform/client/sensor_pipeline.h"
#include "platform/pcl/point_types.h"
#include "platform/pcl/xyzi_pcl_converter.h"
#include "tools/fake_sensor/fake_sensor.h"
#include "vrec_converter/vrec_converter.h"

namespace {

namespace fs = std::filesystem;
using solvane::CloudPtr;
using solvane::VrecConverter;

// At 10 revolutions per second this asks the fake sensor for 0.8 s of data, which writeFrames()
// then goes round as often as the run needs.
constexpr int kFrames = 8;

// Decoded revolutions, as the converter's pipeline hands them to its writers.
const std::vector<CloudPtr>& frames() {
  // A static local, so the decoding runs once, at the first call, and later benchmarks share the
  // same clouds. writeFrames() calls this before its timed loop.
  static const std::vector<CloudPtr> out = [] {
    scanora::fake::FakeSensorOptions o;
    o.model = "Fjord";
    o.rate = 10;
    // A fixed start time, so nothing here depends on the clock of the run.
    o.startTimeUs = 1'700'000'000'000'000ull;
    scanora::fake::FakeSensor sensor(o);
    solvane::modules::SensorPipeline pipeline("bench", false);
    solvane::modules::XYZI_PCL_Converter converter(true);
    std::vector<CloudPtr> clouds;
    // Both connections are made before the first packet goes in, so no cloud can pass before
    // someone listens.
    auto c1 = pipeline.connectXYZI([&](solvane::flux::CloudXYZI c) { converter.slot(std::move(c)); });
    auto c2 = converter.outputSignal.connect([&](CloudPtr c) { clouds.push_back(c); });
    // Nothing waits after this loop: the clouds kept are those that came out by the time the last
    // slot() call returned. Their number need not be kFrames, so users go by size().
    for (int k = 0; k < kFrames; ++k)
      for (const auto& p : sensor.revolution(static_cast<std::uint64_t>(k))) pipeline.slot(p);
    return clouds;
  }();
  return out;
}

// A scratch directory and a converter writing into it, removed with everything in it when the
// benchmark function ends.
struct Output {
  std::string dir;
  std::unique_ptr<VrecConverter> converter;
  Output() {
    // mkdtemp() replaces the X's in place, so it needs a writable array and not a string literal.
    char tmpl[] = "/tmp/bench_vrec_converter_XXXXXX";
    dir = ::mkdtemp(tmpl);
    // The temporary stream closes at the end of this statement, so the one-byte file is on disk
    // before the converter is given its path.
    std::ofstream(dir + "/bench.v00") << "x";
    converter = std::make_unique<VrecConverter>("", dir + "/bench.v00", "cloud", dir);
  }
  ~Output() {
    // The error_code overload reports a failure instead of throwing, which a destructor must not
    // do.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Runs one writer over the decoded frames, one frame per iteration; the directory, converter and
// clouds are made outside the timed loop.
template <class Write>
void writeFrames(benchmark::State& state, Write write) {
  Output out;
  const auto& f = frames();
  std::size_t i = 0;
  std::int64_t points = 0;
  for (auto _ : state) {
    // Goes round the frames: with 8 clouds, iteration 8 takes cloud 0 again. At least one cloud is
    // needed, for the modulo.
    const auto& cloud = f[i++ % f.size()];
    write(*out.converter, cloud);
    // Summed cloud by cloud, as their sizes may differ; this makes items_per_second a rate of
    // points, not of frames.
    points += static_cast<std::int64_t>(cloud->size());
  }
  state.SetItemsProcessed(points);
}

void BM_OctreeFrame(benchmark::State& state) {
  writeFrames(state, [](VrecConverter& c, const CloudPtr& cloud) {
    c.writePointCloudToOcto(cloud, 0.3, VrecConverter::DEFAULT_NORMAL_ANGLE, 0.1);
  });
}

// One revolution at 10 per second takes 100 ms; sleeping uses hardly any CPU time, so only the
// real time is of use here.
void BM_FramePeriod(benchmark::State& state) {
  for (auto _ : state) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void BM_PcdFrame(benchmark::State& state) {
  writeFrames(state, [](VrecConverter& c, const CloudPtr& cloud) { c.writePointCloudToPcd(cloud); });
}

void BM_OffFrame(benchmark::State& state) {
  writeFrames(state, [](VrecConverter& c, const CloudPtr& cloud) { c.writePointCloudToOff(cloud); });
}

// Differs from BM_LazFrame only in the last argument, so the two figures compare the same points
// at the same 0.001.
void BM_LasFrame(benchmark::State& state) {
  writeFrames(state, [](VrecConverter& c, const CloudPtr& cloud) { c.writePointCloudToLas(cloud, 0.001, false); });
}

void BM_LazFrame(benchmark::State& state) {
  writeFrames(state, [](VrecConverter& c, const CloudPtr& cloud) { c.writePointCloudToLas(cloud, 0.001, true); });
}

// The baseline: the same points' x, y, z and intensity written raw.
void BM_RawWrite(benchmark::State& state) {
  // A second directory, as writeFrames() does not hand its own to the writer.
  Output out;
  writeFrames(state, [&out](VrecConverter&, const CloudPtr& cloud) {
    std::FILE* f = std::fopen((out.dir + "/raw.bin").c_str(), "wb");
    for (const auto& p : cloud->points) {
      // Four floats make 16 bytes a point; stdio buffers these small writes.
      const float v[4] = {p.x, p.y, p.z, p.intensity};
      std::fwrite(v, sizeof v, 1, f);
    }
    // Closing flushes the buffer, so that cost falls inside the timed iteration.
    std::fclose(f);
  });
}

}  // namespace

// UseRealTime() adds "/real_time" to the benchmark's name. The figures in main() look their runs
// up by that full name, so both must change together.
BENCHMARK(BM_OctreeFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FramePeriod)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PcdFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OffFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LasFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LazFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  scanora::bench::timeRatio("octree export per frame vs the 100 ms frame period", "BM_OctreeFrame/real_time",
                            "BM_FramePeriod/real_time");
  scanora::bench::rateRatio("PCD export points/s vs raw fwrite of the points", "BM_PcdFrame/real_time",
                            "BM_RawWrite/real_time");
  scanora::bench::rateRatio("OFF export points/s vs raw fwrite of the points", "BM_OffFrame/real_time",
                            "BM_RawWrite/real_time");
  scanora::bench::rateRatio("LAS export points/s vs raw fwrite of the points", "BM_LasFrame/real_time",
                            "BM_RawWrite/real_time");
  scanora::bench::rateRatio("LAZ export points/s vs raw fwrite of the points", "BM_LazFrame/real_time",
                            "BM_RawWrite/real_time");
  // The counter items_per_second comes from SetItemsProcessed() in writeFrames().
  scanora::bench::value("octree export points/s", "BM_OctreeFrame/real_time", "items_per_second", "points/s");
  scanora::bench::value("PCD export points/s", "BM_PcdFrame/real_time", "items_per_second", "points/s");
  scanora::bench::value("OFF export points/s", "BM_OffFrame/real_time", "items_per_second", "points/s");
  scanora::bench::value("LAS export points/s", "BM_LasFrame/real_time", "items_per_second", "points/s");
  scanora::bench::value("LAZ export points/s", "BM_LazFrame/real_time", "items_per_second", "points/s");
  return scanora::bench::runMain(argc, argv);
}
