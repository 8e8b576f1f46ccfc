/*
 * Polls SNMP agents from one background thread, with one net-snmp session per registered host.
 * Callers change the host table under mutex_ and signal an eventfd. The poll thread copies the
 * table, opens and closes sessions to match it, sends a GET to each host that is due, and sleeps
 * in select until an answer, a time-out or a signal. The library callback just records the outcome
 * in the session; the loop then updates the host's status and runs the user's callback with mutex_
 * released. start() must have created the eventfd before signals have any effect.
 */
#include "platform/snmp/snmp_manager.h"

#include "platform/settings_manager/settings_manager.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/library/large_fd_set.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace solvane {

const char* const SNMPManager::READ_COMMUNITY_SETTING = "SNMP.ReadCommunity";
const char* const SNMPManager::DEFAULT_READ_COMMUNITY = "tovelink";

SNMPManager* SNMPManager::instance_ = nullptr;

namespace {

using Clock = std::chrono::steady_clock;

// Numeric OID text ("1.3.6" or ".1.3.6") to sub-identifiers; false when it is not numeric.
bool parseOid(const std::string& text, std::vector<oid>& out) {
  // Clears first and fills as it goes, so `out` may hold a partial list when the result is false.
  out.clear();
  std::size_t i = (!text.empty() && text[0] == '.') ? 1 : 0;
  if (i >= text.size()) return false;
  // The bound includes size() so that a trailing dot is seen: for "1.3." the last round starts at
  // 4, finds an empty part and fails, while "1.3" leaves the loop with i = 4 past size 3.
  while (i <= text.size()) {
    std::size_t end = text.find('.', i);
    if (end == std::string::npos) end = text.size();
    // Ten digits are enough for the largest sub-identifier, 4294967295, and keep v far from
    // overflowing before the range test below.
    if (end == i || end - i > 10) return false;
    unsigned long long v = 0;
    for (std::size_t k = i; k < end; ++k) {
      if (text[k] < '0' || text[k] > '9') return false;
      v = v * 10 + static_cast<unsigned>(text[k] - '0');
    }
    if (v > 0xFFFFFFFFull) return false;
    out.push_back(static_cast<oid>(v));
    i = end + 1;
  }
  return out.size() >= 2 && out.size() <= MAX_OID_LEN;
}

std::string oidText(const oid* name, std::size_t length) {
  std::string text;
  for (std::size_t i = 0; i < length; ++i) text += "." + std::to_string(name[i]);
  return text;
}

// Value of one answered variable as text; false for the "no such object/instance" exceptions and NULL.
bool valueText(const netsnmp_variable_list* v, std::string& out) {
  switch (v->type) {
    case ASN_INTEGER:
      out = std::to_string(*v->val.integer);
      return true;
    case ASN_OCTET_STR:
      // Copied by length, so zero bytes inside the string are kept; the text may be binary.
      out.assign(reinterpret_cast<const char*>(v->val.string), v->val_len);
      return true;
    case ASN_COUNTER:
    case ASN_GAUGE:
    case ASN_TIMETICKS:
    case ASN_UINTEGER:
      // The library holds these unsigned 32-bit types in a signed long. Masking drops any sign
      // extension: a stored -1 comes out as 4294967295.
      out = std::to_string(static_cast<unsigned long>(*v->val.integer) & 0xFFFFFFFFul);
      return true;
    case ASN_COUNTER64:
      // The value arrives as two 32-bit halves, and the cast widens the upper one before the
      // shift: high 1 and low 5 give 4294967301.
      out = std::to_string((static_cast<unsigned long long>(v->val.counter64->high) << 32) |
                           v->val.counter64->low);
      return true;
#ifdef NETSNMP_WITH_OPAQUE_SPECIAL_TYPES
    case ASN_OPAQUE_FLOAT:
      out = std::to_string(*v->val.floatVal);
      return true;
    case ASN_OPAQUE_DOUBLE:
      out = std::to_string(*v->val.doubleVal);
      return true;
#endif
    case ASN_IPADDRESS:
      if (v->val_len != 4) return false;
      out = std::to_string(v->val.string[0]) + "." + std::to_string(v->val.string[1]) + "." +
            std::to_string(v->val.string[2]) + "." + std::to_string(v->val.string[3]);
      return true;
    case ASN_OBJECT_ID:
      // val_len counts bytes here, not sub-identifiers: with an 8-byte oid, 80 bytes are 10 of
      // them.
      out = oidText(v->val.objid, v->val_len / sizeof(oid));
      return true;
    default:
      return false;
  }
}

// Host text to a net-snmp peer name ("udp:a.b.c.d:port", "udp6:[v6]:port"); empty when malformed.
std::string peerName(const std::string& host, unsigned short defaultPort) {
  std::string address = host;
  std::string port;
  bool v6 = false;
  if (!host.empty() && host[0] == '[') {
    std::size_t close = host.find(']');
    // Refuses a missing closing bracket and the empty "[]".
    if (close == std::string::npos || close == 1) return {};
    address = host.substr(1, close - 1);
    v6 = true;
    std::string rest = host.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return {};
      port = rest.substr(1);
    }
  } else if (std::count(host.begin(), host.end(), ':') > 1) {
    // More than one colon without brackets is read as a bare IPv6 address, so such text cannot
    // carry a port: in "fe80::1:161" the 161 belongs to the address.
    v6 = true;
  } else if (std::size_t colon = host.find(':'); colon != std::string::npos) {
    address = host.substr(0, colon);
    port = host.substr(colon + 1);
  }
  if (address.empty()) return {};
  for (char c : address) {
    // The address becomes part of a net-snmp peer name, where extra characters could change its
    // meaning; '%' is allowed for an IPv6 zone such as "fe80::1%eth0".
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' || (v6 && (c == ':' || c == '%'))))
      return {};
  }
  unsigned long p = defaultPort;
  if (!port.empty() || host.back() == ':') {
    // At most five digits reach stoul, so it cannot throw for range; 99999 passes here and is
    // refused by the 65535 limit.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return {};
    p = std::stoul(port);
    if (p == 0 || p > 65535) return {};
  }
  return v6 ? "udp6:[" + address + "]:" + std::to_string(p) : "udp:" + address + ":" + std::to_string(p);
}

