#pragma once
// File-system side of a recording: whether an output directory can take one, what it has written, and
// the undoing of a recording that never got going. No window, no thread of its own.
#include <cstdint>
#include <string>

namespace recording_directory {

// Free space at or below this stops (or refuses) a recording.
constexpr std::uint64_t kMinimumFreeBytes = 1'000'000'000ull;

// The message that refuses a start in the output directory; empty when a recording may start there.
std::string startRefusal(const std::string& outputDirectory);

// Why the directory cannot take (more of) a recording for want of space: "Out of disk space." when its file
// system has kMinimumFreeBytes or less for the user, "Cannot read the free space of <directory>: <reason>"
// when the query fails (the directory removed, its file system unmounted); empty when there is room.
std::string diskSpaceProblem(const std::string& directory);

// Bytes of the part files ("*.v*") directly in the recording directory.
std::uint64_t partFileBytes(const std::string& recordingDirectory);

// Whether the sensor's first part file (file stem + ".v00") is in the recording directory.
bool hasFirstPart(const std::string& recordingDirectory, const std::string& fileStem);

// Deletes a recording directory with its content, only when it is a directory of its own (not a link)
// directly below the output directory it was made in; links inside it are removed, never followed.
// False, with nothing deleted, otherwise.
bool removeRecording(const std::string& recordingDirectory, const std::string& outputDirectory);

}  // namespace recording_directory
