// LogFileReader: part order, bad files, seeking by time, index rebuilds and cancellation.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <sys/stat.h>

#include <boost/filesystem.hpp>

#include "data_recorder/index_file.h"
#include "data_recorder/log_file_reader.h"
#include "hand_made_parts.h"
#include "platform/logging_manager/log_capture.h"
#include "series_util.h"
#include "test_util.h"

using namespace solvane::data_recorder;
using namespace vrec_test;
namespace fs = boost::filesystem;

namespace {
std::string headerBlock(const std::string& source, const std::string& extra = "") {
  solvane::io::RawDataHeader h;
  h.set_source(source);
  h.set_timestamp(1);
  h.set_compression(solvane::io::RawDataHeader::UNCOMPRESSED);
  std::string body = h.SerializeAsString() + extra;
  return bytesOf({0x89, 0x02, static_cast<int>(body.size())}) + body;
}
std::string record(std::uint64_t us, const std::string& data) {
  solvane::io::RawDataPacket p;
  p.set_timestamp(us);
  p.set_length(static_cast<std::uint32_t>(data.size()));
  p.set_data(data);
  const std::string body = p.SerializeAsString();
  return bytesOf({static_cast<int>(body.size())}) + body;
}
}  // namespace

TEST(LogFileReader, PartsAreReadInPartNumberOrderAcrossEmptyParts) {
  TempDir dir;
  writeFile(dir / "s.v1", headerBlock("s") + record(1, "one"));
  writeFile(dir / "s.v2", headerBlock("s"));  // header only
  writeFile(dir / "s.v10", headerBlock("s") + record(3, "ten"));
  const auto back = readSeries({dir / "s.v10", dir / "s.v2", dir / "s.v1"}, false);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].data, "one");
  EXPECT_EQ(back[1].data, "ten");
  EXPECT_EQ(back[1].ns, 3000u);
}

TEST(LogFileReader, UnreadableSeriesAreReported) {
  TempDir dir;
  writeFile(dir / "bad.v00", bytesOf({0x8A, 0x02, 0x00}));
  writeFile(dir / "empty.v00", "");
  writeFile(dir / "nosource.v00", headerBlock(""));
  writeFile(dir / "good.v00", headerBlock("g") + record(1, "x"));
  for (const auto& path : {dir / "bad.v00", dir / "empty.v00", dir / "nosource.v00"}) {
    LogFileReader reader(path, 0);
    try {
      reader.init(false);
      ADD_FAILURE() << path;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Failed to read first vrec file");
    }
  }
  EXPECT_THROW(LogFileReader(std::vector<std::string>{}, 1).init(false), std::runtime_error);
  EXPECT_THROW(LogFileReader(std::vector<std::string>{dir / "good.v00", dir / "nodot"}, 1), std::runtime_error);
  EXPECT_THROW(LogFileReader(std::vector<std::string>{dir / "good.v00", dir / "x.vab"}, 1), std::invalid_argument);
  LogFileReader missing(dir / "missing.v00", 1);
  EXPECT_THROW(missing.init(false), std::runtime_error);

  // A later part that cannot be read ends the series without an error.
  writeFile(dir / "good.v01", "junk");
  EXPECT_EQ(readSeries({dir / "good.v00", dir / "good.v01"}, false).size(), 1u);
  // A part cut inside a record yields the records before the cut.
  writeFile(dir / "cut.v00", headerBlock("c") + record(1, "a") + record(2, "bbbb").substr(0, 4));
  EXPECT_EQ(readSeries({dir / "cut.v00"}, false).size(), 1u);
}

TEST(LogFileReader, RecordedPropertiesAreAnnouncedPerPart) {
  TempDir dir;
  auto withProps = [](const std::string& props) {
    solvane::io::RawDataHeader h;
    h.set_source("p");
    h.set_timestamp(1);
    h.mutable_lidarinfo()->set_properties(props);
    h.mutable_lidarinfo()->set_hardware_id("mac-1");
    const std::string body = h.SerializeAsString();
    return bytesOf({0x89, 0x02, static_cast<int>(body.size())}) + body + record(1, "x");
  };
  writeFile(dir / "p.v00", withProps(R"({"a":"1","b":{"c":"2"}})"));
  writeFile(dir / "p.v01", withProps("not json"));
  LogCapture cap;
  LogFileReader reader(std::vector<std::string>{dir / "p.v00", dir / "p.v01"}, 1);
  std::vector<std::pair<std::string, std::map<std::string, std::string>>> seen;
  reader.connectPropertiesRead([&](std::string s, std::map<std::string, std::string> m) { seen.emplace_back(s, m); });
  reader.init(false);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, "p");
  EXPECT_EQ(seen[0].second, (std::map<std::string, std::string>{{"a", "1"}, {"b", ""}}));
  EXPECT_EQ(reader.getHardwareId(), "mac-1");
  while (reader.pop()) {
  }
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_TRUE(cap.contains(LogLevel::Warn, "Cannot parse recorded sensor properties"));
}

class ReaderBoth : public ::testing::TestWithParam<ECompressionType> {};

