#include "series_util.h"

#include <algorithm>
#include <random>

#include <boost/filesystem.hpp>

#include "data_recorder/log_file_reader.h"

namespace vrec_test {

using namespace solvane::data_recorder;

std::vector<TestPacket> makePackets(std::size_t count, std::uint64_t startNs, std::uint64_t stepNs, unsigned seed,
                                    std::size_t maxSize) {
  std::mt19937 rng(seed);
  std::vector<TestPacket> out;
  for (std::size_t i = 0; i < count; ++i) {
    std::string data(1 + rng() % maxSize, '\0');
    for (auto& c : data) c = static_cast<char>(rng() % 7);  // compressible
    out.push_back({startNs + i * stepNs + rng() % 1000, std::move(data)});
  }
  return out;
}

std::vector<std::string> writeSeries(const std::string& dir, const std::string& source, ECompressionType compression,
                                     const std::vector<TestPacket>& packets,
                                     const std::vector<std::uint64_t>& segmentStarts) {
  {
    LogFileWriter writer(dir, source, compression, 6, SENSOR_TYPE_OTHER, false);
    writer.setBufferTime(~0ull / 2);  // keep everything until recording starts
    if (!packets.empty()) writer.setNextRollover(0, packets.front().ns);
    std::size_t next = 0;
    for (const auto& p : packets) {
      if (next < segmentStarts.size() && p.ns >= segmentStarts[next]) {
        writer.setNextRollover(static_cast<std::int32_t>(next + 1), p.ns);
        ++next;
      }
      writer.log({p.ns, std::vector<char>(p.data.begin(), p.data.end())});
    }
    writer.startLogging();
  }
  return partsOf(dir, source);
}

std::vector<std::string> partsOf(const std::string& dir, const std::string& source) {
  std::vector<std::string> parts;
  for (const auto& e : boost::filesystem::directory_iterator(dir)) {
    if (e.path().stem().string() == sensorFileBaseName(source) && isDataPartExtension(e.path().extension().string())) {
      parts.push_back(e.path().string());
    }
  }
  std::sort(parts.begin(), parts.end());
  return parts;
}

std::vector<TestPacket> readSeries(const std::vector<std::string>& parts, bool indexed) {
  LogFileReader reader(parts, 1);
  reader.init(indexed);
  std::vector<TestPacket> out;
  while (auto p = reader.pop()) out.push_back({p->timestamp(), p->data()});
  return out;
}

}  // namespace vrec_test
