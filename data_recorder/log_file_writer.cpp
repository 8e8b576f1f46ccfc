/*
 * Records one sensor's packets through a queue: log() copies packets in on the caller's thread,
 * and run() drains them on a writer thread owned by the object. For each packet the writer thread
 * opens the part that is due, lets a composer encode the record and gather it into blocks for the
 * file stream, and notes its offset for the index written when the part closes. queue_mutex_
 * guards the queue and the spare packets, rollover_mutex_ the schedule of parts. Times arrive in
 * nanoseconds but packets hold microseconds, so comparisons convert first. A stop is mostly a stop
 * time: the thread writes up to it and then turns logging off.
 */
#include "data_recorder/log_file_writer.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <google/protobuf/io/coded_stream.h>

#include "data_recorder/index_file.h"
#include "platform/client/device_info.h"

namespace solvane {
namespace data_recorder {

namespace pio = google::protobuf::io;

namespace {

// A part file with a large write buffer of its own.
class PartFile : public std::ofstream {
 public:
  // The buffer of 262144 bytes is handed over before any open(), because a file stream may ignore
  // pubsetbuf() once a file is in use.
  PartFile() : buffer_(1 << 18) { rdbuf()->pubsetbuf(buffer_.data(), static_cast<std::streamsize>(buffer_.size())); }

