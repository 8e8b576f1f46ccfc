/*
 * Tests the board through its typed interface: what is kept, who receives it, and what happens
 * when types differ or threads overlap. The first two tests use the process-wide board; the others
 * build their own, so keys and kept values do not carry over. Callbacks record into local
 * variables, which works without waiting because a delivery runs on the publishing or subscribing
 * thread. Two tests add threads, one to race publishing against resubscribing and one to hold a
 * delivery open while another thread unsubscribes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>
#include <vector>

#include "platform/logging_manager/log_capture.h"
#include "platform/message_board/message_board.h"

namespace {

using solvane::messaging::MessageBoard;
using Angles = std::vector<float>;

struct EncoderParameters {
  double amplitude;
  double phase;
};

TEST(MessageBoard, KeysJoinWithAColon) {
  EXPECT_EQ(MessageBoard::keyExpr("LidarAngles", "S_max"), "LidarAngles:S_max");
  // Empty parts still leave the separator, so the key is not empty.
  EXPECT_EQ(MessageBoard::keyExpr("", ""), ":");
  EXPECT_EQ(&MessageBoard::instance(), MessageBoard::instance_.get());
}

TEST(MessageBoard, LateSubscriberGetsTheKeptValue) {
  auto& board = MessageBoard::instance();
  const std::string key = MessageBoard::keyExpr("LidarAngles", "late");
  board.publish(key, Angles{0.5f});
  board.publish(key, Angles{0.1f, 0.2f, 0.3f});  // only the last value is kept

  std::vector<Angles> got;
  board.subscribe<Angles>(key, [&got](const Angles& a) { got.push_back(a); });
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (Angles{0.1f, 0.2f, 0.3f}));

  board.publish(key, Angles{1.0f});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1], Angles{1.0f});
  EXPECT_EQ(board.get<Angles>(key), Angles{1.0f});
  // Needed beyond the check itself: the board outlives this test and the callback refers to the
  // local vector.
  EXPECT_TRUE(board.unsubscribe(key));
}

TEST(MessageBoard, OneSubscriberPerKeyAndUnsubscribe) {
  MessageBoard board;
  int first = 0, second = 0;
  board.subscribe<int>("k", [&first](const int&) { ++first; });
  board.subscribe<int>("k", [&second](const int&) { ++second; });
  board.publish("k", 1);
  // Nothing was kept when either subscribed, so neither was called at once, and the first was
  // replaced before the publish.
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  EXPECT_TRUE(board.hasSubscriber("k"));
  EXPECT_TRUE(board.unsubscribe("k"));
  EXPECT_FALSE(board.hasSubscriber("k"));
  EXPECT_FALSE(board.unsubscribe("k"));
  // A key without an entry takes the early return; the call above finds an entry whose subscriber
  // is already gone.
  EXPECT_FALSE(board.unsubscribe("never"));
  board.publish("k", 2);
  EXPECT_EQ(second, 1);
  // Nobody listens: publishing is silent; other keys are untouched.
  board.publish("other", EncoderParameters{1.0, 2.0});
  EXPECT_EQ(board.get<EncoderParameters>("other")->phase, 2.0);
}

TEST(MessageBoard, NotifyHandsOnWithoutKeeping) {
  MessageBoard board;
  using Converter = std::function<int(int)>;
  std::vector<int> results;
  board.subscribe<Converter>("Parser:S", [&results](const Converter& c) { results.push_back(c(20)); });
  // The explicit Converter matters: a bare lambda would be stored under its own closure type and
  // fail the exact type match.
  board.notify("Parser:S", Converter([](int x) { return x + 1; }));
  EXPECT_EQ(results, std::vector<int>{21});
  // The notify raised the entry's version to 1 but left keptVersion at 0, so there is nothing to
  // read or hand over.
  EXPECT_FALSE(board.get<Converter>("Parser:S"));

  // A later subscriber does not receive it.
  int late = 0;
  board.subscribe<Converter>("Parser:S", [&late](const Converter&) { ++late; });
  EXPECT_EQ(late, 0);
}

TEST(MessageBoard, OfferLeavesAGetter) {
  MessageBoard board;
  std::uint64_t ticks = 100;
  int calls = 0;
  std::vector<std::uint64_t> got;
  board.subscribe<std::uint64_t>("LidarEncoderTicks:S", [&got](const std::uint64_t& v) { got.push_back(v); });
  board.offer("LidarEncoderTicks:S", [&ticks, &calls] {
    ++calls;
    return ticks;
  });
  // The subscriber was there first, so the offer itself called the getter and passed on 100.
  EXPECT_EQ(got, std::vector<std::uint64_t>{100});

  // A new subscriber and a reader ask the getter for the value of the moment.
  ticks = 250;
  std::vector<std::uint64_t> late;
  board.subscribe<std::uint64_t>("LidarEncoderTicks:S", [&late](const std::uint64_t& v) { late.push_back(v); });
  EXPECT_EQ(late, std::vector<std::uint64_t>{250});
  EXPECT_EQ(board.get<std::uint64_t>("LidarEncoderTicks:S"), 250u);
  // One call for the offer, one for the late subscriber, one for get; the getter's results are not
  // cached.
  EXPECT_EQ(calls, 3);

  // A published value replaces the getter.
  board.publish("LidarEncoderTicks:S", std::uint64_t{7});
  ticks = 999;
  EXPECT_EQ(board.get<std::uint64_t>("LidarEncoderTicks:S"), 7u);
  // Still 3: publishing cleared the getter, so the changed ticks are not read.
  EXPECT_EQ(calls, 3);
}

TEST(MessageBoard, ValueOfAnotherTypeIsNotDelivered) {
  MessageBoard board;
  LogCapture cap;
  int calls = 0;
  board.subscribe<Angles>("LidarAngles:T", [&calls](const Angles&) { ++calls; });
  board.publish("LidarAngles:T", std::vector<double>{0.1});
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(cap.contains(LogLevel::Error, "LidarAngles:T"));
  // The undelivered value was kept all the same, under its own type: asking for Angles finds none,
  // asking for the double vector succeeds.
  EXPECT_FALSE(board.get<Angles>("LidarAngles:T"));
  EXPECT_TRUE(board.get<std::vector<double>>("LidarAngles:T"));
}

// Callbacks run outside the board's lock: they may use the board, their own key included.
TEST(MessageBoard, CallbacksMayUseTheBoard) {
  MessageBoard board;
  std::vector<int> seen;
  board.subscribe<int>("b", [&seen](const int& v) { seen.push_back(100 + v); });
  board.subscribe<int>("a", [&](const int& v) {
    seen.push_back(v);
    board.publish("b", v);
    if (v < 3) board.publish("a", v + 1);  // same key, from inside its own delivery
    // Runs three deliveries deep, on the thread that already holds the delivery mutex. The
    // callback stays alive because publishAny holds its own pointer to the subscriber.
    if (v == 3) board.unsubscribe("a");
  });
  board.publish("a", 1);
  // Deliveries nest: 1 is recorded, b adds 101, then publishing 2 runs to its end inside the first
  // callback, and 3 inside that.
  EXPECT_EQ(seen, (std::vector<int>{1, 101, 2, 102, 3, 103}));
  EXPECT_FALSE(board.hasSubscriber("a"));

  // A subscriber handed a kept value may subscribe elsewhere at once.
  board.publish("c", 5);
  int inner = 0;
  // The kept 5 triggers this callback during subscribe, so d has its subscriber before 9 is
  // published.
  board.subscribe<int>("c", [&](const int&) { board.subscribe<int>("d", [&inner](const int& v) { inner = v; }); });
  board.publish("d", 9);
  EXPECT_EQ(inner, 9);
}

// While values are published, subscribers come and go: none ever receives a value older than one it had.
TEST(MessageBoard, NoSubscriberSeesAnOlderValueAfterANewerOne) {
  MessageBoard board;
  std::atomic<bool> done{false};
  std::thread publisher([&] {
    for (int i = 1; i <= 200000; ++i) board.publish("seq", i);
    done = true;
  });
  std::atomic<int> disorder{0};
  int subscriptions = 0;
  // The minimum of 50 keeps the test meaningful when the publisher finishes early.
  while (!done || subscriptions < 50) {
    // Each subscription tracks its own last value, shared with the callback because that outlives
    // the loop pass. Values start at 1, so 0 precedes them all.
    auto last = std::make_shared<int>(0);
    board.subscribe<int>("seq", [last, &disorder](const int& v) {
      // Equal counts as disorder too: a value must not arrive once as the kept one and again from
      // the publisher.
      if (v <= *last) ++disorder;
      *last = v;
    });
    ++subscriptions;
  }
  publisher.join();
  EXPECT_EQ(disorder.load(), 0);
}

// After unsubscribe returns, the old callback is not running and is not called again.
TEST(MessageBoard, UnsubscribeWaitsForARunningDelivery) {
  MessageBoard board;
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, release = false;
  std::vector<std::string> events;
  board.subscribe<int>("slow", [&](const int&) {
    std::unique_lock<std::mutex> lock(m);
    entered = true;
    cv.notify_all();
    // The wait releases m but not the entry's delivery mutex, which deliver holds around this
    // callback; unsubscribe has to block on that.
    cv.wait(lock, [&] { return release; });
    events.push_back("callback done");
  });
  std::thread publisher([&] { board.publish("slow", 1); });
  {
    std::unique_lock<std::mutex> lock(m);
    // Ensures the delivery is under way before the unsubscribing thread starts; otherwise there
    // might be nothing to wait for.
    cv.wait(lock, [&] { return entered; });
  }
  std::thread unsubscriber([&] {
    board.unsubscribe("slow");
    std::lock_guard<std::mutex> lock(m);
    events.push_back("unsubscribed");
  });
  while (board.hasSubscriber("slow")) std::this_thread::yield();  // unsubscribe has begun
  {
    std::lock_guard<std::mutex> lock(m);
    // Set only after the subscriber has left the entry, so unsubscribe has started while the
    // callback is still blocked.
    release = true;
  }
  cv.notify_all();
  publisher.join();
  unsubscriber.join();
  // Had unsubscribe returned without waiting, its event could come first.
  EXPECT_EQ(events, (std::vector<std::string>{"callback done", "unsubscribed"}));
}

TEST(MessageBoard, ListenersReceiveAlongsideTheSubscriberAndLeaveByTheirId) {
  MessageBoard board;
  board.publish("k", 7);
  std::vector<int> sub, a, b;
  board.subscribe<int>("k", [&sub](const int& v) { sub.push_back(v); });
  const auto idA = board.listen<int>("k", [&a](const int& v) { a.push_back(v); });
  const auto idB = board.listen<int>("k", [&b](const int& v) { b.push_back(v); });
  EXPECT_NE(idA, idB);
  EXPECT_EQ(a, std::vector<int>{7}) << "the kept value reaches a new listener";
  board.publish("k", 8);
  EXPECT_EQ(sub, (std::vector<int>{7, 8}));
  EXPECT_EQ(a, (std::vector<int>{7, 8}));
  EXPECT_EQ(b, (std::vector<int>{7, 8}));
  // A later subscriber replaces the subscriber only.
  std::vector<int> sub2;
  board.subscribe<int>("k", [&sub2](const int& v) { sub2.push_back(v); });
  board.publish("k", 9);
  EXPECT_EQ(a.back(), 9);
  // The replaced subscriber stays at 8 while both listeners get 9; sub2 was handed the kept 8 on
  // subscribing.
  EXPECT_EQ(sub.back(), 8);
  EXPECT_EQ(board.listenerCount("k"), 2u);
  EXPECT_TRUE(board.unlisten("k", idA));
  EXPECT_FALSE(board.unlisten("k", idA));
  // The id is valid, but it is looked up under the given key, and "other" has no entry.
  EXPECT_FALSE(board.unlisten("other", idB));
  board.publish("k", 10);
  EXPECT_EQ(a.back(), 9);
  EXPECT_EQ(b.back(), 10);
  EXPECT_EQ(board.listenerCount("k"), 1u);
  EXPECT_TRUE(board.hasSubscriber("k"));
}

TEST(MessageBoard, ListenerOfAnotherTypeIsSkippedWithAnError) {
  MessageBoard board;
  LogCapture capture;
  int calls = 0;
  const auto id = board.listen<Angles>("typed", [&calls](const Angles&) { ++calls; });
  board.publish("typed", 3);
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(capture.contains(LogLevel::Error, "typed"));
  board.publish("typed", Angles{1.f});
  // The mismatch did not remove the listener, so the next value of its type gets through.
  EXPECT_EQ(calls, 1);
  board.unlisten("typed", id);
}

}  // namespace
