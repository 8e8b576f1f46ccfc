#pragma once
// Compresses the points of one LAZ chunk (point format 1: the POINT10 item, version 2, then the GPSTIME11 item,
// version 2, through one coder). The chunk's first point is stored raw by the caller; start() takes it as the
// reference, add() codes each further point, finish() ends the code stream.
//
//   LazChunkCompressor c;
//   c.start(first);                 // write first's 28 raw bytes yourself
//   for (...) c.add(point);
//   const auto& bytes = c.finish(); // write them after the raw point
//
// Every model and every prediction restarts at start(); nothing carries over between chunks.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "vrec_converter/las/arithmetic_encoder.h"
#include "vrec_converter/las/integer_compressor.h"
#include "vrec_converter/las/point_record.h"

namespace solvane {
namespace las {

// Median of the last five values, updated by insertion with alternating eviction side.
class StreamingMedian5 {
 public:
  void reset() {
    v_ = {0, 0, 0, 0, 0};
    high_ = true;
  }
  int32_t get() const { return v_[2]; }
  void add(int32_t x);

 private:
  std::array<int32_t, 5> v_{0, 0, 0, 0, 0};
  bool high_ = true;
};

class LazChunkCompressor {
 public:
  LazChunkCompressor();
  ~LazChunkCompressor();
  LazChunkCompressor(const LazChunkCompressor&) = delete;
  LazChunkCompressor& operator=(const LazChunkCompressor&) = delete;

  void start(const PointRecord& first);
  void add(const PointRecord& p);
  // The chunk's coder bytes (everything after the raw first point); valid until the next start().
  const std::vector<uint8_t>& finish();

 private:
  void addPoint10(const PointRecord& p);
  void addGpsTime(uint64_t t);
  SymbolModel& lazyModel(std::array<std::unique_ptr<SymbolModel>, 256>& models, uint8_t index);

  ArithmeticEncoder enc_;

  // POINT10
  PointRecord last_;
  std::array<uint16_t, 16> lastIntensity_{};
  std::array<StreamingMedian5, 16> medianX_, medianY_;
  std::array<int32_t, 8> lastHeight_{};
  SymbolModel changed_{64};
  std::array<std::unique_ptr<SymbolModel>, 256> flagsModels_, classModels_, userModels_;
  SymbolModel scanAngle_[2] = {SymbolModel(256), SymbolModel(256)};
  IntegerCompressor icIntensity_{16, 4}, icSource_{16, 1}, icDx_{32, 2}, icDy_{32, 22}, icZ_{32, 20};

  // GPSTIME11
  uint32_t lastSeq_ = 0, nextSeq_ = 0;
  std::array<uint64_t, 4> times_{};
  std::array<int32_t, 4> deltas_{};
  std::array<int32_t, 4> extremes_{};
  SymbolModel multi_{516}, zero_{6};
  IntegerCompressor icTime_{32, 9};
};

// The chunk table that follows the last chunk: version 0, the chunk count, then the chunks' byte counts, each
// coded against the one before.
std::vector<uint8_t> encodeChunkTable(const std::vector<uint32_t>& chunkBytes);

// The LASzip VLR (54-byte header and 46-byte payload) for point format 1 with fixed chunks of chunkSize points.
constexpr std::size_t kLaszipVlrSize = 100;
std::array<uint8_t, kLaszipVlrSize> laszipVlr(uint32_t chunkSize);

}  // namespace las
}  // namespace solvane
