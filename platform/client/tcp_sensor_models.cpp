/*
 * Holds the fixed table of sensor models and looks entries up by code or by exact name. The table
 * is a static that is never changed, so the returned pointers stay valid while the program runs.
 */
#include "platform/client/tcp_sensor_models.h"

namespace solvane {
namespace client {

const std::vector<TcpSensorModel>& tcpSensorModels() {
  static const std::vector<TcpSensorModel> models = {
      {1, "Pebble-1", 16, 1, 15.0f, -15.0f},      {2, "Pebble-2", 32, 1, 10.0f, -30.0f},
      {3, "Pebble-8", 8, 1, 7.0f, -7.0f},         {10, "Fjord", 32, 3, 15.0f, -25.0f},
      {11, "Fjord-Duo", 64, 3, 15.0f, -25.0f},    {12, "Fjord-Apex", 128, 3, 20.0f, -25.0f},
      {13, "Fjord-Duo-PWR", 64, 3, 15.0f, -25.0f}, {20, "Crest", 32, 1, 22.5f, -22.5f},
      {21, "Crest Lite", 16, 1, 22.5f, -22.5f},   {30, "Orbit", 64, 1, 2.0f, -24.9f},
      {31, "Orbit Max", 128, 1, 15.0f, -25.0f},
  };
  return models;
}

const TcpSensorModel* findTcpSensorModel(std::uint8_t code) {
  for (const auto& m : tcpSensorModels())
    if (m.code == code) return &m;
  return nullptr;
}

const TcpSensorModel* findTcpSensorModel(const std::string& name) {
  for (const auto& m : tcpSensorModels())
    if (name == m.name) return &m;
  return nullptr;
}

// The model's own span is used only if its laser count matches; otherwise +15 to -15 applies. Code
// 1 with 16 lasers steps by -2: 15, 13, down to -15. A single laser gets the top angle, which
// avoids dividing by zero.
std::vector<float> defaultVerticalAngles(std::uint8_t code, std::uint8_t lasers) {
  float top = 15.0f, bottom = -15.0f;
  if (const auto* m = findTcpSensorModel(code)) {
    if (m->lasers == lasers) {
      top = m->topDegrees;
      bottom = m->bottomDegrees;
    }
  }
  std::vector<float> angles(lasers);
  for (unsigned i = 0; i < lasers; ++i)
    angles[i] = lasers > 1 ? top + (bottom - top) * float(i) / float(lasers - 1) : top;
  return angles;
}

}  // namespace client
}  // namespace solvane
