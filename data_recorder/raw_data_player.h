#pragma once
// Replays recorded sensor data: one LogFileReader per recorded sensor, merged by packet time and fired
// through per-sensor signals when each packet's time is reached on a simulation clock.
#include <termios.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "data_recorder/log_file_reader.h"
#include "data_recorder/vrec_format.h"
#include "flux/signal.h"
#include "platform/clock/simulation_clock.h"
#include "platform/logging_manager/logging_manager.h"
#include "solvane_foundation/utils/raw_data_packet.pb.h"

namespace solvane {
namespace client {
class DeviceInfo;
}

namespace data_recorder {

class RawDataPlayer : public LoggedComponent {
 public:
  static constexpr double MIN_REPLAY_FACTOR = 0.001;
  static constexpr double MAX_REPLAY_FACTOR = 128.0;

  // One packet taken out of a reader.
  struct Packet {
    std::string sensorId;
    std::uint64_t timestamp = 0;  // ns since the epoch
    std::int64_t replayTime = 0;  // timestamp - replay origin
    std::unique_ptr<solvane::io::RawDataPacket> data;
  };

  using PacketSignal = flux::Signal<const std::shared_ptr<std::vector<char>>&>;
  using TimedPacketSignal = flux::Signal<std::chrono::nanoseconds, const std::shared_ptr<std::vector<char>>&>;
  using DriverHandler = std::function<void(const std::string&, std::map<std::string, std::string>)>;

  // Without a clock the player makes its own (replay factor 1).
  explicit RawDataPlayer(const std::shared_ptr<SimulationClock>& clock = nullptr);
  ~RawDataPlayer() override;

  RawDataPlayer(const RawDataPlayer&) = delete;
  RawDataPlayer& operator=(const RawDataPlayer&) = delete;

  // ---- loading
  // A ".vrec" or ".v<digits>" file, or a directory holding one.
  bool validVrecPath(const std::string& path);
  // One reader per sensor, keyed by the sensor name its file stem encodes; with indexed, index files are read or
  // rebuilt. A sensor whose files cannot be read, or a file whose part number is out of range, is left out and
  // named in damageReport(); when no sensor can be read, std::runtime_error names every file. A path that holds
  // no recording, or none that can be read, and a cancelled load leave the recording loaded before (and its
  // replay) as they were.
  bool loadVrecs(const std::string& path, bool indexed);
  void setVrecSensorDriverHandler(const DriverHandler& handler);
  // Whether the readers of later loads save the indexes they build beside the parts (the default); without,
  // a load writes no file of the recording.
  void setIndexSaving(bool save) { saveIndexes_ = save; }
  // Stops this player's load at its next check point; loads of other players go on.
  void cancelLoadingVrecs();
  // Rewinds every reader to the start time and restarts the clock.
  void reset();

  std::uint64_t getFirstTimestamp() const { return firstTimestamp; }
  // Throws std::runtime_error when loaded without index.
  std::uint64_t getLastTimestamp() const;
  std::uint64_t getStartTimestamp() const { return startTimestamp; }
  std::uint64_t getStopTimestamp() const { return stopTimestamp; }
  std::uint64_t getTimestamp() const { return currentTimestamp; }
  std::uint64_t getNextTimestamp() const;
  std::int64_t replayFileByteCount() const;
  // Replay window set before a load: times since the epoch, or offsets from the first packet (relative).
  void setStartTimestamp(std::uint64_t ns, bool relative);
  void setStopTimestamp(std::uint64_t ns, bool relative);

