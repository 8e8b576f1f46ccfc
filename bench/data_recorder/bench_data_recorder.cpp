// Recorded data: writer throughput against a raw sequential write, log() latency across roll-overs,
// index build rate against a raw read, seek latency to the end of a 300-second part, reading a 100 MB part
// whole and with bursts of damage against a raw read, reading a 3.7 MB part past a damaged length whose every
// later entry names a damaged record against the same part undamaged, reading gzip parts of records from 256 KiB
// to 16 MiB against inflating them, reading records of the writer's largest packet, what a played recording of
// long records keeps in memory, replay timing error.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <vector>

#include <boost/filesystem.hpp>

#include "bench/common/figures.h"
#include "data_recorder/index_file.h"
#include "data_recorder/log_file_reader.h"
#include "data_recorder/log_file_writer.h"
#include "data_recorder/raw_data_player.h"

using namespace solvane::data_recorder;
namespace fs = boost::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

constexpr std::size_t kPacketSize = 1206;
constexpr std::uint64_t kStart = 1'760'000'000'000'000'000ull;

std::string benchDir() {
  static const std::string dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "vrec_bench_XXXXXX").string();
    return std::string(::mkdtemp(tmpl.data()));
  }();
  return dir;
}

// Sensor-like packets: small values, somewhat compressible.
const std::vector<LogFileWriter::Packet>& packets(std::size_t count, std::uint64_t stepNs) {
  static std::map<std::pair<std::size_t, std::uint64_t>, std::vector<LogFileWriter::Packet>> cache;
  auto& v = cache[{count, stepNs}];
  if (v.empty()) {
    std::mt19937 rng(42);
    for (std::size_t i = 0; i < count; ++i) {
      std::vector<char> data(kPacketSize);
      for (auto& c : data) c = static_cast<char>(rng() % 32);
      v.push_back({kStart + i * stepNs, std::move(data)});
    }
  }
  return v;
}

std::uint64_t bytesOf(const std::vector<LogFileWriter::Packet>& p) { return p.size() * kPacketSize; }

void BM_RawSequentialWrite(benchmark::State& state) {
  const auto& p = packets(20000, 1'000'000);
  const std::string path = benchDir() + "/raw.bin";
  for (auto _ : state) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const auto& x : p) out.write(x.second.data(), static_cast<std::streamsize>(x.second.size()));
    out.close();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytesOf(p)));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * p.size()));
}
BENCHMARK(BM_RawSequentialWrite)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Writer(benchmark::State& state) {
  const auto compression = static_cast<ECompressionType>(state.range(0));
  const auto& p = packets(20000, 1'000'000);
  for (auto _ : state) {
    LogFileWriter writer(benchDir(), "w", compression, 1, SENSOR_TYPE_OTHER, true);
    writer.setBufferTime(~0ull / 2);  // keep every packet: the queue is not bounded by count
    for (const auto& x : p) writer.log(x);
    writer.stop();
  }  // the destructor waits until every record and the index are on disk
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytesOf(p)));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * p.size()));
}
BENCHMARK(BM_Writer)->Arg(NO_COMPRESSION)->Arg(GZIP_COMPRESSION)->UseRealTime()->Unit(benchmark::kMillisecond);

// Latency of log() while the writer thread rolls over to a new part every 2000 packets.
void BM_LogLatencyAcrossRollover(benchmark::State& state) {
  const auto& p = packets(20000, 1'000'000);
  std::vector<double> us;
  for (auto _ : state) {
    LogFileWriter writer(benchDir(), "lat", static_cast<ECompressionType>(state.range(0)), 1, SENSOR_TYPE_OTHER, true);
    writer.setBufferTime(~0ull / 2);
    std::int32_t part = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
      if (i % 2000 == 0) writer.setNextRollover(part++, p[i].first);
      const auto t0 = Steady::now();
      writer.log(p[i]);
      us.push_back(std::chrono::duration<double, std::micro>(Steady::now() - t0).count());
    }
  }
  std::sort(us.begin(), us.end());
  state.counters["p99_us"] = us[us.size() * 99 / 100];
  state.counters["max_us"] = us.back();
}
BENCHMARK(BM_LogLatencyAcrossRollover)->Arg(NO_COMPRESSION)->Arg(GZIP_COMPRESSION)->UseRealTime()->Unit(benchmark::kMillisecond);

