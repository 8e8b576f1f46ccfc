/*
 * Drives the clients over loopback against a server of this library or a scripted Peer that sends
 * exact bytes, and watches them mainly through message slots, connection-state slots and captured
 * console text. Apart from the lifecycle test, clients and servers run on threads of their own, so
 * a test waits for a state or an output before it goes on. Collectors are declared ahead of the
 * Runner that feeds them: the Runner is destroyed first, and its thread has ended before the
 * collectors go.
 */
#include "msg_asio/message_client_asio.h"

#include <gtest/gtest.h>

#include <type_traits>

#include "msg_asio/message_framing.h"
#include "msg_asio/message_server_asio.h"
#include "msg_asio/tests/test_support.h"

using namespace solvane::intercoms;
using msgtest::bytes;
using msgtest::CaptureStream;
using msgtest::Collector;
using msgtest::hex;
using msgtest::Peer;
using std::chrono::milliseconds;

namespace {

// Records every connection-state delivery.
struct States {
  std::function<void(bool)> slot() {
    return [this](bool v) {
      std::lock_guard<std::mutex> lock(mutex);
      seen.push_back(v);
      cond.notify_all();
    };
  }
  // Counts over everything delivered since the start, not the current state, so a value that
  // arrived before the call, or was followed by the other one, still satisfies the wait.
  bool waitCount(bool value, std::size_t n, milliseconds timeout = msgtest::kPatience) {
    std::unique_lock<std::mutex> lock(mutex);
    return cond.wait_for(lock, timeout, [&] { return countLocked(value) >= n; });
  }
  std::size_t count(bool value) {
    std::lock_guard<std::mutex> lock(mutex);
    return countLocked(value);
  }
  // The caller holds mutex; a std::mutex must not be locked again by the thread that has it.
  std::size_t countLocked(bool value) const {
    std::size_t n = 0;
    for (bool v : seen) n += v == value;
    return n;
  }
  std::vector<bool> snapshot() {
    std::lock_guard<std::mutex> lock(mutex);
    return seen;
  }
  std::mutex mutex;
  std::condition_variable cond;
  std::vector<bool> seen;
};

// Runs a client or a server on a thread of its own; a server listens before that thread starts, so a client
// started next finds it.
template <class T>
struct Runner {
  explicit Runner(T& t) : target(t), thread(start(t)) {}
  std::thread start(T& t) {
    if constexpr (std::is_base_of_v<MessageServerBase, T>) t.listen();
    return std::thread([this] { target.run(); });
  }
  ~Runner() { stop(); }
  // Can be called ahead of the destructor, which calls it again: after the first join joinable()
  // is false, so the thread is not joined twice.
  void stop() {
    target.stop();
    if (thread.joinable()) thread.join();
  }
  // Declared ahead of thread because members are initialised in that order and the new thread uses
  // target at once.
  T& target;
  std::thread thread;
};

std::string port(int p) { return std::to_string(p); }

}  // namespace

TEST(MessageClient, RetriesUntilTheServerListens) {
  CaptureStream out(std::cout);
  const int p = msgtest::freePort();
  MessageClientAsio client("127.0.0.1", p, "retrying", true);
  EXPECT_EQ(client.implementation(), "ASIO");
  EXPECT_EQ(client.getRetryConnectionDelay(), milliseconds(1000));
  // Shortens the default of one second, so that failed attempts follow each other quickly.
  client.setRetryConnectionDelay(milliseconds(50));
  States states;
  client.connectConnectionStateChanged(states.slot());
  Runner<MessageClientAsio> run(client);

  ASSERT_TRUE(out.waitFor("Client retrying, Failed to connect, retrying...\n", 2));
  EXPECT_TRUE(out.contains("Client retrying, Trying to connect to 127.0.0.1:" + port(p) + "\n"));
  EXPECT_FALSE(client.waitForConnect(milliseconds(20)));
  EXPECT_FALSE(client.writeData("t", "x"));  // not connected: nothing queued

  MessageServerAsio server(p, true, true);
  Collector atServer;
  server.connect(atServer.slot());
  // The server starts listening only here, so the connection awaited next comes from a retry.
  Runner<MessageServerAsio> serverRun(server);
  ASSERT_TRUE(client.waitForConnect(msgtest::kPatience));
  ASSERT_TRUE(states.waitCount(true, 1));
  EXPECT_TRUE(out.waitFor("Client retrying, Connected\n"));

  ASSERT_TRUE(client.writeData("RequestZones", ""));
  ASSERT_TRUE(atServer.waitFor(1));
  EXPECT_EQ(atServer.snapshot()[0].topic, "RequestZones");
  // An empty payload still arrives as a message, because the framing sends its zero length.
  EXPECT_TRUE(atServer.snapshot()[0].payload.empty());
}

