#pragma once
// Names of well-known frames.

namespace solvane::frames {

inline constexpr char BODY_FRAME[] = "Body";

}  // namespace solvane::frames
