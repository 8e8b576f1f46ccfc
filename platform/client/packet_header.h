#pragma once
// The 20-byte header that starts every packet of the TCP sensor family (layout in PACKETS.md).
#include <cstddef>
#include <cstdint>

namespace solvane {
namespace client {

constexpr std::uint32_t kPacketSignature = 0x977EBD75u;  // stored little-endian: 75 BD 7E 97
constexpr std::size_t kPacketHeaderSize = 20;

struct PacketHeader {
  unsigned char bytes[kPacketHeaderSize];

  // Signature field read little-endian.
  std::uint32_t signature() const {
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
           std::uint32_t(bytes[3]) << 24;
  }
  // Total packet size, header included (big-endian).
  std::uint32_t size() const {
    return std::uint32_t(bytes[4]) << 24 | std::uint32_t(bytes[5]) << 16 | std::uint32_t(bytes[6]) << 8 |
           std::uint32_t(bytes[7]);
  }
  std::uint8_t packetType() const { return bytes[8]; }
  std::uint8_t modelCode() const { return bytes[9]; }
  std::uint8_t laserCount() const { return bytes[10]; }
  std::uint8_t firingCount() const { return bytes[11]; }
  // Sensor time of the first firing, microseconds since the epoch (big-endian).
  std::uint64_t timestampUs() const {
    std::uint64_t v = 0;
    for (int i = 12; i < 20; ++i) v = v << 8 | bytes[i];
    return v;
  }
};
static_assert(sizeof(PacketHeader) == kPacketHeaderSize, "20-byte header");

// True when the signature field is right; otherwise logs "Invalid header signature: 0x..." at error
// level on the logger "DataPacket01".
bool validateHeader(const PacketHeader& header);

}  // namespace client
}  // namespace solvane
