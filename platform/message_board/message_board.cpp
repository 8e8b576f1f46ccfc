/*
 * Keeps one entry per key holding the last kept value or getter, the subscriber and the listeners.
 * Each operation looks up its entry under the board mutex, copies what it needs and releases that
 * mutex before any callback or getter runs. Values then pass through deliver, where the entry's
 * own recursive mutex, the receiver's active flag and its last version decide whether the callback
 * is called. Removing a receiver takes the same delivery mutex, so it waits for a running
 * callback. The board mutex must not be held while taking a delivery mutex, because a running
 * callback may need the board to finish.
 */
#include "platform/message_board/message_board.h"

#include <boost/core/demangle.hpp>

namespace solvane {
namespace messaging {

struct MessageBoard::Subscriber {
  const std::type_info* type;
  Callback callback;
  // Guarded by the entry's delivery mutex.
  bool active = true;
  // Starts at 0, below the first version an entry hands out (1), so a new receiver accepts any
  // kept value.
  std::uint64_t delivered = 0;  // version of the last value handed over
};

struct MessageBoard::Entry {
  // Guarded by the board mutex.
  std::any value;  // kept value (when hasValue)
  bool hasValue = false;
  Getter getter;
  // Version of the kept value or getter; 0 while nothing was kept. It lags behind version after a
  // notify: publish then notify gives keptVersion 1, version 2.
  std::uint64_t keptVersion = 0;
  // Raised under the board mutex by each publish, notify and offer, which fixes the order of
  // values even when their deliveries race.
  std::uint64_t version = 0;
  std::shared_ptr<Subscriber> subscriber;
  std::map<std::uint64_t, std::shared_ptr<Subscriber>> listeners;
  // Serialises deliveries under this key; recursive so a callback may publish under its own key.
  std::recursive_mutex deliveryMutex;
};

const std::shared_ptr<MessageBoard> MessageBoard::instance_ = std::make_shared<MessageBoard>();

MessageBoard::MessageBoard() : LoggedComponent("MessageBoard") {}

// Call with mutex_ held. Creates the entry on first use; entries are not erased afterwards, so
// versions under a key keep rising.
std::shared_ptr<MessageBoard::Entry> MessageBoard::entryLocked(const std::string& key) {
  auto& e = entries_[key];
  if (!e) e = std::make_shared<Entry>();
  return e;
}

void MessageBoard::deliver(const std::string& key, const std::shared_ptr<Entry>& entry,
                           const std::shared_ptr<Subscriber>& subscriber, const std::any& value,
                           std::uint64_t version) {
  std::lock_guard<std::recursive_mutex> lock(entry->deliveryMutex);
  // Drops a value overtaken by a newer one: if version 6 got here first, a late version 5 is
  // discarded. The active check catches receivers withdrawn after a publisher had copied its list.
  if (!subscriber->active || version <= subscriber->delivered) return;
  // The callbacks built in subscribe and listen dereference the any_cast result unchecked and rely
  // on this exact match. A mismatch leaves delivered as it was.
  if (value.type() != *subscriber->type) {
    logger_.error() << "Value under key '" << key << "' is of type " << boost::core::demangle(value.type().name())
                    << ", its subscriber takes " << boost::core::demangle(subscriber->type->name())
                    << "; not delivered";
    return;
  }
  // Set before the call, since the callback may publish under this key and re-enter with a higher
  // version; setting it afterwards would move delivered back from, say, 2 to 1.
  subscriber->delivered = version;
  subscriber->callback(value);
}

std::vector<std::shared_ptr<MessageBoard::Subscriber>> MessageBoard::receiversLocked(const Entry& entry) {
  std::vector<std::shared_ptr<Subscriber>> out;
  out.reserve(entry.listeners.size());
  // The map is ordered by id, so listeners are served in the order they were added.
  for (const auto& [id, l] : entry.listeners) out.push_back(l);
  return out;
}

void MessageBoard::publishAny(const std::string& key, std::any value, bool keep) {
  std::shared_ptr<Entry> entry;
  std::shared_ptr<Subscriber> subscriber;
  std::vector<std::shared_ptr<Subscriber>> listeners;
  std::uint64_t version;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    entry = entryLocked(key);
    version = ++entry->version;
    // A notify skips this block: it uses up a version but leaves an earlier kept value or getter
    // in place for late subscribers.
    if (keep) {
      entry->value = value;
      entry->hasValue = true;
      entry->getter = nullptr;
      entry->keptVersion = version;
    }
    // The receivers are copied in the same locked step that sets the kept value, so a concurrent
    // subscriber either is in this copy or finds the value kept.
    subscriber = entry->subscriber;
    listeners = receiversLocked(*entry);
  }
  if (subscriber) deliver(key, entry, subscriber, value, version);
  for (const auto& l : listeners) deliver(key, entry, l, value, version);
}

void MessageBoard::offerAny(const std::string& key, Getter getter) {
  std::shared_ptr<Entry> entry;
  std::shared_ptr<Subscriber> subscriber;
  std::vector<std::shared_ptr<Subscriber>> listeners;
  std::uint64_t version;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    entry = entryLocked(key);
    version = ++entry->version;
    entry->getter = getter;
    entry->value.reset();
    entry->hasValue = false;
    entry->keptVersion = version;
    subscriber = entry->subscriber;
    listeners = receiversLocked(*entry);
  }
  // Called once per offer, even with no receiver, and outside the board mutex so that the getter
  // may use the board. All receivers share this one result.
  std::any value = getter();
  if (subscriber) deliver(key, entry, subscriber, value, version);
  for (const auto& l : listeners) deliver(key, entry, l, value, version);
}

