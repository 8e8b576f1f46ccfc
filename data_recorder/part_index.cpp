#include "data_recorder/part_index.h"

#include <algorithm>

#include <boost/filesystem.hpp>

#include "data_recorder/index_file.h"
#include "data_recorder/part_record_stream.h"

namespace solvane {
namespace data_recorder {

namespace fs = boost::filesystem;

namespace {
// The most records a record stream of that many bytes can hold: a record takes at least its length and the
// three required fields of a packet (a tag and a byte each).
std::uint64_t mostRecords(std::int64_t streamBytes) {
  constexpr std::uint64_t kLeastRecordBytes = 7;
  return static_cast<std::uint64_t>(std::max<std::int64_t>(streamBytes, 0)) / kLeastRecordBytes;
}
}  // namespace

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

// ---------------------------------------------------------------- series map

TimestampOffsetMap seriesIndexOf(const std::vector<PartIndexPtr>& parts) {
  TimestampOffsetMap series;
  for (std::size_t i = 0; i < parts.size(); ++i)
    if (parts[i]) parts[i]->addTo(series, static_cast<std::uint32_t>(i));
  return series;
}

void replaceInSeries(TimestampOffsetMap& series, const std::vector<PartIndexPtr>& parts, std::uint32_t part,
                     const PartIndex& old, const PartIndex& rebuilt) {
  // The old entries' times this part holds are given up; another part's entries of those times take them back
  // (only parts whose times overlap the old ones can have any); then the rebuilt entries go in.
  for (const auto& [offset, t] : old.byOffset()) {
    const auto it = series.find(t);
    if (it != series.end() && it->second.fileIndex == part) series.erase(it);
  }
  if (!old.empty()) {
    for (std::size_t j = 0; j < parts.size(); ++j) {
      const auto& other = parts[j];
      if (j == part || !other || other->empty() || other->lastTime() < old.firstTime() ||
          other->firstTime() > old.lastTime())
        continue;
      other->addTo(series, static_cast<std::uint32_t>(j), old.firstTime(), old.lastTime());
    }
  }
  rebuilt.addTo(series, part);
}

// ---------------------------------------------------------------- reading the part by its entries

Indexed readIndexed(PartRecords& part, std::uint64_t time, solvane::io::RawDataPacket* packet, std::int64_t limit) {
  if (!part.readAt(packet, limit)) return Indexed::Unreadable;
  return packet->timestamp() == time ? Indexed::Match : Indexed::OtherTime;
}

std::int64_t readOnAtEntryAfter(PartRecords& part, const PartIndex& index, std::int64_t damageAt, std::int64_t end,
                                solvane::io::RawDataPacket* packet, const std::function<void(std::int64_t)>& damaged) {
  const auto& entries = index.byOffset();
  for (auto it = index.after(damageAt); it != entries.end(); ++it) {
    // Entries past the part's end name records that have not arrived: not damage.
    if (it->first >= end || !part.seek(it->first)) break;
    auto next = std::next(it);
    while (next != entries.end() && next->first == it->first) ++next;
    const std::int64_t limit = next == entries.end() ? end : std::min(end, next->first);
    // A readable record is delivered whatever time the index gives it; a seek that meets it mends the index.
    if (readIndexed(part, it->second, packet, limit) != Indexed::Unreadable) return it->first;
    damaged(it->first);
    packet->Clear();
    it = std::prev(next);
  }
  return -1;
}

// ---------------------------------------------------------------- repair

PartIndexRepair::PartIndexRepair(PartRecords& part, Files files, Logger logger, bool save)
    : part_(part), files_(std::move(files)), logger_(std::move(logger)), save_(save) {}

std::int64_t PartIndexRepair::streamBytes(std::int64_t partBytes, bool* broken) {
  if (broken) *broken = false;
  return files_.compression == GZIP_COMPRESSION ? part_.streamBytes(broken) : partBytes;
}

PartIndexRepair::Loaded PartIndexRepair::load(IndexFileReader& reader, std::uint32_t ordinal, std::int64_t partBytes,
                                              const std::function<bool()>& cancelled) {
  const std::string& indexPath = files_.index;
  const std::string& partPath = files_.part;
  boost::system::error_code ec;
  bool broken = false;
  const std::int64_t bytes = streamBytes(partBytes, &broken);
  PartIndexPtr read;
  bool loaded = false;
  Loaded out;
  bool logged = false;
  bool cutOrDamaged = false;
  bool damagedPastTheEnd = false;  // entries past the part's end shown damaged
  if (fs::is_regular_file(indexPath, ec)) {
    TimestampOffsetMap entries;
    // One entry per record at most: the part's own record bytes bound the entries within it; those past its
    // end (the part may still be arriving) have a bound of their own.
    const auto got = reader.readWhatDecodes(indexPath, entries, ordinal, mostRecords(bytes), bytes);
    using Outcome = IndexFileReader::Outcome;
    switch (got.outcome) {
      case Outcome::Unopened:
        logger_.warn() << "Index file '" << indexPath << "' cannot be read (" << got.why << "); " << partPath
                       << " is indexed in memory and the file is left as it is";
        out.mayReplace = false;
        logged = true;
        break;
      case Outcome::PastEnd:
        logger_.warn() << "Index file '" << indexPath << "' is kept: it names more records past the end of "
                       << partPath << " than are read; the part is indexed in memory";
        out.mayReplace = false;
        logged = true;
        break;
      case Outcome::Partial:
        logger_.warn() << "Index file '" << indexPath << "' is cut or damaged; the " << entries.size()
                       << " entries before the damage are used";
        break;
      case Outcome::TooMany:
        logger_.warn() << "Index file " << indexPath << " holds more than " << mostRecords(bytes)
                       << " entries (the most its part can hold); it is rebuilt";
        break;
      default:
        break;
    }
    cutOrDamaged = got.outcome == Outcome::Partial;
    // A time named twice by the file is held once here: such a file is not replaced.
    if (got.decoded > entries.size() && got.outcome != Outcome::TooMany) out.mayReplace = false;
    // A file naming records past the part's end is left as it is: they may be records still arriving, also
    // those of a clock stepped back, which look like damage.
    if (!entries.empty() && PartIndex(entries).reachesPast(bytes)) out.mayReplace = false;
    if (!entries.empty() && got.outcome != Outcome::PastEnd) {
      read = withoutDamagedPastTheEnd(std::make_shared<const PartIndex>(entries), bytes, &damagedPastTheEnd);
      // More entries than the part can hold are no index of it: they only lead its rebuild past damage.
      loaded = got.outcome != Outcome::TooMany && agreesWithPart(*read, bytes);
      if (!loaded) {
        logger_.warn() << "Index file '" << indexPath << "' does not match its part " << partPath
                       << ". Rebuilding it.";
      }
    }
  }
  // Read or not, its entries lead the part's own read past damaged lengths.
  const PartIndexPtr guide = read ? read : std::make_shared<const PartIndex>();
  out.index = read;
  if (!loaded) {
    if (!logged)
      logger_.info() << "Index file '" << indexPath << "' does not exist or could not be loaded. Creating new file.";
    std::vector<ReadRecord> records;
    const PartIndexPtr built = build(*guide, cancelled, &records);
    if (!built) return {nullptr, out.mayReplace};
    out.index = built;
    const PartIndexPtr replaced = read ? read->withoutPastEndAtOrBefore(bytes, built->lastTime()) : nullptr;
    if (out.mayReplace) save(built, replaced ? replaced : read, bytes, broken, records);
    return out;
  }
  // An index that ends before its part is extended from its last entry within it: only the tail is read.
  // Entries past the end then left of times at or before the part's last record are damage.
  PartIndexPtr extended = extend(*read, bytes);
  if (extended) {
    extended = withoutDamagedPastTheEnd(extended, bytes, &damagedPastTheEnd);
    out.index = extended;
  }
  const bool arriving = out.index->reachesPast(bytes);
  const bool saving = save_ && out.mayReplace && !broken && !arriving;
  // What a file would hold changes only when the part has records of times it does not name; entries of the
  // first record of a shared time stay in memory.
  const bool named = extended && extended->byTime() != read->byTime();
  if (named) {
    logger_.info() << "Index file '" << indexPath << "' does not name every record of " << partPath
                   << ": indexed from the part, " << extended->size() << " entries" << (saving ? "" : " in memory");
  } else if (arriving) {
    logger_.warn() << "Index file '" << indexPath << "' is kept: it names records past the end of " << partPath
                   << ", which may still be arriving; it is used as far as the part goes";
  }
  // Mended from this open's read of the part, never from the file's entries: the file then names only records
  // read where and when it says.
  if (saving && (named || cutOrDamaged || damagedPastTheEnd)) {
    part_.reopen();
    std::vector<ReadRecord> records;
    const PartIndexPtr rebuilt = build(*out.index, {}, &records);
    if (rebuilt && !rebuilt->empty()) {
      const PartIndexPtr kept = out.index->withoutPastEndAtOrBefore(bytes, rebuilt->lastTime());
      out.index = rebuilt;
      save(rebuilt, kept ? kept : read, bytes, broken, records);
    }
  }
  return out;
}

PartIndexPtr PartIndexRepair::grown(const PartIndexPtr& old, std::int64_t partBytes) {
  const std::int64_t bytes = streamBytes(partBytes, nullptr);
  return old->empty() ? build(*old, {}) : extend(*old, bytes);
}

PartIndexPtr PartIndexRepair::rebuilt(const PartIndexPtr& old, std::int64_t offset, std::int64_t partBytes,
                                      bool mayReplace) {
  logger_.warn() << "Index file '" << files_.index << "' names a record at offset " << offset << " of " << files_.part
                 << " where there is none; it is rebuilt from the part, no record is lost";
  bool broken = false;
  const std::int64_t bytes = streamBytes(partBytes, &broken);
  if (!part_.reopen()) return nullptr;
  std::vector<ReadRecord> records;
  const PartIndexPtr index = build(*old, {}, &records);
  if (index && mayReplace) save(index, old, bytes, broken, records);
  return index;
}

PartIndexPtr PartIndexRepair::withoutDamagedPastTheEnd(const PartIndexPtr& index, std::int64_t streamBytes,
                                                       bool* dropped) {
  const PartIndexPtr kept = index->withoutPastEndAtOrBefore(streamBytes, index->latestWithin(streamBytes));
  if (!kept) return index;
  *dropped = true;
  logger_.warn() << "Index file '" << files_.index << "' names " << index->size() - kept->size()
                 << " records past the end of " << files_.part
                 << " with times of records within it; those entries are taken for damage and not used, and the"
                 << " file is left as it is";
  return kept;
}

bool PartIndexRepair::agreesWithPart(const PartIndex& index, std::int64_t streamBytes) {
  if (index.empty()) {
    part_.reopen();
    return false;
  }
  // Only the entries the part holds yet can be checked.
  const auto within = index.within(streamBytes);
  // The earliest and the latest record: the series' time span and the seeks rest on them. An entry between
  // them that lies is found when reading comes by it. A record that does not read at a record boundary (the
  // part's first record, or the end of the record its previous entry names) is damage, reported when
  // reading comes by it; a readable record of another time, or no boundary, shows a lie.
  const std::int64_t firstRecord = part_.readable() ? part_.position() : 0;
  const auto boundary = [&](std::vector<PartIndex::TimeEntry>::const_iterator it) {
    const std::int64_t at = it->second;
    if (it == within.begin()) return at == firstRecord;
    const auto before = std::prev(it);
    solvane::io::RawDataPacket packet;
    return part_.seek(before->second) && readIndexed(part_, before->first, &packet) == Indexed::Match &&
           part_.position() == at;
  };
  bool agrees = true;
  if (!within.empty()) {
    for (const auto it : {within.begin(), std::prev(within.end())}) {
      solvane::io::RawDataPacket packet;
      if (!part_.seek(it->second)) {
        agrees = false;
        break;
      }
      const Indexed read = readIndexed(part_, it->first, &packet);
      agrees = read == Indexed::Match || (read == Indexed::Unreadable && boundary(it));
      if (!agrees) break;
    }
  }
  // Back to the part's first record, for a rebuild and for the walk on.
  return part_.reopen() && agrees;
}

PartIndexPtr PartIndexRepair::extend(const PartIndex& index, std::int64_t streamBytes) {
  if (index.empty() || !part_.readable()) return nullptr;
  // Extended from its last entry within the part; those past its end are kept beside.
  std::vector<PartIndex::Entry> within, past;
  for (const auto& entry : index.byOffset()) (entry.first < streamBytes ? within : past).push_back(entry);
  const PartIndex inPart(within);
  const std::int64_t firstRecord = part_.position();
  solvane::io::RawDataPacket packet;
  std::vector<ReadRecord> tail;
  // Entries whose times fall in record order (a clock stepped back) may be those of the earliest times, not
  // of the first records (a cut file holds its entries by time), and a last entry that is not where a record
  // begins (one inside a record whose bytes happen to parse) leads nowhere: then every record is read, not
  // the tail.
  bool whole = inPart.empty() || !inPart.inTimeOrder() || insideARecord(inPart, firstRecord);
  if (!whole) {
    const PartIndex::Entry last = within.back();
    whole = !part_.seek(last.first) || readIndexed(part_, last.second, &packet) != Indexed::Match;
    if (!whole) readRecords(tail, index, {});
  }
  std::vector<PartIndex::Entry> all;
  if (whole) {
    tail.clear();
    part_.reopen();
    readRecords(tail, index, {});
    // An entry strictly inside a record read names no record.
    for (const auto& entry : within)
      if (!PartIndex::insideOneOf(tail, entry.first)) all.push_back(entry);
  } else {
    all = within;
  }
  part_.reopen();
  for (const auto& entry : PartIndex::entriesOf(tail)) all.push_back(entry);
  all.insert(all.end(), past.begin(), past.end());
  auto extended = std::make_shared<const PartIndex>(std::move(all));
  if (extended->byOffset() == index.byOffset()) return nullptr;
  return extended;
}

bool PartIndexRepair::insideARecord(const PartIndex& index, std::int64_t firstRecord) {
  const std::int64_t last = index.byOffset().back().first;
  if (last == firstRecord) return false;
  // Read on from the entry before it (the part's first record when there is none): a record read that runs
  // past it shows it inside that record; one that does not read leaves it unknown.
  const auto before = std::lower_bound(index.byOffset().begin(), index.byOffset().end(), PartIndex::Entry(last, 0));
  const std::int64_t from = before == index.byOffset().begin() ? firstRecord : std::prev(before)->first;
  if (from > last || !part_.seek(from)) return false;
  solvane::io::RawDataPacket packet;
  while (part_.readable() && part_.position() < last) {
    packet.Clear();
    if (!part_.readAt(&packet, INT64_MAX)) return false;
  }
  return part_.readable() && part_.position() > last;
}

PartIndexPtr PartIndexRepair::build(const PartIndex& guide, const std::function<bool()>& cancelled,
                                    std::vector<ReadRecord>* records) {
  std::vector<ReadRecord> read;
  if (!part_.readable()) return std::make_shared<const PartIndex>();
  readRecords(read, guide, cancelled);
  if (cancelled && cancelled()) return nullptr;
  auto index = std::make_shared<const PartIndex>(PartIndex::entriesOf(read));
  if (records) records->swap(read);
  return index;
}

void PartIndexRepair::readRecords(std::vector<ReadRecord>& records, const PartIndex& guide,
                                  const std::function<bool()>& cancelled) {
  solvane::io::RawDataPacket packet;
  while (part_.readable() && !(cancelled && cancelled())) {
    std::int64_t at = 0;
    packet.Clear();
    if (!part_.readNext(&packet, &at, guide)) break;
    records.push_back({at, part_.position(), packet.timestamp()});
  }
}

void PartIndexRepair::save(const PartIndexPtr& rebuilt, const PartIndexPtr& replaced, std::int64_t streamBytes,
                           bool streamBroken, const std::vector<ReadRecord>& records) {
  if (rebuilt->empty() || !save_) return;
  const auto kept = [&](const std::string& why) {
    boost::system::error_code ec;
    logger_.warn() << "Index file '" << files_.index
                   << (fs::exists(files_.index, ec) ? "' is kept: " : "' is not written: ") << why;
  };
  // Past damaged compressed data the record positions are the reader's own count (the damaged members' trailers
  // give them): they are never written.
  if (streamBroken) {
    kept("the compressed data of " + files_.part + " is damaged");
    return;
  }
  if (replaced) {
    if (replaced->reachesPast(streamBytes)) {
      kept("it names records past the end of " + files_.part + " (" + std::to_string(streamBytes) +
           " bytes of records), which may still be arriving");
      return;
    }
    // Every record the replaced index names that still reads must be named by the rebuilt one.
    bool reopened = false;
    for (auto it = replaced->byOffset().begin(); it != replaced->byOffset().end(); ++it) {
      if (rebuilt->names(it->first) || PartIndex::insideOneOf(records, it->first)) continue;
      if (!reopened) {
        part_.reopen();
        reopened = true;
      }
      const auto next = replaced->after(it->first);
      const std::int64_t limit = next == replaced->byOffset().end() ? streamBytes : next->first;
      solvane::io::RawDataPacket packet;
      if (part_.seek(it->first) && readIndexed(part_, it->second, &packet, limit) != Indexed::Unreadable) {
        kept("read again from " + files_.part + " it would not name the record at offset " +
             std::to_string(it->first));
        part_.reopen();
        return;
      }
    }
    if (reopened) part_.reopen();
  }
  write(*rebuilt);
}

void PartIndexRepair::write(const PartIndex& index) {
  TimestampOffsetMap entries;
  for (const auto& [t, offset] : index.byTime()) entries[t] = VrecOffset{0, static_cast<std::uint64_t>(offset)};
  try {
    IndexFileWriter({files_.part}, entries, files_.compression).writeIndices();
  } catch (const std::exception& e) {
    logger_.error() << e.what();
  }
}

}  // namespace data_recorder
}  // namespace solvane
