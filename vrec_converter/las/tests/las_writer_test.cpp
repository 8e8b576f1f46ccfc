// LasWriter: quantisation, the header and records as written, write errors, and our files read by independent
// readers (@loaders.gl/las for .las, laz-perf for .laz) through tests/las_peer.js.
#include "vrec_converter/las/las_writer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <stdexcept>
#include <system_error>

#include "vrec_converter/las/point_record.h"
#include "vrec_converter/las/tests/test_support.h"

namespace solvane {
namespace las {
namespace {

using namespace test;
using Format = LasWriter::Format;

// Rebuilds a double from its little-endian bytes without rounding, so the tests can compare header
// values exactly.
double getDouble(const uint8_t* p) {
  const uint64_t bits = get64(p);
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// Builds the expected 28 bytes straight from the fields, without LasWriter. Return 2 of 2 gives 2
// | 2 << 3 = 18 in byte 14; both numbers must stay within 0..7 or they would spill into other
// bits.
Bytes recordBytes(const LasRecord& r) {
  Bytes b(kRecordSize);
  put32(&b[0], uint32_t(r.x));
  put32(&b[4], uint32_t(r.y));
  put32(&b[8], uint32_t(r.z));
  put16(&b[12], r.intensity);
  b[14] = uint8_t(r.returnNumber | r.numberOfReturns << 3);
  b[15] = r.classification;
  b[16] = uint8_t(r.scanAngleRank);
  b[17] = r.userData;
  put16(&b[18], r.pointSourceId);
  putDouble(&b[20], r.gpsTime);
  return b;
}

// Closes explicitly because the destructor would hide a failed close; the count is compared before
// that, while the writer is still open.
void writeFile(const std::string& path, const LasHeaderFields& header, Format format,
               const std::vector<LasRecord>& records, uint32_t chunkSize = 50000) {
  LasWriter writer(path, header, format, chunkSize);
  for (const auto& r : records) writer.write(r);
  EXPECT_EQ(writer.pointCount(), records.size());
  writer.close();
}

TEST(Quantize, RoundsHalvesAwayFromZeroWithTheScaleAsPassed) {
  const double floatCentimetre = double(0.01f);  // 0.009999999776482582
  struct Case {
    double value, scale;
    int32_t expected;
  };
  // 0.125 / 0.01 is 12.5 and goes to 13, its negative to -13. The value 0.00499999995 gives
  // 0.499999995 with the scale 0.01 but just over 0.5 with the widened float, so the results are 0
  // and 1.
  const std::vector<Case> cases = {
      {1.234, 0.01, 123},
      {-5.678, 0.01, -568},
      {0.125, 0.01, 13},
      {-0.125, 0.01, -13},
      {double(0.005f), 0.01, 0},  // 0.004999999888...: below the half
      {0.00499999995, 0.01, 0},
      {0.00499999995, floatCentimetre, 1},  // the widened scale makes it 0.50000000618
      {1.234, floatCentimetre, 123},
      {0.0, 0.001, 0},
      {-0.0004, 0.001, 0},
      {21474836.47, 0.01, std::numeric_limits<int32_t>::max()},
      {-21474836.48, 0.01, std::numeric_limits<int32_t>::min()},
      // Beyond what the record holds: saturated, never undefined.
      {21474836.48, 0.01, std::numeric_limits<int32_t>::max()},
      {1e30, 0.01, std::numeric_limits<int32_t>::max()},
      {-1e30, 0.01, std::numeric_limits<int32_t>::min()},
      {std::numeric_limits<double>::infinity(), 0.01, std::numeric_limits<int32_t>::max()},
      {std::numeric_limits<double>::quiet_NaN(), 0.01, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(quantize(c.value, c.scale), c.expected) << c.value << " / " << c.scale;
}

// The fixture of the LAS export: scale 0.01, offsets 0, three points of known stored integers.
std::vector<LasRecord> fixturePoints(double scale) {
  std::vector<LasRecord> out;
  // At scale 0.01 these become 123, -568, 13; then -13, 250, -100; then 300, 0, 777.
  const double xyz[3][3] = {{1.234, -5.678, 0.125}, {-0.125, 2.5, -1.0}, {3.0, 0.0, 7.77}};
  const uint16_t intensity[3] = {37, 0, 255};
  for (int i = 0; i < 3; ++i) {
    LasRecord r;
    r.x = quantize(xyz[i][0], scale);
    r.y = quantize(xyz[i][1], scale);
    r.z = quantize(xyz[i][2], scale);
    r.intensity = intensity[i];
    r.gpsTime = 284035218.0;
    out.push_back(r);
  }
  return out;
}

TEST(LasWriter, HeaderAndRecordsAsWritten) {
  TempDir dir;
  LasHeaderFields header;
  header.scale = 0.01;
  const auto points = fixturePoints(header.scale);
  // Checks the fixture first, so that a quantisation error is not mistaken for a wrong layout
  // below.
  ASSERT_EQ(points[0].x, 123);
  ASSERT_EQ(points[0].y, -568);
  ASSERT_EQ(points[0].z, 13);
  ASSERT_EQ(points[1].x, -13);
  std::vector<LasRecord> records = points;
  records[2].returnNumber = 2;  // counts by return follow the records
  records[2].numberOfReturns = 2;

  writeFile(dir.file("a.las"), header, Format::Las, records);
  writeFile(dir.file("a.laz"), header, Format::Laz, records);
  const Bytes las = readFile(dir.file("a.las")), laz = readFile(dir.file("a.laz"));
  // 227 header bytes and three records make 311; the .laz file has at least the 100-byte LASzip
  // record after its header, hence 327.
  ASSERT_EQ(las.size(), 227u + 3 * 28);
  ASSERT_GE(laz.size(), 327u);

  const uint8_t* h = las.data();
  EXPECT_EQ(std::string(h, h + 4), "LASF");
  EXPECT_EQ(get16(h + 4), 0u);   // file source id
  EXPECT_EQ(get16(h + 6), 1u);   // adjusted standard GPS time
  EXPECT_TRUE(std::all_of(h + 8, h + 24, [](uint8_t b) { return b == 0; }));   // project id
  EXPECT_EQ(h[24], 1);
  EXPECT_EQ(h[25], 2);
  EXPECT_TRUE(std::all_of(h + 26, h + 94, [](uint8_t b) { return b == 0; }));  // system, software, date
  EXPECT_EQ(get16(h + 94), 227u);
  EXPECT_EQ(get32(h + 96), 227u);
  EXPECT_EQ(get32(h + 100), 0u);
  EXPECT_EQ(h[104], 1);
  EXPECT_EQ(get16(h + 105), 28u);
  EXPECT_EQ(get32(h + 107), 3u);
  const uint32_t byReturn[5] = {2, 1, 0, 0, 0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(get32(h + 111 + 4 * i), byReturn[i]) << i;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(getDouble(h + 131 + 8 * i), 0.01);
    EXPECT_EQ(getDouble(h + 155 + 8 * i), 0.0);
  }
  // The order is max x, min x, max y, min y, max z, min z. The box comes from the stored integers,
  // so the least x is -0.13 and not the -0.125 that went in.
  const double bbox[6] = {300 * 0.01, -13 * 0.01, 250 * 0.01, -568 * 0.01, 777 * 0.01, -100 * 0.01};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(getDouble(h + 179 + 8 * i), bbox[i]) << i;
  for (std::size_t i = 0; i < records.size(); ++i)
    EXPECT_EQ(toHex(Bytes(las.begin() + 227 + 28 * i, las.begin() + 227 + 28 * (i + 1))), toHex(recordBytes(records[i])));

  // The LAZ header differs only in what compression marks: offset to points, record count, format byte.
  Bytes lasHeader(las.begin(), las.begin() + 227), lazHeader(laz.begin(), laz.begin() + 227);
  EXPECT_EQ(get32(&lazHeader[96]), 327u);
  EXPECT_EQ(get32(&lazHeader[100]), 1u);
  EXPECT_EQ(lazHeader[104], 0x81);
  // 227 is 0xE3 and 327 is 0x147, so the offset differs in its two low bytes; copying these and
  // the other two marked bytes over leaves headers that must match in full.
  for (std::size_t i : {96, 97, 100, 104}) lazHeader[i] = lasHeader[i];
  EXPECT_EQ(toHex(lazHeader), toHex(lasHeader));
}

TEST(LasWriter, EmptyFileHasZeroCountsAndBox) {
  TempDir dir;
  LasHeaderFields header;
  // A nonzero offset shows that the empty box stays 0 and does not pick up the offset.
  header.offset[0] = 5.0;
  writeFile(dir.file("e.las"), header, Format::Las, {});
  writeFile(dir.file("e.laz"), header, Format::Laz, {});
  const Bytes las = readFile(dir.file("e.las")), laz = readFile(dir.file("e.laz"));
  ASSERT_EQ(las.size(), 227u);
  // 327 bytes before the points, 8 for the chunk table's position and 8 for an empty table.
  ASSERT_EQ(laz.size(), 343u);
  for (const Bytes* f : {&las, &laz}) {
    EXPECT_EQ(get32(&(*f)[107]), 0u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(get32(&(*f)[111 + 4 * i]), 0u);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(getDouble(&(*f)[179 + 8 * i]), 0.0);
  }
  // 0x14F is 335 = 327 + 8, where the table starts; then come version 0 and chunk count 0.
  EXPECT_EQ(toHex(Bytes(laz.begin() + 327, laz.end())), "4F 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
}

TEST(LasWriter, RefusesWhatItCannotWrite) {
  TempDir dir;
  const std::string missing = dir.file("missing/cloud00000000");
  for (Format f : {Format::Las, Format::Laz}) {
    try {
      LasWriter w(missing, LasHeaderFields{}, f);
      ADD_FAILURE() << "opened a file in a missing directory";
    } catch (const std::system_error& e) {
      EXPECT_EQ(0u, std::string(e.what()).rfind("Error: Cannot open file.", 0)) << e.what();
      EXPECT_EQ(ENOENT, e.code().value()) << "the reason goes with the text";
    }
  }
  for (double scale : {0.0, -0.01, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    LasHeaderFields h;
    h.scale = scale;
    EXPECT_THROW(LasWriter(dir.file("s.las"), h, Format::Las), std::invalid_argument) << scale;
  }
  LasHeaderFields badOffset;
  badOffset.offset[2] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(LasWriter(dir.file("s.las"), badOffset, Format::Las), std::invalid_argument);
  EXPECT_FALSE(std::filesystem::exists(dir.file("s.las")));  // checked before anything is created
  for (uint32_t chunk : {0u, 0xFFFFFFFFu})
    EXPECT_THROW(LasWriter(dir.file("c.laz"), LasHeaderFields{}, Format::Laz, chunk), std::invalid_argument);

  LasWriter w(dir.file("r.las"), LasHeaderFields{}, Format::Las);
  LasRecord r;
  r.returnNumber = 8;
  EXPECT_THROW(w.write(r), std::invalid_argument);
  // 7 is the largest return number that fits its three bits, so the next throw comes from the 9
  // alone.
  r.returnNumber = 7;
  r.numberOfReturns = 9;
  EXPECT_THROW(w.write(r), std::invalid_argument);
  r.numberOfReturns = 7;
  // The refused records must leave no trace: the file size at the end allows for this one record.
  w.write(r);
  w.close();
  w.close();  // a second close does nothing
  EXPECT_THROW(w.write(r), std::runtime_error);
  EXPECT_EQ(readFile(dir.file("r.las")).size(), 227u + 28);
}

// A full disk: the error shows at close for a small file and at write for a large one, and close() keeps
// reporting a file that lost bytes.
TEST(LasWriter, FullDiskIsReported) {
  // On Linux /dev/full opens normally but refuses writes with ENOSPC.
  struct stat st;
  if (::stat("/dev/full", &st) != 0) GTEST_SKIP() << "no /dev/full";
  for (Format f : {Format::Las, Format::Laz}) {
    {
      LasWriter w("/dev/full", LasHeaderFields{}, f);
      // Ten records are too few to fill the write buffer, so the failure has to surface in
      // close().
      for (int i = 0; i < 10; ++i) w.write(LasRecord{});
      try {
        w.close();
        ADD_FAILURE() << "close succeeded on a full disk";
      } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("No space left"), std::string::npos) << e.what();
      }
    }
    {
      LasWriter w("/dev/full", LasHeaderFields{}, f, 1);  // LAZ: one raw point per chunk, nothing compresses away
      std::mt19937 rng(1);
      bool threw = false;
      // The limit ends the loop if no write fails; 100000 raw points are 2.8 MB, which has to
      // exceed what the writer can buffer.
      for (int i = 0; i < 100000 && !threw; ++i) {
        LasRecord r;
        r.x = int32_t(rng());
        try {
          w.write(r);
        } catch (const std::runtime_error&) {
          threw = true;
        }
      }
      EXPECT_TRUE(threw);
      // The failure sticks: later writes and the close must report it too.
      EXPECT_THROW(w.write(LasRecord{}), std::runtime_error);
      EXPECT_THROW(w.close(), std::runtime_error);
    }
    {
      LasWriter w("/dev/full", LasHeaderFields{}, f);
      w.write(LasRecord{});
    }  // the destructor swallows the error
  }
}

// ---- independent readers ------------------------------------------------------------------------------------

struct PeerOutput {
  std::map<std::string, std::vector<std::string>> facts;  // first word -> rest of each line, in order
  // Stays -1 when node never ran, so a caller that expects 0 fails.
  int status = -1;
  std::string text;
};

// Runs the node script on a file and sorts its output lines by their first word. Setup problems
// are recorded with ADD_FAILURE because the ASSERT macros need a function that returns void; the
// caller then stops at the status.
PeerOutput runPeer(const std::string& mode, const std::string& file) {
  const char* source = std::getenv("SCANORA_SOURCE_DIR");
  PeerOutput out;
  if (!source) {
    ADD_FAILURE() << "SCANORA_SOURCE_DIR is not set (run through ctest)";
    return out;
  }
  const std::string modules = std::string(source) + "/tools/npm-peers/node_modules";
  if (!std::filesystem::exists(modules + "/laz-perf") || !std::filesystem::exists(modules + "/@loaders.gl/las")) {
    ADD_FAILURE() << "npm peers missing: run scripts/install-deps (npm ci in tools/npm-peers)";
    return out;
  }
  const std::string cmd = "NODE_PATH='" + modules + "' node '" + source + "/vrec_converter/las/tests/las_peer.js' " +
                          mode + " '" + file + "' 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) {
    ADD_FAILURE() << "cannot run node";
    return out;
  }
  char buf[1 << 16];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.text.append(buf, n);
  // The output has been read to its end by now; pclose() waits for the process and gives 0 only
  // for a normal exit with code 0.
  out.status = ::pclose(p);
  std::istringstream lines(out.text);
  std::string line;
  while (std::getline(lines, line)) {
    // "count 3" is stored as "3" under the key "count"; a line without a space keeps an empty
    // string as its value.
    const auto space = line.find(' ');
    out.facts[line.substr(0, space)].push_back(space == std::string::npos ? "" : line.substr(space + 1));
  }
  return out;
}

// strtod() also reads inf and nan, which stream extraction into a double need not accept; a word
// that is no number gives 0.
std::vector<double> numbers(const std::string& text) {
  std::istringstream in(text);
  std::vector<double> v;
  std::string word;
  while (in >> word) v.push_back(std::strtod(word.c_str(), nullptr));
  return v;
}

TEST(LasPeer, LoadersGlReadsOurLas) {
  TempDir dir;
  struct Case {
    double scale;
    double offset[3];
  };
  // The second case uses a scale that is not the nearest double to 0.001, with three different
  // offsets, so a swapped axis or a rounded scale would show.
  for (const Case& c : {Case{0.01, {0, 0, 0}}, Case{double(0.001f), {100.0, -20.5, 3.25}}}) {
    LasHeaderFields header;
    header.scale = c.scale;
    std::copy(c.offset, c.offset + 3, header.offset);
    const auto records = fixturePoints(c.scale);
    writeFile(dir.file("f.las"), header, Format::Las, records);
    const auto out = runPeer("las", dir.file("f.las"));
    ASSERT_EQ(out.status, 0) << out.text;
    const auto& f = out.facts;
    EXPECT_EQ(f.at("format").at(0), "1");
    EXPECT_EQ(f.at("length").at(0), "28");
    EXPECT_EQ(f.at("count").at(0), "3");
    EXPECT_EQ(numbers(f.at("scale").at(0)), std::vector<double>(3, c.scale));
    EXPECT_EQ(numbers(f.at("offset").at(0)), std::vector<double>(c.offset, c.offset + 3));
    ASSERT_EQ(f.at("point").size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
      const auto v = numbers(f.at("point")[i]);
      ASSERT_EQ(v.size(), 5u);
      const int32_t q[3] = {records[i].x, records[i].y, records[i].z};
      for (int a = 0; a < 3; ++a) EXPECT_EQ(v[a], q[a] * c.scale + c.offset[a]) << i << " axis " << a;
      EXPECT_EQ(v[3], records[i].intensity);
      EXPECT_EQ(v[4], records[i].classification);
    }
    if (c.scale == 0.01) {  // the stored integers of the fixture, as the reader scales them
      const auto first = numbers(f.at("point")[0]);
      EXPECT_EQ(first[0], 123 * 0.01);
      EXPECT_EQ(first[1], -568 * 0.01);
      EXPECT_EQ(first[2], 13 * 0.01);
    }
    const auto mins = numbers(f.at("mins").at(0)), maxs = numbers(f.at("maxs").at(0));
    // The smallest x comes from the second point, the largest z from the third; both bounds are
    // made from the rounded integers.
    EXPECT_EQ(mins[0], quantize(-0.125, c.scale) * c.scale + c.offset[0]);
    EXPECT_EQ(maxs[2], quantize(7.77, c.scale) * c.scale + c.offset[2]);
  }
}

// Random spreads over the whole 32-bit range, Extremes favours its limits, where differences wrap,
// and Walk takes small steps that predictions can follow.
enum class Coords { Random, Extremes, Walk };
enum class Times { Constant, Changing };

// One record is carried along and altered, so fields left alone repeat the previous point and the
// unchanged paths are used too. The same seed gives the same records.
std::vector<LasRecord> makeRecords(std::size_t n, Coords coords, Times times, uint64_t seed) {
  std::mt19937_64 rng(seed);
  // A plain remainder, since the results of the standard distributions may differ between
  // libraries while the engine's do not.
  auto pick = [&](uint64_t k) { return rng() % k; };
  const int32_t extremes[] = {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), 0, 1, -1,
                              std::numeric_limits<int32_t>::min() + 1, std::numeric_limits<int32_t>::max() - 1};
  std::vector<LasRecord> out;
  LasRecord r;
  r.gpsTime = 400000.0;
  std::vector<double> earlier{r.gpsTime};
  for (std::size_t i = 0; i < n; ++i) {
    int32_t* xyz[3] = {&r.x, &r.y, &r.z};
    for (int32_t* v : xyz) {
      switch (coords) {
        case Coords::Random: *v = int32_t(uint32_t(rng())); break;
        // Two in three values are limits or near 0. Going from one limit to the other makes a
        // difference that does not fit 32 bits.
        case Coords::Extremes: *v = pick(3) ? extremes[pick(7)] : int32_t(uint32_t(rng())); break;
        case Coords::Walk:  // small steps of both signs, now and then a jump: every median row gets its turn
          *v = int32_t(uint32_t(*v) + uint32_t(pick(50) ? int32_t(pick(41)) - 20 : int32_t(uint32_t(rng()) >> 8)));
          break;
      }
    }
    r.intensity = pick(4) ? r.intensity : uint16_t(rng());
    // Independent of the count below, so pairs that no real pulse gives, such as return 5 of 1,
    // also reach the prediction slots.
    r.returnNumber = uint8_t(pick(8));
    r.numberOfReturns = pick(3) ? uint8_t(1) : uint8_t(pick(8));
    if (pick(8) == 0) r.classification = uint8_t(rng());
    if (pick(8) == 0) r.scanAngleRank = int8_t(rng());
    if (pick(8) == 0) r.userData = uint8_t(rng());
    if (pick(8) == 0) r.pointSourceId = uint16_t(rng());
    if (times == Times::Changing) {
      // Near 400000 neighbouring doubles are 2^-34 apart, so a 32-bit delta of the bit patterns
      // covers just under 0.125 s; the small steps stay in a sequence while the 100 s jumps force
      // a new one or a switch.
      switch (pick(10)) {
        case 0: case 1: case 2: break;                             // unchanged
        case 3: case 4: r.gpsTime += 1e-5; break;                  // steady rate
        // With a steady step as the reference delta, factors of 500 and more reach the shared top
        // multiplier; 0 repeats the time.
        case 5: r.gpsTime += 1e-5 * double(pick(600)); break;      // multiples
        case 6: r.gpsTime -= 2e-5; break;                          // backwards
        case 7: r.gpsTime = earlier[pick(earlier.size())]; break;  // back to an earlier sequence
        case 8: r.gpsTime = r.gpsTime + 100.0 * double(pick(5)); break;
        default: {                                                  // any bit pattern, signed zeros included
          // One time in four it is a zero, of either sign; otherwise it may even be a NaN, so it
          // is copied as bits.
          const uint64_t bits = pick(4) == 0 ? (pick(2) ? 0x8000000000000000ull : 0) : rng();
          std::memcpy(&r.gpsTime, &bits, sizeof bits);
        }
      }
      // Up to 16 times are kept for four sequences, so a return may find its sequence already
      // replaced.
      if (earlier.size() < 16) earlier.push_back(r.gpsTime);
    }
    out.push_back(r);
  }
  return out;
}

TEST(LasPeer, LazPerfDecodesExactlyTheLasRecords) {
  struct Case {
    const char* name;
    std::size_t count;
    uint32_t chunkSize;
    Coords coords;
    Times times;
  };
  // A chunk of one point has only raw bytes; 14 points in chunks of 7 end exactly on a boundary;
  // 50001 in chunks of 50000 leave a single point for the last chunk.
  const std::vector<Case> cases = {
      {"empty", 0, 50000, Coords::Random, Times::Constant},
      {"one point", 1, 50000, Coords::Random, Times::Constant},
      {"two points, chunks of 1", 2, 1, Coords::Random, Times::Changing},
      {"two points", 2, 50000, Coords::Extremes, Times::Changing},
      {"two full chunks of 7", 14, 7, Coords::Walk, Times::Changing},
      {"50001 random, chunks of 50000", 50001, 50000, Coords::Random, Times::Changing},
      {"50001 walk, constant time", 50001, 50000, Coords::Walk, Times::Constant},
      {"50001 walk, chunks of 7", 50001, 7, Coords::Walk, Times::Changing},
      {"extremes, chunks of 333", 5000, 333, Coords::Extremes, Times::Changing},
      {"extremes, constant time", 5000, 50000, Coords::Extremes, Times::Constant},
  };
  TempDir dir;
  uint64_t seed = 7;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto records = makeRecords(c.count, c.coords, c.times, ++seed);
    LasHeaderFields header;
    header.scale = 0.001;
    writeFile(dir.file("p.las"), header, Format::Las, records, c.chunkSize);
    writeFile(dir.file("p.laz"), header, Format::Laz, records, c.chunkSize);

    const Bytes las = readFile(dir.file("p.las"));
    ASSERT_EQ(las.size(), 227 + 28 * records.size());
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < records.size(); ++i) {
      Bytes b(las.begin() + 227 + 28 * i, las.begin() + 227 + 28 * (i + 1));
      // Ties the .las bytes to the records, so a mismatch further down points to the compressed
      // side.
      ASSERT_EQ(b, recordBytes(records[i])) << i;
      std::string s = toHex(b);
      s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
      std::transform(s.begin(), s.end(), s.begin(), [](char ch) { return char(std::tolower(ch)); });
      expected.push_back(s);
    }
    const Bytes laz = readFile(dir.file("p.laz"));
    EXPECT_TRUE(std::equal(las.begin() + 107, las.begin() + 227, laz.begin() + 107));  // counts, scale, box

    const auto out = runPeer("laz", dir.file("p.laz"));
    ASSERT_EQ(out.status, 0) << out.text.substr(0, 2000);
    EXPECT_EQ(out.facts.at("format").at(0), "1");
    EXPECT_EQ(out.facts.at("length").at(0), "28");
    EXPECT_EQ(out.facts.at("count").at(0), std::to_string(records.size()));
    // An empty file gives no record lines, so the key may be missing and at() would throw.
    const auto it = out.facts.find("record");
    const std::vector<std::string> decoded = it == out.facts.end() ? std::vector<std::string>{} : it->second;
    ASSERT_EQ(decoded.size(), expected.size());
    // Counts every mismatch but prints the first three, since an error in the code stream tends to
    // spoil the rest of its chunk.
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < expected.size(); ++i)
      if (decoded[i] != expected[i] && ++mismatches <= 3)
        ADD_FAILURE() << "record " << i << ": decoded " << decoded[i] << ", written " << expected[i];
    EXPECT_EQ(mismatches, 0u);
  }
}

}  // namespace
}  // namespace las
}  // namespace solvane
