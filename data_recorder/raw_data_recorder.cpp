/*
 * Routes each sensor's packets to a writer of its own, made on demand, and keeps these writers on
 * one directory and one segment number. A packet passes through logPacket, which first retires the
 * writers of a stopped recording, then advances the segment if its period has run out, then hands
 * the packet over. Starting creates the directory before any writer starts, and a change of path
 * stops and restarts the recording around it. mutex_ guards the writers and the segment state and
 * is recursive because these methods call each other while holding it. disk_mutex_ serves the
 * watchdog thread; where both are held, mutex_ is taken first.
 */
#include "data_recorder/raw_data_recorder.h"

#include <cerrno>
#include <ctime>
#include <iomanip>
#include <sstream>

#include <boost/filesystem.hpp>

#include "platform/client/device_info.h"
#include "platform/settings_manager/settings_manager.h"

namespace solvane {
namespace data_recorder {

namespace fs = boost::filesystem;

RawDataRecorder::RawDataRecorder(ECompressionType compression, std::int32_t level, const std::string& pathPrefix,
                                 bool startNow, RecordingMode mode)
    : LoggedComponent("RawDataRecorder"),
      compression_(compression),
      compression_level_(level),
      path_prefix_(pathPrefix),
      out_of_disk_(std::make_unique<solvane::sync::AsyncModule<void*>>(2)),
      mode_(mode) {
  if (startNow) startLogging();
}

// The watchdog is joined before out_of_disk_, which it uses, is freed. The notices are
// disconnected before the writers go, so subscribers hear nothing from writers that are still
// finishing their queues.
RawDataRecorder::~RawDataRecorder() {
  running_ = false;
  try {
    // An exception that left the destructor would end the process, so a failed stop is only logged
    // and the cleanup goes on.
    stopLogging(true);
  } catch (const std::exception& e) {
    logger_.error() << "Stopping the recording failed: " << e.what();
  }
  disk_cv_.notify_all();
  if (watchdog_.joinable()) watchdog_.join();
  out_of_disk_.reset();
  notices_->stop.disconnectAll();
  notices_->start.disconnectAll();
  notices_->overflow.disconnectAll();
  notices_->refused.disconnectAll();
  // Writers finish their queues and index files as they go.
  std::map<std::string, std::shared_ptr<LogFileWriter>> writers;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Swapped out under the lock but released after it, so the writers' final work does not hold
    // up callers waiting for mutex_.
    writers.swap(writers_);
  }
  writers.clear();
}

bool RawDataRecorder::logPacket(const std::string& sensorId, const std::vector<char>& packet, std::uint64_t time) {
  if (sensorId.empty()) {
    // exchange returns the earlier value, so one packet alone logs the error, even when several
    // threads deliver nameless packets at once.
    if (!emptyNameReported_.exchange(true)) {
      logger_.error() << "A sensor without a name cannot be recorded; its packets are not recorded";
    }
    return false;
  }
  // After a stop in SEGMENT_ON_STOP mode, the first packet that finds no writer logging drops the
  // old writers. This must come before the writer lookup, or the packet would go to one of them.
  if (segmentation_pending_ && !isWriting()) segmentRecording();
  // Runs before the lookup so that a writer made for this very packet already gets the current
  // segment number.
  rolloverFileWriters(time);
  // Holding a shared_ptr keeps the writer alive if another thread drops it from the map before
  // log() runs.
  auto writer = getLogFileWriter(sensorId, time);
  if (!writer) throw std::runtime_error("Directory " + path_prefix_ + " is not writeable");
  return writer->log({time, packet});
}

std::shared_ptr<LogFileWriter> RawDataRecorder::getLogFileWriter(const std::string& sensorId, std::uint64_t time) {
  (void)time;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = writers_.find(sensorId);
  if (it != writers_.end()) return it->second;
  // Device info and sensor type are looked up only when the writer is made. Values set later reach
  // only writers made after that; a sensor without an entry gets a null info and the unspecified
  // type.
  std::shared_ptr<solvane::client::DeviceInfo> info;
  if (auto i = lidar_info_.find(sensorId); i != lidar_info_.end()) info = i->second;
  ESensorType type = SENSOR_TYPE_UNSPECIFIED;
  if (auto t = sensor_types.find(sensorId); t != sensor_types.end()) type = t->second;
  auto writer = std::make_shared<LogFileWriter>(log_session_path, sensorId, info, compression_, compression_level_,
                                                type, active_.load());
  const std::weak_ptr<Notices> notices = notices_;
  writer->connectOverflow([notices](const std::string& id) {
    if (auto n = notices.lock()) n->overflow(id);
  });
  writer->connectRefused([notices](const std::string& id, std::size_t bytes) {
    if (auto n = notices.lock()) n->refused(id, bytes);
  });
  writer->connectStartLogging([notices] {
    if (auto n = notices.lock()) n->start();
  });
  writer->connectStopLogging([notices] {
    if (auto n = notices.lock()) n->stop();
  });
  // The constructor received the active state before the callbacks were connected, so the start of
  // a writer made during a recording is announced here.
  if (active_) notices_->start();
  writer->setBufferTime(buffer_time_);
  // Lets a late sensor join the running segment. The first packet with an epoch stamp moves
  // segment_index_ from 0 to 1, so its writer gets 1 - 1 = 0; after one more rollover, a new
  // writer gets 1.
  if (last_rollover_time_ != 0) writer->setNextRollover(segment_index_ - 1, last_rollover_time_);
  writers_[sensorId] = writer;
  return writer;
}

void RawDataRecorder::segmentRecording() {
  // Declared outside the locked block so that the last references to the old writers are dropped
  // after mutex_ is released.
  std::map<std::string, std::shared_ptr<LogFileWriter>> old;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    old.swap(writers_);
    // An empty path makes the next createLogDir() pick a fresh name from the clock instead of
    // reusing the directory.
    log_session_path.clear();
    segment_index_ = 0;
    last_rollover_time_ = 0;
    segmentation_pending_ = false;
  }
}

