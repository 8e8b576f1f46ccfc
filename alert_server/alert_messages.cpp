/*
 * Makes text fit for log lines and JSON strings, and supplies the buffers, count check and upload
 * size that the alert servers and client share. The two escapers work byte by byte and share
 * shortEscape; they differ in the numeric form they fall back to and in how they treat bytes from
 * 0x80 up. The upload size lives in a thread-local variable that ReceivedUpload sets and restores
 * by scope.
 */
#include "alert_server/alert_messages.h"

#include <cstdio>
#include <stdexcept>

namespace solvane {
namespace vigil {

namespace {

// A null result tells the caller to write its own numeric escape.
const char* shortEscape(unsigned char c) {
  switch (c) {
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    default:
      return nullptr;
  }
}

// Length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are not one.
std::size_t utf8Sequence(const std::string& s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  std::size_t n;
  // The narrowed ranges below reject overlong forms after 0xE0 and 0xF0, and values above U+10FFFF
  // after 0xF4. Overlong two-byte forms are already excluded, since lead bytes start at 0xC2.
  unsigned lo = 0x80, hi = 0xBF;  // range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as invalid; testing this first keeps the
  // reads below in bounds.
  if (i + n > s.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  return n;
}

}  // namespace

std::string printable(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c != 0x7F) {
      out += ch;
    } else if (const char* e = shortEscape(c)) {
      out += e;
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}

std::string jsonString(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20) {
      if (const char* e = shortEscape(c)) {
        out += e;
      } else {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        out += buf;
      }
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else if (std::size_t n = utf8Sequence(text, i)) {
      out.append(text, i, n);
      i += n;
    } else {
      out += "\\ufffd";
      ++i;
    }
  }
  out += '"';
  return out;
}

std::shared_ptr<std::vector<unsigned char>> tracedBuffer(const Logger& logger, const std::string& text,
                                                         const std::string& kind) {
  LOG_TRACE(logger) << "Sending '" << kind << "' message:" << "\n" << text;
  return std::make_shared<std::vector<unsigned char>>(text.begin(), text.end());
}

void checkResultCount(const char* owner, std::size_t count, std::size_t expected) {
  if (count == expected) return;
  throw std::runtime_error(std::string(owner) + " NUM_ZONES_PER_EVAL_FIELD ERROR a vector size:" +
                           std::to_string(count) + " must be equal to a configurable settings size:" +
                           std::to_string(expected));
}

namespace {
thread_local std::size_t receivedUploadBytes = 0;
}  // namespace

// The previous value is kept so that scopes can nest: with 500 inside 300, bytes() gives 500 and
// then 300 again. Scopes must end on the thread that opened them, in reverse order; leaving by an
// exception restores the value too.
ReceivedUpload::ReceivedUpload(std::size_t bytes) : outer_(receivedUploadBytes) { receivedUploadBytes = bytes; }
ReceivedUpload::~ReceivedUpload() { receivedUploadBytes = outer_; }
std::size_t ReceivedUpload::bytes() { return receivedUploadBytes; }

}  // namespace vigil
}  // namespace solvane
