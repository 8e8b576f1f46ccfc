// Which inputs of the Vista form become a configuration write, and which are refused with the driver's words;
// whether what the sensor reports afterwards shows a write, and the words when it does not.
#include <gtest/gtest.h>

#include <boost/variant/get.hpp>

#include "plugins/sensor_ui_udp_vista/vista_config_request.h"
#include "plugins/sensor_ui_udp_vista/vista_write_check.h"

namespace {

using Map = solvane::client::IO_Client::ConfigMap;

// The frame rate 9 is not one of the 5, 10 or 20 Hz that a write may ask for. A case that leaves
// it untouched and still passes therefore shows that an unchanged input is neither checked nor
// sent.
const VistaConfigTexts kShown{"192.168.1.201", "192.168.1.100", "255.255.255.0", "9"};
const std::string kHost = "192.168.1.201";

// Gives a form in which one input was edited: with(3, "20") keeps the three addresses and changes
// the frame rate from 9 to 20. The field must be 0 to 3, as it indexes the array below without a
// check.
VistaConfigTexts with(int field, const std::string& text) {
  VistaConfigTexts t = kShown;
  // The order here gives the case tables their numbers: 0 own address, 1 target, 2 mask, 3 frame
  // rate. The pointers lead into the copy, so kShown stays the same for the next case.
  std::string* const f[] = {&t.ownHost, &t.target, &t.mask, &t.frameRate};
  *f[field] = text;
  return t;
}

// An input is asked for when it differs from the shown text and is not empty. With "", "", "" and
// "5" all four differ from kShown, yet only motorSpeed 5 is left. A number may have text after it
// (10Hz gives 10), but not before it.
TEST(VistaConfigRequest, OnlyChangedInputsAreAskedFor) {
  const struct {
    const char* what;
    VistaConfigTexts entered;
    // The type of a value counts too: motorSpeed is an int, while addresses are wrapped in
    // std::string so that they are not stored as a bare character pointer.
    Map expected;
  } cases[] = {
      {"frame rate", with(3, "20"), {{"motorSpeed", 20}}},
      {"frame rate with unit", with(3, "10Hz"), {{"motorSpeed", 10}}},
      {"target, truncated frame rate kept", with(1, "192.168.1.50"), {{"target", std::string("192.168.1.50")}}},
      {"own address", with(0, "10.0.0.9"), {{"new_host", std::string("10.0.0.9")}}},
      {"highest applicable address", with(0, "239.1.1.1"), {{"new_host", std::string("239.1.1.1")}}},
      {"mask", with(2, "255.255.0.0"), {{"mask", std::string("255.255.0.0")}}},
      {"all-ones mask", with(2, "255.255.255.255"), {{"mask", std::string("255.255.255.255")}}},
      {"two fields", {"192.168.1.201", "192.168.1.7", "255.255.0.0", "9"},
       {{"target", std::string("192.168.1.7")}, {"mask", std::string("255.255.0.0")}}},
      {"a cleared input is left out", {"", "", "", "5"}, {{"motorSpeed", 5}}},
  };
  for (const auto& c : cases) {
    const VistaConfigRequest r = VistaConfigRequest::fromForm(kShown, c.entered, kHost);
    EXPECT_EQ(r.refusal, "") << c.what;
    EXPECT_EQ(r.refused, VistaConfigRequest::NONE) << c.what;
    // Comparing whole maps also catches a key that should have been left out, such as a motorSpeed
    // of 9 beside a changed target.
    EXPECT_EQ(r.configuration, c.expected) << c.what;
  }
}

// One bad input stops the whole request, and just one is named: in the last case both "x" and "15"
// are bad, but the message and the marked field are those of the frame rate.
TEST(VistaConfigRequest, RefusedValuesAskForNothing) {
  const struct {
    VistaConfigTexts entered;
    // NONE also goes with a message, when there is nothing to send. The refusal text, not this
    // field, tells whether a request can go out.
    VistaConfigRequest::Field field;
    const char* message;
  } cases[] = {
      {kShown, VistaConfigRequest::NONE, "Sensor configuration: no data provided"},
      {{"", "", "", ""}, VistaConfigRequest::NONE, "Sensor configuration: no data provided"},
      {with(3, "15"), VistaConfigRequest::FRAME_RATE, "motorSpeed: 15 Hz is not a frame rate of the sensor; it takes 5, 10 or 20 Hz"},
      {with(3, "0"), VistaConfigRequest::FRAME_RATE, "motorSpeed: 0 Hz is not a frame rate of the sensor; it takes 5, 10 or 20 Hz"},
      {with(3, "Hz10"), VistaConfigRequest::FRAME_RATE, "Sensor configuration: Cannot convert value stoi"},
      {with(3, "99999999999"), VistaConfigRequest::FRAME_RATE, "Sensor configuration: Cannot convert value stoi"},
      {with(0, "10.0.0"), VistaConfigRequest::OWN_HOST, "new_host: 10.0.0 is invalid but expected IP.v4 format"},
      {with(0, "fe80::1"), VistaConfigRequest::OWN_HOST, "new_host: fe80::1 is invalid but expected IP.v4 format"},
      {with(0, "::ffff:10.0.0.1"), VistaConfigRequest::OWN_HOST,
       "new_host: ::ffff:10.0.0.1 is invalid but expected IP.v4 format"},
      {with(0, "10.0.0.256"), VistaConfigRequest::OWN_HOST, "new_host: 10.0.0.256 is invalid but expected IP.v4 format"},
      {with(0, "010.0.0.1"), VistaConfigRequest::OWN_HOST, "new_host: 010.0.0.1 is invalid but expected IP.v4 format"},
      {with(0, " 10.0.0.1"), VistaConfigRequest::OWN_HOST, "new_host:  10.0.0.1 is invalid but expected IP.v4 format"},
      {with(0, "127.0.0.5"), VistaConfigRequest::OWN_HOST, "new_host: 127.0.0.5 is unapplicable"},
      {with(0, "0.1.2.3"), VistaConfigRequest::OWN_HOST, "new_host: 0.1.2.3 is unapplicable"},
      {with(0, "240.0.0.1"), VistaConfigRequest::OWN_HOST, "new_host: 240.0.0.1 is unapplicable"},
      {with(1, "192.168.1.201"), VistaConfigRequest::TARGET, "target: 192.168.1.201 equals own IP 192.168.1.201"},
      {with(1, "target"), VistaConfigRequest::TARGET, "target: target is invalid but expected IP.v4 format"},
      {with(2, "255.255.0.255"), VistaConfigRequest::MASK, "mask: 255.255.0.255 is unapplicable"},
      {with(2, "255.255.255"), VistaConfigRequest::MASK, "mask: 255.255.255 is invalid but expected IP.v4 format"},
      // The driver's order: motor speed before the addresses.
      {{"x", "192.168.1.100", "255.255.255.0", "15"}, VistaConfigRequest::FRAME_RATE, "motorSpeed: 15 Hz is not a frame rate of the sensor; it takes 5, 10 or 20 Hz"},
  };
  for (const auto& c : cases) {
    const VistaConfigRequest r = VistaConfigRequest::fromForm(kShown, c.entered, kHost);
    EXPECT_EQ(r.refusal, c.message);
    EXPECT_EQ(r.refused, c.field) << c.message;
    EXPECT_TRUE(r.configuration.empty()) << c.message;
  }
}

// The driver publishes the frame rate as a whole number of Hz and the addresses as dotted text; a value not
// yet published counts as not taken.
TEST(VistaWriteCheck, WrittenValuesAgainstWhatTheSensorReports) {
  using Props = solvane::client::IO_Client::PropertyMap;
  // Two settings are reported under another key than they are written with: motorSpeed is looked
  // up as frame_rate and new_host as own_host_ip. The keys target and mask are the same both ways.
  const Props reported{{"own_host_ip", "192.168.1.201"}, {"target", "192.168.1.100"}, {"mask", "255.255.255.0"},
                       {"frame_rate", "10"}};
  const struct {
    const char* what;
    Map written;
    Props reported;
    const char* notTaken;  // empty: taken
    // Follows from the written keys alone: 5000 for a frame rate, 15000 once an address or the
    // mask is among them. Mask and frame rate together get the longer time.
    long allowedMs;
  } cases[] = {
      {"frame rate taken", {{"motorSpeed", 20}}, {{"frame_rate", "20"}}, "", 5000},
      {"frame rate not taken", {{"motorSpeed", 20}}, reported, "Frame rate 20 Hz did not take: the sensor reports 10 Hz",
       5000},
      {"frame rate not reported", {{"motorSpeed", 5}}, {}, "Frame rate 5 Hz did not take: the sensor reports nothing",
       5000},
      {"target taken", {{"target", std::string("192.168.1.100")}}, reported, "", 15000},
      {"mask and frame rate, neither taken",
       {{"mask", std::string("255.255.0.0")}, {"motorSpeed", 20}},
       reported,
       "Subnet Mask 255.255.0.0 did not take: the sensor reports 255.255.255.0\n"
       "Frame rate 20 Hz did not take: the sensor reports 10 Hz",
       15000},
      {"own address not taken", {{"new_host", std::string("10.0.0.9")}}, reported,
       "Lidar IP 10.0.0.9 did not take: the sensor reports 192.168.1.201", 15000},
      {"keys the sensor has no value for are not checked", {{"other", std::string("x")}}, {}, "", 5000},
  };
  for (const auto& c : cases) {
    // Built from the written values only; the report is handed to each call, so one check can be
    // asked again as newer reports come in.
    const VistaWriteCheck check(c.written);
    // Both answers must agree: taken exactly when there is no text. The key "other" counts as
    // taken even against an empty report.
    EXPECT_EQ(check.takenBy(c.reported), std::string(c.notTaken).empty()) << c.what;
    EXPECT_EQ(check.notTaken(c.reported), c.notTaken) << c.what;
    EXPECT_EQ(check.allowedTime().count(), c.allowedMs) << c.what;
  }
}

}  // namespace
