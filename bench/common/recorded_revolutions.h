#pragma once
// Packets of a recording counted against the packets their sensor sent, by revolution (TCP family): every
// revolution between the first and the last recorded one must be there whole. The first and the last may be
// cut by the start and the stop and are not counted; a revolution never seen between them was lost whole.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "data_recorder/log_file_reader.h"

namespace scanora::bench {

struct RecordedRevolutions {
  std::uint64_t recorded = 0;  // packets of the whole revolutions in the window, as recorded
  std::uint64_t sent = 0;      // packets those revolutions have
};

// Revolution counter of a packet of the TCP family (bytes 20-21).
inline int revolutionOf(const std::string& p) {
  return p.size() < 24 ? -1 : static_cast<unsigned char>(p[20]) << 8 | static_cast<unsigned char>(p[21]);
}

// The part files (".v00", ".v01", ...) of one sensor's file series in a recording directory.
inline std::vector<std::string> recordedParts(const std::filesystem::path& session, const std::string& stem) {
  std::vector<std::string> parts;
  for (const auto& e : std::filesystem::directory_iterator(session))
    if (e.path().stem() == stem && e.path().extension().string().rfind(".v", 0) == 0) parts.push_back(e.path().string());
  std::sort(parts.begin(), parts.end());
  return parts;
}

// The sensors' file stems of a recording directory.
inline std::set<std::string> recordedStems(const std::filesystem::path& session) {
  std::set<std::string> stems;
  for (const auto& e : std::filesystem::directory_iterator(session))
    if (e.path().extension().string().rfind(".v", 0) == 0) stems.insert(e.path().stem().string());
  return stems;
}

inline RecordedRevolutions countRecordedRevolutions(const std::vector<std::string>& parts,
                                                    std::uint64_t packetsPerRevolution) {
  RecordedRevolutions c;
  if (parts.empty()) return c;
  solvane::data_recorder::LogFileReader reader(parts, 1);
  reader.init(false);
  std::vector<int> order;  // revolutions in recording order, counter wrapped
  std::map<int, std::uint64_t> perRev;
  while (auto p = reader.pop()) {
    const int r = revolutionOf(p->data());
    if (order.empty() || order.back() != r) order.push_back(r);
    ++perRev[r];
  }
  for (std::size_t k = 1; k + 1 < order.size(); ++k) {
    c.recorded += perRev[order[k]];
    c.sent += packetsPerRevolution;
  }
  for (std::size_t k = 1; k < order.size(); ++k) {
    const int gap = (order[k] - order[k - 1] + 65536) % 65536 - 1;
    if (gap > 0) c.sent += static_cast<std::uint64_t>(gap) * packetsPerRevolution;
  }
  return c;
}

}  // namespace scanora::bench
