// The alert-server program against the fake sensor: zones from a file report the fake scene's moving box on
// both APIs, on the address it was told to listen on; start-up errors end it with a message.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "alert_server/host/tests/host_test_support.h"
#include "alert_server/tests/alert_test_support.h"
#include "platform/settings_manager/tests/foreign_links.h"
#include "tools/fake_sensor/fake_sensor.h"

using alert_test::JsonClient;
using alert_test::TopicClient;
using scanora::fake::FakeSensor;
using scanora::fake::FakeSensorOptions;
using std::chrono::milliseconds;

namespace {
const ::testing::Environment* const kHome = ::testing::AddGlobalTestEnvironment(new zone_test::TempHome);

using host_test::hostProgram;
using host_test::kZones;
using host_test::sensorAt;

struct Host : host_test::SavedFilesStart {
  std::string dir;
  int topicPort = msgtest::freePort();
  int jsonPort = msgtest::freePort();

  void SetUp() override {
    SavedFilesStart::SetUp();
    dir = zone_test::TempHome::home + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    boost::filesystem::create_directories(dir);
  }
  std::unique_ptr<msgtest::Peer> run(const std::vector<std::string>& args) {
    const auto command = host_test::hostCommand(args);
    return std::make_unique<msgtest::Peer>(command[0], std::vector<std::string>(command.begin() + 1, command.end()));
  }
  // The program with its standard error on the pipe the test reads, and these variables in its environment
  // (beside those of the saved-files hook, which every test of this fixture loads).
  std::unique_ptr<msgtest::Peer> runMerged(const std::vector<std::string>& args,
                                           const std::vector<std::string>& environment = {}) {
    std::vector<std::string> a = {"-c", "exec \"$0\" \"$@\" 2>&1"};
    auto command = host_test::hostCommand(args);
    EXPECT_EQ(command[0], "/usr/bin/env");
    command.insert(command.begin() + 1, environment.begin(), environment.end());
    a.insert(a.end(), command.begin(), command.end());
    return std::make_unique<msgtest::Peer>("/bin/sh", a);
  }
  std::vector<std::string> args(const std::string& sensor, unsigned short sensorPort, const std::string& listen,
                                const std::string& settings) {
    return {"--sensor", sensor, "--sensor-port", std::to_string(sensorPort), "--listen-address", listen,
            "--arventa-port", std::to_string(topicPort), "--json-port", std::to_string(jsonPort), "--settings",
            settings};
  }
};

// Everything the program writes until it ends, each line after a newline; "<timeout>" last when it does not end
// (it is killed then).
std::string outputOf(msgtest::Peer& host) {
  const auto end = std::chrono::steady_clock::now() + msgtest::kPatience;
  std::string output = "\n", line;
  auto left = [&] { return std::chrono::duration_cast<milliseconds>(end - std::chrono::steady_clock::now()); };
  while ((line = host.line(std::max(left(), milliseconds(0)))) != "<eof>" && line != "<timeout>") output += line + "\n";
  if (line == "<eof>") return output;
  host.signal(SIGKILL);
  return output + line;
}

// A named pipe in place of a settings file: the text goes in as fast as the reader takes it, and the pipe stays
// open (the reader never sees its end) until the writer goes.
class EndlessFile {
 public:
  EndlessFile(const std::string& path, const std::string& text) : path_(path), text_(text) {
    if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path);
    // Held open for reading too: the writer opens at once, and writing never fails for want of a reader.
    keep_ = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    fd_ = open(path.c_str(), O_WRONLY | O_NONBLOCK);
    writer_ = std::thread([this] {
      std::size_t done = 0;
      while (done < text_.size() && !stop_.load()) {
        pollfd p{fd_, POLLOUT, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = write(fd_, text_.data() + done, text_.size() - done);
        if (n > 0) done += static_cast<std::size_t>(n);
      }
      std::lock_guard<std::mutex> lock(mutex_);
      written_ = done == text_.size();
      changed_.notify_all();
    });
  }
  ~EndlessFile() {
    stop_ = true;
    writer_.join();
    close(fd_);
    close(keep_);
    unlink(path_.c_str());
  }
  // Waits until the reader has taken all but what the pipe holds.
  bool waitWritten() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, msgtest::kPatience, [this] { return written_; });
  }

 private:
  const std::string path_, text_;
  int keep_ = -1, fd_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool written_ = false;
  std::thread writer_;
};

