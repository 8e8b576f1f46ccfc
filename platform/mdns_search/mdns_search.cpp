/*
 * Finds services through Avahi and keeps them in lists that other threads can read. Browse starts
 * a browser on Avahi's poll thread; names that pass the filter get a resolver, and resolved
 * addresses are merged into the IPv4 or IPv6 list. Two locks are involved: the poll lock guards
 * the Avahi objects and the filter, while mutex_ guards the results and the running flag. Where
 * both are needed, the poll lock is taken first. A browse ends by request, timer or failure,
 * through one shared cleanup that leaves the results in place.
 */
#include "platform/mdns_search/mdns_search.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>
#include <net/if.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <memory>

#include "platform/logging_manager/logging_manager.h"

namespace solvane {

namespace {

std::string lower(std::string s) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // bytes above 127 become where char is signed.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  // A non-blank character exists here, so the second search succeeds: " crest " gives first 1,
  // last 5, length 5.
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

}  // namespace

bool MDNSNameMatches(const std::string& filter, const std::string& name) {
  const std::string subject = lower(name);
  bool anyWord = false;
  std::size_t start = 0;
  // Using <= lets an empty filter, or the empty piece after a final comma, take one more pass;
  // substr at exactly size() is valid. For "a,," start goes 0, 2, 3, then 4 ends the loop.
  while (start <= filter.size()) {
    std::size_t end = filter.find(',', start);
    if (end == std::string::npos) end = filter.size();
    const std::string word = lower(trim(filter.substr(start, end - start)));
    if (!word.empty()) {
      anyWord = true;
      if (subject.find(word) != std::string::npos) return true;
    }
    start = end + 1;
  }
  // Reached with no match: true if the filter held only blanks and commas, false if it had real
  // words.
  return !anyWord;
}

bool MDNSSearch::GetRunning() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

std::vector<MDNSAddressV4> MDNSSearch::GetAddressList() const {
  // The copy is made under the lock, so the caller can walk it while the poll thread adds results.
  std::lock_guard<std::mutex> lock(mutex_);
  return v4_;
}

std::vector<MDNSAddressV6> MDNSSearch::GetAddressV6List() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return v6_;
}

void MDNSSearch::ClearAddressList() {
  std::lock_guard<std::mutex> lock(mutex_);
  v4_.clear();
}

void MDNSSearch::ClearAddressV6List() {
  std::lock_guard<std::mutex> lock(mutex_);
  v6_.clear();
}

void MDNSSearch::setRunning(bool running) {
  std::lock_guard<std::mutex> lock(mutex_);
  running_ = running;
}

namespace {
// Address and name form the key; the port does not, so a service that returns on another port
// replaces its old texts. Entries without texts are appended, never merged. The caller holds
// mutex_.
template <typename Entry>
void upsert(std::vector<Entry>& list, const Entry& entry) {
  for (auto& e : list) {
    if (e.address == entry.address && !e.texts.empty() && !entry.texts.empty() && e.texts[0] == entry.texts[0]) {
      e.texts = entry.texts;
      return;
    }
  }
  list.push_back(entry);
}
}  // namespace

void MDNSSearch::addResult(const MDNSAddressV4& entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  upsert(v4_, entry);
}

void MDNSSearch::addResult(const MDNSAddressV6& entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  upsert(v6_, entry);
}

namespace {

// Browsing through the Avahi daemon (over D-Bus). Avahi calls back on its own poll thread with the poll lock held;
// every other entry point takes that lock before it touches Avahi objects.
class AvahiMDNSSearch : public MDNSSearch, public LoggedComponent {
 public:
  AvahiMDNSSearch() : LoggedComponent("MDNSSearch") {}
  // Must run while the members still exist, because Avahi callbacks receive this object as a raw
  // pointer.
  ~AvahiMDNSSearch() override { Destroy(); }

