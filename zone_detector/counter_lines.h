#pragma once
// The named, thread-safe set of counter lines with its "CounterLines" settings node, and printers of counter
// lines, crossings and per-object sides as JSON-like text for logs.
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/trackable.h"
#include "platform/logging_manager/logging_manager.h"
#include "zone_detector/counter_line.h"

namespace solvane {
class SettingsManager;

namespace filter {
namespace detection {

// The last side of a line on which one tracked object was seen, and when.
struct CounterLineTrackable {
  std::uint64_t timestamp = 0;
  CounterLineDirectionType direction = ON;
};

// The sides of all tracked objects for one line.
struct CounterLineDirections {
  std::map<arventa::TrackableID, CounterLineTrackable> trackables;
};

using CounterLineCrosses = std::vector<std::pair<arventa::TrackableID, UserDirectionType>>;

class CounterLines : public LoggedComponent {
 public:
  CounterLines() : LoggedComponent(LoggingManager::getInstance().getLogger("CounterLines")) {}

  bool find(const std::string& name) const;
  bool erase(const std::string& name);
  std::size_t size() const;
  std::map<std::string, CounterLine> clone() const;
  // Adds the line, or overwrites the line of the same name and returns false.
  bool insert(const CounterLine& line);
  // As insert, for callers that hold the lock.
  bool insert_(const CounterLine& line);

  // Reads the "CounterLines" child of the current node; never throws for bad content.
  void load(SettingsManager& settings);
  // Stores the "CounterLines" child of the current node, then writes the whole tree as XML to `file` unless empty.
  void save(SettingsManager& settings, const std::string& file) const;

  bool enabled = false;

 private:
  mutable std::mutex mutex;
  std::map<std::string, CounterLine> lines;
};

std::ostream& operator<<(std::ostream& os, const CounterLines& lines);
std::ostream& operator<<(std::ostream& os, const std::map<std::string, CounterLine>& lines);
std::ostream& operator<<(std::ostream& os, const CounterLineCrosses& crosses);
std::ostream& operator<<(std::ostream& os, const std::map<std::string, CounterLineCrosses>& counts);
std::ostream& operator<<(std::ostream& os, const CounterLineTrackable& trackable);
std::ostream& operator<<(std::ostream& os, const std::map<arventa::TrackableID, CounterLineTrackable>& trackables);
std::ostream& operator<<(std::ostream& os, const CounterLineDirections& directions);
std::ostream& operator<<(std::ostream& os, const std::map<std::string, CounterLineDirections>& directions);
std::ostream& operator<<(std::ostream& os, const std::set<std::string>& names);

}  // namespace detection
}  // namespace filter
}  // namespace solvane

namespace solvane {
namespace core {
class State;
}
namespace filter {
namespace detection {
using TrackableStateMap =
    std::map<arventa::TrackableID, std::pair<core::State, arventa::Classification>>;
std::ostream& operator<<(std::ostream& os, const TrackableStateMap& states);
}  // namespace detection
}  // namespace filter
namespace arventa {
std::ostream& operator<<(std::ostream& os, const filter::detection::TrackableStateMap& states);
}
}  // namespace solvane
