// LogFileReader on parts with long records, written by hand from the format (and one series 04794a8's writer
// made): records of 16, 96 and 100 MiB between short ones are read whole at every open and found by seeks, holding
// a gzip member whole costs time linear in its size, and whole members after a damaged one and long ones are read.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "data_recorder/index_file.h"
#include "data_recorder/log_file_reader.h"
#include "data_recorder/part_record_stream_probe.h"
#include "data_recorder/raw_data_player.h"
#include "hand_made_parts.h"
#include "platform/logging_manager/log_capture.h"
#include "test_util.h"

using namespace solvane::data_recorder;
using namespace vrec_test;
namespace fs = boost::filesystem;

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::uint64_t kStartUs = 1'000'000'000;

// Bytes that do not compress: 64 KiB of random bytes (more than deflate's window) over and over, each time with a
// count of its own in front.
std::string randomBytes(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string block(64 * 1024, '\0');
  for (std::size_t at = 0; at < block.size(); at += 8) {
    const std::uint64_t v = rng();
    std::memcpy(&block[at], &v, 8);
  }
  std::string out(n, '\0');
  for (std::size_t at = 0, k = 0; at < n; at += block.size(), ++k) {
    std::memcpy(&block[0], &k, sizeof k);
    std::memcpy(&out[at], block.data(), std::min(block.size(), n - at));
  }
  return out;
}

// A part written from the format: its records' data, 1 ms apart from kStartUs. In a gzip part each record is a
// member of its own: deflated at level 1, or, from a megabyte on, in stored blocks (what deflate makes of data
// that does not compress, made here without compressing).
struct Part {
  std::vector<std::string> data;
  bool gzip = false;

  std::uint64_t ns(std::size_t k) const { return (kStartUs + 1000 * k) * 1000; }
  // The part's bytes; its index entries (time ns, record-stream offset) in *entries.
  std::string bytes(std::vector<std::pair<std::uint64_t, std::uint64_t>>* entries) const {
    std::string out = HandPart(0, gzip).head;
    std::size_t most = out.size();
    for (const auto& d : data) most += d.size() + d.size() / 65535 * 5 + 64;
    out.reserve(most);
    std::uint64_t offset = gzip ? 0 : out.size();
    for (std::size_t k = 0; k < data.size(); ++k) {
      const std::string record = packetRecord(kStartUs + 1000 * k, data[k]);
      entries->emplace_back(ns(k), offset);
      offset += record.size();
      out += !gzip ? record : record.size() < kMiB ? gzipMember(record) : gzipStoredMember(record);
    }
    return out;
  }
};

// Pops every record and compares it with the part's, in order.
void expectRecords(LogFileReader& reader, const Part& part) {
  std::size_t k = 0;
  for (auto p = reader.pop(); p; p = reader.pop(), ++k) {
    ASSERT_LT(k, part.data.size()) << "more records than the part holds";
    EXPECT_EQ(p->timestamp(), part.ns(k)) << "record " << k;
    EXPECT_TRUE(p->data() == part.data[k]) << "record " << k << ": " << p->data().size() << " bytes read of "
                                           << part.data[k].size();
  }
  EXPECT_EQ(k, part.data.size());
}

std::string indexOf(const std::string& part) { return IndexFileWriter::vrecPathToIndexPath(part); }

// The process's resident memory in bytes.
std::size_t residentBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
  return 0;
}

}  // namespace

