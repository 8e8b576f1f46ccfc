#pragma once
// Exports a recording as point-cloud files, one file per synchronised frame: LAS or LAZ, ASCII PCD, ASCII
// OFF or octree node streams.
//
//   solvane::VrecConverter converter(calibrationFile, "/rec/2024-03-05T10-20-30", "cloud", "/out");
//   converter.validatePaths();            // throws std::runtime_error with the first problem found
//   converter.generatePcdFiles();         // set-up errors throw here; returns once the replay runs
//   while (converter.isRunning()) poll(converter.getProgress());
//   if (!converter.failure().empty()) ...   // the failure that ended the export
//   converter.damagedRecords();             // records of the input that could not be read
//   converter.lostRests();                  // rests of parts that could not be read past a damaged length
//   converter.leftOutFiles();               // files of the input that could not be read at all
//
// The input is one sensor's part-file series (name one part file) or a recorded folder holding the series of
// several sensors. Each part's index is read, or rebuilt in memory (never saved: an export writes nothing beside
// its input), as playback does: reading goes on past a damaged record length at the next indexed record that
// reads. Every series found is one sensor; its name is the one recorded in its header, whatever
// its file is called. A folder input needs sensor transforms, from the calibration file when it exists,
// otherwise from the folder's "settings.xml"; the PCD export merges the sensors with them.
//
// Threads: every operation is called from one caller thread. The converter has no thread of its own: the
// player's replay thread decodes the packets, synchronises one cloud per sensor into a frame and runs the
// writer, frame after frame. isRunning(), getProgress(), stop() and wait() may be called while it runs.
// stop() returns once the replay thread has ended; no writer runs after it. A failed write ends the replay;
// the player keeps the exception.
//
// Limits: the replay keeps the recorded pace, so an export takes about as long as the recording. A sensor
// that never delivers a cloud blocks every frame of a folder export.
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "data_recorder/raw_data_player.h"
#include "data_recorder/vrec_format.h"
#include "flux/list_sync.h"
#include "flux/signal.h"
#include "platform/logging_manager/logging_manager.h"
#include "platform/pcl/point_cloud_fwd.h"

namespace solvane {
namespace client {
class Parser;
}
namespace modules {
class SensorPipeline;
class XYZI_PCL_Converter;
}  // namespace modules

static const std::string LAZ_EXTENSION = ".laz";
static const std::string LAS_EXTENSION = ".las";
static const std::string OCTO_EXTENSION = ".octo";
static const std::string OFF_EXTENSION = ".off";
static const std::string PCD_EXTENSION = ".pcd";

// One sensor's cloud of a frame. Its header.stamp is in MICROSECONDS since 1970 (the point-cloud
// converter's unit), from the converter's pipeline to every writer: the LAS GPS time and the PCD file names
// are derived from it in that unit.
using CloudPtr = modules::PCL_PointCloudXYZIRPtr;
// One synchronised frame: one cloud per sensor, in sensor order.
using CloudList = std::list<CloudPtr>;

class VrecConverter : public LoggedComponent {
 public:
  // Sensor name -> the matrix that maps the sensor's points into the world frame.
  using TransformMap = std::map<std::string, Eigen::Matrix4f, std::less<std::string>,
                                Eigen::aligned_allocator<std::pair<const std::string, Eigen::Matrix4f>>>;
  static const std::string DEFAULT_OUTPUT_FILENAME;  // "cloud"
  // Stamp units per second of a cloud header (see CloudPtr).
  static constexpr double STAMP_UNITS_PER_SECOND = 1e6;
  // Consensus angle of the octree export's normals when the caller gives none: 30 degrees.
  static constexpr double DEFAULT_NORMAL_ANGLE = 0.5235987755982988;

  // Finds the part files at once (findVrecFiles); a folder that cannot be listed throws.
  VrecConverter(const std::string& calibrationFile, const std::string& inputPath, const std::string& outputName,
                const std::string& outputDirectory);
  // Stops a running export first.
  ~VrecConverter() override;

  VrecConverter(const VrecConverter&) = delete;
  VrecConverter& operator=(const VrecConverter&) = delete;

  // Groups the part files of a folder by sensor, or takes a single file as the only group.
  void findVrecFiles(const std::string& path);
  // Every part file found, group after group.
  std::vector<std::string> getVrecFiles() const;
  // Throws std::runtime_error with the first problem of the input, settings, output paths and output name.
  void validatePaths() const;

  // The conversions: each sets up (set-up errors throw), connects its writer and starts the replay.
  // scale: LAS coordinate step (cloud units per stored integer), a positive number; compress: LAZ.
  // (Built with the LAS writer library in vrec_converter/las.)
  void generateLasFiles(double scale, bool compress);
  void generatePcdFiles();
  void generateOffFiles();
  // normalRadius: reach of the normal estimation (m); resolution: leaf size (m); angleThreshold: consensus
  // angle of the normal estimation (radians).
  void generateOctoFiles(double normalRadius, double resolution, double angleThreshold = DEFAULT_NORMAL_ANGLE);

