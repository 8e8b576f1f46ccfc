#include "data_recorder/part_record_stream.h"

#include <algorithm>

#include <google/protobuf/io/coded_stream.h>
#include <zlib.h>

namespace solvane {
namespace data_recorder {

namespace pio = google::protobuf::io;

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
    available_ = got;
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
  available_ = 0;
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
  start_ = 0;
  available_ = 0;
  in_->clear();
  in_->seekg(position);
  failed_ = !in_->good();
  if (!failed_) position_ = position;
  return !failed_;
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

UncompressedParser::UncompressedParser(std::shared_ptr<PartInputStream> in) { stream_ = std::move(in); }

bool UncompressedParser::readDelimited(solvane::io::RawDataPacket* packet) { return readRecord(packet, false); }

// Inflates gzip or zlib members one after another; knows whether its input ended inside a member, and can go
// on after a damaged member at the next one that inflates whole.
class InflateInputStream : public pio::ZeroCopyInputStream {
 public:
  explicit InflateInputStream(PartInputStream* in) : in_(in), out_(kPartReadBlock) {
    failed_ = inflateInit2(&zs_, 15 + 32) != Z_OK;
  }
  ~InflateInputStream() override { inflateEnd(&zs_); }
  InflateInputStream(const InflateInputStream&) = delete;
  InflateInputStream& operator=(const InflateInputStream&) = delete;

  bool Next(const void** data, int* size) override {
    if (backed_ == 0 && !fill()) return false;
    const std::size_t n = backed_ ? backed_ : have_;
    *data = out_.data() + (have_ - n);
    *size = static_cast<int>(n);
    count_ += static_cast<std::int64_t>(n);
    backed_ = 0;
    return true;
  }
  void BackUp(int count) override {
    backed_ = static_cast<std::size_t>(count);
    count_ -= count;
  }
  // Steps over a damaged member on the way; false when the position skipped to lies inside one.
  bool Skip(int count) override {
    const std::int64_t target = count_ + count;
    while (count_ < target) {
      const void* data = nullptr;
      int size = 0;
      if (!Next(&data, &size)) {
        if (!resync()) return false;
        continue;
      }
      if (count_ > target) BackUp(static_cast<int>(count_ - target));
    }
    return count_ == target;
  }
  int64_t ByteCount() const override { return count_; }
  // The input ended inside a member, or its compressed data is damaged.
  bool broken() const { return broken_; }
  bool damagedOnce() const { return damaged_once_; }

  bool resync() {
    if (!damaged_) return false;
    // Candidates that fail may overlap (members nested in a stored block that all run into one damaged end):
    // once those looked at have inflated this much, the look goes on where the last failing one stopped.
    constexpr std::uint64_t kMostInflatedByFailures = std::uint64_t{64} << 20;
    std::uint64_t inflated = 0;
    // The next member begins after the damaged one's first byte, whatever the damage made of its length.
    for (std::int64_t from = member_raw_start_ + 1;;) {
      if (!in_->seekTo(from)) return false;
      std::string window;
      const void* data = nullptr;
      int size = 0;
      while (window.size() < static_cast<std::size_t>(kPartReadBlock) && in_->Next(&data, &size))
        window.append(static_cast<const char*>(data), static_cast<std::size_t>(size));
      if (window.size() < 3) return false;
      const auto at = window.find("\x1f\x8b\x08");
      if (at == std::string::npos) {
        from += static_cast<std::int64_t>(window.size()) - 2;
        continue;
      }
      const std::int64_t member = from + static_cast<std::int64_t>(at);
      std::int64_t stopped = 0;
      if (inflatesWhole(member, &inflated, &stopped)) return goOnAt(member);
      from = inflated > kMostInflatedByFailures ? std::max(member + 1, stopped) : member + 1;
    }
  }

 private:
  // Where the next byte for inflate lies in the part file.
  std::int64_t rawPosition() const { return in_->ByteCount() - static_cast<std::int64_t>(zs_.avail_in); }

  // Whether the gzip member at the file position inflates to its end (its check sum right); adds what it
  // inflated to *inflated, and gives the file position where inflating stopped.
  bool inflatesWhole(std::int64_t at, std::uint64_t* inflated, std::int64_t* stopped) {
    *stopped = at;
    if (!in_->seekTo(at)) return false;
    z_stream zs{};
    if (inflateInit2(&zs, 15 + 16) != Z_OK) return false;
    std::vector<char> scratch(kPartReadBlock);
    std::uint64_t out = 0;
    int rc = Z_OK;
    while (rc == Z_OK || rc == Z_BUF_ERROR) {
      if (zs.avail_in == 0) {
        const void* data = nullptr;
        int size = 0;
        if (!in_->Next(&data, &size)) break;
        zs.next_in = static_cast<Bytef*>(const_cast<void*>(data));
        zs.avail_in = static_cast<uInt>(size);
      }
      zs.next_out = reinterpret_cast<Bytef*>(scratch.data());
      zs.avail_out = static_cast<uInt>(scratch.size());
      rc = inflate(&zs, Z_NO_FLUSH);
      out += scratch.size() - zs.avail_out;
      if (out > std::uint64_t{kMaxRecordBytes} + 16) break;
    }
    *inflated += out;
    *stopped = in_->ByteCount() - static_cast<std::int64_t>(zs.avail_in);
    inflateEnd(&zs);
    return rc == Z_STREAM_END;
  }

