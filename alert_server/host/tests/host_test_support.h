#pragma once
// Shared pieces of the alert-server program's tests: the program, a zone configuration over the fake sensor's
// scene, the fake sensor's options, and the check that the program starts from every file it saved.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "alert_server/host/alert_server_host.h"
#include "msg_asio/message_framing.h"
#include "msg_asio/tests/test_support.h"
#include "tools/fake_sensor/fake_sensor.h"
#include "zone_detector/tests/test_support.h"

namespace host_test {

inline std::string hostProgram() {
  const char* bin = std::getenv("SCANORA_BINARY_DIR");
  return std::string(bin ? bin : ALERT_SERVER_HOST_BINARY_DIR) + "/bin/alert_server_host";
}

// Where the programs of the running test keep a copy of every file they save (saved_files_hook.cpp); empty:
// nowhere.
inline std::string& savedFilesDir() {
  static std::string dir;
  return dir;
}

// The program with `args`, through env(1) with the saved-files hook loaded while a test keeps saved files.
inline std::vector<std::string> hostCommand(const std::vector<std::string>& args) {
  std::vector<std::string> all;
  if (!savedFilesDir().empty()) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    // The hook comes before the sanitizer's runtime in the list of libraries, which must not stop the program.
    all = {"/usr/bin/env", std::string("LD_PRELOAD=") + SAVED_FILES_HOOK, "SCANORA_SAVED_FILES=" + savedFilesDir(),
           std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : std::string()) +
               "verify_asan_link_order=0"};
  }
  all.push_back(hostProgram());
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

// A file the program saved: the copy, the path it was saved to, the program's arguments.
struct SavedFile {
  std::string copy, target;
  std::vector<std::string> args;
};

inline std::vector<SavedFile> savedFiles(const std::string& dir) {
  std::vector<SavedFile> files;
  boost::system::error_code ec;
  for (boost::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".args") continue;
    SavedFile f;
    f.copy = boost::filesystem::path(it->path()).replace_extension(".json").string();
    std::ifstream in(it->path().string());
    std::getline(in, f.target);
    for (std::string a; std::getline(in, a);) f.args.push_back(a);
    files.push_back(f);
  }
  return files;
}

// A blocking peer of one of a host's ports on 127.0.0.1; throws on a broken connection.
class Wire {
 public:
  explicit Wire(unsigned port) : socket_(io_) {
    socket_.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
  }
  void send(const std::string& bytes) { boost::asio::write(socket_, boost::asio::buffer(bytes)); }
  // JSON API: the next line, without its newline.
  std::string line() {
    const std::size_t n = boost::asio::read_until(socket_, buffer_, '\n');
    std::string out(boost::asio::buffers_begin(buffer_.data()), boost::asio::buffers_begin(buffer_.data()) + n - 1);
    buffer_.consume(n);
    return out;
  }
  // Topic API: one whole message; its topic and payload.
  static std::string message(const std::string& topic, const std::string& payload = "") {
    const auto framed = solvane::intercoms::frameTopicMessage(topic, payload.data(), payload.size());
    return std::string(framed->begin(), framed->end());
  }
  // Topic API: the payload of the next message of `topic`, those before it skipped.
  std::string payloadOf(const std::string& topic) {
    for (;;) {
      const std::string t = unit(), payload = unit();
      if (t == topic) return payload;
    }
  }

