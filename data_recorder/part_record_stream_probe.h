#pragma once
// For tests: what reading parts has cost so far in this process.
#include <cstdint>

namespace solvane {
namespace data_recorder {

// The work reading gzip parts has taken so far: part-file bytes fed to inflate (records, and the look for a whole
// member after damage) and the bytes they inflated to, and bytes looked through for a gzip header.
std::uint64_t partBytesExamined();

}  // namespace data_recorder
}  // namespace solvane
