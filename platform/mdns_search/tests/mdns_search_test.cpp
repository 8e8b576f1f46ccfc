// MDNSSearch against a private avahi-daemon (tools/avahi) that lives in a network namespace holding only loopback.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>

#include "platform/mdns_search/mdns_search.h"
#include "platform/snmp/tests/daemon_process.h"

using solvane::MDNSAddressV4;
using solvane::MDNSSearch;
using namespace std::chrono_literals;

namespace {

// Polls a state the search changes on its own thread. The limit only ends a test that fails; it is far beyond what a
// loaded machine needs.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

const MDNSAddressV4* findName(const std::vector<MDNSAddressV4>& list, const std::string& name) {
  for (const auto& e : list)
    if (!e.texts.empty() && e.texts[0] == name) return &e;
  return nullptr;
}

class MDNSSearchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new scanora_test::TempDir();
    if (::geteuid() != 0) return;
    daemon_ = new scanora_test::DaemonProcess();
    const std::string run = dir_->path() + "/avahi";
    ready_ = daemon_->start({"/bin/sh", scanora_test::sourceDir() + "/tools/avahi/run-test-daemon.sh", run,
                             "scanora-mdns-test"}) &&
             daemon_->waitForFile(run + "/ready");
    if (ready_) ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + run + "/system_bus_socket").c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete daemon_;
    delete dir_;
  }
  void SetUp() override {
    // The daemon's network namespace needs root.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for the avahi-daemon namespace";
    ASSERT_TRUE(ready_) << "avahi-daemon did not start";
  }

  // Publishes a service until the test ends.
  void publish(const std::string& name, int port, const std::vector<std::string>& txt = {}) {
    auto p = std::make_unique<scanora_test::DaemonProcess>();
    std::vector<std::string> argv = {"avahi-publish", "-s", name, "_http._tcp", std::to_string(port)};
    argv.insert(argv.end(), txt.begin(), txt.end());
    ASSERT_TRUE(p->start(argv));
    publishers_.push_back(std::move(p));
  }

  static scanora_test::TempDir* dir_;
  static scanora_test::DaemonProcess* daemon_;
  static bool ready_;
  std::vector<std::unique_ptr<scanora_test::DaemonProcess>> publishers_;
};

scanora_test::TempDir* MDNSSearchTest::dir_ = nullptr;
scanora_test::DaemonProcess* MDNSSearchTest::daemon_ = nullptr;
bool MDNSSearchTest::ready_ = false;

TEST_F(MDNSSearchTest, FindsPublishedServiceWithItsAddressAndName) {
  publish("fjord-4711 roof", 8080, {"model=fjord", "rev=E"});
  std::unique_ptr<MDNSSearch> search(MDNSSearch::CreateMDNSSearch());
  ASSERT_TRUE(search->Init());
  EXPECT_FALSE(search->GetRunning());
  ASSERT_TRUE(search->Browse("", "_http._tcp", "local", 30, ""));
  EXPECT_TRUE(search->GetRunning());

  ASSERT_TRUE(waitUntil([&] { return findName(search->GetAddressList(), "fjord-4711 roof") != nullptr; }));
  const auto list = search->GetAddressList();
  const MDNSAddressV4* found = findName(list, "fjord-4711 roof");
  EXPECT_EQ(found->address.ip(), "127.0.0.1");
  ASSERT_GE(found->texts.size(), 7u);
  EXPECT_EQ(found->texts[1], "scanora-mdns-test.local");
  EXPECT_EQ(found->texts[2], "_http._tcp");
  EXPECT_EQ(found->texts[3], "local");
  EXPECT_EQ(found->texts[4], "8080");
  std::vector<std::string> txt(found->texts.begin() + 5, found->texts.end());
  std::sort(txt.begin(), txt.end());
  EXPECT_EQ(txt, (std::vector<std::string>{"model=fjord", "rev=E"}));
  // One entry per name and address, however often it is seen.
  EXPECT_EQ(std::count_if(list.begin(), list.end(), [](const auto& e) { return e.texts[0] == "fjord-4711 roof"; }),
            1);

  search->ClearAddressList();
  search->ClearAddressV6List();
  EXPECT_TRUE(search->GetAddressList().empty());
  EXPECT_TRUE(search->GetAddressV6List().empty());

  // Browsing on the loopback interface by name finds it too; an unknown interface is refused.
  ASSERT_TRUE(search->Browse("", "_http._tcp", "local", 30, "lo"));
  ASSERT_TRUE(waitUntil([&] { return findName(search->GetAddressList(), "fjord-4711 roof") != nullptr; }));
  EXPECT_FALSE(search->Browse("", "_http._tcp", "local", 30, "nosuchif0"));
  EXPECT_FALSE(search->GetRunning());
}

