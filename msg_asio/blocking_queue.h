#pragma once
// Hand-over queue between the transport's threads: producers never block, one consumer waits in pop().
// With a bound above 0 a push keeps only the newest `bound` entries; the number thrown away by one push
// is delivered through overflowSignal on the pushing thread.
//
// A thread that waits (for an entry, for room, for the lock) looks for a few microseconds before it sleeps,
// and a sleeping one is woken only when what it waits for is there: in a busy stream the threads hand
// entries over without sleeping, in a quiet one they sleep.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <queue>
#include <thread>
#include <utility>
#include <vector>

#include "flux/signal.h"

namespace solvane {
namespace sync {

// First-in first-out storage in one ring of slots that grows by doubling: a queue that cycles through the
// same few entries allocates nothing, so producer and consumer never free each other's memory under the lock.
template <class T>
class Ring {
 public:
  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }
  std::size_t capacity() const { return slots_.size(); }
  T& front() { return slots_[head_]; }
  void push(T&& entry) {
    if (count_ == slots_.size()) grow();
    slots_[(head_ + count_) & (slots_.size() - 1)] = std::move(entry);
    ++count_;
  }
  // The front slot keeps a moved-from or reset entry; nothing is released here.
  void pop() {
    slots_[head_] = T();
    head_ = (head_ + 1) & (slots_.size() - 1);
    --count_;
  }
  void swap(Ring& other) {
    slots_.swap(other.slots_);
    std::swap(head_, other.head_);
    std::swap(count_, other.count_);
  }

 private:
  void grow() {
    std::vector<T> larger(std::max<std::size_t>(16, slots_.size() * 2));
    for (std::size_t i = 0; i < count_; ++i) larger[i] = std::move(slots_[(head_ + i) & (slots_.size() - 1)]);
    slots_.swap(larger);
    head_ = 0;
  }

  std::vector<T> slots_;  // size 0 or a power of two
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

template <class Q>
class BlockingQueue;

template <class T>
class BlockingQueue<std::queue<T, std::deque<T>>> {
 public:
  explicit BlockingQueue(unsigned long bound = 0) : bound_(bound) {}
  BlockingQueue(const BlockingQueue&) = delete;
  BlockingQueue& operator=(const BlockingQueue&) = delete;

  // Wakes nobody: the owner calls notify_exit() and joins its consumer first.
  ~BlockingQueue() { overflowSignal.disconnectAll(); }

  void push(const T& entry) { push(T(entry)); }

  void push(T&& entry) {
    bool full, wake;
    {
      std::unique_lock<std::mutex> lock = lockQueue();
      queue_.push(std::move(entry));
      count_.store(queue_.size(), std::memory_order_release);
      full = bound_ != 0 && queue_.size() > bound_;
      wake = consumersWaiting_ > 0;
    }
    unsigned int dropped = full ? trim() : 0;
    if (wake) cond_.notify_one();  // before the slots, so a throwing slot cannot swallow the wake-up
    if (dropped > 0) overflowSignal(dropped);
  }

  // Appends entries[first...] as long as the queue has room (all of them when unbounded), under one lock,
  // and returns how many it took; never drops.
  std::size_t pushSome(std::vector<T>& entries, std::size_t first) {
    std::size_t taken = 0;
    bool wake;
    {
      std::unique_lock<std::mutex> lock = lockQueue();
      while (first + taken < entries.size() && (bound_ == 0 || queue_.size() < bound_))
        queue_.push(std::move(entries[first + taken++]));
      count_.store(queue_.size(), std::memory_order_release);
      wake = taken > 0 && consumersWaiting_ > 0;
    }
    if (wake) cond_.notify_one();
    return taken;
  }

  // Blocks until an entry is there or the queue is closed. False once closed, even with entries queued.
  bool pop(T& out) {
    std::unique_lock<std::mutex> lock = waitForEntry();
    if (exit_) return false;
    out = std::move(queue_.front());
    queue_.pop();
    count_.store(queue_.size(), std::memory_order_release);
    const bool wake = roomWaiters_ > 0 && queue_.size() <= roomLevel_;
    lock.unlock();
    if (wake) roomCond_.notify_all();
    return true;
  }

  // Like pop(), but takes every queued entry at once, oldest first, appending them to `out`.
  bool popAll(std::vector<T>& out) {
    std::unique_lock<std::mutex> lock = waitForEntry();
    if (exit_) return false;
    while (!queue_.empty()) {
      out.push_back(std::move(queue_.front()));
      queue_.pop();
    }
    count_.store(0, std::memory_order_release);
    Ring<T> spare;  // the slots of a burst far beyond the usual, released outside the lock
    if (queue_.capacity() > kKeptSlots) spare.swap(queue_);
    const bool wake = roomWaiters_ > 0;
    lock.unlock();
    if (wake) roomCond_.notify_all();
    return true;
  }

