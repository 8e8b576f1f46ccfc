/*
 * Queues the declared figures in one list for the whole process, runs the benchmarks under a
 * reporter that stores results by run name, then looks those names up and prints a line per
 * figure. Figures therefore have to be declared before runMain() starts printing, and their run
 * names must equal the library's full names, suffixes such as "/iterations:2/manual_time"
 * included. A missing run or counter gives an n/a line and leaves the exit code at 0.
 */
#include "bench/common/figures.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <vector>

namespace scanora::bench {
namespace {

enum class Kind { Time, Rate, Value };

// a is the run looked up first. b is the baseline run for Time and Rate, but the unit text for
// Value; counter stays empty for Time.
struct Figure {
  Kind kind;
  std::string label, a, b, counter;
};

// The list is built on first use, so a declaration made during static initialisation also finds it
// ready.
std::vector<Figure>& figures() {
  static std::vector<Figure> f;
  return f;
}

struct Result {
  double realTimeNs = 0;
  std::map<std::string, double> counters;
};

// Keeps every run's time and counters while printing as usual.
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  CollectingReporter() : ConsoleReporter(OO_Tabular) {}
  std::map<std::string, Result> results;

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      // Of the aggregates only the mean is kept; median, standard deviation and others are still
      // printed below.
      if (run.run_type != Run::RT_Iteration && run.aggregate_name != "mean") continue;
      std::string name = run.benchmark_name();
      if (run.run_type == Run::RT_Aggregate) {
        // The library appends the aggregate's name, so "BM_X_mean" is stored as "BM_X", the name
        // the figures use.
        auto pos = name.rfind("_mean");
        if (pos != std::string::npos) name = name.substr(0, pos);
      }
      Result r;
      double iters = run.iterations > 0 ? double(run.iterations) : 1.0;
      // The accumulated time is in seconds over all iterations: 0.002 s over 1000 iterations gives
      // 2000 ns.
      r.realTimeNs = run.real_accumulated_time / iters * 1e9;
      // Counters arrive finished: rates are already per second, averages already per iteration.
      for (const auto& [k, c] : run.counters) r.counters[k] = c.value;
      // Repetitions share a name, so a later one overwrites the earlier, and the mean, reported
      // after them, replaces both.
      results[name] = r;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

const Result* find(const std::map<std::string, Result>& m, const std::string& name) {
  auto it = m.find(name);
  return it == m.end() ? nullptr : &it->second;
}

}  // namespace

void timeRatio(const std::string& label, const std::string& candidate, const std::string& baseline) {
  figures().push_back({Kind::Time, label, candidate, baseline, {}});
}

void rateRatio(const std::string& label, const std::string& candidate, const std::string& baseline,
               const std::string& counter) {
  figures().push_back({Kind::Rate, label, candidate, baseline, counter});
}

void value(const std::string& label, const std::string& run, const std::string& counter, const std::string& unit) {
  figures().push_back({Kind::Value, label, run, unit, counter});
}

int runMain(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize() has removed the flags it knows; anything left over ends the program before a
  // benchmark runs.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (const auto& f : figures()) {
    const Result* a = find(reporter.results, f.a);
    if (!a) {
      std::printf("figure: %s = n/a (no run %s)\n", f.label.c_str(), f.a.c_str());
      continue;
    }
    // Handled before the baseline lookup, because b is a unit here and would match no run.
    if (f.kind == Kind::Value) {
      auto it = a->counters.find(f.counter);
      if (it == a->counters.end())
        std::printf("figure: %s = n/a (no counter %s)\n", f.label.c_str(), f.counter.c_str());
      else
        std::printf("figure: %s = %.4g %s\n", f.label.c_str(), it->second, f.b.c_str());
      continue;
    }
    const Result* b = find(reporter.results, f.b);
    if (!b) {
      std::printf("figure: %s = n/a (no run %s)\n", f.label.c_str(), f.b.c_str());
      continue;
    }
    if (f.kind == Kind::Time) {
      std::printf("figure: %s = %.3fx (%.4g ns vs %.4g ns baseline)\n", f.label.c_str(),
                  b->realTimeNs > 0 ? a->realTimeNs / b->realTimeNs : 0.0, a->realTimeNs, b->realTimeNs);
    } else {
      auto ca = a->counters.find(f.counter), cb = b->counters.find(f.counter);
      // A zero baseline counter also ends here, which keeps the division below defined.
      if (ca == a->counters.end() || cb == b->counters.end() || cb->second == 0) {
        std::printf("figure: %s = n/a (no counter %s)\n", f.label.c_str(), f.counter.c_str());
        continue;
      }
      std::printf("figure: %s = %.3fx (%.4g vs %.4g %s baseline)\n", f.label.c_str(), ca->second / cb->second,
                  ca->second, cb->second, f.counter.c_str());
    }
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace scanora::bench
