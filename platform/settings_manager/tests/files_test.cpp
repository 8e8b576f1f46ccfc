// Loading and saving: real readers (xmllint, python's json) accept what is written, trees read back equal,
// failures keep both the tree and the old file.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

#define BOOST_BIND_GLOBAL_PLACEHOLDERS
#include <boost/property_tree/json_parser.hpp>

#include "platform/settings_manager/settings_manager.h"
#include "platform/settings_manager/xml_reader.h"
#include "platform/settings_manager/file_access.h"
#include "platform/settings_manager/tests/foreign_links.h"
#include "platform/settings_manager/tests/test_env.h"
#include "tools/test_python.h"

// Run once, at the next readlinkat of the code under test: what a user does between a save's look at a link and
// its read of the link's text.
static std::function<void()> beforeNextReadlink;

extern "C" ssize_t readlinkat(int folder, const char* path, char* buffer, size_t size) {
  static const auto real = reinterpret_cast<ssize_t (*)(int, const char*, char*, size_t)>(
      ::dlsym(RTLD_NEXT, "readlinkat"));
  if (beforeNextReadlink) std::exchange(beforeNextReadlink, nullptr)();
  return real(folder, path, buffer, size);
}

namespace {

namespace fs = std::filesystem;
using boost::property_tree::ptree;
using settings_test::quote;
using settings_test::readFile;
using settings_test::run;
using settings_test::writeFile;
using solvane::SettingsManager;

// Texts that writers get wrong: markup characters, UTF-8, white space at the edges, control characters.
void fillTrickyTexts(SettingsManager& s) {
  s.set<std::string>("markup", "Front & <rear> \"quoted\" 'apos' ]]>");
  s.set<std::string>("utf8", "Zon\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x9A\x97");
  s.set<std::string>("padded", "  padded  ");
  s.set<std::string>("onlySpaces", "   ");
  s.set<std::string>("multiLine", "line1\nline2\n");
  s.set<std::string>("tab", "a\tb");
  s.set<std::string>("empty", "");
  s.pathPush("Sensors");
  for (int i = 0; i < 2; ++i) {
    s.pathPush("Lidar", i);
    s.set<std::string>("name", "lidar" + std::to_string(i));
    s.set<double>("x", 0.1 * i);
    s.pathPop();
  }
  s.pathPop();
}

std::vector<fs::path> leftovers(const fs::path& dir) {
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().find(".tmp.") != std::string::npos) found.push_back(e.path());
  std::sort(found.begin(), found.end());
  return found;
}

TEST(SettingsFiles, SavedXmlPassesXmllintAndReadsBackEqual) {
  SettingsManager s;
  fillTrickyTexts(s);
  s.pathPush("calibration.lasers.laser");
  s.set<std::string>("<xmlattr>.id", "0");
  s.set<std::string>("v", "-0.5");
  s.pathResetToRoot();
  s.pathPush("Sensors");  // saving does not depend on the current node

  auto dir = settings_test::freshDir("xml");
  auto file = dir / "settings.xml";
  ASSERT_TRUE(s.saveXML(file.string())) << s.getLastError();
  EXPECT_TRUE(s.getLastError().empty());
  std::string out;
  EXPECT_EQ(run("xmllint --noout " + quote(file), &out), 0) << out;
  EXPECT_EQ(readFile(file).rfind("<?xml", 0), 0u);
  EXPECT_TRUE(leftovers(dir).empty());

  SettingsManager back;
  ASSERT_TRUE(back.loadXML(file.string())) << back.getLastError();
  EXPECT_TRUE(back.getTree() == s.getTree());
  EXPECT_EQ(back.getCurrentPath(), "Settings");
  EXPECT_EQ(back.get<std::string>("calibration.lasers.laser.<xmlattr>.id"), "0");
}

