#pragma once
// Typed signals, connection handles and producers.
//
// A Signal<Args...> is a thread-safe list of callbacks called in connection order. Callbacks run in the
// emitting thread while the signal's mutex is held; the mutex is not recursive, so a callback must not
// connect to, clear or emit the signal that is calling it. It may block, unblock or disconnect any
// Connection, its own included: those only flip atomic flags, and the signal erases disconnected slots
// lazily at its next connect() or delivery.
#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <utility>

namespace solvane {
namespace flux {

// Handle to one connected callback. Holds only a weak reference to the slot's status: destroying or
// overwriting a Connection never disconnects, and once the slot is gone every operation does nothing.
class Connection {
 public:
  struct Status {
    std::atomic<bool> blocked{false};       // deliveries skip the slot
    std::atomic<bool> disconnected{false};  // never called again; erased at the next connect/delivery
  };

  Connection() = default;
  explicit Connection(std::weak_ptr<Status> status) : status_(std::move(status)) {}

  void block() {
    if (auto s = status_.lock()) s->blocked.store(true);
  }
  void unblock() {
    if (auto s = status_.lock()) s->blocked.store(false);
  }
  void disconnect() {
    if (auto s = status_.lock()) s->disconnected.store(true);
  }

  // True while the slot exists and has not been disconnected.
  bool connected() const {
    auto s = status_.lock();
    return s && !s->disconnected.load();
  }
  // True while the slot exists and is blocked.
  bool blocked() const {
    auto s = status_.lock();
    return s && s->blocked.load();
  }

 private:
  std::weak_ptr<Status> status_;
};

template <class... Args>
class Signal {
 public:
  using Callback = std::function<void(Args...)>;

  Signal() = default;
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;
  ~Signal() { disconnectAll(); }

  // Appends a copy of the callback; erases slots marked disconnected first.
  Connection connect(const Callback& callback) {
    std::lock_guard<std::mutex> lock(mutex_);
    eraseDisconnected();
    auto status = std::make_shared<Connection::Status>();
    slots_.emplace_back(callback, status);
    return Connection(status);
  }

  // Calls the slots; the caller holds mutex(). Every slot but the last one called receives the arguments
  // as lvalues (by-value parameters get their own copies); the last one receives them forwarded, so a
  // temporary reaches it moved. A throwing callback ends this delivery and the exception propagates.
  template <class... A>
  void deliver(A&&... args) {
    auto pending = slots_.end();
    for (auto it = slots_.begin(); it != slots_.end();) {
      if (it->second->disconnected.load()) {
        it = slots_.erase(it);
        continue;
      }
      if (it->second->blocked.load()) {
        ++it;
        continue;
      }
      if (pending != slots_.end()) pending->first(args...);
      pending = it;
      ++it;
    }
    if (pending != slots_.end()) pending->first(std::forward<A>(args)...);
  }

  // Emits: deliver() under the signal's mutex.
  template <class... A>
  void operator()(A&&... args) {
    std::lock_guard<std::mutex> lock(mutex_);
    deliver(std::forward<A>(args)...);
  }

  // Erases every slot; old Connections to them become inert.
  void disconnectAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    slots_.clear();
  }

  // The signal's mutex, for owners that deliver() themselves or read size().
  std::mutex& mutex() { return mutex_; }

  // Number of slots in the list, disconnected ones not yet erased included. Caller holds mutex().
  std::size_t size() const { return slots_.size(); }
  bool empty() const { return slots_.empty(); }

 private:
  void eraseDisconnected() {
    for (auto it = slots_.begin(); it != slots_.end();) {
      if (it->second->disconnected.load())
        it = slots_.erase(it);
      else
        ++it;
    }
  }

  std::mutex mutex_;
  std::list<std::pair<Callback, std::shared_ptr<Connection::Status>>> slots_;
};

// Root of every component that emits one kind of output. Its destruction cuts every subscriber off.
template <class... T>
class Producer {
 public:
  Producer() = default;
  Producer(const Producer&) = delete;
  Producer& operator=(const Producer&) = delete;
  virtual ~Producer() { outputSignal.disconnectAll(); }

  Signal<T...> outputSignal;
};

}  // namespace flux
}  // namespace solvane
