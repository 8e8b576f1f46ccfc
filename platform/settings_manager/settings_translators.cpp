/*
 * Turns floats and doubles into text and back: writing uses std::to_chars, and reading tries the
 * stream translator first, then falls back to matching the non-finite words that to_chars writes
 * but streams do not read.
 */
#include "platform/settings_manager/settings_translators.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

namespace solvane {
namespace settings_detail {

namespace {

template <typename F>
std::string formatShortest(F v) {
  // Ample room: the longest shortest-form double, such as -1.7976931348623157e+308, takes 24
  // characters.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

template <typename F>
boost::optional<F> parse(const std::string& text) {
  boost::property_tree::stream_translator<char, std::char_traits<char>, std::allocator<char>, F> tr;
  if (auto v = tr.get_value(text)) return v;
  std::string t = text;
  // Taking unsigned char keeps bytes above 127 from reaching tolower as negative values, which is
  // undefined.
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
  bool negative = false;
  // One sign at most is removed: "-INF" matches as "inf" with negative set, while "--inf" leaves
  // "-inf" and yields none.
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    t.erase(0, 1);
  }
  if (t == "nan") return negative ? -std::numeric_limits<F>::quiet_NaN() : std::numeric_limits<F>::quiet_NaN();
  if (t == "inf" || t == "infinity")
    return negative ? -std::numeric_limits<F>::infinity() : std::numeric_limits<F>::infinity();
  return boost::none;
}

}  // namespace

std::string formatFloat(float v) { return formatShortest(v); }
std::string formatDouble(double v) { return formatShortest(v); }
boost::optional<float> parseFloat(const std::string& text) { return parse<float>(text); }
boost::optional<double> parseDouble(const std::string& text) { return parse<double>(text); }

}  // namespace settings_detail
}  // namespace solvane
