// LAS/LAZ export: the LAS writer against a raw fwrite of the same 28-byte records, the LAZ encoder's rate and
// its file size as a fraction of LAS. One file per frame, as the converter writes them, from frames of the
// fake sensor's room: 32 lasers (+15 to -25 degrees) x 1040 firings at 10 Hz, organised ring by ring, ranges
// in millimetres, float coordinates quantised at the export's default millimetre precision, the scene's
// intensities and one GPS time per frame. A second set adds range noise (1 cm) and intensity noise.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/common/figures.h"
#include "tools/fake_sensor/scene.h"
#include "vrec_converter/las/las_writer.h"
#include "vrec_converter/las/point_record.h"

namespace las = solvane::las;
namespace fs = std::filesystem;

namespace {

// One frame is 32 * 1040 = 33,280 points, and ten frames at 10 Hz cover one second of the scene.
constexpr unsigned kLasers = 32, kFirings = 1040, kFrames = 10;
constexpr double kRate = 10.0;
const double kScale = double(0.001f);  // "millimeter", widened from single precision as the export page does

// The directory is made on the first call and the same path is returned afterwards. mkdtemp
// overwrites the X's in place, hence the writable local string.
std::string benchDir() {
  static const std::string dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "las_bench_XXXXXX").string();
    return std::string(::mkdtemp(tmpl.data()));
  }();
  return dir;
}

using Frame = std::vector<las::LasRecord>;

