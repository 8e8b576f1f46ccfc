// LogFileReader on parts written by hand from the format: damaged lengths and bodies, lying index entries,
// parts cut short or still arriving, a copied index; every readable record is delivered once, seeks land on the
// first readable record at or after their time, and no index file loses a readable record it named.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>

#include <boost/filesystem.hpp>

#include "data_recorder/index_file.h"
#include "data_recorder/log_file_reader.h"
#include "data_recorder/part_record_stream_probe.h"
#include "data_recorder/raw_data_player.h"
#include "file_size_limit.h"
#include "hand_made_parts.h"
#include "platform/logging_manager/log_capture.h"
#include "test_util.h"

using namespace solvane::data_recorder;
using namespace vrec_test;
namespace fs = boost::filesystem;

namespace {

struct Read {
  std::uint64_t ns;
  std::string data;
  bool operator==(const Read& o) const { return ns == o.ns && data == o.data; }
};
std::ostream& operator<<(std::ostream& os, const Read& r) { return os << r.ns << " '" << r.data.substr(0, 12) << "'"; }

std::vector<Read> readAll(LogFileReader& reader) {
  std::vector<Read> out;
  while (auto p = reader.pop()) out.push_back({p->timestamp(), p->data()});
  return out;
}

// Opened as the player opens a sensor's files.
std::unique_ptr<LogFileReader> open(const std::vector<std::string>& parts) {
  auto reader = parts.size() == 1 ? std::make_unique<LogFileReader>(parts[0], 1) : std::make_unique<LogFileReader>(parts, 1);
  reader->init(true);
  return reader;
}

std::string indexOf(const std::string& part) { return IndexFileWriter::vrecPathToIndexPath(part); }

std::set<std::uint64_t> offsetsNamed(const std::string& indexPath) {
  std::set<std::uint64_t> out;
  for (const auto& [ns, offset] : indexEntries(readFile(indexPath))) out.insert(offset);
  return out;
}

// The bytes of record k with the byte at `at` (counted from the record's start) set to v.
void setByte(std::string& bytes, const HandPart& part, std::size_t k, std::size_t at, char v) {
  bytes[part.starts[k] + at] = v;
}

}  // namespace

// A damaged length whose length runs past the part's end, then a readable record that its index entry gives
// another time (or whose own time has a bit flipped under an honest index): the readable record is delivered
// by a whole read and by a seek, only the damaged one is named, and the index keeps naming the readable one.
TEST(HandMadeParts, AReadableRecordAfterADamagedLengthIsDeliveredWhateverTimeItsEntryGives) {
  for (const bool flipped : {false, true}) {
    SCOPED_TRACE(flipped ? "a bit of record 51's time flipped" : "record 51's entry 0.5 ms late");
    TempDir dir;
    HandPart part(100);
    std::string bytes = part.bytes();
    bytes.replace(part.starts[50], 2, std::string("\xff\x7f", 2));  // 16383: past the part's end
    auto entries = part.entries();
    std::uint64_t us51 = part.us[51];
    if (flipped) {
      // The timestamp's first byte follows the length (2 bytes) and the field's tag.
      bytes[part.starts[51] + 3] ^= 0x08;
      us51 ^= 0x08;
    } else {
      entries[51].first += 500'000;
    }
    const std::string path = dir / "s.v00";
    writeFile(path, bytes);
    writeFile(indexOf(path), indexFile(entries));
    const auto named = offsetsNamed(indexOf(path));

    std::vector<Read> expected;
    for (std::size_t k = 0; k < 100; ++k)
      if (k != 50) expected.push_back({k == 51 ? us51 * 1000 : part.ns(k), part.data[k]});
    for (int load = 0; load < 2; ++load) {
      auto reader = open({path});
      reader->setTime(part.ns(50));
      auto p = reader->pop();
      ASSERT_TRUE(p) << "load " << load;
      EXPECT_EQ(p->data(), part.data[51]);
      reader->setTime(part.ns(0));
      EXPECT_EQ(readAll(*reader), expected) << "load " << load;
      EXPECT_EQ(reader->damageReport(), std::vector<std::string>{path + ": 1 damaged record was skipped"});
      auto after = offsetsNamed(indexOf(path));
      for (const auto offset : named) {
        EXPECT_TRUE(offset == part.offsets[50] || after.count(offset)) << "offset " << offset << " load " << load;
      }
    }
  }
}

