#pragma once
// Whole-file reads and atomic saves of the files a user keeps: settings files, the credential vault.
//
//   std::string text, reason;
//   if (file_access::readRegularFile(path, limit, text, reason) != file_access::ReadStatus::Read) refuse(reason);
//   std::string error;
//   if (!file_access::replaceFile(path, text.data(), text.size(), error)) report(error);
//
// A symbolic link is followed, never replaced: a save writes the file the link leads to (the link stays a link),
// and a link that leads nowhere (its target missing, a loop) is refused naming it. Saves and reads alike follow a
// link, anywhere on the path (a folder too, and each link of a chain), only when it belongs to the process's
// effective user, to root or to the owner of what it leads to, the rule the kernel applies in shared sticky
// folders: a link another user placed in a folder of theirs never has a process (root: a service) write or read a
// file of someone else. Such a link is refused naming it, its owner and where it leads; the file stays untouched.
//
// A save's temporary file stays locked (flock) until it is renamed into place; the next save of that file removes
// the temporaries that no save holds (of saves killed half way), never one of a save still running, and only regular
// files of the process's own user: another user's file named like one (a shared folder such as /tmp), a link or a
// FIFO stays.
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

namespace solvane {
namespace file_access {

// Writes all `size` bytes to `fd` (resumed after a signal and in pieces of 1 MiB); false with errno set.
bool writeAll(int fd, const char* data, std::size_t size);

enum class ReadStatus { Read, CannotOpen, CannotRead, TooLarge };

// Opens `path` for reading (O_RDONLY | O_NONBLOCK, whatever lies there), its links followed as above: the
// descriptor (the caller closes it), or -1 with `reason` as readRegularFile gives it.
int openForReading(const std::string& path, std::string& reason);

// Reads all of `path` into `text`. Only a regular file of at most `maxBytes` is read: a FIFO, a device or a
// directory is refused at once (the open waits for no writer), a larger file once that many bytes have been
// read (a file that grows while it is read too). Otherwise `reason` says why, without the path: "not a regular
// file", "larger than <maxBytes> bytes", the system's error, "a symbolic link to '<target>' that leads to no
// file" or why a link was not followed ("the symbolic link <link> belongs to <user> and leads to <file>, which
// belongs to <owner>: ...").
ReadStatus readRegularFile(const std::string& path, std::size_t maxBytes, std::string& text, std::string& reason);

enum class Presence { Missing, Present, Broken };

// What lies at `path`: nothing (Missing: a new file may be made there), something (Present, whatever its kind),
// or a symbolic link that leads nowhere or is not followed, or a path that cannot be looked at (Broken, `reason`
// says why, without the path; a folder on the path that is a link leading nowhere is named in it). A start
// refuses a Broken path rather than making a fresh file in place of a user's link.
Presence presence(const std::string& path, std::string& reason);

// Replaces the file at `path` with the `size` bytes at `data`: they are written to a temporary file beside it
// ("<name>.tmp.XXXXXX"), flushed to disk and renamed over it, and the directory is flushed, so an interrupted or
// failed save leaves the old file whole. When `path` is a symbolic link, the file it leads to (through every
// link) is replaced and the link stays; a link that leads nowhere or is not followed (see above) is refused, and
// so is what is no regular file (a FIFO, a device, a directory: "not a regular file"), which stays as it is. The
// new file gets `mode`; without it, an existing file keeps its permissions and a new one takes the umask; an
// existing file keeps its owner and group as far as the process may give them (root: always). False with `error`
// naming `path` (and the file its link leads to) and the reason ("Cannot write <path>: No space left on device",
// "Cannot create a temporary file for <path> (a link to <target>): Permission denied").
bool replaceFile(const std::string& path, const char* data, std::size_t size, std::string& error,
                 std::optional<mode_t> mode = std::nullopt);

enum class Creation { Made, Exists, Failed };

// Makes a new file at `path` holding the `size` bytes at `data`, with `mode`, whole or not at all: written like a
// save's temporary (locked, flushed; one a killed creation left is removed by the next) and linked into place, its
// links followed as a save follows them. Exists, and nothing made, when a file is already there (another process
// made it first); Failed with `error` as replaceFile gives it ("Cannot create <path>: ...").
Creation createFile(const std::string& path, const char* data, std::size_t size, mode_t mode, std::string& error);

}  // namespace file_access
}  // namespace solvane
