// SNMPManager against Debian's snmpd (tools/snmpd) on loopback addresses of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/logging_manager/log_capture.h"
#include "platform/settings_manager/settings_manager.h"
#include "platform/snmp/snmp_manager.h"
#include "platform/snmp/tests/daemon_process.h"

using solvane::SNMPDataMap;
using solvane::SNMPDataMapPtr;
using solvane::SNMPManager;
using namespace std::chrono_literals;

namespace {

const std::string kBase = ".1.3.6.1.4.1.52817.";

// How long a test waits for an event before it calls it lost: every wait ends as soon as its event comes, so
// this only bounds a failing test, far beyond what a sanitizer build on a loaded machine needs.
constexpr auto kPatience = 60s;

// Polls a state the manager changes on its poll thread, which signals nothing.
template <class Pred>
bool eventually(Pred pred) {
  for (const auto end = std::chrono::steady_clock::now() + kPatience; !pred();) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The twelve health OIDs with the value type and text each test daemon serves.
struct Served {
  std::string oid, type, value;
};
const std::vector<Served> kServed = {
    {kBase + "1.7", "integer", "10400"},  {kBase + "1.9", "integer", "19"},
    {kBase + "1.10", "string", "41.5"},   {kBase + "1.22", "integer", "65"},
    {kBase + "1.25", "string", "1234.9"}, {kBase + "1.26", "gauge", "22500"},
    {kBase + "2.0", "integer", "4512"},   {kBase + "2.1", "integer", "-1000"},
    {kBase + "2.2", "counter", "30"},     {kBase + "2.3", "string", "120 m, \"far\""},
    {kBase + "2.4", "integer", "0"},      {kBase + "2.5", "string", ""},
};

// The request lists as the sensor code writes them: some OIDs with, some without the leading ".".
std::vector<std::string> requestList() {
  std::vector<std::string> oids;
  for (std::size_t i = 0; i < kServed.size(); ++i)
    oids.push_back(i % 3 == 0 ? kServed[i].oid : kServed[i].oid.substr(1));
  return oids;
}

void writeValues(const std::string& file, const std::vector<Served>& values) {
  std::string tmp = file + ".tmp";
  {
    std::ofstream out(tmp);
    for (const auto& v : values) out << v.oid << ' ' << v.type << ' ' << v.value << '\n';
  }
  std::filesystem::rename(tmp, file);
}

// One snmpd on ADDRESS:PORT serving a values file.
class Snmpd {
 public:
  Snmpd(const std::string& address, int port, const std::string& community, const std::vector<Served>& values)
      : address_(address), port_(port), community_(community) {
    values_ = dir_.path() + "/values";
    writeValues(values_, values);
    started_ = proc_.start({"/bin/sh", scanora_test::sourceDir() + "/tools/snmpd/run-test-snmpd.sh",
                            dir_.path() + "/run", address, std::to_string(port), community, values_}) &&
               proc_.waitForFile(dir_.path() + "/run/ready");
  }
  bool started() const { return started_; }
  std::string host() const { return address_ + ":" + std::to_string(port_); }
  void setValues(const std::vector<Served>& values) { writeValues(values_, values); }

  // What snmpget reads for the OIDs, one value each (quotes around strings removed); empty when it fails.
  std::vector<std::string> snmpget(const std::vector<std::string>& oids) const {
    std::vector<std::string> argv = {"snmpget", "-v2c", "-c", community_, "-m", "", "-Oqv", "-t", "3", "-r", "1",
                                     "udp:" + host()};
    argv.insert(argv.end(), oids.begin(), oids.end());
    int rc = 0;
    std::string out = scanora_test::runCommand(argv, &rc);
    std::vector<std::string> values;
    if (rc != 0) return values;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.size() >= 2 && line.front() == '"' && line.back() == '"') {
        std::string plain;  // snmpget escapes quotes inside strings
        for (std::size_t i = 1; i + 1 < line.size(); ++i) {
          if (line[i] == '\\' && i + 2 < line.size()) ++i;
          plain += line[i];
        }
        line = plain;
      }
      values.push_back(line);
    }
    return values;
  }

 private:
  scanora_test::TempDir dir_;
  scanora_test::DaemonProcess proc_;
  std::string address_, values_;
  int port_;
  std::string community_;
  bool started_ = false;
};

