// RawDataPlayer: loading, merged replay at a chosen speed, pause, step, seek, loop, stop and errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

#include <boost/filesystem.hpp>

#include "data_recorder/raw_data_player.h"
#include "platform/client/client_exceptions.h"
#include "platform/client/data_packet_parser.h"
#include "platform/client/packet_format.h"
#include "platform/client/device_info.h"
#include "platform/logging_manager/log_capture.h"
#include "platform/message_board/message_board.h"
#include "series_util.h"
#include "test_util.h"

using namespace solvane::data_recorder;
using namespace vrec_test;
using namespace std::chrono_literals;
namespace fs = boost::filesystem;

namespace {

struct Fired {
  std::string sensor;
  std::uint64_t ns;
  std::string data;
  bool operator==(const Fired& o) const { return sensor == o.sensor && ns == o.ns && data == o.data; }
};
void PrintTo(const Fired& f, std::ostream* os) { *os << f.sensor << "@" << f.ns; }

// A recording of three sensors, packets every stepMs, some at equal times across sensors.
struct Recording {
  TempDir dir;
  std::map<std::string, std::vector<TestPacket>> packets;
  std::vector<Fired> merged;  // expected order: time, then sensor name

  Recording(ECompressionType compression, std::size_t count = 30, std::uint64_t stepNs = 20'000'000) {
    const std::uint64_t t0 = 1'760'000'000'000'000'000ull;
    unsigned seed = 1;
    for (const std::string s : {"alpha", "charlie", "bravo"}) {
      auto p = makePackets(count, t0, stepNs, seed++, 200);
      for (auto& x : p) x.ns = x.ns / 1000 * 1000;
      if (s != "alpha") p[3].ns = packets["alpha"][3].ns;  // a tie: alpha fires first
      packets[s] = p;
      writeSeries(dir.path(), s, compression, p, {p[count / 2].ns});
    }
    for (const auto& [s, list] : packets) {
      for (const auto& p : list) merged.push_back({s, p.ns, p.data});
    }
    std::stable_sort(merged.begin(), merged.end(), [](const Fired& a, const Fired& b) { return a.ns < b.ns; });
  }
  std::uint64_t first() const { return merged.front().ns; }
};

// Subscribes to every sensor's packets and to the time signal.
struct Listener {
  std::mutex mutex;
  std::vector<Fired> fired;
  std::vector<std::chrono::steady_clock::time_point> firedAt;  // when each packet was fired
  std::vector<std::uint64_t> times;
  std::atomic<int> completes{0};
  std::atomic<int> loops{0};
  std::atomic<int> exceptions{0};
  std::vector<solvane::flux::Connection> connections;

  Listener(RawDataPlayer& player, const std::vector<std::string>& sensors) {
    for (const auto& s : sensors) {
      player.connectTimedPacket(s, [this, s](std::chrono::nanoseconds t, const std::shared_ptr<std::vector<char>>& d) {
        std::lock_guard<std::mutex> lock(mutex);
        fired.push_back({s, static_cast<std::uint64_t>(t.count()), std::string(d->begin(), d->end())});
        firedAt.push_back(std::chrono::steady_clock::now());
      });
    }
    player.connect([this](std::chrono::nanoseconds t) {
      std::lock_guard<std::mutex> lock(mutex);
      times.push_back(static_cast<std::uint64_t>(t.count()));
    });
    player.connectComplete([this] { ++completes; });
    player.connectLoop([this] { ++loops; });
    player.connectException([this](std::exception_ptr) { ++exceptions; });
  }
  std::size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return fired.size();
  }
  std::vector<Fired> snapshot() {
    std::lock_guard<std::mutex> lock(mutex);
    return fired;
  }
  // No packet fired from `first` on came before its time: `start` (taken before the replay began or went on
  // from the packet at baseNs) plus its distance from baseNs divided by the factor. A slow machine only
  // fires later, so this holds under any load.
  void expectPaced(std::chrono::steady_clock::time_point start, std::uint64_t baseNs, double factor,
                   std::size_t first = 0) {
    std::lock_guard<std::mutex> lock(mutex);
    for (std::size_t i = first; i < fired.size(); ++i) {
      const auto due = std::chrono::nanoseconds(static_cast<std::int64_t>((fired[i].ns - baseNs) / factor));
      EXPECT_GE(firedAt[i] - start, due) << "packet " << i << " fired early";
    }
  }
};

const std::vector<std::string> kSensors = {"alpha", "bravo", "charlie"};

template <class F>
bool waitFor(F f, std::chrono::milliseconds limit = kPatience) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!f()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

}  // namespace

