#pragma once
// List synchronizer: joins one value per input over a number of inputs known only at run time.
//
// Every createSlot() adds an input (a queue); as soon as every input holds a value the policy emits a
// list of one value per input, in the order the inputs were created. Destroying the last copy of a slot
// removes its input. Feeding, trimming and emitting run under the synchronizer mutex, and the emission
// also holds the output signal's mutex: subscribers must not feed or subscribe to the same synchronizer.
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <queue>
#include <stdexcept>
#include <utility>

#include "flux/signal.h"

namespace solvane {
namespace flux {
namespace synchronizers {

// Policy: each input queue keeps at most maxQueue values (oldest dropped first), and mode says what an
// emission does to the queues.
template <class T>
struct BasicList {
  enum Mode : std::int32_t {
    Keep = 0,      // values stay queued (any value other than 1 and 2 acts the same)
    Clear = 1,     // every queue is emptied
    PopFront = 2,  // the front value of every queue is dropped
  };
  using Queues = std::list<std::shared_ptr<std::queue<T>>>;

  std::int32_t mode = Clear;
  std::int32_t maxQueue = 10;

  static void trim(Queues& queues, std::int64_t n) {
    for (auto& q : queues)
      while (static_cast<std::int64_t>(q->size()) > n) q->pop();
  }
  static void pop(Queues& queues) {
    for (auto& q : queues)
      if (!q->empty()) q->pop();
  }

  // One policy step, run under the synchronizer mutex after every pushed value.
  void operator()(Signal<std::list<T>>& out, Queues& queues) const {
    trim(queues, maxQueue);
    if (queues.empty()) return;
    for (const auto& q : queues)
      if (q->empty()) return;
    std::list<T> frame;
    for (const auto& q : queues) frame.push_back(q->front());
    if (mode == Clear)
      trim(queues, 0);
    else if (mode == PopFront)
      pop(queues);
    out(frame);
  }
};

}  // namespace synchronizers

template <class Policy, class T>
class ListSync {
 public:
  using List = std::list<T>;
  using Queue = std::queue<T>;
  using Queues = std::list<std::shared_ptr<Queue>>;

  class Impl : public Producer<List> {
   public:
    explicit Impl(const Policy& p) : policy(p) {}
    Queues queues;  // one per live input, in creation order
    Policy policy;
    std::mutex mutex;
  };

  // One input. Copies share the input's queue; the input goes away with the last copy.
  class Slot {
   public:
    Slot() = default;
    Slot(std::shared_ptr<Impl> impl, std::shared_ptr<Queue> queue) : impl_(std::move(impl)), queue_(std::move(queue)) {}
    Slot(const Slot&) = default;
    Slot(Slot&&) noexcept = default;
    Slot& operator=(Slot other) noexcept {
      std::swap(impl_, other.impl_);
      std::swap(queue_, other.queue_);
      return *this;
    }
    ~Slot() { release(); }

    // Pushes a value and runs the policy, under the synchronizer mutex.
    void operator()(const T& value) {
      check();
      std::lock_guard<std::mutex> lock(impl_->mutex);
      pushLocked(value);
    }

    // Same, for a caller that already holds the synchronizer mutex (ListSync::mutex()).
    void pushLocked(const T& value) {
      check();
      queue_->push(value);
      impl_->policy(impl_->outputSignal, impl_->queues);
    }

   private:
    void check() const {
      if (!impl_ || !queue_) throw std::logic_error("ListSync slot has no input");
    }

    void release() noexcept {
      if (!impl_) return;
      if (queue_) {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        // The queue list and this slot are the last holders: the input goes. The reference is dropped
        // under the lock so that two copies released at once cannot both miss the removal.
        if (queue_.use_count() == 2) impl_->queues.remove(queue_);
        queue_.reset();
      }
      impl_.reset();  // may destroy the Impl, so not under its mutex
    }

    std::shared_ptr<Impl> impl_;
    std::shared_ptr<Queue> queue_;
  };

  explicit ListSync(const Policy& policy) : impl_(std::make_shared<Impl>(policy)) {}

  // Adds an input at the end of the input order.
  Slot createSlot() {
    auto queue = std::make_shared<Queue>();
    {
      std::lock_guard<std::mutex> lock(impl_->mutex);
      impl_->queues.push_back(queue);
    }
    return Slot(impl_, std::move(queue));
  }

  // Output: one list per frame, one value per input.
  Signal<List>& outputSignal() { return impl_->outputSignal; }
  // The synchronizer mutex; taken before the output signal's mutex.
  std::mutex& mutex() { return impl_->mutex; }

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace flux
}  // namespace solvane