// Routes the SNMP library's own messages into our log.
int libraryLog(int, int, void* serverarg, void*) {
  auto* msg = static_cast<snmp_log_message*>(serverarg);
  if (!msg || !msg->msg) return 0;
  std::string text(msg->msg);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.empty()) return 0;
  static Logger log("SNMPManager.netsnmp");
  // Syslog priorities grow less severe as the number rises, so this picks LOG_ERR and worse.
  if (msg->priority <= LOG_ERR)
    log.warn() << text;
  else
    log.debug() << text;
  return 0;
}

std::once_flag libraryOnce;

void initLibrary(const std::string& name) {
  // The library's options are global to the process, so the first manager to start decides the
  // application name for later ones too.
  std::call_once(libraryOnce, [&] {
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_NO_TOKEN_WARNINGS, 1);
    netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIB_WARNINGS, 0);
    snmp_register_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, libraryLog, nullptr);
    netsnmp_register_loghandler(NETSNMP_LOGHANDLER_CALLBACK, LOG_DEBUG);
    // Only the session layer is used: no MIB files, no configuration or persistent files.
    netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_APPTYPE, name.empty() ? "solvane" : name.c_str());
    // Never opened; it is initialised after the options above so that they are in place before the
    // library handles a session.
    netsnmp_session probe;
    snmp_sess_init(&probe);
  });
}

const char* statusName(SNMPManager::HostStatus s) {
  switch (s) {
    case SNMPManager::HostStatus::Ok: return "ok";
    case SNMPManager::HostStatus::Timeout: return "timed out";
    case SNMPManager::HostStatus::Error: return "error";
    case SNMPManager::HostStatus::Pending: return "pending";
    default: return "unknown";
  }
}

}  // namespace

