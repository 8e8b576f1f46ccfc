#include "data_recorder/vrec_format.h"

#include <cstdio>

namespace solvane {
namespace data_recorder {

bool isDataPartExtension(const std::string& extension) {
  return boost::regex_match(extension, VREC_EXTENSION_PATTERN);
}

bool isRecordingExtension(const std::string& extension) {
  return extension == VREC_EXTENSION || isDataPartExtension(extension);
}

bool isSafeFileBaseName(const std::string& name) {
  if (name.empty() || name == "." || name.find("..") != std::string::npos) return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string dataPartPath(const std::string& directory, const std::string& source, std::int32_t part) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%02d", part);
  return directory + "/" + source + VREC_EXTENSION_PREFIX + digits;
}

}  // namespace data_recorder
}  // namespace solvane
