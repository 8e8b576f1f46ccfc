/*
 * Builds synthetic packets, sends them through the packet parsers, the parser module and the
 * sensor pipelines, and compares the resulting clouds with values worked out independently.
 * makePacket and expectPoint share the rangeOf formula, so an expected point can be recomputed
 * from its laser, firing and return alone. The pipeline tests also pass calibration and converters
 * over the shared message board, and therefore use sensor ids of their own to keep out of each
 * other's way.
 */
#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "platform/client/data_packet_parser.h"
#include "platform/client/packet_format.h"
#include "platform/client/packet_parser_module.h"
#include "platform/client/sensor_pipeline.h"
#include "platform/client/tcp_sensor_models.h"
#include "platform/message_board/message_board.h"

using namespace solvane;
using namespace solvane::client;
using packet::PacketSpec;
using Dim2 = flux::Dim<2, false>;

namespace {

constexpr double kPi = 3.14159265358979323846;

// A revolution of synthetic data: range of laser l, firing f, return k.
float rangeOf(unsigned f, unsigned l, unsigned k) { return 2.0f + 0.01f * f + 0.1f * l + 1.5f * k; }

// The return byte has no meaning by itself: returnsPerLaser reads it together with the type to
// tell how many returns each laser carries.
struct Shape {
  std::uint8_t type;
  std::uint8_t returnByte;
  std::uint8_t lasers;
};

// Values are appended firing by firing, then by laser, then by return. Firing f sits at f * 100
// encoder ticks, and numbering starts at firstFiring, so consecutive packets of one revolution
// carry on the same formula.
SensorClient::ResultType makePacket(const Shape& s, unsigned firstFiring, unsigned firings, std::uint16_t frame,
                                    bool end, std::uint64_t ts = 1000000, std::uint8_t model = 10) {
  const unsigned returns = packet::returnsPerLaser(s.type, s.returnByte);
  PacketSpec desc;
  desc.type = s.type;
  desc.model = model;
  desc.lasers = s.lasers;
  desc.timestampUs = ts;
  desc.frame = frame;
  desc.returnByte = s.returnByte;
  desc.endOfFrame = end;
  std::vector<std::uint16_t> az;
  std::vector<float> ranges;
  std::vector<std::uint8_t> inten;
  for (unsigned f = firstFiring; f < firstFiring + firings; ++f) {
    az.push_back(static_cast<std::uint16_t>(f * 100));
    for (unsigned l = 0; l < s.lasers; ++l)
      for (unsigned k = 0; k < returns; ++k) {
        // In single-return packets the return carried is the return byte.
        const unsigned which = returns == 1 ? (s.type == packet::kType00 ? 0 : s.returnByte) : k;
        // Laser 1 is written with range 0 throughout, so every packet with two or more lasers also
        // exercises the case of a missing return.
        ranges.push_back(l == 1 ? 0.0f : rangeOf(f, l, which));
        // The intensity names its source: laser 5, return 2 gives 5 * 5 + 2 = 27. With 32 lasers
        // the largest value is 157, which still fits the byte; with 255 lasers it wraps, so
        // intensities can't be compared there.
        inten.push_back(static_cast<std::uint8_t>(5 * l + which));
      }
  }
  return std::make_shared<const std::vector<char>>(packet::writePacket(desc, az, ranges, inten));
}

// Recomputes one point from the formulas and compares the Cartesian, polar and intensity columns
// with it. The model must be the one the packet was made with, as it selects the vertical angles.
void expectPoint(const DataPacketParser::Cloud& cloud, unsigned lasers, unsigned firings, unsigned l, unsigned f,
                 unsigned which, std::uint8_t model = 10) {
  const auto angles = defaultVerticalAngles(model, static_cast<std::uint8_t>(lasers));
  // The cloud is stored laser by laser: with 30 firings, laser 5 at firing 13 is point 5 * 30 + 13
  // = 163.
  const std::size_t i = std::size_t(l) * firings + f;
  const auto& c = cloud.column<flux::CartF>()[i];
  const auto& p = cloud.column<flux::PolarF>()[i];
  // A missing return keeps its place in the grid as NaN, so the indices of the other points don't
  // shift.
  if (l == 1) {
    EXPECT_TRUE(std::isnan(c.x) && std::isnan(p.range)) << "laser 1 has no return";
    return;
  }
  const double r = rangeOf(f, l, which);
  const double az = 2 * kPi * (f * 100) / kDefaultEncoderTicks;
  const double el = angles[l] * kPi / 180;
  EXPECT_NEAR(r * std::cos(el) * std::cos(az), c.x, 1e-4) << l << "," << f;
  EXPECT_NEAR(r * std::cos(el) * std::sin(az), c.y, 1e-4);
  EXPECT_NEAR(r * std::sin(el), c.z, 1e-4);
  EXPECT_NEAR(r, p.range, 1e-4);
  EXPECT_NEAR(az, p.azimuth, 1e-5);
  EXPECT_NEAR(el, p.elevation, 1e-5);
  EXPECT_EQ(float(5 * l + which), cloud.column<flux::IntensityF>()[i].intensity);
}

// Any type other than 00 and 04 gets the type 06 parser, so a new type needs its own branch here.
std::unique_ptr<DataPacketParser> parserFor(std::uint8_t type) {
  if (type == packet::kType00) return std::make_unique<DataPacketParser00>();
  if (type == packet::kType04) return std::make_unique<DataPacketParser04>();
  return std::make_unique<DataPacketParser06>();
}

}  // namespace

