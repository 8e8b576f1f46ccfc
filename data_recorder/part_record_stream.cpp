#include "data_recorder/part_record_stream.h"
#include "data_recorder/part_record_stream_probe.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>

#include <malloc.h>
#include <string>

#include <google/protobuf/io/coded_stream.h>
#include <zlib.h>

namespace solvane {
namespace data_recorder {

namespace pio = google::protobuf::io;

namespace {
std::atomic<std::uint64_t> examined_bytes{0};
void countExamined(std::uint64_t bytes) { examined_bytes.fetch_add(bytes, std::memory_order_relaxed); }
// The work of one inflate call: the input it examined and what it inflated to.
std::uint64_t inflateWork(std::uint64_t in, std::uint64_t out) { return in + out; }
}  // namespace

std::uint64_t partBytesExamined() { return examined_bytes.load(std::memory_order_relaxed); }

namespace {
std::atomic<std::uint64_t> member_inflated{0};
// Bytes copied or zero-filled in member memory as a member grew: none, it gains blocks.
std::atomic<std::uint64_t> member_moved{0};
}  // namespace

MemberBufferWork memberBufferWork() {
  return {member_inflated.load(std::memory_order_relaxed), member_moved.load(std::memory_order_relaxed)};
}

// ---------------------------------------------------------------- part stream

PartInputStream::PartInputStream(std::istream* in, int blockSize) : in_(in), buffer_(static_cast<std::size_t>(blockSize)) {}

bool PartInputStream::Next(const void** data, int* size) {
  if (available_ == 0) {
    if (failed_ || !in_->good()) return false;
    in_->read(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    const auto got = static_cast<std::size_t>(in_->gcount());
    if (got == 0) {
      failed_ = true;
      return false;
    }
    start_ = 0;
    available_ = filled_ = got;
    position_ += static_cast<std::int64_t>(got);
  }
  *data = buffer_.data() + start_;
  *size = static_cast<int>(available_);
  start_ += available_;
  available_ = 0;
  return true;
}

void PartInputStream::BackUp(int count) {
  start_ -= static_cast<std::size_t>(count);
  available_ += static_cast<std::size_t>(count);
}

bool PartInputStream::Skip(int count) {
  if (count < 0) return false;
  if (static_cast<std::size_t>(count) <= available_) {
    start_ += static_cast<std::size_t>(count);
    available_ -= static_cast<std::size_t>(count);
    return true;
  }
  const std::int64_t target = ByteCount() + count;
  available_ = filled_ = 0;
  in_->clear();
  in_->seekg(target);
  if (!in_->good()) {
    failed_ = true;
    return false;
  }
  position_ = target;
  return true;
}

bool PartInputStream::seekTo(std::int64_t position) {
  // Within the bytes read last: no read again (a search steps back and forth in them).
  const std::int64_t first = position_ - static_cast<std::int64_t>(filled_);
  if (!failed_ && position >= first && position <= position_) {
    start_ = static_cast<std::size_t>(position - first);
    available_ = static_cast<std::size_t>(position_ - position);
    return true;
  }
  start_ = 0;
  available_ = filled_ = 0;
  in_->clear();
  in_->seekg(position);
  failed_ = !in_->good();
  if (!failed_) position_ = position;
  return !failed_;
}

std::int64_t PartInputStream::size() {
  in_->clear();
  in_->seekg(0, std::ios::end);
  const std::int64_t end = in_->good() ? static_cast<std::int64_t>(in_->tellg()) : -1;
  in_->clear();
  in_->seekg(position_);
  if (!in_->good()) failed_ = true;
  return end;
}

// ---------------------------------------------------------------- parsers

bool IParser::exhausted() {
  const void* data = nullptr;
  int size = 0;
  while (stream_->Next(&data, &size)) {
    if (size > 0) {
      stream_->BackUp(size);
      return false;
    }
  }
  return true;
}

bool IParser::readRecord(solvane::io::RawDataPacket* packet, bool streamFailed) {
  record_offset_ = stream_->ByteCount();
  if (exhausted()) {
    stop_ = streamFailed ? Stop::Broken : Stop::End;
    return false;
  }
  std::uint32_t size = 0;
  int prefix = 0;
  bool parsed = false;
  {
    // Hands its read-ahead back to stream_ when it goes.
    pio::CodedInputStream coded(stream_.get());
    if (!coded.ReadVarint32(&size) || size > kMaxRecordBytes) {
      stop_ = Stop::Broken;
      return false;
    }
    prefix = coded.CurrentPosition();
    if (record_offset_ + prefix + static_cast<std::int64_t>(size) > record_limit_) {
      // Announces more than the stream may hold there: not parsed, so a lying length costs nothing to read.
      stop_ = Stop::Damaged;
      resume_offset_ = record_offset_ + prefix + static_cast<std::int64_t>(size);
      return false;
    }
    const auto limit = coded.PushLimit(static_cast<int>(size));
    // Partial, then checked: a record without its required fields is damaged, not a protobuf log line.
    parsed = packet->MergePartialFromCodedStream(&coded) && coded.ConsumedEntireMessage() &&
             coded.BytesUntilLimit() == 0 && packet->IsInitialized();
    coded.PopLimit(limit);
  }
  if (parsed) return true;
  stop_ = Stop::Damaged;
  resume_offset_ = record_offset_ + prefix + static_cast<std::int64_t>(size);
  return false;
}

bool IParser::skipTo(std::int64_t position) {
  for (std::int64_t rest = position - stream_->ByteCount(); rest > 0;) {
    const int step = static_cast<int>(std::min<std::int64_t>(rest, INT_MAX));
    if (!stream_->Skip(step)) return false;
    rest -= step;
  }
  return true;
}

std::int64_t IParser::skipToEnd() {
  while (stream_->Skip(INT_MAX)) {
  }
  return stream_->ByteCount();
}

UncompressedParser::UncompressedParser(std::shared_ptr<PartInputStream> in) { stream_ = std::move(in); }

bool UncompressedParser::readDelimited(solvane::io::RawDataPacket* packet) { return readRecord(packet, false); }

namespace {
constexpr std::size_t kLargestMemberBlock = std::size_t{1} << 20;
// A member is held whole up to this many bytes; the rest of a longer one is handed on a read block at a time, and
// only what follows its last record's end is held (MemberBytes keeps no more than this between members).
constexpr std::size_t kMemberWindow = std::size_t{1} << 20;
}  // namespace

// A member's inflated bytes, in blocks that double from 64 KiB up to 1 MiB: the filled size is kept apart from the
// capacity, which grows only once inflate has filled it, and nothing filled is ever copied or zero-filled, so
// holding a member costs time and memory linear in its size. The blocks of the first window are kept for the next
// member; the others are let go, and all of them once the stream has ended.
class MemberBytes {
 public:
  MemberBytes() = default;
  MemberBytes(const MemberBytes&) = delete;
  MemberBytes& operator=(const MemberBytes&) = delete;
  ~MemberBytes() {
    while (!blocks_.empty()) dropLast();
    giveBack();
  }

  std::size_t size() const { return filled_; }
  // The filled bytes from the offset on within its block: their start, and their count in *n.
  const char* at(std::size_t offset, std::size_t* n) const {
    const auto block = blockOf(offset);
    *n = std::min(block->start + block->size, filled_) - offset;
    return block->bytes.get() + (offset - block->start);
  }
  // Room after the filled bytes, in a new block when the last is full (at most `most` bytes in all); null when
  // `most` bytes are filled.
  char* room(std::size_t most, std::size_t* n) {
    const std::size_t capacity = blocks_.empty() ? 0 : blocks_.back().start + blocks_.back().size;
    if (filled_ == capacity) {
      if (capacity >= most) return nullptr;
      const std::size_t size =
          std::min(blocks_.empty() ? std::size_t{kPartReadBlock} : std::min(2 * blocks_.back().size, kLargestMemberBlock),
                   most - capacity);
      blocks_.push_back({std::unique_ptr<char[]>(new char[size]), capacity, size});
    }
    const auto block = blockOf(filled_);
    *n = block->start + block->size - filled_;
    return block->bytes.get() + (filled_ - block->start);
  }
  void added(std::size_t n) {
    filled_ += n;
    member_inflated.fetch_add(n, std::memory_order_relaxed);
  }
  // Empty, and holding no memory: the stream ended.
  void release() {
    while (!blocks_.empty()) dropLast();
    giveBack();
    filled_ = 0;
  }
  // Empty, for the next member or window.
  void clear() {
    while (!blocks_.empty() && blocks_.back().start >= kMemberWindow) dropLast();
    giveBack();
    filled_ = 0;
  }

 private:
  struct Block {
    std::unique_ptr<char[]> bytes;
    std::size_t start;  // offset in the member of its first byte
    std::size_t size;
  };
  std::vector<Block>::const_iterator blockOf(std::size_t offset) const {
    return std::prev(std::upper_bound(blocks_.begin(), blocks_.end(), offset,
                                      [](std::size_t o, const Block& b) { return o < b.start; }));
  }
  void dropLast() {
    freed_ += blocks_.back().size;
    blocks_.pop_back();
  }
  // Blocks freed are memory malloc keeps for itself: once they make up a long member, their pages go back to the
  // system.
  void giveBack() {
    constexpr std::size_t kWorth = std::size_t{32} << 20;
    if (freed_ < kWorth) return;
    ::malloc_trim(0);
    freed_ = 0;
  }

  std::vector<Block> blocks_;
  std::size_t filled_ = 0;
  std::size_t freed_ = 0;  // bytes of blocks freed since malloc was last told to give its free pages back
};

std::shared_ptr<MemberBytes> newMemberBytes() { return std::make_shared<MemberBytes>(); }

// Inflates gzip or zlib members one after another and hands out a member's records only once it ended with its
// check sum right: a member is held whole up to a window; a longer one is handed on window by window, and the
// record that ends in it is handed out once the member ended right (memberEnds()). Knows whether its input ended
// inside a member, and can go on after a damaged member at the next one that inflates whole.
class InflateInputStream : public pio::ZeroCopyInputStream {
 public:
  InflateInputStream(PartInputStream* in, std::shared_ptr<MemberSearch> search, std::shared_ptr<MemberBytes> memory)
      : in_(in),
        search_(search ? std::move(search) : std::make_shared<MemberSearch>()),
        member_(memory ? std::move(memory) : newMemberBytes()) {
    failed_ = inflateInit2(&zs_, 15 + 32) != Z_OK;
    member_->clear();
  }
  ~InflateInputStream() override { inflateEnd(&zs_); }
  InflateInputStream(const InflateInputStream&) = delete;
  InflateInputStream& operator=(const InflateInputStream&) = delete;

  bool Next(const void** data, int* size) override {
    while (pos_ == member_->size()) {
      if (!fill()) return false;
    }
    std::size_t n = 0;
    *data = member_->at(pos_, &n);
    *size = static_cast<int>(n);
    pos_ += n;
    return true;
  }
  void BackUp(int count) override { pos_ -= static_cast<std::size_t>(count); }
  // Steps over a damaged member on the way; false when the position skipped to lies inside one.
  bool Skip(int count) override {
    const std::int64_t target = ByteCount() + count;
    while (ByteCount() < target) {
      const void* data = nullptr;
      int size = 0;
      if (!Next(&data, &size)) {
        if (!resync()) return false;
        continue;
      }
      if (ByteCount() > target) BackUp(static_cast<int>(ByteCount() - target));
    }
    return ByteCount() == target;
  }
  int64_t ByteCount() const override {
    return member_start_ + static_cast<std::int64_t>(window_start_ + pos_);
  }
  // The input ended inside a member, or its compressed data is damaged.
  bool broken() const { return broken_; }
  bool damagedOnce() const { return damaged_once_; }
  const std::vector<std::int64_t>& steppedOver() const { return stepped_over_; }

  // Whether the member the bytes handed out last belong to ended with its check sum right: one still being handed
  // on window by window is inflated to its end, what follows in it held. False when it is damaged (or cut short).
  bool memberEnds() { return !inflating_ || inflateMember(SIZE_MAX); }

  // The next member that inflates whole after the damaged one; each damaged member is looked past once per
  // part (the search is shared by every stream of the part), and what all looks cost is bounded per part.
  bool resync() {
    // A member the input ends inside is cut short, or damaged so that it runs past the end (a length in its
    // header or a stored block's): a later member that inflates whole shows the damage.
    if (!broken_) return false;
    auto found = search_->found.find(member_raw_start_);
    if (found == search_->found.end() || (found->second.member < 0 && in_->size() > found->second.size)) {
      MemberSearch::Found f;
      f.size = in_->size();
      f.member = lookPast(member_raw_start_, &f.seenBefore);
      if (f.member >= 0) f.position = positionAfter(member_raw_start_, f.member, &f.lost);
      found = search_->found.insert_or_assign(member_raw_start_, f).first;
    }
    if (found->second.member < 0) return false;
    stepped_over_ = found->second.lost;
    return goOnAt(found->second);
  }

 private:
  // Where the next byte for inflate lies in the part file.
  std::int64_t rawPosition() const { return in_->ByteCount() - static_cast<std::int64_t>(zs_.avail_in); }

  // The file position of the first member after the damaged one at `damaged` that inflates whole, or that still
  // inflates when it has cost the part's budget (a long member: reading it decides); -1 when none. The budget is
  // twice what reading the part costs (its bytes and what its whole members inflated to) and a megabyte. Only
  // work on bytes that earlier candidates or damaged members had examined counts against it: a crafted part
  // repeats it (members nested in a stored block that all run into one damaged end), honest damage does not (a run
  // of distinct damaged members, each read once, costs nothing of it). Once what counts exceeds the budget, the
  // look goes on where the last candidate stopped; once it exceeds four times that, the rest of the part is given
  // up; from then on, every failed candidate counts whole. *seenBefore: how far the part had been examined before
  // the found member was tried.
  std::int64_t lookPast(std::int64_t damaged, std::int64_t* seenBefore) {
    const std::uint64_t budget = lookBudget();
    if (search_->repeated > 4 * budget) return -1;
    // Inflate may read a few bytes of the next member before it sees the damage.
    constexpr std::int64_t kSlack = 64;
    for (std::int64_t from = damaged + 1;;) {
      const std::int64_t member = nextHeader(from);
      if (member < 0) return -1;
      const std::int64_t seen = search_->examinedThrough;
      std::int64_t stopped = member;
      std::uint64_t work = 0;
      std::uint64_t repeated = 0;
      const bool whole = tryMember(member, budget, seen, &stopped, &work, &repeated);
      search_->examinedThrough = std::max(seen, stopped);
      // A part that has shown a nest counts every failed candidate whole.
      search_->repeated += !whole && search_->repeated > budget ? work : repeated;
      if (whole) {
        *seenBefore = seen;
        return member;
      }
      if (search_->repeated > 4 * budget) return -1;
      from = search_->repeated > budget ? std::max(member + 1, stopped - kSlack) : member + 1;
    }
  }

  std::uint64_t lookBudget() {
    return 2 * (static_cast<std::uint64_t>(std::max<std::int64_t>(in_->size(), 0)) + search_->wholeOut) + (1u << 20);
  }

  // The file position of the first gzip header at or after from; -1 when none. Examines the bytes up to it.
  std::int64_t nextHeader(std::int64_t from) {
    static const char kMagic[] = "\x1f\x8b\x08";
    if (!in_->seekTo(from)) return -1;
    std::int64_t base = from;  // file position of the chunk's first byte
    char seam[4];              // the last two bytes of the chunk before and the first two of this one
    std::size_t carried = 0;
    const void* data = nullptr;
    int size = 0;
    while (in_->Next(&data, &size)) {
      const char* bytes = static_cast<const char*>(data);
      const auto n = static_cast<std::size_t>(size);
      if (carried > 0) {
        const std::size_t more = std::min<std::size_t>(2, n);
        std::copy_n(bytes, more, seam + carried);
        const void* hit = ::memmem(seam, carried + more, kMagic, 3);
        if (hit && static_cast<const char*>(hit) < seam + carried) {
          countExamined(more);
          return base - static_cast<std::int64_t>(carried) + (static_cast<const char*>(hit) - seam);
        }
      }
      const void* hit = ::memmem(bytes, n, kMagic, 3);
      if (hit) {
        const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - bytes);
        countExamined(at + 3);
        return base + static_cast<std::int64_t>(at);
      }
      countExamined(n);
      carried = std::min<std::size_t>(2, n);
      std::copy_n(bytes + n - carried, carried, seam);
      base += static_cast<std::int64_t>(n);
    }
    return -1;
  }

  // Inflates the gzip member at the file position until it ends or has cost `most` (input bytes examined and bytes
  // inflated): true when it ended with its check sum right or is still inflating then. The file position where it
  // stopped goes to *stopped, what it cost (at least 1) to *work, and the part of it on bytes before `seen` to
  // *repeated.
  bool tryMember(std::int64_t at, std::uint64_t most, std::int64_t seen, std::int64_t* stopped, std::uint64_t* work,
                 std::uint64_t* repeated) {
    *stopped = at;
    *work = 1;
    if (!in_->seekTo(at)) return false;
    z_stream zs{};
    if (inflateInit2(&zs, 15 + 16) != Z_OK) return false;
    if (!scratch_) scratch_.reset(new char[kPartReadBlock]);
    std::uint64_t out = 0;
    std::uint64_t examined = 0;
    int rc = Z_OK;
    while ((rc == Z_OK || rc == Z_BUF_ERROR) && examined < most && out <= kMostMemberBytes) {
      if (zs.avail_in == 0) {
        const void* data = nullptr;
        int size = 0;
        if (!in_->Next(&data, &size)) break;
        zs.next_in = static_cast<Bytef*>(const_cast<void*>(data));
        zs.avail_in = static_cast<uInt>(size);
      }
      // Input before `seen` and after it go to inflate in calls of their own, so that each call's work is counted
      // as repeated or not.
      const std::int64_t from = in_->ByteCount() - static_cast<std::int64_t>(zs.avail_in);
      uInt later = 0;
      if (from < seen && from + static_cast<std::int64_t>(zs.avail_in) > seen) {
        later = zs.avail_in - static_cast<uInt>(seen - from);
        zs.avail_in -= later;
      }
      zs.next_out = reinterpret_cast<Bytef*>(scratch_.get());
      zs.avail_out = static_cast<uInt>(kPartReadBlock);
      const uInt before = zs.avail_in;
      rc = inflate(&zs, Z_NO_FLUSH);
      const std::size_t got = static_cast<std::size_t>(kPartReadBlock) - zs.avail_out;
      zs.avail_in += later;
      // What it inflated costs too: compressed zeros inflate a thousandfold.
      const std::uint64_t cost = inflateWork(before - (zs.avail_in - later), got);
      examined += cost;
      if (from < seen) *repeated += cost;
      out += got;
    }
    countExamined(examined);
    *stopped = in_->ByteCount() - static_cast<std::int64_t>(zs.avail_in);
    *work = std::max<std::uint64_t>(examined, 1);
    inflateEnd(&zs);
    return rc == Z_STREAM_END || ((rc == Z_OK || rc == Z_BUF_ERROR) && examined >= most && out <= kMostMemberBytes);
  }

  // The record-stream position of the member at `next`, after the damaged members from `damaged` on: each
  // member's inflated size is read from its own trailer, the four bytes before the next gzip header in between;
  // where one is not plausible, a damaged member counts one byte, so positions still grow. Each damaged member's
  // position goes to *lost.
  std::int64_t positionAfter(std::int64_t damaged, std::int64_t next, std::vector<std::int64_t>* lost) {
    std::vector<std::int64_t> starts{damaged};
    for (std::int64_t h = nextHeader(damaged + 1); h >= 0 && h < next; h = nextHeader(h + 1)) starts.push_back(h);
    starts.push_back(next);
    std::int64_t position = member_start_;
    for (std::size_t k = 0; k + 1 < starts.size(); ++k) {
      lost->push_back(position);
      const std::int64_t isize = starts[k + 1] - 4 >= starts[k] + 18 ? trailerSize(starts[k + 1] - 4) : -1;
      position += isize > 0 && isize <= static_cast<std::int64_t>(kMostMemberBytes) ? isize : 1;
    }
    return position;
  }

  // The little-endian 32-bit size at the file position; -1 when it cannot be read.
  std::int64_t trailerSize(std::int64_t at) {
    unsigned char size[4] = {0, 0, 0, 0};
    std::size_t got = 0;
    const void* data = nullptr;
    int n = 0;
    if (!in_->seekTo(at)) return -1;
    while (got < 4 && in_->Next(&data, &n)) {
      const auto take = std::min<std::size_t>(4 - got, static_cast<std::size_t>(n));
      std::copy_n(static_cast<const unsigned char*>(data), take, size + got);
      got += take;
    }
    if (got < 4) return -1;
    return size[0] | (size[1] << 8) | (size[2] << 16) | (std::int64_t{size[3]} << 24);
  }

  bool goOnAt(const MemberSearch::Found& found) {
    if (!in_->seekTo(found.member) || inflateReset(&zs_) != Z_OK) return false;
    zs_.next_in = nullptr;
    zs_.avail_in = 0;
    // Never where the damaged member's record began: that record is counted lost, the next one found by its own
    // position.
    member_start_ = std::max(found.position, member_start_ + 1);
    member_->clear();
    pos_ = window_start_ = 0;
    failed_ = broken_ = damaged_ = inflating_ = false;
    damaged_once_ = true;
    entered_ = found.member;
    entered_seen_ = found.seenBefore;
    return true;
  }

  // The next bytes of the record stream into member_: the rest of a member handed on window by window, else the
  // next member. False at the end of the input, inside a member (broken_), or at a damaged one (damaged_ too).
  bool fill() {
    if (failed_) return false;
    // The rest of a long member goes on in windows of a read block, which stay in the processor's cache.
    const std::size_t window = inflating_ ? std::size_t{kPartReadBlock} : kMemberWindow;
    if (inflating_) {
      window_start_ += member_->size();
    } else {
      member_start_ += static_cast<std::int64_t>(window_start_ + member_->size());
      window_start_ = 0;
    }
    member_->clear();
    pos_ = 0;
    return inflateMember(window);
  }

  // Inflates into member_ until the member being inflated (or the next one) ends, true, or member_ holds `hold`
  // bytes of it, true with inflating_ still set; false as fill() says, with nothing of the member handed out.
  bool inflateMember(std::size_t hold) {
    while (true) {
      if (zs_.avail_in == 0) {
        const void* data = nullptr;
        int size = 0;
        if (!in_->Next(&data, &size)) {
          broken_ = inflating_;
          failed_ = true;
          // A stream that ended whole holds nothing while its reader waits.
          if (!inflating_) member_->release();
          return false;
        }
        zs_.next_in = static_cast<Bytef*>(const_cast<void*>(data));
        zs_.avail_in = static_cast<uInt>(size);
        continue;
      }
      if (!inflating_) {
        member_raw_start_ = rawPosition();
        member_cost_ = member_repeated_ = 0;
        inflating_ = true;
        if (search_->damaged.count(member_raw_start_) > 0) return damaged();
      }
      if (member_->size() >= hold) return true;
      std::size_t room = 0;
      char* out = member_->room(std::min(hold, kMostMemberBytes + 1 - window_start_), &room);
      if (!out) return damaged();
      zs_.next_out = reinterpret_cast<Bytef*>(out);
      zs_.avail_out = static_cast<uInt>(room);
      const std::int64_t from = rawPosition();
      const uInt before = zs_.avail_in;
      const int rc = inflate(&zs_, Z_NO_FLUSH);
      const std::size_t got = room - zs_.avail_out;
      member_->added(got);
      const std::uint64_t work = inflateWork(before - zs_.avail_in, got);
      countExamined(work);
      // Only a member the look went on at before it ended re-reads bytes that the look examined.
      if (member_raw_start_ == entered_) {
        member_cost_ += work;
        if (from < entered_seen_) member_repeated_ += work;
      }
      const std::size_t total = window_start_ + member_->size();
      // Longer than any record with its length: no member of this format.
      if (total > kMostMemberBytes) return damaged();
      if (rc == Z_STREAM_END) {
        inflating_ = false;
        if (inflateReset(&zs_) != Z_OK) return damaged();
        if (member_raw_start_ >= search_->wholeThrough) {
          search_->wholeOut += total;
          search_->wholeThrough = rawPosition();
        }
        if (total == 0) continue;
        return true;
      }
      if (rc != Z_OK && rc != Z_BUF_ERROR) return damaged();
    }
  }

  bool damaged() {
    // Found damaged once, it is not inflated again in this open; what it examined counts as seen for the look. A
    // member the look went on at counts its work on bytes the look had seen before; in a part that has shown a
    // nest, all it cost up to what giving it up at the budget would have.
    search_->examinedThrough = std::max(search_->examinedThrough, rawPosition());
    if (search_->damaged.insert(member_raw_start_).second) {
      const std::uint64_t budget = lookBudget();
      search_->repeated += search_->repeated > budget ? std::min(member_cost_, budget) : member_repeated_;
    }
    member_->clear();
    pos_ = window_start_ = 0;
    inflating_ = false;
    broken_ = damaged_ = failed_ = true;
    return false;
  }

  PartInputStream* in_;
  std::shared_ptr<MemberSearch> search_;
  z_stream zs_{};
  std::shared_ptr<MemberBytes> member_;  // the member, or the window of it, being handed out
  std::size_t pos_ = 0;                  // bytes of it handed out
  std::size_t window_start_ = 0;         // offset in the member of member_'s first byte
  std::int64_t member_start_ = 0;        // record-stream position of the member's first byte
  std::int64_t member_raw_start_ = 0;    // file position where the member being inflated began
  std::uint64_t member_cost_ = 0;        // what inflating a member the look went on at has cost
  std::uint64_t member_repeated_ = 0;    // the part of it on bytes the look had seen before it went on at it
  std::int64_t entered_ = -1;            // file position of the member the last resync() went on at
  std::int64_t entered_seen_ = 0;        // how far the part had been examined before the look tried it
  std::unique_ptr<char[]> scratch_;      // what candidates inflate to
  bool failed_ = false;
  bool broken_ = false;
  bool damaged_ = false;    // stopped at damaged compressed data (not at the end of the input)
  bool inflating_ = false;  // a member has begun and not ended
  bool damaged_once_ = false;
  std::vector<std::int64_t> stepped_over_;  // by the last resync()
};
GzipParser::GzipParser(std::shared_ptr<PartInputStream> in, std::shared_ptr<MemberSearch> search,
                       std::shared_ptr<MemberBytes> memory)
    : raw_stream_(std::move(in)) {
  auto inflate = std::make_shared<InflateInputStream>(raw_stream_.get(), std::move(search), std::move(memory));
  inflate_ = inflate.get();
  stream_ = std::move(inflate);
}

GzipParser::~GzipParser() {
  stream_.reset();
  raw_stream_.reset();
}

bool GzipParser::streamBroken() const { return inflate_->broken(); }

bool GzipParser::resync() { return inflate_->resync(); }

std::vector<std::int64_t> GzipParser::steppedOver() const { return inflate_->steppedOver(); }

bool GzipParser::streamDamaged() const { return inflate_->damagedOnce() || inflate_->broken(); }

bool GzipParser::readDelimited(solvane::io::RawDataPacket* packet) {
  // A record that ends in a member still inflating is handed out once that member ended with its check sum right.
  if (readRecord(packet, false) && inflate_->memberEnds()) return true;
  // Damaged compressed data, or a part cut inside a member, ends the record stream there.
  if (inflate_->broken()) stop_ = Stop::Broken;
  return false;
}

// ---------------------------------------------------------------- series

std::shared_ptr<MemberSearch> MemberSearches::of(int part, std::size_t parts) {
  if (by_part_.size() != parts) by_part_.assign(parts, nullptr);
  if (part < 0 || static_cast<std::size_t>(part) >= by_part_.size()) return nullptr;
  auto& search = by_part_[static_cast<std::size_t>(part)];
  if (!search) search = std::make_shared<MemberSearch>();
  return search;
}

}  // namespace data_recorder
}  // namespace solvane
