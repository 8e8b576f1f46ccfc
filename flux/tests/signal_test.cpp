#include "flux/signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using solvane::flux::Connection;
using solvane::flux::Producer;
using solvane::flux::Signal;

namespace {

// Three slots that log their name into a shared trace.
struct Abc {
  Signal<int> signal;
  std::vector<std::string> trace;
  Connection a, b, c;

  Abc() {
    a = signal.connect([this](int) { trace.push_back("A"); });
    b = signal.connect([this](int) { trace.push_back("B"); });
    c = signal.connect([this](int) { trace.push_back("C"); });
  }
  std::vector<std::string> emit() {
    trace.clear();
    signal(1);
    return trace;
  }
  std::size_t slots() {
    std::lock_guard<std::mutex> lock(signal.mutex());
    return signal.size();
  }
};

using Names = std::vector<std::string>;

}  // namespace

TEST(Signal, EmittingWithoutSlotsDoesNothing) {
  Signal<int> s;
  s(42);
  Signal<> none;
  none();
  std::lock_guard<std::mutex> lock(s.mutex());
  EXPECT_TRUE(s.empty());
}

TEST(Signal, CallsInConnectionOrderAndSkipsBlocked) {
  Abc f;
  EXPECT_EQ(f.emit(), (Names{"A", "B", "C"}));

  f.b.block();
  EXPECT_TRUE(f.b.blocked());
  EXPECT_EQ(f.emit(), (Names{"A", "C"}));
  EXPECT_EQ(f.slots(), 3u);  // a blocked slot stays in the list

  f.b.unblock();
  EXPECT_EQ(f.emit(), (Names{"A", "B", "C"}));
}

TEST(Signal, DisconnectedSlotsAreErasedLazily) {
  {
    Abc f;
    f.b.disconnect();
    EXPECT_FALSE(f.b.connected());
    EXPECT_EQ(f.slots(), 3u);  // only marked so far
    EXPECT_EQ(f.emit(), (Names{"A", "C"}));
    EXPECT_EQ(f.slots(), 2u);
  }
  {
    Abc f;
    f.b.disconnect();
    f.signal.connect([](int) {});  // connect erases too, without any emission
    EXPECT_EQ(f.slots(), 3u);
    EXPECT_EQ(f.emit(), (Names{"A", "C"}));
  }
}

TEST(Signal, DroppingConnectionHandlesKeepsSlots) {
  Signal<int> s;
  int calls = 0;
  {
    std::vector<Connection> held;
    held.push_back(s.connect([&](int) { ++calls; }));
    held.push_back(held.front());  // copies are handles too
    held.clear();
  }
  Connection overwritten = s.connect([&](int) { ++calls; });
  overwritten = Connection();
  s(0);
  EXPECT_EQ(calls, 2);
}

TEST(Signal, ConnectionIsInertOnceItsSlotIsGone) {
  // After disconnectAll.
  Abc f;
  Connection old = f.b;
  f.signal.disconnectAll();
  EXPECT_FALSE(old.connected());
  old.block();
  old.unblock();
  old.disconnect();
  EXPECT_FALSE(old.blocked());
  int calls = 0;
  f.signal.connect([&](int) { ++calls; });
  f.signal(1);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(f.trace.empty());

  // After the signal is destroyed.
  Connection orphan;
  {
    Signal<int> s;
    orphan = s.connect([](int) {});
    EXPECT_TRUE(orphan.connected());
  }
  orphan.block();
  orphan.unblock();
  orphan.disconnect();
  EXPECT_FALSE(orphan.connected());

  // A default-constructed handle.
  Connection none;
  none.disconnect();
  EXPECT_FALSE(none.connected());
}

TEST(Signal, ProducerDestructionCutsSubscribersOff) {
  auto producer = std::make_unique<Producer<int>>();
  auto kept = std::make_shared<int>(0);
  std::weak_ptr<int> watch = kept;
  Connection c = producer->outputSignal.connect([kept](int v) { *kept += v; });
  kept.reset();
  producer->outputSignal(3);
  EXPECT_EQ(*watch.lock(), 3);
  producer.reset();
  EXPECT_TRUE(watch.expired());  // the callback (and what it captured) went with the producer
  EXPECT_FALSE(c.connected());
  c.disconnect();
  c.block();
}

