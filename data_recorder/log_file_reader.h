#pragma once
// Reads one sensor's recorded series of vrec data parts in order, with seek by time through index files
// (read when present, complete and within what the part can hold, otherwise rebuilt from the part and saved
// unless saving is off; a rebuild that reaches less far than the file it would replace is not saved).
#include <atomic>
#include <climits>
#include <cstdint>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "data_recorder/index_file.h"
#include "data_recorder/vrec_format.h"
#include "flux/signal.h"
#include "platform/logging_manager/logging_manager.h"
#include "solvane_foundation/utils/header.pb.h"
#include "solvane_foundation/utils/raw_data_packet.pb.h"

#include <google/protobuf/io/zero_copy_stream.h>

namespace solvane {
namespace data_recorder {

// The bytes of one part file, counted from its first byte; Skip() seeks instead of reading.
class PartInputStream : public google::protobuf::io::ZeroCopyInputStream {
 public:
  explicit PartInputStream(std::istream* in, int blockSize = 1 << 16);
  bool Next(const void** data, int* size) override;
  void BackUp(int count) override;
  bool Skip(int count) override;
  int64_t ByteCount() const override { return position_ - static_cast<std::int64_t>(available_); }

 private:
  std::istream* in_;
  std::vector<char> buffer_;
  std::size_t start_ = 0;      // first unread byte in buffer_
  std::size_t available_ = 0;  // unread bytes in buffer_
  std::int64_t position_ = 0;  // file position after the buffered bytes
  bool failed_ = false;
};

// Reads one record of a part.
class IParser {
 public:
  // Why the last readDelimited() gave false: the part ended after a whole record, a record whose length
  // is intact could not be parsed (reading goes on at resumeOffset()), or the rest of the part cannot be
  // read (a damaged length, a record cut short, damaged compressed data).
  enum class Stop { End, Damaged, Broken };

  virtual ~IParser() = default;
  virtual bool readDelimited(solvane::io::RawDataPacket* packet) = 0;
  Stop stop() const { return stop_; }
  // The record stream ended inside damaged or cut compressed data.
  virtual bool streamBroken() const { return false; }
  // Record-stream positions of the record that failed and of the record after it (Damaged only).
  std::int64_t recordOffset() const { return record_offset_; }
  std::int64_t resumeOffset() const { return resume_offset_; }
  // The record stream: ByteCount() is the position of the next record, Skip() moves forward.
  std::shared_ptr<google::protobuf::io::ZeroCopyInputStream> stream_;

 protected:
  // True when the record stream has no byte left; leaves the stream where it was otherwise.
  bool exhausted();
  // Reads the varint size and the record it announces; sets stop_ and the offsets on failure.
  bool readRecord(solvane::io::RawDataPacket* packet, bool streamFailed);

  Stop stop_ = Stop::End;
  std::int64_t record_offset_ = 0;
  std::int64_t resume_offset_ = 0;
};

class UncompressedParser : public IParser {
 public:
  explicit UncompressedParser(std::shared_ptr<PartInputStream> in);
  bool readDelimited(solvane::io::RawDataPacket* packet) override;
};

class InflateInputStream;

// Gzip members run on as one decompressed record stream; a part that ends inside a member is cut short,
// which ends its stream as damaged compressed data does (Stop::Broken).
class GzipParser : public IParser {
 public:
  explicit GzipParser(std::shared_ptr<PartInputStream> in);
  ~GzipParser() override;
  bool readDelimited(solvane::io::RawDataPacket* packet) override;
  bool streamBroken() const override;

 private:
  std::shared_ptr<PartInputStream> raw_stream_;
  InflateInputStream* inflate_ = nullptr;  // stream_
};

class LogFileReader : public LoggedComponent {
 public:
  using PropertiesCallback = std::function<void(std::string, std::map<std::string, std::string>)>;

  // A series of exactly this one part.
  LogFileReader(const std::string& path, unsigned int packetsAhead);
  // Parts sorted by their part number; throws std::runtime_error "vrec extension not found",
  // std::invalid_argument or std::out_of_range for a path without a readable part number.
  LogFileReader(const std::vector<std::string>& paths, unsigned int packetsAhead);
  ~LogFileReader() override;

  LogFileReader(const LogFileReader&) = delete;
  LogFileReader& operator=(const LogFileReader&) = delete;

