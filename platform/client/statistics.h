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
  // Packets given up before the queue because they came out of sequence: later than packets already handed
  // on, a second time, or after a gap in the sensor's time stamps (drivers that order packets).
  std::atomic<std::uint64_t> packetsOutOfSequence{0};

  void reset() {
    packetsReceived = 0;
    packetsDropped = 0;
    maxQueueLength = 0;
    packetsOutOfSequence = 0;
  }
};

}  // namespace client
}  // namespace solvane