  // True at once when a push would drop nothing. Otherwise waits until at most `resume` entries are left
  // (never more than bound - 1: room for one), the queue is closed, or the timeout has passed; true when a
  // push would then drop nothing. A producer that asks for more room than one entry is woken once for
  // several entries taken, not for each.
  template <class Rep, class Period>
  bool waitForRoom(std::chrono::duration<Rep, Period> timeout, std::size_t resume = ~std::size_t(0)) {
    if (bound_ == 0 || count_.load(std::memory_order_acquire) < bound_)
      return !closed_.load(std::memory_order_acquire);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock<std::mutex> lock = lockQueue();
    auto room = [this] { return bound_ == 0 || queue_.size() < bound_; };
    if (exit_) return false;
    if (room()) return true;
    const std::size_t level = std::min<std::size_t>(resume, bound_ - 1);
    lock.unlock();
    // A full queue means a busy stream: the consumer is at work on it.
    spinUntil(kLongSpin, [this, level] { return count_.load(std::memory_order_acquire) <= level; });
    lock.lock();
    roomLevel_ = roomWaiters_ == 0 ? level : std::max(roomLevel_, level);
    ++roomWaiters_;
    roomCond_.wait_until(lock, deadline, [&] { return queue_.size() <= level || exit_; });
    --roomWaiters_;
    return !exit_ && room();
  }

  // Closes the queue for good: drops what is queued and wakes every consumer.
  void notify_exit() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      exit_ = true;
    }
    closed_.store(true, std::memory_order_release);
    Ring<T> dropped;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      dropped.swap(queue_);
      count_.store(0, std::memory_order_release);
    }
    cond_.notify_all();
    roomCond_.notify_all();
  }

  bool closed() const { return closed_.load(std::memory_order_acquire); }

  std::size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
  }

  unsigned long bound() const { return bound_; }

  // Number of entries one push threw away.
  flux::Signal<unsigned int> overflowSignal;

 private:
  // How long a waiting thread looks for its condition before it sleeps: in a busy stream the other side
  // acts within microseconds, while a thread put to sleep may wait long for a processor on a busy machine.
  // A producer waits for room only in a busy stream and looks the long time. A consumer looks the long time
  // when its last pop found an entry at once or soon, the short time after a long wait, so a quiet stream
  // costs next to no processor time.
  static constexpr std::chrono::microseconds kShortSpin{5};
  static constexpr std::chrono::microseconds kLongSpin{200};
  // Slots an emptied queue keeps for the next burst.
  static constexpr std::size_t kKeptSlots = 4096;

  template <class Ready>
  void spinUntil(std::chrono::microseconds spin, Ready ready) const {
    const auto until = std::chrono::steady_clock::now() + spin;
    for (unsigned i = 1; !ready() && !closed_.load(std::memory_order_acquire); ++i) {
      if (i % 8 == 0 && std::chrono::steady_clock::now() >= until) return;
      std::this_thread::yield();
    }
  }

  // The queue's lock, tried for a moment before sleeping on it: every holder keeps it for a few moves only.
  std::unique_lock<std::mutex> lockQueue() const {
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    for (int i = 0; i < 1000 && !lock.owns_lock(); ++i) lock.try_lock();
    if (!lock.owns_lock()) lock.lock();
    return lock;
  }

  // The lock, once an entry is there or the queue is closed.
  std::unique_lock<std::mutex> waitForEntry() {
    if (count_.load(std::memory_order_acquire) > 0) {
      entryBusy_.store(true, std::memory_order_relaxed);
      return lockQueue();
    }
    const auto start = std::chrono::steady_clock::now();
    spinUntil(entryBusy_.load(std::memory_order_relaxed) ? kLongSpin : kShortSpin,
              [this] { return count_.load(std::memory_order_acquire) > 0; });
    std::unique_lock<std::mutex> lock = lockQueue();
    while (queue_.empty() && !exit_) {
      ++consumersWaiting_;
      cond_.wait(lock);
      --consumersWaiting_;
    }
    entryBusy_.store(std::chrono::steady_clock::now() - start < kLongSpin, std::memory_order_relaxed);
    return lock;
  }

  // After a push beyond the bound: drops the oldest entries in a second critical section (a consumer may
  // have taken one meanwhile) and returns how many.
  unsigned int trim() {
    unsigned int dropped = 0;
    std::vector<T> old;  // released outside the lock
    std::unique_lock<std::mutex> lock = lockQueue();
    while (queue_.size() > bound_) {
      old.push_back(std::move(queue_.front()));
      queue_.pop();
      ++dropped;
    }
    count_.store(queue_.size(), std::memory_order_release);
    return dropped;
  }

  mutable std::mutex mutex_;
  Ring<T> queue_;
  std::condition_variable cond_;
  std::condition_variable roomCond_;
  const unsigned long bound_;
  bool exit_ = false;
  // Producers waiting for room, and the largest number of entries at which one of them goes on.
  std::size_t roomWaiters_ = 0;
  std::size_t roomLevel_ = 0;
  std::size_t consumersWaiting_ = 0;
  // The queue's length and the exit flag, for looking without the lock.
  std::atomic<std::size_t> count_{0};
  std::atomic<bool> closed_{false};
  // The consumer's last pop found an entry at once or after a short wait (see kLongSpin).
  std::atomic<bool> entryBusy_{false};
};

}  // namespace sync
}  // namespace solvane