// With the default period of 300 s and a segment begun at 1000 s, a packet at 1300 s still belongs
// to it and one at 1301 s opens the next. The first test also keeps the unsigned subtraction from
// wrapping to a huge gap when a packet is older than the segment.
void RawDataRecorder::rolloverFileWriters(std::uint64_t time) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // A packet stamped before the current segment began never opens a new one.
  if (time < last_rollover_time_ || time - last_rollover_time_ <= segment_period) return;
  for (auto& [id, writer] : writers_) writer->setNextRollover(segment_index_, time);
  ++segment_index_;
  // The next period counts from this packet, so a silence of several periods advances the index by
  // one, not by several.
  last_rollover_time_ = time;
}

void RawDataRecorder::createLogDir() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const bool given = !log_session_path.empty();
  std::string candidate;
  while (true) {
    if (given) {
      candidate = log_session_path;
    } else {
      // The name is in UTC with padded milliseconds, so names sort by time: 1700000000042 ms after
      // the epoch gives 2023-11-14_22-13-20.042.
      const auto now = std::chrono::system_clock::now().time_since_epoch();
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
      const std::time_t secs = static_cast<std::time_t>(ns / 1'000'000'000);
      const long millis = static_cast<long>((ns % 1'000'000'000) / 1'000'000);
      std::tm tm{};
      gmtime_r(&secs, &tm);
      std::ostringstream name;
      name << std::put_time(&tm, "%Y-%m-%d_%H-%M-%S") << "." << std::setw(3) << std::setfill('0') << millis;
      candidate = (fs::path(path_prefix_) / name.str()).string();
    }
    boost::system::error_code ec;
    // Directories take the umask.
    const bool created = fs::create_directories(candidate, ec);
    // create_directories returns false without an error when the directory already exists, so
    // false alone is no failure. A given directory may exist already, while a generated name must
    // be new.
    if (created) break;
    if (ec && ec.value() != EEXIST) {
      throw std::runtime_error("Failed to create recording directory [" + ec.message() + "]");
    }
    if (given) {
      if (!fs::is_directory(candidate)) {
        throw std::runtime_error("Failed to create recording directory [" + candidate + " is not a directory]");
      }
      break;
    }
    // Another recording holds this millisecond's name; after the pause the clock yields a
    // different one.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  LOG_DEBUG(logger_) << "Created new vrec directory: " << candidate;
  // Set only once the directory exists, so a throw above leaves the old path in place.
  log_session_path = candidate;
  if (settings_) writeSettingsFile();
}

void RawDataRecorder::startLogging() {
  LOG_DEBUG(logger_) << "Starting logging";
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (active_) return;
  if (getMinimumRecordingDiskSpace() > 0 && lowOnDisk()) {
    logger_.error() << "Cannot Record: Out of disk space.";
    out_of_disk_->slot(nullptr);
    return;
  }
  createLogDir();
  for (auto& [id, writer] : writers_) {
    writer->setLogSessionPath(log_session_path);
    writer->startLogging();
  }
  // Must be set before the watchdog starts, because its loop ends at once when active_ is false.
  // If createLogDir() throws, the recorder stays inactive.
  active_ = true;
  if (getMinimumRecordingDiskSpace() > 0) {
    // Assigning to a std::thread that is still joinable would terminate the process.
    if (watchdog_.joinable()) watchdog_.join();
    watchdog_ = std::thread([this] { checkRecordingDiskSpace(); });
  }
}

void RawDataRecorder::stopLogging(bool extend) {
  LOG_DEBUG(logger_) << "Stop logging";
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!active_) return;
  {
    // Changing active_ under disk_mutex_ keeps the watchdog from missing the wake-up between
    // testing its condition and going to sleep.
    std::lock_guard<std::mutex> disk(disk_mutex_);
    active_ = false;
  }
  for (auto& [id, writer] : writers_) writer->stopLogging(extend);
  if (mode_ == SEGMENT_ON_STOP) segmentation_pending_ = true;
  disk_cv_.notify_one();
  // mutex_ is still held here, so nothing that runs on the watchdog thread may wait for it.
  if (watchdog_.joinable()) watchdog_.join();
}

void RawDataRecorder::setPath(const std::string& directory) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (directory == log_session_path) return;
  const bool wasActive = active_;
  stopLogging(true);
  log_session_path = directory;
  path_prefix_.clear();
  if (wasActive) startLogging();
}

void RawDataRecorder::setPathPrefix(const std::string& prefix) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Paths compare element by element, so /data//rec equals /data/rec and does not interrupt the
  // recording.
  if (fs::path(prefix) == fs::path(path_prefix_)) return;
  const bool wasActive = active_;
  // The stop also joins the watchdog, which reads path_prefix_ without holding mutex_, before the
  // prefix changes.
  stopLogging(true);
  log_session_path.clear();
  path_prefix_ = prefix;
  if (wasActive) startLogging();
}

