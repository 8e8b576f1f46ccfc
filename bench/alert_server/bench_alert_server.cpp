// The alert application's hot paths:
// - a frame of 65,536 points (8 evaluation fields of 128 zones) from slot() to the violations message at 1, 4
//   and 16 topic clients, frames 50 ms apart (20 Hz), against detection of the same frame alone;
// - the same latency at one client while another client floods the topic port with "RequestZones" (each
//   answered to every topic client, the quiet one too) or the JSON API with "get_settings" (answered to the
//   requester), against the quiet figure;
// - violations messages per second to 1, 4 and 16 clients with frames back to back, against the frames per
//   second of detection alone times the number of clients;
// - validating, converting and loading a settings document of about 490 kB (the JSON API's path and the
//   detector's load), against reading its JSON text.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "alert_server/alert_settings_converter.h"
#include "alert_server/vigil_application.h"
#include "alert_server/vigil_json_validator.h"
#include "bench/common/figures.h"
#include "msg_asio/message_framing.h"
#include "platform/logging_manager/logging_manager.h"
#include "platform/settings_manager/settings_manager.h"
#include "zone_detector/zone_detector_flux.h"

using namespace solvane;
using boost::asio::ip::tcp;
using filter::detection::ZoneDetector;
using filter::detection::ZoneDetectorSettings;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kAddress = "127.0.2.60";
constexpr int kFields = 8;
constexpr int kZones = 128;
const ZoneDetectorSettings kLimits{kFields, kZones, 32, 1000};

int freePort() {
  boost::asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::make_address(kAddress), 0));
  return acceptor.local_endpoint().port();
}

// 8 fields of 128 zones on a 16 x 8 grid of 6 m cells: polygons of `corners` corners, rectangles and sectors in
// turn, or polygons only.
std::string document(int corners, bool polygonsOnly = false) {
  std::ostringstream d;
  d << R"({"Settings":{"ZoneDetector":{"version":"2.0","debounceTimeMs":"0","sensitivity":"10",)"
    << R"("triggerActiveLevel":"high","useSoftwareAPICommand":"true","ExclusionZones":[],"EvaluationFields":[)";
  for (int f = 0; f < kFields; ++f) {
    d << (f ? "," : "") << R"({"name":"field )" << f << R"(","index":")" << f << R"(","Zones":[)";
    for (int z = 0; z < kZones; ++z) {
      const double x = -48 + (z % 16) * 6 + f * 0.5, y = -24 + (z / 16) * 6;
      d << (z ? "," : "") << R"({"name":"zone )" << z << R"(","index":")" << z << R"(","zMin":"-0.5","zMax":"2.5",)";
      switch (polygonsOnly ? 0 : z % 3) {
        case 0: {
          d << R"("shape":"polygon","Polygon":{"Points":[)";
          for (int k = 0; k < corners; ++k) {
            const double a = -2 * 3.14159265358979 * k / corners;  // clockwise
            d << (k ? "," : "") << R"({"x":")" << x + 2.5 + 2.4 * std::cos(a) << R"(","y":")"
              << y + 2.5 + 2.4 * std::sin(a) << R"("})";
          }
          d << "]}}";
          break;
        }
        case 1:
          d << R"("shape":"rectangle","Rectangle":{"rotation":")" << 15 * z << R"(","Points":[{"x":")" << x
            << R"(","y":")" << y << R"("},{"x":")" << x + 4 << R"(","y":")" << y + 3 << R"("}]}})";
          break;
        default:
          d << R"("shape":"sector","Sector":{"minAngle":"-1","maxAngle":"1.5","radius":"2.5"}})";
      }
    }
    d << "]}";
  }
  d << "]}}}";
  return d.str();
}

// 65,536 points over 120 m x 70 m, heights -1 to 3 m.
const flux::CloudXYZI& frame() {
  static const flux::CloudXYZI c = [] {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> x(-60, 60), y(-35, 35), z(-1, 3);
    flux::SoA<flux::CartF, flux::IntensityF> storage;
    for (int i = 0; i < 64 * 1024; ++i) {
      flux::slice<flux::CartF>(storage)->push_back({x(rng), y(rng), z(rng)});
      flux::slice<flux::IntensityF>(storage)->push_back({1.0f});
    }
    return flux::CloudXYZI(std::move(storage), {flux::Dim<2, false>(64, 1024), "bench", 0, 0});
  }();
  return c;
}

