// The recording plug-in's logic without a window: the packet relay between sensor threads and the
// recorder, the undoing of a recording directory, the sensor settings file.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "data_recorder/raw_data_recorder.h"
#include "platform/core/transform_manager.h"
#include "platform/settings_manager/settings_manager.h"
#include "plugins/data_recorder/raw_packet_relay.h"
#include "plugins/data_recorder/recording_directory.h"
#include "plugins/data_recorder/recording_settings.h"
#include "plugins/data_recorder/recording_texts.h"

namespace fs = std::filesystem;

namespace {

// Owns a fresh directory for one test. The destructor also runs when an ASSERT leaves the test
// early, so nothing stays behind in /tmp.
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/recorder-logic-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

// Counts what it is given, slowly, and can be told to throw.
struct ProbeRecorder {
  // inLog counts calls still inside log(), logged those that ended without throwing. Both are
  // atomic because several sensor threads call log() at once.
  std::atomic<int> inLog{0}, logged{0};
  std::atomic<bool> throwing{false};
  std::vector<std::string> names;
  std::mutex m;
  template <class Duration>
  bool log(const std::string& name, const std::vector<char>&, const Duration&) {
    ++inLog;
    // The delay keeps calls inside log() long enough for stop() to meet some of them. Without it,
    // a stop() that does not wait could pass by luck.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    {
      std::lock_guard<std::mutex> lock(m);
      names.push_back(name);
    }
    // Leaves the count before the throw, so a failing call does not look like one still running.
    // Its name is already stored by then.
    --inLog;
    if (throwing) throw std::runtime_error("Directory /x is not writeable");
    ++logged;
    return true;
  }
};

TEST(RawPacketRelay, StopWaitsForPacketsInTheRecordersHandsAndNoneFollow) {
  RawPacketRelay<ProbeRecorder> relay;
  auto recorder = std::make_shared<ProbeRecorder>();
  // Only the addresses matter: they identify the sources to the relay. The pointer difference
  // gives the index, hence sensor0 to sensor3.
  int sources[4];
  for (int& s : sources) relay.setName(&s, "sensor" + std::to_string(&s - sources));
  relay.start(recorder, nullptr);
  std::atomic<bool> go{true};
  std::atomic<int> afterStop{0}, callsAfterStop{0};
  std::atomic<bool> stopped{false};
  std::vector<std::thread> threads;
  // The init capture copies the pointer, so each thread keeps its own source while the loop goes
  // on.
  for (int& s : sources)
    threads.emplace_back([&, src = &s] {
      const std::vector<char> packet(100, 'x');
      while (go) {
        // Only a call that began after stop() returned must find the relay closed.
        const bool afterStopReturned = stopped;
        const bool taken = relay.relay(src, packet);
        // Counts attempts, taken or not. Without it, an afterStop of zero could simply mean that
        // no thread tried again.
        if (afterStopReturned) ++callsAfterStop;
        if (taken && afterStopReturned) ++afterStop;
      }
    });
  // Polls about once a millisecond, at most 60000 times, so a condition that never comes true ends
  // in a failed check and not in a hang.
  auto waitFor = [](const std::function<bool()>& condition) {
    for (int i = 0; i < 60000 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return condition();
  };
  ASSERT_TRUE(waitFor([&] { return recorder->logged.load() >= 8; }));
  auto held = relay.stop();
  // Set only once stop() has returned. A call that overlaps stop() may still be taken, and since
  // its thread read false beforehand it is not counted as late.
  stopped = true;
  EXPECT_EQ(recorder->inLog.load(), 0);
  // Snapshot to compare with after the threads have joined; any packet logged in between would
  // make the two differ.
  const int loggedAtStop = recorder->logged;
  EXPECT_GT(loggedAtStop, 0);
  EXPECT_EQ(held, recorder);
  // Gives up the reference that stop() handed back, which should leave the test's own pointer as
  // the sole owner even while the threads keep calling the relay.
  held.reset();
  EXPECT_EQ(recorder.use_count(), 1);  // nothing else holds it: it may go
  EXPECT_TRUE(waitFor([&] { return callsAfterStop.load() >= 400; }));
  go = false;
  for (auto& t : threads) t.join();
  EXPECT_EQ(afterStop.load(), 0);
  EXPECT_EQ(recorder->logged.load(), loggedAtStop);
}

TEST(RawPacketRelay, RecorderFailureIsReportedOnceAndDropsLaterPackets) {
  RawPacketRelay<ProbeRecorder> relay;
  auto recorder = std::make_shared<ProbeRecorder>();
  recorder->throwing = true;
  int source = 0, unnamed = 0;
  relay.setName(&source, "front");
  std::vector<std::string> failures;
  relay.start(recorder, [&](const std::string& m) { failures.push_back(m); });
  const std::vector<char> packet(10, 'p');
  // Refused before it reaches the recorder: names holds one entry further down, and that one comes
  // from the next call.
  EXPECT_FALSE(relay.relay(&unnamed, packet));  // a source without a name is not recorded
  EXPECT_FALSE(relay.relay(&source, packet));
  // The previous call threw inside the recorder. This one is dropped without calling it, so both
  // failures and names stay at one entry.
  EXPECT_FALSE(relay.relay(&source, packet));
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0], "Directory /x is not writeable");
  EXPECT_EQ(recorder->names.size(), 1u);
  // A new start relays again; a rename takes effect at once.
  recorder->throwing = false;
  // The same recorder is started again with no stop() in between; start() alone must clear the
  // failed state.
  relay.start(recorder, nullptr);
  relay.setName(&source, "renamed");
  EXPECT_TRUE(relay.relay(&source, packet));
  EXPECT_EQ(recorder->names.back(), "renamed");
  // The relay is still running here, so the refusal that follows comes from the missing name
  // alone.
  relay.forget(&source);
  EXPECT_FALSE(relay.relay(&source, packet));
}

