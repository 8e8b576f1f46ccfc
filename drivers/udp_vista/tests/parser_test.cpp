// Packet decoding and frame assembly of the UDP Vista parser, on packets built here.
#include <cmath>
#include <chrono>
#include <cstring>
#include <thread>
#include <ctime>
#include <algorithm>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "drivers/udp_vista/udp_vista_parser.h"
#include "platform/logging_manager/log_capture.h"

using namespace solvane;
using namespace solvane::client;
using Dim2 = solvane::flux::Dim<2, false>;

namespace {

struct Packet {
  std::vector<unsigned char> b = std::vector<unsigned char>(1212, 0);
  explicit Packet(char model = 'G') {
    for (int i = 0; i < 12; ++i) b[100 * i] = 0xFF, b[100 * i + 1] = 0xEE;
    b[1211] = static_cast<unsigned char>(model);
  }
  // Block azimuth given in the rotated frame (raw = rotated + 27000).
  void rotatedAzimuth(int block, int rotated) {
    const int raw = (rotated + 27000) % 36000;
    b[100 * block + 2] = static_cast<unsigned char>(raw & 0xFF);
    b[100 * block + 3] = static_cast<unsigned char>(raw >> 8);
  }
  void distance(int block, int slot, int raw) {
    b[100 * block + 4 + 3 * slot] = static_cast<unsigned char>(raw & 0xFF);
    b[100 * block + 5 + 3 * slot] = static_cast<unsigned char>(raw >> 8);
  }
  void allDistances(int raw) {
    for (int i = 0; i < 12; ++i)
      for (int s = 0; s < 32; ++s) distance(i, s, raw);
  }
  std::shared_ptr<const std::vector<char>> shared() const {
    return std::make_shared<const std::vector<char>>(b.begin(), b.end());
  }
  const unsigned char* data() const { return b.data(); }
};

IO_Sensor_Client_Params params(const std::string& name) {
  IO_Sensor_Client_Params p;
  p.host = "127.0.0.1";
  p.name = name;
  return p;
}

// A packet of firings at rotated azimuths start, start + step, ...
Packet firings(int start, int step) {
  Packet p;
  for (int i = 0; i < 12; ++i) p.rotatedAzimuth(i, (start + i * step) % 36000);
  p.allDistances(1000);
  return p;
}

}  // namespace

TEST(UdpVistaParser, ModelByteSelectsGeometryOrShutsDown) {
  struct Case {
    char model;
    bool ok;
    int type;
    const char* name;
    float slot1;
  };
  const Case cases[] = {{'G', true, 0, "Orbit Vista", -31.f},
                        {'Z', true, 1, "Orbit Cupola", -25.174f},
                        {']', true, 2, "Orbit Cupola", -47.201f},
                        {'\0', false, -1, "", 0.f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    auto info = std::make_shared<DeviceInfoDriver>("127.0.0.1");
    UdpVistaPacketParser parser(params("model"), info);
    Packet p(c.model);
    EXPECT_EQ(parser.updateAltScan(p.data()), c.ok);
    EXPECT_EQ(parser.modelType(), c.type);
    EXPECT_EQ(info->properties()["model"], c.name);
    if (!c.ok) {
      Packet good('G');
      EXPECT_FALSE(parser.updateAltScan(good.data())) << "an unknown model shuts the parser down for good";
      EXPECT_EQ(parser.convert(good.shared()), nullptr);
      continue;
    }
    parser.decodePacket(p.data());
    parser.collectPoints(1, 2);
    EXPECT_FLOAT_EQ((*parser.pointBuffer())[0].elevation, c.slot1);
  }
}

TEST(UdpVistaParser, DecodesRangesAndInterpolatesAzimuths) {
  UdpVistaPacketParser parser(params("decode"), nullptr);
  Packet p = firings(35890, 20);  // blocks 5 and 6 straddle the wrap: 35990 then 10
  p.distance(0, 0, 0);
  p.distance(0, 1, 37500);
  p.distance(0, 2, 37499);
  p.distance(0, 3, 74);  // 0.296 m: below the minimum range
  p.distance(0, 4, 75);  // 0.3 m
  ASSERT_TRUE(parser.updateAltScan(p.data()));
  parser.decodePacket(p.data());
  EXPECT_EQ(parser.blockAzimuths()[5], 35990);
  EXPECT_EQ(parser.blockAzimuths()[6], 10);
  EXPECT_EQ(parser.pointAzimuths()[32 * 3 + 16], parser.blockAzimuths()[3] + 10);
  EXPECT_EQ(parser.pointAzimuths()[32 * 5 + 16], 0);  // 35990 + 10 wraps
  EXPECT_EQ(parser.pointAzimuths()[32 * 5 + 31], 9);
  parser.collectPoints(0, 5);
  const auto& pts = *parser.pointBuffer();
  const bool nanExpected[] = {true, true, false, true, false};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::isnan(pts[i].x), nanExpected[i]);
    EXPECT_EQ(std::isnan(pts[i].z), nanExpected[i]);
  }
  EXPECT_NEAR(pts[2].range, 149.996, 1e-3);
  EXPECT_NEAR(pts[4].z, 0.3 * std::sin(-51.5 * M_PI / 180.0), 1e-5);
}

