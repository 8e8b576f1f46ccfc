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

#include "platform/settings_manager/json_reader.h"

namespace solvane {
namespace data_recorder {

namespace pio = google::protobuf::io;
namespace fs = boost::filesystem;

std::atomic<bool> LogFileReader::loading_cancelled_{false};
std::atomic<std::uint64_t> LogFileReader::cancel_generation_{0};

namespace {

int partNumber(const std::string& path) {
  const auto dot = path.find_last_of(DOT_STRING);
  if (path.empty() || dot == std::string::npos) throw std::runtime_error("vrec extension not found");
  return std::stoi(path.substr(dot + VREC_EXTENSION_PREFIX.size()));  // the dot and the letter after it
}
}  // namespace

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
  input_stream_ = std::make_shared<PartInputStream>(&file_stream_, kPartReadBlock);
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
  {
    // The part may have grown since (a copy or sync still arriving): its records reach as far as it does now.
    boost::system::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (!ec) part_sizes_[static_cast<std::size_t>(index)] = static_cast<std::int64_t>(size);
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
    if (report_.leftOut(path)) logger_.error() << "The header of " << path << " cannot be read; the part is left out";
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
    if (!coded.ReadVarint32(&size) || size > kMaxRecordBytes) return {};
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
    parser_ = std::make_unique<GzipParser>(input_stream_, member_searches_.of(current_file_index_, replay_files_.size()),
                                           member_bytes_);
  } else {
    compression_type_ = NO_COMPRESSION;
    parser_ = std::make_unique<UncompressedParser>(input_stream_);
  }
  parser_->setRecordLimit(partRecordLimit());
  return header;
}

bool LogFileReader::readDelimited(solvane::io::RawDataPacket* packet, std::int64_t* offset, const PartIndex* guide) {
  if (!parser_) {
    std::cerr << "readDelimited: No parser to read data" << std::endl;
    return false;
  }
  bool skipped = false;
  std::int64_t damageAt = 0;
  while (true) {
    if (offset) *offset = parser_->stream_->ByteCount();
    const std::int64_t start = parser_->stream_->ByteCount();
    if (parser_->readDelimited(packet)) {
      packet->set_timestamp(packet->timestamp() * 1000);
      if (noted_) noteRead(start);
      return true;
    }
    packet->Clear();
    // The part has grown since it was opened (a copy still arriving): a record cut by the end it had then, or
    // the end itself, is read again with the part as long as it is now.
    const bool cut = parser_->stop() == IParser::Stop::End || parser_->stop() == IParser::Stop::Broken ||
                     parser_->resumeOffset() > partRecordLimit();
    if (cut && partGrew()) {
      const std::int64_t at = parser_->recordOffset();
      if (!loadReplayFile(current_file_index_) || !seek(at)) return false;
      continue;
    }
    if (parser_->stop() == IParser::Stop::End) {
      // The part ends cleanly here now: nothing from here on is lost (a gzip part once cut inside its last
      // member's trailer, after its last record).
      if (noted_) noteRead(start);
      return false;
    }
    // Damaged compressed data costs its member's record: reading goes on at the next member that inflates.
    if (parser_->stop() == IParser::Stop::Broken && parser_->resync()) {
      const std::int64_t failed = skipped ? damageAt : parser_->recordOffset();
      if (parser_->stream_->ByteCount() > failed) {
        noteDamaged(failed);
        report_.wentOnAfter(replay_files_[static_cast<std::size_t>(current_file_index_)], failed);
      }
      // Each further damaged member stepped over cost its record too.
      for (const std::int64_t lost : parser_->steppedOver())
        if (lost > failed && lost < parser_->stream_->ByteCount()) noteDamaged(lost);
      skipped = false;
      continue;
    }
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
      lengthLost = !parser_->skipTo(parser_->resumeOffset());
      skipped = true;
      if (!lengthLost) continue;
    }
    std::int64_t at = 0;
    // Held here: a rebuild elsewhere makes a new index and leaves this one whole.
    const PartIndexPtr own = guide ? nullptr : indexOf(current_file_index_);
    if (!resumeAfterDamage(damageAt, packet, &at, guide ? *guide : *own)) return false;
    if (offset) *offset = at;
    return true;
  }
}

