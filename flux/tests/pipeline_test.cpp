// The return road of a multi-return sensor: three return clouds joined by a TupleSync (mode 1, limit 1)
// and handed to an Async queue (limit 6) whose worker feeds the consumer.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "flux/async.h"
#include "flux/cloud.h"
#include "flux/tests/gate.h"
#include "flux/tuple_sync.h"

using namespace solvane::flux;
using flux_test::Gate;
using flux_test::Tracker;

namespace {

using Scan = CloudXYZFjordI;
using Policy = synchronizers::BasicTuple<Scan, Scan, Scan>;

Scan makeCloud(const std::string& id, std::uint64_t seq) {
  SoA<CartF, PolarF, IntensityF> s;
  for (int i = 0; i < 4; ++i) {
    slice<CartF>(s)->push_back({float(seq), float(i), 0.f});
    slice<PolarF>(s)->push_back({1.f, 2.f, 3.f});
    slice<IntensityF>(s)->push_back({float(i)});
  }
  return Scan(std::move(s), {Dim<2, false>(2, 2), id, seq, seq * 1000});
}

struct Delivered {
  std::vector<std::uint64_t> sequences;
  std::vector<const void*> maxColumns;  // column identity of each delivered max cloud
  bool consistent = true;
};

struct ReturnRoad {
  TupleSync<Policy, Scan, Scan, Scan> sync{Policy{1, 1}};
  Async<Scan, Scan, Scan> queue{6};
  int overflows = 0;

  ReturnRoad() {
    sync.outputSignal.connect([this](Scan a, Scan b, Scan c) { queue(std::move(a), std::move(b), std::move(c)); });
    queue.overflowSignal.connect([this] { ++overflows; });
  }
  // Feeds one scan; returns the max cloud's column so the test can check it arrives uncopied.
  const void* scan(std::uint64_t seq) {
    Scan max = makeCloud("s_max", seq);
    const void* column = &max.column<CartF>();
    sync.slot<0>(max);
    sync.slot<1>(makeCloud("s_first", seq));
    sync.slot<2>(makeCloud("s_last", seq));
    return column;
  }
};

}  // namespace

TEST(ReturnRoad, BlockedConsumerKeepsSixTriplesAndDropsTheOldest) {
  Gate gate;
  Tracker<Delivered> seen;
  std::vector<const void*> fed;
  int overflowsAfter[10] = {};
  {
    ReturnRoad road;
    road.queue.outputSignal.connect([&](Scan max, Scan first, Scan last) {
      const auto seq = max.part<Sequence>().sequence;
      if (seq == 0) gate.park();
      seen.update([&](Delivered& d) {
        d.sequences.push_back(seq);
        d.maxColumns.push_back(&max.column<CartF>());
        d.consistent = d.consistent && first.part<Sequence>().sequence == seq &&
                       last.part<Sequence>().sequence == seq && max.part<SensorID>().sensorId == "s_max" &&
                       last.part<SensorID>().sensorId == "s_last" && max.size() == 4 &&
                       max.column<CartF>()[3].x == float(seq);
      });
    });
    fed.push_back(road.scan(0));
    gate.waitParked();  // the worker holds triple 0
    for (std::uint64_t seq = 1; seq <= 8; ++seq) {
      fed.push_back(road.scan(seq));
      overflowsAfter[seq] = road.overflows;
    }
    gate.open();
    seen.waitFor([](const Delivered& d) { return d.sequences.size() == 7; });
  }
  const Delivered d = seen.get();
  EXPECT_EQ(d.sequences, (std::vector<std::uint64_t>{0, 3, 4, 5, 6, 7, 8}));
  EXPECT_TRUE(d.consistent);
  for (int seq = 1; seq <= 6; ++seq) EXPECT_EQ(overflowsAfter[seq], 0) << seq;
  EXPECT_EQ(overflowsAfter[7], 1);
  EXPECT_EQ(overflowsAfter[8], 2);
  // Point data travels shared through the synchronizer and the queue.
  EXPECT_EQ(d.maxColumns[0], fed[0]);
  EXPECT_EQ(d.maxColumns[1], fed[3]);
}

TEST(ReturnRoad, ConsumerErrorComesBackOnceAtTheNextTriple) {
  Tracker<std::vector<std::uint64_t>> seen;
  ReturnRoad road;
  road.queue.outputSignal.connect([&](Scan max, Scan, Scan) {
    const auto seq = max.part<Sequence>().sequence;
    seen.update([seq](auto& s) { s.push_back(seq); });
    if (seq == 0) throw std::runtime_error("conversion failed");
  });
  road.scan(0);
  seen.waitFor([](const auto& s) { return !s.empty(); });

  // Feed scans until the stored error comes back out of the slot call that completes a triple.
  std::uint64_t seq = 1;
  std::string error;
  for (; error.empty(); ++seq) {
    try {
      road.scan(seq);
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
  }
  EXPECT_EQ(error, "conversion failed");
  // The synchronizer kept the triple whose hand-off failed: the next item on any input re-emits, and
  // this time the queue takes it.
  road.sync.slot<0>(makeCloud("s_max", 100));
  EXPECT_NO_THROW(road.scan(seq));
  EXPECT_EQ(seen.get(), (std::vector<std::uint64_t>{0}));  // the worker has ended for good
}

TEST(ReturnRoad, SubscribersCannotTakeQueuedCloudsAway) {
  // Mode 0 keeps the items queued: a subscriber moving its cloud away must not empty the queued one.
  using Sync = TupleSync<Policy, Scan, Scan, Scan>;
  Sync sync(Policy{0, 1});
  std::vector<std::size_t> sizes;
  std::vector<Scan> sink;
  sync.outputSignal.connect([&](Scan max, Scan, Scan) { sink.push_back(std::move(max)); });
  sync.outputSignal.connect([&](Scan max, Scan, Scan) { sizes.push_back(max.size()); });
  sync.slot<0>(makeCloud("s_max", 1));
  sync.slot<1>(makeCloud("s_first", 1));
  sync.slot<2>(makeCloud("s_last", 1));
  sync.slot<2>(makeCloud("s_last", 2));
  EXPECT_EQ(sizes, (std::vector<std::size_t>{4, 4}));
  ASSERT_EQ(sink.size(), 2u);
  EXPECT_EQ(&sink[0].column<CartF>(), &sink[1].column<CartF>());
}