// Records of 16 and 96 MiB between short ones in a gzip part: the first open (no index file) reads every one
// whole and writes an index naming each where it is; the second open uses that index as it is, and a seek to each
// long record lands on it.
TEST(LongRecords, RecordsOf16And96MiBAreReadWholeAtEveryOpenAndFoundBySeeks) {
  Part part;
  part.gzip = true;
  part.data = {"first", "second", randomBytes(16 * kMiB, 1), "after 16 MiB", randomBytes(96 * kMiB, 2),
               "after 96 MiB", "last"};
  TempDir dir;
  const std::string path = dir / "s.v00";
  std::vector<std::pair<std::uint64_t, std::uint64_t>> entries;
  writeFile(path, part.bytes(&entries));
  {
    LogFileReader reader(path, 1);
    reader.init(true);
    expectRecords(reader, part);
    EXPECT_TRUE(reader.damageReport().empty()) << reader.damageReport().front();
  }
  const std::string index = readFile(indexOf(path));
  EXPECT_EQ(indexEntries(index), entries);
  {
    LogCapture cap;
    LogFileReader reader(path, 1);
    reader.init(true);
    EXPECT_FALSE(cap.contains("Index file")) << "the index the first open wrote was not used as it is";
    for (const std::size_t k : {4, 2}) {
      reader.setTime(part.ns(k));
      const auto p = reader.pop();
      ASSERT_TRUE(p) << "seek to record " << k;
      EXPECT_EQ(p->timestamp(), part.ns(k));
      EXPECT_TRUE(p->data() == part.data[k]) << "seek to record " << k << ": " << p->data().size() << " bytes";
    }
    EXPECT_TRUE(reader.damageReport().empty()) << reader.damageReport().front();
  }
  EXPECT_EQ(readFile(indexOf(path)), index);
}

// A gzip part of short records and records of 1, 4 and 16 MiB that do not compress (inflate fills a member a block
// of input at a time): opening and reading it copies or zero-fills, as member buffers grow, at most twice the
// bytes it inflates, however long the member.
TEST(LongRecords, HoldingAGzipMemberWholeCostsTimeLinearInItsSize) {
  Part part;
  part.gzip = true;
  part.data = {"first", randomBytes(kMiB, 3), "short", randomBytes(4 * kMiB, 4), randomBytes(16 * kMiB, 5), "last"};
  TempDir dir;
  const std::string path = dir / "s.v00";
  std::vector<std::pair<std::uint64_t, std::uint64_t>> entries;
  std::string bytes = HandPart(0, true).head;
  for (std::size_t k = 0; k < part.data.size(); ++k) bytes += gzipMember(packetRecord(kStartUs + 1000 * k, part.data[k]));
  writeFile(path, bytes);
  const MemberBufferWork before = memberBufferWork();
  LogFileReader reader(path, 1);
  reader.init(true);
  expectRecords(reader, part);
  const MemberBufferWork after = memberBufferWork();
  const std::uint64_t inflated = after.inflated - before.inflated;
  const std::uint64_t moved = after.moved - before.moved;
  EXPECT_GE(inflated, 21 * kMiB);
  EXPECT_LE(moved, 2 * inflated) << static_cast<double>(moved) / static_cast<double>(inflated)
                                 << " bytes moved per byte inflated";
}

// A record of 256 MiB (compressed zeros) read whole, then the reader closed: what reading its member took goes back
// to the system (a long member is handed on a window at a time, and no window outlives the reader).
TEST(LongRecords, AClosedReaderLeavesAtMostTheSpareBlocksOfALongRecordWithTheProcess) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps what it frees";
#endif
  constexpr std::size_t kZeros = 256 * kMiB;
  const std::string name = "long ";
  std::string bytes = HandPart(0, true).head + gzipMember(packetRecord(kStartUs, "first")) +
                      gzipMemberWithZeros(packetRecordHead(kStartUs + 1000, name.size() + kZeros) + name, kZeros);
  TempDir dir;
  const std::string path = dir / "s.v00";
  writeFile(path, bytes);
  const std::size_t before = residentBytes();
  {
    LogFileReader reader(path, 1);
    reader.init(true);
    std::size_t k = 0;
    for (auto p = reader.pop(); p; p = reader.pop(), ++k)
      EXPECT_EQ(p->data().size(), k == 0 ? 5 : name.size() + kZeros) << "record " << k;
    EXPECT_EQ(k, 2u);
  }
  const std::size_t after = residentBytes();
  EXPECT_LT(after, before + 64 * kMiB) << (after - before) / kMiB << " MiB more resident once the reader is gone";
}