PartIndexPtr LogFileReader::indexOf(int part) const {
  static const PartIndexPtr kNone = std::make_shared<const PartIndex>();
  if (part < 0 || static_cast<std::size_t>(part) >= part_indexes_.size() || !part_indexes_[static_cast<std::size_t>(part)])
    return kNone;
  return part_indexes_[static_cast<std::size_t>(part)];
}

bool LogFileReader::partGrew() const {
  if (current_file_index_ < 0 ||
      static_cast<std::size_t>(current_file_index_) >= part_sizes_.size())
    return false;
  boost::system::error_code ec;
  const auto size = fs::file_size(replay_files_[static_cast<std::size_t>(current_file_index_)], ec);
  return !ec && static_cast<std::int64_t>(size) > part_sizes_[static_cast<std::size_t>(current_file_index_)];
}

std::int64_t LogFileReader::partRecordLimit() const {
  if (compression_type_ != NO_COMPRESSION || current_file_index_ < 0 ||
      static_cast<std::size_t>(current_file_index_) >= part_sizes_.size())
    return INT64_MAX;
  return part_sizes_[static_cast<std::size_t>(current_file_index_)];
}

bool LogFileReader::resumeAfterDamage(std::int64_t damageAt, solvane::io::RawDataPacket* packet, std::int64_t* at,
                                      const PartIndex& guide) {
  const std::string path = replay_files_[static_cast<std::size_t>(current_file_index_)];
  // A gzip part's stream cannot be followed past damaged compressed data.
  if (compression_type_ == NO_COMPRESSION) {
    *at = readOnAtEntryAfter(*this, guide, damageAt, partRecordLimit(), packet,
                             [this](std::int64_t offset) { noteDamaged(offset); });
    if (*at >= 0) {
      LOG_DEBUG(logger_) << "Reading of " << path << " goes on at the indexed record at offset " << *at;
      return true;
    }
  }
  if (index_pending_) return false;
  noted_ = true;
  if (report_.lostRest(path, damageAt)) logger_.error() << "The rest of " << path << " from offset " << damageAt << " cannot be read";
  return false;
}

bool LogFileReader::seek(std::int64_t offset) {
  if (!parser_) return false;
  if (offset < parser_->stream_->ByteCount() && (!loadReplayFile(current_file_index_) || !parser_)) return false;
  return parser_->skipTo(offset);
}

std::int64_t LogFileReader::position() const { return parser_ ? parser_->stream_->ByteCount() : 0; }

bool LogFileReader::readAt(solvane::io::RawDataPacket* packet, std::int64_t limit) {
  if (!parser_) return false;
  const std::int64_t before = parser_->recordLimit();
  parser_->setRecordLimit(std::min(before, limit));
  const bool read = parser_->readDelimited(packet);
  parser_->setRecordLimit(before);
  if (read) packet->set_timestamp(packet->timestamp() * 1000);
  return read;
}

std::int64_t LogFileReader::streamBytes(bool* broken) {
  const int i = current_file_index_;
  if (broken) *broken = false;
  if (!parser_) return 0;
  const std::int64_t bytes = parser_->skipToEnd();
  if (broken) *broken = parser_->streamBroken() || parser_->streamDamaged();
  loadReplayFile(i);
  return bytes;
}

PartIndexRepair LogFileReader::repairOfOpenPart() {
  const auto i = static_cast<std::size_t>(current_file_index_);
  return PartIndexRepair(*this, {replay_files_[i], index_files_[i], compression_type_}, logger_, save_index_);
}

void LogFileReader::rebuildIndexOfOpenPart(std::int64_t offset) {
  const auto i = static_cast<std::size_t>(current_file_index_);
  const PartIndexPtr old = indexOf(current_file_index_);
  const PartIndexPtr rebuilt = repairOfOpenPart().rebuilt(old, offset, part_sizes_[i], may_replace_[i]);
  if (!rebuilt) return;
  part_indexes_[i] = rebuilt;
  if (i < indexed_sizes_.size()) indexed_sizes_[i] = part_sizes_[i];
  replaceInSeries(timestamp_offset_map_, part_indexes_, static_cast<std::uint32_t>(i), *old, *rebuilt);
}

void LogFileReader::noteRead(std::int64_t offset) {
  // A record once noted as damaged or as the start of a lost rest has been read after all (its part grew).
  report_.read(replay_files_[static_cast<std::size_t>(current_file_index_)], offset);
}

