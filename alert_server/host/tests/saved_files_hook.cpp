// Loaded into the alert-server program by its tests (LD_PRELOAD). While SCANORA_SAVED_FILES names a directory,
// every file the program renames into place is copied there first, as it is at that moment: <pid>-<n>.json,
// and beside it <pid>-<n>.args holding the target's path on the first line and then the program's arguments,
// one a line. The tests start a host from each copy (host_test_support.h). Only rename() and renameat() are
// watched: the settings library's atomic save uses the latter.
// While SCANORA_HUNG_FILE names a file, an open() or openat() of that very path never returns, as on a share whose server
// went away: "hung <path>" is written to standard error and the call waits for a signal to end the program.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::atomic<unsigned> counter{0};

bool readAll(const char* path, std::string& out) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return false;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

bool writeAll(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return done == text.size();
}

void keep(const char* from, const char* to) {
  const char* dir = std::getenv("SCANORA_SAVED_FILES");
  if (!dir || !*dir || !from || !to) return;
  const int saved = errno;
  std::string content, args;
  if (readAll(from, content) && readAll("/proc/self/cmdline", args)) {
    for (char& c : args)
      if (c == '\0') c = '\n';
    const std::string name = std::string(dir) + "/" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    // The arguments last: a reader takes a copy only once its .args file is there.
    if (writeAll(name + ".json", content)) writeAll(name + ".args", std::string(to) + "\n" + args);
  }
  errno = saved;
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
  using Rename = int (*)(const char*, const char*);
  static const Rename next = reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "rename"));
  keep(from, to);
  if (!next) {
    errno = ENOSYS;
    return -1;
  }
  return next(from, to);
}

namespace {

// The path of `name` in the folder open at `dir`.
std::string pathAt(int dir, const char* name) {
  if (!name || name[0] == '/' || dir == AT_FDCWD) return name ? name : "";
  char folder[4096];
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(dir)).c_str(), folder, sizeof folder);
  return n > 0 ? std::string(folder, std::size_t(n)) + "/" + name : name;
}

}  // namespace

extern "C" int renameat(int fromDir, const char* from, int toDir, const char* to) {
  using Rename = int (*)(int, const char*, int, const char*);
  static const Rename next = reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "renameat"));
  const char* dir = std::getenv("SCANORA_SAVED_FILES");
  if (dir && *dir) keep(pathAt(fromDir, from).c_str(), pathAt(toDir, to).c_str());
  if (!next) {
    errno = ENOSYS;
    return -1;
  }
  return next(fromDir, from, toDir, to);
}

namespace {

void hangOn(const char* path) {
  const char* hung = std::getenv("SCANORA_HUNG_FILE");
  if (!hung || !*hung || !path || std::strcmp(hung, path) != 0) return;
  const std::string line = "hung " + std::string(path) + "\n";
  if (::write(STDERR_FILENO, line.data(), line.size()) < 0) {
  }
  for (;;) ::pause();
}

using Open = int (*)(const char*, int, ...);

int openThrough(Open next, const char* path, int flags, va_list args) {
  const mode_t mode =
      (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(args, unsigned)) : 0;
  hangOn(path);
  if (!next) {
    errno = ENOSYS;
    return -1;
  }
  return next(path, flags, mode);
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  static const Open next = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, "open"));
  va_list args;
  va_start(args, flags);
  const int fd = openThrough(next, path, flags, args);
  va_end(args);
  return fd;
}

extern "C" int open64(const char* path, int flags, ...) {
  static const Open next = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, "open64"));
  va_list args;
  va_start(args, flags);
  const int fd = openThrough(next, path, flags, args);
  va_end(args);
  return fd;
}

using OpenAt = int (*)(int, const char*, int, ...);

extern "C" int openat(int dir, const char* path, int flags, ...) {
  static const OpenAt next = reinterpret_cast<OpenAt>(::dlsym(RTLD_NEXT, "openat"));
  va_list args;
  va_start(args, flags);
  const mode_t mode =
      (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(args, unsigned)) : 0;
  va_end(args);
  const char* hung = std::getenv("SCANORA_HUNG_FILE");
  if (hung && *hung) hangOn(pathAt(dir, path).c_str());
  if (!next) {
    errno = ENOSYS;
    return -1;
  }
  return next(dir, path, flags, mode);
}
