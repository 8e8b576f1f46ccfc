// RawDataRecorder: recordings of several sensors, the common segment grid, directories and failures.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include <boost/filesystem.hpp>

#include "data_recorder/index_file.h"
#include "data_recorder/raw_data_player.h"
#include "data_recorder/raw_data_recorder.h"
#include "platform/logging_manager/log_capture.h"
#include "platform/settings_manager/settings_manager.h"
#include "file_size_limit.h"
#include "series_util.h"
#include "test_util.h"

using namespace solvane::data_recorder;
using namespace vrec_test;
using std::chrono::nanoseconds;
namespace fs = boost::filesystem;

namespace {
std::vector<std::string> subdirs(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (fs::is_directory(e.path())) out.push_back(e.path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}
std::vector<char> bytes(const std::string& s) { return {s.begin(), s.end()}; }
mode_t modeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}
}  // namespace

class RecorderBoth : public ::testing::TestWithParam<ECompressionType> {};

// Three sensors, several roll-overs: every packet comes back identical, in order, at its recorded
// microsecond times 1000, and protoc decodes every data part and index file.
TEST_P(RecorderBoth, ThreeSensorsAcrossRollOversReadBackIdentically) {
  const bool gzip = GetParam() == GZIP_COMPRESSION;
  TempDir prefix;
  const std::vector<std::string> sensors = {"alpha", "bravo", "charlie"};
  std::map<std::string, std::vector<TestPacket>> sent;
  {
    RawDataRecorder recorder(GetParam(), gzip ? 6 : 0, prefix.path(), true, RawDataRecorder::CONTINUE_ON_START);
    recorder.setFileDuration(std::chrono::seconds(1));
    const std::uint64_t t0 = 1'750'000'000'123'456'789ull;
    unsigned seed = 1;
    // A long buffer time lifts the queue's packet-count bound: this test logs in one burst.
    recorder.setBufferTime(std::chrono::hours(1));
    for (const auto& s : sensors) {
      sent[s] = makePackets(180, t0 + seed * 3'000'000, 30'000'000, seed, 3000);
      ++seed;
    }
    for (std::size_t i = 0; i < 180; ++i) {
      for (const auto& s : sensors) {
        const auto& p = sent[s][i];
        ASSERT_TRUE(recorder.log(s, bytes(p.data), nanoseconds(p.ns)));
      }
    }
    EXPECT_TRUE(eventually([&] { return recorder.getTotalFileSize("alpha") > 0; }));
    EXPECT_EQ(recorder.getTotalFileSize("nobody"), 0u);
  }
  const auto dirs = subdirs(prefix.path());
  ASSERT_EQ(dirs.size(), 1u);
  for (const auto& s : sensors) {
    SCOPED_TRACE(s);
    const auto parts = partsOf(dirs[0], s);
    EXPECT_GE(parts.size(), 5u);
    const auto back = readSeries(parts, true);
    ASSERT_EQ(back.size(), sent[s].size());
    for (std::size_t i = 0; i < back.size(); ++i) {
      ASSERT_EQ(back[i].data, sent[s][i].data) << i;
      ASSERT_EQ(back[i].ns, sent[s][i].ns / 1000 * 1000) << i;
    }
    std::size_t records = 0;
    for (const auto& part : parts) {
      const auto decoded = decodeDataPart(part, gzip);
      EXPECT_NE(decoded.headerText.find("source: \"" + s + "\""), std::string::npos);
      records += decoded.records;
      decodeIndexFile(IndexFileWriter::vrecPathToIndexPath(part), gzip);
    }
    EXPECT_EQ(records, sent[s].size());
  }
}

INSTANTIATE_TEST_SUITE_P(Encodings, RecorderBoth, ::testing::Values(NO_COMPRESSION, GZIP_COMPRESSION));

