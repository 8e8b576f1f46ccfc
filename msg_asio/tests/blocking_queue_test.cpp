/*
 * Pins down the queue's behaviour as producers, consumers and a closing thread see it. A positive
 * bound sheds the oldest entry and reports how many went through overflowSignal, while a bound of
 * 0 sheds nothing. pop blocks until a push or notify_exit, and after an exit it returns false.
 * Threads are joined before the test reads what they wrote.
 */
#include "msg_asio/blocking_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using Queue = solvane::sync::BlockingQueue<std::queue<int, std::deque<int>>>;

TEST(BlockingQueue, BoundKeepsNewestAndAnnouncesDrops) {
  Queue q(10);
  std::vector<unsigned int> drops;
  q.overflowSignal.connect([&](unsigned int n) { drops.push_back(n); });
  for (int i = 1; i <= 10; ++i) q.push(i);
  EXPECT_TRUE(drops.empty());
  q.push(11);
  ASSERT_EQ(drops, std::vector<unsigned int>{1});
  int v = 0;
  // Entry 1 was the one dropped, so 2 to 11 remain, in push order.
  for (int want = 2; want <= 11; ++want) {
    ASSERT_TRUE(q.pop(v));
    EXPECT_EQ(v, want);
  }
  EXPECT_EQ(q.size(), 0u);
}

TEST(BlockingQueue, UnboundedKeepsEverything) {
  Queue q(0);
  bool dropped = false;
  q.overflowSignal.connect([&](unsigned int) { dropped = true; });
  for (int i = 0; i < 100000; ++i) q.push(i);
  EXPECT_EQ(q.size(), 100000u);
  EXPECT_FALSE(dropped);
}

TEST(BlockingQueue, PopWaitsForPushAndEndsOnExit) {
  Queue q(0);
  std::vector<int> got;
  std::atomic<bool> ended{false};
  std::thread consumer([&] {
    int v;
    while (q.pop(v)) got.push_back(v);
    ended = true;
  });
  q.push(1);
  q.push(2);
  while (q.size() != 0) std::this_thread::yield();
  // Exit releases entries still queued, so the loop above first waits until both have been popped.
  q.notify_exit();
  consumer.join();
  EXPECT_TRUE(ended);
  EXPECT_EQ(got, (std::vector<int>{1, 2}));
}

TEST(BlockingQueue, ClosedQueueNeverDeliversAgain) {
  Queue q(0);
  q.push(1);
  q.notify_exit();
  q.push(2);  // still appended, never returned
  int v = -1;
  EXPECT_FALSE(q.pop(v));
  EXPECT_EQ(v, -1);
}

TEST(BlockingQueue, SharedPointerEntriesAreReleasedOnExit) {
  solvane::sync::BlockingQueue<std::queue<std::shared_ptr<int>, std::deque<std::shared_ptr<int>>>> q(0);
  auto p = std::make_shared<int>(5);
  q.push(p);
  EXPECT_EQ(p.use_count(), 2);
  q.notify_exit();
  EXPECT_EQ(p.use_count(), 1);
}

TEST(BlockingQueue, ThrowingOverflowSlotKeepsTheNewEntry) {
  Queue q(1);
  q.overflowSignal.connect([](unsigned int) { throw std::runtime_error("slot"); });
  q.push(1);
  // The slot's exception leaves push, but by then 1 is already gone and 2 is stored.
  EXPECT_THROW(q.push(2), std::runtime_error);
  int v = 0;
  EXPECT_TRUE(q.pop(v));
  EXPECT_EQ(v, 2);
}

TEST(BlockingQueue, WaitForRoom) {
  Queue q(2);
  q.push(1);
  EXPECT_TRUE(q.waitForRoom(std::chrono::milliseconds(0)));
  q.push(2);
  EXPECT_FALSE(q.waitForRoom(std::chrono::milliseconds(5)));
  std::thread consumer([&] {
    int v;
    q.pop(v);
  });
  EXPECT_TRUE(q.waitForRoom(std::chrono::seconds(10)));
  consumer.join();
  // Entry 2 is still queued, so 3 fills the queue again and only the exit can end the next wait.
  q.push(3);
  std::thread closer([&] { q.notify_exit(); });
  EXPECT_FALSE(q.waitForRoom(std::chrono::seconds(10)));
  closer.join();
}

TEST(BlockingQueue, OrderHoldsWhileTheStorageWrapsAndGrows) {
  // Entries taken from the front while new ones go in at the back, the storage growing with the oldest
  // entry anywhere in it: pop and popAll still return every entry once, oldest first.
  Queue q(0);
  int next = 0, want = 0;
  std::vector<int> all;
  for (int round = 1; round <= 40; ++round) {
    // Each round adds twice its number to the backlog: rounds 1 to 7 leave 2 * 28 = 56 entries for
    // the first popAll.
    for (int i = 0; i < round * 3; ++i) q.push(next++);
    int v = -1;
    for (int i = 0; i < round; ++i) {
      ASSERT_TRUE(q.pop(v));
      ASSERT_EQ(v, want++);
    }
    if (round % 7 == 0) {
      all.clear();
      ASSERT_TRUE(q.popAll(all));
      for (int got : all) ASSERT_EQ(got, want++);
    }
  }
  // The last popAll was in round 35; rounds 36 to 40 leave 380 entries.
  all.clear();
  ASSERT_TRUE(q.popAll(all));
  for (int got : all) ASSERT_EQ(got, want++);
  EXPECT_EQ(want, next);
  EXPECT_EQ(q.size(), 0u);
}
