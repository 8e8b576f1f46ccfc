#pragma once
// A part's record stream: the bytes of one data part file and the length-delimited records in them, plain or
// as gzip members that run on as one stream, and the look for the next whole gzip member after damage. Knows
// nothing of series; LogFileReader drives it, and gives its open part to the part's index as PartRecords.
#include <climits>
#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "data_recorder/vrec_format.h"
#include "solvane_foundation/utils/raw_data_packet.pb.h"

#include <google/protobuf/io/zero_copy_stream.h>

namespace solvane {
namespace data_recorder {

class PartIndex;

// Bytes a part's file is read in.
constexpr int kPartReadBlock = 1 << 16;
// The most a gzip member may inflate to: the largest record with its length; a longer one holds no record of the
// format and is damaged.
constexpr std::size_t kMostMemberBytes = std::size_t{kMaxRecordBytes} + 5;

// The bytes of one part file, counted from its first byte; Skip() seeks instead of reading.
class PartInputStream : public google::protobuf::io::ZeroCopyInputStream {
 public:
  explicit PartInputStream(std::istream* in, int blockSize = 1 << 16);
  bool Next(const void** data, int* size) override;
  void BackUp(int count) override;
  bool Skip(int count) override;
  int64_t ByteCount() const override { return position_ - static_cast<std::int64_t>(available_); }
  // Moves to a file position, backwards too; false when the file cannot be positioned there.
  bool seekTo(std::int64_t position);
  // The file's size now (-1 when unknown); the read position stays.
  std::int64_t size();

 private:
  std::istream* in_;
  std::vector<char> buffer_;
  std::size_t start_ = 0;      // first unread byte in buffer_
  std::size_t available_ = 0;  // unread bytes in buffer_
  std::size_t filled_ = 0;     // bytes the last read put in buffer_
  std::int64_t position_ = 0;  // file position after the buffered bytes
  bool failed_ = false;
};

// Reads one record of a part.
class IParser {
 public:
  // Why the last readDelimited() gave false: the part ended after a whole record, a record whose length
  // is intact could not be parsed (reading goes on at resumeOffset()), or the rest of the part cannot be
  // read (a damaged length, a record cut short, damaged compressed data).
  enum class Stop { End, Damaged, Broken };

  virtual ~IParser() = default;
  virtual bool readDelimited(solvane::io::RawDataPacket* packet) = 0;
  Stop stop() const { return stop_; }
  // The record stream ended inside damaged or cut compressed data.
  virtual bool streamBroken() const { return false; }
  // After damaged compressed data: the stream goes on at the next compressed member that inflates whole. False
  // when no later member inflates.
  virtual bool resync() { return false; }
  // Damaged compressed data was stepped over since the part was opened.
  virtual bool streamDamaged() const { return false; }
  // Record-stream positions of the records the last resync() stepped over, the first damaged one first.
  virtual std::vector<std::int64_t> steppedOver() const { return {}; }
  // Record-stream positions of the record that failed and of the record after it (Damaged only).
  std::int64_t recordOffset() const { return record_offset_; }
  // A record whose announced end lies past this record-stream position is not parsed: it is Damaged, with
  // resumeOffset() its announced end. Bounds what one damaged length can make a read cost.
  void setRecordLimit(std::int64_t end) { record_limit_ = end; }
  std::int64_t recordLimit() const { return record_limit_; }
  std::int64_t resumeOffset() const { return resume_offset_; }
  // Moves the record stream forward to the position (after a Damaged record, to resumeOffset()); false when the
  // stream ends before it.
  bool skipTo(std::int64_t position);
  // Moves the record stream to its end; gives the bytes it holds.
  std::int64_t skipToEnd();
  // The record stream: ByteCount() is the position of the next record, Skip() moves forward.
  std::shared_ptr<google::protobuf::io::ZeroCopyInputStream> stream_;

 protected:
  // True when the record stream has no byte left; leaves the stream where it was otherwise.
  bool exhausted();
  // Reads the varint size and the record it announces; sets stop_ and the offsets on failure.
  bool readRecord(solvane::io::RawDataPacket* packet, bool streamFailed);

