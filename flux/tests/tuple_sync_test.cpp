/*
 * Exercises a synchronizer with three fixed inputs that emits a triple once each input has an item
 * queued. Events are fed in a set order and a subscriber records the triples, which are compared
 * with the result expected for a policy of mode and per-input limit. The last two tests cover a
 * throwing subscriber and concurrent feeding.
 */
#include "flux/tuple_sync.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

using solvane::flux::TupleSync;
using Policy = solvane::flux::synchronizers::BasicTuple<std::string, std::string, std::string>;
using Sync = TupleSync<Policy, std::string, std::string, std::string>;
using Triple = std::tuple<std::string, std::string, std::string>;

namespace {

struct Event {
  int input;
  std::string value;
};

struct Recorder {
  Sync sync;
  std::vector<Triple> emitted;

  explicit Recorder(Policy p) : sync(p) {
    sync.outputSignal.connect(
        [this](std::string a, std::string b, std::string c) { emitted.emplace_back(a, b, c); });
  }
  // The input number is a template argument of slot, so a run-time number has to be mapped by a
  // switch; anything but 0 or 1 goes to the third input.
  void feed(const Event& e) {
    switch (e.input) {
      case 0: sync.slot<0>(e.value); break;
      case 1: sync.slot<1>(e.value); break;
      default: sync.slot<2>(e.value); break;
    }
  }
};

struct Case {
  const char* name;
  Policy policy;
  std::vector<Event> events;
  std::vector<Triple> expected;
};

}  // namespace

TEST(TupleSync, JoinsOneItemPerInputByPolicy) {
  // The limit drops the oldest items before the mode matters: with limit 2, A1, A2, A3 leaves A2
  // in front. With limit 1 in mode 0, A2 replaces A and emits at once with the B and C still
  // queued.
  const Case cases[] = {
      {"mode 1 keeps the newest and restarts empty",
       {1, 1},
       {{0, "A"}, {0, "A'"}, {1, "B"}, {2, "C"}, {0, "X"}, {1, "Y"}, {2, "Z"}},
       {{"A'", "B", "C"}, {"X", "Y", "Z"}}},
      {"mode 1 waits for every input", {1, 1}, {{0, "A"}, {1, "B"}, {0, "A'"}, {1, "B'"}}, {}},
      {"mode 1 replaces a waiting item",
       {1, 1},
       {{0, "A"}, {1, "B"}, {0, "A'"}, {2, "C"}},
       {{"A'", "B", "C"}}},
      {"limit 0 never emits", {1, 0}, {{0, "A"}, {1, "B"}, {2, "C"}, {0, "A"}}, {}},
      {"mode 2 takes the fronts",
       {2, 2},
       {{0, "A1"}, {0, "A2"}, {1, "B1"}, {2, "C1"}, {1, "B2"}, {2, "C2"}},
       {{"A1", "B1", "C1"}, {"A2", "B2", "C2"}}},
      {"the limit keeps the newest items",
       {2, 2},
       {{0, "A1"}, {0, "A2"}, {0, "A3"}, {1, "B1"}, {2, "C1"}},
       {{"A2", "B1", "C1"}}},
      {"mode 0 re-emits the newest of each input",
       {0, 1},
       {{0, "A"}, {1, "B"}, {2, "C"}, {0, "A2"}, {1, "B2"}},
       {{"A", "B", "C"}, {"A2", "B", "C"}, {"A2", "B2", "C"}}},
      {"unknown mode acts like 0", {7, 1}, {{0, "A"}, {1, "B"}, {2, "C"}, {2, "C2"}},
       {{"A", "B", "C"}, {"A", "B", "C2"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r(c.policy);
    for (const Event& e : c.events) r.feed(e);
    EXPECT_EQ(r.emitted, c.expected);
  }
}

// The queues are cleared only after a delivery succeeds. After the failure A, B, C remain, B2
// replaces B under limit 1, and A, B2, C goes out. D then waits alone. The first triple is
// recorded although its delivery failed, because the recorder was connected before the throwing
// subscriber.
TEST(TupleSync, ThrowingSubscriberLeavesQueuesForTheNextCall) {
  Recorder r({1, 1});
  bool fail = true;
  r.sync.outputSignal.connect([&](std::string, std::string, std::string) {
    if (fail) {
      fail = false;
      throw std::runtime_error("consumer failed");
    }
  });
  r.feed({0, "A"});
  r.feed({1, "B"});
  EXPECT_THROW(r.feed({2, "C"}), std::runtime_error);
  r.feed({1, "B2"});  // the mutexes were released and the queues kept A, B, C
  EXPECT_EQ(r.emitted, (std::vector<Triple>{{"A", "B", "C"}, {"A", "B2", "C"}}));
  r.feed({2, "D"});  // the second emission cleared the queues
  EXPECT_EQ(r.emitted.size(), 2u);
}

TEST(TupleSync, InputsFedFromSeveralThreads) {
  Recorder r({1, 1});
  constexpr int kItems = 400;
  std::vector<std::thread> feeders;
  for (int input = 0; input < 3; ++input)
    feeders.emplace_back([&r, input] {
      // The recorder's vector has no lock of its own, so this relies on the synchronizer to
      // deliver one triple at a time.
      for (int i = 0; i < kItems; ++i) r.feed({input, std::to_string(i)});
    });
  for (auto& t : feeders) t.join();

  // Each input's items appear at most once and in order: mode 1 with limit 1 never re-emits.
  ASSERT_FALSE(r.emitted.empty());
  // Starts below the first item, 0. The strict comparison rejects repeats and reordering but
  // allows gaps, since a newer item may replace a waiting one.
  int last[3] = {-1, -1, -1};
  for (const Triple& t : r.emitted) {
    const int v[3] = {std::stoi(std::get<0>(t)), std::stoi(std::get<1>(t)), std::stoi(std::get<2>(t))};
    for (int i = 0; i < 3; ++i) {
      EXPECT_GT(v[i], last[i]);
      last[i] = v[i];
    }
  }
}