TEST(Signal, LastSubscriberOfTemporaryGetsItMoved) {
  using Bytes = std::vector<char>;
  Signal<Bytes> s;
  std::vector<const char*> seen;  // data pointers each slot received
  std::vector<Bytes> got;
  s.connect([&](Bytes b) { seen.push_back(b.data()); got.push_back(std::move(b)); });
  s.connect([&](Bytes b) { seen.push_back(b.data()); got.push_back(std::move(b)); });

  // Temporary: first slot copies, second receives the buffer itself.
  Bytes packet{'a', 'b', 'c'};
  const char* buffer = packet.data();
  s(std::move(packet));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0], buffer);
  EXPECT_EQ(seen[1], buffer);
  EXPECT_TRUE(packet.empty());  // NOLINT(bugprone-use-after-move): moved into the last slot
  EXPECT_EQ(got[0], (Bytes{'a', 'b', 'c'}));
  EXPECT_EQ(got[1], (Bytes{'a', 'b', 'c'}));

  // Named object: both slots copy; the emitter's vector stays.
  seen.clear();
  Bytes named{'x', 'y'};
  s(named);
  EXPECT_NE(seen[0], named.data());
  EXPECT_NE(seen[1], named.data());
  EXPECT_EQ(named, (Bytes{'x', 'y'}));
}

TEST(Signal, MoveGoesToLastCalledSlotNotLastInList) {
  using Ptr = std::shared_ptr<int>;
  Signal<Ptr> s;
  std::vector<long> counts;
  s.connect([&](Ptr p) { counts.push_back(p.use_count()); });
  s.connect([&](Ptr p) { counts.push_back(p.use_count()); });
  Connection tail = s.connect([&](Ptr p) { counts.push_back(p.use_count()); });
  tail.block();
  auto p = std::make_shared<int>(1);
  s(Ptr(p));
  // First slot: caller's temporary + its copy + p. Second (last called): the moved temporary + p.
  EXPECT_EQ(counts, (std::vector<long>{3, 2}));
}

TEST(Signal, ReferenceArgumentsReachEverySlot) {
  Signal<int, int&> s;
  s.connect([](int v, int& out) { out += v; });
  s.connect([](int v, int& out) { out *= v; });
  int out = 1;
  s(3, out);
  EXPECT_EQ(out, 12);
}

TEST(Signal, ThrowingCallbackEndsThatDeliveryOnly) {
  Signal<int> s;
  std::vector<int> second;
  bool fail = true;
  s.connect([&](int) {
    if (fail) throw std::runtime_error("first failed");
  });
  s.connect([&](int v) { second.push_back(v); });

  EXPECT_THROW(s(1), std::runtime_error);
  EXPECT_TRUE(second.empty());
  fail = false;
  s(2);  // the mutex was released and the slots are intact
  EXPECT_EQ(second, (std::vector<int>{2}));

  // An empty callback wrapper fails the delivery that reaches it.
  Signal<int> holey;
  holey.connect(Signal<int>::Callback());
  EXPECT_THROW(holey(1), std::bad_function_call);
}

TEST(Signal, CallbackMayDisconnectItselfAndOthers) {
  Signal<> s;
  std::vector<std::string> trace;
  Connection self, later;
  self = s.connect([&] {
    trace.push_back("self");
    self.disconnect();
  });
  s.connect([&] {
    trace.push_back("mid");
    later.disconnect();  // already judged callable in this delivery
  });
  later = s.connect([&] { trace.push_back("later"); });

  s();
  EXPECT_EQ(trace, (Names{"self", "mid", "later"}));
  trace.clear();
  s();
  EXPECT_EQ(trace, (Names{"mid"}));
  std::lock_guard<std::mutex> lock(s.mutex());
  EXPECT_EQ(s.size(), 1u);
}

TEST(Signal, ConnectAndDisconnectWhileAnotherThreadEmits) {
  Signal<int> s;
  std::atomic<long> sum{0};
  s.connect([&](int v) { sum += v; });

  std::thread emitter([&] {
    for (int i = 0; i < 2000; ++i) s(1);
  });
  std::vector<Connection> conns;
  for (int i = 0; i < 200; ++i) {
    conns.push_back(s.connect([&](int v) { sum += v; }));
    if (i % 2 == 0) conns.back().block();
    if (i >= 10) conns[i - 10].disconnect();
  }
  emitter.join();
  s.disconnectAll();
  for (auto& c : conns) {
    c.disconnect();
    EXPECT_FALSE(c.connected());
  }
  EXPECT_GE(sum.load(), 2000);  // the first slot saw every emission
}
