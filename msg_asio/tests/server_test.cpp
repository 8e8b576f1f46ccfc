#include "msg_asio/message_server_asio.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "msg_asio/message_client_asio.h"
#include "msg_asio/message_framing.h"
#include "msg_asio/tests/test_support.h"
#include "platform/core/convert_ip.h"
#include "platform/logging_manager/log_capture.h"

using namespace solvane::intercoms;
using msgtest::bytes;
using msgtest::Collector;
using msgtest::hex;
using msgtest::Peer;
using std::chrono::milliseconds;

namespace {

// A server whose run() goes on a thread of its own; stopped and joined on destruction.
template <class Server>
struct Running {
  template <class... A>
  explicit Running(A&&... args) : server(std::forward<A>(args)...) {}
  // Listens before its thread starts, so a peer started next finds it.
  void start() {
    if (!listened) listen();
    thread = std::thread([this] { server.run(); });
  }
  void listen() {
    server.listen();
    listened = true;
  }
  ~Running() {
    server.stop();
    if (thread.joinable()) thread.join();
  }
  Server server;
  std::thread thread;
  bool listened = false;
};

template <class Client>
struct RunningClient {
  template <class... A>
  explicit RunningClient(A&&... args) : client(std::forward<A>(args)...) {}
  void start() {
    thread = std::thread([this] { client.run(); });
  }
  ~RunningClient() {
    client.stop();
    if (thread.joinable()) thread.join();
  }
  Client client;
  std::thread thread;
};

std::string port(int p) { return std::to_string(p); }

}  // namespace

