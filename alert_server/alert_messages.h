#pragma once
// Helpers of the alert servers' and client's messages (private to the alert server library): peer text made
// safe for a log line or a JSON string, size limits, outgoing buffers.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/logging_manager/logging_manager.h"

namespace solvane {
namespace vigil {

// One line for a log: control characters and DEL become escapes ("\n", "\r", "\t", "\x1b"); other bytes stay.
std::string printable(const std::string& text);

// A JSON string literal, quotes included: '"' and '\' escaped, control characters as \n, \r, \t, \b, \f or
// \u00XX, and every byte that is not part of valid UTF-8 replaced by \ufffd, so the result is always valid JSON.
std::string jsonString(const std::string& text);

// Largest settings document or request either server accepts (bytes, delimiter included).
constexpr std::size_t kMaxRequestBytes = 512000;
// Largest unit the transports read before they drop the connection; between the two limits a request is
// read and refused with a message.
constexpr std::size_t kMaxTransportBytes = 4 * kMaxRequestBytes;
// Largest zone settings file the host starts from and the page opens: an accepted document written back as
// compact JSON (values that came without quotes gain them, "1," becomes "\"1\",": at most twice the bytes).
constexpr std::size_t kMaxSettingsFileBytes = 2 * kMaxRequestBytes;

// The size of the settings document whose zones update this thread is delivering, for refusals that name it:
// the servers hold one around their zones update signal; bytes() is 0 outside one.
class ReceivedUpload {
 public:
  explicit ReceivedUpload(std::size_t bytes);
  ~ReceivedUpload();
  ReceivedUpload(const ReceivedUpload&) = delete;
  ReceivedUpload& operator=(const ReceivedUpload&) = delete;
  static std::size_t bytes();

 private:
  std::size_t outer_;
};

// The bytes of the text in a new buffer, after a trace record "Sending '<kind>' message:" and the text.
std::shared_ptr<std::vector<unsigned char>> tracedBuffer(const Logger& logger, const std::string& text,
                                                         const std::string& kind);

// Throws std::runtime_error "<owner> NUM_ZONES_PER_EVAL_FIELD ERROR a vector size:<count> must be equal to a
// configurable settings size:<expected>" when the counts differ.
void checkResultCount(const char* owner, std::size_t count, std::size_t expected);

}  // namespace vigil
}  // namespace solvane
