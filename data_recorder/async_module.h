#pragma once
// Delivers values to the slots of its signal on a worker thread of its own, through a small queue that
// drops its oldest value when full.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <iostream>
#include <mutex>
#include <thread>

#include <boost/signals2/signal.hpp>

namespace solvane {
namespace sync {

template <class T>
class AsyncModule {
 public:
  explicit AsyncModule(std::uint64_t maxQueue) : max_queue_(maxQueue) { thread_ = std::thread([this] { work(); }); }

  ~AsyncModule() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  AsyncModule(const AsyncModule&) = delete;
  AsyncModule& operator=(const AsyncModule&) = delete;

  // Queues one value; rethrows the exception a slot has thrown, if any.
  void slot(const T& value) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (error_) std::rethrow_exception(error_);
      queue_.push_back(value);
      if (queue_.size() > max_queue_) {
        std::cout << "Warning: AsyncModule dropped input due to full buffer" << std::endl;
        queue_.pop_front();
      }
    }
    cv_.notify_one();
  }

  boost::signals2::signal<void(const T&)> output;

 private:
  void work() {
    while (true) {
      T value;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        value = queue_.front();
        queue_.pop_front();
      }
      try {
        output(value);
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        error_ = std::current_exception();
        return;
      }
    }
  }

  std::thread thread_;
  std::exception_ptr error_;
  std::deque<T> queue_;
  std::uint64_t max_queue_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;
};

}  // namespace sync
}  // namespace solvane