  // Reading goes on at the member at the file position. Its records' positions follow the damaged member as
  // long as that member's trailer (its inflated size, the four bytes before the new member) says; without a
  // plausible one, they follow what was inflated.
  bool goOnAt(std::int64_t member) {
    std::int64_t position = produced_;
    if (member - 4 >= member_raw_start_ + 18 && in_->seekTo(member - 4)) {
      unsigned char size[4] = {0, 0, 0, 0};
      std::size_t got = 0;
      const void* data = nullptr;
      int n = 0;
      while (got < 4 && in_->Next(&data, &n)) {
        const auto take = std::min<std::size_t>(4 - got, static_cast<std::size_t>(n));
        std::copy_n(static_cast<const unsigned char*>(data), take, size + got);
        got += take;
      }
      const std::int64_t isize = size[0] | (size[1] << 8) | (size[2] << 16) | (std::int64_t{size[3]} << 24);
      if (got == 4 && isize <= std::int64_t{kMaxRecordBytes} + 16 && member_start_ + isize >= count_)
        position = member_start_ + isize;
    }
    if (!in_->seekTo(member) || inflateReset(&zs_) != Z_OK) return false;
    zs_.next_in = nullptr;
    zs_.avail_in = 0;
    // Never where the damaged member's record began: that record is counted lost, the next one found by its own
    // position.
    position = std::max(position, count_ + 1);
    count_ = produced_ = member_start_ = position;
    have_ = backed_ = 0;
    in_member_ = failed_ = broken_ = damaged_ = false;
    damaged_once_ = true;
    return true;
  }

  bool fill() {
    have_ = 0;
    while (have_ == 0) {
      if (failed_) return false;
      if (zs_.avail_in == 0) {
        const void* data = nullptr;
        int size = 0;
        if (!in_->Next(&data, &size)) {
          broken_ = broken_ || in_member_;
          failed_ = true;
          return false;
        }
        zs_.next_in = static_cast<Bytef*>(const_cast<void*>(data));
        zs_.avail_in = static_cast<uInt>(size);
        continue;
      }
      if (!in_member_) {
        member_raw_start_ = rawPosition();
        member_start_ = produced_;
      }
      zs_.next_out = reinterpret_cast<Bytef*>(out_.data());
      zs_.avail_out = static_cast<uInt>(out_.size());
      in_member_ = true;
      const int rc = inflate(&zs_, Z_NO_FLUSH);
      have_ = out_.size() - zs_.avail_out;
      if (rc == Z_STREAM_END) {
        in_member_ = false;
        failed_ = inflateReset(&zs_) != Z_OK;
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        // What the damaged member gave is not handed on.
        have_ = 0;
        broken_ = true;
        damaged_ = true;
        failed_ = true;
        return false;
      }
      produced_ += static_cast<std::int64_t>(have_);
    }
    return true;
  }

  PartInputStream* in_;
  z_stream zs_{};
  std::vector<char> out_;
  std::size_t have_ = 0;    // bytes of out_ inflated by the last fill
  std::size_t backed_ = 0;  // of them, handed back
  std::int64_t count_ = 0;
  std::int64_t produced_ = 0;          // record-stream bytes inflated so far
  std::int64_t member_start_ = 0;      // record-stream position where the current member began
  std::int64_t member_raw_start_ = 0;  // file position where it began
  bool in_member_ = false;
  bool failed_ = false;
  bool broken_ = false;
  bool damaged_ = false;  // stopped at damaged compressed data (not at the end of the input)
  bool damaged_once_ = false;
};

GzipParser::GzipParser(std::shared_ptr<PartInputStream> in) : raw_stream_(std::move(in)) {
  auto inflate = std::make_shared<InflateInputStream>(raw_stream_.get());
  inflate_ = inflate.get();
  stream_ = std::move(inflate);
}

GzipParser::~GzipParser() {
  stream_.reset();
  raw_stream_.reset();
}

bool GzipParser::streamBroken() const { return inflate_->broken(); }

bool GzipParser::resync() { return inflate_->resync(); }

bool GzipParser::streamDamaged() const { return inflate_->damagedOnce() || inflate_->broken(); }

bool GzipParser::readDelimited(solvane::io::RawDataPacket* packet) {
  if (readRecord(packet, false)) return true;
  // Damaged compressed data, or a part cut inside a member, ends the record stream there.
  if (inflate_->broken()) stop_ = Stop::Broken;
  return false;
}

}  // namespace data_recorder
}  // namespace solvane
