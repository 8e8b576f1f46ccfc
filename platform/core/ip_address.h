#pragma once
// Plain IPv4 and IPv6 addresses as bytes, with their text forms.
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

namespace solvane {

struct IPAddressV4 {
  std::array<std::uint8_t, 4> bytes{};  // network order: bytes[0] is the first number of the text

  IPAddressV4() = default;
  explicit IPAddressV4(const std::array<std::uint8_t, 4>& b) : bytes(b) {}
  // From a 32-bit value in network byte order as it lies in memory (as in struct in_addr).
  static IPAddressV4 fromNetworkOrder(std::uint32_t value) {
    IPAddressV4 a;
    const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
    for (int i = 0; i < 4; ++i) a.bytes[i] = p[i];
    return a;
  }

  // "192.168.1.20"
  std::string ip() const {
    return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) + "." +
           std::to_string(bytes[3]);
  }

  bool operator==(const IPAddressV4& o) const { return bytes == o.bytes; }
  bool operator!=(const IPAddressV4& o) const { return bytes != o.bytes; }
};

struct IPAddressV6 {
  std::array<std::uint8_t, 16> bytes{};  // network order

  IPAddressV6() = default;
  explicit IPAddressV6(const std::array<std::uint8_t, 16>& b) : bytes(b) {}
  explicit IPAddressV6(const std::uint8_t (&b)[16]) {
    for (int i = 0; i < 16; ++i) bytes[i] = b[i];
  }

  // Eight groups in lower-case hexadecimal without leading zeros, never shortened:
  // "fe80:0:0:0:21a:2bff:fe3c:4d5e"
  std::string ip() const {
    std::string s;
    char group[8];
    for (int i = 0; i < 8; ++i) {
      const unsigned v = (static_cast<unsigned>(bytes[2 * i]) << 8) | bytes[2 * i + 1];
      std::snprintf(group, sizeof group, "%x", v);
      if (i) s += ':';
      s += group;
    }
    return s;
  }

  bool operator==(const IPAddressV6& o) const { return bytes == o.bytes; }
  bool operator!=(const IPAddressV6& o) const { return bytes != o.bytes; }
};

}  // namespace solvane
