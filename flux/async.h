#pragma once
// Asynchronous delivery queue: calls are queued and emitted on one worker thread of its own.
//
// The queue is bounded: a call that makes it longer than the limit drops the oldest tuple and emits
// overflowSignal (with the queue mutex held, so overflow subscribers must not call this object). A
// subscriber's exception ends the worker for good; it is rethrown, once, by the next call. The object
// must not be destroyed from inside one of its own output subscribers.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>

#include "flux/signal.h"

namespace solvane {
namespace flux {

template <class... T>
class Async : public Producer<T...> {
 public:
  using Tuple = std::tuple<std::decay_t<T>...>;

  explicit Async(std::uint64_t queueLimit) : queueLimit_(queueLimit) {
    worker_ = std::thread([this] { run(); });
  }

  ~Async() override {
    {
      std::lock_guard<std::mutex> lock(queueMutex_);
      stop_.store(true);
    }
    wakeUp_.notify_one();
    if (worker_.joinable()) worker_.join();
  }

  // Queues one tuple; rethrows the worker's error instead, once, if it failed since the last call.
  template <class... A>
  void operator()(A&&... args) {
    {
      std::lock_guard<std::mutex> lock(errorMutex_);
      if (error_) {
        std::exception_ptr e = std::move(error_);
        error_ = nullptr;
        std::rethrow_exception(e);
      }
    }
    {
      std::lock_guard<std::mutex> lock(queueMutex_);
      queue_.emplace_back(std::forward<A>(args)...);
      if (queue_.size() > queueLimit_) {
        overflowSignal();
        queue_.pop_front();
      }
    }
    wakeUp_.notify_one();
  }

  // True once destruction has begun.
  bool stopping() const { return stop_.load(); }

 private:
  // Worker loop; tuples still queued when the stop flag is set are not delivered.
  void deliver() {
    for (;;) {
      std::unique_lock<std::mutex> lock(queueMutex_);
      wakeUp_.wait(lock, [this] { return stop_.load() || !queue_.empty(); });
      if (stop_.load()) return;
      Tuple item = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      // Elements go out as named objects: every subscriber, the last included, gets its own copy.
      std::apply([this](auto&... e) { this->outputSignal(e...); }, item);
    }
  }

  void run() {
    try {
      deliver();
    } catch (...) {
      std::lock_guard<std::mutex> lock(errorMutex_);
      error_ = std::current_exception();
    }
  }

  std::deque<Tuple> queue_;
  std::uint64_t queueLimit_;
  std::mutex queueMutex_;
  std::condition_variable wakeUp_;
  std::thread worker_;
  std::mutex errorMutex_;
  std::exception_ptr error_;
  std::atomic<bool> stop_{false};

 public:
  // Emitted once for every dropped tuple.
  Signal<> overflowSignal;
};

}  // namespace flux
}  // namespace solvane
