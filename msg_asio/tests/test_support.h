#pragma once
// Test helpers: Python peers, free ports, captured console streams, message collectors.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include "tools/test_python.h"

namespace msgtest {

// How long a test waits for an event before it calls it lost. Every wait returns as soon as its event comes, so
// this only bounds a test that fails; it is far beyond what a sanitizer build on a fully loaded machine needs.
constexpr std::chrono::milliseconds kPatience{60000};

inline std::string peersScript() {
  if (const char* src = std::getenv("SCANORA_SOURCE_DIR")) return std::string(src) + "/msg_asio/tests/peers.py";
  return MSG_ASIO_TESTS_DIR "/peers.py";
}

// A TCP port that nothing listens on, below the kernel's ephemeral range so that no outgoing connection
// takes it between this check and its use. Each process walks its own part of the range.
inline int freePort() {
  static std::atomic<int> next{20000 + static_cast<int>(getpid() % 400) * 25};
  for (int tries = 0; tries < 10000; ++tries) {
    int port = next.fetch_add(1);
    if (port >= 32000) {
      next = 20000;
      continue;
    }
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io);
    boost::system::error_code ec;
    acceptor.open(boost::asio::ip::tcp::v4(), ec);
    if (!ec) acceptor.bind({boost::asio::ip::address_v4::any(), static_cast<unsigned short>(port)}, ec);
    if (!ec) return port;
  }
  throw std::runtime_error("no free port");
}

// Reads one length-prefixed unit from a blocking socket into `out`; false at the end of the stream.
inline bool readUnit(boost::asio::ip::tcp::socket& s, std::string& out) {
  unsigned char head[4];
  boost::system::error_code ec;
  boost::asio::read(s, boost::asio::buffer(head), ec);
  if (ec) return false;
  out.resize((std::size_t(head[0]) << 24) | (std::size_t(head[1]) << 16) | (std::size_t(head[2]) << 8) | head[3]);
  boost::asio::read(s, boost::asio::buffer(&out[0], out.size()), ec);
  return !ec;
}

inline std::string python() { return testPython(); }

// One peer process (a Python peer of this directory, or any program); its standard output is read line by line
// and its standard input takes lines.
class Peer {
 public:
  explicit Peer(const std::vector<std::string>& args) {
    std::vector<std::string> all = {python(), peersScript()};
    all.insert(all.end(), args.begin(), args.end());
    spawn(all);
  }
  Peer(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    spawn(all);
  }
  ~Peer() {
    closeInput();
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // Next line of output, or "<timeout>" / "<eof>".
  std::string line(std::chrono::milliseconds timeout = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto nl = pending_.find('\n');
      if (nl != std::string::npos) {
        std::string l = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return l;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "<timeout>";
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      ssize_t n = read(out_, buf, sizeof(buf));
      if (n <= 0) return "<eof>";
      pending_.append(buf, n);
    }
  }

  // Waits for the process to end; its exit status.
  int wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

  void closeInput() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }

  // Writes one line (a newline is added) to the process's standard input.
  void send(const std::string& text) {
    std::string line = text + "\n";
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0 && in_ >= 0) {
      ssize_t n = write(in_, p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }

  // Sends a signal to the process (still running).
  void signal(int sig) {
    if (pid_ > 0) kill(pid_, sig);
  }
  pid_t pid() const { return pid_; }

 private:
  void spawn(const std::vector<std::string>& all) {
    ::signal(SIGPIPE, SIG_IGN);  // a peer that ended must not end the test with it
    // Everything the child needs is built before fork: other threads may hold the allocator's lock.
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int out[2];
    int in[2];
    // Close-on-exec, so peers started at the same time do not hold each other's pipes open.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      dup2(in[0], 0);
      close(out[0]);
      close(out[1]);
      close(in[0]);
      close(in[1]);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    close(in[0]);
    out_ = out[0];
    in_ = in[1];
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int in_ = -1;
  std::string pending_;
};

// Replaces the buffer of a standard stream for its lifetime; collects what is written, thread-safely.
class CaptureStream : public std::streambuf {
 public:
  explicit CaptureStream(std::ostream& stream) : stream_(stream), old_(stream.rdbuf(this)) {}
  ~CaptureStream() override { stream_.rdbuf(old_); }

  std::string text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }
  bool contains(const std::string& needle) const { return text().find(needle) != std::string::npos; }
  std::size_t count(const std::string& needle) const {
    std::string t = text();
    std::size_t n = 0;
    for (auto pos = t.find(needle); pos != std::string::npos; pos = t.find(needle, pos + 1)) ++n;
    return n;
  }
  // Waits until the text holds `needle` at least `times` times.
  bool waitFor(const std::string& needle, std::size_t times = 1,
               std::chrono::milliseconds timeout = kPatience) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, timeout, [&] {
      std::size_t n = 0;
      for (auto pos = text_.find(needle); pos != std::string::npos; pos = text_.find(needle, pos + 1)) ++n;
      return n >= times;
    });
  }

 protected:
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) {
      char ch = traits_type::to_char_type(c);
      xsputn(&ch, 1);
    }
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard<std::mutex> lock(mutex_);
    text_.append(s, static_cast<std::size_t>(n));
    cond_.notify_all();
    return n;
  }

 private:
  std::ostream& stream_;
  std::streambuf* old_;
  mutable std::mutex mutex_;
  std::condition_variable cond_;
  std::string text_;
};

// Collects received messages and lets a test wait for a number of them.
// Fixed-length records "record 00\n", "record 01\n", ...: what a caller writes through one buffer it reuses.
inline std::string record(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "record %02d\n", i % 100);
  return text;
}

struct Collector {
  struct Message {
    std::string topic;
    std::vector<unsigned char> payload;
  };

  void add(std::string topic, std::vector<unsigned char> payload) {
    std::lock_guard<std::mutex> lock(mutex);
    messages.push_back({std::move(topic), std::move(payload)});
    cond.notify_all();  // under the lock: a waiter that returns may destroy the collector at once
  }
  std::function<void(std::string, std::vector<unsigned char>)> slot() {
    return [this](std::string t, std::vector<unsigned char> p) { add(std::move(t), std::move(p)); };
  }
  bool waitFor(std::size_t n, std::chrono::milliseconds timeout = kPatience) {
    std::unique_lock<std::mutex> lock(mutex);
    return cond.wait_for(lock, timeout, [&] { return messages.size() >= n; });
  }
  std::vector<Message> snapshot() {
    std::lock_guard<std::mutex> lock(mutex);
    return messages;
  }
  std::size_t size() {
    std::lock_guard<std::mutex> lock(mutex);
    return messages.size();
  }

  std::mutex mutex;
  std::condition_variable cond;
  std::vector<Message> messages;
};

inline std::vector<unsigned char> bytes(const std::string& s) { return std::vector<unsigned char>(s.begin(), s.end()); }

inline std::string hex(const std::vector<unsigned char>& v) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : v) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

inline std::string hex(const std::string& s) { return hex(bytes(s)); }

}  // namespace msgtest
