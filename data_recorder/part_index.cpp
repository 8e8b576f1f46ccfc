#include "data_recorder/part_index.h"

#include <algorithm>

namespace solvane {
namespace data_recorder {

PartIndex::PartIndex(const TimestampOffsetMap& entries) {
  by_offset_.reserve(entries.size());
  for (const auto& [t, where] : entries) by_offset_.emplace_back(static_cast<std::int64_t>(where.offset), t);
  finish();
}

PartIndex::PartIndex(const std::map<std::uint64_t, std::int64_t>& entries) {
  by_offset_.reserve(entries.size());
  for (const auto& [t, offset] : entries) by_offset_.emplace_back(offset, t);
  finish();
}

PartIndex::PartIndex(std::vector<Entry> entries) : by_offset_(std::move(entries)) { finish(); }

std::vector<PartIndex::Entry> PartIndex::entriesOf(const std::vector<ReadRecord>& records) {
  std::map<std::uint64_t, std::int64_t> last;
  std::map<std::uint64_t, std::int64_t> first;  // held only for a time seen twice
  for (const auto& r : records) {
    const auto [it, added] = last.emplace(r.time, r.start);
    if (added) continue;
    first.emplace(r.time, it->second);
    it->second = r.start;
  }
  std::vector<Entry> out;
  out.reserve(last.size() + first.size());
  for (const auto& [t, offset] : last) out.emplace_back(offset, t);
  for (const auto& [t, offset] : first) out.emplace_back(offset, t);
  return out;
}

bool PartIndex::insideOneOf(const std::vector<ReadRecord>& records, std::int64_t offset) {
  const auto it = std::upper_bound(records.begin(), records.end(), offset,
                                   [](std::int64_t o, const ReadRecord& r) { return o < r.start; });
  return it != records.begin() && std::prev(it)->start < offset && offset < std::prev(it)->end;
}

PartIndexPtr PartIndex::withoutPastEndAtOrBefore(std::int64_t streamBytes, std::uint64_t latest) const {
  if (!reachesPast(streamBytes)) return nullptr;
  std::vector<Entry> kept;
  kept.reserve(by_offset_.size());
  for (const auto& entry : by_offset_)
    if (entry.first < streamBytes || entry.second > latest) kept.push_back(entry);
  if (kept.size() == by_offset_.size()) return nullptr;
  return std::make_shared<const PartIndex>(std::move(kept));
}

std::uint64_t PartIndex::latestWithin(std::int64_t streamBytes) const {
  std::uint64_t latest = 0;
  for (const auto& [offset, t] : by_offset_)
    if (offset < streamBytes) latest = std::max(latest, t);
  return latest;
}

void PartIndex::finish() {
  if (!std::is_sorted(by_offset_.begin(), by_offset_.end())) std::sort(by_offset_.begin(), by_offset_.end());
  by_offset_.erase(std::unique(by_offset_.begin(), by_offset_.end()), by_offset_.end());
  by_offset_.shrink_to_fit();
  if (by_offset_.empty()) return;
  first_time_ = last_time_ = by_offset_.front().second;
  for (std::size_t i = 1; i < by_offset_.size(); ++i) {
    const std::uint64_t t = by_offset_[i].second;
    if (t < by_offset_[i - 1].second) in_time_order_ = false;
    first_time_ = std::min(first_time_, t);
    last_time_ = std::max(last_time_, t);
  }
}

bool PartIndex::names(std::int64_t offset) const {
  const auto it = std::lower_bound(by_offset_.begin(), by_offset_.end(), Entry(offset, 0));
  return it != by_offset_.end() && it->first == offset;
}

std::vector<PartIndex::Entry>::const_iterator PartIndex::after(std::int64_t offset) const {
  return std::upper_bound(by_offset_.begin(), by_offset_.end(), Entry(offset, UINT64_MAX));
}

std::vector<PartIndex::Entry>::const_iterator PartIndex::firstAtOrAfter(std::uint64_t t) const {
  if (empty() || last_time_ < t) return by_offset_.end();
  // Where the clock never stepped back the times are sorted too; else every entry is looked at.
  if (in_time_order_)
    return std::partition_point(by_offset_.begin(), by_offset_.end(), [t](const Entry& e) { return e.second < t; });
  return std::find_if(by_offset_.begin(), by_offset_.end(), [t](const Entry& e) { return e.second >= t; });
}

bool PartIndex::reachesPast(std::int64_t streamBytes) const {
  return !by_offset_.empty() && by_offset_.back().first >= streamBytes;
}

std::vector<PartIndex::TimeEntry> PartIndex::within(std::int64_t streamBytes) const {
  std::vector<TimeEntry> out;
  for (const auto& [offset, t] : by_offset_)
    if (offset < streamBytes) out.emplace_back(t, offset);
  std::stable_sort(out.begin(), out.end(), [](const TimeEntry& a, const TimeEntry& b) { return a.first < b.first; });
  return out;
}

std::map<std::uint64_t, std::int64_t> PartIndex::byTime() const {
  std::map<std::uint64_t, std::int64_t> out;
  for (const auto& [offset, t] : by_offset_) out[t] = offset;
  return out;
}

void PartIndex::addTo(TimestampOffsetMap& series, std::uint32_t part) const {
  addTo(series, part, 0, UINT64_MAX);
}

void PartIndex::addTo(TimestampOffsetMap& series, std::uint32_t part, std::uint64_t from, std::uint64_t to) const {
  for (const auto& [offset, t] : by_offset_) {
    if (t < from || t > to) continue;
    const VrecOffset where{part, static_cast<std::uint64_t>(offset)};
    // Parts follow one another in time: most entries go to the map's end.
    if (series.empty() || series.rbegin()->first < t) {
      series.emplace_hint(series.end(), t, where);
      continue;
    }
    const auto [it, added] = series.emplace(t, where);
    if (!added && it->second.fileIndex <= part) it->second = where;
  }
}

}  // namespace data_recorder
}  // namespace solvane
