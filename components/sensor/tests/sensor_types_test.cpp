// The model table: the file delivered with the program, the embedded fallback, and the queries.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include <QCoreApplication>

#include "components/sensor/sensor.h"
#include "components/sensor/sensor_frame_interface.h"
#include "components/sensor/sensor_types.h"
#include "components/sensor/tests/sensor_test_util.h"

namespace {

// SCANORA_BINARY_DIR has to be set before the tests run, because a std::string cannot be built
// from the null pointer that getenv returns for an unset variable.
std::string installedTable() { return std::string(std::getenv("SCANORA_BINARY_DIR")) + "/bin/config/sensor_types_info.json"; }

// A small table whose lists are easy to reason about.
const char* kSmallTable = R"({
  "ENUM_SENSOR_MODELS_LIST": {"UNKNOWN": "", "F0": "", "F1": "", "F2": "", "F3": "", "F4": "", "F5": "",
    "ALPHA": "", "ALPHA-2": "", "A8": "", "PB": "", "X4": "", "X3": "", "X2": "", "FJ": "", "C1": "", "C2": "",
    "C3": "", "C4": "", "O1": "", "O2": "", "OV": "", "OC": ""},
  "SENSOR_RINGS": {"UNKNOWN": 1, "ALPHA": 16, "ALPHA-2": 32, "A8": 8, "PB": 8, "X4": 64, "X3": 64, "X2": 128,
    "FJ": 32, "C1": 16, "C2": 32, "C3": 32, "C4": 32, "O1": 128, "O2": 64, "OV": 32, "OC": 32},
  "FJORD_SERIES_LIDARS": {"X4": "", "FJ": ""},
  "PEBBLE_SERIES_LIDARS": {"ALPHA": ""},
  "CALIBRATION_SUPPORT_SENSORS": {"FJ": ""},
  "CLOUD_FUSED_GENERATOR": {"FJ": ""},
  "SNMP_PEBBLE_OIDS": {"ALPHA": ""},
  "VIGIL_SUPPORT_SENSORS": {"VG-": "", "FJ-9": ""},
  "PARSE_SNMPH_FOV": {"PEBBLE_SERIES": {"ALPHA": ""}, "FJORD_SERIES": {"X4": ""}, "FJ": ""},
  "SENSORS_DETAILS": {"Fjord": {"model_string": "Fjord", "min_width": 1, "max_width": 2, "image_url": "u",
      "widget_visibility": 0, "width": 10, "height": 20, "image_name": "fj"},
    "ALPHA": {"model_string": "Alpha", "min_width": 3, "max_width": 4, "image_url": "a", "widget_visibility": 1,
      "width": 30, "height": 40, "image_name": "al"},
    "X4": {"model_string": "broken"}},
  "SENSOR_MODELS_IP_ADDRESS_V4": {"ALPHA": "", "FJ": ""},
  "SENSOR_MODELS_IP_ADDRESS_V6": {"X2": ""},
  "IP_ADDRESS_V6_SUPPORTED_SENSORS_INFO": {"FJ": {"supported_firmware_version": "2.1"}},
  "TLS_SUPPORTED_SENSORS_INFO": {"FJ": {"supported_firmware_version": "3.0.0"}, "X4": {}},
  "SENSOR_MODEL_TO_DRIVER": {"Vista": "UDP_VISTA", "": "FALLBACK"},
  "model_tag": "model", "mac_tag": "mac", "solvane_sensor_mac": "00:1B:C5"
})";

// Each test gets a new fixture object and so its own directory with three table files. The name
// and ring maps behind the static queries are shared by the whole process, though, and hold
// whichever table was read last. A test that uses those queries therefore builds its own table
// first and does not rely on what an earlier test left behind.
class Tables : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process-wide table exists first, so that queries through Sensor do not rebuild the maps.
    SensorTypes::getInstance();
    std::ofstream(dir.file("small.json")) << kSmallTable;
    // This file opens but does not parse, a different failure from missing.json, which is never
    // written.
    std::ofstream(dir.file("broken.json")) << "{ not json";
    // Valid JSON with only the model list. Numbering starts at -1 in file order, so "UNKNOWN" is
    // -1 and "A" is model 0, the M(0) of the queries on this table.
    std::ofstream(dir.file("bare.json")) << R"({"ENUM_SENSOR_MODELS_LIST": {"UNKNOWN": "", "A": ""}})";
  }
  sensor_test::TempDir dir;
};

