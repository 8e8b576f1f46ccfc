/*
 * Pins down which texts count as IP addresses, how address bytes are written as text, the
 * footprint geometry of a tracked object, and how ids sort and print. Formatting and checking meet
 * once, where a written IPv6 address is fed back to the check. The geometry is compared with
 * values that can be worked out by hand.
 */
#include <algorithm>
#include <map>
#include <sstream>

#include <arpa/inet.h>
#include <boost/geometry.hpp>
#include <gtest/gtest.h>

#include "platform/core/convert_ip.h"
#include "platform/core/ip_address.h"
#include "platform/core/state.h"
#include "platform/core/trackable.h"

using namespace solvane;
using solvane::ip_format::ConvertIP;

// The combined check has no column of its own, since it must equal the OR of the other two. Near
// misses stand beside accepted texts: "[::1]" passes, while "[::1" lacks a bracket and "[::1]:80"
// does not end in one.
TEST(ConvertIP, AddressTexts) {
  const struct {
    const char* text;
    bool v4;
    bool v6;
  } cases[] = {
      {"192.168.1.20", true, false},
      {"0.0.0.0", true, false},
      {"255.255.255.255", true, false},
      {"256.1.1.1", false, false},
      {"1.2.3", false, false},
      {"1.2.3.4.5", false, false},
      {" 1.2.3.4", false, false},
      {"1.2.3.4 ", false, false},
      {"1.2.3.4:80", false, false},
      {"::1", false, true},
      {"[::1]", false, true},
      {"fe80::21a:2bff:fe3c:4d5e", false, true},
      {"FE80:0:0:0:21A:2BFF:FE3C:4D5E", false, true},
      {"fe80::1%lo", false, true},
      {"::ffff:10.0.0.1", false, true},
      {"[::1", false, false},
      {"::1]", false, false},
      {"[]", false, false},
      {"[1.2.3.4]", false, false},
      {"[::1]:80", false, false},
      {"1:2:3:4:5:6:7:8:9", false, false},
      {"sensor.local", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConvertIP::isIPv4Address(c.text), c.v4) << "'" << c.text << "'";
    EXPECT_EQ(ConvertIP::isIPv6Address(c.text), c.v6) << "'" << c.text << "'";
    EXPECT_EQ(ConvertIP::isIPAddress(c.text), c.v4 || c.v6) << "'" << c.text << "'";
  }
}