TEST(RawDataRecorder, SensorsShareOneSegmentGrid) {
  TempDir prefix;
  const std::uint64_t s = 1'000'000'000ull;
  const std::uint64_t t0 = 1'700'000'000ull * s;
  std::string dir;
  {
    RawDataRecorder recorder(NO_COMPRESSION, 0, prefix.path(), true, RawDataRecorder::CONTINUE_ON_START);
    dir = recorder.getLogSessionPath();
    recorder.log("a", bytes("a0"), nanoseconds(t0));                 // opens segment 0
    recorder.log("b", bytes("b0"), nanoseconds(t0 + 100 * s));       // joins segment 0
    const std::uint64_t us = 1000;
    recorder.log("a", bytes("a1"), nanoseconds(t0 + 300 * s));           // exactly one period: no new segment
    recorder.log("a", bytes("a2"), nanoseconds(t0 + 300 * s + us));      // one us more: segment 1 for everyone
    recorder.log("b", bytes("b1"), nanoseconds(t0 + 300 * s + 2 * us));
    recorder.log("b", bytes("b2"), nanoseconds(t0 + 300 * s - 5 * us));  // stamped a little early: no segment
    recorder.log("a", bytes("a3"), nanoseconds(t0 + 601 * s + us));      // segment 2
  }
  for (const auto& [name, files] : std::map<std::string, std::vector<std::string>>{
           {"a", {"a.v00", "a.v01", "a.v02"}}, {"b", {"b.v00", "b.v01"}}}) {
    std::vector<std::string> expected;
    for (const auto& f : files) expected.push_back(dir + "/" + f);
    EXPECT_EQ(partsOf(dir, name), expected);
  }
  EXPECT_EQ(readSeries({dir + "/a.v00"}, false).size(), 2u);
  const auto b1 = readSeries({dir + "/b.v01"}, false);
  ASSERT_EQ(b1.size(), 2u);
  EXPECT_EQ(b1[1].data, "b2");
}

TEST(RawDataRecorder, DirectoriesTakeTheUmaskAndStopsFollowTheMode) {
  TempDir prefix;
  const mode_t old = ::umask(027);
  const std::uint64_t t0 = 1'700'000'000'000'000'000ull;
  {
    RawDataRecorder first(NO_COMPRESSION, 0, prefix.path(), true, RawDataRecorder::SEGMENT_ON_STOP);
    RawDataRecorder second(NO_COMPRESSION, 0, prefix.path(), true, RawDataRecorder::CONTINUE_ON_START);
    EXPECT_NE(first.getLogSessionPath(), second.getLogSessionPath());
    EXPECT_EQ(modeOf(first.getLogSessionPath()), 0750u);
    auto settings = std::make_shared<solvane::SettingsManager>();
    settings->set("Sensors.Lidar.name", "a");
    first.writeSettings(settings);
    EXPECT_EQ(modeOf(first.getLogSessionPath() + "/settings.xml") & 0777, 0640u);

    // Mode 0: each start-stop cycle is a directory of its own.
    const std::string firstDir = first.getLogSessionPath();
    first.log("a", bytes("1"), nanoseconds(t0));
    first.stopLogging(false);
    ASSERT_TRUE(eventually([&] { return !first.isWriting(); }));
    first.log("a", bytes("2"), nanoseconds(t0 + 1000));  // drops the old writers, buffers
    first.startLogging();
    EXPECT_NE(first.getLogSessionPath(), firstDir);

    // Mode 1: the recording goes on in the same directory.
    const std::string secondDir = second.getLogSessionPath();
    second.log("a", bytes("1"), nanoseconds(t0));
    second.stopLogging(false);
    second.startLogging();
    EXPECT_EQ(second.getLogSessionPath(), secondDir);
    second.log("a", bytes("2"), nanoseconds(t0 + 1000));
  }
  ::umask(old);
  EXPECT_EQ(subdirs(prefix.path()).size(), 3u);

  // A given directory that exists is adopted as it is.
  TempDir given;
  ::chmod(given.path().c_str(), 0700);
  RawDataRecorder recorder(NO_COMPRESSION, 0, prefix.path(), false, RawDataRecorder::CONTINUE_ON_START);
  recorder.setPath(given.path());
  recorder.startLogging();
  EXPECT_EQ(recorder.getLogSessionPath(), given.path());
  EXPECT_EQ(modeOf(given.path()), 0700u);
}

