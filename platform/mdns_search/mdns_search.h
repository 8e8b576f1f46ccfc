#pragma once
// mDNS/DNS-SD browsing for sensors.
//
//   std::unique_ptr<MDNSSearch> search(MDNSSearch::CreateMDNSSearch());
//   search->Init();
//   search->Browse("crest,fjord", "_http._tcp", "local", 10, "");
//   ... poll GetAddressList() / GetAddressV6List() while GetRunning() ...
//
// Results are collected on a thread of the backing library and read from any thread.
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/ip_address.h"

namespace solvane {

// One resolved service. texts[0] is the advertised (service instance) name, then the host name, the service type,
// the domain, the port, and the TXT record strings ("key=value") as the daemon hands them over.
struct MDNSAddressV4 {
  IPAddressV4 address;
  std::vector<std::string> texts;
};

struct MDNSAddressV6 {
  IPAddressV6 address;
  std::vector<std::string> texts;
};

class MDNSSearch {
 public:
  // A new search backed by the Avahi daemon; owned by the caller.
  static MDNSSearch* CreateMDNSSearch();

  MDNSSearch() = default;
  MDNSSearch(const MDNSSearch&) = delete;
  MDNSSearch& operator=(const MDNSSearch&) = delete;
  virtual ~MDNSSearch() = default;

  // Connects to the mDNS service; false when it cannot be reached.
  virtual bool Init() { return true; }
  // Ends any browse and releases the connection; Init() may follow.
  virtual void Destroy() {}
  // Starts a fresh browse (ending a running one) for `serviceType` in `domain` (empty: "local").
  // `nameFilter`: comma-separated words; a service is kept when its advertised name contains one of them (case
  // ignored); empty keeps all. `seconds`: the browse ends by itself after this time; 0 or less runs until
  // StopBrowse. `interfaceName`: browse only on this network interface; empty for all.
  // False when the browse cannot start (not initialised, unknown interface, service unreachable).
  virtual bool Browse(const std::string& nameFilter, const std::string& serviceType, const std::string& domain,
                      int seconds, const std::string& interfaceName) {
    (void)nameFilter, (void)serviceType, (void)domain, (void)seconds, (void)interfaceName;
    return false;
  }
  virtual void StopBrowse() {}

  // True while a browse runs.
  bool GetRunning() const;
  // Results found so far, one entry per service name and address.
  std::vector<MDNSAddressV4> GetAddressList() const;
  std::vector<MDNSAddressV6> GetAddressV6List() const;
  void ClearAddressList();
  void ClearAddressV6List();

 protected:
  void setRunning(bool running);
  // Adds a result, or updates the texts of the entry with the same name and address.
  void addResult(const MDNSAddressV4& entry);
  void addResult(const MDNSAddressV6& entry);

 private:
  mutable std::mutex mutex_;
  bool running_ = false;
  std::vector<MDNSAddressV4> v4_;
  std::vector<MDNSAddressV6> v6_;
};

// True when `name` contains one of the comma-separated words of `filter`, case ignored; an empty filter (or one of
// blanks and commas only) keeps every name.
bool MDNSNameMatches(const std::string& filter, const std::string& name);

}  // namespace solvane
