#pragma once
// Writes test series with LogFileWriter and reads them back with LogFileReader.
#include <cstdint>
#include <string>
#include <vector>

#include "data_recorder/log_file_writer.h"

namespace vrec_test {

struct TestPacket {
  std::uint64_t ns;
  std::string data;
};

// Packets of pseudo-random sizes and bytes, spaced by stepNs from startNs.
std::vector<TestPacket> makePackets(std::size_t count, std::uint64_t startNs, std::uint64_t stepNs, unsigned seed,
                                    std::size_t maxSize = 1500);

// Writes the packets through one writer: part n starts at the first packet at or after segmentStarts[n-1]
// (part 0 at the first packet). Returns the part paths in order.
std::vector<std::string> writeSeries(const std::string& dir, const std::string& source,
                                     solvane::data_recorder::ECompressionType compression,
                                     const std::vector<TestPacket>& packets,
                                     const std::vector<std::uint64_t>& segmentStarts = {});

// Every data part (".vNN") of the source (by its file base name) in dir, sorted by name.
std::vector<std::string> partsOf(const std::string& dir, const std::string& source);

// Reads the whole series: (ns, data) per packet.
std::vector<TestPacket> readSeries(const std::vector<std::string>& parts, bool indexed);

}  // namespace vrec_test
