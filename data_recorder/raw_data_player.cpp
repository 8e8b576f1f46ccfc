#include "data_recorder/raw_data_player.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <iterator>
#include <optional>

#include <boost/filesystem.hpp>

#include "platform/client/client_exceptions.h"
#include "platform/client/packet_format.h"

namespace solvane {
namespace data_recorder {

namespace fs = boost::filesystem;
using std::chrono::nanoseconds;

namespace {
// A packet its decoder refused: stepped over, never the end of a replay.
class RefusedPacket : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string joinLines(const std::string& title, const std::vector<std::string>& lines) {
  std::string text = title;
  for (const auto& line : lines) text += "\n" + line;
  return text;
}

using Packets = std::vector<std::unique_ptr<solvane::io::RawDataPacket>>;

// Whether t falls in the first revolution of a recording that begins inside it (taken holds the packets read
// so far, from the recording's first): that revolution began one revolution period, as the next two
// revolutions show it, before the second one. Packets read on are added to taken.
bool firstRevolutionHolds(LogFileReader& reader, Packets& taken, std::uint64_t t) {
  constexpr std::size_t kMostPackets = std::size_t(1) << 16;
  std::vector<std::uint64_t> starts;  // first packets of the second and the third revolution
  auto last = client::packet::revolutionMark(taken.back()->data().data(), taken.back()->data().size());
  while (last && starts.size() < 2 && taken.size() < kMostPackets) {
    auto packet = reader.pop();
    if (!packet) break;
    const auto mark = client::packet::revolutionMark(packet->data().data(), packet->data().size());
    if (mark && (last->end || last->frame != mark->frame)) starts.push_back(packet->timestamp());
    last = mark;
    taken.push_back(std::move(packet));
  }
  return starts.size() == 2 && t + (starts[1] - starts[0]) >= starts[0];
}
}  // namespace

RawDataPlayer::RawDataPlayer(const std::shared_ptr<SimulationClock>& clk)
    : LoggedComponent(LoggingManager::getInstance().getLogger("RawDataPlayer")),
      clock(clk ? clk : std::make_shared<SimulationClock>(1.0)),
      lastLagReport(std::chrono::steady_clock::now()) {
  terminalSaved_ = ::tcgetattr(STDIN_FILENO, &savedTerminal) == 0;
}

RawDataPlayer::~RawDataPlayer() {
  LOG_DEBUG(logger_) << "Exiting player...";
  stop();
  if (replayThread && replayThread->joinable()) replayThread->join();
  LOG_DEBUG(logger_) << "Player exited successfully";
}

// ---------------------------------------------------------------- loading

bool RawDataPlayer::validVrecPath(const std::string& path) {
  boost::system::error_code ec;
  if (fs::is_directory(path, ec)) {
    for (const auto& entry : fs::directory_iterator(path, ec)) {
      boost::system::error_code fileEc;
      if (fs::is_regular_file(entry.path(), fileEc) && isRecordingExtension(entry.path().extension().string())) {
        return true;
      }
    }
    logger_.error() << "No Vrec file exists: " << path;
    return false;
  }
  if (fs::is_regular_file(path, ec)) {
    if (isRecordingExtension(fs::path(path).extension().string())) return true;
    logger_.error() << "Not a Vrec file: " << path;
    return false;
  }
  logger_.error() << "Invalid Vrec path: " << path;
  return false;
}

bool RawDataPlayer::loadVrecs(const std::string& path, bool indexed) { return loadVrecs_(path, indexed); }

void RawDataPlayer::setVrecSensorDriverHandler(const DriverHandler& handler) { driverHandler = handler; }

void RawDataPlayer::cancelLoadingVrecs() {
  cancelLoading = true;
  if (auto flag = std::atomic_load(&loadCancel_)) flag->store(true);
  logger_.info() << "Vrec file(s) loading was cancelled";
}

void RawDataPlayer::addReader(ReaderMap& into, std::vector<std::string>& problems, const std::string& key,
                              const std::vector<std::string>& files, bool indexed) {
  // One sensor's damaged files leave the others loaded; what was left out is named.
  std::shared_ptr<LogFileReader> reader;
  try {
    reader = files.size() == 1 ? std::make_shared<LogFileReader>(files.front(), 1)
                               : std::make_shared<LogFileReader>(files, 1);
    if (driverHandler) {
      DriverHandler handler = driverHandler;
      reader->connectPropertiesRead(
          [handler](std::string id, std::map<std::string, std::string> properties) { handler(id, std::move(properties)); });
    }
    reader->setCancelFlag(std::atomic_load(&loadCancel_));
    reader->setIndexSaving(saveIndexes_);
    reader->init(indexed);
    if (reader->isOpen()) into.emplace(key, std::move(reader));
  } catch (const std::exception& e) {
    std::vector<std::string> lines = reader ? reader->damageReport() : std::vector<std::string>();
    if (lines.empty()) lines.push_back(files.front() + (files.size() > 1 ? " (and the other parts of " + key + ")" : "") +
                                       ": " + e.what());
    logger_.error() << "Sensor " << key << " left out of the recording: " << lines.front();
    problems.insert(problems.end(), lines.begin(), lines.end());
  }
}

void RawDataPlayer::setStartTimestamp(std::uint64_t ns, bool relative) {
  startTimestamp = ns;
  startIsRelative = relative;
}

void RawDataPlayer::setStopTimestamp(std::uint64_t ns, bool relative) {
  stopTimestamp = ns;
  stopIsRelative = relative;
}

bool RawDataPlayer::loadVrecs_(const std::string& path, bool indexed) {
  LOG_DEBUG(logger_) << "Loading vrecs";
  cancelLoading = false;
  std::atomic_store(&loadCancel_, std::make_shared<std::atomic<bool>>(false));
  auto cancelled = [this] { return cancelLoading.load() || std::atomic_load(&loadCancel_)->load(); };
  // The recording loaded so far stays loaded, and its replay where it stands, until the new one has been read.
  if (!validVrecPath(path)) return false;
  ReaderMap loaded;
  std::vector<std::string> problems;
  const fs::path p(path);
  if (fs::is_regular_file(p)) {
    addReader(loaded, problems, sensorNameFromFileBaseName(p.stem().string()), std::vector<std::string>{path}, indexed);
  } else {
    std::map<std::string, std::vector<std::string>> series;
    for (const auto& entry : fs::directory_iterator(p)) {
      boost::system::error_code ec;
      if (!fs::is_regular_file(entry.path(), ec)) continue;
      if (cancelled()) break;
      const std::string ext = entry.path().extension().string();
      const std::string file = path + "/" + entry.path().filename().string();
      if (ext == VREC_EXTENSION) {
        addReader(loaded, problems, sensorNameFromFileBaseName(entry.path().stem().string()),
                  std::vector<std::string>{file}, indexed);
      } else if (dataPartNumber(ext) >= 0) {
        series[sensorNameFromFileBaseName(entry.path().stem().string())].push_back(file);
      } else if (isDataPartExtension(ext)) {
        problems.push_back(file + ": its part number is out of range; the file is left out");
      }
    }
    for (const auto& [stem, files] : series) {
      if (cancelled()) break;
      addReader(loaded, problems, stem, files, indexed);
    }
  }
  if (cancelled()) return false;
  // Nothing could be loaded: the reasons, each naming its file.
  if (loaded.empty()) {
    throw std::runtime_error(problems.empty() ? std::string("No sensor of the recording can be read")
                                              : joinLines("No sensor of the recording can be read:", problems));
  }

  if (!readers.empty()) {
    stop();
    clock->restart();
    startIsRelative = true;
    startTimestamp = 0;
    currentTimestamp = 0;
    paused = startPausedRequested;
    stopIsRelative = false;
    stopTimestamp = 0;
    logger_.info() << "Vrec file(s) already loaded. Resetting user defined start/stop time";
  }
  readers = std::move(loaded);
  loadedPath = path;
  {
    std::lock_guard<std::mutex> lock(damageMutex_);
    loadProblems_ = std::move(problems);
    skippedPackets_.clear();
  }
  lastTimestamp = 0;
  if (indexed) {
    // A sensor without a single record has no last time.
    for (const auto& [key, reader] : readers) {
      if (!reader->getTimestampOffsetMap().empty()) lastTimestamp = std::max(lastTimestamp, reader->getLastTimestamp());
    }
  }
  LOG_DEBUG(logger_) << "Loaded " << readers.size() << " replay file(s)";

  const std::uint64_t f = getNextTimestamp();
  firstTimestamp = f;
  if (startIsRelative) startTimestamp += f;
  currentTimestamp = startTimestamp;
  startIsRelative = false;
  if (stopIsRelative) stopTimestamp += f;
  stopIsRelative = false;
  std::uint64_t s = startTimestamp;
  const std::uint64_t t = stopTimestamp;
  if (s == 0) {
    if (t == 0 || t >= f) return true;
    logger_.error() << "Stop time is before first timestamp in vrecs";
    return false;
  }
  if (t != 0) {
    if (s > t) {
      logger_.error() << "Start time of raw data player cannot be after stop time";
      return false;
    }
    if (t < f) {
      logger_.error() << "Stop time is before first timestamp in vrecs";
      return false;
    }
  }
  if (s < f) {
    logger_.warn() << "Start time has been set before first timestamp found in vrecs. Start time will be reset to "
                      "beginning of vrecs.";
    startTimestamp = s = f;
    if (s == 0) return true;
  }
  bool any = false;
  try {
    for (auto& [key, reader] : readers) {
      reader->setStartTime(s);
      any = reader->advanceToStartTime() || any;
    }
  } catch (const std::exception& e) {
    logger_.error() << "Exception caught during loadVrecs " << e.what();
    {
      std::lock_guard<std::mutex> lock(stateMutex);
      stopPlaybackWithException();
    }
    throw std::runtime_error(std::string("Exception caught during loadVrecs ") + e.what());
  }
  if (!any) {
    logger_.error() << "No packets after raw data player start time";
    return false;
  }
  startOffset = static_cast<std::int64_t>(s - f);
  return true;
}

void RawDataPlayer::reset() {
  if (!loadedPath.empty() && !validVrecPath(loadedPath)) return;
  try {
    heldPacket_.data.reset();
    for (auto& [key, reader] : readers) reader->reset();
    clock->setTickPeriod(std::chrono::milliseconds(50));
    clock->restart();
    replayOrigin = getNextTimestamp();
  } catch (const std::exception& e) {
    logger_.error() << "Exception caught during Reset Data Player: " << e.what();
    stopPlaybackWithException();
    readers.clear();
    throw std::runtime_error(std::string("Exception caught during Reset Data Player: ") + e.what());
  }
}

std::uint64_t RawDataPlayer::getLastTimestamp() const {
  if (lastTimestamp == 0) {
    throw std::runtime_error("Last timestamp not available without indexed vrecs. See loadVrecs()");
  }
  return lastTimestamp;
}

std::uint64_t RawDataPlayer::getNextTimestamp() const {
  std::uint64_t smallest = ~0ull;
  for (const auto& [key, reader] : readers) smallest = std::min(smallest, reader->peekNextTime());
  return smallest;
}

std::int64_t RawDataPlayer::replayFileByteCount() const {
  std::int64_t total = 0;
  for (const auto& [key, reader] : readers) total += reader->replayFileByteCount();
  return total;
}

// ---------------------------------------------------------------- replay

bool RawDataPlayer::replay(bool console) {
  if (running) stop();
  {
    // Each pass counts the packets it steps over anew: a second replay does not double them.
    std::lock_guard<std::mutex> lock(damageMutex_);
    replayRefusal_.clear();
    skippedPackets_.clear();
  }
  if (!publishCalibration()) {
    logger_.error() << "Calibration is not read properly from vrec. Playback halted.";
    return false;
  }
  running = false;
  consoleMode = console;
  if (console && !::isatty(STDIN_FILENO)) {
    logger_.warn() << "No console detected while it is requested. Not running keyboard control and console message "
                      "threads";
    consoleMode = false;
  }
  if (readers.empty()) {
    std::lock_guard<std::mutex> lock(damageMutex_);
    replayRefusal_ = "No recording is loaded.";
    return false;
  }
  // The previous replay thread has ended or is ending (running is false), though it may still wait paused:
  // wake it and join it before the flag goes up again, or it would go on waiting.
  if (replayThread && replayThread->joinable()) {
    { std::lock_guard<std::mutex> lock(stateMutex); }  // the thread now waits, or sees running down
    replayWakeup.notify_all();
    replayThread->join();
  }
  {
    // Clock and time line are set before the thread runs, so a step or seek made at once finds them.
    std::lock_guard<std::mutex> lock(stateMutex);
    setPlaybackException(nullptr);
    clock->start(true);  // held until the replay thread runs
    replayOrigin = getNextTimestamp() - static_cast<std::uint64_t>(clock->getSimulationDuration().count());
    running = true;
  }
  if (consoleMode) startConsole();
  replayThread = std::make_unique<std::thread>(&RawDataPlayer::runThread, this);
  // Started: a short replay may have ended already, which changes nothing about that.
  return true;
}

bool RawDataPlayer::replay(const std::string& path, double factor, bool console) {
  if (!loadVrecs(path, true)) return false;
  if (!acceptReplayFactor(factor)) return false;
  setReplayFactor(factor);
  return replay(console);
}

void RawDataPlayer::pause() {
  {
    std::lock_guard<std::mutex> lock(stateMutex);
    clock->pause();
    paused = true;
    ++pauseCount_;
  }
  replayWakeup.notify_all();  // a packet being waited for is held, not fired
}

void RawDataPlayer::resume() {
  {
    std::lock_guard<std::mutex> lock(stateMutex);
    clock->resume();
    paused = false;
  }
  replayWakeup.notify_all();
}

void RawDataPlayer::startPaused() {
  std::lock_guard<std::mutex> lock(stateMutex);
  paused = true;
  startPausedRequested = true;
}

bool RawDataPlayer::acceptReplayFactor(double factor) const {
  if (std::isnan(factor) || std::isinf(factor)) {
    logger_.error() << "Cannot set replay factor to " << factor << ": it must be a finite number above 0.";
    return false;
  }
  if (!(factor > 0)) {
    logger_.error() << "Cannot set replay factor to value less than or equal to 0.";
    return false;
  }
  return true;
}

void RawDataPlayer::setReplayFactor(double factor) {
  if (acceptReplayFactor(factor)) clock->setReplayFactor(factor);
}

std::int64_t RawDataPlayer::getSimulationTime() const {
  return startOffset + clock->getSimulationDuration().count();
}

void RawDataPlayer::waitForReplay() {
  std::unique_lock<std::mutex> lock(stateMutex);
  replayDone.wait(lock, [this] { return !running; });
}

std::exception_ptr RawDataPlayer::getPlaybackException() const {
  std::lock_guard<std::mutex> lock(exceptionMutex_);
  return playbackException;
}

void RawDataPlayer::setPlaybackException(std::exception_ptr e) {
  std::lock_guard<std::mutex> lock(exceptionMutex_);
  playbackException = std::move(e);
}

bool RawDataPlayer::getNextPacket(Packet& packet) {
  if (readers.empty()) return false;
  auto candidate = readers.begin();
  std::uint64_t smallest = ~0ull;
  for (auto it = readers.begin(); it != readers.end(); ++it) {
    const std::uint64_t t = it->second->peekNextTime();
    if (t < smallest) {
      smallest = t;
      candidate = it;
    }
  }
  return takeFrom(*candidate->second, packet);
}

bool RawDataPlayer::takeFrom(LogFileReader& reader, Packet& packet) {
  const std::uint64_t t = reader.peekNextTime();
  if (stopTimestamp != 0 && stopTimestamp < t) return false;
  packet.sensorId = reader.getSource();
  packet.timestamp = t;
  packet.replayTime = static_cast<std::int64_t>(t - replayOrigin);
  packet.data = reader.pop();
  return packet.data != nullptr;
}

bool RawDataPlayer::takeNextPacket(Packet& packet) {
  if (heldPacket_.data) {
    packet = std::move(heldPacket_);
    return true;
  }
  return getNextPacket(packet);
}

void RawDataPlayer::firePacket(const Packet& packet) {
  currentTimestamp = packet.timestamp;
  const auto& bytes = packet.data->data();
  auto shared = std::make_shared<std::vector<char>>(bytes.begin(), bytes.end());
  try {
    timeSignal(nanoseconds(packet.timestamp));
    if (auto it = packetSignals.find(packet.sensorId); it != packetSignals.end()) it->second(shared);
    if (auto it = timedPacketSignals.find(packet.sensorId); it != timedPacketSignals.end()) {
      it->second(nanoseconds(packet.timestamp), shared);
    }
  } catch (const std::future_error&) {
    throw;
  } catch (...) {
    std::string what = "Unknown error";
    bool refused = false;
    try {
      throw;
    } catch (const client::InvalidPacketError& e) {
      what = e.what();
      refused = true;
    } catch (const client::InvalidHeaderError& e) {
      what = e.what();
      refused = true;
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    const std::string file = partFileOf(packet.sensorId, packet.timestamp);
    const std::string text = what + (file.empty() ? "" : " in " + file) + " (sensor " + packet.sensorId + ")";
    if (refused) throw RefusedPacket(text);
    throw std::runtime_error(text);
  }
}

void RawDataPlayer::noteRefused(const Packet& packet, const std::string& text) {
  std::string file = partFileOf(packet.sensorId, packet.timestamp);
  if (file.empty()) file = "sensor " + packet.sensorId;
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(damageMutex_);
    first = skippedPackets_[file]++ == 0;
  }
  if (first) logger_.warn() << text << ": the packet is skipped";
}

std::vector<std::string> RawDataPlayer::damageReport() const {
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> lock(damageMutex_);
    lines = loadProblems_;
  }
  for (const auto& [key, reader] : readers) {
    const auto more = reader->damageReport();
    lines.insert(lines.end(), more.begin(), more.end());
  }
  std::lock_guard<std::mutex> lock(damageMutex_);
  for (const auto& [file, n] : skippedPackets_) {
    lines.push_back(file + ": " + std::to_string(n) + (n == 1 ? " packet was" : " packets were") +
                    " refused by the decoder and skipped");
  }
  return lines;
}

std::vector<std::string> RawDataPlayer::leftOutFiles() const {
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> lock(damageMutex_);
    lines = loadProblems_;
  }
  for (const auto& [key, reader] : readers) {
    for (const auto& part : reader->unreadableParts()) lines.push_back(LogFileReader::leftOutPartText(part));
  }
  return lines;
}

