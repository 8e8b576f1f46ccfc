#include "platform/settings_manager/file_access.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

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

// Gives the file open at `fd` the owner and group in `st`, as far as this process may: root gives both, another
// process a group it is in. False when the file keeps this process's own (a file system without owners).
bool keepOwner(int fd, const struct stat& st) {
  return ::fchown(fd, st.st_uid, st.st_gid) == 0 || ::fchown(fd, uid_t(-1), st.st_gid) == 0;
}

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::string userName(uid_t uid) {
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) == 0 && found) return found->pw_name;
  return "uid " + std::to_string(uid);
}

std::string leadsNowhere(const std::string& linkText) {
  return "a symbolic link to '" + linkText + "' that leads to no file";
}

// Where a path leads once every link on it is followed: the folder (an O_PATH descriptor) that holds the file,
// or where a new one would go, and its name there.
struct Place {
  Fd folder;
  std::string name;
  std::string shown;           // its path, every link followed
  bool exists = false;         // `st` is then the file's (no link)
  bool folderMissing = false;  // not even the folder that would hold it exists (`name` is the first part missing)
  struct stat st {};
  bool linked = false;         // a link was followed on the way
  std::string linkText;        // when the last part named is a link: what it holds
};

constexpr int kMaxLinks = 40;

// Follows a path as the kernel does, part by part, but follows a symbolic link only when it belongs to root, to this
// process's user or to the owner of what it leads to: a link another user placed in a folder of theirs never
// leads a save or a read to a file of someone else. Each part is opened below the folder checked before it, so a
// folder swapped for a link meanwhile is not followed either.
class Resolver {
 public:
  bool resolve(const std::string& path, Place& out) {
    if (path.empty()) return failInFolder(ENOENT, 0);
    std::string shown;
    if (path.empty() || path[0] != '/') {
      char cwd[PATH_MAX];
      shown = ::getcwd(cwd, sizeof cwd) ? cwd : ".";
      if (shown == "/") shown.clear();
    }
    return walk(AT_FDCWD, shown, path, out, 0);
  }
  std::string reason;     // why not, without the path asked for
  bool inFolder = false;  // the system refused a folder of the path itself (not one a link led to)

 private:
  bool fail(int err) {
    reason = std::strerror(err);
    return false;
  }
  bool failInFolder(int err, int depth) {
    inFolder = depth == 0;
    return fail(err);
  }