TEST(SettingsFiles, SavedJsonParsesWithPythonAndReadsBackEqual) {
  SettingsManager s;
  fillTrickyTexts(s);
  s.set<std::string>("control", std::string("bell\x07 nul-free \x1f end"));
  s.set<std::string>("slashes", "C:\\path\\to/file");
  // An array (children with empty keys) and an empty node.
  s.pathPush("Points");
  s.getCurrentNode().push_back({"", ptree("1.5")});
  s.getCurrentNode().push_back({"", ptree("-2")});
  s.pathPop();
  s.pathPush("Zones");
  s.pathPop();

  auto dir = settings_test::freshDir("json");
  auto file = dir / "zones.json";
  ASSERT_TRUE(s.saveJSON(file.string())) << s.getLastError();
  std::string out;
  EXPECT_EQ(run(std::string(testPython()) + " -m json.tool " + quote(file), &out), 0) << out;

  // Python sees the same texts, UTF-8 included.
  const char* script =
      "import json,sys\n"
      "d=json.load(open(sys.argv[1],encoding='utf-8'))['Settings']\n"
      "sys.stdout.write(json.dumps([d['utf8'],d['control'],d['slashes'],d['markup'],d['padded'],"
      "d['Points'],d['Zones'],d['Sensors']['Lidar']['name']],ensure_ascii=True))\n";
  writeFile(dir / "read.py", script);
  ASSERT_EQ(run(std::string(testPython()) + " " + quote(dir / "read.py") + " " + quote(file), &out), 0) << out;
  EXPECT_EQ(out,
            "[\"Zon\\u00e9 \\u65e5\\u672c \\ud83d\\ude97\", \"bell\\u0007 nul-free \\u001f end\", "
            "\"C:\\\\path\\\\to/file\", \"Front & <rear> \\\"quoted\\\" 'apos' ]]>\", \"  padded  \", "
            "[\"1.5\", \"-2\"], \"\", \"lidar1\"]");

  SettingsManager back;
  ASSERT_TRUE(back.loadJSON(file.string())) << back.getLastError();
  EXPECT_TRUE(back.getTree() == s.getTree());
}

TEST(SettingsFiles, TreesThatCannotBeWrittenLeaveTheOldFile) {
  struct Case {
    const char* what;
    SettingsManager::Format format;
    std::function<void(SettingsManager&)> spoil;
  } cases[] = {
      {"name starting with a digit", SettingsManager::XML, [](SettingsManager& s) { s.set("1abc", "x"); }},
      {"name with a blank", SettingsManager::XML, [](SettingsManager& s) { s.set("a b", "x"); }},
      {"array element", SettingsManager::XML,
       [](SettingsManager& s) { s.getCurrentNode().push_back({"", ptree("x")}); }},
      {"control character", SettingsManager::XML, [](SettingsManager& s) { s.set("c", "a\x01z"); }},
      {"bad attribute name", SettingsManager::XML, [](SettingsManager& s) { s.set("n.<xmlattr>.9x", "1"); }},
      {"not UTF-8 in XML", SettingsManager::XML, [](SettingsManager& s) { s.set("u", "caf\xE9"); }},
      {"not UTF-8 in JSON", SettingsManager::JSON, [](SettingsManager& s) { s.set("u", "caf\xE9"); }},
      {"text and children", SettingsManager::JSON,
       [](SettingsManager& s) {
         s.set("n", "text");
         s.set("n.child", "x");
       }},
  };
  auto dir = settings_test::freshDir("refused");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto file = dir / (c.format == SettingsManager::XML ? "old.xml" : "old.json");
    const std::string old = "old content\n";
    writeFile(file, old);
    SettingsManager s;
    s.set("fine", "1");
    c.spoil(s);
    bool saved = c.format == SettingsManager::XML ? s.saveXML(file.string()) : s.saveJSON(file.string());
    EXPECT_FALSE(saved);
    EXPECT_FALSE(s.getLastError().empty());
    EXPECT_EQ(readFile(file), old);
    EXPECT_TRUE(leftovers(dir).empty());
    std::ostringstream stream;
    EXPECT_FALSE(s.saveStream(stream, c.format));
  }
}

