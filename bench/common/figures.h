#pragma once
// Figures printed by every benchmark program: a candidate measured against a baseline in the same run.
#include <string>

namespace scanora::bench {

// Prints "figure: <label> = <candidate time / baseline time>x" (real time per iteration; lower is better).
void timeRatio(const std::string& label, const std::string& candidate, const std::string& baseline);

// Prints "figure: <label> = <candidate counter / baseline counter>x" for a rate counter such as
// "items_per_second" or "bytes_per_second" (higher is better).
void rateRatio(const std::string& label, const std::string& candidate, const std::string& baseline,
               const std::string& counter = "items_per_second");

// Prints "figure: <label> = <value> <unit>" for one counter of one benchmark run.
void value(const std::string& label, const std::string& run, const std::string& counter, const std::string& unit);

// Runs the registered benchmarks, then prints the declared figures.
int runMain(int argc, char** argv);

}  // namespace scanora::bench

#define SCANORA_BENCH_MAIN() \
  int main(int argc, char** argv) { return scanora::bench::runMain(argc, argv); }