// A recording of four sensors whose series each end on a record of 16 MiB (compressed zeros), loaded and played
// to its end by the player: the loaded recording's readers, whose streams have ended, keep no long member's
// memory; what malloc holds in use then is less than one long record.
TEST(LongRecords, APlayedRecordingOfLongRecordsKeepsNoLongMemberWithItsReaders) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator keeps its own counts";
#endif
  constexpr std::size_t kSensors = 4;
  constexpr std::size_t kZeros = 16 * kMiB;
  TempDir dir;
  for (std::size_t s = 0; s < kSensors; ++s) {
    const std::string source = "s" + std::to_string(s);
    std::string bytes = HandPart(0, true, kStartUs, 200, source).head;
    for (std::size_t k = 0; k < 10; ++k) bytes += gzipMember(packetRecord(kStartUs + 1000 * k, "record " + std::to_string(k)));
    const std::string name = "long ";
    bytes += gzipMemberWithZeros(packetRecordHead(kStartUs + 10'000, name.size() + kZeros) + name, kZeros);
    writeFile(dir / (source + ".v00"), bytes);
  }
  const std::size_t before = ::mallinfo2().uordblks;
  RawDataPlayer player;
  std::atomic<std::size_t> longOnes{0};
  for (std::size_t s = 0; s < kSensors; ++s)
    player.connectTimedPacket("s" + std::to_string(s),
                              [&](std::chrono::nanoseconds, const std::shared_ptr<std::vector<char>>& data) {
                                if (data->size() > kZeros) ++longOnes;
                              });
  ASSERT_TRUE(player.loadVrecs(dir.path(), true));
  ASSERT_TRUE(player.replay(false));
  player.waitForReplay();
  EXPECT_EQ(longOnes.load(), kSensors) << "long records played";
  const std::size_t after = ::mallinfo2().uordblks;
  EXPECT_LT(after, before + kZeros) << (after - before) / kMiB << " MiB in use after the play, " << kSensors
                                    << " sensors loaded";
}

// 100 short records, a member whose check sum is wrong, long members (64 MiB + 64 KiB of zeros each), then 100
// short records: the look for the next whole member after the damaged one does not give up at a long one, which
// costs more than the part's bytes; every record of an untouched member is read, in order, and a seek past the
// long ones lands. So too when the first long member's check sum is wrong as well (damage over two members) or its
// compressed data overwritten halfway (found as it is handed on), and when each of five or eight long members is
// damaged: each is a distinct member read once, which costs the look no more than reading an undamaged one would.
TEST(LongRecords, WholeMembersAfterADamagedOneAndLongOnesAreRead) {
  constexpr std::size_t kZeros = 64 * kMiB + 64 * 1024;
  struct Case {
    std::size_t longOnes, damagedLongOnes;  // the first damagedLongOnes of them are damaged
    bool halfway;                           // a long one's compressed data overwritten halfway, not its check sum
  };
  for (const Case c : {Case{3, 0, false}, Case{3, 1, false}, Case{3, 1, true}, Case{5, 5, false}, Case{8, 8, false}}) {
    SCOPED_TRACE(std::to_string(c.damagedLongOnes) + " of " + std::to_string(c.longOnes) + " long members damaged" +
                 (c.halfway ? " halfway" : ""));
    struct Member {
      std::uint64_t us;
      std::string name;  // the data's first bytes; a long record's data goes on in zeros
      bool longOne;
    };
    std::vector<Member> members;
    std::string bytes = HandPart(0, true).head;
    for (std::size_t k = 0; k < 100 + 1 + c.longOnes + 100; ++k) {
      const std::uint64_t us = kStartUs + 1000 * k;
      const std::string name = "record " + std::to_string(k) + " ";
      const bool longOne = k > 100 && k <= 100 + c.longOnes;
      const bool damaged = k == 100 || (k > 100 && k <= 100 + c.damagedLongOnes);
      std::string member = longOne ? gzipMemberWithZeros(packetRecordHead(us, name.size() + kZeros) + name, kZeros)
                                   : gzipMember(packetRecord(us, name));
      if (damaged && longOne && c.halfway) {
        std::mt19937 rng(static_cast<std::uint32_t>(k));
        for (std::size_t i = member.size() / 2; i < member.size() / 2 + 64; ++i) member[i] = static_cast<char>(rng());
      } else if (damaged) {
        member[member.size() - 8] ^= 0x10;  // the check sum
      }
      bytes += member;
      if (!damaged) members.push_back({us, name, longOne});
    }
    TempDir dir;
    const std::string path = dir / "s.v00";
    writeFile(path, bytes);
    bytes.clear();

    LogFileReader reader(path, 1);
    reader.init(true);
    std::size_t k = 0;
    for (auto p = reader.pop(); p; p = reader.pop(), ++k) {
      ASSERT_LT(k, members.size()) << "more records than the part holds";
      const Member& m = members[k];
      ASSERT_EQ(p->timestamp(), m.us * 1000) << "record " << k << " of the untouched ones";
      const std::string& d = p->data();
      EXPECT_EQ(d.size(), m.name.size() + (m.longOne ? kZeros : 0)) << m.name;
      EXPECT_EQ(d.compare(0, m.name.size(), m.name), 0) << m.name;
      EXPECT_TRUE(std::all_of(d.begin() + static_cast<std::ptrdiff_t>(std::min(d.size(), m.name.size())), d.end(),
                              [](char c) { return c == 0; }))
          << m.name;
    }
    EXPECT_EQ(k, members.size()) << "records of untouched members read";
    EXPECT_EQ(reader.damagedRecords(), (std::map<std::string, std::uint64_t>{{path, 1 + c.damagedLongOnes}}));
    EXPECT_TRUE(reader.lostRests().empty());
    const Member& after = members[members.size() - 49];
    reader.setTime(after.us * 1000);
    const auto p = reader.pop();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->data(), after.name);
  }
}

