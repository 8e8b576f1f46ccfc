#pragma once
// Packet counters of one sensor client run.
#include <atomic>
#include <cstdint>

namespace solvane {
namespace client {

struct Statistics {
  std::atomic<std::uint64_t> packetsReceived{0};
  std::atomic<std::uint64_t> packetsDropped{0};
  std::atomic<std::uint64_t> maxQueueLength{0};  // largest queue length seen

  void reset() {
    packetsReceived = 0;
    packetsDropped = 0;
    maxQueueLength = 0;
  }
};

}  // namespace client
}  // namespace solvane
