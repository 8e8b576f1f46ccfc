#pragma once
// Point fields, header fields and Compound, which puts fields side by side in one record.
//
// A point field is a trivially copyable type naming one column of a cloud. The tag template arguments
// (Default, POS_Z, POS_X) and the numeric ones carry no behaviour.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

namespace solvane {
namespace flux {

struct Default {};
struct POS_Z {};
struct POS_X {};

// Cartesian position.
template <class T, class Tag = Default>
struct Cart {
  T x, y, z;
};

// Polar coordinates, in the order the producing parser writes them (range, azimuth, elevation).
template <class T, class A = POS_Z, class B = POS_X, class Tag = Default, int N = 3>
struct Polar {
  static_assert(N == 3, "three polar components");
  T range, azimuth, elevation;
};

// Return intensity.
template <class T>
struct Intensity {
  T intensity;
};

// Grid extents of an organised cloud; their product is the point count.
template <std::size_t N, bool Flag = false>
struct Dim {
  std::array<std::uint64_t, N> extents{};

  Dim() = default;
  template <class... E,
            class = std::enable_if_t<sizeof...(E) == N && std::conjunction<std::is_integral<E>...>::value>>
  Dim(E... e) : extents{{static_cast<std::uint64_t>(e)...}} {}  // NOLINT(google-explicit-constructor)

  std::uint64_t operator[](std::size_t i) const { return extents[i]; }
  std::uint64_t& operator[](std::size_t i) { return extents[i]; }

  // Product of the extents; false when it does not fit 64 bits.
  bool count(std::uint64_t& out) const {
    std::uint64_t p = 1;
    for (auto e : extents)
      if (__builtin_mul_overflow(p, e, &p)) return false;
    out = p;
    return true;
  }
};

struct SensorID {
  std::string sensorId;
  SensorID() = default;
  SensorID(std::string id) : sensorId(std::move(id)) {}  // NOLINT(google-explicit-constructor)
  SensorID(const char* id) : sensorId(id) {}             // NOLINT(google-explicit-constructor)
};

struct Sequence {
  std::uint64_t sequence = 0;
  Sequence() = default;
  Sequence(std::uint64_t s) : sequence(s) {}  // NOLINT(google-explicit-constructor)
};

// Nanoseconds; the clock is the producer's choice.
struct TimeStamp {
  std::uint64_t timestamp = 0;
  TimeStamp() = default;
  TimeStamp(std::uint64_t t) : timestamp(t) {}  // NOLINT(google-explicit-constructor)
};

// The given fields side by side, in the order given: Compound<Cart, Polar, Intensity> is 28 bytes with
// members x, y, z, range, azimuth, elevation, intensity. Also the form of a cloud header.
template <class... F>
struct Compound : F... {
  Compound() = default;
  Compound(F... fields) : F(std::move(fields))... {}  // NOLINT(google-explicit-constructor)

  template <class P>
  P& get() {
    return static_cast<P&>(*this);
  }
  template <class P>
  const P& get() const {
    return static_cast<const P&>(*this);
  }
};

template <class P, class... F>
P& get(Compound<F...>& c) {
  return static_cast<P&>(c);
}
template <class P, class... F>
const P& get(const Compound<F...>& c) {
  return static_cast<const P&>(c);
}

// The field types every cloud of the system uses.
using CartF = Cart<float, Default>;
using PolarF = Polar<float, POS_Z, POS_X, Default, 3>;
using IntensityF = Intensity<float>;
using OrganizedHeader = Compound<Dim<2, false>, SensorID, Sequence, TimeStamp>;

static_assert(sizeof(CartF) == 12 && sizeof(PolarF) == 12 && sizeof(IntensityF) == 4, "field sizes");
static_assert(sizeof(Compound<CartF, PolarF, IntensityF>) == 28, "fields side by side");
static_assert(std::is_trivially_copyable<Compound<CartF, PolarF, IntensityF>>::value, "bytewise copies");

}  // namespace flux
}  // namespace solvane
