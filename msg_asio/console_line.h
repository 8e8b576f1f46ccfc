#pragma once
// One whole line to a standard stream, written straight to its buffer so that lines from several threads
// neither interleave nor touch the stream's formatting state.
#include <ostream>
#include <string>

namespace solvane {
namespace intercoms {

inline void writeLine(std::ostream& stream, const std::string& text) {
  std::string line = text;
  line += '\n';
  if (std::streambuf* buffer = stream.rdbuf()) {
    buffer->sputn(line.data(), static_cast<std::streamsize>(line.size()));
    buffer->pubsync();
  }
}

}  // namespace intercoms
}  // namespace solvane
