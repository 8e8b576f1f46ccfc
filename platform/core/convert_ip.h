#pragma once
// Address text checks and conversions.
#include <atomic>
#include <string>

namespace solvane::ip_format {

class ConvertIP {
 public:
  // Listen and connect over IPv6 rather than IPv4 where a component lets the process choose.
  static std::atomic<bool> v6_protocol_;

  // True for a dotted IPv4 address and for an IPv6 address, bare ("fe80::1"), scoped ("fe80::1%eth0")
  // or in brackets ("[::1]"). Surrounding blanks, host names and ports are refused.
  static bool isIPAddress(const std::string& text);
  static bool isIPv4Address(const std::string& text);
  static bool isIPv6Address(const std::string& text);

  // The text without the brackets around an IPv6 address ("[::1]" -> "::1"); other texts unchanged.
  static std::string toIPv6WithOutBrackets(const std::string& text);
};

}  // namespace solvane::ip_format
