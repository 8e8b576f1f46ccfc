// Cost of a trace message that is switched off, against a plain counter update.
#include <benchmark/benchmark.h>

#include "bench/common/figures.h"
#include "platform/logging_manager/logging_manager.h"

static void BM_PlainLoop(benchmark::State& state) {
  int x = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(++x);
  }
}
BENCHMARK(BM_PlainLoop);

static void BM_DisabledTrace(benchmark::State& state) {
  Logger log("bench.quiet");
  int x = 0;
  for (auto _ : state) {
    LOG_TRACE(log) << "value " << x;
    benchmark::DoNotOptimize(++x);
  }
}
BENCHMARK(BM_DisabledTrace);

int main(int argc, char** argv) {
  scanora::bench::timeRatio("disabled trace message vs plain loop", "BM_DisabledTrace", "BM_PlainLoop");
  return scanora::bench::runMain(argc, argv);
}
