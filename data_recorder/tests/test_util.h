#pragma once
// Helpers for the recorded-data tests: temporary directories, files, and protoc as an
// independent decoder of what the library writes.
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace vrec_test {

// How long a test waits for an event before it calls it lost: every wait ends as soon as its event comes, so
// this only bounds a failing test, far beyond what a sanitizer build on a loaded machine needs.
constexpr std::chrono::seconds kPatience{60};

// Polls a state another thread changes without a signal; whether it came within kPatience.
template <class Pred>
bool eventually(Pred pred) {
  for (const auto end = std::chrono::steady_clock::now() + kPatience; !pred();) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A named pipe in place of a data part: a writer that opens the part blocks until release() opens the
// reading end, which copies everything written to the regular file copyPath. Release it before the writer
// is destroyed; the copy is complete once this object is gone.
class BlockedPart {
 public:
  BlockedPart(std::string path, std::string copyPath);
  ~BlockedPart();
  BlockedPart(const BlockedPart&) = delete;
  BlockedPart& operator=(const BlockedPart&) = delete;
  void release();
  // Waits until a thread of this process is blocked opening a named pipe (the writer, at this part); false
  // after kPatience.
  static bool waitForWriter();

 private:
  std::string path_;
  std::string copyPath_;
  std::thread thread_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
std::string hex(const std::string& bytes);
std::string bytesOf(std::initializer_list<int> values);

// Runs a shell command with the given bytes on its standard input; returns standard output.
// exitCode receives the command's status.
std::string run(const std::string& command, const std::string& input, int* exitCode);

// Reads a base-128 varint at pos and moves pos past it. Throws when the bytes end inside it.
std::uint64_t readVarint(const std::string& bytes, std::size_t& pos);

// protoc --decode=<type> with the schema (and the test wrapper); fails the test on a decode error.
std::string protocDecode(const std::string& type, const std::string& bytes);

// Decompresses concatenated gzip members with the system's gzip.
std::string gunzip(const std::string& bytes);

struct DecodedPart {
  std::string headerText;   // protoc text of the RawDataHeader
  std::string packetsText;  // protoc text of all records as a PacketStream
  std::size_t records = 0;
};
// Splits a data part by its layout (magic, header length, header, records; gzip records
// decompressed by gzip) and decodes every piece with protoc.
DecodedPart decodeDataPart(const std::string& path, bool gzip);

struct DecodedIndex {
  std::string headerText;
  std::string arrayText;
};
DecodedIndex decodeIndexFile(const std::string& path, bool gzip);

// The text protoc prints for a PacketStream of these (timestamp us, data) packets.
std::string packetStreamText(const std::vector<std::pair<std::uint64_t, std::string>>& packets);

}  // namespace vrec_test