  // `depth`: how many links led to `path`.
  bool walk(int start, std::string shown, const std::string& path, Place& out, int depth) {
    const bool absolute = !path.empty() && path[0] == '/';
    Fd folder(absolute ? ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)
                       : start == AT_FDCWD ? ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)
                                           : ::fcntl(start, F_DUPFD_CLOEXEC, 0));
    if (folder.get() < 0) return fail(errno);
    if (absolute) shown.clear();
    std::vector<std::string> parts;
    for (std::size_t begin = 0; begin <= path.size();) {
      std::size_t end = path.find('/', begin);
      if (end == std::string::npos) end = path.size();
      if (end > begin) parts.push_back(path.substr(begin, end - begin));
      begin = end + 1;
    }
    // "name/" names a folder, as the kernel reads it: never a file made or replaced at "name".
    if (parts.empty() || path.back() == '/') parts.push_back(".");
    bool linked = false;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const std::string& name = parts[i];
      const bool last = i + 1 == parts.size();
      const std::string here = name == "." ? shown : shown + "/" + name;
      struct stat st {};
      if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return failInFolder(errno, depth);
        out.folder = std::move(folder);
        out.name = name;
        out.shown = here;
        out.exists = false;
        out.folderMissing = !last;
        out.linked = linked;
        return true;
      }
      if (last && !S_ISLNK(st.st_mode)) {
        out.folder = std::move(folder);
        out.name = name;
        out.shown = here;
        out.exists = true;
        out.st = st;
        out.linked = linked;
        return true;
      }
      if (name == "." || name == "..") {
        Fd next(::openat(folder.get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (next.get() < 0) return failInFolder(errno, depth);
        folder = std::move(next);
        if (name == "..") shown.erase(std::min(shown.size(), shown.rfind('/')));
        continue;
      }
      if (!S_ISLNK(st.st_mode)) {
        Fd next(::openat(folder.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) return failInFolder(errno, depth);
        folder = std::move(next);
        shown = here;
        continue;
      }

      if (++links_ > kMaxLinks) return fail(ELOOP);
      // The owner checked and the text followed are of one link: read through its descriptor, as it may have
      // been swapped for another since it was looked at.
      const Fd link(::openat(folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
      if (link.get() < 0 || ::fstat(link.get(), &st) != 0) return fail(errno);
      if (!S_ISLNK(st.st_mode)) return fail(ESTALE);
      std::string text(PATH_MAX, '\0');
      const ssize_t n = ::readlinkat(link.get(), "", &text[0], text.size());
      if (n < 0) return fail(errno);
      text.resize(std::size_t(n));
      Place led;
      if (!walk(folder.get(), shown, text, led, depth + 1)) return false;
      if (!led.exists) {
        if (last) {
          out = std::move(led);
          out.linked = true;
          out.linkText = text;
          return true;
        }
        reason = here + " is " + leadsNowhere(text);
        return false;
      }
      const uid_t owner = st.st_uid, euid = ::geteuid();
      if (owner != 0 && owner != euid && owner != led.st.st_uid) {
        reason = "the symbolic link " + here + " belongs to " + userName(owner) + " and leads to " + led.shown +
                 ", which belongs to " + userName(led.st.st_uid) +
                 ": a link is followed only when its owner is root, this process's user (" + userName(euid) +
                 ") or the owner of what it leads to";
        return false;
      }
      if (last) {
        out = std::move(led);
        out.linked = true;
        out.linkText = text;
        return true;
      }
      if (!S_ISDIR(led.st.st_mode)) return fail(ENOTDIR);
      Fd next(::openat(led.folder.get(), led.name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      struct stat opened {};
      if (next.get() < 0) return fail(errno);
      if (::fstat(next.get(), &opened) != 0 || !sameFile(opened, led.st)) return fail(ESTALE);
      folder = std::move(next);
      shown = led.shown;
      linked = true;
    }
    return fail(ENOENT);  // not reached: the last part returns
  }

  int links_ = 0;
};

// Where `path` leads, or false with `reason`; a link that leads nowhere (its last part missing) is refused too.
bool existingPlace(const std::string& path, Place& place, std::string& reason) {
  Resolver resolver;
  if (!resolver.resolve(path, place)) {
    reason = resolver.reason;
    return false;
  }
  if (!place.exists) {
    reason = place.linkText.empty() ? std::strerror(ENOENT) : leadsNowhere(place.linkText);
    return false;
  }
  return true;
}

bool isTemporaryOf(const std::string& entry, const std::string& name) {
  const std::string prefix = name + ".tmp.";
  return entry.size() == prefix.size() + 6 && entry.compare(0, prefix.size(), prefix) == 0;
}

// A file a save of this process's user may have made as its temporary: a regular file of that user (a creation
// killed once its temporary was linked into place leaves it with two names). What else bears such a name (another
// user's file in a shared folder, a link, a FIFO) is no leftover of ours.
bool mayBeOurTemporary(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_uid == ::geteuid(); }

// Removes the temporary files of saves of `name` that ended without renaming theirs (a process killed half way):
// those whose lock can be taken. A save holds the lock on its temporary from before it writes until it is renamed.
void removeLeftovers(int folder, const std::string& name) {
  std::vector<std::string> found;
  if (DIR* dir = ::fdopendir(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))) {
    while (const dirent* e = ::readdir(dir))
      if (isTemporaryOf(e->d_name, name)) found.push_back(e->d_name);
    ::closedir(dir);
  }
  for (const auto& entry : found) {
    struct stat named {};
    if (::fstatat(folder, entry.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !mayBeOurTemporary(named)) continue;
    Fd fd(::openat(folder, entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat locked {}, now {};
    if (fd.get() < 0 || ::fstat(fd.get(), &locked) != 0 || !mayBeOurTemporary(locked) ||
        ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
      continue;
    if (::fstatat(folder, entry.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(now, locked))
      ::unlinkat(folder, entry.c_str(), 0);
  }
}

// Makes "<name>.tmp.XXXXXX" in `folder` and locks it (see removeLeftovers); its descriptor, or -1 with errno set.
int createTemporary(int folder, const std::string& name, std::string& tmp) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 1000; ++attempt) {
    unsigned char random[6];
    if (::getrandom(random, sizeof random, 0) != sizeof random) return -1;
    tmp = name + ".tmp.";
    for (unsigned char r : random) tmp += kLetters[r % (sizeof kLetters - 1)];
    Fd fd(::openat(folder, tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    while (::flock(fd.get(), LOCK_EX) != 0)
      if (errno != EINTR) return -1;
    // A cleaner that took the lock first has removed it: make another.
    struct stat mine {}, named {};
    if (::fstat(fd.get(), &mine) == 0 && ::fstatat(folder, tmp.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        sameFile(mine, named))
      return fd.release();
  }
  errno = EEXIST;
  return -1;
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

int openForReading(const std::string& path, std::string& reason) {
  Place place;
  if (!existingPlace(path, place, reason)) return -1;
  const int fd =
      ::openat(place.folder.get(), place.name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) reason = std::strerror(errno);
  return fd;
}

ReadStatus readRegularFile(const std::string& path, std::size_t maxBytes, std::string& text, std::string& reason) {
  Fd fd(openForReading(path, reason));
  if (fd.get() < 0) return ReadStatus::CannotOpen;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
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
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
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
  Place place;
  Resolver resolver;
  if (!resolver.resolve(path, place)) {
    reason = resolver.reason;
    return Presence::Broken;
  }
  if (place.exists) return Presence::Present;
  if (place.linkText.empty()) return Presence::Missing;
  reason = leadsNowhere(place.linkText);
  return Presence::Broken;
}

namespace {

// Writes the `size` bytes at `data` to a locked temporary file beside the file `path` leads to and puts it in place:
// renamed over that file (`create` false) or, `create`, linked there only when nothing is (else Exists). See
// replaceFile.
Creation writeInPlace(const std::string& path, const char* data, std::size_t size, std::string& error,
                      std::optional<mode_t> mode, bool create) {
  if (path.empty()) {
    error = "No file name given";
    return Creation::Failed;
  }
  // The file a link leads to is the one replaced, beside which the temporary file is made: named too, as the
  // reason may be its own (its folder not writable, another file system full).
  std::string target = path;
  const auto fail = [&](const std::string& what, const std::string& reason) {
    error = what + " " + path + (target == path ? "" : " (a link to " + target + ")") + ": " + reason;
    return Creation::Failed;
  };
  const std::string refused = create ? "Cannot create" : "Cannot replace";
  Place place;
  Resolver resolver;
  // A folder of the path itself that the system refuses (no folder, not searchable) is where no temporary file can
  // be made.
  if (!resolver.resolve(path, place))
    return fail(resolver.inFolder ? "Cannot create a temporary file for" : refused, resolver.reason);
  if (!place.exists && !place.linkText.empty()) return fail(refused, leadsNowhere(place.linkText));
  if (place.folderMissing) return fail("Cannot create a temporary file for", std::strerror(ENOENT));
  if (place.linked) target = place.shown;
  if (create && place.exists) return Creation::Exists;

  // Only a regular file is replaced: a FIFO or device the path leads to stays as it is (renamed over, a link to
  // /dev/null would replace the device itself).
  const struct stat& st = place.st;
  if (place.exists && !S_ISREG(st.st_mode)) return fail(refused, "not a regular file");

  const int folder = place.folder.get();
  removeLeftovers(folder, place.name);
  std::string tmp;
  int fd = createTemporary(folder, place.name, tmp);
  if (fd < 0) return fail("Cannot create a temporary file for", std::strerror(errno));
  const auto failWith = [&](const std::string& what) {
    const int err = errno;
    if (fd >= 0) ::close(fd);
    ::unlinkat(folder, tmp.c_str(), 0);
    return fail(what, std::strerror(err));
  };

  // An existing file keeps its owner and group and, without `mode`, its permissions; a new one takes the umask.
  if (place.exists) keepOwner(fd, st);
  if (!mode) mode = place.exists ? (st.st_mode & 07777) : (0666 & ~currentUmask());
  if (::fchmod(fd, *mode) != 0) return failWith("Cannot set permissions of");
  if (!writeAll(fd, data, size) || ::fsync(fd) != 0) return failWith("Cannot write");
  // The lock stays held through this second descriptor until the temporary is renamed: a cleaner never takes the
  // temporary of a save under way.
  const Fd lock(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  const int rc = ::close(fd);
  fd = -1;
  if (rc != 0) return failWith("Cannot write");
  if (create) {
    if (::linkat(folder, tmp.c_str(), folder, place.name.c_str(), 0) != 0) {
      if (errno != EEXIST) return failWith(refused);
      ::unlinkat(folder, tmp.c_str(), 0);
      return Creation::Exists;
    }
    ::unlinkat(folder, tmp.c_str(), 0);
  } else if (::renameat(folder, tmp.c_str(), folder, place.name.c_str()) != 0) {
    return failWith(refused);
  }

  // Make the rename itself durable.
  const Fd flushed(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (flushed.get() >= 0) ::fsync(flushed.get());
  return Creation::Made;
}

}  // namespace

bool replaceFile(const std::string& path, const char* data, std::size_t size, std::string& error,
                 std::optional<mode_t> mode) {
  return writeInPlace(path, data, size, error, mode, false) == Creation::Made;
}

Creation createFile(const std::string& path, const char* data, std::size_t size, mode_t mode, std::string& error) {
  return writeInPlace(path, data, size, error, mode, true);
}

}  // namespace file_access
}  // namespace solvane