std::string RawDataPlayer::replayRefusal() const {
  std::lock_guard<std::mutex> lock(damageMutex_);
  return replayRefusal_;
}

std::map<std::string, std::uint64_t> RawDataPlayer::refusedPackets() const {
  std::lock_guard<std::mutex> lock(damageMutex_);
  return skippedPackets_;
}

std::string RawDataPlayer::partFileOf(const std::string& source, std::uint64_t timestamp) const {
  auto reader = readers.find(source);
  if (reader == readers.end()) {
    reader = std::find_if(readers.begin(), readers.end(), [&](const auto& r) { return r.second->getSource() == source; });
    if (reader == readers.end()) return std::string();
  }
  const auto& files = reader->second->getReplayFiles();
  const auto& offsets = reader->second->getTimestampOffsetMap();
  std::size_t part = 0;
  const auto next = offsets.upper_bound(timestamp);
  if (next != offsets.begin()) part = std::prev(next)->second.fileIndex;
  return part < files.size() ? files[part] : std::string();
}

void RawDataPlayer::signalComplete(bool log) {
  if (log) logger_.info() << "Replay complete";
  replayDone.notify_all();
  completeSignal();
}

void RawDataPlayer::stopPlaybackWithException() {
  const auto error = std::current_exception();
  setPlaybackException(error);
  running = false;
  signalComplete(false);
  exceptionSignal(error);
}

