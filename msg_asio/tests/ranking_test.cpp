// Which client a full server closes to serve a new one, when one of its listeners stops reading: a server set up
// as the alert host's topic API (3 places, 2 s idle time-out, the place kept on "RequestZones", 64 KiB published
// every 5 ms), two peers that asked once and then only ping every 0.5 s, and a listener that asked once.
//
// The transport clock is held: the test moves it in the steps of the timeline and waits, at each step, for the
// server's state (messages received, drops begun or ended), so how long a client has been quiet or behind is
// exact whatever the machine's load.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "msg_asio/message_server_asio.h"
#include "msg_asio/tests/test_support.h"
#include "msg_asio/transport_clock.h"
#include "platform/logging_manager/log_capture.h"

using namespace solvane::intercoms;
using std::chrono::milliseconds;

namespace {

const std::string kHost = "127.0.22.1";
const std::string kPingerA = "127.0.22.11", kPingerB = "127.0.22.12", kListener = "127.0.22.13",
                  kNewcomer = "127.0.22.14";

// One message of the length-prefixed framing: a 32-bit big-endian length and the topic, then the data's.
std::string wire(const std::string& topic, const std::string& data = "") {
  std::string out;
  for (const std::string* unit : {&topic, &data}) {
    const auto n = static_cast<std::uint32_t>(unit->size());
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xff);
    out += *unit;
  }
  return out;
}

// A client on a plain socket from its own loopback address. A thread of its own reads what the server publishes,
// message by message, while it is not paused, until the connection ends.
class Client {
 public:
  Client(const std::string& from, int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, kHost.c_str(), &remote.sin_addr);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0)
      throw std::runtime_error("connect from " + from + ": " + std::strerror(errno));
    reader_ = std::thread([this] { read(); });
  }
  ~Client() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      leaving_ = true;
      paused_ = false;
    }
    cond_.notify_all();
    ::shutdown(fd_, SHUT_RDWR);
    reader_.join();
    ::close(fd_);
  }

  void send(const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
  void pause() { set(true); }
  void resume() { set(false); }
  // Waits for `n` whole messages of the topic read since the start.
  bool waitMessages(std::size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, msgtest::kPatience, [&] { return messages_ >= n; });
  }
  std::size_t messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  bool waitEnded() {
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, msgtest::kPatience, [&] { return ended_; });
  }
  bool ended() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_;
  }

 private:
  void set(bool paused) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      paused_ = paused;
    }
    cond_.notify_all();
  }
  bool readExact(std::string& out, std::size_t n) {
    out.resize(n);
    for (std::size_t done = 0; done < n;) {
      const ssize_t got = ::recv(fd_, &out[done], n - done, 0);
      if (got <= 0) return false;
      done += static_cast<std::size_t>(got);
    }
    return true;
  }
  bool readUnit(std::string& out) {
    std::string head;
    if (!readExact(head, 4)) return false;
    std::size_t n = 0;
    for (unsigned char c : head) n = (n << 8) | c;
    return readExact(out, n);
  }
  void read() {
    std::string topic, data;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        cond_.wait(lock, [&] { return !paused_ || leaving_; });
        if (leaving_) break;
      }
      if (!readUnit(topic) || !readUnit(data)) break;
      std::lock_guard<std::mutex> lock(mutex_);
      if (topic == "ZoneTopic") ++messages_;
      cond_.notify_all();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    cond_.notify_all();
  }

  int fd_;
  std::mutex mutex_;
  std::condition_variable cond_;
  bool paused_ = false, leaving_ = false, ended_ = false;
  std::size_t messages_ = 0;
  std::thread reader_;
};