  bool Init() override {
    // A live connection is reused; after a failure the old client is torn down and a new one
    // built.
    if (client_ && !failed_) return true;
    Destroy();
    poll_ = avahi_threaded_poll_new();
    if (!poll_) {
      logger_.error() << "mDNS search: cannot create the event loop";
      return false;
    }
    int error = 0;
    client_ = avahi_client_new(avahi_threaded_poll_get(poll_), static_cast<AvahiClientFlags>(0), &onClient, this,
                               &error);
    if (!client_) {
      logger_.error() << "mDNS search: cannot reach the mDNS service: " << avahi_strerror(error);
      avahi_threaded_poll_free(poll_);
      poll_ = nullptr;
      return false;
    }
    // Cleared before the poll thread starts, so a failure that thread reports later is not
    // overwritten.
    failed_ = false;
    if (avahi_threaded_poll_start(poll_) < 0) {
      logger_.error() << "mDNS search: cannot start the event loop";
      Destroy();
      return false;
    }
    return true;
  }

  // The order matters. The poll lock is released before stopping, since stopping waits for a
  // thread that may need it. The client goes next, once no callback can run, and the poll last
  // because the client uses it. A null poll_ makes repeated calls do nothing.
  void Destroy() override {
    if (!poll_) return;
    avahi_threaded_poll_lock(poll_);
    stopLocked();
    avahi_threaded_poll_unlock(poll_);
    avahi_threaded_poll_stop(poll_);
    if (client_) avahi_client_free(client_);
    client_ = nullptr;
    avahi_threaded_poll_free(poll_);
    poll_ = nullptr;
  }

  bool Browse(const std::string& nameFilter, const std::string& serviceType, const std::string& domain, int seconds,
              const std::string& interfaceName) override {
    AvahiIfIndex interface = AVAHI_IF_UNSPEC;
    if (!interfaceName.empty()) {
      const unsigned index = if_nametoindex(interfaceName.c_str());
      if (index == 0) {
        logger_.warn() << "mDNS search: no network interface named " << interfaceName;
        // A refused request still ends the earlier browse, so false never leaves an old one
        // running.
        StopBrowse();
        return false;
      }
      interface = static_cast<AvahiIfIndex>(index);
    }
    // A connection that the daemon dropped is made again.
    if ((!client_ || failed_) && !Init()) return false;

    // Held until the browser, timer and running flag are all set, so no callback on the poll
    // thread sees a half-started browse.
    avahi_threaded_poll_lock(poll_);
    stopLocked();
    filter_ = nameFilter;
    browser_ = avahi_service_browser_new(client_, interface, AVAHI_PROTO_UNSPEC, serviceType.c_str(),
                                         domain.empty() ? nullptr : domain.c_str(), static_cast<AvahiLookupFlags>(0),
                                         &onBrowse, this);
    if (!browser_) {
      logger_.error() << "mDNS search: cannot browse for " << serviceType << ": "
                      << avahi_strerror(avahi_client_errno(client_));
      avahi_threaded_poll_unlock(poll_);
      return false;
    }
    if (seconds > 0) {
      struct timeval when;
      // Takes milliseconds, so 10 seconds becomes 10000; the last argument adds no random jitter.
      avahi_elapse_time(&when, static_cast<unsigned>(seconds) * 1000u, 0);
      const AvahiPoll* api = avahi_threaded_poll_get(poll_);
      timer_ = api->timeout_new(api, &when, &onTimer, this);
    }
    // Set before unlocking; otherwise a timer or failure could stop the browse first and this
    // would then mark it as running.
    setRunning(true);
    avahi_threaded_poll_unlock(poll_);
    logger_.debug() << "mDNS search: browsing for " << serviceType << (seconds > 0 ? " for " : "")
                    << (seconds > 0 ? std::to_string(seconds) + " s" : std::string());
    return true;
  }

  void StopBrowse() override {
    if (!poll_) {
      setRunning(false);
      return;
    }
    avahi_threaded_poll_lock(poll_);
    stopLocked();
    avahi_threaded_poll_unlock(poll_);
  }

 private:
  // Called with the poll lock held (or from the poll thread).
  void stopLocked() {
    // Pointers are cleared after freeing, so a second call has nothing left to free.
    if (timer_) avahi_threaded_poll_get(poll_)->timeout_free(timer_);
    timer_ = nullptr;
    for (AvahiServiceResolver* r : resolvers_) avahi_service_resolver_free(r);
    resolvers_.clear();
    if (browser_) avahi_service_browser_free(browser_);
    browser_ = nullptr;
    setRunning(false);
  }

