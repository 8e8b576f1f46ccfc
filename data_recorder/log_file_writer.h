#pragma once
// Writes the raw packets of one sensor into a numbered series of vrec data parts with index files.
//
// log() queues a packet (never waiting for disk I/O); a writer thread drains the queue, opens a new part
// when a scheduled roll-over falls due and writes one length-prefixed record per packet. While recording
// is off the queue keeps only the last buffer time of packets (a pre-record buffer). Each part's index
// file is written when the part is closed.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "data_recorder/vrec_format.h"
#include "flux/signal.h"
#include "platform/logging_manager/logging_manager.h"
#include "solvane_foundation/utils/header.pb.h"
#include "solvane_foundation/utils/raw_data_packet.pb.h"

namespace solvane {
namespace client {
class DeviceInfo;
}

namespace data_recorder {

// Writes one record of a part: a varint32 size, then the serialized packet.
class IComposer {
 public:
  explicit IComposer(std::shared_ptr<std::ofstream> out) : out_(std::move(out)) {}
  virtual ~IComposer() = default;
  // Bytes of the record before compression, or 0 when the file stream went bad.
  virtual std::uint64_t writeDelimited(const solvane::io::RawDataPacket& packet) = 0;
  // Hands the records gathered so far to the file stream; false when the stream went bad.
  bool flush();

 protected:
  // Gathers records and writes them in large blocks; false when the stream went bad.
  bool append(const char* data, std::size_t size);

  std::shared_ptr<std::ofstream> out_;
  std::string record_;   // reused record buffer
  std::string pending_;  // records not yet handed to the stream
};

class UncompressedComposer : public IComposer {
 public:
  using IComposer::IComposer;
  std::uint64_t writeDelimited(const solvane::io::RawDataPacket& packet) override;
};

// Every record is one complete gzip member of its own.
class GzipComposer : public IComposer {
 public:
  GzipComposer(std::shared_ptr<std::ofstream> out, std::int32_t level);
  ~GzipComposer() override;
  std::uint64_t writeDelimited(const solvane::io::RawDataPacket& packet) override;

 private:
  std::int32_t level_;
  struct Deflater;
  std::unique_ptr<Deflater> deflater_;
  std::vector<unsigned char> compressed_;
};

class LogFileWriter : public LoggedComponent {
 public:
  struct RolloverInfo {
    std::int32_t part;
    std::uint64_t time;  // ns
  };
  using Packet = std::pair<std::uint64_t, std::vector<char>>;

  // Parts are named after sensorFileBaseName(source); their headers keep the source as given. Throws
  // std::invalid_argument for an empty source.
  LogFileWriter(const std::string& logSessionPath, std::string source, ECompressionType compression,
                std::int32_t compressionLevel, ESensorType sensorType, bool startLogging);
  LogFileWriter(const std::string& logSessionPath, std::string source,
                std::shared_ptr<solvane::client::DeviceInfo> lidarInfo, ECompressionType compression,
                std::int32_t compressionLevel, ESensorType sensorType, bool startLogging);
  ~LogFileWriter() override;

  LogFileWriter(const LogFileWriter&) = delete;
  LogFileWriter& operator=(const LogFileWriter&) = delete;

  // Queues one packet (time in ns). False when the writer has stopped or failed, or the packet is longer than
  // kMaxPacketBytes (no record a reader reads holds it): that one is refused, logged and told to connectRefused().
  bool log(const Packet& packet);
  void startLogging();
  void stopLogging(bool withBufferTime);
  // Ends the writer: the thread writes what is due, closes the part, writes its index and ends.
  void stop();
  // stop(), then waits until the part is closed: hasFailed() then also tells of a failed close.
  void finish();
  void setNextRollover(std::int32_t part, std::uint64_t time);

  void setBufferTime(std::uint64_t ns) { buffer_time_ = ns; }
  void setMaxQueueSize(std::uint32_t size) { max_queue_size_ = size; }
  void setLogSessionPath(const std::string& path);
  // Used from the next part opened; the open part keeps its encoding.
  void setCompression(ECompressionType compression, std::int32_t level);

