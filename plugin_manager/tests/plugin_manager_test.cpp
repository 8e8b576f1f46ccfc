/*
 * Tests the plug-in registry with real libraries, copied from a fixture directory into a temporary
 * tree under the names each case needs. The registry is a process-wide singleton, so the test
 * fixture empties both groups before and after each test. Many cases turn on lifetime: they ask
 * the dynamic loader whether a library is still mapped, which makes it matter which holders and
 * pointers are alive at each check.
 */
#include "plugin_manager/plugin_manager.h"

#include <dlfcn.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "platform/logging_manager/log_capture.h"

namespace fs = boost::filesystem;
using solvane::PluginHolder;
using solvane::PluginManager;

namespace {

const char* kSymbol = "PLUGIN_";

// Falls back to the working directory when PLUGIN_FIXTURE_DIR is not set.
fs::path fixture(const std::string& name) {
  const char* dir = std::getenv("PLUGIN_FIXTURE_DIR");
  return fs::path(dir ? dir : ".") / name;
}

// RTLD_NOLOAD yields a handle only if the library is already mapped, but that handle counts as a
// reference; without dlclose the check itself would keep the library loaded.
bool isLoaded(const fs::path& path) {
  void* h = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (!h) return false;
  dlclose(h);
  return true;
}

class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& m = PluginManager::instance();
    m.release("TESTGRP", "");
    m.release("OTHERGRP", "");
    dir_ = fs::temp_directory_path() / fs::unique_path("plugins-%%%%-%%%%");
    fs::create_directories(dir_);
  }
  // Plug-ins are released before their files are deleted, and the error_code overload keeps a
  // failed clean-up from throwing.
  void TearDown() override {
    auto& m = PluginManager::instance();
    m.release("TESTGRP", "");
    m.release("OTHERGRP", "");
    boost::system::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Copies a fixture to a path relative to the test directory, creating subdirectories as needed,
  // so "sub/libtp_beta.so" works. The returned full path is what isLoaded and the expected
  // warnings use.
  fs::path put(const std::string& fixtureName, const std::string& as) {
    const fs::path to = dir_ / as;
    fs::create_directories(to.parent_path());
    fs::copy_file(fixture(fixtureName), to, fs::copy_option::overwrite_if_exists);
    return to;
  }
  std::string dir() const { return dir_.string(); }

  fs::path dir_;
};

TEST_F(Registry, PatternMatchesWholeNamesEndingInSoAndFollowsFileLinksOnly) {
  auto& m = PluginManager::instance();
  put("tp_alpha.so", "libtp_alpha.so.1");        // version suffix: no match
  put("tp_alpha.so", "libtp_alpha.so~");         // backup ending: no match
  put("tp_alpha.so", "xlibtp_alpha.so");         // prefix must match at the start
  const fs::path real = put("tp_beta.so", "store/beta.bin");
  fs::create_symlink(real, dir_ / "libtp_beta.so");  // link to a regular file: loaded
  const fs::path other = fs::temp_directory_path() / fs::unique_path("linked-%%%%-%%%%");
  fs::create_directories(other);
  fs::copy_file(fixture("tp_alpha.so"), other / "libtp_alpha.so");
  fs::create_directory_symlink(other, dir_ / "linkeddir");  // not followed

  // One empty answer covers four copies of alpha: three have names the pattern rejects and the
  // fourth lies behind the directory link.
  EXPECT_FALSE(m.initialize(dir(), "libtp_.*", "TESTGRP", "alpha", kSymbol).plugin());
  PluginHolder beta = m.initialize(dir(), "libtp_.*", "TESTGRP", "beta", kSymbol);
  ASSERT_TRUE(beta.plugin());
  EXPECT_EQ("beta", beta.plugin()->name());
  EXPECT_EQ("TESTGRP", beta.plugin()->group());
  // This directory is outside dir_, where TearDown would remove only the link to it.
  fs::remove_all(other);
}