// With the real recorder: packets from several threads, then the recorder released on the stopping thread.
TEST(RawPacketRelay, RealRecorderWritesEverySensorsFile) {
  // Declared first and so destroyed last: the directory outlives the relay and the recorder
  // writing into it.
  TempDir dir;
  RawPacketRelay<solvane::data_recorder::RawDataRecorder> relay;
  auto recorder = std::make_shared<solvane::data_recorder::RawDataRecorder>(
      solvane::data_recorder::NO_COMPRESSION, 0, dir.path.string(), true,
      solvane::data_recorder::RawDataRecorder::CONTINUE_ON_START);
  // Must be read now, because the test gives up its pointer to the recorder before the files are
  // checked.
  const std::string session = recorder->getLogSessionPath();
  std::atomic<int> dropped{0};  // the writers' own queue limit
  recorder->connectOverflow([&](const std::string&) { ++dropped; });
  std::atomic<int> taken{0};
  int sources[3];
  for (int& s : sources) relay.setName(&s, "lidar" + std::to_string(&s - sources));
  relay.start(recorder, nullptr);
  // Leaves the relay as the owner, so that resetting what stop() returns is the last release and
  // destroys the recorder on this thread.
  recorder.reset();
  std::vector<std::thread> threads;
  for (int& s : sources)
    threads.emplace_back([&, src = &s] {
      const std::vector<char> packet(500, 'r');
      for (int i = 0; i < 200; ++i) taken += relay.relay(src, packet) ? 1 : 0;
    });
  // Joining before stop() ensures that all 3 * 200 = 600 packets meet a running relay.
  for (auto& t : threads) t.join();
  relay.stop().reset();  // finishes the files
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(recording_directory::hasFirstPart(session, "lidar" + std::to_string(i))) << i;
  EXPECT_EQ(taken.load(), 600);
  // A lower bound, since the files may hold more than the payload. With 5 packets dropped it is
  // 595 * 500 = 297500 bytes. A dropped packet still counts as taken.
  EXPECT_GE(recording_directory::partFileBytes(session), std::uint64_t(600 - dropped.load()) * 500u);
}

