#pragma once
// One data part's index as a value: its entries in record order. Nothing changes one once made; a rebuild makes
// a new one, and the reader swaps it in between reads (holders keep theirs alive through the shared pointer), so
// no read ever sees the index it walks change under it. One part's index never holds or touches another part's
// entries. Each entry is held here once; the series map of the reader holds the other copy.
//
// The part is the truth, an index only a shortcut: see log_file_reader.h for what the reader may do with one. What
// the reader may write: an index file names only records read in this open at those offsets with those times
// (entriesOf() a whole read), and replaces a file only when every entry of the file it leaves out is shown to
// name no record (insideOneOf(), or one that does not read); a file naming entries past its part's end is never
// replaced (withoutPastEndAtOrBefore() leaves damaged ones out in memory only).
//
// PartIndexRepair holds those rules where they meet the part: whether an index file read may be used for its
// part, agreeing it with the part, extending it, rebuilding it from the part, and what is written back. It reads
// the part through PartRecords (part_record_stream.h) and knows nothing of the series.
#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "data_recorder/vrec_format.h"
#include "platform/logging_manager/logging_manager.h"
#include "solvane_foundation/utils/raw_data_packet.pb.h"

namespace solvane {
namespace data_recorder {

// A record read from a part in this open: where it begins and ends in the part's record stream, and its time.
struct ReadRecord {
  std::int64_t start;
  std::int64_t end;
  std::uint64_t time;  // ns
};

class PartIndex;
using PartIndexPtr = std::shared_ptr<const PartIndex>;

class PartIndex {
 public:
  using Entry = std::pair<std::int64_t, std::uint64_t>;      // (offset, time ns)
  using TimeEntry = std::pair<std::uint64_t, std::int64_t>;  // (time ns, offset)

  PartIndex() = default;
  // From time -> offset; the part ordinals of the map are ignored.
  explicit PartIndex(const TimestampOffsetMap& entries);
  explicit PartIndex(const std::map<std::uint64_t, std::int64_t>& entries);
  // From entries in any order; an entry given twice is held once.
  explicit PartIndex(std::vector<Entry> entries);
  // The index of records read in record order: the last record of each time (what an index file names) and,
  // where records share a time (a clock stepped back, two in one microsecond), the first as well, so that a seek
  // to a time starts before the first record at or after it.
  static std::vector<Entry> entriesOf(const std::vector<ReadRecord>& records);
  // Whether the offset lies strictly inside one of the records (in record order): it names no record.
  static bool insideOneOf(const std::vector<ReadRecord>& records, std::int64_t offset);

  bool empty() const { return by_offset_.empty(); }
  std::size_t size() const { return by_offset_.size(); }
  // Ordered by offset, then time.
  const std::vector<Entry>& byOffset() const { return by_offset_; }
  // The earliest and latest time named (0 when empty).
  std::uint64_t firstTime() const { return first_time_; }
  std::uint64_t lastTime() const { return last_time_; }
  // Whether the times never fall in record order.
  bool inTimeOrder() const { return in_time_order_; }
  // Whether an entry names this offset.
  bool names(std::int64_t offset) const;
  // The first entry after offset, by offset; byOffset().end() when none.
  std::vector<Entry>::const_iterator after(std::int64_t offset) const;
  // The first entry in record order whose time is at or after t; byOffset().end() when none.
  std::vector<Entry>::const_iterator firstAtOrAfter(std::uint64_t t) const;
  // Whether an entry lies at or past the end of a record stream of that many bytes: the part may still be
  // arriving (a copy, a sync), so such entries are not taken as lies.
  bool reachesPast(std::int64_t streamBytes) const;
  // Entries past the end of a record stream of that many bytes are taken for records still arriving only when
  // their times come after `latest` (the latest time of a record read within it): records arrive in time order,
  // so one of an earlier time, or of that time, is a damaged entry (a flipped byte). Those are left out; null
  // when there are none.
  PartIndexPtr withoutPastEndAtOrBefore(std::int64_t streamBytes, std::uint64_t latest) const;
  // The latest time named within a record stream of that many bytes (0 when none is).
  std::uint64_t latestWithin(std::int64_t streamBytes) const;
  // The entries within a record stream of that many bytes, by time.
  std::vector<TimeEntry> within(std::int64_t streamBytes) const;
  // Time -> offset, the last entry of a time in record order winning.
  std::map<std::uint64_t, std::int64_t> byTime() const;
  // These entries under the part ordinal, into a series map: an entry takes a time held by this part or an
  // earlier one, never one a later part holds.
  void addTo(TimestampOffsetMap& series, std::uint32_t part) const;
  // Of these entries, those with a time in [from, to], into a series map as addTo() puts them.
  void addTo(TimestampOffsetMap& series, std::uint32_t part, std::uint64_t from, std::uint64_t to) const;

 private:
  void finish();