// The server as the host sets up its topic API, publishing 64 KiB every 5 ms, with the topics it has received: new
// bytes each time, or one prepared message again and again (as the host answers each request for the zones).
struct Host {
  explicit Host(int port, bool prepared = false) : server(port, true, true) {
    server.setListenAddress(kHost);
    server.setMaxConnections(3);
    server.setIdleTimeout(milliseconds(2000));
    server.connectWithSender([this](std::uint64_t sender, std::string topic, std::vector<unsigned char>) {
      if (topic == "RequestZones") server.keepPlace(sender);
      std::lock_guard<std::mutex> lock(mutex);
      ++(topic == "RequestZones" ? requests : pings);
      cond.notify_all();
    });
    server.listen();
    thread = std::thread([this] { server.run(); });
    publisher = std::thread([this, prepared] {
      const std::string zones(64 * 1024, 'z');
      const std::string framed = wire("ZoneTopic", zones);
      const auto message = std::make_shared<const std::vector<unsigned char>>(framed.begin(), framed.end());
      while (publishing.load()) {
        if (prepared)
          server.writeShared(message);
        else
          server.writeData("ZoneTopic", zones);
        std::this_thread::sleep_for(milliseconds(5));
      }
    });
  }
  ~Host() {
    publishing.store(false);
    publisher.join();
    server.stop();
    thread.join();
  }
  // Waits until the server has received this many requests and pings in all.
  bool waitReceived(std::size_t wantRequests, std::size_t wantPings) {
    std::unique_lock<std::mutex> lock(mutex);
    return cond.wait_for(lock, msgtest::kPatience, [&] { return requests >= wantRequests && pings >= wantPings; });
  }

  MessageServerAsio server;
  std::thread thread, publisher;
  std::atomic<bool> publishing{true};
  std::mutex mutex;
  std::condition_variable cond;
  std::size_t requests = 0, pings = 0;
};

// The transport clock held for a scenario, at a time that starts from 0.
class Timeline {
 public:
  Timeline() { transport_clock::hold(); }
  ~Timeline() { transport_clock::release(); }
  void to(milliseconds t) {
    transport_clock::advance(t - at_);
    at_ = t;
  }

 private:
  milliseconds at_{0};
};

std::size_t count(const LogCapture& capture, const std::string& text) {
  std::size_t n = 0;
  for (const auto& record : capture.records())
    if (record.text.find(text) != std::string::npos) ++n;
  return n;
}

// Whether the last word of the log on the client at `address` is that it does not keep up.
bool loggedBehind(const LogCapture& capture, const std::string& address) {
  const std::string begun = "Client " + address + " does not keep up";
  const std::string ended = "Client " + address + " caught up";
  bool behind = false;
  for (const auto& record : capture.records()) {
    if (record.text.find(begun) != std::string::npos) behind = true;
    if (record.text.find(ended) != std::string::npos) behind = false;
  }
  return behind;
}

// Waits until the server is dropping messages to the client at `address`, or letting a prepared message wait
// for it, (behind: true) or is not (false). The log tells: a run of it is logged when it begins and when the
// client has caught up.
bool waitBehind(const LogCapture& capture, const std::string& address, bool behind) {
  for (const auto end = std::chrono::steady_clock::now() + msgtest::kPatience;;) {
    if (loggedBehind(capture, address) == behind) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
}

}  // namespace

