#pragma once
// Streaming writer of LAS 1.2 files with point data format 1, plain (.las) or LASzip-compressed (.laz).
//
//   solvane::las::LasHeaderFields header;
//   header.scale = 0.001;
//   solvane::las::LasWriter writer(path, header, solvane::las::LasWriter::Format::Laz);
//   for (...) {
//     solvane::las::LasRecord r;
//     r.x = solvane::las::quantize(px, header.scale);  // likewise y, z
//     r.gpsTime = t;
//     writer.write(r);
//   }
//   writer.close();  // header counts, bounding box and (LAZ) chunk table; throws when the disk refused a byte
//
// Memory stays bounded: a write buffer and, for LAZ, the compressed bytes of one chunk. Every write and the
// close are checked; a full disk or a failed close throws std::runtime_error.
// One writer is used from one thread at a time. Standard library only.
#include <cstdint>
#include <memory>
#include <string>

namespace solvane {
namespace las {

struct LasHeaderFields {
  double scale = 0.01;                 // the same for x, y and z
  double offset[3] = {0.0, 0.0, 0.0};
  uint16_t globalEncoding = 1;         // bit 0: adjusted standard GPS time
};

struct LasRecord {                     // point data format 1, already quantised
  int32_t x = 0, y = 0, z = 0;
  uint16_t intensity = 0;
  uint8_t returnNumber = 1, numberOfReturns = 1;  // 0..7 each
  uint8_t classification = 0;
  int8_t scanAngleRank = 0;
  uint8_t userData = 0;
  uint16_t pointSourceId = 0;
  double gpsTime = 0.0;
};

// value / scale rounded to nearest, halves away from zero (the caller widens floats to double first).
// A result beyond the signed 32-bit range saturates at its limit; NaN gives 0.
int32_t quantize(double value, double scale);

class LasFileWriter;

class LasWriter {
 public:
  enum class Format { Las, Laz };

  // Opens (creates/truncates) the file; throws std::runtime_error("Error: Cannot open file.") when it cannot,
  // and std::invalid_argument for a scale that is not finite and > 0, an offset that is not finite, or a
  // chunk size of 0 or 0xFFFFFFFF (LAZ readers take that value for variable-size chunks).
  LasWriter(const std::string& path, const LasHeaderFields& header, Format format, uint32_t chunkSize = 50000);
  ~LasWriter();  // closes if still open; swallows errors (call close() to see them)
  LasWriter(const LasWriter&) = delete;
  LasWriter& operator=(const LasWriter&) = delete;

  // Streams one record; throws std::runtime_error on a write error or past 2^32 - 1 points (the header's
  // count is 32 bits), std::invalid_argument for a return number or count of returns above 7.
  void write(const LasRecord& record);
  // Point count, counts by return, bounding box, chunk table; throws std::runtime_error on error. A second
  // call does nothing.
  void close();
  uint64_t pointCount() const;

 private:
  std::unique_ptr<LasFileWriter> file_;
};

}  // namespace las
}  // namespace solvane
