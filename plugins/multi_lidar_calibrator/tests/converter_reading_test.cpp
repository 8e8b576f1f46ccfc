// A calibration written by this plug-in and accepted, read by the recorded-data converter's sensor-transform
// reader: per sensor the cloud-to-world pose.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "plugins/multi_lidar_calibrator/data/calibration_directory.h"
#include "plugins/multi_lidar_calibrator/data/calibration_store.h"
#include "plugins/multi_lidar_calibrator/tests/calibrator_test_util.h"
#include "plugins/multi_lidar_calibrator/data/world_transformation_manager.h"
#include "vrec_converter/vrec_converter.h"

using calib_test::pose;

// Saves a calibration of four sensors, reads the accepted XML file with the converter and compares
// its matrices with the poses held by the world manager. Manager and store share one transform
// graph, so poses set on the one are saved by the other. The order matters: the directory is
// opened and loaded before the poses are set, and the store saves before the directory is marked
// dirty and accepted. A second store with a graph of its own then reloads the result.
TEST(ConverterReading, FourSensorCalibrationGivesTheCloudToWorldPoses) {
  QTemporaryDir tmp;
  const QString dir = tmp.filePath("site");
  QDir().mkpath(dir);
  auto graph = QSharedPointer<solvane::TransformManager>::create();
  WorldTransformationManager world(nullptr, graph);
  QMap<QString, LiveSensorInfo> live{
      {"00:11:22:33:44:01", LiveSensorInfo{"front", "10.0.0.1", {{"model", "Fjord"}}, false}},
      {"00:11:22:33:44:02", LiveSensorInfo{"Rear Left", "10.0.0.2", {}, false}},
      {"00:11:22:33:44:03", LiveSensorInfo{"world", "10.0.0.3", {}, false}},  // a reserved name: the MAC stands in
      // Blanks at the ends: the reader trims the name it reads, so the file holds it trimmed.
      {"00:11:22:33:44:04", LiveSensorInfo{" Side Door ", "10.0.0.4", {}, false}},
  };
  // The store asks this callback for a sensor's live data; false means the MAC is unknown. It
  // captures the map by reference, so the map must outlive the store.
  CalibrationStore store(graph, [&](const QString& mac, LiveSensorInfo& info) {
    if (!live.contains(mac)) return false;
    info = live.value(mac);
    return true;
  });
  CalibrationDirectory directory;
  ASSERT_TRUE(directory.openDirectory(dir));
  ASSERT_TRUE(store.loadCalibrationDirectory(dir));
  world.updateCloudToWorldPose("00:11:22:33:44:01", pose(0, 0, 2.1f, 0, 1.5f, -0.5f));
  world.updateCloudToWorldPose("00:11:22:33:44:02", pose(-4.2f, 1.3f, 2.0f, 175, -2, 3));
  world.updateCloudToWorldPose("00:11:22:33:44:03", pose(1.5f, -6, 3.2f, -60, 0.5f, 12));
  world.updateCloudToWorldPose("00:11:22:33:44:04", pose(3.0f, 2.5f, 1.8f, 90, 0, 0));
  // Moves the world after the sensors are placed. The expected matrices are taken from the manager
  // later, not from the literals above, so they include whatever this changes.
  world.worldTransformUpdated(pose(0.5f, 0.25f, 0, 10, 0, 0));
  ASSERT_TRUE(store.saveAlignedCloudInfo(
      QSet<QString>{"00:11:22:33:44:01", "00:11:22:33:44:02", "00:11:22:33:44:03", "00:11:22:33:44:04"}));
  directory.setDirty();
  ASSERT_TRUE(directory.saveAcceptedChanges());

  const std::string empty = QDir(tmp.filePath("recordings")).absolutePath().toStdString();
  QDir().mkpath(QString::fromStdString(empty));
  solvane::VrecConverter converter((dir + "/transform_alignment.xml").toStdString(), empty, "cloud", empty);
  converter.readTransformsFromCalibration();
  const auto& t = converter.transforms();
  // On the left is the name the converter files a transform under, on the right the MAC the
  // manager knows it by.
  const std::pair<const char*, const char*> sensors[] = {
      {"front", "00:11:22:33:44:01"}, {"Rear Left", "00:11:22:33:44:02"}, {"00:11:22:33:44:03", "00:11:22:33:44:03"},
      {"Side Door", "00:11:22:33:44:04"}};
  for (const auto& s : sensors) {
    // Stops here when a name is absent, since at() below would throw.
    ASSERT_TRUE(t.count(s.first)) << s.first;
    EXPECT_TRUE(calib_test::near(t.at(s.first), world.getCloudToWorldTransform(s.second).toTransform(), 1e-5f))
        << s.first;
  }
  // Reopened, the directory gives back the frame names and records.
  auto graph2 = QSharedPointer<solvane::TransformManager>::create();
  // This store gets an empty graph and no callback for live data, so names and addresses can come
  // only from the saved directory.
  CalibrationStore reopened(graph2);
  ASSERT_TRUE(reopened.loadCalibrationDirectory(dir));
  for (const auto& s : sensors) EXPECT_TRUE(graph2->hasFrame(s.second)) << s.second;
  EXPECT_EQ(reopened.calibratedSensors().value("00:11:22:33:44:02").name, "Rear Left");
  EXPECT_EQ(reopened.calibratedSensors().value("00:11:22:33:44:03").name, "00:11:22:33:44:03");
  EXPECT_EQ(reopened.calibratedSensors().value("00:11:22:33:44:04").name, "Side Door");
  // Looks at the raw text, which shows that the blanks were removed on writing and not just on
  // reading.
  EXPECT_TRUE(calib_test::readAll(dir + "/transform_alignment.xml").contains("<frameName>Side Door</frameName>"));
  EXPECT_EQ(reopened.calibratedSensors().value("00:11:22:33:44:01").ip, "10.0.0.1");
}