MessageBoard::Kept MessageBoard::keptLocked(const Entry& entry) {
  Kept kept;
  if (entry.hasValue) {
    kept.value = entry.value;
    kept.version = entry.keptVersion;
  } else if (entry.getter) {
    kept.getter = entry.getter;
    kept.version = entry.keptVersion;
  }
  return kept;
}

void MessageBoard::handOver(const std::string& key, const std::shared_ptr<Entry>& entry,
                            const std::shared_ptr<Subscriber>& receiver, Kept kept) {
  // The getter runs here, not in keptLocked, to keep it outside the board mutex. A newer publish
  // may reach the receiver meanwhile; deliver then drops this older version.
  if (kept.getter) kept.value = kept.getter();
  if (kept.version != 0) deliver(key, entry, receiver, kept.value, kept.version);
}

void MessageBoard::retire(const std::shared_ptr<Entry>& entry, const std::shared_ptr<Subscriber>& receiver) {
  // Waits for a delivery running on another thread; none starts afterwards.
  std::lock_guard<std::recursive_mutex> lock(entry->deliveryMutex);
  // From inside the receiver's own callback the recursive mutex is granted at once, and that
  // callback still runs to its end.
  receiver->active = false;
}

std::shared_ptr<MessageBoard::Subscriber> MessageBoard::makeReceiver(const std::type_info& type, Callback callback) {
  auto receiver = std::make_shared<Subscriber>();
  // Storing the address is enough: type_info objects from typeid live until the program ends.
  receiver->type = &type;
  receiver->callback = std::move(callback);
  return receiver;
}

void MessageBoard::subscribeAny(const std::string& key, const std::type_info& type, Callback callback) {
  auto subscriber = makeReceiver(type, std::move(callback));
  std::shared_ptr<Entry> entry;
  std::shared_ptr<Subscriber> previous;
  Kept kept;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    entry = entryLocked(key);
    // From here publishers see the new subscriber, while a delivery already under way may still
    // reach the previous one until retire returns.
    previous = std::move(entry->subscriber);
    entry->subscriber = subscriber;
    kept = keptLocked(*entry);
  }
  if (previous) retire(entry, previous);
  handOver(key, entry, subscriber, std::move(kept));
}

std::uint64_t MessageBoard::listenAny(const std::string& key, const std::type_info& type, Callback callback) {
  auto listener = makeReceiver(type, std::move(callback));
  std::shared_ptr<Entry> entry;
  Kept kept;
  std::uint64_t id = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    entry = entryLocked(key);
    // Incremented first, so ids start at 1; the counter is shared by all keys, so no two listeners
    // of a board have the same id.
    id = ++nextListenerId_;
    entry->listeners.emplace(id, listener);
    kept = keptLocked(*entry);
  }
  handOver(key, entry, listener, std::move(kept));
  return id;
}

bool MessageBoard::unlisten(const std::string& key, std::uint64_t id) {
  std::shared_ptr<Entry> entry;
  std::shared_ptr<Subscriber> listener;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return false;
    entry = it->second;
    auto found = entry->listeners.find(id);
    if (found == entry->listeners.end()) return false;
    // Taken out before the erase so the receiver is still there to retire once the board mutex is
    // released.
    listener = std::move(found->second);
    entry->listeners.erase(found);
  }
  retire(entry, listener);
  return true;
}

std::size_t MessageBoard::listenerCount(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(key);
  return it == entries_.end() ? 0 : it->second->listeners.size();
}

bool MessageBoard::unsubscribe(const std::string& key) {
  std::shared_ptr<Entry> entry;
  std::shared_ptr<Subscriber> previous;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return false;
    entry = it->second;
    // The move leaves the entry's pointer null, so hasSubscriber turns false before retire has
    // finished waiting.
    previous = std::move(entry->subscriber);
  }
  if (!previous) return false;
  retire(entry, previous);
  return true;
}

std::any MessageBoard::getAny(const std::string& key) {
  Getter getter;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(key);
    // An unknown key gives an empty any and, unlike entryLocked, creates no entry.
    if (it == entries_.end()) return {};
    if (it->second->hasValue) return it->second->value;
    getter = it->second->getter;
  }
  return getter ? getter() : std::any();
}

bool MessageBoard::hasSubscriber(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(key);
  return it != entries_.end() && it->second->subscriber != nullptr;
}

}  // namespace messaging
}  // namespace solvane
