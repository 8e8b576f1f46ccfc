/*
 * Defines a small value type that wraps a 64-bit identity, and an enumeration of object classes
 * with stable numeric values. The identity compares, prints and hashes by its number alone, so it
 * can serve as a key in ordered and unordered containers.
 */
#pragma once
// Identity and class of a tracked object.
#include <cstdint>
#include <functional>
#include <ostream>

namespace solvane::arventa {

// An 8-byte identity; prints as an unsigned 64-bit decimal number.
struct TrackableID {
  std::uint64_t id = 0;

  constexpr TrackableID() = default;
  // The implicit conversion lets a plain integer stand where an identity is expected, as in `id ==
  // 7`.
  constexpr TrackableID(std::uint64_t value) : id(value) {}  // NOLINT: implicit on purpose
  constexpr std::uint64_t value() const { return id; }

  friend constexpr bool operator==(TrackableID a, TrackableID b) { return a.id == b.id; }
  friend constexpr bool operator!=(TrackableID a, TrackableID b) { return a.id != b.id; }
  friend constexpr bool operator<(TrackableID a, TrackableID b) { return a.id < b.id; }
  friend constexpr bool operator>(TrackableID a, TrackableID b) { return a.id > b.id; }
  friend constexpr bool operator<=(TrackableID a, TrackableID b) { return a.id <= b.id; }
  friend constexpr bool operator>=(TrackableID a, TrackableID b) { return a.id >= b.id; }
};

inline std::ostream& operator<<(std::ostream& os, TrackableID id) { return os << id.id; }

enum class Classification : std::uint8_t {
  UNKNOWN = 0,
  PEDESTRIAN = 1,
  BICYCLE = 2,
  CAR = 3,
  TRUCK = 4,
  MISC = 5,
};

inline std::ostream& operator<<(std::ostream& os, Classification c) {
  switch (c) {
    case Classification::PEDESTRIAN: return os << "PEDESTRIAN";
    case Classification::BICYCLE: return os << "BICYCLE";
    case Classification::CAR: return os << "CAR";
    case Classification::TRUCK: return os << "TRUCK";
    case Classification::MISC: return os << "MISC";
    // Also catches values outside the enumerators, such as a byte of 9 cast to this type.
    default: return os << "UNKNOWN";
  }
}

}  // namespace solvane::arventa

// Equal identities hash equally because both operations use only `id`; keep them in step.
template <>
struct std::hash<solvane::arventa::TrackableID> {
  std::size_t operator()(solvane::arventa::TrackableID t) const noexcept { return std::hash<std::uint64_t>()(t.id); }
};
