// The converter without a replay: path checks, part-file grouping, output names and sensor transforms.
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "vrec_converter/tests/fixtures.h"
#include "vrec_converter/vrec_converter.h"

using solvane::VrecConverter;
namespace fs = std::filesystem;

namespace {

// An existing file is truncated, so a test can rewrite one path for several cases. The temporary
// stream closes at the end of the statement, so the text is on disk when the function returns.
void touch(const std::string& path, const std::string& text = "x") { std::ofstream(path) << text; }

// Turns the outcome of validatePaths into text so that passing and failing cases fit one table: an
// empty result means no error was thrown. An exception that is not a std::runtime_error passes
// through and fails the test.
std::string messageOf(const VrecConverter& c) {
  try {
    c.validatePaths();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

}  // namespace

// Each row breaks one thing while what is checked before it holds, so the message shows how far
// validatePaths got. The first row breaks everything and must still report the input, which fixes
// that check as the first.
TEST(VrecConverterPaths, TheFirstProblemIsReportedInOrder) {
  const std::string d = conv_test::tempDir();
  const std::string file = d + "/front.v00";
  touch(file);
  const std::string folder = d + "/rec";
  fs::create_directory(folder);
  const std::string folderWithSettings = d + "/rec2";
  fs::create_directory(folderWithSettings);
  touch(folderWithSettings + "/settings.xml");
  const std::string calibration = d + "/transform_alignment.xml";
  touch(calibration);
  // A pipe exists but is neither a regular file nor a folder, so it gets past the existence check
  // and reaches the one for the kind of entry.
  const std::string fifo = d + "/pipe";
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  const std::string out = d + "/out";
  fs::create_directory(out);

  // The first four fields follow the order of the constructor's arguments; an empty message marks
  // a combination that must pass.
  struct Case {
    std::string calibration, input, name, output, message;
  } cases[] = {
      {"", "", "", "", "Vrec file is not set."},
      {"", d + "/missing.v00", "cloud", out, "Vrec file does not exist."},
      {"", fifo, "cloud", out, "Invalid vrec file/folder."},
      {"", folder, "cloud", out, "Calibration File not specified and settings file is invalid."},
      {d + "/nothing.xml", folder, "cloud", out, "Settings file and Calibration File does not exist."},
      {calibration, folder, "cloud", out, ""},
      {d + "/nothing.xml", folderWithSettings, "cloud", out, ""},  // settings present: calibration not examined
      {"", file, "cloud", out, ""},                                 // a single file needs neither
      {"", file, "cloud", "", "Output directory is not set."},
      {"", file, "cloud", d + "/nowhere", "Output directory does not exist."},
      {"", file, "cloud", file, ""},  // any existing entry passes
      {"", file, "", out, "Output filename is not set."},
      {"", file, "../escape", out, "Output filename must not contain a path separator."},
      {"", file, "sub/cloud", out, "Output filename must not contain a path separator."},
      {"", file, "..", out, ""},  // files are named "..<number>.<ext>" inside the output directory
  };
  for (const auto& c : cases) {
    // Built outside messageOf, so the constructor has to accept even a missing input or output
    // path; complaining about them is left to validatePaths.
    VrecConverter converter(c.calibration, c.input, c.name, c.output);
    EXPECT_EQ(c.message, messageOf(converter)) << c.input << " " << c.name << " " << c.output;
  }
}

// Of the 13 files made here 7 are kept. The expected groups show the suffix rule: one character of
// any kind, a lower-case v, then digits up to the end of the name. So xv01 counts, with nothing
// left as its key, while v01 lacks the leading character, and a.V01, a.vrec and a.v01.bak do not
// fit.
TEST(VrecConverterFiles, PartFilesAreGroupedByTheirNameWithoutTheSuffix) {
  const std::string d = conv_test::tempDir();
  for (const char* n : {"front.v00", "front.v01", "front.i00", "rear.v00", "settings.xml", "a.v1", "a.v10", "a.V01",
                        "a.v01.bak", "a.vrec", "v01", "xv01", "Front.v00"})
    touch(d + "/" + n);
  VrecConverter converter("", d, "cloud", d);
  auto files = converter.getVrecFiles();
  std::vector<std::string> names;
  for (const auto& f : files) names.push_back(fs::path(f).filename().string());
  // Groups in byte order of their keys: "" (xv01), "Front", "a", "front", "rear"; inside a group the
  // folder's order, so compare sorted groups.
  const std::vector<std::string> expectedGroups[] = {{"xv01"}, {"Front.v00"}, {"a.v1", "a.v10"},
                                                     {"front.v00", "front.v01"}, {"rear.v00"}};
  // Start of the current group in the flat list. The group sizes 1, 1, 2, 2 and 1 move it to 7,
  // and the check after the loop then proves that no unexpected file follows.
  std::size_t at = 0;
  for (const auto& group : expectedGroups) {
    // Has to stop the test when the list is too short, because the iterators built next would
    // otherwise run past its end.
    ASSERT_LE(at + group.size(), names.size());
    std::vector<std::string> got(names.begin() + static_cast<std::ptrdiff_t>(at),
                                 names.begin() + static_cast<std::ptrdiff_t>(at + group.size()));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(group, got);
    at += group.size();
  }
  EXPECT_EQ(at, names.size());

  // A trailing separator doubles it in the paths, which still name the files.
  VrecConverter slash("", d + "/", "cloud", d);
  for (const auto& f : slash.getVrecFiles()) {
    EXPECT_NE(std::string::npos, f.find("//"));
    EXPECT_TRUE(fs::exists(f));
  }
  // A single file, or a path that does not exist, is the one group; a second call replaces the first.
  converter.findVrecFiles(d + "/rear.v00");
  EXPECT_EQ(std::vector<std::string>{d + "/rear.v00"}, converter.getVrecFiles());
  converter.findVrecFiles(d + "/missing");
  EXPECT_EQ(std::vector<std::string>{d + "/missing"}, converter.getVrecFiles());
}

TEST(VrecConverterFiles, AFolderThatCannotBeListedThrowsFromTheConstructor) {
  const std::string d = conv_test::tempDir() + "/closed";
  fs::create_directory(d);
  fs::permissions(d, fs::perms::none);
  // A privileged user can list the folder whatever its permission bits say, so the expected
  // exception would not come; the test is skipped there.
  if (::access(d.c_str(), R_OK) == 0) GTEST_SKIP() << "permissions do not apply to this user";
  EXPECT_THROW(VrecConverter("", d, "cloud", d), std::runtime_error);
  // Gives the owner access again, since deleting the folder tree recursively has to list this
  // folder. The check before it is an EXPECT, so this line runs even when that check fails.
  fs::permissions(d, fs::perms::owner_all);
}

// The settings file is present and well formed but lists no transforms, which leaves the absent
// part files as the thing to complain about. The error must reach the caller directly, and the
// refused converter must be idle with no progress.
TEST(VrecConverterFiles, SetUpWithoutPartFilesIsRefused) {
  const std::string d = conv_test::tempDir();
  touch(d + "/settings.xml", "<Settings><Transforms/></Settings>");
  VrecConverter converter("", d, "cloud", d);
  try {
    converter.generatePcdFiles();
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("No vrec files found.", e.what());
  }
  EXPECT_FALSE(converter.isRunning());
  EXPECT_EQ(0u, converter.getProgress());
}

// ---------------------------------------------------------------- transforms

namespace {

// One Transform element. An empty frame name leaves its tag out of the XML, which is how the tests
// provoke a missing name. The quaternion is listed with w last, so 0, 0, 0, 1 is no rotation;
// Eigen's constructor takes w first.
struct T {
  std::string from, to;
  float px, py, pz, qx, qy, qz, qw;
};

std::string transformXml(const T& t) {
  std::ostringstream s;
  s << "<Transform>";
  if (!t.from.empty()) s << "<fromFrameName>" << t.from << "</fromFrameName>";
  if (!t.to.empty()) s << "<toFrameName>" << t.to << "</toFrameName>";
  s << "<Position><x>" << t.px << "</x><y>" << t.py << "</y><z>" << t.pz << "</z></Position>";
  s << "<Quaternion><x>" << t.qx << "</x><y>" << t.qy << "</y><z>" << t.qz << "</z><w>" << t.qw
    << "</w></Quaternion></Transform>";
  return s.str();
}

// The sensor list is placed beside Transforms, not inside it. Left empty, the file has no
// LidarInfo element, and readTransformsFromCalibration then falls back to reading it as a settings
// file.
std::string settingsXml(const std::vector<T>& transforms, const std::string& lidarInfo = "") {
  std::string s = "<?xml version=\"1.0\"?>\n<Settings>" + lidarInfo + "<Transforms>";
  for (const auto& t : transforms) s += transformXml(t);
  return s + "</Transforms></Settings>";
}

// The ip element is only filler: the calibration reader takes mac and frameName and ignores the
// rest.
std::string lidar(const std::string& mac, const std::string& frame) {
  return "<Lidar><frameName>" + frame + "</frameName><ip>10.0.0.1</ip><mac>" + mac + "</mac></Lidar>";
}

// The inverse of such a matrix is the translation with its signs turned, so a transform written
// from the world to a sensor is expected here with negated components.
Eigen::Matrix4f translation(float x, float y, float z) {
  Eigen::Matrix4f m = Eigen::Matrix4f::Identity();
  m(0, 3) = x;
  m(1, 3) = y;
  m(2, 3) = z;
  return m;
}

}  // namespace

TEST(VrecConverterTransforms, SettingsFileStoresEachSensorsTransformIntoTheWorld) {
  const std::string d = conv_test::tempDir();
  const std::string path = d + "/settings.xml";
  // Five elements give four entries, because B occurs twice and the later one overwrites the
  // earlier. A is written from the world and so is stored inverted: 1, 2, 3 becomes -1, -2, -3.
  touch(path, settingsXml({{"world", "A", 1, 2, 3, 0, 0, 0, 1},
                           {"B", "world", 1, 2, 3, 0, 0, 0, 1},
                           {"C", "", 4, 0, 0, 0, 0, 0, 1},  // no toFrameName: accepted, stored under C
                           {"D", "B", 0, 0, 0, 1, 0, 0, 1},  // not a unit quaternion: used as written
                           {"B", "world", 7, 0, 0, 0, 0, 0, 2}}));
  VrecConverter converter("", path, "cloud", d);
  converter.readTransformsFromSettings(path);
  const auto& t = converter.transforms();
  ASSERT_EQ(4u, t.size());
  EXPECT_TRUE(t.at("A").isApprox(translation(-1, -2, -3)));
  // Each rotation term of the quaternion formula has x, y or z as a factor, so with all three zero
  // the matrix is the identity whatever w is.
  EXPECT_TRUE(t.at("B").isApprox(translation(7, 0, 0))) << "the later one wins; (0,0,0,2) is no rotation";
  EXPECT_TRUE(t.at("C").isApprox(translation(4, 0, 0)));
  // With x = 1 and w = 1 left unnormalised, the formula gives 1 - 2 = -1 on the last two diagonal
  // places and -2 and 2 beside them; a normalised quaternion would give 0, -1 and 1, a quarter
  // turn about x. The target frame B is not looked up, so B's own shift does not enter D's matrix.
  Eigen::Matrix4f d4 = Eigen::Matrix4f::Identity();
  d4.topLeftCorner<3, 3>() << 1, 0, 0, 0, -1, -2, 0, 2, -1;
  EXPECT_TRUE(t.at("D").isApprox(d4)) << t.at("D");
}

TEST(VrecConverterTransforms, CalibrationFilesKeyEverySensorByItsNameWhicheverWayTheyNameIt) {
  const std::string d = conv_test::tempDir();
  const std::string path = d + "/transform_alignment.xml";
  // The MAC listed twice keeps its first name, Front Left, as the reader's emplace ignores later
  // entries with the same key.
  const std::string info = "<LidarInfo>" + lidar("world", "world") + lidar("00:11", "Front Left") +
                           lidar("00:22", "Rear") + lidar("00:33", "Roof") + lidar("00:11", "Shadowed") +
                           "</LidarInfo>";
  // As the calibration tool writes it (sensor names and "world"), and in memory names (MACs and
  // "world_reference_sensor"), both directions.
  touch(path, settingsXml({{"world", "Front Left", 1, 0, 0, 0, 0, 0, 1},
                           {"00:22", "world_reference_sensor", 0, 2, 0, 0, 0, 0, 1},
                           {"world_reference_sensor", "00:33", 0, 0, 3, 0, 0, 0, 1}},
                          info));
  // Three routes are checked: Front Left comes from the world and is inverted under its own name;
  // Rear is found through its MAC and stored as written, 0, 2, 0; Roof comes from the world's
  // second name, so its MAC is translated and its 3 in z becomes -3.
  VrecConverter converter(path, d, "cloud", d);
  converter.readTransformsFromCalibration();
  const auto& t = converter.transforms();
  EXPECT_TRUE(t.at("Front Left").isApprox(translation(-1, 0, 0)));
  EXPECT_TRUE(t.at("Rear").isApprox(translation(0, 2, 0)));
  ASSERT_TRUE(t.count("Roof")) << "a transform from the world's second name is keyed by the sensor's name";
  EXPECT_TRUE(t.at("Roof").isApprox(translation(0, 0, -3)));
  // The sensor's name replaces the MAC as the key; the transform is not kept under both.
  EXPECT_FALSE(t.count("00:33"));

  // Without a sensor list the file is read as a settings file.
  touch(path, settingsXml({{"world", "A", 1, 0, 0, 0, 0, 0, 1}}));
  // The readers add to the transforms without clearing them, so a new converter keeps the entries
  // of the first file out of this check.
  VrecConverter plain(path, d, "cloud", d);
  plain.readTransformsFromCalibration();
  EXPECT_TRUE(plain.transforms().at("A").isApprox(translation(-1, 0, 0)));
}

// The XML library's parse, lookup and conversion errors derive from std::runtime_error, as do the
// readers' own, so one catch covers every row.
TEST(VrecConverterTransforms, BrokenFilesFailWithTheReadersMessage) {
  const std::string d = conv_test::tempDir();
  const std::string path = d + "/bad.xml";
  // The opening tags are never closed and all stand on the first line, hence the 1 in the expected
  // message. The depth limit has to be reported before the missing end tags are.
  std::string deep = "<Settings>";
  for (int i = 0; i < 30000; ++i) deep += "<Transforms>";
  // The flag picks the reader, which matters for a missing toFrameName: the settings reader needs
  // it only when the transform starts at the world or body frame, the calibration reader needs it
  // for A too. The row with zero fails on its number although its other values are absent, because
  // Quaternion.z is the first value read.
  struct Case {
    std::string xml;
    std::string message;  // part of the message
    bool calibration;
  } cases[] = {
      {"<Settings><Other/></Settings>", "Could not find Settings.Transforms/Settings.LidarInfo.", false},
      {"<Settings><LidarInfo>" + lidar("m", "F") + "</LidarInfo></Settings>", "Transforms", true},
      {settingsXml({{"world", "", 0, 0, 0, 0, 0, 0, 1}}), "toFrameName", false},
      {settingsXml({{"", "world", 0, 0, 0, 0, 0, 0, 1}}), "fromFrameName", false},
      {settingsXml({{"A", "", 0, 0, 0, 0, 0, 0, 1}}, "<LidarInfo/>"), "toFrameName", true},
      {"<Settings><Transforms><Transform><Quaternion><z>zero</z></Quaternion></Transform></Transforms></Settings>",
       "conversion of data", false},
      {"<Settings><Transforms>", "", false},
      // 30 000 levels (210 kB) would overflow the reader's stack.
      {deep, path + "(1): elements nested deeper than 64 levels", false},
      {deep, path + "(1): elements nested deeper than 64 levels", true},
  };
  for (const auto& c : cases) {
    touch(path, c.xml);
    // Stands outside the try block, so the error has to come from the reader called below and not
    // from the constructor.
    VrecConverter converter(path, d, "cloud", d);
    try {
      if (c.calibration)
        converter.readTransformsFromCalibration();
      else
        converter.readTransformsFromSettings(path);
      // Records the failure without leaving the test, so the remaining rows still run.
      ADD_FAILURE() << "no error for " << c.xml;
    } catch (const std::runtime_error& e) {
      // Only part of the text is compared; a row with an empty message therefore checks just that
      // a std::runtime_error is thrown.
      EXPECT_NE(std::string::npos, std::string(e.what()).find(c.message)) << e.what();
    }
  }
}

TEST(VrecConverterNames, CloudPathPadsTheFrameNumberToEightDigits) {
  const std::string d = conv_test::tempDir();
  touch(d + "/f.v00");
  // The output folder need not exist, since only validatePaths examines it. No frame has been
  // written yet, so the number is 0, padded to 00000000.
  VrecConverter a("", d + "/f.v00", "cloud", "/data/out");
  EXPECT_EQ("/data/out/cloud00000000", a.cloudPath());
  VrecConverter b("", d + "/f.v00", "scan", "/data/out/");
  // A trailing separator on the output folder is not doubled here, unlike in the input paths from
  // getVrecFiles.
  EXPECT_EQ("/data/out/scan00000000", b.cloudPath());
  EXPECT_EQ("cloud", VrecConverter::DEFAULT_OUTPUT_FILENAME);
}
