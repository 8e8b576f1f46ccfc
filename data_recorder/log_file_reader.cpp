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
    parser_ = std::make_unique<GzipParser>(input_stream_, memberSearchOf(current_file_index_));
  } else {
    compression_type_ = NO_COMPRESSION;
    parser_ = std::make_unique<UncompressedParser>(input_stream_);
  }
  parser_->setRecordLimit(partRecordLimit());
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
      if (!loadReplayFile(current_file_index_) || !seekOpenPart(at)) return false;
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
      if (parser_->stream_->ByteCount() > failed) noteDamaged(failed);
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

PartIndexPtr LogFileReader::indexOf(int part) const {
  static const PartIndexPtr kNone = std::make_shared<const PartIndex>();
  if (part < 0 || static_cast<std::size_t>(part) >= part_indexes_.size() || !part_indexes_[static_cast<std::size_t>(part)])
    return kNone;
  return part_indexes_[static_cast<std::size_t>(part)];
}

void LogFileReader::mergeSeriesIndex() {
  TimestampOffsetMap series;
  for (std::size_t i = 0; i < part_indexes_.size(); ++i)
    if (part_indexes_[i]) part_indexes_[i]->addTo(series, static_cast<std::uint32_t>(i));
  timestamp_offset_map_.swap(series);
}