TEST(RawDataRecorder, RefusesBadInputWithClearErrors) {
  TempDir prefix;
  LogCapture cap;
  RawDataRecorder recorder(NO_COMPRESSION, 0, prefix.path(), true, RawDataRecorder::CONTINUE_ON_START);
  EXPECT_THROW(recorder.setFileDuration(std::chrono::milliseconds(999)), std::domain_error);
  EXPECT_EQ(recorder.segment_period.load(), 300'000'000'000ull);
  recorder.setFileDuration(std::chrono::minutes(30));
  EXPECT_EQ(recorder.segment_period.load(), 1'800'000'000'000ull);

  // A recording needs a sensor name: an empty one is refused, with one error line.
  EXPECT_FALSE(recorder.log("", bytes("x"), nanoseconds(1'700'000'000'000'000'000ull)));
  EXPECT_FALSE(recorder.log("", bytes("y"), nanoseconds(1'700'000'000'000'000'001ull)));
  int lines = 0;
  for (const auto& r : cap.records()) lines += r.text.find("A sensor without a name cannot be recorded") != std::string::npos;
  EXPECT_EQ(lines, 1);
  EXPECT_TRUE(fs::is_empty(recorder.getLogSessionPath()));

  recorder.setLidarInfo("a", nullptr);
  EXPECT_TRUE(cap.contains(LogLevel::Error, "No sensor device info provided!"));

  EXPECT_THROW(RawDataRecorder(NO_COMPRESSION, 0, "/proc/no/such/place", true, RawDataRecorder::CONTINUE_ON_START),
               std::runtime_error);
}

// Names outside [A-Za-z0-9._-] are recorded under encoded file names inside the recording directory, and
// the player finds the files and hands every packet to the sensor's own name.
TEST(RawDataRecorder, AnySensorNameIsRecordedAndPlayedBackUnderItsOwnName) {
  TempDir prefix;
  const std::vector<std::string> names = {"Front Left", "Gau\xC3\x9F", "fe80::1%eth0", "../escape",
                                          ".hidden",    "Front%20Left"};
  const std::uint64_t t0 = 1'700'000'000'000'000'000ull;
  const int perSensor = 5;
  std::map<std::string, std::vector<std::string>> sent;
  std::string session;
  {
    RawDataRecorder recorder(NO_COMPRESSION, 0, prefix.path(), true, RawDataRecorder::CONTINUE_ON_START);
    recorder.setBufferTime(std::chrono::hours(1));
    for (int i = 0; i < perSensor; ++i) {
      for (std::size_t k = 0; k < names.size(); ++k) {
        const std::string data = names[k] + "#" + std::to_string(i);
        ASSERT_TRUE(recorder.log(names[k], bytes(data), nanoseconds(t0 + i * 1'000'000ull + k * 1000)))
            << names[k];
        sent[names[k]].push_back(data);
      }
    }
    session = recorder.getLogSessionPath();
  }
  // Only the recording directory sits in the prefix; every file is inside it.
  EXPECT_EQ(subdirs(prefix.path()), std::vector<std::string>{session});
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(prefix.path())) files += fs::is_regular_file(e.path());
  EXPECT_EQ(files, 0u);

  RawDataPlayer player;
  ASSERT_TRUE(player.loadVrecs(session, true));
  std::vector<std::string> keys;
  for (const auto& [key, reader] : player.readers) {
    keys.push_back(key);
    EXPECT_EQ(reader->getSource(), key);
  }
  auto sorted = names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(keys, sorted);

  std::mutex mutex;
  std::map<std::string, std::vector<std::string>> played;
  for (const auto& name : names) {
    player.connectTimedPacket(name, [&, name](nanoseconds, const std::shared_ptr<std::vector<char>>& d) {
      std::lock_guard<std::mutex> lock(mutex);
      played[name].emplace_back(d->begin(), d->end());
    });
  }
  player.setReplayFactor(100);
  ASSERT_TRUE(player.replay(false));
  player.waitForReplay();
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(played, sent);
}

