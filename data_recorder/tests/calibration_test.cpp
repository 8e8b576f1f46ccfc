// The player's read-back of recorded device information and its calibration publishing.
#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>

#include "data_recorder/raw_data_player.h"
#include "platform/client/device_info_legacy.h"
#include "platform/client/encoder_parameters.h"
#include "platform/logging_manager/log_capture.h"
#include "platform/message_board/message_board.h"
#include "test_util.h"

using namespace solvane::data_recorder;
using namespace vrec_test;
using solvane::messaging::MessageBoard;
using LidarInfo = solvane::io::RawDataHeader_LidarInfo;

namespace {

// Builds a part by hand with one header and one packet, so that a test controls exactly what the
// header holds. A null info leaves the device information out of the header altogether.
void writePart(const std::string& path, const std::string& source, const LidarInfo* info) {
  solvane::io::RawDataHeader h;
  h.set_source(source);
  h.set_timestamp(1);
  if (info) *h.mutable_lidarinfo() = *info;
  const std::string body = h.SerializeAsString();
  solvane::io::RawDataPacket p;
  p.set_timestamp(2);
  p.set_length(1);
  p.set_data("x");
  const std::string rec = p.SerializeAsString();
  std::string varint;
  // Writes the header length as a varint, low seven bits first, with the high bit set while more
  // bytes follow: 300 becomes 0xAC 0x02.
  for (std::size_t v = body.size(); ; v >>= 7) {
    if (v < 0x80) { varint += static_cast<char>(v); break; }
    varint += static_cast<char>((v & 0x7F) | 0x80);
  }
  // The record length is written as one plain byte, which is a valid varint only below 128. The
  // fixed one-character payload keeps the record far under that; a longer payload would need the
  // loop above.
  writeFile(path, bytesOf({0x89, 0x02}) + varint + body + static_cast<char>(rec.size()) + rec);
}

// The announced count is separate from the list of lasers, so a test can make them disagree,
// repeat an id or leave gaps.
LidarInfo withLasers(const std::string& model, std::uint32_t number, std::vector<std::pair<std::uint32_t, float>> lasers,
                     bool encoder = true) {
  LidarInfo info;
  info.set_model(model);
  auto* cal = info.mutable_calibration();
  auto* l = cal->mutable_lasers();
  l->set_number(number);
  for (auto [id, v] : lasers) {
    auto* x = l->add_laser();
    x->set_id(id);
    x->set_value(v);
  }
  if (encoder) {
    // 0.5 and 0.25 are exact in binary, so std::to_string gives precisely the 0.500000 and
    // 0.250000 that the tests compare as text.
    cal->mutable_encoder()->set_amplitude(0.5f);
    cal->mutable_encoder()->set_phase(0.25f);
  }
  return info;
}

// Records what the board hands to the subscribers of one sensor's keys, in order.
struct BoardLog {
  std::vector<std::string> events;
  std::vector<float> angles;
  // The callbacks capture this and are not unsubscribed here, so the keys of s must not be
  // published again once this object is gone. The calibration test therefore uses a new key for
  // each case.
  void watch(const std::string& s) {
    auto& board = MessageBoard::instance();
    for (const std::string suffix : {"", "_max", "_first", "_last"}) {
      board.subscribe<std::vector<float>>(MessageBoard::keyExpr("LidarAngles", s + suffix),
                                          [this, s, suffix](const std::vector<float>& a) {
                                            events.push_back("angles:" + s + suffix);
                                            // Only the latest angles are kept, whichever suffix
                                            // they came under; events holds the order.
                                            angles = a;
                                          });
      board.subscribe<solvane::EncoderParameters>(MessageBoard::keyExpr("LidarEncoderParams", s + suffix),
                                                  [this, s, suffix](const solvane::EncoderParameters& e) {
                                                    events.push_back("encoder:" + s + suffix + "=" +
                                                                     std::to_string(e.amplitude) + "," +
                                                                     std::to_string(e.phase));
                                                  });
    }
    board.subscribe<std::uint64_t>(MessageBoard::keyExpr("LidarEncoderTicks", s),
                                   [this, s](const std::uint64_t& t) { events.push_back("ticks:" + s + "=" + std::to_string(t)); });
  }
};

}  // namespace

