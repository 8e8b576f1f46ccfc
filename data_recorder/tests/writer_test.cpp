// LogFileWriter: the bytes it writes, the pre-record buffer, roll-overs, index files and failures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <sstream>
#include <thread>

#include <boost/filesystem.hpp>
#include <boost/property_tree/json_parser.hpp>

#include "data_recorder/index_file.h"
#include "data_recorder/log_file_reader.h"
#include "data_recorder/log_file_writer.h"
#include "platform/client/device_info_driver.h"
#include "platform/logging_manager/log_capture.h"
#include "series_util.h"
#include "test_util.h"

using namespace solvane::data_recorder;
using namespace vrec_test;
namespace fs = boost::filesystem;

namespace {
LogFileWriter::Packet pkt(std::uint64_t ns, const std::string& data) {
  return {ns, std::vector<char>(data.begin(), data.end())};
}
}  // namespace

TEST(LogFileWriter, WorkedExampleByteForByte) {
  TempDir dir;
  {
    LogFileWriter writer(dir.path(), "s1", NO_COMPRESSION, 0, SENSOR_TYPE_UNSPECIFIED, true);
    writer.setNextRollover(0, 1000);  // part 0 starts at 1 us
    ASSERT_TRUE(writer.log(pkt(5000, bytesOf({0xAA, 0xBB, 0xCC}))));
  }
  EXPECT_EQ(hex(readFile(dir / "s1.v00")), "89 02 08 0A 02 73 31 10 01 18 00 09 08 05 10 03 1A 03 AA BB CC");
  EXPECT_EQ(hex(readFile(dir / "s1.i00")), "8A 02 04 08 00 10 07 0A 05 08 88 27 10 0B");

  const auto part = decodeDataPart(dir / "s1.v00", false);
  EXPECT_EQ(part.headerText, "source: \"s1\"\ntimestamp: 1\ncompression: UNCOMPRESSED\n");
  EXPECT_EQ(part.packetsText, packetStreamText({{5, bytesOf({0xAA, 0xBB, 0xCC})}}));
}

class WriterBoth : public ::testing::TestWithParam<ECompressionType> {};

TEST_P(WriterBoth, SeriesReadsBackIdenticallyAndProtocDecodesEveryFile) {
  const bool gzip = GetParam() == GZIP_COMPRESSION;
  TempDir dir;
  auto packets = makePackets(300, 1'700'000'000'000'000'000ull, 10'000'000, 7);
  packets[11].ns = packets[10].ns + 1;  // same microsecond as the one before
  const auto parts = writeSeries(dir.path(), "lidar-1", GetParam(), packets,
                                 {packets[100].ns, packets[200].ns, packets[250].ns});
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(fs::path(parts[3]).filename().string(), "lidar-1.v03");

  const auto back = readSeries(parts, true);
  ASSERT_EQ(back.size(), packets.size());
  for (std::size_t i = 0; i < packets.size(); ++i) {
    EXPECT_EQ(back[i].ns, packets[i].ns / 1000 * 1000) << i;
    EXPECT_EQ(back[i].data, packets[i].data) << i;
  }

  std::size_t first = 0;
  for (std::size_t n = 0; n < parts.size(); ++n) {
    const std::size_t last = n + 1 < parts.size() ? std::vector<std::size_t>{100, 200, 250}[n] : packets.size();
    const auto part = decodeDataPart(parts[n], gzip);
    EXPECT_NE(part.headerText.find("source: \"lidar-1\""), std::string::npos);
    EXPECT_NE(part.headerText.find(gzip ? "compression: GZIP" : "compression: UNCOMPRESSED"), std::string::npos);
    EXPECT_NE(part.headerText.find("sensor_type: 10"), std::string::npos);
    EXPECT_NE(part.headerText.find("timestamp: " + std::to_string(packets[first].ns / 1000) + "\n"),
              std::string::npos);
    std::vector<std::pair<std::uint64_t, std::string>> expected;
    for (std::size_t i = first; i < last; ++i) expected.emplace_back(packets[i].ns / 1000, packets[i].data);
    EXPECT_EQ(part.packetsText, packetStreamText(expected)) << parts[n];

    const auto index = decodeIndexFile(IndexFileWriter::vrecPathToIndexPath(parts[n]), gzip);
    std::size_t entries = 0;
    for (std::size_t p = 0; (p = index.arrayText.find("indices {", p)) != std::string::npos; ++p) ++entries;
    EXPECT_EQ(entries, (last - first) - (n == 0 ? 1 : 0)) << "one entry per distinct microsecond";
    first = last;
  }

  // Offsets: the first record of an uncompressed part lies right after the header block, of a gzip part at 0.
  IndexFileReader indexReader;
  TimestampOffsetMap map;
  ASSERT_TRUE(indexReader.readIndices(IndexFileWriter::vrecPathToIndexPath(parts[1]), map, 1));
  const std::string bytes = readFile(parts[1]);
  std::size_t pos = 0;
  readVarint(bytes, pos);
  const std::size_t headerLen = readVarint(bytes, pos);
  EXPECT_EQ(map.begin()->second.offset, gzip ? 0u : pos + headerLen);

  // Equal microseconds: the index points at the second record, yet a seek to their time delivers both, the
  // first first.
  LogFileReader reader(parts, 1);
  reader.init(true);
  reader.setTime(packets[10].ns / 1000 * 1000);
  auto p = reader.pop();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->data(), packets[10].data);
  p = reader.pop();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->data(), packets[11].data);
}