using M = SensorTypes::EModel;

}  // namespace

TEST_F(Tables, DeliveredTableIsInstalledBesideTheProgramAndMatchesTheEmbeddedCopy) {
  SensorTypes installed(QString::fromStdString(installedTable()));
  EXPECT_EQ(installed.source().toStdString(), installedTable());
  // Taken before the next constructor replaces the shared maps; read later, the embedded names
  // would be compared with themselves.
  const auto names = SensorTypes::modelNames();
  SensorTypes embedded(QString::fromStdString(dir.file("missing.json")));
  EXPECT_EQ(embedded.source(), ":/config/sensor_types_info.json");
  EXPECT_EQ(SensorTypes::modelNames(), names);
  // Every model number has a name, a ring count, and the series the rest of the viewer relies on.
  for (int m = 6; m <= 21; ++m) {
    // The static queries now answer from the embedded table, the last one built.
    EXPECT_FALSE(SensorTypes::modelName(M(m)).empty()) << m;
    EXPECT_TRUE(SensorTypes::ringCount(M(m))) << m;
  }
  EXPECT_TRUE(embedded.checkIsFjordSeriesLidar(SensorTypes::FJORD));
  EXPECT_TRUE(embedded.checkIsPebbleSeriesLidar(SensorTypes::PEBBLE_2));
  EXPECT_EQ(embedded.updateNewSensorModel(SensorTypes::UNKNOWN, "FJORD"), SensorTypes::FJORD);
  // This text also begins with the text that finds FJORD in the check above. As the first matching
  // prefix in file order wins, the longer name has to be listed ahead of the shorter one in the
  // delivered table, or this sensor would be taken for a plain FJORD.
  EXPECT_EQ(embedded.updateNewSensorModel(SensorTypes::UNKNOWN, "FJORD-DUO-PWR"), SensorTypes::FJORD_DUO_PWR);
  EXPECT_EQ(embedded.updateNewSensorModel(SensorTypes::UNKNOWN, "PEBBLE-2"), SensorTypes::PEBBLE_2);
  EXPECT_EQ(embedded.getSensorDriver("Orbit Vista"), "UDP_VISTA");
  // The driver document's model text (the model's name) leads back to the model.
  for (int m = 6; m <= 21; ++m)
    EXPECT_EQ(embedded.updateNewSensorModel(SensorTypes::UNKNOWN, SensorTypes::modelName(M(m))), M(m));
}

TEST_F(Tables, UnreadableFilesFallBackToTheEmbeddedTable) {
  for (const char* name : {"missing.json", "broken.json"}) {
    // The constructor prints the parse error, so capturing starts before it. GoogleTest allows one
    // stdout capture at a time, so each pass has to fetch its output before the next begins.
    testing::internal::CaptureStdout();
    SensorTypes t(QString::fromStdString(dir.file(name)));
    const std::string out = testing::internal::GetCapturedStdout();
    // A fallback counts as loaded too; only source() tells which table is in use.
    EXPECT_TRUE(t.isLoaded()) << name;
    EXPECT_EQ(t.source(), ":/config/sensor_types_info.json") << name;
    if (std::string(name) == "broken.json") {
      EXPECT_NE(out.find("Exception checking: "), std::string::npos);
    }
  }
  // A table without most keys answers every query without throwing.
  SensorTypes bare(QString::fromStdString(dir.file("bare.json")));
  // Missing keys are no reason to fall back: a file that parses stays the source, and each query
  // copes with the gap itself.
  EXPECT_EQ(bare.source().toStdString(), dir.file("bare.json"));
  EXPECT_FALSE(bare.checkIsFjordSeriesLidar(M(0)));
  EXPECT_FALSE(bare.checkVigilSupportSensors("X"));
  EXPECT_FALSE(bare.checkSensorSupportTLS(M(0), "9.9"));
  // -1 is the answer for a field of view that cannot be worked out.
  EXPECT_EQ(bare.solvaneParseSnmpHfov(M(0), 10, "E", true), -1);
  EXPECT_EQ(bare.getSensorModelCode("host"), SensorTypes::UNKNOWN);
  EXPECT_EQ(bare.getModelTag(), "");
  // Model 0 has no ring entry here, and neither has model 13, whose count would otherwise be used,
  // so the result is 0.
  EXPECT_EQ(Sensor::getModelNumberOfRings(M(0)), 0);
}

