#pragma once
// Byte builders of the two framings.
//
// Length-prefixed: a unit is a 32-bit big-endian length followed by that many bytes; a message is the
// topic unit followed by the data unit (the topic unit is always written, also when empty).
// Delimiter: the topic bytes followed by the data bytes; the caller's data ends with the delimiter.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace solvane {
namespace intercoms {

// Largest unit the length field can describe.
constexpr unsigned long kMaxUnitLength = 0xFFFFFFFFul;

inline void appendUnitLength(std::vector<unsigned char>& out, std::uint32_t n) {
  out.push_back(static_cast<unsigned char>(n >> 24));
  out.push_back(static_cast<unsigned char>(n >> 16));
  out.push_back(static_cast<unsigned char>(n >> 8));
  out.push_back(static_cast<unsigned char>(n));
}

// Null when the topic or the data is too long for a 32-bit length.
inline std::shared_ptr<std::vector<unsigned char>> frameTopicMessage(const std::string& topic, const void* data,
                                                                     unsigned long size) {
  if (topic.size() > kMaxUnitLength || size > kMaxUnitLength) return nullptr;
  auto out = std::make_shared<std::vector<unsigned char>>();
  out->reserve(8 + topic.size() + size);
  appendUnitLength(*out, static_cast<std::uint32_t>(topic.size()));
  out->insert(out->end(), topic.begin(), topic.end());
  appendUnitLength(*out, static_cast<std::uint32_t>(size));
  const auto* bytes = static_cast<const unsigned char*>(data);
  if (size > 0) out->insert(out->end(), bytes, bytes + size);
  return out;
}

inline std::shared_ptr<std::vector<unsigned char>> frameDelimited(const std::string& topic, const void* data,
                                                                  unsigned long size) {
  auto out = std::make_shared<std::vector<unsigned char>>();
  out->reserve(topic.size() + size);
  out->insert(out->end(), topic.begin(), topic.end());
  const auto* bytes = static_cast<const unsigned char*>(data);
  if (size > 0) out->insert(out->end(), bytes, bytes + size);
  return out;
}

}  // namespace intercoms
}  // namespace solvane