  // Percent of the recording's bytes replayed so far; 0 when not running. Never throws.
  std::uint64_t getProgress() const;
  bool isRunning() const;
  // Frames written by the running or the last export (one file each).
  std::uint64_t frameCount() const { return frameCount_.load(); }
  // The error that ended the last export; empty when none did. A failed write names the output directory
  // and the reason; any other error is the player's (Once the export has ended.)
  std::string failure() const;
  // Records of the input that could not be read, or that the decoder refused, and were left out, by part file
  // (once the export has ended).
  std::map<std::string, std::uint64_t> damagedRecords() const;
  // Parts whose rest could not be read past a damaged length (no index names a record after it), one line
  // each naming the part and the byte from which it was left out (once the export has ended).
  std::vector<std::string> lostRests() const;
  // Files of the input left out whole (a part whose header cannot be read, a part name out of range, a sensor
  // none of whose parts can be read), one line each naming the file and why (once the export has ended).
  std::vector<std::string> leftOutFiles() const { return player_.leftOutFiles(); }
  const std::string& outputDirectory() const { return outputDirectory_; }
  // Must not be called from a writer (the replay thread).
  void stop();
  void wait();

  // Frame writers, callable on their own: one file at cloudPath() plus the format's extension.
  void writePointCloudToLas(const CloudPtr& cloud, double scale, bool compress) const;
  void writePointCloudToPcd(const CloudPtr& cloud) const;
  void writePointCloudToOff(const CloudPtr& cloud) const;
  void writePointCloudToOcto(const CloudPtr& cloud, double normalRadius, double angleThreshold,
                             double resolution) const;

  // Sensor transforms (into the world frame), by sensor name.
  void readTransformsFromSettings(const std::string& path);
  void readTransformsFromCalibration();
  // Throws "Transform not found for <sensor>" for the first recorded sensor without a transform.
  // A sensor recorded under a name with blanks at its ends takes the transform of the trimmed name (the XML
  // files are read trimmed).
  void findTransformsOfUntrimmedNames();
  void validateTransforms() const;
  const TransformMap& transforms() const { return transforms_; }

  // Output path of the frame being written, without extension.
  std::string cloudPath() const;

  // The recorded sensor names, one per group in group order; known after a set-up.
  const std::vector<std::string>& sensorIds() const { return sensorIds_; }

  data_recorder::RawDataPlayer player_;

 private:
  using Synchronizer = flux::ListSync<flux::synchronizers::BasicList<CloudPtr>, CloudPtr>;

  // False (with a warning) while running; set-up errors throw.
  bool setup();
  void readSensorIds();
  void run();
  void openConnections();
  void closeConnections();
  void startConversion(const std::function<void(const CloudList&)>& writer);
  void onDriverProperties(const std::string& sensorId, const std::map<std::string, std::string>& properties);

  // Runs one frame's write. A std::runtime_error is logged with the format's failure text and thrown as
  // "<failure> in <output directory>: <reason>" (kept for failure()).
  void writeFrame(const char* failure, const std::function<void()>& write);
  [[noreturn]] void throwWriteFailure(const char* failure, const std::string& reason, const char* logged);
  // Writer callbacks, one synchronised frame each.
  void writeLasFrame(const CloudList& clouds, double scale, bool compress);
  void writePcdFrame(const CloudList& clouds);
  void writeOffFrame(const CloudList& clouds);
  void writeOctoFrame(const CloudList& clouds, double normalRadius, double angleThreshold, double resolution);
  // The PCD file of a frame: cloudPath(), with a suffix when this export has written that name already.
  std::string uniquePcdPath();
  void writePcd(const modules::PCL_PointCloudXYZIR& cloud, const std::string& path) const;

  // The folder's settings file, else the one the viewer's recording plug-in writes; empty when neither exists.
  std::string settingsFilePath() const;

  std::string settingsFileName_ = "settings.xml";
  std::string recordingSettingsFileName_ = "sensor_settings.xml";
  std::string partFilePattern_ = ".+v\\d+$";
  std::string partSuffixPattern_ = ".v\\d+$";
  std::string calibrationFile_;
  std::string inputPath_;
  std::map<std::string, std::vector<std::string>> fileGroups_;
  std::string outputName_;
  std::string outputDirectory_;
  std::atomic<std::uint64_t> frameCount_{0};  // written by the replay thread
  std::vector<flux::Connection> connections_;
  std::vector<std::unique_ptr<modules::XYZI_PCL_Converter>> pclConverters_;
  std::vector<std::unique_ptr<modules::SensorPipeline>> pipelines_;
  std::mutex parsersMutex_;
  std::map<std::string, std::shared_ptr<client::Parser>> parsers_;  // one per sensor id
  std::set<std::string> driverlessSensors_;  // told once per export: every part file repeats its properties
  TransformMap transforms_;
  double frameTime_ = 0;            // seconds
  std::uint64_t frameNumber_ = 0;   // number in the name of the file being written
  std::vector<Synchronizer::Slot> slots_;
  std::unique_ptr<Synchronizer> synchronizer_;
  std::vector<std::string> sensorIds_;
  std::int64_t totalBytes_ = 0;           // of every part file, when the replay started
  std::set<std::string> pcdNames_;        // PCD files written by this export
  mutable std::mutex failureMutex_;
  std::string writeFailure_;              // set by the replay thread when a write fails
};

}  // namespace solvane
