#pragma once
// The file side of LasWriter: LAS 1.2 header, raw point records or LAZ chunks, and the final patch of the header
// (and of the LAZ chunk-table offset). Takes records as raw fields, so every flag bit of the format is reachable.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vrec_converter/las/buffered_file.h"
#include "vrec_converter/las/las_writer.h"
#include "vrec_converter/las/laz_chunk_compressor.h"
#include "vrec_converter/las/point_record.h"

namespace solvane {
namespace las {

constexpr std::size_t kHeaderSize = 227;

// What the public header holds beyond the caller's fields.
struct LasHeaderSummary {
  bool compressed = false;
  uint64_t pointCount = 0;
  std::array<uint64_t, 5> byReturn{};
  int32_t min[3] = {0, 0, 0}, max[3] = {0, 0, 0};  // stored integers; ignored when pointCount is 0
};

std::array<uint8_t, kHeaderSize> lasHeader(const LasHeaderFields& fields, const LasHeaderSummary& summary);

class LasFileWriter {
 public:
  // chunkSize is used only when compressed.
  LasFileWriter(const std::string& path, const LasHeaderFields& header, bool compressed, uint32_t chunkSize);
  ~LasFileWriter();

  void write(const PointRecord& record);
  void close();
  uint64_t pointCount() const { return summary_.pointCount; }

 private:
  void finishChunk();

  LasHeaderFields fields_;
  LasHeaderSummary summary_;
  uint32_t chunkSize_;
  BufferedFile file_;
  bool open_ = true;
  std::string error_;  // the first write error; the file is broken from there on
  // LAZ
  std::unique_ptr<LazChunkCompressor> chunk_;
  uint32_t inChunk_ = 0;            // points in the current chunk
  std::vector<uint32_t> chunkBytes_;
  uint64_t chunkStart_ = 0;         // file offset of the current chunk
};

}  // namespace las
}  // namespace solvane
