// Packet decoding throughput (points per second) against a memcpy of the same packet bytes.
#include <cmath>
#include <cstring>

#include <benchmark/benchmark.h>

#include "bench/common/figures.h"
#include "platform/client/data_packet_parser.h"
#include "platform/client/packet_format.h"

using namespace solvane::client;

namespace {

struct Revolution {
  std::vector<SensorClient::ResultType> packets;
  std::size_t bytes = 0;
  std::size_t points = 0;  // points of the decoded revolution
};

// One revolution of 1040 firings, 12 firings per packet.
Revolution makeRevolution(std::uint8_t type, std::uint8_t returnByte, std::uint8_t lasers) {
  Revolution rev;
  const unsigned returns = packet::returnsPerLaser(type, returnByte);
  const unsigned firings = 1040, per = 12;
  // The 1040 firings make 87 packets: 86 full ones and a last one of 1040 - 1032 = 8 firings.
  for (unsigned first = 0; first < firings; first += per) {
    const unsigned count = std::min(per, firings - first);
    packet::PacketSpec desc;
    desc.type = type;
    desc.model = 12;
    desc.lasers = lasers;
    desc.returnByte = returnByte;
    desc.frame = 1;
    // True for the last packet alone, where first is 1032 and count is 8.
    desc.endOfFrame = first + count >= firings;
    std::vector<std::uint16_t> az;
    std::vector<float> ranges;
    std::vector<std::uint8_t> inten;
    for (unsigned f = first; f < first + count; ++f) {
      // The largest value is 1039 * 10 = 10390, so the cast to 16 bits loses nothing.
      az.push_back(static_cast<std::uint16_t>(f * 10));
      for (unsigned i = 0; i < lasers * returns; ++i) {
        // Values run firing by firing, lasers * returns of them in each. The modulo keeps them
        // between 3.0 and 7.999: f = 1, i = 2 gives 31 + 14 = 45, so 3.045.
        ranges.push_back(3.0f + 0.001f * float((f * 31 + i * 7) % 5000));
        // The cast keeps the low 8 bits, so i = 256 starts again at 0.
        inten.push_back(static_cast<std::uint8_t>(i));
      }
    }
    auto p = std::make_shared<const std::vector<char>>(packet::writePacket(desc, az, ranges, inten));
    rev.bytes += p->size();
    rev.packets.push_back(p);
  }
  // Returns are left out of the product: 128 lasers give 1040 * 128 = 133120 points however many
  // returns the packets carry.
  rev.points = std::size_t(firings) * lasers;
  return rev;
}

// Builds the packets before the timed loop, then parses the whole revolution once per iteration.
// Parser and cloud outlive the iterations, so constructing them is not in the measured time.
template <class Parser>
void decode(benchmark::State& state, std::uint8_t type, std::uint8_t returnByte, std::uint8_t lasers) {
  const Revolution rev = makeRevolution(type, returnByte, lasers);
  Parser parser;
  parser.setReturnSelection(1);
  DataPacketParser::Cloud cloud;
  for (auto _ : state) {
    for (const auto& p : rev.packets) parser.parse(p, cloud);
    benchmark::DoNotOptimize(cloud.size());
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(rev.points));
}

// Baseline for decode(): equal arguments give it equal packets and the same item count. Items are
// points here too, not bytes, so the two rates divide directly into a ratio.
void copy(benchmark::State& state, std::uint8_t type, std::uint8_t returnByte, std::uint8_t lasers) {
  const Revolution rev = makeRevolution(type, returnByte, lasers);
  std::vector<char> out(rev.bytes);
  for (auto _ : state) {
    // Back to the start in each iteration; the packets then fill the rev.bytes of the buffer
    // exactly.
    char* w = out.data();
    for (const auto& p : rev.packets) {
      std::memcpy(w, p->data(), p->size());
      w += p->size();
    }
    benchmark::DoNotOptimize(out.data());
    // Makes the compiler assume the buffer is read; otherwise it could drop the copies as dead
    // stores.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(rev.points));
}

void BM_Decode00_128x3(benchmark::State& s) { decode<DataPacketParser00>(s, packet::kType00, 3, 128); }
void BM_Memcpy00_128x3(benchmark::State& s) { copy(s, packet::kType00, 3, 128); }
void BM_Decode04_32(benchmark::State& s) { decode<DataPacketParser04>(s, packet::kType04, 1, 32); }
void BM_Memcpy04_32(benchmark::State& s) { copy(s, packet::kType04, 1, 32); }
void BM_Decode06_64x3(benchmark::State& s) { decode<DataPacketParser06>(s, packet::kType06, 3, 64); }
void BM_Memcpy06_64x3(benchmark::State& s) { copy(s, packet::kType06, 3, 64); }

}  // namespace

BENCHMARK(BM_Decode00_128x3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy00_128x3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Decode04_32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy04_32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Decode06_64x3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy06_64x3)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  // Runs are looked up by these registered function names; one that matches no run prints as n/a.
  scanora::bench::rateRatio("decode type 00, 128 lasers x 3 returns: points/s vs memcpy", "BM_Decode00_128x3",
                            "BM_Memcpy00_128x3");
  scanora::bench::value("decode type 00, 128 lasers x 3 returns", "BM_Decode00_128x3", "items_per_second", "points/s");
  scanora::bench::rateRatio("decode type 04, 32 lasers: points/s vs memcpy", "BM_Decode04_32", "BM_Memcpy04_32");
  scanora::bench::value("decode type 04, 32 lasers", "BM_Decode04_32", "items_per_second", "points/s");
  scanora::bench::rateRatio("decode type 06, 64 lasers x 3 returns: points/s vs memcpy", "BM_Decode06_64x3",
                            "BM_Memcpy06_64x3");
  scanora::bench::value("decode type 06, 64 lasers x 3 returns", "BM_Decode06_64x3", "items_per_second", "points/s");
  return scanora::bench::runMain(argc, argv);
}