TEST_P(ReaderBoth, SetTimeLandsOnTheFirstIndexedRecordAtOrAfterTheTime) {
  TempDir dir;
  const auto packets = makePackets(90, 1'000'000'000'000ull, 20'000'000, 11);
  const auto parts = writeSeries(dir.path(), "s", GetParam(), packets, {packets[30].ns, packets[60].ns});
  LogFileReader reader(parts, 1);
  reader.init(true);
  EXPECT_EQ(reader.getLastTimestamp(), packets.back().ns / 1000 * 1000);

  struct Case {
    std::uint64_t t;
    std::size_t expected;
  } cases[] = {{0, 0},
               {packets[0].ns / 1000 * 1000, 0},
               {packets[29].ns, 30},  // between two records: the later one, across a part boundary
               {packets[30].ns / 1000 * 1000, 30},
               {packets[45].ns / 1000 * 1000 + 1, 46},
               {packets[60].ns / 1000 * 1000 - 1, 60},
               {packets[89].ns / 1000 * 1000, 89}};
  for (const auto& c : cases) {
    reader.setTime(c.t);
    ASSERT_EQ(reader.peekNextTime(), packets[c.expected].ns / 1000 * 1000) << c.t;
    auto p = reader.pop();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->data(), packets[c.expected].data);
    // Reading on from there runs through the later parts.
    std::size_t n = 1;
    while (reader.pop()) ++n;
    EXPECT_EQ(n, packets.size() - c.expected);
    EXPECT_EQ(reader.replayFileByteCount(), 0);
  }

  // After the last indexed time the reader is at its end, with nothing of before the seek left; a seek back
  // reads again.
  reader.setTime(packets[10].ns / 1000 * 1000);
  reader.setTime(packets.back().ns + 1'000'000);
  EXPECT_FALSE(reader.isThereMore());
  EXPECT_FALSE(reader.pop());
  reader.setTime(packets[10].ns / 1000 * 1000);
  EXPECT_EQ(reader.peekNextTime(), packets[10].ns / 1000 * 1000);

  LogFileReader unindexed(parts, 1);
  unindexed.init(false);
  EXPECT_THROW(unindexed.setTime(0), std::runtime_error);
  EXPECT_THROW(unindexed.getLastTimestamp(), std::runtime_error);
}

TEST_P(ReaderBoth, SeriesByteCountClimbsAcrossPartsToTheSeriesSize) {
  TempDir dir;
  const auto packets = makePackets(60, 1'000'000'000'000ull, 20'000'000, 5);
  const auto parts = writeSeries(dir.path(), "s", GetParam(), packets, {packets[20].ns, packets[40].ns});
  ASSERT_EQ(parts.size(), 3u);
  std::int64_t total = 0;
  for (const auto& p : parts) total += static_cast<std::int64_t>(fs::file_size(p));
  LogFileReader reader(parts, 1);
  reader.init(false);
  std::int64_t last = reader.seriesByteCount();
  EXPECT_GT(last, 0);
  bool fellBack = false;  // the per-part count starts again at each part; the series count never does
  std::int64_t lastPart = reader.replayFileByteCount();
  while (reader.pop()) {
    EXPECT_GE(reader.seriesByteCount(), last);
    last = reader.seriesByteCount();
    fellBack = fellBack || reader.replayFileByteCount() < lastPart;
    lastPart = reader.replayFileByteCount();
  }
  EXPECT_TRUE(fellBack);
  EXPECT_EQ(last, total);
}

TEST_P(ReaderBoth, MissingOrCutIndexIsRebuiltEqualToTheWritersOne) {
  TempDir dir;
  const auto packets = makePackets(120, 2'000'000'000'000ull, 5'000'000, 5);
  const auto parts = writeSeries(dir.path(), "s", GetParam(), packets, {packets[60].ns});
  const std::string i0 = IndexFileWriter::vrecPathToIndexPath(parts[0]);
  const std::string i1 = IndexFileWriter::vrecPathToIndexPath(parts[1]);
  const std::string written0 = readFile(i0);
  const std::string written1 = readFile(i1);

  LogFileReader fromWriter(parts, 1);
  fromWriter.init(true);
  const TimestampOffsetMap writersMap = fromWriter.getTimestampOffsetMap();
  ASSERT_EQ(writersMap.size(), packets.size());

  fs::remove(i0);
  writeFile(i1, written1.substr(0, written1.size() - 5));  // cut short
  LogCapture cap;
  LogFileReader rebuilding(parts, 1);
  rebuilding.init(true);
  EXPECT_TRUE(cap.contains(LogLevel::Info, "does not exist or could not be loaded. Creating new file."));
  EXPECT_EQ(rebuilding.getTimestampOffsetMap(), writersMap);
  EXPECT_EQ(readFile(i0), written0);
  EXPECT_EQ(readFile(i1), written1);
}