TEST(DataPacketParser, DecodesEveryTypeAndReturnSelectionIntoAnOrganisedRevolution) {
  // The selection is what the parser is told to pick; expectedReturn is the return whose range and
  // intensity must come out.
  struct Case {
    Shape shape;
    std::uint8_t selection;
    unsigned expectedReturn;
  } cases[] = {
      {{packet::kType00, 3, 32}, 0, 0}, {{packet::kType00, 3, 32}, 1, 1}, {{packet::kType00, 3, 32}, 2, 2},
      {{packet::kType00, 1, 32}, 2, 0},  // a single-return block gives its one return whatever the selection
      {{packet::kType04, 0, 32}, 0, 0}, {{packet::kType04, 2, 32}, 0, 2},  // type 04 carries its own return
      {{packet::kType06, 1, 32}, 2, 1}, {{packet::kType06, 3, 32}, 2, 2}, {{packet::kType06, 3, 32}, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << int(c.shape.type) << " byte22 " << int(c.shape.returnByte)
                                    << " selection " << int(c.selection));
    auto parser = parserFor(c.shape.type);
    parser->setSensorId("front");
    parser->setReturnSelection(c.selection);
    DataPacketParser::Cloud cloud;
    // The revolution is split into 12 + 12 + 6 = 30 firings. Only the third packet carries the end
    // flag, so the first two calls must give no cloud.
    EXPECT_FALSE(parser->parse(makePacket(c.shape, 0, 12, 7, false, 5000), cloud));
    EXPECT_FALSE(parser->parse(makePacket(c.shape, 12, 12, 7, false, 6000), cloud));
    ASSERT_TRUE(parser->parse(makePacket(c.shape, 24, 6, 7, true, 7000), cloud));
    const auto& dim = cloud.part<Dim2>();
    ASSERT_EQ(32u, dim[0]);
    ASSERT_EQ(30u, dim[1]);
    ASSERT_EQ(32u * 30u, cloud.size());
    EXPECT_EQ("front", cloud.part<flux::SensorID>().sensorId);
    EXPECT_EQ(7u, cloud.part<flux::Sequence>().sequence);
    // The time is that of the first packet, 5000 µs turned into 5,000,000 ns, and not the 7000 µs
    // of the packet that completed the revolution.
    EXPECT_EQ(5000u * 1000u, cloud.part<flux::TimeStamp>().timestamp);
    // Firings 0, 13 and 29 come from the first, second and third packet, so a packet placed at the
    // wrong offset would show. Laser 1 covers the missing return.
    for (unsigned l : {0u, 1u, 5u, 31u})
      for (unsigned f : {0u, 13u, 29u}) expectPoint(cloud, 32, 30, l, f, c.expectedReturn);
  }
}