TEST(RawDataPlayerLoad, FindsOneReaderPerSensorAndRefusesWhatIsNoRecording) {
  Recording rec(NO_COMPRESSION, 10);
  RawDataPlayer player;
  ASSERT_TRUE(player.loadVrecs(rec.dir.path(), true));
  std::vector<std::string> keys;
  for (const auto& [k, r] : player.readers) keys.push_back(k);
  EXPECT_EQ(keys, kSensors);
  EXPECT_EQ(player.readers.at("alpha")->getReplayFiles().size(), 2u);
  EXPECT_EQ(player.getFirstTimestamp(), rec.first());
  EXPECT_EQ(player.getLastTimestamp(), rec.merged.back().ns);
  EXPECT_EQ(player.getNextTimestamp(), rec.first());
  EXPECT_EQ(player.getSensorType("alpha"), SENSOR_TYPE_OTHER);
  EXPECT_EQ(player.getSensorType("nobody"), SENSOR_TYPE_UNSPECIFIED);

  // One part file loads that file only.
  RawDataPlayer single;
  ASSERT_TRUE(single.loadVrecs(rec.dir / "bravo.v01", true));
  EXPECT_EQ(single.readers.size(), 1u);
  EXPECT_EQ(single.readers.begin()->first, "bravo");

  // Without index there is no last timestamp.
  ASSERT_TRUE(player.loadVrecs(rec.dir.path(), false));
  EXPECT_THROW(player.getLastTimestamp(), std::runtime_error);

  TempDir other;
  fs::create_directory(other / "sub");
  writeFile(other / "sub/s.v00", "x");
  for (const char* name : {"x.v", "x.v1a", "x.V1", "x.i00"}) writeFile(other / name, "x");
  LogCapture cap;
  RawDataPlayer empty;
  for (const char* name : {"x.v", "x.v1a", "x.V1", "x.i00"}) EXPECT_FALSE(empty.validVrecPath(other / name)) << name;
  EXPECT_FALSE(empty.validVrecPath(other.path()));
  EXPECT_FALSE(empty.validVrecPath(other / "missing"));
  EXPECT_TRUE(cap.contains(LogLevel::Error, "Not a Vrec file: "));
  EXPECT_TRUE(cap.contains(LogLevel::Error, "No Vrec file exists: "));
  EXPECT_TRUE(cap.contains(LogLevel::Error, "Invalid Vrec path: "));
  EXPECT_FALSE(empty.loadVrecs(other.path(), true));
  EXPECT_EQ(empty.getNextTimestamp(), ~0ull);
  EXPECT_EQ(empty.replayFileByteCount(), 0);
  EXPECT_FALSE(empty.replay(false));
  EXPECT_THROW(empty.setTime(std::chrono::seconds(1), false), std::runtime_error);
}

// The same packets in the same merged order at 1x and 2x, each paced by its factor (its wall time is printed).
TEST(RawDataPlayerReplay, FactorTwoFiresTheSameOrderInAboutHalfTheTime) {
  Recording rec(GZIP_COMPRESSION, 40, 20'000'000);  // 0.8 s of data
  std::map<double, std::pair<std::vector<Fired>, double>> runs;
  for (double factor : {1.0, 2.0}) {
    RawDataPlayer player;
    Listener listener(player, kSensors);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(player.replay(rec.dir.path(), factor, false));
    player.waitForReplay();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(waitFor([&] { return listener.completes == 1; }));
    runs[factor] = {listener.snapshot(), seconds};
    EXPECT_EQ(listener.times.size(), rec.merged.size());
    EXPECT_EQ(player.getTimestamp(), rec.merged.back().ns);
    listener.expectPaced(start, rec.first(), factor);
  }
  EXPECT_EQ(runs[1.0].first, rec.merged);
  EXPECT_EQ(runs[2.0].first, rec.merged);
  const double ratio = runs[2.0].second / runs[1.0].second;
  std::cout << "replay wall time: 1x " << runs[1.0].second << " s, 2x " << runs[2.0].second << " s, ratio " << ratio
            << std::endl;
  RecordProperty("wall_time_ratio_2x_to_1x", std::to_string(ratio));
}

TEST(RawDataPlayerReplay, PauseStepAndStop) {
  Recording rec(NO_COMPRESSION, 30, 40'000'000);
  RawDataPlayer player;
  Listener listener(player, kSensors);
  ASSERT_TRUE(player.loadVrecs(rec.dir.path(), true));
  player.step(100ms);  // not paused: nothing
  EXPECT_EQ(listener.count(), 0u);
  player.startPaused();
  ASSERT_TRUE(player.replay(false));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(listener.count(), 0u);  // held before the first packet
  EXPECT_TRUE(player.isPaused());

  // Each step fires the packets up to and including the first at or after the old time plus 100 ms.
  player.step(100ms);
  auto fired = listener.snapshot();
  ASSERT_FALSE(fired.empty());
  EXPECT_GE(fired.back().ns - rec.first(), 100'000'000u);
  EXPECT_LT(fired[fired.size() - 2].ns - rec.first(), 100'000'000u);
  const auto afterFirst = fired.size();
  player.step(100ms);
  EXPECT_GT(listener.count(), afterFirst);
  EXPECT_EQ(listener.snapshot(), std::vector<Fired>(rec.merged.begin(), rec.merged.begin() + listener.count()));

  // Stop while paused: completion once, and waitForReplay returns.
  player.stop();
  player.waitForReplay();
  EXPECT_TRUE(waitFor([&] { return listener.completes == 1; }));
  EXPECT_FALSE(player.isRunning());

  // Stop while playing: no completion signal, but waitForReplay returns.
  player.setReplayFactor(0.05);
  player.resume();
  ASSERT_TRUE(player.replay(false));
  std::thread waiter([&] { player.waitForReplay(); });
  std::this_thread::sleep_for(30ms);
  player.stop();
  waiter.join();
  EXPECT_EQ(listener.completes, 1);
}

TEST(RawDataPlayerReplay, StepPastTheEndEndsTheReplay) {
  Recording rec(NO_COMPRESSION, 5, 10'000'000);
  RawDataPlayer player;
  Listener listener(player, kSensors);
  ASSERT_TRUE(player.loadVrecs(rec.dir.path(), true));
  player.startPaused();
  ASSERT_TRUE(player.replay(false));
  std::thread waiter([&] { player.waitForReplay(); });
  player.step(10s);
  waiter.join();
  EXPECT_EQ(listener.count(), rec.merged.size());
  EXPECT_FALSE(player.isRunning());
  EXPECT_TRUE(waitFor([&] { return listener.completes == 1; }));
}