TEST_F(Tables, MapsAndListsByFileOrder) {
  SensorTypes t(QString::fromStdString(dir.file("small.json")));
  // The first name gets -1 and the rest count up from there: "F0" is 0, "ALPHA" 6, "FJ" 13 and
  // "OC", the last of the 23 names, 21. A parser that sorted the keys would shift these numbers.
  EXPECT_EQ(SensorTypes::modelName(M(-1)), "UNKNOWN");
  EXPECT_EQ(SensorTypes::modelName(M(0)), "F0");
  EXPECT_EQ(SensorTypes::modelName(M(6)), "ALPHA");
  EXPECT_EQ(SensorTypes::modelName(M(13)), "FJ");
  EXPECT_EQ(SensorTypes::modelNumber("OC"), M(21));
  EXPECT_EQ(SensorTypes::ringCount(M(12)), 128);
  EXPECT_EQ(Sensor::getModelNumberOfRings(M(99)), 32);  // a model without entry counts as model 13

  // Unknown numbers and names: no name, no list, nothing inserted.
  const auto sizes = std::make_pair(SensorTypes::modelNames().size(), SensorTypes::nameModels().size());
  EXPECT_FALSE(t.checkIsFjordSeriesLidar(M(99)));
  EXPECT_FALSE(t.checkSensorSupportTLS(M(99), "9"));
  EXPECT_EQ(Sensor::getModelName(M(99)), "");
  EXPECT_EQ(Sensor::getModelFromName("nothing"), SensorTypes::UNKNOWN);
  // A lookup that inserts missing keys, as operator[] of a map does, would have made one of the
  // maps grow by now.
  EXPECT_EQ(std::make_pair(SensorTypes::modelNames().size(), SensorTypes::nameModels().size()), sizes);

  EXPECT_TRUE(t.checkIsFjordSeriesLidar(M(10)));
  EXPECT_TRUE(t.checkIsFjordSeriesLidar(M(13)));
  EXPECT_FALSE(t.checkIsFjordSeriesLidar(M(11)));
  EXPECT_TRUE(t.parsePebbleSensors(M(6)));
  EXPECT_TRUE(t.parseFjordSensors(M(13)));
  // Model 10 passes checkIsFjordSeriesLidar above but not this query, so the two are not
  // interchangeable.
  EXPECT_FALSE(t.parseFjordSensors(M(10)));

  // Part-number prefixes: the first name in file order that is a prefix; the unknown model keeps the model.
  struct {
    M given;
    const char* part;
    M expected;
  } models[] = {{M(13), "ZZZ", M(13)},       {M(13), "UNKNOWN-1", M(13)}, {M(-1), "ALPHA-2X", M(6)},
                {M(-1), "A8-123", M(8)}, {M(7), "", M(7)}};
  // "ALPHA-2X" starts with both "ALPHA" (6) and "ALPHA-2" (7), and the earlier one wins, giving 6.
  // "UNKNOWN-1" matches the name of model -1, which leaves the given 13 in place, just as "ZZZ"
  // does by matching nothing. No name is a prefix of the empty text, so 7 stays.
  for (const auto& c : models) EXPECT_EQ(t.updateNewSensorModel(c.given, c.part), c.expected) << c.part;

  // The entries are prefixes: "FJ-9" covers "FJ-9000" but not "FJ-1".
  EXPECT_TRUE(t.checkVigilSupportSensors("VG-1"));
  EXPECT_TRUE(t.checkVigilSupportSensors("FJ-9000"));
  EXPECT_FALSE(t.checkVigilSupportSensors("FJ-1"));

  // The model name may stand anywhere in the host name, but its case has to match, as the
  // "x2-host" check shows.
  EXPECT_EQ(t.getSensorModelIPAddressV4("sensor-FJ-0001.local"), M(13));
  EXPECT_EQ(t.getSensorModelCode("x2-host"), SensorTypes::UNKNOWN);
  // "X2" is only in the V6 address list, so this query does not stop at the V4 list.
  EXPECT_EQ(t.getSensorModelCode("X2-host"), M(12));
  EXPECT_TRUE(t.checkSensorModelIPAddressV6("myX2"));
  EXPECT_FALSE(t.checkSensorModelIPAddressV4("other"));
  // The empty fragment matches this text as well, so the result depends on "Vista" being tried
  // first, as it stands in the file.
  EXPECT_EQ(t.getSensorDriver("Orbit Vista 32"), "UDP_VISTA");
  EXPECT_EQ(t.getSensorDriver("anything"), "FALLBACK");  // an empty fragment matches every text

  EXPECT_EQ(t.getModelTag(), "model");
  EXPECT_EQ(t.getMacTag(), "mac");
  EXPECT_EQ(t.getSolvaneSensorMac(), "00:1B:C5");

  // The recorder's types have their own numbering: type 1 is FJORD, which is model 13, so a cast
  // between the two enums would give wrong models.
  EXPECT_EQ(SensorTypes::getSensorTypeDataRecorder(solvane::data_recorder::ESensorType(1)), SensorTypes::FJORD);
  EXPECT_EQ(SensorTypes::getSensorTypeDataRecorder(solvane::data_recorder::ESensorType(2)), SensorTypes::PEBBLE);
  EXPECT_EQ(SensorTypes::getSensorTypeDataRecorder(solvane::data_recorder::ESensorType(10)), SensorTypes::ORBIT_CUPOLA);
  for (int type : {0, 5, 3})
    EXPECT_EQ(SensorTypes::getSensorTypeDataRecorder(solvane::data_recorder::ESensorType(type)), SensorTypes::UNKNOWN);
}