 private:
  std::vector<char> buffer_;
};

// Varint32 size followed by the packet, into out; returns the record size.
std::size_t encodeRecord(const solvane::io::RawDataPacket& packet, std::string& out) {
  // ByteSizeLong() also caches the sizes that SerializeWithCachedSizesToArray() relies on, so the
  // packet must not change in between. A 300-byte packet gets a 2-byte prefix and makes a record
  // of 302 bytes.
  const std::size_t size = packet.ByteSizeLong();
  const std::size_t prefix = pio::CodedOutputStream::VarintSize32(static_cast<std::uint32_t>(size));
  out.resize(prefix + size);
  auto* p = reinterpret_cast<std::uint8_t*>(out.data());
  p = pio::CodedOutputStream::WriteVarint32ToArray(static_cast<std::uint32_t>(size), p);
  packet.SerializeWithCachedSizesToArray(p);
  return prefix + size;
}

// ": <the system's text for the error>", or nothing without one.
std::string reasonText(int error) { return error == 0 ? std::string() : ": " + std::string(std::strerror(error)); }

}  // namespace

// ---------------------------------------------------------------- composers

namespace {
constexpr std::size_t kBlock = 1 << 18;
}

// Below kBlock this only checks the stream, so an earlier failed write shows up at the next
// record; from kBlock on, everything gathered goes out in one write.
bool IComposer::append(const char* data, std::size_t size) {
  pending_.append(data, size);
  return pending_.size() < kBlock ? !out_->bad() && !out_->fail() : flush();
}

// The bytes reach the stream's buffer, not yet the disk. pending_ is emptied whether or not the
// write worked, and the result is the only sign of a loss.
bool IComposer::flush() {
  if (!pending_.empty()) {
    out_->write(pending_.data(), static_cast<std::streamsize>(pending_.size()));
    pending_.clear();
  }
  return !out_->bad() && !out_->fail();
}

std::uint64_t UncompressedComposer::writeDelimited(const solvane::io::RawDataPacket& packet) {
  // The record's bytes up to the packet data are built here and the data is written straight from the
  // message: the same bytes the message's serializer makes (fields 1, 2, 3 in order), one copy fewer.
  const std::string& data = packet.data();
  const auto ts = packet.timestamp();
  const auto len = static_cast<std::uint32_t>(data.size());
  // Each 1 is a field tag. With timestamp 1000000 (3 bytes) and 200 bytes of data (2 bytes for
  // each length) the body is 1+3+1+2+1+2+200 = 210 bytes; its own 2-byte prefix makes the record
  // 212.
  const std::size_t body = 1 + pio::CodedOutputStream::VarintSize64(ts) + 1 +
                           pio::CodedOutputStream::VarintSize32(packet.length()) + 1 +
                           pio::CodedOutputStream::VarintSize32(len) + data.size();
  // The longest head is 28 bytes: 5 for the size, 3 tags, 10 for the timestamp and 5 for each of
  // the two lengths.
  std::uint8_t head[40];
  std::uint8_t* p = pio::CodedOutputStream::WriteVarint32ToArray(static_cast<std::uint32_t>(body), head);
  *p++ = 0x08;
  p = pio::CodedOutputStream::WriteVarint64ToArray(ts, p);
  *p++ = 0x10;
  p = pio::CodedOutputStream::WriteVarint32ToArray(packet.length(), p);
  *p++ = 0x1A;
  p = pio::CodedOutputStream::WriteVarint32ToArray(len, p);
  const std::uint64_t n = static_cast<std::uint64_t>(p - head) + data.size();
  // append() leaves less than kBlock pending, so this room lets a whole record be added without a
  // reallocation.
  if (pending_.capacity() < kBlock + n) pending_.reserve(kBlock + n);
  pending_.append(reinterpret_cast<const char*>(head), static_cast<std::size_t>(p - head));
  return append(data.data(), data.size()) ? n : 0;
}

// ready is set only after deflateInit2() succeeds, so deflateEnd() runs just for a state that was
// begun. Zeroing zs makes zlib use its default allocators.
struct GzipComposer::Deflater {
  z_stream zs{};
  bool ready = false;
  ~Deflater() {
    if (ready) deflateEnd(&zs);
  }
};

GzipComposer::GzipComposer(std::shared_ptr<std::ofstream> out, std::int32_t level)
    : IComposer(std::move(out)), level_(level), deflater_(std::make_unique<Deflater>()) {}

// Defined here because the unique_ptr needs the complete Deflater type to delete it.
GzipComposer::~GzipComposer() = default;

// Returns the record's size before compression, not the bytes appended: a record of 1000 bytes
// that shrinks to 400 returns 1000. The writer's sizes and index offsets build on that number.
// Errors from zlib are thrown and end up in run().
std::uint64_t GzipComposer::writeDelimited(const solvane::io::RawDataPacket& packet) {
  const std::size_t n = encodeRecord(packet, record_);
  z_stream& zs = deflater_->zs;
  // A fresh deflate state per record: each record is a gzip member of its own.
  if (!deflater_->ready) {
    // 15 is the largest window, and adding 16 asks zlib for a gzip header and trailer instead of
    // its own format.
    if (deflateInit2(&zs, level_, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw std::runtime_error(zs.msg ? zs.msg : "zlib: cannot start deflate at level " + std::to_string(level_));
    }
    deflater_->ready = true;
  } else if (deflateReset(&zs) != Z_OK) {
    throw std::runtime_error(zs.msg ? zs.msg : "zlib: deflateReset failed");
  }
  // deflateBound() needs the initialized state and gives the worst-case output size. With that
  // much room a single Z_FINISH call must end the member, so any result but Z_STREAM_END is an
  // error.
  compressed_.resize(deflateBound(&zs, static_cast<uLong>(n)) + 32);
  zs.next_in = reinterpret_cast<Bytef*>(record_.data());
  zs.avail_in = static_cast<uInt>(n);
  zs.next_out = compressed_.data();
  zs.avail_out = static_cast<uInt>(compressed_.size());
  const int rc = deflate(&zs, Z_FINISH);
  if (rc != Z_STREAM_END) throw std::runtime_error(zs.msg ? zs.msg : "zlib: deflate did not finish");
  return append(reinterpret_cast<const char*>(compressed_.data()), compressed_.size() - zs.avail_out) ? n : 0;
}

// ---------------------------------------------------------------- writer

LogFileWriter::LogFileWriter(const std::string& logSessionPath, std::string source, ECompressionType compression,
                             std::int32_t compressionLevel, ESensorType sensorType, bool startLogging)
    : LogFileWriter(logSessionPath, std::move(source), nullptr, compression, compressionLevel, sensorType,
                    startLogging) {}

// An empty source throws before initialize() starts the thread, so no thread is left behind.
LogFileWriter::LogFileWriter(const std::string& logSessionPath, std::string source,
                             std::shared_ptr<solvane::client::DeviceInfo> lidarInfo, ECompressionType compression,
                             std::int32_t compressionLevel, ESensorType sensorType, bool startLogging)
    : lidar_info_(std::move(lidarInfo)) {
  // A part without a source is no recording to a reader.
  if (source.empty()) throw std::invalid_argument("LogFileWriter: a recording needs a sensor name");
  initialize(logSessionPath, source, compressionLevel, compression, sensorType, startLogging);
}

void LogFileWriter::initialize(const std::string& logSessionPath, const std::string& source,
                               std::int32_t compressionLevel, ECompressionType compression, ESensorType sensorType,
                               bool startLogging) {
  logger_ = logger_.getSubLogger("LogFileWriter");
  compression_type_ = compression;
  // A level above 9 becomes -1, zlib's default level: 12 turns into -1, while 6 stays 6.
  compression_level_ = compressionLevel > 9 ? -1 : compressionLevel;
  sensor_type_ = sensorType;
  // Must come before startLogging(), which returns at once while running_ is false.
  running_ = true;
  source_ = source;
  log_session_path_ = logSessionPath;
  file_stream_ = std::make_shared<PartFile>();
  current_file_size_ = 0;
  total_file_size_ = 0;
  bytes_received_ = 0;
  if (startLogging) {
    // The start signal fires here before a caller can have connected to it.
    this->startLogging();
  } else {
    stop_time_ = 0;
  }
  // Started last, because run() reads the members set above and several of them, such as source_
  // and sensor_type_, have no lock.
  thread_ = std::thread(&LogFileWriter::run, this);
}

// The thread is joined before the signals are disconnected, since it may still emit them until it
// ends.
LogFileWriter::~LogFileWriter() {
  finish();
  stop_logging_signal_.disconnectAll();
  start_logging_signal_.disconnectAll();
  overflow_signal_.disconnectAll();
  refused_signal_.disconnectAll();
}

// Takes the queue lock twice, once to fetch a spare packet and once to queue it, so the payload is
// copied without holding up the writer thread.
bool LogFileWriter::log(const Packet& in) {
  if (!running_) return false;
  if (in.second.size() > kMaxPacketBytes) {
    logger_.error() << "A packet of " << in.second.size() << " bytes from " << source_
                    << " is not recorded: a recording holds packets of at most " << kMaxPacketBytes << " bytes";
    refused_signal_(source_, in.second.size());
    return false;
  }
  // Written packets come back for reuse: no allocation per packet, and no memory freed on another thread.
  std::unique_ptr<solvane::io::RawDataPacket> packet;
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    if (!spare_.empty()) {
      packet = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  if (!packet) packet = std::make_unique<solvane::io::RawDataPacket>();
  // Nanoseconds are cut to microseconds: 1234567 becomes 1234, which later turns back into
  // 1234000.
  packet->set_timestamp(in.first / 1000);
  packet->set_length(static_cast<std::uint32_t>(in.second.size()));
  packet->set_data(in.second.data(), in.second.size());
  // Counted on acceptance, so packets the queue drops later are included.
  bytes_received_ += in.second.size();
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    packets_.push_back(std::move(packet));
    // Span of the queue in ns; a newest packet older than the oldest spans nothing.
    auto span = [this] {
      const auto newest = packets_.back()->timestamp();
      const auto oldest = packets_.front()->timestamp();
      // The times are unsigned: without the check, a newest of 5 and an oldest of 8 would wrap to
      // a huge span.
      return newest > oldest ? (newest - oldest) * 1000 : 0;
    };
    const std::uint64_t bufferTime = buffer_time_;
    auto dropOldest = [this] {
      // Once the spare list holds kMaxSpare packets, further ones are freed by the pop.
      if (spare_.size() < kMaxSpare) spare_.push_back(std::move(packets_.front()));
      packets_.pop_front();
    };
    // Trims the pre-record buffer. With a buffer time of 2 s and packets at 0, 1 and 2 s the span
    // reaches 2 s, so the first one goes. A buffer time of 0 empties the queue, the new packet
    // included, which is why the queue is tested again below.
    if (!logging_) {
      while (!packets_.empty() && span() >= bufferTime) dropOldest();
    }
    // Reached only while logging, as the trimming above leaves a shorter span. Both limits must be
    // exceeded, so a long buffer time lets the queue grow past its maximum size. At most one
    // packet is dropped per call.
    if (packets_.size() > max_queue_size_ && span() >= bufferTime) {
      dropOldest();
      const auto now = std::chrono::system_clock::now();
      // The warning is held to about one per second, while the signal goes out for each dropped
      // packet.
      if (now - last_overflow_warning_ > std::chrono::seconds(1)) {
        logger_.warn() << "Queue is larger than maximum size of " << max_queue_size_ << ". Dropping packets.";
        last_overflow_warning_ = now;
      }
      overflow_signal_(source_);
    }
    // The newest time seen, so a packet stamped early never pulls a pending stop before later ones.
    if (!packets_.empty() && in.first > last_timestamp_) last_timestamp_ = in.first;
    // run() sets waiting_ under this same lock, so either it sees the new packet before it waits
    // or the flag is seen here; no wake-up is lost.
    wake = waiting_;
  }
  // A busy writer thread finds the packet on its own; only a waiting one needs the wake-up.
  if (wake) queue_cv_.notify_one();
  return true;
}

// Does nothing while logging is on, even if a stop is pending. Packets already in the pre-record
// buffer are written first once logging_ is set.
void LogFileWriter::startLogging() {
  if (!running_ || logging_) return;
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    logging_ = true;
    // The largest value stands for "no stop planned"; every packet time compares as within it.
    stop_time_ = ~0ull;
  }
  queue_cv_.notify_one();
  start_logging_signal_();
}

// With nothing queued or being written and no extra time, logging ends right here. Otherwise only
// the stop time is set and run() ends it: with the last packet at 10 s and a buffer time of 2 s,
// packets up to 12 s are written, and the first later one ends the recording and stays queued.
void LogFileWriter::stopLogging(bool withBufferTime) {
  if (!running_) return;
  const std::uint64_t extra = withBufferTime ? buffer_time_.load() : 0;
  std::unique_lock<std::mutex> lock(queue_mutex_);
  if (packets_.empty() && !has_inflight_ && extra == 0) {
    lock.unlock();
    logging_ = false;
    stop_logging_signal_();
  } else {
    stop_time_ = last_timestamp_ + extra;
    lock.unlock();
    queue_cv_.notify_one();
  }
}

// Clearing running_ makes log() refuse packets, and the stop time lets a running recording drain
// what is queued. With logging off, the thread ends without writing the pre-record buffer.
void LogFileWriter::stop() {
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    running_ = false;
    stop_time_ = last_timestamp_.load();
  }
  queue_cv_.notify_all();
}

// Can be called repeatedly. The thread id test keeps a signal callback on the writer thread from
// joining its own thread.
void LogFileWriter::finish() {
  stop();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void LogFileWriter::setNextRollover(std::int32_t part, std::uint64_t time) {
  // Both locks are needed: pruning the schedule depends on the oldest packet not yet written.
  // scoped_lock takes them without risk of deadlock.
  std::scoped_lock lock(queue_mutex_, rollover_mutex_);
  setNextRollover_private(part, time);
}

void LogFileWriter::setNextRollover_private(std::int32_t part, std::uint64_t time) {
  rollovers_.push_back({part, time});
  // run() depends on this return: it calls with an empty schedule and only rollover_mutex_ held,
  // so the queue must not be read in that case.
  if (rollovers_.size() < 2) return;
  // Oldest packet not yet written: the one being written, else the queue's front.
  const bool pending = has_inflight_ || !packets_.empty();
  // With no packet waiting, only the newest entry is kept, even if its time lies ahead.
  if (!pending) {
    while (rollovers_.size() > 1) rollovers_.pop_front();
    return;
  }
  // An entry goes when its successor is also due. With entries at 1, 2 and 3 s and the oldest
  // packet at 2.5 s, the first is dropped and the 2 s entry stays. Only neighbours are compared,
  // so entries have to be added in time order.
  const std::uint64_t oldest = has_inflight_ ? inflight_timestamp_ : packets_.front()->timestamp();
  while (rollovers_.size() > 1 && rollovers_[1].time / 1000 <= oldest) rollovers_.pop_front();
}

void LogFileWriter::setLogSessionPath(const std::string& path) {
  std::lock_guard<std::mutex> lock(queue_mutex_);
  log_session_path_ = path;
}

void LogFileWriter::setCompression(ECompressionType compression, std::int32_t level) {
  compression_type_ = compression;
  compression_level_ = level;
}

flux::Connection LogFileWriter::connectOverflow(const std::function<void(const std::string&)>& callback) {
  return overflow_signal_.connect(callback);
}
flux::Connection LogFileWriter::connectRefused(const std::function<void(const std::string&, std::size_t)>& callback) {
  return refused_signal_.connect(callback);
}
flux::Connection LogFileWriter::connectStartLogging(const std::function<void()>& callback) {
  return start_logging_signal_.connect(callback);
}
// The callback runs on the thread calling stopLogging() or on the writer thread, whichever ends
// the recording.
flux::Connection LogFileWriter::connectStopLogging(const std::function<void()>& callback) {
  return stop_logging_signal_.connect(callback);
}

// The composer's pending records must go first, then the stream's buffer. The file is closed even
// after a failed flush, and having no open file counts as success.
bool LogFileWriter::closeCurrentFile() {
  bool ok = !composer_ || composer_->flush();
  if (file_stream_ && file_stream_->is_open()) {
    // The stream's own buffer still holds the last records: only a good flush and close put them on disk.
    if (ok) ok = static_cast<bool>(file_stream_->flush());
    file_stream_->close();
    ok = ok && !file_stream_->fail();
  }
  return ok;
}

std::string LogFileWriter::getLastError() const {
  std::lock_guard<std::mutex> lock(error_mutex_);
  return last_error_;
}

void LogFileWriter::finishPart() {
  // Cleared first and saved before other calls can change it, so that the reason reported belongs
  // to the close.
  errno = 0;
  const bool closed = closeCurrentFile();
  const int error = errno;
  composer_.reset();
  if (!closed) {
    // The last records never reached the disk: no index for them.
    timestamp_offset_map_.clear();
    // An earlier failure keeps its text, as it is the first cause.
    if (!failed_) fail(writeFailure(error));
    return;
  }
  if (file_names_.empty() || timestamp_offset_map_.empty()) return;
  try {
    // A failed index is only logged; the part's data is already closed and recording goes on.
    IndexFileWriter({file_names_.back()}, timestamp_offset_map_, part_compression_).writeIndices();
  } catch (const std::exception& e) {
    logger_.error() << e.what();
  }
  timestamp_offset_map_.clear();
}

void LogFileWriter::rolloverFile(std::int32_t part, std::uint64_t time) {
  finishPart();
  if (failed_) return;  // the closed part lost records: nothing more is written
  std::string dir;
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    dir = log_session_path_;
  }
  const std::string path = dataPartPath(dir, source_, part);
  auto stream = std::make_shared<PartFile>();
  errno = 0;
  // An existing file of the same name is emptied.
  stream->open(path, std::ios::out | std::ios::binary | std::ios::trunc);
  const int error = errno;
  file_stream_ = stream;
  if (!file_stream_->is_open() || !file_stream_->good()) {
    // Caught in run(), which hands the text to fail().
    throw std::runtime_error("Failed to open new file for writing: " + path + reasonText(error));
  }
  // Added only after a good open, because finishPart() and writeFailure() take the last name as
  // the current part.
  file_names_.push_back(path);
  current_file_size_ = 0;
  // The result can be ignored: a stream that went bad here makes the first record's append() fail,
  // and run() reports that.
  writeHeader(time);
}

bool LogFileWriter::writeHeader(std::uint64_t time) {
  solvane::io::RawDataHeader header;
  if (lidar_info_) {
    auto* info = header.mutable_lidarinfo();
    const std::pair<const char*, void (solvane::io::RawDataHeader_LidarInfo::*)(const std::string&)> fields[] = {
        {"model", &solvane::io::RawDataHeader_LidarInfo::set_model},
        {"revNumber", &solvane::io::RawDataHeader_LidarInfo::set_revision},
        {"serialNumber", &solvane::io::RawDataHeader_LidarInfo::set_serial_number},
        {"macAddress", &solvane::io::RawDataHeader_LidarInfo::set_hardware_id},
        {"firmwareVersion", &solvane::io::RawDataHeader_LidarInfo::set_firmware_version}};
    for (const auto& [key, setter] : fields) {
      const std::string value = lidar_info_->infoValue(key);
      // An empty value leaves the field unset.
      if (!value.empty()) (info->*setter)(value);
    }
    std::optional<std::uint64_t> ticks;
    if (lidar_info_->encoderTicks(ticks) && ticks) info->set_encoder_ticks(static_cast<std::uint32_t>(*ticks));
    std::vector<float> angles;
    // mutable_calibration() creates the submessage, so it is called only when there are values to
    // store.
    if (lidar_info_->calibration(angles) && !angles.empty()) {
      auto* lasers = info->mutable_calibration()->mutable_lasers();
      for (std::size_t i = 0; i < angles.size(); ++i) {
        auto* laser = lasers->add_laser();
        laser->set_id(static_cast<std::uint32_t>(i));
        laser->set_value(angles[i]);
      }
      lasers->set_number(static_cast<std::uint32_t>(angles.size()));
    }
    std::optional<EncoderParameters> params;
    if (lidar_info_->encoderParameters(params) && params) {
      auto* encoder = info->mutable_calibration()->mutable_encoder();
      encoder->set_amplitude(static_cast<float>(params->amplitude));
      encoder->set_phase(static_cast<float>(params->phase));
    }
    const auto properties = lidar_info_->properties_to_publish();
    if (!properties.empty()) {
      // A real JSON writer: keys and values are escaped.
      boost::property_tree::ptree tree;
      // push_back() keeps a key such as "a.b" whole, where put() would split it at the dot into
      // nested nodes.
      for (const auto& [k, v] : properties) tree.push_back({k, boost::property_tree::ptree(v)});
      std::ostringstream json;
      boost::property_tree::write_json(json, tree, false);
      std::string text = json.str();
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      logger_.info() << "Sensor properties to persist: " << text;
      info->set_properties(text);
    } else {
      logger_.info() << "Sensor properties map empty!";
    }
  }
  header.set_source(source_);
  header.set_timestamp(time / 1000);
  // Fixed for the whole part, so a setCompression() call midway cannot make the header, the
  // composer and the index offsets disagree.
  part_compression_ = compression_type_;
  if (part_compression_ == GZIP_COMPRESSION) {
    composer_ = std::make_unique<GzipComposer>(file_stream_, compression_level_);
    header.set_compression(solvane::io::RawDataHeader::GZIP);
  } else {
    composer_ = std::make_unique<UncompressedComposer>(file_stream_);
    header.set_compression(solvane::io::RawDataHeader::UNCOMPRESSED);
  }
  if (sensor_type_ != 0) header.set_sensor_type(sensor_type_);

  // Measured after the last setter, since the serialization below uses the sizes cached here.
  const std::size_t size = header.ByteSizeLong();
  std::string block(pio::CodedOutputStream::VarintSize32(VREC_DATA_MAGIC) +
                        pio::CodedOutputStream::VarintSize32(static_cast<std::uint32_t>(size)) + size,
                    '\0');
  auto* p = reinterpret_cast<std::uint8_t*>(block.data());
  p = pio::CodedOutputStream::WriteVarint32ToArray(VREC_DATA_MAGIC, p);
  p = pio::CodedOutputStream::WriteVarint32ToArray(static_cast<std::uint32_t>(size), p);
  header.SerializeWithCachedSizesToArray(p);
  // The header bypasses the composer and stays uncompressed in gzip parts too. It comes first in
  // the file because the new composer holds no records yet.
  file_stream_->write(block.data(), static_cast<std::streamsize>(block.size()));
  if (!file_stream_->good()) return false;
  header_size_ = block.size();
  current_file_size_ += block.size();
  total_file_size_ += block.size();
  return true;
}

bool LogFileWriter::writeDelimited(const solvane::io::RawDataPacket& packet) {
  if (!composer_) return false;
  const std::uint64_t n = composer_->writeDelimited(packet);
  if (n == 0) return false;
  // The offset is taken before the sizes grow. With a 100-byte header and a first record of 212
  // bytes, an uncompressed part gets offsets 100 and 312; a gzip part gets 0 and 212, counted in
  // uncompressed bytes after the header.
  const std::uint64_t offset =
      part_compression_ == NO_COMPRESSION ? current_file_size_.load() : current_file_size_ - header_size_;
  // Packets stamped with the same microsecond share a key, and the later record's offset remains.
  timestamp_offset_map_[packet.timestamp() * 1000] = VrecOffset{0, offset};
  current_file_size_ += n;
  total_file_size_ += n;
  return true;
}

std::string LogFileWriter::writeFailure(int error) const {
  return "cannot write records to " + (file_names_.empty() ? std::string("(no part)") : file_names_.back()) +
         reasonText(error);
}

// The text is stored before failed_ is set, so whoever sees hasFailed() finds the reason. The
// exchange lets the stop signal go out only if logging was still on.
void LogFileWriter::fail(const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(error_mutex_);
    last_error_ = text;
  }
  logger_.error() << "LogFileWriter: Error writing protobuf message to file: " << text;
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    failed_ = true;
    running_ = false;
    has_inflight_ = false;
  }
  const bool wasLogging = logging_.exchange(false);
  queue_cv_.notify_all();
  if (wasLogging) stop_logging_signal_();
}

