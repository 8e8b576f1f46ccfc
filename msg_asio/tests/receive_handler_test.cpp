/*
 * Checks how the receive handlers turn a TCP byte stream into messages, over a real loopback
 * connection. A test writes raw bytes on a link's peer socket; the handler reads them from the
 * local socket through the link's I/O thread, and its signals pass messages, drop counts and the
 * end of a reading to the test's slots. Slots are connected before start(), so nothing is
 * delivered unobserved. What they capture is shared with other threads, hence the atomics, locks
 * and waits. Each handler is declared after its link and so destroyed first, while the io_context
 * its socket belongs to still exists.
 */
#include "msg_asio/receive_handler_asio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "msg_asio/tests/test_support.h"

using namespace solvane::messaging;
using boost::asio::ip::tcp;
using msgtest::bytes;
using msgtest::CaptureStream;
using msgtest::Collector;

namespace {

// A connected loopback pair: `local` is read by the handler (its io_context runs on a thread of its own),
// `peer` is written by the test with plain blocking calls.
struct Link {
  // Declared first because the work guard, the acceptor and the local socket are all built from
  // it, and members are initialised in declaration order.
  boost::asio::io_context io;
  // Keeps io.run() from returning while no read is pending, as before a handler starts or between
  // two connections.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  // No thread runs this one: the peer uses blocking calls alone, which need no event loop.
  boost::asio::io_context peerIo;
  tcp::acceptor acceptor;
  std::shared_ptr<tcp::socket> local = std::make_shared<tcp::socket>(io);
  tcp::socket peer{peerIo};
  std::thread ioThread;