TEST(ConvertIP, BracketsRemoved) {
  EXPECT_EQ(ConvertIP::toIPv6WithOutBrackets("[::1]"), "::1");
  EXPECT_EQ(ConvertIP::toIPv6WithOutBrackets("[fe80::1%eth0]"), "fe80::1%eth0");
  EXPECT_EQ(ConvertIP::toIPv6WithOutBrackets("::1"), "::1");
  EXPECT_EQ(ConvertIP::toIPv6WithOutBrackets("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(ConvertIP::toIPv6WithOutBrackets("[::1"), "[::1");
  EXPECT_EQ(ConvertIP::toIPv6WithOutBrackets(""), "");
  EXPECT_FALSE(ConvertIP::v6_protocol_);
  ConvertIP::v6_protocol_ = true;
  EXPECT_TRUE(ConvertIP::v6_protocol_);
  // The flag is static and so shared by the whole process; it goes back to false for the tests
  // that run later.
  ConvertIP::v6_protocol_ = false;
}

TEST(IPAddress, TextForms) {
  EXPECT_EQ(IPAddressV4({192, 168, 1, 20}).ip(), "192.168.1.20");
  EXPECT_EQ(IPAddressV4({0, 0, 0, 0}).ip(), "0.0.0.0");
  EXPECT_EQ(IPAddressV4({255, 255, 255, 255}).ip(), "255.255.255.255");
  in_addr a{};
  ASSERT_EQ(inet_pton(AF_INET, "10.1.2.3", &a), 1);
  // inet_pton leaves network order in memory, so the first byte is 10 on every host and must not
  // be swapped.
  EXPECT_EQ(IPAddressV4::fromNetworkOrder(a.s_addr).ip(), "10.1.2.3");

  in6_addr b{};
  ASSERT_EQ(inet_pton(AF_INET6, "fe80::21a:2bff:fe3c:4d5e", &b), 1);
  EXPECT_EQ(IPAddressV6(b.s6_addr).ip(), "fe80:0:0:0:21a:2bff:fe3c:4d5e");
  ASSERT_EQ(inet_pton(AF_INET6, "::", &b), 1);
  EXPECT_EQ(IPAddressV6(b.s6_addr).ip(), "0:0:0:0:0:0:0:0");
  // The groups 1, 10, 100 and 1000 show that zeros inside and at the end of a group stay, while
  // leading ones go.
  ASSERT_EQ(inet_pton(AF_INET6, "ffff:abcd:1:10:100:1000:0:1", &b), 1);
  EXPECT_EQ(IPAddressV6(b.s6_addr).ip(), "ffff:abcd:1:10:100:1000:0:1");
  // The text is one that the address checks accept.
  EXPECT_TRUE(ConvertIP::isIPv6Address(IPAddressV6(b.s6_addr).ip()));
}

TEST(State, BoxOutlineIsClockwiseClosedAndCentred) {
  // Yaw pi/2 lays the half length 2 along y and the half width 1 along x, so the box around (10,
  // 5) spans x 9 to 11 and y 3 to 7.
  const core::State s(Eigen::Vector3f(10, 5, 1), Eigen::Vector3f(4, 2, 1.5f), float(M_PI / 2));
  const auto& poly = s.getBoostPolygon();
  ASSERT_EQ(poly.outer().size(), 5u);  // closed: first vertex repeated
  EXPECT_TRUE(boost::geometry::equals(poly.outer().front(), poly.outer().back()));
  // Clockwise polygons of the default model have a positive area in Boost.Geometry.
  EXPECT_NEAR(boost::geometry::area(poly), 8.0, 1e-9);
  EXPECT_TRUE(boost::geometry::is_valid(poly));
  EXPECT_EQ(s.centroid2D(), Eigen::Vector2f(10, 5));
  // Turned by 90 degrees the 4 m length lies along y.
  double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
  for (const auto& p : poly.outer()) {
    minX = std::min(minX, p.x());
    maxX = std::max(maxX, p.x());
    minY = std::min(minY, p.y());
    maxY = std::max(maxY, p.y());
  }
  EXPECT_NEAR(minX, 9.0, 1e-6);
  EXPECT_NEAR(maxX, 11.0, 1e-6);
  EXPECT_NEAR(minY, 3.0, 1e-6);
  EXPECT_NEAR(maxY, 7.0, 1e-6);
  // Inside only because of the turn: without it, y would end at 6.
  EXPECT_TRUE(boost::geometry::within(core::State::Point2D(10, 6.5), poly));
}

TEST(State, GivenOutlineMovesTheCentroid) {
  core::State s;
  core::State::Polygon2D tri;
  // Counter-clockwise on purpose: the state corrects it.
  boost::geometry::read_wkt("POLYGON((0 0,3 0,0 3,0 0))", tri);
  s.setOutline(tri);
  EXPECT_GT(boost::geometry::area(s.getBoostPolygon()), 0.0);
  // The centroid of a triangle is the mean of its vertices: (0 + 3 + 0) / 3 = 1 on both axes.
  EXPECT_NEAR(s.centroid2D().x(), 1.0f, 1e-6f);
  EXPECT_NEAR(s.centroid2D().y(), 1.0f, 1e-6f);
}

TEST(Trackable, PrintsAsUnsignedAndOrders) {
  std::map<arventa::TrackableID, int> m;
  // All 64 bits are set. Treated as signed this would be -1, which would print so and sort before
  // 3.
  m[arventa::TrackableID(18446744073709551615ull)] = 1;
  m[arventa::TrackableID(3)] = 2;
  std::ostringstream os;
  for (const auto& kv : m) os << kv.first << ",";
  EXPECT_EQ(os.str(), "3,18446744073709551615,");
  EXPECT_EQ(sizeof(arventa::TrackableID), 8u);
}
