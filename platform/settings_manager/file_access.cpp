#include "platform/settings_manager/file_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

namespace solvane {
namespace file_access {

namespace {

// The process umask, read without changing it.
mode_t currentUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) {
      try {
        return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
      } catch (const std::exception&) {
        break;
      }
    }
  }
  return 022;
}

// Why a path that lstat found cannot be followed to a file: `err` is what following it failed with.
std::string whyNotFollowed(const std::string& path, int err) {
  if (err == ENOENT) {
    char target[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    if (n >= 0) return "a symbolic link to '" + std::string(target, std::size_t(n)) + "' that leads to no file";
  }
  return std::strerror(err);
}

// Gives the file open at `fd` the owner and group in `st`, as far as this process may: root gives both, another
// process a group it is in. False when the file keeps this process's own (a file system without owners).
bool keepOwner(int fd, const struct stat& st) {
  return ::fchown(fd, st.st_uid, st.st_gid) == 0 || ::fchown(fd, uid_t(-1), st.st_gid) == 0;
}

}  // namespace

bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const std::size_t chunk = size < (1u << 20) ? size : (1u << 20);
    const ssize_t n = ::write(fd, data, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

ReadStatus readRegularFile(const std::string& path, std::size_t maxBytes, std::string& text, std::string& reason) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    const int err = errno;
    struct stat link {};
    reason = ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) ? whyNotFollowed(path, err)
                                                                          : std::strerror(err);
    return ReadStatus::CannotOpen;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    reason = "not a regular file";
    return ReadStatus::CannotOpen;
  }
  const std::string tooLarge = "larger than " + std::to_string(maxBytes) + " bytes";
  if (std::uintmax_t(st.st_size) > maxBytes) {
    reason = tooLarge;
    return ReadStatus::TooLarge;
  }
  text.clear();
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      reason = std::strerror(errno);
      return ReadStatus::CannotRead;
    }
    // A file that grows while it is read stops at the bound too.
    if (text.size() + std::size_t(n) > maxBytes) {
      reason = tooLarge;
      return ReadStatus::TooLarge;
    }
    text.append(chunk, std::size_t(n));
  }
  return ReadStatus::Read;
}

Presence presence(const std::string& path, std::string& reason) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Presence::Missing;
    reason = std::strerror(errno);
    return Presence::Broken;
  }
  if (!S_ISLNK(st.st_mode) || ::stat(path.c_str(), &st) == 0) return Presence::Present;
  reason = whyNotFollowed(path, errno);
  return Presence::Broken;
}

bool replaceFile(const std::string& path, const char* data, std::size_t size, std::string& error,
                 std::optional<mode_t> mode) {
  if (path.empty()) {
    error = "No file name given";
    return false;
  }
  // The file a link leads to is the one replaced, beside which the temporary file is made: named too, as the
  // reason may be its own (its folder not writable, another file system full).
  std::string target = path;
  const auto fail = [&](const std::string& what, const std::string& reason) {
    error = what + " " + path + (target == path ? "" : " (a link to " + target + ")") + ": " + reason;
    return false;
  };
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return fail("Cannot replace", whyNotFollowed(path, errno));
    target = resolved.get();
  }

  // Only a regular file is replaced: a FIFO or device the path leads to stays as it is (renamed over, a link to
  // /dev/null would replace the device itself).
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) return fail("Cannot replace", "not a regular file");

  std::string tmp = target + ".tmp.XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return fail("Cannot create a temporary file for", std::strerror(errno));
  const auto failWith = [&](const char* what) {
    const int err = errno;
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return fail(what, std::strerror(err));
  };

  // An existing file keeps its owner and group and, without `mode`, its permissions; a new one takes the umask.
  if (exists) keepOwner(fd, st);
  if (!mode) mode = exists ? (st.st_mode & 07777) : (0666 & ~currentUmask());
  if (::fchmod(fd, *mode) != 0) return failWith("Cannot set permissions of");
  if (!writeAll(fd, data, size) || ::fsync(fd) != 0) return failWith("Cannot write");
  const int rc = ::close(fd);
  fd = -1;
  if (rc != 0) return failWith("Cannot write");
  if (::rename(tmp.c_str(), target.c_str()) != 0) return failWith("Cannot replace");

  // Make the rename itself durable.
  const std::string dir = target.find('/') == std::string::npos ? "." : target.substr(0, target.rfind('/') + 1);
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

}  // namespace file_access
}  // namespace solvane