  flux::Connection connectOverflow(const std::function<void(const std::string&)>& callback);
  // Called with the source and the packet's bytes for every packet refused as too long, on the logging thread.
  flux::Connection connectRefused(const std::function<void(const std::string&, std::size_t)>& callback);
  flux::Connection connectStartLogging(const std::function<void()>& callback);
  flux::Connection connectStopLogging(const std::function<void()>& callback);

  // Flushes and closes the open part; false when its last bytes did not reach the file.
  bool closeCurrentFile();
  bool isLogging() const { return logging_; }
  std::uint64_t getCurrentFileSize() const { return current_file_size_; }
  std::uint64_t getTotalFileSize() const { return total_file_size_; }
  std::uint64_t getBytesReceived() const { return bytes_received_; }

  // True once a failed open, write or compression has stopped the writer; the text says why.
  bool hasFailed() const { return failed_; }
  std::string getLastError() const;

 private:
  void initialize(const std::string& logSessionPath, const std::string& source, std::int32_t compressionLevel,
                  ECompressionType compression, ESensorType sensorType, bool startLogging);
  void run();
  void setNextRollover_private(std::int32_t part, std::uint64_t time);
  void rolloverFile(std::int32_t part, std::uint64_t time);
  bool writeHeader(std::uint64_t time);
  bool writeDelimited(const solvane::io::RawDataPacket& packet);
  void finishPart();
  void fail(const std::string& text);
  // "cannot write records to <open part>: <reason>".
  std::string writeFailure(int error) const;

  std::shared_ptr<solvane::client::DeviceInfo> lidar_info_;
  std::atomic<ECompressionType> compression_type_{NO_COMPRESSION};
  std::atomic<std::int32_t> compression_level_{-1};
  ESensorType sensor_type_ = SENSOR_TYPE_UNSPECIFIED;
  std::shared_ptr<std::ofstream> file_stream_;
  std::deque<std::unique_ptr<solvane::io::RawDataPacket>> packets_;
  std::mutex queue_mutex_;
  std::condition_variable queue_cv_;
  std::atomic<bool> logging_{false};
  std::atomic<bool> running_{false};
  std::thread thread_;
  std::unique_ptr<IComposer> composer_;
  std::string source_;
  std::string log_session_path_;  // guarded by queue_mutex_
  std::atomic<std::uint64_t> current_file_size_{0};
  std::atomic<std::uint64_t> total_file_size_{0};
  std::atomic<std::uint64_t> bytes_received_{0};
  std::atomic<std::uint64_t> buffer_time_{0};
  std::atomic<std::uint64_t> stop_time_{~0ull};
  std::atomic<std::uint64_t> last_timestamp_{0};
  std::vector<std::string> file_names_;
  std::mutex rollover_mutex_;
  std::deque<RolloverInfo> rollovers_;
  // Index of the open part only; written and cleared when the part closes.
  TimestampOffsetMap timestamp_offset_map_;
  std::atomic<std::uint64_t> header_size_{0};
  std::atomic<std::uint32_t> max_queue_size_{100};
  flux::Signal<const std::string&> overflow_signal_;
  flux::Signal<const std::string&, std::size_t> refused_signal_;
  flux::Signal<> start_logging_signal_;
  flux::Signal<> stop_logging_signal_;
  std::chrono::system_clock::time_point last_overflow_warning_{};

  // Time (us) of the packet taken out of the queue and not yet written; counts as queued for roll-over pruning.
  bool has_inflight_ = false;
  bool waiting_ = false;
  static constexpr std::size_t kMaxSpare = 512;
  std::vector<std::unique_ptr<solvane::io::RawDataPacket>> spare_;  // written packets kept for reuse  // the writer thread waits on queue_cv_ (guarded by queue_mutex_)
  std::uint64_t inflight_timestamp_ = 0;
  ECompressionType part_compression_ = NO_COMPRESSION;  // encoding of the open part
  std::atomic<bool> failed_{false};
  mutable std::mutex error_mutex_;
  std::string last_error_;
};

}  // namespace data_recorder
}  // namespace solvane
