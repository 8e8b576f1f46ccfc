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
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "data_recorder/vrec_format.h"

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

}  // namespace data_recorder
}  // namespace solvane