// A series 04794a8's writer wrote at level 9 (earlier_files/04794a8/long_record): packets of 40 bytes at
// 1.7e18 ns + k ms, k = 0..12, packet 6 of 100 MiB ("packet 6", zeros, "end of packet 6"), and its index. Read
// whole, packet 6 found by a seek, and the index file left as it was written.
TEST(LongRecords, ASeriesThatTheEarlierWriterWroteWithA100MiBRecordIsReadWhole) {
  TempDir dir;
  const std::string from = std::string(std::getenv("SCANORA_SOURCE_DIR")) + "/data_recorder/tests/earlier_files/04794a8/long_record";
  const std::string path = dir / "front.v00";
  writeFile(path, readFile(from + "/front.v00"));
  const std::string index = readFile(from + "/front.i00");
  writeFile(indexOf(path), index);
  const std::uint64_t start = 1'700'000'000'000'000'000ull;
  const auto check = [&](const solvane::io::RawDataPacket& p, std::size_t k) {
    EXPECT_EQ(p.timestamp(), start + k * 1'000'000ull) << "packet " << k;
    const std::string name = "packet " + std::to_string(k);
    const std::string& d = p.data();
    if (k != 6) {
      EXPECT_EQ(d, name + std::string(40 - name.size(), static_cast<char>('a' + k)));
      return;
    }
    const std::string end = "end of packet 6";
    ASSERT_EQ(d.size(), 100 * kMiB);
    EXPECT_EQ(d.compare(0, name.size(), name), 0);
    EXPECT_EQ(d.compare(d.size() - end.size(), end.size(), end), 0);
    EXPECT_TRUE(std::all_of(d.begin() + static_cast<std::ptrdiff_t>(name.size()),
                            d.end() - static_cast<std::ptrdiff_t>(end.size()), [](char c) { return c == 0; }));
  };
  LogFileReader reader(path, 1);
  reader.init(true);
  std::size_t k = 0;
  for (auto p = reader.pop(); p; p = reader.pop(), ++k) check(*p, k);
  EXPECT_EQ(k, 13u);
  reader.setTime(start + 6'000'000);
  const auto p = reader.pop();
  ASSERT_TRUE(p);
  check(*p, 6);
  EXPECT_TRUE(reader.damageReport().empty()) << reader.damageReport().front();
  EXPECT_EQ(readFile(indexOf(path)), index);
}