  // Port 0 lets the system pick a free port, which accept() then reads back from the acceptor. The
  // first connection is made before the thread starts, so nothing else can touch the socket yet.
  explicit Link(const char* address = "127.0.0.2")
      : acceptor(io, tcp::endpoint(boost::asio::ip::make_address(address), 0)) {
    accept();
    ioThread = std::thread([this] { io.run(); });
  }
  ~Link() {
    // run() returns after stop() even though the work guard is still held; without the stop the
    // join would wait forever.
    io.stop();
    ioThread.join();
  }
  // Connects a new peer into the same local socket object (as a reconnecting client does).
  void accept() {
    // One thread can do both ends: the kernel completes the connection into the listening queue,
    // and accept() takes it from there. Both sockets must be closed or fresh at this point, since
    // accepting into an open socket fails.
    peer.connect(acceptor.local_endpoint());
    acceptor.accept(*local);
    // The mode belongs to the accepted descriptor, so it is set again for each connection.
    local->non_blocking(true);
  }
  void send(const std::vector<unsigned char>& b) { boost::asio::write(peer, boost::asio::buffer(b)); }
  void send(const std::string& s) { send(bytes(s)); }
  // True when the peer sees the end of the stream.
  bool peerSeesEnd() {
    peer.non_blocking(false);
    unsigned char c;
    boost::system::error_code ec;
    // A byte received leaves ec clear and gives false. A reset counts as an end too, because TCP
    // may send one when a socket is closed with unread input.
    peer.read_some(boost::asio::buffer(&c, 1), ec);
    return ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset;
  }
};

// Frames a text as a four-byte big-endian length and its bytes: "abc" becomes 0 0 0 3 'a' 'b' 'c'.
// Just the lowest length byte is filled in, so the text may have at most 255 bytes.
std::vector<unsigned char> unit(const std::string& s) {
  std::vector<unsigned char> out(4 + s.size());
  out[3] = static_cast<unsigned char>(s.size());
  std::copy(s.begin(), s.end(), out.begin() + 4);
  return out;
}

std::vector<unsigned char> concat(std::initializer_list<std::vector<unsigned char>> parts) {
  std::vector<unsigned char> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::unique_ptr<ReceiveHandlerBase> makeHandler(bool delimited, std::shared_ptr<tcp::socket> s, bool topic) {
  if (delimited) return std::make_unique<ReceiveHandlerDelimited>(std::move(s), topic, '\n');
  return std::make_unique<ReceiveHandlerAsio>(std::move(s), topic);
}

}  // namespace

// With the topic flag, pieces are taken in pairs, topic then data; without it each piece is a
// message with an empty topic. Delimited pieces keep their delimiter, in the topic as well:
// "T\nP\n" gives "T\n" and "P\n".
TEST(ReceiveHandler, CutsTheStreamIntoMessages) {
  struct Case {
    const char* name;
    bool delimited;
    bool topic;
    std::vector<std::vector<unsigned char>> chunks;  // written one after the other
    // Topic and payload of each message, in order of arrival.
    std::vector<std::pair<std::string, std::string>> expected;
  } cases[] = {
      {"units with topic", false, true, {concat({unit("abc"), {0, 0, 0, 2, 1, 2}})}, {{"abc", "\x01\x02"}}},
      {"empty topic and data", false, true, {std::vector<unsigned char>(8, 0)}, {{"", ""}}},
      {"units without topic flag", false, false, {concat({unit("abc"), unit("xy")})}, {{"", "abc"}, {"", "xy"}}},
      {"unit split byte by byte", false, true, {{0}, {0}, {0}, {1}, {'t'}, {0, 0}, {0, 1}, {'p'}}, {{"t", "p"}}},
      {"two records in one segment", true, false, {bytes("abc\nde")}, {{"", "abc\n"}}},
      {"record over three segments", true, false, {bytes("ab"), bytes("c"), bytes("d\n")}, {{"", "abcd\n"}}},
      {"records with topic", true, true, {bytes("T\nP\nU\nQ\n")}, {{"T\n", "P\n"}, {"U\n", "Q\n"}}},
      {"no trailing delimiter joins the next", true, false, {bytes("AB"), bytes("C\n")}, {{"", "ABC\n"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Collector got;
    Link link;
    auto handler = makeHandler(c.delimited, link.local, c.topic);
    handler->dataSignal.connect(got.slot());
    ASSERT_TRUE(handler->start());
    // The expected messages do not depend on where the chunks are cut, so the test holds even if
    // TCP merges some of them.
    for (const auto& chunk : c.chunks) {
      link.send(chunk);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // separate segments
    }
    ASSERT_TRUE(got.waitFor(c.expected.size()));
    auto messages = got.snapshot();
    ASSERT_EQ(messages.size(), c.expected.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
      EXPECT_EQ(messages[i].topic, c.expected[i].first);
      EXPECT_EQ(std::string(messages[i].payload.begin(), messages[i].payload.end()), c.expected[i].second);
    }
  }
}

// The "tail" unit behind the big one shows that the reader finds the next length exactly after
// 300000 bytes, neither early nor late.
TEST(ReceiveHandler, LargeUnitsArriveWhole) {
  Collector got;
  Link link;
  ReceiveHandlerAsio handler(link.local, false);
  handler.dataSignal.connect(got.slot());
  ASSERT_TRUE(handler.start());
  std::vector<unsigned char> big(300000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<unsigned char>(i * 7);
  // Written by hand because unit() cannot express it: 0x000493e0 is 4 * 65536 + 0x93e0 (37856),
  // which makes 300000.
  std::vector<unsigned char> framed = {0x00, 0x04, 0x93, 0xe0};  // 300000
  framed.insert(framed.end(), big.begin(), big.end());
  auto second = unit("tail");
  framed.insert(framed.end(), second.begin(), second.end());
  link.send(framed);
  ASSERT_TRUE(got.waitFor(2));
  auto messages = got.snapshot();
  EXPECT_EQ(messages[0].payload, big);
  EXPECT_EQ(messages[1].payload, bytes("tail"));
}

TEST(ReceiveHandler, StartAndStopStates) {
  Link link;
  ReceiveHandlerAsio handler(link.local, true);
  std::atomic<int> ended{0};
  handler.readingEndedSignal.connect([&](bool v) {
    EXPECT_FALSE(v);
    ++ended;
  });
  ASSERT_TRUE(handler.start());
  EXPECT_FALSE(handler.start());  // already running
  // The reader waits for a read that never completes; stop() still returns and ends the reading once.
  handler.stop();
  // A second stop emits no further signal, so the count below stays at 1.
  handler.stop();
  EXPECT_EQ(ended.load(), 1);
  EXPECT_FALSE(handler.isRunning());

  CaptureStream err(std::cerr);
  // Never opened, so start() has to refuse it and leave the handler not running.
  auto closed = std::make_shared<tcp::socket>(link.io);
  ReceiveHandlerAsio onClosed(closed, true);
  EXPECT_FALSE(onClosed.start());
  EXPECT_TRUE(err.contains("Receive handler asio was started on a closed socket.  Cannot read\n"));
  EXPECT_FALSE(onClosed.isRunning());
}

TEST(ReceiveHandler, PeerClosingEndsTheReading) {
  for (bool delimited : {false, true}) {
    SCOPED_TRACE(delimited ? "delimited" : "length-prefixed");
    CaptureStream out(std::cout);
    Collector got;
    Link link;
    auto handler = makeHandler(delimited, link.local, false);
    // Serves as a counter that can be waited on: each end of a reading adds one empty entry.
    Collector ended;
    handler->dataSignal.connect(got.slot());
    handler->readingEndedSignal.connect([&](bool) { ended.add("", {}); });
    ASSERT_TRUE(handler->start());
    link.send(delimited ? bytes("one\n") : unit("one"));
    ASSERT_TRUE(got.waitFor(1));
    // An incomplete message: either a record without its delimiter, or a unit that announces 9
    // bytes and brings one. It must not be delivered, so the count of messages stays at 1.
    link.send(delimited ? bytes("partial") : std::vector<unsigned char>{0, 0, 0, 9, 'p'});
    link.peer.close();
    ASSERT_TRUE(out.waitFor(delimited ? "Read result : " : "Error reading data: "));
    EXPECT_TRUE(ended.waitFor(1));
    EXPECT_EQ(ended.size(), 1u);
    EXPECT_EQ(got.size(), 1u);
    // `ended` is declared after the handler and destroyed before it, so the handler is stopped
    // while its slot can still use it.
    handler->stop();
  }
}

// A subscriber that waits in each message while the test holds the gate, and collects what it is given.
struct GatedSubscriber {
  Collector got;
  std::mutex gate;
  std::atomic<bool> firstTaken{false};
  // The slot keeps a pointer to this object, which therefore has to outlive the handler; the tests
  // declare it first.
  void attach(ReceiveHandlerBase& handler) {
    handler.dataSignal.connect([this](std::string t, std::vector<unsigned char> p) {
      // Set before the lock is tried, so the test learns that the slot has its message while the
      // gate still holds it there.
      firstTaken = true;
      std::lock_guard<std::mutex> wait(gate);
      got.add(std::move(t), std::move(p));
    });
  }
  void waitForFirst() const {
    while (!firstTaken) std::this_thread::yield();
  }
};

// m1 sits in the slot while m2 to m12 arrive, eleven messages. One drop is expected, of the oldest
// one waiting, which is m2; m1 and the ten from m3 to m12 are delivered.
TEST(ReceiveHandler, SlowSubscriberLosesOldMessagesOnly) {
  GatedSubscriber slow;
  Link link;
  ReceiveHandlerAsio handler(link.local, false);
  std::atomic<unsigned> dropped{0};
  handler.overflowSignal.connect([&](unsigned n) { dropped += n; });
  slow.attach(handler);
  // Declared after the handler, so a failed assertion also opens the gate before the handler is
  // destroyed.
  std::unique_lock<std::mutex> hold(slow.gate);  // let go before the handler stops
  ASSERT_TRUE(handler.start());
  link.send(unit("m1"));
  // m1 has to be in the slot before the rest is sent; otherwise it would still be waiting and
  // could be the oldest to drop.
  slow.waitForFirst();
  std::vector<unsigned char> rest;
  for (int i = 2; i <= 12; ++i) {
    auto u = unit("m" + std::to_string(i));
    rest.insert(rest.end(), u.begin(), u.end());
  }
  link.send(rest);
  while (dropped.load() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  hold.unlock();
  ASSERT_TRUE(slow.got.waitFor(11));
  auto messages = slow.got.snapshot();
  ASSERT_EQ(messages.size(), 11u);
  EXPECT_EQ(std::string(messages[0].payload.begin(), messages[0].payload.end()), "m1");
  // Index 1 is m3 and index 10 is m12, as m2 is missing.
  for (int i = 1; i < 11; ++i)
    EXPECT_EQ(std::string(messages[i].payload.begin(), messages[i].payload.end()), "m" + std::to_string(i + 2));
  EXPECT_EQ(dropped.load(), 1u);
}

TEST(ReceiveHandler, BurstInOneSegmentLosesNothingWithAQuickSubscriber) {
  // A machine that holds the dispatcher past the grace in the middle of a delivery makes even this subscriber
  // look stalled, and the drop is reported: such a round is tried again. A handler that drops eagerly drops in
  // every round; one that loses a message without a report fails the round it happens in.
  constexpr int kRounds = 5;
  int clean = 0;
  for (int round = 0; round < kRounds && clean == 0; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Collector got;
    // Under the same mutex as the messages, so the wait below sees both counts at one consistent
    // moment.
    std::size_t dropped = 0;  // guarded by got.mutex
    Link link;
    ReceiveHandlerDelimited handler(link.local, false, '\n');
    handler.dataSignal.connect(got.slot());
    handler.overflowSignal.connect([&](unsigned n) {
      std::lock_guard<std::mutex> lock(got.mutex);
      dropped += n;
      // A drop adds no message, so without this the waiting test might not notice that the sum has
      // grown.
      got.cond.notify_all();
    });
    ASSERT_TRUE(handler.start());
    std::string burst;
    for (int i = 0; i < 200; ++i) burst += "record " + std::to_string(i) + "\n";
    link.send(burst);
    {
      std::unique_lock<std::mutex> lock(got.mutex);
      // Waits until all 200 records are accounted for, delivered or reported; a silent loss keeps
      // the sum below 200 and fails here.
      ASSERT_TRUE(got.cond.wait_for(lock, msgtest::kPatience, [&] { return got.messages.size() + dropped >= 200; }))
          << got.messages.size() << " delivered and " << dropped << " reported dropped of 200";
      // Leaves the round with its lock released and its handler and link destroyed; the next round
      // starts on a new connection.
      if (dropped > 0) continue;
    }
    auto messages = got.snapshot();
    ASSERT_EQ(messages.size(), 200u);
    for (int i = 0; i < 200; ++i)
      ASSERT_EQ(messages[i].payload, bytes("record " + std::to_string(i) + "\n"));
    ++clean;
  }
  // Still 0 when every round reported drops, since the loop ends at the first round without any.
  EXPECT_EQ(clean, 1) << "every one of " << kRounds << " bursts lost messages to a quick subscriber";
}

// A piece of exactly the cap is accepted, and a record's delimiter counts towards it: 16
// characters and '\n' pass a cap of 17, while 17 characters with no delimiter yet are already too
// long. A unit is refused on its length alone, so the first case sends no data after it.
TEST(ReceiveHandler, OversizedPiecesDisconnectThePeer) {
  struct Case {
    const char* name;
    bool delimited;
    std::size_t cap;
    std::vector<unsigned char> stream;
    const char* text;
    std::size_t delivered;  // pieces within the cap before the oversized one
  } cases[] = {
      {"length 0xFFFFFFFF", false, kDefaultMaxMessageSize, {0xff, 0xff, 0xff, 0xff},
       "Error reading data: unit of 4294967295 bytes is longer than the maximum of 16777216 bytes", 0},
      {"unit above a small cap", false, 8, concat({unit("12345678"), unit("123456789")}),
       "Error reading data: unit of 9 bytes is longer than the maximum of 8 bytes", 1},
      {"record above the cap", true, 17, bytes("0123456789abcdef\n0123456789abcdefg"),
       "Read result : record longer than the maximum of 17 bytes", 1},
      {"delimiter just past the cap", true, 16, bytes("0123456789abcdef0\n"),
       "Read result : record longer than the maximum of 16 bytes", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureStream out(std::cout);
    Collector got;
    Link link;
    auto handler = makeHandler(c.delimited, link.local, false);
    // Set before start(), so the cap holds from the first byte read.
    handler->setMaxMessageSize(c.cap);
    Collector ended;
    handler->dataSignal.connect(got.slot());
    handler->readingEndedSignal.connect([&](bool) { ended.add("", {}); });
    ASSERT_TRUE(handler->start());
    link.send(c.stream);
    EXPECT_TRUE(link.peerSeesEnd());
    EXPECT_TRUE(out.waitFor(c.text));
    EXPECT_TRUE(ended.waitFor(1));
    EXPECT_EQ(ended.size(), 1u);
    EXPECT_TRUE(got.waitFor(c.delivered));
    EXPECT_EQ(got.size(), c.delivered);
    // Stopped here because `ended`, which the slot refers to, is destroyed before the handler.
    handler->stop();
  }
}

TEST(ReceiveHandler, RestartOnANewConnectionDropsTheOldTail) {
  Collector got;
  std::atomic<int> ended{0};
  Link link;
  ReceiveHandlerDelimited handler(link.local, false, '\n');
  handler.dataSignal.connect(got.slot());
  handler.readingEndedSignal.connect([&](bool) { ++ended; });
  ASSERT_TRUE(handler.start());
  // The tail has no delimiter and stays unfinished. If it survived the restart, the second message
  // would read "stale-tailfresh\n".
  link.send("whole\nstale-tail");
  ASSERT_TRUE(got.waitFor(1));
  link.peer.close();
  while (ended.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  handler.stop();
  {
    // The local socket is touched only under the handler's socket mutex while the io thread runs.
    std::lock_guard<std::mutex> lock(handler.socketMutex());
    // The socket object stays the same, as the handler shares it; it has to be closed before
    // accept() can put a new connection into it.
    link.local->close();
  }
  link.peer = tcp::socket(link.peerIo);
  {
    std::lock_guard<std::mutex> lock(handler.socketMutex());
    link.accept();
  }
  ASSERT_TRUE(handler.start());
  link.send("fresh\n");
  ASSERT_TRUE(got.waitFor(2));
  auto messages = got.snapshot();
  EXPECT_EQ(std::string(messages[1].payload.begin(), messages[1].payload.end()), "fresh\n");
}

// The throwing slot is connected first, so its exception also keeps "bad" from the collector
// behind it. The first message collected is therefore "good".
TEST(ReceiveHandler, ThrowingSubscriberIsReportedAndDeliveryGoesOn) {
  CaptureStream err(std::cerr);
  Collector got;
  Link link;
  ReceiveHandlerAsio handler(link.local, false);
  handler.dataSignal.connect([](std::string, std::vector<unsigned char> p) {
    if (p == bytes("bad")) throw std::runtime_error("subscriber failure");
  });
  handler.dataSignal.connect(got.slot());
  ASSERT_TRUE(handler.start());
  link.send(concat({unit("bad"), unit("good")}));
  ASSERT_TRUE(got.waitFor(1));
  EXPECT_EQ(got.snapshot()[0].payload, bytes("good"));
  EXPECT_TRUE(err.contains("subscriber failure"));
}

TEST(ReceiveHandler, StopDuringADeliveryDropsTheMessagesNotDeliveredYet) {
  // Five messages in one segment reach the dispatcher together; the slot holds the first one while the
  // handler is stopped, and nothing after it is delivered.
  GatedSubscriber slow;
  Link link("127.0.21.1");
  ReceiveHandlerAsio handler(link.local, false);
  slow.attach(handler);
  std::unique_lock<std::mutex> hold(slow.gate);
  ASSERT_TRUE(handler.start());
  link.send(concat({unit("m1"), unit("m2"), unit("m3"), unit("m4"), unit("m5")}));
  slow.waitForFirst();
  // On a thread of its own, so that this one stays free to open the gate if stop() waits for the
  // delivery under way.
  std::thread stopper([&] { handler.stop(); });
  while (handler.isRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Opened once the handler no longer runs, so the slot cannot return for m2 before the stop has
  // taken effect.
  hold.unlock();
  stopper.join();
  auto messages = slow.got.snapshot();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].payload, bytes("m1"));
}

TEST(ReceiveHandler, PayloadsKeptBySubscribersStayIntact) {
  // Small payloads reach subscribers as copies while their storage is read into again, large ones as they
  // were read: whatever a subscriber keeps must never change afterwards, in either framing. A machine that
  // keeps the dispatcher from running through the grace in the middle of a delivery makes it look stalled,
  // and the reader drops the oldest waiting messages and reports them: every message is delivered or
  // reported, and those delivered are intact and in the order sent.
  for (bool delimited : {false, true}) {
    SCOPED_TRACE(delimited ? "delimited" : "length-prefixed");
    Collector first, second;
    std::size_t dropped = 0;  // guarded by first.mutex
    Link link("127.0.21.2");
    auto handler = makeHandler(delimited, link.local, true);
    handler->dataSignal.connect(first.slot());
    handler->dataSignal.connect(second.slot());
    handler->overflowSignal.connect([&](unsigned n) {
      std::lock_guard<std::mutex> lock(first.mutex);
      dropped += n;
      first.cond.notify_all();
    });
    ASSERT_TRUE(handler->start());
    std::vector<std::vector<unsigned char>> sent;
    std::vector<std::string> topics;
    std::vector<unsigned char> stream;
    for (int i = 0; i < 300; ++i) {
      // 37 shares no factor with 6000, so the 300 lengths differ, between 1 and 6000: i = 162
      // gives 5995 and i = 163 gives 32. Distinct lengths make each payload identifiable when
      // drops leave gaps.
      std::vector<unsigned char> payload((i * 37) % 6000 + 1);  // every length once
      for (std::size_t k = 0; k < payload.size(); ++k) payload[k] = static_cast<unsigned char>('a' + (i + k) % 26);
      // The body holds letters alone, so the record ends at this byte and nowhere earlier.
      if (delimited) payload.back() = '\n';
      // Mixes new and repeated topics: topic0, same, same, topic3 and so on.
      const std::string topic = i % 3 ? "same" : "topic" + std::to_string(i);
      // These payloads need two length bytes, more than unit() writes: 5995 is 0x176b, sent as 0 0
      // 0x17 0x6b.
      auto framed = delimited ? concat({bytes(topic + "\n"), payload})
                              : concat({unit(topic), {0, 0, static_cast<unsigned char>(payload.size() >> 8),
                                                      static_cast<unsigned char>(payload.size())}, payload});
      stream.insert(stream.end(), framed.begin(), framed.end());
      sent.push_back(payload);
      // The delimited handler delivers the topic with its delimiter, so the expected text has it
      // too.
      topics.push_back(topic + (delimited ? "\n" : ""));
    }
    link.send(stream);
    std::size_t delivered = 0;
    {
      std::unique_lock<std::mutex> lock(first.mutex);
      const bool accounted = first.cond.wait_for(
          lock, msgtest::kPatience, [&] { return first.messages.size() + dropped >= sent.size(); });
      delivered = first.messages.size();
      ASSERT_TRUE(accounted) << delivered << " delivered and " << dropped << " reported dropped of " << sent.size();
      // Equality also rules out a message that is both delivered and reported as dropped.
      ASSERT_EQ(delivered + dropped, sent.size());
    }
    // The second collector is called after the first for each message, so it may still lack the
    // last one.
    ASSERT_TRUE(second.waitFor(delivered));
    for (Collector* got : {&first, &second}) {
      auto messages = got->snapshot();
      ASSERT_EQ(messages.size(), delivered);
      std::size_t next = 0;  // the first message sent that may come next
      // Steps through the sent messages alongside the deliveries, skipping dropped ones: if
      // message 5 was dropped, delivery 5 is matched with message 6. A payload that was altered,
      // repeated or out of order finds no match and runs `next` to the end.
      for (std::size_t m = 0; m < messages.size(); ++m, ++next) {
        while (next < sent.size() && messages[m].payload != sent[next]) ++next;
        ASSERT_LT(next, sent.size()) << "delivery " << m << " is none of the messages sent after the one before";
        EXPECT_EQ(messages[m].topic, topics[next]) << "message " << next;
      }
    }
  }
}
