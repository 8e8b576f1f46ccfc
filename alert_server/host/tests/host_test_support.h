#pragma once
// Shared pieces of the alert-server program's tests: the program, a zone configuration over the fake sensor's
// scene, and the fake sensor's options.
#include <cstdlib>
#include <string>

#include "tools/fake_sensor/fake_sensor.h"

namespace host_test {

inline std::string hostProgram() {
  const char* bin = std::getenv("SCANORA_BINARY_DIR");
  return std::string(bin ? bin : ALERT_SERVER_HOST_BINARY_DIR) + "/bin/alert_server_host";
}

// Field 0: "east" over the east end of the box's path (heights of the box, not the floor), "empty" over open
// floor. Field 1: "lane" over the whole path.
inline const char* const kZones = R"({"Settings":{"ZoneDetector":{"version":"2.0","debounceTimeMs":"0","sensitivity":"8",
"triggerActiveLevel":"high","useSoftwareAPICommand":"true","ExclusionZones":[],"EvaluationFields":[
{"name":"path","index":"0","Zones":[
 {"name":"east","index":"0","shape":"polygon","zMin":"-1.2","zMax":"-0.2","Polygon":{"Points":[
  {"x":"3","y":"2.3"},{"x":"3","y":"3.7"},{"x":"5.6","y":"3.7"},{"x":"5.6","y":"2.3"}]}},
 {"name":"empty","index":"1","shape":"rectangle","zMin":"-1.2","zMax":"-0.2","Rectangle":{"rotation":"0",
  "Points":[{"x":"-2","y":"-6"},{"x":"2","y":"-4"}]}}]},
{"name":"all","index":"1","Zones":[
 {"name":"lane","index":"0","shape":"rectangle","zMin":"-1.2","zMax":"-0.2","Rectangle":{"rotation":"0",
  "Points":[{"x":"-6","y":"2.3"},{"x":"6","y":"3.7"}]}}]}]}}})";

inline scanora::fake::FakeSensorOptions sensorAt(const std::string& address) {
  scanora::fake::FakeSensorOptions o;
  o.address = address;
  o.dataPort = 0;
  o.httpPort = 0;
  o.rate = 20;
  o.firingsPerRevolution = 400;
  o.firingsPerPacket = 16;
  return o;
}

}  // namespace host_test
