/*
 * Writes LAS 1.2 files, plain or as LAZ chunks. LasWriter checks the caller's values and packs
 * them into point records; LasFileWriter stores these and gathers the count, bounds and returns as
 * it goes. Since those totals are known only at the end, a provisional header is written first and
 * close() overwrites it, after adding the last chunk and the chunk table for LAZ. A file is
 * therefore complete only once close() has succeeded.
 */
#include "vrec_converter/las/las_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "vrec_converter/las/las_file_writer.h"

namespace solvane {
namespace las {
namespace {

constexpr uint8_t kPointFormat = 1;
constexpr uint8_t kCompressedMark = 0x80;  // on the point format byte of a LAZ file
constexpr uint64_t kMaxPoints = std::numeric_limits<uint32_t>::max();

// Where the header says point data begins. In a LAZ file the 8-byte chunk-table offset sits there,
// ahead of the first chunk.
uint64_t pointBlockOffset(bool compressed) { return kHeaderSize + (compressed ? kLaszipVlrSize : 0); }

}  // namespace

// Gives the stored integer for a value: 2.5 at scale 1 becomes 3 and -2.5 becomes -3. NaN becomes
// 0, and values out of range stick to the nearest limit, tested before the cast because casting
// them would be undefined.
int32_t quantize(double value, double scale) {
  const double q = std::round(value / scale);  // halves away from zero
  if (std::isnan(q)) return 0;
  if (q >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (q <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return int32_t(q);
}

std::array<uint8_t, kHeaderSize> lasHeader(const LasHeaderFields& fields, const LasHeaderSummary& summary) {
  std::array<uint8_t, kHeaderSize> h{};
  uint8_t* p = h.data();
  std::memcpy(p, "LASF", 4);
  put16(p + 6, fields.globalEncoding);
  p[24] = 1;  // version 1.2
  p[25] = 2;
  put16(p + 94, uint16_t(kHeaderSize));
  put32(p + 96, uint32_t(pointBlockOffset(summary.compressed)));
  put32(p + 100, summary.compressed ? 1 : 0);  // the LASzip record
  p[104] = uint8_t(kPointFormat | (summary.compressed ? kCompressedMark : 0));
  put16(p + 105, uint16_t(kRecordSize));
  put32(p + 107, uint32_t(summary.pointCount));
  for (int i = 0; i < 5; ++i) put32(p + 111 + 4 * i, uint32_t(summary.byReturn[i]));
  for (int i = 0; i < 3; ++i) {
    putDouble(p + 131 + 8 * i, fields.scale);
    putDouble(p + 155 + 8 * i, fields.offset[i]);
    double lo = 0.0, hi = 0.0;
    // Without points the bounds stay 0; the formula would give the offset instead.
    if (summary.pointCount > 0) {
      lo = double(summary.min[i]) * fields.scale + fields.offset[i];
      hi = double(summary.max[i]) * fields.scale + fields.offset[i];
    }
    putDouble(p + 179 + 16 * i, hi);
    putDouble(p + 187 + 16 * i, lo);
  }
  return h;
}

LasFileWriter::LasFileWriter(const std::string& path, const LasHeaderFields& header, bool compressed,
                             uint32_t chunkSize)
    : fields_(header), chunkSize_(chunkSize), file_(path, "Error: Cannot open file.") {
  summary_.compressed = compressed;
  const auto h = lasHeader(fields_, summary_);
  file_.write(h.data(), h.size());
  if (compressed) {
    const auto vlr = laszipVlr(chunkSize_);
    file_.write(vlr.data(), vlr.size());
    // Chunk-table offset, patched at close; until then it points at itself (an interrupted file).
    uint8_t offset[8];
    put64(offset, pointBlockOffset(true));
    file_.write(offset, sizeof offset);
    chunk_ = std::make_unique<LazChunkCompressor>();
  }
}

LasFileWriter::~LasFileWriter() = default;

void LasFileWriter::write(const PointRecord& record) {
  if (!open_) throw std::runtime_error("Error: Cannot write file: it is closed.");
  if (!error_.empty()) throw std::runtime_error(error_);
  // The header's point count has 32 bits.
  if (summary_.pointCount >= kMaxPoints) throw std::runtime_error("Error: Too many points for a LAS 1.2 file.");
  try {
    if (!summary_.compressed) {
      uint8_t raw[kRecordSize];
      record.store(raw);
      file_.write(raw, sizeof raw);
    } else {
      // A full chunk is closed only when another point arrives, so no empty chunk follows it. With
      // chunk size 2, five points make chunks of 2, 2 and 1, the last one closed by close().
      if (inChunk_ == chunkSize_) finishChunk();
      if (inChunk_ == 0) {
        // The first point of a chunk is stored raw and starts the compressor; the later ones are
        // coded by it.
        uint8_t raw[kRecordSize];
        record.store(raw);
        file_.write(raw, sizeof raw);
        chunk_->start(record);
      } else {
        chunk_->add(record);
      }
      ++inChunk_;
    }
  } catch (const std::exception& e) {
    error_ = e.what();  // the file is broken from here on; close() reports it too
    throw;
  }

  // Reached only when the record was accepted, so the totals never include a failed one.
  const int32_t v[3] = {record.x, record.y, record.z};
  if (summary_.pointCount == 0) {
    for (int i = 0; i < 3; ++i) summary_.min[i] = summary_.max[i] = v[i];
  } else {
    for (int i = 0; i < 3; ++i) {
      summary_.min[i] = std::min(summary_.min[i], v[i]);
      summary_.max[i] = std::max(summary_.max[i], v[i]);
    }
  }
  const unsigned r = record.flags & 7u;
  // Return numbers 0, 6 and 7 have no header slot and count only in the total.
  if (r >= 1 && r <= 5) ++summary_.byReturn[r - 1];
  ++summary_.pointCount;
}

void LasFileWriter::finishChunk() {
  const auto& bytes = chunk_->finish();
  // The raw first point belongs to the chunk's size, which the table keeps in 32 bits.
  const uint64_t total = kRecordSize + bytes.size();
  if (total > std::numeric_limits<uint32_t>::max())
    throw std::runtime_error("Error: LAZ chunk larger than 4 GiB; use a smaller chunk size.");
  file_.write(bytes.data(), bytes.size());
  chunkBytes_.push_back(uint32_t(total));
  inChunk_ = 0;
}

void LasFileWriter::close() {
  if (!open_) return;
  // Cleared before any work, so a close that fails is not tried again, not even by the destructor
  // of LasWriter.
  open_ = false;
  if (!error_.empty()) throw std::runtime_error(error_);  // the file closes with this object
  if (summary_.compressed) {
    if (inChunk_ > 0) finishChunk();
    // Taken before the table is written: this is where the table starts.
    const uint64_t tableOffset = file_.position();
    const auto table = encodeChunkTable(chunkBytes_);
    file_.write(table.data(), table.size());
    uint8_t offset[8];
    put64(offset, tableOffset);
    file_.patch(pointBlockOffset(true), offset, sizeof offset);
  }
  const auto h = lasHeader(fields_, summary_);
  file_.patch(0, h.data(), h.size());
  file_.close();
}

// The arguments are checked before the file is opened, because opening truncates: a refused call
// leaves an existing file as it was.
LasWriter::LasWriter(const std::string& path, const LasHeaderFields& header, Format format, uint32_t chunkSize) {
  if (!(std::isfinite(header.scale) && header.scale > 0.0))
    throw std::invalid_argument("LAS scale must be finite and greater than 0");
  for (double o : header.offset)
    if (!std::isfinite(o)) throw std::invalid_argument("LAS offsets must be finite");
  const bool compressed = format == Format::Laz;
  if (compressed && (chunkSize == 0 || chunkSize == std::numeric_limits<uint32_t>::max()))
    throw std::invalid_argument("LAZ chunk size must be between 1 and 4294967294");
  file_ = std::make_unique<LasFileWriter>(path, header, compressed, chunkSize);
}

// An exception leaving a destructor would end the program, so errors are dropped here. A caller
// that needs to know of them must call close() itself.
LasWriter::~LasWriter() {
  try {
    close();
  } catch (...) {
  }
}

void LasWriter::write(const LasRecord& record) {
  if (record.returnNumber > 7 || record.numberOfReturns > 7)
    throw std::invalid_argument("LAS return number and number of returns must be 0..7");
  PointRecord p;
  p.x = record.x;
  p.y = record.y;
  p.z = record.z;
  p.intensity = record.intensity;
  // The return number fills bits 0 to 2 and the number of returns bits 3 to 5: return 2 of 3 gives
  // 2 + 24 = 26. Values above 7 would spill into neighbouring bits, hence the check above.
  p.flags = uint8_t(record.returnNumber | record.numberOfReturns << 3);
  p.classification = record.classification;
  p.scanAngle = uint8_t(record.scanAngleRank);
  p.userData = record.userData;
  p.pointSourceId = record.pointSourceId;
  // Copies the bit pattern of the time; nothing is converted or rounded.
  std::memcpy(&p.gpsTimeBits, &record.gpsTime, sizeof p.gpsTimeBits);
  file_->write(p);
}

void LasWriter::close() { file_->close(); }

uint64_t LasWriter::pointCount() const { return file_->pointCount(); }

}  // namespace las
}  // namespace solvane
