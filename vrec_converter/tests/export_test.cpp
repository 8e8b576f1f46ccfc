// Exports of real recordings (fake TCP sensor, UDP Vista simulator) checked by independent readers.
#define PCL_NO_PRECOMPILE
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <octomap/AbstractOcTree.h>
#include <octomap/OcTree.h>
#include <pcl/io/pcd_io.h>

#include "data_recorder/index_file.h"
#include "data_recorder/raw_data_recorder.h"
#include "data_recorder/tests/file_size_limit.h"
#include "platform/client/board_keys.h"
#include "platform/client/sensor_pipeline.h"
#include "platform/logging_manager/log_capture.h"
#include "platform/message_board/message_board.h"
#include "platform/pcl/point_types.h"
#include "vrec_converter/tests/fixtures.h"
#include "vrec_converter/tests/octo_reader.h"
#include "vrec_converter/vrec_converter.h"
#include "tools/test_python.h"

using solvane::VrecConverter;
using solvane::messaging::MessageBoard;
using solvane::modules::PCL_PointCloudXYZIR;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::uint64_t kStartUs = 1'700'000'000'000'000ull;  // sensor time of revolution 0
constexpr std::uint64_t kPeriodUs = 100'000;                   // 10 revolutions per second

enum class Format { Pcd, Off, Octo, Las, Laz };
const char* extensionOf(Format f) {
  switch (f) {
    case Format::Pcd:
      return ".pcd";
    case Format::Off:
      return ".off";
    case Format::Octo:
      return ".octo";
    case Format::Las:
      return ".las";
    case Format::Laz:
      return ".laz";
  }
  return "";
}

void start(VrecConverter& c, Format f) {
  switch (f) {
    case Format::Pcd:
      c.generatePcdFiles();
      break;
    case Format::Off:
      c.generateOffFiles();
      break;
    case Format::Octo:
      c.generateOctoFiles(0.3, 0.1);
      break;
    case Format::Las:
    case Format::Laz:
      // As the export page passes its precision (centimetre).
      c.generateLasFiles(0.01, f == Format::Laz);
      break;
  }
}

std::vector<std::string> filesIn(const std::string& dir, const std::string& ext) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ext) out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::string errorOf(const VrecConverter& c) { return c.failure(); }

// Runs one export to the end; returns the files it wrote.
std::vector<std::string> exportAll(const std::string& input, Format f, const std::string& calibration = "") {
  const std::string out = conv_test::tempDir();
  VrecConverter c(calibration, input, "cloud", out);
  c.validatePaths();
  start(c, f);
  c.wait();
  EXPECT_FALSE(c.isRunning());
  EXPECT_EQ("", errorOf(c));
  return filesIn(out, extensionOf(f));
}

PCL_PointCloudXYZIR readPcd(const std::string& path) {
  PCL_PointCloudXYZIR c;
  if (pcl::io::loadPCDFile(path, c) != 0) throw std::runtime_error("PCL cannot read " + path);
  return c;
}

bool sameFloat(float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// @loaders.gl/pcd reads the same points as PCL.
void expectNodeAgrees(const std::string& pcd, const PCL_PointCloudXYZIR& pclCloud) {
  const std::string out = conv_test::runCommand("node " + std::string(std::getenv("SCANORA_SOURCE_DIR")) +
                                                "/vrec_converter/tests/read_pcd.cjs " + conv_test::npmPeers() + " " + pcd);
  std::istringstream in(out);
  std::size_t count = 0;
  in >> count;
  ASSERT_EQ(pclCloud.size(), count) << pcd;
  for (std::size_t i = 0; i < count; ++i) {
    std::string x, y, z;
    in >> x >> y >> z;
    const float v[3] = {std::strtof(x.c_str(), nullptr), std::strtof(y.c_str(), nullptr), std::strtof(z.c_str(), nullptr)};
    ASSERT_TRUE(sameFloat(v[0], pclCloud[i].x) && sameFloat(v[1], pclCloud[i].y) && sameFloat(v[2], pclCloud[i].z))
        << pcd << " point " << i;
  }
}

// Vertex counts of OFF files as Python reads them.
std::vector<std::size_t> offCounts(const std::vector<std::string>& files) {
  std::string cmd = std::string(testPython()) +
      " -c 'import sys\nfor p in sys.argv[1:]:\n  f = open(p)\n  assert f.readline().strip() == \"OFF\"\n"
      "  n = int(f.readline().split()[0])\n  assert len(f.read().splitlines()) == n\n  print(n)' ";
  for (const auto& f : files) cmd += " " + f;
  std::istringstream in(conv_test::runCommand(cmd));
  std::vector<std::size_t> counts;
  for (std::size_t n; in >> n;) counts.push_back(n);
  return counts;
}

std::unique_ptr<octomap::OcTree> readOcto(const std::string& path, double resolution) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream nodes;
  nodes << in.rdbuf();
  return conv_test::readOctoNodes(nodes.str(), resolution);
}