void RawDataPlayer::runThread() {
  replayThreadId_ = std::this_thread::get_id();
  struct ClearId {
    std::atomic<std::thread::id>& id;
    ~ClearId() { id = std::thread::id(); }
  } clearId{replayThreadId_};
  try {
    run();
  } catch (...) {
    // Nothing may end the process from here: report it as the replay's error.
    std::lock_guard<std::mutex> lock(stateMutex);
    logger_.error() << "Replay thread ended by an error";
    if (running || !getPlaybackException()) stopPlaybackWithException();
  }
  std::lock_guard<std::mutex> lock(stateMutex);
  heldPacket_.data.reset();
}

void RawDataPlayer::run() {
  using Steady = std::chrono::steady_clock;
  {
    std::lock_guard<std::mutex> lock(stateMutex);
    clock->start(startPausedRequested || paused);
  }
  Packet packet;
  while (running) {
    std::unique_lock<std::mutex> lock(stateMutex);
    bool firing = false;
    try {
      if (paused) {
        replayWakeup.wait(lock, [this] { return !running || !paused; });
        if (!running) {
          stepEnded_ = false;
          lock.unlock();
          signalComplete(true);
          return;
        }
      }
      if (!takeNextPacket(packet)) {
        if (loopEnabled) {
          loopSignal();
          reset();
          continue;
        }
        running = false;
        lock.unlock();
        signalComplete(true);
        return;
      }
      const auto now = Steady::now();
      std::int64_t delta = packet.replayTime - clock->getSimulationDuration().count();
      bool skipped = false;
      if (delta > gapThreshold.count()) {
        try {
          clock->pause();
          clock->advance(nanoseconds(delta));
          clock->start(false);
          skipped = true;
        } catch (const std::exception& e) {
          logger_.error() << "Exception caught for clock adjustment " << e.what();
        }
      }
      bool lagging = false;
      if (!skipped && delta > 0) {
        const auto wait = nanoseconds(static_cast<std::int64_t>(static_cast<double>(delta) / clock->getReplayFactor()));
        const auto deadline = now + wait;
        // While waiting the packet is held where a step or seek finds it.
        const std::uint64_t pauses = pauseCount_;
        heldPacket_ = std::move(packet);
        while (running && heldPacket_.data && pauseCount_ == pauses) {
          if (replayWakeup.wait_until(lock, deadline) == std::cv_status::timeout && Steady::now() >= deadline) break;
        }
        if (!running) return;
        // Paused meanwhile: keep it for after the resume. Taken by a step or dropped by a seek: take the next.
        if (!heldPacket_.data || pauseCount_ != pauses) continue;
        packet = std::move(heldPacket_);
      } else if (!skipped && delta < -500'000'000) {
        if (now - lastLagReport > std::chrono::milliseconds(500)) {
          logger_.info() << "Replay cannot keep up with desired speed";
          lastLagReport = now;
        }
        clock->pause();
        lagging = true;
      }
      if (!lagging && clock->isPaused() && !paused) clock->resume();
      firing = true;
      firePacket(packet);
      packet.data.reset();
    } catch (const RefusedPacket& e) {
      noteRefused(packet, e.what());
      packet.data.reset();
    } catch (const std::future_error& e) {
      running = false;
      packet.data.reset();
      lock.unlock();
      logger_.error() << "Replay ended: " << e.what();
      signalComplete(false);
      return;
    } catch (const std::exception& e) {
      if (!running && getPlaybackException()) return;  // already reported (a failed rewind)
      if (firing) {
        logger_.error() << "Exception caught during replay " << e.what();
      } else {
        logger_.error() << "Exception caught during replay:" << e.what();
      }
      stopPlaybackWithException();
      return;
    }
  }
  // A step that ran out of data before this thread got going: report the end here.
  if (stepEnded_.exchange(false)) signalComplete(true);
}