TEST(DataPacketParser, RevolutionEndsAtTheFlagOrWhenTheCounterMovesOn) {
  const Shape s{packet::kType04, 0, 16};
  DataPacketParser04 parser;
  DataPacketParser::Cloud cloud;
  // A revolution whose last packet was lost is handed out when the next revolution starts.
  EXPECT_FALSE(parser.parse(makePacket(s, 0, 10, 65535, false), cloud));
  // Frame 0 differs from 65535, so the ten firings gathered so far come out, while the four
  // firings of this packet begin the next revolution.
  ASSERT_TRUE(parser.parse(makePacket(s, 0, 4, 0, false), cloud));
  EXPECT_EQ(10u, cloud.part<Dim2>()[1]);
  EXPECT_EQ(65535u, cloud.part<flux::Sequence>().sequence);
  // A packet that both starts a revolution and ends it: the earlier one comes first, this one next.
  ASSERT_TRUE(parser.parse(makePacket(s, 0, 3, 1, true), cloud));
  EXPECT_EQ(4u, cloud.part<Dim2>()[1]);
  // The 16-bit counter went from 65535 to 0, which counts as one full wrap: 65536 + 0.
  EXPECT_EQ(65536u, cloud.part<flux::Sequence>().sequence) << "counter wraps extend the sequence";
  // A call hands out one cloud at most. The three-firing revolution was already complete, but had
  // to wait for this call, and the five firings given here stay in the parser.
  ASSERT_TRUE(parser.parse(makePacket(s, 0, 5, 2, false), cloud));
  EXPECT_EQ(3u, cloud.part<Dim2>()[1]);
  EXPECT_EQ(65537u, cloud.part<flux::Sequence>().sequence);
}