std::vector<std::string> split(const std::string& text, char c) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, c)) parts.push_back(part);
  return parts;
}
}  // namespace

TEST_F(Host, ReportsTheMovingBoxOnBothApis) {
  FakeSensor sensor(sensorAt("127.0.2.40"));
  sensor.start();
  const std::string settings = dir + "/zones.json";
  alert_test::writeFile(settings, kZones);
  auto host = run(args("127.0.2.40", sensor.dataPort(), "127.0.2.41", settings));
  ASSERT_EQ(host->line().rfind("alert_server_host: topic API on 127.0.2.41:", 0), 0u);

  TopicClient topic("127.0.2.41", topicPort);
  ASSERT_TRUE(topic.connected());
  JsonClient json("127.0.2.41", jsonPort);
  ASSERT_TRUE(json.connected());

  // Within one back-and-forth of the box (8 s) the east zone is entered and left; the empty one stays clear.
  std::set<std::string> east, empty, rest;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(14);
  while (std::chrono::steady_clock::now() < deadline && (east.size() < 2)) {
    const std::string m = topic.message();
    if (m.rfind("ViolationsTopic\t", 0) != 0) continue;
    const auto parts = split(m.substr(16), ',');
    ASSERT_EQ(parts.size(), 129u) << m;  // the field and the 128 zone slots of the model
    EXPECT_EQ(parts[0], "0");
    east.insert(parts[1]);
    empty.insert(parts[2]);
    for (std::size_t i = 3; i < parts.size(); ++i) rest.insert(parts[i]);
  }
  EXPECT_EQ(east, (std::set<std::string>{"0", "1"}));
  EXPECT_EQ(empty, std::set<std::string>{"0"});
  EXPECT_EQ(rest, std::set<std::string>{"-1"});

  // The JSON API sees the same frames; its clients may pick the field.
  std::string kind;
  const std::string line = json.line(&kind);
  EXPECT_EQ(kind, "object");
  EXPECT_EQ(line.rfind(R"({"zoneViolations": {"EvaluationField": 0,"ZoneStatus": [)", 0), 0u) << line;
  json.send(R"({"command":"select_evaluation_field","evaluationFieldIndex":1})");
  std::set<std::string> lane;
  while (std::chrono::steady_clock::now() < deadline + std::chrono::seconds(4) && lane.empty()) {
    const std::string m = topic.message();
    if (m.rfind("ViolationsTopic\t1,", 0) == 0) lane.insert(split(m.substr(16), ',')[1]);
  }
  EXPECT_EQ(lane, std::set<std::string>{"1"});  // the box is always somewhere in the lane

  // Only the address it was told: nothing on the default one.
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket s(io);
  boost::system::error_code ec;
  s.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(topicPort)}, ec);
  EXPECT_EQ(ec, boost::asio::error::connection_refused);

  const auto t0 = std::chrono::steady_clock::now();
  host->signal(SIGTERM);
  const int status = host->wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
}

TEST_F(Host, StartsWithoutASettingsFileAndWithoutASensor) {
  const std::string settings = dir + "/new/zones.json";
  auto host = run(args("127.0.2.42", static_cast<unsigned short>(msgtest::freePort()), "127.0.2.43", settings));
  ASSERT_EQ(host->line().rfind("alert_server_host: topic API on 127.0.2.43:", 0), 0u);
  EXPECT_TRUE(boost::filesystem::exists(settings));
  EXPECT_EQ(alert_test::ajvVerdicts(8, {settings}), std::vector<std::string>{"valid"});
  JsonClient json("127.0.2.43", jsonPort);
  ASSERT_TRUE(json.connected());
  json.send(R"({"command":"get_settings"})");
  EXPECT_NE(json.line().find(R"("EvaluationFields":"")"), std::string::npos);
  EXPECT_EQ(json.line(), R"({"commandAck": {"command": "get_settings","success": true,"error_message": ""}})");
}