  // ---- replay
  // True when the replay thread was started, also when it has ended by the time this returns; false when
  // nothing started (calibration not publishable, nothing loaded, a refused factor).
  bool replay(bool console = false);
  bool replay(const std::string& path, double factor, bool console = false);
  void pause();
  void resume();
  bool isPaused() const { return paused; }
  void startPaused();
  // While paused: fires the packets up to the first one at or after the clock's time plus the duration.
  // Throws std::runtime_error with the subscriber's text when firing fails.
  void step(std::chrono::nanoseconds duration);
  // Seeks every reader to the first indexed packet at or after the time (since the epoch, or since the
  // first packet when relative). A reader of sensor packets (the TCP family's) goes back to the first packet
  // of the revolution the time falls in, and while paused the packets of that whole revolution fire at once
  // (each sensor's, up to its end), so a view shows a complete scan of the new position. A sensor whose
  // recording has ended before the time, or begins after the revolution it falls in, fires nothing; the
  // position is the time sought (or the next packet when none is there). Throws std::runtime_error.
  template <class Rep, class Period>
  void setTime(const std::chrono::duration<Rep, Period>& time, bool relative) {
    std::uint64_t t = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(time).count());
    if (relative) t += firstTimestamp;
    if (readers.empty()) throw std::runtime_error("Cannot set time before loading vrecs");
    seekTo(t);
  }
  void loopPlayback() { loopEnabled = true; }
  // A factor of 0 or below, infinite or NaN is refused (logged; the factor stays).
  void setReplayFactor(double factor);
  double getReplayFactor() const { return clock->getReplayFactor(); }
  // Position on the recording's time line, from the first packet (ns).
  std::int64_t getSimulationTime() const;
  bool isRunning() const { return running; }
  virtual void stop();
  // Returns when the replay has ended, whichever way it ended.
  void waitForReplay();

  flux::Connection connect(const std::function<void(std::chrono::nanoseconds)>& callback);
  flux::Connection connectComplete(const std::function<void()>& callback);
  flux::Connection connectLoop(const std::function<void()>& callback);
  flux::Connection connectException(const std::function<void(std::exception_ptr)>& callback);
  // Called when a seek has moved the readers, before any packet of the new position fires, on the seeking
  // thread with the state lock held: decoders drop the revolution they were gathering.
  flux::Connection connectSeek(const std::function<void()>& callback);
  flux::Connection connectTimedPacket(const std::string& sensorId,
                                      const std::function<void(std::chrono::nanoseconds,
                                                               const std::shared_ptr<std::vector<char>>&)>& callback);
  std::exception_ptr getPlaybackException() const;
  // What the load and the replay so far have left out, one line per file, each naming the file: sensors or
  // files that could not be loaded, damaged records and parts stepped over, packets the decoder refused
  // (a packet that throws client::InvalidPacketError or InvalidHeaderError is skipped; the replay goes on).
  // Empty when nothing was. Not during a load.
  std::vector<std::string> damageReport() const;
  // The lines of damageReport() for files left out whole: sensors or files that could not be loaded, parts
  // whose header cannot be read.
  std::vector<std::string> leftOutFiles() const;
  // Packets the decoder refused and the replay skipped, by part file.
  std::map<std::string, std::uint64_t> refusedPackets() const;

  // ---- recorded device information and calibration
  std::shared_ptr<solvane::client::DeviceInfo> getDeviceInfo(const std::string& key) const;
  std::string getSensorHardwareID(const std::string& key) const;
  bool publishCalibration();
  // Why the last replay() started nothing: the calibration recorded for a sensor is inconsistent (naming the
  // sensor, its file and what is wrong), or nothing is loaded; empty when it started.
  std::string replayRefusal() const;
  ESensorType getSensorType(const std::string& source) const {
    auto it = readers.find(source);
    if (it == readers.end()) {
      logger_.warn() << "getSensorType() : No key '" << source
                     << "' found in replay files. Returning unspecified sensor type";
      return SENSOR_TYPE_UNSPECIFIED;
    }
    return static_cast<ESensorType>(it->second->getHeader().sensor_type());
  }

  // ---- read directly by the viewer
  std::map<std::string, std::shared_ptr<LogFileReader>> readers;  // keyed by sensor name
  std::atomic<bool> running{false};
  std::map<std::string, PacketSignal> packetSignals;  // keyed by the recorded source
  std::string loadedPath;
  std::shared_ptr<SimulationClock> clock;
  mutable std::mutex stateMutex;
  std::uint64_t firstTimestamp = 0;
  std::atomic<std::uint64_t> currentTimestamp{0};
  std::exception_ptr playbackException;  // read through getPlaybackException()

 protected:
  virtual void run();
  bool getNextPacket(Packet& packet);
  // The reader's next packet, unless the stop time comes before it.
  bool takeFrom(LogFileReader& reader, Packet& packet);
  // The held packet first (one taken before a pause), then getNextPacket.
  bool takeNextPacket(Packet& packet);
  // Hands the packet to its consumers. What they throw comes back as a std::runtime_error whose text names the
  // packet's file and sensor ("Invalid packet in <dir>/<source>.v00 (sensor <source>)", "Unknown error in ..."
  // for what is not a std::exception); a std::future_error as is.
  void firePacket(const Packet& packet);
  void signalComplete(bool log);
  void stopPlaybackWithException();