// A rewind that fails while the replay waits paused ends the replay without waking its thread. The next
// replay joins that thread: it must wake it first, or the join waits for ever.
TEST(RawDataPlayerReplay, ReplayAfterAFailedRewindJoinsThePausedThread) {
  Recording rec(NO_COMPRESSION, 5, 10'000'000);
  Recording other(NO_COMPRESSION, 5, 10'000'000);
  RawDataPlayer player;
  Listener listener(player, kSensors);
  ASSERT_TRUE(player.loadVrecs(rec.dir.path(), true));
  player.startPaused();
  ASSERT_TRUE(player.replay(false));
  std::this_thread::sleep_for(50ms);  // the replay thread waits, paused
  // Every part of alpha damaged: a damaged part alone is stepped over.
  writeFile(rec.dir / "alpha.v00", "damaged");
  writeFile(rec.dir / "alpha.v01", "damaged");
  EXPECT_THROW(player.reset(), std::runtime_error);
  EXPECT_FALSE(player.isRunning());

  ASSERT_TRUE(player.loadVrecs(other.dir.path(), true));
  auto again = std::async(std::launch::async, [&] { return player.replay(false); });
  if (again.wait_for(kPatience) != std::future_status::ready) {
    ADD_FAILURE() << "replay() waits for ever for the previous replay thread";
    player.resume();  // frees the waiting thread, so the test can end
  }
  EXPECT_TRUE(again.get());
  // The new replay starts paused and steps through the other recording.
  player.step(10s);
  EXPECT_TRUE(waitFor([&] { return !player.isRunning(); }));
  EXPECT_EQ(listener.snapshot(), other.merged);
}

class PlayerSeek : public ::testing::TestWithParam<ECompressionType> {};

// A seek lands on the first indexed record at or after the time asked, in both encodings.
TEST_P(PlayerSeek, SetTimeLandsOnTheFirstIndexedRecordAtOrAfterTheTime) {
  Recording rec(GetParam(), 30, 20'000'000);
  RawDataPlayer player;
  Listener listener(player, kSensors);
  ASSERT_TRUE(player.loadVrecs(rec.dir.path(), true));
  player.startPaused();
  ASSERT_TRUE(player.replay(false));
  for (std::size_t target : {std::size_t{0}, std::size_t{17}, std::size_t{50}, rec.merged.size() - 1}) {
    const auto& want = rec.merged[target];
    for (std::uint64_t t : {want.ns, want.ns - 1}) {
      if (target > 0 && t <= rec.merged[target - 1].ns) continue;
      player.setTime(std::chrono::nanoseconds(t), false);
      const auto before = listener.count();
      player.step(1ns);
      auto fired = listener.snapshot();
      ASSERT_GT(fired.size(), before);
      EXPECT_EQ(fired[before].ns, want.ns) << "seek to " << t;
      // Every sensor restarts at its own first packet at or after the time.
      EXPECT_EQ(fired[before].sensor, want.sensor);
    }
  }
  // Relative to the first packet, in whole seconds as the viewer calls it.
  player.setTime(std::chrono::seconds(0), true);
  EXPECT_EQ(player.getNextTimestamp(), rec.first());
  player.stop();
}

INSTANTIATE_TEST_SUITE_P(Encodings, PlayerSeek, ::testing::Values(NO_COMPRESSION, GZIP_COMPRESSION));

TEST(RawDataPlayerReplay, SeekWhilePausedThenResumeKeepsPace) {
  Recording rec(NO_COMPRESSION, 40, 25'000'000);
  RawDataPlayer player;
  Listener listener(player, kSensors);
  ASSERT_TRUE(player.loadVrecs(rec.dir.path(), true));
  player.startPaused();
  ASSERT_TRUE(player.replay(false));
  player.setTime(std::chrono::nanoseconds(rec.merged[60].ns), false);
  const auto resumed = std::chrono::steady_clock::now();
  player.resume();
  // Paced from the seek point: the packets from there on come at their times.
  ASSERT_TRUE(waitFor([&] { return listener.count() >= 10; }));
  player.stop();
  EXPECT_EQ(listener.snapshot().front().ns, rec.merged[60].ns);
  listener.expectPaced(resumed, rec.merged[60].ns, 1.0);
}

TEST(RawDataPlayerReplay, LoopStartsOverAndStopTimeEndsEarly) {
  Recording rec(NO_COMPRESSION, 4, 5'000'000);
  {
    RawDataPlayer player;
    Listener listener(player, kSensors);
    ASSERT_TRUE(player.loadVrecs(rec.dir.path(), true));
    player.loopPlayback();
    ASSERT_TRUE(player.replay(false));
    ASSERT_TRUE(waitFor([&] { return listener.loops >= 2; }));
    player.stop();
    const auto fired = listener.snapshot();
    ASSERT_GT(fired.size(), rec.merged.size());
    EXPECT_EQ(fired[rec.merged.size()], rec.merged.front());
    EXPECT_EQ(listener.completes, 0);
  }
  {
    RawDataPlayer player;
    Listener listener(player, kSensors);
    LogCapture cap;
    player.setStopTimestamp(rec.merged[5].ns - rec.first() + 1, true);
    ASSERT_TRUE(player.loadVrecs(rec.dir.path(), true));
    player.replay(false);  // a short replay may have ended when it returns
    player.waitForReplay();
    EXPECT_EQ(listener.snapshot(), std::vector<Fired>(rec.merged.begin(), rec.merged.begin() + 6));
    EXPECT_TRUE(waitFor([&] { return cap.contains(LogLevel::Info, "Replay complete"); }));
  }
}