// Collects the maps a host's callback receives.
class Replies {
 public:
  solvane::SNMPCallback callback() {
    return [this](SNMPDataMapPtr map) {
      std::lock_guard<std::mutex> lock(mutex_);
      maps_.push_back(map);
      cv_.notify_all();
    };
  }
  // Waits until `count` replies came in; the last one, or null.
  SNMPDataMapPtr waitFor(std::size_t count, std::chrono::milliseconds limit = kPatience) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, limit, [&] { return maps_.size() >= count; });
    return maps_.size() >= count ? maps_.back() : nullptr;
  }
  // Waits for a reply that satisfies `pred`.
  template <typename Pred>
  SNMPDataMapPtr waitUntil(Pred pred, std::chrono::milliseconds limit = kPatience) {
    std::unique_lock<std::mutex> lock(mutex_);
    SNMPDataMapPtr hit;
    cv_.wait_for(lock, limit, [&] {
      for (const auto& m : maps_)
        if (pred(*m)) hit = m;
      return hit != nullptr;
    });
    return hit;
  }
  std::size_t count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return maps_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<SNMPDataMapPtr> maps_;
};

TEST(SNMPManager, ValuesFromSnmpdReachTheCallbackAndSnmpgetAgrees) {
  Snmpd daemon("127.0.0.41", 16161, "health-reader", kServed);
  ASSERT_TRUE(daemon.started());

  SNMPManager manager;
  manager.init("scanora-test");
  manager.setPollInterval(50ms);
  manager.setRequestTimeout(5000ms, 1);  // a busy machine may be slow to run the daemon's value script
  Replies replies;
  ASSERT_TRUE(manager.addHost(daemon.host(), "health-reader", replies.callback(), requestList(), false));
  ASSERT_TRUE(manager.start());
  EXPECT_TRUE(manager.isRunning());

  SNMPDataMapPtr map = replies.waitFor(1);
  ASSERT_TRUE(map);
  EXPECT_EQ(map->size(), kServed.size());
  std::vector<std::string> oids;
  for (const auto& v : kServed) {
    ASSERT_TRUE(map->count(v.oid)) << v.oid;
    EXPECT_EQ(map->at(v.oid), v.value) << v.oid;
    oids.push_back(v.oid);
  }
  const auto read = daemon.snmpget(oids);
  ASSERT_EQ(read.size(), oids.size());
  for (std::size_t i = 0; i < oids.size(); ++i) EXPECT_EQ(read[i], map->at(oids[i])) << oids[i];
  EXPECT_EQ(manager.getHostStatus(daemon.host()), SNMPManager::HostStatus::Ok);

  // New values behind the daemon show up in later polls; an OID the daemon stops serving is left out.
  auto changed = kServed;
  changed[6].value = "3999";
  changed.pop_back();
  daemon.setValues(changed);
  map = replies.waitUntil([&](const SNMPDataMap& m) { return m.count(kBase + "2.0") && m.at(kBase + "2.0") == "3999"; });
  ASSERT_TRUE(map);
  EXPECT_EQ(map->count(kBase + "2.5"), 0u);
  EXPECT_EQ(map->size(), changed.size());
  EXPECT_EQ(daemon.snmpget({kBase + "2.0"}), std::vector<std::string>{"3999"});

  manager.shutdown();
  EXPECT_FALSE(manager.isRunning());
}

TEST(SNMPManager, ASessionWhoseSocketIsNumberedPastFdSetSizeIsServed) {
  // The viewer raises its descriptor limit: the manager's sockets may then be numbered 1024 or more.
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlim_t wanted = FD_SETSIZE + 200;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) GTEST_SKIP() << "hard descriptor limit too low";
  const rlimit old = limit;
  limit.rlim_cur = wanted;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);

  Snmpd daemon("127.0.0.47", 16167, "health-reader", kServed);
  ASSERT_TRUE(daemon.started());
  std::vector<int> filler;
  for (int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0 && fd < FD_SETSIZE + 50;
       fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC))
    filler.push_back(fd);
  ASSERT_GE(filler.size(), 1u);
  ASSERT_GE(filler.back() + 1, FD_SETSIZE);

  {
    SNMPManager manager;
    manager.init("scanora-test");
    manager.setPollInterval(50ms);
    manager.setRequestTimeout(5000ms, 1);
    Replies replies;
    ASSERT_TRUE(manager.addHost(daemon.host(), "health-reader", replies.callback(), requestList(), false));
    ASSERT_TRUE(manager.start());
    SNMPDataMapPtr map = replies.waitUntil([](const SNMPDataMap& m) { return m.size() == kServed.size(); });
    ASSERT_TRUE(map);
    EXPECT_EQ(map->at(kBase + "2.0"), "4512");
    manager.shutdown();
  }
  for (int fd : filler) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &old);
}