void LogFileWriter::run() {
  try {
    std::unique_ptr<solvane::io::RawDataPacket> packet;
    while (true) {
      {
        std::unique_lock<std::mutex> lock(queue_mutex_);
        has_inflight_ = false;  // the previous packet is written
        if (packet) {
          if (spare_.size() < kMaxSpare) spare_.push_back(std::move(packet));
          packet.reset();
        }
        // Both flags must be off: a stop during a recording first drains the queue through the
        // branches below.
        if (!running_ && !logging_) break;
        // A stop without extra time ends as soon as everything up to it is written.
        auto drainedStop = [this] {
          return logging_ && packets_.empty() && stop_time_ != ~0ull && last_timestamp_ >= stop_time_;
        };
        waiting_ = true;
        queue_cv_.wait(lock, [&] { return (logging_ && !packets_.empty()) || !running_ || drainedStop(); });
        waiting_ = false;
        if (!running_ && !logging_) break;
        // Cutting to microseconds only lowers a packet's time, so the last packet before a stop
        // still passes.
        if (!packets_.empty() && packets_.front()->timestamp() * 1000 <= stop_time_) {
          packet = std::move(packets_.front());
          packets_.pop_front();
          has_inflight_ = true;
          inflight_timestamp_ = packet->timestamp();
        } else {
          // End of the recording: the queue ran empty after a stop, or its oldest packet lies past the stop time.
          logging_ = false;
          stop_time_ = 0;
          // A recording ended by stop() sends no stop signal. The lock is released before
          // signalling so that a callback can call back into the writer.
          const bool notify = running_;
          lock.unlock();
          if (notify) stop_logging_signal_();
          continue;
        }
      }
      // Roll-over and writing happen without the queue lock: log() never waits for the disk.
      std::int32_t part = -1;
      std::uint64_t partTime = 0;
      {
        std::lock_guard<std::mutex> lock(rollover_mutex_);
        // Without a schedule, part 0 starts at the first packet's time.
        if (file_names_.empty() && rollovers_.empty()) setNextRollover_private(0, packet->timestamp() * 1000);
        // Without an open part the first scheduled part is opened even for a packet stamped a little
        // before its time, so no packet is lost for want of a file.
        if (!rollovers_.empty() && (file_names_.empty() || rollovers_.front().time / 1000 <= packet->timestamp())) {
          part = rollovers_.front().part;
          partTime = rollovers_.front().time;
          rollovers_.pop_front();
          // Skips parts that would stay empty: with part 1 due at 10 s, part 2 at 20 s and a
          // packet at 25 s, part 2 is opened directly.
          while (!rollovers_.empty() && rollovers_.front().time / 1000 <= packet->timestamp()) {
            part = rollovers_.front().part;
            partTime = rollovers_.front().time;
            rollovers_.pop_front();
          }
        }
      }
      // Runs after rollover_mutex_ is released, so setNextRollover() does not wait for the disk.
      if (part >= 0) rolloverFile(part, partTime);
      if (failed_) break;
      if (!writeDelimited(*packet)) {
        fail(writeFailure(errno));
        break;
      }
    }
  } catch (const std::exception& e) {
    fail(e.what());
  } catch (...) {
    fail("unknown error");
  }
  try {
    // Closes the last part however the loop ended. It has its own try block because an exception
    // leaving the thread function would terminate the process.
    finishPart();
  } catch (const std::exception& e) {
    logger_.error() << e.what();
  }
}

}  // namespace data_recorder
}  // namespace solvane
