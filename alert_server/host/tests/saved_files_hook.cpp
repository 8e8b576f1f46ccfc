// Loaded into the alert-server program by its tests (LD_PRELOAD). While SCANORA_SAVED_FILES names a directory,
// every file the program renames into place is copied there first, as it is at that moment: <pid>-<n>.json,
// and beside it <pid>-<n>.args holding the target's path on the first line and then the program's arguments,
// one a line. The tests start a host from each copy (host_test_support.h). Only rename() is watched: the
// settings library's atomic save uses it.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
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