void RawDataRecorder::setLidarInfo(const std::string& sensorId, std::shared_ptr<solvane::client::DeviceInfo> info) {
  if (!info) {
    logger_.error() << "No sensor device info provided!";
  } else {
    LOG_DEBUG(logger_) << "Sensor driver used for recording " << info->property("driver");
  }
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // A null info is stored too and replaces an earlier one.
  lidar_info_[sensorId] = std::move(info);
}

void RawDataRecorder::setBufferTime(std::chrono::nanoseconds time) {
  LOG_DEBUG(logger_) << "Setting buffer time to " << time.count();
  buffer_time_ = static_cast<std::uint64_t>(time.count());
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (auto& [id, writer] : writers_) writer->setBufferTime(buffer_time_);
}

void RawDataRecorder::setCompressionLevel(std::int32_t level) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  compression_level_ = level;
  // The level decides the type and overrides the one given to the constructor: 6 selects GZIP at
  // level 6, 0 or less selects no compression.
  compression_ = level > 0 ? GZIP_COMPRESSION : NO_COMPRESSION;
  for (auto& [id, writer] : writers_) writer->setCompression(compression_, compression_level_);
}

// Asks the writers, not active_: a started recorder that has not yet made a writer returns false.
bool RawDataRecorder::isWriting() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (const auto& [id, writer] : writers_) {
    if (writer->isLogging()) return true;
  }
  return false;
}

bool RawDataRecorder::isLogging() const { return isWriting(); }

// Returns 0 for a sensor without a writer, which includes a known sensor after segmentRecording()
// until its next packet.
std::uint64_t RawDataRecorder::getTotalFileSize(const std::string& sensorId) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = writers_.find(sensorId);
  return it == writers_.end() ? 0 : it->second->getTotalFileSize();
}

std::uint64_t RawDataRecorder::getCurrentFileSize(const std::string& sensorId) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = writers_.find(sensorId);
  return it == writers_.end() ? 0 : it->second->getCurrentFileSize();
}

std::uint64_t RawDataRecorder::getBytesReceived(const std::string& sensorId) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = writers_.find(sensorId);
  return it == writers_.end() ? 0 : it->second->getBytesReceived();
}

std::string RawDataRecorder::getWriterErrors() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::string out;
  for (const auto& [id, writer] : writers_) {
    if (!writer->hasFailed()) continue;
    if (!out.empty()) out += "; ";
    out += id + ": " + writer->getLastError();
  }
  return out;
}