std::vector<Frame> makeFrames(bool noisy) {
  constexpr double kPi = 3.14159265358979323846;
  // The fixed seed repeats the same noise sequence on every run, so size figures stay comparable.
  // Clean frames draw nothing from it.
  std::mt19937 rng(11);
  std::normal_distribution<double> rangeNoise(0.0, 0.01), intensityNoise(1.0, 0.1);
  std::vector<Frame> frames;
  for (unsigned k = 0; k < kFrames; ++k) {
    const double t = double(k) / kRate;
    const double gps = 1.7e9 - 315964782.0 - 1e9 + t;
    Frame frame;
    frame.reserve(kLasers * kFirings);
    for (unsigned l = 0; l < kLasers; ++l) {  // row after row: point l * firings + f
      // Dividing by kLasers - 1 puts both ends on the grid: l = 0 gives 15 degrees and l = 31
      // gives 15 - 40 = -25.
      const double el = (15.0 - 40.0 * l / (kLasers - 1)) * kPi / 180.0;
      for (unsigned f = 0; f < kFirings; ++f) {
        // Dividing by kFirings, not kFirings - 1, stops one step short of the full turn, so the
        // last firing does not repeat the first.
        const double az = 2 * kPi * f / kFirings;
        const std::array<double, 3> d = {std::cos(el) * std::cos(az), std::cos(el) * std::sin(az), std::sin(el)};
        const auto hit = scanora::fake::Scene::pick(scanora::fake::Scene::cast(d, t), 1);
        double range = hit.range + (noisy ? rangeNoise(rng) : 0.0);
        // Noise is added before this rounding, so noisy ranges are whole millimetres too: 5.12345
        // becomes 5.123.
        range = std::round(range * 1000.0) / 1000.0;  // millimetre ranges on the wire
        // The noise is a factor around 1. Clamping it at zero keeps a rare negative draw from
        // reaching the unsigned conversion below, which also caps the value at 255 and drops its
        // fraction.
        double intensity = hit.intensity * (noisy ? std::max(0.0, intensityNoise(rng)) : 1.0);
        las::LasRecord r;
        // The scale used here must equal the header scale set in BM_Writer, since the stored
        // integers only give back coordinates when multiplied by it.
        r.x = las::quantize(double(float(range * d[0])), kScale);
        r.y = las::quantize(double(float(range * d[1])), kScale);
        r.z = las::quantize(double(float(range * d[2])), kScale);
        r.intensity = uint16_t(std::min(intensity, 255.0));
        r.gpsTime = gps;
        frame.push_back(r);
      }
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

const std::vector<Frame>& frames(bool noisy) {
  // The first call builds both sets, whichever one is asked for. Callers fetch their frames before
  // the timed loop, which keeps ray casting out of the measurements.
  static const std::vector<Frame> clean = makeFrames(false), withNoise = makeFrames(true);
  return noisy ? withNoise : clean;
}

// The same records as raw 28-byte blocks, for the baseline.
const std::vector<std::vector<std::array<uint8_t, 28>>>& rawFrames() {
  // Records are serialised once in advance, so the baseline times file output alone and not the
  // packing of fields.
  static const auto raw = [] {
    std::vector<std::vector<std::array<uint8_t, 28>>> out;
    for (const auto& frame : frames(false)) {
      std::vector<std::array<uint8_t, 28>> blocks;
      for (const auto& r : frame) {
        las::PointRecord p;
        p.x = r.x, p.y = r.y, p.z = r.z, p.intensity = r.intensity;
        // The shift binds tighter than the OR, so the return number sits in the low three bits
        // with the count above it: 1 of 1 gives 1 | 8 = 9.
        p.flags = uint8_t(r.returnNumber | r.numberOfReturns << 3);
        // Copies the bit pattern of the double; an assignment would convert the number to an
        // integer instead.
        std::memcpy(&p.gpsTimeBits, &r.gpsTime, 8);
        blocks.emplace_back();
        p.store(blocks.back().data());
      }
      out.push_back(std::move(blocks));
    }
    return out;
  }();
  return raw;
}

std::size_t pointsPerFrame() { return std::size_t(kLasers) * kFirings; }

void BM_RawFwrite(benchmark::State& state) {
  const auto& raw = rawFrames();
  const std::string path = benchDir() + "/raw.bin";
  std::size_t i = 0;
  for (auto _ : state) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // The zero bytes stand in for a 227-byte header, so the baseline writes 227 + 28 * 33,280 =
    // 932,067 bytes per file.
    uint8_t header[227] = {};
    std::fwrite(header, 1, sizeof header, f);
    // One fwrite per record mirrors the writer's one call per point. The index cycles through the
    // ten frames, and closing the file inside the loop puts the flush of buffered data in the
    // timing.
    for (const auto& block : raw[i++ % kFrames]) std::fwrite(block.data(), 1, block.size(), f);
    std::fclose(f);
  }
  state.SetItemsProcessed(int64_t(state.iterations() * pointsPerFrame()));
}
BENCHMARK(BM_RawFwrite)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Writer(benchmark::State& state) {
  const auto format = state.range(0) ? las::LasWriter::Format::Laz : las::LasWriter::Format::Las;
  const bool noisy = state.range(1) != 0;
  const auto& data = frames(noisy);
  const std::string path = benchDir() + (format == las::LasWriter::Format::Laz ? "/f.laz" : "/f.las");
  las::LasHeaderFields header;
  header.scale = kScale;
  std::size_t i = 0;
  double bytes = 0;
  for (auto _ : state) {
    las::LasWriter writer(path, header, format);
    for (const auto& r : data[i++ % kFrames]) writer.write(r);
    // The file must be closed before its size is read, or buffered output could be missing from
    // the count. Closing is timed; the size query is not.
    writer.close();
    state.PauseTiming();
    bytes += double(fs::file_size(path));
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations() * pointsPerFrame()));
  const double lasBytes = 227.0 + 28.0 * double(pointsPerFrame());
  // The mean file size over all iterations, divided by the computed size of an uncompressed file:
  // 0.25 would mean a quarter of 932,067 bytes.
  state.counters["size_fraction"] = bytes / double(state.iterations()) / lasBytes;
}
BENCHMARK(BM_Writer)
    ->ArgNames({"laz", "noisy"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  using namespace scanora::bench;
  // These strings must match the registered names exactly, including the argument names from
  // ArgNames and the suffix that UseRealTime adds.
  rateRatio("LAS writer vs raw fwrite of the same 28-byte records (points/s)", "BM_Writer/laz:0/noisy:0/real_time",
            "BM_RawFwrite/real_time");
  value("LAS writer rate", "BM_Writer/laz:0/noisy:0/real_time", "items_per_second", "points/s");
  value("raw fwrite rate", "BM_RawFwrite/real_time", "items_per_second", "points/s");
  rateRatio("LAZ writer vs raw fwrite of LAS records (points/s)", "BM_Writer/laz:1/noisy:0/real_time",
            "BM_RawFwrite/real_time");
  value("LAZ writer rate, fake-sensor room", "BM_Writer/laz:1/noisy:0/real_time", "items_per_second", "points/s");
  value("LAZ writer rate, room with range and intensity noise", "BM_Writer/laz:1/noisy:1/real_time",
        "items_per_second", "points/s");
  value("LAZ size / LAS size, fake-sensor room", "BM_Writer/laz:1/noisy:0/real_time", "size_fraction", "");
  value("LAZ size / LAS size, room with range and intensity noise", "BM_Writer/laz:1/noisy:1/real_time",
        "size_fraction", "");
  const int rc = runMain(argc, argv);
  std::error_code ec;
  // Runs after the benchmarks have finished with their files. The error_code overload reports a
  // failed removal without throwing, so the exit code stays that of the run.
  fs::remove_all(benchDir(), ec);
  return rc;
}
