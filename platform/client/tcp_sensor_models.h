#pragma once
// Models of the TCP sensor family: the code each sends in its packets, its lasers, returns and the
// factory vertical angles its packets decode with until calibration replaces them.
#include <cstdint>
#include <string>
#include <vector>

namespace solvane {
namespace client {

struct TcpSensorModel {
  std::uint8_t code;      // header byte 9
  const char* name;       // model name, also the part-number stem
  std::uint8_t lasers;    // header byte 10
  std::uint8_t returns;   // 1, or 3 for the multi-return models
  float topDegrees;       // elevation of laser 0
  float bottomDegrees;    // elevation of the last laser; the others are spread evenly between
};

// Encoder ticks per revolution of every model of the family.
constexpr std::uint32_t kDefaultEncoderTicks = 10400;

const std::vector<TcpSensorModel>& tcpSensorModels();
// The model with that code or name, or null.
const TcpSensorModel* findTcpSensorModel(std::uint8_t code);
const TcpSensorModel* findTcpSensorModel(const std::string& name);
// Factory elevations (degrees) of a model; for an unknown code, an even spread over +15 to -15 degrees.
std::vector<float> defaultVerticalAngles(std::uint8_t code, std::uint8_t lasers);

}  // namespace client
}  // namespace solvane