// An error ends the replay with its text, the completion and exception signals, and waitForReplay returns.
TEST(RawDataPlayerReplay, ErrorsEndTheReplayWithTheirText) {
  Recording rec(NO_COMPRESSION, 10, 5'000'000);
  {
    RawDataPlayer player;
    Listener listener(player, kSensors);
    player.packetSignals["bravo"].connect(
        [](const std::shared_ptr<std::vector<char>>&) { throw std::runtime_error("decoder broke"); });
    player.replay(rec.dir.path(), 1.0, false);  // may already have ended when it returns
    player.waitForReplay();
    EXPECT_TRUE(waitFor([&] { return listener.exceptions == 1; }));
    EXPECT_EQ(listener.completes, 1);
    try {
      std::rethrow_exception(player.getPlaybackException());
    } catch (const std::runtime_error& e) {
      // The text names the packet's part file and sensor.
      EXPECT_EQ(std::string(e.what()), "decoder broke in " + rec.dir.path() + "/bravo.v00 (sensor bravo)");
    }
  }
  {
    RawDataPlayer player;
    player.packetSignals["alpha"].connect(
        [](const std::shared_ptr<std::vector<char>>&) { throw std::runtime_error("step broke"); });
    ASSERT_TRUE(player.loadVrecs(rec.dir.path(), true));
    player.startPaused();
    ASSERT_TRUE(player.replay(false));
    try {
      player.step(100ms);
      ADD_FAILURE() << "step did not throw";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "step broke in " + rec.dir.path() + "/alpha.v00 (sensor alpha)");
    }
    player.waitForReplay();
  }
  {
    RawDataPlayer player;
    Listener listener(player, kSensors);
    ASSERT_TRUE(player.loadVrecs(rec.dir.path(), false));
    player.startPaused();
    ASSERT_TRUE(player.replay(false));
    EXPECT_THROW(player.setTime(std::chrono::seconds(0), true), std::runtime_error);
    player.waitForReplay();
    EXPECT_EQ(listener.exceptions, 1);
  }
  // Factors the clock cannot run at are refused with the reason, never thrown from the clock.
  const struct {
    double factor;
    const char* message;
  } refused[] = {
      {0.0, "Cannot set replay factor to value less than or equal to 0."},
      {-1.0, "Cannot set replay factor to value less than or equal to 0."},
      {std::numeric_limits<double>::infinity(), "Cannot set replay factor to inf: it must be a finite number above 0."},
      {std::numeric_limits<double>::quiet_NaN(), "Cannot set replay factor to nan: it must be a finite number above 0."},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.factor);
    RawDataPlayer player;
    LogCapture cap;
    EXPECT_FALSE(player.replay(rec.dir.path(), r.factor, false));
    EXPECT_FALSE(player.isRunning());
    EXPECT_TRUE(cap.contains(LogLevel::Error, r.message));
    EXPECT_NO_THROW(player.setReplayFactor(r.factor));
    EXPECT_EQ(player.getReplayFactor(), 1.0);
  }
}

// Damaged files of a recording leave the other sensors, and the readable parts of the same sensor, playing;
// every file left out is named. A recording of nothing but damaged files names them all in the load error.
TEST(RawDataPlayerLoad, DamagedFilesAreLeftOutAndNamedWhileTheRestPlays) {
  Recording rec(NO_COMPRESSION, 10);
  auto damageHeader = [](const std::string& path) {
    std::string bytes = readFile(path);
    bytes[0] = 'X';  // no magic number
    writeFile(path, bytes);
  };
  damageHeader(rec.dir / "bravo.v00");                 // bravo plays its second part only
  writeFile(rec.dir / "delta.v00", "not a recording");  // delta has nothing readable
  writeFile(rec.dir / "alpha.v99999999999", "stray");  // beyond any part number
  RawDataPlayer player;
  Listener listener(player, {"alpha", "bravo", "charlie", "delta"});
  ASSERT_TRUE(player.loadVrecs(rec.dir.path(), true));
  std::vector<std::string> keys;
  for (const auto& [k, r] : player.readers) keys.push_back(k);
  EXPECT_EQ(keys, kSensors);
  const std::vector<std::string> report = player.damageReport();
  EXPECT_EQ(report, (std::vector<std::string>{
                        rec.dir / "alpha.v99999999999" + ": its part number is out of range; the file is left out",
                        rec.dir / "delta.v00" + ": the part's header cannot be read; the part is left out",
                        rec.dir / "bravo.v00" + ": the part's header cannot be read; the part is left out",
                    }));
  const std::uint64_t bravoSecondPart = rec.packets.at("bravo")[5].ns;
  std::vector<Fired> expected;
  for (const auto& f : rec.merged) {
    if (f.sensor != "bravo" || f.ns >= bravoSecondPart) expected.push_back(f);
  }
  EXPECT_EQ(player.getFirstTimestamp(), expected.front().ns);
  ASSERT_TRUE(player.replay(false));
  player.waitForReplay();
  EXPECT_EQ(listener.snapshot(), expected);
  EXPECT_EQ(listener.exceptions, 0);
  EXPECT_EQ(player.damageReport(), report);

  TempDir broken;
  writeFile(broken / "x.v00", "junk");
  writeFile(broken / "y.v00", "");
  RawDataPlayer none;
  try {
    none.loadVrecs(broken.path(), true);
    ADD_FAILURE() << "a recording without a readable sensor loaded";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "No sensor of the recording can be read:\n" + (broken / "x.v00") +
                                         ": the part's header cannot be read; the part is left out\n" +
                                         (broken / "y.v00") + ": the part's header cannot be read; the part is left out");
  }
  EXPECT_TRUE(none.readers.empty());
}