// A writer that drops packets from its full queue (its disk is stuck: the part is a pipe nobody reads yet)
// is heard through the recorder, once per dropped packet, with the sensor's name.
TEST(RawDataRecorder, RelaysEachWriterOverflowWithTheSensorName) {
  TempDir prefix;
  const std::uint64_t t0 = 1'700'000'000'000'000'000ull;
  const std::size_t sent = 130;  // the writer's queue bound is 100
  std::unique_ptr<BlockedPart> part;
  std::mutex mutex;
  std::vector<std::string> relayed;
  {
    RawDataRecorder recorder(NO_COMPRESSION, 0, prefix.path(), true, RawDataRecorder::CONTINUE_ON_START);
    part = std::make_unique<BlockedPart>(recorder.getLogSessionPath() + "/Front%20Left.v00", prefix / "copy.v00");
    recorder.connectOverflow([&](const std::string& id) {
      std::lock_guard<std::mutex> lock(mutex);
      relayed.push_back(id);
    });
    // No early return in here: the part has to be released before the recorder goes.
    EXPECT_TRUE(recorder.log("Front Left", bytes("p0"), nanoseconds(t0)));
    EXPECT_TRUE(BlockedPart::waitForWriter());  // the writer thread, holding that packet, waits to open the part
    for (std::size_t i = 1; i < sent; ++i) {
      EXPECT_TRUE(recorder.log("Front Left", bytes("p" + std::to_string(i)), nanoseconds(t0 + i * 1000)));
    }
    part->release();
  }
  part.reset();
  const auto written = readSeries({prefix / "copy.v00"}, false);
  ASSERT_EQ(written.size(), 101u);  // the packet taken before the disk got stuck, then the newest hundred
  EXPECT_EQ(written.front().data, "p0");
  EXPECT_EQ(written[1].data, "p" + std::to_string(sent - 100));
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(relayed, std::vector<std::string>(sent - written.size(), "Front Left"));
}

// A packet longer than any record a reader reads is refused and told, with the sensor's name and its size (a
// notice and an error log line); the recording goes on, and the packets around it read back.
TEST(RawDataRecorder, APacketLongerThanARecordHoldsIsRefusedAndTold) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's allocator faults the gibibyte in page by page: tens of seconds for a size check it adds nothing to.
  GTEST_SKIP() << "a packet of a gibibyte under the address sanitizer";
#endif
  TempDir prefix;
  const std::uint64_t t0 = 1'700'000'000'000'000'000ull;
  const std::size_t tooLong = std::size_t{kMaxPacketBytes} + 1;
  std::vector<std::pair<std::string, std::size_t>> refused;
  LogCapture cap;
  std::string dir;
  {
    RawDataRecorder recorder(GZIP_COMPRESSION, 1, prefix.path(), true, RawDataRecorder::CONTINUE_ON_START);
    recorder.connectRefused([&](const std::string& id, std::size_t n) { refused.emplace_back(id, n); });
    EXPECT_TRUE(recorder.log("front", bytes("before"), nanoseconds(t0)));
    EXPECT_FALSE(recorder.log("front", std::vector<char>(tooLong), nanoseconds(t0 + 1'000'000)));
    EXPECT_TRUE(recorder.log("front", bytes("after"), nanoseconds(t0 + 2'000'000)));
    dir = recorder.getLogSessionPath();
  }
  EXPECT_EQ(refused, (std::vector<std::pair<std::string, std::size_t>>{{"front", tooLong}}));
  EXPECT_TRUE(cap.contains(LogLevel::Error, "A packet of " + std::to_string(tooLong) + " bytes from front is not recorded"));
  const auto written = readSeries({dir + "/front.v00"}, true);
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].data, "before");
  EXPECT_EQ(written[1].data, "after");
}

TEST(RawDataRecorder, LowDiskAtStartSendsOneNoticeAndRecordsNothing) {
  TempDir prefix;
  LogCapture cap;
  RawDataRecorder recorder(NO_COMPRESSION, 0, prefix.path(), false, RawDataRecorder::CONTINUE_ON_START);
  std::atomic<int> notices{0};
  recorder.connectOutOfDiskSpace([&](void* const&) { ++notices; });
  recorder.setMinimumRecordingDiskSpace(std::numeric_limits<std::int64_t>::max());
  recorder.startLogging();
  EXPECT_FALSE(recorder.isActiveLogging());
  EXPECT_TRUE(recorder.getLogSessionPath().empty());
  EXPECT_TRUE(eventually([&] { return notices == 1; }));
  EXPECT_TRUE(cap.contains(LogLevel::Error, "Cannot Record: Out of disk space."));
  recorder.setMinimumRecordingDiskSpace(0);
  recorder.startLogging();
  EXPECT_TRUE(recorder.isActiveLogging());
}

