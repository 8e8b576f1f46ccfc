#pragma once
// The one rule of this reader: the part is the truth, an index file only a shortcut. The reader reads whatever
// of an index file decodes, extends one that ends before its part by reading the part on from its last entry
// within it, rebuilds in memory one it cannot open or read (one log line, nothing written), and trusts an entry
// for a seek only once the record at its offset agrees. What it writes comes from the part it read: an index
// file it writes names only records read in this open at those offsets with those times (the part is read
// whole for it), and replaces a file only when every entry the file names that it leaves out is shown to name
// no record; entries past the part's current end count as records still arriving unless their times are at or
// before a record within it (then they are not used), and a file naming any is never replaced (a clock stepped
// back makes records still arriving look like damage). Nothing is written after damaged compressed data. A lie
// costs a rebuild of its own part, never of the whole series.
//
// Reads one sensor's recorded series of vrec data parts in order, with seek by time through index files.
// Four roles: each part's record stream (part_record_stream.h) frames its records and finds the next whole
// gzip member after damage; each part's index (part_index.h) is a value of its own, and PartIndexRepair there
// decides whether an index file may be used for its part, agrees it with the part, extends or rebuilds it and
// says what may be written, reading the part through PartRecords, which this class gives for its open part; the
// damage report (damage_report.h) counts what reading stepped over; this class is the series cursor over them:
// it chooses the part a seek reads (from the parts as they are now: one that grew since it was indexed is
// indexed on first) and reads on. A rebuild makes a new index beside the old and swaps it in between reads.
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

#include "data_recorder/damage_report.h"
#include "data_recorder/index_file.h"
#include "data_recorder/part_index.h"
#include "data_recorder/part_record_stream.h"
#include "data_recorder/vrec_format.h"
#include "flux/signal.h"
#include "platform/logging_manager/logging_manager.h"
#include "solvane_foundation/utils/header.pb.h"
#include "solvane_foundation/utils/raw_data_packet.pb.h"

namespace solvane {
namespace data_recorder {

class LogFileReader : public LoggedComponent, private PartRecords {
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
  // Seeks to the first readable packet at or after t (ns), in record order, whatever entries share a time:
  // a part whose file grew since it was indexed is first indexed on from its last entry (in memory); reading
  // starts at the entry before the first entry at or after t in its part (at the part's first record when there
  // is none or its record does not read; past every entry, at the last one) and goes on to t. An index shown to
  // lie there (an entry inside a readable record, or a readable record of another time) is rebuilt from the part before the seek goes on; a record that does not read is damage and is stepped
  // over. With nothing at or after t the reader is at its end. Throws std::runtime_error without an index.
  void setTime(unsigned long t);
  std::uint64_t getLastTimestamp() const;
  solvane::io::RawDataHeader getHeader() const { return header_; }
  std::string getSource() const { return source_; }
  std::string getHardwareId() const { return hardware_id_; }
  // Damaged records stepped over so far, by part file: records that could not be read, each counted once
  // however often the part is read. Reading steps over a damaged record whose length is intact, and over a
  // damaged length to the next indexed record that reads (each indexed record on the way that does not read
  // counts; entries past the part's end do not); where the index knows none the part ends there, and that
  // record counts with the rest of the part (lostRests). Safe to read from any thread.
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
  // The next record of the open part (its record-stream offset in *offset); false at the part's end. Past a
  // damaged length reading goes on at the next of guide's entries that reads (the part's index when null).
  bool readDelimited(solvane::io::RawDataPacket* packet, std::int64_t* offset = nullptr,
                     const PartIndex* guide = nullptr);
  void noteDamaged(std::int64_t offset);
  // The record at the offset of the open part was read: it is no longer damaged nor the start of a lost rest.
  void noteRead(std::int64_t offset);
  // After a damaged length at offset: reads the open part's next record in guide that reads (its offset in *at).
  // False when the index knows none (the rest of the part is lost, and noted so).
  bool resumeAfterDamage(std::int64_t offset, solvane::io::RawDataPacket* packet, std::int64_t* at,
                         const PartIndex& guide);
  // The open part as its index reads it.
  bool readable() const override { return parser_ != nullptr; }
  bool reopen() override { return loadReplayFile(current_file_index_); }
  bool seek(std::int64_t offset) override;
  std::int64_t position() const override;
  bool readAt(solvane::io::RawDataPacket* packet, std::int64_t limit) override;
  bool readNext(solvane::io::RawDataPacket* packet, std::int64_t* start, const PartIndex& guide) override {
    return readDelimited(packet, start, &guide);
  }
  std::int64_t streamBytes(bool* broken) override;
  // The open part's record limit: its size for a plain part, none for a gzip one.
  std::int64_t partRecordLimit() const;
  // Whether the open plain part's file is longer now than when it was opened.
  bool partGrew() const;
  // The index of the part now (an empty one when it has none); the holder keeps it alive across rebuilds.
  PartIndexPtr indexOf(int part) const;
  // The repair of the open part's index.
  PartIndexRepair repairOfOpenPart();
  // An entry of the open part was shown to lie at offset: a new index is read from the part, replaces the old
  // between reads, and is saved when it may replace it.
  void rebuildIndexOfOpenPart(std::int64_t offset);
  // Indexes on, in memory, every part whose file grew since it was indexed.
  void extendGrownParts();
  // The first record at or after t, read on from the entry before the series' first entry at or after t (from
  // the last entry when t is past every entry). With lie, stops with null and sets *lie to the offset of an entry of the open part
  // found inside a readable record or naming one with another time.
  std::unique_ptr<solvane::io::RawDataPacket> readOnTo(std::uint64_t t, std::int64_t* lie);
  void loadPackets();
  // Reads on where reading of the series' last part stopped, once that part has grown since.
  void readOnGrownLastPart();
  void clearPackets() { packets_.clear(); }
  void createTimestampOffsetMap();
  bool loadingCancelled() const;