// An index that parses but does not match its part (a lying time span, a first or last record somewhere else)
// is not trusted: the reader rebuilds it as the writer wrote it, and seeks land.
TEST_P(ReaderBoth, AnIndexThatDisagreesWithItsPartIsRebuilt) {
  TempDir dir;
  const auto packets = makePackets(60, 2'000'000'000'000ull, 5'000'000, 9);
  const auto parts = writeSeries(dir.path(), "s", GetParam(), packets, {packets[30].ns});
  const std::string i1 = IndexFileWriter::vrecPathToIndexPath(parts[1]);
  const std::string written1 = readFile(i1);
  LogFileReader fromWriter(parts, 1);
  fromWriter.init(true);
  const TimestampOffsetMap truth = fromWriter.getTimestampOffsetMap();
  TimestampOffsetMap own;  // part 1's entries as its own index holds them
  for (const auto& [t, where] : truth) {
    if (where.fileIndex == 1) own[t] = VrecOffset{0, where.offset};
  }
  ASSERT_EQ(own.size(), 30u);
  const auto first = *own.begin();
  const auto last = *own.rbegin();
  constexpr std::uint64_t k527Years = 527ull * 365 * 86'400 * 1'000'000'000ull;
  const struct {
    const char* name;
    std::function<void(TimestampOffsetMap&)> lie;
  } cases[] = {
      {"a last time 527 years on", [&](TimestampOffsetMap& m) { m[last.first + k527Years] = last.second; }},
      {"the last record somewhere else", [&](TimestampOffsetMap& m) { m[last.first].offset += 3; }},
      {"the first record somewhere else", [&](TimestampOffsetMap& m) { m[first.first].offset += 3; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TimestampOffsetMap lying = own;
    c.lie(lying);
    IndexFileWriter({parts[1]}, lying, GetParam()).writeIndices();
    ASSERT_NE(readFile(i1), written1);
    LogCapture cap;
    LogFileReader reader(parts, 1);
    reader.init(true);
    EXPECT_TRUE(cap.contains(LogLevel::Warn, "' does not match its part " + parts[1] + ". Rebuilding it."));
    EXPECT_EQ(reader.getLastTimestamp(), packets.back().ns / 1000 * 1000);
    EXPECT_EQ(reader.getTimestampOffsetMap(), truth);
    EXPECT_EQ(readFile(i1), written1);
    reader.setTime(packets[45].ns / 1000 * 1000);
    const auto p = reader.pop();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->data(), packets[45].data);
  }
}

// An index whose first and last entries are right but whose middle entries each point 3 bytes into their
// record: reading runs through the part as before, and the first seek that lands on such an entry drops the
// index and rebuilds it from the part. Nothing of the intact part is reported lost.
TEST_P(ReaderBoth, AnIndexWhoseMiddleEntriesNameNoRecordIsRebuiltAtTheSeek) {
  TempDir dir;
  const auto packets = makePackets(60, 2'000'000'000'000ull, 5'000'000, 7, 300);
  const auto parts = writeSeries(dir.path(), "s", GetParam(), packets, {packets[30].ns});
  const std::string i0 = IndexFileWriter::vrecPathToIndexPath(parts[0]);
  const std::string written0 = readFile(i0);
  LogFileReader fromWriter(parts, 1);
  fromWriter.init(true);
  const TimestampOffsetMap truth = fromWriter.getTimestampOffsetMap();
  TimestampOffsetMap shifted;  // part 0's own index, every entry but its ends 3 bytes on
  for (const auto& [t, where] : truth) {
    if (where.fileIndex == 0) shifted[t] = VrecOffset{0, where.offset};
  }
  for (auto it = std::next(shifted.begin()); it != std::prev(shifted.end()); ++it) it->second.offset += 3;
  IndexFileWriter({parts[0]}, shifted, GetParam()).writeIndices();

  LogCapture cap;
  LogFileReader reader(parts, 1);
  reader.init(true);
  std::size_t n = 0;
  while (reader.pop()) ++n;
  EXPECT_EQ(n, packets.size());
  for (const std::size_t at : {15u, 5u, 45u, 0u}) {
    SCOPED_TRACE(at);
    reader.setTime(packets[at].ns / 1000 * 1000);
    std::vector<std::string> back;
    while (auto p = reader.pop()) back.push_back(p->data());
    ASSERT_EQ(back.size(), packets.size() - at);
    for (std::size_t i = 0; i < back.size(); ++i) EXPECT_EQ(back[i], packets[at + i].data) << i;
  }
  EXPECT_TRUE(reader.damageReport().empty()) << reader.damageReport().front();
  EXPECT_TRUE(cap.contains(LogLevel::Warn, "where there is none; it is rebuilt from the part, no record is lost"));
  EXPECT_FALSE(cap.contains(LogLevel::Error, "Damaged record"));
  EXPECT_EQ(reader.getTimestampOffsetMap(), truth);
  EXPECT_EQ(readFile(i0), written0);
}

INSTANTIATE_TEST_SUITE_P(Encodings, ReaderBoth, ::testing::Values(NO_COMPRESSION, GZIP_COMPRESSION));

// Bytes this process has read through read() so far.
std::uint64_t bytesRead() {
  std::ifstream io("/proc/self/io");
  std::string name;
  std::uint64_t value = 0;
  while (io >> name >> value)
    if (name == "rchar:") return value;
  return 0;
}

// An index holding more entries than its part can hold records is refused and rebuilt: one whose header
// announces that many entries' bytes before any entry is read, one whose entries are small enough to pass
// that once they are counted. Its first and last entries are the part's own, so nothing else gives it away.
TEST(LogFileReader, AnIndexOfMoreEntriesThanItsPartCanHoldIsRefused) {
  TempDir dir;
  const auto packets = makePackets(40, 4'000'000'000'000ull, 5'000'000, 3, 200);
  const auto parts = writeSeries(dir.path(), "s", NO_COMPRESSION, packets);
  const std::string indexPath = IndexFileWriter::vrecPathToIndexPath(parts[0]);
  const std::string written = readFile(indexPath);
  LogFileReader fromWriter(parts, 1);
  fromWriter.init(true);
  const TimestampOffsetMap truth = fromWriter.getTimestampOffsetMap();
  const auto varint = [](std::uint64_t v) {
    std::string out;
    for (; v >= 0x80; v >>= 7) out += static_cast<char>((v & 0x7F) | 0x80);
    return out + static_cast<char>(v);
  };
  const auto entry = [&](std::uint64_t t, std::uint64_t offset) {
    const std::string body = "\x08" + varint(t) + "\x10" + varint(offset);
    return "\x0A" + varint(body.size()) + body;
  };
  const std::uint64_t partBytes = fs::file_size(parts[0]);
  const struct {
    const char* what;
    std::uint64_t entries;
    bool unread;  // refused before its entries are read
  } cases[] = {
      {"a million entries", 1'000'000, true},
      {"twice as many small entries as the part has bytes for records", partBytes / 7 * 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Entries in time order from the part's first record to its last; the middle ones all name the first.
    std::string array = entry(truth.begin()->first, truth.begin()->second.offset);
    for (std::uint64_t k = 1; k + 1 < c.entries; ++k) array += entry(k, truth.begin()->second.offset);
    array += entry(truth.rbegin()->first, truth.rbegin()->second.offset);
    solvane::io::RawDataIndexHeader header;
    header.set_compression(solvane::io::RawDataIndexHeader::UNCOMPRESSED);
    header.set_length(array.size());
    const std::string h = header.SerializeAsString();
    writeFile(indexPath, bytesOf({0x8A, 0x02}) + varint(h.size()) + h + array);
    const auto indexBytes = fs::file_size(indexPath);

    LogCapture cap;
    const std::uint64_t before = bytesRead();
    LogFileReader reader(parts, 1);
    reader.init(true);
    const std::uint64_t read = bytesRead() - before;
    EXPECT_EQ(reader.getTimestampOffsetMap(), truth);
    EXPECT_EQ(readFile(indexPath), written);
    EXPECT_TRUE(cap.contains(LogLevel::Warn, "Index file " + indexPath));
    if (c.unread) {
      EXPECT_LT(read, indexBytes / 10) << read << " of " << indexBytes << " bytes read";
    }
  }
}


// Peak resident memory of this process (kB).
std::uint64_t peakResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6));
  }
  return 0;
}

