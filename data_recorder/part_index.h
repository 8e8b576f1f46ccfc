#pragma once
// One data part's index as a value: its entries by time and by record-stream offset. Nothing changes one once
// made; a rebuild makes a new one, and the reader swaps it in between reads (holders keep theirs alive through
// the shared pointer), so no read ever sees the index it walks change under it. One part's index never holds
// or touches another part's entries.
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "data_recorder/vrec_format.h"

namespace solvane {
namespace data_recorder {

class PartIndex {
 public:
  using Entry = std::pair<std::int64_t, std::uint64_t>;      // (offset, time ns)
  using TimeEntry = std::pair<std::uint64_t, std::int64_t>;  // (time ns, offset)

  PartIndex() = default;
  // From time -> offset; the part ordinals of the map are ignored.
  explicit PartIndex(const TimestampOffsetMap& entries);
  explicit PartIndex(const std::map<std::uint64_t, std::int64_t>& entries);

  bool empty() const { return by_time_.empty(); }
  std::size_t size() const { return by_time_.size(); }
  // Ordered by time; one entry per time.
  const std::vector<TimeEntry>& byTime() const { return by_time_; }
  // Ordered by offset, then time.
  const std::vector<Entry>& byOffset() const { return by_offset_; }
  // Whether an entry names this offset.
  bool names(std::int64_t offset) const;
  // The first entry after offset, by offset; byOffset().end() when none.
  std::vector<Entry>::const_iterator after(std::int64_t offset) const;
  // Whether an entry lies at or past the end of a record stream of that many bytes: the part may still be
  // arriving (a copy, a sync), so such entries are not taken as lies.
  bool reachesPast(std::int64_t streamBytes) const;
  // The entries within a record stream of that many bytes, by time.
  std::vector<TimeEntry> within(std::int64_t streamBytes) const;
  // These entries under the part ordinal, into a series map.
  void addTo(TimestampOffsetMap& series, std::uint32_t part) const;

 private:
  std::vector<TimeEntry> by_time_;
  std::vector<Entry> by_offset_;
};

using PartIndexPtr = std::shared_ptr<const PartIndex>;

}  // namespace data_recorder
}  // namespace solvane
