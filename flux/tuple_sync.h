#pragma once
// Tuple synchronizer: joins a fixed number of inputs and emits one item of each once every input holds one.
//
// Each input has its own queue, trimmed to the policy's limit (oldest first) after every slot call. The
// emission runs in the thread of the slot call that completed the set, with the synchronizer mutex and
// the output signal's mutex held: subscribers must not call a slot of the same synchronizer.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <queue>
#include <tuple>
#include <type_traits>
#include <utility>

#include "flux/signal.h"

namespace solvane {
namespace flux {
namespace synchronizers {

// Policy: the most items any input queue keeps, and what an emission does to the queues.
template <class... T>
struct BasicTuple {
  enum Mode : std::int32_t {
    Keep = 0,      // queues stay as they are (any value other than 1 and 2 acts the same)
    Clear = 1,     // every queue is emptied
    PopFront = 2,  // one front item is removed from each queue
  };
  std::int32_t mode = Clear;
  std::uint64_t queueLimit = 1;
};

// Transient tuple of references to the input queues.
template <class... T>
class QueueRefTuple {
 public:
  explicit QueueRefTuple(std::queue<T>&... queues) : queues_(queues...) {}

  // Removes front items of each queue while it holds more than n.
  void trim(std::uint64_t n) {
    std::apply([n](auto&... q) { (trimOne(q, n), ...); }, queues_);
  }
  // Removes the front item of each non-empty queue.
  void pop() {
    std::apply([](auto&... q) { ((q.empty() ? void() : q.pop()), ...); }, queues_);
  }
  bool anyEmpty() const {
    return std::apply([](auto&... q) { return (q.empty() || ...); }, queues_);
  }

 private:
  template <class Q>
  static void trimOne(Q& q, std::uint64_t n) {
    while (q.size() > n) q.pop();
  }

  std::tuple<std::queue<T>&...> queues_;
};

}  // namespace synchronizers

template <class Policy, class... T>
class TupleSync;

template <class... T>
class TupleSync<synchronizers::BasicTuple<T...>, T...> : public Producer<T...> {
 public:
  using Policy = synchronizers::BasicTuple<T...>;

  explicit TupleSync(const Policy& policy) : policy_(policy) {}

  // Input I: queues a copy of the value and emits when every input holds an item.
  template <std::size_t I, class U = std::tuple_element_t<I, std::tuple<T...>>>
  void slot(const U& value) {
    static_assert(I < sizeof...(T), "input index out of range");
    std::lock_guard<std::mutex> lock(mutex_);
    std::get<I>(queues_).push(value);
    auto refs = std::apply([](auto&... q) { return synchronizers::QueueRefTuple<T...>(q...); }, queues_);
    refs.trim(policy_.queueLimit);
    if (refs.anyEmpty()) return;
    // Front items stay queued during the emission; a subscriber's exception skips the mode step.
    std::apply([this](auto&... q) { this->outputSignal(q.front()...); }, queues_);
    if (policy_.mode == Policy::Clear)
      refs.trim(0);
    else if (policy_.mode == Policy::PopFront)
      refs.pop();
  }

 private:
  Policy policy_;
  std::tuple<std::queue<T>...> queues_;
  std::mutex mutex_;
};

}  // namespace flux
}  // namespace solvane
