/*
 * Validates, inspects and builds binary sensor packets whose multi-byte fields are stored most
 * significant byte first. wellFormed ties the announced size to the length received and to the
 * length computed from the packet's shape, and revolutionMark reads the header only after that
 * check. writePacket lays out the same header offsets, so a layout change has to be made in both
 * directions.
 */
#include "platform/client/packet_format.h"

#include <cmath>
#include <stdexcept>

namespace solvane {
namespace client {
namespace packet {

bool wellFormed(const char* data, std::size_t size) {
  // This test must stay ahead of the header reads below, which rely on the buffer reaching
  // kFiringsOffset.
  if (!data || size < kFiringsOffset || size > kMaxPacketSize) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  if (p[0] != 0x75 || p[1] != 0xBD || p[2] != 0x7E || p[3] != 0x97) return false;
  // Bytes 0, 0, 1, 44 give 1 * 256 + 44 = 300. The match must be exact, so trailing bytes are
  // refused as well as a truncated packet.
  const std::size_t announced = std::size_t(p[4]) << 24 | std::size_t(p[5]) << 16 | std::size_t(p[6]) << 8 | p[7];
  if (announced != size) return false;
  const unsigned lasers = p[10], firings = p[11];
  if (lasers == 0 || firings == 0) return false;
  const unsigned returns = returnsPerLaser(p[8], p[kReturnByteOffset]);
  if (returns == 0) return false;
  return packetSize(p[8], lasers, firings, returns) == size;
}

std::optional<RevolutionMark> revolutionMark(const char* data, std::size_t size) {
  if (!wellFormed(data, size)) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  RevolutionMark mark;
  mark.frame = static_cast<std::uint16_t>(p[20] << 8 | p[21]);
  mark.end = (p[kFlagsOffset] & kFlagEndOfFrame) != 0;
  return mark;
}

std::vector<char> writePacket(const PacketSpec& desc, const std::vector<std::uint16_t>& azimuths,
                              const std::vector<float>& ranges, const std::vector<std::uint8_t>& intensities) {
  const unsigned returns = returnsPerLaser(desc.type, desc.returnByte);
  // The firing count is stored in a single header byte, which limits a packet to 255 azimuths.
  if (returns == 0 || desc.lasers == 0 || azimuths.empty() || azimuths.size() > 255)
    throw std::invalid_argument("packet shape");
  const std::size_t firings = azimuths.size();
  // Each firing carries one range and one intensity per laser and return: 2 firings of 16 lasers
  // with 2 returns need 64 of each.
  const std::size_t points = firings * desc.lasers * returns;
  if (ranges.size() != points || intensities.size() != points) throw std::invalid_argument("packet data size");
  const std::size_t size = packetSize(desc.type, desc.lasers, unsigned(firings), returns);
  // The vector starts zeroed, so a header byte not assigned below goes out as 0.
  std::vector<char> out(size);
  auto* p = reinterpret_cast<unsigned char*>(out.data());
  p[0] = 0x75, p[1] = 0xBD, p[2] = 0x7E, p[3] = 0x97;
  // The shifts run 24, 16, 8, 0, so a size of 300 is written as 0, 0, 1, 44.
  for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<unsigned char>(size >> (24 - 8 * i));
  p[8] = desc.type;
  p[9] = desc.model;
  p[10] = desc.lasers;
  p[11] = static_cast<unsigned char>(firings);
  for (int i = 0; i < 8; ++i) p[12 + i] = static_cast<unsigned char>(desc.timestampUs >> (56 - 8 * i));
  p[20] = static_cast<unsigned char>(desc.frame >> 8);
  p[21] = static_cast<unsigned char>(desc.frame);
  p[kReturnByteOffset] = desc.returnByte;
  p[kFlagsOffset] = desc.endOfFrame ? kFlagEndOfFrame : 0;

  const double unit = rangeUnit(desc.type);
  const bool wide = desc.type == kType06;
  // Largest count that fits the range field: three bytes for kType06, two for the other types.
  const double maxCount = wide ? 0xFFFFFF : 0xFFFF;
  unsigned char* w = p + kFiringsOffset;
  std::size_t k = 0;
  for (std::size_t f = 0; f < firings; ++f) {
    *w++ = static_cast<unsigned char>(azimuths[f] >> 8);
    *w++ = static_cast<unsigned char>(azimuths[f]);
    // k runs on across firings, so ranges and intensities must be ordered firing by firing.
    for (std::size_t i = 0; i < std::size_t(desc.lasers) * returns; ++i, ++k) {
      // A range that is not finite or not positive is written as 0, and so is a count above
      // maxCount, which would otherwise lose its high bits. With a unit of 0.004, a range of 10
      // gives 2500, stored as 0x09 0xC4 in the two-byte form.
      double count = std::isfinite(ranges[k]) && ranges[k] > 0 ? std::round(ranges[k] / unit) : 0.0;
      if (count > maxCount) count = 0;
      const auto c = static_cast<std::uint32_t>(count);
      if (wide) *w++ = static_cast<unsigned char>(c >> 16);
      *w++ = static_cast<unsigned char>(c >> 8);
      *w++ = static_cast<unsigned char>(c);
      *w++ = intensities[k];
    }
  }
  return out;
}

}  // namespace packet
}  // namespace client
}  // namespace solvane