TEST_F(MDNSSearchTest, NameFilterKeepsOnlyMatchingNames) {
  publish("Crest-Span 1", 8081);
  publish("pebble-2 front", 8082);
  publish("office printer", 8083);

  std::unique_ptr<MDNSSearch> all(MDNSSearch::CreateMDNSSearch());
  std::unique_ptr<MDNSSearch> filtered(MDNSSearch::CreateMDNSSearch());
  ASSERT_TRUE(all->Init());
  ASSERT_TRUE(filtered->Init());
  ASSERT_TRUE(filtered->Browse(" crest ,PEBBLE,,", "_http._tcp", "local", 30, ""));
  ASSERT_TRUE(all->Browse("", "_http._tcp", "local", 30, ""));

  // Once the unfiltered browse has seen every service, the filtered one has seen the matching ones only.
  ASSERT_TRUE(waitUntil([&] {
    auto l = all->GetAddressList();
    return findName(l, "Crest-Span 1") && findName(l, "pebble-2 front") && findName(l, "office printer");
  }));
  ASSERT_TRUE(waitUntil([&] {
    auto l = filtered->GetAddressList();
    return findName(l, "Crest-Span 1") && findName(l, "pebble-2 front");
  }));
  all->StopBrowse();
  EXPECT_EQ(findName(filtered->GetAddressList(), "office printer"), nullptr);
}

TEST(MDNSNameMatches, CommaSeparatedWordsAnywhereInTheNameCaseIgnored) {
  struct Case {
    const char* filter;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"", "anything", true},
      {" , ,", "anything", true},
      {"jov", "Jovian-12", true},
      {"jov", "sensor-jov", true},
      {"jov", "Fjord-1", false},
      {"crest,fjord,pebble,pebble-1,pebble-2,pebble-8", "FJORD 0042", true},
      {"crest,fjord,pebble", "printer", false},
      {"pebble-8", "pebble-2", false},
      {" crest ", "Crest Lite", true},
      {"crest lite", "Crest Lite 3", true},
      {"crest lite", "crest-lite", false},
  };
  for (const auto& c : cases) EXPECT_EQ(solvane::MDNSNameMatches(c.filter, c.name), c.match) << c.filter << " / " << c.name;
}

TEST_F(MDNSSearchTest, StopDestroyInitThenBrowseStartsAFreshBrowse) {
  publish("crest-restart", 8084);
  std::unique_ptr<MDNSSearch> search(MDNSSearch::CreateMDNSSearch());
  ASSERT_TRUE(search->Init());
  ASSERT_TRUE(search->Browse("crest", "_http._tcp", "local", 30, ""));
  ASSERT_TRUE(waitUntil([&] { return findName(search->GetAddressList(), "crest-restart") != nullptr; }));

  search->StopBrowse();
  EXPECT_FALSE(search->GetRunning());
  search->ClearAddressList();
  search->Destroy();
  search->Destroy();
  EXPECT_TRUE(search->Init());
  EXPECT_TRUE(search->Init());

  // The service already known to the daemon is reported again by the new browse, as is one published later.
  ASSERT_TRUE(search->Browse("crest", "_http._tcp", "local", 30, ""));
  EXPECT_TRUE(search->GetRunning());
  ASSERT_TRUE(waitUntil([&] { return findName(search->GetAddressList(), "crest-restart") != nullptr; }));
  publish("crest-late", 8085);
  ASSERT_TRUE(waitUntil([&] { return findName(search->GetAddressList(), "crest-late") != nullptr; }));

  // Browse without Init connects by itself; StopBrowse and Destroy on a fresh object are harmless.
  std::unique_ptr<MDNSSearch> fresh(MDNSSearch::CreateMDNSSearch());
  fresh->StopBrowse();
  fresh->Destroy();
  ASSERT_TRUE(fresh->Browse("crest-late", "_http._tcp", "", 30, ""));
  ASSERT_TRUE(waitUntil([&] { return findName(fresh->GetAddressList(), "crest-late") != nullptr; }));
}

TEST_F(MDNSSearchTest, RunningTurnsFalseWhenTheDurationHasPassed) {
  publish("fjord-short", 8086);
  std::unique_ptr<MDNSSearch> search(MDNSSearch::CreateMDNSSearch());
  ASSERT_TRUE(search->Init());
  // Wait until the daemon has the service, so that a short browse sees it.
  ASSERT_TRUE(search->Browse("fjord-short", "_http._tcp", "local", 0, ""));
  ASSERT_TRUE(waitUntil([&] { return findName(search->GetAddressList(), "fjord-short") != nullptr; }));
  search->StopBrowse();

  ASSERT_TRUE(search->Browse("fjord", "_http._tcp", "local", 1, ""));
  EXPECT_TRUE(search->GetRunning());
  ASSERT_TRUE(waitUntil([&] { return !search->GetRunning(); }));
  // What was found stays readable after the browse ended (found before it, so no race with its one second).
  EXPECT_NE(findName(search->GetAddressList(), "fjord-short"), nullptr);

  // A browse started again runs again, and a new Browse during a running one restarts it.
  ASSERT_TRUE(search->Browse("fjord", "_http._tcp", "local", 1, ""));
  ASSERT_TRUE(search->Browse("fjord", "_http._tcp", "local", 1, ""));
  EXPECT_TRUE(search->GetRunning());
  ASSERT_TRUE(waitUntil([&] { return !search->GetRunning(); }));
}

TEST(MDNSSearchNoService, InitAndBrowseReturnFalseWhenTheServiceCannotBeReached) {
  // The D-Bus library keeps the bus address of its first connection, so this runs in a fresh process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/scanora-no-bus", 1);
        std::unique_ptr<MDNSSearch> search(MDNSSearch::CreateMDNSSearch());
        bool ok = !search->Init() && !search->Browse("", "_http._tcp", "local", 1, "") && !search->GetRunning();
        search->StopBrowse();
        search->Destroy();
        search.reset();
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
