#pragma once
// The time the servers' idle time-out and their choice of a client to close read: steady-clock ticks since the
// clock's epoch. Private to msg_asio and its tests.
//
// A test can hold the clock: from hold() on, now() stays where it was and moves only by advance(), until
// release(). Connections and receive handlers stamp their times with it, so a test decides exactly how long a
// client has been quiet or behind, whatever the machine's load. Any thread.
#include <chrono>
#include <cstdint>

namespace solvane {
namespace intercoms {
namespace transport_clock {

std::int64_t now();

void hold();
void advance(std::chrono::steady_clock::duration by);
void release();

}  // namespace transport_clock
}  // namespace intercoms
}  // namespace solvane
