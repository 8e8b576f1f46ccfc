/*
 * Turns a sensor's running cloud count and last arrival time into a rate: sample() queues each
 * look that shows a new cloud, and rate() divides the count gained between the oldest and newest
 * look by the time between their arrivals.
 */
#include "components/sensor/cloud_rate_meter.h"

#include <chrono>

std::int64_t CloudRateMeter::now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void CloudRateMeter::sample(const CloudArrivals& arrivals) {
  if (arrivals.count == 0) return;
  // A count that went back belongs to another sensor object: start again.
  if (!samples_.empty() && arrivals.count < samples_.back().count) samples_.clear();
  if (!samples_.empty() && arrivals.count == samples_.back().count) return;  // no new cloud
  samples_.push_back(arrivals);
  while (samples_.size() > 2 && arrivals.lastNs - samples_[1].lastNs >= kWindowNs) samples_.pop_front();
}

double CloudRateMeter::rate(std::int64_t nowNs) const {
  if (samples_.size() < 2) return 0;
  const CloudArrivals& first = samples_.front();
  const CloudArrivals& last = samples_.back();
  if (nowNs - last.lastNs > kSilenceNs) return 0;
  const std::int64_t span = last.lastNs - first.lastNs;
  if (span <= 0) return 0;
  // Counts 10 and 60 with arrivals 5 s apart give 50 * 1e9 / 5e9 = 10 Hz.
  return static_cast<double>(last.count - first.count) * 1e9 / static_cast<double>(span);
}
