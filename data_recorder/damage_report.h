#pragma once
// What reading a series has stepped over, by part file: damaged records, parts left out whole (their header
// cannot be read), and the rest of a part that could not be followed past damage. Safe to use from any thread.
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace solvane {
namespace data_recorder {

class DamageReport {
 public:
  // Each gives whether this is the first time it is noted (damaged(): the part's damaged records so far, 0
  // when the record was noted before).
  std::size_t damaged(const std::string& part, std::int64_t offset);
  bool lostRest(const std::string& part, std::int64_t offset);
  bool leftOut(const std::string& part);
  // The record at the offset was read after all (its part grew): no longer damaged nor the start of a lost rest.
  void read(const std::string& part, std::int64_t offset);
  // Reading went on after the damaged record at the offset (its part grew): it is no longer the start of a lost
  // rest, only damaged.
  void wentOnAfter(const std::string& part, std::int64_t offset);

  // Damaged records by part file, a lost rest's first record not counted.
  std::map<std::string, std::uint64_t> damagedRecords() const;
  // One line per part whose rest is lost, naming the part and the byte from which.
  std::vector<std::string> lostRests() const;
  // One line per part file, naming it and what was stepped over; empty when nothing was.
  std::vector<std::string> lines() const;
  std::vector<std::string> unreadableParts() const;

  static std::string lostRestText(std::int64_t offset);
  static std::string leftOutPartText(const std::string& part);

 private:
  std::map<std::string, std::uint64_t> skippedRecords() const;  // with mutex_ held

  mutable std::mutex mutex_;
  std::map<std::string, std::set<std::int64_t>> damaged_;  // part file -> offsets of damaged records
  std::map<std::string, std::int64_t> lost_rest_;          // part file -> offset from which it could not be read
  std::set<std::string> unreadable_parts_;                 // parts whose header cannot be read
};

}  // namespace data_recorder
}  // namespace solvane