// A 300-second part at 100 packets/s, written once per encoding.
std::string part300(ECompressionType compression) {
  const std::string dir = benchDir() + (compression == GZIP_COMPRESSION ? "/gz" : "/none");
  const std::string path = dir + "/p.v00";
  if (!fs::exists(path)) {
    fs::create_directories(dir);
    LogFileWriter writer(dir, "p", compression, 1, SENSOR_TYPE_OTHER, true);
    writer.setBufferTime(~0ull / 2);
    for (const auto& x : packets(30000, 10'000'000)) writer.log(x);
  }
  return path;
}

void BM_RawSequentialRead(benchmark::State& state) {
  const std::string path = part300(static_cast<ECompressionType>(state.range(0)));
  std::vector<char> buf(1 << 20);
  std::uint64_t size = 0;
  for (auto _ : state) {
    std::ifstream in(path, std::ios::binary);
    size = 0;
    while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) size += in.gcount();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_RawSequentialRead)->Arg(NO_COMPRESSION)->Arg(GZIP_COMPRESSION)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_IndexBuild(benchmark::State& state) {
  const std::string path = part300(static_cast<ECompressionType>(state.range(0)));
  const std::string index = IndexFileWriter::vrecPathToIndexPath(path);
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(index);
    state.ResumeTiming();
    LogFileReader reader(path, 1);
    reader.init(true);
    benchmark::DoNotOptimize(reader.getLastTimestamp());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(path)));
}
BENCHMARK(BM_IndexBuild)->Arg(NO_COMPRESSION)->Arg(GZIP_COMPRESSION)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SeekToEnd(benchmark::State& state) {
  const std::string path = part300(static_cast<ECompressionType>(state.range(0)));
  LogFileReader reader(path, 1);
  reader.init(true);
  const std::uint64_t last = reader.getLastTimestamp();
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = Steady::now();
    reader.setTime(last);
    auto p = reader.pop();
    benchmark::DoNotOptimize(p);
    ms.push_back(std::chrono::duration<double, std::milli>(Steady::now() - t0).count());
    state.PauseTiming();
    reader.reset();
    state.ResumeTiming();
  }
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
}
BENCHMARK(BM_SeekToEnd)->Arg(NO_COMPRESSION)->Arg(GZIP_COMPRESSION)->UseRealTime()->Unit(benchmark::kMillisecond);

// A 100 MB uncompressed part with the writer's index; damaged: at five places evenly spread, two adjacent
// records with a bad byte in their bodies, and a zeroed 4 KiB block (the index is kept as written).
std::string part100MB(bool damaged) {
  const std::string dir = benchDir() + (damaged ? "/100damaged" : "/100");
  const std::string path = dir + "/p.v00";
  if (fs::exists(path)) return path;
  fs::create_directories(dir);
  {
    LogFileWriter writer(dir, "p", NO_COMPRESSION, 1, SENSOR_TYPE_OTHER, true);
    writer.setBufferTime(~0ull / 2);
    for (const auto& x : packets(84000, 1'000'000)) writer.log(x);
  }
  if (!damaged) return path;
  TimestampOffsetMap index;
  IndexFileReader().readIndices(IndexFileWriter::vrecPathToIndexPath(path), index, 0);
  std::vector<std::uint64_t> offsets;
  for (const auto& [t, where] : index) offsets.push_back(where.offset);
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  for (std::size_t k = 1; k <= 5; ++k) {
    const std::size_t at = offsets.size() * k / 6;
    for (const std::size_t r : {at, at + 1}) {
      f.seekp(static_cast<std::streamoff>(offsets[r] + 2));  // the body's first tag (after a 2-byte length)
      f.put('\x07');                                        // names no wire type: the record cannot parse
    }
    const std::vector<char> zeros(4096, 0);
    f.seekp(static_cast<std::streamoff>(offsets[at + 100]));
    f.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
  }
  return path;
}

