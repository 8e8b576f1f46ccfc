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

// Inflates gzip or zlib members one after another; knows whether its input ended inside a member.
class InflateInputStream : public pio::ZeroCopyInputStream {
 public:
  explicit InflateInputStream(pio::ZeroCopyInputStream* in) : in_(in), out_(kPartReadBlock) {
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
  bool Skip(int count) override {
    while (count > 0) {
      const void* data = nullptr;
      int size = 0;
      if (!Next(&data, &size)) return false;
      if (size > count) BackUp(size - count);
      count -= std::min(size, count);
    }
    return true;
  }
  int64_t ByteCount() const override { return count_; }
  // The input ended inside a member, or its compressed data is damaged.
  bool broken() const { return broken_; }

 private:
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
      zs_.next_out = reinterpret_cast<Bytef*>(out_.data());
      zs_.avail_out = static_cast<uInt>(out_.size());
      in_member_ = true;
      const int rc = inflate(&zs_, Z_NO_FLUSH);
      have_ = out_.size() - zs_.avail_out;
      if (rc == Z_STREAM_END) {
        in_member_ = false;
        failed_ = inflateReset(&zs_) != Z_OK;
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        broken_ = true;
        failed_ = true;
      }
    }
    return true;
  }

  pio::ZeroCopyInputStream* in_;
  z_stream zs_{};
  std::vector<char> out_;
  std::size_t have_ = 0;    // bytes of out_ inflated by the last fill
  std::size_t backed_ = 0;  // of them, handed back
  std::int64_t count_ = 0;
  bool in_member_ = false;
  bool failed_ = false;
  bool broken_ = false;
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

bool GzipParser::readDelimited(solvane::io::RawDataPacket* packet) {
  if (readRecord(packet, false)) return true;
  // Damaged compressed data, or a part cut inside a member, ends the record stream there.
  if (inflate_->broken()) stop_ = Stop::Broken;
  return false;
}

}  // namespace data_recorder
}  // namespace solvane