void LogFileReader::noteDamaged(std::int64_t offset) {
  noted_ = true;
  const std::string& part = replay_files_[static_cast<std::size_t>(current_file_index_)];
  // A long run of damage is logged by its first records; damageReport() counts them all.
  constexpr std::size_t kMostLoggedPerPart = 32;
  const std::size_t count = report_.damaged(part, offset);
  if (count == 0 || count > kMostLoggedPerPart) return;
  logger_.error() << "Damaged record at offset " << offset << " of " << part;
  if (count == kMostLoggedPerPart)
    logger_.error() << "Further damaged records of " << part << " are counted in its report, not logged one by one";
}

std::map<std::string, std::uint64_t> LogFileReader::damagedRecords() const { return report_.damagedRecords(); }

std::vector<std::string> LogFileReader::lostRests() const { return report_.lostRests(); }

std::string LogFileReader::lostRestText(std::int64_t offset) { return DamageReport::lostRestText(offset); }

std::vector<std::string> LogFileReader::damageReport() const { return report_.lines(); }

std::vector<std::string> LogFileReader::unreadableParts() const { return report_.unreadableParts(); }

std::string LogFileReader::leftOutPartText(const std::string& part) { return DamageReport::leftOutPartText(part); }

void LogFileReader::loadPackets() {
  while (packets_.size() < packets_ahead_) {
    if (!parser_) return;  // a part whose header cannot be read ends the series
    auto packet = std::make_unique<solvane::io::RawDataPacket>();
    std::int64_t at = 0;
    if (readDelimited(packet.get(), &at)) {
      series_bytes_ = finished_part_bytes_ + input_stream_->ByteCount();
      packets_.push_back(std::move(packet));
      continue;
    }
    const int part = current_file_index_;
    const std::int64_t size = part_sizes_[static_cast<std::size_t>(part)];
    if (!loadNextReplayFile()) {
      if (static_cast<std::size_t>(part) + 1 == replay_files_.size()) stopped_ = {part, at, size};
      return;
    }
  }
}

void LogFileReader::readOnGrownLastPart() {
  const Stopped stopped = stopped_;
  if (stopped.part < 0) return;
  boost::system::error_code ec;
  const auto size = fs::file_size(replay_files_[static_cast<std::size_t>(stopped.part)], ec);
  if (ec || static_cast<std::int64_t>(size) <= stopped.size) return;
  stopped_ = {};
  if (!loadReplayFile(stopped.part) || !parser_ || !seek(stopped.offset)) return;
  loadPackets();
}

std::unique_ptr<solvane::io::RawDataPacket> LogFileReader::pop() {
  // The series' last part may have grown since reading reached its end (a copy still arriving).
  if (packets_.empty()) readOnGrownLastPart();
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
  stopped_ = {};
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
  // What the look past damaged gzip members found holds for this open.
  member_searches_.clear();
  loading_cancelled_ = false;
  load_generation_ = cancel_generation_.load();
  // Before the index is read, a damaged length only ends the read-ahead: the rest is not yet known lost.
  index_pending_ = indexed;
  reset();
  index_pending_ = false;
  if (!indexed) return;
  index_files_.clear();
  for (const auto& p : replay_files_) index_files_.push_back(IndexFileWriter::vrecPathToIndexPath(p));
  for (const auto& stale : IndexFileWriter::removeStaleTemporaries(index_files_))
    logger_.info() << "Removed '" << stale << "': a temporary index file of a process that no longer runs";
  createTimestampOffsetMap();
  reset();
}

void LogFileReader::createTimestampOffsetMap() {
  timestamp_offset_map_.clear();
  part_indexes_.assign(replay_files_.size(), nullptr);
  may_replace_.assign(replay_files_.size(), true);
  // Start from the first part with no record consumed (reset() has read ahead).
  clearPackets();
  current_file_index_ = -1;
  if (!loadNextReplayFile()) return;
  while (true) {
    const auto i = static_cast<std::size_t>(current_file_index_);
    const auto loaded = repairOfOpenPart().load(index_file_reader_, static_cast<std::uint32_t>(i), part_sizes_[i],
                                                [this] { return loadingCancelled(); });
    if (!loaded.index) {
      // Cancelled: no index at all.
      part_indexes_.assign(replay_files_.size(), nullptr);
      timestamp_offset_map_.clear();
      return;
    }
    part_indexes_[i] = loaded.index;
    may_replace_[i] = loaded.mayReplace;
    if (!loadNextReplayFile()) break;
  }
  indexed_sizes_ = part_sizes_;
  timestamp_offset_map_ = seriesIndexOf(part_indexes_);
}

