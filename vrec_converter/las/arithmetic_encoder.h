#pragma once
// 32-bit range coder with carry propagation, adaptive bit and symbol models: the entropy coder of LAZ chunks
// and of the LAZ chunk table. All state is unsigned; sums and products wrap by design.
#include <cstdint>
#include <vector>

namespace solvane {
namespace las {

// Adaptive binary model. Probability of a 0 in p0 / 2^13.
struct BitModel {
  uint32_t c0 = 1, c = 2, p0 = 4096, u = 4, r = 4;

  void reset() { *this = BitModel(); }
  void update();
};

// Adaptive model of n symbols (2..2048). reset() is constant-time: the distribution is rebuilt on the next use,
// so a chunk start costs nothing for the many models a chunk never touches.
class SymbolModel {
 public:
  explicit SymbolModel(uint32_t n) : n_(n) {}

  uint32_t symbols() const { return n_; }
  void reset() { fresh_ = false; }
  void prepare() {
    if (!fresh_) init();
  }
  void update();

  // State (public for the coder and for checks of the adaptation rules).
  std::vector<uint32_t> counts, dist;  // dist: cumulative distribution in 2^-15 units
  uint32_t total = 0, u = 0, r = 0;

 private:
  void init();
  uint32_t n_;
  bool fresh_ = false;
};

class ArithmeticEncoder {
 public:
  ArithmeticEncoder() { out_.reserve(1 << 16); }

  // Empties the output and starts a new code stream.
  void reset() {
    base_ = 0;
    length_ = 0xFFFFFFFFu;
    out_.clear();
  }

  void encodeBit(BitModel& m, uint32_t bit) {
    const uint32_t x = m.p0 * (length_ >> 13);
    if (bit == 0) {
      length_ = x;
      ++m.c0;
    } else {
      addToBase(x);
      length_ -= x;
    }
    if (length_ < kMinLength) renormalise();
    if (--m.r == 0) m.update();
  }

  void encodeSymbol(SymbolModel& m, uint32_t s) {
    m.prepare();
    const uint32_t l = length_ >> 15;
    const uint32_t x = m.dist[s] * l;
    addToBase(x);
    if (s == m.symbols() - 1)
      length_ -= x;  // the last symbol takes everything left, rounding slack included
    else
      length_ = m.dist[s + 1] * l - x;
    if (length_ < kMinLength) renormalise();
    ++m.counts[s];
    if (--m.r == 0) m.update();
  }

  // Raw writes of k bits (1..32), 16 bits and 32 bits (low half first).
  void writeBits(uint32_t k, uint32_t v) {
    if (k > 19) {
      writeShort(v & 0xFFFFu);
      v >>= 16;
      k -= 16;
    }
    length_ >>= k;
    addToBase(v * length_);
    if (length_ < kMinLength) renormalise();
  }
  void writeShort(uint32_t v) {
    length_ >>= 16;
    addToBase(v * length_);
    if (length_ < kMinLength) renormalise();
  }
  void writeInt(uint32_t v) {
    writeShort(v & 0xFFFFu);
    writeShort(v >> 16);
  }

  // Ends the stream: always appends exactly 4 bytes.
  void finish();

  const std::vector<uint8_t>& bytes() const { return out_; }

 private:
  static constexpr uint32_t kMinLength = 1u << 24;

  void addToBase(uint32_t x) {
    const uint32_t before = base_;
    base_ += x;
    if (base_ < before) propagateCarry();
  }
  void propagateCarry();
  void renormalise() {
    do {
      out_.push_back(uint8_t(base_ >> 24));
      base_ <<= 8;
      length_ <<= 8;
    } while (length_ < kMinLength);
  }

  uint32_t base_ = 0, length_ = 0xFFFFFFFFu;
  std::vector<uint8_t> out_;
};

}  // namespace las
}  // namespace solvane
