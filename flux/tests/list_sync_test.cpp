/*
 * Exercises a synchronizer that joins one value from each live input into a list, with inputs that
 * come and go at run time. Short scripts create, feed and destroy slots, and a subscriber records
 * the emitted frames for comparison. A policy pairs a mode, which decides what leaves the queues
 * after a frame, with a limit on the values kept per input. Further tests cover slot lifetime,
 * throwing subscribers, locking and threads.
 */
#include "flux/list_sync.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using Policy = solvane::flux::synchronizers::BasicList<std::string>;
using Sync = solvane::flux::ListSync<Policy, std::string>;
using Frame = std::list<std::string>;
using Frames = std::vector<Frame>;

namespace {

// Script steps: "+" adds an input, "-" destroys input `slot`, anything else feeds that value to it.
struct Step {
  // Index into Harness::slots. "+" ignores it and appends, so scripts must number inputs in
  // creation order. "-" empties the entry without shifting later ones, and a script must not feed
  // that entry again.
  int slot;
  std::string value;
};

struct Harness {
  Sync sync;
  std::vector<std::optional<Sync::Slot>> slots;
  Frames frames;

  // The subscriber captures this, so a Harness must not be copied or moved.
  explicit Harness(Policy p) : sync(p) {
    sync.outputSignal().connect([this](Frame f) { frames.push_back(f); });
  }
  void run(const std::vector<Step>& steps) {
    for (const Step& s : steps) {
      if (s.value == "+")
        slots.emplace_back(sync.createSlot());
      else if (s.value == "-")
        slots.at(s.slot).reset();
      else
        (*slots.at(s.slot))(s.value);
    }
  }
};

// With a limit of 10, twelve values push out a1 and a2, which leaves a3 at the front when b1
// completes the frame.
std::vector<Step> twelveThenB() {
  std::vector<Step> steps{{0, "+"}, {1, "+"}};
  for (int i = 1; i <= 12; ++i) steps.push_back({0, "a" + std::to_string(i)});
  steps.push_back({1, "b1"});
  return steps;
}

struct Case {
  const char* name;
  Policy policy;
  std::vector<Step> steps;
  Frames expected;
};

}  // namespace

