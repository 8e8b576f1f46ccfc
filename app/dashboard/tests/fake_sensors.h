#pragma once
// A small fake sensor of the TCP family for the dashboard tests.
#include <string>

#include "tools/fake_sensor/fake_sensor.h"

inline scanora::fake::FakeSensorOptions fakeAt(const std::string& address, const std::string& mac) {
  scanora::fake::FakeSensorOptions o;
  o.address = address;
  o.model = "Fjord";
  o.mac = mac;
  o.rate = 10;
  o.firingsPerRevolution = 200;
  o.firingsPerPacket = 20;
  return o;
}