// A packet its decoder refuses (InvalidPacketError, InvalidHeaderError) is stepped over, in a replay and in a
// step; the replay goes on to the end and the skipped packets are counted by file.
TEST(RawDataPlayerReplay, PacketsTheDecoderRefusesAreSkippedAndCounted) {
  Recording rec(NO_COMPRESSION, 10, 5'000'000);
  const std::string refusedAlpha = rec.packets.at("alpha")[2].data;
  const std::string refusedBravo = rec.packets.at("bravo")[7].data;
  for (const bool stepping : {false, true}) {
    SCOPED_TRACE(stepping ? "step" : "replay");
    RawDataPlayer player;
    player.packetSignals["alpha"].connect([&](const std::shared_ptr<std::vector<char>>& d) {
      if (std::string(d->begin(), d->end()) == refusedAlpha) throw solvane::client::InvalidPacketError();
    });
    player.packetSignals["bravo"].connect([&](const std::shared_ptr<std::vector<char>>& d) {
      if (std::string(d->begin(), d->end()) == refusedBravo) throw solvane::client::InvalidHeaderError();
    });
    Listener listener(player, kSensors);
    ASSERT_TRUE(player.loadVrecs(rec.dir.path(), true));
    if (stepping) player.startPaused();
    ASSERT_TRUE(player.replay(false));
    if (stepping) {
      while (player.isRunning()) player.step(100ms);
    }
    player.waitForReplay();
    EXPECT_TRUE(waitFor([&] { return listener.completes == 1; }));
    EXPECT_EQ(listener.exceptions, 0);
    // Every other packet reached the subscribers.
    std::vector<Fired> expected;
    for (const auto& f : rec.merged) {
      if (f.data != refusedAlpha && f.data != refusedBravo) expected.push_back(f);
    }
    EXPECT_EQ(listener.snapshot(), expected);
    EXPECT_EQ(player.refusedPackets(), (std::map<std::string, std::uint64_t>{{rec.dir / "alpha.v00", 1},
                                                                             {rec.dir / "bravo.v01", 1}}));
    EXPECT_EQ(player.damageReport(),
              (std::vector<std::string>{rec.dir / "alpha.v00" + ": 1 packet was refused by the decoder and skipped",
                                        rec.dir / "bravo.v01" + ": 1 packet was refused by the decoder and skipped"}));
  }
}

// A path that cannot be loaded (a folder whose one part is damaged, a folder without a recording file, a
// missing path) leaves the recording loaded before as it was: its readers, its path, its damage report, and
// its paused replay, which then runs on from where it stood.
TEST(RawDataPlayerLoad, APathThatCannotBeLoadedLeavesTheLoadedRecording) {
  Recording rec(NO_COMPRESSION, 10, 10'000'000);
  TempDir damaged, none;
  writeFile(damaged / "x.v00", std::string(4096, static_cast<char>(0xA5)));
  writeFile(none / "notes.txt", "not a recording");
  RawDataPlayer player;
  Listener listener(player, kSensors);
  ASSERT_TRUE(player.loadVrecs(rec.dir.path(), true));
  player.startPaused();
  ASSERT_TRUE(player.replay(false));
  player.step(25ms);
  const std::size_t fired = listener.count();
  ASSERT_GT(fired, 0u);

  EXPECT_THROW(player.loadVrecs(damaged.path(), true), std::runtime_error);
  EXPECT_FALSE(player.loadVrecs(none.path(), true));
  EXPECT_FALSE(player.loadVrecs(none / "missing", true));
  EXPECT_EQ(player.loadedPath, rec.dir.path());
  EXPECT_EQ(player.readers.size(), kSensors.size());
  EXPECT_TRUE(player.damageReport().empty());
  EXPECT_EQ(player.getFirstTimestamp(), rec.first());
  ASSERT_TRUE(player.isRunning());
  EXPECT_TRUE(player.isPaused());
  EXPECT_EQ(listener.count(), fired);
  player.resume();
  player.waitForReplay();
  EXPECT_EQ(listener.snapshot(), rec.merged);
  EXPECT_EQ(listener.exceptions, 0);
}

// Cancelling one player's load (here from its driver handler, on the loading thread) leaves another
// player's load, running at the same time, with its whole index.
TEST(RawDataPlayerLoad, CancelledLoadEmptiesOnlyThatPlayer) {
  TempDir dir;
  auto info = std::make_shared<solvane::client::DeviceInfo>("10.0.0.2");
  info->properties()["driver"] = "UDP_VISTA";
  const auto packets = makePackets(400, 1'760'000'000'000'000'000ull, 1'000'000, 4);
  for (const std::string s : {"p", "q"}) {
    LogFileWriter writer(dir.path(), s, info, NO_COMPRESSION, 0, SENSOR_TYPE_OTHER, true);
    writer.setBufferTime(~0ull / 2);  // no packet-count bound for this burst
    for (const auto& p : packets) writer.log({p.ns, {p.data.begin(), p.data.end()}});
  }
  for (const auto& e : fs::directory_iterator(dir.path())) {
    if (e.path().extension().string().rfind(".i", 0) == 0) fs::remove(e.path());
  }
  RawDataPlayer cancelled;
  std::map<std::string, std::string> seen;
  cancelled.setVrecSensorDriverHandler([&](const std::string&, std::map<std::string, std::string> properties) {
    seen = properties;
    cancelled.cancelLoadingVrecs();
  });
  RawDataPlayer other;
  bool otherLoaded = false;
  std::thread loader([&] { otherLoaded = other.loadVrecs(dir.path(), true); });
  EXPECT_FALSE(cancelled.loadVrecs(dir.path(), true));
  loader.join();
  EXPECT_EQ(seen.at("driver"), "UDP_VISTA");
  EXPECT_TRUE(cancelled.readers.empty());
  EXPECT_TRUE(cancelled.loadedPath.empty());
  ASSERT_TRUE(otherLoaded);
  ASSERT_EQ(other.readers.size(), 2u);
  for (const auto& [key, reader] : other.readers) EXPECT_EQ(reader->getTimestampOffsetMap().size(), packets.size());
}

// A subscriber that stops the player from the replay thread ends the replay without a deadlock.
TEST(RawDataPlayerReplay, StopFromASubscriberEndsTheReplay) {
  Recording rec(NO_COMPRESSION, 10, 5'000'000);
  RawDataPlayer player;
  Listener listener(player, kSensors);
  player.packetSignals["alpha"].connect([&](const std::shared_ptr<std::vector<char>>&) { player.stop(); });
  player.replay(rec.dir.path(), 1.0, false);
  player.waitForReplay();
  EXPECT_LE(listener.count(), 2u);
  EXPECT_EQ(player.getPlaybackException(), nullptr);
}