std::size_t finiteCount(const PCL_PointCloudXYZIR& c) {
  return static_cast<std::size_t>(std::count_if(c.begin(), c.end(), [](const auto& p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
  }));
}

// Every format of one recorded file, checked by the independent readers. rows x cols is the sensor's grid.
void exportEveryFormat(const std::string& part, std::uint32_t rows, std::uint32_t cols, std::size_t minFrames) {
  const auto pcds = exportAll(part, Format::Pcd);
  ASSERT_GE(pcds.size(), minFrames);
  std::vector<std::size_t> finite;
  for (const auto& f : pcds) {
    const auto cloud = readPcd(f);
    EXPECT_EQ(cols, cloud.width) << f;
    EXPECT_EQ(rows, cloud.height) << f;
    finite.push_back(finiteCount(cloud));
    EXPECT_GT(finite.back(), cloud.size() / 2) << f;
    expectNodeAgrees(f, cloud);
  }

  const auto offs = exportAll(part, Format::Off);
  ASSERT_EQ(pcds.size(), offs.size());
  EXPECT_EQ(finite, offCounts(offs)) << "OFF files hold the finite points of the same frames";
  EXPECT_EQ("cloud00000000.off", fs::path(offs.front()).filename().string());

  const auto lases = exportAll(part, Format::Las);
  const auto lazes = exportAll(part, Format::Laz);
  ASSERT_EQ(pcds.size(), lases.size());
  ASSERT_EQ(pcds.size(), lazes.size());
  for (std::size_t i = 0; i < lases.size(); ++i) {
    const auto las = conv_test::lasPeer("las", lases[i]);
    EXPECT_EQ("1", las.at("format")[0]);
    EXPECT_EQ(std::to_string(finite[i]), las.at("count")[0]) << lases[i];
    EXPECT_EQ("0.01 0.01 0.01", las.at("scale")[0]) << "the decimal chosen, not a float widened";
    EXPECT_EQ(conv_test::lasRecords(lases[i]), conv_test::lasPeer("laz", lazes[i]).at("record"))
        << lazes[i] << " decodes to the records of " << lases[i];
  }

  const auto octos = exportAll(part, Format::Octo);
  ASSERT_EQ(pcds.size(), octos.size());
  // Points without a normal (the edges of a frame that lost packets while recording) leave no leaf: most points
  // of every frame, and most over the recording, lie in occupied leaves.
  std::size_t allOccupied = 0, allChecked = 0;
  for (std::size_t i = 0; i < octos.size(); ++i) {
    auto tree = readOcto(octos[i], 0.1);
    ASSERT_TRUE(tree) << octos[i];
    const auto cloud = readPcd(pcds[i]);
    std::size_t occupied = 0, checked = 0;
    for (std::size_t k = 0; k < cloud.size(); k += 97) {
      const auto& p = cloud[k];
      if (!std::isfinite(p.x)) continue;
      ++checked;
      auto* n = tree->search(p.x, p.y, p.z);
      occupied += n && tree->isNodeOccupied(n);
    }
    EXPECT_GT(checked, 0u);
    EXPECT_GE(occupied * 2, checked) << octos[i] << ": the frame's points lie in occupied leaves";
    allOccupied += occupied;
    allChecked += checked;
  }
  EXPECT_GE(allOccupied * 10, allChecked * 8) << "the recording's points lie in occupied leaves";
}

std::string settingsXml(const std::map<std::string, std::string>& transforms) {
  std::string s = "<?xml version=\"1.0\"?>\n<Settings><Transforms>";
  for (const auto& [name, body] : transforms) s += "<Transform>" + body + "</Transform>";
  return s + "</Transforms></Settings>";
}

// A translation transform element between two frames.
std::string moveBody(const std::string& from, const std::string& to, float x, float y, float z) {
  std::ostringstream s;
  s << "<fromFrameName>" << from << "</fromFrameName><toFrameName>" << to << "</toFrameName><Position><x>" << x
    << "</x><y>" << y << "</y><z>" << z << "</z></Position><Quaternion><x>0</x><y>0</y><z>0</z><w>1</w></Quaternion>";
  return s.str();
}

// A recording of the fake sensor "front" from sensor time kStartUs.
std::string frontRecording(unsigned revolutions, unsigned segmentSeconds = 0) {
  return conv_test::recordFake(conv_test::tempDir(), {{"front", conv_test::fakeOptions(kStartUs)}}, revolutions,
                               segmentSeconds);
}

std::vector<std::string> partsOf(const std::string& recording) {
  std::vector<std::string> parts;
  for (const auto& e : fs::directory_iterator(recording))
    if (e.path().extension().string().rfind(".v", 0) == 0) parts.push_back(e.path().string());
  std::sort(parts.begin(), parts.end());
  return parts;
}

