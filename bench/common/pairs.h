#pragma once
// A candidate and its baseline timed back to back in one benchmark, in alternating order, so a load that comes
// and goes on a shared machine falls on both. Each iteration is one pair; the benchmark runs on manual time (the
// pair's). Counters, medians over the pairs: candidate_ms, baseline_ms, ratio (candidate time / baseline time
// per pair) and speedup (its inverse).
//
//   void BM_X(benchmark::State& state) { scanora::bench::pairs(state, [&] { ours(); }, [&] { theirs(); }); }
//   BENCHMARK(BM_X)->Iterations(21)->UseManualTime();
//   scanora::bench::value("ours vs theirs", "BM_X/iterations:21/manual_time", "ratio", "x");
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace scanora::bench {

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0.0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

template <typename F>
double seconds(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs candidate and baseline once per iteration, after one untimed run of each (caches, allocators, actors).
template <typename C, typename B>
void pairs(benchmark::State& state, C&& candidate, B&& baseline) {
  candidate();
  baseline();
  std::vector<double> c, b, ratio, speedup;
  bool candidateFirst = true;
  for (auto _ : state) {
    double tc, tb;
    if (candidateFirst) {
      tc = seconds(candidate);
      tb = seconds(baseline);
    } else {
      tb = seconds(baseline);
      tc = seconds(candidate);
    }
    candidateFirst = !candidateFirst;
    state.SetIterationTime(tc + tb);
    c.push_back(tc);
    b.push_back(tb);
    ratio.push_back(tc / tb);
    speedup.push_back(tb / tc);
  }
  state.counters["candidate_ms"] = median(c) * 1e3;
  state.counters["baseline_ms"] = median(b) * 1e3;
  state.counters["ratio"] = median(ratio);
  state.counters["speedup"] = median(speedup);
}

// The name of the run of a benchmark registered with ->Iterations(n)->UseManualTime().
inline std::string pairsRun(const std::string& name, int pairs) {
  return name + "/iterations:" + std::to_string(pairs) + "/manual_time";
}

}  // namespace scanora::bench