// A writer that cannot go on stops without ending the process, and the recorder names the sensor and the
// reason: its directory vanished before a roll-over, the file-size limit cut a part mid-recording, or the
// last records of the part could not be written when it was closed.
TEST(RawDataRecorder, WriterFailureIsReportedWithTheSensorAndTheReason) {
  const std::uint64_t t0 = 1'700'000'000'000'000'000ull;
  const struct {
    const char* what;
    // Makes the writer of sensor "a" fail; returns what getWriterErrors() then says (with the recording's path).
    std::function<std::string(RawDataRecorder&)> fail;
  } cases[] = {
      {"directory gone",
       [&](RawDataRecorder& recorder) {
         recorder.setFileDuration(std::chrono::seconds(1));
         EXPECT_TRUE(recorder.log("a", bytes("first"), nanoseconds(t0)));
         EXPECT_TRUE(eventually([&] { return recorder.getTotalFileSize("a") > 0; }));
         EXPECT_TRUE(recorder.isLogging());
         fs::remove_all(recorder.getLogSessionPath());
         recorder.log("a", bytes("second"), nanoseconds(t0 + 2'000'000'000ull));
         EXPECT_TRUE(eventually([&] { return !recorder.getWriterErrors().empty(); }));
         return "a: Failed to open new file for writing: " + recorder.getLogSessionPath() +
                "/a.v01: No such file or directory";
       }},
      {"file-size limit",
       [&](RawDataRecorder& recorder) {
         recorder.setBufferTime(std::chrono::hours(1));
         FileSizeLimit limit(64 * 1024);
         const std::string packet(4096, 'x');
         for (std::uint64_t i = 0; i < 200; ++i) recorder.log("a", bytes(packet), nanoseconds(t0 + i * 1000));
         const bool failed = eventually([&] { return !recorder.getWriterErrors().empty(); });
         limit.restore();
         EXPECT_TRUE(failed);
         return "a: cannot write records to " + recorder.getLogSessionPath() + "/a.v00: File too large";
       }},
      {"disk full when the last records are written at the close",
       [&](RawDataRecorder& recorder) {
         const std::string dir = recorder.getLogSessionPath();
         fs::create_symlink("/dev/full", dir + "/a.v00");
         for (std::uint64_t i = 0; i < 5; ++i) EXPECT_TRUE(recorder.log("a", bytes("small"), nanoseconds(t0 + i * 1000)));
         const std::string expected = "a: cannot write records to " + dir + "/a.v00: No space left on device";
         EXPECT_EQ(expected, recorder.finish());
         EXPECT_FALSE(fs::exists(dir + "/a.i00"));
         return expected;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir prefix;
    RawDataRecorder recorder(NO_COMPRESSION, 0, prefix.path(), true, RawDataRecorder::CONTINUE_ON_START);
    const std::string expected = c.fail(recorder);
    EXPECT_EQ(expected, recorder.getWriterErrors());
    EXPECT_FALSE(recorder.isLogging());
    EXPECT_FALSE(recorder.log("a", bytes("later"), nanoseconds(t0 + 3'000'000'000ull)));
  }
}

// A writer kept after its recorder is gone (getLogFileWriter hands writers out) reaches nothing of the
// recorder when it starts, stops or drops packets.
TEST(RawDataRecorder, AWriterThatOutlivesItsRecorderNotifiesNobody) {
  TempDir prefix;
  const std::uint64_t t0 = 1'700'000'000'000'000'000ull;
  std::atomic<int> notices{0};
  std::shared_ptr<LogFileWriter> writer;
  {
    RawDataRecorder recorder(NO_COMPRESSION, 0, prefix.path(), true, RawDataRecorder::CONTINUE_ON_START);
    recorder.connectOverflow([&](const std::string&) { ++notices; });
    recorder.connectStartLogging([&] { ++notices; });
    recorder.connectStopLogging([&] { ++notices; });
    ASSERT_TRUE(recorder.log("a", bytes("first"), nanoseconds(t0)));
    writer = recorder.getLogFileWriter("a", t0);
  }
  notices = 0;  // what came while the recorder was there counts not
  writer->startLogging();
  writer->setMaxQueueSize(1);
  for (std::uint64_t i = 1; i < 50; ++i) writer->log({t0 + i * 1000, bytes("more")});
  writer->stopLogging(false);
  writer.reset();
  EXPECT_EQ(0, notices.load());
}