template <class Pred>
bool waitFor(Pred pred, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- recordings of both sensor families

TEST(Export, ARecordingStreamedFromTheFakeSensorExportsInEveryFormat) {
  const std::string rec = conv_test::recordFakeStream(conv_test::tempDir(), "front", "127.0.1.1", 4);
  exportEveryFormat(conv_test::firstPart(rec, "front"), 32, 260, 3);
}

TEST(Export, ARecordingOfTheVistaSimulatorExportsInEveryFormat) {
  const std::string rec = conv_test::recordVista(conv_test::tempDir(), "vista", 4);
  exportEveryFormat(conv_test::firstPart(rec, "vista"), 32, 900, 2);
}

TEST(Export, PcdFilesAreNamedByTheFramesMicrosecondStamp) {
  const std::string rec = frontRecording(3);
  const auto pcds = exportAll(conv_test::firstPart(rec, "front"), Format::Pcd);
  ASSERT_EQ(3u, pcds.size());
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ("cloud" + std::to_string(kStartUs + k * kPeriodUs) + ".pcd", fs::path(pcds[k]).filename().string());
  }
}

TEST(Export, FramesWithTheSameStampKeepTheirOwnPcdFiles) {
  // Revolution 0 recorded twice: two frames with one stamp.
  const std::string rec =
      conv_test::recordFake(conv_test::tempDir(), {{"front", conv_test::fakeOptions(kStartUs)}}, {0, 0, 1});
  const auto pcds = exportAll(conv_test::firstPart(rec, "front"), Format::Pcd);
  std::vector<std::string> names;
  for (const auto& p : pcds) names.push_back(fs::path(p).filename().string());
  const std::string s0 = std::to_string(kStartUs), s1 = std::to_string(kStartUs + kPeriodUs);
  EXPECT_EQ((std::vector<std::string>{"cloud" + s0 + ".pcd", "cloud" + s0 + "_1.pcd", "cloud" + s1 + ".pcd"}), names);
}