void RawDataPlayer::fireOrStop(const Packet& packet) {
  try {
    firePacket(packet);
  } catch (const RefusedPacket& e) {
    noteRefused(packet, e.what());
  } catch (const std::exception& e) {
    logger_.error() << "Exception caught during replay";
    logger_.error() << e.what();
    stopPlaybackWithException();
    throw std::runtime_error(e.what());
  }
}

void RawDataPlayer::step(nanoseconds duration) {
  std::unique_lock<std::mutex> lock(stateMutex);
  if (!paused) return;
  const std::int64_t target = (clock->getSimulationDuration() + duration).count();
  Packet packet;
  while (true) {
    if (!takeNextPacket(packet)) {
      running = false;
      stepEnded_ = true;
      replayDone.notify_all();
      lock.unlock();
      replayWakeup.notify_all();  // the paused replay thread then reports completion
      return;
    }
    fireOrStop(packet);
    if (packet.replayTime >= target) {
      clock->advance(duration);
      break;
    }
  }
}

bool RawDataPlayer::toRevolutionStart(LogFileReader& reader, std::uint64_t t) {
  // The revolution's first packet lies before t: the packets before t are read from an indexed packet
  // further back, further each round, until a revolution boundary comes before t.
  constexpr std::size_t kMostPacketsBack = std::size_t(1) << 16;
  for (std::size_t back = 64;; back *= 4) {
    // Looked up afresh each round: a seek may rebuild an index that named no record.
    const auto& index = reader.getTimestampOffsetMap();
    const auto at = index.lower_bound(t);
    if (at == index.end()) return false;
    auto from = at;
    for (std::size_t n = 0; from != index.begin() && n < back; ++n) --from;
    const bool fromFirst = from == index.begin();
    reader.setTime(from->first);
    Packets revolution;
    std::optional<client::packet::RevolutionMark> last;
    bool started = false;
    // Up to and with the first packet at or after t.
    for (bool more = true; more;) {
      more = reader.peekNextTime() < t;
      auto packet = reader.pop();
      if (!packet) break;
      const auto mark = client::packet::revolutionMark(packet->data().data(), packet->data().size());
      if (!mark) {
        reader.setTime(t);  // not sensor packets: the plain seek
        return false;
      }
      if (last && (last->end || last->frame != mark->frame)) {
        revolution.clear();
        started = true;
      }
      last = mark;
      revolution.push_back(std::move(packet));
    }
    if (started) {
      reader.putBack(std::move(revolution));
      return true;
    }
    // Nothing read from the entry on (its record is damaged, or it names a time after every record): the
    // plain seek, which fires nothing when nothing is at or after t.
    if (revolution.empty()) {
      reader.setTime(t);
      return false;
    }
    // The recording may begin inside the revolution: then it is shown from the recording's first packet. A
    // recording that begins after t's revolution shows nothing yet.
    if (fromFirst) {
      const bool begun = revolution.front()->timestamp() <= t || firstRevolutionHolds(reader, revolution, t);
      reader.putBack(std::move(revolution));
      return begun;
    }
    if (back >= kMostPacketsBack) {
      reader.setTime(t);
      return false;
    }
  }
}