TEST(MessageServer, PeerReceivesTheFramedBytes) {
  const std::vector<unsigned char> raw = {0xde, 0xad, 0x0a};
  struct Case {
    const char* name;
    bool delimited;
    std::function<bool(MessageServerBase&)> write;
    std::string expected;  // hex
  } cases[] = {
      {"topic message", false,
       [](MessageServerBase& s) { return s.writeData("abc", std::string("\x01\x02", 2)); },
       "00000003616263000000020102"},
      {"empty topic, no data", false, [](MessageServerBase& s) { return s.writeData("", ""); }, "0000000000000000"},
      {"delimited record", true, [](MessageServerBase& s) { return s.writeData("A", "B\n"); }, hex(std::string("AB\n"))},
      {"prepared buffer", true,
       [&](MessageServerBase& s) { return s.writeData(std::make_shared<std::vector<unsigned char>>(raw)); },
       hex(raw)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int p = msgtest::freePort();
    std::unique_ptr<MessageServerBase> server;
    if (c.delimited)
      server = std::make_unique<MessageServerDelimited>(p, false, false, '\n');
    else
      server = std::make_unique<MessageServerAsio>(p, false, true);
    server->listen();
    std::thread runner([&] { server->run(); });
    Peer peer({"read", "127.0.0.1", port(p), std::to_string(c.expected.size() / 2)});
    ASSERT_EQ(peer.line(), "connected");
    ASSERT_TRUE(server->waitForClients(1, msgtest::kPatience));
    EXPECT_TRUE(c.write(*server));
    EXPECT_EQ(peer.line(), c.expected);
    server->stop();
    runner.join();
  }
}

TEST(MessageServer, NothingIsQueuedWithoutAClient) {
  const int p = msgtest::freePort();
  Running<MessageServerAsio> r(p, false, true);
  r.start();
  EXPECT_FALSE(r.server.writeData("t", "x"));
  EXPECT_FALSE(r.server.writeData(std::make_shared<std::vector<unsigned char>>(bytes("x"))));
  EXPECT_TRUE(r.server.waitForClients(0, milliseconds(0)));
  EXPECT_FALSE(r.server.waitForClients(1, milliseconds(50)));
  EXPECT_EQ(r.server.numConnections(), 0u);
  EXPECT_EQ(r.server.implementation(), "ASIO");

  // Stopped before it ran: run() returns at once.
  MessageServerDelimited stopped(msgtest::freePort(), true, false, '\n');
  EXPECT_EQ(stopped.implementation(), "ASIO");
  stopped.stop();
  stopped.run();
}

TEST(MessageServer, TwoClientsReceiveEveryMessageInOrder) {
  const int p = msgtest::freePort();
  Running<MessageServerAsio> r(p, false, true);
  std::vector<unsigned long> counts;
  r.server.connectionCountSignal.connect([&](unsigned long n) { counts.push_back(n); });
  r.start();
  // Sizes from empty to 70000 bytes; fewer messages than a connection queues, so none is dropped.
  std::string expected;
  std::vector<std::pair<std::string, std::string>> messages;
  for (int i = 0; i < 60; ++i) {
    std::string data((i * 1237) % 70001, static_cast<char>('a' + i % 26));
    std::string topic = "topic" + std::to_string(i);
    auto framed = frameTopicMessage(topic, data.data(), data.size());
    expected += hex(*framed);
    messages.emplace_back(topic, data);
  }
  const std::string total = std::to_string(expected.size() / 2);
  Peer a({"read", "127.0.0.1", port(p), total});
  Peer b({"read", "127.0.0.1", port(p), total});
  ASSERT_EQ(a.line(), "connected");
  ASSERT_EQ(b.line(), "connected");
  ASSERT_TRUE(r.server.waitForClients(2, msgtest::kPatience));
  for (auto& m : messages) ASSERT_TRUE(r.server.writeData(m.first, m.second));
  EXPECT_TRUE(a.line() == expected);
  EXPECT_TRUE(b.line() == expected);
  EXPECT_EQ(counts, (std::vector<unsigned long>{1, 2}));
}

// writeData takes the bytes as they are at the call: a caller that refills its buffer at once changes
// nothing still waiting to be sent to any client.
TEST(MessageServer, ACallerReusingItsBufferChangesNothingQueued) {
  const int p = msgtest::freePort();
  Running<MessageServerDelimited> r(p, false, false, '\n');
  r.start();
  constexpr int kRecords = 60;
  std::string expected;
  for (int i = 0; i < kRecords; ++i) expected += msgtest::record(i);
  Peer a({"read", "127.0.5.20", port(p), std::to_string(expected.size())});
  Peer b({"read", "127.0.5.21", port(p), std::to_string(expected.size())});
  ASSERT_EQ(a.line(), "connected");
  ASSERT_EQ(b.line(), "connected");
  ASSERT_TRUE(r.server.waitForClients(2, msgtest::kPatience));
  auto buffer = std::make_shared<std::vector<unsigned char>>();
  for (int i = 0; i < kRecords; ++i) {
    const std::string text = msgtest::record(i);
    buffer->assign(text.begin(), text.end());
    ASSERT_TRUE(r.server.writeData(buffer));
  }
  std::fill(buffer->begin(), buffer->end(), 'X');
  EXPECT_EQ(a.line(), hex(expected));
  EXPECT_EQ(b.line(), hex(expected));
}

TEST(MessageServer, DeliversWhatClientsSend) {
  {
    const int p = msgtest::freePort();
    Collector got;
    Running<MessageServerAsio> r(p, true, true);
    r.server.connect(got.slot());
    r.start();
    Peer peer({"send", "127.0.0.1", port(p), "00000003616263000000020102" "000000017800000000"});
    ASSERT_EQ(peer.line(), "sent");
    ASSERT_TRUE(got.waitFor(2));
    auto m = got.snapshot();
    EXPECT_EQ(m[0].topic, "abc");
    EXPECT_EQ(m[0].payload, (std::vector<unsigned char>{1, 2}));
    EXPECT_EQ(m[1].topic, "x");
    EXPECT_TRUE(m[1].payload.empty());
  }
  {
    const int p = msgtest::freePort();
    Collector got;
    Running<MessageServerDelimited> r(p, true, false, '\n');
    r.server.connect(got.slot());
    r.start();
    Peer peer({"send", "127.0.0.1", port(p), hex(std::string("{\"a\":1}\n{\"b\":2}\n"))});
    ASSERT_TRUE(got.waitFor(2));
    auto m = got.snapshot();
    EXPECT_EQ(m[0].topic, "");
    EXPECT_EQ(m[0].payload, bytes("{\"a\":1}\n"));
    EXPECT_EQ(m[1].payload, bytes("{\"b\":2}\n"));
  }
}

TEST(MessageServer, OversizedMessageDisconnectsOnlyItsSender) {
  struct Case {
    const char* name;
    bool delimited;
    std::string flood;  // hex
  } cases[] = {
      {"length 0xFFFFFFFF", false, "ffffffff"},
      {"record longer than the cap", true, hex(std::string(100, 'x'))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int p = msgtest::freePort();
    std::unique_ptr<MessageServerBase> server;
    std::unique_ptr<MessageClientBase> good;
    if (c.delimited) {
      server = std::make_unique<MessageServerDelimited>(p, true, false, '\n');
      good = std::make_unique<MessageClientDelimited>("127.0.0.1", p, "good", false, '\n');
    } else {
      server = std::make_unique<MessageServerAsio>(p, true, true);
      good = std::make_unique<MessageClientAsio>("127.0.0.1", p, "good", true);
    }
    server->setMaxMessageSize(64);
    good->setRetryConnectionDelay(milliseconds(20));
    Collector atServer;
    Collector atClient;
    server->connect(atServer.slot());
    good->connect(atClient.slot());
    server->listen();
    std::thread serverThread([&] { server->run(); });
    std::thread clientThread([&] { good->run(); });
    ASSERT_TRUE(good->waitForConnect(msgtest::kPatience));

    Peer bad({"flood", "127.0.0.1", port(p), c.flood});
    ASSERT_EQ(bad.line(), "sent");
    EXPECT_EQ(bad.line(), "closed");

    // The other connection carries on both ways.
    ASSERT_TRUE(good->writeData("t", c.delimited ? "hello\n" : "hello"));
    ASSERT_TRUE(atServer.waitFor(1));
    EXPECT_EQ(atServer.snapshot()[0].payload, bytes(c.delimited ? "thello\n" : "hello"));
    ASSERT_TRUE(server->writeData("t", c.delimited ? "back\n" : "back"));
    ASSERT_TRUE(atClient.waitFor(1));
    EXPECT_EQ(atClient.snapshot()[0].payload, bytes(c.delimited ? "tback\n" : "back"));
    EXPECT_TRUE(good->isConnected());

    good->stop();
    clientThread.join();
    server->stop();
    serverThread.join();
  }
}

TEST(MessageServer, DisconnectedClientIsDroppedOnceAPublishFails) {
  const int p = msgtest::freePort();
  Running<MessageServerAsio> r(p, false, true);
  r.start();
  {
    Peer gone({"read", "127.0.0.1", port(p), "1"});
    ASSERT_EQ(gone.line(), "connected");
    ASSERT_TRUE(r.server.waitForClients(1, msgtest::kPatience));
    ASSERT_TRUE(r.server.writeData("", "x"));
    EXPECT_NE(gone.line(), "<timeout>");
    gone.wait();
  }
  EXPECT_EQ(r.server.numConnections(), 1u);  // nothing removes it before a write fails
  // Each write reaches the closed peer until one fails on its reset.
  for (const auto end = std::chrono::steady_clock::now() + msgtest::kPatience;
       r.server.numConnections() > 0 && std::chrono::steady_clock::now() < end;) {
    r.server.writeData("", std::string(1000, 'y'));
    std::this_thread::sleep_for(milliseconds(2));
  }
  EXPECT_EQ(r.server.numConnections(), 0u);
  EXPECT_FALSE(r.server.writeData("", "z"));
}

TEST(MessageServer, StopReturnsWithConnectionsOpen) {
  const int p = msgtest::freePort();
  auto r = std::make_unique<Running<MessageServerAsio>>(p, true, true);
  r->start();
  Peer a({"send", "127.0.0.1", port(p), "00000001"});  // half a unit: the reader waits for the rest
  Peer b({"send", "127.0.0.1", port(p), ""});
  ASSERT_EQ(a.line(), "sent");
  ASSERT_EQ(b.line(), "sent");
  ASSERT_TRUE(r->server.waitForClients(2, msgtest::kPatience));
  r->server.writeData("t", "x");
  const auto t0 = std::chrono::steady_clock::now();
  r->server.stop();
  r->thread.join();
  const auto ms = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
  std::cout << "server stop() with two open connections: " << ms.count() << " us\n";
  EXPECT_EQ(r->server.numConnections(), 0u);
  r->server.stop();  // again: returns at once
  r.reset();
}

namespace {

// Holds the threads that call wait() until release(); the test waits for them to get there.
struct Gate {
  void wait() {
    std::unique_lock<std::mutex> lock(m);
    reached = true;
    cv.notify_all();
    cv.wait(lock, [this] { return open; });
  }
  bool waitReached() {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, msgtest::kPatience, [this] { return reached; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(m);
    open = true;
    cv.notify_all();
  }
  std::mutex m;
  std::condition_variable cv;
  bool reached = false, open = false;
};

// A server whose I/O thread, at the first peer it accepted, waits for the test before and after handling it;
// it tells when its publisher ended, which stop() brings about right after it stopped the I/O loop.
class HeldAccept : public MessageServerAsio {
 public:
  using MessageServerAsio::MessageServerAsio;
  ~HeldAccept() override {
    before.release();
    after.release();
    stop();
  }
  Gate before, after, publisherEnded;

 protected:
  void handleAccept(boost::shared_ptr<tcp_connection> connection, const boost::system::error_code& error) override {
    const bool first = !seen_.exchange(true);
    if (first) before.wait();
    MessageServerAsio::handleAccept(std::move(connection), error);
    if (first) after.wait();
  }
  void publishData() override {
    MessageServerAsio::publishData();
    std::lock_guard<std::mutex> lock(publisherEnded.m);
    publisherEnded.reached = true;
    publisherEnded.cv.notify_all();
  }

 private:
  std::atomic<bool> seen_{false};
};

// A blocking loopback client; reads give up after the test's patience.
int connectTo(const std::string& host, int p) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const timeval patience{static_cast<time_t>(msgtest::kPatience.count() / 1000), 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<unsigned short>(p));
  inet_pton(AF_INET, host.c_str(), &to.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// True once the server has closed the connection it accepted: the end of the stream (a peer reset in the listening
// queue reads an error instead).
bool closedByServer(int fd) {
  char c;
  return recv(fd, &c, 1, 0) == 0;
}

}  // namespace

// A peer whose accept completed just before the I/O loop stopped, its handler not yet run: stop() runs it, which
// closes that peer (it reads the end of the stream), as the one accepted before; stop() returns with no
// connection left.
TEST(MessageServer, AStopWhileAnAcceptedPeerWaitsForItsHandlerClosesIt) {
  const int p = msgtest::freePort();
  Running<HeldAccept> r(p, true, true);
  r.server.setListenAddress("127.0.23.1");
  r.start();
  const int first = connectTo("127.0.23.1", p);
  ASSERT_GE(first, 0);
  ASSERT_TRUE(r.server.before.waitReached());
  // Waits in the listening socket's queue: the accept started after the first peer's takes it at once.
  const int second = connectTo("127.0.23.1", p);
  ASSERT_GE(second, 0);
  r.server.before.release();
  ASSERT_TRUE(r.server.after.waitReached());
  std::thread stopping([&] { r.server.stop(); });
  EXPECT_TRUE(r.server.publisherEnded.waitReached());
  r.server.after.release();
  stopping.join();
  r.thread.join();
  EXPECT_EQ(r.server.numConnections(), 0u);
  EXPECT_TRUE(closedByServer(first));
  EXPECT_TRUE(closedByServer(second));
  close(first);
  close(second);
}

// Servers stopped in their first milliseconds while four threads connect to them in a loop: at whatever moment,
// also with accepts completed and not yet handled, stop() returns and leaves no connection.
TEST(MessageServer, StoppingWhilePeersKeepConnectingIsSafeAtAnyMoment) {
  constexpr int kRounds = 300;
  // Connections a round lets the peers make: a burst that the listening queue holds (a full queue drops
  // handshakes, which the peers would repeat only a second later).
  constexpr int kConnectionsARound = 64;
  const int p = msgtest::freePort();
  // Thousands of peers come and go: only errors are logged meanwhile.
  struct Quiet {
    Quiet() {
      LoggingManager::getInstance().loadProperties(
          std::string("log4j.logger.MessageServerAsio=ERROR\nlog4j.logger.scanora=ERROR\n"));
    }
    ~Quiet() { LoggingManager::getInstance().resetConfiguration(); }
    msgtest::CaptureStream out{std::cout};  // and the reset connections' lines
  } quiet;
  struct Connecting {
    void allow(int n) {
      std::lock_guard<std::mutex> lock(m);
      allowed = n;
      cv.notify_all();
    }
    bool take() {
      std::unique_lock<std::mutex> lock(m);
      cv.wait(lock, [this] { return done || allowed > 0; });
      if (done) return false;
      --allowed;
      return true;
    }
    ~Connecting() {
      {
        std::lock_guard<std::mutex> lock(m);
        done = true;
      }
      cv.notify_all();
      for (auto& t : threads) t.join();
    }
    std::mutex m;
    std::condition_variable cv;
    int allowed = 0;
    bool done = false;
    std::atomic<long> connections{0};
    std::vector<std::thread> threads;
  } peers;
  for (int i = 0; i < 4; ++i)
    peers.threads.emplace_back([&] {
      while (peers.take()) {
        const int fd = connectTo("127.0.23.2", p);
        if (fd < 0) continue;
        ++peers.connections;
        const linger reset{1, 0};  // closed by a reset: no time-wait left behind
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        close(fd);
      }
    });
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Either framing, reading or not; stopped at once, or once it took one, two or three peers.
    std::unique_ptr<MessageServerBase> server;
    if (round % 2 == 0)
      server = std::make_unique<MessageServerAsio>(p, round % 4 == 0, true);
    else
      server = std::make_unique<MessageServerDelimited>(p, round % 4 == 1, true, '\n');
    server->setListenAddress("127.0.23.2");
    server->listen();
    peers.allow(kConnectionsARound);
    std::thread running([&] { server->run(); });
    const unsigned long taken = static_cast<unsigned long>(round % 4);
    const bool served = taken == 0 || server->waitForClients(taken, msgtest::kPatience);
    server->stop();
    running.join();
    ASSERT_TRUE(served);
    EXPECT_EQ(server->numConnections(), 0u);
  }
  EXPECT_GT(peers.connections.load(), 0);
}

TEST(MessageServer, PortInUseEndsRunWithAWarning) {
  const int p = msgtest::freePort();
  Running<MessageServerAsio> first(p, false, true);
  first.start();
  Peer peer({"read", "127.0.0.1", port(p), "1"});
  ASSERT_EQ(peer.line(), "connected");  // the first one listens
  LogCapture capture;
  MessageServerAsio second(p, false, true);
  second.run();  // returns at once
  EXPECT_TRUE(capture.contains(LogLevel::Warn, "MessageServerAsio::run() caught an exception: bind"));
  second.stop();
}

TEST(MessageServer, ThrowingSubscriberIsLogged) {
  LogCapture capture;
  const int p = msgtest::freePort();
  Collector got;
  Running<MessageServerAsio> r(p, true, true);
  r.server.connect([](std::string topic, std::vector<unsigned char>) {
    if (topic == "bad") throw std::runtime_error("subscriber failure");
  });
  r.server.connect(got.slot());
  r.server.connectionCountSignal.connect([](unsigned long) { throw std::runtime_error("count subscriber"); });
  r.start();
  Peer peer({"send", "127.0.0.1", port(p), hex(*frameTopicMessage("bad", "", 0)) + hex(*frameTopicMessage("ok", "", 0))});
  ASSERT_TRUE(got.waitFor(1));
  EXPECT_EQ(got.snapshot()[0].topic, "ok");
  EXPECT_TRUE(capture.contains(LogLevel::Warn, "subscriber failure"));
  // The count is signalled on the server's thread, which may come after the message's delivery.
  EXPECT_TRUE(capture.waitFor(LogLevel::Warn, "count subscriber", msgtest::kPatience));
  // Still accepting after both.
  Peer second({"read", "127.0.0.1", port(p), "1"});
  EXPECT_EQ(second.line(), "connected");
  EXPECT_TRUE(r.server.waitForClients(2, msgtest::kPatience));
}

TEST(MessageServer, ListensOnIPv6WhenAsked) {
  {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor probe(io);
    boost::system::error_code ec;
    probe.open(boost::asio::ip::tcp::v6(), ec);
    if (!ec) probe.bind({boost::asio::ip::make_address("::1"), 0}, ec);
    if (ec) GTEST_SKIP() << "no IPv6 loopback here";
  }
  const int p = msgtest::freePort();
  solvane::ip_format::ConvertIP::v6_protocol_ = true;
  Running<MessageServerAsio> r(p, false, true);
  solvane::ip_format::ConvertIP::v6_protocol_ = false;
  r.start();
  Peer peer({"read", "::1", port(p), "9"});
  ASSERT_EQ(peer.line(), "connected");
  ASSERT_TRUE(r.server.waitForClients(1, msgtest::kPatience));
  ASSERT_TRUE(r.server.writeData("", "v"));
  EXPECT_EQ(peer.line(), "000000000000000176");
}

TEST(MessageServer, ListensOnTheGivenAddressOnly) {
  const int p = msgtest::freePort();
  Running<MessageServerAsio> r(p, false, true);
  r.server.setListenAddress("127.0.2.50");
  r.listen();  // bound before run()
  r.start();
  Peer peer({"read", "127.0.2.50", port(p), "9"});
  ASSERT_EQ(peer.line(), "connected");

  boost::asio::io_context io;
  boost::asio::ip::tcp::socket other(io);
  boost::system::error_code ec;
  other.connect({boost::asio::ip::make_address("127.0.2.51"), static_cast<unsigned short>(p)}, ec);
  EXPECT_EQ(ec, boost::asio::error::connection_refused);

  // The same address and port again, and a text that is no address: errors of the caller.
  MessageServerAsio second(p, false, true);
  second.setListenAddress("127.0.2.50");
  EXPECT_THROW(second.listen(), boost::system::system_error);
  EXPECT_THROW(second.setListenAddress("front door"), boost::system::system_error);
}

TEST(MessageServer, WriteDataToAnswersTheSenderOnly) {
  const int p = msgtest::freePort();
  Running<MessageServerDelimited> r(p, true, false, '\n');
  r.server.setListenAddress("127.0.2.52");
  r.server.connectWithSender([&](std::uint64_t sender, std::string, std::vector<unsigned char> payload) {
    auto reply = std::make_shared<std::vector<unsigned char>>(bytes("re:"));
    reply->insert(reply->end(), payload.begin(), payload.end());
    EXPECT_TRUE(r.server.writeDataTo(sender, reply));
  });
  r.start();
  Collector gotA, gotB;
  RunningClient<MessageClientDelimited> a("127.0.2.52", p, "a", false, '\n');
  RunningClient<MessageClientDelimited> b("127.0.2.52", p, "b", false, '\n');
  a.client.connect(gotA.slot());
  b.client.connect(gotB.slot());
  a.start();
  b.start();
  ASSERT_TRUE(a.client.waitForConnect(msgtest::kPatience));
  ASSERT_TRUE(b.client.waitForConnect(msgtest::kPatience));
  ASSERT_TRUE(a.client.writeData("", "one\n"));
  ASSERT_TRUE(gotA.waitFor(1));
  ASSERT_TRUE(b.client.writeData("", "two\n"));
  ASSERT_TRUE(gotB.waitFor(1));
  // A connection's answers arrive in order: an answer sent to the wrong client would come before its own next one.
  ASSERT_TRUE(a.client.writeData("", "three\n"));
  ASSERT_TRUE(gotA.waitFor(2));
  ASSERT_TRUE(b.client.writeData("", "four\n"));
  ASSERT_TRUE(gotB.waitFor(2));
  auto payloads = [](Collector& c) {
    std::vector<std::vector<unsigned char>> out;
    for (const auto& m : c.snapshot()) out.push_back(m.payload);
    return out;
  };
  EXPECT_EQ(payloads(gotA), (std::vector<std::vector<unsigned char>>{bytes("re:one\n"), bytes("re:three\n")}));
  EXPECT_EQ(payloads(gotB), (std::vector<std::vector<unsigned char>>{bytes("re:two\n"), bytes("re:four\n")}));
  EXPECT_FALSE(r.server.writeDataTo(12345, std::make_shared<std::vector<unsigned char>>(bytes("x\n"))));
}

// Buffers written out at once are framed into again: whatever a client receives, while another client
// stalls and its connection holds buffers back, is each message as it was sent, in order (a connection that
// falls behind may drop some).
TEST(MessageServer, MessagesStayIntactWhileBuffersAreReused) {
  const int p = msgtest::freePort();
  Running<MessageServerAsio> r(p, false, true);
  r.server.setListenAddress("127.0.21.3");
  r.listen();
  r.start();
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket quick(io), stalled(io);
  const boost::asio::ip::tcp::endpoint at(boost::asio::ip::make_address("127.0.21.3"), static_cast<unsigned short>(p));
  quick.connect(at);
  stalled.connect(at);
  ASSERT_TRUE(r.server.waitForClients(2, msgtest::kPatience));

  constexpr std::uint32_t kMessages = 4000;
  auto payloadOf = [](std::uint32_t i) {
    std::string data(4 + (i * 797) % 5000, '\0');
    for (int k = 0; k < 4; ++k) data[k] = static_cast<char>(i >> (24 - 8 * k));
    for (std::size_t k = 4; k < data.size(); ++k) data[k] = static_cast<char>('a' + (i + k) % 26);
    return data;
  };
  // Reads frames until the last message or the end of the stream; checks each and returns their numbers.
  auto readAll = [&](boost::asio::ip::tcp::socket& s) {
    std::vector<std::uint32_t> seen;
    std::string topic, data;
    while (msgtest::readUnit(s, topic) && msgtest::readUnit(s, data)) {
      EXPECT_EQ(topic, "n");
      std::uint32_t i = 0;
      for (int k = 0; k < 4; ++k) i = (i << 8) | static_cast<unsigned char>(data[k]);
      EXPECT_TRUE(data == payloadOf(i)) << "message " << i;
      seen.push_back(i);
      if (i == kMessages - 1) break;
    }
    return seen;
  };
  std::vector<std::uint32_t> quickSeen, stalledSeen;
  std::thread quickReader([&] { quickSeen = readAll(quick); });
  for (std::uint32_t i = 0; i < kMessages; ++i) {
    const std::string data = payloadOf(i);
    ASSERT_TRUE(r.server.writeData("n", data.data(), data.size()));
  }
  // The newest message is never dropped: each reader gets to it, the stalled one once it reads at last.
  quickReader.join();
  std::thread stalledReader([&] { stalledSeen = readAll(stalled); });
  stalledReader.join();
  r.server.stop();
  for (const auto* seen : {&quickSeen, &stalledSeen}) {
    ASSERT_FALSE(seen->empty());
    EXPECT_EQ(seen->front(), 0u);
    EXPECT_EQ(seen->back(), kMessages - 1);
    for (std::size_t k = 1; k < seen->size(); ++k) ASSERT_LT((*seen)[k - 1], (*seen)[k]);
  }
}

namespace {
// A plain client socket of a server that answers every message with "ok" (see answering()).
struct Plain {
  // `from`: the local address to connect from (the kernel's choice when empty).
  Plain(boost::asio::io_context& io, const std::string& host, int p, const std::string& from = "") : s(io) {
    if (!from.empty()) {
      s.open(boost::asio::ip::tcp::v4());
      s.bind({boost::asio::ip::make_address(from), 0});
    }
    s.connect({boost::asio::ip::make_address(host), static_cast<unsigned short>(p)});
  }
  // Sends a message and waits for the answer (true) or the end of the connection (false).
  bool served(const std::string& topic = "t") {
    auto message = frameTopicMessage(topic, "x", 1);
    boost::system::error_code ec;
    boost::asio::write(s, boost::asio::buffer(*message), ec);
    std::vector<unsigned char> answer(frameTopicMessage("t", "ok", 2)->size());
    boost::asio::read(s, boost::asio::buffer(answer), ec);
    return !ec;
  }
  boost::asio::ip::tcp::socket s;
};

template <class Server>
void answering(Server& server) {
  server.connectWithSender([&server](std::uint64_t sender, std::string, std::vector<unsigned char>) {
    server.writeDataTo(sender, frameTopicMessage("t", "ok", 2));
  });
}
}  // namespace

// Beyond its limit the server accepts and closes at once, with a warning; a client that went away makes room
// for the next one even before a publish to it fails.
TEST(MessageServer, RefusesClientsBeyondItsLimit) {
  const int p = msgtest::freePort();
  LogCapture capture;
  Running<MessageServerAsio> r(p, true, true);
  r.server.setListenAddress("127.0.21.10");
  r.server.setMaxConnections(2);
  answering(r.server);
  r.server.listen();
  r.start();
  boost::asio::io_context io;
  auto a = std::make_unique<Plain>(io, "127.0.21.10", p);
  Plain b(io, "127.0.21.10", p);
  ASSERT_TRUE(a->served());
  ASSERT_TRUE(b.served());
  Plain c(io, "127.0.21.10", p);
  EXPECT_FALSE(c.served());
  EXPECT_TRUE(capture.contains(LogLevel::Warn, "Connection refused on port " + port(p) + ": 2 clients are served already"));
  EXPECT_EQ(r.server.numConnections(), 2u);

  a.reset();  // its reading ends; no publish has failed on it yet
  ASSERT_TRUE(capture.waitFor(LogLevel::Info, "Client 127.0.0.1 ended its connection", msgtest::kPatience));
  Plain d(io, "127.0.21.10", p);
  EXPECT_TRUE(d.served());
  EXPECT_EQ(r.server.numConnections(), 2u);
}

// Out of descriptors, accepting fails; the server logs it, tries again after a pause, and serves the clients
// that waited once descriptors are free again.
TEST(MessageServer, AcceptErrorsAreRetried) {
  const int p = msgtest::freePort();
  LogCapture capture;
  Running<MessageServerAsio> r(p, true, true);
  r.server.setListenAddress("127.0.21.11");
  answering(r.server);
  r.server.listen();
  r.start();
  boost::asio::io_context io;
  std::vector<std::unique_ptr<Plain>> clients;
  clients.push_back(std::make_unique<Plain>(io, "127.0.21.11", p));
  ASSERT_TRUE(r.server.waitForClients(1, msgtest::kPatience));

  // The clients' descriptors exist before the limit drops to the highest one in use: the server has none left.
  std::vector<std::unique_ptr<boost::asio::ip::tcp::socket>> waiting;
  for (int i = 0; i < 3; ++i) {
    waiting.push_back(std::make_unique<boost::asio::ip::tcp::socket>(io));
    waiting.back()->open(boost::asio::ip::tcp::v4());
  }
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(waiting.back()->native_handle() + 1);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  for (auto& s : waiting)
    s->connect({boost::asio::ip::make_address("127.0.21.11"), static_cast<unsigned short>(p)});
  const bool failed = capture.waitFor(LogLevel::Warn, "Connection accept error: Too many open files", msgtest::kPatience);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_TRUE(failed);

  EXPECT_TRUE(r.server.waitForClients(4, msgtest::kPatience));
  EXPECT_TRUE(capture.waitFor(LogLevel::Warn, "Accepting on port " + port(p) + " again after ", msgtest::kPatience));
  // The first client was served all along.
  EXPECT_TRUE(clients[0]->served());
}

// With an idle time-out, a client that began a message and does not finish it in time is closed; clients that only
// listen keep their places while there is room. When the server is full, the newest client that has sent no whole
// message for the time-out is closed to serve a new one; clients that sent one come after, and a busy one stays.
TEST(MessageServer, IdleTimeOutClosesSlowSendersAndMakesRoom) {
  const int p = msgtest::freePort();
  LogCapture capture;
  Running<MessageServerAsio> r(p, true, true);
  r.server.setListenAddress("127.0.21.12");
  r.server.setMaxConnections(5);
  r.server.setIdleTimeout(milliseconds(200));
  answering(r.server);
  r.start();
  boost::asio::io_context io;
  auto endOf = [](Plain& c) {
    char b;
    boost::system::error_code ec;
    c.s.read_some(boost::asio::buffer(&b, 1), ec);
    return ec;
  };
  Plain answered(io, "127.0.21.12", p);
  ASSERT_TRUE(answered.served());
  Plain a(io, "127.0.21.12", p), b(io, "127.0.21.12", p), c(io, "127.0.21.12", p);
  // Half a length: the client is closed once the time-out has passed, so a, b and c have been idle as long.
  Plain slow(io, "127.0.21.12", p);
  boost::asio::write(slow.s, boost::asio::buffer(std::string(2, '\0')));
  EXPECT_EQ(endOf(slow), boost::asio::error::eof);
  EXPECT_TRUE(capture.waitFor(LogLevel::Warn, "Client 127.0.0.1 on port " + port(p) + " closed: no whole message within 200 ms",
                              msgtest::kPatience));
  ASSERT_TRUE(capture.waitFor(LogLevel::Info, "Client 127.0.0.1 ended its connection", msgtest::kPatience));

  // d takes the place the slow client left. Full again: the newest silent client, c, makes room for e, then b
  // for f; d has just sent a message and `answered` sent one.
  Plain d(io, "127.0.21.12", p);
  ASSERT_TRUE(d.served());
  EXPECT_EQ(r.server.numConnections(), 5u);
  Plain e(io, "127.0.21.12", p);
  EXPECT_TRUE(e.served());
  EXPECT_EQ(endOf(c), boost::asio::error::eof);
  Plain f(io, "127.0.21.12", p);
  EXPECT_TRUE(f.served());
  EXPECT_EQ(endOf(b), boost::asio::error::eof);
  std::size_t evicted = 0;
  for (const auto& record : capture.records())
    if (record.text.find("closed to serve a new one: no whole message for 200 ms") != std::string::npos) ++evicted;
  EXPECT_EQ(evicted, 2u);
  EXPECT_TRUE(a.served());
}

// Full, the server takes a place for a new client from the address holding the most connections, then from the
// clients that only hold one (the newest first); a client the server's owner marked as one it serves keeps its place
// although it is quiet. When every client is marked and alone on its address, one that kept talking after its mark
// goes first, then the newest listener: no newcomer is refused.
TEST(MessageServer, FullServerMakesRoomFromTheAddressHoldingTheMost) {
  const int p = msgtest::freePort();
  const std::string at = "127.0.21.14";
  LogCapture capture;
  Running<MessageServerAsio> r(p, true, true);
  r.server.setListenAddress(at);
  r.server.setMaxConnections(3);
  r.server.setIdleTimeout(milliseconds(600000));  // nobody is quiet for as long
  r.server.connectWithSender([&r](std::uint64_t sender, std::string topic, std::vector<unsigned char>) {
    if (topic == "listen") r.server.keepPlace(sender);
    r.server.writeDataTo(sender, frameTopicMessage("t", "ok", 2));
  });
  r.start();
  boost::asio::io_context io;
  auto ended = [](Plain& c) {
    char b[16];
    boost::system::error_code ec;
    while (!ec) c.s.read_some(boost::asio::buffer(b), ec);
    return ec == boost::asio::error::eof;
  };
  Plain a(io, at, p, "127.0.21.15"), b(io, at, p, "127.0.21.15"), listener(io, at, p, "127.0.21.16");
  ASSERT_TRUE(a.served());
  ASSERT_TRUE(b.served());
  ASSERT_TRUE(listener.served("listen"));

  Plain n1(io, at, p, "127.0.21.17");
  EXPECT_TRUE(n1.served());
  EXPECT_TRUE(ended(b));
  EXPECT_TRUE(capture.contains(LogLevel::Warn, "Client 127.0.21.15 on port " + port(p) +
                                                   " closed to serve a new one: its address holds 2 of the 3 connections"));
  Plain n2(io, at, p, "127.0.21.17");
  EXPECT_TRUE(n2.served());
  EXPECT_TRUE(ended(n1));
  EXPECT_TRUE(capture.contains(LogLevel::Warn, "Client 127.0.21.17 on port " + port(p) +
                                                   " closed to serve a new one: no request of it was served"));
  EXPECT_TRUE(listener.served());

  // The listener has talked since its mark (above); a and n2 listen.
  ASSERT_TRUE(a.served("listen"));
  ASSERT_TRUE(n2.served("listen"));
  Plain n3(io, at, p, "127.0.21.18");
  EXPECT_TRUE(n3.served("listen"));
  EXPECT_TRUE(ended(listener));
  EXPECT_TRUE(capture.contains(LogLevel::Warn, "Client 127.0.21.16 on port " + port(p) +
                                                   " closed to serve a new one: it sent messages after its request "
                                                   "was served"));
  Plain n4(io, at, p, "127.0.21.19");
  EXPECT_TRUE(n4.served("listen"));
  EXPECT_TRUE(ended(n3));
  EXPECT_TRUE(capture.contains(LogLevel::Warn, "Client 127.0.21.18 on port " + port(p) +
                                                   " closed to serve a new one: every client listens and it is the newest"));
  EXPECT_FALSE(capture.contains(LogLevel::Warn, "Connection refused on port " + port(p)));
  EXPECT_TRUE(a.served("listen") && n2.served("listen"));
}

// Without the time-out nothing is closed for being slow: a client over half a message keeps its place.
TEST(MessageServer, WithoutAnIdleTimeOutSlowClientsStay) {
  const int p = msgtest::freePort();
  LogCapture capture;
  Running<MessageServerAsio> r(p, true, true);
  r.server.setListenAddress("127.0.21.13");
  r.server.setMaxConnections(1);
  answering(r.server);
  r.start();
  boost::asio::io_context io;
  Plain slow(io, "127.0.21.13", p);
  boost::asio::write(slow.s, boost::asio::buffer(std::string(2, '\0')));
  ASSERT_TRUE(r.server.waitForClients(1, msgtest::kPatience));
  Plain refused(io, "127.0.21.13", p);
  EXPECT_FALSE(refused.served());
  // The rest of the message: answered.
  boost::asio::write(slow.s, boost::asio::buffer(std::string("\0\1t\0\0\0\1x", 8)));
  char got[4];
  boost::asio::read(slow.s, boost::asio::buffer(got));
  EXPECT_EQ(std::string(got, 4), std::string("\0\0\0\1", 4));
}

// A subscriber of received messages that stops the server (a peer's "quit"): the stop returns at once, and the
// server stops: run() returns, the other peer and the quitting one are closed, and once a stop() from elsewhere
// returned nothing more is accepted.
TEST(MessageServer, AStopFromASubscriberOfReceivedMessagesEndsTheServer) {
  const int p = msgtest::freePort();
  Running<MessageServerDelimited> r(p, true, false, '\n');
  r.server.setListenAddress("127.0.23.3");
  Gate stopped;
  r.server.connect([&](std::string, std::vector<unsigned char>) {
    r.server.stop();
    stopped.wait();
  });
  r.start();
  const int other = connectTo("127.0.23.3", p);
  ASSERT_GE(other, 0);
  ASSERT_TRUE(r.server.waitForClients(1, msgtest::kPatience));
  const int quitting = connectTo("127.0.23.3", p);
  ASSERT_GE(quitting, 0);
  ASSERT_TRUE(r.server.waitForClients(2, msgtest::kPatience));
  ASSERT_EQ(send(quitting, "quit\n", 5, MSG_NOSIGNAL), 5);
  ASSERT_TRUE(stopped.waitReached());
  stopped.release();
  r.thread.join();
  EXPECT_TRUE(closedByServer(other));
  EXPECT_TRUE(closedByServer(quitting));
  r.server.stop();  // returns once the stop the subscriber asked for is done
  EXPECT_EQ(r.server.numConnections(), 0u);
  EXPECT_LT(connectTo("127.0.23.3", p), 0);
  close(other);
  close(quitting);
}