TEST(UdpVistaParser, DualReturnStepsSkipABlock) {
  UdpVistaPacketParser parser(params("dual"), nullptr);
  Packet p;
  for (int i = 0; i < 12; ++i) p.rotatedAzimuth(i, 1000 + (i / 2) * 64);
  p.b[1210] = 0x39;
  ASSERT_TRUE(parser.updateAltScan(p.data()));
  parser.decodePacket(p.data());
  EXPECT_EQ(parser.pointAzimuths()[32 * 0 + 16], 1000 + 32);
  EXPECT_EQ(parser.pointAzimuths()[32 * 11 + 16], 1000 + 5 * 64 + 32);  // step taken from block 9
}

// A frame ends before the first firing whose azimuth is below the previous one; the rest of that packet
// starts the next frame. Vista rows run from the highest beam down, columns from the last firing back.
TEST(UdpVistaParser, FrameEndsAtAzimuthWrapAndIsOrganised) {
  UdpVistaPacketParser parser(params("frame"), nullptr);
  Packet a = firings(35620, 20);  // firings at 35620 .. 35840
  a.distance(11, 31, 2000);       // the frame's last firing, highest beam (slot 31: 15 degrees)
  Packet b;
  for (int i = 0; i < 7; ++i) b.rotatedAzimuth(i, 35860 + 20 * i);
  for (int i = 7; i < 12; ++i) b.rotatedAzimuth(i, (i - 7) * 20);
  b.allDistances(1000);
  EXPECT_EQ(parser.convert(a.shared()), nullptr);
  auto cloud = parser.convert(b.shared());
  ASSERT_TRUE(cloud);
  EXPECT_EQ(cloud->part<Dim2>()[0], 32u);
  EXPECT_EQ(cloud->part<Dim2>()[1], 12u + 7u);
  EXPECT_EQ(cloud->part<flux::Sequence>().sequence, 0u);
  EXPECT_EQ(cloud->part<flux::SensorID>().sensorId, "frame");
  const auto& polar = cloud->column<flux::PolarF>();
  const std::size_t cols = 19;
  EXPECT_FLOAT_EQ(polar[0].elevation, 15.f);
  EXPECT_FLOAT_EQ(polar[31 * cols].elevation, -54.7f);
  // Column 0 is the last firing (b's firing 6); a's last firing, slot 31, sits at column 7 of row 0.
  EXPECT_NEAR(polar[7].range, 8.0, 1e-5);
  EXPECT_NEAR(polar[6].range, 4.0, 1e-5);
  EXPECT_EQ(parser.pointBuffer().size(), 5u * 32u) << "firings 7 to 11 begin the next frame";

  // The next wrap completes a frame of those five firings plus everything up to it.
  Packet c = firings(100, 20);
  EXPECT_EQ(parser.convert(c.shared()), nullptr);
  auto next = parser.convert(firings(35900, 20).shared());  // wraps at firing 5
  ASSERT_TRUE(next);
  EXPECT_EQ(next->part<flux::Sequence>().sequence, 1u);
  EXPECT_EQ(next->part<Dim2>()[1], 5u + 12u + 5u);
}

