// Simulated time: bounds are taken from the steady clock around each call, so no test depends on timing.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/clock/simulation_clock.h"

namespace {

using namespace std::chrono_literals;
using solvane::SimulationClock;
using Steady = std::chrono::steady_clock;
using ns = std::chrono::nanoseconds;

ns since(Steady::time_point from, Steady::time_point to) { return std::chrono::duration_cast<ns>(to - from); }
ns scaled(ns d, double f) { return ns(static_cast<ns::rep>(static_cast<double>(d.count()) * f)); }

TEST(SimulationClock, StandsStillUntilStartedAndWhilePaused) {
  SimulationClock clock;
  EXPECT_EQ(clock.getReplayFactor(), 1.0);
  EXPECT_TRUE(clock.isPaused());
  std::this_thread::sleep_for(2ms);
  EXPECT_EQ(clock.getSimulationDuration(), ns(0));

  // Paused: only advance moves it, by exactly the amount given.
  clock.start(true);
  EXPECT_TRUE(clock.isPaused());
  clock.advance(5s);
  std::this_thread::sleep_for(2ms);
  EXPECT_EQ(clock.getSimulationDuration(), ns(5s));
  clock.advance(-ns(1500ms));
  EXPECT_EQ(clock.getSimulationDuration(), ns(3500ms));

  // Running: grows with real time from the accumulated duration.
  auto before = Steady::now();
  clock.resume();
  auto after = Steady::now();
  EXPECT_FALSE(clock.isPaused());
  std::this_thread::sleep_for(5ms);
  auto readBefore = Steady::now();
  ns d = clock.getSimulationDuration();
  auto readAfter = Steady::now();
  EXPECT_GE(d, ns(3500ms) + since(after, readBefore));
  EXPECT_LE(d, ns(3500ms) + since(before, readAfter));

  // Advance while running adds on top; pause freezes the value.
  clock.advance(10s);
  EXPECT_GE(clock.getSimulationDuration(), d + ns(10s));
  clock.pause();
  ns frozen = clock.getSimulationDuration();
  std::this_thread::sleep_for(2ms);
  EXPECT_EQ(clock.getSimulationDuration(), frozen);
  clock.advance(1s);
  EXPECT_EQ(clock.getSimulationDuration(), frozen + ns(1s));
}

TEST(SimulationClock, FollowsAFactorChangeMidRun) {
  SimulationClock clock(2.0);
  auto a = Steady::now();
  clock.start();
  auto b = Steady::now();
  std::this_thread::sleep_for(5ms);
  auto c = Steady::now();
  clock.setReplayFactor(8.0);
  auto d = Steady::now();
  EXPECT_EQ(clock.getReplayFactor(), 8.0);
  std::this_thread::sleep_for(5ms);
  auto e = Steady::now();
  ns sim = clock.getSimulationDuration();
  auto f = Steady::now();
  // Before the change at factor 2, after it at factor 8.
  EXPECT_GE(sim, scaled(since(b, c), 2.0) + scaled(since(d, e), 8.0));
  EXPECT_LE(sim, scaled(since(a, d), 2.0) + scaled(since(c, f), 8.0) + ns(2));
  // The time run at factor 2 is not rescaled: more than 8 * (e - d) and less than 8 * (f - a).
  EXPECT_LT(sim, scaled(since(a, f), 8.0));

  // A change while paused applies from the resume on.
  clock.pause();
  ns paused = clock.getSimulationDuration();
  clock.setReplayFactor(0.5);
  EXPECT_EQ(clock.getSimulationDuration(), paused);
  auto g = Steady::now();
  clock.resume();
  auto h = Steady::now();
  std::this_thread::sleep_for(4ms);
  auto i = Steady::now();
  ns later = clock.getSimulationDuration();
  auto j = Steady::now();
  EXPECT_GE(later - paused, scaled(since(h, i), 0.5));
  EXPECT_LE(later - paused, scaled(since(g, j), 0.5) + ns(2));
}

TEST(SimulationClock, RefusesFactorsOfZeroAndBelow) {
  for (double bad : {0.0, -0.0, -1.0, -1e-9, std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(bad);
    SimulationClock clock(1.5);
    EXPECT_THROW(clock.setReplayFactor(bad), std::invalid_argument);
    EXPECT_EQ(clock.getReplayFactor(), 1.5);
    EXPECT_THROW(SimulationClock{bad}, std::invalid_argument);
  }
  SimulationClock clock;
  clock.setReplayFactor(1e-6);
  EXPECT_EQ(clock.getReplayFactor(), 1e-6);
  EXPECT_THROW(clock.setTickPeriod(ns(0)), std::invalid_argument);
  clock.setTickPeriod(50ms);
  EXPECT_EQ(clock.getTickPeriod(), ns(50ms));
}

TEST(SimulationClock, StartKeepsAndRestartClearsTheDuration) {
  SimulationClock clock;
  clock.advance(3s);
  clock.start(false);
  EXPECT_GE(clock.getSimulationDuration(), ns(3s));
  clock.start(true);  // a second start keeps what has run
  ns held = clock.getSimulationDuration();
  EXPECT_GE(held, ns(3s));
  EXPECT_TRUE(clock.isPaused());

  // Restart keeps the state: paused stays paused at zero, running runs on from zero.
  clock.restart();
  EXPECT_EQ(clock.getSimulationDuration(), ns(0));
  EXPECT_TRUE(clock.isPaused());
  clock.advance(7s);
  EXPECT_EQ(clock.getSimulationDuration(), ns(7s));

  clock.resume();
  clock.advance(1h);
  auto before = Steady::now();
  clock.restart();
  auto after = Steady::now();
  EXPECT_FALSE(clock.isPaused());
  auto r0 = Steady::now();
  ns d = clock.getSimulationDuration();
  auto r1 = Steady::now();
  EXPECT_LE(d, since(before, r1));
  EXPECT_GE(d, since(after, r0));
}

// Many threads advancing and reading at once lose nothing.
TEST(SimulationClock, ConcurrentUseLosesNoAdvance) {
  SimulationClock clock;
  clock.start(true);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&clock] {
      for (int i = 0; i < 5000; ++i) {
        clock.advance(1us);
        (void)clock.getSimulationDuration();
        (void)clock.isPaused();
      }
    });
  std::thread toggler([&clock] {
    for (int i = 0; i < 500; ++i) clock.setReplayFactor(1.0 + i % 3);
  });
  for (auto& t : threads) t.join();
  toggler.join();
  EXPECT_EQ(clock.getSimulationDuration(), ns(20000us));
}

}  // namespace
