// Reading a gzip part on after a damaged member: the look for the next member that inflates whole, when the
// bytes after the damage hold 256 gzip headers nested in one stored block, all running into one 16 MB run of
// compressed zeros with a wrong check sum (a crafted part of 26 kB). Its time against the same part with the
// damaged member alone.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <zlib.h>

#include <fstream>
#include <string>

#include <boost/filesystem.hpp>

#include "bench/common/figures.h"
#include "data_recorder/log_file_reader.h"

using namespace solvane::data_recorder;
namespace fs = boost::filesystem;

namespace {

constexpr int kRecords = 40;
constexpr int kDamaged = 10;
constexpr std::size_t kNested = 256;
constexpr std::size_t kZeros = std::size_t{16} << 20;

std::string varint(std::uint64_t v) {
  std::string out;
  for (; v >= 0x80; v >>= 7) out += static_cast<char>((v & 0x7F) | 0x80);
  return out + static_cast<char>(v);
}
std::string field(int n, std::uint64_t v) { return varint(static_cast<std::uint64_t>(n) << 3) + varint(v); }

std::string deflated(const std::string& bytes, int windowBits) {
  z_stream zs{};
  deflateInit2(&zs, 9, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, static_cast<uLong>(bytes.size())) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  zs.avail_in = static_cast<uInt>(bytes.size());
  zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(out.size() - zs.avail_out);
  deflateEnd(&zs);
  return out;
}

// Gzip headers 15 bytes apart, each followed by a stored block reaching to one common end, then compressed
// zeros every one of them runs on into, then a trailer none of them matches.
std::string nestedMembers() {
  std::string out;
  const std::size_t end = 15 * kNested;
  for (std::size_t k = 0; k < kNested; ++k) {
    out += std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
    const auto len = static_cast<std::uint16_t>(end - 15 * (k + 1));
    out += '\0';
    out += static_cast<char>(len & 0xff);
    out += static_cast<char>(len >> 8);
    out += static_cast<char>(~len & 0xff);
    out += static_cast<char>((~len >> 8) & 0xff);
  }
  return out + deflated(std::string(kZeros, '\0'), -15) + std::string(8, '\x55');
}

std::string part(const std::string& dir, bool nested) {
  const std::string path = dir + (nested ? "/nested.v00" : "/plain.v00");
  if (fs::exists(path)) return path;
  const std::string header = varint((1 << 3) | 2) + varint(1) + "s" + field(2, 1) + field(3, 1);
  std::string bytes = varint(VREC_DATA_MAGIC) + varint(header.size()) + header;
  for (int k = 0; k < kRecords; ++k) {
    const std::string data(200, static_cast<char>('a' + k % 26));
    const std::string body = field(1, 1'000'000'000 + 1000 * k) + field(2, data.size()) + varint((3 << 3) | 2) +
                             varint(data.size()) + data;
    std::string member = deflated(varint(body.size()) + body, 15 + 16);
    if (k == kDamaged) {
      member[2] = 9;  // an unknown compression method
      if (nested) member += nestedMembers();
    }
    bytes += member;
  }
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

std::string benchDir() {
  static const std::string dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "vrec_nested_XXXXXX").string();
    return std::string(::mkdtemp(tmpl.data()));
  }();
  return dir;
}

// range(0): 1 the nested members follow the damaged one, 0 they do not.
void BM_ReadOnAfterADamagedMember(benchmark::State& state) {
  const std::string path = part(benchDir(), state.range(0) != 0);
  for (auto _ : state) {
    LogFileReader reader(path, 1);
    reader.init(false);
    int read = 0;
    while (reader.pop()) ++read;
    if (read != kRecords - 1) state.SkipWithError("not every readable record was read");
  }
}
BENCHMARK(BM_ReadOnAfterADamagedMember)->Arg(0)->Arg(1)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  using namespace scanora::bench;
  timeRatio("read of a gzip part with 256 nested members after a damaged one, vs the damaged member alone",
            "BM_ReadOnAfterADamagedMember/1/iterations:3/real_time",
            "BM_ReadOnAfterADamagedMember/0/iterations:3/real_time");
  const int rc = runMain(argc, argv);
  boost::system::error_code ec;
  fs::remove_all(benchDir(), ec);
  return rc;
}