void RawDataPlayer::fireRevolutions(std::set<std::string> sources) {
  // Each source fires its own revolution and nothing after it; the packets of other readers fire in time
  // order meanwhile. A source with no packet left has ended its revolution there.
  std::map<std::string, LogFileReader*> readerOf;
  for (auto& [key, reader] : readers)
    if (sources.count(reader->getSource())) readerOf[reader->getSource()] = reader.get();
  std::set<const LogFileReader*> ended;
  std::map<std::string, std::uint16_t> frames;
  const auto end = [&](const std::string& source) {
    sources.erase(source);
    ended.insert(readerOf[source]);
  };
  Packet packet;
  while (true) {
    for (auto it = sources.begin(); it != sources.end();) {
      const std::uint64_t t = readerOf[*it]->peekNextTime();
      const auto source = *it++;
      if (t == ~0ull || (stopTimestamp != 0 && t > stopTimestamp)) end(source);
    }
    if (sources.empty()) return;
    LogFileReader* next = nullptr;
    for (auto& [key, reader] : readers) {
      if (ended.count(reader.get())) continue;
      if (!next || reader->peekNextTime() < next->peekNextTime()) next = reader.get();
    }
    if (!next || !takeFrom(*next, packet)) return;
    const std::string source = packet.sensorId;
    if (!sources.count(source) || readerOf[source] != next) {
      fireOrStop(packet);
      continue;
    }
    const auto& bytes = packet.data->data();
    const auto mark = client::packet::revolutionMark(bytes.data(), bytes.size());
    const auto frame = frames.emplace(source, mark ? mark->frame : 0).first;
    if (mark && mark->frame != frame->second) {
      // The first packet of the next revolution: the one before ended this source's revolution.
      std::vector<std::unique_ptr<solvane::io::RawDataPacket>> back;
      back.push_back(std::move(packet.data));
      next->putBack(std::move(back));
      end(source);
      continue;
    }
    fireOrStop(packet);
    if (!mark || mark->end) end(source);
  }
}