TEST(RecordingDirectory, RemovesOnlyTheRecordingDirectoryBelowTheOutputNeverThroughALink) {
  TempDir out, outside;
  std::ofstream(outside.path / "precious.txt") << "keep";
  fs::create_directory(out.path / "older");
  std::ofstream(out.path / "older" / "a.v00") << "old";

  // Links inside the recording are removed, their targets stay.
  const fs::path rec = out.path / "2024-01-02_03-04-05.678";
  fs::create_directory(rec);
  std::ofstream(rec / "s.v00") << "data";
  fs::create_directory_symlink(outside.path, rec / "link");
  EXPECT_TRUE(recording_directory::removeRecording(rec.string(), out.path.string()));
  EXPECT_FALSE(fs::exists(rec));
  EXPECT_TRUE(fs::exists(outside.path / "precious.txt"));
  EXPECT_TRUE(fs::exists(out.path / "older" / "a.v00"));

  // A recording directory replaced by a link is not followed.
  fs::create_directory_symlink(outside.path, rec);
  EXPECT_FALSE(recording_directory::removeRecording(rec.string(), out.path.string()));
  EXPECT_TRUE(fs::exists(outside.path / "precious.txt"));
  // Deletes the link itself and not the directory it points to.
  fs::remove(rec);

  // Only directly below the output directory it was made in.
  fs::create_directories(out.path / "older" / "deeper");
  // Four refusals: a directory two levels down, one that lies below a different output directory,
  // a path whose ".." leads back to the output directory, and the output directory itself.
  EXPECT_FALSE(recording_directory::removeRecording((out.path / "older" / "deeper").string(), out.path.string()));
  EXPECT_FALSE(recording_directory::removeRecording((out.path / "older").string(), outside.path.string()));
  EXPECT_FALSE(recording_directory::removeRecording((out.path / "older" / "..").string(), out.path.string()));
  EXPECT_FALSE(recording_directory::removeRecording(out.path.string(), out.path.string()));
  EXPECT_TRUE(fs::exists(out.path / "older" / "deeper"));
}

TEST(RecordingDirectory, StartRefusals) {
  TempDir out;
  std::ofstream(out.path / "file") << "x";
  EXPECT_EQ(recording_directory::startRefusal((out.path / "missing").string()), "Output directory does not exist.");
  EXPECT_EQ(recording_directory::startRefusal((out.path / "file").string()),
            "Output directory is set to a file. It must be set to a directory.");
  // An empty path gets the same answer as a missing directory, whereas an empty result, as in the
  // next check, means that recording may start.
  EXPECT_EQ(recording_directory::startRefusal(""), "Output directory does not exist.");
  EXPECT_EQ(recording_directory::startRefusal(out.path.string()), "");
  EXPECT_EQ(std::distance(fs::directory_iterator(out.path), fs::directory_iterator()), 1);  // no test file left
}

// A free-space query that fails is told as such, never as a full disk.
TEST(RecordingDirectory, DiskSpaceProblems) {
  TempDir out;
  const std::string gone = (out.path / "gone").string();
  // The text for the missing directory ends with the system's own error message. For /proc the
  // query succeeds and reports nothing free, which is the one case here that counts as a full
  // disk.
  const struct {
    std::string directory;
    std::string problem;
  } cases[] = {
      {out.path.string(), ""},
      {gone, "Cannot read the free space of " + gone + ": No such file or directory"},
      {"/proc", "Out of disk space."},  // a file system without free blocks
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.directory);
    EXPECT_EQ(recording_directory::diskSpaceProblem(c.directory), c.problem);
  }
}

