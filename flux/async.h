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
    if (failed_.load(std::memory_order_acquire)) rethrowError();
    bool wake;
    {
      std::lock_guard<std::mutex> lock(queueMutex_);
      queue_.emplace_back(std::forward<A>(args)...);
      if (queue_.size() > queueLimit_) {
        overflowSignal();
        queue_.pop_front();
      }
      wake = workerWaiting_;
    }
    if (wake) wakeUp_.notify_one();
  }

  // True once destruction has begun.
  bool stopping() const { return stop_.load(); }

 private:
  // Hands the worker's error to the caller, once.
  void rethrowError() {
    std::lock_guard<std::mutex> lock(errorMutex_);
    if (!error_) return;
    std::exception_ptr e = std::move(error_);
    error_ = nullptr;
    failed_.store(false, std::memory_order_release);
    std::rethrow_exception(e);
  }

  // Worker loop; tuples still queued when the stop flag is set are not delivered.
  void deliver() {
    for (;;) {
      std::unique_lock<std::mutex> lock(queueMutex_);
      if (!stop_.load() && queue_.empty()) {
        workerWaiting_ = true;
        wakeUp_.wait(lock, [this] { return stop_.load() || !queue_.empty(); });
        workerWaiting_ = false;
      }
      if (stop_.load()) return;
      Tuple item = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      // Every subscriber but the last gets its own copy; the last one gets the queued elements moved.
      std::apply([this](auto&... e) { this->outputSignal(std::move(e)...); }, item);
    }
  }

  void run() {
    try {
      deliver();
    } catch (...) {
      std::lock_guard<std::mutex> lock(errorMutex_);
      error_ = std::current_exception();
      failed_.store(true, std::memory_order_release);
    }
  }

  std::deque<Tuple> queue_;
  std::uint64_t queueLimit_;
  std::mutex queueMutex_;
  std::condition_variable wakeUp_;
  bool workerWaiting_ = false;  // guarded by queueMutex_; calls wake the worker only when it waits
  std::thread worker_;
  std::mutex errorMutex_;
  std::exception_ptr error_;
  std::atomic<bool> failed_{false};  // error_ is set; lets calls skip errorMutex_
  std::atomic<bool> stop_{false};

 public:
  // Emitted once for every dropped tuple.
  Signal<> overflowSignal;
};

}  // namespace flux
}  // namespace solvane