 private:
  std::string unit() {
    unsigned char size[4];
    read(size, 4);
    std::string bytes((std::size_t(size[0]) << 24) | (size[1] << 16) | (size[2] << 8) | size[3], '\0');
    read(&bytes[0], bytes.size());
    return bytes;
  }
  void read(void* to, std::size_t n) {
    const std::size_t buffered = std::min(n, buffer_.size());
    boost::asio::buffer_copy(boost::asio::buffer(to, buffered), buffer_.data());
    buffer_.consume(buffered);
    boost::asio::read(socket_, boost::asio::buffer(static_cast<char*>(to) + buffered, n - buffered));
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  boost::asio::streambuf buffer_;
};

inline const std::string kSettingsAck = R"({"commandAck": {"command": "set_settings","success": true,"error_message": ""}})";
inline const std::string kGetSettingsAck =
    R"({"commandAck": {"command": "get_settings","success": true,"error_message": ""}})";

// The zones a host serves, uploaded again on either API (its JSON API's form, its topic API's), are taken (the
// file is written again) and served unchanged. `file` is the host's settings file.
inline void expectServedFormUploadsAgain(const solvane::host::HostOptions& o, const std::string& file) {
  Wire json(o.alert.jsonPort);
  auto served = [&json] {
    json.send("{\"command\":\"get_settings\"}\n");
    const std::string text = json.line();
    EXPECT_EQ(json.line(), kGetSettingsAck);
    return text;
  };
  const std::string before = served();
  json.send(before + "\n");
  EXPECT_EQ(json.line(), kSettingsAck) << "The served form is refused on the JSON API: " << before.substr(0, 2000);
  EXPECT_EQ(served(), before);

  Wire topic(o.alert.arventaPort);
  topic.send(Wire::message("RequestZones"));
  const std::string topicForm = topic.payloadOf("ZoneTopic");
  boost::filesystem::remove(file);
  topic.send(Wire::message("ZoneTopic", topicForm) + Wire::message("RequestAPIVersion"));
  topic.payloadOf("APIVersionTopic");  // handled in order: the upload was handled before
  EXPECT_TRUE(boost::filesystem::exists(file)) << "The served form is refused on the topic API: "
                                               << topicForm.substr(0, 2000);
  EXPECT_EQ(served(), before);
}

// Starts an alert host from each settings file the program saved in `dir`, as the program starts from its
// settings file (its model's limits and pins, the file required), and fails the test for each one refused;
// the zones each serves, uploaded again on either API, are taken unchanged. Returns how many were started.
inline int expectEachSavedFileStarts(const std::string& dir) {
  int started = 0;
  for (const SavedFile& f : savedFiles(dir)) {
    std::string settings, model = "Crest Span";
    for (std::size_t i = 0; i + 1 < f.args.size(); ++i) {
      if (f.args[i] == "--settings") settings = f.args[i + 1];
      if (f.args[i] == "--model") model = f.args[i + 1];
    }
    if (settings != f.target) continue;  // not the settings file
    solvane::host::HostOptions o;
    o.model = model;
    o.alert.settings = f.copy;
    o.alert.arventaPort = static_cast<unsigned>(msgtest::freePort());
    o.alert.jsonPort = static_cast<unsigned>(msgtest::freePort());
    try {
      solvane::host::AlertServerHost host(o);
      ++started;
      SCOPED_TRACE("Started from " + f.copy + " (" + model + "), saved to " + f.target);
      expectServedFormUploadsAgain(o, f.copy);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "The program (" << model << ") saved " << f.target << " (kept as " << f.copy
                    << "), and a start refuses it: " << e.what();
    }
  }
  return started;
}

// A test whose programs keep a copy of every file they save: once it is done (its programs ended), a host
// must start from each settings file among them.
struct SavedFilesStart : ::testing::Test {
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    savedFilesDir() = zone_test::TempHome::home + "/saved/" + info->test_suite_name() + "." + info->name();
    boost::filesystem::create_directories(savedFilesDir());
  }
  void TearDown() override {
    const std::string dir = savedFilesDir();
    savedFilesDir().clear();
    RecordProperty("savedFilesStarted", expectEachSavedFileStarts(dir));
  }
};

// Field 0: "east" over the east end of the box's path (heights of the box, not the floor), "empty" over open
// floor. Field 1: "lane" over the whole path.
inline const char* const kZones = R"({"Settings":{"ZoneDetector":{"version":"2.0","debounceTimeMs":"0","sensitivity":"8",
"triggerActiveLevel":"high","useSoftwareAPICommand":"true","ExclusionZones":[],"EvaluationFields":[
{"name":"path","index":"0","Zones":[
 {"name":"east","index":"0","shape":"polygon","zMin":"-1.2","zMax":"-0.2","Polygon":{"Points":[
  {"x":"3","y":"2.3"},{"x":"3","y":"3.7"},{"x":"5.6","y":"3.7"},{"x":"5.6","y":"2.3"}]}},
 {"name":"empty","index":"1","shape":"rectangle","zMin":"-1.2","zMax":"-0.2","Rectangle":{"rotation":"0",
  "Points":[{"x":"-2","y":"-6"},{"x":"2","y":"-4"}]}}]},
{"name":"all","index":"1","Zones":[
 {"name":"lane","index":"0","shape":"rectangle","zMin":"-1.2","zMax":"-0.2","Rectangle":{"rotation":"0",
  "Points":[{"x":"-6","y":"2.3"},{"x":"6","y":"3.7"}]}}]}]}}})";

inline scanora::fake::FakeSensorOptions sensorAt(const std::string& address) {
  scanora::fake::FakeSensorOptions o;
  o.address = address;
  o.dataPort = 0;
  o.httpPort = 0;
  o.rate = 20;
  o.firingsPerRevolution = 400;
  o.firingsPerPacket = 16;
  return o;
}

}  // namespace host_test
