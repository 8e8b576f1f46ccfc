#pragma once
// Simulated time for replay, on std::chrono::steady_clock.
//
// The simulation duration grows at the replay factor times real time while the clock runs and stands still
// while it is paused; `advance` moves it forward in either state. A new clock stands still (paused) until
// `start`. All operations are thread-safe.
#include <chrono>
#include <mutex>

namespace solvane {

class SimulationClock {
 public:
  using Duration = std::chrono::nanoseconds;

  // Replay factor 1.0, duration zero, paused until started.
  SimulationClock();
  // Throws std::invalid_argument when the factor is not above 0.
  explicit SimulationClock(double replayFactor);

  // Sets the clock going (or holding, when `paused`), keeping the duration accumulated so far.
  void start(bool paused = false);
  void pause();
  void resume();
  bool isPaused() const;

  // Moves the simulation duration forward (also while paused). A negative duration moves it back.
  void advance(const Duration& duration);

  // Duration zero again; running or paused as before.
  void restart();

  // The factor applies from the moment it is set; time run before keeps the old factor.
  // Throws std::invalid_argument for a factor of 0 or below (or NaN); the clock keeps its factor then.
  void setReplayFactor(double factor);
  double getReplayFactor() const;

  // Signed nanoseconds of simulated time.
  Duration getSimulationDuration() const;

  // The period at which a caller that waits on this clock should look at it again (default 1 ms).
  // It does not change the simulation duration. Throws std::invalid_argument when not above zero.
  void setTickPeriod(const Duration& period);
  Duration getTickPeriod() const;

 private:
  using Steady = std::chrono::steady_clock;
  Duration durationLocked(Steady::time_point now) const;

  mutable std::mutex mutex_;
  double factor_ = 1.0;
  bool paused_ = true;
  // Simulated time up to `since_`, as a double count of nanoseconds so factor changes lose nothing.
  double accumulatedNs_ = 0.0;
  Steady::time_point since_;
  Duration tickPeriod_ = std::chrono::milliseconds(1);
};

}  // namespace solvane
