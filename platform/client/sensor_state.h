#pragma once
// A sensor's health record, as a driver client reports it.
#include <string>

namespace solvane {
namespace client {

struct SensorState {
  std::string name;
  std::string host;
  std::string address;
  std::string mac;
  std::string model;
  int errorCode = 0;
  int connectionStatus = 0;
  double temperature = 0.0;  // degrees Celsius
  double frameRate = 0.0;    // Hz
};

}  // namespace client
}  // namespace solvane