// Each case writes a one-packet part, subscribes to its key, publishes the calibration directly
// and then starts a replay, which has to refuse exactly when the direct call fails.
TEST(PlayerCalibration, PublishesPerSensorInKeyOrderAndStopsAtTheFirstError) {
  // The message board is shared by the whole process, so the counter gives fresh keys when the
  // test is repeated in one run.
  static int run = 0;
  const std::string tag = "c" + std::to_string(run++) + "_";
  struct Case {
    const char* name;
    std::optional<LidarInfo> info;
    // Expected result of publishCalibration(); when false, replay() must also return false.
    bool ok;
    std::vector<float> angles;    // expected angles (empty: none published)
    bool encoder;                 // encoder parameters published
    const char* error;
    // Has to be set in every case where ok is false, because it is appended to a std::string,
    // which a null pointer does not allow.
    const char* reason = nullptr;  // what replayRefusal() tells the user
  };
  LidarInfo crestNoCal;
  crestNoCal.set_model("Crest-1");
  LidarInfo duoNoCal;
  duoNoCal.set_model("Fjord-Duo-PWR");
  LidarInfo pebbleNoCal;
  pebbleNoCal.set_model("Pebble-8");
  // The only case with encoder ticks: they are expected on the board although this model has no
  // calibration.
  pebbleNoCal.set_encoder_ticks(4096);
  LidarInfo noModel = withLasers("", 1, {{0, 1.f}});
  // An empty model string would still count as present; clearing it makes has_model() false. The
  // lasers and encoder stay in, so the case shows that they are not published without a model.
  noModel.clear_model();
  // Angles are placed by id: ids 2, 0, 1 with .3, .1, .2 come out as .1, .2, .3. With a repeated
  // id the later value wins, so id 0 becomes .1 and the unfilled third place stays 0. With three
  // lasers the ids run from 0 to 2, which puts 3 out of range. A missing encoder is found only
  // after the angles have gone out, so that case fails and still expects angles.
  const Case cases[] = {
      {"shuffled ids", withLasers("Fjord-16", 3, {{2, .3f}, {0, .1f}, {1, .2f}}), true, {.1f, .2f, .3f}, true, nullptr},
      {"repeated id", withLasers("Fjord-16", 3, {{0, .3f}, {0, .1f}, {1, .2f}}), true, {.1f, .2f, 0.f}, true, nullptr},
      {"id out of range", withLasers("Fjord-16", 3, {{0, .1f}, {1, .2f}, {3, .3f}}), false, {}, false,
       "Laser id 3is out of range for ", "laser id 3 is beyond its 3 lasers"},
      {"no lasers listed", withLasers("Fjord-16", 0, {}), true, {}, true, nullptr},
      {"count mismatch", withLasers("Fjord-16", 2, {{0, .1f}, {1, .2f}, {2, .3f}}), false, {}, false,
       "Sensor laser count 3does not match actual laser number 2for", "it lists 3 laser angles but announces 2"},
      {"no encoder", withLasers("Fjord-16", 1, {{0, .1f}}, false), false, {.1f}, false, "Encoder doesn't exist for ",
       "it has no encoder parameters"},
      {"crest uses the encoder only", withLasers("Crest-2", 2, {{0, .1f}, {1, .2f}}), true, {}, true, nullptr},
      {"crest without calibration", crestNoCal, false, {}, false, "Calibration doesn't exist for ",
       "it has no calibration"},
      {"duo without calibration", duoNoCal, false, {}, false, "Calibration doesn't exist for ", "it has no calibration"},
      {"pebble without calibration", pebbleNoCal, true, {}, false, nullptr},
      {"no model", noModel, true, {}, false, nullptr},
      {"no device information", std::nullopt, true, {}, false, nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string key = tag + std::to_string(n++);
    writePart(dir / (key + ".v00"), key, c.info ? &*c.info : nullptr);
    BoardLog board;
    // Subscribes before anything is published, so the direct call's events come first in the log.
    board.watch(key);
    LogCapture cap;
    RawDataPlayer player;
    ASSERT_TRUE(player.loadVrecs(dir.path(), false));
    EXPECT_EQ(player.publishCalibration(), c.ok);
    const bool started = player.replay(false);  // may already have ended (one packet) when ok
    if (!c.ok) {
      EXPECT_FALSE(started);
      // The user is told which sensor's calibration, in which file, and what is wrong with it.
      EXPECT_EQ(player.replayRefusal(), "The calibration recorded for " + key + " (" + (dir / (key + ".v00")) +
                                            ") cannot be used: " + c.reason + ".");
    } else {
      EXPECT_EQ(player.replayRefusal(), "");
    }
    // Replay publishes to the same log, so the events are read only after it has ended.
    player.waitForReplay();
    player.stop();
    if (c.error) {
      EXPECT_TRUE(cap.contains(LogLevel::Error, c.error));
    }
    if (!c.ok) {
      EXPECT_TRUE(cap.contains(LogLevel::Error, "Calibration is not read properly from vrec. Playback halted."));
    }
    // Builds the expected order for one round: ticks first, then the angles under all four
    // suffixes, then the encoder parameters under the same four.
    std::vector<std::string> expected;
    if (!c.angles.empty()) {
      for (const std::string s : {"", "_max", "_first", "_last"}) expected.push_back("angles:" + key + s);
    }
    if (c.encoder) {
      for (const std::string s : {"", "_max", "_first", "_last"}) expected.push_back("encoder:" + key + s + "=0.500000,0.250000");
    }
    if (c.info && c.info->has_encoder_ticks() && c.info->has_model()) expected.insert(expected.begin(), "ticks:" + key + "=4096");
    // Published twice (directly, then by replay) when publishing succeeds.
    std::vector<std::string> once(board.events.begin(), board.events.begin() + std::min(board.events.size(), expected.size()));
    // Only the first round is compared. A case with angles and encoder expects 4 + 4 = 8 events,
    // so events from the replay are cut off; taking the smaller size keeps the range valid when
    // fewer arrived.
    EXPECT_EQ(once, expected);
    if (!c.angles.empty()) {
      EXPECT_EQ(board.angles, c.angles);
    }
  }
}

TEST(PlayerCalibration, SensorsPublishInKeyOrder) {
  TempDir dir;
  writePart(dir / "ord_b.v00", "ord_b", nullptr);
  const auto info = withLasers("Fjord-16", 1, {{0, .5f}});
  writePart(dir / "ord_b.v00", "ord_b", &info);
  // Written after ord_b, so the order in which the files were made cannot by itself give the
  // expected result.
  writePart(dir / "ord_a.v00", "ord_a", &info);
  std::vector<std::string> order;
  for (const std::string s : {"ord_a", "ord_b"}) {
    // Watches only the key without a suffix, so one published calibration adds one entry per
    // sensor.
    MessageBoard::instance().subscribe<std::vector<float>>(MessageBoard::keyExpr("LidarAngles", s),
                                                           [&order, s](const std::vector<float>&) { order.push_back(s); });
  }
  RawDataPlayer player;
  ASSERT_TRUE(player.loadVrecs(dir.path(), false));
  // No replay is started here; it would publish again and add further entries to order.
  ASSERT_TRUE(player.publishCalibration());
  EXPECT_EQ(order, (std::vector<std::string>{"ord_a", "ord_b"}));
}

TEST(PlayerDeviceInfo, RebuildsTheDeviceInformationFromTheHeader) {
  TempDir dir;
  // Announces 5 lasers but lists 3, with ids that are neither sorted nor contiguous, to show that
  // the rebuilt tree does not take over either of them.
  auto info = withLasers("Fjord-16", 5, {{7, -15.f}, {9, 0.f}, {1, 15.f}});
  info.set_hardware_id("00:11:22:33:44:55");
  info.set_serial_number("SN1");
  info.set_encoder_ticks(36000);
  // The properties repeat the key model with another value and contain a nested object, the two
  // cases checked near the end.
  info.set_properties(R"({"model":"other","driver":"UDP_VISTA","nested":{"x":"1"}})");
  writePart(dir / "dev.v00", "dev", &info);
  writePart(dir / "bare.v00", "bare", nullptr);
  RawDataPlayer player;
  ASSERT_TRUE(player.loadVrecs(dir.path(), false));

  // The cast gives access to tree(), which the checks below use to read the rebuilt structure
  // directly.
  auto dev = std::dynamic_pointer_cast<solvane::client::DeviceInfoLegacy>(player.getDeviceInfo("dev"));
  ASSERT_TRUE(dev);
  const auto& tree = dev->tree();
  EXPECT_EQ(tree.get<std::string>("DeviceInfo.model"), "Fjord-16");
  EXPECT_EQ(tree.get<std::string>("DeviceInfo.macAddress"), "00:11:22:33:44:55");
  EXPECT_EQ(tree.get<int>("DeviceInfo.encoderTicks"), 36000);
  // The count comes from the 3 lasers listed, not from the 5 announced.
  EXPECT_EQ(tree.get<int>("DeviceInfo.calibration.lasers.<xmlattr>.number"), 3);
  std::vector<std::pair<int, float>> lasers;
  // The attributes are a child node of their own beside the lasers, so the children are filtered
  // by name.
  for (const auto& [name, node] : tree.get_child("DeviceInfo.calibration.lasers")) {
    if (name == "laser") lasers.emplace_back(node.get<int>("<xmlattr>.id"), node.get<float>("v"));
  }
  // Ids 7, 9 and 1 are renumbered 0, 1 and 2 in the order listed, and each angle stays with its
  // laser.
  EXPECT_EQ(lasers, (std::vector<std::pair<int, float>>{{0, -15.f}, {1, 0.f}, {2, 15.f}}));
  EXPECT_FLOAT_EQ(tree.get<float>("DeviceInfo.calibration.encoder.amplitude"), 0.5f);
  EXPECT_EQ(dev->property("driver"), "UDP_VISTA");
  EXPECT_EQ(dev->property("model"), "Fjord-16");  // the rebuilt value stays
  // A nested object has no plain text value, so the property reads as empty.
  EXPECT_EQ(dev->property("nested"), "");
  EXPECT_EQ(player.getSensorHardwareID("dev"), "00:11:22:33:44:55");

  EXPECT_TRUE(player.getDeviceInfo("bare"));  // built from an empty tree, not null
  // An unknown sensor gives a null pointer and a warning, unlike the recorded sensor without
  // device information above.
  LogCapture cap;
  EXPECT_FALSE(player.getDeviceInfo("nobody"));
  EXPECT_EQ(player.getSensorHardwareID("nobody"), "");
  EXPECT_TRUE(cap.contains(LogLevel::Warn, "getDeviceInfo() : No key 'nobody' found in replay files. Returning a null pointer."));
}