namespace {

// One sensor, packets 150 ms apart: the replay thread waits for each.
struct SlowRecording {
  TempDir dir;
  std::vector<Fired> packets;
  SlowRecording() {
    auto p = makePackets(12, 1'760'000'000'000'000'000ull, 150'000'000, 9, 100);
    for (auto& x : p) x.ns = x.ns / 1000 * 1000;
    writeSeries(dir.path(), "solo", NO_COMPRESSION, p);
    for (const auto& x : p) packets.push_back({"solo", x.ns, x.data});
  }
};

// Starts the replay and pauses it while the replay thread waits for the second packet.
void pauseWhileWaitingForSecond(RawDataPlayer& player, Listener& listener, const SlowRecording& rec) {
  ASSERT_TRUE(player.replay(rec.dir.path(), 1.0, false));
  // The replay thread takes a packet and waits for it without letting go of the lock in between.
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard<std::mutex> lock(player.stateMutex);
    return listener.count() == 1 && player.getNextTimestamp() == rec.packets[2].ns;
  }));
  player.pause();
  ASSERT_EQ(listener.count(), 1u);
}

}  // namespace

// A pause that comes while a packet is waited for holds that packet: it is not fired while paused, a step
// fires it first, and after the resume every packet has been fired once, in order.
TEST(RawDataPlayerReplay, PauseHoldsThePacketBeingWaitedFor) {
  SlowRecording rec;
  for (const bool stepWhilePaused : {false, true}) {
    SCOPED_TRACE(stepWhilePaused ? "step" : "plain");
    RawDataPlayer player;
    Listener listener(player, {"solo"});
    ASSERT_NO_FATAL_FAILURE(pauseWhileWaitingForSecond(player, listener, rec));
    if (stepWhilePaused) {
      player.step(1ns);
      EXPECT_EQ(listener.snapshot(), std::vector<Fired>(rec.packets.begin(), rec.packets.begin() + 2));
    } else {
      std::this_thread::sleep_for(300ms);  // well past the second packet's due time
      EXPECT_EQ(listener.count(), 1u);
    }
    player.setReplayFactor(20.0);
    player.resume();
    player.waitForReplay();
    EXPECT_EQ(listener.snapshot(), rec.packets);
    EXPECT_TRUE(waitFor([&] { return listener.completes == 1; }));
  }
}

// After a seek made while paused, the first packet fired on resuming is the first at or after the seek
// time, not the one the replay thread was waiting for when the pause came.
TEST(RawDataPlayerReplay, SeekWhilePausedDropsThePacketBeingWaitedFor) {
  SlowRecording rec;
  RawDataPlayer player;
  Listener listener(player, {"solo"});
  ASSERT_NO_FATAL_FAILURE(pauseWhileWaitingForSecond(player, listener, rec));
  player.setTime(std::chrono::seconds(1), true);
  const std::uint64_t t = rec.packets.front().ns + 1'000'000'000ull;
  auto target = std::find_if(rec.packets.begin(), rec.packets.end(), [&](const Fired& f) { return f.ns >= t; });
  ASSERT_NE(target, rec.packets.begin() + 1);
  ASSERT_NE(target, rec.packets.end());
  player.setReplayFactor(20.0);
  player.resume();
  player.waitForReplay();
  std::vector<Fired> want{rec.packets.front()};
  want.insert(want.end(), target, rec.packets.end());
  EXPECT_EQ(listener.snapshot(), want);
}

namespace {

// Two sensors of the TCP family, 16 lasers, revolutions of 10 packets of 4 firings (the last with the end
// flag, the revolution counter counting revolutions), 100 ms each. "rear" runs 3 ms behind and its recording
// begins inside its first revolution (6 of its 10 packets); "front" rolls over to a second part inside
// revolution 4.
struct SensorRecording {
  static constexpr unsigned kLasers = 16, kFirings = 4, kPackets = 10, kRevolutions = 7;
  static constexpr std::uint64_t kT0 = 1'760'000'000'000'000'000ull;
  TempDir dir;
  std::map<std::string, std::vector<TestPacket>> packets;
  std::map<std::string, std::vector<unsigned>> revolutionOf;  // per packet

  // Packet i of revolution k at ns.
  static TestPacket packet(std::uint64_t ns, unsigned k, unsigned i) {
    solvane::client::packet::PacketSpec desc;
    desc.lasers = kLasers;
    desc.timestampUs = ns / 1000;
    desc.frame = static_cast<std::uint16_t>(k);
    desc.endOfFrame = i + 1 == kPackets;
    std::vector<std::uint16_t> azimuths;
    for (unsigned f = 0; f < kFirings; ++f) azimuths.push_back(static_cast<std::uint16_t>((i * kFirings + f) * 260));
    const std::vector<float> ranges(kFirings * kLasers, 5.0f);
    const std::vector<std::uint8_t> intensities(kFirings * kLasers, 100);
    const auto bytes = solvane::client::packet::writePacket(desc, azimuths, ranges, intensities);
    return {ns, std::string(bytes.begin(), bytes.end())};
  }

