#include "data_recorder/part_index.h"

#include <algorithm>

namespace solvane {
namespace data_recorder {

PartIndex::PartIndex(const TimestampOffsetMap& entries) {
  by_time_.reserve(entries.size());
  for (const auto& [t, where] : entries) by_time_.emplace_back(t, static_cast<std::int64_t>(where.offset));
  by_offset_.reserve(by_time_.size());
  for (const auto& [t, offset] : by_time_) by_offset_.emplace_back(offset, t);
  if (!std::is_sorted(by_offset_.begin(), by_offset_.end())) std::sort(by_offset_.begin(), by_offset_.end());
}

PartIndex::PartIndex(const std::map<std::uint64_t, std::int64_t>& entries) : by_time_(entries.begin(), entries.end()) {
  by_offset_.reserve(by_time_.size());
  for (const auto& [t, offset] : by_time_) by_offset_.emplace_back(offset, t);
  if (!std::is_sorted(by_offset_.begin(), by_offset_.end())) std::sort(by_offset_.begin(), by_offset_.end());
}

bool PartIndex::names(std::int64_t offset) const {
  const auto it = std::lower_bound(by_offset_.begin(), by_offset_.end(), Entry(offset, 0));
  return it != by_offset_.end() && it->first == offset;
}

std::vector<PartIndex::Entry>::const_iterator PartIndex::after(std::int64_t offset) const {
  return std::upper_bound(by_offset_.begin(), by_offset_.end(), Entry(offset, UINT64_MAX));
}

bool PartIndex::reachesPast(std::int64_t streamBytes) const {
  return !by_offset_.empty() && by_offset_.back().first >= streamBytes;
}

std::vector<PartIndex::TimeEntry> PartIndex::within(std::int64_t streamBytes) const {
  std::vector<TimeEntry> out;
  for (const auto& entry : by_time_)
    if (entry.second < streamBytes) out.push_back(entry);
  return out;
}

void PartIndex::addTo(TimestampOffsetMap& series, std::uint32_t part) const {
  // Parts follow one another in time: each entry is placed at the map's end but where times overlap.
  for (const auto& [t, offset] : by_time_) {
    const VrecOffset where{part, static_cast<std::uint64_t>(offset)};
    if (series.empty() || series.rbegin()->first < t) series.emplace_hint(series.end(), t, where);
    else series[t] = where;
  }
}

}  // namespace data_recorder
}  // namespace solvane