// The model maps are shared: a table read on one thread (a tool's, a test's) rebuilds them while the viewer's
// client threads look models up. Every answer comes whole from one table or the other.
TEST_F(Tables, LookupsWhileAnotherTableIsReadSeeOneWholeTable) {
  const std::string small = dir.file("small.json");
  const std::string delivered = installedTable();
  // Besides fetching the name, this makes the delivered table the current one before the readers
  // start, so they meet no table left by an earlier test.
  const std::string deliveredFjord = SensorTypes(QString::fromStdString(delivered)).modelName(SensorTypes::FJORD);
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r)
    readers.emplace_back([&] {
      while (!done.load()) {
        const std::string name = SensorTypes::modelName(SensorTypes::FJORD);
        if (name != "FJ" && name != deliveredFjord) ++torn;
        // Both tables give model 12 a ring count. Model 99 is in neither and takes the count of
        // model 13, so a result of zero or less means that a reader saw half-built maps.
        if (!SensorTypes::ringCount(M(12)) || Sensor::getModelNumberOfRings(M(99)) <= 0) ++torn;
        const auto names = SensorTypes::modelNames();
        if (names.size() != 23 || (names.at(SensorTypes::FJORD) != "FJ" && names.at(SensorTypes::FJORD) != deliveredFjord))
          ++torn;
        const auto numbers = SensorTypes::nameModels();
        // Which name is present depends on the table the copy came from, but either has to lead to
        // model 13. With neither present, at() throws, and an exception leaving a thread ends the
        // whole program.
        if (numbers.size() != 23 || (numbers.count("FJ") ? numbers.at("FJ") : numbers.at(deliveredFjord)) != M(13))
          ++torn;
      }
    });
  // Even passes read the delivered table and odd ones the small one, so the maps change content
  // each time.
  for (int i = 0; i < 400; ++i) SensorTypes t(QString::fromStdString(i % 2 ? small : delivered));
  // The readers loop until this is set; joining them first would never return.
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
  // The last pass, 399, read the small table; this puts the delivered one back into the shared
  // maps.
  SensorTypes(QString::fromStdString(delivered));
}

