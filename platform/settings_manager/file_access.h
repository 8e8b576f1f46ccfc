#pragma once
// Whole-file reads and atomic saves of the files a user keeps: settings files, the credential vault.
//
//   std::string text, reason;
//   if (file_access::readRegularFile(path, limit, text, reason) != file_access::ReadStatus::Read) refuse(reason);
//   std::string error;
//   if (!file_access::replaceFile(path, text.data(), text.size(), error)) report(error);
//
// A symbolic link is followed, never replaced: a save writes the file the link leads to (the link stays a link),
// and a link that leads nowhere (its target missing, a loop) is refused naming it.
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

namespace solvane {
namespace file_access {

// Writes all `size` bytes to `fd` (resumed after a signal and in pieces of 1 MiB); false with errno set.
bool writeAll(int fd, const char* data, std::size_t size);

enum class ReadStatus { Read, CannotOpen, CannotRead, TooLarge };

// Reads all of `path` into `text`. Only a regular file of at most `maxBytes` is read: a FIFO, a device or a
// directory is refused at once (the open waits for no writer), a larger file once that many bytes have been
// read (a file that grows while it is read too). Otherwise `reason` says why, without the path: "not a regular
// file", "larger than <maxBytes> bytes", the system's error, or "a symbolic link to '<target>', which does not
// exist".
ReadStatus readRegularFile(const std::string& path, std::size_t maxBytes, std::string& text, std::string& reason);

enum class Presence { Missing, Present, Broken };

// What lies at `path`: nothing (Missing: a new file may be made there), something (Present, whatever its kind),
// or a symbolic link that leads nowhere, or a path that cannot be looked at (Broken, `reason` says why, without
// the path). A start refuses a Broken path rather than making a fresh file in place of a user's link.
Presence presence(const std::string& path, std::string& reason);

// Replaces the file at `path` with the `size` bytes at `data`: they are written to a temporary file beside it
// ("<name>.tmp.XXXXXX"), flushed to disk and renamed over it, and the directory is flushed, so an interrupted or
// failed save leaves the old file whole. When `path` is a symbolic link, the file it leads to (through every
// link) is replaced and the link stays; a link that leads nowhere is refused, and so is what is no regular file (a
// FIFO, a device, a directory: "not a regular file"), which stays as it is. The new file gets `mode`; without
// it, an existing file keeps its permissions and a new one takes the umask; an existing file keeps its owner and
// group as far as the process may give them (root: always). False with `error` naming `path` (and the file its
// link leads to) and the reason ("Cannot write <path>: No space left on device", "Cannot create a temporary file
// for <path> (a link to <target>): Permission denied").
bool replaceFile(const std::string& path, const char* data, std::size_t size, std::string& error,
                 std::optional<mode_t> mode = std::nullopt);

}  // namespace file_access
}  // namespace solvane
