#pragma once
// For tests: what reading parts has cost so far in this process.
#include <cstdint>

namespace solvane {
namespace data_recorder {

// The work reading gzip parts has taken so far: part-file bytes fed to inflate (records, and the look for a whole
// member after damage) and the bytes they inflated to, and bytes looked through for a gzip header.
std::uint64_t partBytesExamined();

// What holding gzip members whole has cost so far: the bytes inflated into member buffers, and the bytes copied
// or zero-filled there as those buffers grew.
struct MemberBufferWork {
  std::uint64_t inflated = 0;
  std::uint64_t moved = 0;
};
MemberBufferWork memberBufferWork();

}  // namespace data_recorder
}  // namespace solvane
