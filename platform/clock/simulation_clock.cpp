/*
 * Works out simulated time as a stored amount plus the real time since a reference point,
 * multiplied by the replay factor. Pausing or changing the factor first adds the elapsed part to
 * the stored amount and moves the reference to now, so each stretch counts once, at the factor it
 * ran under. One mutex guards this state.
 */
#include "platform/clock/simulation_clock.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace solvane {

namespace {
void checkFactor(double factor) {
  // Written as a negated comparison so that NaN, which compares false, is refused too.
  if (!(factor > 0.0) || std::isinf(factor))
    throw std::invalid_argument("Replay factor must be above 0, got " + std::to_string(factor));
}
}  // namespace

SimulationClock::SimulationClock() : since_(Steady::now()) {}

SimulationClock::SimulationClock(double replayFactor) : SimulationClock() {
  checkFactor(replayFactor);
  factor_ = replayFactor;
}

// The caller must hold the mutex. With 100 ns stored and 50 ns run at factor 2 the result is 200
// ns.
SimulationClock::Duration SimulationClock::durationLocked(Steady::time_point now) const {
  double ns = accumulatedNs_;
  if (!paused_) ns += static_cast<double>((now - since_).count()) * factor_;
  return Duration(static_cast<Duration::rep>(std::llround(ns)));
}

void SimulationClock::start(bool paused) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto now = Steady::now();
  // Must come before since_ and paused_ change, as the calculation still needs their old values.
  accumulatedNs_ = static_cast<double>(durationLocked(now).count());
  since_ = now;
  paused_ = paused;
}

void SimulationClock::pause() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (paused_) return;
  auto now = Steady::now();
  accumulatedNs_ += static_cast<double>((now - since_).count()) * factor_;
  since_ = now;
  paused_ = true;
}

void SimulationClock::resume() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Moving since_ on a running clock would lose the time run since then.
  if (!paused_) return;
  since_ = Steady::now();
  paused_ = false;
}

bool SimulationClock::isPaused() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return paused_;
}

void SimulationClock::advance(const Duration& duration) {
  std::lock_guard<std::mutex> lock(mutex_);
  accumulatedNs_ += static_cast<double>(duration.count());
}

void SimulationClock::restart() {
  std::lock_guard<std::mutex> lock(mutex_);
  accumulatedNs_ = 0.0;
  since_ = Steady::now();
}

void SimulationClock::setReplayFactor(double factor) {
  // Checked before anything is changed, so a refused factor leaves the clock as it was.
  checkFactor(factor);
  std::lock_guard<std::mutex> lock(mutex_);
  auto now = Steady::now();
  if (!paused_) accumulatedNs_ += static_cast<double>((now - since_).count()) * factor_;
  since_ = now;
  factor_ = factor;
}

double SimulationClock::getReplayFactor() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return factor_;
}

SimulationClock::Duration SimulationClock::getSimulationDuration() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return durationLocked(Steady::now());
}

void SimulationClock::setTickPeriod(const Duration& period) {
  if (period <= Duration::zero()) throw std::invalid_argument("Tick period must be above zero");
  std::lock_guard<std::mutex> lock(mutex_);
  tickPeriod_ = period;
}

SimulationClock::Duration SimulationClock::getTickPeriod() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tickPeriod_;
}

}  // namespace solvane