TEST(DataPacketParser, MalformedPacketsAreRefusedNeverDecoded) {
  const Shape s{packet::kType00, 3, 8};
  const auto good = makePacket(s, 0, 4, 1, true);
  // Each damaged packet is edited on a fresh copy, so the cases don't affect each other and the
  // good packet stays usable.
  auto mutate = [&](auto f) {
    auto v = std::make_shared<std::vector<char>>(*good);
    f(*v);
    return SensorClient::ResultType(v);
  };
  // Writes the size field at bytes 4 to 7, highest byte first: 20 becomes 0, 0, 0, 20. The cases
  // that shorten a packet use it to keep the field in step with the real length, so that they are
  // refused for the missing body and not for a size mismatch.
  auto setSize = [](std::vector<char>& v, std::uint32_t n) {
    for (int i = 0; i < 4; ++i) v[4 + i] = static_cast<char>(n >> (24 - 8 * i));
  };
  struct Case {
    const char* what;
    SensorClient::ResultType packet;
  } cases[] = {
      {"null", nullptr},
      {"empty", std::make_shared<const std::vector<char>>()},
      {"header only", mutate([&](std::vector<char>& v) { v.resize(20); setSize(v, 20); })},
      {"short body", mutate([&](std::vector<char>& v) { v.resize(v.size() - 1); setSize(v, std::uint32_t(v.size())); })},
      {"size field disagrees", mutate([&](std::vector<char>& v) { setSize(v, std::uint32_t(v.size() + 1)); })},
      {"wrong signature", mutate([](std::vector<char>& v) { v[0] = 0x76; })},
      {"wrong type", mutate([](std::vector<char>& v) { v[8] = 0x04; })},
      {"unknown type", mutate([](std::vector<char>& v) { v[8] = 0x09; })},
      {"no lasers", mutate([](std::vector<char>& v) { v[10] = 0; })},
      {"firing count disagrees", mutate([](std::vector<char>& v) { v[11] = 5; })},
      {"bad return byte", mutate([](std::vector<char>& v) { v[22] = 4; })},
  };
  // A new parser for each case, so that no refusal can depend on the packet before it.
  for (const auto& c : cases) {
    DataPacketParser00 parser;
    DataPacketParser::Cloud cloud;
    // The same fault is reported in two ways: validate answers false, whereas parse throws.
    EXPECT_FALSE(parser.validate(c.packet)) << c.what;
    EXPECT_THROW(parser.parse(c.packet, cloud), InvalidPacketError) << c.what;
  }

  // An azimuth beyond the encoder's range passes the shape check but is refused by parse, and the
  // revolution gathered so far survives it.
  DataPacketParser00 parser;
  DataPacketParser::Cloud cloud;
  EXPECT_FALSE(parser.parse(makePacket(s, 0, 4, 1, false), cloud));
  // Bytes 24 and 25 hold the first azimuth, which becomes 65535 here. The length and header fields
  // still agree, so validate has nothing to object to.
  auto badAzimuth = mutate([](std::vector<char>& v) { v[24] = char(0xFF), v[25] = char(0xFF); });
  EXPECT_TRUE(parser.validate(badAzimuth));
  EXPECT_THROW(parser.parse(badAzimuth, cloud), InvalidPacketError);
  // Firings 4 to 7 of the same frame join the four held since before the refused packet, which
  // makes 8 columns. A parser that dropped its state on the error would give 4.
  ASSERT_TRUE(parser.parse(makePacket(s, 4, 4, 1, true), cloud));
  EXPECT_EQ(8u, cloud.part<Dim2>()[1]);
}

TEST(DataPacketParser, RandomlyDamagedPacketsAreRefusedOrDecoded) {
  // The fixed seed makes the run repeatable, so a failing round can be reproduced.
  std::mt19937 rng(12345);
  const Shape shapes[] = {{packet::kType00, 3, 8}, {packet::kType04, 1, 8}, {packet::kType06, 3, 8}};
  for (const auto& s : shapes) {
    const auto good = makePacket(s, 0, 5, 3, true);
    // One parser serves all rounds of a shape, so whatever a damaged packet leaves behind is
    // carried into the next round.
    auto parser = parserFor(s.type);
    for (int round = 0; round < 2000; ++round) {
      auto v = std::make_shared<std::vector<char>>(*good);
      const int edits = 1 + int(rng() % 4);
      for (int e = 0; e < edits; ++e) {
        switch (rng() % 3) {
          case 0: (*v)[rng() % v->size()] = static_cast<char>(rng()); break;
          // The new length runs from 0 up to the present size, so the packet may become empty or
          // stay as it is.
          case 1: v->resize(rng() % (v->size() + 1)); break;
          default: v->resize(v->size() + rng() % 8, static_cast<char>(rng())); break;
        }
        // Another edit on an empty packet could compute rng() % 0, which is undefined.
        if (v->empty()) break;
      }
      DataPacketParser::Cloud cloud;
      // Only InvalidPacketError counts as a refusal; another exception type escapes and fails the
      // test.
      try {
        if (parser->parse(SensorClient::ResultType(v), cloud)) {
          // Whatever is decoded must still fill its grid: lasers times firings equals the number
          // of points.
          EXPECT_EQ(cloud.part<Dim2>()[0] * cloud.part<Dim2>()[1], cloud.size());
        }
      } catch (const InvalidPacketError&) {
      }
    }
  }
}

