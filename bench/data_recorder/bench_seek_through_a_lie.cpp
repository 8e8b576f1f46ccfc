// A seek that meets a lying index entry: 20 parts of 250 000 records written from the format, one entry of the
// middle part 0.5 ms off its record. The seek to that record's time finds the lie and rebuilds the part's index
// before it goes on. Its time and the process's peak memory during it, against the same seek to the same time
// with honest indexes (the lie only moved to a part the seek never reads).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "bench/common/figures.h"
#include "data_recorder/log_file_reader.h"

using namespace solvane::data_recorder;
namespace fs = boost::filesystem;

namespace {

constexpr int kParts = 20;
constexpr int kRecords = 250'000;
constexpr int kLiar = kParts / 2;
constexpr int kLyingRecord = kRecords / 2;
constexpr std::uint64_t kStartUs = 1'760'000'000'000'000ull;

std::string varint(std::uint64_t v) {
  std::string out;
  for (; v >= 0x80; v >>= 7) out += static_cast<char>((v & 0x7F) | 0x80);
  return out + static_cast<char>(v);
}
std::string field(int n, std::uint64_t v) { return varint(static_cast<std::uint64_t>(n) << 3) + varint(v); }

std::uint64_t us(int part, int k) { return kStartUs + (static_cast<std::uint64_t>(part) * kRecords + k) * 1000; }

// The series in dir; the part `liar` gets its lying entry (none when -1).
std::vector<std::string> series(const std::string& dir, int liar) {
  std::vector<std::string> paths;
  fs::create_directories(dir);
  for (int part = 0; part < kParts; ++part) {
    char name[32];
    std::snprintf(name, sizeof name, "/s.v%02d", part);
    const std::string path = dir + name;
    paths.push_back(path);
    if (fs::exists(path)) continue;
    const std::string header = varint((1 << 3) | 2) + varint(1) + "s" + field(2, 1);
    std::string bytes = varint(VREC_DATA_MAGIC) + varint(header.size()) + header;
    std::string index;
    for (int k = 0; k < kRecords; ++k) {
      const std::string data(20, static_cast<char>('a' + k % 26));
      const std::string body = field(1, us(part, k)) + field(2, data.size()) + varint((3 << 3) | 2) + varint(data.size()) + data;
      const std::uint64_t ns = us(part, k) * 1000 + (part == liar && k == kLyingRecord ? 500'000 : 0);
      const std::string entry = field(1, ns) + field(2, bytes.size());
      index += varint((1 << 3) | 2) + varint(entry.size()) + entry;
      bytes += varint(body.size()) + body;
    }
    std::ofstream(path, std::ios::binary) << bytes;
    const std::string indexHeader = field(2, index.size());
    std::snprintf(name, sizeof name, "/s.i%02d", part);
    std::ofstream(dir + name, std::ios::binary) << varint(VREC_INDEX_MAGIC) + varint(indexHeader.size()) + indexHeader + index;
  }
  return paths;
}

std::string benchDir() {
  static const std::string dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "vrec_seek_lie_XXXXXX").string();
    return std::string(::mkdtemp(tmpl.data()));
  }();
  return dir;
}

// The process's peak resident memory (kB) since the last reset.
std::uint64_t peakKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6));
  return 0;
}
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// range(0): 1 the seek meets the lie, 0 it does not.
void BM_SeekThroughALie(benchmark::State& state) {
  const bool lie = state.range(0) != 0;
  // The honest series has its lie in the first part, which this seek never reads.
  const auto paths = series(benchDir() + (lie ? "/lie" : "/honest"), lie ? kLiar : 0);
  const std::uint64_t t = us(kLiar, kLyingRecord) * 1000;
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      LogFileReader reader(paths, 1);
      reader.setIndexSaving(false);
      reader.init(true);
      resetPeak();
      state.ResumeTiming();
      reader.setTime(t);
      auto p = reader.pop();
      state.PauseTiming();
      if (!p || p->timestamp() != t) state.SkipWithError("the seek did not land");
      peak = std::max(peak, static_cast<double>(peakKb()) / 1024.0);
    }
    state.ResumeTiming();
  }
  state.counters["peak_MB"] = peak;
}
BENCHMARK(BM_SeekThroughALie)->Arg(0)->Arg(1)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  using namespace scanora::bench;
  timeRatio("seek through a lying entry of the middle of 20 parts of 250000 records, vs the same seek, honest",
            "BM_SeekThroughALie/1/iterations:3/real_time", "BM_SeekThroughALie/0/iterations:3/real_time");
  value("peak memory of the seek through a lying entry", "BM_SeekThroughALie/1/iterations:3/real_time", "peak_MB",
        "MB");
  value("peak memory of the same seek, honest", "BM_SeekThroughALie/0/iterations:3/real_time", "peak_MB", "MB");
  const int rc = runMain(argc, argv);
  boost::system::error_code ec;
  fs::remove_all(benchDir(), ec);
  return rc;
}
