#pragma once
// Data parts and index files written byte by byte from the vrec layout (varint magic, header length, header,
// length-delimited records; gzip parts: one gzip member per record), never by LogFileWriter, so the reader is
// tried on what the format allows rather than on what our writer happens to produce.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vrec_test {

std::string pbVarint(std::uint64_t v);
// A varint field and a length-delimited field of a protobuf message.
std::string varintField(int number, std::uint64_t v);
std::string bytesField(int number, const std::string& bytes);
// One gzip member holding the bytes.
std::string gzipMember(const std::string& bytes);

// One gzip member holding the bytes in stored deflate blocks (what deflate makes of bytes that do not compress),
// made without compressing: quick for bytes of any size.
std::string gzipStoredMember(const std::string& bytes);
// One gzip member holding head followed by `zeros` zero bytes; the zeros are compressed once per count and reused,
// so members of many megabytes of zeros are made quickly.
std::string gzipMemberWithZeros(const std::string& head, std::size_t zeros);

// Raw deflate data of the bytes, its last block final.
std::string rawDeflate(const std::string& bytes);
// Empty stored deflate blocks, not final, filling `bytes` bytes (5 each): they inflate to nothing.
std::string emptyStoredBlocks(std::size_t bytes);
// n gzip headers 15 bytes apart, each followed by a stored block reaching past the last of them, then tail
// (what each runs on into), then a byte no deflate block starts with: every one of them inflates through the
// rest and fails there.
std::string nestedGzipHeaders(std::size_t n, const std::string& tail);

struct HandPart;
// The gzip part's bytes with the member of every record k (0 < k, k % every == 0) damaged (an unknown compression
// method) and followed by `garbage`; the records of undamaged members in *kept.
std::string craftedGzipPart(const HandPart& part, std::size_t every, const std::string& garbage,
                            std::vector<std::string>* kept);

// A RawDataPacket record: its length, then timestamp (us), length and data.
std::string packetRecord(std::uint64_t us, const std::string& data);
// The bytes of packetRecord(us, d) up to its data, for data of dataSize bytes.
std::string packetRecordHead(std::uint64_t us, std::size_t dataSize);

// An index file naming (time ns, record-stream offset) entries, its array uncompressed or one gzip member.
std::string indexFile(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& entries, bool gzip = false);
// Every (time ns, offset) an index file names, decoded from its bytes; empty when it is not one.
std::vector<std::pair<std::uint64_t, std::uint64_t>> indexEntries(const std::string& bytes);

// One sensor's part of n records, 1 ms apart from startUs, each of dataSize data bytes that name the record.
struct HandPart {
  HandPart(std::size_t n, bool gzip = false, std::uint64_t startUs = 1'000'000'000, std::size_t dataSize = 200,
           const std::string& source = "s");

  std::string head;                  // magic, header length, header
  std::vector<std::string> records;  // each with its length
  std::vector<std::uint64_t> us;
  std::vector<std::string> data;
  std::vector<std::uint64_t> offsets;  // record-stream offsets (file offsets; inflated offsets for gzip)
  std::vector<std::uint64_t> starts;   // file offset where each record (or its member) begins
  bool gzip;

  // The part's bytes; for gzip, records [from, n) go into one member each.
  std::string bytes() const;
  // The index naming every record where and when it is.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> entries() const;
  std::uint64_t ns(std::size_t k) const { return us[k] * 1000; }
  // Writes the part and its full index as "<dir>/<name>.v00" and "<dir>/<name>.i00"; returns the part path.
  std::string write(const std::string& dir, const std::string& name = "s", int part = 0) const;
};

}  // namespace vrec_test
