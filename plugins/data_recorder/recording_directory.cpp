/*
 * Checks an output directory before and during a recording, measures the part files and deletes a
 * recording that failed to start. The std::filesystem queries take an error code, so a failed
 * query becomes a message, a zero, a partial sum or false.
 */
#include "plugins/data_recorder/recording_directory.h"

#include <QTemporaryFile>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace recording_directory {

std::string startRefusal(const std::string& outputDirectory) {
  std::error_code ec;
  // A path whose existence cannot be queried is treated as missing.
  if (outputDirectory.empty() || !fs::exists(outputDirectory, ec)) return "Output directory does not exist.";
  if (!fs::is_directory(outputDirectory, ec)) return "Output directory is set to a file. It must be set to a directory.";
  // The test file gets a unique suffix and goes when the check ends.
  QTemporaryFile probe(QString::fromStdString(outputDirectory) + "/test.file");
  if (!probe.open()) return "Output directory is not writeable.";
  probe.close();
  const std::string space = diskSpaceProblem(outputDirectory);
  if (!space.empty()) return "Cannot Record\n\n" + space;
  return {};
}

std::string diskSpaceProblem(const std::string& directory) {
  std::error_code ec;
  const fs::space_info space = fs::space(directory, ec);
  if (ec) return "Cannot read the free space of " + directory + ": " + ec.message();
  // The limit itself counts as full: 1'000'000'000 bytes available are refused, 1'000'000'001 are
  // enough.
  return space.available <= kMinimumFreeBytes ? "Out of disk space." : std::string();
}

std::uint64_t partFileBytes(const std::string& recordingDirectory) {
  std::uint64_t total = 0;
  std::error_code ec;
  for (fs::directory_iterator it(recordingDirectory, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e;
    if (!it->is_regular_file(e)) continue;
    const std::string ext = it->path().extension().string();
    // "front.v00" counts; "sensor_settings.xml" and a name without an extension do not.
    if (ext.size() < 2 || ext.compare(0, 2, ".v") != 0) continue;
    const auto size = it->file_size(e);
    if (!e) total += size;
  }
  return total;
}

bool hasFirstPart(const std::string& recordingDirectory, const std::string& fileStem) {
  std::error_code ec;
  return fs::is_regular_file(fs::path(recordingDirectory) / (fileStem + ".v00"), ec);
}

bool removeRecording(const std::string& recordingDirectory, const std::string& outputDirectory) {
  std::error_code ec;
  const fs::path dir(recordingDirectory);
  // An empty path, or one ending in a slash or in a dot name, does not name a directory to delete.
  if (dir.empty() || dir.filename().empty() || dir.filename() == "." || dir.filename() == "..") return false;
  if (!fs::is_directory(fs::symlink_status(dir, ec)) || ec) return false;
  // Both sides are resolved, so different spellings of the same output directory still match.
  const fs::path parent = fs::canonical(dir.parent_path(), ec);
  if (ec) return false;
  const fs::path output = fs::canonical(outputDirectory, ec);
  if (ec || parent != output) return false;
  fs::remove_all(dir, ec);  // removes links inside, never their targets
  return !ec;
}

}  // namespace recording_directory
