/*
 * Serves either the live steady clock or a frozen tick count, chosen by one atomic flag. Holding
 * copies the live time into the count, and advancing moves only that count.
 */
#include "msg_asio/transport_clock.h"

#include <atomic>

namespace solvane {
namespace intercoms {
namespace transport_clock {

namespace {
std::atomic<bool> held{false};
std::atomic<std::int64_t> heldAt{0};

std::int64_t steadyNow() { return std::chrono::steady_clock::now().time_since_epoch().count(); }
}  // namespace

std::int64_t now() {
  return held.load(std::memory_order_acquire) ? heldAt.load(std::memory_order_acquire) : steadyNow();
}

void hold() {
  // Stored before the flag, so a reader that sees the clock held also sees this start value.
  heldAt.store(steadyNow(), std::memory_order_release);
  held.store(true, std::memory_order_release);
}

void advance(std::chrono::steady_clock::duration by) { heldAt.fetch_add(by.count(), std::memory_order_acq_rel); }

void release() { held.store(false, std::memory_order_release); }

}  // namespace transport_clock
}  // namespace intercoms
}  // namespace solvane
