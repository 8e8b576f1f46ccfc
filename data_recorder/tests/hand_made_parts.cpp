/*
 * Encodes recording parts, index files and gzip streams byte by byte, without the generated
 * message classes. The varint and field helpers build headers and records; HandPart's constructor
 * uses them to fill its head, records and offset tables, from which its other methods assemble the
 * files. indexEntries goes the other way and decodes an index. The gzip helpers lay out members
 * block by block where zlib alone would not give the wanted shape.
 */
#include "hand_made_parts.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <stdexcept>

#include <zlib.h>

#include "test_util.h"

namespace vrec_test {

// Puts the low seven bits first and sets the top bit while more follow: 300 becomes AC 02, and 0
// still gives one byte.
std::string pbVarint(std::uint64_t v) {
  std::string out;
  for (; v >= 0x80; v >>= 7) out += static_cast<char>((v & 0x7F) | 0x80);
  return out + static_cast<char>(v);
}

std::string varintField(int number, std::uint64_t v) { return pbVarint(static_cast<std::uint64_t>(number) << 3) + pbVarint(v); }

std::string bytesField(int number, const std::string& bytes) {
  return pbVarint((static_cast<std::uint64_t>(number) << 3) | 2) + pbVarint(bytes.size()) + bytes;
}

namespace {
// flush Z_FULL_FLUSH: the data ends on a byte boundary with no final block, so that other deflate data may follow.
std::string deflated(const std::string& bytes, int level, int windowBits, int flush = Z_FINISH) {
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflate");
  std::string out(deflateBound(&zs, static_cast<uLong>(bytes.size())) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  zs.avail_in = static_cast<uInt>(bytes.size());
  zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, flush);
  out.resize(out.size() - zs.avail_out);
  // The state is freed before the result is checked, so the throw below does not leak it.
  deflateEnd(&zs);
  if (rc != (flush == Z_FINISH ? Z_STREAM_END : Z_OK) || zs.avail_in != 0) throw std::runtime_error("deflate did not finish");
  return out;
}
}  // namespace

std::string gzipMember(const std::string& bytes) { return deflated(bytes, 1, 15 + 16); }

namespace {
const std::string kGzipHeader("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);

std::string littleEndian32(std::uint64_t v) {
  std::string out;
  for (int k = 0; k < 4; ++k) out += static_cast<char>((v >> (8 * k)) & 0xff);
  return out;
}

// Check sum and size of a member's content, its trailer.
std::string gzipTrailer(uLong crc, std::uint64_t size) { return littleEndian32(crc) + littleEndian32(size); }

uLong crcOf(const std::string& bytes) {
  uLong crc = crc32(0, nullptr, 0);
  for (std::size_t at = 0; at < bytes.size();) {
    const auto n = static_cast<uInt>(std::min<std::size_t>(bytes.size() - at, 1u << 30));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data() + at), n);
    at += n;
  }
  return crc;
}
}  // namespace

// A stored block carries at most 65535 bytes because its length field has 16 bits: 70000 bytes
// become a block of 65535 and a final one of 4465. The loop tests at its end so that empty input
// still gets a final block.
std::string gzipStoredMember(const std::string& bytes) {
  std::string out = kGzipHeader;
  out.reserve(bytes.size() + bytes.size() / 65535 * 5 + 32);
  std::size_t at = 0;
  do {
    const std::size_t n = std::min<std::size_t>(bytes.size() - at, 65535);
    out += static_cast<char>(at + n == bytes.size() ? 1 : 0);  // stored, final when last
    out += static_cast<char>(n & 0xff);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(~n & 0xff);
    out += static_cast<char>((~n >> 8) & 0xff);
    out.append(bytes, at, n);
    at += n;
  } while (at < bytes.size());
  return out + gzipTrailer(crcOf(bytes), bytes.size());
}

std::string gzipMemberWithZeros(const std::string& head, std::size_t zeros) {
  struct Zeros {
    std::string deflated;  // raw deflate, final
    uLong crc;
  };
  // Compressed zeros are kept per count for the life of the process, so a large run is compressed
  // once. The map is not locked, so calls must not overlap.
  static std::map<std::size_t, Zeros> made;
  auto it = made.find(zeros);
  if (it == made.end()) {
    const std::string bytes(zeros, '\0');
    it = made.emplace(zeros, Zeros{deflated(bytes, 1, -15), crcOf(bytes)}).first;
  }
  // The zeros' own deflate data follows the head's.
  const uLong crc = crc32_combine(crcOf(head), it->second.crc, static_cast<z_off_t>(zeros));
  // The flushed head ends without a final block, so a decoder runs on into the zeros, whose last
  // block is final. One trailer covers both.
  return kGzipHeader + deflated(head, 1, -15, Z_FULL_FLUSH) + it->second.deflated +
         gzipTrailer(crc, head.size() + zeros);
}

std::string rawDeflate(const std::string& bytes) { return deflated(bytes, 9, -15); }

std::string emptyStoredBlocks(std::size_t bytes) {
  std::string out;
  out.reserve(bytes);
  // Each five bytes are a non-final block of length 0, so a decoder reads on without producing
  // output. Sizes are rounded down to a multiple of five: 12 gives 10.
  for (std::size_t k = 0; k + 5 <= bytes; k += 5) out += std::string("\x00\x00\x00\xff\xff", 5);
  return out;
}

