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

inline bool topicMessageFits(const std::string& topic, unsigned long size) {
  return topic.size() <= kMaxUnitLength && size <= kMaxUnitLength;
}

inline std::size_t topicMessageSize(const std::string& topic, unsigned long size) {
  return 8 + topic.size() + size;
}

// Writes the framed message into out[0, topicMessageSize(topic, size)); the message must fit.
inline void writeTopicMessage(unsigned char* out, const std::string& topic, const void* data, unsigned long size) {
  auto length = [&out](std::uint32_t n) {
    *out++ = static_cast<unsigned char>(n >> 24);
    *out++ = static_cast<unsigned char>(n >> 16);
    *out++ = static_cast<unsigned char>(n >> 8);
    *out++ = static_cast<unsigned char>(n);
  };
  length(static_cast<std::uint32_t>(topic.size()));
  if (!topic.empty()) std::memcpy(out, topic.data(), topic.size());
  out += topic.size();
  length(static_cast<std::uint32_t>(size));
  if (size > 0) std::memcpy(out, data, size);
}

// Null when the topic or the data is too long for a 32-bit length.
inline std::shared_ptr<std::vector<unsigned char>> frameTopicMessage(const std::string& topic, const void* data,
                                                                     unsigned long size) {
  if (!topicMessageFits(topic, size)) return nullptr;
  auto out = std::make_shared<std::vector<unsigned char>>(topicMessageSize(topic, size));
  writeTopicMessage(out->data(), topic, data, size);
  return out;
}

// Writes the topic bytes and the data bytes into out[0, topic.size() + size).
inline void writeDelimited(unsigned char* out, const std::string& topic, const void* data, unsigned long size) {
  if (!topic.empty()) std::memcpy(out, topic.data(), topic.size());
  if (size > 0) std::memcpy(out + topic.size(), data, size);
}

inline std::shared_ptr<std::vector<unsigned char>> frameDelimited(const std::string& topic, const void* data,
                                                                  unsigned long size) {
  auto out = std::make_shared<std::vector<unsigned char>>(topic.size() + size);
  writeDelimited(out->data(), topic, data, size);
  return out;
}

}  // namespace intercoms
}  // namespace solvane