TEST_F(Registry, LoadedPluginIsReturnedWithoutReadingTheDirectoryAgain) {
  auto& m = PluginManager::instance();
  put("tp_alpha.so", "libtp_alpha.so");
  auto first = m.initialize(dir(), "libtp_.*", "TESTGRP", "alpha", kSymbol).plugin();
  ASSERT_TRUE(first);
  // With the directory gone a new scan would log a warning, so the same pointer and a silent log
  // show that the registry answered.
  fs::remove_all(dir_);
  LogCapture cap;
  auto second = m.initialize(dir(), "libtp_.*", "TESTGRP", "alpha", kSymbol).plugin();
  EXPECT_EQ(first.get(), second.get());
  EXPECT_FALSE(cap.contains(LogLevel::Warn, "cannot instantiate plugins at"));
}

TEST_F(Registry, ReleasedPluginLoadsAgainFromItsRecordedPath) {
  auto& m = PluginManager::instance();
  const fs::path lib = put("tp_alpha.so", "libtp_alpha.so");
  // The returned holder is a temporary that dies with this statement. Only the registry then keeps
  // the library loaded, which is why the release below unloads it.
  ASSERT_TRUE(m.initialize(dir(), "libtp_.*", "TESTGRP", "alpha", kSymbol).plugin());
  EXPECT_TRUE(isLoaded(lib));
  m.release("TESTGRP", "alpha");
  EXPECT_FALSE(isLoaded(lib));

  {
    // Served from the recorded path without being stored, so this pointer is the only owner and
    // the library unloads at the end of the block.
    auto again = m.initialize(dir(), "libtp_.*", "TESTGRP", "alpha", kSymbol).plugin();
    ASSERT_TRUE(again);
    EXPECT_EQ("alpha", again->name());
  }
  // The entry itself stays released: listing the group loads it once more and keeps it.
  EXPECT_FALSE(isLoaded(lib));
  auto all = m.getAllPlugins("TESTGRP", kSymbol);
  ASSERT_EQ(1u, all.count("alpha"));
  EXPECT_TRUE(all["alpha"].plugin());
  // Drops the test's own copies, leaving the registry's holder as the only reason the library is
  // still mapped.
  all.clear();
  EXPECT_TRUE(isLoaded(lib));
}

TEST_F(Registry, NamelessScanRecordsEveryPluginOfTheGroupAndUnloadsThem) {
  auto& m = PluginManager::instance();
  const fs::path a = put("tp_alpha.so", "libtp_alpha.so");
  const fs::path b = put("tp_beta.so", "sub/libtp_beta.so");
  const fs::path o = put("tp_other.so", "libtp_other.so");
  const fs::path n = put("tp_nosym.so", "libtp_nosym.so");
  LogCapture cap;
  EXPECT_FALSE(m.initialize(dir(), "libtp_.*", "TESTGRP", "", kSymbol).plugin());
  EXPECT_TRUE(cap.contains(LogLevel::Warn, "dll " + n.string() + " has no PLUGIN_"));
  // The scan loaded all four to question them, but each holder died with its loop pass, and only
  // paths were recorded.
  for (const auto& p : {a, b, o, n}) EXPECT_FALSE(isLoaded(p)) << p;

  // Another group's library was asked and dropped; it is not recorded anywhere.
  EXPECT_TRUE(m.getAllPlugins("OTHERGRP", kSymbol).empty());
  auto all = m.getAllPlugins("TESTGRP", kSymbol);
  // The other two are absent: one answered with a different group, the other had no object to ask.
  ASSERT_EQ(2u, all.size());
  EXPECT_EQ("alpha", all["alpha"].plugin()->name());
  EXPECT_EQ("beta", all["beta"].plugin()->name());
}