TEST(MessageClient, ExchangesMessagesWithAServer) {
  const int p = msgtest::freePort();
  MessageServerDelimited server(p, true, false, '\n');
  Collector atServer;
  server.connect(atServer.slot());
  Runner<MessageServerDelimited> serverRun(server);

  MessageClientDelimited client("127.0.0.1", p, "Arventa Sense JSON API", false, '\n');
  EXPECT_EQ(client.implementation(), "Delimited");
  client.setRetryConnectionDelay(milliseconds(20));
  Collector atClient;
  client.connect(atClient.slot());
  Runner<MessageClientDelimited> clientRun(client);
  ASSERT_TRUE(client.waitForConnect(msgtest::kPatience));
  // The client can see the connection before the server has registered it, so the server's own
  // count is awaited too before the server writes.
  ASSERT_TRUE(server.waitForClients(1, msgtest::kPatience));

  ASSERT_TRUE(client.writeData(std::make_shared<std::vector<unsigned char>>(bytes("{\"cmd\":1}\n"))));
  ASSERT_TRUE(atServer.waitFor(1));
  // The delimiter stays in the delivered payload.
  EXPECT_EQ(atServer.snapshot()[0].payload, bytes("{\"cmd\":1}\n"));

  for (int i = 0; i < 20; ++i) ASSERT_TRUE(server.writeData("", "reply " + std::to_string(i) + "\n"));
  ASSERT_TRUE(atClient.waitFor(20));
  auto got = atClient.snapshot();
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(got[i].topic, "");
    EXPECT_EQ(got[i].payload, bytes("reply " + std::to_string(i) + "\n"));
  }
}

// writeData takes the bytes as they are at the call: a caller that refills its buffer at once changes
// nothing still waiting to be sent.
TEST(MessageClient, ACallerReusingItsBufferChangesNothingQueued) {
  const int p = msgtest::freePort();
  MessageServerDelimited server(p, true, false, '\n');
  Collector atServer;
  server.connect(atServer.slot());
  Runner<MessageServerDelimited> serverRun(server);
  MessageClientDelimited client("127.0.5.22", p, "reusing", false, '\n');
  client.setRetryConnectionDelay(milliseconds(20));
  Runner<MessageClientDelimited> clientRun(client);
  ASSERT_TRUE(client.waitForConnect(msgtest::kPatience));
  constexpr int kRecords = 60;
  auto buffer = std::make_shared<std::vector<unsigned char>>();
  for (int i = 0; i < kRecords; ++i) {
    const std::string text = msgtest::record(i);
    // Refills the very vector the earlier calls were given.
    buffer->assign(text.begin(), text.end());
    ASSERT_TRUE(client.writeData(buffer));
  }
  // If the queue shared the vector instead of copying its bytes, records still waiting would now
  // arrive as a run of X.
  std::fill(buffer->begin(), buffer->end(), 'X');
  ASSERT_TRUE(atServer.waitFor(kRecords));
  const auto got = atServer.snapshot();
  for (int i = 0; i < kRecords; ++i) EXPECT_EQ(got[i].payload, bytes(msgtest::record(i))) << i;
}

