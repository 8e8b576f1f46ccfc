/*
 * Keeps the name and address records of calibrated frames in step with a shared frame graph and
 * moves both to and from the working copy on disk. Loading a directory sets the paths, empties
 * graph and records, and refills them from the file; the save points update the records first and
 * then write graph and records as one tree. A frame without a record gets no Lidar element and no
 * INI entry, so records have to be stored before a write. A failed read sets a flag that blocks
 * later writes until another directory is loaded.
 */
#include "plugins/multi_lidar_calibrator/data/calibration_store.h"

#include <exception>

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include "platform/settings_manager/file_access.h"
#include "platform/settings_manager/settings_manager.h"
#include "plugins/multi_lidar_calibrator/data/calibration_directory.h"
#include "plugins/multi_lidar_calibrator/data/calibration_file_format.h"
#include "plugins/multi_lidar_calibrator/data/world_transformation_manager.h"

namespace {

std::string utf8(const QString& s) { return s.toUtf8().toStdString(); }

// Characters XML 1.0 cannot hold.
bool xmlUnsafe(const std::string& text) {
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Tab and line ends pass, as do bytes from 0x80 up, which belong to UTF-8 sequences; 0x1b, for
    // example, is refused.
    if (u < 0x20 && u != '\t' && u != '\n' && u != '\r') return true;
  }
  return false;
}

// Control characters, line ends included.
bool hasControlCharacter(const std::string& text) {
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return true;
  }
  return false;
}

// Covers the file form and the memory form of both reserved frames: a sensor written as "world"
// would be read back as the world frame.
bool isReservedName(const QString& name) {
  return name == QLatin1String("world") || name == QLatin1String("fused") ||
         name == WorldTransformationManager::WORLD_REFERENCE_SENSOR ||
         name == WorldTransformationManager::FUSED_REFERENCE_SENSOR;
}

}  // namespace

CalibrationStore::CalibrationStore(QSharedPointer<solvane::TransformManager> graph, SensorLookup lookup)
    : graph_(std::move(graph)), lookup_(std::move(lookup)) {}

bool CalibrationStore::lookup(const QString& mac, LiveSensorInfo& info) const {
  // An empty lookup function counts as "no live sensor", so callers fall back to their records.
  return lookup_ && lookup_(mac, info);
}

bool CalibrationStore::loadCalibrationDirectory(const QString& dir) {
  if (dir.isEmpty() || !QFileInfo(dir).isDir()) return false;
  const QDir d(dir);
  workingPath_ = utf8(d.absoluteFilePath(CalibrationDirectory::ALIGNMENT_TEMP_FILE));
  iniPath_ = utf8(d.absoluteFilePath(CalibrationDirectory::RAMPART_CALIBRATION_INI_FILE));
  acceptedPath_ = d.absoluteFilePath(CalibrationDirectory::ALIGNMENT_FILE);
  calibratedSensors_.clear();
  updatedPoseSensors_.clear();
  // The write block belongs to the directory being left; the load below sets it again if the new
  // file cannot be read.
  workingCopyUnreadable_ = false;
  // The poses of the directory left behind are not part of this one.
  graph_->clear();
  const bool loaded = updateTransformManager();
  // The fused reference is always in the graph (see WorldTransformationManager).
  const std::string fused = utf8(WorldTransformationManager::FUSED_REFERENCE_SENSOR);
  // Added only when the file brought no fused frame, so a loaded pose is not replaced by the
  // identity.
  if (!graph_->hasFrame(fused))
    graph_->setTransform(fused, utf8(WorldTransformationManager::WORLD_REFERENCE_SENSOR), solvane::Pose(), 0);
  return loaded;
}