TEST_F(Registry, BadDirectoryOrPatternIsAWarningAndAnEmptyResult) {
  auto& m = PluginManager::instance();
  put("tp_alpha.so", "libtp_alpha.so");
  struct Case {
    // The missing directory makes the iterator throw, and the unclosed parenthesis makes the regex
    // throw. The first case records no path for alpha, so the second still gets as far as the
    // scan.
    std::string directory, prefix;
  } cases[] = {{dir() + "/missing", "libtp_.*"}, {dir(), "libtp_(alpha"}};
  for (const auto& c : cases) {
    LogCapture cap;
    EXPECT_FALSE(m.initialize(c.directory, c.prefix, "TESTGRP", "alpha", kSymbol).plugin());
    EXPECT_TRUE(cap.contains(LogLevel::Warn, " cannot instantiate plugins at " + c.directory + " due to "))
        << c.directory << " " << c.prefix;
  }
}

TEST_F(Registry, ReleaseOfUnknownNamesLeavesABlankEntryThatListsEmpty) {
  auto& m = PluginManager::instance();
  EXPECT_TRUE(m.getAllPlugins("TESTGRP", kSymbol).empty());
  m.release("NOSUCHGRP", "");  // nothing to do
  EXPECT_TRUE(m.getAllPlugins("NOSUCHGRP", kSymbol).empty());

  // Releasing by name creates the group and an entry without a path, so listing tries to load it,
  // logs a warning and returns a holder with no plug-in.
  m.release("TESTGRP", "ghost");
  LogCapture cap;
  auto all = m.getAllPlugins("TESTGRP", kSymbol);
  ASSERT_EQ(1u, all.count("ghost"));
  EXPECT_FALSE(all["ghost"].plugin());
  EXPECT_TRUE(cap.contains(LogLevel::Warn, " cannot instantiate plugin at "));
}

TEST_F(Registry, PluginObjectKeepsItsLibraryAfterTheRegistryDropsIt) {
  auto& m = PluginManager::instance();
  const fs::path lib = put("tp_alpha.so", "libtp_alpha.so");
  auto plugin = m.initialize(dir(), "libtp_.*", "TESTGRP", "alpha", kSymbol).plugin();
  ASSERT_TRUE(plugin);
  m.release("TESTGRP", "");
  // The registry's holder is gone, so the library stays mapped only through the handle that the
  // plug-in pointer owns.
  EXPECT_TRUE(isLoaded(lib));
  EXPECT_EQ("alpha", plugin->name());
  plugin.reset();
  EXPECT_FALSE(isLoaded(lib));
}

TEST_F(Registry, InstantiateReportsLibrariesWithoutTheSymbolOrThatCannotLoad) {
  auto& m = PluginManager::instance();
  const fs::path n = put("tp_nosym.so", "libtp_nosym.so");
  PluginHolder h = m.instantiate(n.string(), kSymbol);
  // The file opens as a library and only the symbol lookup fails, so the holder still carries the
  // library.
  EXPECT_TRUE(h.library());
  EXPECT_FALSE(h.plugin());

  const fs::path junk = dir_ / "libjunk.so";
  std::ofstream(junk.string()) << "not a library";
  LogCapture cap;
  PluginHolder j = m.instantiate(junk.string(), kSymbol);
  // Here opening the file throws before any library is assigned, so both halves are null.
  EXPECT_FALSE(j.library());
  EXPECT_FALSE(j.plugin());
  EXPECT_TRUE(cap.contains(LogLevel::Warn, " cannot instantiate plugin at " + junk.string() + " due to "));
}

TEST_F(Registry, DeployedLibDirFollowsTheProgramsPlace) {
  struct Case {
    std::string place;     // directory of the program, below the temporary root
    std::string expected;  // answer, below the temporary root
  } cases[] = {{"lib/tools", "lib"}, {"lib", "lib"}, {"bin", "bin"}, {"opt/lib2/x", "opt/lib2/x"}};
  for (const auto& c : cases) {
    const fs::path exe = put("plugin_manager_libdir_probe", c.place + "/probe");
    fs::permissions(exe, fs::owner_all);
    const std::string out = (dir_ / "out.txt").string();
    // The answer depends on the running executable, so a copy of the probe has to run as its own
    // process from each place, with its output caught in a file.
    ASSERT_EQ(0, std::system((exe.string() + " > " + out).c_str()));
    std::ifstream in(out);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ((dir_ / c.expected).string(), line) << c.place;
  }
}

}  // namespace