// The player's seek on a sensor whose one index entry names its damaged first record with a time after every
// record: the seek fires the first record at or after the time, and a seek past everything fires nothing.
TEST(HandMadeParts, APlayerSeekWhereTheIndexKnowsNothingAtOrAfterTheTime) {
  TempDir dir;
  HandPart part(50);
  std::string bytes = part.bytes();
  setByte(bytes, part, 0, 2, '\x07');  // the first tag: wire type 7 does not exist
  const std::string path = dir / "s.v00";
  writeFile(path, bytes);
  writeFile(indexOf(path), indexFile({{part.ns(49) + 1'000'000, part.offsets[0]}}));

  RawDataPlayer player;
  std::vector<std::uint64_t> fired;
  std::mutex mutex;
  player.connectTimedPacket("s", [&](std::chrono::nanoseconds t, const std::shared_ptr<std::vector<char>>&) {
    std::lock_guard<std::mutex> lock(mutex);
    fired.push_back(static_cast<std::uint64_t>(t.count()));
  });
  ASSERT_TRUE(player.loadVrecs(path, true));
  player.startPaused();
  ASSERT_TRUE(player.replay(false));
  player.setTime(std::chrono::nanoseconds(part.ns(10)), false);
  EXPECT_EQ(player.getNextTimestamp(), part.ns(10));
  player.setTime(std::chrono::nanoseconds(part.ns(49) + 500'000), false);
  EXPECT_EQ(player.getNextTimestamp(), ~0ull);
  player.stop();
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_TRUE(fired.empty());
}

// A part cut short while its index arrived whole (an interrupted copy or sync): a plain part cut at a record
// boundary or inside its third record, a gzip part cut between two members. The records there are read, the
// cut is no damaged record, and the index file stays as it is, so once the part is whole again seeks land.
TEST(HandMadeParts, APartCutShortKeepsItsWholeIndex) {
  const struct {
    const char* what;
    bool gzip;
    std::size_t record;  // the record the cut falls in or before
    std::size_t into;    // bytes into it
  } cases[] = {{"plain, at record 61", false, 61, 0},
               {"gzip, between members 60 and 61", true, 61, 0},
               {"plain, inside record 2", false, 2, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    HandPart part(100, c.gzip);
    const std::string path = part.write(dir.path());
    const std::string whole = readFile(path);
    const std::string index = readFile(indexOf(path));
    writeFile(path, whole.substr(0, part.starts[c.record] + c.into));

    LogCapture cap;
    auto cut = open({path});
    const auto read = readAll(*cut);
    ASSERT_EQ(read.size(), c.record);
    EXPECT_EQ(read.back().data, part.data[c.record - 1]);
    for (const auto& line : cut->damageReport()) EXPECT_EQ(line.find("damaged record"), std::string::npos) << line;
    EXPECT_EQ(readFile(indexOf(path)), index);
    cut->setTime(part.ns(80));
    EXPECT_FALSE(cut->pop());
    EXPECT_EQ(readFile(indexOf(path)), index);

    writeFile(path, whole);
    auto again = open({path});
    for (const std::size_t k : {80u, 95u, 1u}) {
      again->setTime(part.ns(k));
      auto p = again->pop();
      ASSERT_TRUE(p) << k;
      EXPECT_EQ(p->data(), part.data[k]);
    }
    again->setTime(part.ns(0));
    EXPECT_EQ(readAll(*again).size(), 100u);
    EXPECT_EQ(readFile(indexOf(path)), index);
  }
}

// A cut 100 bytes into record 61 with the whole index: the report names the rest of the part from that record
// as unreadable and no damaged record; the 38 entries past the end are not damage.
TEST(HandMadeParts, ACutInsideARecordIsALostRestNotDamage) {
  TempDir dir;
  HandPart part(100);
  const std::string path = part.write(dir.path());
  writeFile(path, readFile(path).substr(0, part.starts[61] + 100));
  auto reader = open({path});
  EXPECT_EQ(readAll(*reader).size(), 61u);
  EXPECT_EQ(reader->damageReport(),
            std::vector<std::string>{path + ": " + LogFileReader::lostRestText(static_cast<std::int64_t>(part.offsets[61]))});
  EXPECT_TRUE(reader->damagedRecords().empty());
}

// Two parts of one sensor whose second index file is a copy of the first's: the copy is refused and rebuilt
// for the second part alone; the first part's entries stay, and seeks into it land there.
TEST(HandMadeParts, OnePartsIndexNeverErasesAnothers) {
  TempDir dir;
  const HandPart first(50, false, 1'000'000'000);
  const HandPart second(50, false, 1'000'050'000);
  const std::string p0 = first.write(dir.path(), "s", 0);
  const std::string p1 = second.write(dir.path(), "s", 1);
  writeFile(indexOf(p1), readFile(indexOf(p0)));

  auto reader = open({p0, p1});
  EXPECT_EQ(reader->getTimestampOffsetMap().size(), 100u);
  for (const std::size_t k : {10u, 30u, 0u, 49u}) {
    reader->setTime(first.ns(k));
    auto p = reader->pop();
    ASSERT_TRUE(p) << k;
    EXPECT_EQ(p->data(), first.data[k]);
  }
  reader->setTime(second.ns(20));
  auto p = reader->pop();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->data(), second.data[20]);
  EXPECT_EQ(indexEntries(readFile(indexOf(p1))), second.entries());
  EXPECT_EQ(indexEntries(readFile(indexOf(p0))), first.entries());
}

// A damaged length followed by many short records that each announce 1 GiB, every one indexed: each indexed
// record is read no further than the next entry, so the whole read takes a few times the part's bytes, not
// the part once per entry.
TEST(HandMadeParts, ResumingAfterDamageReadsEachIndexedRecordNoFurtherThanTheNextEntry) {
  TempDir dir;
  constexpr std::size_t kBad = 2000, kGood = 300;
  HandPart good(kGood, false, 1'000'000'000 + 1000 * (kBad + 1));
  std::string bytes = good.head;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> entries;
  const std::string damaged = std::string("\xff\xff\xff\xff\x0f", 5) + std::string(200, 'x');
  entries.emplace_back(1'000'000'000'000ull, bytes.size());
  bytes += damaged;
  for (std::size_t k = 0; k < kBad; ++k) {
    entries.emplace_back((1'000'000'000 + 1000 * (k + 1)) * 1000, bytes.size());
    bytes += pbVarint(1u << 30) + std::string("\x08\x01\x10\x01\x1a\x00", 6);  // 11 bytes
  }
  for (std::size_t k = 0; k < kGood; ++k) {
    entries.emplace_back(good.ns(k), bytes.size());
    bytes += good.records[k];
  }
  const std::string path = dir / "s.v00";
  writeFile(path, bytes);
  writeFile(indexOf(path), indexFile(entries));

  const auto bytesRead = [] {
    std::ifstream io("/proc/self/io");
    std::string name;
    std::uint64_t value = 0;
    while (io >> name >> value)
      if (name == "rchar:") return value;
    return std::uint64_t{0};
  };
  LogCapture cap;
  const std::uint64_t before = bytesRead();
  auto reader = open({path});
  const auto read = readAll(*reader);
  const std::uint64_t took = bytesRead() - before;
  ASSERT_EQ(read.size(), kGood);
  EXPECT_EQ(read.front().data, good.data[0]);
  EXPECT_EQ(reader->damageReport(), std::vector<std::string>{path + ": " + std::to_string(kBad + 1) +
                                                             " damaged records were skipped"});
  EXPECT_LT(took, 20 * bytes.size()) << "read " << took << " bytes of a part of " << bytes.size();
  // The run of damage is logged by its first records and counted whole in the report.
  EXPECT_TRUE(cap.contains(LogLevel::Error, "Further damaged records of " + path + " are counted in its report"));
  EXPECT_FALSE(cap.contains(LogLevel::Error, "Damaged record at offset " + std::to_string(entries[1000].second)));
}

// An index entry whose size runs past the index array is refused, not read as far as the array goes.
TEST(HandMadeParts, AnIndexEntryLargerThanItsArrayIsRefused) {
  TempDir dir;
  const std::string entry = varintField(1, 5) + varintField(2, 7);
  std::string array = bytesField(1, entry) + pbVarint((1 << 3) | 2) + pbVarint(0x80000000ull + entry.size()) + entry;
  const std::string header = varintField(2, array.size());
  writeFile(dir / "s.i00", pbVarint(266) + pbVarint(header.size()) + header + array);
  IndexFileReader reader;
  TimestampOffsetMap map;
  EXPECT_FALSE(reader.readIndices(dir / "s.i00", map, 0));
  EXPECT_TRUE(map.empty());
}

namespace {
// What one damage leaves readable, and what a reader must show for it.
struct Sweep {
  std::string what;
  std::string bytes;                                            // the part
  std::vector<std::pair<std::uint64_t, std::uint64_t>> entries;  // its index file
  std::vector<std::size_t> readable;                            // records that read, in order
};

// Opens the part as the player does, reads it whole, seeks to every 10 ms of it (and past it), and checks the
// index file afterwards: every readable record it named is still named, and with the part whole again every
// record reads and every seek lands.
void checkSweep(const HandPart& part, const Sweep& s, const std::string& dir) {
  SCOPED_TRACE(s.what);
  const std::string path = dir + "/s.v00";
  writeFile(path, s.bytes);
  writeFile(indexOf(path), indexFile(s.entries));
  std::set<std::uint64_t> named;
  const std::set<std::size_t> readable(s.readable.begin(), s.readable.end());
  for (const auto& [ns, offset] : s.entries) {
    const auto k = std::find(part.offsets.begin(), part.offsets.end(), offset) - part.offsets.begin();
    if (readable.count(static_cast<std::size_t>(k))) named.insert(offset);
  }
  auto reader = open({path});
  std::vector<std::string> expected;
  for (const auto k : s.readable) expected.push_back(part.data[k]);
  std::vector<std::string> read;
  while (auto p = reader->pop()) read.push_back(p->data());
  ASSERT_EQ(read, expected);
  for (std::uint64_t ms = 0; ms <= 110; ms += 10) {
    const std::uint64_t t = part.ns(0) + ms * 1'000'000;
    try {
      reader->setTime(t);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "seek to +" << ms << " ms: " << e.what();
      continue;
    }
    const auto first = std::find_if(s.readable.begin(), s.readable.end(), [&](std::size_t k) { return part.ns(k) >= t; });
    auto p = reader->pop();
    if (first == s.readable.end()) {
      EXPECT_FALSE(p) << "seek to +" << ms << " ms";
    } else {
      ASSERT_TRUE(p) << "seek to +" << ms << " ms";
      EXPECT_EQ(p->data(), part.data[*first]) << "seek to +" << ms << " ms";
    }
  }
  const auto after = offsetsNamed(indexOf(path));
  for (const auto offset : named) EXPECT_TRUE(after.count(offset)) << "index lost the record at offset " << offset;

  // The part whole again (the copy finished, the damage mended from a backup) with whatever index the reader
  // left: every record reads and every seek lands.
  writeFile(path, part.bytes());
  auto whole = open({path});
  std::size_t n = 0;
  while (whole->pop()) ++n;
  EXPECT_EQ(n, part.records.size()) << "the part whole again";
  for (std::uint64_t ms = 0; ms < 100; ms += 10) {
    whole->setTime(part.ns(ms));
    auto p = whole->pop();
    ASSERT_TRUE(p) << "the part whole again, seek to +" << ms << " ms";
    EXPECT_EQ(p->data(), part.data[ms]) << "the part whole again, seek to +" << ms << " ms";
  }
}
}  // namespace

// Every record of a 100-record part in turn: a cut at its start, a cut inside it, a damaged length, a damaged
// body, its index entry 0.5 ms late.
TEST(HandMadeParts, SweepEveryRecordOfAPlainPart) {
  TempDir dir;
  const HandPart part(100);
  const std::string whole = part.bytes();
  std::vector<std::size_t> all(100);
  for (std::size_t k = 0; k < 100; ++k) all[k] = k;
  for (std::size_t k = 0; k < 100; ++k) {
    SCOPED_TRACE("record " + std::to_string(k));
    std::vector<std::size_t> before(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(k));
    std::vector<std::size_t> allBut = all;
    allBut.erase(allBut.begin() + static_cast<std::ptrdiff_t>(k));
    std::string length = whole;
    length.replace(part.starts[k], 2, std::string("\xff\x7f", 2));
    std::string body = whole;
    body[part.starts[k] + 2] = '\x07';
    auto moved = part.entries();
    moved[k].first += 500'000;
    const Sweep sweeps[] = {
        {"a cut at its start", whole.substr(0, part.starts[k]), part.entries(), before},
        {"a cut inside it", whole.substr(0, part.starts[k] + 100), part.entries(), before},
        {"a damaged length", length, part.entries(), allBut},
        {"a damaged body", body, part.entries(), allBut},
        {"its entry moved in time", whole, moved, all},
    };
    for (const auto& s : sweeps) checkSweep(part, s, dir.path());
  }
}

// A gzip part cut at every member boundary, its whole index beside it.
TEST(HandMadeParts, SweepEveryMemberBoundaryOfAGzipPart) {
  TempDir dir;
  const HandPart part(100, true);
  const std::string whole = part.bytes();
  std::vector<std::size_t> readable;
  for (std::size_t k = 0; k <= 100; ++k) {
    SCOPED_TRACE("cut before member " + std::to_string(k));
    checkSweep(part, {"a cut at a member boundary", whole.substr(0, k < 100 ? part.starts[k] : whole.size()),
                      part.entries(), readable},
               dir.path());
    readable.push_back(k);
  }
}

// Two parts of one sensor that share times (the second begins inside the first): whatever part the series index
// names for a time, a seek to any recorded time delivers a record of that very time first, never a later one.
TEST(HandMadeParts, ASeekToATimeTwoPartsShareLandsOnARecordOfThatTime) {
  TempDir dir;
  const HandPart first(10, false, 1'000'000'000);
  const HandPart second(5, false, 1'000'005'000);  // the times of the first part's records 5 to 9
  const std::string p0 = first.write(dir.path(), "s", 0);
  const std::string p1 = second.write(dir.path(), "s", 1);

  auto reader = open({p0, p1});
  for (std::size_t k = 0; k < 10; ++k) {
    reader->setTime(first.ns(k));
    auto p = reader->pop();
    ASSERT_TRUE(p) << k;
    EXPECT_EQ(p->timestamp(), first.ns(k)) << "seek to record " << k << " landed on '" << p->data().substr(0, 10) << "'";
  }
  // Where the seek starts in the first part, it is that part's record of the time.
  reader->setTime(first.ns(5));
  auto p = reader->pop();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->data(), first.data[5]);
  EXPECT_TRUE(reader->damageReport().empty());
}

// A part that is still arriving (a copy in progress) while its index arrived whole: records appended after the
// reader opened it are read and sought to once they are there, and are never reported as damage.
TEST(HandMadeParts, RecordsAppendedToAPartAfterItWasOpenedAreReadNotReportedLost) {
  TempDir dir;
  const HandPart part(100);
  const std::string path = part.write(dir.path());
  const std::string whole = part.bytes();
  writeFile(path, whole.substr(0, part.starts[60]));
  const auto named = offsetsNamed(indexOf(path));

  auto reader = open({path});
  for (std::size_t k = 0; k < 10; ++k) {
    auto p = reader->pop();
    ASSERT_TRUE(p) << k;
    EXPECT_EQ(p->data(), part.data[k]);
  }
  {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << whole.substr(part.starts[60]);
  }
  reader->setTime(part.ns(80));
  std::vector<Read> expected;
  for (std::size_t k = 80; k < 100; ++k) expected.push_back({part.ns(k), part.data[k]});
  EXPECT_EQ(readAll(*reader), expected);
  reader->setTime(part.ns(0));
  EXPECT_EQ(readAll(*reader).size(), 100u);
  EXPECT_TRUE(reader->damageReport().empty()) << reader->damageReport().front();
  EXPECT_EQ(offsetsNamed(indexOf(path)), named);
}

// Time going backwards within a part (a clock stepped back): record 20 carries the time of record 5. Its index
// names both; a seek to a time after the repeated one still lands on the first record at or after it in the part.
TEST(HandMadeParts, ASeekPastATimeThePartRepeatsLaterLandsOnItsFirstRecordAtOrAfterIt) {
  TempDir dir;
  HandPart part(40);
  part.records[20] = packetRecord(part.us[5], part.data[20]);
  part.us[20] = part.us[5];
  const std::string path = part.write(dir.path());
  for (const std::size_t k : {6u, 10u, 19u, 4u}) {
    for (int load = 0; load < 2; ++load) {
      auto reader = open({path});
      reader->setTime(part.ns(k));
      auto p = reader->pop();
      ASSERT_TRUE(p) << k;
      EXPECT_EQ(p->data(), part.data[k]) << "seek to record " << k << ", load " << load;
    }
  }
}

// The same across parts: the second part's times all lie before the first's. A seek to a time of the first part
// lands on its record, not at the end of the series.
TEST(HandMadeParts, ASeekIntoAPartWhoseTimesFollowTheNextPartsLandsOnItsRecord) {
  TempDir dir;
  const HandPart first(10, false, 1'000'010'000);
  const HandPart second(10, false, 1'000'000'000);
  const std::string p0 = first.write(dir.path(), "s", 0);
  const std::string p1 = second.write(dir.path(), "s", 1);
  auto reader = open({p0, p1});
  for (const std::size_t k : {0u, 5u}) {
    reader->setTime(first.ns(k));
    auto p = reader->pop();
    ASSERT_TRUE(p) << k;
    EXPECT_EQ(p->data(), first.data[k]);
  }
}

// A series whose middle parts are empty or have a damaged header (each with a stray index), and whose last part's
// index lists its entries out of order, twice over, plus one entry inside a record. Every readable record is read
// once, seeks forwards and backwards land on their record, the left-out parts are named, and the last part's index
// file still names every record it named.
TEST(HandMadeParts, ASeriesWithEmptyAndHeaderlessPartsAndAShuffledIndex) {
  TempDir dir;
  const HandPart first(10, false, 1'000'000'000);
  const HandPart last(10, false, 1'000'020'000);
  const std::string p0 = first.write(dir.path(), "s", 0);
  const std::string p1 = dir / "s.v01";
  const std::string p2 = dir / "s.v02";
  writeFile(p1, "");
  writeFile(indexOf(p1), readFile(indexOf(p0)));
  std::string headless = first.bytes();
  headless[1] = '\x7f';  // the header's length runs past the part
  writeFile(p2, headless);
  writeFile(indexOf(p2), indexFile({}));
  const std::string p3 = last.write(dir.path(), "s", 3);
  auto entries = last.entries();
  std::reverse(entries.begin(), entries.end());
  const auto twice = entries;
  entries.insert(entries.end(), twice.begin(), twice.end());
  entries.emplace_back(last.ns(4) + 1, last.offsets[4] + 5);
  writeFile(indexOf(p3), indexFile(entries));
  std::set<std::uint64_t> named;
  for (const auto& e : entries) named.insert(e.second);

  auto reader = open({p0, p1, p2, p3});
  std::vector<Read> all;
  for (std::size_t k = 0; k < 10; ++k) all.push_back({first.ns(k), first.data[k]});
  for (std::size_t k = 0; k < 10; ++k) all.push_back({last.ns(k), last.data[k]});
  EXPECT_EQ(readAll(*reader), all);
  for (const std::size_t k : {9u, 2u, 7u, 0u, 5u, 4u}) {
    reader->setTime(last.ns(k));
    auto p = reader->pop();
    ASSERT_TRUE(p) << k;
    EXPECT_EQ(p->data(), last.data[k]) << k;
    reader->setTime(first.ns(k));
    p = reader->pop();
    ASSERT_TRUE(p) << k;
    EXPECT_EQ(p->data(), first.data[k]) << k;
  }
  reader->setTime(first.ns(0));
  EXPECT_EQ(readAll(*reader), all);
  EXPECT_EQ(reader->unreadableParts(), (std::vector<std::string>{p1, p2}));
  const auto after = offsetsNamed(indexOf(p3));
  for (const auto offset : named)
    EXPECT_TRUE(offset == last.offsets[4] + 5 || after.count(offset)) << offset;
  EXPECT_EQ(indexEntries(readFile(indexOf(p0))), first.entries());
}

// The player's seek over two sensors, one in two parts: forwards and backwards across the part boundary and
// past the end of each sensor, the next packet is the earliest at or after the time of either.
TEST(HandMadeParts, APlayerSeekAcrossPartsAndSensors) {
  TempDir dir;
  const HandPart a0(10, false, 1'000'000'000, 200, "a");
  const HandPart a1(10, false, 1'000'010'000, 200, "a");
  const HandPart b(15, false, 1'000'000'500, 200, "b");
  a0.write(dir.path(), "a", 0);
  a1.write(dir.path(), "a", 1);
  b.write(dir.path(), "b", 0);
  std::vector<std::uint64_t> times;
  for (const auto* part : {&a0, &a1, &b})
    for (std::size_t k = 0; k < part->us.size(); ++k) times.push_back(part->ns(k));
  std::sort(times.begin(), times.end());

  RawDataPlayer player;
  ASSERT_TRUE(player.loadVrecs(dir.path(), true));
  player.startPaused();
  ASSERT_TRUE(player.replay(false));
  for (const std::uint64_t t : {a1.ns(3), a0.ns(9) + 1, a0.ns(2), b.ns(14), b.ns(14) + 1, a0.ns(0), a1.ns(9),
                                a1.ns(9) + 1, a0.ns(9) + 600'000, a0.ns(0) - 1}) {
    player.setTime(std::chrono::nanoseconds(t), false);
    const auto next = std::lower_bound(times.begin(), times.end(), t);
    EXPECT_EQ(player.getNextTimestamp(), next == times.end() ? ~0ull : *next) << "seek to " << t;
  }
  player.stop();
}

// A part larger than one read block that grows while it is being read (its copy finishes): the records that
// arrive are read on, and the record that was cut when the part was opened is no damage.
TEST(HandMadeParts, APartThatGrowsWhileItIsReadIsReadOnWhole) {
  TempDir dir;
  const HandPart part(1000);
  const std::string path = part.write(dir.path());
  const std::string whole = part.bytes();
  for (const std::size_t cut : {part.starts[600], part.starts[600] + 50}) {
    SCOPED_TRACE(cut == part.starts[600] ? "cut at a record" : "cut inside a record");
    writeFile(path, whole.substr(0, cut));
    auto reader = open({path});
    std::vector<Read> read;
    for (std::size_t k = 0; k < 10; ++k) {
      auto p = reader->pop();
      ASSERT_TRUE(p) << k;
      read.push_back({p->timestamp(), p->data()});
    }
    {
      std::ofstream out(path, std::ios::binary | std::ios::app);
      out << whole.substr(cut);
    }
    for (auto& r : readAll(*reader)) read.push_back(r);
    EXPECT_EQ(read.size(), 1000u);
    EXPECT_TRUE(reader->damageReport().empty()) << reader->damageReport().front();
  }
}

// A gzip part whose middle member's compressed data is damaged: that member's record is the only one lost; the
// records before and after it are read once, seeks on both sides land, the report names the one damaged record,
// and the index file still names every record it named.
TEST(HandMadeParts, AGzipPartWithADamagedMemberInTheMiddle) {
  TempDir dir;
  const HandPart part(30, true);
  const std::string path = part.write(dir.path());
  std::string bytes = part.bytes();
  // The member's deflate data begins after its 10-byte gzip header.
  for (std::size_t i = 12; i < 20; ++i) bytes[part.starts[15] + i] = '\xff';
  writeFile(path, bytes);
  const auto before = readFile(indexOf(path));

  std::vector<Read> expected;
  for (std::size_t k = 0; k < 30; ++k)
    if (k != 15) expected.push_back({part.ns(k), part.data[k]});
  for (int load = 0; load < 2; ++load) {
    auto reader = open({path});
    EXPECT_EQ(readAll(*reader), expected) << load;
    for (const std::size_t k : {10u, 3u, 14u, 16u, 29u, 20u}) {
      reader->setTime(part.ns(k));
      auto p = reader->pop();
      ASSERT_TRUE(p) << k;
      EXPECT_EQ(p->data(), part.data[k]);
    }
    reader->setTime(part.ns(15));
    auto p = reader->pop();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->data(), part.data[16]);
    EXPECT_EQ(reader->damageReport(), std::vector<std::string>{path + ": 1 damaged record was skipped"});
    EXPECT_EQ(readFile(indexOf(path)), before) << load;
  }
}

// An index that cannot be saved where it belongs (a directory holds its name): every record is read and sought
// to, the directory is left as it was, and the log says which index file could not be written and why.
TEST(HandMadeParts, AnIndexThatCannotBeSavedIsNamedWithTheReason) {
  TempDir dir;
  const HandPart part(20);
  const std::string path = part.write(dir.path());
  const std::string index = indexOf(path);
  fs::remove(index);
  fs::create_directory(index);
  writeFile(index + "/kept", "x");

  LogCapture cap;
  auto reader = open({path});
  EXPECT_EQ(readAll(*reader).size(), 20u);
  reader->setTime(part.ns(12));
  auto p = reader->pop();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->data(), part.data[12]);
  EXPECT_EQ(readFile(index + "/kept"), "x");
  EXPECT_TRUE(cap.contains(LogLevel::Error, "'" + index + "'")) << "no error names the index file";
  EXPECT_TRUE(cap.contains(LogLevel::Error, "Is a directory")) << "no error says why";
  for (const auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
}

namespace {
// Opens the part as the player does and reads it whole; the packets' data.
std::vector<std::string> dataRead(const std::string& path) {
  auto reader = open({path});
  std::vector<std::string> out;
  while (auto p = reader->pop()) out.push_back(p->data());
  return out;
}
std::vector<std::string> dataOf(const HandPart& part, std::size_t from, std::size_t to) {
  return {part.data.begin() + static_cast<std::ptrdiff_t>(from), part.data.begin() + static_cast<std::ptrdiff_t>(to)};
}
}  // namespace

// The writer's index of 450 000 records (7.6 MB) beside the first 100 records of its part (a copy in progress):
// more entries past the part's end than are read. The part is indexed in memory and the index file stays as it
// is, so once the part is whole its time line reaches its last record.
TEST(HandMadeParts, AnIndexOfAPartStillArrivingIsNeverReplacedByAShorterOne) {
  TempDir dir;
  constexpr std::size_t kRecords = 450'000;
  const HandPart part(kRecords, false, 1'760'000'000'000'000, 1);
  const std::string path = part.write(dir.path());
  const std::string whole = readFile(path);
  const std::string index = readFile(indexOf(path));
  writeFile(path, whole.substr(0, part.starts[100]));

  LogCapture cap;
  EXPECT_EQ(dataRead(path), dataOf(part, 0, 100));
  EXPECT_EQ(readFile(indexOf(path)), index);
  EXPECT_TRUE(cap.contains(LogLevel::Warn, "Index file '" + indexOf(path) + "' is kept"));

  writeFile(path, whole);
  auto reader = open({path});
  EXPECT_EQ(reader->getLastTimestamp(), part.ns(kRecords - 1));
  reader->setTime(part.ns(kRecords - 10));
  auto p = reader->pop();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->data(), part.data[kRecords - 10]);
  EXPECT_EQ(readFile(indexOf(path)), index);
}

// Index files that say less than their part holds, plain and gzip: one naming only records 0-59 (the part opened
// while it was recorded or copied), one cut by its last byte beside a part whose record 50 has a damaged length.
// Every readable record is read and sought to, the time line reaches the last record, and the index file
// afterwards names every readable record, and no other.
TEST(HandMadeParts, AnIndexThatSaysLessThanItsPartIsExtendedFromThePart) {
  const struct {
    const char* what;
    bool gzip;
    bool cutIndex;  // else: entries of records 0-59 only
  } cases[] = {{"plain, entries of records 0-59", false, false},
               {"gzip, entries of records 0-59", true, false},
               {"plain, index cut by a byte, record 50's length damaged", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const HandPart part(100, c.gzip);
    const std::string path = part.write(dir.path());
    std::vector<std::size_t> readable(100);
    for (std::size_t k = 0; k < 100; ++k) readable[k] = k;
    if (c.cutIndex) {
      std::string bytes = readFile(path);
      bytes.replace(part.starts[50], 2, std::string("\xff\x7f", 2));
      writeFile(path, bytes);
      const std::string index = readFile(indexOf(path));
      writeFile(indexOf(path), index.substr(0, index.size() - 1));
      readable.erase(readable.begin() + 50);
    } else {
      auto entries = part.entries();
      entries.resize(60);
      writeFile(indexOf(path), indexFile(entries));
    }
    for (int load = 0; load < 2; ++load) {
      SCOPED_TRACE("load " + std::to_string(load));
      auto reader = open({path});
      EXPECT_EQ(reader->getLastTimestamp(), part.ns(99));
      std::vector<std::string> read;
      while (auto p = reader->pop()) read.push_back(p->data());
      std::vector<std::string> expected;
      for (const auto k : readable) expected.push_back(part.data[k]);
      EXPECT_EQ(read, expected);
      for (const std::size_t k : {80u, 99u, 61u, 50u, 10u}) {
        reader->setTime(part.ns(k));
        auto p = reader->pop();
        ASSERT_TRUE(p) << k;
        EXPECT_EQ(p->data(), part.data[*std::lower_bound(readable.begin(), readable.end(), k)]) << k;
      }
      std::vector<std::pair<std::uint64_t, std::uint64_t>> written;
      for (const auto k : readable) written.emplace_back(part.ns(k), part.offsets[k]);
      EXPECT_EQ(indexEntries(readFile(indexOf(path))), written);
    }
  }
}

// An index file the reader may not open (a recording copied from another account, the index mode 0600): the
// part is indexed in memory with one log line naming the file and why, every record is read and sought to, and
// nothing is written beside it. Run as another user when the tests run as root.
TEST(HandMadeParts, AnIndexFileThatCannotBeOpenedIsIndexedInMemory) {
  TempDir dir;
  const HandPart part(30);
  const std::string path = part.write(dir.path());
  const std::string index = indexOf(path);
  const std::string indexBytes = readFile(index);
  ::chmod(dir.path().c_str(), 0777);
  ::chmod(path.c_str(), 0644);
  ::chmod(index.c_str(), 0600);

  // Each check a bit of the result: a forked child cannot fail the test itself.
  const auto check = [&]() -> int {
    LogCapture cap;
    int failures = 0;
    auto reader = open({path});
    if (dataRead(path) != dataOf(part, 0, 30)) failures |= 1;
    reader->setTime(part.ns(17));
    auto p = reader->pop();
    if (!p || p->data() != part.data[17]) failures |= 2;
    if (!cap.contains(LogLevel::Warn, "Index file '" + index + "' cannot be read (Permission denied)")) failures |= 4;
    std::size_t lines = 0;
    for (const auto& r : cap.records())
      if (r.text.find(index) != std::string::npos) ++lines;
    if (lines != 2) failures |= 8;  // one per load
    return failures;
  };
  int failures = 0;
  if (::geteuid() == 0) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(64);
      ::_exit(check());
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 64) << "could not become another user";
    failures = WEXITSTATUS(status);
  } else {
    ::chmod(index.c_str(), 0);
    failures = check();
  }
  EXPECT_EQ(failures & 1, 0) << "not every record read";
  EXPECT_EQ(failures & 2, 0) << "the seek did not land";
  EXPECT_EQ(failures & 4, 0) << "no log line names the file and why";
  EXPECT_EQ(failures & 8, 0) << "not one log line per load";
  ::chmod(index.c_str(), 0600);
  EXPECT_EQ(readFile(index), indexBytes);
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) (void)entry, ++files;
  EXPECT_EQ(files, 2u) << "a file was written beside the part";
}

// A part that grows while it is read (its copy finishes), plain and gzip, cut at a record boundary, inside a
// record and inside a record's length, the rest arriving while it is read or once it was read to its end (then
// read again from its start): every record is read once and the report, in the end, stays empty.
TEST(HandMadeParts, APartThatGrowsWhileItIsReadIsReadOnAndNotReported) {
  const struct {
    const char* what;
    bool gzip;
    std::size_t into;  // bytes into record (member) 61
    bool readToTheEnd = false;
  } cases[] = {{"plain, at a record", false, 0}, {"plain, inside a record", false, 100},
               {"plain, inside a record's length", false, 1}, {"gzip, between members", true, 0},
               {"gzip, inside a member", true, 20}, {"plain, inside a record, read to the end", false, 100, true},
               {"gzip, inside a member, read to the end", true, 20, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const HandPart part(100, c.gzip);
    const std::string path = part.write(dir.path());
    const std::string whole = part.bytes();
    const std::size_t cut = part.starts[61] + c.into;
    writeFile(path, whole.substr(0, cut));
    auto reader = open({path});
    std::vector<std::string> read;
    for (std::size_t k = 0; k < (c.readToTheEnd ? 61 : 10); ++k) {
      auto p = reader->pop();
      ASSERT_TRUE(p) << k;
      read.push_back(p->data());
    }
    if (c.readToTheEnd) {
      EXPECT_FALSE(reader->pop());
      read.clear();
    }
    {
      std::ofstream out(path, std::ios::binary | std::ios::app);
      out << whole.substr(cut);
    }
    if (c.readToTheEnd) reader->setTime(part.ns(0));
    while (auto p = reader->pop()) read.push_back(p->data());
    EXPECT_EQ(read, dataOf(part, 0, 100));
    EXPECT_TRUE(reader->damageReport().empty()) << reader->damageReport().front();
  }
}

// An index that cannot be written (the file-size limit: what a full disk does to the write) is named in the log
// with the system's reason; no temporary file is left.
TEST(HandMadeParts, AFailedIndexWriteNamesTheFileAndTheReason) {
  TempDir dir;
  const HandPart part(40);
  const std::string path = part.write(dir.path());
  fs::remove(indexOf(path));
  LogCapture cap;
  {
    FileSizeLimit limit(64);
    EXPECT_EQ(dataRead(path), dataOf(part, 0, 40));
  }
  EXPECT_TRUE(cap.contains(LogLevel::Error, "'" + indexOf(path) + "': File too large")) << "no error names the file and why";
  for (const auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
}

// Seeks through index entries that do not name a record where and when it is: an entry's offset pushed far past
// the part's end (one flipped bit), a record carrying an earlier record's time (a clock stepped back) under the
// one-entry-per-time index the writer makes, two records of one microsecond (at the part's start and in its
// middle). A seek delivers the first record at or after its time, and from there every record in order. The
// index file is left as it is, also with the entry past the part's end with the time of a record within it: that
// one is not used, but a record still arriving after a clock stepped back looks the same.
TEST(HandMadeParts, ASeekDeliversTheFirstRecordAtOrAfterItsTimeWhateverTheEntriesSay) {
  struct Case {
    const char* what;
    std::vector<std::uint64_t> us;                                 // each record's time
    std::function<void(std::vector<std::pair<std::uint64_t, std::uint64_t>>&)> damage;  // of the full index
    std::vector<std::pair<double, std::size_t>> seeks;             // ms after record 0 -> record landed on
  };
  const auto times = [](std::size_t n, std::function<void(std::vector<std::uint64_t>&)> change) {
    std::vector<std::uint64_t> us(n);
    for (std::size_t k = 0; k < n; ++k) us[k] = 1'000'000'000 + 1000 * k;
    change(us);
    return us;
  };
  const Case cases[] = {
      {"entry 30's offset + 2^40", times(100, [](auto&) {}), [](auto& e) { e[30].second += 1ull << 40; },
       {{30, 30}, {29.5, 30}, {31, 31}, {0, 0}}},
      {"record 20 carries record 5's time", times(40, [](auto& us) { us[20] = us[5]; }), nullptr,
       {{5, 5}, {4.5, 5}, {6, 6}, {19.5, 21}}},
      {"records 0 and 1 in one microsecond", times(60, [](auto& us) { us[1] = us[0]; }), nullptr, {{0, 0}, {1, 2}}},
      {"records 30 and 31 in one microsecond", times(60, [](auto& us) { us[31] = us[30]; }), nullptr,
       {{30, 30}, {29.5, 30}, {31, 32}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    HandPart part(c.us.size());
    for (std::size_t k = 0; k < c.us.size(); ++k) {
      part.us[k] = c.us[k];
      part.records[k] = packetRecord(c.us[k], part.data[k]);
    }
    const std::string path = part.write(dir.path());
    // One entry per time, naming the last record of it, as the writer makes them.
    std::map<std::uint64_t, std::uint64_t> perTime;
    for (const auto& [ns, offset] : part.entries()) perTime[ns] = offset;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> entries;
    for (const auto& [ns, offset] : part.entries())
      if (perTime[ns] == offset) entries.emplace_back(ns, offset);
    if (c.damage) c.damage(entries);
    writeFile(indexOf(path), indexFile(entries));
    const std::string index = readFile(indexOf(path));

    for (int load = 0; load < 2; ++load) {
      auto reader = open({path});
      EXPECT_EQ(reader->getLastTimestamp(), *std::max_element(part.us.begin(), part.us.end()) * 1000);
      for (const auto& [ms, k] : c.seeks) {
        reader->setTime(part.ns(0) + static_cast<std::uint64_t>(ms * 1'000'000));
        std::vector<std::string> read;
        while (auto p = reader->pop()) read.push_back(p->data());
        EXPECT_EQ(read, dataOf(part, k, part.records.size())) << "seek to +" << ms << " ms, load " << load;
      }
    }
    EXPECT_EQ(readFile(indexOf(path)), index);
  }
}

namespace {
// Whether an index file the reader wrote names only record starts of the part, as its bytes are now, each with
// the time its record holds there: a plain record decoded from its bytes, a gzip record while its member and
// every member before it are as written. Looked at after each open; a file the reader left as it was is not
// its writing.
class IndexAudit {
 public:
  IndexAudit(const HandPart& part, const std::string& path) : part_(part), path_(path), before_(indexNow()) {}

  // What the index file, when the last open wrote it, names that is no record start with its time; "" when
  // nothing.
  std::string wrongEntries() {
    const std::string now = indexNow();
    if (now == before_) return "";
    before_ = now;
    const std::string bytes = readFile(path_);
    const auto entries = indexEntries(now);
    if (entries.empty()) return "the index file written names nothing";
    std::string wrong;
    for (const auto& [ns, offset] : entries) {
      const auto k = std::find(part_.offsets.begin(), part_.offsets.end(), offset) - part_.offsets.begin();
      if (k == static_cast<std::ptrdiff_t>(part_.offsets.size()) || timeAt(bytes, static_cast<std::size_t>(k)) != ns)
        wrong += " (" + std::to_string(ns) + " ns, offset " + std::to_string(offset) + ")";
    }
    return wrong;
  }

 private:
  std::string indexNow() const { return fs::exists(indexOf(path_)) ? readFile(indexOf(path_)) : ""; }

  // The time (ns) record k holds in the part's bytes now; 0 when it holds none.
  std::uint64_t timeAt(const std::string& bytes, std::size_t k) const {
    if (part_.gzip) {
      // From the records as they are (a test may have changed them since the part's starts were counted).
      std::size_t at = part_.head.size();
      for (std::size_t q = 0; q <= k; ++q) {
        const std::string member = gzipMember(part_.records[q]);
        if (bytes.compare(at, member.size(), member) != 0) return 0;
        at += member.size();
      }
      return part_.ns(k);
    }
    try {
      std::size_t pos = part_.starts[k];
      const std::size_t end = pos + readVarint(bytes, pos);
      while (pos < end && end <= bytes.size()) {
        const auto tag = readVarint(bytes, pos);
        if (tag == (1 << 3)) return readVarint(bytes, pos) * 1000;
        if ((tag & 7) == 0) readVarint(bytes, pos);
        else if ((tag & 7) == 2) pos += readVarint(bytes, pos);
        else return 0;
      }
    } catch (const std::exception&) {
    }
    return 0;
  }

  const HandPart& part_;
  std::string path_;
  std::string before_;
};
}  // namespace

// One byte of an index file flipped (seeded positions; plain and gzip parts, plain and gzip arrays): every
// record is read, the time line ends at the part's last record at every open, and an index file the reader
// writes names only records read where and when it says: none of the damage is written back.
TEST(HandMadeParts, AnIndexFileWithAByteFlippedIsNeverWrittenBackWithItsDamage) {
  std::mt19937 rng(86);
  for (const bool gzipPart : {false, true}) {
    for (const bool gzipIndex : {false, true}) {
      const HandPart part(30, gzipPart);
      const std::string whole = indexFile(part.entries(), gzipIndex);
      for (int round = 0; round < 30; ++round) {
        const std::size_t at = rng() % whole.size();
        const char flip = static_cast<char>(1 + rng() % 255);
        SCOPED_TRACE(std::string(gzipPart ? "gzip part" : "plain part") + (gzipIndex ? ", gzip index" : ", plain index") +
                     ", byte " + std::to_string(at) + " ^ " + std::to_string(static_cast<unsigned char>(flip)));
        TempDir dir;
        const std::string path = part.write(dir.path());
        std::string index = whole;
        index[at] ^= flip;
        writeFile(indexOf(path), index);
        IndexAudit audit(part, path);
        for (int load = 0; load < 2; ++load) {
          auto reader = open({path});
          EXPECT_EQ(reader->getLastTimestamp(), part.ns(29)) << "load " << load;
          std::vector<std::string> read;
          while (auto p = reader->pop()) read.push_back(p->data());
          EXPECT_EQ(read, part.data) << "load " << load;
          for (const std::size_t k : {0, 17, 29}) {
            reader->setTime(part.ns(k));
            auto p = reader->pop();
            ASSERT_TRUE(p);
            EXPECT_EQ(p->data(), part.data[k]) << "seek to record " << k << ", load " << load;
          }
          EXPECT_EQ(audit.wrongEntries(), "") << "load " << load;
        }
      }
    }
  }
}

namespace {
// The oracle of the random-damage rounds: what reading the part (as the player opens it) must give.
// The seed and rounds of a random test: VREC_FUZZ_SEED and VREC_FUZZ_ROUNDS run other or more rounds by hand;
// the suite runs the defaults.
struct FuzzRounds {
  FuzzRounds(unsigned defaultSeed, int defaultRounds) {
    const char* s = std::getenv("VREC_FUZZ_SEED");
    const char* r = std::getenv("VREC_FUZZ_ROUNDS");
    seed = s ? static_cast<unsigned>(std::stoul(s)) : defaultSeed;
    rounds = r ? std::stoi(r) : defaultRounds;
  }
  unsigned seed;
  int rounds;
};

struct FuzzRound {
  HandPart part;
  std::string path;

  // The records' data in order.
  std::vector<std::string> all() const { return part.data; }
  // The first record, in record order, whose time is at or after t (times never fall in these parts).
  std::size_t firstAtOrAfter(std::uint64_t t) const {
    std::size_t k = 0;
    while (k < part.us.size() && part.ns(k) < t) ++k;
    return k;
  }
};

// Damage to an index file's bytes or entries, one of several kinds.
std::string damagedIndex(std::mt19937& rng, const HandPart& part, std::string* what) {
  auto entries = part.entries();
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % std::max<std::size_t>(n, 1)); };
  const std::size_t n = entries.size();
  std::string bytes;
  switch (rng() % 8) {
    case 0: {
      *what = "index cut";
      bytes = indexFile(entries);
      bytes.resize(pick(bytes.size()));
      return bytes;
    }
    case 1: {
      *what = "index bytes flipped";
      bytes = indexFile(entries);
      for (int i = 0, m = 1 + static_cast<int>(rng() % 4); i < m; ++i) bytes[pick(bytes.size())] ^= static_cast<char>(1 << (rng() % 8));
      return bytes;
    }
    case 2:
      *what = "entries dropped from the end";
      entries.resize(pick(n));
      break;
    case 3:
      *what = "entries dropped at random";
      for (int i = 0, m = 1 + static_cast<int>(rng() % 10); i < m && !entries.empty(); ++i)
        entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(pick(entries.size())));
      break;
    case 4:
      *what = "an entry's time moved";
      entries[pick(n)].first += (rng() % 2 ? 1 : -1) * static_cast<std::int64_t>(rng() % 3'000'000);
      break;
    case 5:
      *what = "an entry's offset moved";
      entries[pick(n)].second ^= std::uint64_t(1) << (rng() % 42);
      break;
    case 6:
      *what = "entries shuffled and repeated";
      entries.insert(entries.end(), entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(pick(n)));
      std::shuffle(entries.begin(), entries.end(), rng);
      break;
    default:
      *what = "entries past the part's end";
      for (int i = 0; i < 5; ++i) entries.emplace_back(part.ns(n - 1) + 1'000'000 * (i + 1), part.bytes().size() + 1000 * i);
      break;
  }
  return indexFile(entries);
}

// Damage to a part's bytes: flipped bytes, a zeroed run, a cut.
std::string damagedPart(std::mt19937& rng, const HandPart& part, std::string* what) {
  std::string bytes = part.bytes();
  const std::size_t from = part.head.size();
  const auto at = [&] { return from + static_cast<std::size_t>(rng() % (bytes.size() - from)); };
  switch (rng() % 3) {
    case 0:
      *what = "part bytes flipped";
      for (int i = 0, m = 1 + static_cast<int>(rng() % 6); i < m; ++i) bytes[at()] ^= static_cast<char>(1 + rng() % 255);
      break;
    case 1: {
      *what = "a run of the part zeroed";
      const std::size_t start = at();
      const std::size_t len = std::min<std::size_t>(1 + rng() % 400, bytes.size() - start);
      std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(start), len, '\0');
      break;
    }
    default:
      *what = "the part cut";
      bytes.resize(at());
      break;
  }
  return bytes;
}
}  // namespace

// Random damage, seeded and bounded, plain and gzip parts. Damage to the index file alone loses no record: a
// whole read gives every record once, in order, and every seek lands on the first record at or after its time,
// at the first load and at the next (whatever the first left on disk). Damage to the part delivers records in
// order and each at most once, whole reads and reads after seeks alike. At every load the time line reaches the
// last record read, and an index file the reader wrote names only record starts with their times.
TEST(HandMadeParts, RandomDamageRounds) {
  const FuzzRounds fuzz(20261217u, 240);
  std::mt19937 rng(fuzz.seed);
  const int kRounds = fuzz.rounds;
  for (int round = 0; round < kRounds; ++round) {
    const bool gzip = rng() % 2;
    const std::size_t n = 20 + rng() % 60;
    const std::size_t size = 1 + rng() % 300;
    const bool indexOnly = round % 2 == 0;
    TempDir dir;
    FuzzRound f{HandPart(n, gzip, 1'000'000'000, size), ""};
    // Some records share a time with the one before.
    for (std::size_t k = 1; k < n; ++k) {
      if (rng() % 8 == 0) {
        f.part.us[k] = f.part.us[k - 1];
        f.part.records[k] = packetRecord(f.part.us[k], f.part.data[k]);
      }
    }
    f.path = f.part.write(dir.path());
    std::string what;
    if (indexOnly) {
      writeFile(indexOf(f.path), damagedIndex(rng, f.part, &what));
    } else {
      writeFile(f.path, damagedPart(rng, f.part, &what));
      if (rng() % 3 == 0) {
        std::string more;
        writeFile(indexOf(f.path), damagedIndex(rng, f.part, &more));
        what += ", " + more;
      }
    }
    SCOPED_TRACE("round " + std::to_string(round) + (gzip ? ", gzip: " : ", plain: ") + what);
    std::vector<std::uint64_t> seeks;
    for (int i = 0; i < 8; ++i) seeks.push_back(f.part.ns(0) - 500'000 + rng() % ((n + 1) * 1'000'000));
    seeks.push_back(f.part.ns(rng() % n));

    // Each delivered record is one of the part's, after the one before it, or damaged beyond recognition.
    const auto inOrderOnce = [&](const std::vector<std::string>& read, std::size_t from) {
      std::size_t next = from;
      for (const auto& d : read) {
        const auto it = std::find(f.part.data.begin() + static_cast<std::ptrdiff_t>(next), f.part.data.end(), d);
        if (it != f.part.data.end()) {
          next = static_cast<std::size_t>(it - f.part.data.begin()) + 1;
        } else if (std::find(f.part.data.begin(), f.part.data.end(), d) != f.part.data.end()) {
          return false;  // one already passed: out of order or twice
        }
      }
      return true;
    };
    IndexAudit audit(f.part, f.path);
    for (int load = 0; load < 2; ++load) {
      SCOPED_TRACE("load " + std::to_string(load));
      auto reader = open({f.path});
      std::vector<std::string> read;
      std::uint64_t lastRead = 0;  // the time of the last record read
      while (auto p = reader->pop()) {
        read.push_back(p->data());
        lastRead = p->timestamp();
      }
      if (indexOnly) ASSERT_EQ(read, f.all());
      else ASSERT_TRUE(inOrderOnce(read, 0));
      // The time line reaches the part's last readable record.
      if (!read.empty()) {
        ASSERT_FALSE(reader->getTimestampOffsetMap().empty());
        EXPECT_GE(reader->getLastTimestamp(), lastRead);
      }
      for (const std::uint64_t t : seeks) {
        try {
          reader->setTime(t);
        } catch (const std::exception& e) {
          // Only a part with nothing readable has no index to seek with.
          EXPECT_FALSE(indexOnly) << e.what();
          break;
        }
        std::vector<std::string> after;
        while (auto p = reader->pop()) after.push_back(p->data());
        const std::size_t k = f.firstAtOrAfter(t);
        if (indexOnly) ASSERT_EQ(after, dataOf(f.part, k, n)) << "seek to " << t;
        else ASSERT_TRUE(inOrderOnce(after, 0)) << "seek to " << t;
      }
      EXPECT_EQ(audit.wrongEntries(), "");
    }
  }
}

// A clock stepped back: records 30-39 carry times between those of records 0-9. The writer's index, cut to its
// 20 earliest times (a copy in progress), names records 0-9 and 30-39 but none of 10-29: read by offset it is
// not a prefix of the part, so extending it from its last entry (record 39) finds nothing. Every record is
// indexed, in memory and on disk, the time line ends at record 29, and a seek into 10-29 lands where it should.
TEST(HandMadeParts, AnIndexOfTheEarliestTimesOfAPartWhoseClockSteppedBackIsCompletedFromThePart) {
  for (const bool gzip : {false, true}) {
    SCOPED_TRACE(gzip ? "gzip" : "plain");
    TempDir dir;
    HandPart part(40, gzip);
    for (std::size_t k = 30; k < 40; ++k) {
      part.us[k] = part.us[k - 30] + 500;
      part.records[k] = packetRecord(part.us[k], part.data[k]);
    }
    const std::string path = part.write(dir.path());
    std::map<std::uint64_t, std::uint64_t> byTime;
    for (const auto& [ns, offset] : part.entries()) byTime[ns] = offset;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> earliest(byTime.begin(), std::next(byTime.begin(), 20));
    writeFile(indexOf(path), indexFile(earliest));

    for (int load = 0; load < 2; ++load) {
      auto reader = open({path});
      EXPECT_EQ(reader->getLastTimestamp(), part.ns(29)) << "load " << load;
      for (const std::size_t k : {10, 20, 29}) {
        reader->setTime(part.ns(k));
        std::vector<std::string> read;
        while (auto p = reader->pop()) read.push_back(p->data());
        EXPECT_EQ(read, dataOf(part, k, 40)) << "seek to record " << k << ", load " << load;
      }
    }
    EXPECT_EQ(offsetsNamed(indexOf(path)), std::set<std::uint64_t>(part.offsets.begin(), part.offsets.end()));
  }
}

// A damaged gzip member whose trailer lies about its inflated size (or is damaged too): only its record is lost,
// the report names it, every other record is read and found by a seek, and the index file, whose positions the
// trailer cannot vouch for, is kept as it is.
TEST(HandMadeParts, ADamagedGzipMemberWhoseTrailerLiesCostsItsRecordAndNotTheIndex) {
  const auto setSize = [](std::string& m, std::uint32_t v) {
    for (int b = 0; b < 4; ++b) m[m.size() - 4 + static_cast<std::size_t>(b)] = static_cast<char>(v >> (8 * b));
  };
  const auto body = [](std::string& m) { m[12] ^= 0x55; m[13] ^= 0x55; };
  struct Case {
    const char* what;
    std::function<void(std::string& member, std::uint32_t size)> damage;
  };
  const Case cases[] = {
      {"body", [&](std::string& m, std::uint32_t) { body(m); }},
      {"body, size 0", [&](std::string& m, std::uint32_t) { body(m); setSize(m, 0); }},
      {"body, size 1", [&](std::string& m, std::uint32_t) { body(m); setSize(m, 1); }},
      {"body, size one short", [&](std::string& m, std::uint32_t s) { body(m); setSize(m, s - 1); }},
      {"body, size 2^30", [&](std::string& m, std::uint32_t) { body(m); setSize(m, 1u << 30); }},
      {"check sum, size 300 over", [&](std::string& m, std::uint32_t s) { m[m.size() - 8] ^= 1; setSize(m, s + 300); }},
  };
  for (const auto& c : cases) {
    for (const std::size_t k : {0, 10, 39}) {
      SCOPED_TRACE(std::string(c.what) + ", member " + std::to_string(k));
      TempDir dir;
      HandPart part(40, true, 1'000'000'000, 100);
      const std::string path = part.write(dir.path());
      std::string bytes = part.head;
      for (std::size_t q = 0; q < 40; ++q) {
        std::string m = gzipMember(part.records[q]);
        if (q == k) c.damage(m, static_cast<std::uint32_t>(part.records[q].size()));
        bytes += m;
      }
      writeFile(path, bytes);
      const std::string index = readFile(indexOf(path));
      const auto without = [&](std::size_t from) {
        std::vector<std::string> out;
        for (std::size_t q = from; q < 40; ++q)
          if (q != k) out.push_back(part.data[q]);
        return out;
      };
      for (int load = 0; load < 2; ++load) {
        auto reader = open({path});
        std::vector<std::string> read;
        while (auto p = reader->pop()) read.push_back(p->data());
        EXPECT_EQ(read, without(0)) << "load " << load;
        EXPECT_EQ(reader->damageReport().size(), 1u) << "load " << load;
        for (const std::size_t q : {std::size_t(0), k, k + 1, std::size_t(20)}) {
          if (q >= 40) continue;
          reader->setTime(part.ns(q));
          std::vector<std::string> after;
          while (auto p = reader->pop()) after.push_back(p->data());
          EXPECT_EQ(after, without(q)) << "seek to record " << q << ", load " << load;
        }
      }
      EXPECT_EQ(readFile(indexOf(path)), index);
    }
  }
}

// An index entry inside record 15, where its data holds the bytes of a whole record of another time that parse,
// as the last entry of an index naming records 0-9 or as its only entry. The index is not extended from inside a
// record: every record is read and found by a seek, nothing is reported lost, the time line ends at record 19,
// and the index file names every record and not the entry inside one.
TEST(HandMadeParts, AnIndexWhoseLastEntryLiesInsideARecordThatParsesIsNotExtendedFromThere) {
  for (const bool gzip : {false, true}) {
    for (const std::size_t named : {10, 0}) {
      SCOPED_TRACE(std::string(gzip ? "gzip" : "plain") + ", records named before it: " + std::to_string(named));
      TempDir dir;
      HandPart part(20, gzip);
      const std::uint64_t innerUs = part.us[12] + 300;
      const std::string inner = packetRecord(innerUs, "zz");
      part.data[15] = "record 15 " + inner + std::string(40, '\xff');
      part.records[15] = packetRecord(part.us[15], part.data[15]);
      for (std::size_t k = 1; k < 20; ++k) part.offsets[k] = part.offsets[k - 1] + part.records[k - 1].size();
      const std::string path = part.write(dir.path());
      const std::uint64_t innerAt = part.offsets[15] + part.records[15].find(inner);
      auto entries = part.entries();
      entries.resize(named);
      entries.emplace_back(innerUs * 1000, innerAt);
      writeFile(indexOf(path), indexFile(entries));

      for (int load = 0; load < 2; ++load) {
        auto reader = open({path});
        std::vector<std::string> read;
        while (auto p = reader->pop()) read.push_back(p->data());
        EXPECT_EQ(read, part.data) << "load " << load;
        EXPECT_EQ(reader->getLastTimestamp(), part.ns(19)) << "load " << load;
        for (const std::size_t k : {0, 13, 16, 19}) {
          reader->setTime(part.ns(k));
          std::vector<std::string> after;
          while (auto p = reader->pop()) after.push_back(p->data());
          EXPECT_EQ(after, dataOf(part, k, 20)) << "seek to record " << k << ", load " << load;
        }
        EXPECT_EQ(reader->damageReport(), std::vector<std::string>{}) << "load " << load;
      }
      EXPECT_EQ(offsetsNamed(indexOf(path)), std::set<std::uint64_t>(part.offsets.begin(), part.offsets.end()));
    }
  }
}

// A gzip part cut inside its last member's trailer (a copy still arriving: every record inflates, the member
// does not end), then grown whole while it is read, with and without its index file: every record is read, and
// nothing is reported lost once the part ends cleanly.
TEST(HandMadeParts, AGzipPartCutInsideItsLastTrailerThatGrowsIsNotReportedLost) {
  const HandPart part(12, true);
  const std::string whole = part.bytes();
  for (const bool withIndex : {true, false}) {
    for (std::size_t cut = whole.size() - 8; cut < whole.size(); ++cut) {
      SCOPED_TRACE(std::string(withIndex ? "index, " : "no index, ") + std::to_string(whole.size() - cut) +
                   " bytes of the trailer missing");
      TempDir dir;
      const std::string path = part.write(dir.path());
      if (!withIndex) fs::remove(indexOf(path));
      writeFile(path, whole.substr(0, cut));
      auto reader = open({path});
      {
        std::ofstream out(path, std::ios::binary | std::ios::app);
        out << whole.substr(cut);
      }
      std::vector<std::string> read;
      while (auto p = reader->pop()) read.push_back(p->data());
      EXPECT_EQ(read, part.data);
      EXPECT_EQ(reader->damageReport(), std::vector<std::string>{});
    }
  }
}

// A clock stepped back so that records before the one an entry names carry a later time (records 2 and 5 share
// +5 ms, records 3, 4 and 7 fall below it), with the index the writer makes (the last record of each time) and
// with none. A seek to any time delivers, from the first record in record order at or after it, every record;
// the writer's index file is left as it is.
TEST(HandMadeParts, ASeekAfterAClockSteppedBackStartsAtTheFirstRecordAtOrAfterItsTime) {
  const std::vector<std::uint64_t> ms = {0, 1, 5, 2, 3, 5, 6, 4, 7, 8};
  for (const bool writerIndex : {true, false}) {
    for (const bool gzip : {false, true}) {
      SCOPED_TRACE(std::string(writerIndex ? "the writer's index" : "no index") + (gzip ? ", gzip" : ", plain"));
      TempDir dir;
      HandPart part(ms.size(), gzip);
      for (std::size_t k = 0; k < ms.size(); ++k) {
        part.us[k] = part.us[0] + 1000 * ms[k];
        part.records[k] = packetRecord(part.us[k], part.data[k]);
      }
      const std::string path = part.write(dir.path());
      std::map<std::uint64_t, std::uint64_t> lastOfTime;
      for (const auto& [ns, offset] : part.entries()) lastOfTime[ns] = offset;
      if (writerIndex) writeFile(indexOf(path), indexFile({lastOfTime.begin(), lastOfTime.end()}));
      else fs::remove(indexOf(path));
      const std::string index = writerIndex ? readFile(indexOf(path)) : "";

      for (int load = 0; load < 2; ++load) {
        auto reader = open({path});
        for (std::uint64_t halfMs = 0; halfMs <= 2 * 8; ++halfMs) {
          const std::uint64_t t = part.ns(0) + halfMs * 500'000;
          std::size_t k = 0;
          while (k < ms.size() && part.ns(k) < t) ++k;
          reader->setTime(t);
          std::vector<std::string> read;
          while (auto p = reader->pop()) read.push_back(p->data());
          EXPECT_EQ(read, dataOf(part, k, ms.size())) << "seek to +" << halfMs / 2.0 << " ms, load " << load;
        }
      }
      if (writerIndex) EXPECT_EQ(readFile(indexOf(path)), index);
    }
  }
}

// Gzip damage that inflate runs on through before it fails (a zeroed run across members, a check sum, a size
// field): no record of a damaged member is handed out, and reading goes on at the next whole member, so every
// record of an undamaged member is read once and found by a seek, and the report names the damage.
TEST(HandMadeParts, ARecordOfADamagedGzipMemberIsNeverHandedOut) {
  struct Case {
    const char* what;
    std::size_t records, size, first, last;  // members first..last are damaged
    std::function<void(std::string& bytes, const HandPart& part)> damage;
  };
  const Case cases[] = {
      {"a zeroed run from the end of member 22's data into member 28", 35, 70'000, 22, 28,
       [](std::string& b, const HandPart& p) {
         std::fill(b.begin() + static_cast<std::ptrdiff_t>(p.starts[23] - 8 - 24),
                   b.begin() + static_cast<std::ptrdiff_t>(p.starts[28] + 30), '\0');
       }},
      {"a zeroed run from inside member 22 into member 28", 35, 70'000, 22, 28,
       [](std::string& b, const HandPart& p) {
         std::fill(b.begin() + static_cast<std::ptrdiff_t>(p.starts[22] + 40),
                   b.begin() + static_cast<std::ptrdiff_t>(p.starts[29] - 4), '\0');
       }},
      {"member 10's check sum", 35, 70'000, 10, 10,
       [](std::string& b, const HandPart& p) { b[p.starts[11] - 8] ^= 0x10; }},
      {"member 10's size field", 35, 70'000, 10, 10,
       [](std::string& b, const HandPart& p) { b[p.starts[11] - 2] ^= 0x01; }},
      {"member 3's check sum, small records", 20, 200, 3, 3,
       [](std::string& b, const HandPart& p) { b[p.starts[4] - 6] ^= 0x40; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const HandPart part(c.records, true, 1'000'000'000, c.size);
    const std::string path = part.write(dir.path());
    fs::remove(indexOf(path));
    std::string bytes = part.bytes();
    c.damage(bytes, part);
    writeFile(path, bytes);
    std::vector<std::string> expected;
    for (std::size_t k = 0; k < c.records; ++k)
      if (k < c.first || k > c.last) expected.push_back(part.data[k]);
    LogCapture cap;
    auto reader = open({path});
    EXPECT_EQ(dataRead(path), expected);
    std::vector<std::string> read;
    while (auto p = reader->pop()) read.push_back(p->data());
    EXPECT_EQ(read, expected);
    EXPECT_FALSE(reader->damageReport().empty());
    EXPECT_TRUE(cap.contains(LogLevel::Error, "Damaged record")) << "no log line names the damage";
    for (const std::size_t k : {c.first, c.last + 1, c.records - 1}) {
      reader->setTime(part.ns(k));
      auto p = reader->pop();
      ASSERT_TRUE(p) << "seek to record " << k;
      EXPECT_EQ(p->data(), part.data[std::max(k, c.last + 1)]) << "seek to record " << k;
    }
  }
}

namespace {
// Work (part bytes fed to inflate and what they inflate to, bytes looked through) of opening a part as the
// player does and reading it whole, per byte of the part; the records' data read.
double workPerByte(const std::string& path, std::vector<std::string>* read) {
  const std::uint64_t before = partBytesExamined();
  auto reader = open({path});
  while (auto p = reader->pop()) read->push_back(p->data());
  return static_cast<double>(partBytesExamined() - before) / static_cast<double>(fs::file_size(path));
}
}  // namespace

// Crafted gzip parts: after a damaged member, gzip headers nested in one stored block that each run on through
// a megabyte of empty stored blocks or compressed zeros into a bad end. The look for the next whole member is
// bounded per part by bytes examined, and runs once per open: opening and reading the part costs, per byte,
// at most three times what the undamaged part of the same records costs. Records are read in order, once, and
// only those of undamaged members; up to the first damage all are, and after one damaged member all are.
TEST(HandMadeParts, ACraftedGzipPartCostsNoMoreThanAFewReadsOfItsBytes) {
  struct Case {
    const char* what;
    std::size_t records, every;  // members every-th, from every on, are damaged
    std::size_t nested;
    std::function<std::string()> tail;
  };
  const Case cases[] = {
      {"one damaged member, 4000 nested headers, 1 MB of empty stored blocks", 2000, 1000, 4000,
       [] { return emptyStoredBlocks(1 << 20); }},
      {"64 damaged members, each 256 nested headers and 256 kB of compressed zeros", 2000, 31, 256,
       [] { return rawDeflate(std::string(256 << 10, '\0')); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const HandPart part(c.records, true);
    const std::string plain = part.write(dir.path(), "u");
    fs::remove(indexOf(plain));
    std::vector<std::string> expected;
    const std::string bytes = craftedGzipPart(part, c.every, nestedGzipHeaders(c.nested, c.tail()), &expected);
    const std::string crafted = dir / "c.v00";
    writeFile(crafted, bytes);
    std::vector<std::string> readPlain, readCrafted;
    const double undamaged = workPerByte(plain, &readPlain);
    const double work = workPerByte(crafted, &readCrafted);
    EXPECT_EQ(readPlain, part.data);
    if (c.every * 2 > c.records) {
      EXPECT_EQ(readCrafted, expected);
    } else {
      ASSERT_GE(readCrafted.size(), c.every - 1);
      EXPECT_EQ(std::vector<std::string>(readCrafted.begin(), readCrafted.begin() + static_cast<std::ptrdiff_t>(c.every - 1)),
                dataOf(part, 0, c.every - 1));
      auto next = expected.begin();
      for (const auto& d : readCrafted) {
        next = std::find(next, expected.end(), d);
        ASSERT_NE(next, expected.end()) << "a record out of order, twice, or not the recording's";
        ++next;
      }
    }
    EXPECT_LE(work, 3 * undamaged) << "per byte: " << work << " crafted, " << undamaged << " undamaged";
  }
}

// Two parts of 100 records, the first cut at record 60 when the series is opened (with no index files, or with
// the first part's naming records 0-59) and grown whole afterwards: a seek into the records it gained lands on
// them, in the reader and in the player, plain and gzip.
TEST(HandMadeParts, ASeekIntoRecordsAPartGainedAfterTheOpenLandsOnThem) {
  for (const bool gzip : {false, true}) {
    for (const bool cutIndex : {false, true}) {
      for (const bool player : {false, true}) {
        SCOPED_TRACE(std::string(gzip ? "gzip" : "plain") + (cutIndex ? ", index of records 0-59" : ", no index") +
                     (player ? ", player" : ", reader"));
        TempDir dir;
        const HandPart first(100, gzip, 1'000'000'000);
        const HandPart second(100, gzip, 1'000'100'000);
        const std::string p0 = first.write(dir.path(), "s", 0);
        const std::string p1 = second.write(dir.path(), "s", 1);
        if (cutIndex) {
          auto entries = first.entries();
          entries.resize(60);
          writeFile(indexOf(p0), indexFile(entries));
        } else {
          fs::remove(indexOf(p0));
          fs::remove(indexOf(p1));
        }
        const std::string whole = readFile(p0);
        writeFile(p0, whole.substr(0, first.starts[60]));
        const auto grow = [&] { writeFile(p0, whole); };
        if (player) {
          RawDataPlayer replay;
          ASSERT_TRUE(replay.loadVrecs(dir.path(), true));
          replay.startPaused();
          ASSERT_TRUE(replay.replay(false));
          grow();
          for (const std::size_t k : {80, 70, 99, 20}) {
            replay.setTime(std::chrono::nanoseconds(first.ns(k)), false);
            EXPECT_EQ(replay.getNextTimestamp(), first.ns(k)) << "seek to record " << k;
          }
          replay.stop();
        } else {
          auto reader = open({p0, p1});
          grow();
          for (const std::size_t k : {80, 70, 99, 20}) {
            reader->setTime(first.ns(k));
            std::vector<std::string> read;
            while (auto p = reader->pop()) read.push_back(p->data());
            std::vector<std::string> expected = dataOf(first, k, 100);
            for (const auto& d : second.data) expected.push_back(d);
            EXPECT_EQ(read, expected) << "seek to record " << k;
          }
        }
      }
    }
  }
}

// Damaged gzip members in a row (one, two, three; each member's compressed data damaged, its trailer intact), in
// a part of 98 records: the records after them are placed by reading each damaged member's own trailer, so the
// writer's index file agrees with where they are read (a seek to them rebuilds nothing, and the file stays as it
// is); without an index file none is written (positions after damaged compressed data are the reader's own
// count), and the log says why. Every record of an undamaged member is read and found by a seek.
TEST(HandMadeParts, RecordsAfterDamagedGzipMembersInARowArePlacedByReading) {
  for (const std::size_t run : {1, 2, 3}) {
    for (const bool withIndex : {true, false}) {
      SCOPED_TRACE(std::to_string(run) + " damaged members, " + (withIndex ? "the writer's index" : "no index"));
      TempDir dir;
      const HandPart part(98, true);
      const std::string path = part.write(dir.path());
      if (!withIndex) fs::remove(indexOf(path));
      const std::string index = withIndex ? readFile(indexOf(path)) : "";
      std::string bytes = part.bytes();
      for (std::size_t k = 40; k < 40 + run; ++k)
        for (std::size_t i = 12; i < 20; ++i) bytes[part.starts[k] + i] = '\xff';
      writeFile(path, bytes);
      std::vector<std::string> expected;
      for (std::size_t k = 0; k < 98; ++k)
        if (k < 40 || k >= 40 + run) expected.push_back(part.data[k]);

      LogCapture cap;
      for (int load = 0; load < 2; ++load) {
        auto reader = open({path});
        std::vector<std::string> read;
        while (auto p = reader->pop()) read.push_back(p->data());
        EXPECT_EQ(read, expected) << "load " << load;
        for (const std::size_t k : {40 + run, 60 + run, std::size_t(97), std::size_t(39)}) {
          reader->setTime(part.ns(k));
          auto p = reader->pop();
          ASSERT_TRUE(p) << "seek to record " << k;
          EXPECT_EQ(p->data(), part.data[k]) << "seek to record " << k << ", load " << load;
        }
      }
      if (withIndex) {
        EXPECT_FALSE(cap.contains("where there is none")) << "the writer's index was taken for a lie";
        EXPECT_EQ(readFile(indexOf(path)), index);
      } else {
        EXPECT_FALSE(fs::exists(indexOf(path)));
        EXPECT_TRUE(cap.contains(LogLevel::Warn, "' is not written: the compressed data of " + path + " is damaged"));
      }
    }
  }
}

namespace {
// Sets a file's last write time that many seconds back.
void setWrittenAgo(const std::string& path, std::time_t seconds) {
  fs::last_write_time(path, std::time(nullptr) - seconds);
}
}  // namespace

// Temporary index files left by a reader killed while it saved one: those of a process that no longer runs
// are removed at the next open, with a log line naming each; one of a running process (this one) and files
// that only look alike are left.
TEST(HandMadeParts, TemporaryIndexFilesOfProcessesThatNoLongerRunAreRemovedAtTheNextOpen) {
  TempDir dir;
  const HandPart part(20);
  const std::string path = part.write(dir.path());
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const std::string index = indexOf(path);
  const std::string stale = index + ".tmp" + std::to_string(child) + "_3";
  const std::vector<std::string> kept = {index + ".tmp" + std::to_string(::getpid()) + "_99", index + ".tmpx",
                                         dir / "other.i00.tmp" + std::to_string(child) + "_1"};
  for (const auto& f : kept) writeFile(f, "x");
  // What a killed writer left an hour ago.
  writeFile(stale, readFile(index).substr(0, 5));
  setWrittenAgo(stale, 3600);
  LogCapture cap;
  auto reader = open({path});
  EXPECT_EQ(readAll(*reader).size(), 20u);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(cap.contains(LogLevel::Info, "'" + stale + "'")) << "no log line names the removed file";
  for (const auto& f : kept) EXPECT_TRUE(fs::exists(f)) << f;
}


// A recording of records that compress well (40 kB that deflate to about 250 bytes), four members in ten with a
// damaged check sum: the look past each damaged member fails on the next ones, and what those cost is bounded
// by what reading the part costs, not by its compressed bytes alone. Every record of a whole member is read, in
// order, with the writer's index and without one, at little more than the undamaged part's work.
TEST(HandMadeParts, HonestDamageInACompressiblePartCostsOnlyTheDamagedMembers) {
  for (const bool withIndex : {true, false}) {
    SCOPED_TRACE(withIndex ? "the writer's index" : "no index");
    TempDir dir;
    constexpr std::size_t kRecords = 600;
    const HandPart part(kRecords, true, 1'000'000'000, 40'000);
    const std::string undamaged = part.write(dir.path(), "u");
    const std::string path = part.write(dir.path());
    if (!withIndex) fs::remove(indexOf(path));
    std::string bytes = part.bytes();
    std::vector<std::string> expected;
    for (std::size_t k = 0; k < kRecords; ++k) {
      if (k % 10 >= 1 && k % 10 <= 4)
        bytes[(k + 1 < kRecords ? part.starts[k + 1] : bytes.size()) - 8] ^= 0x10;  // the check sum
      else
        expected.push_back(part.data[k]);
    }
    writeFile(path, bytes);
    std::vector<std::string> readUndamaged, read;
    const double whole = workPerByte(undamaged, &readUndamaged);
    LogCapture cap;
    const double work = workPerByte(path, &read);
    EXPECT_TRUE(readUndamaged == part.data);
    EXPECT_TRUE(read == expected) << read.size() << " records read of " << expected.size();
    EXPECT_FALSE(cap.contains("cannot be read")) << "the rest of the part was given up";
    EXPECT_TRUE(cap.contains(LogLevel::Error, "Damaged record")) << "no log line names the damage";
    EXPECT_LE(work, 2 * whole) << "per byte: " << work << " damaged, " << whole << " undamaged";
  }
}

// Records of 780 834 bytes (the largest TCP packet) that deflate about 110x, a run of damaged members at the
// part's start (wrong check sums, or 64 bytes flipped halfway through the compressed data): each damaged member
// is a distinct one, read once, so the look past them never gives up the rest of the part. Every record of an
// untouched member is read (without an index file, and with the writer's), and the player opens the sensor at the
// first of them.
TEST(HandMadeParts, ARunOfDamagedMembersAtAPartsStartLosesNoUntouchedRecord) {
  struct Case {
    const char* what;
    std::size_t records, damaged;
    bool flipped;  // 64 bytes flipped halfway, else the check sum
    bool withIndex;
  };
  const Case cases[] = {{"first tenth, check sums, no index", 400, 40, false, false},
                        {"first quarter, bytes flipped, the writer's index", 120, 30, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir / "s.v00";
    std::mt19937 rng(7);
    std::string bytes = HandPart(0, true).head;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> entries;
    std::uint64_t offset = 0;
    std::vector<Read> expected;
    for (std::size_t k = 0; k < c.records; ++k) {
      const std::uint64_t us = 1'000'000'000 + 1000 * k;
      std::string data = "record " + std::to_string(k) + " ";
      data.resize(780'834, '\0');
      for (std::size_t at = 64; at < data.size(); at += 900) data[at] = static_cast<char>(rng());
      const std::string record = packetRecord(us, data);
      entries.emplace_back(us * 1000, offset);
      offset += record.size();
      std::string member = gzipMember(record);
      if (k >= c.damaged) {
        expected.push_back({us * 1000, data});
      } else if (c.flipped) {
        for (std::size_t i = 0; i < 64; ++i) member[member.size() / 2 + i] ^= '\x5a';
      } else {
        member[member.size() - 8] ^= 0x10;
      }
      bytes += member;
    }
    writeFile(path, bytes);
    if (c.withIndex) writeFile(indexOf(path), indexFile(entries));
    {
      LogCapture cap;
      auto reader = open({path});
      const std::vector<Read> read = readAll(*reader);
      EXPECT_EQ(read.size(), expected.size()) << "untouched records read";
      EXPECT_TRUE(read == expected);
      EXPECT_FALSE(cap.contains("cannot be read")) << "the rest of the part was given up";
      EXPECT_TRUE(cap.contains(LogLevel::Error, "Damaged record")) << "no log line names the damage";
    }
    RawDataPlayer player;
    EXPECT_NO_THROW(player.loadVrecs(dir.path(), true));
    EXPECT_EQ(player.getFirstTimestamp(), expected.front().ns);
  }
}

// A copy in progress of a part whose clock stepped back at record 60 (records 60-99 carry times 40 ms before
// record 0's), its writer's index copied whole, the part cut at record 60 (plain) or inside member 60 (gzip): the
// entries past the part's end have times of records within it, so they look like damage, but the index file is
// left as it is, and once the part is whole every record is read and found by a seek.
TEST(HandMadeParts, AnIndexOfAPartStillArrivingAfterAClockSteppedBackIsLeftAsItIs) {
  for (const bool gzip : {false, true}) {
    SCOPED_TRACE(gzip ? "gzip" : "plain");
    TempDir dir;
    HandPart part(100, gzip, 1'000'000'000);
    std::uint64_t offset = gzip ? 0 : part.head.size(), start = part.head.size();
    for (std::size_t k = 0; k < 100; ++k) {
      if (k >= 60) {
        part.us[k] -= 100'000;
        part.records[k] = packetRecord(part.us[k], part.data[k]);
      }
      part.offsets[k] = offset;
      part.starts[k] = start;
      offset += part.records[k].size();
      start += gzip ? gzipMember(part.records[k]).size() : part.records[k].size();
    }
    const std::string path = part.write(dir.path());
    const std::string index = readFile(indexOf(path));
    const std::string whole = readFile(path);
    writeFile(path, whole.substr(0, part.starts[60] + (gzip ? 20 : 0)));
    {
      LogCapture cap;
      auto reader = open({path});
      EXPECT_EQ(reader->getLastTimestamp(), part.ns(59));
      EXPECT_EQ(readAll(*reader).size(), 60u);
      EXPECT_TRUE(cap.contains(LogLevel::Warn, "names 40 records past the end of " + path)) << "no log line says why";
    }
    EXPECT_EQ(readFile(indexOf(path)), index) << "the index of a part still arriving was replaced";
    writeFile(path, whole);
    auto reader = open({path});
    std::vector<std::string> read;
    while (auto p = reader->pop()) read.push_back(p->data());
    EXPECT_EQ(read, part.data);
    for (const std::size_t k : {59, 61, 99}) {
      reader->setTime(part.ns(k));
      std::size_t first = 0;
      while (part.ns(first) < part.ns(k)) ++first;
      auto p = reader->pop();
      ASSERT_TRUE(p) << "seek to record " << k;
      EXPECT_EQ(p->data(), part.data[first]) << "seek to record " << k;
    }
  }
}

// Files named as a temporary index file of a process id that runs nowhere here: only an empty one or one that
// begins as an index file does, not written for ten minutes, is taken for an abandoned writing and removed. One
// written just now may be another machine's or process namespace's writer at work; a user's file of that name
// holding something else, or a link, is theirs.
TEST(HandMadeParts, OnlyAbandonedTemporaryIndexFilesAreRemoved) {
  TempDir dir;
  const HandPart part(20);
  const std::string path = part.write(dir.path());
  const std::string index = indexOf(path);
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const std::string gone = std::to_string(child);
  struct Case {
    std::string name, bytes;
    std::time_t ago;
    bool link, removed;
  };
  const std::string indexBytes = readFile(index);
  const Case cases[] = {
      {".tmp" + gone + "_0", indexBytes.substr(0, 7), 3600, false, true},
      {".tmp" + gone + "_1", "", 3600, false, true},
      {".tmp" + gone + "_2", indexBytes.substr(0, 7), 0, false, false},
      {".tmp" + gone + "_3", "", 60, false, false},
      {".tmp" + gone + "_4", "my notes", 3600, false, false},
      {".tmp" + gone + "_5", indexBytes, 3600, true, false},
  };
  for (const auto& c : cases) {
    const std::string file = index + c.name;
    if (c.link) {
      writeFile(dir / "elsewhere", c.bytes);
      setWrittenAgo(dir / "elsewhere", c.ago);
      fs::create_symlink(dir / "elsewhere", file);
    } else {
      writeFile(file, c.bytes);
      setWrittenAgo(file, c.ago);
    }
  }
  LogCapture cap;
  auto reader = open({path});
  EXPECT_EQ(readAll(*reader).size(), 20u);
  for (const auto& c : cases) {
    const std::string file = index + c.name;
    EXPECT_EQ(!fs::exists(fs::symlink_status(file)), c.removed) << file;
    EXPECT_EQ(cap.contains(LogLevel::Info, "Removed '" + file + "'"), c.removed) << file;
  }
  EXPECT_TRUE(fs::exists(dir / "elsewhere"));
}

// A gzip member damaged so that it runs on past the part's end (a header flag announcing an extra field longer
// than the rest of the part, a first block stored with a length past the end) looks like a member the part ends
// inside, but whole members follow it: it costs its record, and the records after it are read and found by a
// seek.
TEST(HandMadeParts, AGzipMemberDamagedToRunPastThePartsEndCostsOnlyItsRecord) {
  struct Case {
    const char* what;
    std::function<void(std::string& member)> damage;
  };
  const Case cases[] = {
      {"an extra field of 65 000 bytes announced", [](std::string& m) {
         m[3] = '\x04';
         m.insert(10, std::string("\xe8\xfd", 2));
       }},
      {"a stored block of 65 535 bytes", [](std::string& m) {
         m.replace(10, 5, std::string("\x00\xff\xff\x00\x00", 5));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const HandPart part(30, true);
    const std::string path = part.write(dir.path());
    fs::remove(indexOf(path));
    std::string bytes = part.head;
    std::vector<std::string> expected;
    for (std::size_t k = 0; k < 30; ++k) {
      std::string member = gzipMember(part.records[k]);
      if (k == 10) c.damage(member);
      else expected.push_back(part.data[k]);
      bytes += member;
    }
    writeFile(path, bytes);
    LogCapture cap;
    auto reader = open({path});
    std::vector<std::string> read;
    while (auto p = reader->pop()) read.push_back(p->data());
    EXPECT_EQ(read, expected);
    EXPECT_TRUE(cap.contains(LogLevel::Error, "Damaged record")) << "no log line names the damage";
    EXPECT_FALSE(cap.contains("cannot be read")) << "the rest of the part was given up";
    EXPECT_EQ(reader->getLastTimestamp(), part.ns(29));
    for (const std::size_t k : {10, 11, 29}) {
      reader->setTime(part.ns(k));
      auto p = reader->pop();
      ASSERT_TRUE(p) << "seek to record " << k;
      EXPECT_EQ(p->data(), part.data[k == 10 ? 11 : k]) << "seek to record " << k;
    }
  }
}

namespace {
// Whether every entry of the index file names a record start of the part with that record's time.
::testing::AssertionResult namesOnlyRecordStarts(const std::string& indexPath, const HandPart& part) {
  std::map<std::uint64_t, std::uint64_t> truth;  // offset -> ns
  for (const auto& [ns, offset] : part.entries()) truth[offset] = ns;
  for (const auto& [ns, offset] : indexEntries(readFile(indexPath))) {
    const auto it = truth.find(offset);
    if (it == truth.end() || it->second != ns)
      return ::testing::AssertionFailure() << indexPath << " names (" << ns << ", " << offset << ")";
  }
  return ::testing::AssertionSuccess();
}
}  // namespace

// Index files of a whole part whose entries lie in the middle, at the ends, past the end, twice, out of order, and
// files that are no index of it (empty, cut in their header, garbage, another part's, a data part): at every open
// each record is read once, a seek to a record's time (or just before it) lands on it, and an index file the
// reader wrote names only record starts with their times; one it leaves is left byte for byte. A file that is no
// index is named in a log line.
TEST(HandMadeParts, IndexFilesThatLieAnywhereAreReadThroughAndNeverWrittenBackUntrue) {
  using Entries = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  struct Case {
    const char* name;
    std::function<void(Entries&, const HandPart&)> lie;
    std::function<std::string(const HandPart&)> noIndex;  // the file's bytes instead of lying entries
  };
  const auto noIndex = [](const char* name, std::function<std::string(const HandPart&)> bytes) {
    return Case{name, nullptr, std::move(bytes)};
  };
  const std::vector<Case> cases = {
      {"a middle entry inside its record", [](Entries& e, const HandPart&) { e[20].second += 3; }},
      {"a middle entry with the next record's time", [](Entries& e, const HandPart&) { e[20].first = e[21].first; }},
      {"two middle entries with their times swapped",
       [](Entries& e, const HandPart&) { std::swap(e[20].first, e[21].first); }},
      {"the first entry at the part's header", [](Entries& e, const HandPart&) { e[0].second = 0; }},
      {"the first entry with the last record's time", [](Entries& e, const HandPart&) { e[0].first = e[39].first; }},
      {"the last entry at the part's end",
       [](Entries& e, const HandPart& p) { e[39].second = p.offsets[39] + p.records[39].size(); }},
      {"the last entry with the first record's time", [](Entries& e, const HandPart&) { e[39].first = e[0].first; }},
      {"the last entry inside its record", [](Entries& e, const HandPart&) { e[39].second += 2; }},
      {"a middle entry past the end with an earlier time",
       [](Entries& e, const HandPart&) { e[20].second += 1'000'000; }},
      {"every entry twice", [](Entries& e, const HandPart&) { e.insert(e.end(), e.begin(), e.end()); }},
      {"a middle entry twice at another record", [](Entries& e, const HandPart&) { e.push_back({e[20].first, e[25].second}); }},
      {"entries out of order", [](Entries& e, const HandPart&) { std::reverse(e.begin(), e.end()); }},
      {"entries out of order with one inside a record",
       [](Entries& e, const HandPart&) {
         std::swap(e[5], e[30]);
         e[30].second += 1;
       }},
      {"the middle entries missing", [](Entries& e, const HandPart&) { e.erase(e.begin() + 5, e.begin() + 35); }},
      {"only the last entry", [](Entries& e, const HandPart&) { e.erase(e.begin(), e.begin() + 39); }},
      noIndex("an empty file", [](const HandPart&) { return std::string(); }),
      noIndex("its magic only", [](const HandPart& p) { return indexFile(p.entries(), p.gzip).substr(0, 2); }),
      noIndex("cut in its header", [](const HandPart& p) { return indexFile(p.entries(), p.gzip).substr(0, 6); }),
      noIndex("garbage", [](const HandPart&) { return std::string(300, '\x5a'); }),
      noIndex("another part's",
              [](const HandPart& p) { return indexFile(HandPart(30, p.gzip, 1'000'000'000, 90).entries(), p.gzip); }),
      noIndex("a data part", [](const HandPart& p) { return p.bytes(); }),
  };
  for (const bool gzip : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(gzip ? "gzip: " : "plain: ") + c.name);
      TempDir dir;
      const HandPart part(40, gzip);
      const std::string path = part.write(dir.path());
      std::string lying;
      if (c.lie) {
        Entries entries = part.entries();
        c.lie(entries, part);
        lying = indexFile(entries, gzip);
      } else {
        lying = c.noIndex(part);
      }
      writeFile(indexOf(path), lying);
      LogCapture cap;
      for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("open " + std::to_string(round));
        auto reader = open({path});
        EXPECT_EQ(reader->getLastTimestamp(), part.ns(39));
        EXPECT_EQ(dataOf(part, 0, 40), [&] {
          std::vector<std::string> out;
          while (auto p = reader->pop()) out.push_back(p->data());
          return out;
        }());
        for (std::size_t k = 0; k < 40; ++k) {
          for (const std::uint64_t t : {part.ns(k), part.ns(k) - 1}) {
            reader->setTime(t);
            const auto p = reader->pop();
            ASSERT_TRUE(p) << "seek to " << t << " (record " << k << ")";
            EXPECT_EQ(p->data(), part.data[k]) << "seek to " << t << " (record " << k << ")";
          }
        }
        reader->setTime(part.ns(39) + 1);
        EXPECT_FALSE(reader->pop());
        const std::string now = readFile(indexOf(path));
        if (now != lying) EXPECT_TRUE(namesOnlyRecordStarts(indexOf(path), part));
        EXPECT_TRUE(reader->damageReport().empty()) << reader->damageReport().front();
      }
      if (c.noIndex) EXPECT_TRUE(cap.contains("'" + indexOf(path) + "'")) << "no log line names the index file";
    }
  }
}

// Parts that grow, shrink or arrive while the series is open, with the full index files or none: after each
// change a seek to a record's time lands on the first record at or after it that the parts hold now, and reads
// on through the rest once.
TEST(HandMadeParts, ASeekAfterItsPartsChangedWhileOpenLandsOnWhatTheyHoldNow) {
  struct Step {
    std::size_t first;   // records of part 0 (40: whole)
    std::size_t second;  // records of part 1 (0: only its header)
    std::vector<std::size_t> seeks;  // records of the series (40 on: part 1's)
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;  // the first as opened
  };
  const std::vector<Case> cases = {
      {"part 0 grows twice", {{10, 40, {}}, {25, 40, {20, 5, 24, 40}}, {40, 40, {30, 39, 25, 60}}}},
      {"part 0 shrinks", {{40, 40, {}}, {25, 40, {10, 24, 30, 39, 50}}}},
      {"part 0 shrinks, then grows again", {{40, 40, {}}, {25, 40, {30}}, {40, 40, {30, 39, 10}}}},
      {"part 1 holds only its header at the open", {{40, 0, {}}, {40, 40, {50, 40, 39, 79}}}},
      {"both grow", {{30, 0, {}}, {35, 10, {33, 45, 55}}, {40, 40, {38, 60, 79}}}},
  };
  for (const bool gzip : {false, true}) {
    for (const bool indexed : {true, false}) {
      for (const auto& c : cases) {
        SCOPED_TRACE(std::string(gzip ? "gzip, " : "plain, ") + (indexed ? "index files, " : "no index files, ") +
                     c.name);
        TempDir dir;
        const HandPart first(40, gzip, 1'000'000'000);
        const HandPart second(40, gzip, 1'000'100'000);
        const std::string p0 = first.write(dir.path(), "s", 0);
        const std::string p1 = second.write(dir.path(), "s", 1);
        if (!indexed) {
          fs::remove(indexOf(p0));
          fs::remove(indexOf(p1));
        }
        const std::string whole0 = readFile(p0);
        const std::string whole1 = readFile(p1);
        const auto cut = [](const HandPart& part, const std::string& whole, std::size_t n) {
          return whole.substr(0, n < part.starts.size() ? part.starts[n] : whole.size());
        };
        std::unique_ptr<LogFileReader> reader;
        for (std::size_t s = 0; s < c.steps.size(); ++s) {
          const Step& step = c.steps[s];
          writeFile(p0, cut(first, whole0, step.first));
          writeFile(p1, step.second == 0 ? whole1.substr(0, second.head.size()) : cut(second, whole1, step.second));
          if (!reader) reader = open({p0, p1});
          for (const std::size_t k : step.seeks) {
            const std::uint64_t t = k < 40 ? first.ns(k) : second.ns(k - 40);
            std::vector<std::string> expected;
            if (k < step.first) expected = dataOf(first, k, step.first);
            if (k < 40 || k - 40 < step.second) {
              const auto fromSecond = dataOf(second, k < 40 ? 0 : k - 40, step.second);
              expected.insert(expected.end(), fromSecond.begin(), fromSecond.end());
            }
            reader->setTime(t);
            std::vector<std::string> read;
            while (auto p = reader->pop()) read.push_back(p->data());
            EXPECT_EQ(read, expected) << "step " << s << ", seek to record " << k;
          }
        }
      }
    }
  }
}

// A gzip part of 40 records with damaged members at its start, in its middle, back to back and at its end (an
// unknown compression method, or deflate data overwritten), with the writer's index file or none: every record of
// a whole member is read once, in order; a seek to a damaged record's time lands on the next whole one; the report
// names the part and counts each damaged record (damage at the end is the rest of the part lost from its first
// damaged record on); and an index file the reader wrote names only record starts with their times. Members in a
// row whose headers are damaged cannot be told apart, so they are damaged one at a time here.
TEST(HandMadeParts, DamagedGzipMembersAnywhereCostOnlyTheirRecords) {
  struct Case {
    const char* name;
    std::set<std::size_t> damaged;
  };
  const std::vector<Case> cases = {
      {"the first member", {0}},        {"the first two members", {0, 1}}, {"the first three members", {0, 1, 2}},
      {"two in the middle", {19, 20}}, {"three in the middle", {19, 20, 21}}, {"every other one", {10, 12, 14}},
      {"the last member", {39}},       {"the last two members", {38, 39}}, {"the first and the last", {0, 39}},
  };
  for (const bool method : {true, false}) {
    for (const bool indexed : {true, false}) {
      for (const auto& c : cases) {
        if (method && std::adjacent_find(c.damaged.begin(), c.damaged.end(), [](std::size_t a, std::size_t b) {
                        return b == a + 1;
                      }) != c.damaged.end())
          continue;
        SCOPED_TRACE(std::string(method ? "unknown method, " : "deflate data overwritten, ") +
                     (indexed ? "index file, " : "no index file, ") + c.name);
        TempDir dir;
        const HandPart part(40, true);
        const std::string path = part.write(dir.path());
        if (!indexed) fs::remove(indexOf(path));
        std::string bytes = part.bytes();
        for (const std::size_t k : c.damaged) {
          if (method) {
            bytes[part.starts[k] + 2] = 7;
          } else {
            for (std::size_t i = 12; i < 20; ++i) bytes[part.starts[k] + i] = '\xff';
          }
        }
        writeFile(path, bytes);
        const std::string before = indexed ? readFile(indexOf(path)) : "";
        std::vector<Read> expected;
        for (std::size_t k = 0; k < 40; ++k)
          if (!c.damaged.count(k)) expected.push_back({part.ns(k), part.data[k]});
        for (int round = 0; round < 2; ++round) {
          SCOPED_TRACE("open " + std::to_string(round));
          auto reader = open({path});
          // The writer's index names the last record, damaged or not.
          EXPECT_EQ(reader->getLastTimestamp(), indexed ? part.ns(39) : expected.back().ns);
          EXPECT_EQ(readAll(*reader), expected);
          std::size_t rest = 40;  // the first of the damaged members that end the part
          while (rest > 0 && c.damaged.count(rest - 1)) --rest;
          const std::size_t skipped = c.damaged.size() - (40 - rest);
          std::string lost;
          if (skipped > 0)
            lost = std::to_string(skipped) + " damaged record" + (skipped == 1 ? " was" : "s were") + " skipped";
          if (rest < 40)
            lost += (lost.empty() ? "" : "; ") + std::string("the rest of the part from byte ") +
                    std::to_string(part.offsets[rest]) + " on cannot be read and is left out";
          EXPECT_EQ(reader->damageReport(), std::vector<std::string>{path + ": " + lost});
          for (std::size_t k = 0; k < 40; ++k) {
            std::size_t next = k;
            while (c.damaged.count(next)) ++next;
            reader->setTime(part.ns(k));
            const auto p = reader->pop();
            if (next == 40) {
              EXPECT_FALSE(p) << "seek to record " << k;
              continue;
            }
            ASSERT_TRUE(p) << "seek to record " << k;
            EXPECT_EQ(p->data(), part.data[next]) << "seek to record " << k;
          }
          if (fs::exists(indexOf(path)) && readFile(indexOf(path)) != before)
            EXPECT_TRUE(namesOnlyRecordStarts(indexOf(path), part));
        }
      }
    }
  }
}

// Random damage kept inside gzip members (bytes flipped or a run zeroed in one to four members, often back to
// back, header, deflate data or trailer), with the writer's index file or none, some parts growing whole while
// open from a cut at or inside a member: every record of an untouched
// member is read once, in order, and a seek to its time lands on it; no other record is delivered but the part's
// own; each record not delivered is counted in the part's report; an index file the reader wrote names only
// record starts with their times.
TEST(HandMadeParts, RandomDamageInsideGzipMembersCostsOnlyTheirRecords) {
  const FuzzRounds fuzz(20261218u, 120);
  std::mt19937 rng(fuzz.seed);
  const int kRounds = fuzz.rounds;
  for (int round = 0; round < kRounds; ++round) {
    const std::size_t n = 20 + rng() % 40;
    const HandPart part(n, true, 1'000'000'000, 1 + rng() % 300);
    TempDir dir;
    const std::string path = part.write(dir.path());
    const bool indexed = rng() % 2 == 0;
    if (!indexed) fs::remove(indexOf(path));
    std::string bytes = part.bytes();
    std::set<std::size_t> touched;
    std::string what;
    for (std::size_t m = 1 + rng() % 4, k = rng() % n; m > 0 && k < n; --m) {
      const std::size_t begin = part.starts[k];
      const std::size_t end = k + 1 < n ? part.starts[k + 1] : bytes.size();
      if (rng() % 2) {
        for (int i = 0, flips = 1 + static_cast<int>(rng() % 4); i < flips; ++i)
          bytes[begin + rng() % (end - begin)] ^= static_cast<char>(1 + rng() % 255);
        what += " flipped " + std::to_string(k);
      } else {
        const std::size_t start = begin + rng() % (end - begin);
        std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                  bytes.begin() + static_cast<std::ptrdiff_t>(std::min(end, start + 1 + rng() % 64)), '\0');
        what += " zeroed " + std::to_string(k);
      }
      touched.insert(k);
      k += rng() % 3 == 0 ? 1 + rng() % 8 : 1;
    }
    // Some parts are opened first cut at or inside a member, and grow whole once open.
    const std::size_t cut = rng() % 3 == 0 ? part.starts[1 + rng() % (n - 1)] + (rng() % 2 ? 0 : 1 + rng() % 20) : 0;
    if (cut > 0) what += ", opened cut at byte " + std::to_string(cut);
    writeFile(path, cut > 0 ? bytes.substr(0, cut) : bytes);
    SCOPED_TRACE("round " + std::to_string(round) + (indexed ? ", index file:" : ", no index file:") + what);
    std::string written = indexed ? readFile(indexOf(path)) : "";
    for (int load = 0; load < 2; ++load) {
      SCOPED_TRACE("load " + std::to_string(load));
      auto reader = open({path});
      if (cut > 0 && load == 0) writeFile(path, bytes);
      std::vector<std::size_t> read;
      while (auto p = reader->pop()) {
        const auto it = std::find(part.data.begin(), part.data.end(), p->data());
        ASSERT_NE(it, part.data.end()) << "a record that is not the part's";
        const auto k = static_cast<std::size_t>(it - part.data.begin());
        ASSERT_TRUE(read.empty() || read.back() < k) << "record " << k << " out of order or twice";
        EXPECT_EQ(p->timestamp(), part.ns(k));
        read.push_back(k);
      }
      for (std::size_t k = 0; k < n; ++k)
        if (!touched.count(k)) EXPECT_TRUE(std::count(read.begin(), read.end(), k)) << "record " << k << " lost";
      // Each run of records not delivered is counted, each record of it at most once (members in a row whose
      // headers are damaged cannot be told apart).
      const std::size_t lost = n - read.size();
      std::size_t runs = 0;
      for (std::size_t k = 0; k < n; ++k)
        if (!std::count(read.begin(), read.end(), k) && (k == 0 || std::count(read.begin(), read.end(), k - 1))) ++runs;
      std::uint64_t counted = 0;
      for (const auto& [p, count] : reader->damagedRecords()) counted += p == path ? count : 0;
      EXPECT_LE(counted, lost);
      if (reader->lostRests().empty()) EXPECT_GE(counted, runs) << "runs of records lost and counted";
      if (lost > 0) {
        ASSERT_FALSE(reader->damageReport().empty());
        EXPECT_EQ(reader->damageReport().front().rfind(path + ": ", 0), 0u) << reader->damageReport().front();
      }
      for (int i = 0; i < 4; ++i) {
        const std::size_t k = rng() % n;
        if (touched.count(k)) continue;
        reader->setTime(part.ns(k));
        const auto p = reader->pop();
        ASSERT_TRUE(p) << "seek to record " << k;
        EXPECT_EQ(p->data(), part.data[k]) << "seek to record " << k;
      }
      // Damage inside members never moves a record: the part's own offsets and times are the truth.
      const std::string now = fs::exists(indexOf(path)) ? readFile(indexOf(path)) : "";
      if (now != written) EXPECT_TRUE(namesOnlyRecordStarts(indexOf(path), part));
      written = now;
    }
  }
}

// A gzip part whose first members are damaged, opened cut at or inside a later member, grows whole while open:
// every record of a whole member is read once, in order, and only the damaged ones are reported.
TEST(HandMadeParts, AGzipPartDamagedAtItsStartThatGrowsWhileOpenIsReadOnWhole) {
  struct Case {
    std::set<std::size_t> damaged;
    std::size_t cutMember;  // opened cut in this member
    std::size_t cutInside;  // bytes of it there
  };
  const std::vector<Case> cases = {{{0}, 1, 0},    {{0}, 1, 5},    {{0}, 2, 5},      {{0, 1}, 2, 0},
                                   {{0, 1}, 2, 5}, {{0, 1}, 1, 5}, {{0, 1, 2}, 3, 5}, {{5}, 6, 5}};
  for (const bool indexed : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(indexed ? "index file" : "no index file") + ", damaged from " +
                   std::to_string(*c.damaged.begin()) + " to " + std::to_string(*c.damaged.rbegin()) +
                   ", opened cut " + std::to_string(c.cutInside) + " bytes into member " +
                   std::to_string(c.cutMember));
      TempDir dir;
      const HandPart part(30, true);
      const std::string path = part.write(dir.path());
      if (!indexed) fs::remove(indexOf(path));
      std::string bytes = part.bytes();
      for (const std::size_t k : c.damaged)
        for (std::size_t i = 12; i < 20; ++i) bytes[part.starts[k] + i] = '\xff';
      writeFile(path, bytes.substr(0, part.starts[c.cutMember] + c.cutInside));
      auto reader = open({path});
      writeFile(path, bytes);
      std::vector<Read> expected;
      for (std::size_t k = 0; k < 30; ++k)
        if (!c.damaged.count(k)) expected.push_back({part.ns(k), part.data[k]});
      EXPECT_EQ(readAll(*reader), expected);
      const std::size_t n = c.damaged.size();
      EXPECT_EQ(reader->damageReport(),
                std::vector<std::string>{path + ": " + std::to_string(n) + " damaged record" +
                                         (n == 1 ? " was" : "s were") + " skipped"});
    }
  }
}