TEST(MessageClient, DelimitedClientReconnectsAfterTheServerRestarts) {
  CaptureStream out(std::cout);
  const int p = msgtest::freePort();
  MessageClientDelimited client("127.0.0.1", p, "json", false, '\n');
  client.setRetryConnectionDelay(milliseconds(20));
  Collector got;
  States states;
  client.connect(got.slot());
  client.connectConnectionStateChanged(states.slot());

  // First server: two records, then the start of a third, then it goes away.
  auto first = std::make_unique<Peer>(std::vector<std::string>{
      "serve", port(p), "--send", hex(std::string("one\n")), "--send", hex(std::string("two\nsta")), "--send",
      hex(std::string("le")), "--close"});
  ASSERT_EQ(first->line(), "listening");
  Runner<MessageClientDelimited> run(client);
  ASSERT_EQ(first->line(), "accepted");
  // Only two messages can arrive: "sta" and "le" carry no newline, so together they stay an
  // unfinished record.
  ASSERT_TRUE(got.waitFor(2));
  EXPECT_EQ(first->line(), "sent");
  ASSERT_TRUE(states.waitCount(false, 1));
  EXPECT_TRUE(out.waitFor("Client, jsonDisconnected\n"));
  // Ends the first peer before the second one takes the same port.
  first.reset();

  // Restarted server: the client comes back by itself; the dead connection's tail is not in front.
  Peer second({"serve", port(p), "--send", hex(std::string("three\nfour\n")), "--hold"});
  ASSERT_EQ(second.line(), "listening");
  ASSERT_EQ(second.line(), "accepted");
  ASSERT_TRUE(got.waitFor(4));
  auto messages = got.snapshot();
  std::vector<std::string> texts;
  for (auto& m : messages) texts.emplace_back(m.payload.begin(), m.payload.end());
  // Had the unfinished tail survived the reconnect, the third text would be "stalethree\n".
  EXPECT_EQ(texts, (std::vector<std::string>{"one\n", "two\n", "three\n", "four\n"}));
  EXPECT_TRUE(states.waitCount(true, 2));
  EXPECT_TRUE(client.isConnected());
}

TEST(MessageClient, OversizedUnitFromTheServerEndsThatConnection) {
  CaptureStream out(std::cout);
  const int p = msgtest::freePort();
  MessageClientAsio client("127.0.0.1", p, "capped", true);
  client.setRetryConnectionDelay(milliseconds(20));
  Collector got;
  States states;
  client.connect(got.slot());
  client.connectConnectionStateChanged(states.slot());
  {
    // A topic of length 1, "A", then a data length of 0xffffffff with no data behind it: the
    // client has to refuse on the length alone.
    Peer bad({"serve", port(p), "--send", "00000001" "41" "ffffffff", "--hold"});
    ASSERT_EQ(bad.line(), "listening");
    Runner<MessageClientAsio> run(client);
    ASSERT_EQ(bad.line(), "accepted");
    ASSERT_TRUE(out.waitFor("Error reading data: unit of 4294967295 bytes is longer than the maximum of"));
    ASSERT_TRUE(states.waitCount(false, 1));
    EXPECT_EQ(bad.line(), "sent");
    EXPECT_EQ(bad.line(), "done");  // the client shut the connection down
    // The topic was complete, but a message is delivered only together with its data.
    EXPECT_EQ(got.size(), 0u);
  }
}

TEST(MessageClient, WritesWhileDisconnectedFailWithAMessage) {
  CaptureStream err(std::cerr);
  const int p = msgtest::freePort();
  MessageClientAsio client("127.0.0.1", p, "offline", true);
  client.setRetryConnectionDelay(milliseconds(20));
  Runner<MessageClientAsio> run(client);
  // A prepared buffer is queued while disconnected, and its write fails.
  EXPECT_TRUE(client.writeData(std::make_shared<std::vector<unsigned char>>(bytes("xyz"))));
  // The true above means only that the buffer was queued; the failed write shows later, as this
  // text. The overload that takes a topic returns false at once when there is no connection.
  EXPECT_TRUE(err.waitFor("Client offline Failed to write data\n"));
  EXPECT_FALSE(client.writeData(nullptr));
}

