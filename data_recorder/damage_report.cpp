/*
 * Collects notes about damage by part file and turns them into counts and readable lines. Notes
 * can be repeated without being counted twice, and read() and wentOnAfter() take them back when a
 * part later proves readable. A lost rest and the damaged record it starts at may share an offset;
 * the counts leave that record out, so it is not reported twice. Public methods that touch the
 * notes lock mutex_ themselves.
 */
#include "data_recorder/damage_report.h"

namespace solvane {
namespace data_recorder {

std::size_t DamageReport::damaged(const std::string& part, std::int64_t offset) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto& offsets = damaged_[part];
  // Offsets 100 and 200 give 1 and 2; noting 100 again gives 0.
  return offsets.insert(offset).second ? offsets.size() : 0;
}

bool DamageReport::lostRest(const std::string& part, std::int64_t offset) {
  std::lock_guard<std::mutex> lock(mutex_);
  // emplace keeps the first offset: a later one for the same part is ignored and gives false until
  // the first is taken back.
  return lost_rest_.emplace(part, offset).second;
}

bool DamageReport::leftOut(const std::string& part) {
  std::lock_guard<std::mutex> lock(mutex_);
  return unreadable_parts_.insert(part).second;
}

void DamageReport::read(const std::string& part, std::int64_t offset) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto damaged = damaged_.find(part);
  if (damaged != damaged_.end()) {
    damaged->second.erase(offset);
    // An empty set must not stay behind, as lines() would still list the part, with nothing after
    // its name.
    if (damaged->second.empty()) damaged_.erase(damaged);
  }
  const auto lost = lost_rest_.find(part);
  if (lost != lost_rest_.end() && lost->second == offset) lost_rest_.erase(lost);
}

void DamageReport::wentOnAfter(const std::string& part, std::int64_t offset) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The record stays in damaged_, so from now on it counts as a skipped one.
  const auto lost = lost_rest_.find(part);
  if (lost != lost_rest_.end() && lost->second == offset) lost_rest_.erase(lost);
}

std::map<std::string, std::uint64_t> DamageReport::damagedRecords() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The work is in a separate method because lines() needs it with the mutex already held, and
  // std::mutex cannot be locked twice by one thread.
  return skippedRecords();
}

std::map<std::string, std::uint64_t> DamageReport::skippedRecords() const {
  std::map<std::string, std::uint64_t> out;
  for (const auto& [part, offsets] : damaged_) {
    const auto lost = lost_rest_.find(part);
    // With damage at 100, 200 and 300 and the rest lost from 300, this gives 2. If 300 is the only
    // damaged record it gives 0, and the part is left out of the map. Nothing is taken off when
    // the lost offset was not noted as damaged.
    const std::size_t n = offsets.size() - (lost != lost_rest_.end() && offsets.count(lost->second) ? 1 : 0);
    if (n > 0) out[part] = n;
  }
  return out;
}

std::vector<std::string> DamageReport::lostRests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> lines;
  for (const auto& [part, offset] : lost_rest_) lines.push_back(part + ": " + lostRestText(offset));
  return lines;
}

std::vector<std::string> DamageReport::lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The set merges the three kinds of notes, so a part gets one line and the lines are sorted by
  // name. An unreadable header hides the part's other notes.
  std::set<std::string> parts(unreadable_parts_);
  for (const auto& [part, offsets] : damaged_) parts.insert(part);
  for (const auto& [part, offset] : lost_rest_) parts.insert(part);
  std::vector<std::string> lines;
  const auto skipped = skippedRecords();
  for (const auto& part : parts) {
    if (unreadable_parts_.count(part)) {
      lines.push_back(leftOutPartText(part));
      continue;
    }
    std::vector<std::string> what;
    const auto lost = lost_rest_.find(part);
    const auto counted = skipped.find(part);
    const std::uint64_t damaged = counted == skipped.end() ? 0 : counted->second;
    if (damaged > 0) {
      what.push_back(std::to_string(damaged) + (damaged == 1 ? " damaged record was" : " damaged records were") +
                     " skipped");
    }
    if (lost != lost_rest_.end()) what.push_back(lostRestText(lost->second));
    // At least one text is present here: a part whose skipped count is 0 has a lost rest. With
    // both, they are joined by a semicolon, the damaged records first.
    std::string line = part + ": ";
    for (std::size_t i = 0; i < what.size(); ++i) line += (i ? "; " : "") + what[i];
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> DamageReport::unreadableParts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {unreadable_parts_.begin(), unreadable_parts_.end()};
}

std::string DamageReport::lostRestText(std::int64_t offset) {
  return "the rest of the part from byte " + std::to_string(offset) + " on cannot be read and is left out";
}

std::string DamageReport::leftOutPartText(const std::string& part) {
  return part + ": the part's header cannot be read; the part is left out";
}

}  // namespace data_recorder
}  // namespace solvane