// A gzip index whose header announces a length its data cannot hold is refused without allocating that
// length, and the reader rebuilds the index.
TEST(LogFileReader, GzipIndexWithAWrongLengthIsRebuiltWithoutAllocatingIt) {
  TempDir dir;
  const auto packets = makePackets(40, 4'000'000'000'000ull, 5'000'000, 3);
  const auto parts = writeSeries(dir.path(), "s", GZIP_COMPRESSION, packets);
  const std::string indexPath = IndexFileWriter::vrecPathToIndexPath(parts[0]);
  const std::string written = readFile(indexPath);
  // Magic, header length, header, then the compressed array.
  std::size_t pos = 0;
  ASSERT_EQ(readVarint(written, pos), 266u);
  const auto headerSize = static_cast<std::size_t>(readVarint(written, pos));
  solvane::io::RawDataIndexHeader header;
  ASSERT_TRUE(header.ParseFromString(written.substr(pos, headerSize)));
  const std::string body = written.substr(pos + headerSize);
  const std::uint64_t trueLength = header.length();

  for (const std::uint64_t length : {std::uint64_t{INT32_MAX} - 1, trueLength + 1, trueLength - 1}) {
    SCOPED_TRACE(length);
    header.set_length(length);
    const std::string h = header.SerializeAsString();
    writeFile(indexPath, bytesOf({0x8A, 0x02, static_cast<int>(h.size())}) + h + body);

    const std::uint64_t before = peakResidentKb();
    IndexFileReader indexReader;
    TimestampOffsetMap map;
    EXPECT_FALSE(indexReader.readIndices(indexPath, map, 0));
    EXPECT_LT(peakResidentKb() - before, 64u * 1024u);  // far below the announced 2 GiB

    LogFileReader reader(parts, 1);
    reader.init(true);
    EXPECT_EQ(reader.getTimestampOffsetMap().size(), packets.size());
    EXPECT_EQ(readFile(indexPath), written);  // rebuilt as the writer wrote it
  }
}

// A gzip index with a long tail after its compressed array (a file far larger than its index) is read up to
// the end of the array, not whole, and its entries load.
TEST(LogFileReader, GzipIndexIsReadNoFurtherThanItsArray) {
  TempDir dir;
  const auto packets = makePackets(40, 4'000'000'000'000ull, 5'000'000, 3);
  const auto parts = writeSeries(dir.path(), "s", GZIP_COMPRESSION, packets);
  const std::string indexPath = IndexFileWriter::vrecPathToIndexPath(parts[0]);
  IndexFileReader indexReader;
  TimestampOffsetMap truth;
  ASSERT_TRUE(indexReader.readIndices(indexPath, truth, 0));
  ASSERT_EQ(truth.size(), packets.size());

  constexpr std::uint64_t kTail = 64ull << 20;
  fs::resize_file(indexPath, fs::file_size(indexPath) + kTail);  // a hole: no disk taken
  const std::uint64_t before = bytesRead();
  TimestampOffsetMap map;
  EXPECT_TRUE(indexReader.readIndices(indexPath, map, 0));
  const std::uint64_t read = bytesRead() - before;
  EXPECT_EQ(map, truth);
  EXPECT_LT(read, kTail / 64) << read << " bytes read";
}

TEST(LogFileReader, CancellingOneLoadLeavesAnotherReadersIndexWhole) {
  TempDir dir;
  const auto packets = makePackets(50, 3'000'000'000'000ull, 5'000'000, 9);
  const auto a = writeSeries(dir.path(), "a", NO_COMPRESSION, packets);
  const auto b = writeSeries(dir.path(), "b", NO_COMPRESSION, packets);
  fs::remove(IndexFileWriter::vrecPathToIndexPath(a[0]));
  fs::remove(IndexFileWriter::vrecPathToIndexPath(b[0]));

  auto cancelA = std::make_shared<std::atomic<bool>>(true);
  LogFileReader readerA(a, 1);
  readerA.setCancelFlag(cancelA);
  LogFileReader readerB(b, 1);
  readerB.setCancelFlag(std::make_shared<std::atomic<bool>>(false));
  readerA.init(true);
  readerB.init(true);
  EXPECT_TRUE(readerA.getTimestampOffsetMap().empty());
  EXPECT_FALSE(fs::exists(IndexFileWriter::vrecPathToIndexPath(a[0])));
  EXPECT_EQ(readerB.getTimestampOffsetMap().size(), packets.size());

  // The process-wide cancel reaches loads running when it is called, not later ones.
  LogFileReader::cancelFileLoading();
  EXPECT_TRUE(LogFileReader::isFileLoadingCancelled());
  LogFileReader later(a, 1);
  later.init(true);
  EXPECT_EQ(later.getTimestampOffsetMap().size(), packets.size());
}

// An index offset beyond 2 GiB in one part is reached (sparse file: the gap is never parsed).
TEST(LogFileReader, SeekSkipsMoreThanTwoGibibytes) {
  TempDir dir;
  const std::string path = dir / "big.v00";
  const std::string head = headerBlock("big");
  const std::uint64_t far = 3ull << 30;
  {
    std::ofstream out(path, std::ios::binary);
    out << head << record(1, "first");
  }
  fs::resize_file(path, far);
  {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << record(9, "far away");
  }
  IndexFileWriter({path}, {{1000, {0, head.size()}}, {9000, {0, far}}}, NO_COMPRESSION).writeIndices();
  LogFileReader reader(path, 1);
  reader.init(true);
  reader.setTime(5000);
  auto p = reader.pop();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->data(), "far away");
  EXPECT_EQ(p->timestamp(), 9000u);
}

