// The alert page's event loop while its zone-API client works: the longest time the GUI thread's loop went
// without turning while a loopback peer sends ten configurations of 663 polygons (about 500 kB each, the last one
// shown), and during an upload of 200 zones until the configuration that comes back answers it; each against the
// longest gap of the same loop left idle for as long, in the same run. Runs offscreen.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "bench/common/figures.h"
#include "bench/zone_detector/zone_document.h"
#include "plugins/alert/client/alert_client.h"

namespace {

using solvane::AlertClient;
using solvane::filter::detection::ZoneDetector;

// A sensor's zone API on 127.0.0.1 for one client: sends what it is given, and answers "RequestZones" with the
// last configuration it was sent.
class Peer {
 public:
  Peer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 1);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~Peer() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    if (connection_ >= 0) ::shutdown(connection_, SHUT_RDWR);
    thread_.join();
    if (reader_.joinable()) reader_.join();
    if (connection_ >= 0) ::close(connection_);
  }
  int port() const { return port_; }
  void send(const std::string& topic, const std::string& payload) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.emplace_back(topic, payload);
    }
    wake_.notify_all();
  }

 private:
  static std::string frame(const std::string& topic, const std::string& payload) {
    std::string out;
    for (const std::string* part : {&topic, &payload}) {
      const std::uint32_t n = htonl(std::uint32_t(part->size()));
      out.append(reinterpret_cast<const char*>(&n), 4);
      out += *part;
    }
    return out;
  }
  bool readExact(std::string& out, std::size_t n) {
    out.resize(n);
    for (std::size_t done = 0; done < n;) {
      const ssize_t got = ::recv(connection_, &out[done], n - done, 0);
      if (got <= 0) return false;
      done += std::size_t(got);
    }
    return true;
  }
  bool readUnit(std::string& out) {
    std::string length;
    if (!readExact(length, 4)) return false;
    std::uint32_t n;
    std::copy(length.begin(), length.end(), reinterpret_cast<char*>(&n));
    return readExact(out, ntohl(n));
  }
  void read() {
    std::string topic, payload;
    while (readUnit(topic) && readUnit(payload)) {
      if (topic == "ZoneTopic") held_ = payload;
      if (topic == "RequestZones" && !held_.empty()) send("ZoneTopic", held_);
    }
  }
  void serve() {
    connection_ = ::accept(listener_, nullptr, nullptr);
    if (connection_ < 0) return;
    reader_ = std::thread([this] { read(); });
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      const auto next = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      const std::string bytes = frame(next.first, next.second);
      for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t sent = ::send(connection_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent <= 0) break;
        done += std::size_t(sent);
      }
      lock.lock();
    }
  }

  int listener_ = -1, connection_ = -1, port_ = 0;
  std::thread thread_, reader_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::pair<std::string, std::string>> queue_;
  std::string held_;  // reader thread
  bool stopping_ = false;
};

// Runs the GUI thread's loop until `done`, returning the longest time in ms it went without turning.
double longestGap(const std::function<bool()>& done) {
  QElapsedTimer clock;
  clock.start();
  qint64 last = 0, worst = 0;
  QEventLoop loop;
  QTimer tick;
  tick.setInterval(1);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    worst = std::max(worst, clock.elapsed() - last);
    last = clock.elapsed();
    if (done()) loop.quit();
  });
  tick.start();
  loop.exec();
  return double(std::max(worst, clock.elapsed() - last));
}

const solvane::filter::detection::ZoneDetectorSettings kLimits = scanora::bench::crestSpanLimits();

struct Connected {
  Peer peer;
  std::shared_ptr<AlertClient> client;
  Connected() : client(std::make_shared<AlertClient>("127.0.0.1", std::make_shared<ZoneDetector>(kLimits), peer.port())) {
    bool up = false;
    QObject::connect(client.get(), &AlertClient::connectionStateChanged, [&up](bool c) { up = c; });
    client->Start();
    longestGap([&] { return up; });
  }
};

void report(benchmark::State& state, double ms) {
  state.SetIterationTime(ms / 1000.0);
  state.counters["gap_ms"] = std::max(double(state.counters["gap_ms"]), ms);  // the longest of the runs
}

// Ten configurations of 663 polygons sent at once; done when the last one (650 zones) is shown.
void BM_GapReceiving(benchmark::State& state) {
  const std::string large = scanora::bench::zoneDocument(663), last = scanora::bench::zoneDocument(650);
  for (auto _ : state) {
    Connected c;
    bool shown = false;
    QObject::connect(c.client.get(), &AlertClient::receivedZones, [&](solvane::ZonesShared zones, solvane::ZonePins) {
      shown = zones && zones->getZone(5, 9) && !zones->getZone(5, 10);
    });
    for (int i = 0; i < 9; ++i) c.peer.send("ZoneTopic", large);
    c.peer.send("ZoneTopic", last);
    report(state, longestGap([&] { return shown; }));
  }
}

// An upload of 200 zones; done when the configuration the peer sends back answers it.
void BM_GapUpload(benchmark::State& state) {
  auto detector = std::make_shared<ZoneDetector>(kLimits);
  {
    solvane::SettingsManager settings;
    std::istringstream in(scanora::bench::zoneDocument(200));
    settings.loadStream(in, solvane::SettingsManager::JSON);
    detector->load(settings);
  }
  for (auto _ : state) {
    Connected c;
    bool answered = false;
    QObject::connect(c.client.get(), &AlertClient::uploadAnswered, [&](bool) { answered = true; });
    double ms = 0;
    QTimer::singleShot(0, [&] {
      QElapsedTimer t;
      t.start();
      c.client->uploadZones(detector);
      ms = double(t.elapsed());  // the upload call itself runs on the GUI thread
    });
    report(state, std::max(ms, longestGap([&] { return answered; })));
  }
}

// The same loop idle for 300 ms.
void BM_GapIdle(benchmark::State& state) {
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    report(state, longestGap([&] { return t.elapsed() >= 300; }));
  }
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  for (auto* name : {"BM_GapIdle", "BM_GapReceiving", "BM_GapUpload"}) {
    auto* b = benchmark::RegisterBenchmark(name, std::string(name) == "BM_GapIdle"        ? BM_GapIdle
                                                 : std::string(name) == "BM_GapReceiving" ? BM_GapReceiving
                                                                                          : BM_GapUpload);
    b->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
  }
  scanora::bench::timeRatio("alert page: longest event-loop gap while ten 500 kB configurations arrive vs idle",
                            "BM_GapReceiving/iterations:5/manual_time", "BM_GapIdle/iterations:5/manual_time");
  scanora::bench::value("alert page: longest event-loop gap while ten 500 kB configurations arrive",
                        "BM_GapReceiving/iterations:5/manual_time", "gap_ms", "ms (longest of 5)");
  scanora::bench::timeRatio("alert page: longest event-loop gap during a 200-zone upload and its answer vs idle",
                            "BM_GapUpload/iterations:5/manual_time", "BM_GapIdle/iterations:5/manual_time");
  scanora::bench::value("alert page: longest event-loop gap during a 200-zone upload and its answer",
                        "BM_GapUpload/iterations:5/manual_time", "gap_ms", "ms (longest of 5)");
  return scanora::bench::runMain(argc, argv);
}