// One registration. addHost fills it before publishing it in hosts_, and after that just status
// and dispatching change, both under mutex_; the poll thread may therefore read the other fields
// without the lock.
struct SNMPManager::Host {
  std::string name;
  std::string community;
  SNMPCallback callback;
  std::vector<std::vector<oid>> oids;
  // Different for each addHost call, so re-adding the same host text gets a new session instead of
  // inheriting the old one.
  std::uint64_t generation = 0;
  HostStatus status = HostStatus::Pending;
  // True from the check that the host is still registered until its callback has returned;
  // deleteHost waits for it to clear.
  bool dispatching = false;
};

namespace {

// A host as the poll thread sees it: its open session and schedule.
struct Session {
  // Keeps the registration alive while the session exists, even after deleteHost has erased it
  // from the table.
  std::shared_ptr<SNMPManager::Host> host;
  // Null when the session could not be opened; such an entry stays in the map as a marker until
  // its retry time.
  void* handle = nullptr;
  // Limits each host to one request in flight: no new GET is sent while this is set.
  bool outstanding = false;
  Clock::time_point due{};
  // Filled by the library callback.
  bool answered = false;
  bool timedOut = false;
  bool failed = false;
  std::string failure;
  SNMPDataMapPtr result;
};

// Runs on the poll thread, inside snmp_sess_read2 or snmp_sess_timeout. It takes no lock and calls
// no user code; run() picks up the flags afterwards. Returning 1 tells the library that the
// request is finished with.
int onResponse(int operation, netsnmp_session*, int, netsnmp_pdu* pdu, void* magic) {
  auto* s = static_cast<Session*>(magic);
  // A retry of the same request, or a stream transport connecting: the request is still outstanding.
  if (operation == NETSNMP_CALLBACK_OP_RESEND || operation == NETSNMP_CALLBACK_OP_CONNECT) return 1;
  s->outstanding = false;
  if (operation == NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE && pdu) {
    // An error status fails the whole answer. A single missing OID in SNMPv2c comes back as an
    // exception value instead and is merely left out of the map below.
    if (pdu->errstat != SNMP_ERR_NOERROR) {
      s->failed = true;
      s->failure = std::string("error answer: ") + snmp_errstring(static_cast<int>(pdu->errstat));
      return 1;
    }
    auto map = std::make_shared<SNMPDataMap>();
    for (netsnmp_variable_list* v = pdu->variables; v; v = v->next_variable) {
      std::string value;
      // Keys are rebuilt from the answer and so begin with a dot, whichever way the OID was
      // written in addHost. The map can end up empty and still count as an answer.
      if (valueText(v, value)) (*map)[oidText(v->name, v->name_length)] = value;
    }
    s->answered = true;
    s->result = std::move(map);
  } else if (operation == NETSNMP_CALLBACK_OP_TIMED_OUT) {
    s->timedOut = true;
  } else {
    s->failed = true;
    s->failure = "request failed";
  }
  return 1;
}

}  // namespace

SNMPManager::SNMPManager() : LoggedComponent("SNMPManager"), readCommunity_(DEFAULT_READ_COMMUNITY) {}

SNMPManager::~SNMPManager() {
  shutdown();
  if (thread_.joinable()) {
    if (std::this_thread::get_id() == threadId_)
      thread_.detach();
    else
      thread_.join();
  }
  // Called from another thread, shutdown() has joined the poll thread by now, so nothing waits on
  // the descriptor any more.
  if (wakeFd_ >= 0) ::close(wakeFd_);
  // Leaves the pointer alone when another manager is the process-wide one.
  if (instance_ == this) instance_ = nullptr;
}

// Just remembers the name, and the first call wins; the library itself is set up in start().
bool SNMPManager::init(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (appName_.empty()) appName_ = name.empty() ? "solvane" : name;
  return true;
}