void CalibrationStore::storeSensorInfo(const QString& mac) {
  LiveSensorInfo live;
  QString name, ip;
  if (lookup(mac, live)) {
    name = live.name;
    ip = live.ip;
  }
  // Name and address fall back independently: a live sensor with a name but no address keeps its
  // live name and takes the address from a record. If every source is empty, the record is still
  // stored, with empty fields.
  if (name.isEmpty() || ip.isEmpty()) {
    const SensorFrameInfo record = calibratedSensors_.value(mac);
    if (name.isEmpty()) name = record.name;
    if (ip.isEmpty()) ip = record.ip;
  }
  if (name.isEmpty() || ip.isEmpty()) {
    const SensorFrameInfo record = updatedPoseSensors_.value(mac);
    if (name.isEmpty()) name = record.name;
    if (ip.isEmpty()) ip = record.ip;
  }
  calibratedSensors_[mac] = SensorFrameInfo{name, ip};
}

void CalibrationStore::updateSensorNameAndIPForSensorsWithUpdatedPose(const QString& mac) {
  // The first call for a sensor wins; later ones leave its entry alone until the map is emptied.
  if (updatedPoseSensors_.contains(mac)) return;
  LiveSensorInfo live;
  lookup(mac, live);
  const SensorFrameInfo record = calibratedSensors_.value(mac);
  updatedPoseSensors_.insert(mac, SensorFrameInfo{live.name.isEmpty() ? record.name : live.name,
                                                  live.ip.isEmpty() ? record.ip : live.ip});
}

void CalibrationStore::saveWorldAndFusedFrameInfoAndTransform() {
  const QString& world = WorldTransformationManager::WORLD_REFERENCE_SENSOR;
  const QString& fused = WorldTransformationManager::FUSED_REFERENCE_SENSOR;
  // The frame's own name serves as both name and address, so the save step can turn all the fields
  // of its Lidar element into "world" or "fused".
  calibratedSensors_[world] = SensorFrameInfo{world, world};
  calibratedSensors_[fused] = SensorFrameInfo{fused, fused};
}

void CalibrationStore::saveFusedCloudsFrameInfoAndTransform(const QSet<QString>& macs) {
  for (const QString& mac : macs) storeSensorInfo(mac);
}

void CalibrationStore::removeFrameInfo(const QString& name) { calibratedSensors_.remove(name); }

bool CalibrationStore::hasSecuredSensor() const {
  for (auto it = calibratedSensors_.constBegin(); it != calibratedSensors_.constEnd(); ++it) {
    LiveSensorInfo live;
    if (lookup(it.key(), live) && live.secured) return true;
  }
  return false;
}

// Picks one distinct file name per recorded frame by counting trimmed names first and judging each
// record second. If two frames of the graph are named "Front" and "Front ", the count for "Front"
// is 2 and both are written under their MAC; with only one of them in the graph, that one is
// written as "Front".
QMap<QString, QString> CalibrationStore::fileFrameNames() const {
  QSet<QString> frames;
  for (const std::string& f : graph_->getFrames()) frames.insert(QString::fromStdString(f));
  QHash<QString, int> uses;
  for (auto it = calibratedSensors_.constBegin(); it != calibratedSensors_.constEnd(); ++it)
    if (frames.contains(it.key())) ++uses[it.value().name.trimmed()];
  QMap<QString, QString> names;
  for (auto it = calibratedSensors_.constBegin(); it != calibratedSensors_.constEnd(); ++it) {
    const QString& frame = it.key();
    const QString name = it.value().name;
    const QString key = name.trimmed();
    // The count covers only records whose frame is in the graph. A name equal to another frame's
    // key is refused because the reader could not tell which of the two a transform means.
    const bool usable = !key.isEmpty() && !isReservedName(key) && uses.value(key) == 1 &&
                        (key == frame || !frames.contains(key)) && !hasControlCharacter(utf8(name));
    // Readers trim the name (the converter's XML reader does): the file holds it as they will look for it.
    names.insert(frame, usable ? key : frame);
  }
  return names;
}

QString CalibrationStore::fileFrameName(const QString& frame) const { return fileFrameNames().value(frame, frame); }

