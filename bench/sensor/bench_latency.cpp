// Latency from the arrival of a revolution's last packet to its cloud at a Sensor subscriber on the GUI
// thread, median and p99, with 3 fake sensors at 10 Hz; baseline: the same revolutions measured where the
// client thread emits the converted cloud.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>

#include <QCoreApplication>
#include <QNetworkAccessManager>

#include "bench/common/figures.h"
#include "components/sensor/lidar_client.h"
#include "components/sensor/sensor.h"
#include "platform/pcl/point_types.h"
#include "tools/fake_sensor/fake_sensor.h"

using Clock = std::chrono::steady_clock;
using solvane::modules::PCL_PointCloudXYZIRConstPtr;

namespace {

// Runs three fake sensors once and collects two sets of delays, from which both benchmarks report
// percentiles. Each raw packet goes to its sensor's Track, which notes when a revolution's last
// packet came in. When the converted cloud turns up, at the client thread or at the GUI
// subscriber, its header stamp finds that moment and the difference becomes a sample. Callbacks
// run on more than one thread, so Track and the sample lists are guarded by mutexes.
struct Latencies {
  std::vector<double> subscriber, decode;  // milliseconds
};

// One sensor's bookkeeping: when the last packet of each revolution (keyed by its first packet's time) arrived.
struct Track {
  std::mutex mutex;
  std::uint64_t firstStamp = 0;
  // -1 equals no 16-bit counter, so the first packet opens a revolution.
  int lastCounter = -1;
  std::map<std::uint64_t, Clock::time_point> done;

  void packet(const std::vector<char>& p) {
    if (p.size() < 24) return;
    std::uint64_t stamp = 0;
    // Big-endian: the 64-bit time in bytes 12 to 19, then the 16-bit counter in bytes 20 and 21,
    // where 0x01 0x2C reads as 300.
    for (int i = 12; i < 20; ++i) stamp = stamp << 8 | static_cast<unsigned char>(p[i]);
    const int counter = static_cast<unsigned char>(p[20]) << 8 | static_cast<unsigned char>(p[21]);
    const bool last = p[23] & 1;
    std::lock_guard<std::mutex> lock(mutex);
    // Compares for change, not growth, so a counter wrapping from 65535 to 0 still starts a new
    // revolution.
    if (counter != lastCounter) {
      lastCounter = counter;
      firstStamp = stamp;
    }
    if (last) done[firstStamp] = Clock::now();
  }
  bool since(std::uint64_t stamp, double& ms) {
    // Read before locking, so waiting for this mutex does not lengthen the sample.
    const auto now = Clock::now();
    std::lock_guard<std::mutex> lock(mutex);
    auto it = done.find(stamp);
    if (it == done.end()) return false;
    ms = std::chrono::duration<double, std::milli>(now - it->second).count();
    return true;
  }
};

// The static makes the six-second run happen once, whichever benchmark asks first. It has to be
// called on the main thread, whose event loop delivers the subscriber's clouds.
const Latencies& measure() {
  static Latencies result = [] {
    Latencies l;
    QNetworkAccessManager nam;
    std::vector<std::unique_ptr<scanora::fake::FakeSensor>> fakes;
    std::vector<QSharedPointer<Sensor>> sensors;
    std::vector<std::unique_ptr<Track>> tracks;
    QObject receiver;
    std::mutex mutex;
    for (int i = 0; i < 3; ++i) {
      scanora::fake::FakeSensorOptions o;
      o.address = "127.0.0.11" + std::to_string(i);
      o.model = "Pebble-2";
      o.rate = 10;
      auto fake = std::make_unique<scanora::fake::FakeSensor>(o);
      fake->start();
      fakes.push_back(std::move(fake));
      QString mac;
      auto s = QSharedPointer<Sensor>::create(mac, &nam, SensorTypes::PEBBLE_2, 0, "b", false, false, "", "");
      s->setIp(QString::fromStdString(o.address), false);
      tracks.push_back(std::make_unique<Track>());
      Track* t = tracks.back().get();
      // receiver lives on this thread, so a cloud emitted elsewhere waits in the event queue
      // first, and that wait is part of the delay.
      s->subscribe(&receiver, [&, t](const PCL_PointCloudXYZIRConstPtr& c) {
        double ms;
        std::lock_guard<std::mutex> lock(mutex);
        if (t->since(c->header.stamp, ms)) l.subscriber.push_back(ms);
      }, Qt::AutoConnection, false);
      // Direct, so the arrival is noted when the packet is emitted, not when the GUI thread gets
      // round to it.
      s->subscribe(&receiver, [t](solvane::client::SensorClient::ResultType p) { t->packet(*p); }, Qt::DirectConnection);
      QObject::connect(s->getClient().data(),
                       qOverload<const PCL_PointCloudXYZIRConstPtr&>(&solvane::scanora::LidarClient::dataReceived),
                       [&, t](const PCL_PointCloudXYZIRConstPtr& c) {
                         double ms;
                         std::lock_guard<std::mutex> lock(mutex);
                         if (t->since(c->header.stamp, ms)) l.decode.push_back(ms);
                       });
      s->startConnect();
      sensors.push_back(s);
    }
    const auto end = Clock::now() + std::chrono::seconds(6);
    while (Clock::now() < end) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // The callbacks refer to l, mutex and the tracks, so the sensors are disconnected while these
    // still exist.
    for (auto& s : sensors) s->doDisconnect(true);
    return l;
  }();
  return result;
}

// Nearest rank on a sorted copy; an empty list gives 0. For 180 samples, q = 0.99 gives 0.99 * 179
// + 0.5 = 177.71, hence index 177, the third largest.
double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * (v.size() - 1) + 0.5))];
}

void report(benchmark::State& state, const std::vector<double>& v) {
  // The median, converted from milliseconds to the seconds SetIterationTime expects, stands as the
  // run's time, which timeRatio compares.
  for (auto _ : state) state.SetIterationTime(percentile(v, 0.5) / 1000.0);
  state.counters["median_ms"] = percentile(v, 0.5);
  state.counters["p99_ms"] = percentile(v, 0.99);
  state.counters["clouds"] = static_cast<double>(v.size());
}

void BM_SubscriberLatency(benchmark::State& state) { report(state, measure().subscriber); }
void BM_ClientThreadLatency(benchmark::State& state) { report(state, measure().decode); }

BENCHMARK(BM_SubscriberLatency)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClientThreadLatency)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Needed before the benchmarks run, as measure processes Qt events.
  QCoreApplication app(argc, argv);
  using scanora::bench::timeRatio;
  using scanora::bench::value;
  timeRatio("3 sensors at 10 Hz: median latency to a GUI subscriber vs at the client thread", "BM_SubscriberLatency/iterations:1/manual_time",
            "BM_ClientThreadLatency/iterations:1/manual_time");
  value("3 sensors at 10 Hz, GUI subscriber: median", "BM_SubscriberLatency/iterations:1/manual_time", "median_ms", "ms");
  value("3 sensors at 10 Hz, GUI subscriber: p99", "BM_SubscriberLatency/iterations:1/manual_time", "p99_ms", "ms");
  value("3 sensors at 10 Hz, client thread: median", "BM_ClientThreadLatency/iterations:1/manual_time", "median_ms", "ms");
  value("3 sensors at 10 Hz, client thread: p99", "BM_ClientThreadLatency/iterations:1/manual_time", "p99_ms", "ms");
  return scanora::bench::runMain(argc, argv);
}
