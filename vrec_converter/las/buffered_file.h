#pragma once
// Write-only file with its own buffer; every failed write, seek-write or close throws std::runtime_error naming
// the file and the system's reason. Not copyable; one thread at a time.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace solvane {
namespace las {

class BufferedFile {
 public:
  // Creates or truncates; throws std::system_error (openError and the reason) when the file cannot be opened.
  // A failed write or close throws std::system_error too.
  BufferedFile(const std::string& path, const std::string& openError);
  ~BufferedFile();  // closes quietly when close() was not called
  BufferedFile(const BufferedFile&) = delete;
  BufferedFile& operator=(const BufferedFile&) = delete;

  void write(const void* data, std::size_t size) {
    if (size <= buffer_.size() - used_) {
      std::copy_n(static_cast<const uint8_t*>(data), size, buffer_.data() + used_);
      used_ += size;
    } else {
      writeSlow(data, size);
    }
  }
  // Bytes written so far (buffered or not).
  uint64_t position() const { return flushed_ + used_; }
  // Overwrites bytes already written at an absolute offset.
  void patch(uint64_t offset, const void* data, std::size_t size);
  void flush();
  // Flushes and closes; a second call does nothing.
  void close();

 private:
  void writeSlow(const void* data, std::size_t size);
  // Writes everything at the current position (offset < 0) or at an absolute offset.
  void writeAt(const uint8_t* data, std::size_t size, int64_t offset);
  [[noreturn]] void fail(const char* what, int error);

  std::string path_;
  int fd_ = -1;
  std::vector<uint8_t> buffer_;
  std::size_t used_ = 0;
  uint64_t flushed_ = 0;
};

}  // namespace las
}  // namespace solvane