  Stop stop_ = Stop::End;
  std::int64_t record_offset_ = 0;
  std::int64_t resume_offset_ = 0;
  std::int64_t record_limit_ = INT64_MAX;
};

class UncompressedParser : public IParser {
 public:
  explicit UncompressedParser(std::shared_ptr<PartInputStream> in);
  bool readDelimited(solvane::io::RawDataPacket* packet) override;
};

class InflateInputStream;

// The memory a gzip part's stream holds a member in until its check sum agrees (a mebibyte at most between
// members). A reader hands one from each stream it opens to the next (one stream uses it at a time), so that
// reading a part again finds that memory in place rather than having fresh pages faulted in.
class MemberBytes;
std::shared_ptr<MemberBytes> newMemberBytes();

// What the look for the next whole gzip member after each damaged one found in one part. Every stream of the
// part in one open shares it, so each damaged member is looked past and inflated once, and what candidates cost
// by examining bytes again is counted for the whole part.
struct MemberSearch {
  struct Found {
    // File position of the next member that inflates whole, or of a long one still inflating when it had cost the
    // look's budget (reading it decides); -1: none.
    std::int64_t member = -1;
    std::int64_t position = 0;    // its record-stream position
    std::int64_t size = 0;        // the part file's size when it was looked for
    std::int64_t seenBefore = 0;  // examinedThrough before the member was tried
    // Record-stream positions of the damaged members stepped over (by their gzip headers), the damaged one first.
    std::vector<std::int64_t> lost;
  };
  std::map<std::int64_t, Found> found;  // by the damaged member's file position
  // File positions of members whose compressed data was found damaged when they were read: not inflated again.
  std::set<std::int64_t> damaged;
  // The furthest file position that candidates and damaged members were inflated to.
  std::int64_t examinedThrough = 0;
  // What candidates (and members the look went on at) cost on bytes before examinedThrough as it stood when they
  // were tried: input bytes examined again and bytes inflated from them. Distinct damaged members add nothing.
  std::uint64_t repeated = 0;
  // What the part's members that inflated whole inflated to, each counted once (those before wholeThrough are).
  std::uint64_t wholeOut = 0;
  std::int64_t wholeThrough = 0;
};

// Gzip members run on as one decompressed record stream; a record is handed on only once the member it ends in
// ended with its check sum right (a member is held whole up to a mebibyte; a longer one is inflated window by
// window, and its record handed out once it ended). A part that ends inside a member is cut short, which ends its
// stream as damaged compressed data does (Stop::Broken). Each record is a member of its own, so reading goes on
// after a damaged member at the next that inflates whole (resync()), also after one the part ends inside when one
// follows it (damage that runs past the end); Skip() steps over one itself. Records after a damaged member are
// placed by the damaged members' own trailers (each read between its header and the next header), at least a byte
// on.
class GzipParser : public IParser {
 public:
  // search: shared by the part's streams of one open (a fresh one when null); memory: what the last stream held
  // its members in (fresh when null).
  explicit GzipParser(std::shared_ptr<PartInputStream> in, std::shared_ptr<MemberSearch> search = nullptr,
                      std::shared_ptr<MemberBytes> memory = nullptr);
  ~GzipParser() override;
  bool readDelimited(solvane::io::RawDataPacket* packet) override;
  bool streamBroken() const override;
  bool resync() override;
  bool streamDamaged() const override;
  std::vector<std::int64_t> steppedOver() const override;

 private:
  std::shared_ptr<PartInputStream> raw_stream_;
  InflateInputStream* inflate_ = nullptr;  // stream_
};

// What the look past damaged gzip members found in each part of a series in one open.
class MemberSearches {
 public:
  // The part's search (parts: how many the series has); null for a part out of range.
  std::shared_ptr<MemberSearch> of(int part, std::size_t parts);
  void clear() { by_part_.clear(); }

 private:
  std::vector<std::shared_ptr<MemberSearch>> by_part_;
};

// One part's records as read in one open, for what works through a whole part (its index): a position in its
// record stream that reading and seeking move.
class PartRecords {
 public:
  virtual ~PartRecords() = default;
  // Whether the part's records can be read (its header was).
  virtual bool readable() const = 0;
  // Back to the part's first record; false when the part cannot be read.
  virtual bool reopen() = 0;
  // To a record-stream offset, reopening when the stream has passed it; false when the part ends before it.
  virtual bool seek(std::int64_t offset) = 0;
  // Record-stream position of the next record.
  virtual std::int64_t position() const = 0;
  // The record at the position (time made ns), parsing nothing that would end past limit; damage is neither
  // stepped over nor noted.
  virtual bool readAt(solvane::io::RawDataPacket* packet, std::int64_t limit) = 0;
  // The next record that reads (time in ns, its start in *start): damaged records are stepped over and noted,
  // and past a damaged length reading goes on at the next of guide's entries that reads. False at the part's end.
  virtual bool readNext(solvane::io::RawDataPacket* packet, std::int64_t* start, const PartIndex& guide) = 0;
  // Bytes of the record stream (inflated for a gzip part), and whether it ends broken or stepped over damaged
  // compressed data (broken may be null); back at the part's first record after.
  virtual std::int64_t streamBytes(bool* broken) = 0;
};

}  // namespace data_recorder
}  // namespace solvane
