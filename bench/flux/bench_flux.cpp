// Signal emission against calling the same std::functions directly, and the Async hand-off against a
// plain mutex-and-deque worker queue.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/common/figures.h"
#include "flux/async.h"
#include "flux/signal.h"

namespace {

using Packet = std::shared_ptr<const std::vector<char>>;
using Callback = std::function<void(Packet)>;

// With n = 0 the list is empty, so BM_DirectCalls/0 times just the loop and its memory barrier.
// Each callback takes its Packet by value, so a caller that keeps its own pays for a shared_ptr
// copy per call.
std::vector<Callback> callbacks(int n) {
  std::vector<Callback> fns;
  for (int i = 0; i < n; ++i) fns.emplace_back([](Packet p) { benchmark::DoNotOptimize(p.get()); });
  return fns;
}

void BM_DirectCalls(benchmark::State& state) {
  const auto fns = callbacks(int(state.range(0)));
  const Packet packet = std::make_shared<const std::vector<char>>(1200, 'x');
  for (auto _ : state) {
    for (const auto& f : fns) f(packet);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DirectCalls)->Arg(0)->Arg(1)->Arg(4);

void BM_SignalEmit(benchmark::State& state) {
  solvane::flux::Signal<Packet> signal;
  // Connecting before the timed loop leaves only emission to be measured, with the same callables
  // that BM_DirectCalls runs.
  for (const auto& f : callbacks(int(state.range(0)))) signal.connect(f);
  const Packet packet = std::make_shared<const std::vector<char>>(1200, 'x');
  for (auto _ : state) {
    signal(packet);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_SignalEmit)->Arg(0)->Arg(1)->Arg(4);

// The producer waits for a full batch before it sends the next, so at most 4096 packets are
// outstanding.
constexpr int kBatch = 4096;

// One distinct packet per item of a batch, as on a sensor road (no shared reference count to fight over).
std::vector<Packet> batch() {
  std::vector<Packet> packets;
  for (int i = 0; i < kBatch; ++i) packets.push_back(std::make_shared<const std::vector<char>>(1200, char(i)));
  return packets;
}

// Items per second as a plain counter, timed here: figures.h divides rate-flagged counters once more.
void setThroughput(benchmark::State& state, std::chrono::steady_clock::duration elapsed) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  // Ten iterations in 0.02 s give 10 * 4096 / 0.02 = 2,048,000 hand-offs per second; a zero
  // elapsed time reports 0 instead of dividing by it.
  state.counters["handoffs_per_second"] = seconds > 0 ? double(state.iterations()) * kBatch / seconds : 0.0;
}

// Counts deliveries; the producer waits for a whole batch to arrive.
struct Sink {
  // Never reset during a benchmark, so targets are cumulative: 4096 after the first batch, 8192
  // after the second.
  std::atomic<std::int64_t> delivered{0};
  // There is no timeout: each packet sent must lead to one increment or the wait does not end. The
  // acquire load pairs with the release increment in the callbacks.
  void wait(std::int64_t target) const {
    while (delivered.load(std::memory_order_acquire) < target) std::this_thread::yield();
  }
};

void BM_AsyncHandoff(benchmark::State& state) {
  // Declared before the Async because the slot refers to it: locals are destroyed in reverse
  // order, so the sink outlives its user.
  Sink sink;
  solvane::flux::Async<Packet> async(kBatch);
  async.outputSignal.connect([&sink](Packet p) {
    benchmark::DoNotOptimize(p.get());
    sink.delivered.fetch_add(1, std::memory_order_release);
  });
  const std::vector<Packet> packets = batch();
  std::int64_t target = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (const Packet& p : packets) async(p);
    target += kBatch;
    sink.wait(target);
  }
  setThroughput(state, std::chrono::steady_clock::now() - start);
}
BENCHMARK(BM_AsyncHandoff)->UseRealTime();

// Baseline: one worker draining a std::deque under a std::mutex and calling a std::function.
class MutexDequeWorker {
 public:
  explicit MutexDequeWorker(Callback cb) : cb_(std::move(cb)), worker_([this] { run(); }) {}
  ~MutexDequeWorker() {
    {
      // Setting the flag under the mutex keeps the worker from testing its predicate, missing the
      // change and then sleeping through the notification.
      std::lock_guard<std::mutex> lock(m_);
      stop_ = true;
    }
    cv_.notify_one();
    worker_.join();
  }
  void push(const Packet& p) {
    {
      std::lock_guard<std::mutex> lock(m_);
      q_.push_back(p);
    }
    cv_.notify_one();
  }

 private:
  void run() {
    for (;;) {
      std::unique_lock<std::mutex> lock(m_);
      cv_.wait(lock, [this] { return stop_ || !q_.empty(); });
      // Stopping wins over pending work, so packets still queued are dropped. The benchmark has
      // waited for its last batch by then, which leaves the queue empty.
      if (stop_) return;
      Packet p = std::move(q_.front());
      q_.pop_front();
      // The callback runs without the lock, so the producer can push meanwhile. Each packet costs
      // the worker one lock cycle.
      lock.unlock();
      cb_(std::move(p));
    }
  }

  Callback cb_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Packet> q_;
  bool stop_ = false;
  // Must stay the last member: initialisation follows declaration order, and the thread enters
  // run() at once, using the mutex, condition, queue and flag.
  std::thread worker_;
};

void BM_MutexDequeHandoff(benchmark::State& state) {
  Sink sink;
  MutexDequeWorker worker([&sink](Packet p) {
    benchmark::DoNotOptimize(p.get());
    sink.delivered.fetch_add(1, std::memory_order_release);
  });
  const std::vector<Packet> packets = batch();
  std::int64_t target = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (const Packet& p : packets) worker.push(p);
    target += kBatch;
    sink.wait(target);
  }
  setThroughput(state, std::chrono::steady_clock::now() - start);
}
BENCHMARK(BM_MutexDequeHandoff)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  using scanora::bench::timeRatio;
  timeRatio("emission, 0 slots vs no direct call", "BM_SignalEmit/0", "BM_DirectCalls/0");
  timeRatio("emission, 1 slot vs 1 direct std::function call", "BM_SignalEmit/1", "BM_DirectCalls/1");
  timeRatio("emission, 4 slots vs 4 direct std::function calls", "BM_SignalEmit/4", "BM_DirectCalls/4");
  scanora::bench::rateRatio("Async hand-off vs mutex+deque worker", "BM_AsyncHandoff/real_time",
                            "BM_MutexDequeHandoff/real_time", "handoffs_per_second");
  return scanora::bench::runMain(argc, argv);
}