TEST(SNMPManager, SilentHostTimesOutWithoutHoldingUpOthers) {
  // The live daemon answers the default read community; nothing listens on the silent host; the third daemon
  // drops requests with a community it does not know, which also reads as a time-out.
  Snmpd daemon("127.0.0.42", 16162, SNMPManager::DEFAULT_READ_COMMUNITY, kServed);
  Snmpd strict("127.0.0.47", 16167, "not-the-default", kServed);
  ASSERT_TRUE(daemon.started());
  ASSERT_TRUE(strict.started());
  const std::string silent = "127.0.0.43:16163";

  LogCapture log;
  SNMPManager manager;
  manager.setPollInterval(20ms);
  manager.setRequestTimeout(4000ms, 0);
  Replies live, dead, wrongCommunity;
  ASSERT_TRUE(manager.addHost(silent, "", dead.callback(), requestList()));
  // One OID keeps each poll of the live host short.
  ASSERT_TRUE(manager.addHost(daemon.host(), "", live.callback(), {kBase + "2.0"}));
  ASSERT_TRUE(manager.addHost(strict.host(), "", wrongCommunity.callback(), {kBase + "2.0"}));
  ASSERT_TRUE(manager.start());

  // The live host is polled again and again while the silent one's first request is still waiting.
  ASSERT_TRUE(live.waitFor(3));
  EXPECT_EQ(manager.getHostStatus(silent), SNMPManager::HostStatus::Pending);
  EXPECT_FALSE(log.contains("timed out"));

  // The silent host is then reported as timed out, once, and never reaches its callback.
  eventually([&] {
    return manager.getHostStatus(silent) == SNMPManager::HostStatus::Timeout &&
           manager.getHostStatus(strict.host()) == SNMPManager::HostStatus::Timeout;
  });
  EXPECT_EQ(manager.getHostStatus(silent), SNMPManager::HostStatus::Timeout);
  EXPECT_TRUE(log.contains(LogLevel::Warn, "SNMP request to " + silent + " timed out"));
  EXPECT_EQ(dead.count(), 0u);
  EXPECT_EQ(manager.getHostStatus(daemon.host()), SNMPManager::HostStatus::Ok);
  EXPECT_EQ(manager.getHostStatus(strict.host()), SNMPManager::HostStatus::Timeout);
  EXPECT_EQ(wrongCommunity.count(), 0u);
  EXPECT_EQ(manager.getHostStatus("nobody"), SNMPManager::HostStatus::Unknown);

  // The community is never written to the log.
  for (const auto& r : log.records()) {
    EXPECT_EQ(r.text.find(SNMPManager::DEFAULT_READ_COMMUNITY), std::string::npos) << r.text;
    EXPECT_EQ(r.text.find("not-the-default"), std::string::npos) << r.text;
  }
  manager.shutdown();
}

TEST(SNMPManager, DeletedHostGetsNoMoreCallbacks) {
  Snmpd daemon("127.0.0.44", 16164, "c", kServed);
  ASSERT_TRUE(daemon.started());
  SNMPManager manager;
  manager.setPollInterval(10ms);

  // A slow callback is running while deleteHost is called from another thread: deleteHost waits for it.
  std::atomic<bool> deleted{false}, calledAfterDelete{false};
  std::atomic<int> calls{0};
  auto slow = [&](SNMPDataMapPtr) {
    if (deleted) calledAfterDelete = true;
    ++calls;
    std::this_thread::sleep_for(30ms);
    if (deleted) calledAfterDelete = true;
  };
  Replies other;
  ASSERT_TRUE(manager.addHost(daemon.host(), "c", slow, {kBase + "2.0"}));
  ASSERT_TRUE(manager.start());
  ASSERT_TRUE(eventually([&] { return calls >= 2; }));
  EXPECT_TRUE(manager.deleteHost(daemon.host(), false));
  deleted = true;
  EXPECT_FALSE(manager.deleteHost(daemon.host(), false));
  EXPECT_EQ(manager.getHostStatus(daemon.host()), SNMPManager::HostStatus::Unknown);

  // Polls of another host pass before we look again.
  ASSERT_TRUE(manager.addHost("127.0.0.44:16164", "c", other.callback(), {kBase + "2.1"}));
  ASSERT_TRUE(other.waitFor(3));
  EXPECT_FALSE(calledAfterDelete);

  // A callback may remove its own host, and may shut the manager down, without a dead lock.
  Replies self;
  ASSERT_TRUE(manager.addHost("127.0.0.44:16164", "c", [&](SNMPDataMapPtr m) {
    manager.deleteHost("127.0.0.44:16164");
    self.callback()(m);
  }, {kBase + "2.0"}));
  ASSERT_TRUE(self.waitFor(1));
  manager.addHost(daemon.host(), "c", [&](SNMPDataMapPtr) { manager.shutdown(); }, {kBase + "2.0"});
  EXPECT_TRUE(eventually([&] { return !manager.isRunning(); }));
  EXPECT_TRUE(manager.getHosts().empty());
  EXPECT_EQ(self.count(), 1u);

  // Started again, it polls again.
  Replies again;
  ASSERT_TRUE(manager.start());
  ASSERT_TRUE(manager.addHost(daemon.host(), "c", again.callback(), {kBase + "2.0"}));
  ASSERT_TRUE(again.waitFor(1));
}

