#pragma once
// The rate a sensor's clouds arrive at, measured from cloud to cloud:
//
//   CloudRateMeter meter;
//   meter.sample(sensor->getCloudArrivals());   // on each refresh
//   double hz = meter.rate(CloudRateMeter::now());
//
// The span runs from the arrival of one cloud to the arrival of a later one, so it holds a whole number of
// periods; counting the clouds of a refresh period instead makes a 10 Hz sensor seen for 1.05 s show 9.52 or
// 10.49 Hz. Looks further back than kWindowNs are dropped; a sensor silent for kSilenceNs has no rate. One thread.
#include <cstdint>
#include <deque>

struct CloudArrivals {
  std::uint64_t count = 0;   // clouds so far
  std::int64_t lastNs = 0;   // steady-clock time the last of them arrived
};

class CloudRateMeter {
 public:
  static constexpr std::int64_t kWindowNs = 5'000'000'000;
  static constexpr std::int64_t kSilenceNs = 2'000'000'000;

  // The steady clock in nanoseconds, as arrival times are taken.
  static std::int64_t now();

  void sample(const CloudArrivals& arrivals);
  void reset() { samples_.clear(); }
  // Clouds per second over the looks kept; 0 while fewer than two clouds apart or silent at `nowNs`.
  double rate(std::int64_t nowNs) const;

 private:
  std::deque<CloudArrivals> samples_;
};
