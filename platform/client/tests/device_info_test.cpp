/*
 * Tests how device info is read from a sensor's XML page, rebuilt from a property tree and
 * published to subscribers. The page tests share kPage, whose laser list is out of order and whose
 * tick count has spaces around it, so passing takes ordering by id and tolerance of blanks. The
 * last test uses DeviceInfoDriver, where properties and angles are set by hand instead of parsed.
 */
#include <fstream>
#include <sstream>

#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include "platform/client/device_info_driver.h"
#include "platform/client/device_info_legacy.h"

using namespace solvane::client;
namespace pt = boost::property_tree;

namespace {
const char* kPage = R"(<?xml version="1.0" encoding="UTF-8"?>
<DeviceInfo version="1.0" xmlns="urn:psialliance-org">
  <deviceName>Solvane Systems LiDAR</deviceName>
  <model>FJORD-32-33</model>
  <serialNumber>SN-77</serialNumber>
  <macAddress>00:1b:c5:00:00:77</macAddress>
  <firmwareVersion>3.2.1</firmwareVersion>
  <encoderTicks> 10400 </encoderTicks>
  <calibration>
    <encoder><amplitude>0.002</amplitude><phase>-0.5</phase></encoder>
    <lasers number="3">
      <laser id="2"><v>-10.5</v></laser>
      <laser id="0"><v>4.25</v></laser>
      <laser id="1"><v>-3</v></laser>
    </lasers>
  </calibration>
</DeviceInfo>)";
}  // namespace

TEST(DeviceInfoLegacy, ReadsThePageFieldsAndCalibration) {
  DeviceInfoLegacy info;
  std::istringstream in(kPage);
  ASSERT_TRUE(info.retrieveDeviceInfoFromString(in));
  EXPECT_TRUE(info.setupHost("127.0.0.9"));
  EXPECT_EQ("127.0.0.9", info.host());
  EXPECT_EQ("FJORD-32-33", info.infoValue("model"));
  EXPECT_EQ("SN-77", info.infoValue("serialNumber"));
  // A field the page lacks reads as an empty string, not an error.
  EXPECT_EQ("", info.infoValue("revNumber"));
  EXPECT_EQ("", info.infoValue("calibration")) << "a subtree has no text value";
  EXPECT_EQ("00:1b:c5:00:00:77", info.property("macAddress"));
  EXPECT_EQ(0u, info.properties().count("calibration"));
  EXPECT_EQ(info.properties(), info.properties_to_publish());

  std::optional<std::uint64_t> ticks;
  ASSERT_TRUE(info.encoderTicks(ticks));
  EXPECT_EQ(10400u, *ticks);
  // The page lists ids 2, 0, 1 with -10.5, 4.25, -3; indexed by id that becomes 4.25, -3, -10.5.
  std::vector<float> angles;
  ASSERT_TRUE(info.calibration(angles));
  EXPECT_EQ((std::vector<float>{4.25f, -3.0f, -10.5f}), angles) << "angles are indexed by laser id";
  std::optional<EncoderParameters> enc;
  ASSERT_TRUE(info.encoderParameters(enc));
  EXPECT_DOUBLE_EQ(0.002, enc->amplitude);
  EXPECT_DOUBLE_EQ(-0.5, enc->phase);
}

TEST(DeviceInfoLegacy, RefusesDocumentsItCannotTrustAndKeepsWhatItHad) {
  // The model text alone is as long as the cap, so the tags around it push the document over.
  const std::string big = "<DeviceInfo><model>" + std::string(DeviceInfoLegacy::kMaxDocumentSize, 'x') +
                          "</model></DeviceInfo>";
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"not XML", "this is not xml"},
      {"truncated", "<DeviceInfo><model>A</model>"},
      {"another root", "<Other><model>A</model></Other>"},
      {"larger than the cap", big},
      {"empty", ""},
      // 25 000 levels (175 kB) would overflow the reader's stack.
      {"nested 25 000 deep", [] {
         std::string t = "<DeviceInfo>";
         for (int i = 0; i < 25000; ++i) t += "<a>";
         for (int i = 0; i < 25000; ++i) t += "</a>";
         return t + "</DeviceInfo>";
       }()},
  };
  for (const auto& c : cases) {
    // Each case loads the good page first, so SN-77 still being there afterwards shows that a
    // failed read leaves the earlier data in place.
    DeviceInfoLegacy info;
    std::istringstream first(kPage);
    ASSERT_TRUE(info.retrieveDeviceInfoFromString(first));
    std::istringstream in(c.text);
    EXPECT_FALSE(info.retrieveDeviceInfoFromString(in)) << c.what;
    EXPECT_EQ("SN-77", info.infoValue("serialNumber")) << c.what;
  }
  DeviceInfoLegacy empty;
  EXPECT_FALSE(empty.setupHost("127.0.0.9")) << "nothing read yet";

  // Entities: external ones are never fetched; the document either fails or keeps the reference unexpanded.
  const std::string xxe = R"(<?xml version="1.0"?><!DOCTYPE DeviceInfo [<!ENTITY e SYSTEM "file:///etc/hostname">]>