  SensorRecording() {
    for (const auto& [source, lateNs] : {std::pair<std::string, std::uint64_t>{"front", 0}, {"rear", 3'000'000}}) {
      auto& list = packets[source];
      for (unsigned k = 0; k < kRevolutions; ++k) {
        for (unsigned i = source == "rear" && k == 0 ? 4 : 0; i < kPackets; ++i) {
          list.push_back(packet(kT0 + k * 100'000'000ull + i * 10'000'000ull + lateNs, k, i));
          revolutionOf[source].push_back(k);
        }
      }
      writeSeries(dir.path(), source, NO_COMPRESSION, list,
                  source == "front" ? std::vector<std::uint64_t>{kT0 + 455'000'000ull} : std::vector<std::uint64_t>{});
    }
  }
};

// Decodes what the player fires per sensor with the decoder the viewer uses; a seek drops what it gathered.
struct Decoders {
  std::mutex mutex;
  std::map<std::string, solvane::client::DataPacketParser04> parsers;
  std::map<std::string, std::vector<solvane::client::DataPacketParser::Cloud>> clouds;
  std::vector<solvane::flux::Connection> connections;

  explicit Decoders(RawDataPlayer& player) {
    for (const std::string s : {"front", "rear"}) {
      parsers[s];
      connections.push_back(player.packetSignals[s].connect([this, s](const std::shared_ptr<std::vector<char>>& d) {
        std::lock_guard<std::mutex> lock(mutex);
        solvane::client::DataPacketParser::Cloud cloud;
        if (parsers.at(s).parse(d->data(), d->size(), cloud)) clouds[s].push_back(std::move(cloud));
      }));
    }
    connections.push_back(player.connectSeek([this] {
      std::lock_guard<std::mutex> lock(mutex);
      for (auto& [s, parser] : parsers) parser.reset();
    }));
  }
  // The clouds completed since the last call.
  std::map<std::string, std::vector<solvane::client::DataPacketParser::Cloud>> take() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::exchange(clouds, {});
  }
};

}  // namespace

// A seek while paused shows each sensor's whole revolution at the new position at once: its packets from the
// revolution's first to its last fire, the revolution gathered before the seek is dropped, and the replay goes
// on after it. Where the recording begins inside a revolution, that revolution is shown as recorded.
TEST(RawDataPlayerReplay, PausedSeekFiresTheWholeRevolutionAtThePosition) {
  SensorRecording rec;
  RawDataPlayer player;
  Listener listener(player, {"front", "rear"});
  Decoders decoders(player);
  ASSERT_TRUE(player.loadVrecs(rec.dir.path(), true));
  player.startPaused();
  ASSERT_TRUE(player.replay(false));
  player.step(135ms);  // half of revolution 1 is gathered
  ASSERT_FALSE(decoders.take().empty());

  using T = SensorRecording;
  struct Case {
    std::uint64_t at;      // since the first packet
    unsigned front, rear;  // revolution shown
    unsigned rearFirings;  // firings of rear's revolution in the recording
  };
  for (const Case& c : {Case{355'000'000, 3, 3, 40},    // the middle of a revolution
                        Case{200'000'000, 2, 2, 40},    // front's first packet; rear's revolution 1 has ended
                        Case{475'000'000, 4, 4, 40},    // front's revolution spans two parts
                        Case{652'000'000, 6, 6, 40},    // rear's last packets are still to come
                        Case{20'000'000, 0, 0, 24}}) {  // rear's recording begins in revolution 0
    const auto before = listener.count();
    player.setTime(std::chrono::nanoseconds(T::kT0 + c.at), false);
    const auto fired = listener.snapshot();
    auto clouds = decoders.take();
    for (const auto& [source, want, firings] : {std::tuple<std::string, unsigned, unsigned>{"front", c.front, 40},
                                                {"rear", c.rear, c.rearFirings}}) {
      SCOPED_TRACE(source + " at " + std::to_string(c.at));
      ASSERT_EQ(clouds[source].size(), 1u);
      const auto& cloud = clouds[source].front();
      EXPECT_EQ(cloud.part<solvane::flux::Sequence>().sequence & 0xFFFF, want);  // the counter; seeking back counts as a wrap
      EXPECT_EQ(cloud.size(), std::size_t(T::kLasers) * firings);
      // Fired from the revolution's first packet on, with no packet of it left out.
      std::vector<std::uint64_t> times;
      for (std::size_t i = before; i < fired.size(); ++i)
        if (fired[i].sensor == source) times.push_back(fired[i].ns);
      const auto& all = rec.packets.at(source);
      const auto first = std::find_if(all.begin(), all.end(), [&, s = source](const TestPacket& p) {
        return rec.revolutionOf.at(s)[std::size_t(&p - all.data())] == want;
      });
      ASSERT_NE(first, all.end());
      ASSERT_FALSE(times.empty());
      EXPECT_EQ(times.front(), first->ns);
      for (std::size_t i = 0; i < times.size(); ++i) EXPECT_EQ(times[i], first[i].ns);
    }
    EXPECT_TRUE(player.isPaused());
  }

  // The replay goes on with the packet after the last one fired.
  const auto fired = listener.snapshot();
  const auto last = fired.back();
  player.step(1ns);
  const auto next = listener.snapshot();
  ASSERT_GT(next.size(), fired.size());
  EXPECT_GE(next[fired.size()].ns, last.ns);
  player.stop();
}