  // Rewinds; with indexed, loads or rebuilds the index of every part. Throws std::runtime_error when the
  // first part cannot be read.
  void init(bool indexed);
  void reset();
  bool isOpen() const;
  bool isThereMore() const { return !packets_.empty(); }
  // Time (ns) of the next packet; all ones when there is none.
  std::uint64_t peekNextTime() const;
  // The next packet (time in ns), or null at the end of the series.
  std::unique_ptr<solvane::io::RawDataPacket> pop();
  void setStartTime(unsigned long t) { start_time_ = t; }
  bool advanceToStartTime();
  // Puts packets that pop() gave back in front of the next one, in their order.
  void putBack(std::vector<std::unique_ptr<solvane::io::RawDataPacket>> packets);
  // Seeks to the first packet at or after t (ns): reading starts at the indexed packet before t (or at its
  // part's first record when that one does not read) and goes on to t. An index shown to lie there (an entry
  // inside a readable record, or a readable record of another time) is rebuilt from the part before the seek
  // goes on; a record that does not read is damage and is stepped over. Past the last indexed packet the
  // reader is at its end. Throws std::runtime_error without an index.
  void setTime(unsigned long t);
  std::uint64_t getLastTimestamp() const;
  solvane::io::RawDataHeader getHeader() const { return header_; }
  std::string getSource() const { return source_; }
  std::string getHardwareId() const { return hardware_id_; }
  // Damaged records stepped over so far, by part file: records that could not be read, each counted once
  // however often the part is read. Reading steps over a damaged record whose length is intact, and over a
  // damaged length to the next indexed record that reads (each indexed record on the way that does not read
  // counts); where the index knows none the part ends there, and that record counts with the rest of the part
  // (lostRests). Safe to read from any thread.
  std::map<std::string, std::uint64_t> damagedRecords() const;
  // Parts whose rest could not be read past a damaged length, one line each naming the part and the byte
  // from which it was left out. Safe to read from any thread.
  std::vector<std::string> lostRests() const;
  static std::string lostRestText(std::int64_t offset);
  // What reading has stepped over so far, one line per part file, each naming the file: damaged records,
  // a part whose header cannot be read (reading goes on with the next part), the rest of a part that could
  // not be followed past a damaged length. Empty when nothing was. Safe to read from any thread.
  std::vector<std::string> damageReport() const;
  // Parts left out whole because their header cannot be read, in the order met.
  std::vector<std::string> unreadableParts() const;
  // The report's line for a part left out whole.
  static std::string leftOutPartText(const std::string& part);
  // Bytes taken from the open part's file since it was opened.
  std::int64_t replayFileByteCount() const;
  // Bytes taken from the whole series: the parts before the open one (their sizes when they were opened)
  // plus the open part's count. Updated as packets are read; safe to read from any thread.
  std::int64_t seriesByteCount() const { return series_bytes_.load(); }
  flux::Connection connectPropertiesRead(const PropertiesCallback& callback);

  // Cancels the index scans of every load running in the process when it is called. Loads started
  // afterwards are not affected.
  static void cancelFileLoading();
  static bool isFileLoadingCancelled();
  // A cancel flag of this reader's owner: setting it stops this reader's index scan only.
  void setCancelFlag(std::shared_ptr<std::atomic<bool>> flag) { cancel_flag_ = std::move(flag); }

  // Whether a built or rebuilt index is saved beside its part (the default). Without, indexes live in memory
  // only and no file of the recording is written.
  void setIndexSaving(bool save) { save_index_ = save; }

  const std::vector<std::string>& getReplayFiles() const { return replay_files_; }
  const TimestampOffsetMap& getTimestampOffsetMap() const { return timestamp_offset_map_; }