TEST(DataPacketParser, CalibrationReplacesTheFactoryAnglesAndEncoder) {
  const Shape s{packet::kType04, 0, 4};
  DataPacketParser04 parser;
  DataPacketParser::Cloud cloud;
  parser.setVerticalAngles({1, 2, 3});  // wrong count: ignored
  ASSERT_TRUE(parser.parse(makePacket(s, 0, 2, 0, true, 1, 99), cloud));
  // Unknown model: an even spread from +15 to -15 degrees.
  EXPECT_NEAR(15.0 * kPi / 180, cloud.column<flux::PolarF>()[0].elevation, 1e-6);
  // Point 3 * 2 is laser 3 at firing 0, as each laser has two firings here.
  EXPECT_NEAR(-15.0 * kPi / 180, cloud.column<flux::PolarF>()[3 * 2].elevation, 1e-6);

  // Four angles for four lasers match the packet, so this time they replace the default spread.
  parser.setVerticalAngles({-1, -2, -3, -4});
  parser.setEncoderTicks(2000);
  parser.setEncoderParameters({0.01, 0.5});
  ASSERT_TRUE(parser.parse(makePacket(s, 0, 2, 1, true, 1, 99), cloud));
  EXPECT_NEAR(-4.0 * kPi / 180, cloud.column<flux::PolarF>()[3 * 2].elevation, 1e-6);
  // Point 1 is laser 0 at firing 1, thus 100 ticks. With 2000 ticks to a turn that is 18 degrees,
  // where the default encoder would give another angle.
  const double nominal = 2 * kPi * 100 / 2000;
  // The two encoder parameters act as amplitude and phase of a sine correction, added to the
  // nominal azimuth in radians.
  EXPECT_NEAR(nominal + 0.01 * std::sin(nominal + 0.5), cloud.column<flux::PolarF>()[1].azimuth, 1e-6);
}

TEST(PacketParserModule, FirstAcceptingParserDecodesOnlyWhileSomeoneListens) {
  client::PacketParserModule module;
  const Shape s{packet::kType06, 3, 4};
  module.slot(makePacket(s, 0, 2, 0, true));  // nobody listens: ignored
  std::vector<std::shared_ptr<DataPacketParser::Cloud>> out;
  module.outputSignal.connect([&](std::shared_ptr<DataPacketParser::Cloud> c) { out.push_back(c); });
  // The selection is set on every parser, because which one will accept the packet is decided only
  // when it arrives.
  module.parsers().forEach([](DataPacketParser& p) { p.setReturnSelection(2); });
  module.slot(makePacket(s, 0, 2, 1, true));
  ASSERT_EQ(1u, out.size());
  // Return 2 of laser 0 at firing 0 lies at 2.0 + 1.5 * 2 = 5.0, whereas return 0 would give 2.0.
  EXPECT_NEAR(rangeOf(0, 0, 2), out[0]->column<flux::PolarF>()[0].range, 1e-4);
  // 64 bytes of value 1 match no parser, and with a listener connected the module throws instead
  // of ignoring them.
  auto junk = std::make_shared<const std::vector<char>>(64, char(1));
  EXPECT_THROW(module.slot(junk), InvalidPacketError);
}

TEST(SensorPipeline, TcpPacketsGiveXyziCloudsAndCalibrationComesFromTheBoard) {
  using messaging::MessageBoard;
  modules::SensorPipeline pipeline("pipe-a", false);
  std::vector<flux::CloudXYZI> clouds;
  pipeline.connectXYZI([&](flux::CloudXYZI c) { clouds.push_back(std::move(c)); });
  // Published under the pipeline's own id, with one angle per laser of the packet below; a list of
  // another length would be ignored by the parser.
  MessageBoard::instance().publish(MessageBoard::keyExpr("LidarAngles", "pipe-a"), std::vector<float>{0, 0, 0, 0});
  const Shape s{packet::kType04, 0, 4};
  pipeline.slot(makePacket(s, 0, 3, 0, true, 1, 99));
  ASSERT_EQ(1u, clouds.size());
  EXPECT_EQ(12u, clouds[0].size());
  // Model 99 has no angles of its own, and the default spread would put laser 0 at +15 degrees. A
  // z of 0 therefore shows that the published angles were used.
  EXPECT_FLOAT_EQ(0.0f, clouds[0].column<flux::CartF>()[0].z);
  EXPECT_EQ("pipe-a", clouds[0].part<flux::SensorID>().sensorId);

  pipeline.blockConnections(true);
  pipeline.slot(makePacket(s, 0, 3, 1, true, 1, 99));
  // Still the one cloud from before: blocked connections receive nothing even though the packet is
  // a complete revolution.
  EXPECT_EQ(1u, clouds.size());
}