// A damaged record length leaves the part's own stream nowhere to go on from. With the writer's index the
// reading goes on at the next indexed record and only the damaged record is lost; without it the rest of the
// part is lost. Either way the report names the part and what was left out.
TEST(LogFileReader, ADamagedLengthIsSteppedOverWithTheIndex) {
  const auto packets = makePackets(30, 3'000'000'000'000ull, 5'000'000, 4, 400);
  for (const bool withIndex : {true, false}) {
    SCOPED_TRACE(withIndex ? "with the writer's index" : "without an index");
    TempDir dir;
    const auto parts = writeSeries(dir.path(), "s", NO_COMPRESSION, packets);
    LogFileReader clean(parts, 1);
    clean.init(true);
    const std::uint64_t damaged = clean.getTimestampOffsetMap().at(packets[10].ns / 1000 * 1000).offset;
    std::string bytes = readFile(parts[0]);
    bytes[damaged] = '\xff';  // the length now runs far past the part's end
    bytes[damaged + 1] = '\x7f';
    writeFile(parts[0], bytes);
    if (!withIndex) fs::remove(IndexFileWriter::vrecPathToIndexPath(parts[0]));

    LogCapture cap;
    LogFileReader reader(parts, 1);
    reader.init(true);
    std::vector<std::string> back;
    while (auto p = reader.pop()) back.push_back(p->data());
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < packets.size(); ++i) {
      if (i < 10 || (withIndex && i > 10)) expected.push_back(packets[i].data);
    }
    EXPECT_EQ(back, expected);
    EXPECT_EQ(reader.damageReport(),
              std::vector<std::string>{parts[0] + ": " +
                                       (withIndex ? "1 damaged record was skipped"
                                                  : "the rest of the part from byte " + std::to_string(damaged) +
                                                        " on cannot be read and is left out")});
    EXPECT_TRUE(cap.contains(LogLevel::Error, "Damaged record at offset " + std::to_string(damaged) + " of " + parts[0]));
  }
}

namespace {
// A one-sensor part of 1 000 records written with its index, and each record's byte range in the part.
struct ThousandRecords {
  TempDir dir;
  std::vector<TestPacket> packets = makePackets(1000, 5'000'000'000'000ull, 1'000'000, 21, 2000);
  std::vector<std::string> parts = writeSeries(dir.path(), "s", NO_COMPRESSION, packets);
  std::string index = IndexFileWriter::vrecPathToIndexPath(parts[0]);
  std::string indexBytes = readFile(index);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;  // [begin, end) of each record

  ThousandRecords() {
    IndexFileReader reader;
    TimestampOffsetMap map;
    EXPECT_TRUE(reader.readIndices(index, map, 0));
    for (const auto& [t, where] : map) ranges.emplace_back(where.offset, 0);
    for (std::size_t i = 0; i < ranges.size(); ++i)
      ranges[i].second = i + 1 < ranges.size() ? ranges[i + 1].first : fs::file_size(parts[0]);
  }
  // The packets from `first` on whose records lie wholly outside [from, to).
  std::vector<std::string> outside(std::uint64_t from, std::uint64_t to, std::size_t first = 0) const {
    std::vector<std::string> out;
    for (std::size_t i = first; i < packets.size(); ++i)
      if (ranges[i].second <= from || ranges[i].first >= to) out.push_back(packets[i].data);
    return out;
  }
};

std::vector<std::string> readAll(LogFileReader& reader) {
  std::vector<std::string> out;
  while (auto p = reader.pop()) out.push_back(p->data());
  return out;
}
}  // namespace

// A burst of damage (two damaged records in a row, a zeroed 4 KiB block) costs the damaged records only: the
// reader goes on at the next indexed record that reads, names how many it skipped, and the index on disk stays
// as the writer wrote it, so a later load keeps them too. A seek onto a damaged length goes on after it.
TEST(LogFileReader, ABurstOfDamageCostsOnlyTheDamagedRecordsAndLeavesTheIndexAlone) {
  ThousandRecords rec;
  ASSERT_EQ(rec.ranges.size(), 1000u);
  const std::string original = readFile(rec.parts[0]);
  const auto body = [&](std::size_t r) {  // after the record's length
    std::size_t at = rec.ranges[r].first;
    readVarint(original, at);
    return std::uint64_t{at};
  };
  const struct {
    const char* what;
    std::vector<std::pair<std::uint64_t, std::string>> writes;
    std::uint64_t from, to;  // the damaged bytes
  } cases[] = {
      {"a bad byte in each of two records, lengths intact",
       {{body(500), "\x07"}, {body(501), "\x07"}}, body(500), body(501) + 1},
      {"a damaged length, then a damaged body",
       {{rec.ranges[500].first, std::string("\xff\xff\xff\xff\x0f", 5)}, {body(501), "\x07"}},
       rec.ranges[500].first, body(501) + 1},
      {"a zeroed 4 KiB block", {{rec.ranges[500].first, std::string(4096, '\0')}}, rec.ranges[500].first,
       rec.ranges[500].first + 4096},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = original;
    for (const auto& [at, what] : c.writes) bytes.replace(at, what.size(), what);
    writeFile(rec.parts[0], bytes);
    const auto kept = rec.outside(c.from, c.to);
    const std::size_t damaged = rec.packets.size() - kept.size();
    ASSERT_GE(kept.size(), 996u);
    const std::vector<std::string> report{rec.parts[0] + ": " + std::to_string(damaged) +
                                          " damaged records were skipped"};
    for (int load = 0; load < 2; ++load) {
      LogFileReader reader(rec.parts, 1);
      reader.init(true);
      EXPECT_EQ(readAll(reader), kept) << "load " << load;
      EXPECT_EQ(reader.damageReport(), report);
      EXPECT_EQ(readFile(rec.index), rec.indexBytes);
    }
  }

  // A seek onto a record whose length is damaged: the records after it are all there.
  std::string bytes = original;
  bytes.replace(rec.ranges[500].first, 5, std::string("\xff\xff\xff\xff\x0f", 5));
  writeFile(rec.parts[0], bytes);
  LogFileReader reader(rec.parts, 1);
  reader.init(true);
  reader.setTime(rec.packets[500].ns / 1000 * 1000);
  EXPECT_EQ(readAll(reader), rec.outside(rec.ranges[500].first, rec.ranges[500].first + 1, 500));
  EXPECT_EQ(reader.damageReport(), std::vector<std::string>{rec.parts[0] + ": 1 damaged record was skipped"});
  EXPECT_EQ(readFile(rec.index), rec.indexBytes);
}

