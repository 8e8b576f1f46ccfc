// Reading gzip parts on after damaged members, when the bytes after the damage are crafted so that every gzip
// header in them inflates a long way before it fails: headers nested in one stored block running on through
// empty stored blocks (which inflate to nothing) or compressed zeros. Opening (as the player does: indexed) and
// reading each crafted part against the same records undamaged.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>

#include <boost/filesystem.hpp>

#include "bench/common/figures.h"
#include "data_recorder/log_file_reader.h"
#include "data_recorder/part_record_stream_probe.h"
#include "data_recorder/tests/hand_made_parts.h"
#include "data_recorder/tests/test_util.h"

using namespace solvane::data_recorder;
namespace fs = boost::filesystem;

namespace {

struct Shape {
  const char* name;
  std::size_t records, every, nested;
  std::size_t emptyBlockBytes, zeroBytes;  // what the nested headers run on into
};
// 0: undamaged; 1: one damaged member, 4000 nested headers, 1 MB of empty stored blocks (1.55 MB); 2: the same
// with 4 MB (4.7 MB); 3: 64 damaged members, each with 256 nested headers and 256 kB of compressed zeros
// (730 kB); 4: 40 records, one damaged member, 256 nested headers and 16 MB of compressed zeros (26 kB).
const Shape kShapes[] = {
    {"undamaged", 2000, 1'000'000, 0, 0, 0},       {"empty1M", 2000, 1000, 4000, 1 << 20, 0},
    {"empty4M", 2000, 1000, 4000, 4 << 20, 0},     {"zeros64", 2000, 31, 256, 0, 256 << 10},
    {"zeros16M", 40, 10, 256, 0, 16 << 20},
};

std::string benchDir() {
  static const std::string dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "vrec_nested_XXXXXX").string();
    return std::string(::mkdtemp(tmpl.data()));
  }();
  return dir;
}

std::string part(const Shape& s, std::size_t* kept) {
  const std::string path = benchDir() + "/" + s.name + ".v00";
  const vrec_test::HandPart records(s.records, true);
  std::vector<std::string> data;
  const std::string tail = s.emptyBlockBytes ? vrec_test::emptyStoredBlocks(s.emptyBlockBytes)
                                             : vrec_test::rawDeflate(std::string(s.zeroBytes, '\0'));
  const std::string bytes = vrec_test::craftedGzipPart(records, s.every, vrec_test::nestedGzipHeaders(s.nested, tail), &data);
  if (!fs::exists(path)) vrec_test::writeFile(path, bytes);
  *kept = data.size();
  return path;
}

// range(0): the shape. No index file is left beside the part between iterations.
void BM_OpenAndRead(benchmark::State& state) {
  const Shape& s = kShapes[state.range(0)];
  std::size_t kept = 0;
  const std::string path = part(s, &kept);
  const std::string index = benchDir() + "/" + s.name + ".i00";
  std::size_t least = kept;
  const std::uint64_t examinedBefore = solvane::data_recorder::partBytesExamined();
  for (auto _ : state) {
    boost::system::error_code ec;
    fs::remove(index, ec);
    LogFileReader reader(path, 1);
    reader.init(true);
    std::size_t read = 0;
    while (reader.pop()) ++read;
    least = std::min(least, read);
  }
  state.counters["bytes"] = static_cast<double>(fs::file_size(path));
  state.counters["records_read"] = static_cast<double>(least);
  state.counters["records_kept"] = static_cast<double>(kept);
  // The work an open and read took, apart from the machine's load: part bytes fed to inflate, what they inflated
  // to and bytes looked through for a header, per byte of the part.
  state.counters["work_per_byte"] =
      static_cast<double>(solvane::data_recorder::partBytesExamined() - examinedBefore) /
      static_cast<double>(state.iterations()) / static_cast<double>(fs::file_size(path));
}
BENCHMARK(BM_OpenAndRead)->DenseRange(0, 4)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  using namespace scanora::bench;
  const char* labels[] = {"", "1.55 MB crafted part (4000 nested headers, 1 MB of empty stored blocks) vs the undamaged part",
                          "4.7 MB crafted part (4 MB of empty stored blocks) vs the undamaged part",
                          "64 damaged members with nested headers and compressed zeros vs the undamaged part",
                          "40 records, 256 nested headers and 16 MB of compressed zeros vs the undamaged part"};
  for (int k = 1; k <= 4; ++k)
    timeRatio(labels[k], "BM_OpenAndRead/" + std::to_string(k) + "/iterations:3/real_time",
              "BM_OpenAndRead/0/iterations:3/real_time");
  const int rc = runMain(argc, argv);
  boost::system::error_code ec;
  fs::remove_all(benchDir(), ec);
  return rc;
}