// Reads every packet of the 100 MB part (index loaded, as playback does).
void BM_ReadPart100MB(benchmark::State& state) {
  const std::string path = part100MB(state.range(0) != 0);
  std::uint64_t n = 0;
  for (auto _ : state) {
    LogFileReader reader(path, 1);
    reader.init(true);
    n = 0;
    while (reader.pop()) ++n;
  }
  state.counters["packets"] = static_cast<double>(n);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(path)));
}
BENCHMARK(BM_ReadPart100MB)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RawRead100MB(benchmark::State& state) {
  const std::string path = part100MB(false);
  std::vector<char> buf(1 << 20);
  std::uint64_t size = 0;
  for (auto _ : state) {
    std::ifstream in(path, std::ios::binary);
    size = 0;
    while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) size += in.gcount();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_RawRead100MB)->UseRealTime()->Unit(benchmark::kMillisecond);

// A 3.7 MB part written from the format: a 200-byte record, 20 000 11-byte records, 16 000 200-byte records,
// every record indexed. Damaged: the first record's length is destroyed and each 11-byte record announces
// 1 GiB, so reading resumes at the index and tries every entry after the damage.
std::string varint(std::uint64_t v) {
  std::string out;
  for (; v >= 0x80; v >>= 7) out += static_cast<char>((v & 0x7F) | 0x80);
  return out + static_cast<char>(v);
}
std::string part37MB(bool damaged) {
  const std::string dir = benchDir() + (damaged ? "/37damaged" : "/37");
  const std::string path = dir + "/p.v00";
  if (fs::exists(path)) return path;
  fs::create_directories(dir);
  const auto field = [](int n, std::uint64_t v) { return varint(static_cast<std::uint64_t>(n) << 3) + varint(v); };
  const auto record = [&](std::uint64_t us, const std::string& data) {
    const std::string body = field(1, us) + field(2, data.size()) + varint((3 << 3) | 2) + varint(data.size()) + data;
    return varint(body.size()) + body;
  };
  const std::string header = varint((1 << 3) | 2) + varint(1) + "p" + field(2, 1);
  std::string bytes = varint(VREC_DATA_MAGIC) + varint(header.size()) + header;
  std::string index;
  std::uint64_t us = 1'000'000'000;  // a 5-byte varint
  const auto add = [&](const std::string& r) {
    const std::string entry = field(1, us * 1000) + field(2, bytes.size());
    index += varint((1 << 3) | 2) + varint(entry.size()) + entry;
    bytes += r;
    us += 100;
  };
  std::string first = record(us, std::string(200, 'f'));
  if (damaged) first.replace(0, 5, std::string("\xff\xff\xff\xff\x0f", 5));
  add(first);
  for (int k = 0; k < 20000; ++k) {
    std::string r = record(us, "");  // 11 bytes
    if (damaged) r = varint(1u << 30) + r.substr(5);
    add(r);
  }
  for (int k = 0; k < 16000; ++k) add(record(us, std::string(200, static_cast<char>('a' + k % 26))));
  const std::string indexHeader = field(2, index.size());
  std::ofstream(path, std::ios::binary) << bytes;
  std::ofstream(IndexFileWriter::vrecPathToIndexPath(path), std::ios::binary)
      << varint(VREC_INDEX_MAGIC) + varint(indexHeader.size()) + indexHeader + index;
  return path;
}

// Opens a part as playback does (indexed), writing no index file, and reads it whole: the packets read, and the
// bytes of their data in *bytes.
std::uint64_t readWhole(const std::string& path, std::uint64_t* bytes = nullptr) {
  LogFileReader reader(path, 1);
  reader.setIndexSaving(false);
  reader.init(true);
  std::uint64_t n = 0;
  if (bytes) *bytes = 0;
  for (auto p = reader.pop(); p; p = reader.pop(), ++n)
    if (bytes) *bytes += p->data().size();
  return n;
}

