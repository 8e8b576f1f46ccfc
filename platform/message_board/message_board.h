#pragma once
// A process-wide keyed board: providers publish values (or leave a getter) under a key, and the key's one
// subscriber receives them.
//
//   auto& board = solvane::messaging::MessageBoard::instance();
//   board.subscribe<std::vector<float>>(MessageBoard::keyExpr("LidarAngles", id),
//                                       [](const std::vector<float>& a) { ... });
//   board.publish(MessageBoard::keyExpr("LidarAngles", id), angles);
//
// - `publish` keeps the value as the key's last value and hands it to the subscriber.
// - `notify` hands a value to the subscriber without keeping it (for values that must not outlive their
//   provider, such as a function bound to an object).
// - `offer` leaves a getter under the key (replacing a kept value or getter) and hands its value on.
// - `subscribe` replaces the key's subscriber and hands it the kept value (or the getter's value) at once.
// - `listen` adds a listener that receives the key's values alongside the subscriber (any number per key),
//   starting with the kept value; `unlisten` withdraws it by the id `listen` returned.
// Callbacks and getters run on the calling thread, outside the board's lock; deliveries under one key are
// serialised, and a subscriber never receives a value older than one it already received. A callback may use
// the board, but must not wait for another thread that uses the same key.
// Values are matched by exact type: a subscriber of T receives only values published as T; a value of another
// type is not delivered and an error is logged.
#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "platform/logging_manager/logging_manager.h"

namespace solvane {
namespace messaging {

class MessageBoard : public LoggedComponent {
 public:
  using Callback = std::function<void(const std::any&)>;
  using Getter = std::function<std::any()>;

  // The process-wide board; exists from library load until process exit.
  static const std::shared_ptr<MessageBoard> instance_;
  static MessageBoard& instance() { return *instance_; }

  // a + ":" + b.
  static std::string keyExpr(const std::string& a, const std::string& b) { return a + ":" + b; }

  MessageBoard();
  MessageBoard(const MessageBoard&) = delete;
  MessageBoard& operator=(const MessageBoard&) = delete;

  template <typename T>
  void publish(const std::string& key, T value) {
    publishAny(key, std::any(std::move(value)), true);
  }
  template <typename T>
  void notify(const std::string& key, T value) {
    publishAny(key, std::any(std::move(value)), false);
  }
  // The getter returns the value (of the type subscribers expect).
  template <typename Fn>
  void offer(const std::string& key, Fn getter) {
    offerAny(key, [g = std::move(getter)]() -> std::any { return std::any(g()); });
  }
  template <typename T>
  void subscribe(const std::string& key, std::function<void(const T&)> callback) {
    subscribeAny(key, typeid(T), [cb = std::move(callback)](const std::any& v) { cb(*std::any_cast<T>(&v)); });
  }
  // Removes the key's subscriber; returns whether there was one. Kept values stay.
  bool unsubscribe(const std::string& key);
  // Adds a listener under the key; returns its id (never 0).
  template <typename T>
  std::uint64_t listen(const std::string& key, std::function<void(const T&)> callback) {
    return listenAny(key, typeid(T), [cb = std::move(callback)](const std::any& v) { cb(*std::any_cast<T>(&v)); });
  }
  // Withdraws a listener; returns whether it was there. No call reaches it once this has returned (unless
  // called from inside that listener's own delivery).
  bool unlisten(const std::string& key, std::uint64_t id);
  std::size_t listenerCount(const std::string& key) const;
  // The kept value (or the getter's value) under the key, when there is one of type T.
  template <typename T>
  std::optional<T> get(const std::string& key) {
    std::any v = getAny(key);
    if (const T* p = std::any_cast<T>(&v)) return *p;
    return std::nullopt;
  }
  bool hasSubscriber(const std::string& key) const;

  // Type-erased forms of the operations above.
  void publishAny(const std::string& key, std::any value, bool keep);
  void offerAny(const std::string& key, Getter getter);
  void subscribeAny(const std::string& key, const std::type_info& type, Callback callback);
  std::uint64_t listenAny(const std::string& key, const std::type_info& type, Callback callback);
  std::any getAny(const std::string& key);

 private:
  struct Subscriber;
  struct Entry;
  std::shared_ptr<Entry> entryLocked(const std::string& key);
  static std::vector<std::shared_ptr<Subscriber>> receiversLocked(const Entry& entry);
  // The kept value (or getter) of an entry and its version (0: none); under mutex_.
  struct Kept {
    std::any value;
    Getter getter;
    std::uint64_t version = 0;
  };
  static Kept keptLocked(const Entry& entry);
  static std::shared_ptr<Subscriber> makeReceiver(const std::type_info& type, Callback callback);
  void handOver(const std::string& key, const std::shared_ptr<Entry>& entry,
                const std::shared_ptr<Subscriber>& receiver, Kept kept);
  static void retire(const std::shared_ptr<Entry>& entry, const std::shared_ptr<Subscriber>& receiver);
  void deliver(const std::string& key, const std::shared_ptr<Entry>& entry,
               const std::shared_ptr<Subscriber>& subscriber, const std::any& value, std::uint64_t version);

  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Entry>> entries_;
  std::uint64_t nextListenerId_ = 0;  // under mutex_
};

}  // namespace messaging
}  // namespace solvane