// A frame's time is the sensor's: taken in slower than it was sent (a loaded export, a paused replay) it keeps
// every firing; packets that span over a second of the sensor's time start it over.
TEST(UdpVistaParser, FrameTimeOutCountsThePacketsTimeNotTheReader) {
  auto at = [](Packet p, std::int32_t second, std::int32_t ns) {
    const unsigned char date[6] = {24, 3, 5, 10, 20, static_cast<unsigned char>(second)};
    std::memcpy(&p.b[1200], date, 6);
    std::memcpy(&p.b[1206], &ns, 4);
    return p;
  };
  Packet wrap;  // firings 35860 .. 35980, then 0 .. 80: ends the frame at firing 7
  for (int i = 0; i < 7; ++i) wrap.rotatedAzimuth(i, 35860 + 20 * i);
  for (int i = 7; i < 12; ++i) wrap.rotatedAzimuth(i, (i - 7) * 20);
  wrap.allDistances(1000);
  {
    UdpVistaPacketParser parser(params("slow reader"), nullptr);
    EXPECT_EQ(parser.convert(at(firings(35620, 20), 0, 0).shared()), nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the reader, not the sensor, is late
    auto cloud = parser.convert(at(wrap, 0, 1000000).shared());
    ASSERT_TRUE(cloud);
    EXPECT_EQ(cloud->part<Dim2>()[1], 12u + 7u);
  }
  {
    LogCapture cap;
    UdpVistaPacketParser parser(params("stalled sensor"), nullptr);
    EXPECT_EQ(parser.convert(at(firings(35620, 20), 0, 0).shared()), nullptr);
    auto cloud = parser.convert(at(wrap, 1, 1000000).shared());  // 1.001 s later by the sensor's clock
    ASSERT_TRUE(cloud);
    EXPECT_EQ(cloud->part<Dim2>()[1], 7u) << "the stalled frame's first packet is given up";
    EXPECT_TRUE(cap.contains("It takes too long to collect the complete pointcloud"));
  }
}

TEST(UdpVistaParser, PacketTimeIsLocalCalendarTimePlusNanoseconds) {
  Packet p;
  const unsigned char date[6] = {24, 1, 1, 0, 0, 0};
  std::memcpy(&p.b[1200], date, 6);
  const std::int32_t ns = 500;
  std::memcpy(&p.b[1206], &ns, 4);
  std::tm t{};
  t.tm_year = 124;
  t.tm_mday = 1;
  EXPECT_EQ(UdpVistaPacketParser::nanosecondsFromNTP(p.data()), std::int64_t(std::mktime(&t)) * 1000000000LL + 500);
}

TEST(UdpVistaParser, StreamClockFollowsEveryDateChange) {
  // Each step changes one date field, forwards or back; each time the clock must give what the full
  // conversion gives.
  const unsigned char dates[][6] = {
      {24, 3, 5, 10, 20, 0},  {24, 3, 5, 10, 20, 0}, {24, 3, 5, 10, 20, 1}, {24, 3, 5, 10, 21, 1},
      {24, 3, 5, 11, 21, 1},  {24, 3, 6, 11, 21, 1}, {24, 4, 6, 11, 21, 1}, {25, 4, 6, 11, 21, 1},
      {24, 3, 5, 10, 20, 59}, {24, 3, 5, 10, 20, 0}, {24, 12, 31, 23, 59, 59}, {25, 1, 1, 0, 0, 0},
  };
  PacketClock clock;
  std::int32_t ns = 0;
  for (const auto& d : dates) {
    Packet p;
    std::memcpy(&p.b[1200], d, 6);
    ns += 250000;
    std::memcpy(&p.b[1206], &ns, 4);
    EXPECT_EQ(clock.nanoseconds(p.data()), UdpVistaPacketParser::nanosecondsFromNTP(p.data()))
        << int(d[0]) << "-" << int(d[1]) << "-" << int(d[2]) << " " << int(d[3]) << ":" << int(d[4]) << ":" << int(d[5]);
  }
}

TEST(UdpVistaParser, ShortPacketIsRefusedByTheConverter) {
  LogCapture cap;
  UdpVistaPacketParser parser(params("short"), nullptr);
  EXPECT_EQ(parser.convert(std::make_shared<const std::vector<char>>(100, 0)), nullptr);
  EXPECT_TRUE(cap.contains(LogLevel::Warn, "convert: "));
}

// A stream whose azimuth never wraps (a stuck encoder, a forged stream) never completes a revolution: the
// parser drops what it gathered at kMaxRevolutionPoints with a counted error line and goes on, and the
// next revolution that does wrap is handed out.
TEST(UdpVistaParser, ARevolutionThatNeverWrapsIsDroppedAtTheCap) {
  LogCapture cap;
  UdpVistaPacketParser parser(params("stuck"), nullptr);
  const auto stuck = firings(1000, 0).shared();  // every firing at one azimuth
  const std::size_t perDrop = UdpVistaPacketParser::kMaxRevolutionPoints / 384 + 1;
  std::size_t largest = 0;
  for (std::size_t i = 0; i < 2 * perDrop; ++i) {
    ASSERT_EQ(parser.convert(stuck), nullptr);
    largest = std::max(largest, parser.pointBuffer().size());
  }
  EXPECT_LT(largest, UdpVistaPacketParser::kMaxRevolutionPoints + 384);
  EXPECT_LT(parser.pointBuffer()->capacity(), 2 * UdpVistaPacketParser::kMaxRevolutionPoints);
  EXPECT_EQ(parser.droppedRevolutions(), 2u);
  EXPECT_TRUE(cap.contains(LogLevel::Error, "points without the azimuth wrapping (1 revolution dropped)"));
  EXPECT_TRUE(cap.contains(LogLevel::Error, "points without the azimuth wrapping (2 revolutions dropped)"));

  // It goes on: a rising stream that wraps gives a revolution again.
  EXPECT_EQ(parser.convert(firings(2000, 20).shared()), nullptr);
  auto cloud = parser.convert(firings(35900, 20).shared());
  ASSERT_TRUE(cloud);
  EXPECT_EQ(cloud->part<flux::Sequence>().sequence, 0u);
  EXPECT_EQ(parser.droppedRevolutions(), 2u);
}

// Date and nanosecond fields of any value (far future, out of the calendar, negative nanoseconds) give
// packet times whose differences stay within a signed 64-bit count: the sanitizer pass checks the arithmetic.
TEST(UdpVistaParser, AnyDateGivesABoundedPacketTime) {
  struct Case {
    unsigned char date[6];
    std::int32_t ns;
  };
  const Case cases[] = {
      {{255, 255, 255, 255, 255, 255}, INT32_MAX}, {{255, 12, 31, 23, 59, 59}, 999999999},
      {{0, 0, 0, 0, 0, 0}, INT32_MIN},             {{24, 3, 5, 10, 20, 0}, -1},
      {{255, 1, 0, 0, 0, 0}, 0},                   {{0, 255, 255, 255, 255, 255}, INT32_MAX},
  };
  UdpVistaPacketParser parser(params("dates"), nullptr);
  PacketClock clock;
  const std::int64_t bound = UdpVistaPacketParser::kMaxDateSeconds * 1000000000LL + INT32_MAX;
  for (const auto& c : cases) {
    Packet p = firings(1000, 20);
    std::memcpy(&p.b[1200], c.date, 6);
    std::memcpy(&p.b[1206], &c.ns, 4);
    const std::int64_t t = UdpVistaPacketParser::nanosecondsFromNTP(p.data());
    EXPECT_LE(t, bound);
    EXPECT_GE(t, -bound);
    EXPECT_EQ(clock.nanoseconds(p.data()), t);
    parser.convert(p.shared());  // the frame time-out compares it with the frame's first packet
  }
}

// Random packets, and good packets with random bytes changed, through the whole decoding: nothing may crash,
// overflow or read outside the packet (the sanitizer pass runs this), and a good stream decodes after them.
TEST(UdpVistaParser, RandomPacketsAreDecodedWithoutHarm) {
  std::mt19937 rng(20261215);
  std::uniform_int_distribution<int> byte(0, 255), offset(0, 1211), count(1, 40);
  for (const char model : {'G', 'Z', ']'}) {
    SCOPED_TRACE(model);
    UdpVistaPacketParser parser(params("random"), nullptr);
    int azimuth = 0;
    for (int i = 0; i < 3000; ++i) {
      Packet p = firings(azimuth, 20);
      azimuth = (azimuth + 240) % 36000;
      p.b[1211] = static_cast<unsigned char>(model);
      if (i % 3 == 0) {
        for (auto& b : p.b) b = static_cast<unsigned char>(byte(rng));
        p.b[1211] = static_cast<unsigned char>(model);
      } else {
        for (int k = count(rng); k > 0; --k) p.b[offset(rng)] = static_cast<unsigned char>(byte(rng));
      }
      auto cloud = parser.convert(p.shared());
      if (cloud) {
        ASSERT_EQ(cloud->part<Dim2>()[0], 32u);
        ASSERT_EQ(cloud->size(), cloud->part<Dim2>()[0] * cloud->part<Dim2>()[1]);
      }
    }
    std::unique_ptr<flux::CloudXYZFjordI> cloud;
    for (int a = 0; !cloud && a < 2 * 36000; a += 240) {
      Packet p = firings(a % 36000, 20);
      p.b[1211] = static_cast<unsigned char>(model);
      cloud = parser.convert(p.shared());
    }
    EXPECT_TRUE(cloud) << "a good stream decodes after the random one";
  }
}