TEST(RecordingSettings, EntriesInOrderAndTransformsOfTheseSensorsOnly) {
  TempDir dir;
  solvane::TransformManager transforms;
  transforms.setTransform("Body", "from_an_earlier_recording", solvane::Pose());
  // The transform set above must not reach the file. If it did, the count of transforms below
  // would be three instead of two.
  transforms.clear();
  std::vector<RecordedSensor> sensors(2);
  sensors[0].name = "front";
  sensors[0].ip = "127.0.7.11";
  sensors[0].model = "Fjord";
  sensors[0].mac = "00:1B:C5:07:00:11";
  // Only the serial number is fit to be written. "name" would duplicate the sensor's own entry, a
  // space is not allowed in an XML element name, and a dot separates levels in the settings paths.
  sensors[0].properties = {{"serialNumber", "SN-1"}, {"name", "not the name"}, {"bad key", "x"}, {"a.b", "y"}};
  sensors[1].name = "Back Left";
  sensors[1].ip = "127.0.7.12";
  const std::string path = (dir.path / "sensor_settings.xml").string();
  writeSensorSettings(path, sensors, "model", "mac", transforms);

  solvane::SettingsManager tree;
  ASSERT_TRUE(tree.loadXML(path));
  tree.pathPush("Sensors");
  ASSERT_EQ(tree.getChildCount("Lidar"), 2);
  tree.pathPush("Lidar", 0);
  EXPECT_EQ(tree.get<std::string>("name"), "front");
  EXPECT_EQ(tree.get<std::string>("ip"), "127.0.7.11");
  EXPECT_EQ(tree.get<std::string>("model"), "Fjord");
  EXPECT_EQ(tree.get<std::string>("mac"), "00:1B:C5:07:00:11");
  // The port is not set on the sensor; the writer supplies it.
  EXPECT_EQ(tree.get<std::string>("port"), "4141");
  EXPECT_EQ(tree.get<std::string>("serialNumber"), "SN-1");
  EXPECT_EQ(tree.getChildCount("name"), 1);
  EXPECT_FALSE(tree.exists("a"));
  // Back to Sensors, because the index in the next push counts among the children of the current
  // position.
  tree.pathPop();
  tree.pathPush("Lidar", 1);
  EXPECT_EQ(tree.get<std::string>("name"), "Back Left");
  tree.pathResetToRoot();
  tree.pathPush("Transforms");
  ASSERT_EQ(tree.getChildCount("Transform"), 2);
  tree.pathPush("Transform", 1);
  EXPECT_EQ(tree.get<std::string>("fromFrameName"), "Body");
  EXPECT_EQ(tree.get<std::string>("toFrameName"), "Back Left");
  // No pose was set for this sensor after the clear, so it is written with the identity rotation,
  // whose w is 1.
  EXPECT_FLOAT_EQ(tree.get<float>("Quaternion.w"), 1.0f);
}

// Packets a writer dropped are noted in the entry of their sensor only; the rest of the file stays.
TEST(RecordingSettings, DroppedPacketsAreNotedPerSensor) {
  TempDir dir;
  solvane::TransformManager transforms;
  std::vector<RecordedSensor> sensors(2);
  sensors[0].name = "front";
  sensors[1].name = "Back Left";
  const std::string path = (dir.path / "sensor_settings.xml").string();
  writeSensorSettings(path, sensors, "model", "mac", transforms);
  // "gone" matches no sensor in the file and must be passed over without an error.
  recordDroppedPackets(path, {{"Back Left", 17}, {"gone", 3}});

  solvane::SettingsManager tree;
  ASSERT_TRUE(tree.loadXML(path));
  tree.pathPush("Sensors");
  ASSERT_EQ(tree.getChildCount("Lidar"), 2);
  tree.pathPush("Lidar", 0);
  EXPECT_FALSE(tree.exists("dropped_packets"));
  tree.pathPop();
  tree.pathPush("Lidar", 1);
  EXPECT_EQ(tree.get<std::string>("dropped_packets"), "17");
  EXPECT_EQ(tree.get<std::string>("port"), "4141");
  tree.pathResetToRoot();
  EXPECT_EQ(tree.getChildCount("Transforms.Transform"), 2);
  EXPECT_THROW(recordDroppedPackets((dir.path / "missing.xml").string(), {{"front", 1}}), std::runtime_error);
}

TEST(RecordingTexts, ElapsedTimeAndDataAmount) {
  EXPECT_EQ(elapsedText(0), "00:00:00.000");
  // Milliseconds: 3600000 + 2 * 60000 + 3 * 1000 + 4. Hours do not roll over into days, so the
  // next two cases show 25 and 100 hours.
  EXPECT_EQ(elapsedText(3'723'004), "01:02:03.004");
  EXPECT_EQ(elapsedText(90'061'001), "25:01:01.001");
  EXPECT_EQ(elapsedText(360'000'000), "100:00:00.000");
  EXPECT_EQ(dataAmountText(0), "0.00 MB");
  // The unit is chosen before rounding: one byte short of 1000000000 stays in MB and rounds up to
  // 1000.00. Units are decimal, not powers of 1024.
  EXPECT_EQ(dataAmountText(999'999'999), "1000.00 MB");
  EXPECT_EQ(dataAmountText(1'500'000'000), "1.50 GB");
}

}  // namespace
