#pragma once
// Test helper: a subscriber parks on a Gate until the test opens it; the test can wait until it is parked.
#include <condition_variable>
#include <mutex>

namespace flux_test {

class Gate {
 public:
  // Called by the subscriber: marks itself parked and waits for open().
  void park() {
    std::unique_lock<std::mutex> lock(m_);
    ++parked_;
    cv_.notify_all();
    cv_.wait(lock, [this] { return open_; });
  }
  // Waits until n subscribers have parked so far.
  void waitParked(int n = 1) {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [&] { return parked_ >= n; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(m_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int parked_ = 0;
  bool open_ = false;
};

// Waits until a predicate over shared state turns true; the state is guarded by the Tracker's mutex.
template <class State>
class Tracker {
 public:
  template <class F>
  void update(F f) {
    std::lock_guard<std::mutex> lock(m_);
    f(state_);
    cv_.notify_all();
  }
  template <class P>
  void waitFor(P p) {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [&] { return p(state_); });
  }
  State get() {
    std::lock_guard<std::mutex> lock(m_);
    return state_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  State state_{};
};

}  // namespace flux_test