// Opens the 3.7 MB part as playback does and reads it whole.
void BM_ReadPart37MB(benchmark::State& state) {
  const std::string path = part37MB(state.range(0) != 0);
  std::uint64_t n = 0;
  for (auto _ : state) n = readWhole(path);
  state.counters["packets"] = static_cast<double>(n);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(path)));
}
BENCHMARK(BM_ReadPart37MB)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// 64 MiB gzip parts of random records (deflate stores what does not compress) of 256 KiB, 1, 4 and 16 MiB, written
// by the writer at level 1 without their index files. Kept in $VREC_BENCH_PARTS when it is set, so that another
// build of the reader is timed on the very same files.
std::string gzipPart(std::size_t recordBytes) {
  const char* kept = std::getenv("VREC_BENCH_PARTS");
  const std::string dir = (kept ? std::string(kept) : benchDir()) + "/gzip" + std::to_string(recordBytes >> 10) + "k";
  const std::string path = dir + "/g.v00";
  if (fs::exists(path)) return path;
  fs::create_directories(dir);
  {
    LogFileWriter writer(dir, "g", GZIP_COMPRESSION, 1, SENSOR_TYPE_OTHER, true);
    writer.setBufferTime(~0ull / 2);
    std::mt19937_64 rng(recordBytes);
    for (std::size_t k = 0; k < (std::size_t{64} << 20) / recordBytes; ++k) {
      std::vector<char> data(recordBytes);
      for (std::size_t at = 0; at + 8 <= data.size(); at += 8) {
        const std::uint64_t v = rng();
        std::memcpy(&data[at], &v, 8);
      }
      writer.log({kStart + k * 1'000'000, std::move(data)});
    }
  }
  fs::remove(IndexFileWriter::vrecPathToIndexPath(path));
  return path;
}