// An application serving the document on kAddress, and topic clients that count violations messages.
struct Served {
  explicit Served(int clients) {
    char dir[] = "/tmp/bench_alert_server.XXXXXX";
    path = std::string(mkdtemp(dir)) + "/zones.json";
    std::ofstream(path) << document(6);
    vigil::Options o{static_cast<unsigned>(freePort()), static_cast<unsigned>(freePort()), path, false, kAddress};
    app = std::make_unique<vigil::VigilApplication>(o, kLimits);
    topicPort = o.arventaPort;
    jsonPort = o.jsonPort;
    for (int i = 0; i < clients; ++i) {
      auto s = std::make_unique<tcp::socket>(io);
      s->connect({boost::asio::ip::make_address(kAddress), static_cast<unsigned short>(o.arventaPort)});
      sockets.push_back(std::move(s));
    }
    for (auto& s : sockets) readers.emplace_back([this, sock = s.get()] { read(*sock); });
    // Every client counted by the server before the first frame.
    while (received.load() < static_cast<std::uint64_t>(clients)) {
      app->slot(frame(), 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    settle();
  }
  ~Served() {
    for (auto& s : sockets) {
      boost::system::error_code ignored;
      s->shutdown(tcp::socket::shutdown_both, ignored);
    }
    app.reset();
    for (auto& t : readers) t.join();
    std::remove(path.c_str());
  }

  // Counts the violations messages; other messages are read and dropped.
  void read(tcp::socket& s) {
    try {
      std::vector<char> topic, buf;
      for (;;) {
        for (auto* unit : {&topic, &buf}) {
          unsigned char len[4];
          boost::asio::read(s, boost::asio::buffer(len));
          unit->resize((std::size_t(len[0]) << 24) | (len[1] << 16) | (len[2] << 8) | len[3]);
          boost::asio::read(s, boost::asio::buffer(*unit));
        }
        if (std::string(topic.begin(), topic.end()) != "ViolationsTopic") continue;
        std::lock_guard<std::mutex> lock(mutex);
        ++received;
        cond.notify_all();
      }
    } catch (const std::exception&) {
    }
  }
  // Waits until the count stops changing.
  void settle() {
    std::uint64_t last;
    do {
      last = received.load();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (received.load() != last);
  }
  // False when the messages do not all come within 10 s (a client that falls behind may lose some).
  bool waitFor(std::uint64_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return cond.wait_for(lock, std::chrono::seconds(10), [&] { return received.load() >= count; });
  }

  std::string path;
  unsigned topicPort = 0, jsonPort = 0;
  boost::asio::io_context io;
  std::unique_ptr<vigil::VigilApplication> app;
  std::vector<std::unique_ptr<tcp::socket>> sockets;
  std::vector<std::thread> readers;
  std::mutex mutex;
  std::condition_variable cond;
  std::atomic<std::uint64_t> received{0};
};

// A client that sends a settings request back to back (in batches of 1000) and reads whatever comes.
struct Flooder {
  Flooder(unsigned port, const std::vector<unsigned char>& request) : socket(io) {
    socket.connect({boost::asio::ip::make_address(kAddress), static_cast<unsigned short>(port)});
    for (int i = 0; i < 1000; ++i) batch.insert(batch.end(), request.begin(), request.end());
    writer = std::thread([this] {
      boost::system::error_code ec;
      while (!stopping.load() && !ec) boost::asio::write(socket, boost::asio::buffer(batch), ec);
    });
    reader = std::thread([this] {
      std::vector<char> sink(1 << 20);
      boost::system::error_code ec;
      while (!ec) socket.read_some(boost::asio::buffer(sink), ec);
    });
  }
  ~Flooder() {
    stopping = true;
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    writer.join();
    reader.join();
  }
  boost::asio::io_context io;
  tcp::socket socket;
  std::vector<unsigned char> batch;
  std::atomic<bool> stopping{false};
  std::thread writer, reader;
};

ZoneDetector& detector() {
  static ZoneDetector* d = [] {
    auto* z = new ZoneDetector(kLimits);
    boost::property_tree::ptree doc;
    std::istringstream in(document(6));
    boost::property_tree::read_json(in, doc);
    vigil::AlertSettingsConverter::transformJson(doc);
    SettingsManager s(doc);
    z->load(s);
    return z;
  }();
  return *d;
}

enum class Flood { None, Topic, Json };

// slot() until every client holds the frame's message; frames 50 ms apart. Meanwhile one more client may
// flood a port with settings requests.
void slotToMessage(benchmark::State& state, int clients, Flood flood) {
  Served served(clients);
  std::unique_ptr<Flooder> flooder;
  if (flood == Flood::Topic) {
    std::vector<unsigned char> request(8 + 12);
    intercoms::writeTopicMessage(request.data(), "RequestZones", "", 0);
    flooder = std::make_unique<Flooder>(served.topicPort, request);
  } else if (flood == Flood::Json) {
    const std::string request = "{\"command\":\"get_settings\"}\n";
    flooder = std::make_unique<Flooder>(served.jsonPort, std::vector<unsigned char>(request.begin(), request.end()));
  }
  std::uint64_t expected = served.received.load();
  auto next = Clock::now();
  double total = 0, longest = 0;
  for (auto _ : state) {
    std::this_thread::sleep_until(next);
    next += std::chrono::milliseconds(50);
    const auto t0 = Clock::now();
    served.app->slot(frame(), 0);
    expected += static_cast<std::uint64_t>(clients);
    if (!served.waitFor(expected)) {
      state.SkipWithError("a violations message did not arrive");
      break;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(seconds);
    total += seconds;
    longest = std::max(longest, seconds);
  }
  state.counters["latency_ms"] = benchmark::Counter(total * 1e3, benchmark::Counter::kAvgIterations);
  state.counters["longest_ms"] = longest * 1e3;
}

void BM_SlotToMessage(benchmark::State& state) {
  slotToMessage(state, static_cast<int>(state.range(0)), Flood::None);
}
void BM_SlotToMessageTopicFlood(benchmark::State& state) { slotToMessage(state, 1, Flood::Topic); }
void BM_SlotToMessageJsonFlood(benchmark::State& state) { slotToMessage(state, 1, Flood::Json); }
BENCHMARK(BM_SlotToMessageTopicFlood)->UseManualTime()->Iterations(60)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SlotToMessageJsonFlood)->UseManualTime()->Iterations(60)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SlotToMessage)->Arg(1)->Arg(4)->Arg(16)->UseManualTime()->Iterations(60)->Unit(benchmark::kMillisecond);

// Frames back to back; messages counted as they arrive.
void BM_MessageRate(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  Served served(clients);
  const std::uint64_t start = served.received.load();
  std::uint64_t frames = 0;
  for (auto _ : state) {
    served.app->slot(frame(), 0);
    ++frames;
  }
  served.waitFor(start + frames * static_cast<std::uint64_t>(clients));
  state.SetItemsProcessed(static_cast<std::int64_t>(served.received.load() - start));
  state.counters["frames_per_second"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MessageRate)->Arg(1)->Arg(4)->Arg(16)->UseRealTime()->Unit(benchmark::kMillisecond);

// Detection of the frame alone, as slot() runs it, counted as if each frame went to 1, 4 or 16 clients.
void BM_DetectPerClient(benchmark::State& state) {
  auto& d = detector();
  for (auto _ : state) {
    flux::CloudXYZI copy = frame();
    auto r = d.detect(copy, &filter::detection::within3d<flux::CartF>);
    benchmark::DoNotOptimize(r.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DetectPerClient)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

// A model of 16 fields of 128 zones (the "Crest Lite" limits) configured to the full: 2048 rectangles and sectors
// with names of 20 characters and coordinates of 14 digits, about 490 kB. Its internal form stays below
// the zone library's 512,000 bytes.
const ZoneDetectorSettings kLargeLimits{16, 128, 32, 1000};

const std::string& largeDocument() {
  static const std::string text = [] {
    std::mt19937 rng(2);
    std::uniform_real_distribution<double> v(-40, 40), a(-3, 3), r(0.5, 3);
    std::ostringstream d;
    d.precision(14);
    d << R"({"Settings":{"ZoneDetector":{"version":"2.0","debounceTimeMs":"250","sensitivity":"7",)"
      << R"("triggerActiveLevel":"low","useSoftwareAPICommand":"false","ExclusionZones":[],"EvaluationFields":[)";
    for (int f = 0; f < 16; ++f) {
      d << (f ? "," : "") << R"({"name":"evaluation field )" << (f < 10 ? "0" : "") << f << R"(","index":")" << f
        << R"(","Zones":[)";
      for (int z = 0; z < kZones; ++z) {
        d << (z ? "," : "") << R"({"name":"zone )" << 100 + z << " of field " << (f < 10 ? "0" : "") << f
          << R"(","index":")" << z << R"(","zMin":")" << -r(rng) << R"(","zMax":")" << r(rng) + 1 << R"(",)";
        if (z % 2) {
          const double x = v(rng), y = v(rng);
          d << R"("shape":"rectangle","Rectangle":{"rotation":")" << a(rng) * 30 << R"(","Points":[{"x":")" << x
            << R"(","y":")" << y << R"("},{"x":")" << x + r(rng) << R"(","y":")" << y + r(rng) << R"("}]}})";
        } else {
          d << R"("shape":"sector","Sector":{"minAngle":")" << a(rng) << R"(","maxAngle":")" << a(rng) + 3
            << R"(","radius":")" << r(rng) << R"("}})";
        }
      }
      d << "]}";
    }
    d << "]}}}";
    return d.str();
  }();
  return text;
}

