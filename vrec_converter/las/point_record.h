/*
 * Fixes how a point is laid out as bytes: the helpers move integers one byte at a time, least
 * significant first, so the result does not depend on the host's byte order or on alignment.
 * PointRecord::store() and load() use the same offsets, which must change together, and both need
 * a buffer of kRecordSize bytes.
 */
#pragma once
// The 28-byte point record of format 1 as raw fields, and little-endian byte helpers.
#include <cstdint>
#include <cstring>

namespace solvane {
namespace las {

constexpr std::size_t kRecordSize = 28;

inline void put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void putDouble(uint8_t* p, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  put64(p, bits);
}
inline uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t get32(const uint8_t* p) {
  // Each byte is widened first; a byte of 128 or more shifted by 24 as a signed int would
  // overflow.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t get64(const uint8_t* p) { return uint64_t(get32(p)) | uint64_t(get32(p + 4)) << 32; }

struct PointRecord {
  int32_t x = 0, y = 0, z = 0;
  uint16_t intensity = 0;
  uint8_t flags = 0;           // bits 0-2 return number, 3-5 number of returns, 6 scan direction, 7 edge of line
  uint8_t classification = 0;
  uint8_t scanAngle = 0;       // the signed rank's byte
  uint8_t userData = 0;
  uint16_t pointSourceId = 0;
  // Held as an integer, NaN payloads and signed zeros pass through unchanged and two times can be
  // subtracted with wrap-around.
  uint64_t gpsTimeBits = 0;    // the double's bit pattern

  void store(uint8_t* out) const {
    put32(out, uint32_t(x));
    put32(out + 4, uint32_t(y));
    put32(out + 8, uint32_t(z));
    put16(out + 12, intensity);
    out[14] = flags;
    out[15] = classification;
    out[16] = scanAngle;
    out[17] = userData;
    put16(out + 18, pointSourceId);
    put64(out + 20, gpsTimeBits);
  }
  static PointRecord load(const uint8_t* in) {
    PointRecord r;
    r.x = int32_t(get32(in));
    r.y = int32_t(get32(in + 4));
    r.z = int32_t(get32(in + 8));
    r.intensity = get16(in + 12);
    r.flags = in[14];
    r.classification = in[15];
    r.scanAngle = in[16];
    r.userData = in[17];
    r.pointSourceId = get16(in + 18);
    r.gpsTimeBits = get64(in + 20);
    return r;
  }
};

}  // namespace las
}  // namespace solvane
