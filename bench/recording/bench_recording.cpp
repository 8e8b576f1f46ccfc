// Recording while the view shows the same sensors: 3 fake sensors at their highest rate (100 revolutions
// a second), each with a cloud subscriber (the view) and the recording plug-in's packet relay into the
// recorder. Packets recorded are counted against packets sent, by revolution: every revolution between the
// first and the last recorded one must be there whole. Baseline: the packets sent in that window.
// The recorder takes packets as they arrive, before the client queue whose bound protects the view: what
// that queue drops is the view's loss only. The writers' own drops (a writer a second behind) are counted.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QNetworkAccessManager>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/figures.h"
#include "bench/common/recorded_revolutions.h"
#include "components/sensor/lidar_client.h"
#include "components/sensor/sensor.h"
#include "data_recorder/raw_data_recorder.h"
#include "plugins/data_recorder/raw_packet_relay.h"
#include "tools/fake_sensor/fake_sensor.h"

using Clock = std::chrono::steady_clock;
using solvane::data_recorder::RawDataRecorder;
namespace fs = std::filesystem;

namespace {

constexpr int kSensors = 3;
constexpr double kRate = 100.0;  // the fake sensor's highest
constexpr auto kRecording = std::chrono::seconds(6);

struct Counts {
  double seconds = 0;
  std::uint64_t recorded = 0;  // packets of the whole revolutions in the window, as recorded
  std::uint64_t sent = 0;      // packets those revolutions have
  std::uint64_t clientDropped = 0;  // dropped by the sensors' client queues while recording (the view's)
  std::uint64_t writerDropped = 0;  // dropped by the recorder's writers
};

const Counts& measure() {
  static Counts result = [] {
    Counts c;
    const fs::path out = fs::temp_directory_path() / ("bench_recording_" + std::to_string(::getpid()));
    fs::create_directories(out);
    QNetworkAccessManager nam;
    std::vector<std::unique_ptr<scanora::fake::FakeSensor>> fakes;
    std::vector<QSharedPointer<Sensor>> sensors;
    QObject view, page;
    RawPacketRelay<RawDataRecorder> relay;
    std::size_t perRevolution = 0;
    for (int i = 0; i < kSensors; ++i) {
      scanora::fake::FakeSensorOptions o;
      o.address = "127.0.7.2" + std::to_string(i + 1);
      o.mac = "00:1B:C5:07:00:2" + std::to_string(i + 1);
      o.rate = kRate;
      fakes.push_back(std::make_unique<scanora::fake::FakeSensor>(o));
      fakes.back()->start();
      perRevolution = fakes.back()->revolution(0).size();
      QString mac = QString::fromStdString(o.mac);
      auto s = QSharedPointer<Sensor>::create(mac, &nam, SensorTypes::FJORD, 0, "rec" + QString::number(i), true,
                                              true, QString::fromStdString(o.address), QString());
      s->subscribe(&view, [](const solvane::modules::PCL_PointCloudXYZIRConstPtr&) {}, Qt::QueuedConnection, false);
      relay.setName(s.data(), "rec" + std::to_string(i));
      // As the plug-in subscribes: on the sensor's delivery thread.
      Sensor::subscribe(
          s, &page,
          [&relay](solvane::client::SensorClient::ResultType p, QSharedPointer<Sensor> from) {
            relay.relay(from.data(), *p);
          },
          Qt::DirectConnection);
      s->startConnect();
      sensors.push_back(s);
    }
    auto spin = [](Clock::duration d) {
      const auto end = Clock::now() + d;
      while (Clock::now() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    };
    spin(std::chrono::seconds(2));  // connected and streaming
    auto recorder = std::make_shared<RawDataRecorder>(solvane::data_recorder::NO_COMPRESSION, 0, out.string(), true,
                                                      RawDataRecorder::CONTINUE_ON_START);
    recorder->setBufferTime(std::chrono::seconds(1));  // as the plug-in sets it
    const std::string session = recorder->getLogSessionPath();
    auto dropped = [&] {
      std::uint64_t n = 0;
      for (auto& s : sensors)
        if (s->getClient() && s->getClient()->client) n += s->getClient()->client->getStatistics().packetsDropped;
      return n;
    };
    const std::uint64_t droppedBefore = dropped();
    auto writerDropped = std::make_shared<std::atomic<std::uint64_t>>(0);
    recorder->connectOverflow([writerDropped](const std::string&) { ++*writerDropped; });
    relay.start(recorder, nullptr);
    recorder.reset();
    const auto t0 = Clock::now();
    spin(kRecording);
    relay.stop().reset();  // finishes the files
    c.clientDropped = dropped() - droppedBefore;
    c.writerDropped = writerDropped->load();
    c.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    for (auto& s : sensors) s->doDisconnect(true);

    for (int i = 0; i < kSensors; ++i) {
      const auto r = scanora::bench::countRecordedRevolutions(
          scanora::bench::recordedParts(session, "rec" + std::to_string(i)), perRevolution);
      c.recorded += r.recorded;
      c.sent += r.sent;
    }
    fs::remove_all(out);
    return c;
  }();
  return result;
}

void report(benchmark::State& state, std::uint64_t packets) {
  const Counts& c = measure();
  for (auto _ : state) state.SetIterationTime(c.seconds);
  state.counters["packets"] = static_cast<double>(packets);
  state.counters["packets_per_second"] = static_cast<double>(packets) / c.seconds;
}

void BM_RecordedPackets(benchmark::State& state) {
  report(state, measure().recorded);
  state.counters["client_dropped"] = static_cast<double>(measure().clientDropped);
  state.counters["writer_dropped"] = static_cast<double>(measure().writerDropped);
}
void BM_SentPackets(benchmark::State& state) { report(state, measure().sent); }

BENCHMARK(BM_RecordedPackets)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SentPackets)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  using scanora::bench::rateRatio;
  using scanora::bench::value;
  const std::string recorded = "BM_RecordedPackets/iterations:1/manual_time";
  const std::string sent = "BM_SentPackets/iterations:1/manual_time";
  rateRatio("3 sensors at 100 Hz, recording while viewed: packets recorded vs sent", recorded, sent,
            "packets_per_second");
  value("3 sensors at 100 Hz: packets recorded", recorded, "packets_per_second", "packets/s");
  value("3 sensors at 100 Hz: packets sent", sent, "packets_per_second", "packets/s");
  value("3 sensors at 100 Hz: packets dropped by the recorder's writers", recorded, "writer_dropped", "packets");
  value("3 sensors at 100 Hz: packets the view's client queues dropped (not the recording's)", recorded,
        "client_dropped", "packets");
  return scanora::bench::runMain(argc, argv);
}
