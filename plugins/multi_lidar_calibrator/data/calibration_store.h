#pragma once
// What the calibration page keeps on disk as it goes: the per-frame records (sensor name and address) beside
// the shared frame graph, the working copy of the calibration file written at each save point and read back
// when a directory is chosen, and the INI export written when a save is accepted.
//
//   CalibrationStore store(graph, lookup);        // lookup: MAC -> live sensor's name, address, properties
//   store.loadCalibrationDirectory("/cal/site-a");  // graph and records from its working copy
//   store.storeSensorInfo(mac);                     // record the sensor's name and address
//   if (!store.writeWorkingCopy()) show(store.lastError());
//
// Frame names in the file: a sensor's name without blanks at its ends, or its MAC when the name is empty, blank,
// reserved ("world", "fused" and the memory names of the two reserved frames), held by another sensor or equal
// to another frame's MAC, or holds control characters; so every frame reads back to its own MAC.
// Device properties become elements only under names that are XML names (isDevicePropertyElementName) and
// only with values XML can hold.
//
// A working copy that cannot be read is reported (lastError) and never overwritten afterwards, until another
// directory is loaded.
//
// Not thread-safe: one thread (the GUI thread). The frame graph guards itself.
#include <functional>
#include <map>
#include <string>

#include <QMap>
#include <QSet>
#include <QSharedPointer>
#include <QString>

#include "platform/core/transform_manager.h"
#include "plugins/multi_lidar_calibrator/data/rampart_calibration_info.h"

namespace solvane {
class SettingsManager;
}

// The record of one frame: written as the Lidar element's frameName and ip.
struct SensorFrameInfo {
  QString name;
  QString ip;
};

// What the calibration reads from a live sensor.
struct LiveSensorInfo {
  QString name;
  QString ip;
  std::map<std::string, std::string> properties;  // published device properties
  bool secured = false;
};

class CalibrationStore {
 public:
  // Fills `info` and returns true when a live sensor of that MAC exists.
  using SensorLookup = std::function<bool(const QString& mac, LiveSensorInfo& info)>;

  CalibrationStore(QSharedPointer<solvane::TransformManager> graph, SensorLookup lookup = SensorLookup());

  void setSensorLookup(SensorLookup lookup) { lookup_ = std::move(lookup); }

  // Per frame in memory (MAC or reserved name).
  const QMap<QString, SensorFrameInfo>& calibratedSensors() const { return calibratedSensors_; }
  QMap<QString, SensorFrameInfo>& calibratedSensors() { return calibratedSensors_; }
  // Per sensor whose pose the user changed since the directory was loaded: its name and address then.
  const QMap<QString, SensorFrameInfo>& updatedPoseSensors() const { return updatedPoseSensors_; }
  QMap<QString, SensorFrameInfo>& updatedPoseSensors() { return updatedPoseSensors_; }

  // Paths of the chosen directory; empty before one is chosen.
  const std::string& workingCalibrationFilePath() const { return workingPath_; }
  const std::string& calibrationIniPath() const { return iniPath_; }
  QString acceptedCalibrationFilePath() const { return acceptedPath_; }

  // Makes `dir` the directory: paths, both maps emptied, the frame graph emptied (then holding only the fused
  // reference at the identity), then the working copy loaded.
  // False when `dir` is empty or no directory (nothing changes), or when the working copy could not be loaded
  // (lastError() says why unless the file is simply missing).
  bool loadCalibrationDirectory(const QString& dir);

  // --- records --------------------------------------------------------------------------------------------------
  // Name and address of the live sensor, else of the existing record, else of the updated-pose record.
  void storeSensorInfo(const QString& mac);
  // Records name and address once, at the first pose change of the sensor.
  void updateSensorNameAndIPForSensorsWithUpdatedPose(const QString& mac);
  void saveWorldAndFusedFrameInfoAndTransform();
  void saveFusedCloudsFrameInfoAndTransform(const QSet<QString>& macs);
  void removeFrameInfo(const QString& name);
  // True when a live sensor of the calibration is secured.
  bool hasSecuredSensor() const;

  // --- file ---------------------------------------------------------------------------------------------------
  void storeFrameInfo(solvane::SettingsManager& settings) const;
  void loadFrameInfo(solvane::SettingsManager& settings);
  // The name a frame gets in the file (see above).
  QString fileFrameName(const QString& frame) const;
  // Loads the working copy into the graph and the records. False when there is no working copy (quietly) or it
  // cannot be read (lastError(), and the copy is protected from later writes). An empty file loads nothing.
  bool updateTransformManager();
  // The write sequence: graph and records into a new tree, written formatted to the working copy.
  bool writeWorkingCopy();
  // The save point after a floor alignment or an accepted pair: records of the given calibrated sensors and of
  // the reserved frames, then writeWorkingCopy.
  bool saveAlignedCloudInfo(const QSet<QString>& calibrated_macs);
  // Frame and record gone, working copy written.
  bool removeCalibratedSensor(const QString& mac);
  // The INI export of every connected pair of recorded frames.
  bool storeRampartCalibrations();

  const RampartCalibarationInfo& rampartCalibrationInfo() const { return rampart_; }
  // Why the last failing operation failed; empty after a quiet failure.
  const QString& lastError() const { return lastError_; }

 private:
  bool lookup(const QString& mac, LiveSensorInfo& info) const;
  QMap<QString, QString> fileFrameNames() const;

  QSharedPointer<solvane::TransformManager> graph_;
  SensorLookup lookup_;
  QMap<QString, SensorFrameInfo> calibratedSensors_;
  QMap<QString, SensorFrameInfo> updatedPoseSensors_;
  std::string workingPath_;
  std::string iniPath_;
  QString acceptedPath_;
  bool workingCopyUnreadable_ = false;
  RampartCalibarationInfo rampart_;
  QString lastError_;
};
