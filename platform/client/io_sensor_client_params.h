#pragma once
// Parameters a driver's client, parser or discovery is made from.
#include <cstdint>
#include <string>

namespace solvane {
namespace client {

struct IO_Sensor_Client_Params {
  std::string host;                  // sensor address text, or "255.255.255.255" for broadcast listening
  std::string name;                  // sensor name, used in messages and board keys
  std::uint32_t port = 0xFFFFFFFFu;  // all ones: the driver's own port
  std::uint32_t maxQueueSize = 10;   // packets waiting for delivery
  std::int64_t timeoutMs = 10000;    // connect deadline
};

}  // namespace client
}  // namespace solvane
