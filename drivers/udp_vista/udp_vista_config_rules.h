#pragma once
// The values a UDP Vista sensor takes in a configuration write, and the words of a refusal.
//
// Header only, without dependencies: the driver checks a write with it before it sends, and the
// configuration form checks the same values before it asks the driver for a write.
#include <cstdint>
#include <cstdio>
#include <string>

namespace solvane {
namespace client {
namespace vista_config {

// Four dot-separated unsigned fields; a field that is not there reads 0.
inline void readFields(const std::string& text, unsigned short f[4]) {
  f[0] = f[1] = f[2] = f[3] = 0;
  std::sscanf(text.c_str(), "%hu.%hu.%hu.%hu", &f[0], &f[1], &f[2], &f[3]);
}

// A sensor or target address: first field 1 to 239 and not 127.
inline bool applicableHost(const unsigned short f[4]) { return f[0] >= 1 && f[0] <= 239 && f[0] != 127; }

// Every field at most 255, and the ones of the mask run from the top bit without a gap.
inline bool applicableMask(const unsigned short f[4]) {
  if (f[0] > 255 || f[1] > 255 || f[2] > 255 || f[3] > 255) return false;
  const std::uint32_t m = (std::uint32_t(f[0]) << 24) | (std::uint32_t(f[1]) << 16) | (std::uint32_t(f[2]) << 8) |
                          std::uint32_t(f[3]);
  const std::uint32_t zeros = ~m;
  return (zeros & (zeros + 1)) == 0;
}

// Motor speed in revolutions per minute for a frame rate of 5, 10 or 20 Hz; 0 for any other rate.
inline int motorSpeedRpm(int hz) {
  switch (hz) {
    case 5: return 300;
    case 10: return 600;
    case 20: return 1200;
    default: return 0;
  }
}

// Refusal of a frame rate that motorSpeedRpm does not take.
inline std::string motorSpeedRefusal(int hz) {
  return "motorSpeed: " + std::to_string(hz) + " Hz is not a frame rate of the sensor; it takes 5, 10 or 20 Hz";
}

// Refusal of an address value ("new_host", "target" or "mask"); empty when the value is taken.
// `isAddress` tells whether the text is an address at all; `ownHost` is the sensor's address as the
// client knows it (a target may not equal it). `fields` receives the four fields of a taken value.
inline std::string addressRefusal(const std::string& key, const std::string& value, bool isAddress,
                                  const std::string& ownHost, unsigned short fields[4]) {
  if (!isAddress) return key + ": " + value + " is invalid but expected IP.v4 format";
  if (key == "target" && value == ownHost) return "target: " + value + " equals own IP " + value;
  readFields(value, fields);
  const bool ok = key == "mask" ? applicableMask(fields) : applicableHost(fields);
  return ok ? std::string() : key + ": " + value + " is unapplicable";
}

}  // namespace vista_config
}  // namespace client
}  // namespace solvane
