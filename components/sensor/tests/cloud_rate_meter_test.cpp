// The measured cloud rate: whole periods from arrival to arrival, whatever the refresh period.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "components/sensor/cloud_rate_meter.h"

namespace {

constexpr std::int64_t kMs = 1'000'000;

// A sensor turning at `hz` with arrivals `jitterMs` late on every other cloud, looked at every `refreshMs`
// from t = 0 for `looks` looks; the meter's rate at the last look.
double measure(double hz, std::int64_t refreshMs, int looks, std::int64_t jitterMs = 0) {
  CloudRateMeter meter;
  const double periodNs = 1e9 / hz;
  const std::int64_t t0 = 1'000'000 * kMs;
  std::int64_t now = t0;
  for (int i = 0; i < looks; ++i) {
    now = t0 + i * refreshMs * kMs;
    // Clouds due by now, the last one's arrival time.
    const auto count = static_cast<std::uint64_t>(std::floor(static_cast<double>(now - t0) / periodNs)) + 1;
    const std::int64_t last =
        t0 + static_cast<std::int64_t>(static_cast<double>(count - 1) * periodNs) + ((count % 2) ? jitterMs * kMs : 0);
    meter.sample({count, std::min(last, now)});
  }
  return meter.rate(now);
}

}  // namespace

TEST(CloudRateMeter, AWholeNumberOfPeriodsWhateverTheRefresh) {
  struct Case {
    double hz;
    std::int64_t refreshMs;
    int looks;
    std::int64_t jitterMs;
    double low, high;
  };
  const Case cases[] = {
      {10, 1050, 3, 0, 9.999, 10.001},  // 10 or 11 clouds per look: counting them showed 9.52 or 10.49 Hz
      {10, 1050, 12, 0, 9.999, 10.001},
      {10, 1000, 2, 0, 9.999, 10.001},
      {10, 950, 8, 0, 9.999, 10.001},
      {20, 333, 30, 0, 19.999, 20.001},
      {10, 1050, 12, 3, 9.99, 10.01},  // late arrivals move one end of a span of about five seconds
      {5, 1000, 10, 0, 4.999, 5.001},
  };
  for (const Case& c : cases) {
    const double r = measure(c.hz, c.refreshMs, c.looks, c.jitterMs);
    EXPECT_GE(r, c.low) << c.hz << " Hz every " << c.refreshMs << " ms";
    EXPECT_LE(r, c.high) << c.hz << " Hz every " << c.refreshMs << " ms";
  }
}

TEST(CloudRateMeter, NoRateBeforeTwoCloudsApartOrAfterASilence) {
  CloudRateMeter meter;
  EXPECT_EQ(0.0, meter.rate(0));
  meter.sample({0, 0});
  meter.sample({1, 100 * kMs});
  EXPECT_EQ(0.0, meter.rate(200 * kMs));
  meter.sample({1, 100 * kMs});  // no new cloud
  EXPECT_EQ(0.0, meter.rate(300 * kMs));
  meter.sample({3, 300 * kMs});
  EXPECT_DOUBLE_EQ(10.0, meter.rate(300 * kMs));
  // The sensor stops sending: the rate goes once the silence is long.
  EXPECT_DOUBLE_EQ(10.0, meter.rate(300 * kMs + CloudRateMeter::kSilenceNs));
  EXPECT_EQ(0.0, meter.rate(301 * kMs + CloudRateMeter::kSilenceNs));
  // A count that goes back (another connection's sensor object) starts anew.
  meter.sample({2, 5000 * kMs});
  EXPECT_EQ(0.0, meter.rate(5000 * kMs));
  meter.sample({7, 5250 * kMs});
  EXPECT_DOUBLE_EQ(20.0, meter.rate(5250 * kMs));
}

TEST(CloudRateMeter, TheWindowFollowsARateThatChanges) {
  CloudRateMeter meter;
  std::uint64_t count = 1;
  std::int64_t t = 0;
  for (int i = 0; i < 20; ++i) meter.sample({count += 10, t += 1000 * kMs});  // 10 Hz for 20 s
  for (int i = 0; i < 20; ++i) meter.sample({count += 5, t += 1000 * kMs});   // then 5 Hz
  EXPECT_DOUBLE_EQ(5.0, meter.rate(t));
}