// A damaged length at a part's first record is stepped over with the index like any other: the report names
// one skipped record, not a lost rest, also for the read ahead that comes before the index is read.
TEST(LogFileReader, ADamagedFirstLengthIsOneSkippedRecord) {
  ThousandRecords rec;
  std::string bytes = readFile(rec.parts[0]);
  bytes.replace(rec.ranges[0].first, 5, std::string("\xff\xff\xff\xff\x0f", 5));
  writeFile(rec.parts[0], bytes);
  LogCapture cap;
  LogFileReader reader(rec.parts, 1);
  reader.init(true);
  EXPECT_EQ(readAll(reader), rec.outside(rec.ranges[0].first, rec.ranges[0].first + 1));
  EXPECT_EQ(reader.damageReport(), std::vector<std::string>{rec.parts[0] + ": 1 damaged record was skipped"});
  EXPECT_FALSE(cap.contains(LogLevel::Error, "cannot be read"));
}

// A damaged record at a part's first or last indexed entry is damage, not a lying index: the other 999 records
// are read, the one skipped is named, and the index on disk stays as the writer wrote it.
TEST(LogFileReader, ADamagedFirstOrLastRecordLeavesTheIndexAlone) {
  ThousandRecords rec;
  ASSERT_EQ(rec.ranges.size(), 1000u);
  const std::string original = readFile(rec.parts[0]);
  for (const std::size_t r : {std::size_t{0}, std::size_t{999}}) {
    for (const bool length : {true, false}) {
      SCOPED_TRACE(std::string(length ? "a damaged length" : "a damaged body") + " at record " + std::to_string(r));
      std::size_t at = rec.ranges[r].first;
      if (!length) readVarint(original, at);
      std::string bytes = original;
      bytes.replace(at, length ? 5 : 1, length ? std::string("\xff\xff\xff\xff\x0f", 5) : std::string("\x07"));
      writeFile(rec.parts[0], bytes);
      for (int load = 0; load < 2; ++load) {
        LogFileReader reader(rec.parts, 1);
        reader.init(true);
        EXPECT_EQ(readAll(reader), rec.outside(rec.ranges[r].first, rec.ranges[r].first + 1)) << "load " << load;
        // A damaged last length: no record follows to go on at, so the rest from it (that one record) is named.
        const std::string what = r == 999 && length ? "the rest of the part from byte " +
                                                          std::to_string(rec.ranges[r].first) +
                                                          " on cannot be read and is left out"
                                                    : "1 damaged record was skipped";
        EXPECT_EQ(reader.damageReport(), std::vector<std::string>{rec.parts[0] + ": " + what});
        EXPECT_EQ(readFile(rec.index), rec.indexBytes) << "load " << load;
      }
    }
  }
}

// An index holding only a part's first and last entries agrees with its part; a seek still lands on the first
// record at or after the time, not on the last entry.
TEST_P(ReaderBoth, ASeekThroughASparseIndexLandsOnTheFirstRecordAtTheTime) {
  TempDir dir;
  const auto packets = makePackets(60, 2'000'000'000'000ull, 5'000'000, 13, 300);
  const auto parts = writeSeries(dir.path(), "s", GetParam(), packets, {packets[30].ns});
  LogFileReader fromWriter(parts, 1);
  fromWriter.init(true);
  TimestampOffsetMap ends;  // part 0's first and last entries
  for (const auto& [t, where] : fromWriter.getTimestampOffsetMap())
    if (where.fileIndex == 0) ends[t] = where;
  ends.erase(std::next(ends.begin()), std::prev(ends.end()));
  IndexFileWriter({parts[0]}, ends, GetParam()).writeIndices();
  LogFileReader reader(parts, 1);
  reader.init(true);
  for (const std::size_t at : {12u, 1u, 29u, 40u}) {
    SCOPED_TRACE(at);
    reader.setTime(packets[at].ns / 1000 * 1000 - 1);
    const auto p = reader.pop();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->data(), packets[at].data);
  }
}

// A gzip part cut short names the rest it lost, also where the cut leaves whole records before it: inside a
// record's member, inside the header of the next one, inside a member's trailer.
TEST(LogFileReader, AGzipPartCutShortNamesTheLostRest) {
  TempDir dir;
  const auto packets = makePackets(200, 2'000'000'000'000ull, 5'000'000, 17, 600);
  const auto parts = writeSeries(dir.path(), "s", GZIP_COMPRESSION, packets);
  fs::remove(IndexFileWriter::vrecPathToIndexPath(parts[0]));
  const std::string whole = readFile(parts[0]);
  const std::size_t member = whole.find("\x1f\x8b\x08", whole.size() / 2);  // a record's gzip member
  ASSERT_NE(member, std::string::npos);
  for (const std::size_t cut : {member + 30, member + 5, member - 3}) {
    SCOPED_TRACE(cut - member);
    writeFile(parts[0], whole.substr(0, cut));
    LogFileReader reader(parts, 1);
    reader.init(false);
    EXPECT_LT(readAll(reader).size(), packets.size());
    const auto report = reader.damageReport();
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0].rfind(parts[0] + ": the rest of the part from byte ", 0), 0u) << report[0];
  }
}

