#include "data_recorder/log_file_reader.h"

#include <algorithm>
#include <climits>
#include <iostream>
#include <set>
#include <sstream>
#include <stdexcept>

#include <boost/filesystem.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl.h>
#include <zlib.h>

#include "platform/settings_manager/json_reader.h"

namespace solvane {
namespace data_recorder {

namespace pio = google::protobuf::io;
namespace fs = boost::filesystem;

std::atomic<bool> LogFileReader::loading_cancelled_{false};
std::atomic<std::uint64_t> LogFileReader::cancel_generation_{0};

namespace {
constexpr int kReadBlock = 1 << 16;
constexpr std::uint32_t kMaxRecordSize = 1u << 30;

// The most records a record stream of that many bytes can hold: a record takes at least its length and the
// three required fields of a packet (a tag and a byte each).
std::uint64_t mostRecords(std::int64_t streamBytes) {
  constexpr std::uint64_t kLeastRecordBytes = 7;
  return static_cast<std::uint64_t>(std::max<std::int64_t>(streamBytes, 0)) / kLeastRecordBytes;
}

int partNumber(const std::string& path) {
  const auto dot = path.find_last_of(DOT_STRING);
  if (path.empty() || dot == std::string::npos) throw std::runtime_error("vrec extension not found");
  return std::stoi(path.substr(dot + VREC_EXTENSION_PREFIX.size()));  // the dot and the letter after it
}
}  // namespace

// ---------------------------------------------------------------- part stream

PartInputStream::PartInputStream(std::istream* in, int blockSize) : in_(in), buffer_(static_cast<std::size_t>(blockSize)) {}

bool PartInputStream::Next(const void** data, int* size) {
  if (available_ == 0) {
    if (failed_ || !in_->good()) return false;
    in_->read(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    const auto got = static_cast<std::size_t>(in_->gcount());
    if (got == 0) {
      failed_ = true;
      return false;
    }
    start_ = 0;
    available_ = got;
    position_ += static_cast<std::int64_t>(got);
  }
  *data = buffer_.data() + start_;
  *size = static_cast<int>(available_);
  start_ += available_;
  available_ = 0;
  return true;
}

void PartInputStream::BackUp(int count) {
  start_ -= static_cast<std::size_t>(count);
  available_ += static_cast<std::size_t>(count);
}

bool PartInputStream::Skip(int count) {
  if (count < 0) return false;
  if (static_cast<std::size_t>(count) <= available_) {
    start_ += static_cast<std::size_t>(count);
    available_ -= static_cast<std::size_t>(count);
    return true;
  }
  const std::int64_t target = ByteCount() + count;
  available_ = 0;
  in_->clear();
  in_->seekg(target);
  if (!in_->good()) {
    failed_ = true;
    return false;
  }
  position_ = target;
  return true;
}

// ---------------------------------------------------------------- parsers

bool IParser::exhausted() {
  const void* data = nullptr;
  int size = 0;
  while (stream_->Next(&data, &size)) {
    if (size > 0) {
      stream_->BackUp(size);
      return false;
    }
  }
  return true;
}

bool IParser::readRecord(solvane::io::RawDataPacket* packet, bool streamFailed) {
  record_offset_ = stream_->ByteCount();
  if (exhausted()) {
    stop_ = streamFailed ? Stop::Broken : Stop::End;
    return false;
  }
  std::uint32_t size = 0;
  int prefix = 0;
  bool parsed = false;
  {
    // Hands its read-ahead back to stream_ when it goes.
    pio::CodedInputStream coded(stream_.get());
    if (!coded.ReadVarint32(&size) || size > kMaxRecordSize) {
      stop_ = Stop::Broken;
      return false;
    }
    prefix = coded.CurrentPosition();
    const auto limit = coded.PushLimit(static_cast<int>(size));
    // Partial, then checked: a record without its required fields is damaged, not a protobuf log line.
    parsed = packet->MergePartialFromCodedStream(&coded) && coded.ConsumedEntireMessage() &&
             coded.BytesUntilLimit() == 0 && packet->IsInitialized();
    coded.PopLimit(limit);
  }
  if (parsed) return true;
  stop_ = Stop::Damaged;
  resume_offset_ = record_offset_ + prefix + static_cast<std::int64_t>(size);
  return false;
}

UncompressedParser::UncompressedParser(std::shared_ptr<PartInputStream> in) { stream_ = std::move(in); }

bool UncompressedParser::readDelimited(solvane::io::RawDataPacket* packet) { return readRecord(packet, false); }

// Inflates gzip or zlib members one after another; knows whether its input ended inside a member.
class InflateInputStream : public pio::ZeroCopyInputStream {
 public:
  explicit InflateInputStream(pio::ZeroCopyInputStream* in) : in_(in), out_(kReadBlock) {
    failed_ = inflateInit2(&zs_, 15 + 32) != Z_OK;
  }
  ~InflateInputStream() override { inflateEnd(&zs_); }
  InflateInputStream(const InflateInputStream&) = delete;
  InflateInputStream& operator=(const InflateInputStream&) = delete;

  bool Next(const void** data, int* size) override {
    if (backed_ == 0 && !fill()) return false;
    const std::size_t n = backed_ ? backed_ : have_;
    *data = out_.data() + (have_ - n);
    *size = static_cast<int>(n);
    count_ += static_cast<std::int64_t>(n);
    backed_ = 0;
    return true;
  }
  void BackUp(int count) override {
    backed_ = static_cast<std::size_t>(count);
    count_ -= count;
  }
  bool Skip(int count) override {
    while (count > 0) {
      const void* data = nullptr;
      int size = 0;
      if (!Next(&data, &size)) return false;
      if (size > count) BackUp(size - count);
      count -= std::min(size, count);
    }
    return true;
  }
  int64_t ByteCount() const override { return count_; }
  // The input ended inside a member, or its compressed data is damaged.
  bool broken() const { return broken_; }

 private:
  bool fill() {
    have_ = 0;
    while (have_ == 0) {
      if (failed_) return false;
      if (zs_.avail_in == 0) {
        const void* data = nullptr;
        int size = 0;
        if (!in_->Next(&data, &size)) {
          broken_ = broken_ || in_member_;
          failed_ = true;
          return false;
        }
        zs_.next_in = static_cast<Bytef*>(const_cast<void*>(data));
        zs_.avail_in = static_cast<uInt>(size);
        continue;
      }
      zs_.next_out = reinterpret_cast<Bytef*>(out_.data());
      zs_.avail_out = static_cast<uInt>(out_.size());
      in_member_ = true;
      const int rc = inflate(&zs_, Z_NO_FLUSH);
      have_ = out_.size() - zs_.avail_out;
      if (rc == Z_STREAM_END) {
        in_member_ = false;
        failed_ = inflateReset(&zs_) != Z_OK;
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        broken_ = true;
        failed_ = true;
      }
    }
    return true;
  }

  pio::ZeroCopyInputStream* in_;
  z_stream zs_{};
  std::vector<char> out_;
  std::size_t have_ = 0;    // bytes of out_ inflated by the last fill
  std::size_t backed_ = 0;  // of them, handed back
  std::int64_t count_ = 0;
  bool in_member_ = false;
  bool failed_ = false;
  bool broken_ = false;
};

GzipParser::GzipParser(std::shared_ptr<PartInputStream> in) : raw_stream_(std::move(in)) {
  auto inflate = std::make_shared<InflateInputStream>(raw_stream_.get());
  inflate_ = inflate.get();
  stream_ = std::move(inflate);
}

GzipParser::~GzipParser() {
  stream_.reset();
  raw_stream_.reset();
}

bool GzipParser::streamBroken() const { return inflate_->broken(); }

bool GzipParser::readDelimited(solvane::io::RawDataPacket* packet) {
  if (readRecord(packet, false)) return true;
  // Damaged compressed data, or a part cut inside a member, ends the record stream there.
  if (inflate_->broken()) stop_ = Stop::Broken;
  return false;
}

// ---------------------------------------------------------------- reader

LogFileReader::LogFileReader(const std::string& path, unsigned int packetsAhead)
    : packets_ahead_(packetsAhead == 0 ? 1 : packetsAhead), replay_files_{path} {
  storeRootPath();
}

LogFileReader::LogFileReader(const std::vector<std::string>& paths, unsigned int packetsAhead)
    : packets_ahead_(packetsAhead == 0 ? 1 : packetsAhead), replay_files_(paths) {
  if (replay_files_.size() >= 2) {
    std::vector<std::pair<int, std::string>> numbered;
    numbered.reserve(replay_files_.size());
    for (const auto& p : replay_files_) numbered.emplace_back(partNumber(p), p);
    std::sort(numbered.begin(), numbered.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < numbered.size(); ++i) replay_files_[i] = numbered[i].second;
  }
  storeRootPath();
}

LogFileReader::~LogFileReader() {
  packets_.clear();
  parser_.reset();
  input_stream_.reset();
  if (file_stream_.is_open()) file_stream_.close();
  properties_read_signal_.disconnectAll();
}

bool LogFileReader::storeRootPath() {
  if (replay_files_.empty()) return false;
  std::set<std::string> parents;
  for (const auto& p : replay_files_) parents.insert(fs::path(p).parent_path().string());
  if (parents.size() == 1) {
    root_path_ = *parents.begin();
    return true;
  }
  logger_.error() << "Not all vrecs were in same directory. Failed to save vrec root path";
  return false;
}

bool LogFileReader::loadReplayFile(int index) {
  if (index < 0) throw std::runtime_error("Can't open vrec file with index < 0");
  current_file_index_ = index;
  // The previous part's parser reads a stream that is about to go away.
  parser_.reset();
  if (file_stream_.is_open()) file_stream_.close();
  file_stream_.clear();
  input_stream_ = std::make_shared<PartInputStream>(&file_stream_, kReadBlock);
  if (static_cast<std::size_t>(index) >= replay_files_.size()) return false;
  const std::string& path = replay_files_[static_cast<std::size_t>(index)];
  if (part_sizes_.size() != replay_files_.size()) {
    part_sizes_.clear();
    for (const auto& part : replay_files_) {
      boost::system::error_code ec;
      const auto size = fs::file_size(part, ec);
      part_sizes_.push_back(ec ? 0 : static_cast<std::int64_t>(size));
    }
  }
  finished_part_bytes_ = 0;
  for (int i = 0; i < index; ++i) finished_part_bytes_ += part_sizes_[static_cast<std::size_t>(i)];
  series_bytes_ = finished_part_bytes_;
  file_stream_.open(path, std::ios::in | std::ios::binary);
  if (!file_stream_.is_open()) throw std::runtime_error("Failed to open " + path);
  file_stream_.clear();
  // A part without a readable header keeps the header of the last one read.
  auto header = readHeader();
  if (header.source().empty()) return false;
  header_ = std::move(header);
  return true;
}

bool LogFileReader::loadNextReplayFile() {
  // A part whose header cannot be read is stepped over: the parts after it are read on.
  while (!loadReplayFile(current_file_index_ + 1)) {
    if (static_cast<std::size_t>(current_file_index_) >= replay_files_.size()) return false;
    const std::string& path = replay_files_[static_cast<std::size_t>(current_file_index_)];
    bool first = false;
    {
      std::lock_guard<std::mutex> lock(damaged_mutex_);
      first = unreadable_parts_.insert(path).second;
    }
    if (first) logger_.error() << "The header of " << path << " cannot be read; the part is left out";
  }
  return true;
}

solvane::io::RawDataHeader LogFileReader::readHeader() {
  solvane::io::RawDataHeader header;
  {
    pio::CodedInputStream coded(input_stream_.get());
    std::uint32_t magic = 0;
    if (!coded.ReadVarint32(&magic)) return {};
    if (magic != VREC_DATA_MAGIC) {
      std::cout << "Header does not match magic number. Can't process file" << std::endl;
      return {};
    }
    std::uint32_t size = 0;
    if (!coded.ReadVarint32(&size) || size > kMaxRecordSize) return {};
    const auto limit = coded.PushLimit(static_cast<int>(size));
    if (!header.MergeFromCodedStream(&coded) || !coded.ConsumedEntireMessage() || coded.BytesUntilLimit() != 0) {
      return {};
    }
    coded.PopLimit(limit);
  }
  source_ = header.source();
  if (header.has_lidarinfo()) {
    const auto& info = header.lidarinfo();
    if (info.has_hardware_id()) hardware_id_ = info.hardware_id();
    if (info.has_properties()) {
      LOG_DEBUG(logger_) << "Sensor properties recorded for '" << source_ << "' " << info.properties();
      try {
        boost::property_tree::ptree tree;
        solvane::readJsonText(info.properties(), tree);
        std::map<std::string, std::string> properties;
        for (const auto& [name, value] : tree) properties[name] = value.empty() ? value.data() : std::string();
        properties_read_signal_(source_, properties);
      } catch (const std::exception& e) {
        logger_.warn() << "Cannot parse recorded sensor properties " << e.what();
      } catch (...) {
        logger_.warn() << "Cannot parse recorded sensor properties";
      }
    }
  }
  if (header.compression() == solvane::io::RawDataHeader::GZIP) {
    compression_type_ = GZIP_COMPRESSION;
    parser_ = std::make_unique<GzipParser>(input_stream_);
  } else {
    compression_type_ = NO_COMPRESSION;
    parser_ = std::make_unique<UncompressedParser>(input_stream_);
  }
  return header;
}

bool LogFileReader::readDelimited(solvane::io::RawDataPacket* packet, std::int64_t* offset) {
  if (!parser_) {
    std::cerr << "readDelimited: No parser to read data" << std::endl;
    return false;
  }
  bool skipped = false;
  std::int64_t damageAt = 0;
  while (true) {
    if (offset) *offset = parser_->stream_->ByteCount();
    if (parser_->readDelimited(packet)) {
      packet->set_timestamp(packet->timestamp() * 1000);
      return true;
    }
    if (parser_->stop() == IParser::Stop::End) return false;
    packet->Clear();
    // A record right after a skipped one that fails too means the length was damaged, not the record: the
    // damage began at the skipped one, and only the index can tell where the next record starts.
    if (!skipped) {
      damageAt = parser_->recordOffset();
      noteDamaged(damageAt);
    }
    // A length that reaches past the part's end is damaged too.
    const bool pastEnd = compression_type_ == NO_COMPRESSION &&
                         parser_->resumeOffset() > part_sizes_[static_cast<std::size_t>(current_file_index_)];
    bool lengthLost = skipped || pastEnd || parser_->stop() == IParser::Stop::Broken;
    if (!lengthLost) {
      // The record's length looks intact: go on after it.
      std::int64_t rest = parser_->resumeOffset() - parser_->stream_->ByteCount();
      while (rest > 0 && !lengthLost) {
        const int step = static_cast<int>(std::min<std::int64_t>(rest, INT_MAX));
        lengthLost = !parser_->stream_->Skip(step);
        rest -= step;
      }
      skipped = true;
      if (!lengthLost) continue;
    }
    std::int64_t at = 0;
    if (!resumeAfterDamage(damageAt, packet, &at)) return false;
    if (offset) *offset = at;
    return true;
  }
}

const std::vector<std::pair<std::int64_t, std::uint64_t>>& LogFileReader::entriesByOffset() {
  if (entries_part_ != current_file_index_) {
    entries_by_offset_.clear();
    const auto part = static_cast<std::uint32_t>(current_file_index_);
    for (const auto& [t, where] : timestamp_offset_map_)
      if (where.fileIndex == part) entries_by_offset_.emplace_back(static_cast<std::int64_t>(where.offset), t);
    std::sort(entries_by_offset_.begin(), entries_by_offset_.end());
    entries_part_ = current_file_index_;
  }
  return entries_by_offset_;
}

bool LogFileReader::resumeAfterDamage(std::int64_t damageAt, solvane::io::RawDataPacket* packet, std::int64_t* at) {
  const std::string path = replay_files_[static_cast<std::size_t>(current_file_index_)];
  // A gzip part's stream cannot be followed past damaged compressed data.
  for (bool rebuilt = false; compression_type_ == NO_COMPRESSION;) {
    bool lies = false;
    std::int64_t lie = 0;
    // Nothing below changes the entries before the loop ends.
    const auto& entries = entriesByOffset();
    for (auto it = std::upper_bound(entries.begin(), entries.end(), std::pair<std::int64_t, std::uint64_t>(damageAt, UINT64_MAX));
         it != entries.end() && !lies; ++it) {
      if (!seekOpenPart(it->first)) break;
      switch (readIndexedRecord(it->second, packet)) {
        case Indexed::Match:
          *at = it->first;
          LOG_DEBUG(logger_) << "Reading of " << path << " goes on at the indexed record at offset " << it->first;
          return true;
        case Indexed::Unreadable:
          noteDamaged(it->first);
          break;
        case Indexed::OtherTime:
          // The index's fault, not the part's: rebuilt once, and passed over by the rebuild's own read.
          lies = !rebuilding_ && !rebuilt;
          lie = it->first;
          break;
      }
      packet->Clear();
    }
    if (!lies) break;
    rebuildIndexOfOpenPart(lie);
    rebuilt = true;
  }
  if (index_pending_) return false;
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(damaged_mutex_);
    first = lost_rest_.emplace(path, damageAt).second;
  }
  if (first) logger_.error() << "The rest of " << path << " from offset " << damageAt << " cannot be read";
  return false;
}

bool LogFileReader::seekOpenPart(std::int64_t offset) {
  if (!parser_) return false;
  if (offset < parser_->stream_->ByteCount() && (!loadReplayFile(current_file_index_) || !parser_)) return false;
  std::int64_t rest = offset - parser_->stream_->ByteCount();
  while (rest > 0) {
    const int step = static_cast<int>(std::min<std::int64_t>(rest, INT_MAX));
    if (!parser_->stream_->Skip(step)) return false;
    rest -= step;
  }
  return true;
}

LogFileReader::Indexed LogFileReader::readIndexedRecord(std::uint64_t time, solvane::io::RawDataPacket* packet) {
  if (!parser_ || !parser_->readDelimited(packet)) return Indexed::Unreadable;
  if (packet->timestamp() * 1000 != time) return Indexed::OtherTime;
  packet->set_timestamp(time);
  return Indexed::Match;
}

std::int64_t LogFileReader::reachOf(const TimestampOffsetMap& entries, std::uint32_t part, std::int64_t streamBytes) {
  std::int64_t reach = -1;
  for (const auto& [t, where] : entries) {
    const auto at = static_cast<std::int64_t>(where.offset);
    if (where.fileIndex == part && at < streamBytes) reach = std::max(reach, at);
  }
  return reach;
}

void LogFileReader::rebuildIndexOfOpenPart(std::int64_t offset) {
  const auto part = static_cast<std::uint32_t>(current_file_index_);
  const std::string& index = index_files_[part];
  logger_.warn() << "Index file '" << index << "' names a record at offset " << offset << " of "
                 << replay_files_[part] << " where there is none; it is rebuilt from the part, no record is lost";
  bool broken = false;
  const std::int64_t streamBytes =
      compression_type_ == GZIP_COMPRESSION ? recordStreamBytes(&broken) : part_sizes_[part];
  boost::system::error_code ec;
  const std::int64_t reach = broken && fs::exists(index, ec) ? kKeepIndex
                                                             : reachOf(timestamp_offset_map_, part, streamBytes);
  rebuilding_ = true;
  if (loadReplayFile(static_cast<int>(part))) buildAndSaveTimestampOffsetMap(false, reach);
  rebuilding_ = false;
}

void LogFileReader::noteDamaged(std::int64_t offset) {
  const std::string& part = replay_files_[static_cast<std::size_t>(current_file_index_)];
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(damaged_mutex_);
    first = damaged_[part].insert(offset).second;
  }
  if (first) logger_.error() << "Damaged record at offset " << offset << " of " << part;
}

std::map<std::string, std::uint64_t> LogFileReader::damagedRecords() const {
  std::lock_guard<std::mutex> lock(damaged_mutex_);
  return skippedRecords();
}

std::map<std::string, std::uint64_t> LogFileReader::skippedRecords() const {
  std::map<std::string, std::uint64_t> out;
  for (const auto& [part, offsets] : damaged_) {
    const auto lost = lost_rest_.find(part);
    const std::size_t n = offsets.size() - (lost != lost_rest_.end() && offsets.count(lost->second) ? 1 : 0);
    if (n > 0) out[part] = n;
  }
  return out;
}

std::vector<std::string> LogFileReader::lostRests() const {
  std::lock_guard<std::mutex> lock(damaged_mutex_);
  std::vector<std::string> lines;
  for (const auto& [part, offset] : lost_rest_) lines.push_back(part + ": " + lostRestText(offset));
  return lines;
}

std::string LogFileReader::lostRestText(std::int64_t offset) {
  return "the rest of the part from byte " + std::to_string(offset) + " on cannot be read and is left out";
}

std::vector<std::string> LogFileReader::damageReport() const {
  std::lock_guard<std::mutex> lock(damaged_mutex_);
  std::set<std::string> parts(unreadable_parts_);
  for (const auto& [part, offsets] : damaged_) parts.insert(part);
  for (const auto& [part, offset] : lost_rest_) parts.insert(part);
  std::vector<std::string> lines;
  const auto skipped = skippedRecords();
  for (const auto& part : parts) {
    if (unreadable_parts_.count(part)) {
      lines.push_back(leftOutPartText(part));
      continue;
    }
    std::vector<std::string> what;
    const auto lost = lost_rest_.find(part);
    const auto counted = skipped.find(part);
    const std::uint64_t damaged = counted == skipped.end() ? 0 : counted->second;
    if (damaged > 0) {
      what.push_back(std::to_string(damaged) + (damaged == 1 ? " damaged record was" : " damaged records were") +
                     " skipped");
    }
    if (lost != lost_rest_.end()) what.push_back(lostRestText(lost->second));
    std::string line = part + ": ";
    for (std::size_t i = 0; i < what.size(); ++i) line += (i ? "; " : "") + what[i];
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> LogFileReader::unreadableParts() const {
  std::lock_guard<std::mutex> lock(damaged_mutex_);
  return {unreadable_parts_.begin(), unreadable_parts_.end()};
}

std::string LogFileReader::leftOutPartText(const std::string& part) {
  return part + ": the part's header cannot be read; the part is left out";
}

void LogFileReader::loadPackets() {
  while (packets_.size() < packets_ahead_) {
    if (!parser_) return;  // a part whose header cannot be read ends the series
    auto packet = std::make_unique<solvane::io::RawDataPacket>();
    if (readDelimited(packet.get())) {
      series_bytes_ = finished_part_bytes_ + input_stream_->ByteCount();
      packets_.push_back(std::move(packet));
    } else if (!loadNextReplayFile()) {
      return;
    }
  }
}

std::unique_ptr<solvane::io::RawDataPacket> LogFileReader::pop() {
  if (packets_.empty()) return nullptr;
  auto packet = std::move(packets_.front());
  packets_.pop_front();
  loadPackets();
  return packet;
}

void LogFileReader::putBack(std::vector<std::unique_ptr<solvane::io::RawDataPacket>> packets) {
  for (auto it = packets.rbegin(); it != packets.rend(); ++it)
    if (*it) packets_.push_front(std::move(*it));
}

std::uint64_t LogFileReader::peekNextTime() const {
  return packets_.empty() ? ~0ull : packets_.front()->timestamp();
}

bool LogFileReader::isOpen() const { return file_stream_.is_open(); }

void LogFileReader::reset() {
  if (file_stream_.is_open()) file_stream_.close();
  current_file_index_ = -1;
  if (!loadNextReplayFile()) throw std::runtime_error("Failed to read first vrec file");
  clearPackets();
  loadPackets();
  if (start_time_ != 0) {
    logger_.info() << "Advancing replay file to " << start_time_;
    advanceToStartTime();
  }
}

bool LogFileReader::advanceToStartTime() {
  loadPackets();
  if (packets_.empty()) return false;
  while (!packets_.empty()) {
    if (start_time_ <= packets_.front()->timestamp()) return true;
    packets_.pop_front();
    loadPackets();
  }
  return false;
}

void LogFileReader::cancelFileLoading() {
  loading_cancelled_ = true;
  ++cancel_generation_;
}

bool LogFileReader::isFileLoadingCancelled() { return loading_cancelled_; }

bool LogFileReader::loadingCancelled() const {
  return (cancel_flag_ && cancel_flag_->load()) || cancel_generation_.load() != load_generation_;
}

void LogFileReader::init(bool indexed) {
  loading_cancelled_ = false;
  load_generation_ = cancel_generation_.load();
  // Before the index is read, a damaged length only ends the read-ahead: the rest is not yet known lost.
  index_pending_ = indexed;
  reset();
  index_pending_ = false;
  if (!indexed) return;
  index_files_.clear();
  for (const auto& p : replay_files_) index_files_.push_back(IndexFileWriter::vrecPathToIndexPath(p));
  createTimestampOffsetMap();
  reset();
}

void LogFileReader::createTimestampOffsetMap() {
  timestamp_offset_map_.clear();
  entries_part_ = -1;
  // Start from the first part with no record consumed (reset() has read ahead).
  clearPackets();
  current_file_index_ = -1;
  if (!loadNextReplayFile()) return;
  while (true) {
    const auto i = static_cast<std::size_t>(current_file_index_);
    const std::string& indexPath = index_files_[i];
    boost::system::error_code ec;
    bool loaded = false;
    std::int64_t replacedReach = -1;
    if (fs::is_regular_file(indexPath, ec)) {
      TimestampOffsetMap part;
      // One entry per record at most: the part's own record bytes bound the entries read.
      bool broken = false;
      const std::int64_t streamBytes =
          compression_type_ == GZIP_COMPRESSION ? recordStreamBytes(&broken) : part_sizes_[i];
      // Read again, a broken stream reaches only its damage: the file beside it stays as it is.
      if (broken) replacedReach = kKeepIndex;
      loaded = index_file_reader_.readIndices(indexPath, part, static_cast<std::uint32_t>(i), mostRecords(streamBytes));
      if (loaded && !indexAgreesWithPart(part)) {
        logger_.warn() << "Index file '" << indexPath << "' does not match its part " << replay_files_[i]
                       << ". Rebuilding it.";
        loaded = false;
        if (!broken) replacedReach = reachOf(part, static_cast<std::uint32_t>(i), streamBytes);
      }
      // Read or not, its entries lead the part's read past damaged lengths where they name a record of their time.
      for (const auto& [time, where] : part) timestamp_offset_map_[time] = where;
      entries_part_ = -1;
    }
    if (!loaded) {
      logger_.info() << "Index file '" << indexPath << "' does not exist or could not be loaded. Creating new file.";
      rebuilding_ = true;
      buildAndSaveTimestampOffsetMap(true, replacedReach);
      rebuilding_ = false;
    }
    if (!loadNextReplayFile()) break;
  }
}

std::int64_t LogFileReader::recordStreamBytes(bool* broken) {
  const int i = current_file_index_;
  if (broken) *broken = false;
  if (!parser_) return 0;
  while (parser_->stream_->Skip(INT_MAX)) {
  }
  const std::int64_t bytes = parser_->stream_->ByteCount();
  if (broken) *broken = parser_->streamBroken();
  loadReplayFile(i);
  return bytes;
}

bool LogFileReader::indexAgreesWithPart(const TimestampOffsetMap& part) {
  const int i = current_file_index_;
  if (part.empty()) {
    loadReplayFile(i);
    return false;
  }
  bool agrees = true;
  const std::int64_t size = part_sizes_[static_cast<std::size_t>(i)];
  if (agrees && compression_type_ == NO_COMPRESSION) {
    for (const auto& [time, where] : part) {
      if (static_cast<std::int64_t>(where.offset) >= size) {
        agrees = false;
        break;
      }
    }
  }
  // The earliest and the latest record: the series' time span and the seeks rest on them. An entry between
  // them that lies is found when reading comes by it. A record that does not read at a record boundary (the
  // part's first record, or the end of the record its previous entry names) is damage, reported when
  // reading comes by it; a readable record of another time, or no boundary, shows a lie.
  const std::int64_t firstRecord = parser_ ? parser_->stream_->ByteCount() : 0;
  const auto boundary = [&](TimestampOffsetMap::const_iterator it) {
    const auto at = static_cast<std::int64_t>(it->second.offset);
    if (it == part.begin()) return at == firstRecord;
    const auto before = std::prev(it);
    solvane::io::RawDataPacket packet;
    return seekOpenPart(static_cast<std::int64_t>(before->second.offset)) &&
           readIndexedRecord(before->first, &packet) == Indexed::Match && parser_->stream_->ByteCount() == at;
  };
  for (const auto it : {part.begin(), std::prev(part.end())}) {
    if (!agrees) break;
    solvane::io::RawDataPacket packet;
    if (!seekOpenPart(static_cast<std::int64_t>(it->second.offset))) {
      agrees = false;
      break;
    }
    const Indexed read = readIndexedRecord(it->first, &packet);
    agrees = read == Indexed::Match || (read == Indexed::Unreadable && boundary(it));
  }
  // Back to the part's first record, for a rebuild and for the walk on.
  return loadReplayFile(i) && agrees;
}

void LogFileReader::buildAndSaveTimestampOffsetMap(bool cancellable, std::int64_t replacedReach) {
  const auto i = static_cast<std::uint32_t>(current_file_index_);
  TimestampOffsetMap local;
  if (!parser_) return;
  while (true) {
    if (cancellable && loadingCancelled()) {
      timestamp_offset_map_.clear();
      entries_part_ = -1;
      return;
    }
    std::int64_t at = 0;
    solvane::io::RawDataPacket packet;
    if (!readDelimited(&packet, &at)) break;
    local[packet.timestamp()] = VrecOffset{0, static_cast<std::uint64_t>(at)};
  }
  for (auto it = timestamp_offset_map_.begin(); it != timestamp_offset_map_.end();)
    it = it->second.fileIndex == i ? timestamp_offset_map_.erase(it) : std::next(it);
  for (const auto& [t, where] : local) timestamp_offset_map_[t] = VrecOffset{i, where.offset};
  entries_part_ = -1;
  if (local.empty() || !save_index_) return;
  std::int64_t furthest = -1;
  for (const auto& [t, where] : local) furthest = std::max(furthest, static_cast<std::int64_t>(where.offset));
  if (replacedReach == kKeepIndex) {
    logger_.warn() << "Index file '" << index_files_[i] << "' is kept: the compressed data of " << replay_files_[i]
                   << " is damaged; read again, it would end at offset " << furthest;
    return;
  }
  if (furthest < replacedReach) {
    logger_.warn() << "Index file '" << index_files_[i] << "' is kept: read again from " << replay_files_[i]
                   << " it reaches only to offset " << furthest << ", the file to " << replacedReach;
    return;
  }
  try {
    IndexFileWriter({replay_files_[i]}, local, compression_type_).writeIndices();
  } catch (const std::exception& e) {
    logger_.error() << e.what();
  }
}

void LogFileReader::setTime(unsigned long t) {
  if (timestamp_offset_map_.empty()) throw std::runtime_error("vrec file not indexed. Cannot call setTime()");
  // Once more after a rebuild of an index shown to lie on the way.
  for (bool rebuilt = false;; rebuilt = true) {
    const auto it = timestamp_offset_map_.lower_bound(t);
    clearPackets();
    if (it == timestamp_offset_map_.end()) {
      // Past the series' last indexed packet: nothing is left to read.
      LOG_DEBUG(logger_) << "[setTime] " << t << " is after the last indexed time "
                         << timestamp_offset_map_.rbegin()->first << "; the reader is at its end";
      loadReplayFile(static_cast<int>(replay_files_.size()));
      return;
    }
    std::int64_t lie = -1;
    auto packet = readOnTo(t, it, rebuilt ? nullptr : &lie);
    if (lie >= 0) {
      rebuildIndexOfOpenPart(lie);
      continue;
    }
    if (packet) {
      series_bytes_ = finished_part_bytes_ + input_stream_->ByteCount();
      packets_.push_back(std::move(packet));
    }
    break;
  }
  loadPackets();
}

std::unique_ptr<solvane::io::RawDataPacket> LogFileReader::readOnTo(std::uint64_t t,
                                                                    TimestampOffsetMap::const_iterator at,
                                                                    std::int64_t* lie) {
  // From the indexed record before t when it reads as indexed, else from the first record of its part.
  auto from = at;
  const bool before = from != timestamp_offset_map_.begin();
  if (before) --from;
  loadReplayFile(static_cast<int>(from->second.fileIndex));
  if (!parser_) return nullptr;
  if (before) {
    solvane::io::RawDataPacket packet;
    if (!seekOpenPart(static_cast<std::int64_t>(from->second.offset)) ||
        readIndexedRecord(from->first, &packet) != Indexed::Match) {
      loadReplayFile(static_cast<int>(from->second.fileIndex));
      if (!parser_) return nullptr;
    }
  }
  while (true) {
    auto packet = std::make_unique<solvane::io::RawDataPacket>();
    std::int64_t offset = 0;
    if (!readDelimited(packet.get(), &offset)) {
      if (!loadNextReplayFile()) return nullptr;
      continue;
    }
    if (lie) {
      // An entry naming this record with another time, or one inside it, lies.
      const auto& entries = entriesByOffset();
      const std::int64_t end = parser_->stream_->ByteCount();
      const auto next = std::lower_bound(entries.begin(), entries.end(), std::make_pair(offset, std::uint64_t{0}));
      if (next != entries.end() && next->first == offset && next->second != packet->timestamp()) *lie = offset;
      const auto inside = std::upper_bound(entries.begin(), entries.end(), std::pair<std::int64_t, std::uint64_t>(offset, UINT64_MAX));
      if (inside != entries.end() && inside->first < end) *lie = inside->first;
      if (*lie >= 0) return nullptr;
    }
    // Records of one time share an entry naming the last of them: a seek lands on that one.
    const bool beforeEntry = current_file_index_ < static_cast<int>(at->second.fileIndex) ||
                             (current_file_index_ == static_cast<int>(at->second.fileIndex) &&
                              offset < static_cast<std::int64_t>(at->second.offset));
    if (packet->timestamp() >= t && !(beforeEntry && packet->timestamp() == at->first)) return packet;
  }
}

std::uint64_t LogFileReader::getLastTimestamp() const {
  if (timestamp_offset_map_.empty()) {
    throw std::runtime_error("vrec file not indexed. Cannot return last timestamp");
  }
  return timestamp_offset_map_.rbegin()->first;
}

std::int64_t LogFileReader::replayFileByteCount() const { return input_stream_ ? input_stream_->ByteCount() : 0; }

flux::Connection LogFileReader::connectPropertiesRead(const PropertiesCallback& callback) {
  return properties_read_signal_.connect(callback);
}

}  // namespace data_recorder
}  // namespace solvane
