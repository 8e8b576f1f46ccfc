#pragma once
// Test support for the sensor part: a private HOME, certificates, a scripted TCP peer, packet makers.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>

#include "tools/fake_sensor/fake_sensor.h"

namespace sensor_test {

// A fresh directory, removed with the object.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "scanora-sensor-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data()) ? tmpl : std::string();
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// HOME points to a temporary directory for the whole test program (the vault lives there).
class PrivateHome {
 public:
  PrivateHome() {
    ::setenv("HOME", dir_.path().c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    std::filesystem::create_directories(dir_.path() + "/.config");
  }
  const std::string& path() const { return dir_.path(); }

 private:
  TempDir dir_;
};

// A self-signed certificate made with the openssl tool: <name>.pem and <name>.key in dir.
inline bool makeCertificate(const TempDir& dir, const std::string& name) {
  const std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "
                          "/CN=fake-sensor -keyout " +
                          dir.file(name + ".key") + " -out " + dir.file(name + ".pem") + " 2>/dev/null";
  return std::system(cmd.c_str()) == 0;
}

// Makes the fake sensor speak TLS with a login: a fresh certificate in dir, and the user and password it
// accepts.
inline bool secureFakeSensor(scanora::fake::FakeSensorOptions& o, const TempDir& dir, const std::string& user,
                             const std::string& password) {
  if (!makeCertificate(dir, "s")) return false;
  o.certFile = dir.file("s.pem");
  o.keyFile = dir.file("s.key");
  o.user = user;
  o.password = password;
  return true;
}

// Polls the condition (with `step` run between polls) until it holds or the limit passes.
inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                      const std::function<void()>& step = nullptr) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (step)
      step();
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// One packet of the TCP family's framing: signature, big-endian total size, then filler bytes that
// carry `seq` so that order and content can be checked.
inline std::vector<char> framedPacket(std::uint32_t total, std::uint32_t seq) {
  std::vector<char> p(total < 8 ? 8 : total, 0);
  const unsigned char sig[4] = {0x75, 0xBD, 0x7E, 0x97};
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>(sig[i]);
  for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<char>((total >> (24 - 8 * i)) & 0xFF);
  for (std::size_t i = 8; i < p.size(); ++i) p[i] = static_cast<char>((seq * 31 + i) & 0xFF);
  return p;
}

// A TCP peer on a loopback address: accepts one connection, writes the script's bytes, then holds the
// connection open until stopped (or closes it at once when closeAfterWrite).
class ScriptedPeer {
 public:
  ScriptedPeer(const std::string& address, std::vector<char> bytes, bool closeAfterWrite = false)
      : acceptor_(io_, {boost::asio::ip::make_address(address), 0}), bytes_(std::move(bytes)) {
    thread_ = std::thread([this, closeAfterWrite] {
      boost::system::error_code ec;
      boost::asio::ip::tcp::socket s(io_);
      acceptor_.accept(s, ec);
      if (ec) return;
      accepted_ = true;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        writeStarted_ = std::chrono::steady_clock::now();
      }
      boost::asio::write(s, boost::asio::buffer(bytes_), ec);
      if (closeAfterWrite) return;
      std::unique_lock<std::mutex> lock(mutex_);
      cv_.wait(lock, [this] { return stop_; });
    });
  }
  ~ScriptedPeer() { stop(); }
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    boost::system::error_code ec;
    acceptor_.close(ec);
    if (thread_.joinable()) thread_.join();
  }
  std::string port() const { return std::to_string(acceptor_.local_endpoint().port()); }
  bool accepted() const { return accepted_; }
  // When the peer began to write its bytes: nothing of them arrived before. The epoch until then.
  std::chrono::steady_clock::time_point writeStarted() {
    std::lock_guard<std::mutex> lock(mutex_);
    return writeStarted_;
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::vector<char> bytes_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::chrono::steady_clock::time_point writeStarted_;
  std::atomic<bool> accepted_{false};
};

}  // namespace sensor_test