void RawDataPlayer::seekTo(std::uint64_t t) {
  std::lock_guard<std::mutex> lock(stateMutex);
  heldPacket_.data.reset();  // from before the seek
  replayWakeup.notify_all();
  std::set<std::string> revolutions;  // sources put on the start of a revolution
  std::uint64_t position = t;
  try {
    for (auto& [key, reader] : readers) {
      reader->setTime(t);
      if (toRevolutionStart(*reader, t)) revolutions.insert(reader->getSource());
    }
    clock->restart();
    if (paused) clock->advance(nanoseconds(static_cast<std::int64_t>(t - firstTimestamp)));
    // The next packet is due at the clock's current time, so a seek made while paused does not race
    // through packets after resuming.
    replayOrigin = getNextTimestamp() - static_cast<std::uint64_t>(clock->getSimulationDuration().count());
    // The position is the packet the replay goes on with, not before the time asked, also while paused.
    if (const std::uint64_t next = getNextTimestamp(); next != ~0ull) position = std::max(next, t);
    currentTimestamp = position;
  } catch (const std::runtime_error& e) {
    logger_.error() << "Exception caught during setTime(): " << e.what();
    const auto error = std::current_exception();
    setPlaybackException(error);
    running = false;
    signalComplete(true);
    exceptionSignal(error);
    throw std::runtime_error(e);
  }
  seekSignal();
  if (!paused || revolutions.empty()) return;
  // Paused: the whole revolution at the new position is shown now; the replay goes on after it.
  fireRevolutions(std::move(revolutions));
  currentTimestamp = position;  // where the user sought, not where a revolution shown ended
  if (const std::uint64_t next = getNextTimestamp(); next != ~0ull)
    replayOrigin = next - static_cast<std::uint64_t>(clock->getSimulationDuration().count());
}

