/*
 * Decides whether a text is an IP address by letting Boost.Asio parse it and looking only at the
 * error code, so bad input gives false and no exception.
 */
#include "platform/core/convert_ip.h"

#include <boost/asio/ip/address.hpp>

namespace solvane::ip_format {

std::atomic<bool> ConvertIP::v6_protocol_{false};

namespace {

bool hasBrackets(const std::string& t) { return t.size() >= 2 && t.front() == '[' && t.back() == ']'; }

}  // namespace

bool ConvertIP::isIPv4Address(const std::string& text) {
  boost::system::error_code ec;
  boost::asio::ip::make_address_v4(text, ec);
  return !ec;
}

bool ConvertIP::isIPv6Address(const std::string& text) {
  const std::string bare = hasBrackets(text) ? text.substr(1, text.size() - 2) : text;
  // Peeling removes one pair of brackets only: "[[::1]]" still leaves "[::1]", which is refused
  // here, as are "[]" and texts with blanks.
  if (bare.empty() || bare.find_first_of("[] \t\r\n") != std::string::npos) return false;
  boost::system::error_code ec;
  boost::asio::ip::make_address_v6(bare, ec);
  return !ec;
}

bool ConvertIP::isIPAddress(const std::string& text) { return isIPv4Address(text) || isIPv6Address(text); }

std::string ConvertIP::toIPv6WithOutBrackets(const std::string& text) {
  if (hasBrackets(text)) return text.substr(1, text.size() - 2);
  return text;
}

}  // namespace solvane::ip_format