<DeviceInfo><serialNumber>&e;</serialNumber></DeviceInfo>)";
  DeviceInfoLegacy info;
  std::istringstream in(xxe);
  // Either outcome passes: a refused document ends the check, an accepted one must not contain the
  // first line of the file the entity names.
  if (info.retrieveDeviceInfoFromString(in)) {
    std::ifstream host("/etc/hostname");
    std::string name;
    std::getline(host, name);
    // An empty string is found at position 0 of every string, so without this guard a host lacking
    // the file, or with an empty first line, would fail the test.
    if (!name.empty()) {
      EXPECT_EQ(std::string::npos, info.infoValue("serialNumber").find(name));
    }
  }
}

TEST(DeviceInfoLegacy, RebuildsFromARecordedTree) {
  pt::ptree tree;
  tree.put("DeviceInfo.model", "Fjord-Duo");
  tree.put("DeviceInfo.macAddress", "00:1B:C5:00:00:01");
  tree.put("DeviceInfo.encoderTicks", "10400");
  tree.put("DeviceInfo.calibration.encoder.amplitude", "0.25");
  tree.put("DeviceInfo.calibration.encoder.phase", "0.5");
  tree.put("DeviceInfo.calibration.lasers.<xmlattr>.number", "2");
  for (int i = 0; i < 2; ++i) {
    pt::ptree laser;
    laser.put("<xmlattr>.id", i);
    laser.put("v", i == 0 ? 1.5f : -1.5f);
    // add_child() appends, so the second laser stands beside the first; put_child() would replace
    // it.
    tree.add_child("DeviceInfo.calibration.lasers.laser", laser);
  }
  DeviceInfoLegacy info(tree);
  EXPECT_EQ("Fjord-Duo", info.infoValue("model"));
  EXPECT_EQ("00:1B:C5:00:00:01", info.property("macAddress"));
  std::vector<float> angles;
  ASSERT_TRUE(info.calibration(angles));
  EXPECT_EQ((std::vector<float>{1.5f, -1.5f}), angles);
  std::optional<EncoderParameters> enc;
  ASSERT_TRUE(info.encoderParameters(enc));
  EXPECT_DOUBLE_EQ(0.25, enc->amplitude);
  // Recorded properties are added beside the ones the tree gave.
  info.properties().emplace("driver", "");
  EXPECT_EQ(1u, info.properties_to_publish().count("driver"));

  pt::ptree broken = tree;
  // back() is the last laser, id 1, because the number attribute was put before the lasers. Id 7
  // does not fit a list whose number is 2.
  broken.get_child("DeviceInfo.calibration.lasers").back().second.put("<xmlattr>.id", 7);
  std::vector<float> none;
  EXPECT_FALSE(DeviceInfoLegacy(broken).calibration(none)) << "a laser id beyond the list";

  // A tree without DeviceInfo still constructs; the getters then report failure and text fields
  // read empty.
  DeviceInfoLegacy fromEmpty{pt::ptree()};
  std::optional<std::uint64_t> ticks;
  EXPECT_FALSE(fromEmpty.encoderTicks(ticks));
  EXPECT_FALSE(fromEmpty.calibration(none));
  EXPECT_FALSE(fromEmpty.encoderParameters(enc));
  EXPECT_EQ("", fromEmpty.infoValue("model"));
}

TEST(DeviceInfo, SubscribersPerKeyGetEachPublication) {
  DeviceInfoDriver info("10.1.2.3");
  info.properties()["mac"] = "AA";
  std::vector<std::string> seen;
  info.subscribe4Properties("probe", [&](const DeviceInfo::PropertyMap& m) { seen.push_back("first " + m.at("mac")); });
  info.subscribe4Properties("probe", [&](const DeviceInfo::PropertyMap& m) { seen.push_back("second " + m.at("mac")); });
  info.subscribe4Properties("other", [&](const DeviceInfo::PropertyMap& m) { seen.push_back("other " + m.at("mac")); });
  info.publishProperties();
  // The second "probe" subscription replaced the first, so one publication reaches two callbacks,
  // with "other" ahead of "probe".
  EXPECT_EQ((std::vector<std::string>{"other AA", "second AA"}), seen);
  info.unsubscribe4Properties("other");
  info.properties()["mac"] = "BB";
  info.publishProperties();
  EXPECT_EQ("second BB", seen.back());
  // Two entries come from the first publication and one from the second, as "other" is gone by
  // then.
  EXPECT_EQ(3u, seen.size());

  EXPECT_EQ("BB", info.infoValue("mac"));
  // Starts non-empty, so the checks below show that calibration() clears old contents while still
  // returning true.
  std::vector<float> angles{9};
  EXPECT_TRUE(info.calibration(angles));
  EXPECT_TRUE(angles.empty()) << "a driver without stored angles copies none";
  info.setCalibration({1, 2});
  EXPECT_TRUE(info.calibration(angles));
  EXPECT_EQ((std::vector<float>{1, 2}), angles);
}