void RawDataPlayer::stop() {
  if (replayThreadId_.load() == std::this_thread::get_id()) {
    // From a subscriber on the replay thread (which holds the state lock): end after this packet.
    running = false;
    replayDone.notify_all();
    logger_.error() << "stop() called on the replay thread; the replay ends after this packet";
    return;
  }
  {
    std::lock_guard<std::mutex> lock(stateMutex);
    running = false;
  }
  replayDone.notify_all();
  // A cancel on one thread and a load on another may both stop: one joins, the other finds nothing to join.
  std::lock_guard<std::mutex> joining(stopMutex_);
  LOG_DEBUG(logger_) << "Waiting for console thread to join...";
  stopConsole();
  LOG_DEBUG(logger_) << "Console thread joined";
  LOG_DEBUG(logger_) << "Waiting for replay thread to join...";
  if (replayThread && replayThread->joinable()) {
    { std::lock_guard<std::mutex> lock(stateMutex); }  // the thread now waits, or sees running down
    replayWakeup.notify_all();
    replayThread->join();
  }
  LOG_DEBUG(logger_) << "Replay thread joined";
}

flux::Connection RawDataPlayer::connect(const std::function<void(nanoseconds)>& callback) {
  return timeSignal.connect(callback);
}
flux::Connection RawDataPlayer::connectComplete(const std::function<void()>& callback) {
  return completeSignal.connect(callback);
}
flux::Connection RawDataPlayer::connectLoop(const std::function<void()>& callback) {
  return loopSignal.connect(callback);
}
flux::Connection RawDataPlayer::connectException(const std::function<void(std::exception_ptr)>& callback) {
  return exceptionSignal.connect(callback);
}
flux::Connection RawDataPlayer::connectSeek(const std::function<void()>& callback) {
  return seekSignal.connect(callback);
}
flux::Connection RawDataPlayer::connectTimedPacket(
    const std::string& sensorId,
    const std::function<void(nanoseconds, const std::shared_ptr<std::vector<char>>&)>& callback) {
  return timedPacketSignals[sensorId].connect(callback);
}

}  // namespace data_recorder
}  // namespace solvane