  static void onClient(AvahiClient* client, AvahiClientState state, void* self) {
    auto* me = static_cast<AvahiMDNSSearch*>(self);
    if (state == AVAHI_CLIENT_FAILURE) {
      me->logger_.error() << "mDNS search: connection to the mDNS service lost: "
                          << avahi_strerror(avahi_client_errno(client));
      // The client is kept here; the next Init or Browse sees this flag and replaces it.
      me->failed_ = true;
      if (me->poll_) me->stopLocked();
    }
  }

  static void onTimer(AvahiTimeout*, void* self) {
    auto* me = static_cast<AvahiMDNSSearch*>(self);
    me->stopLocked();  // freeing the timer from its own callback is allowed
    me->logger_.debug() << "mDNS search: browse time over";
  }

  static void onBrowse(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                       AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                       AvahiLookupResultFlags, void* self) {
    auto* me = static_cast<AvahiMDNSSearch*>(self);
    if (browser != me->browser_) return;
    switch (event) {
      case AVAHI_BROWSER_NEW: {
        // Filtering comes before resolving, so unwanted names cost no resolver.
        if (!name || !MDNSNameMatches(me->filter_, name)) return;
        // The same service can be announced per interface and protocol, each with its own
        // resolver; addResult merges those that yield the same address.
        AvahiServiceResolver* r =
            avahi_service_resolver_new(me->client_, interface, protocol, name, type, domain, protocol,
                                       static_cast<AvahiLookupFlags>(0), &onResolve, me);
        if (r)
          me->resolvers_.push_back(r);
        else
          me->logger_.warn() << "mDNS search: cannot resolve " << name << ": "
                             << avahi_strerror(avahi_client_errno(me->client_));
        break;
      }
      case AVAHI_BROWSER_FAILURE:
        me->logger_.error() << "mDNS search: browse failed: " << avahi_strerror(avahi_client_errno(me->client_));
        // Ends the browse without setting failed_, so the next Browse can reuse the connection.
        me->stopLocked();
        break;
      // Removals land here too, so a service that disappears stays listed until the list is
      // cleared.
      default:
        break;
    }
  }

  static void onResolve(AvahiServiceResolver*, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                        const char* name, const char* type, const char* domain, const char* hostName,
                        const AvahiAddress* address, uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags,
                        void* self) {
    auto* me = static_cast<AvahiMDNSSearch*>(self);
    if (event != AVAHI_RESOLVER_FOUND || !address || !name) {
      if (event == AVAHI_RESOLVER_FAILURE)
        me->logger_.debug() << "mDNS search: resolving " << (name ? name : "?") << " failed: "
                            << avahi_strerror(avahi_client_errno(me->client_));
      return;
    }
    // Missing fields become empty strings to keep positions fixed: the port stays at index 4 and
    // TXT strings start at 5.
    std::vector<std::string> texts = {name, hostName ? hostName : "", type ? type : "", domain ? domain : "",
                                      std::to_string(port)};
    // The explicit size matters because TXT data may contain zero bytes.
    for (AvahiStringList* t = txt; t; t = avahi_string_list_get_next(t))
      texts.emplace_back(reinterpret_cast<const char*>(avahi_string_list_get_text(t)),
                         avahi_string_list_get_size(t));
    if (address->proto == AVAHI_PROTO_INET) {
      me->addResult(MDNSAddressV4{IPAddressV4::fromNetworkOrder(address->data.ipv4.address), std::move(texts)});
    } else if (address->proto == AVAHI_PROTO_INET6) {
      me->addResult(MDNSAddressV6{IPAddressV6(address->data.ipv6.address), std::move(texts)});
    }
  }

  AvahiThreadedPoll* poll_ = nullptr;
  AvahiClient* client_ = nullptr;
  AvahiServiceBrowser* browser_ = nullptr;
  // Resolvers stay open after their first answer and are freed together when the browse ends, so
  // later updates can refresh an entry.
  std::vector<AvahiServiceResolver*> resolvers_;
  AvahiTimeout* timer_ = nullptr;
  std::string filter_;
  // Atomic because Init and Browse read it without the poll lock while the poll thread may set it.
  std::atomic<bool> failed_{false};
};

}  // namespace

MDNSSearch* MDNSSearch::CreateMDNSSearch() { return new AvahiMDNSSearch(); }

}  // namespace solvane
