/*
 * Keeps counter lines in a map by name behind one mutex, moves them to and from the settings, and
 * prints them and the related counting data. Single operations lock for their whole run, while
 * clone hands out a copy that can be used without the lock. The mutex is not recursive: code that
 * holds it must call insert_ rather than insert, and must print the map itself, because printing
 * the CounterLines object goes through clone and would lock again.
 */
#include "zone_detector/counter_lines.h"

#include <sstream>
#include <stdexcept>

#include <boost/geometry/io/dsv/write.hpp>

#include "platform/core/state.h"
#include "platform/settings_manager/settings_manager.h"

namespace solvane {
namespace filter {
namespace detection {

// Tells only whether the name existed at the moment of the call; another thread may erase the line
// right after. Whoever needs the line's data takes it from clone.
bool CounterLines::find(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex);
  const auto it = lines.find(name);
  const bool found = it != lines.end();
  LOG_TRACE(logger_) << "CounterLines::find" << ":" << (found ? 1 : 0) << ":" << name;
  if (found) {
    LOG_TRACE(logger_) << "CounterLines::find" << ":" << 1 << ":" << it->second;
  }
  return found;
}

bool CounterLines::erase(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex);
  const auto it = lines.find(name);
  const bool found = it != lines.end();
  LOG_TRACE(logger_) << "CounterLines::erase" << ":" << (found ? 1 : 0) << ":" << name;
  if (found) {
    LOG_TRACE(logger_) << "CounterLines::erase" << ":" << 1 << ":" << it->second;
    lines.erase(it);
  }
  return found;
}

std::size_t CounterLines::size() const {
  std::lock_guard<std::mutex> lock(mutex);
  return lines.size();
}

std::map<std::string, CounterLine> CounterLines::clone() const {
  std::map<std::string, CounterLine> copy;
  {
    std::lock_guard<std::mutex> lock(mutex);
    copy = lines;
  }
  // Logged from the copy after the lock is released, so formatting the lines does not hold up
  // other threads.
  LOG_TRACE(logger_) << "CounterLines::clone:" << copy;
  return copy;
}

bool CounterLines::insert(const CounterLine& line) {
  std::lock_guard<std::mutex> lock(mutex);
  return insert_(line);
}

// The caller must hold the mutex. Returns true for a new name and false when an existing line was
// replaced: inserting "gate" twice leaves one entry with the second line's data.
bool CounterLines::insert_(const CounterLine& line) {
  const auto result = lines.emplace(line.name, line);
  // emplace leaves an existing entry untouched, so the new data has to be assigned. That replaces
  // the whole line, activeSegment included.
  if (!result.second) result.first->second = line;
  LOG_TRACE(logger_) << "CounterLines::insert" << ":" << (result.second ? 1 : 0) << ":" << line;
  if (!result.second) {
    LOG_TRACE(logger_) << "CounterLines::insert:updated" << ":" << 0 << ":" << line;
  }
  return result.second;
}

void CounterLines::load(SettingsManager& settings) {
  const auto node = settings.getChildOptional("CounterLines");
  // Without a CounterLines node the present lines and the enabled flag stay as they are.
  if (!node) return;
  std::lock_guard<std::mutex> lock(mutex);
  // The old lines go before anything is parsed, and an error below is logged but not thrown. If
  // the third of four lines is invalid, the first two stay loaded and the last two are absent.
  lines.clear();
  try {
    enabled = node->get<bool>("enabled");
    for (const auto& child : *node) {
      // Passes over the "enabled" child, which sits beside the lines in the same node.
      if (child.first != "CounterLine") continue;
      // A fresh object for each child is needed because deserialize appends to the points it
      // finds.
      CounterLine line;
      line.deserialize(child.second);
      // Of several lines with the same name the last one in the settings wins.
      if (!insert_(line)) logger_.warn() << "Duplicate CounterLine:" << line;
    }
    LOG_TRACE(logger_) << "CounterLines:" << lines;
  } catch (const std::exception& e) {
    logger_.error() << "Unable to load settings: " << e.what();
  }
}

void CounterLines::save(SettingsManager& settings, const std::string& file) const {
  try {
    boost::property_tree::ptree tree;
    {
      // The flag and the lines are gathered under one lock, so they belong to the same moment; the
      // lock is released before the settings are called.
      std::lock_guard<std::mutex> lock(mutex);
      tree.add("enabled", enabled);
      for (const auto& entry : lines) {
        boost::property_tree::ptree lineTree;
        entry.second.serialize(lineTree, false);
        // add_child appends even when the key exists, which lets the lines share the key
        // "CounterLine" that load looks for.
        tree.add_child("CounterLine", lineTree);
      }
    }
    settings.putChild("CounterLines", tree);
    // An empty file name updates only the settings object. When writing the file fails, the node
    // put above stays in the settings, and the caller gets the exception, unlike in load.
    if (!file.empty() && !settings.saveXML(file)) throw std::runtime_error("Saving settings file failed");
  } catch (const std::exception& e) {
    logger_.error() << "Unable to save settings: " << e.what();
    throw;
  }
}

// ---- printers ----

std::ostream& operator<<(std::ostream& os, const CounterLines& lines) { return os << lines.clone(); }

// Writes a key and its array without enclosing braces, so the text is a fragment to be placed
// inside an object. An empty map gives "[]" after the key.
std::ostream& operator<<(std::ostream& os, const std::map<std::string, CounterLine>& lines) {
  os << "\"CounterLinesMap\":" << std::endl << "[";
  bool first = true;
  for (const auto& entry : lines) {
    if (!first) os << ",";
    first = false;
    os << entry.second;
  }
  return os << "]";
}

std::ostream& operator<<(std::ostream& os, const CounterLineCrosses& crosses) {
  os << "\"crosses\": {";
  bool first = true;
  for (const auto& cross : crosses) {
    if (!first) os << ", ";
    first = false;
    os << "\"" << cross.first << "\": \"" << (cross.second == FORWARD ? "FORWARD" : "BACKWARD") << "\"";
  }
  return os << "}";
}

std::ostream& operator<<(std::ostream& os, const std::map<std::string, CounterLineCrosses>& counts) {
  os << "\"CounterLineCountsMap\":" << std::endl << "[";
  bool first = true;
  for (const auto& entry : counts) {
    if (!first) os << ",";
    first = false;
    os << "{\"name\":\"" << entry.first << "\", " << entry.second << "}";
  }
  return os << "]";
}

std::ostream& operator<<(std::ostream& os, const CounterLineTrackable& trackable) {
  return os << "{\"timestamp\":" << trackable.timestamp << ",\"direction\":\"" << trackable.direction << "\"}";
}

// Writes the bare elements; the printer of CounterLineDirections supplies the brackets, so an
// empty map ends up as [].
std::ostream& operator<<(std::ostream& os, const std::map<arventa::TrackableID, CounterLineTrackable>& trackables) {
  bool first = true;
  for (const auto& entry : trackables) {
    if (!first) os << ",";
    first = false;
    os << "{\"id\":\"" << entry.first << "\",\"state\":" << entry.second << "}";
  }
  return os;
}

std::ostream& operator<<(std::ostream& os, const CounterLineDirections& directions) {
  return os << "\"CounterLineDirections\": {\"trackables\": [" << directions.trackables << "]}";
}

std::ostream& operator<<(std::ostream& os, const std::map<std::string, CounterLineDirections>& directions) {
  os << "\"CounterLineDirectionsMap\":" << std::endl << "[";
  bool first = true;
  for (const auto& entry : directions) {
    if (!first) os << std::endl << ",";
    first = false;
    os << "{\"name\":\"" << entry.first << "\"," << entry.second << "}";
  }
  return os << "]";
}

// Names are joined with commas and neither quoted nor escaped: the set of "a" and "b" prints as
// a,b.
std::ostream& operator<<(std::ostream& os, const std::set<std::string>& names) {
  bool first = true;
  for (const auto& name : names) {
    if (!first) os << ",";
    first = false;
    os << name;
  }
  return os;
}

std::ostream& operator<<(std::ostream& os, const TrackableStateMap& states) {
  os << "\"TrackableStateMap\":" << std::endl << "{";
  bool first = true;
  for (const auto& entry : states) {
    if (!first) os << ",";
    first = false;
    // Only the state, the first half of the pair, is printed: its centre and then its outline in
    // Boost's delimiter-separated form.
    const core::State& state = entry.second.first;
    const Eigen::Vector2f c = state.centroid2D();
    os << "{" << entry.first << ":" << "{" << c.x() << "," << c.y() << "}" << ",{"
       << boost::geometry::dsv(state.getBoostPolygon()) << "}}";
  }
  return os << "}" << std::endl;
}

}  // namespace detection
}  // namespace filter

namespace arventa {
// Lets code in this namespace print the map with <<. The qualified call looks only in
// filter::detection, so it reaches the printer above and not this function again.
std::ostream& operator<<(std::ostream& os, const filter::detection::TrackableStateMap& states) {
  return filter::detection::operator<<(os, states);
}
}  // namespace arventa
}  // namespace solvane