TEST_F(Tables, VersionsFirmwareAndFieldOfView) {
  struct {
    const char *a, *b;
    int expected;
  } versions[] = {{"2.10", "2.9", 1}, {"1.0", "1", 0}, {"1.x", "1.0", 0}, {"1.2", "1.2.0", 0},
                  {"1.2.1", "1.2", 1}, {"1.2", "1.2.1", -1}, {"", "0", 0},   {"3.0.0", "10", -1}};
  // Parts compare as numbers, so "2.10" is above "2.9". A missing part or one that is no number
  // counts as 0, which makes "1.0" equal to "1" and "1.x" equal to "1.0".
  for (const auto& c : versions) EXPECT_EQ(SensorTypes::compareVersions(c.a, c.b), c.expected) << c.a << " " << c.b;

  SensorTypes t(QString::fromStdString(dir.file("small.json")));
  // The required version itself is enough: the table asks for 3.0.0.
  EXPECT_TRUE(t.checkSensorSupportTLS(M(13), "3.0.0"));
  EXPECT_FALSE(t.checkSensorSupportTLS(M(13), "2.9"));
  EXPECT_TRUE(t.checkSensorSupportTLS(M(13), "1.0;3.1"));   // compared by the part after the last ';'
  EXPECT_FALSE(t.checkSensorSupportTLS(M(13), "4.0;2.0"));
  EXPECT_FALSE(t.checkSensorSupportTLS(M(10), "9.0"));      // entry without a version
  EXPECT_FALSE(t.checkSensorSupportTLS(M(-1), "9.0"));
  EXPECT_TRUE(t.checkSensorSupportIPv6(M(13), "2.1"));

  // The list that names the model sets the scale: PEBBLE_SERIES values are hundredths (12000 is
  // 120 degrees), FJORD_SERIES values tenths (1234 is 123.4). For model 13 the text and the flag
  // decide too: 900 gives 90 with "E" and true, but -1 with "C9" and false. Model 7 is in no list
  // and gets -1.
  EXPECT_DOUBLE_EQ(t.solvaneParseSnmpHfov(M(6), 12000, "", false), 120);
  EXPECT_DOUBLE_EQ(t.solvaneParseSnmpHfov(M(10), 1234, "", false), 123.4);
  EXPECT_DOUBLE_EQ(t.solvaneParseSnmpHfov(M(13), 10400, "D5", false), 360);
  EXPECT_DOUBLE_EQ(t.solvaneParseSnmpHfov(M(13), 900, "E", true), 90);
  EXPECT_DOUBLE_EQ(t.solvaneParseSnmpHfov(M(13), 900, "C9", false), -1);
  EXPECT_DOUBLE_EQ(t.solvaneParseSnmpHfov(M(7), 900, "E", true), -1);
}