TEST(SensorPipeline, DriverPacketsGoToTheConverterTheDriverOffers) {
  using messaging::MessageBoard;
  modules::SensorPipeline pipeline("pipe-b", true);
  std::vector<flux::CloudXYZFjordI> clouds;
  pipeline.connectXYZFjordI([&](flux::CloudXYZFjordI c) { clouds.push_back(std::move(c)); });
  auto udp = std::make_shared<const std::vector<char>>(1212, char(0));
  pipeline.slot(udp);  // no converter yet: dropped
  EXPECT_TRUE(clouds.empty());

  int calls = 0;
  board::PointcloudConverterFunction converter = [&](std::shared_ptr<const std::vector<char>> p) {
    ++calls;
    // An empty pointer is the converter's way of saying that a packet gives no cloud.
    if (p->size() != 1212) return std::unique_ptr<flux::CloudXYZFjordI>();
    flux::CloudXYZFjordI::StorageType st;
    // Each column gets exactly one entry, to match the 1 by 1 grid in the header below.
    st.column<flux::CartF>().slice->push_back({1, 2, 3});
    st.column<flux::PolarF>().slice->push_back({1, 0, 0});
    st.column<flux::IntensityF>().slice->push_back({5});
    return std::make_unique<flux::CloudXYZFjordI>(
        std::move(st), flux::OrganizedHeader(flux::Dim<2, false>(1, 1), flux::SensorID("pipe-b"), 0u, 0u));
  };
  MessageBoard::instance().notify(MessageBoard::keyExpr("PointcloudConverter", "pipe-b"), converter);
  ASSERT_TRUE(pipeline.hasConverter());
  pipeline.slot(udp);
  ASSERT_EQ(1u, clouds.size());
  EXPECT_FLOAT_EQ(3.0f, clouds[0].column<flux::CartF>()[0].z);
  // One call in all: the packet sent before the converter was offered was not kept for later.
  EXPECT_EQ(1, calls);
}

TEST(SensorPipeline, EachPipelineOfASensorGetsTheAnglesPublishedUnderItsOwnId) {
  using messaging::MessageBoard;
  // The client thread's layout: a single-return pipeline under S and return pipelines made under S,
  // then renamed S_max, S_first, S_last.
  modules::SensorPipeline single("lidar-s", false);
  std::vector<std::unique_ptr<modules::SensorPipelineFjord>> returns;
  for (const char* suffix : {"_max", "_first", "_last"}) {
    // Made under the plain id and renamed afterwards, so the checks below also show that a rename
    // moves the listener to the new key.
    returns.push_back(std::make_unique<modules::SensorPipelineFjord>("lidar-s"));
    returns.back()->setSensorId(std::string("lidar-s") + suffix);
  }
  auto& board = MessageBoard::instance();
  board.notify(MessageBoard::keyExpr("LidarAngles", "lidar-s"), std::vector<float>{1, 1, 1, 1});
  board.notify(MessageBoard::keyExpr("LidarAngles", "lidar-s_first"), std::vector<float>{-2, -2, -2, -2});

  // Sends one complete revolution and reads the elevation of laser 0 at firing 0 in degrees. The
  // listener writes to a local variable, so it is disconnected before the lambda returns. Model 99
  // makes missing calibration visible as +15.
  auto elevationOf = [](auto& pipeline) {
    float e = 0;
    auto c = pipeline.connectXYZFjordI([&](flux::CloudXYZFjordI cl) { e = cl.template column<flux::PolarF>()[0].elevation; });
    pipeline.slot(makePacket({packet::kType06, 3, 4}, 0, 2, 0, true, 1, 99));
    c.disconnect();
    return e * 180 / kPi;
  };
  EXPECT_NEAR(1.0, elevationOf(single.getFjordPipeline()), 1e-4);
  // Index 1 is the _first pipeline. An answer of 1 instead of -2 would mean that it still listened
  // under the old id.
  EXPECT_NEAR(-2.0, elevationOf(*returns[1]), 1e-4);
  EXPECT_NEAR(15.0, elevationOf(*returns[0]), 1e-4) << "nothing published for _max: factory angles";

  // A destroyed pipeline withdraws its listener; the others keep theirs.
  returns.clear();
  EXPECT_EQ(0u, board.listenerCount(MessageBoard::keyExpr("LidarAngles", "lidar-s_last")));
  EXPECT_EQ(1u, board.listenerCount(MessageBoard::keyExpr("LidarAngles", "lidar-s")));
}