// The listener stops reading at 1.0 s; the newcomer comes at 2.6 s or 3.0 s (the listener behind for less than the
// idle time-out or just as long: a pinging peer goes, and the listener, reading again, catches up), at 3.5 s after the
// listener caught up at 3.0 s (a pinging peer goes), or at 3.5 s with the listener still not reading (behind for
// 2.5 s: it goes, and the log says so). Every newcomer is served. The same holds when the server publishes one
// prepared message again and again, which a listener that stops reading never loses a copy of.
TEST(ServerRanking, ALaggingListenerKeepsItsPlaceForTheIdleTimeOut) {
  struct Case {
    const char* name;
    milliseconds newcomerAt;
    milliseconds resumeAt;  // when the listener reads again
    bool listenerCloses;
    const char* reason;
    bool prepared = false;  // the server publishes one prepared message again and again
    bool asksAgain = false;  // the listener asks for the zones again every 0.5 s, reading or not
  } cases[] = {
      {"listener behind for 1.6 s", milliseconds(2600), milliseconds(3000), false,
       "it sent messages after its request was served"},
      {"listener behind for just the time-out", milliseconds(3000), milliseconds(4000), false,
       "it sent messages after its request was served"},
      {"listener caught up", milliseconds(3500), milliseconds(3000), false,
       "it sent messages after its request was served"},
      {"listener behind for 2.5 s", milliseconds(3500), milliseconds(4000), true,
       "messages to it have been dropped for 2500 ms, longer than the idle time-out of 2000 ms"},
      // The same prepared message again and again: a listener that stops reading loses none of it (each copy
      // waits once), yet it is behind all the same.
      {"prepared message, listener caught up", milliseconds(3500), milliseconds(3000), false,
       "it sent messages after its request was served", true},
      {"prepared message, listener behind for 2.5 s", milliseconds(3500), milliseconds(4000), true,
       "messages to it have waited unread for 2500 ms, longer than the idle time-out of 2000 ms", true},
      // Marked again and again while behind: a fresh mark does not hold the place either.
      {"listener asking again, behind for 2.5 s", milliseconds(3500), milliseconds(4000), true,
       "messages to it have been dropped for 2500 ms, longer than the idle time-out of 2000 ms", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture capture;
    Timeline timeline;
    const int port = msgtest::freePort();
    Host host(port, c.prepared);
    // Connected and asked in this order: the listener is the newest of the three.
    std::vector<std::unique_ptr<Client>> pingers;
    for (const auto& from : {kPingerA, kPingerB}) {
      pingers.push_back(std::make_unique<Client>(from, port));
      pingers.back()->send(wire("RequestZones"));
      ASSERT_TRUE(host.waitReceived(pingers.size(), 0));
    }
    Client listener(kListener, port);
    listener.send(wire("RequestZones"));
    ASSERT_TRUE(host.waitReceived(3, 0));
    ASSERT_TRUE(listener.waitMessages(1));

    std::size_t requests = 3, pings = 0;
    for (milliseconds t(500); t <= c.newcomerAt; t += milliseconds(500)) {
      timeline.to(t);
      for (auto& p : pingers) p->send(wire("Ping"));
      pings += pingers.size();
      if (c.asksAgain) {
        listener.send(wire("RequestZones"));
        ++requests;
      }
      ASSERT_TRUE(host.waitReceived(requests, pings));
      if (t == milliseconds(1000)) {
        // Caught up from any lag before (a run of drops begun now begins at 1.0 s), then not reading.
        ASSERT_TRUE(waitBehind(capture, kListener, false));
        listener.pause();
        // Not fatal: a listener whose stall goes unnoticed shows as the wrong client closed.
        EXPECT_TRUE(waitBehind(capture, kListener, true));
      }
      if (t == c.resumeAt) {
        listener.resume();
        ASSERT_TRUE(waitBehind(capture, kListener, false));
      }
    }

    timeline.to(c.newcomerAt);
    Client newcomer(kNewcomer, port);
    newcomer.send(wire("RequestZones"));
    ASSERT_TRUE(host.waitReceived(requests + 1, pings));
    EXPECT_TRUE(newcomer.waitMessages(1));
    EXPECT_EQ(host.server.numConnections(), 3u);

    const std::string closing = " on port " + std::to_string(port) + " closed to serve a new one: ";
    EXPECT_EQ(count(capture, closing), 1u);
    if (c.listenerCloses) {
      EXPECT_TRUE(capture.contains(LogLevel::Warn, "Client " + kListener + closing + c.reason));
      listener.resume();
      EXPECT_TRUE(listener.waitEnded());
      for (auto& p : pingers) EXPECT_FALSE(p->ended());
    } else {
      const bool a = capture.contains(LogLevel::Warn, "Client " + kPingerA + closing + c.reason);
      const bool b = capture.contains(LogLevel::Warn, "Client " + kPingerB + closing + c.reason);
      ASSERT_TRUE(a != b) << "one pinging peer is closed";
      EXPECT_TRUE(pingers[a ? 0 : 1]->waitEnded());
      EXPECT_FALSE(pingers[a ? 1 : 0]->ended());
      // The listener kept its place: reading again, it catches up and goes on receiving.
      timeline.to(std::max(c.resumeAt, c.newcomerAt));
      listener.resume();
      EXPECT_TRUE(waitBehind(capture, kListener, false));
      EXPECT_TRUE(listener.waitMessages(listener.messages() + 10));
      EXPECT_FALSE(listener.ended());
    }
    EXPECT_FALSE(newcomer.ended());
  }
}