TEST_F(Tables, DetailsAndIcons) {
  SensorTypes t(QString::fromStdString(dir.file("small.json")));
  std::string model = "keep", url = "keep", image = "keep";
  int minW = -1, maxW = -1, w = -1, h = -1;
  bool visible = true;
  t.solvaneUpdateSensorDetails(M(6), model, minW, maxW, url, visible);
  EXPECT_EQ(model, "Alpha");
  EXPECT_EQ(std::make_pair(minW, maxW), std::make_pair(3, 4));
  EXPECT_TRUE(visible);
  t.solvaneSetSensorIcon(M(-1), model, w, h, image);  // unknown: the "Fjord" entry
  EXPECT_EQ(model, "Fjord");
  EXPECT_EQ(std::make_pair(w, h), std::make_pair(10, 20));
  EXPECT_EQ(image, "fj");
  // A broken entry leaves every output as it was and says so on the error stream.
  testing::internal::CaptureStderr();
  // The X4 entry has a readable model_string but none of the other fields. The model text still
  // has to stay as it was, so all fields must be read before the first output is written.
  t.solvaneUpdateSensorDetails(M(10), model, minW, maxW, url, visible);
  t.solvaneSetSensorIcon(M(10), model, w, h, image);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(model, "Fjord");
  EXPECT_EQ(minW, 3);
  EXPECT_NE(err.find("\nsolvaneUpdateSensorDetails failed: "), std::string::npos);
  EXPECT_NE(err.find("\nsolvaneSetSensorIcon failed: "), std::string::npos);
  // The unknown model's details are skipped.
  model = "keep";
  // Unlike solvaneSetSensorIcon, which uses the "Fjord" entry for the unknown model, this call
  // writes nothing.
  t.solvaneUpdateSensorDetails(M(-1), model, minW, maxW, url, visible);
  EXPECT_EQ(model, "keep");
}

namespace {

// Records only the latest show() or hide(), so the test can tell a tile that was hidden from one
// the filter left alone.
class Tile : public SensorFrameInterface {
 public:
  explicit Tile(QSharedPointer<Sensor> s) : sensor(std::move(s)) {}
  QSharedPointer<Sensor> getSensor() const override { return sensor; }
  void show() override { shown = 1; }
  void hide() override { shown = 0; }
  QSharedPointer<Sensor> sensor;
  int shown = -1;  // -1: untouched
};

}  // namespace

TEST_F(Tables, DashboardFilterShowsAndHidesTiles) {
  // QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so these
  // locals are declared before it and outlive it.
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name};
  QCoreApplication app(argc, argv);
  SensorTypes t(QString::fromStdString(installedTable()));
  QString mac = "m";
  auto make = [&](bool selected, bool offline, bool found, bool named, bool fromIp, bool error) {
    auto s = QSharedPointer<Sensor>::create(mac, nullptr, SensorTypes::FJORD, 0, "n", named, fromIp, "", "");
    s->setSelected(selected);
    s->setOffline(offline);
    s->setFound(found);
    if (error) s->setError(true, 1, "e");
    return s;
  };
  struct {
    // Values 0 to 5 filter by state: 2, for one, shows a found sensor but hides it once it is
    // offline. Higher values can name a model: the sensors here are all FJORD, model 13, so 13
    // shows them and 12 hides them, while 9 and 22 do nothing.
    int filter;
    QSharedPointer<Sensor> sensor;
    int expected;
  } cases[] = {
      {0, make(false, true, false, false, false, false), 1},
      {1, make(true, false, false, false, false, false), 1},
      {1, make(false, false, false, false, false, false), 0},
      {2, make(false, false, true, false, false, false), 1},
      {2, make(true, true, true, false, false, false), 0},
      {3, make(false, true, false, false, false, false), 1},
      {3, make(false, true, false, false, true, false), 0},   // added by address, never found, not named
      {3, make(false, true, false, true, true, false), 1},
      {3, make(false, true, false, false, false, true), 0},   // with an error
      {4, make(false, false, false, true, false, false), 1},
      {5, make(false, false, true, false, false, true), 0},   // not connected
      {13, make(false, false, false, false, false, false), 1},
      {12, make(false, false, false, false, false, false), 0},
      {9, make(false, false, false, false, false, false), -1},
      {22, make(false, false, false, false, false, false), -1},
  };
  for (auto& c : cases) {
    // A new tile for each case, so that shown starts at -1 and no earlier result carries over.
    Tile tile(c.sensor);
    const M filter = M(c.filter);
    t.showSelectedSensorFrame(filter, &tile);
    EXPECT_EQ(tile.shown, c.expected) << "filter " << c.filter;
  }
}
