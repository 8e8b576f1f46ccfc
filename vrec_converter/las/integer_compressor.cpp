/*
 * Turns each value into its wrapped difference from a prediction and codes that as a width and a
 * place within the width. The models adapt from call to call, so reset() must precede each
 * independently decodable stretch.
 */
#include "vrec_converter/las/integer_compressor.h"

#include <algorithm>
#include <stdexcept>

namespace solvane {
namespace las {

IntegerCompressor::IntegerCompressor(uint32_t bits, uint32_t contexts) : bits_(bits) {
  if (bits < 1 || bits > 32 || contexts == 0) throw std::invalid_argument("integer compressor: bad parameters");
  if (bits == 32) {
    corrRange_ = 0;
    corrMin_ = INT32_MIN;
    corrMax_ = INT32_MAX;
  } else {
    corrRange_ = 1u << bits;
    corrMin_ = -int32_t(1u << (bits - 1));
    corrMax_ = int32_t(1u << (bits - 1)) - 1;
  }
  // Widths run from 0 to bits inclusive, hence one symbol more than bits.
  kModels_.assign(contexts, SymbolModel(bits + 1));
  correctors_.emplace_back(2);  // placeholder for width 0, which codes through corrector0_
  for (uint32_t i = 1; i <= bits; ++i) correctors_.emplace_back(1u << std::min<uint32_t>(i, 8));
}

void IntegerCompressor::reset() {
  for (auto& m : kModels_) m.reset();
  corrector0_.reset();
  for (auto& m : correctors_) m.reset();
}

void IntegerCompressor::compress(ArithmeticEncoder& enc, int32_t pred, int32_t real, uint32_t context) {
  int32_t c = int32_t(uint32_t(real) - uint32_t(pred));
  // With 16 bits, predicting 0 for 65535 gives 65535, which folds to -1.
  if (corrRange_ != 0) {
    // Only 16-bit instances fold; their operands are 16-bit values, so these sums cannot overflow.
    if (c < corrMin_)
      c += int32_t(corrRange_);
    else if (c > corrMax_)
      c -= int32_t(corrRange_);
  }
  // Width k > 0 covers -(2^k - 1)..-2^(k-1) and 2^(k-1)+1..2^k. So 5 gives a = 4, k = 3, v = 4,
  // and -5 gives k = 3, v = 2; width 0 holds 0 and 1.
  const uint32_t a = c <= 0 ? 0u - uint32_t(c) : uint32_t(c) - 1u;
  const uint32_t k = a == 0 ? 0 : 32 - uint32_t(__builtin_clz(a));
  k_ = k;
  enc.encodeSymbol(kModels_[context], k);
  if (k == 0) {
    enc.encodeBit(corrector0_, uint32_t(c));
  } else if (k < 32) {
    const uint32_t v = c < 0 ? uint32_t(c) + ((1u << k) - 1u) : uint32_t(c) - 1u;
    if (k <= 8) {
      enc.encodeSymbol(correctors_[k], v);
    } else {
      const uint32_t e = k - 8;
      enc.encodeSymbol(correctors_[k], v >> e);
      enc.writeBits(e, v & ((1u << e) - 1u));
    }
  }
  // k == 32: the difference is -2^31 and nothing more is written.
}

}  // namespace las
}  // namespace solvane