// A gzip part whose stream breaks mid-part (a damaged member, a cut) loses what it must, but the index beside it
// is never rewritten to reach only as far as the damage.
TEST(LogFileReader, AGzipPartBrokenMidPartLeavesItsIndexAlone) {
  TempDir dir;
  const auto packets = makePackets(1000, 2'000'000'000'000ull, 1'000'000, 23, 600);
  const auto parts = writeSeries(dir.path(), "s", GZIP_COMPRESSION, packets);
  const std::string index = IndexFileWriter::vrecPathToIndexPath(parts[0]);
  const std::string indexBytes = readFile(index);
  ASSERT_FALSE(indexBytes.empty());
  const std::string whole = readFile(parts[0]);
  const std::size_t member = whole.find("\x1f\x8b\x08", whole.size() / 2);
  ASSERT_NE(member, std::string::npos);
  for (const bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "cut inside a member" : "a damaged member");
    std::string bytes = whole;
    if (cut) bytes.resize(member + 30);
    else bytes.replace(member + 12, 8, std::string(8, '\xff'));
    writeFile(parts[0], bytes);
    for (int load = 0; load < 2; ++load) {
      LogCapture cap;
      LogFileReader reader(parts, 1);
      reader.init(true);
      const auto read = readAll(reader);
      EXPECT_GT(read.size(), 400u);
      EXPECT_LT(read.size(), packets.size());
      EXPECT_EQ(reader.damageReport().size(), 1u);
      EXPECT_EQ(readFile(index), indexBytes) << "load " << load;
      // A damaged member costs its own record only; a cut keeps the index that reaches past it.
      if (cut) EXPECT_TRUE(cap.contains(LogLevel::Warn, "Index file '" + index + "' is kept")) << "load " << load;
      else EXPECT_EQ(read.size(), packets.size() - 1) << "load " << load;
    }
  }
}

namespace {
std::string varint(std::uint64_t v) {
  std::string out;
  for (; v >= 0x80; v >>= 7) out += static_cast<char>((v & 0x7F) | 0x80);
  return out + static_cast<char>(v);
}
std::string gzipped(const std::string& bytes) {
  int rc = 0;
  const std::string out = run("gzip -c -1", bytes, &rc);
  EXPECT_EQ(rc, 0);
  return out;
}
}  // namespace

// An index far larger than its part can hold entries for is refused at the bound, not parsed whole: 2-byte
// entries (each one missing both fields) and, for a gzip part, valid small entries three times the most its
// inflated records can hold. The refusal names the bound, nothing floods stderr, and the part plays whole
// from a rebuild.
TEST(LogFileReader, AnIndexIsReadNoFurtherThanItsPartsBound) {
  for (const auto compression : {NO_COMPRESSION, GZIP_COMPRESSION}) {
    SCOPED_TRACE(compression == GZIP_COMPRESSION ? "gzip" : "uncompressed");
    TempDir dir;
    const auto packets = makePackets(1000, 5'000'000'000'000ull, 1'000'000, 23, 2000);
    const auto parts = writeSeries(dir.path(), "s", compression, packets);
    const std::string indexPath = IndexFileWriter::vrecPathToIndexPath(parts[0]);
    const std::string written = readFile(indexPath);
    std::uint64_t inflated = 0;  // the part's record bytes
    if (compression == GZIP_COMPRESSION) {
      std::string part = readFile(parts[0]);
      std::size_t pos = 0;
      ASSERT_EQ(readVarint(part, pos), 265u);
      pos += readVarint(part, pos);
      inflated = gunzip(part.substr(pos)).size();
    } else {
      inflated = fs::file_size(parts[0]);
    }
    const std::uint64_t bound = inflated / 7;
    std::string array;
    if (compression == NO_COMPRESSION) {
      // Within the 24 bytes an entry can take, so only the count bounds it.
      for (std::uint64_t k = 0; k < bound * 10; ++k) array += std::string("\x0A\x00", 2);
    } else {
      for (std::uint64_t k = 0; k < bound * 3; ++k) array += "\x0A\x04\x08" + varint(k % 100) + "\x10\x01";
    }
    solvane::io::RawDataIndexHeader header;
    header.set_compression(compression == GZIP_COMPRESSION ? solvane::io::RawDataIndexHeader::GZIP
                                                           : solvane::io::RawDataIndexHeader::UNCOMPRESSED);
    header.set_length(array.size());
    const std::string h = header.SerializeAsString();
    writeFile(indexPath, bytesOf({0x8A, 0x02}) + varint(h.size()) + h +
                             (compression == GZIP_COMPRESSION ? gzipped(array) : array));

    LogCapture cap;
    const std::uint64_t peakBefore = peakResidentKb();
    const std::uint64_t readBefore = bytesRead();
    const auto start = std::chrono::steady_clock::now();
    testing::internal::CaptureStderr();
    IndexFileReader indexReader;
    TimestampOffsetMap map;
    const bool loaded = indexReader.readIndices(indexPath, map, 0, bound);
    const std::string errors = testing::internal::GetCapturedStderr();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(loaded);
    EXPECT_TRUE(map.empty());
    EXPECT_LT(errors.size(), 1000u) << errors.substr(0, 300);
    EXPECT_LT(peakResidentKb() - peakBefore, 100u * 1024u);
    EXPECT_LT(took, std::chrono::seconds(1));  // a generous bound: the whole parse took tens of seconds
    if (compression == NO_COMPRESSION) EXPECT_LT(bytesRead() - readBefore, array.size() / 10);
    else EXPECT_TRUE(cap.contains(LogLevel::Warn, "holds more than " + std::to_string(bound) + " entries"));

    LogFileReader reader(parts, 1);
    reader.init(true);
    EXPECT_EQ(readAll(reader).size(), packets.size());
    EXPECT_EQ(reader.getTimestampOffsetMap().size(), packets.size());
    EXPECT_EQ(readFile(indexPath), written);
  }
}