// What the JSON API does with a settings document, and the detector's load.
void BM_ValidateTransformLoad(benchmark::State& state) {
  const std::string& text = largeDocument();
  for (auto _ : state) {
    boost::property_tree::ptree doc;
    std::istringstream in(text);
    boost::property_tree::read_json(in, doc);
    std::string error;
    if (!vigil::VigilJsonValidator(kLargeLimits.evaluationFieldCount).validate(doc, error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    vigil::AlertSettingsConverter::transformJson(doc);
    SettingsManager settings(doc);
    std::stringstream internal;
    settings.saveStream(internal, SettingsManager::JSON);
    ZoneDetector::validate(internal);
    ZoneDetector d(kLargeLimits);
    d.load(settings);
    benchmark::DoNotOptimize(d.getEvaluationFieldArray().data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  state.counters["document_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ValidateTransformLoad)->Unit(benchmark::kMillisecond);

void BM_ReadJson(benchmark::State& state) {
  const std::string& text = largeDocument();
  for (auto _ : state) {
    boost::property_tree::ptree doc;
    std::istringstream in(text);
    boost::property_tree::read_json(in, doc);
    benchmark::DoNotOptimize(doc.size());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ReadJson)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Errors only: every connection's opening and closing is a warning of the transport.
  LoggingManager::getInstance().loadProperties(
      "log4j.rootLogger=ERROR, err\n"
      "log4j.appender.err=org.apache.log4j.ConsoleAppender\n"
      "log4j.appender.err.Target=System.err\n"
      "log4j.appender.err.layout=org.apache.log4j.PatternLayout\n");
  namespace b = scanora::bench;
  for (const char* n : {"1", "4", "16"}) {
    const std::string clients = n;
    b::timeRatio("slot to violations message, " + clients + " client(s), 20 Hz, vs detection alone",
                 "BM_SlotToMessage/" + clients + "/iterations:60/manual_time", "BM_DetectPerClient/1");
    b::value("slot to violations message, " + clients + " client(s), 20 Hz, mean",
             "BM_SlotToMessage/" + clients + "/iterations:60/manual_time", "latency_ms", "ms");
    b::value("slot to violations message, " + clients + " client(s), 20 Hz, longest",
             "BM_SlotToMessage/" + clients + "/iterations:60/manual_time", "longest_ms", "ms");
    b::rateRatio("violations messages/s to " + clients + " client(s) vs detection alone",
                 "BM_MessageRate/" + clients + "/real_time", "BM_DetectPerClient/" + clients);
    b::value("violations messages/s to " + clients + " client(s)", "BM_MessageRate/" + clients + "/real_time",
             "items_per_second", "messages/s");
    b::value("frames/s with " + clients + " client(s) (20 needed)", "BM_MessageRate/" + clients + "/real_time",
             "frames_per_second", "frames/s");
  }
  for (const char* flood : {"Topic", "Json"}) {
    const std::string run = std::string("BM_SlotToMessage") + flood + "Flood/iterations:60/manual_time";
    const std::string what = std::string(flood) == "Topic" ? "\"RequestZones\"" : "\"get_settings\"";
    b::timeRatio("slot to violations message, 1 client, another client flooding " + what + ", vs quiet", run,
                 "BM_SlotToMessage/1/iterations:60/manual_time");
    b::value("slot to violations message, 1 client, another client flooding " + what + ", longest", run,
             "longest_ms", "ms");
  }
  b::timeRatio("validate + transform + load of the settings document vs reading its JSON", "BM_ValidateTransformLoad",
               "BM_ReadJson");
  b::value("settings document size", "BM_ValidateTransformLoad", "document_bytes", "bytes");
  return b::runMain(argc, argv);
}