// Checks everything before touching the table, so a refused call leaves an existing registration
// of the same host as it was.
bool SNMPManager::addHost(const std::string& host, const std::string& community, SNMPCallback callback,
                          const std::vector<std::string>& oids, bool) {
  if (host.empty() || oids.empty()) {
    logger_.warn() << "SNMP host not added: " << (host.empty() ? "empty host" : "no OIDs for " + host);
    return false;
  }
  // The port is a placeholder for the syntax check; run() builds the real peer name with the
  // default port in force when it opens the session.
  if (peerName(host, 161).empty()) {
    logger_.warn() << "SNMP host not added: not a host address: " << host;
    return false;
  }
  auto entry = std::make_shared<Host>();
  for (const auto& text : oids) {
    std::vector<oid> parsed;
    if (!parseOid(text, parsed)) {
      logger_.warn() << "SNMP host " << host << " not added: not a numeric OID: " << text;
      return false;
    }
    entry->oids.push_back(std::move(parsed));
  }
  entry->name = host;
  entry->callback = std::move(callback);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The community is copied now, so a later setReadCommunity does not reach hosts already added.
    entry->community = community.empty() ? readCommunity_ : community;
    entry->generation = ++generation_;
    // A replaced registration lives on until the poll thread drops its session. Unlike deleteHost,
    // this does not wait for a callback of the old one that is running.
    hosts_[host] = entry;
  }
  logger_.debug() << "SNMP polling " << host << " (" << oids.size() << " OIDs)";
  // Without the signal the new host would wait until the current select ends, up to a full poll
  // interval.
  wake();
  return true;
}

bool SNMPManager::deleteHost(const std::string& host, bool) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto it = hosts_.find(host);
  if (it == hosts_.end()) return false;
  // The table may hold the last other reference, and the wait below still reads the entry.
  std::shared_ptr<Host> entry = it->second;
  hosts_.erase(it);
  // On the poll thread the wait would be for the caller's own callback and never end. Elsewhere
  // the wait releases mutex_, which the poll thread needs to clear dispatching.
  if (std::this_thread::get_id() != threadId_) idle_.wait(lock, [&] { return !entry->dispatching; });
  lock.unlock();
  logger_.debug() << "SNMP polling of " << host << " ended";
  wake();
  return true;
}

bool SNMPManager::start() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (running_) return true;
  if (thread_.joinable()) {
    // A poll thread that was told to stop from its own callback: let it finish.
    lock.unlock();
    if (std::this_thread::get_id() == threadId_) {
      thread_.detach();
    } else {
      // Joined with mutex_ released, because run() takes it while finishing its pass; holding it
      // here would deadlock.
      thread_.join();
    }
    lock.lock();
    // The mutex was free in between, so another call may have started the thread.
    if (running_) return true;
  }
  if (wakeFd_ < 0) {
    // Kept across stop and restart. Non-blocking, so neither wake() nor the poll thread's read can
    // stall on it.
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) {
      logger_.error() << "SNMP poller not started: eventfd: " << std::strerror(errno);
      return false;
    }
  }
  if (appName_.empty()) appName_ = "solvane";
  initLibrary(appName_);
  // Both flags must be set before the thread exists: run() leaves at once when stop_ is true, and
  // clears running_ when it ends.
  stop_ = false;
  running_ = true;
  thread_ = std::thread(&SNMPManager::run, this);
  // Written while mutex_ is held. run() takes that mutex before its first callback, so a callback
  // that calls deleteHost or shutdown sees the right id.
  threadId_ = thread_.get_id();
  logger_.info() << "SNMP poller started";
  return true;
}

void SNMPManager::shutdown() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Emptying the table also keeps answers already received from reaching their callbacks.
  hosts_.clear();
  bool wasRunning = running_.exchange(false);
  stop_ = true;
  lock.unlock();
  wake();
  // From a callback this just signals: the loop ends after the callback returns, and the thread
  // stays joinable for a later start(). The mutex is released by now because run() may need it to
  // finish.
  if (thread_.joinable() && std::this_thread::get_id() != threadId_) thread_.join();
  if (wasRunning) logger_.info() << "SNMP poller stopped";
}

SNMPManager::HostStatus SNMPManager::getHostStatus(const std::string& host) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = hosts_.find(host);
  return it == hosts_.end() ? HostStatus::Unknown : it->second->status;
}

