#pragma once
// Hand-over queue between the transport's threads: producers never block, one consumer waits in pop().
// With a bound above 0 a push keeps only the newest `bound` entries; the number thrown away by one push
// is delivered through overflowSignal on the pushing thread.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <queue>
#include <utility>

#include "flux/signal.h"

namespace solvane {
namespace sync {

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

  void push(const T& entry) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push(entry);
    }
    trimAndWake();
  }

  void push(T&& entry) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push(std::move(entry));
    }
    trimAndWake();
  }

  // Blocks until an entry is there or the queue is closed. False once closed, even with entries queued.
  bool pop(T& out) {
    std::unique_lock<std::mutex> lock(mutex_);
    cond_.wait(lock, [this] { return !queue_.empty() || exit_; });
    if (exit_) return false;
    out = std::move(queue_.front());
    queue_.pop();
    lock.unlock();
    roomCond_.notify_one();
    return true;
  }

  // Waits until a push would drop nothing, the queue is closed, or the timeout has passed; true when
  // there is room. Lets a producer give a consumer that keeps up the chance to take an entry first.
  template <class Rep, class Period>
  bool waitForRoom(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return roomCond_.wait_for(lock, timeout, [this] { return bound_ == 0 || queue_.size() < bound_ || exit_; }) &&
           !exit_;
  }

  // Closes the queue for good: drops what is queued and wakes every consumer.
  void notify_exit() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      exit_ = true;
    }
    std::queue<T, std::deque<T>> dropped;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      dropped.swap(queue_);
    }
    cond_.notify_all();
    roomCond_.notify_all();
  }

  std::size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
  }

  unsigned long bound() const { return bound_; }

  // Number of entries one push threw away.
  flux::Signal<unsigned int> overflowSignal;

 private:
  void trimAndWake() {
    if (bound_ != 0) {
      unsigned int dropped = 0;
      std::queue<T, std::deque<T>> old;  // released outside the lock
      {
        std::lock_guard<std::mutex> lock(mutex_);
        while (queue_.size() > bound_) {
          old.push(std::move(queue_.front()));
          queue_.pop();
          ++dropped;
        }
      }
      cond_.notify_one();  // before the slots, so a throwing slot cannot swallow the wake-up
      if (dropped > 0) overflowSignal(dropped);
      return;
    }
    cond_.notify_one();
  }

  mutable std::mutex mutex_;
  std::queue<T, std::deque<T>> queue_;
  std::condition_variable cond_;
  std::condition_variable roomCond_;
  const unsigned long bound_;
  bool exit_ = false;
};

}  // namespace sync
}  // namespace solvane
