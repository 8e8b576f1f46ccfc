/*
 * Translates between recording file names and what they stand for: extensions are classified and
 * turned into part numbers, and sensor names are escaped into file base names and back.
 * dataPartNumber relies on isDataPartExtension for its syntax check, and dataPartPath builds on
 * sensorFileBaseName. The functions keep no state between calls.
 */
#include "data_recorder/vrec_format.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include <boost/regex.hpp>

namespace solvane {
namespace data_recorder {

const boost::regex VREC_EXTENSION_PATTERN("\\.v\\d+");
const boost::regex VREC_INDEX_EXTENSION_PATTERN("\\.i\\d+");

bool isDataPartExtension(const std::string& extension) {
  // VREC_EXTENSION_PATTERN by hand: players load on several threads, and Boost.Regex's process-wide block
  // cache lives in its compiled library, where the thread sanitizer cannot follow its locking.
  if (extension.size() < 3 || extension.compare(0, VREC_EXTENSION_PREFIX.size(), VREC_EXTENSION_PREFIX) != 0) {
    return false;
  }
  // The size check above guarantees at least one character here, so a bare ".v" is refused rather
  // than passing as an empty run of digits.
  return std::all_of(extension.begin() + 2, extension.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::int64_t dataPartNumber(const std::string& extension) {
  if (!isDataPartExtension(extension)) return -1;
  std::int64_t number = 0;
  for (std::size_t i = VREC_EXTENSION_PREFIX.size(); i < extension.size(); ++i) {
    number = number * 10 + (extension[i] - '0');
    // Checked after each digit, so the 64-bit value cannot overflow however long the digit run is.
    // Leading zeros add nothing: ".v0007" gives 7.
    if (number > INT32_MAX) return -1;
  }
  return number;
}

bool isRecordingExtension(const std::string& extension) {
  return extension == VREC_EXTENSION || isDataPartExtension(extension);
}

namespace {
bool keptAsIs(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

std::string sensorFileBaseName(const std::string& sensorName) {
  // Cannot clash with a sensor really named "%", which becomes "%25".
  if (sensorName.empty()) return "%";
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(sensorName.size());
  for (std::size_t i = 0; i < sensorName.size(); ++i) {
    // Unsigned, so that bytes from 0x80 up give table indexes of 0 to 15 below; 0xE9 becomes
    // "%E9".
    const auto c = static_cast<unsigned char>(sensorName[i]);
    if (keptAsIs(c) && !(i == 0 && c == '.')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 0x0F];
    }
  }
  return out;
}

std::string sensorNameFromFileBaseName(const std::string& baseName) {
  if (baseName == "%") return {};
  std::string out;
  out.reserve(baseName.size());
  for (std::size_t i = 0; i < baseName.size(); ++i) {
    // A "%" without two hex digits after it is copied as it stands, so "50%" stays "50%".
    if (baseName[i] == '%' && i + 2 < baseName.size() && hexValue(baseName[i + 1]) >= 0 &&
        hexValue(baseName[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(baseName[i + 1]) * 16 + hexValue(baseName[i + 2]));
      i += 2;
    } else {
      out += baseName[i];
    }
  }
  return out;
}

std::string dataPartPath(const std::string& directory, const std::string& source, std::int32_t part) {
  char digits[16];
  // Two digits is a minimum: 7 gives "07", 123 gives "123".
  std::snprintf(digits, sizeof digits, "%02d", part);
  return directory + "/" + sensorFileBaseName(source) + VREC_EXTENSION_PREFIX + digits;
}

}  // namespace data_recorder
}  // namespace solvane