// Opens a gzip part without an index file as the player does and reads it whole. range(0): record KiB.
void BM_ReadGzipRecords(benchmark::State& state) {
  const std::string path = gzipPart(static_cast<std::size_t>(state.range(0)) << 10);
  std::uint64_t bytes = 0;
  for (auto _ : state) readWhole(path, &bytes);
  // Real time per iteration (ms) per MiB of records: the rate of a thousandth of the MiB read, inverted.
  state.counters["ms_per_MiB"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * 1e-3 * static_cast<double>(bytes) / static_cast<double>(1 << 20),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ReadGzipRecords)->Arg(256)->Arg(1024)->Arg(4096)->Arg(16384)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same parts' members inflated one after another into a 64 KiB buffer.
void BM_InflateGzipRecords(benchmark::State& state) {
  const std::string path = gzipPart(static_cast<std::size_t>(state.range(0)) << 10);
  std::vector<char> in(1 << 16), out(1 << 16);
  for (auto _ : state) {
    std::ifstream file(path, std::ios::binary);
    // The header: magic, its length, the header itself.
    std::uint64_t length = 0;
    for (int varint = 0; varint < 2; ++varint) {
      length = 0;
      for (int shift = 0;; shift += 7) {
        const int c = file.get();
        length |= static_cast<std::uint64_t>(c & 0x7f) << shift;
        if (!(c & 0x80)) break;
      }
    }
    file.seekg(static_cast<std::streamoff>(length), std::ios::cur);
    z_stream zs{};
    inflateInit2(&zs, 15 + 32);
    std::uint64_t inflated = 0;
    while (file.read(in.data(), static_cast<std::streamsize>(in.size())) || file.gcount() > 0) {
      zs.next_in = reinterpret_cast<Bytef*>(in.data());
      zs.avail_in = static_cast<uInt>(file.gcount());
      while (zs.avail_in > 0) {
        zs.next_out = reinterpret_cast<Bytef*>(out.data());
        zs.avail_out = static_cast<uInt>(out.size());
        const int rc = inflate(&zs, Z_NO_FLUSH);
        inflated += out.size() - zs.avail_out;
        if (rc == Z_STREAM_END) inflateReset(&zs);
        else if (rc != Z_OK) break;
      }
    }
    inflateEnd(&zs);
    benchmark::DoNotOptimize(inflated);
  }
}
BENCHMARK(BM_InflateGzipRecords)->Arg(256)->Arg(1024)->Arg(4096)->Arg(16384)->UseRealTime()->Unit(benchmark::kMillisecond);

// A gzip part written by the writer at level 1: ten short records, then `longOnes` records of `longBytes` bytes
// (a name, then zeros: a sensor seeing open sky). Kept in $VREC_BENCH_PARTS when it is set, as gzipPart().
std::string longRecordsPart(const std::string& name, std::size_t longBytes, std::size_t longOnes) {
  const char* kept = std::getenv("VREC_BENCH_PARTS");
  const std::string dir = (kept ? std::string(kept) : benchDir()) + "/long_" + std::to_string(longBytes >> 20) + "MiB_x" +
                          std::to_string(longOnes);
  const std::string path = dir + "/" + name + ".v00";
  if (fs::exists(path)) return path;
  fs::create_directories(dir);
  {
    LogFileWriter writer(dir, name, GZIP_COMPRESSION, 1, SENSOR_TYPE_OTHER, true);
    writer.setBufferTime(~0ull / 2);
    std::uint64_t k = 0;
    for (; k < 10; ++k) writer.log({kStart + k * 1'000'000, std::vector<char>(kPacketSize, static_cast<char>('a' + k))});
    for (std::size_t n = 0; n < longOnes; ++n, ++k) {
      std::vector<char> data(longBytes, 0);
      std::memcpy(data.data(), "long", 4);
      writer.log({kStart + k * 1'000'000, std::move(data)});
    }
  }
  fs::remove(IndexFileWriter::vrecPathToIndexPath(path));
  return path;
}

// The largest packet the writer takes (the format's largest record less its fields).
constexpr std::size_t kLargestPacket = 1'073'741'801;

// Opens a part of ten short records and range(0) records of the writer's largest packet (zeros) as the player
// does, without an index, and reads it whole; the best of three reads.
void BM_ReadLargestRecords(benchmark::State& state) {
  const std::string path = longRecordsPart("g", kLargestPacket, static_cast<std::size_t>(state.range(0)));
  std::uint64_t bytes = 0;
  double best = 1e300;
  for (auto _ : state) {
    const auto start = Steady::now();
    readWhole(path, &bytes);
    best = std::min(best, std::chrono::duration<double, std::milli>(Steady::now() - start).count());
  }
  state.counters["MiB"] = static_cast<double>(bytes) / static_cast<double>(1 << 20);
  state.counters["best_ms"] = best;
}
BENCHMARK(BM_ReadLargestRecords)->Arg(1)->Arg(2)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// What a loaded recording keeps once the player has played it: range(0) sensors whose series end on a record of
// range(1) MiB of zeros, loaded, played to the end and left loaded. Bytes malloc holds in use and the process's
// resident bytes, more than before the load.
std::size_t residentBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
  return 0;
}
void BM_KeptAfterPlay(benchmark::State& state) {
  const auto sensors = static_cast<std::size_t>(state.range(0));
  const std::size_t longBytes = static_cast<std::size_t>(state.range(1)) << 20;
  std::string dir;
  for (std::size_t s = 0; s < sensors; ++s)
    dir = fs::path(longRecordsPart("s" + std::to_string(s), longBytes, 1)).parent_path().string();
  double inUse = 0, resident = 0;
  std::atomic<std::size_t> played{0};
  for (auto _ : state) {
    ::malloc_trim(0);
    const auto before = static_cast<double>(::mallinfo2().uordblks);
    const auto residentBefore = static_cast<double>(residentBytes());
    RawDataPlayer player;
    std::vector<solvane::flux::Connection> connections;
    for (std::size_t s = 0; s < sensors; ++s)
      connections.push_back(player.connectTimedPacket(
          "s" + std::to_string(s), [&](std::chrono::nanoseconds, const std::shared_ptr<std::vector<char>>& data) {
            if (data->size() >= longBytes) ++played;
          }));
    player.replay(dir, 1.0, false);
    player.waitForReplay();
    inUse = (static_cast<double>(::mallinfo2().uordblks) - before) / (1 << 20);
    resident = (static_cast<double>(residentBytes()) - residentBefore) / (1 << 20);
    player.stop();
  }
  state.counters["long_played"] = static_cast<double>(played.load());
  state.counters["in_use_MiB"] = inUse;
  state.counters["resident_MiB"] = resident;
}
BENCHMARK(BM_KeptAfterPlay)->Args({8, 16})->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Replays one second of packets (200/s) at the factor and measures when each packet fires against when
// it is due.
void BM_ReplayTimingError(benchmark::State& state) {
  const double factor = static_cast<double>(state.range(0));
  const std::string dir = benchDir() + "/replay";
  if (!fs::exists(dir + "/r.v00")) {
    fs::create_directories(dir);
    LogFileWriter writer(dir, "r", NO_COMPRESSION, 0, SENSOR_TYPE_OTHER, true);
    writer.setBufferTime(~0ull / 2);
    for (const auto& x : packets(200, 5'000'000)) writer.log(x);
  }
  std::vector<double> errors;
  for (auto _ : state) {
    RawDataPlayer player;
    std::mutex m;
    std::vector<std::pair<std::uint64_t, Steady::time_point>> fired;
    player.packetSignals["r"];
    auto c = player.connect([&](std::chrono::nanoseconds t) {
      std::lock_guard<std::mutex> lock(m);
      fired.emplace_back(static_cast<std::uint64_t>(t.count()), Steady::now());
    });
    player.replay(dir, factor, false);
    player.waitForReplay();
    player.stop();
    for (const auto& [t, at] : fired) {
      const double due = static_cast<double>(t - fired.front().first) / factor;
      const double actual = std::chrono::duration<double, std::nano>(at - fired.front().second).count();
      errors.push_back(std::abs(actual - due) / 1000.0);
    }
  }
  std::sort(errors.begin(), errors.end());
  double sum = 0;
  for (double e : errors) sum += e;
  state.counters["mean_us"] = sum / static_cast<double>(errors.size());
  state.counters["p99_us"] = errors[errors.size() * 99 / 100];
}
BENCHMARK(BM_ReplayTimingError)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  using namespace scanora::bench;
  rateRatio("vrec writer, no compression, vs raw sequential write (MB/s)", "BM_Writer/0/real_time",
            "BM_RawSequentialWrite/real_time", "bytes_per_second");
  rateRatio("vrec writer, gzip level 1, vs raw sequential write (MB/s)", "BM_Writer/1/real_time",
            "BM_RawSequentialWrite/real_time", "bytes_per_second");
  rateRatio("vrec writer, no compression, vs raw sequential write (packets/s)", "BM_Writer/0/real_time",
            "BM_RawSequentialWrite/real_time", "items_per_second");
  value("log() p99 latency across roll-overs, no compression", "BM_LogLatencyAcrossRollover/0/real_time", "p99_us", "us");
  value("log() p99 latency across roll-overs, gzip", "BM_LogLatencyAcrossRollover/1/real_time", "p99_us", "us");
  value("log() max latency across roll-overs, gzip", "BM_LogLatencyAcrossRollover/1/real_time", "max_us", "us");
  rateRatio("index build, no compression, vs raw read (MB/s)", "BM_IndexBuild/0/real_time",
            "BM_RawSequentialRead/0/real_time", "bytes_per_second");
  rateRatio("index build, gzip, vs raw read (MB/s)", "BM_IndexBuild/1/real_time", "BM_RawSequentialRead/1/real_time",
            "bytes_per_second");
  value("index build rate, no compression", "BM_IndexBuild/0/real_time", "bytes_per_second", "B/s");
  value("index build rate, gzip", "BM_IndexBuild/1/real_time", "bytes_per_second", "B/s");
  timeRatio("seek to the end of a 300 s part, no compression, vs raw read of the part", "BM_SeekToEnd/0/real_time",
            "BM_RawSequentialRead/0/real_time");
  timeRatio("seek to the end of a 300 s part, gzip, vs raw read of the part", "BM_SeekToEnd/1/real_time",
            "BM_RawSequentialRead/1/real_time");
  value("seek to the end of a 300 s part, no compression", "BM_SeekToEnd/0/real_time", "median_ms", "ms");
  value("seek to the end of a 300 s part, gzip", "BM_SeekToEnd/1/real_time", "median_ms", "ms");
  timeRatio("read of a 100 MB part, whole, vs raw read of the part", "BM_ReadPart100MB/0/real_time",
            "BM_RawRead100MB/real_time");
  timeRatio("read of a 100 MB part with 15 damaged records and 5 zeroed blocks, vs raw read of the part",
            "BM_ReadPart100MB/1/real_time", "BM_RawRead100MB/real_time");
  value("packets read of the damaged 100 MB part (84000 written)", "BM_ReadPart100MB/1/real_time", "packets", "");
  timeRatio("read of a 3.7 MB part resuming past a damaged length over 20000 entries of damaged records, vs the "
            "same part undamaged",
            "BM_ReadPart37MB/1/real_time", "BM_ReadPart37MB/0/real_time");
  value("read of the damaged 3.7 MB part", "BM_ReadPart37MB/1/real_time", "packets", "packets");
  for (const char* kib : {"256", "1024", "4096", "16384"}) {
    const std::string size = std::string(kib) + " KiB";
    timeRatio("read of a 64 MiB gzip part of " + size + " records, opened without an index, vs inflating it",
              std::string("BM_ReadGzipRecords/") + kib + "/real_time", std::string("BM_InflateGzipRecords/") + kib + "/real_time");
    value("read of a 64 MiB gzip part of " + size + " records, opened without an index, per MiB",
          std::string("BM_ReadGzipRecords/") + kib + "/real_time", "ms_per_MiB", "ms");
  }
  timeRatio("read of a 64 MiB gzip part of 16 MiB records vs one of 256 KiB records (time per MiB)",
            "BM_ReadGzipRecords/16384/real_time", "BM_ReadGzipRecords/256/real_time");
  value("read of a gzip part ending on one record of the writer's largest packet (1 GiB of zeros)",
        "BM_ReadLargestRecords/1/iterations:3/real_time", "best_ms", "ms");
  value("read of a gzip part ending on two records of the writer's largest packet",
        "BM_ReadLargestRecords/2/iterations:3/real_time", "best_ms", "ms");
  value("in use after playing 8 sensors ending on 16 MiB records, recording left loaded",
        "BM_KeptAfterPlay/8/16/iterations:1/real_time", "in_use_MiB", "MiB");
  value("long records played of 8 sensors ending on 16 MiB records", "BM_KeptAfterPlay/8/16/iterations:1/real_time",
        "long_played", "");
  value("replay timing error per packet at 1x (mean)", "BM_ReplayTimingError/1/real_time", "mean_us", "us");
  value("replay timing error per packet at 1x (p99)", "BM_ReplayTimingError/1/real_time", "p99_us", "us");
  value("replay timing error per packet at 2x (mean)", "BM_ReplayTimingError/2/real_time", "mean_us", "us");
  value("replay timing error per packet at 2x (p99)", "BM_ReplayTimingError/2/real_time", "p99_us", "us");
  const int rc = runMain(argc, argv);
  boost::system::error_code ec;
  fs::remove_all(benchDir(), ec);
  return rc;
}