// A sensor whose recording ends inside a revolution: "rear" stops 5 packets into its second while "front" goes
// on for 40. A paused seek into that last revolution or before it fires one revolution per sensor (rear's
// cut one as recorded), ends at the place sought and leaves the rest of the recording to play.
TEST(RawDataPlayerReplay, PausedSeekWhereASensorEndsInsideARevolutionFiresOneRevolutionEach) {
  using T = SensorRecording;
  constexpr unsigned kFrontRevolutions = 40, kRearPackets = T::kPackets + 5;
  TempDir dir;
  std::map<std::string, std::vector<TestPacket>> packets;
  for (unsigned n = 0; n < kFrontRevolutions * T::kPackets; ++n)
    packets["front"].push_back(T::packet(T::kT0 + n * 10'000'000ull, n / T::kPackets, n % T::kPackets));
  for (unsigned n = 0; n < kRearPackets; ++n)
    packets["rear"].push_back(T::packet(T::kT0 + n * 10'000'000ull + 3'000'000, n / T::kPackets, n % T::kPackets));
  for (const auto& [source, list] : packets) writeSeries(dir.path(), source, NO_COMPRESSION, list, {});

  RawDataPlayer player;
  Listener listener(player, {"front", "rear"});
  ASSERT_TRUE(player.loadVrecs(dir.path(), true));
  player.startPaused();
  ASSERT_TRUE(player.replay(false));
  const auto frameOf = [](const Fired& f) {
    return solvane::client::packet::revolutionMark(f.data.data(), f.data.size())->frame;
  };
  struct Case {
    std::uint64_t at;  // since the first packet
    unsigned revolution;
    std::size_t front, rear;  // packets fired
  };
  for (const Case& c : {Case{125'000'000, 1, 10, 5},   // inside rear's last revolution
                        Case{55'000'000, 0, 10, 10},   // before it
                        Case{143'000'000, 1, 10, 5},   // at rear's last packet
                        Case{101'000'000, 1, 10, 5}}) {
    SCOPED_TRACE("seek to +" + std::to_string(c.at / 1'000'000) + " ms");
    const auto before = listener.count();
    player.setTime(std::chrono::nanoseconds(T::kT0 + c.at), false);
    const auto all = listener.snapshot();
    std::map<std::string, std::size_t> fired;
    for (std::size_t i = before; i < all.size(); ++i) {
      ++fired[all[i].sensor];
      EXPECT_EQ(frameOf(all[i]), c.revolution) << all[i].sensor << " at " << all[i].ns - T::kT0;
    }
    EXPECT_EQ(fired["front"], c.front);
    EXPECT_EQ(fired["rear"], c.rear);
    EXPECT_GE(player.getTimestamp(), T::kT0 + c.at);
    EXPECT_LT(player.getTimestamp(), T::kT0 + (c.revolution + 1) * 100'000'000ull);
    EXPECT_TRUE(player.isPaused());
  }
  // The replay goes on with front's next revolution.
  const auto before = listener.count();
  player.step(1ns);
  const auto all = listener.snapshot();
  ASSERT_GT(all.size(), before);
  EXPECT_EQ(all[before].sensor, "front");
  EXPECT_EQ(all[before].ns, T::kT0 + 200'000'000ull);
  player.stop();
}

// A paused seek past one sensor's end and before another's start: "rear" ends after revolution 4, "side"
// begins with revolution 10, "front" runs throughout. Only the sensors with data at the place fire, each one
// revolution, and the position is the place sought. Played on, rear plays nothing of before the seek.
TEST(RawDataPlayerReplay, PausedSeekPastOneSensorsEndAndBeforeAnothersStartFiresOnlyWhereThereIsData) {
  using T = SensorRecording;
  TempDir dir;
  const struct {
    std::string source;
    unsigned first, last;  // revolutions recorded
    std::uint64_t lateNs;
  } sensors[] = {{"front", 0, 19, 0}, {"rear", 0, 4, 3'000'000}, {"side", 10, 19, 7'000'000}};
  for (const auto& s : sensors) {
    std::vector<TestPacket> list;
    for (unsigned k = s.first; k <= s.last; ++k)
      for (unsigned i = 0; i < T::kPackets; ++i)
        list.push_back(T::packet(T::kT0 + k * 100'000'000ull + i * 10'000'000ull + s.lateNs, k, i));
    writeSeries(dir.path(), s.source, NO_COMPRESSION, list, {});
  }
  RawDataPlayer player;
  Listener listener(player, {"front", "rear", "side"});
  ASSERT_TRUE(player.loadVrecs(dir.path(), true));
  player.startPaused();
  ASSERT_TRUE(player.replay(false));
  player.step(250ms);  // rear's reader is inside revolution 2
  const auto frameOf = [](const Fired& f) {
    return solvane::client::packet::revolutionMark(f.data.data(), f.data.size())->frame;
  };
  struct Case {
    std::uint64_t at;  // since the first packet
    unsigned revolution;
    std::size_t side;  // side's packets fired (front fires its whole revolution, rear nothing)
  };
  for (const Case& c : {Case{650'000'000, 6, 0}, Case{905'000'000, 9, 0}, Case{1'055'000'000, 10, 10},
                        Case{125'000'000 + 500'000'000, 6, 0}}) {
    SCOPED_TRACE("seek to +" + std::to_string(c.at / 1'000'000) + " ms");
    const auto before = listener.count();
    player.setTime(std::chrono::nanoseconds(T::kT0 + c.at), false);
    const auto all = listener.snapshot();
    std::map<std::string, std::size_t> fired;
    for (std::size_t i = before; i < all.size(); ++i) {
      ++fired[all[i].sensor];
      EXPECT_EQ(frameOf(all[i]), c.revolution) << all[i].sensor << " at " << all[i].ns - T::kT0;
    }
    EXPECT_EQ(fired["front"], std::size_t(T::kPackets));
    EXPECT_EQ(fired["rear"], 0u);
    EXPECT_EQ(fired["side"], c.side);
    EXPECT_EQ(player.getTimestamp(), T::kT0 + c.at);
    EXPECT_TRUE(player.isPaused());
  }
  // Played on from a place past rear's end, rear stays quiet.
  const auto before = listener.count();
  player.setTime(std::chrono::nanoseconds(T::kT0 + 700'000'000), false);
  player.setReplayFactor(50.0);
  player.resume();
  player.waitForReplay();
  const auto all = listener.snapshot();
  for (std::size_t i = before; i < all.size(); ++i) EXPECT_NE(all[i].sensor, "rear") << all[i].ns - T::kT0;
  EXPECT_GT(all.size(), before);
}