// Both cases call stop() from the test thread while run() is busy on another: once in a retry wait
// of 5 s, once with a 100000-byte message sent just before. Either way run() has to return and
// false has to be reported exactly once more.
TEST(MessageClient, StopIsPromptAndReportsFalseOnce) {
  struct Case {
    const char* name;
    bool withServer;
  } cases[] = {{"during a retry wait", false}, {"with the connection open", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureStream out(std::cout);
    const int p = msgtest::freePort();
    std::unique_ptr<MessageServerAsio> server;
    std::thread serverThread;
    if (c.withServer) {
      server = std::make_unique<MessageServerAsio>(p, true, true);
      server->listen();
      serverThread = std::thread([&] { server->run(); });
    }
    MessageClientAsio client("127.0.0.1", p, "stopper", true);
    client.setRetryConnectionDelay(milliseconds(c.withServer ? 20 : 5000));
    States states;
    client.connectConnectionStateChanged(states.slot());
    std::thread runner([&] { client.run(); });
    if (c.withServer) {
      ASSERT_TRUE(client.waitForConnect(msgtest::kPatience));
      ASSERT_TRUE(server->waitForClients(1, msgtest::kPatience));
      server->writeData("t", std::string(100000, 'x'));
    } else {
      ASSERT_TRUE(out.waitFor("Failed to connect, retrying..."));
    }
    // Taken before stop(), so that the check counts only what stop() adds, whatever was reported
    // earlier.
    const std::size_t before = states.count(false);
    const auto t0 = std::chrono::steady_clock::now();
    client.stop();
    runner.join();
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
    std::cout.flush();
    // Written to clog because cout is captured here. The time is only printed; no limit is
    // asserted.
    std::clog << "client stop() " << c.name << ": " << us.count() << " us\n";
    EXPECT_EQ(states.count(false), before + 1);
    // With a zero timeout this passes only if the client already counts as disconnected.
    EXPECT_TRUE(client.waitForDisconnect(milliseconds(0)));
    client.stop();  // again: nothing more
    EXPECT_EQ(states.count(false), before + 1);
    if (server) {
      server->stop();
      serverThread.join();
    }
  }
}

TEST(MessageClient, ThrowingSubscribersAreReported) {
  CaptureStream err(std::cerr);
  const int p = msgtest::freePort();
  MessageServerAsio server(p, false, true);
  Runner<MessageServerAsio> serverRun(server);
  MessageClientAsio client("127.0.0.1", p, "throwing", true);
  Collector got;
  // Connected ahead of got, so its throw for "bad" ends that delivery before got is reached.
  client.connect([](std::string topic, std::vector<unsigned char>) {
    if (topic == "bad") throw std::runtime_error("message subscriber failure");
  });
  client.connect(got.slot());
  // Throws when the connection comes up; receiving has to start all the same.
  client.connectConnectionStateChanged([](bool) { throw std::runtime_error("state subscriber failure"); });
  Runner<MessageClientAsio> run(client);
  ASSERT_TRUE(server.waitForClients(1, msgtest::kPatience));
  ASSERT_TRUE(server.writeData("bad", ""));
  ASSERT_TRUE(server.writeData("ok", ""));
  ASSERT_TRUE(got.waitFor(1));
  // The first message got sees is "ok": it missed "bad", but the connection and later deliveries
  // survived the throw.
  EXPECT_EQ(got.snapshot()[0].topic, "ok");
  EXPECT_TRUE(err.contains("message subscriber failure"));
  EXPECT_TRUE(err.contains("state subscriber failure"));
}

TEST(MessageClient, LifecycleWithoutRun) {
  States states;
  {
    MessageClientAsio client("127.0.0.1", 1, "idle", true);
    client.connectConnectionStateChanged(states.slot());
  }
  // states outlives the client, so it records the report made on destruction: a single false, even
  // though no connection ever existed.
  EXPECT_EQ(states.snapshot(), std::vector<bool>{false});
  // Stopped before it ran: run() returns at once.
  MessageClientDelimited stopped("127.0.0.1", 1, "stopped", false, '\n');
  stopped.stop();
  // If the earlier stop() were forgotten, this call would keep retrying and the test would hang.
  stopped.run();
  // A port the resolver cannot take throws from the constructor, without any network lookup.
  EXPECT_THROW(MessageClientAsio("127.0.0.1", -1, "bad", true), boost::system::system_error);
}