std::vector<std::string> SNMPManager::getHosts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> names;
  for (const auto& [name, entry] : hosts_) names.push_back(name);
  return names;
}

void SNMPManager::setReadCommunity(const std::string& community) {
  std::lock_guard<std::mutex> lock(mutex_);
  readCommunity_ = community.empty() ? DEFAULT_READ_COMMUNITY : community;
}

std::string SNMPManager::getReadCommunity() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return readCommunity_;
}

bool SNMPManager::readSettings(const SettingsManager& settings) {
  const bool present = settings.exists(READ_COMMUNITY_SETTING);
  // A missing key is passed on as an empty string, which setReadCommunity turns into the default.
  setReadCommunity(present ? settings.get(READ_COMMUNITY_SETTING, DEFAULT_READ_COMMUNITY) : std::string());
  return present;
}

void SNMPManager::setPollInterval(std::chrono::milliseconds interval) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The floor of 10 ms keeps a zero or negative interval from making the poll loop spin.
  interval_ = std::max(interval, std::chrono::milliseconds(10));
}

// Both values are handed to a session when it is opened, so sessions already open keep the old
// ones.
void SNMPManager::setRequestTimeout(std::chrono::milliseconds timeout, int retries) {
  std::lock_guard<std::mutex> lock(mutex_);
  timeout_ = std::max(timeout, std::chrono::milliseconds(10));
  retries_ = std::max(retries, 0);
}

void SNMPManager::setDefaultPort(unsigned short port) {
  std::lock_guard<std::mutex> lock(mutex_);
  defaultPort_ = port ? port : 161;
}

void SNMPManager::wake() {
  if (wakeFd_ < 0) return;
  std::uint64_t one = 1;
  // An eventfd adds up its writes, so several signals before the next read cost one extra pass. A
  // write refused because the counter is full loses nothing: a signal is already pending.
  ssize_t n = ::write(wakeFd_, &one, sizeof one);
  (void)n;
}