TEST(SNMPManager, ShutdownIsHarmlessAnyNumberOfTimes) {
  SNMPManager idle;
  idle.shutdown();
  idle.shutdown();
  EXPECT_FALSE(idle.isRunning());

  SNMPManager manager;
  EXPECT_TRUE(manager.init("scanora-test"));
  EXPECT_TRUE(manager.start());
  EXPECT_TRUE(manager.start());
  EXPECT_TRUE(manager.isRunning());
  EXPECT_TRUE(manager.addHost("127.0.0.45", "", nullptr, {"1.3.6.1.2.1.1.3.0"}));
  manager.shutdown();
  EXPECT_FALSE(manager.isRunning());
  EXPECT_TRUE(manager.getHosts().empty());
  manager.shutdown();
  EXPECT_FALSE(manager.deleteHost("127.0.0.45"));

  // The process-wide instance as the viewer uses it.
  ASSERT_EQ(SNMPManager::instance_, nullptr);
  SNMPManager::instance_ = new SNMPManager();
  SNMPManager::instance_->init("Scanora");
  SNMPManager::instance_->shutdown();
  SNMPManager::instance_->shutdown();
  delete SNMPManager::instance_;
  EXPECT_EQ(SNMPManager::instance_, nullptr);
}

TEST(SNMPManager, RejectsHostsAndOidsItCannotPollAndTakesTheCommunityFromSettings) {
  SNMPManager manager;
  auto cb = [](SNMPDataMapPtr) {};
  struct Case {
    std::string host;
    std::vector<std::string> oids;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"127.0.0.46", {"1.3.6.1.4.1.52817.2.0"}, true},
      {"127.0.0.46:1161", {".1.3.6.1.4.1.52817.2.0"}, true},
      {"[::1]:1161", {"1.3.6"}, true},
      {"::1", {"1.3.6"}, true},
      {"sensor-7.local", {"1.3.6"}, true},
      {"", {"1.3.6"}, false},
      {"127.0.0.46", {}, false},
      {"127.0.0.46", {"1.3.x.6"}, false},
      {"127.0.0.46", {"1..3"}, false},
      {"127.0.0.46", {"."}, false},
      {"127.0.0.46", {"1.3.99999999999"}, false},
      {"127.0.0.46:0", {"1.3.6"}, false},
      {"127.0.0.46:70000", {"1.3.6"}, false},
      {"127.0.0.46:", {"1.3.6"}, false},
      {"[::1", {"1.3.6"}, false},
      {"host;rm -rf", {"1.3.6"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(manager.addHost(c.host, "", cb, c.oids), c.ok) << c.host;

  EXPECT_EQ(manager.getReadCommunity(), std::string(SNMPManager::DEFAULT_READ_COMMUNITY));
  manager.setReadCommunity("other");
  EXPECT_EQ(manager.getReadCommunity(), "other");
  manager.setReadCommunity("");
  EXPECT_EQ(manager.getReadCommunity(), std::string(SNMPManager::DEFAULT_READ_COMMUNITY));

  // The community as a setting.
  solvane::SettingsManager settings;
  EXPECT_FALSE(manager.readSettings(settings));
  EXPECT_EQ(manager.getReadCommunity(), std::string(SNMPManager::DEFAULT_READ_COMMUNITY));
  settings.set<std::string>(SNMPManager::READ_COMMUNITY_SETTING, "site-community");
  EXPECT_TRUE(manager.readSettings(settings));
  EXPECT_EQ(manager.getReadCommunity(), "site-community");
  settings.set<std::string>(SNMPManager::READ_COMMUNITY_SETTING, "");
  EXPECT_TRUE(manager.readSettings(settings));
  EXPECT_EQ(manager.getReadCommunity(), std::string(SNMPManager::DEFAULT_READ_COMMUNITY));
}

}  // namespace
