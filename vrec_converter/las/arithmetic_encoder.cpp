/*
 * Adapts the bit and symbol probabilities and closes the code stream of the range coder. The
 * encoder calls a model's update() when its countdown r runs out, at intervals that grow as the
 * statistics settle.
 */
#include "vrec_converter/las/arithmetic_encoder.h"

#include <algorithm>

namespace solvane {
namespace las {

void BitModel::update() {
  c += u;
  if (c > 8192) {
    c = (c + 1) >> 1;
    c0 = (c0 + 1) >> 1;
    // A zero count equal to the total would leave a 1 no share of the range.
    if (c0 == c) ++c;
  }
  p0 = (c0 * (0x80000000u / c)) >> 18;
  u = std::min<uint32_t>((5 * u) >> 2, 64);
  r = u;
}

void SymbolModel::init() {
  counts.assign(n_, 1);
  dist.resize(n_);
  const uint32_t step = 0x80000000u / n_;
  for (uint32_t k = 0; k < n_; ++k) dist[k] = (step * k) >> 16;
  total = n_;
  u = r = (n_ + 6) >> 1;
  fresh_ = true;
}

void SymbolModel::update() {
  total += u;
  if (total > 32768) {
    total = 0;
    // Rounding up keeps each count at 1 or more, so no symbol becomes uncodable.
    for (auto& c : counts) {
      c = (c + 1) >> 1;
      total += c;
    }
  }
  const uint32_t scale = 0x80000000u / total;
  uint32_t sum = 0;
  for (uint32_t k = 0; k < n_; ++k) {
    dist[k] = (scale * sum) >> 16;
    sum += counts[k];
  }
  u = std::min<uint32_t>((5 * u) >> 2, 8 * (n_ + 6));
  r = u;
}

void ArithmeticEncoder::propagateCarry() {
  // The coded value stays below 1.0, so the carry always stops inside this stream's bytes.
  auto p = out_.end();
  while (p != out_.begin()) {
    --p;
    if (*p != 0xFF) {
      ++*p;
      return;
    }
    *p = 0;
  }
}

void ArithmeticEncoder::finish() {
  std::size_t tail;
  // Renormalising emits one byte for 2^23 and two for 2^15; with the tail, both make 4.
  if (length_ > (1u << 25)) {
    addToBase(1u << 24);
    length_ = 1u << 23;
    tail = 3;
  } else {
    addToBase(1u << 23);
    length_ = 1u << 15;
    tail = 2;
  }
  renormalise();
  out_.insert(out_.end(), tail, 0);
}

}  // namespace las
}  // namespace solvane