std::string RawDataRecorder::finish() {
  try {
    stopLogging(true);
  } catch (const std::exception& e) {
    logger_.error() << "Stopping the recording failed: " << e.what();
  }
  std::map<std::string, std::shared_ptr<LogFileWriter>> writers;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Copied rather than swapped, because getWriterErrors() reads writers_ afterwards. The writers
    // then finish without mutex_ being held.
    writers = writers_;
  }
  for (auto& [id, writer] : writers) writer->finish();
  return getWriterErrors();
}

std::int64_t RawDataRecorder::getMinimumRecordingDiskSpace() const {
  std::lock_guard<std::mutex> lock(disk_mutex_);
  return minimum_disk_space_;
}

void RawDataRecorder::setMinimumRecordingDiskSpace(std::int64_t bytes) {
  std::lock_guard<std::mutex> lock(disk_mutex_);
  minimum_disk_space_ = bytes;
}

bool RawDataRecorder::lowOnDisk() const {
  std::lock_guard<std::mutex> lock(disk_mutex_);
  boost::system::error_code ec;
  const auto status = fs::status(path_prefix_, ec);
  // A prefix that does not exist yet does not count as low, since createLogDir() can still create
  // it.
  if (!fs::exists(status)) return false;
  const auto space = fs::space(path_prefix_);
  // Reaching the limit counts as low: with a minimum of 1000 bytes, 1000 available is low and 1001
  // is not.
  return static_cast<std::uint64_t>(space.available) <= static_cast<std::uint64_t>(minimum_disk_space_);
}

// Runs on the watchdog thread. Catching here keeps the checks going after a failed notice, and
// catch (...) covers what the caller's handler would let through to end the process.
void RawDataRecorder::notifyOutOfDisk() {
  try {
    out_of_disk_->slot(nullptr);
  } catch (const std::exception& e) {
    logger_.error() << "Out-of-disk notice failed: " << e.what();
  } catch (...) {
    logger_.error() << "Out-of-disk notice failed";
  }
}

void RawDataRecorder::checkRecordingDiskSpace() {
  try {
    while (running_ && active_) {
      {
        // The lock ends with this block because lowOnDisk() takes the same non-recursive mutex. A
        // stop cuts the 30 s wait short.
        std::unique_lock<std::mutex> lock(disk_mutex_);
        disk_cv_.wait_for(lock, std::chrono::seconds(30), [this] { return !running_ || !active_; });
      }
      if (!running_ || !active_) return;
      // Low space is only reported, again after each wait while it lasts; the recording is not
      // stopped here.
      if (lowOnDisk()) {
        logger_.error() << "Cannot Record: Out of disk space.";
        notifyOutOfDisk();
      }
    }
  } catch (const std::exception& e) {
    logger_.error() << "Disk space check failed: " << e.what();
  }
}

void RawDataRecorder::connectOutOfDiskSpace(const boost::signals2::signal<void(void* const&)>::slot_type& slot) {
  out_of_disk_->output.connect(slot);
}

void RawDataRecorder::writeSettings(std::shared_ptr<solvane::SettingsManager> settings) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  settings_ = std::move(settings);
  // Without a directory the settings wait for createLogDir() to write them. A null settings
  // pointer makes this call throw once a directory is set.
  if (!log_session_path.empty()) writeSettingsFile();
}

void RawDataRecorder::writeSettingsFile() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (log_session_path.empty() || !settings_) {
    throw std::runtime_error("Failed to copy settings file into data recorder directory");
  }
  // The file takes the umask.
  settings_->saveXML(log_session_path + "/" + "settings.xml");
}

// Subscribers attach to the shared notices, not to a writer, so a connection made before the first
// packet also covers writers made later.
flux::Connection RawDataRecorder::connectOverflow(const std::function<void(const std::string&)>& callback) {
  return notices_->overflow.connect(callback);
}
flux::Connection RawDataRecorder::connectRefused(const std::function<void(const std::string&, std::size_t)>& callback) {
  return notices_->refused.connect(callback);
}
// Fires per writer, not per recording: each writer made while recording is active triggers it.
flux::Connection RawDataRecorder::connectStartLogging(const std::function<void()>& callback) {
  return notices_->start.connect(callback);
}
flux::Connection RawDataRecorder::connectStopLogging(const std::function<void()>& callback) {
  return notices_->stop.connect(callback);
}

}  // namespace data_recorder
}  // namespace solvane
