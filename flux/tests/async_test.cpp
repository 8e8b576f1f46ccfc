#include "flux/async.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "flux/tests/gate.h"

using solvane::flux::Async;
using flux_test::Gate;
using flux_test::Tracker;

namespace {
using Seen = std::vector<int>;
}

TEST(Async, BlockedConsumerKeepsLimitAndDropsOldest) {
  Gate gate;
  Tracker<Seen> seen;
  int overflows = 0;  // written on the calling thread, under the queue mutex
  {
    Async<int> async(6);
    async.overflowSignal.connect([&] { ++overflows; });
    async.outputSignal.connect([&](int v) {
      if (v == 0) gate.park();
      seen.update([v](Seen& s) { s.push_back(v); });
    });
    async(0);
    gate.waitParked();  // the worker holds tuple 0 and the queue is empty
    for (int i = 1; i <= 7; ++i) {
      async(i);
      EXPECT_EQ(overflows, i == 7 ? 1 : 0) << "after call " << i;
    }
    async(8);
    EXPECT_EQ(overflows, 2);  // one signal per dropped tuple
    gate.open();
    seen.waitFor([](const Seen& s) { return s.size() == 7; });
  }
  EXPECT_EQ(seen.get(), (Seen{0, 3, 4, 5, 6, 7, 8}));
}

TEST(Async, LimitZeroDropsEveryCall) {
  std::vector<int> delivered;
  int overflows = 0;
  {
    Async<int> async(0);
    async.overflowSignal.connect([&] { ++overflows; });
    async.outputSignal.connect([&](int v) { delivered.push_back(v); });
    for (int i = 0; i < 5; ++i) async(i);
  }
  EXPECT_EQ(overflows, 5);
  EXPECT_TRUE(delivered.empty());
}

TEST(Async, WorkerErrorComesBackOnceAtNextCall) {
  Tracker<Seen> seen;
  Async<int> async(3);
  int overflows = 0;
  async.overflowSignal.connect([&] { ++overflows; });
  async.outputSignal.connect([&](int v) {
    seen.update([v](Seen& s) { s.push_back(v); });
    throw std::runtime_error("subscriber failed on " + std::to_string(v));
  });
  async(1);
  seen.waitFor([](const Seen& s) { return !s.empty(); });

  // Until the worker has stored its error, calls queue normally; the first call after that throws.
  std::string error;
  int queuedMeanwhile = 0;
  while (error.empty()) {
    try {
      async(100);
      ++queuedMeanwhile;
      std::this_thread::yield();
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
  }
  EXPECT_EQ(error, "subscriber failed on 1");
  // Once only: later calls queue, nothing drains the queue, so it stays at the limit.
  for (int i = 0; i < 5; ++i) EXPECT_NO_THROW(async(200 + i));
  EXPECT_EQ(overflows, std::max(0, queuedMeanwhile + 5 - 3));
  EXPECT_EQ(seen.get(), (Seen{1}));
}

TEST(Async, DestructionDropsQueuedTuples) {
  Gate gate;
  Tracker<Seen> seen;
  auto* async = new Async<int>(6);
  async->outputSignal.connect([&](int v) {
    if (v == 0) gate.park();
    seen.update([v](Seen& s) { s.push_back(v); });
  });
  (*async)(0);
  gate.waitParked();
  for (int i = 1; i <= 3; ++i) (*async)(i);

  std::thread destroyer([async] { delete async; });
  while (!async->stopping()) std::this_thread::yield();  // the destructor is waiting for the worker
  gate.open();
  destroyer.join();
  EXPECT_EQ(seen.get(), (Seen{0}));  // the running emission ends, the queued ones are dropped
}

TEST(Async, DestructionRightAfterCallIsOrderly) {
  for (int round = 0; round < 200; ++round) {
    std::atomic<bool> inside{false};
    std::atomic<int> delivered{0};
    {
      Async<std::shared_ptr<int>> async(6);
      async.outputSignal.connect([&](std::shared_ptr<int> p) {
        inside = true;
        std::this_thread::yield();
        delivered += *p;
        inside = false;
      });
      async(std::make_shared<int>(1));
    }
    EXPECT_FALSE(inside.load());
    EXPECT_LE(delivered.load(), 1);
  }
}

TEST(Async, DeliversInOrderFromManyCallersAndAllowsReentry) {
  Tracker<std::vector<std::pair<int, int>>> seen;
  {
    Async<int, int> async(100000);
    // Output subscribers may call the queue again: the worker holds no queue lock while it emits.
    async.outputSignal.connect([&](int who, int n) {
      seen.update([&](auto& s) { s.emplace_back(who, n); });
      if (who == 9 && n > 0) async(9, n - 1);
    });
    std::vector<std::thread> callers;
    for (int who = 0; who < 3; ++who)
      callers.emplace_back([&async, who] {
        for (int n = 0; n < 500; ++n) async(who, n);
      });
    for (auto& t : callers) t.join();
    async(9, 20);
    seen.waitFor([](const auto& s) { return s.size() == 3 * 500 + 21; });
  }
  std::vector<int> next(10, 0);
  std::vector<int> countdown;
  for (auto [who, n] : seen.get()) {
    if (who == 9) {
      countdown.push_back(n);
      continue;
    }
    EXPECT_EQ(n, next[who]) << "caller " << who;
    next[who] = n + 1;
  }
  EXPECT_EQ(countdown.size(), 21u);
  EXPECT_EQ(countdown.back(), 0);
}
