#pragma once
// Process-wide SNMP poller: reads a set of OIDs from each registered host at a fixed period (SNMPv2c GET) on a
// thread of its own and hands every answer to the host's callback as a map from OID text (leading ".") to value
// text. A host that does not answer is reported as timed out (log and getHostStatus) without holding up the others.
//
//   if (!SNMPManager::instance_) SNMPManager::instance_ = new SNMPManager();
//   auto* snmp = SNMPManager::instance_;
//   snmp->addHost("10.0.0.5", snmp->getReadCommunity(), [](SNMPDataMapPtr m) { ... }, oids, false);
//   if (!snmp->isRunning()) snmp->start();
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/logging_manager/logging_manager.h"

namespace solvane {

class SettingsManager;

using SNMPDataMap = std::map<std::string, std::string>;
using SNMPDataMapPtr = std::shared_ptr<SNMPDataMap>;
using SNMPCallback = std::function<void(SNMPDataMapPtr)>;

class SNMPManager : public LoggedComponent {
 public:
  // Settings key of the read community ("SNMP.ReadCommunity", below the settings' current node).
  static const char* const READ_COMMUNITY_SETTING;
  // The documented default read community.
  static const char* const DEFAULT_READ_COMMUNITY;

  enum class HostStatus {
    Unknown,   // not registered
    Pending,   // registered, no answer yet
    Ok,        // the last request was answered
    Timeout,   // the last request got no answer in time
    Error      // the last request failed (bad host text, error answer, send failure)
  };

  // The process-wide instance; callers create it when it is null. Owned by whoever created it.
  static SNMPManager* instance_;

  SNMPManager();
  ~SNMPManager() override;
  SNMPManager(const SNMPManager&) = delete;
  SNMPManager& operator=(const SNMPManager&) = delete;

  // Names the application for the SNMP library (once per process; later names are ignored). Always true.
  bool init(const std::string& name);

  // Polls `oids` (with or without leading ".") of `host` with `community`; an empty community means the read
  // community of this manager. `host` is an IPv4 address, an IPv6 address (bare or in brackets) or a host name,
  // optionally followed by ":port" (IPv6 in brackets); without a port the default port is used. Adding a host that
  // is already registered replaces its community, callback and OIDs. The callback runs on the poll thread.
  // The last argument is reserved and has no effect. False for an empty host, no OIDs or an OID that is not numeric.
  bool addHost(const std::string& host, const std::string& community, SNMPCallback callback,
               const std::vector<std::string>& oids, bool reserved = false);

  // Ends polling of the host. When it returns, the host's callback is not running (unless deleteHost was called from
  // that callback) and will not be called again. The last argument is reserved and has no effect.
  bool deleteHost(const std::string& host, bool reserved = false);

  // Starts the poll thread; true when it runs (also when it already ran).
  bool start();
  // Stops the poll thread and forgets every host. Harmless when nothing runs or was set up; may be called often.
  void shutdown();
  bool isRunning() const { return running_.load(); }

  HostStatus getHostStatus(const std::string& host) const;
  std::vector<std::string> getHosts() const;

  // Read community used for hosts added with an empty community. Defaults to DEFAULT_READ_COMMUNITY; the
  // application sets it from its settings (READ_COMMUNITY_SETTING).
  void setReadCommunity(const std::string& community);
  std::string getReadCommunity() const;
  // Takes the read community from the settings (READ_COMMUNITY_SETTING); the default when it is missing or empty.
  // True when the settings hold the key.
  bool readSettings(const SettingsManager& settings);

  // Poll period per host (default 1000 ms), time-out per request (default 1000 ms) and retries (default 1).
  void setPollInterval(std::chrono::milliseconds interval);
  void setRequestTimeout(std::chrono::milliseconds timeout, int retries);
  // Port for hosts given without one (default 161).
  void setDefaultPort(unsigned short port);

  struct Host;  // internal

 private:
  void run();
  void wake();

  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::map<std::string, std::shared_ptr<Host>> hosts_;
  std::string readCommunity_;
  std::string appName_;
  std::chrono::milliseconds interval_{1000};
  std::chrono::milliseconds timeout_{1000};
  int retries_ = 1;
  unsigned short defaultPort_ = 161;
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::thread::id threadId_;
  int wakeFd_ = -1;
  std::uint64_t generation_ = 0;
};

}  // namespace solvane

// The reply type as the callers name it.
using SNMPDataMapPtr = solvane::SNMPDataMapPtr;