TEST(SettingsFiles, FailedLoadsKeepTheTreeAndTellWhy) {
  auto dir = settings_test::freshDir("load");
  writeFile(dir / "broken.xml", "<Settings><a>1</a>");
  writeFile(dir / "empty.xml", "");
  writeFile(dir / "other_root.xml", "<?xml version=\"1.0\"?><Config><a>1</a></Config>");
  writeFile(dir / "broken.json", "{\"Settings\": {\"a\": }");
  writeFile(dir / "no_root.json", "{\"ZoneDetector\": {}}");
  writeFile(dir / "good.xml", "<?xml version=\"1.0\"?>\n<Settings>\n  <a>fresh</a>\n</Settings>\n");
  // What is no regular file is refused at once, never waited on (a FIFO nobody writes) nor read without end.
  ASSERT_EQ(::mkfifo((dir / "fifo.xml").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "zero.xml");
  fs::create_directory(dir / "directory.json");
  // Sparse: nothing is written.
  writeFile(dir / "huge.xml", "");
  fs::resize_file(dir / "huge.xml", SettingsManager::MAX_FILE_BYTES + 1);
  const std::string tooLarge = "larger than " + std::to_string(SettingsManager::MAX_FILE_BYTES) + " bytes";
  struct Case {
    const char* file;
    bool json;
    std::string error;  // a part of the error text
  } cases[] = {{"missing.xml", false, "No such file"},
               {"broken.xml", false, {}},
               {"empty.xml", false, {}},
               {"other_root.xml", false, {}},
               {"broken.json", true, {}},
               {"no_root.json", true, {}},
               {"fifo.xml", false, "not a regular file"},
               {"fifo.json", true, "not a regular file"},
               {"zero.xml", false, "not a regular file"},
               {"directory.json", true, "not a regular file"},
               {"huge.xml", false, tooLarge}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    SettingsManager s;
    s.set("a", "kept");
    s.pathPush("Inner");
    std::string path = (dir / c.file).string();
    EXPECT_FALSE(c.json ? s.loadJSON(path) : s.loadXML(path));
    EXPECT_FALSE(s.getLastError().empty());
    if (!c.error.empty()) {
      EXPECT_NE(s.getLastError().find(path + ": "), std::string::npos) << s.getLastError();
      EXPECT_NE(s.getLastError().find(c.error), std::string::npos) << s.getLastError();
    }
    EXPECT_EQ(s.getCurrentPath(), "Settings.Inner");
    s.pathResetToRoot();
    EXPECT_EQ(s.get<std::string>("a"), "kept");
    // A later success clears the error and makes the root current.
    s.pathPush("Inner");
    ASSERT_TRUE(s.loadXML((dir / "good.xml").string()));
    EXPECT_TRUE(s.getLastError().empty());
    EXPECT_EQ(s.getCurrentPath(), "Settings");
    EXPECT_EQ(s.get<std::string>("a"), "fresh");
  }
}

TEST(SettingsFiles, LoadStreamThrowsOnTextThatIsNotJson) {
  for (const char* text : {"", "not json", "{\"Settings\": ", "<Settings><a>1</a></Settings>", "{'a': 1}"}) {
    SCOPED_TRACE(text);
    SettingsManager s;
    s.set("a", "kept");
    std::istringstream in(text);
    EXPECT_THROW(s.loadStream(in, SettingsManager::JSON), boost::property_tree::file_parser_error);
    EXPECT_EQ(s.get<std::string>("a"), "kept");
    EXPECT_FALSE(s.getLastError().empty());
  }
  // JSON without the root element: refused without an exception.
  SettingsManager s;
  std::istringstream noRoot("{\"ZoneDetector\": {\"version\": \"2.0\"}}");
  EXPECT_FALSE(s.loadStream(noRoot, SettingsManager::JSON));
  EXPECT_FALSE(s.exists("ZoneDetector"));
}

// Nesting is refused before the tree's reader recurses into it (100 000 levels overflow its stack); the
// deepest accepted text and brackets inside strings still read.
TEST(SettingsFiles, DeepNestingIsRefusedWithItsLine) {
  auto nested = [](int levels, const std::string& inner = "") {
    return "{\"Settings\":" + std::string(static_cast<std::size_t>(levels - 1), '[') + inner +
           std::string(static_cast<std::size_t>(levels - 1), ']') + "}";
  };
  auto dir = settings_test::freshDir("nesting");
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  } cases[] = {
      {"100 000 arrays", std::string(100000, '['), false},
      {"100 000 objects", [] { std::string t; for (int i = 0; i < 100000; ++i) t += "{\"a\":"; return t; }(), false},
      {"65 levels", nested(65), false},
      {"64 levels", nested(64), true},
      {"brackets in strings", nested(64, "\"[[{{\\\"[[\""), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsManager s;
    s.set("a", "kept");
    std::istringstream in("\n" + c.text);
    if (c.accepted) {
      EXPECT_TRUE(s.loadStream(in, SettingsManager::JSON));
      EXPECT_FALSE(s.exists("a"));
    } else {
      try {
        s.loadStream(in, SettingsManager::JSON);
        ADD_FAILURE() << "accepted";
      } catch (const boost::property_tree::json_parser_error& e) {
        EXPECT_EQ(e.message(), "objects and arrays nested deeper than 64 levels");
        EXPECT_EQ(e.line(), 2u);
      }
      EXPECT_EQ(s.get<std::string>("a"), "kept");
    }
    const std::string file = (dir / "nested.json").string();
    writeFile(file, c.text);
    SettingsManager f;
    EXPECT_EQ(f.loadJSON(file), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(f.getLastError(), file + ": objects and arrays nested deeper than 64 levels (line 1)");
    }
  }
}

// Element nesting is refused before the XML readers recurse into it (30 000 levels overflow their stack). The
// guard reads markup as the tree's reader does: what the reader would nest counts whatever surrounds it, and
// markup that nests nothing (comments, CDATA, attribute values, declarations) does not.
TEST(SettingsFiles, DeepXmlIsRefusedWithItsLine) {
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  // "Settings" and levels - 1 elements inside it, `inner` in the middle.
  auto nested = [&](int levels, const std::string& inner = "") {
    return "<Settings>" + repeat("<a>", levels - 1) + inner + repeat("</a>", levels - 1) + "</Settings>";
  };
  auto dir = settings_test::freshDir("xml_nesting");
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  } cases[] = {
      {"30 000 elements", nested(30000), false},
      {"30 000 unclosed elements", "<Settings>" + repeat("<a>", 30000), false},
      {"65 levels", nested(65), false},
      {"64 levels", nested(64), true},
      {"64 levels with attributes and empty elements",
       "<Settings>" + repeat("<a x='1' y=\"/>\"><b/><c z='>'/>", 63) + repeat("</a>", 63) + "</Settings>", true},
      {"markup that nests nothing",
       nested(64, "<!-- <a><a><a> --><![CDATA[<a><a><a>]]><?pi <a><a>?><b q=\"<a><a>\"/>"), true},
      {"a declaration and a document type",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE Settings [ <!ELEMENT a ANY> ]>\n" + nested(64), true},
      {"quotes in element names", "<Settings>" + repeat("<a\"'>", 30000), false},
      {"a comment opened inside the document type's subset",
       "<!DOCTYPE Settings [ > <!-- ]>" + nested(30000) + "-->", false},
      {"a quote opened inside the document type's subset",
       "<!DOCTYPE Settings [ ' ]>" + nested(30000) + "'", false},
      {"an attribute value that closes a tag", "<Settings>" + repeat("<a x='/>'>", 30000), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsManager s;
    s.set("old", "kept");
    std::istringstream in("\n" + c.text);
    if (c.accepted) {
      EXPECT_TRUE(s.loadStream(in, SettingsManager::XML)) << s.getLastError();
      EXPECT_FALSE(s.exists("old"));
    } else {
      try {
        s.loadStream(in, SettingsManager::XML);
        ADD_FAILURE() << "accepted";
      } catch (const boost::property_tree::xml_parser::xml_parser_error& e) {
        EXPECT_EQ(e.message(), "elements nested deeper than 64 levels");
        EXPECT_GE(e.line(), 2u);
      }
      EXPECT_EQ(s.get<std::string>("old"), "kept");
    }
    const std::string file = (dir / "nested.xml").string();
    writeFile(file, c.text);
    SettingsManager f;
    EXPECT_EQ(f.loadXML(file), c.accepted) << f.getLastError();
    if (!c.accepted) {
      EXPECT_EQ(f.getLastError().rfind(file + "(", 0), 0u) << f.getLastError();
      EXPECT_NE(f.getLastError().find("): elements nested deeper than 64 levels"), std::string::npos)
          << f.getLastError();
    }
  }
}

TEST(SettingsFiles, StreamsRoundTripInBothFormats) {
  SettingsManager s;
  fillTrickyTexts(s);
  for (auto format : {SettingsManager::JSON, SettingsManager::XML}) {
    SCOPED_TRACE(format == SettingsManager::JSON ? "JSON" : "XML");
    std::ostringstream out;
    ASSERT_TRUE(s.saveStream(out, format));
    if (format == SettingsManager::JSON) {
      EXPECT_EQ(out.str().find('\n'), std::string::npos);  // one line
    }
    SettingsManager back;
    back.pathPush("Somewhere");
    std::istringstream in(out.str());
    ASSERT_TRUE(back.loadStream(in, format));
    EXPECT_EQ(back.getCurrentPath(), "Settings");
    EXPECT_TRUE(back.getTree() == s.getTree());
  }
}

// A large tree whose XML text is some megabytes long.
SettingsManager bigTree(int entries) {
  SettingsManager s;
  s.pathPush("Big");
  for (int i = 0; i < entries; ++i) s.add<std::string>("entry", std::string(40, 'a' + i % 26));
  s.pathResetToRoot();
  return s;
}

// The write of the new text fails half-way (file size limit): the old file stays, no temporary file is left.
TEST(SettingsSaveInterrupted, FailedWriteKeepsTheOldFile) {
  auto dir = settings_test::freshDir("fsize");
  auto file = dir / "settings.xml";
  SettingsManager old;
  old.set("version", "old");
  ASSERT_TRUE(old.saveXML(file.string()));
  const std::string before = readFile(file);

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{64 * 1024, 64 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    SettingsManager s = bigTree(20000);
    bool ok = s.saveXML(file.string());
    ::_exit(ok ? 1 : (s.getLastError().empty() ? 2 : 0));
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the save reported success, 2: no error text";
  EXPECT_EQ(readFile(file), before);
  EXPECT_TRUE(leftovers(dir).empty());
}

// The saving process is stopped while the new text is being written, then killed: the old file is whole.
TEST(SettingsSaveInterrupted, KilledSaveLeavesTheOldFile) {
  auto dir = settings_test::freshDir("killed");
  auto file = dir / "settings.xml";
  SettingsManager old;
  old.set("version", "old");
  ASSERT_TRUE(old.saveXML(file.string()));
  const std::string before = readFile(file);

  bool caught = false;
  for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
    for (const auto& p : leftovers(dir)) fs::remove(p);
    int entries = 400000 << attempt;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      SettingsManager s = bigTree(entries);
      s.saveXML(file.string());
      ::_exit(0);
    }
    // Wait until the temporary file holds text, then freeze the writer.
    int status = 0;
    bool exited = false;
    while (!exited) {
      auto found = leftovers(dir);
      std::error_code ec;
      if (!found.empty() && fs::file_size(found[0], ec) > 0 && !ec) {
        ::kill(pid, SIGSTOP);
        caught = !leftovers(dir).empty();  // still not renamed: the save is under way
        break;
      }
      exited = waitpid(pid, &status, WNOHANG) == pid;
      if (!exited) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (!exited) {
      if (caught) {
        EXPECT_EQ(readFile(file), before);
      }
      ::kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    if (caught) {
      EXPECT_EQ(readFile(file), before);
      std::string out;
      EXPECT_EQ(run("xmllint --noout " + quote(file), &out), 0) << out;
    } else {
      // The save finished before it could be caught: restore the old file and try a larger tree.
      writeFile(file, before);
    }
  }
  EXPECT_TRUE(caught) << "the save always finished before it could be interrupted";
}

// A save stopped half way holds its temporary file: another save leaves it. Killed, it leaves the temporary
// behind, and the next save of that file removes it. The save is held deterministically: its write passes a
// file-size limit, whose signal stops the process.
TEST(SettingsSaveInterrupted, TheNextSaveRemovesTheTemporaryOfAKilledOne) {
  auto dir = settings_test::freshDir("killed_leftover");
  auto file = dir / "settings.xml";
  SettingsManager old;
  old.set("version", "old");
  ASSERT_TRUE(old.saveXML(file.string()));
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, [](int) { ::raise(SIGSTOP); });
    rlimit limit{256 * 1024, 256 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    SettingsManager s = bigTree(40000);
    s.saveXML(file.string());
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
  ASSERT_TRUE(WIFSTOPPED(status)) << status;
  const auto held = leftovers(dir);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(fs::file_size(held[0]), 256u * 1024);

  SettingsManager next;
  next.set("version", "while held");
  ASSERT_TRUE(next.saveXML(file.string())) << next.getLastError();
  EXPECT_EQ(leftovers(dir), held);  // the save under way keeps its temporary

  ::kill(pid, SIGKILL);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(leftovers(dir), held);  // a killed save leaves it
  next.set("version", "after");
  ASSERT_TRUE(next.saveXML(file.string())) << next.getLastError();
  EXPECT_TRUE(leftovers(dir).empty());
  SettingsManager back;
  ASSERT_TRUE(back.loadXML(file.string())) << back.getLastError();
  EXPECT_EQ(back.get<std::string>("version"), "after");
}

// The next save removes only what a killed save of this process's user leaves: in a shared sticky folder (as /tmp)
// a process run as root leaves another user's file named like a temporary, a link and a FIFO.
TEST(SettingsSaveInterrupted, TheNextSaveLeavesWhatNoSaveOfItsOwnLeft) {
  const std::string why = foreign_links::whyNot();
  if (!why.empty()) GTEST_SKIP() << why;
  auto dir = settings_test::freshDir("shared_leftovers");
  ASSERT_EQ(::chmod(dir.c_str(), 01777), 0);
  const foreign_links::Folders f(dir / "owners");
  auto file = dir / "zones.json";
  writeFile(file, "{}");
  f.userFile(dir / "zones.json.tmp.backup", "the user's own notes");
  ASSERT_EQ(::mkfifo((dir / "zones.json.tmp.fifo01").c_str(), 0600), 0);
  fs::create_symlink(f.secret, dir / "zones.json.tmp.link01");
  const auto kept = leftovers(dir);
  writeFile(dir / "zones.json.tmp.killed", "half");  // root's own, as a killed save leaves it

  SettingsManager s;
  s.set("a", "saved");
  ASSERT_TRUE(s.saveJSON(file.string())) << s.getLastError();
  EXPECT_EQ(leftovers(dir), kept);
  EXPECT_EQ(readFile(dir / "zones.json.tmp.backup"), "the user's own notes");
  EXPECT_TRUE(f.secretUntouched());
}

TEST(SettingsSave, PermissionsAndMissingDirectories) {
  auto dir = settings_test::freshDir("modes");
  SettingsManager s;
  s.set("a", "1");

  mode_t previous = ::umask(027);
  ASSERT_TRUE(s.saveJSON((dir / "new.json").string()));
  EXPECT_EQ(fs::status(dir / "new.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  writeFile(dir / "kept.xml", "old");
  fs::permissions(dir / "kept.xml", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  ASSERT_TRUE(s.saveXML((dir / "kept.xml").string()));
  EXPECT_EQ(fs::status(dir / "kept.xml").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  ::umask(previous);

  // And its owner and group: a program run as root (the alert host as a service) left a user's file its own.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown((dir / "kept.xml").c_str(), 4321, 4322), 0);
    ASSERT_TRUE(s.saveXML((dir / "kept.xml").string()));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "kept.xml").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
  }

  EXPECT_FALSE(s.saveXML((dir / "no_such_dir" / "settings.xml").string()));
  EXPECT_NE(s.getLastError().find("no_such_dir"), std::string::npos) << s.getLastError();
  EXPECT_FALSE(fs::exists(dir / "no_such_dir"));
  EXPECT_TRUE(leftovers(dir).empty());
}


// A settings file kept as a symbolic link (through a second, relative link, to a file on another file system where
// there is one) stays a link: a save replaces the file it leads to, which keeps its permissions, and leaves no
// temporary file. A link that leads to no file (a missing target, a loop) is refused by saves and loads alike,
// naming it, and nothing is made in its place.
TEST(SettingsSave, ThroughSymbolicLinks) {
  auto dir = settings_test::freshDir("links");
  fs::path elsewhere = dir / "elsewhere";
  std::string shm = "/dev/shm/settings_test.XXXXXX";
  if (fs::is_directory("/dev/shm") && ::mkdtemp(shm.data()))
    elsewhere = shm;
  else
    fs::create_directory(elsewhere);
  struct Removed {
    fs::path path;
    ~Removed() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } removed{elsewhere};

  const fs::path target = elsewhere / "settings.json";
  writeFile(target, "{\"Settings\":{\"a\":\"old\"}}");
  const auto perms = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  fs::permissions(target, perms);
  fs::create_symlink(target, dir / "first.json");
  fs::create_symlink("first.json", dir / "settings.json");
  const std::string link = (dir / "settings.json").string();
  for (const bool json : {true, false}) {
    SCOPED_TRACE(json ? "JSON" : "XML");
    SettingsManager s;
    s.set("a", json ? "json" : "xml");
    ASSERT_TRUE(json ? s.saveJSON(link) : s.saveXML(link)) << s.getLastError();
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), "first.json");
    EXPECT_TRUE(fs::is_symlink(dir / "first.json"));
    SettingsManager back;
    ASSERT_TRUE(json ? back.loadJSON(target.string()) : back.loadXML(target.string())) << back.getLastError();
    EXPECT_EQ(back.get<std::string>("a"), json ? "json" : "xml");
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, perms);
    EXPECT_TRUE(leftovers(dir).empty());
    EXPECT_TRUE(leftovers(elsewhere).empty());
  }

  fs::create_symlink(elsewhere / "missing.json", dir / "dangling.json");
  fs::create_symlink("loop-b.json", dir / "loop-a.json");
  fs::create_symlink("loop-a.json", dir / "loop-b.json");
  const struct {
    const char* file;
    std::string reason;
  } broken[] = {
      {"dangling.json", "a symbolic link to '" + (elsewhere / "missing.json").string() + "' that leads to no file"},
      {"loop-a.json", "Too many levels of symbolic links"},
  };
  for (const auto& c : broken) {
    SCOPED_TRACE(c.file);
    const std::string path = (dir / c.file).string();
    SettingsManager s;
    s.set("a", "new");
    EXPECT_FALSE(s.saveJSON(path));
    EXPECT_EQ(s.getLastError(), "Cannot replace " + path + ": " + c.reason);
    EXPECT_FALSE(s.loadJSON(path));
    EXPECT_EQ(s.getLastError(), "Cannot open " + path + ": " + c.reason);
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_FALSE(fs::exists(elsewhere / "missing.json"));
    EXPECT_TRUE(leftovers(dir).empty());
    EXPECT_TRUE(leftovers(elsewhere).empty());
  }
}

// A process run as root saving or loading in a user's folder follows a link there only when it belongs to root, to
// itself or to the owner of what it leads to: the user's link to a root-only file, direct, at the end of a chain
// or as a folder on the path, is refused by saves and loads naming the link, its owner and where it leads, and the
// root file stays as it was. The user's link to the user's own file, and root's own link, are saved through and
// stay links.
TEST(SettingsSave, LinksAnotherUserPlacedAreFollowedOnlyToTheirOwnersFiles) {
  const std::string why = foreign_links::whyNot();
  if (!why.empty()) GTEST_SKIP() << why;
  const foreign_links::Folders f(settings_test::freshDir("foreign"));
  const auto& user = f.user;
  f.userLink(f.secret, user / "direct.json");
  fs::create_symlink(f.secret, user / "roots.json");  // root's own link, as a hop of the user's chain
  f.userLink("roots.json", user / "chain.json");
  f.userLink(f.secret.parent_path(), user / "folder");
  const struct {
    const char* name;
    fs::path path, link;
  } refused[] = {
      {"a link to root's file", user / "direct.json", user / "direct.json"},
      {"a chain through root's link", user / "chain.json", user / "chain.json"},
      {"a folder on the path", user / "folder" / "secret", user / "folder"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    const std::string path = c.path.string();
    const std::string reason = c.link == user / "folder" ? foreign_links::Folders::refusal(c.link, f.secret.parent_path())
                                                         : f.refusal(c.link);
    SettingsManager s;
    s.set("a", "new");
    EXPECT_FALSE(s.saveJSON(path));
    EXPECT_EQ(s.getLastError(), "Cannot replace " + path + ": " + reason);
    EXPECT_FALSE(s.loadJSON(path));
    EXPECT_EQ(s.getLastError(), "Cannot open " + path + ": " + reason);
    std::string presenceReason;
    EXPECT_EQ(solvane::file_access::presence(path, presenceReason), solvane::file_access::Presence::Broken);
    EXPECT_EQ(presenceReason, reason);
    EXPECT_TRUE(fs::is_symlink(c.link));
    EXPECT_TRUE(f.secretUntouched());
    EXPECT_TRUE(leftovers(user).empty());
    EXPECT_TRUE(leftovers(f.secret.parent_path()).empty());
  }

  f.userFile(user / "own.json", "{}");
  f.userLink("own.json", user / "mine.json");
  const fs::path rootsFile = f.secret.parent_path() / "roots-settings.json";
  writeFile(rootsFile, "{}");
  fs::create_symlink(rootsFile, user / "rootlink.json");
  const struct {
    const char* name;
    fs::path link, file;
  } taken[] = {{"the user's link to the user's file", user / "mine.json", user / "own.json"},
               {"root's link to root's file", user / "rootlink.json", rootsFile}};
  for (const auto& c : taken) {
    SCOPED_TRACE(c.name);
    SettingsManager s;
    s.set("a", "through");
    ASSERT_TRUE(s.saveJSON(c.link.string())) << s.getLastError();
    EXPECT_TRUE(fs::is_symlink(c.link));
    SettingsManager back;
    ASSERT_TRUE(back.loadJSON(c.link.string())) << back.getLastError();
    EXPECT_EQ(back.get<std::string>("a"), "through");
    EXPECT_NE(readFile(c.file).find("through"), std::string::npos);
  }
  struct stat st {};
  ASSERT_EQ(::stat((user / "own.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, foreign_links::kUser);
  EXPECT_TRUE(f.secretUntouched());
}

// A link the save looked at (root's, to root's file) and swapped by the user for one of hers to root's secret file
// before its text is read: the save goes where the link it checked leads, never where the user's leads.
TEST(SettingsSave, ALinkSwappedAfterItsOwnerWasCheckedIsNotFollowed) {
  const std::string why = foreign_links::whyNot();
  if (!why.empty()) GTEST_SKIP() << why;
  const foreign_links::Folders f(settings_test::freshDir("swapped"));
  const fs::path rootsFile = f.secret.parent_path() / "roots-settings.json";
  writeFile(rootsFile, "{}");
  const fs::path link = f.user / "zones.json";
  fs::create_symlink(rootsFile, link);
  beforeNextReadlink = [&] {
    fs::remove(link);
    f.userLink(f.secret, link);
  };
  SettingsManager s;
  s.set("a", "saved");
  EXPECT_TRUE(s.saveJSON(link.string())) << s.getLastError();
  EXPECT_FALSE(beforeNextReadlink);
  EXPECT_TRUE(f.secretUntouched());
  EXPECT_NE(readFile(rootsFile).find("saved"), std::string::npos);
}

// A path ending in "/" names a folder: a file there (or a link to one) is neither replaced nor read, and no file is
// made where nothing is.
TEST(SettingsSave, APathEndingInASlashNamesAFolder) {
  auto dir = settings_test::freshDir("slash");
  writeFile(dir / "file.json", "{\"a\": \"old\"}");
  fs::create_symlink("file.json", dir / "link.json");
  const struct {
    std::string path, error;
  } cases[] = {
      {(dir / "file.json").string() + "/", "Cannot create a temporary file for %: Not a directory"},
      {(dir / "link.json").string() + "/", "Cannot replace %: Not a directory"},
      {(dir / "new.json").string() + "/", "Cannot create a temporary file for %: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    SettingsManager s;
    s.set("a", "new");
    EXPECT_FALSE(s.saveJSON(c.path));
    std::string error = c.error;
    error.replace(error.find('%'), 1, c.path);
    EXPECT_EQ(s.getLastError(), error);
    EXPECT_FALSE(s.loadJSON(c.path));
  }
  EXPECT_EQ(readFile(dir / "file.json"), "{\"a\": \"old\"}");
  EXPECT_FALSE(fs::exists(dir / "new.json"));
}

// What is no regular file is never replaced by a save, at the path or where its link leads: a FIFO stays a FIFO, a
// device node a device node (through a link to /dev/null the device itself was replaced, when run as root) and a
// directory a directory. The save is refused naming the path and the file its link leads to, and no temporary file
// is left.
TEST(SettingsSave, WhatIsNoRegularFileIsNeverReplaced) {
  auto dir = settings_test::freshDir("not_regular");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir / "directory");
  // A device node of the test's own, never /dev/null: only root may make one.
  const bool device = ::mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  fs::create_symlink("fifo", dir / "fifo-link.xml");
  fs::create_symlink(dir / "directory", dir / "directory-link.xml");
  fs::create_symlink("null", dir / "null-link.xml");
  // Each path, and the file its link leads to, which the error names too.
  std::vector<std::pair<std::string, std::string>> names = {
      {"fifo", ""}, {"fifo-link.xml", "fifo"}, {"directory", ""}, {"directory-link.xml", "directory"}};
  if (device) names.insert(names.end(), {{"null", ""}, {"null-link.xml", "null"}});
  for (const auto& [name, target] : names) {
    SCOPED_TRACE(name);
    const std::string path = (dir / name).string();
    SettingsManager s;
    s.set("a", "new");
    EXPECT_FALSE(s.saveXML(path));
    EXPECT_EQ(s.getLastError(), "Cannot replace " + path +
                                    (target.empty() ? "" : " (a link to " + (dir / target).string() + ")") +
                                    ": not a regular file");
  }
  EXPECT_EQ(fs::symlink_status(dir / "fifo").type(), fs::file_type::fifo);
  EXPECT_EQ(fs::symlink_status(dir / "directory").type(), fs::file_type::directory);
  if (device) {
    EXPECT_EQ(fs::symlink_status(dir / "null").type(), fs::file_type::character);
  }
  for (const char* link : {"fifo-link.xml", "directory-link.xml", "null-link.xml"})
    EXPECT_TRUE(fs::is_symlink(dir / link)) << link;
  EXPECT_TRUE(leftovers(dir).empty());
}

}  // namespace
