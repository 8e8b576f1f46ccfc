/*
 * Collects small writes in a 256 KiB buffer and passes them to the descriptor in order, while
 * patches go to absolute offsets. flushed_ counts only appended bytes, so the position stays right
 * after a patch.
 */
#include "vrec_converter/las/buffered_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace solvane {
namespace las {
namespace {
constexpr std::size_t kBufferSize = std::size_t(1) << 18;
}

BufferedFile::BufferedFile(const std::string& path, const std::string& openError) : path_(path) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), openError);
  buffer_.resize(kBufferSize);
}

BufferedFile::~BufferedFile() {
  if (fd_ >= 0) ::close(fd_);
}

void BufferedFile::fail(const char* what, int error) {
  throw std::system_error(error, std::generic_category(), std::string("Error: Cannot ") + what + " file " + path_);
}

void BufferedFile::writeAt(const uint8_t* data, std::size_t size, int64_t offset) {
  // The system may take fewer bytes than asked, so the loop continues with the rest; an
  // interrupted call is simply repeated.
  while (size > 0) {
    const ssize_t n = offset < 0 ? ::write(fd_, data, size) : ::pwrite(fd_, data, size, off_t(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write", errno);
    }
    if (n == 0) fail("write", EIO);
    data += n;
    size -= std::size_t(n);
    if (offset < 0)
      flushed_ += uint64_t(n);
    else
      offset += n;
  }
}

// Earlier bytes go out first to keep the order. Data of a full buffer's size or more then skips
// the buffer.
void BufferedFile::writeSlow(const void* data, std::size_t size) {
  flush();
  if (size >= buffer_.size()) {
    writeAt(static_cast<const uint8_t*>(data), size, -1);
  } else {
    std::copy_n(static_cast<const uint8_t*>(data), size, buffer_.data());
    used_ = size;
  }
}

void BufferedFile::flush() {
  if (fd_ < 0) fail("write", EBADF);
  const std::size_t n = used_;
  used_ = 0;  // on failure the bytes are lost either way; the error is what counts
  writeAt(buffer_.data(), n, -1);
}

void BufferedFile::patch(uint64_t offset, const void* data, std::size_t size) {
  // The range to patch may still be buffered. pwrite leaves the file position alone, so later
  // appends continue at the end.
  flush();
  writeAt(static_cast<const uint8_t*>(data), size, int64_t(offset));
}

void BufferedFile::close() {
  if (fd_ < 0) return;
  try {
    flush();
  } catch (...) {
    ::close(fd_);
    fd_ = -1;
    throw;
  }
  const int fd = fd_;
  // Cleared before closing, so the destructor cannot close the descriptor again when this close
  // fails.
  fd_ = -1;
  if (::close(fd) != 0) fail("close", errno);
}

}  // namespace las
}  // namespace solvane