 private:
  bool storeRootPath();
  bool loadReplayFile(int index);
  bool loadNextReplayFile();
  solvane::io::RawDataHeader readHeader();
  // The next record of the open part (its record-stream offset in *offset); false at the part's end.
  bool readDelimited(solvane::io::RawDataPacket* packet, std::int64_t* offset = nullptr);
  void noteDamaged(std::int64_t offset);
  // damagedRecords() with damaged_mutex_ held.
  std::map<std::string, std::uint64_t> skippedRecords() const;
  // After a damaged length at offset: reads the open part's next indexed record that reads (its offset in
  // *at); each indexed record on the way that does not read is damaged. An indexed record of another time
  // has the index rebuilt once. False when the index knows none (the rest of the part is lost, and noted so).
  bool resumeAfterDamage(std::int64_t offset, solvane::io::RawDataPacket* packet, std::int64_t* at);
  // Moves the open part's record stream to the offset, opening the part afresh when the stream has passed it;
  // false when the part ends before it.
  bool seekOpenPart(std::int64_t offset);
  enum class Indexed { Match, OtherTime, Unreadable };
  // Reads the record at the stream's position as an index entry names it (time in ns). Notes nothing.
  Indexed readIndexedRecord(std::uint64_t time, solvane::io::RawDataPacket* packet);
  // The open part's index entries ordered by offset: (offset, time).
  const std::vector<std::pair<std::int64_t, std::uint64_t>>& entriesByOffset();
  // The index lied about the record at offset of the open part: the part is read again, its old entries
  // leading past damaged lengths where they name a record of their time, and its entries are replaced by
  // what was read (saved when it reaches as far as the old ones).
  void rebuildIndexOfOpenPart(std::int64_t offset);
  // The first record at or after t, read on from the indexed record before `at` (the first entry at or after
  // t). With lie, stops with null and sets *lie to the offset of an entry of the open part found inside a
  // readable record or naming one with another time.
  std::unique_ptr<solvane::io::RawDataPacket> readOnTo(std::uint64_t t, TimestampOffsetMap::const_iterator at,
                                                       std::int64_t* lie);
  // The furthest offset of the part's entries that can name a record of its record stream of that many bytes.
  static std::int64_t reachOf(const TimestampOffsetMap& entries, std::uint32_t part, std::int64_t streamBytes);
  // Whether the index read for the open part agrees with it: its first and last records (by time) are where
  // and when it says (or damaged at a record boundary), and no offset lies past the end of an uncompressed
  // part. Leaves the part reopened.
  bool indexAgreesWithPart(const TimestampOffsetMap& part);
  void loadPackets();
  void clearPackets() { packets_.clear(); }
  void createTimestampOffsetMap();
  // Indexes the open part from its first record on, in place of its entries in the map (which lead past
  // damaged lengths meanwhile); a load's cancel stops it when cancellable. The index is saved unless it
  // reaches less far than replacedReach, the reach of the index it replaces (-1: none known; kKeepIndex: the
  // part's stream is broken, so an index file there is kept whatever the rebuild reaches).
  static constexpr std::int64_t kKeepIndex = INT64_MAX;
  void buildAndSaveTimestampOffsetMap(bool cancellable = true, std::int64_t replacedReach = -1);
  // Bytes of the open part's record stream (inflated for a gzip part), and whether it ends broken; leaves
  // the part reopened.
  std::int64_t recordStreamBytes(bool* broken = nullptr);
  bool loadingCancelled() const;

  std::uint64_t start_time_ = 0;
  std::ifstream file_stream_;
  std::shared_ptr<PartInputStream> input_stream_;
  std::unique_ptr<IParser> parser_;
  std::string source_;
  std::string hardware_id_;
  unsigned int packets_ahead_;
  std::deque<std::unique_ptr<solvane::io::RawDataPacket>> packets_;
  std::vector<std::string> replay_files_;
  std::vector<std::string> index_files_;
  int current_file_index_ = -1;
  std::vector<std::int64_t> part_sizes_;  // taken once, when the first part is opened
  std::int64_t finished_part_bytes_ = 0;  // sizes of the parts before the open one
  std::atomic<std::int64_t> series_bytes_{0};
  std::string root_path_;
  ECompressionType compression_type_ = NO_COMPRESSION;
  TimestampOffsetMap timestamp_offset_map_;
  IndexFileReader index_file_reader_;
  solvane::io::RawDataHeader header_;
  flux::Signal<std::string, std::map<std::string, std::string>> properties_read_signal_;
  mutable std::mutex damaged_mutex_;
  std::map<std::string, std::set<std::int64_t>> damaged_;  // part file -> offsets of damaged records
  std::map<std::string, std::int64_t> lost_rest_;  // part file -> offset from which it could not be read
  std::set<std::string> unreadable_parts_;         // parts whose header cannot be read

  bool save_index_ = true;
  bool rebuilding_ = false;
  bool index_pending_ = false;  // an indexed init's read-ahead before its index is read  // a rebuild's read: entries of another time are passed over, not rebuilt
  int entries_part_ = -1;    // the part entries_by_offset_ holds; -1 when stale
  std::vector<std::pair<std::int64_t, std::uint64_t>> entries_by_offset_;

  std::shared_ptr<std::atomic<bool>> cancel_flag_;
  std::uint64_t load_generation_ = 0;
  static std::atomic<bool> loading_cancelled_;
  static std::atomic<std::uint64_t> cancel_generation_;
};

}  // namespace data_recorder
}  // namespace solvane