INSTANTIATE_TEST_SUITE_P(Encodings, WriterBoth, ::testing::Values(NO_COMPRESSION, GZIP_COMPRESSION));

TEST(LogFileWriter, PreRecordBufferKeepsTheLastBufferTime) {
  TempDir dir;
  {
    LogFileWriter writer(dir.path(), "s", NO_COMPRESSION, 0, SENSOR_TYPE_UNSPECIFIED, false);
    writer.setBufferTime(2'000'000'000);
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(writer.log(pkt(10'000'000'000ull + i * 100'000'000ull, "x")));
    writer.startLogging();
  }
  const auto back = readSeries(partsOf(dir.path(), "s"), false);
  ASSERT_EQ(back.size(), 20u);  // a packet exactly one buffer time older than the newest is gone
  EXPECT_EQ(back.front().ns, 10'000'000'000ull + 30 * 100'000'000ull);
}

namespace {
int linesWith(const LogCapture& cap, const std::string& text) {
  int n = 0;
  for (const auto& r : cap.records()) n += r.text.find(text) != std::string::npos;
  return n;
}
}  // namespace

// While recording, a writer whose disk is stuck (here: its part is a pipe nobody reads yet) keeps at most
// its queue bound: the oldest packets go, each drop is signalled, and the warning comes at most once a second.
TEST(LogFileWriter, WhileRecordingAFullQueueDropsTheOldestAndWarnsOnceASecond) {
  TempDir dir;
  LogCapture cap;
  auto part = std::make_unique<BlockedPart>(dir / "q.v00", dir / "copy.v00");
  const auto sent = makePackets(21, 5'000'000'000'000ull, 1'000'000, 4, 100);
  std::mutex mutex;
  std::vector<std::string> overflows;
  {
    LogFileWriter writer(dir.path(), "q", NO_COMPRESSION, 0, SENSOR_TYPE_UNSPECIFIED, true);
    writer.setMaxQueueSize(5);
    writer.connectOverflow([&](const std::string& id) {
      std::lock_guard<std::mutex> lock(mutex);
      overflows.push_back(id);
    });
    // No early return in here: the part has to be released before the writer goes.
    auto log = [&](std::size_t i) { EXPECT_TRUE(writer.log(pkt(sent[i].ns, sent[i].data))) << i; };
    log(0);
    EXPECT_TRUE(BlockedPart::waitForWriter());  // the writer thread, holding that packet, waits to open the part
    for (std::size_t i = 1; i < 20; ++i) log(i);
    const std::string warning = "Queue is larger than maximum size of 5. Dropping packets.";
    EXPECT_EQ(linesWith(cap, warning), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    log(20);
    EXPECT_EQ(linesWith(cap, warning), 2);
    part->release();
  }
  part.reset();
  // Written: the packet taken before the disk got stuck, then the newest five.
  const auto back = readSeries({dir / "copy.v00"}, false);
  std::vector<std::string> expected = {sent[0].data};
  for (std::size_t i = 16; i <= 20; ++i) expected.push_back(sent[i].data);
  std::vector<std::string> got;
  for (const auto& p : back) got.push_back(p.data);
  EXPECT_EQ(got, expected);
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(overflows, std::vector<std::string>(sent.size() - expected.size(), "q"));
}

TEST(LogFileWriter, NothingIsKeptOrWrittenWithoutRecordingOrBuffer) {
  TempDir dir;
  {
    LogFileWriter writer(dir.path(), "s", NO_COMPRESSION, 0, SENSOR_TYPE_UNSPECIFIED, false);
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(writer.log(pkt(1'000'000'000ull + i, "x")));
    EXPECT_EQ(writer.getBytesReceived(), 10u);
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(LogFileWriter, SupersededRolloverIsDroppedBeforeAnyPacketUsesIt) {
  TempDir dir;
  {
    LogFileWriter writer(dir.path(), "s", NO_COMPRESSION, 0, SENSOR_TYPE_UNSPECIFIED, false);
    writer.setBufferTime(~0ull / 2);
    writer.log(pkt(650'000'000'000ull, "a"));
    writer.setNextRollover(1, 300'000'000'000ull);
    writer.setNextRollover(2, 600'000'000'000ull);
    writer.startLogging();
  }
  EXPECT_EQ(partsOf(dir.path(), "s"), std::vector<std::string>{dir / "s.v02"});
  const auto part = decodeDataPart(dir / "s.v02", false);
  EXPECT_NE(part.headerText.find("timestamp: 600000000\n"), std::string::npos);
}

TEST(LogFileWriter, StopSignalsImmediatelyOrFromTheWriterThread) {
  TempDir dir;
  LogFileWriter writer(dir.path(), "s", NO_COMPRESSION, 0, SENSOR_TYPE_UNSPECIFIED, true);
  std::atomic<int> stops{0};
  std::atomic<std::thread::id> stopThread{};
  writer.connectStopLogging([&] {
    stopThread = std::this_thread::get_id();
    ++stops;
  });
  writer.stopLogging(false);  // empty queue: at once, on this thread
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(stopThread.load(), std::this_thread::get_id());
  EXPECT_FALSE(writer.isLogging());

  writer.setBufferTime(1'000'000'000);
  writer.startLogging();
  writer.log(pkt(5'000'000'000ull, "a"));
  writer.stopLogging(true);  // pending until a packet later than 6 s arrives
  writer.startLogging();     // no effect while a stop is pending
  writer.log(pkt(5'500'000'000ull, "b"));
  writer.log(pkt(6'500'000'000ull, "c"));
  EXPECT_TRUE(eventually([&] { return stops >= 2; }));
  EXPECT_EQ(stops, 2);
  EXPECT_NE(stopThread.load(), std::this_thread::get_id());
  EXPECT_FALSE(writer.isLogging());
  writer.stop();
}

TEST(LogFileWriter, DeviceInformationGoesIntoEveryHeaderWithPropertiesAsJson) {
  TempDir dir;
  auto info = std::make_shared<solvane::client::DeviceInfoDriver>("10.0.0.1");
  info->properties()["model"] = "Fjord-16";
  info->properties()["macAddress"] = "00:11:22:33:44:55";
  info->properties()["b"] = "quote \" and \\ back";
  info->properties()["a"] = "1";
  info->setCalibration({-15.f, 0.f, 15.f});
  info->setEncoderTicks(0x1'0000'0005ull);
  info->setEncoderParameters(solvane::EncoderParameters{0.25, -0.5});
  {
    LogFileWriter writer(dir.path(), "s", info, GZIP_COMPRESSION, 1, SENSOR_TYPE_FJORD, true);
    writer.log(pkt(1'000'000'000ull, "x"));
  }
  const auto part = decodeDataPart(dir / "s.v00", true);
  for (const char* line : {"model: \"Fjord-16\"", "hardware_id: \"00:11:22:33:44:55\"", "encoder_ticks: 5",
                           "number: 3", "value: -15", "value: 15", "amplitude: 0.25", "phase: -0.5",
                           "sensor_type: 1"}) {
    EXPECT_NE(part.headerText.find(line), std::string::npos) << line << "\n" << part.headerText;
  }
  LogFileReader reader(dir / "s.v00", 1);
  std::map<std::string, std::string> seen;
  reader.connectPropertiesRead([&](std::string, std::map<std::string, std::string> p) { seen = p; });
  reader.init(false);
  const std::string json = reader.getHeader().lidarinfo().properties();
  EXPECT_EQ(json.find('\n'), std::string::npos);
  EXPECT_EQ(seen.at("b"), "quote \" and \\ back");
  EXPECT_EQ(seen.at("a"), "1");
  EXPECT_EQ(json.find("\"a\""), 1u);  // key order
}

// Any non-empty source name is written: its parts are named after the encoded name inside the directory,
// and the header keeps the name as given.
TEST(LogFileWriter, SourceNamesAreEncodedIntoFileNamesAndKeptInTheHeader) {
  TempDir outer;
  const std::string dir = outer / "rec";
  fs::create_directory(dir);
  for (const std::string name : {"../evil", "a/b", "..", "Front Left"}) {
    SCOPED_TRACE(name);
    const auto parts = writeSeries(dir, name, NO_COMPRESSION, makePackets(3, 1'700'000'000'000'000'000ull, 1000, 1));
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0], dataPartPath(dir, name, 0));
    LogFileReader reader(parts[0], 1);
    reader.init(true);
    EXPECT_EQ(reader.getSource(), name);
  }
  // Nothing landed outside the directory, and a part without a source is refused.
  EXPECT_THROW(LogFileWriter(dir, "", NO_COMPRESSION, 0, SENSOR_TYPE_UNSPECIFIED, true), std::invalid_argument);
  std::vector<std::string> outside;
  for (const auto& e : fs::directory_iterator(outer.path())) outside.push_back(e.path().filename().string());
  EXPECT_EQ(outside, std::vector<std::string>{"rec"});
}

// A failed open, write or compression stops the writer without ending the process; what was written
// stays readable with its index.
TEST(LogFileWriter, FailuresStopTheWriterAndKeepWhatWasWritten) {
  struct Case {
    const char* name;
    std::function<void(LogFileWriter&, const TempDir&)> breakIt;
    const char* text;
  } cases[] = {
      {"directory vanished", [](LogFileWriter& w, const TempDir& d) { w.setLogSessionPath(d / "missing"); },
       "Failed to open new file for writing"},
      {"bad zlib level", [](LogFileWriter& w, const TempDir&) { w.setCompression(GZIP_COMPRESSION, 42); }, "zlib"},
      {"disk full",
       [](LogFileWriter&, const TempDir& d) { fs::create_symlink("/dev/full", d / "s.v01"); },
       "cannot write record"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    LogCapture cap;
    LogFileWriter writer(dir.path(), "s", NO_COMPRESSION, 0, SENSOR_TYPE_UNSPECIFIED, true);
    std::atomic<int> stops{0};
    writer.connectStopLogging([&] { ++stops; });
    const auto packets = makePackets(80, 1'000'000'000'000ull, 10'000'000, 3, 20'000);
    for (std::size_t i = 0; i < 20; ++i) writer.log({packets[i].ns, {packets[i].data.begin(), packets[i].data.end()}});
    EXPECT_TRUE(eventually([&] { return writer.getTotalFileSize() > 0; }));
    c.breakIt(writer, dir);
    writer.setNextRollover(1, packets[20].ns);
    for (std::size_t i = 20; i < packets.size(); ++i) writer.log({packets[i].ns, {packets[i].data.begin(), packets[i].data.end()}});
    ASSERT_TRUE(eventually([&] { return writer.hasFailed(); }));
    EXPECT_FALSE(writer.isLogging());
    EXPECT_NE(writer.getLastError().find(c.text), std::string::npos) << writer.getLastError();
    EXPECT_FALSE(writer.log({packets[0].ns, {'x'}}));
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(cap.contains(LogLevel::Error, "LogFileWriter: Error writing protobuf message to file"));
    writer.stop();

    // Part 0 was closed with its index before the failing part.
    const auto back = readSeries({dir / "s.v00"}, false);
    ASSERT_EQ(back.size(), 20u);
    EXPECT_EQ(back.back().data, packets[19].data);
    EXPECT_TRUE(fs::exists(dir / "s.i00"));
    decodeIndexFile(dir / "s.i00", false);
  }
}

// The last small records of a part wait in the stream's buffer until the part is closed, at a roll-over or
// at the end. A close that cannot write them fails the writer naming the part, and no index is written for
// records that are not on disk; nothing is written after it.
TEST(LogFileWriter, APartClosedOnAFullDiskFailsTheWriterAndGetsNoIndex) {
  for (const bool rollover : {false, true}) {
    for (const auto compression : {NO_COMPRESSION, GZIP_COMPRESSION}) {
      SCOPED_TRACE(std::string(rollover ? "at a roll-over" : "at the end") +
                   (compression == GZIP_COMPRESSION ? ", gzip" : ""));
      TempDir dir;
      LogCapture cap;
      fs::create_symlink("/dev/full", dir / "s.v00");
      LogFileWriter writer(dir.path(), "s", compression, 1, SENSOR_TYPE_UNSPECIFIED, true);
      std::atomic<int> stops{0};
      writer.connectStopLogging([&] { ++stops; });
      const auto packets = makePackets(10, 1'000'000'000'000ull, 10'000'000, 5, 200);
      for (std::size_t i = 0; i < 5; ++i) writer.log({packets[i].ns, {packets[i].data.begin(), packets[i].data.end()}});
      if (rollover) {
        EXPECT_TRUE(eventually([&] { return writer.getTotalFileSize() > 0; }));
        writer.setNextRollover(1, packets[5].ns);
        for (std::size_t i = 5; i < packets.size(); ++i) {
          writer.log({packets[i].ns, {packets[i].data.begin(), packets[i].data.end()}});
        }
        ASSERT_TRUE(eventually([&] { return writer.hasFailed(); }));
        EXPECT_EQ(stops, 1);
      }
      writer.finish();
      ASSERT_TRUE(writer.hasFailed());
      EXPECT_EQ(writer.getLastError(), "cannot write records to " + (dir / "s.v00") + ": No space left on device");
      EXPECT_FALSE(writer.isLogging());
      EXPECT_FALSE(writer.log({packets[0].ns, {'x'}}));
      EXPECT_TRUE(cap.contains(LogLevel::Error, "LogFileWriter: Error writing protobuf message to file"));
      EXPECT_FALSE(fs::exists(dir / "s.i00"));
      EXPECT_FALSE(fs::exists(dir / "s.v01"));
    }
  }
}