TEST(Export, LasGpsTimeIsThePacketsSensorTimeInAdjustedStandardGpsTime) {
  // Revolution k starts at 1 600 000 000 s + k / 10 of sensor time.
  const std::string rec = conv_test::recordFake(
      conv_test::tempDir(), {{"front", conv_test::fakeOptions(1'600'000'000'000'000ull)}}, 3);
  const auto lazes = exportAll(conv_test::firstPart(rec, "front"), Format::Laz);
  ASSERT_EQ(3u, lazes.size());
  for (std::size_t k = 0; k < lazes.size(); ++k) {
    const auto records = conv_test::lasPeer("laz", lazes[k]).at("record");
    ASSERT_FALSE(records.empty());
    for (const auto& r : records) ASSERT_NEAR(284'035'218.0 + 0.1 * double(k), conv_test::gpsTimeOf(r), 1e-6) << k;
  }
}

TEST(Export, LasGpsTimeOfAClockThatDoesNotCountFrom1970IsTheRecordingTime) {
  // The Vista parser stamps its clouds on the monotonic clock: the packets' recording time is used.
  const double before = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string rec = conv_test::recordVista(conv_test::tempDir(), "vista", 3);
  const double after = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  const auto lases = exportAll(conv_test::firstPart(rec, "vista"), Format::Las);
  ASSERT_FALSE(lases.empty());
  for (const auto& f : lases) {
    const auto records = conv_test::lasRecords(f);
    ASSERT_FALSE(records.empty());
    const double gps = conv_test::gpsTimeOf(records.front());
    EXPECT_GE(gps, before - 315964782.0 - 1e9);
    EXPECT_LE(gps, after - 315964782.0 - 1e9);
    EXPECT_EQ(gps, conv_test::gpsTimeOf(records.back())) << "one time for the whole frame";
  }
}

// ---------------------------------------------------------------- folders of several sensors

// Sensor names that are no file names ("Front Left" is recorded as Front%20Left.v00), with their transforms
// from the recording's settings file, from a calibration file as the calibration tool writes it, or from the
// sensor settings file of the viewer's recording plug-in (sensors hung on the body frame).
enum class TransformSource { Settings, Calibration, RecordingSettings };
class TwoSensorFolder : public ::testing::TestWithParam<TransformSource> {};

TEST_P(TwoSensorFolder, MergesEachFrameInTheWorldFrame) {
  const bool calibrationFile = GetParam() == TransformSource::Calibration;
  const std::string parent = conv_test::tempDir();
  auto leftOptions = conv_test::fakeOptions(kStartUs);
  auto rightOptions = leftOptions;
  rightOptions.mac = "00:1B:C5:0A:00:02";
  const std::string rec = conv_test::recordFake(parent, {{"Front Left", leftOptions}, {"Rear", rightOptions}}, 3);
  ASSERT_TRUE(fs::exists(conv_test::firstPart(rec, "Front%20Left")));
  // Front Left -> world: +10 in x; world -> Rear: +5 in y, so Rear -> world is -5 in y.
  const std::map<std::string, std::string> transforms = {{"1", moveBody("Front Left", "world", 10, 0, 0)},
                                                         {"2", moveBody("world", "Rear", 0, 5, 0)}};
  std::string calibration;
  if (calibrationFile) {
    calibration = conv_test::tempDir() + "/transform_alignment.xml";
    std::string xml = settingsXml(transforms);
    const std::string lidars =
        "<LidarInfo><Lidar><frameName>world</frameName><ip>world</ip><mac>world</mac></Lidar>"
        "<Lidar><frameName>Front Left</frameName><ip>127.0.1.2</ip><mac>00:1B:C5:0A:00:01</mac></Lidar>"
        "<Lidar><frameName>Rear</frameName><ip>127.0.1.3</ip><mac>00:1B:C5:0A:00:02</mac></Lidar></LidarInfo>";
    xml.insert(xml.find("<Transforms>"), lidars);
    std::ofstream(calibration) << xml;
  } else if (GetParam() == TransformSource::Settings) {
    std::ofstream(rec + "/settings.xml") << settingsXml(transforms);
  } else {
    std::ofstream(rec + "/sensor_settings.xml")
        << settingsXml({{"1", moveBody("Body", "Front Left", -10, 0, 0)}, {"2", moveBody("Body", "Rear", 0, 5, 0)}});
  }

  const auto single = exportAll(conv_test::firstPart(rec, "Front%20Left"), Format::Pcd);
  const auto merged = exportAll(rec, Format::Pcd, calibration);
  ASSERT_EQ(3u, merged.size());
  ASSERT_EQ(single.size(), merged.size());
  for (std::size_t k = 0; k < merged.size(); ++k) {
    EXPECT_EQ(fs::path(single[k]).filename(), fs::path(merged[k]).filename()) << "both sensors share the stamp";
    const auto own = readPcd(single[k]);
    const auto world = readPcd(merged[k]);
    ASSERT_EQ(2 * own.size(), world.size());
    EXPECT_EQ(1u, world.height);
    EXPECT_EQ(world.size(), world.width);
    EXPECT_EQ(Eigen::Vector4f::Zero(), world.sensor_origin_);
    for (std::size_t i = 0; i < own.size(); i += 7) {
      const auto& p = own[i];
      const auto& l = world[i];
      const auto& r = world[own.size() + i];
      if (!std::isfinite(p.x)) {
        EXPECT_TRUE(std::isnan(l.x) && std::isnan(r.x)) << i;
        continue;
      }
      ASSERT_NEAR(p.x + 10, l.x, 1e-4) << i;
      ASSERT_NEAR(p.y, l.y, 1e-4) << i;
      ASSERT_NEAR(p.x, r.x, 1e-4) << i;
      ASSERT_NEAR(p.y - 5, r.y, 1e-4) << i;
      ASSERT_NEAR(p.z, r.z, 1e-4) << i;
      EXPECT_EQ(p.intensity, r.intensity);
      EXPECT_EQ(p.ring, r.ring);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Export, TwoSensorFolder,
                         ::testing::Values(TransformSource::Settings, TransformSource::Calibration,
                                           TransformSource::RecordingSettings),
                         [](const auto& info) {
                           switch (info.param) {
                             case TransformSource::Settings: return "SettingsFile";
                             case TransformSource::Calibration: return "CalibrationFile";
                             default: return "RecordingSettingsFile";
                           }
                         });

TEST(Export, ASensorWhoseFileIsNamedOtherwiseIsCheckedByItsRecordedName) {
  const std::string parent = conv_test::tempDir();
  const std::string rec = conv_test::recordFake(parent, {{"alpha", conv_test::fakeOptions(kStartUs)}}, 2);
  fs::rename(conv_test::firstPart(rec, "alpha"), conv_test::firstPart(rec, "beta"));
  std::ofstream(rec + "/settings.xml") << settingsXml({{"1", moveBody("beta", "world", 1, 0, 0)}});
  VrecConverter c("", rec, "cloud", conv_test::tempDir());
  try {
    c.generatePcdFiles();
    FAIL() << "set-up passed without a transform for the sensor";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("Transform not found for alpha", e.what());
  }
  EXPECT_FALSE(c.isRunning());

  std::ofstream(rec + "/settings.xml") << settingsXml({{"1", moveBody("alpha", "world", 1, 0, 0)}});
  EXPECT_EQ(2u, exportAll(rec, Format::Pcd).size());
}

// A sensor recorded under a name with blanks at its ends: the settings and calibration files hold names trimmed,
// and the export finds its transform under the trimmed name.
TEST(Export, ASensorRecordedUnderANameWithBlanksFindsItsTrimmedTransform) {
  const std::string parent = conv_test::tempDir();
  const std::string rec = conv_test::recordFake(parent, {{" Side Door ", conv_test::fakeOptions(kStartUs)}}, 2);
  std::ofstream(rec + "/settings.xml") << settingsXml({{"1", moveBody("Side Door", "world", 1, 0, 0)}});
  EXPECT_EQ(2u, exportAll(rec, Format::Pcd).size());
}

// ---------------------------------------------------------------- running, stopping, progress

TEST(Export, StopMidExportReturnsWithNothingWrittenAfterIt) {
  const std::string rec = frontRecording(30);
  const std::string out = conv_test::tempDir();
  VrecConverter c("", conv_test::firstPart(rec, "front"), "cloud", out);
  c.generateOffFiles();
  ASSERT_TRUE(c.isRunning());
  ASSERT_TRUE(waitFor([&] { return filesIn(out, ".off").size() >= 2; }, 60s));
  c.stop();
  EXPECT_FALSE(c.isRunning());
  EXPECT_EQ(0u, c.getProgress());
  const auto written = filesIn(out, ".off");
  std::vector<std::uintmax_t> sizes;
  for (const auto& f : written) sizes.push_back(fs::file_size(f));
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(written, filesIn(out, ".off"));
  for (std::size_t i = 0; i < written.size(); ++i) EXPECT_EQ(sizes[i], fs::file_size(written[i]));
  EXPECT_LT(written.size(), 30u);
  // The files written so far are whole.
  const auto counts = offCounts(written);
  EXPECT_EQ(written.size(), counts.size());
  c.stop();  // again: nothing to do
  c.wait();
}

TEST(Export, ProgressClimbsAcrossPartFilesAndSurvivesARemovedPart) {
  const std::string rec =
      frontRecording(25, 1);
  std::ofstream(rec + "/settings.xml") << settingsXml({{"1", moveBody("front", "world", 0, 0, 0)}});
  const auto parts = partsOf(rec);
  ASSERT_GE(parts.size(), 3u);

  VrecConverter c("", rec, "cloud", conv_test::tempDir());
  c.generateOffFiles();
  std::vector<std::uint64_t> seen;
  bool removed = false;
  while (c.isRunning()) {
    const auto p = c.getProgress();
    if (c.isRunning()) seen.push_back(p);
    if (!removed && p > 60) {
      fs::remove(parts.front());  // a finished part goes away while the export runs
      removed = true;
    }
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ("", errorOf(c));
  EXPECT_TRUE(removed);
  ASSERT_GT(seen.size(), 10u);
  for (std::size_t i = 1; i < seen.size(); ++i) ASSERT_LE(seen[i - 1], seen[i]) << "at sample " << i;
  EXPECT_GE(seen.back(), 90u);
  EXPECT_LE(seen.back(), 100u);
  EXPECT_EQ(0u, c.getProgress());
}

TEST(Export, SettingUpWhileRunningOnlyWarnsAndAfterwardsSetsUpAnew) {
  const std::string rec = frontRecording(12);
  const std::string out = conv_test::tempDir();
  VrecConverter c("", conv_test::firstPart(rec, "front"), "cloud", out);
  c.generateOffFiles();
  LogCapture log;
  EXPECT_NO_THROW(c.generatePcdFiles());
  EXPECT_TRUE(log.contains(LogLevel::Warn, "Cannot setup VrecConverter, it is already running."));
  c.wait();
  EXPECT_EQ("", errorOf(c));
  EXPECT_EQ(12u, filesIn(out, ".off").size());
  EXPECT_TRUE(filesIn(out, ".pcd").empty());
  // Once it has ended, the same converter sets up anew for another export.
  c.generatePcdFiles();
  c.wait();
  EXPECT_EQ("", errorOf(c));
  EXPECT_EQ(12u, filesIn(out, ".pcd").size());
}

// ---------------------------------------------------------------- failures

TEST(Export, AFailedWriteEndsTheExportWithTheFormatsMessage) {
  const std::string rec = frontRecording(3);
  const std::string part = conv_test::firstPart(rec, "front");
  struct Case {
    Format format;
    const char* message;
  } cases[] = {{Format::Off, "Failed to write OFF point cloud to disk"},
               {Format::Pcd, "Failed to write PCD point cloud to disk"},
               {Format::Octo, "Failed to write Octo point cloud to disk"},
               {Format::Las, "Failed to write LAS point cloud to disk"},
               {Format::Laz, "Failed to write LAS point cloud to disk"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // An output "directory" that is a regular file passes the path check, then nothing can be opened in it.
    {
      const std::string notADir = conv_test::tempDir() + "/file";
      std::ofstream(notADir) << "x";
      VrecConverter conv("", part, "cloud", notADir);
      LogCapture log;
      start(conv, c.format);
      conv.wait();
      // The output folder and the reason, not the recording read.
      EXPECT_EQ(std::string(c.message) + " in " + notADir + ": Not a directory", errorOf(conv));
      EXPECT_TRUE(log.contains(LogLevel::Error, c.message));
    }
    // A write that fails part-way (the file size limit) is reported too, not left as a short file.
    {
      const std::string out = conv_test::tempDir();
      VrecConverter conv("", part, "cloud", out);
      vrec_test::FileSizeLimit limit(4096);
      start(conv, c.format);
      conv.wait();
      limit.restore();
      const std::string error = errorOf(conv);
      EXPECT_EQ(std::string(c.message) + " in " + out + ": ", error.substr(0, std::string(c.message).size() + out.size() + 6));
      EXPECT_NE(std::string::npos, error.find("File too large")) << error;
    }
  }
}

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Where each record of an uncompressed part begins: after the magic number and the header.
std::vector<std::size_t> recordOffsets(const std::string& bytes) {
  std::size_t at = 0;
  auto varint = [&] {
    std::uint64_t v = 0;
    for (int shift = 0; at < bytes.size(); shift += 7) {
      const auto b = static_cast<unsigned char>(bytes[at++]);
      v |= std::uint64_t(b & 0x7F) << shift;
      if (!(b & 0x80)) break;
    }
    return v;
  };
  varint();          // magic
  at += varint();    // header
  std::vector<std::size_t> offsets;
  while (at < bytes.size()) {
    offsets.push_back(at);
    at += varint();
  }
  return offsets;
}

// A record damaged in the middle of a single part: with its length intact it is stepped over; with its length
// damaged the part's index leads on to the next record. Either way the frames after it are written, the export
// ends without error and names the damaged record's file. Without an index the rest of the part cannot be read
// past a damaged length, and the export names the part and the byte from which it was left out.
TEST(Export, ADamagedRecordIsReportedAndTheRestOfThePartIsWrittenWhereItCanBe) {
  const auto intact = exportAll(conv_test::firstPart(frontRecording(6), "front"), Format::Off);
  ASSERT_EQ(6u, intact.size());
  const struct {
    const char* what;
    bool body;              // at the record's first byte after its length, else at its length
    std::string bytes;      // written there
    bool index;             // the part's index is kept
    std::size_t minFrames;  // written at least
    std::size_t maxFrames;  // written at most
  } cases[] = {
      {"a body that does not parse", true, std::string(1, '\x07'), true, 5, 6},
      {"a length beyond any record", false, std::string("\x80\x80\x80\x80\x08", 5), true, 5, 6},
      {"a length beyond any record, no index", false, std::string("\x80\x80\x80\x80\x08", 5), false, 1, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string part = conv_test::firstPart(frontRecording(6), "front");
    const std::string index = solvane::data_recorder::IndexFileWriter::vrecPathToIndexPath(part);
    ASSERT_TRUE(fs::exists(index));
    if (!c.index) fs::remove(index);
    std::string bytes;
    {
      std::ifstream in(part, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const auto offsets = recordOffsets(bytes);
    ASSERT_GT(offsets.size(), 50u);
    const std::size_t damaged = offsets[offsets.size() / 2];
    std::size_t at = damaged;
    if (c.body)
      while (static_cast<unsigned char>(bytes[at++]) & 0x80) {
      }
    bytes.replace(at, c.bytes.size(), c.bytes);
    std::ofstream(part, std::ios::binary | std::ios::trunc) << bytes;

    const std::string out = conv_test::tempDir();
    VrecConverter conv("", part, "cloud", out);
    start(conv, Format::Off);
    conv.wait();
    EXPECT_EQ("", errorOf(conv));
    const auto written = filesIn(out, ".off").size();
    EXPECT_GE(written, c.minFrames);
    EXPECT_LE(written, c.maxFrames);
    EXPECT_EQ(written, conv.frameCount());
    if (c.index) {
      EXPECT_EQ((std::map<std::string, std::uint64_t>{{part, 1}}), conv.damagedRecords());
      EXPECT_TRUE(conv.lostRests().empty());
    } else {
      EXPECT_TRUE(conv.damagedRecords().empty());
      EXPECT_EQ(conv.lostRests(), std::vector<std::string>{part + ": the rest of the part from byte " +
                                                           std::to_string(damaged) + " on cannot be read and is left out"});
    }
  }
}

// A burst of damage in a single part (two damaged records in a row, a zeroed 4 KiB block) costs only the frames
// it touches, in every format, and the export leaves its input as it was: the part, its index, and no index
// written beside a part that had none.
TEST(Export, ABurstOfDamageCostsOnlyItsFramesAndLeavesTheInputUnchanged) {
  const struct {
    const char* what;
    bool zeroedBlock;  // else a bad first body byte in two records in a row
    bool index;        // the part's index is kept
  } cases[] = {{"two damaged records in a row", false, true}, {"a zeroed 4 KiB block", true, true},
               {"two damaged records in a row, no index", false, false}};
  for (const auto& c : cases) {
    for (const Format f : {Format::Pcd, Format::Off, Format::Octo, Format::Las, Format::Laz}) {
      if (!c.index && f != Format::Off) continue;
      SCOPED_TRACE(std::string(c.what) + ", " + extensionOf(f));
      const std::string part = conv_test::firstPart(frontRecording(6), "front");
      const std::string index = solvane::data_recorder::IndexFileWriter::vrecPathToIndexPath(part);
      if (!c.index) fs::remove(index);
      std::string bytes = fileBytes(part);
      const auto offsets = recordOffsets(bytes);
      ASSERT_GT(offsets.size(), 50u);
      const std::size_t first = offsets.size() / 2;
      std::size_t damaged = 0;
      if (c.zeroedBlock) {
        bytes.replace(offsets[first], 4096, std::string(4096, '\0'));
        for (const std::size_t at : offsets) damaged += at >= offsets[first] && at < offsets[first] + 4096;
      } else {
        for (const std::size_t r : {first, first + 1}) {
          std::size_t at = offsets[r];
          while (static_cast<unsigned char>(bytes[at++]) & 0x80) {
          }
          bytes[at] = '\x07';
        }
        damaged = 2;
      }
      std::ofstream(part, std::ios::binary | std::ios::trunc) << bytes;
      const std::string indexBytes = c.index ? fileBytes(index) : "";

      const std::string out = conv_test::tempDir();
      VrecConverter conv("", part, "cloud", out);
      start(conv, f);
      conv.wait();
      EXPECT_EQ("", errorOf(conv));
      const auto written = filesIn(out, extensionOf(f)).size();
      if (c.index) {
        EXPECT_GE(written, 5u);  // of 6; the damage lies in one revolution or across two
        EXPECT_EQ((std::map<std::string, std::uint64_t>{{part, damaged}}), conv.damagedRecords());
        EXPECT_TRUE(conv.lostRests().empty());
        EXPECT_EQ(fileBytes(index), indexBytes);
      } else {
        EXPECT_FALSE(fs::exists(index));
      }
      EXPECT_EQ(fileBytes(part), bytes);
    }
  }
}

// Files of a folder that cannot be read at all (a part name out of range, a sensor without a readable part)
// are left out of the export and named; the rest is exported.
TEST(Export, FilesThatCannotBeReadAreLeftOutAndNamed) {
  const std::string rec = conv_test::recordFake(conv_test::tempDir(), {{"alpha", conv_test::fakeOptions(kStartUs)}}, 3);
  std::ofstream(rec + "/settings.xml") << settingsXml({{"1", moveBody("alpha", "world", 1, 0, 0)}});
  std::ofstream(rec + "/alpha.v99999999999") << "stray";
  std::ofstream(rec + "/gamma.v00") << "not a recording";
  const std::string out = conv_test::tempDir();
  VrecConverter c("", rec, "cloud", out);
  start(c, Format::Pcd);
  c.wait();
  EXPECT_EQ("", errorOf(c));
  EXPECT_EQ(3u, filesIn(out, ".pcd").size());
  EXPECT_EQ(c.sensorIds(), std::vector<std::string>{"alpha"});
  EXPECT_EQ(c.leftOutFiles(),
            (std::vector<std::string>{rec + "/alpha.v99999999999: its part number is out of range; the file is left out",
                                      rec + "/gamma.v00: the part's header cannot be read; the part is left out"}));
  EXPECT_TRUE(c.damagedRecords().empty());
}

// A recording shorter than one frame period is replayed to its end at once, often before the export has
// finished starting: that is no failure, and no frame is written.
TEST(Export, ARecordingShorterThanOneFramePeriodEndsWithoutError) {
  scanora::fake::FakeSensor fake(conv_test::fakeOptions(kStartUs));
  const auto packets = fake.revolution(0);
  std::string recording;
  {
    solvane::data_recorder::RawDataRecorder recorder(solvane::data_recorder::NO_COMPRESSION, 0,
                                                     conv_test::tempDir(), true,
                                                     solvane::data_recorder::RawDataRecorder::CONTINUE_ON_START);
    for (std::size_t i = 0; i < packets.size() / 4; ++i)
      ASSERT_TRUE(recorder.log("front", *packets[i], std::chrono::microseconds(kStartUs + i * 10)));
    recording = recorder.getLogSessionPath();
  }
  const std::string part = conv_test::firstPart(recording, "front");
  for (int round = 0; round < 20; ++round) {
    const std::string out = conv_test::tempDir();
    VrecConverter conv("", part, "cloud", out);
    ASSERT_NO_THROW(conv.generateOffFiles()) << "round " << round;
    conv.wait();
    EXPECT_EQ("", errorOf(conv));
    EXPECT_EQ(0u, conv.frameCount());
    EXPECT_TRUE(filesIn(out, ".off").empty());
  }
}

TEST(Export, BadParametersAreRefusedBeforeAnythingStarts) {
  const std::string d = conv_test::tempDir();
  std::ofstream(d + "/front.v00") << "x";
  VrecConverter c("", d + "/front.v00", "cloud", d);
  EXPECT_THROW(c.generateOctoFiles(0, 0.1), std::runtime_error);
  EXPECT_THROW(c.generateOctoFiles(0.3, -1), std::runtime_error);
  EXPECT_THROW(c.generateOctoFiles(0.3, 0.1, std::nan("")), std::runtime_error);
  EXPECT_THROW(c.generateLasFiles(0, false), std::runtime_error);
  EXPECT_THROW(c.generateLasFiles(-0.01, true), std::runtime_error);
  EXPECT_FALSE(c.isRunning());
}

// ---------------------------------------------------------------- sensor drivers and the message board

TEST(Export, OneDriverParserPerSensorAcrossPartFiles) {
  const std::string rec = conv_test::recordVista(conv_test::tempDir(), "vista", 16, 1);
  ASSERT_GE(partsOf(rec).size(), 2u) << "the recording spans several part files";
  std::ofstream(rec + "/settings.xml") << settingsXml({{"1", moveBody("vista", "world", 0, 0, 0)}});

  // Every parser made for the sensor hands its converter to the board.
  auto& board = MessageBoard::instance();
  const std::string key = MessageBoard::keyExpr(solvane::client::board::kPointcloudConverter, "vista");
  std::atomic<int> parsers{0};
  const auto id = board.listen<solvane::client::board::PointcloudConverterFunction>(
      key, [&](const solvane::client::board::PointcloudConverterFunction&) { ++parsers; });
  const auto files = exportAll(rec, Format::Off);
  board.unlisten(key, id);
  EXPECT_EQ(1, parsers.load());
  EXPECT_GE(files.size(), 12u) << "frames run on across the part boundary";
}

// The fake sensor's recordings name no driver (the pipeline decodes them itself): each export says so once per
// sensor, not once per part file it opens.
TEST(Export, ARecordingWithoutADriverIsToldOncePerSensorAndExport) {
  auto left = conv_test::fakeOptions(kStartUs);
  auto right = left;
  right.mac = "00:1B:C5:0A:00:02";
  const std::string rec = conv_test::recordFake(conv_test::tempDir(), {{"left", left}, {"right", right}}, 25, 1);
  ASSERT_GE(partsOf(rec).size(), 6u) << "each sensor spans several part files";
  std::ofstream(rec + "/settings.xml") << settingsXml(
      {{"1", moveBody("left", "world", 0, 0, 0)}, {"2", moveBody("right", "world", 0, 0, 0)}});
  LogCapture log;
  for (Format f : {Format::Off, Format::Pcd}) exportAll(rec, f);
  std::map<std::string, int> told;
  const std::string prefix = "No sensor driver set in VREC file sensor properties of ";
  for (const auto& r : log.records())
    if (r.text.find("No sensor driver set") != std::string::npos) {
      ASSERT_EQ(0u, r.text.rfind(prefix, 0)) << r.text;
      ++told[r.text.substr(prefix.size())];
    }
  EXPECT_EQ((std::map<std::string, int>{{"left", 2}, {"right", 2}}), told);
}

TEST(Export, TheAnglesListenerGoesWithTheConverterAndLeavesOtherDecodersAlone) {
  const std::string rec =
      conv_test::recordFake(conv_test::tempDir(), {{"board-front", conv_test::fakeOptions(kStartUs)}}, 2);
  auto& board = MessageBoard::instance();
  const std::string key = MessageBoard::keyExpr(solvane::client::board::kLidarAngles, "board-front");
  solvane::modules::SensorPipelineFjord viewer("board-front");  // the viewer's decoder of the same sensor
  ASSERT_EQ(1u, board.listenerCount(key));
  {
    VrecConverter c("", conv_test::firstPart(rec, "board-front"), "cloud", conv_test::tempDir());
    c.generateOffFiles();
    EXPECT_EQ(2u, board.listenerCount(key)) << "the export listens alongside the viewer";
    c.wait();
    EXPECT_EQ("", errorOf(c));
  }
  EXPECT_EQ(1u, board.listenerCount(key)) << "the viewer's decoder keeps its listener";
  board.publish(key, std::vector<float>(32, 1.0f));  // reaches no destroyed converter
}