  std::uint64_t start_time_ = 0;
  std::ifstream file_stream_;
  std::shared_ptr<PartInputStream> input_stream_;
  std::unique_ptr<IParser> parser_;
  std::string source_;
  std::string hardware_id_;
  unsigned int packets_ahead_;
  std::deque<std::unique_ptr<solvane::io::RawDataPacket>> packets_;
  // Where reading stopped at the end of the series' last part, and that part's size then (part -1: not there).
  struct Stopped {
    int part = -1;
    std::int64_t offset = 0;
    std::int64_t size = 0;
  } stopped_;
  std::vector<std::string> replay_files_;
  std::vector<std::string> index_files_;
  int current_file_index_ = -1;
  std::vector<std::int64_t> part_sizes_;  // each part's size when it was last opened
  std::vector<std::int64_t> indexed_sizes_;  // each part's size when its index was last made
  std::int64_t finished_part_bytes_ = 0;  // sizes of the parts before the open one
  std::atomic<std::int64_t> series_bytes_{0};
  std::string root_path_;
  ECompressionType compression_type_ = NO_COMPRESSION;
  TimestampOffsetMap timestamp_offset_map_;
  IndexFileReader index_file_reader_;
  solvane::io::RawDataHeader header_;
  flux::Signal<std::string, std::map<std::string, std::string>> properties_read_signal_;
  DamageReport report_;
  bool noted_ = false;  // a damaged record or a lost rest was noted in report_

  bool save_index_ = true;
  bool index_pending_ = false;  // an indexed init's read-ahead before its index is read
  std::vector<PartIndexPtr> part_indexes_;  // by part; timestamp_offset_map_ is made from them
  std::vector<char> may_replace_;            // by part: its index file may be replaced on disk
  MemberSearches member_searches_;  // what the look past damaged gzip members found in this open
  std::shared_ptr<MemberBytes> member_bytes_ = newMemberBytes();  // handed from each gzip parser to the next

  std::shared_ptr<std::atomic<bool>> cancel_flag_;
  std::uint64_t load_generation_ = 0;
  static std::atomic<bool> loading_cancelled_;
  static std::atomic<std::uint64_t> cancel_generation_;
};

}  // namespace data_recorder
}  // namespace solvane