// Series the 04794a8 build wrote (earlier_files/04794a8): "plain" and "gzip" as its writer left them (packets
// makePackets(24, 1.7e18, 1 ms, 7, 40), a second part from packet 12 on). Its reader, opening them with the first
// part's index file removed and the second's cut to half its bytes, wrote both files again byte for byte as the
// writer had.
namespace {
struct EarlierSeries {
  const char* dir;
  bool gzip;
  bool indexesCut;  // opened first with the first index file removed and the second cut to half its bytes
};

std::string earlierFiles(const std::string& dir) {
  return std::string(std::getenv("SCANORA_SOURCE_DIR")) + "/data_recorder/tests/earlier_files/04794a8/" + dir;
}

std::vector<TestPacket> earlierPackets() {
  auto packets = makePackets(24, 1'700'000'000'000'000'000ull, 1'000'000, 7, 40);
  for (auto& p : packets) p.ns = p.ns / 1000 * 1000;  // the part holds microseconds
  return packets;
}
}  // namespace

class EarlierFiles : public ::testing::TestWithParam<EarlierSeries> {};

INSTANTIATE_TEST_SUITE_P(Series04794a8, EarlierFiles,
                         ::testing::Values(EarlierSeries{"plain", false, false}, EarlierSeries{"gzip", true, false},
                                           EarlierSeries{"plain", false, true}, EarlierSeries{"gzip", true, true}),
                         [](const auto& info) {
                           return std::string(info.param.dir) + (info.param.indexesCut ? "_IndexesCut" : "");
                         });

TEST_P(EarlierFiles, TodaysReaderReadsAndSeeksThemAndLeavesTheirIndexFilesAsTheyAre) {
  TempDir dir;
  const auto packets = earlierPackets();
  const std::vector<std::size_t> firsts{0, 12};  // each part's first packet
  std::vector<std::string> parts, indexes, indexBytes;
  for (int k = 0; k < 2; ++k) {
    const std::string name = "front.v0" + std::to_string(k);
    const std::string index = "front.i0" + std::to_string(k);
    writeFile(dir / name, readFile(earlierFiles(GetParam().dir) + "/" + name));
    indexBytes.push_back(readFile(earlierFiles(GetParam().dir) + "/" + index));
    ASSERT_FALSE(indexBytes.back().empty()) << index;
    writeFile(dir / index, indexBytes.back());
    parts.push_back(dir / name);
    indexes.push_back(dir / index);
  }
  // What 04794a8 wrote, read from the format: every entry names a record start of its part with its time.
  for (int k = 0; k < 2; ++k) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> truth;
    // Magic, header length, header; then the records (a gzip part's inflated, counted from its first member).
    std::string stream = readFile(parts[k]);
    std::size_t pos = 0;
    readVarint(stream, pos);
    pos += readVarint(stream, pos);
    if (GetParam().gzip) {
      stream = gunzip(stream.substr(pos));
      pos = 0;
    }
    for (std::size_t i = firsts[k]; pos < stream.size(); ++i) {
      const std::size_t at = pos;
      pos += readVarint(stream, pos);
      ASSERT_LT(i, packets.size());
      truth.emplace_back(packets[i].ns, at);
    }
    ASSERT_EQ(truth.size(), 12u) << parts[k];
    const auto named = indexEntries(indexBytes[k]);
    ASSERT_EQ(named.size(), truth.size()) << indexes[k];
    EXPECT_EQ(named, truth) << indexes[k];
    // The same entries written from the format make the same file.
    EXPECT_EQ(hex(indexFile(truth, GetParam().gzip)), hex(indexBytes[k])) << indexes[k];
  }
  if (GetParam().indexesCut) {
    // Today's reader writes them again as 04794a8's did.
    fs::remove(indexes[0]);
    writeFile(indexes[1], indexBytes[1].substr(0, indexBytes[1].size() / 2));
    LogFileReader first(parts, 1);
    first.init(true);
    EXPECT_TRUE(first.damageReport().empty());
    for (int k = 0; k < 2; ++k) EXPECT_EQ(hex(readFile(indexes[k])), hex(indexBytes[k])) << indexes[k];
  }
  struct stat before[2];
  for (int k = 0; k < 2; ++k) ASSERT_EQ(::stat(indexes[k].c_str(), &before[k]), 0);

  LogFileReader reader(parts, 1);
  reader.init(true);
  EXPECT_TRUE(reader.damageReport().empty());
  EXPECT_EQ(reader.getLastTimestamp(), packets.back().ns);
  std::vector<TestPacket> back;
  while (auto p = reader.pop()) back.push_back({p->timestamp(), p->data()});
  ASSERT_EQ(back.size(), packets.size());
  for (std::size_t i = 0; i < packets.size(); ++i) {
    EXPECT_EQ(back[i].ns, packets[i].ns) << i;
    EXPECT_EQ(back[i].data, packets[i].data) << i;
  }
  // Each record's own time, and a time just before it, land on it; past the last, nothing.
  for (std::size_t i = 0; i < packets.size(); ++i) {
    for (const std::uint64_t t : {packets[i].ns, packets[i].ns - 1}) {
      reader.setTime(t);
      const auto p = reader.pop();
      ASSERT_TRUE(p) << i << " at " << t;
      EXPECT_EQ(p->timestamp(), packets[i].ns) << i << " at " << t;
      EXPECT_EQ(p->data(), packets[i].data) << i;
    }
  }
  reader.setTime(packets.back().ns + 1);
  EXPECT_FALSE(reader.pop());
  // Index files that agree with their parts are not written again.
  for (int k = 0; k < 2; ++k) {
    struct stat after;
    ASSERT_EQ(::stat(indexes[k].c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before[k].st_ino) << indexes[k];
    EXPECT_EQ(after.st_mtim.tv_sec, before[k].st_mtim.tv_sec) << indexes[k];
    EXPECT_EQ(after.st_mtim.tv_nsec, before[k].st_mtim.tv_nsec) << indexes[k];
    EXPECT_EQ(hex(readFile(indexes[k])), hex(indexBytes[k])) << indexes[k];
  }
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_TRUE(e.path().extension() == ".v00" || e.path().extension() == ".v01" ||
                e.path().extension() == ".i00" || e.path().extension() == ".i01")
        << e.path();
}
