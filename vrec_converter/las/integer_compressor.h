#pragma once
// Codes an integer against a prediction: the difference's bit width k through a per-context symbol model, then
// the difference within that width (a symbol model for up to 8 bits, raw bits for the rest).
#include <cstdint>
#include <vector>

#include "vrec_converter/las/arithmetic_encoder.h"

namespace solvane {
namespace las {

class IntegerCompressor {
 public:
  // bits: 16 (differences folded into 16 bits) or 32; contexts: number of k models.
  IntegerCompressor(uint32_t bits, uint32_t contexts);

  // Back to the initial state of every model.
  void reset();
  void compress(ArithmeticEncoder& enc, int32_t pred, int32_t real, uint32_t context);
  // The width chosen by the last compress().
  uint32_t k() const { return k_; }

 private:
  uint32_t bits_;
  int32_t corrMin_, corrMax_;
  uint32_t corrRange_;  // 0: no folding
  std::vector<SymbolModel> kModels_;
  BitModel corrector0_;
  std::vector<SymbolModel> correctors_;  // index i for width i (index 0 unused)
  uint32_t k_ = 0;
};

}  // namespace las
}  // namespace solvane