void CalibrationStore::storeFrameInfo(solvane::SettingsManager& settings) const {
  const QMap<QString, QString> names = fileFrameNames();
  settings.pathPush("LidarInfo");
  int k = 0;
  for (const std::string& f : graph_->getFrames()) {
    const QString frame = QString::fromStdString(f);
    // k advances only for frames that are written, so the Lidar indices stay contiguous when
    // frames without a record are skipped.
    if (frame.isEmpty() || !calibratedSensors_.contains(frame)) continue;
    const SensorFrameInfo& record = calibratedSensors_[frame];
    settings.pathPush("Lidar", k++, nullptr);
    settings.set<std::string>("frameName", utf8(names.value(frame, frame)));
    const std::string ip = utf8(record.ip);
    // An unusable address is written as empty text rather than left out, because updateLidarInfo
    // reads ip without a fallback value.
    settings.set<std::string>("ip", xmlUnsafe(ip) ? std::string() : ip);
    // The graph's own frame name goes in as mac; saveFormattedXML uses it as the key for renaming
    // the transforms.
    settings.set<std::string>("mac", f);
    LiveSensorInfo live;
    // Properties come last and cannot replace the three fields above, since the name check refuses
    // frameName, ip and mac.
    if (lookup(frame, live)) {
      for (const auto& kv : live.properties)
        if (solvane::calibration::isDevicePropertyElementName(kv.first) && !xmlUnsafe(kv.second))
          settings.set<std::string>(kv.first, kv.second);
    }
    settings.pathPop();
  }
  settings.pathPop();
}

void CalibrationStore::loadFrameInfo(solvane::SettingsManager& settings) {
  if (!settings.exists("LidarInfo")) return;
  settings.pathPush("LidarInfo");
  try {
    const int n = settings.getChildCount("Lidar");
    for (int i = 0; i < n; ++i) {
      settings.pathPush("Lidar", i, nullptr);
      std::string frameName, mac, ip;
      try {
        frameName = settings.get<std::string>("frameName");
        mac = settings.get<std::string>("mac", std::string());
        ip = settings.get<std::string>("ip", std::string());
      } catch (...) {
        settings.pathPop();
        throw;
      }
      settings.pathPop();
      // An element without a mac has no key and is skipped; when a mac is repeated, the last
      // element wins.
      if (!mac.empty())
        calibratedSensors_[QString::fromStdString(mac)] =
            SensorFrameInfo{QString::fromStdString(frameName), QString::fromStdString(ip)};
    }
  } catch (...) {
    settings.pathPop();
    throw;
  }
  settings.pathPop();
}

bool CalibrationStore::updateTransformManager() {
  lastError_.clear();
  if (workingPath_.empty()) return false;
  const QString path = QString::fromStdString(workingPath_);
  // Read as the settings layer reads a file: only a regular file, refused at once otherwise (a FIFO nobody writes).
  std::string text, reason;
  const auto there = solvane::file_access::presence(workingPath_, reason);
  if (there == solvane::file_access::Presence::Missing) return false;
  // A file with nothing but white space counts as loaded and skips the XML parser.
  if (there == solvane::file_access::Presence::Present &&
      solvane::file_access::readRegularFile(workingPath_, solvane::SettingsManager::MAX_FILE_BYTES, text, reason) ==
          solvane::file_access::ReadStatus::Read &&
      QByteArray::fromStdString(text).trimmed().isEmpty())
    return true;  // a new calibration directory starts with empty files

  solvane::SettingsManager settings;
  QString error;
  // A reason left by the checks above ends the load before any parsing.
  if (!reason.empty()) {
    error = QString::fromStdString(reason);
  } else if (!settings.loadXML(workingPath_)) {
    error = QString::fromStdString(settings.getLastError());
  } else {
    try {
      // Names are converted before anything is loaded, so graph and records both receive memory
      // names.
      solvane::calibration::loadFormattedXML(settings);
      // Read into a scratch graph first, so an unreadable file changes nothing.
      std::string graphError;
      solvane::TransformManager scratch;
      scratch.connectionException([&graphError](std::exception_ptr e) {
        try {
          std::rethrow_exception(e);
        } catch (const std::exception& x) {
          // Only the first message is kept when several transforms fail.
          if (graphError.empty()) graphError = x.what();
        }
      });
      if (!scratch.loadTransforms(settings)) {
        error = QString::fromStdString(graphError.empty() ? std::string("a transform cannot be read") : graphError);
      } else {
        // loadFrameInfo can throw after it has stored some records; the copy puts them back. The
        // shared graph is loaded last, once the records are in and the same tree has passed the
        // scratch graph.
        const QMap<QString, SensorFrameInfo> backup = calibratedSensors_;
        try {
          loadFrameInfo(settings);
        } catch (...) {
          calibratedSensors_ = backup;
          throw;
        }
        graph_->loadTransforms(settings);
      }
    } catch (const std::exception& e) {
      error = QString::fromUtf8(e.what());
    }
  }
  if (error.isEmpty()) return true;
  // From here writeWorkingCopy refuses to write, so the unreadable file stays on disk as it is.
  workingCopyUnreadable_ = true;
  lastError_ = QStringLiteral("The calibration file %1 cannot be read: %2").arg(path, error);
  return false;
}