TEST_F(Host, StartUpErrorsEndTheProgramWithAMessage) {
  const std::string settings = dir + "/zones.json";
  alert_test::writeFile(settings, kZones);
  const std::string bad = dir + "/bad.json";
  alert_test::writeFile(bad, alert_test::replacedIn(kZones, R"("name":"all","index":"1")", R"("name":"all","index":"99")"));
  struct Case {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"unknown model", {"--model", "Toaster", "--settings", settings}},
      {"no address", {"--listen-address", "front door", "--settings", settings}},
      {"settings the detector refuses", {"--listen-address", "127.0.2.44", "--settings", bad}},
      {"an unknown option", {"--colour", "red"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = c.args;
    a.push_back("--arventa-port");
    a.push_back(std::to_string(topicPort));
    auto host = run(a);
    EXPECT_EQ(host->line(), "<eof>");
    const int status = host->wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  }

  // Its own file passes what an upload passes, the schema's limits included: one it could not carry ends the
  // program at once, with a message naming the file and why (a zone of 100 000 points used to keep it reading
  // it, deaf to SIGTERM).
  auto points = [](int n) {
    std::string list;
    for (int i = 0; i < n; ++i) list += R"({"x":"3","y":")" + std::to_string(i % 7) + R"("},)";
    return list;
  };
  const struct {
    const char* name;
    std::string text;
    std::string reason;  // the start of it
  } refused[] = {
      {"a polygon of 17 points", alert_test::replacedIn(kZones, R"({"x":"3","y":"2.3"},)", points(14)), ""},
      {"a polygon of 100 000 points", alert_test::replacedIn(kZones, R"({"x":"3","y":"2.3"},)", points(100000)),
       "The file exceeds the limit of 1024000 bytes"},
      {"a zone name of 21 characters",
       alert_test::replacedIn(kZones, R"("name":"east")", R"("name":"east-of-the-moving-box")"), ""},
      // A "Crest Span" has 3 outputs.
      {"a zone driving pin 99", alert_test::replacedIn(kZones, R"("name":"east","index":"0",)",
                                                      R"("name":"east","index":"0","pin":"99",)"),
       "Output Pin:99 must be equal to:-1 or must be within the interval:[0..3)"},
      // Values no version took, which a start does not mend.
      {"a polygon's x past double precision", alert_test::replacedIn(kZones, R"({"x":"3","y":"2.3"})",
                                                                    R"({"x":"1e400","y":"2.3"})"),
       "\"1e400\" is outside the range of single precision numbers"},
      {"a height of NaN", alert_test::replacedIn(kZones, R"("zMin":"-1.2")", R"("zMin":"NaN")"),
       "\"NaN\" is not a floating point number"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    const std::string file = dir + "/refused.json";
    alert_test::writeFile(file, c.text);
    auto host = runMerged(args("127.0.2.44", 4141, "127.0.2.44", file));
    const std::string output = outputOf(*host);
    EXPECT_NE(output.find("\nalert_server_host: Settings file '" + file + "' refused: Invalid settings received. " +
                          c.reason),
              std::string::npos)
        << output;
    const int status = host->wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  }

  // A port in use.
  auto first = run(args("127.0.2.44", 4141, "127.0.2.44", settings));
  ASSERT_EQ(first->line().rfind("alert_server_host: ", 0), 0u);
  auto second = run(args("127.0.2.44", 4141, "127.0.2.44", settings));
  EXPECT_EQ(second->line(), "<eof>");
  const int status = second->wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
}

// A settings file it cannot read ends the program with a message naming the file and the error, before it announces
// an API: it never runs with a JSON API that does not listen. What is no regular file (a FIFO, with or without a
// writer, a device, a directory) or a symbolic link that leads to no file is refused at once, never waited on nor
// replaced. The size limit of a settings file holds before anything is parsed.
TEST_F(Host, SettingsFilesThatCannotBeReadEndTheProgramNamingThem) {
  std::string random(4000, '\0');
  std::uint32_t x = 12345;
  for (auto& c : random) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  const std::string zones(kZones);
  const struct {
    const char* name;
    std::string text;
    std::string reason;  // after "cannot be read: "
  } unreadable[] = {
      {"random bytes", random, ""},
      {"a truncated document", zones.substr(0, zones.size() / 2), ""},
      {"arrays nested 100 000 deep", std::string(100000, '['), "objects and arrays nested deeper than 64 levels"},
      {"NUL bytes in a document",
       alert_test::replacedIn(zones, R"("name":"east")", std::string("\"na") + '\0' + "me\":\"east\""), ""},
      {"NUL bytes alone", std::string(64, '\0'), ""},
  };
  const std::string file = dir + "/zones.json";
  for (const auto& c : unreadable) {
    SCOPED_TRACE(c.name);
    alert_test::writeFile(file, c.text);
    auto host = runMerged(args("127.0.2.45", 4141, "127.0.2.45", file));
    const std::string output = outputOf(*host);
    EXPECT_NE(output.find("\nalert_server_host: Settings file '" + file + "' cannot be read: " + c.reason),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("API on"), std::string::npos) << output;
    const int status = host->wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  }

  // What lies at the path is read as the settings layer reads a file: only a regular file, refused at once naming
  // it otherwise, and left as it is (a FIFO nobody writes used to hold the start for good, a link that leads to no
  // file was replaced by an empty configuration).
  const std::string fifo = dir + "/fifo.json", fed = dir + "/fed.json", device = dir + "/device.json",
                    folder = dir + "/folder.json", dangling = dir + "/dangling.json", loop = dir + "/loop.json",
                    missing = dir + "/missing.json";
  const std::string goneFolder = dir + "/gone", inGoneFolder = goneFolder + "/zones.json";
  for (const auto& f : {fifo, fed, device, folder, dangling, loop, goneFolder}) boost::filesystem::remove(f);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EndlessFile writer(fed, zones);
  boost::filesystem::create_symlink("/dev/zero", device);
  boost::filesystem::create_directory(folder);
  boost::filesystem::create_symlink(missing, dangling);
  boost::filesystem::create_symlink(loop, loop);
  boost::filesystem::create_symlink(missing, goneFolder);
  struct AtThePath {
    const char* name;
    std::string file, reason;
  };
  std::vector<AtThePath> atThePath = {
      {"a FIFO nobody writes", fifo, "not a regular file"},
      {"a FIFO with a writer", fed, "not a regular file"},
      {"a device", device, "not a regular file"},
      {"a directory", folder, "not a regular file"},
      {"a link to a missing file", dangling, "a symbolic link to '" + missing + "' that leads to no file"},
      {"a link in a loop", loop, "Too many levels of symbolic links"},
      {"a folder that is a link to a missing folder", inGoneFolder,
       goneFolder + " is a symbolic link to '" + missing + "' that leads to no file"},
  };
  // Run as root: another user's link to a root-only file is not followed (its contents would be served).
  std::unique_ptr<foreign_links::Folders> users;
  if (foreign_links::whyNot().empty()) {
    users = std::make_unique<foreign_links::Folders>(dir + "/foreign");
    const std::string link = (users->user / "zones.json").string();
    users->userLink(users->secret, link);
    atThePath.push_back({"another user's link to a root-only file", link, users->refusal(link)});
  }
  for (const auto& c : atThePath) {
    SCOPED_TRACE(c.name);
    auto host = runMerged(args("127.0.2.45", 4141, "127.0.2.45", c.file));
    const std::string output = outputOf(*host);
    EXPECT_EQ(output, "\nalert_server_host: Settings file '" + c.file + "' cannot be read: " + c.reason + "\n");
    const int status = host->wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  }
  EXPECT_EQ(boost::filesystem::status(fifo).type(), boost::filesystem::fifo_file);
  EXPECT_TRUE(boost::filesystem::is_symlink(dangling));
  EXPECT_TRUE(boost::filesystem::is_symlink(loop));
  EXPECT_FALSE(boost::filesystem::exists(missing));
  EXPECT_TRUE(boost::filesystem::is_symlink(goneFolder));
  if (users) {
    EXPECT_TRUE(users->secretUntouched());
  }

  // 1.1 MB of a document: refused before it is parsed.
  std::string text = R"({"Settings":{"ZoneDetector":{"EvaluationFields":[{"name":"path","index":"0","Zones":[)";
  while (text.size() < 1100000) text += R"({"name":"east","index":"0","shape":"polygon","zMin":"-1","zMax":"1"},)";
  alert_test::writeFile(file, text);
  {
    auto host = runMerged(args("127.0.2.45", 4141, "127.0.2.45", file));
    const std::string output = outputOf(*host);
    EXPECT_NE(output.find("\nalert_server_host: Settings file '" + file +
                          "' refused: Invalid settings received. The file exceeds the limit of 1024000 bytes\n"),
              std::string::npos)
        << output;
    const int status = host->wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  }

  // SIGTERM while the file's open never returns (a share whose server went away) ends the program.
  {
    alert_test::writeFile(file, zones);
    auto host = runMerged(args("127.0.2.45", 4141, "127.0.2.45", file), {"SCANORA_HUNG_FILE=" + file});
    ASSERT_EQ(host->line(), "hung " + file);
    host->signal(SIGTERM);
    EXPECT_EQ(outputOf(*host), "\nalert_server_host: stopped while starting\n");
    const int status = host->wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  }
}