  std::vector<Entry> by_offset_;
  std::uint64_t first_time_ = 0;
  std::uint64_t last_time_ = 0;
  bool in_time_order_ = true;  // times never fall in record order
};

// The series map from every part's index (by part ordinal): a later part's entry wins a time two parts share.
TimestampOffsetMap seriesIndexOf(const std::vector<PartIndexPtr>& parts);
// The series map with one part's index replaced: only that part's entries (and other parts' entries of the
// times they held) change.
void replaceInSeries(TimestampOffsetMap& series, const std::vector<PartIndexPtr>& parts, std::uint32_t part,
                     const PartIndex& old, const PartIndex& rebuilt);

class PartRecords;
class IndexFileReader;

// How the record at a part's position agrees with an entry naming it.
enum class Indexed { Match, OtherTime, Unreadable };
// Reads the record at the part's position as an entry names it (time in ns), parsing nothing that would end
// past limit. Notes nothing.
Indexed readIndexed(PartRecords& part, std::uint64_t time, solvane::io::RawDataPacket* packet,
                    std::int64_t limit = INT64_MAX);
// After a damaged length at damageAt: reads the first of the index's entries after it whose record reads,
// whatever time it holds, and gives its offset (-1 when none). Each entry on the way whose record does not read
// is damaged (told to damaged) and is read no further than the next entry; entries at or past end (records not
// yet arrived) are not damage.
std::int64_t readOnAtEntryAfter(PartRecords& part, const PartIndex& index, std::int64_t damageAt, std::int64_t end,
                                solvane::io::RawDataPacket* packet, const std::function<void(std::int64_t)>& damaged);

// One part's index where it meets the part in one open. A call leaves the part's read position anywhere: the
// caller positions it again. Log lines name the index file and the part.
class PartIndexRepair {
 public:
  struct Files {
    std::string part;   // the data part
    std::string index;  // its index file
    ECompressionType compression = NO_COMPRESSION;
  };
  // save: whether an index may be written beside its part at all.
  PartIndexRepair(PartRecords& part, Files files, Logger logger, bool save);

  struct Loaded {
    PartIndexPtr index;  // null: a load's cancel stopped the read
    bool mayReplace = true;  // the file may be replaced on disk by an index that names every record it named
  };
  // The part's index at an open (partBytes: its size now), from what of its file decodes when that agrees with
  // the part (extended by the records it does not name), else read from the part; written back as it may be.
  // The part is at its first record when called.
  Loaded load(IndexFileReader& reader, std::uint32_t ordinal, std::int64_t partBytes,
              const std::function<bool()>& cancelled);
  // The index of a part whose file grew since old was made, read on from old's last entry (every record when old is
  // empty or cannot be trusted to start from); null when nothing changes. In memory only: the part may still be
  // arriving.
  PartIndexPtr grown(const PartIndexPtr& old, std::int64_t partBytes);
  // An entry of old was shown to lie at offset: the index read from the part (stepping over damaged lengths with
  // old), saved in place of the file when mayReplace and the rules allow; null when the part cannot be read.
  PartIndexPtr rebuilt(const PartIndexPtr& old, std::int64_t offset, std::int64_t partBytes, bool mayReplace);

 private:
  // Bytes of the part's record stream (inflated for a gzip part), whether its compressed data is damaged.
  std::int64_t streamBytes(std::int64_t partBytes, bool* broken);
  // The index without its entries past the part's end whose times are at or before an entry within it
  // (damaged entries, logged; *dropped set when there were any).
  PartIndexPtr withoutDamagedPastTheEnd(const PartIndexPtr& index, std::int64_t streamBytes, bool* dropped);
  // Whether the index agrees with the part as far as the part goes: its first and last records (by time) within
  // the record stream are where and when it says (or damaged at a record boundary). Entries past the stream's
  // end are the part still arriving, not a lie.
  bool agreesWithPart(const PartIndex& index, std::int64_t streamBytes);
  // The index extended by the records of the part after its last entry, or by every record when that entry
  // cannot be trusted to start from (its times fall, or it is not where a record begins), then without its
  // entries inside a record; null when nothing changes.
  PartIndexPtr extend(const PartIndex& index, std::int64_t streamBytes);
  // Whether the last entry of a non-empty index is shown to lie inside a record: reading on from the entry
  // before it runs past it. Moves the read position.
  bool insideARecord(const PartIndex& index, std::int64_t firstRecord);
  // Indexes the part from the read position on (stepping over damaged lengths with guide), the records read in
  // *records when given; null when cancelled.
  PartIndexPtr build(const PartIndex& guide, const std::function<bool()>& cancelled,
                     std::vector<ReadRecord>* records = nullptr);
  // Appends the records from the read position on, to the part's end (or cancelled).
  void readRecords(std::vector<ReadRecord>& records, const PartIndex& guide, const std::function<bool()>& cancelled);
  // Saves an index rebuilt from the records read (records) in place of the one it replaces (null: none could be
  // read) when it names every record the replaced one named that still reads (an entry inside a record read
  // names none), the replaced one reaches no further than the part does now, and no compressed data of the part
  // is damaged (positions after it are the reader's own count).
  void save(const PartIndexPtr& rebuilt, const PartIndexPtr& replaced, std::int64_t streamBytes, bool streamBroken,
            const std::vector<ReadRecord>& records);
  // Writes the index file; a failure is logged with the file and the reason.
  void write(const PartIndex& index);

  PartRecords& part_;
  Files files_;
  Logger logger_;
  bool save_;
};

}  // namespace data_recorder
}  // namespace solvane