 private:
  void setPlaybackException(std::exception_ptr e);
  // False, with the reason logged, for a factor the clock cannot run at.
  bool acceptReplayFactor(double factor) const;
  // The part file a packet of the source at that time comes from; empty when the source is not loaded.
  std::string partFileOf(const std::string& source, std::uint64_t timestamp) const;
  mutable std::mutex exceptionMutex_;  // guards playbackException
  bool loadVrecs_(const std::string& path, bool indexed);
  using ReaderMap = std::map<std::string, std::shared_ptr<LogFileReader>>;
  // Adds the reader of one sensor's files; when they cannot be read, the reasons go into the problems.
  void addReader(ReaderMap& into, std::vector<std::string>& problems, const std::string& key,
                 const std::vector<std::string>& files, bool indexed);
  void noteRefused(const Packet& packet, const std::string& text);
  // Logs the logged text, keeps the reason for replayRefusal() and returns false.
  bool refuseCalibration(const std::string& source, const std::string& logged, const std::string& reason);
  void seekTo(std::uint64_t t);
  // Puts a reader of sensor packets on the first packet of the revolution that t falls in; true when it did.
  // False for a reader whose recording has not begun by t (it stays on its first packet) or has ended.
  bool toRevolutionStart(LogFileReader& reader, std::uint64_t t);
  // Fires each source's packets to the last of its revolution, or to its last packet when its recording ends
  // inside it, and no packet of a later revolution; other readers' packets fire in time order meanwhile.
  void fireRevolutions(std::set<std::string> sources);
  // Fires a packet for a step or seek: a refused packet is noted, any other error stops the replay and is
  // thrown as std::runtime_error.
  void fireOrStop(const Packet& packet);
  void runThread();
  void startConsole();
  void stopConsole();
  void updatePlayback();
  void printControlLine() const;
  void printPlaybackState() const;
  void restoreTerminal();

  std::unique_ptr<std::thread> replayThread;
  std::mutex stopMutex_;  // held by stop() while it joins the threads
  std::atomic<bool> cancelLoading{false};
  bool saveIndexes_ = true;
  std::shared_ptr<std::atomic<bool>> loadCancel_;
  std::condition_variable replayWakeup;
  mutable std::condition_variable replayDone;
  std::map<std::string, TimedPacketSignal> timedPacketSignals;
  flux::Signal<> completeSignal;
  flux::Signal<> loopSignal;
  flux::Signal<std::exception_ptr> exceptionSignal;
  flux::Signal<> seekSignal;
  std::atomic<bool> paused{false};
  std::uint64_t lastTimestamp = 0;
  std::uint64_t startTimestamp = 0;
  bool startIsRelative = true;
  std::uint64_t stopTimestamp = 0;
  bool stopIsRelative = false;
  std::uint64_t replayOrigin = 0;
  flux::Signal<std::chrono::nanoseconds> timeSignal;
  std::int64_t startOffset = 0;
  bool startPausedRequested = false;
  std::atomic<bool> loopEnabled{false};
  bool consoleMode = false;
  std::unique_ptr<std::thread> consoleThread;
  std::unique_ptr<std::thread> keypressThread;
  std::atomic<bool> consoleStop_{false};
  struct termios savedTerminal {};
  bool terminalSaved_ = false;
  std::mutex terminalMutex_;
  std::chrono::steady_clock::time_point lastLagReport;
  std::chrono::nanoseconds gapThreshold{1'000'000'000};
  DriverHandler driverHandler;
  std::atomic<std::thread::id> replayThreadId_{};  // id of the running replay thread
  std::atomic<bool> stepEnded_{false};  // a step ran out of data; the replay thread reports the end
  // Under stateMutex: the packet the replay thread waits on, kept when a pause comes; a step fires it
  // first, a seek or rewind drops it.
  Packet heldPacket_;
  std::uint64_t pauseCount_ = 0;  // under stateMutex
  mutable std::mutex damageMutex_;
  std::vector<std::string> loadProblems_;                 // under damageMutex_
  std::map<std::string, std::uint64_t> skippedPackets_;   // refused packets by part file, under damageMutex_
  std::string replayRefusal_;                             // under damageMutex_
};

}  // namespace data_recorder
}  // namespace solvane