std::string nestedGzipHeaders(std::size_t n, const std::string& tail) {
  // The first block holds the other n - 1 headers, 15 bytes each, and its length must fit in 16
  // bits: n = 4370 gives exactly 65535.
  if (15 * n > 0xffff + 15) throw std::runtime_error("too many nested headers for one stored block");
  std::string out;
  const std::size_t end = 15 * n;
  for (std::size_t k = 0; k < n; ++k) {
    out += std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
    // The blocks all reach to the same end, so decoding from any of the headers leads to the tail.
    // With n = 3 the lengths are 30, 15 and 0.
    const auto len = static_cast<std::uint16_t>(end - 15 * (k + 1));
    out += '\0';
    out += static_cast<char>(len & 0xff);
    out += static_cast<char>(len >> 8);
    out += static_cast<char>(~len & 0xff);
    out += static_cast<char>((~len >> 8) & 0xff);
  }
  // 0xff: a final block of the reserved type.
  return out + tail + std::string(8, '\xff');
}

std::string craftedGzipPart(const HandPart& part, std::size_t every, const std::string& garbage,
                            std::vector<std::string>* kept) {
  std::string bytes = part.head;
  kept->clear();
  for (std::size_t k = 0; k < part.records.size(); ++k) {
    std::string member = gzipMember(part.records[k]);
    if (k > 0 && k % every == 0) {
      // Byte 2 is the compression method, which is 8 for deflate, so zlib rejects this member.
      // With every = 3, records 3 and 6 are hit; record 0 never is. every must not be 0.
      member[2] = 9;
      member += garbage;
    } else {
      kept->push_back(part.data[k]);
    }
    bytes += member;
  }
  return bytes;
}

// Counts dataSize in the length prefix without adding the data, which the caller must append. Time
// 5 and size 3 give 09 08 05 10 03 1A 03.
std::string packetRecordHead(std::uint64_t us, std::size_t dataSize) {
  const std::string fields = varintField(1, us) + varintField(2, dataSize) + pbVarint((3 << 3) | 2) + pbVarint(dataSize);
  return pbVarint(fields.size() + dataSize) + fields;
}

std::string packetRecord(std::uint64_t us, const std::string& data) { return packetRecordHead(us, data.size()) + data; }

std::string indexFile(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& entries, bool gzip) {
  std::string array;
  for (const auto& [ns, offset] : entries) array += bytesField(1, varintField(1, ns) + varintField(2, offset));
  const std::string header = varintField(1, gzip ? 1 : 0) + varintField(2, array.size());
  return pbVarint(266) + pbVarint(header.size()) + header + (gzip ? gzipMember(array) : array);
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> indexEntries(const std::string& bytes) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  try {
    std::size_t pos = 0;
    if (readVarint(bytes, pos) != 266) return {};
    const std::size_t headerEnd = pos + readVarint(bytes, pos);
    std::uint64_t length = 0;
    bool gzip = false;
    while (pos < headerEnd) {
      const auto tag = readVarint(bytes, pos);
      const auto value = readVarint(bytes, pos);
      if (tag == (1 << 3)) gzip = value == 1;
      if (tag == (2 << 3)) length = value;
    }
    // Without gzip the header's length bounds the array and trailing bytes are ignored; with gzip
    // that length is not used.
    const std::string array = gzip ? gunzip(bytes.substr(pos)) : bytes.substr(pos, length);
    pos = 0;
    while (pos < array.size()) {
      if (readVarint(array, pos) != ((1 << 3) | 2)) return {};
      const std::size_t end = pos + readVarint(array, pos);
      std::uint64_t ns = 0, offset = 0;
      while (pos < end) {
        const auto tag = readVarint(array, pos);
        const auto value = readVarint(array, pos);
        if (tag == (1 << 3)) ns = value;
        if (tag == (2 << 3)) offset = value;
      }
      out.emplace_back(ns, offset);
    }
  } catch (const std::exception&) {
    // Entries read before the failure are dropped too, so an unreadable index and one without
    // entries both give an empty result.
    return {};
  }
  return out;
}

HandPart::HandPart(std::size_t n, bool gz, std::uint64_t startUs, std::size_t dataSize, const std::string& source)
    : gzip(gz) {
  const std::string header = bytesField(1, source) + varintField(2, 1) + varintField(3, gzip ? 1 : 0);
  head = pbVarint(265) + pbVarint(header.size()) + header;
  // Offsets in a gzip part count decompressed record bytes from 0; in a plain part they are file
  // positions. With source s1 the head is 2 + 1 + 8 = 11 bytes, so the first plain offset is 11.
  // Starts are file positions in both.
  std::uint64_t offset = gzip ? 0 : head.size();
  std::uint64_t start = head.size();
  for (std::size_t k = 0; k < n; ++k) {
    us.push_back(startUs + 1000 * k);
    std::string d = "record " + std::to_string(k) + " ";
    while (d.size() < dataSize) d += static_cast<char>('a' + (d.size() * 7 + k) % 26);
    data.push_back(d);
    records.push_back(packetRecord(us.back(), d));
    offsets.push_back(offset);
    starts.push_back(start);
    offset += records.back().size();
    start += gzip ? gzipMember(records.back()).size() : records.back().size();
  }
}

std::string HandPart::bytes() const {
  std::string out = head;
  for (const auto& r : records) out += gzip ? gzipMember(r) : r;
  return out;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> HandPart::entries() const {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  for (std::size_t k = 0; k < records.size(); ++k) out.emplace_back(ns(k), offsets[k]);
  return out;
}

// Part 3 gives .v03 and .i03. The name goes into the path unescaped, and the returned path is the
// data file's.
std::string HandPart::write(const std::string& dir, const std::string& name, int part) const {
  char ext[16];
  std::snprintf(ext, sizeof ext, "%02d", part);
  const std::string path = dir + "/" + name + ".v" + ext;
  writeFile(path, bytes());
  writeFile(dir + "/" + name + ".i" + ext, indexFile(entries()));
  return path;
}

}  // namespace vrec_test
