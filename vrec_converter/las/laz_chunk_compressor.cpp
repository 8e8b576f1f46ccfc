/*
 * Codes the points of a chunk as corrections to predictions made from earlier points, so steady
 * motion and repeated attributes cost few bits. After start() has set the references, add() sends
 * the position and attributes and then the GPS time through one encoder, and finish() flushes it.
 * A decoder repeats the same predictions, so the order of the encode calls, the contexts and the
 * moment a prediction is updated are part of the format. The two free functions build the chunk
 * table and the header record describing this coding.
 */
#include "vrec_converter/las/laz_chunk_compressor.h"

#include <algorithm>
#include <cstring>

namespace solvane {
namespace las {
namespace {

// Slot of the intensity and coordinate predictions by (number of returns, return number).
constexpr uint8_t kReturnMap[8][8] = {
    {15, 14, 13, 12, 11, 10, 9, 8}, {14, 0, 1, 3, 6, 10, 10, 9},    {13, 1, 2, 4, 7, 11, 11, 10},
    {12, 3, 4, 5, 8, 12, 12, 11},   {11, 6, 7, 8, 9, 13, 13, 12},   {10, 10, 11, 12, 13, 14, 14, 13},
    {9, 10, 11, 12, 13, 14, 15, 14}, {8, 9, 10, 11, 12, 13, 14, 15},
};

// The GPS time multiplier symbols.
constexpr uint32_t kMultiMax = 500;         // multipliers from 500 up share one symbol
constexpr uint32_t kMultiMinus10 = 510;     // multipliers from -10 down share one symbol
constexpr uint32_t kMultiUnchanged = 511;
constexpr uint32_t kMultiNewSequence = 512;  // 513..515 switch to another sequence
constexpr uint32_t kZeroUnchanged = 0, kZeroDelta = 1, kZeroNewSequence = 2;  // 3..5 switch

// True when t - u fits a signed 32-bit delta (64-bit wrap-around); stores the delta.
bool fitsDelta(uint64_t t, uint64_t u, int32_t& delta) {
  // Both range checks become one: adding 2^31 moves the allowed -2^31..2^31-1 onto 0..2^32-1. For
  // t = u - 1, d is 2^64 - 1 and the sum wraps to 0x7FFFFFFF, so the delta is -1.
  const uint64_t d = t - u;
  if (d + 0x80000000ull >= 0x100000000ull) return false;
  delta = int32_t(uint32_t(d));
  return true;
}

int32_t wrapMul(int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); }

// Rounded ratio of a delta to the sequence's delta. Single precision, as other LAZ writers compute it, so equal
// input gives equal bytes; readers take the multiplier from the stream, so any choice would decode.
int32_t multiplier(int32_t d, int32_t dlt) {
  // dlt must not be 0; addGpsTime() calls this only for a sequence whose delta is set. Halves go
  // away from zero: 250 / 100 gives 3 and -250 / 100 gives -3.
  const float f = float(d) / float(dlt);
  if (f >= 0.0f) {
    const double g = double(f) + 0.5;
    if (g >= 2147483648.0) return INT32_MIN;  // |dlt| = 1 and d near 2^31: any consistent branch decodes
    return int32_t(g);
  }
  return int32_t(double(f) - 0.5);  // f >= -2^31, so this fits
}

}  // namespace

// Keeps v_ sorted, so get() finds the median in the middle. While high_ is set the largest value
// drops out, otherwise the smallest, and the side flips only when x lands on the evicted side or
// equals the median. Adding 5, 7 and 6 after reset() gives {0,0,0,0,5}, {0,0,0,5,7} and
// {0,0,5,6,7}, so the median becomes 5.
void StreamingMedian5::add(int32_t x) {
  auto& v = v_;
  if (high_) {
    if (x < v[2]) {
      v[4] = v[3];
      v[3] = v[2];
      if (x < v[0]) {
        v[2] = v[1];
        v[1] = v[0];
        v[0] = x;
      } else if (x < v[1]) {
        v[2] = v[1];
        v[1] = x;
      } else {
        v[2] = x;
      }
    } else {
      if (x < v[3]) {
        v[4] = v[3];
        v[3] = x;
      } else {
        v[4] = x;
      }
      high_ = false;
    }
  } else {
    if (x > v[2]) {
      v[0] = v[1];
      v[1] = v[2];
      if (x > v[4]) {
        v[2] = v[3];
        v[3] = v[4];
        v[4] = x;
      } else if (x > v[3]) {
        v[2] = v[3];
        v[3] = x;
      } else {
        v[2] = x;
      }
    } else {
      if (x > v[1]) {
        v[0] = v[1];
        v[1] = x;
      } else {
        v[0] = x;
      }
      high_ = true;
    }
  }
}

LazChunkCompressor::LazChunkCompressor() = default;
LazChunkCompressor::~LazChunkCompressor() = default;

SymbolModel& LazChunkCompressor::lazyModel(std::array<std::unique_ptr<SymbolModel>, 256>& models, uint8_t index) {
  auto& m = models[index];
  // Created on first use and kept across chunks; start() resets those that exist. A new one is
  // used at once, so construction has to leave it in the same state as reset().
  if (!m) m = std::make_unique<SymbolModel>(256);
  return *m;
}

void LazChunkCompressor::start(const PointRecord& first) {
  enc_.reset();

  last_ = first;
  lastIntensity_.fill(0);
  for (auto& m : medianX_) m.reset();
  for (auto& m : medianY_) m.reset();
  lastHeight_.fill(0);
  changed_.reset();
  for (auto* models : {&flagsModels_, &classModels_, &userModels_})
    for (auto& m : *models)
      if (m) m->reset();
  scanAngle_[0].reset();
  scanAngle_[1].reset();
  for (auto* ic : {&icIntensity_, &icSource_, &icDx_, &icDy_, &icZ_, &icTime_}) ic->reset();

  lastSeq_ = nextSeq_ = 0;
  times_ = {first.gpsTimeBits, 0, 0, 0};
  deltas_.fill(0);
  extremes_.fill(0);
  multi_.reset();
  zero_.reset();
}

void LazChunkCompressor::add(const PointRecord& p) {
  addPoint10(p);
  addGpsTime(p.gpsTimeBits);
}

const std::vector<uint8_t>& LazChunkCompressor::finish() {
  enc_.finish();
  return enc_.bytes();
}

void LazChunkCompressor::addPoint10(const PointRecord& p) {
  const uint32_t r = p.flags & 7u, n = (p.flags >> 3) & 7u;
  const uint32_t m = kReturnMap[n][r];
  const uint32_t level = n > r ? n - r : r - n;
  const uint32_t one = n == 1 ? 1 : 0;

  // Intensity is compared with the last one in slot m, the other fields with the previous point.
  // If just the flags and the source id differ, the mask is 32 + 1 = 33.
  const uint32_t changed = uint32_t(p.flags != last_.flags) << 5 | uint32_t(p.intensity != lastIntensity_[m]) << 4 |
                           uint32_t(p.classification != last_.classification) << 3 |
                           uint32_t(p.scanAngle != last_.scanAngle) << 2 | uint32_t(p.userData != last_.userData) << 1 |
                           uint32_t(p.pointSourceId != last_.pointSourceId);
  enc_.encodeSymbol(changed_, changed);
  // The flags come before the other values because a decoder derives m and the scan direction bit
  // from them.
  if (changed & 32) enc_.encodeSymbol(lazyModel(flagsModels_, last_.flags), p.flags);
  if (changed & 16) {
    icIntensity_.compress(enc_, lastIntensity_[m], p.intensity, std::min(m, 3u));
    lastIntensity_[m] = p.intensity;
  }
  if (changed & 8) enc_.encodeSymbol(lazyModel(classModels_, last_.classification), p.classification);
  // The difference is taken modulo 256, so a rank going from -2 to 2 is coded as 4.
  if (changed & 4) enc_.encodeSymbol(scanAngle_[(p.flags >> 6) & 1], uint8_t(p.scanAngle - last_.scanAngle));
  if (changed & 2) enc_.encodeSymbol(lazyModel(userModels_, last_.userData), p.userData);
  if (changed & 1) icSource_.compress(enc_, last_.pointSourceId, p.pointSourceId, 0);

  // Unsigned subtraction lets the step wrap: from INT32_MIN to INT32_MAX it is -1, and adding it
  // back with the same wrap restores x.
  const int32_t dx = int32_t(uint32_t(p.x) - uint32_t(last_.x));
  icDx_.compress(enc_, medianX_[m].get(), dx, one);
  medianX_[m].add(dx);
  const uint32_t kx = icDx_.k();

  const int32_t dy = int32_t(uint32_t(p.y) - uint32_t(last_.y));
  // The context joins the even part of kx, capped at 20, with the single-return bit, giving 0..21
  // for the 22 contexts of icDy_. kx = 7 with one = 1 gives 7.
  icDy_.compress(enc_, medianY_[m].get(), dy, one + (kx < 20 ? (kx & ~1u) : 20));
  medianY_[m].add(dy);
  const uint32_t ky = icDy_.k();

  const uint32_t kz = (kx + ky) / 2;
  // Height is predicted from the last z of the same level, which after start() is 0 and not the
  // first point's z. kx = 7 and ky = 4 give kz = 5 and context 4 + one.
  icZ_.compress(enc_, lastHeight_[level], p.z, one + (kz < 18 ? (kz & ~1u) : 18));
  lastHeight_[level] = p.z;

  last_ = p;
}

void LazChunkCompressor::addGpsTime(uint64_t t) {
  // Opens a sequence in the next slot round robin, overwriting the one there. The high half of t
  // is coded against the current sequence's, the low half goes out as it is.
  auto newSequence = [&](uint32_t current) {
    icTime_.compress(enc_, int32_t(uint32_t(times_[current] >> 32)), int32_t(uint32_t(t >> 32)), 8);
    enc_.writeInt(uint32_t(t));
    nextSeq_ = (nextSeq_ + 1) & 3;
    lastSeq_ = nextSeq_;
    deltas_[lastSeq_] = 0;
    extremes_[lastSeq_] = 0;
    times_[lastSeq_] = t;
  };
  // A sequence whose last time lies within a 32-bit delta of t, other than the current one: 1..3, or 0.
  auto otherSequence = [&](uint32_t current) -> uint32_t {
    int32_t unused;
    for (uint32_t i = 1; i < 4; ++i)
      if (fitsDelta(t, times_[(current + i) & 3], unused)) return i;
    return 0;
  };

  for (;;) {  // a second pass only after switching to a sequence that t fits
    const uint32_t cur = lastSeq_;
    int32_t d = 0;
    if (deltas_[cur] == 0) {
      if (t == times_[cur]) {
        enc_.encodeSymbol(zero_, kZeroUnchanged);
      } else if (fitsDelta(t, times_[cur], d)) {
        enc_.encodeSymbol(zero_, kZeroDelta);
        icTime_.compress(enc_, 0, d, 0);
        // t differs from the stored time here, so d is not 0 and the sequence moves on to the
        // multi_ symbols.
        deltas_[cur] = d;
        extremes_[cur] = 0;
        times_[cur] = t;
      } else if (const uint32_t i = otherSequence(cur)) {
        enc_.encodeSymbol(zero_, i + 2);
        lastSeq_ = (cur + i) & 3;
        continue;
      } else {
        enc_.encodeSymbol(zero_, kZeroNewSequence);
        newSequence(cur);
      }
      return;
    }

    if (t == times_[cur]) {
      enc_.encodeSymbol(multi_, kMultiUnchanged);
    } else if (fitsDelta(t, times_[cur], d)) {
      const int32_t dlt = deltas_[cur];
      const int32_t m = multiplier(d, dlt);
      bool extreme = false;
      if (m == 1) {
        enc_.encodeSymbol(multi_, 1);
        icTime_.compress(enc_, dlt, d, 1);
        extremes_[cur] = 0;
      } else if (m > 1 && m < int32_t(kMultiMax)) {
        enc_.encodeSymbol(multi_, uint32_t(m));
        icTime_.compress(enc_, wrapMul(m, dlt), d, m < 10 ? 2 : 3);
      } else if (m >= int32_t(kMultiMax)) {
        enc_.encodeSymbol(multi_, kMultiMax);
        icTime_.compress(enc_, wrapMul(int32_t(kMultiMax), dlt), d, 4);
        extreme = true;
      } else if (m < 0 && m > -10) {
        // Multipliers -1..-9 become symbols 501..509; -3 is sent as 503.
        enc_.encodeSymbol(multi_, uint32_t(int32_t(kMultiMax) - m));
        icTime_.compress(enc_, wrapMul(m, dlt), d, 5);
      } else if (m <= -10) {
        enc_.encodeSymbol(multi_, kMultiMinus10);
        icTime_.compress(enc_, wrapMul(-10, dlt), d, 6);
        extreme = true;
      } else {  // m == 0
        enc_.encodeSymbol(multi_, 0);
        icTime_.compress(enc_, 0, d, 7);
        extreme = true;
      }
      // The fourth extreme ratio without a multiplier of 1 in between makes d the new reference
      // delta; the other multipliers leave the count alone.
      if (extreme && ++extremes_[cur] > 3) {
        deltas_[cur] = d;
        extremes_[cur] = 0;
      }
      times_[cur] = t;
    } else if (const uint32_t i = otherSequence(cur)) {
      enc_.encodeSymbol(multi_, kMultiNewSequence + i);
      lastSeq_ = (cur + i) & 3;
      continue;
    } else {
      enc_.encodeSymbol(multi_, kMultiNewSequence);
      newSequence(cur);
    }
    return;
  }
}

// The first eight bytes are plain; an empty table ends there, with no coder bytes. The first size
// is coded against 0.
std::vector<uint8_t> encodeChunkTable(const std::vector<uint32_t>& chunkBytes) {
  std::vector<uint8_t> out(8);
  put32(out.data(), 0);
  put32(out.data() + 4, uint32_t(chunkBytes.size()));
  if (chunkBytes.empty()) return out;
  ArithmeticEncoder enc;
  enc.reset();
  IntegerCompressor ic(32, 2);
  ic.reset();
  uint32_t previous = 0;
  for (uint32_t bytes : chunkBytes) {
    ic.compress(enc, int32_t(previous), int32_t(bytes), 1);
    previous = bytes;
  }
  enc.finish();
  out.insert(out.end(), enc.bytes().begin(), enc.bytes().end());
  return out;
}

// Unset bytes stay zero from the initialiser, which pads the 16-byte user id after its 14
// characters. The payload is 34 fixed bytes and two items of 6, making 46.
std::array<uint8_t, kLaszipVlrSize> laszipVlr(uint32_t chunkSize) {
  std::array<uint8_t, kLaszipVlrSize> v{};
  uint8_t* h = v.data();
  std::memcpy(h + 2, "laszip encoded", 14);
  put16(h + 18, 22204);  // record id
  put16(h + 20, 46);     // payload length
  uint8_t* p = h + 54;
  put16(p, 2);           // compressor: pointwise chunked
  put16(p + 2, 0);       // coder: arithmetic
  p[4] = 3;              // version 3.4 r3
  p[5] = 4;
  put16(p + 6, 3);
  put32(p + 8, 0);       // options
  put32(p + 12, chunkSize);
  put64(p + 16, ~0ull);  // no special extended records
  put64(p + 24, ~0ull);
  put16(p + 32, 2);      // items: POINT10 v2 (20 bytes), GPSTIME11 v2 (8 bytes)
  const uint16_t items[2][3] = {{6, 20, 2}, {7, 8, 2}};
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j) put16(p + 34 + 6 * i + 2 * j, items[i][j]);
  return v;
}

}  // namespace las
}  // namespace solvane
