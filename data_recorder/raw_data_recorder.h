#pragma once
// Records the raw packets of several sensors into one recording directory: one LogFileWriter per sensor,
// all cut into numbered segments on one common time grid.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/signals2/signal.hpp>

#include "data_recorder/async_module.h"
#include "data_recorder/log_file_writer.h"
#include "data_recorder/vrec_format.h"
#include "flux/signal.h"
#include "platform/logging_manager/logging_manager.h"

namespace solvane {
class SettingsManager;
namespace client {
class DeviceInfo;
}

namespace data_recorder {

class RawDataRecorder : public LoggedComponent {
 public:
  // What a stop means: 0 the next start makes a new recording directory, 1 the recording goes on.
  enum RecordingMode : std::uint32_t { SEGMENT_ON_STOP = 0, CONTINUE_ON_START = 1 };

  // Throws std::runtime_error when told to start and the recording directory cannot be created.
  RawDataRecorder(ECompressionType compression, std::int32_t level, const std::string& pathPrefix, bool startNow,
                  RecordingMode mode);
  ~RawDataRecorder() override;

  RawDataRecorder(const RawDataRecorder&) = delete;
  RawDataRecorder& operator=(const RawDataRecorder&) = delete;

  // Records one packet stamped with a time since the epoch. False when the sensor's writer refuses it (stopped or
  // failed, or a packet longer than kMaxPacketBytes: connectRefused tells) or the name is empty. Any other name will
  // do: its files are named after sensorFileBaseName() and the recording keeps the name itself.
  template <class Rep, class Period>
  bool log(const std::string& sensorId, const std::vector<char>& packet, const std::chrono::duration<Rep, Period>& time) {
    return logPacket(sensorId, packet,
                     static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(time).count()));
  }

  // Segment period; under one second throws std::domain_error and keeps the period.
  template <class Rep, class Period>
  void setFileDuration(const std::chrono::duration<Rep, Period>& duration) {
    const auto ns = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count());
    if (duration < std::chrono::duration<Rep, Period>::zero() || ns < 1'000'000'000ull) {
      throw std::domain_error(
          "Failed to set file duration. File duration passed to RawDataRecorder must be more than 1 second");
    }
    segment_period = ns;
  }
  void setSensorType(const std::string& sensorId, ESensorType type) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    sensor_types[sensorId] = type;
  }
  std::string getLogSessionPath() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return log_session_path;
  }

  void startLogging();
  void stopLogging(bool extend);
  void setPath(const std::string& directory);
  void setPathPrefix(const std::string& prefix);
  void createLogDir();
  std::shared_ptr<LogFileWriter> getLogFileWriter(const std::string& sensorId, std::uint64_t time);
  void segmentRecording();
  void rolloverFileWriters(std::uint64_t time);
  void setLidarInfo(const std::string& sensorId, std::shared_ptr<solvane::client::DeviceInfo> info);
  void setBufferTime(std::chrono::nanoseconds time);
  void setCompressionLevel(std::int32_t level);

  bool isWriting() const;
  bool isLogging() const;
  bool isActiveLogging() const { return active_; }
  std::uint64_t getTotalFileSize(const std::string& sensorId) const;
  std::uint64_t getCurrentFileSize(const std::string& sensorId) const;
  std::uint64_t getBytesReceived(const std::string& sensorId) const;
  // "<sensor>: <error>" for every writer stopped by a failed open, write or compression; empty when none.
  std::string getWriterErrors() const;
  // Ends the recording: every writer writes what it holds and closes its part; returns getWriterErrors()
  // then, so a part that lost its last records at the close is named. Nothing is recorded afterwards.
  std::string finish();

  std::int64_t getMinimumRecordingDiskSpace() const;
  void setMinimumRecordingDiskSpace(std::int64_t bytes);
  bool lowOnDisk() const;
  void connectOutOfDiskSpace(const boost::signals2::signal<void(void* const&)>::slot_type& slot);

  void writeSettings(std::shared_ptr<solvane::SettingsManager> settings);
  void writeSettingsFile();

  // Called with the sensor id for every packet a writer drops (it fell the buffer time behind), on the
  // thread that logged the packet.
  flux::Connection connectOverflow(const std::function<void(const std::string&)>& callback);
  // Called with the sensor id and the packet's bytes for every packet refused because no record holds it (longer
  // than kMaxPacketBytes), on the thread that logged the packet.
  flux::Connection connectRefused(const std::function<void(const std::string&, std::size_t)>& callback);
  flux::Connection connectStartLogging(const std::function<void()>& callback);
  flux::Connection connectStopLogging(const std::function<void()>& callback);

  // Read or written directly by the recording plug-in.
  std::string log_session_path;                          // recording directory; empty until created or set
  std::atomic<std::uint64_t> segment_period{300'000'000'000ull};  // ns
  std::map<std::string, ESensorType> sensor_types;      // handed to writers when they are made

 private:
  bool logPacket(const std::string& sensorId, const std::vector<char>& packet, std::uint64_t time);
  void checkRecordingDiskSpace();
  void notifyOutOfDisk();

  ECompressionType compression_;
  std::int32_t compression_level_;
  std::map<std::string, std::shared_ptr<solvane::client::DeviceInfo>> lidar_info_;
  std::map<std::string, std::shared_ptr<LogFileWriter>> writers_;
  std::string path_prefix_;
  std::int32_t segment_index_ = 0;
  mutable std::recursive_mutex mutex_;
  std::uint64_t last_rollover_time_ = 0;
  std::atomic<bool> running_{true};
  std::atomic<bool> active_{false};
  std::shared_ptr<solvane::SettingsManager> settings_;
  std::atomic<std::uint64_t> buffer_time_{0};
  // The writers' notices pass through these; a writer holds them weakly, so one that outlives the
  // recorder (getLogFileWriter hands writers out) notifies nobody.
  struct Notices {
    flux::Signal<const std::string&> overflow;
    flux::Signal<const std::string&, std::size_t> refused;
    flux::Signal<> start;
    flux::Signal<> stop;
  };
  std::shared_ptr<Notices> notices_ = std::make_shared<Notices>();
  std::unique_ptr<solvane::sync::AsyncModule<void*>> out_of_disk_;
  RecordingMode mode_;
  std::atomic<bool> segmentation_pending_{false};
  mutable std::mutex disk_mutex_;
  std::condition_variable disk_cv_;
  std::thread watchdog_;
  std::int64_t minimum_disk_space_ = 0;
  std::atomic<bool> emptyNameReported_{false};
};

}  // namespace data_recorder
}  // namespace solvane