void LogFileReader::extendGrownParts() {
  for (std::size_t k = 0; k < part_indexes_.size() && k < indexed_sizes_.size(); ++k) {
    boost::system::error_code ec;
    const auto size = static_cast<std::int64_t>(fs::file_size(replay_files_[k], ec));
    if (ec || size <= indexed_sizes_[k]) continue;
    indexed_sizes_[k] = size;
    if (!loadReplayFile(static_cast<int>(k)) || !parser_) continue;
    // Read on from its last entry (in memory: the part may still be arriving).
    const PartIndexPtr old = indexOf(static_cast<int>(k));
    const PartIndexPtr grown = repairOfOpenPart().grown(old, size);
    if (!grown || grown->empty()) continue;
    part_indexes_[k] = grown;
    replaceInSeries(timestamp_offset_map_, part_indexes_, static_cast<std::uint32_t>(k), *old, *grown);
  }
}

void LogFileReader::setTime(unsigned long t) {
  // The part to read is chosen from the parts as they are now: one that grew since it was indexed is indexed on.
  extendGrownParts();
  if (timestamp_offset_map_.empty()) throw std::runtime_error("vrec file not indexed. Cannot call setTime()");
  // Once more after a rebuild of an index shown to lie on the way; the rebuild runs here, between reads.
  stopped_ = {};
  for (bool rebuilt = false;; rebuilt = true) {
    clearPackets();
    std::int64_t lie = -1;
    auto packet = readOnTo(t, rebuilt ? nullptr : &lie);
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

std::unique_ptr<solvane::io::RawDataPacket> LogFileReader::readOnTo(std::uint64_t t, std::int64_t* lie) {
  // The first entry in series order whose time is at or after t: the first part that has one, its first in
  // record order. Reading starts at the entry before it in its part (all entries before it name earlier times),
  // so a record that no entry names, one sharing a time with a later one, is not passed over. Past every entry,
  // from the last one.
  int part = -1;
  PartIndexPtr index;
  std::vector<PartIndex::Entry>::const_iterator first;
  for (std::size_t k = 0; k < part_indexes_.size() && part < 0; ++k) {
    const PartIndexPtr candidate = indexOf(static_cast<int>(k));
    const auto at = candidate->firstAtOrAfter(t);
    if (at == candidate->byOffset().end()) continue;
    part = static_cast<int>(k);
    index = candidate;
    first = at;
  }
  bool fromEntry = false;
  PartIndex::Entry from{0, 0};
  if (part >= 0) {
    fromEntry = first != index->byOffset().begin();
    if (fromEntry) from = *std::prev(first);
  } else {
    for (int k = static_cast<int>(part_indexes_.size()) - 1; k >= 0 && part < 0; --k) {
      const PartIndexPtr candidate = indexOf(k);
      if (candidate->empty()) continue;
      part = k;
      index = candidate;
      fromEntry = true;
      from = candidate->byOffset().back();
    }
  }
  if (part < 0) return nullptr;

  loadReplayFile(part);
  if (!parser_) return nullptr;
  if (fromEntry) {
    // The entry is trusted once its record agrees: a readable record of another time shows a lie; a damaged
    // one, or none at all, has the read start at the part's first record instead.
    solvane::io::RawDataPacket packet;
    const Indexed read = seek(from.first) ? readIndexed(*this, from.second, &packet) : Indexed::Unreadable;
    if (read == Indexed::OtherTime && lie) {
      *lie = from.first;
      return nullptr;
    }
    if (read != Indexed::Match) {
      loadReplayFile(part);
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
      const PartIndexPtr own = indexOf(current_file_index_);
      const auto& entries = own->byOffset();
      const std::int64_t end = parser_->stream_->ByteCount();
      auto at = std::lower_bound(entries.begin(), entries.end(), PartIndex::Entry(offset, 0));
      for (; at != entries.end() && at->first == offset; ++at)
        if (at->second != packet->timestamp()) *lie = offset;
      if (at != entries.end() && at->first < end) *lie = at->first;
      if (*lie >= 0) return nullptr;
    }
    if (packet->timestamp() >= t) return packet;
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