void SNMPManager::run() {
  // Sessions by host generation; owned by this thread only.
  std::map<std::uint64_t, std::unique_ptr<Session>> sessions;
  auto closeSession = [](Session& s) {
    if (s.handle) snmp_sess_close(s.handle);
    s.handle = nullptr;
  };
  auto setStatus = [this](Host& host, HostStatus status, const std::string& detail) {
    HostStatus old;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      old = host.status;
      host.status = status;
    }
    // Only changes are logged, so a host that stays silent gives one warning, not one per period.
    // A first answer after Pending is not logged either.
    if (old == status) return;
    if (status == HostStatus::Timeout)
      logger_.warn() << "SNMP request to " << host.name << " timed out";
    else if (status == HostStatus::Error)
      logger_.warn() << "SNMP request to " << host.name << " failed: " << detail;
    else if (status == HostStatus::Ok && old != HostStatus::Pending)
      logger_.info() << "SNMP host " << host.name << " answers again (was " << statusName(old) << ")";
  };

  // A set that grows past FD_SETSIZE: the viewer raises its descriptor limit, so a session's socket can be
  // numbered 1024 or more, which a plain fd_set would overrun.
  netsnmp_large_fd_set fds;
  netsnmp_large_fd_set_init(&fds, FD_SETSIZE);
  struct FdSetCleanup {
    netsnmp_large_fd_set* set;
    ~FdSetCleanup() { netsnmp_large_fd_set_cleanup(set); }
  } fdsCleanup{&fds};
  try {
    while (!stop_) {
      std::vector<std::shared_ptr<Host>> current;
      std::chrono::milliseconds interval, timeout;
      int retries;
      unsigned short port;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Copies the pointers so that sending, waiting and callbacks can go on without mutex_.
        for (const auto& [name, entry] : hosts_) current.push_back(entry);
        interval = interval_;
        timeout = timeout_;
        retries = retries_;
        port = defaultPort_;
      }
      // Drop sessions of hosts that were deleted or replaced; open sessions for new hosts.
      for (auto it = sessions.begin(); it != sessions.end();) {
        bool alive = std::any_of(current.begin(), current.end(),
                                 [&](const auto& h) { return h->generation == it->first; });
        // A host whose session could not be opened is tried again later.
        bool retry = !it->second->handle && Clock::now() >= it->second->due;
        // Erasing a session that failed to open lets the loop below create it afresh in this same
        // pass.
        if (!alive || retry) {
          closeSession(*it->second);
          it = sessions.erase(it);
        } else {
          ++it;
        }
      }
      const auto now = Clock::now();
      for (const auto& host : current) {
        if (sessions.count(host->generation)) continue;
        auto s = std::make_unique<Session>();
        s->host = host;
        // Due at once, so a new host gets its first request in this pass.
        s->due = now;
        std::string peer = peerName(host->name, port);
        if (peer.empty()) {
          setStatus(*host, HostStatus::Error, "not a host address: " + host->name);
        } else {
          netsnmp_session init;
          snmp_sess_init(&init);
          init.version = SNMP_VERSION_2c;
          // `peer` is local to this pass; that is enough because snmp_sess_open copies the
          // session's name and community.
          init.peername = const_cast<char*>(peer.c_str());
          init.community = reinterpret_cast<u_char*>(const_cast<char*>(host->community.data()));
          init.community_len = host->community.size();
          // net-snmp counts in microseconds: 1000 ms becomes 1000000.
          init.timeout = static_cast<long>(timeout.count()) * 1000;
          init.retries = retries;
          s->handle = snmp_sess_open(&init);
          if (!s->handle) {
            int liberr = 0, syserr = 0;
            char* err = nullptr;
            snmp_error(&init, &liberr, &syserr, &err);
            setStatus(*host, HostStatus::Error, std::string("cannot open session: ") + (err ? err : "?"));
            // snmp_error allocates the text and leaves it to the caller to free.
            SNMP_FREE(err);
            // Opening may resolve a host name, which holds up the other hosts; try again only now and then.
            s->due = now + std::max(interval, std::chrono::milliseconds(30000));
          }
        }
        sessions.emplace(host->generation, std::move(s));
      }

      // Send the requests that are due.
      for (auto& [gen, s] : sessions) {
        if (!s->handle || s->outstanding || Clock::now() < s->due) continue;
        netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
        for (const auto& o : s->host->oids) snmp_add_null_var(pdu, o.data(), o.size());
        // The session's address goes along as the callback's `magic`; it stays valid while the map
        // changes because the map holds a unique_ptr. A result of 0 means the library did not take
        // the PDU, so it is freed here; otherwise the library owns it.
        if (snmp_sess_async_send(s->handle, pdu, onResponse, s.get()) == 0) {
          snmp_free_pdu(pdu);
          setStatus(*s->host, HostStatus::Error, "send failed");
          s->due = Clock::now() + interval;
        } else {
          s->outstanding = true;
        }
      }

      // Wait for answers, time-outs, the next due request or a wake-up.
      NETSNMP_LARGE_FD_ZERO(&fds);
      int nfds = wakeFd_ + 1;
      NETSNMP_LARGE_FD_SET(wakeFd_, &fds);
      // The interval is the upper limit; the loop below shortens it to the nearest event. With
      // 1000 ms here, a time-out 400 ms away and another host due in 250 ms, select waits 250 ms.
      auto wait = std::chrono::duration_cast<std::chrono::microseconds>(interval);
      const auto before = Clock::now();
      for (auto& [gen, s] : sessions) {
        if (s->handle && s->outstanding) {
          // block = 1 says that no time limit has been given yet; the library sets it to 0 when it
          // has put one into tv.
          int n = 0, block = 1;
          struct timeval tv {};
          snmp_sess_select_info2(s->handle, &n, &fds, &tv, &block);
          nfds = std::max(nfds, n);
          if (!block) {
            auto t = std::chrono::seconds(tv.tv_sec) + std::chrono::microseconds(tv.tv_usec);
            wait = std::min(wait, std::chrono::duration_cast<std::chrono::microseconds>(t));
          }
        } else {
          // Covers idle sessions and those waiting to be reopened. A time already past counts as
          // zero, since select refuses a negative wait.
          wait = std::min(wait, std::chrono::duration_cast<std::chrono::microseconds>(
                                    std::max(s->due - before, Clock::duration::zero())));
        }
      }
      struct timeval tv;
      // Splits the microseconds: 1250000 becomes 1 s and 250000 us.
      tv.tv_sec = static_cast<time_t>(wait.count() / 1000000);
      tv.tv_usec = static_cast<suseconds_t>(wait.count() % 1000000);
      int ready = netsnmp_large_fd_set_select(nfds, &fds, nullptr, nullptr, &tv);
      // A signal handler interrupting select is no failure; the pass goes on without reading, but
      // still checks time-outs.
      if (ready < 0 && errno != EINTR) {
        logger_.error() << "SNMP poller: select failed: " << std::strerror(errno);
        break;
      }
      if (ready > 0 && NETSNMP_LARGE_FD_ISSET(wakeFd_, &fds)) {
        std::uint64_t count;
        // Reading resets the counter to zero; otherwise the descriptor would stay ready and each
        // select would return at once.
        ssize_t n = ::read(wakeFd_, &count, sizeof count);
        (void)n;
      }
      for (auto& [gen, s] : sessions) {
        if (!s->handle || !s->outstanding) continue;
        if (ready > 0) snmp_sess_read2(s->handle, &fds);
        // The read may have run onResponse and cleared outstanding, hence the second test. The
        // library decides here whether to resend or to report a time-out.
        if (s->outstanding) snmp_sess_timeout(s->handle);
      }

      // Report what came in; callbacks run without our lock, and only for hosts still registered.
      for (auto& [gen, s] : sessions) {
        if (!s->answered && !s->timedOut && !s->failed) continue;
        // The next request is timed from here, not from the last send: sent at 0 ms, reported at
        // 40 ms and with an interval of 1000 ms, it is due at 1040 ms.
        s->due = Clock::now() + interval;
        if (s->timedOut) setStatus(*s->host, HostStatus::Timeout, {});
        if (s->failed) setStatus(*s->host, HostStatus::Error, s->failure);
        SNMPDataMapPtr result = std::move(s->result);
        bool answered = s->answered;
        // Cleared before the callback, so this outcome is not reported again in the next pass.
        s->answered = s->timedOut = s->failed = false;
        s->result.reset();
        if (!answered) continue;
        setStatus(*s->host, HostStatus::Ok, {});
        {
          std::lock_guard<std::mutex> lock(mutex_);
          auto it = hosts_.find(s->host->name);
          // Compares the registration itself, not just the name, so an answer for a replaced host
          // does not reach the new callback. Setting dispatching under the same lock leaves no
          // gap: deleteHost either erases the entry first or sees the flag and waits.
          if (stop_ || it == hosts_.end() || it->second != s->host) continue;
          s->host->dispatching = true;
        }
        try {
          // Caught per host, so an exception from one callback does not end polling for the
          // others.
          if (s->host->callback) s->host->callback(result);
        } catch (const std::exception& e) {
          logger_.error() << "SNMP callback for " << s->host->name << " threw: " << e.what();
        } catch (...) {
          logger_.error() << "SNMP callback for " << s->host->name << " threw";
        }
        {
          std::lock_guard<std::mutex> lock(mutex_);
          s->host->dispatching = false;
        }
        // Several deleteHost calls may be waiting for different hosts, so all are woken to test
        // their own entry.
        idle_.notify_all();
      }
    }
  } catch (const std::exception& e) {
    logger_.error() << "SNMP poller stopped by an error: " << e.what();
  } catch (...) {
    logger_.error() << "SNMP poller stopped by an unknown error";
  }
  // Reached after a normal stop, a failed select or an exception alike; the sessions map is
  // declared outside the try block so that its handles can still be closed here.
  for (auto& [gen, s] : sessions) closeSession(*s);
  // After an unrequested end the host table is still there, so start() can join this thread and
  // resume polling the same hosts.
  running_ = false;
}

}  // namespace solvane