TEST(ListSync, JoinsOneValuePerInputByPolicy) {
  // The modes differ in what stays queued. With a1, a2 waiting, b1 emits a1, b1 in each mode; then
  // mode 1 empties both queues, mode 2 leaves a2 to pair with b2, and mode 0 removes nothing, so
  // each further value emits a1, b1 again.
  const Case cases[] = {
      {"no input, nothing to emit", {1, 10}, {}, {}},
      {"one input emits every value", {1, 10}, {{0, "+"}, {0, "a"}, {0, "b"}, {0, "c"}}, {{"a"}, {"b"}, {"c"}}},
      {"mode 1 takes the oldest kept and drops the rest",
       {1, 10},
       {{0, "+"}, {1, "+"}, {0, "a1"}, {0, "a2"}, {0, "a3"}, {1, "b1"}, {1, "b2"}},
       {{"a1", "b1"}}},
      {"a fast input is trimmed to its newest values", {1, 10}, twelveThenB(), {{"a3", "b1"}}},
      {"mode 2 drops one front per input",
       {2, 10},
       {{0, "+"}, {1, "+"}, {0, "a1"}, {0, "a2"}, {1, "b1"}, {1, "b2"}},
       {{"a1", "b1"}, {"a2", "b2"}}},
      {"mode 0 re-emits the same fronts",
       {0, 10},
       {{0, "+"}, {1, "+"}, {0, "a1"}, {1, "b1"}, {0, "a2"}, {1, "b2"}},
       {{"a1", "b1"}, {"a1", "b1"}, {"a1", "b1"}}},
      {"a removed input leaves the others to complete the frames",
       {1, 10},
       {{0, "+"}, {1, "+"}, {1, "b1"}, {1, "-"}, {0, "a1"}, {0, "a2"}},
       {{"a1"}, {"a2"}}},
      {"an added input joins the next frame, in creation order",
       {1, 10},
       {{0, "+"}, {1, "+"}, {0, "a1"}, {1, "b1"}, {2, "+"}, {1, "b2"}, {0, "a2"}, {2, "c1"}},
       {{"a1", "b1"}, {"a2", "b2", "c1"}}},
      {"removing a middle input keeps the order of the rest",
       {1, 10},
       {{0, "+"}, {1, "+"}, {2, "+"}, {1, "-"}, {2, "c1"}, {0, "a1"}},
       {{"a1", "c1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(c.policy);
    h.run(c.steps);
    EXPECT_EQ(h.frames, c.expected);
  }
}

TEST(ListSync, InputStaysWhileAnyCopyOfItsSlotLives) {
  Harness h({1, 10});
  h.run({{0, "+"}, {1, "+"}});
  std::vector<Sync::Slot> kept{*h.slots[1]};  // the converter keeps its slots in a vector
  h.slots[1].reset();
  h.run({{0, "a1"}});
  EXPECT_TRUE(h.frames.empty());  // input 1 is still there and empty
  kept[0]("b1");
  EXPECT_EQ(h.frames, (Frames{{"a1", "b1"}}));

  Sync::Slot assigned = kept[0];
  kept.clear();
  assigned = Sync::Slot();  // overwriting the last copy removes the input
  h.run({{0, "a2"}});
  EXPECT_EQ(h.frames.back(), (Frame{"a2"}));

  Sync::Slot moved = std::move(*h.slots[0]);
  // The moved-from slot has no input left and reports that by throwing, while the input itself
  // lives on in the new slot.
  EXPECT_THROW((*h.slots[0])("x"), std::logic_error);  // NOLINT(bugprone-use-after-move)
  moved("a3");
  EXPECT_EQ(h.frames.back(), (Frame{"a3"}));
}

// The harness's recorder is connected first, so it has the frame a1, b1 before the second
// subscriber throws. Had b1 stayed queued, feeding a2 would complete another frame and the count
// would be 2, not 1.
TEST(ListSync, ThrowingSubscriberReachesFeederAfterQueuesAreCleared) {
  Harness h({1, 10});
  bool fail = true;
  h.sync.outputSignal().connect([&](Frame) {
    if (fail) throw std::runtime_error("writer failed");
  });
  h.run({{0, "+"}, {1, "+"}, {0, "a1"}});
  EXPECT_THROW(h.run({{1, "b1"}}), std::runtime_error);
  fail = false;
  h.run({{0, "a2"}});  // the failed frame's values are gone: input 1 is empty again
  EXPECT_EQ(h.frames.size(), 1u);
  h.run({{1, "b2"}});
  EXPECT_EQ(h.frames.back(), (Frame{"a2", "b2"}));
}

TEST(ListSync, OwnerCanFeedAndSubscribeUnderTheSynchronizerLock) {
  Sync sync(Policy{1, 10});
  Frames frames;
  {
    std::lock_guard<std::mutex> lock(sync.mutex());
    sync.outputSignal().connect([&](Frame f) { frames.push_back(f); });
  }
  auto a = sync.createSlot();
  {
    std::lock_guard<std::mutex> lock(sync.mutex());
    // pushLocked is for a caller that already holds the mutex; the frame is delivered inside this
    // locked scope.
    a.pushLocked("a1");
  }
  EXPECT_EQ(frames, (Frames{{"a1"}}));
}

TEST(ListSync, SlotsMayOutliveTheSynchronizer) {
  // Declared outside the inner scope because the subscriber still writes here after the Sync
  // object is gone.
  std::vector<Frame> frames;
  std::optional<Sync::Slot> a, b;
  {
    Sync sync(Policy{1, 10});
    sync.outputSignal().connect([&](Frame f) { frames.push_back(f); });
    a = sync.createSlot();
    b = sync.createSlot();
  }
  (*a)("a1");
  (*b)("b1");
  EXPECT_EQ(frames, (Frames{{"a1", "b1"}}));
  a.reset();
  b.reset();  // the last holder of the implementation
}

TEST(ListSync, InputsFedAndRemovedFromSeveralThreads) {
  Sync sync(Policy{1, 10});
  std::vector<std::size_t> sizes;  // written under the synchronizer lock
  sync.outputSignal().connect([&](Frame f) { sizes.push_back(f.size()); });
  auto keep = sync.createSlot();

  std::vector<std::thread> feeders;
  for (int t = 0; t < 3; ++t)
    feeders.emplace_back([&sync] {
      auto own = sync.createSlot();
      auto copy = own;  // copies released from this thread while others feed
      for (int i = 0; i < 300; ++i) {
        own(std::to_string(i));
        // Dropping the copy must not remove the input, since own still holds it until the thread
        // function returns.
        if (i == 150) copy = Sync::Slot();
      }
    });
  for (int i = 0; i < 300; ++i) keep(std::to_string(i));
  for (auto& t : feeders) t.join();

  // Every feeder's input is gone: the kept input alone makes one-value frames now.
  sizes.clear();
  // The kept input may still have older values queued from when it waited for the feeders. Mode 1
  // emits only the front and drops the rest, so one call gives one frame either way; that is why
  // the size is checked and not the value.
  keep("last");
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1}));
}