TEST(SensorPipeline, PipelinesOfOneIdAllReceiveTheAnglesAndAGoneOneIsNeverCalled) {
  using messaging::MessageBoard;
  auto& board = MessageBoard::instance();
  const std::string key = MessageBoard::keyExpr("LidarAngles", "lidar-both");
  auto elevationOf = [](modules::SensorPipelineFjord& pipeline) {
    float e = 0;
    // The connection lasts for this one packet, as its callback refers to the local e.
    auto c = pipeline.connectXYZFjordI([&](flux::CloudXYZFjordI cl) { e = cl.template column<flux::PolarF>()[0].elevation; });
    pipeline.slot(makePacket({packet::kType06, 3, 4}, 0, 2, 0, true, 1, 99));
    c.disconnect();
    return e * 180 / kPi;
  };
  modules::SensorPipelineFjord viewer("lidar-both");
  {
    // A second pipeline of the same sensor (an export) comes and goes; the first keeps receiving.
    auto other = std::make_unique<modules::SensorPipelineFjord>("lidar-both");
    board.publish(key, std::vector<float>{3, 3, 3, 3});
    EXPECT_NEAR(3.0, elevationOf(viewer), 1e-4);
    EXPECT_NEAR(3.0, elevationOf(*other), 1e-4);
    // Both pipelines are registered under the same key; the second must not have taken the place
    // of the first.
    EXPECT_EQ(2u, board.listenerCount(key));
  }
  EXPECT_EQ(1u, board.listenerCount(key));
  // Published after the second pipeline is gone: the board must skip it and still reach the
  // viewer.
  board.publish(key, std::vector<float>{4, 4, 4, 4});
  EXPECT_NEAR(4.0, elevationOf(viewer), 1e-4);
}

TEST(DataPacketParser, ARevolutionThatNeverEndsIsHandedOutAtTheCap) {
  const Shape s{packet::kType04, 0, 255};
  DataPacketParser04 parser;
  DataPacketParser::Cloud cloud;
  // The same packet is sent again and again. Its frame number never changes and its end flag is
  // unset, so neither of the usual ends of a revolution can occur.
  const auto p = makePacket(s, 0, 100, 9, false);
  const std::size_t perPacket = 255u * 100u;
  // The count bounds the loop below, so a parser without a working cap fails the test instead of
  // looping forever.
  std::size_t packets = 0;
  while (!parser.parse(p, cloud)) ASSERT_LT(++packets, 100u);
  // The integer division rounds the cap down to whole packets of 25,500 points, since a packet is
  // not split. A cap of 60,000, for instance, would give 2 packets and 51,000 points.
  EXPECT_EQ(DataPacketParser::kMaxRevolutionPoints / perPacket * perPacket, cloud.size());
}