void LogFileReader::replaceInSeriesIndex(std::uint32_t part, const PartIndex& old, const PartIndex& rebuilt) {
  // The old entries' times this part holds are given up; another part's entries of those times take them back
  // (only parts whose times overlap the old ones can have any); then the rebuilt entries go in.
  for (const auto& [offset, t] : old.byOffset()) {
    const auto it = timestamp_offset_map_.find(t);
    if (it != timestamp_offset_map_.end() && it->second.fileIndex == part) timestamp_offset_map_.erase(it);
  }
  if (!old.empty()) {
    for (std::size_t j = 0; j < part_indexes_.size(); ++j) {
      const auto& other = part_indexes_[j];
      if (j == part || !other || other->empty() || other->lastTime() < old.firstTime() ||
          other->firstTime() > old.lastTime())
        continue;
      other->addTo(timestamp_offset_map_, static_cast<std::uint32_t>(j), old.firstTime(), old.lastTime());
    }
  }
  rebuilt.addTo(timestamp_offset_map_, part);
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

bool LogFileReader::resumeAfterDamage(std::int64_t damageAt, solvane::io::RawDataPacket* packet, std::int64_t* at) {
  const std::string path = replay_files_[static_cast<std::size_t>(current_file_index_)];
  // A gzip part's stream cannot be followed past damaged compressed data.
  if (compression_type_ == NO_COMPRESSION) {
    // Held here: a rebuild elsewhere makes a new index and leaves this one whole.
    const PartIndexPtr index = indexOf(current_file_index_);
    const std::int64_t end = partRecordLimit();
    const auto& entries = index->byOffset();
    for (auto it = index->after(damageAt); it != entries.end(); ++it) {
      // Entries past the part's end name records that have not arrived: not damage.
      if (it->first >= end || !seekOpenPart(it->first)) break;
      auto next = std::next(it);
      while (next != entries.end() && next->first == it->first) ++next;
      const std::int64_t limit = next == entries.end() ? end : std::min(end, next->first);
      const Indexed read = readIndexedRecord(it->second, packet, limit);
      if (read != Indexed::Unreadable) {
        // A readable record is delivered whatever time the index gives it; a seek that meets it mends the index.
        *at = it->first;
        LOG_DEBUG(logger_) << "Reading of " << path << " goes on at the indexed record at offset " << it->first;
        return true;
      }
      noteDamaged(it->first);
      packet->Clear();
      it = std::prev(next);
    }
  }
  if (index_pending_) return false;
  noted_ = true;
  if (report_.lostRest(path, damageAt)) logger_.error() << "The rest of " << path << " from offset " << damageAt << " cannot be read";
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

LogFileReader::Indexed LogFileReader::readIndexedRecord(std::uint64_t time, solvane::io::RawDataPacket* packet,
                                                        std::int64_t limit) {
  if (!parser_) return Indexed::Unreadable;
  const std::int64_t before = parser_->recordLimit();
  parser_->setRecordLimit(std::min(before, limit));
  const bool read = parser_->readDelimited(packet);
  parser_->setRecordLimit(before);
  if (!read) return Indexed::Unreadable;
  packet->set_timestamp(packet->timestamp() * 1000);
  return packet->timestamp() == time ? Indexed::Match : Indexed::OtherTime;
}

void LogFileReader::rebuildIndexOfOpenPart(std::int64_t offset) {
  const int i = current_file_index_;
  const std::string& index = index_files_[static_cast<std::size_t>(i)];
  logger_.warn() << "Index file '" << index << "' names a record at offset " << offset << " of "
                 << replay_files_[static_cast<std::size_t>(i)]
                 << " where there is none; it is rebuilt from the part, no record is lost";
  bool broken = false;
  const std::int64_t streamBytes =
      compression_type_ == GZIP_COMPRESSION ? recordStreamBytes(&broken) : part_sizes_[static_cast<std::size_t>(i)];
  const PartIndexPtr old = indexOf(i);
  if (!loadReplayFile(i)) return;
  std::vector<ReadRecord> records;
  const PartIndexPtr rebuilt = buildIndexOfOpenPart(false, &records);
  if (!rebuilt) return;
  part_indexes_[static_cast<std::size_t>(i)] = rebuilt;
  if (static_cast<std::size_t>(i) < indexed_sizes_.size())
    indexed_sizes_[static_cast<std::size_t>(i)] = part_sizes_[static_cast<std::size_t>(i)];
  replaceInSeriesIndex(static_cast<std::uint32_t>(i), *old, *rebuilt);
  if (may_replace_[static_cast<std::size_t>(i)]) saveRebuiltIndex(rebuilt, old, streamBytes, broken, records);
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

std::shared_ptr<MemberSearch> LogFileReader::memberSearchOf(int part) {
  if (member_searches_.size() != replay_files_.size()) member_searches_.assign(replay_files_.size(), nullptr);
  if (part < 0 || static_cast<std::size_t>(part) >= member_searches_.size()) return nullptr;
  auto& search = member_searches_[static_cast<std::size_t>(part)];
  if (!search) search = std::make_shared<MemberSearch>();
  return search;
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
    const std::string& indexPath = index_files_[i];
    const std::string& partPath = replay_files_[i];
    boost::system::error_code ec;
    bool broken = false;
    const std::int64_t streamBytes =
        compression_type_ == GZIP_COMPRESSION ? recordStreamBytes(&broken) : part_sizes_[i];
    PartIndexPtr read;
    bool loaded = false;
    // Whether the file may be replaced on disk by an index that names every record it named.
    bool mayReplace = true;
    bool logged = false;
    bool cutOrDamaged = false;
    bool damagedPastTheEnd = false;  // entries past the part's end shown damaged
    if (fs::is_regular_file(indexPath, ec)) {
      TimestampOffsetMap entries;
      // One entry per record at most: the part's own record bytes bound the entries within it; those past its
      // end (the part may still be arriving) have a bound of their own.
      const auto got = index_file_reader_.readWhatDecodes(indexPath, entries, static_cast<std::uint32_t>(i),
                                                          mostRecords(streamBytes), streamBytes);
      using Outcome = IndexFileReader::Outcome;
      switch (got.outcome) {
        case Outcome::Unopened:
          logger_.warn() << "Index file '" << indexPath << "' cannot be read (" << got.why << "); " << partPath
                         << " is indexed in memory and the file is left as it is";
          mayReplace = false;
          logged = true;
          break;
        case Outcome::PastEnd:
          logger_.warn() << "Index file '" << indexPath << "' is kept: it names more records past the end of "
                         << partPath << " than are read; the part is indexed in memory";
          mayReplace = false;
          logged = true;
          break;
        case Outcome::Partial:
          logger_.warn() << "Index file '" << indexPath << "' is cut or damaged; the " << entries.size()
                         << " entries before the damage are used";
          break;
        case Outcome::TooMany:
          logger_.warn() << "Index file " << indexPath << " holds more than " << mostRecords(streamBytes)
                         << " entries (the most its part can hold); it is rebuilt";
          break;
        default:
          break;
      }
      cutOrDamaged = got.outcome == Outcome::Partial;
      // A time named twice by the file is held once here: such a file is not replaced.
      if (got.decoded > entries.size() && got.outcome != Outcome::TooMany) mayReplace = false;
      // A file naming records past the part's end is left as it is: they may be records still arriving, also
      // those of a clock stepped back, which look like damage.
      if (!entries.empty() && PartIndex(entries).reachesPast(streamBytes)) mayReplace = false;
      if (!entries.empty() && got.outcome != Outcome::PastEnd) {
        read = withoutDamagedPastTheEnd(std::make_shared<const PartIndex>(entries), streamBytes, &damagedPastTheEnd);
        // More entries than the part can hold are no index of it: they only lead its rebuild past damage.
        loaded = got.outcome != Outcome::TooMany && indexAgreesWithPart(*read, streamBytes);
        if (!loaded) {
          logger_.warn() << "Index file '" << indexPath << "' does not match its part " << partPath
                         << ". Rebuilding it.";
        }
      }
    }
    // Read or not, its entries lead the part's own read past damaged lengths.
    part_indexes_[i] = read;
    may_replace_[i] = mayReplace;
    if (loaded) {
      // An index that ends before its part is extended from its last entry within it: only the tail is read.
      // Entries past the end then left of times at or before the part's last record are damage.
      PartIndexPtr extended = extendIndexOfOpenPart(*read, streamBytes);
      if (extended) {
        extended = withoutDamagedPastTheEnd(extended, streamBytes, &damagedPastTheEnd);
        part_indexes_[i] = extended;
      }
      const bool arriving = part_indexes_[i]->reachesPast(streamBytes);
      const bool save = save_index_ && mayReplace && !broken && !arriving;
      // What a file would hold changes only when the part has records of times it does not name; entries of
      // the first record of a shared time stay in memory.
      const bool named = extended && extended->byTime() != read->byTime();
      if (named) {
        logger_.info() << "Index file '" << indexPath << "' does not name every record of " << partPath
                       << ": indexed from the part, " << extended->size() << " entries" << (save ? "" : " in memory");
      } else if (arriving) {
        logger_.warn() << "Index file '" << indexPath << "' is kept: it names records past the end of "
                       << partPath << ", which may still be arriving; it is used as far as the part goes";
      }
      // Mended from this open's read of the part, never from the file's entries: the file then names only
      // records read where and when it says.
      if (save && (named || cutOrDamaged || damagedPastTheEnd)) {
        loadReplayFile(static_cast<int>(i));
        std::vector<ReadRecord> records;
        const PartIndexPtr rebuilt = buildIndexOfOpenPart(false, &records);
        if (rebuilt && !rebuilt->empty()) {
          const PartIndexPtr kept = part_indexes_[i]->withoutPastEndAtOrBefore(streamBytes, rebuilt->lastTime());
          part_indexes_[i] = rebuilt;
          saveRebuiltIndex(rebuilt, kept ? kept : read, streamBytes, broken, records);
        }
      }
    } else {
      if (!logged)
        logger_.info() << "Index file '" << indexPath << "' does not exist or could not be loaded. Creating new file.";
      std::vector<ReadRecord> records;
      const PartIndexPtr built = buildIndexOfOpenPart(true, &records);
      if (!built) {
        // Cancelled: no index at all.
        part_indexes_.assign(replay_files_.size(), nullptr);
        timestamp_offset_map_.clear();
        return;
      }
      part_indexes_[i] = built;
      const PartIndexPtr replaced = read ? read->withoutPastEndAtOrBefore(streamBytes, built->lastTime()) : nullptr;
      if (mayReplace) saveRebuiltIndex(built, replaced ? replaced : read, streamBytes, broken, records);
    }
    if (!loadNextReplayFile()) break;
  }
  indexed_sizes_ = part_sizes_;
  mergeSeriesIndex();
}

PartIndexPtr LogFileReader::withoutDamagedPastTheEnd(const PartIndexPtr& index, std::int64_t streamBytes,
                                                    bool* dropped) {
  const PartIndexPtr kept = index->withoutPastEndAtOrBefore(streamBytes, index->latestWithin(streamBytes));
  if (!kept) return index;
  *dropped = true;
  logger_.warn() << "Index file '" << index_files_[static_cast<std::size_t>(current_file_index_)] << "' names "
                 << index->size() - kept->size() << " records past the end of "
                 << replay_files_[static_cast<std::size_t>(current_file_index_)]
                 << " with times of records within it; those entries are taken for damage and not used, and the"
                 << " file is left as it is";
  return kept;
}

PartIndexPtr LogFileReader::extendIndexOfOpenPart(const PartIndex& index, std::int64_t streamBytes) {
  const int i = current_file_index_;
  if (index.empty() || !parser_) return nullptr;
  // Extended from its last entry within the part; those past its end are kept beside.
  std::vector<PartIndex::Entry> within, past;
  for (const auto& entry : index.byOffset()) (entry.first < streamBytes ? within : past).push_back(entry);
  const PartIndex inPart(within);
  const std::int64_t firstRecord = parser_->stream_->ByteCount();
  solvane::io::RawDataPacket packet;
  std::vector<ReadRecord> tail;
  // Entries whose times fall in record order (a clock stepped back) may be those of the earliest times, not
  // of the first records (a cut file holds its entries by time), and a last entry that is not where a record
  // begins (one inside a record whose bytes happen to parse) leads nowhere: then every record is read, not
  // the tail.
  bool whole = inPart.empty() || !inPart.inTimeOrder() || insideARecord(inPart, firstRecord);
  if (!whole) {
    const PartIndex::Entry last = within.back();
    whole = !seekOpenPart(last.first) || readIndexedRecord(last.second, &packet) != Indexed::Match;
    if (!whole) readRecordsOfOpenPart(tail, false);
  }
  std::vector<PartIndex::Entry> all;
  if (whole) {
    tail.clear();
    loadReplayFile(i);
    readRecordsOfOpenPart(tail, false);
    // An entry strictly inside a record read names no record.
    for (const auto& entry : within)
      if (!PartIndex::insideOneOf(tail, entry.first)) all.push_back(entry);
  } else {
    all = within;
  }
  loadReplayFile(i);
  for (const auto& entry : PartIndex::entriesOf(tail)) all.push_back(entry);
  all.insert(all.end(), past.begin(), past.end());
  auto extended = std::make_shared<const PartIndex>(std::move(all));
  if (extended->byOffset() == index.byOffset()) return nullptr;
  return extended;
}

bool LogFileReader::insideARecord(const PartIndex& index, std::int64_t firstRecord) {
  const std::int64_t last = index.byOffset().back().first;
  if (last == firstRecord) return false;
  // Read on from the entry before it (the part's first record when there is none): a record read that runs
  // past it shows it inside that record; one that does not read leaves it unknown.
  const auto before = std::lower_bound(index.byOffset().begin(), index.byOffset().end(), PartIndex::Entry(last, 0));
  const std::int64_t from = before == index.byOffset().begin() ? firstRecord : std::prev(before)->first;
  if (from > last || !seekOpenPart(from)) return false;
  solvane::io::RawDataPacket packet;
  while (parser_ && parser_->stream_->ByteCount() < last) {
    packet.Clear();
    if (!parser_->readDelimited(&packet)) return false;
  }
  return parser_ && parser_->stream_->ByteCount() > last;
}

void LogFileReader::writeIndexOfOpenPart(const PartIndex& index) {
  const auto part = static_cast<std::size_t>(current_file_index_);
  std::map<std::uint64_t, VrecOffset> entries;
  for (const auto& [t, offset] : index.byTime()) entries[t] = VrecOffset{0, static_cast<std::uint64_t>(offset)};
  try {
    IndexFileWriter({replay_files_[part]}, entries, compression_type_).writeIndices();
  } catch (const std::exception& e) {
    logger_.error() << e.what();
  }
}

std::int64_t LogFileReader::recordStreamBytes(bool* broken) {
  const int i = current_file_index_;
  if (broken) *broken = false;
  if (!parser_) return 0;
  while (parser_->stream_->Skip(INT_MAX)) {
  }
  const std::int64_t bytes = parser_->stream_->ByteCount();
  if (broken) *broken = parser_->streamBroken() || parser_->streamDamaged();
  loadReplayFile(i);
  return bytes;
}

bool LogFileReader::indexAgreesWithPart(const PartIndex& index, std::int64_t streamBytes) {
  const int i = current_file_index_;
  if (index.empty()) {
    loadReplayFile(i);
    return false;
  }
  // Only the entries the part holds yet can be checked.
  const auto part = index.within(streamBytes);
  // The earliest and the latest record: the series' time span and the seeks rest on them. An entry between
  // them that lies is found when reading comes by it. A record that does not read at a record boundary (the
  // part's first record, or the end of the record its previous entry names) is damage, reported when
  // reading comes by it; a readable record of another time, or no boundary, shows a lie.
  const std::int64_t firstRecord = parser_ ? parser_->stream_->ByteCount() : 0;
  const auto boundary = [&](std::vector<PartIndex::TimeEntry>::const_iterator it) {
    const std::int64_t at = it->second;
    if (it == part.begin()) return at == firstRecord;
    const auto before = std::prev(it);
    solvane::io::RawDataPacket packet;
    return seekOpenPart(before->second) && readIndexedRecord(before->first, &packet) == Indexed::Match &&
           parser_->stream_->ByteCount() == at;
  };
  bool agrees = true;
  if (!part.empty()) {
    for (const auto it : {part.begin(), std::prev(part.end())}) {
      solvane::io::RawDataPacket packet;
      if (!seekOpenPart(it->second)) {
        agrees = false;
        break;
      }
      const Indexed read = readIndexedRecord(it->first, &packet);
      agrees = read == Indexed::Match || (read == Indexed::Unreadable && boundary(it));
      if (!agrees) break;
    }
  }
  // Back to the part's first record, for a rebuild and for the walk on.
  return loadReplayFile(i) && agrees;
}

PartIndexPtr LogFileReader::buildIndexOfOpenPart(bool cancellable, std::vector<ReadRecord>* records) {
  std::vector<ReadRecord> read;
  if (!parser_) return std::make_shared<const PartIndex>();
  readRecordsOfOpenPart(read, cancellable);
  if (cancellable && loadingCancelled()) return nullptr;
  auto index = std::make_shared<const PartIndex>(PartIndex::entriesOf(read));
  if (records) records->swap(read);
  return index;
}

void LogFileReader::readRecordsOfOpenPart(std::vector<ReadRecord>& records, bool cancellable) {
  solvane::io::RawDataPacket packet;
  while (parser_ && !(cancellable && loadingCancelled())) {
    std::int64_t at = 0;
    packet.Clear();
    if (!readDelimited(&packet, &at)) break;
    records.push_back({at, parser_->stream_->ByteCount(), packet.timestamp()});
  }
}

void LogFileReader::saveRebuiltIndex(const PartIndexPtr& rebuilt, const PartIndexPtr& replaced,
                                     std::int64_t streamBytes, bool streamBroken,
                                     const std::vector<ReadRecord>& records) {
  const int i = current_file_index_;
  const auto part = static_cast<std::size_t>(i);
  if (rebuilt->empty() || !save_index_) return;
  const auto kept = [&](const std::string& why) {
    boost::system::error_code ec;
    logger_.warn() << "Index file '" << index_files_[part] << (fs::exists(index_files_[part], ec) ? "' is kept: " : "' is not written: ") << why;
  };
  // Past damaged compressed data the record positions are the reader's own count (the damaged members' trailers
  // give them): they are never written.
  if (streamBroken) {
    kept("the compressed data of " + replay_files_[part] + " is damaged");
    return;
  }
  if (replaced) {
    if (replaced->reachesPast(streamBytes)) {
      kept("it names records past the end of " + replay_files_[part] + " (" + std::to_string(streamBytes) +
           " bytes of records), which may still be arriving");
      return;
    }
    // Every record the replaced index names that still reads must be named by the rebuilt one.
    bool reopened = false;
    for (auto it = replaced->byOffset().begin(); it != replaced->byOffset().end(); ++it) {
      if (rebuilt->names(it->first) || PartIndex::insideOneOf(records, it->first)) continue;
      if (!reopened) {
        loadReplayFile(i);
        reopened = true;
      }
      const auto next = replaced->after(it->first);
      const std::int64_t limit = next == replaced->byOffset().end() ? streamBytes : next->first;
      solvane::io::RawDataPacket packet;
      if (seekOpenPart(it->first) && readIndexedRecord(it->second, &packet, limit) != Indexed::Unreadable) {
        kept("read again from " + replay_files_[part] + " it would not name the record at offset " +
             std::to_string(it->first));
        loadReplayFile(i);
        return;
      }
    }
    if (reopened) loadReplayFile(i);
  }
  writeIndexOfOpenPart(*rebuilt);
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
    const std::int64_t streamBytes = compression_type_ == GZIP_COMPRESSION ? recordStreamBytes() : size;
    const PartIndexPtr grown = old->empty() ? buildIndexOfOpenPart(false) : extendIndexOfOpenPart(*old, streamBytes);
    if (!grown || grown->empty()) continue;
    part_indexes_[k] = grown;
    replaceInSeriesIndex(static_cast<std::uint32_t>(k), *old, *grown);
  }
}

void LogFileReader::setTime(unsigned long t) {
  // The part to read is chosen from the parts as they are now: one that grew since it was indexed is indexed on.
  extendGrownParts();
  if (timestamp_offset_map_.empty()) throw std::runtime_error("vrec file not indexed. Cannot call setTime()");
  // Once more after a rebuild of an index shown to lie on the way; the rebuild runs here, between reads.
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
    const Indexed read = seekOpenPart(from.first) ? readIndexedRecord(from.second, &packet) : Indexed::Unreadable;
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
