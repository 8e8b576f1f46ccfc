#pragma once
// Packet layouts of the TCP sensor family, types 00, 04 and 06 (see PACKETS.md), and a writer that
// builds packets of them (for sensors, simulators and tests).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/client/packet_header.h"

namespace solvane {
namespace client {
namespace packet {

constexpr std::uint8_t kType00 = 0x00;  // multi-return block, 16-bit mm ranges
constexpr std::uint8_t kType04 = 0x04;  // single return, 16-bit mm ranges
constexpr std::uint8_t kType06 = 0x06;  // one or all three returns, 24-bit 0.1 mm ranges

constexpr std::size_t kBodyHeaderSize = 4;                          // frame counter, return byte, flags
constexpr std::size_t kFiringsOffset = kPacketHeaderSize + kBodyHeaderSize;
constexpr std::size_t kReturnByteOffset = 22;
constexpr std::size_t kFlagsOffset = 23;
constexpr std::uint8_t kFlagEndOfFrame = 0x01;
constexpr std::uint8_t kAllReturns = 3;  // type 06 return byte: every laser carries three returns
constexpr std::uint32_t kMaxPacketSize = 1u << 20;

// Bytes of one return record (range and intensity).
constexpr std::size_t recordBytes(std::uint8_t type) { return type == kType06 ? 4 : 3; }
// Metres per range count.
constexpr double rangeUnit(std::uint8_t type) { return type == kType06 ? 0.0001 : 0.001; }
// Returns per laser in a packet, from its type and return byte; 0 when the byte is not valid.
inline unsigned returnsPerLaser(std::uint8_t type, std::uint8_t returnByte) {
  switch (type) {
    case kType00: return returnByte >= 1 && returnByte <= 3 ? returnByte : 0;
    case kType04: return returnByte <= 2 ? 1 : 0;
    case kType06: return returnByte <= 2 ? 1 : (returnByte == kAllReturns ? 3 : 0);
    default: return 0;
  }
}
// Total packet size for the given shape.
inline std::size_t packetSize(std::uint8_t type, unsigned lasers, unsigned firings, unsigned returns) {
  return kFiringsOffset + std::size_t(firings) * (2 + std::size_t(lasers) * returns * recordBytes(type));
}

// True for a whole packet of one of the three types: magic, announced size, type and shape agree.
bool wellFormed(const char* data, std::size_t size);

// Where a packet stands in its revolution.
struct RevolutionMark {
  std::uint16_t frame = 0;  // revolution counter
  bool end = false;         // last packet of its revolution
};
// The mark of a well-formed packet; empty for other bytes.
std::optional<RevolutionMark> revolutionMark(const char* data, std::size_t size);

struct PacketSpec {
  std::uint8_t type = kType04;
  std::uint8_t model = 0;
  std::uint8_t lasers = 0;
  std::uint64_t timestampUs = 0;
  std::uint16_t frame = 0;       // revolution counter
  std::uint8_t returnByte = 0;   // see returnsPerLaser
  bool endOfFrame = false;       // last packet of a revolution
};

// Builds one packet. azimuths: one encoder count per firing; ranges (metres, 0 = no return) and
// intensities: firing-major, then laser, then return. Ranges beyond the type's reach become no return.
std::vector<char> writePacket(const PacketSpec& desc, const std::vector<std::uint16_t>& azimuths,
                              const std::vector<float>& ranges, const std::vector<std::uint8_t>& intensities);

}  // namespace packet
}  // namespace client
}  // namespace solvane