bool CalibrationStore::writeWorkingCopy() {
  lastError_.clear();
  if (workingPath_.empty()) return false;
  const QString path = QString::fromStdString(workingPath_);
  if (workingCopyUnreadable_) {
    lastError_ = QStringLiteral("The calibration file %1 could not be read, so it is not overwritten.").arg(path);
    return false;
  }
  solvane::SettingsManager settings;
  graph_->storeTransforms(settings, false);
  // The Lidar elements must be in the tree before saving, because the file names of the transforms
  // are derived from them.
  storeFrameInfo(settings);
  if (solvane::calibration::saveFormattedXML(settings, workingPath_)) return true;
  lastError_ = QStringLiteral("Failed to write %1: %2").arg(path, QString::fromStdString(settings.getLastError()));
  return false;
}

bool CalibrationStore::saveAlignedCloudInfo(const QSet<QString>& calibrated_macs) {
  saveFusedCloudsFrameInfoAndTransform(calibrated_macs);
  saveWorldAndFusedFrameInfoAndTransform();
  return writeWorkingCopy();
}

bool CalibrationStore::removeCalibratedSensor(const QString& mac) {
  // Frame and record both go before the write, which works out the file names afresh: a sensor
  // that shared its name with the removed one can now be written under that name.
  graph_->removeFrame(utf8(mac));
  removeFrameInfo(mac);
  return writeWorkingCopy();
}

bool CalibrationStore::storeRampartCalibrations() {
  lastError_.clear();
  const std::vector<std::string> frames = graph_->getFrames();
  const std::string fused = utf8(WorldTransformationManager::FUSED_REFERENCE_SENSOR);
  // Starts from nothing, so pairs from an earlier export do not linger.
  rampart_.clear();
  for (const std::string& p : frames) {
    if (p == fused) continue;
    const QString pq = QString::fromStdString(p);
    for (const std::string& q : frames) {
      if (q == fused) continue;
      // Stopping at the frame itself visits each pair once: for frames a, b, c the pairs are
      // (b,a), (c,a) and (c,b). Both directions are stored below, the second with the inverse
      // transform.
      if (q == p) break;
      const QString qq = QString::fromStdString(q);
      solvane::Pose pose;
      // Pairs the graph cannot connect are left out and do not fail the export.
      if (graph_->getTransform(p, q, pose) != solvane::TransformManager::OK) continue;
      if (!calibratedSensors_.contains(pq) || !calibratedSensors_.contains(qq)) continue;
      const SensorFrameInfo& a = calibratedSensors_[pq];
      const SensorFrameInfo& b = calibratedSensors_[qq];
      rampart_.storeCalibrationInfo(a.ip, pq, b.ip, qq, Eigen::Affine3f(pose.toTransform()));
      rampart_.storeCalibrationInfo(b.ip, qq, a.ip, pq, Eigen::Affine3f(pose.toInverseTransform()));
    }
  }
  return rampart_.saveCalibrations(iniPath_, &lastError_);
}
