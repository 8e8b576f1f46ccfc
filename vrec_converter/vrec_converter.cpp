// Converter set-up: path validation, part-file discovery, the replay pipeline, progress and output names.
#include "vrec_converter/vrec_converter.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <boost/regex.hpp>

#include "data_recorder/log_file_reader.h"
#include "platform/client/io_client.h"
#include "platform/client/io_sensor_client_plugin.h"
#include "platform/client/parser.h"
#include "platform/client/sensor_pipeline.h"
#include "platform/pcl/xyzi_pcl_converter.h"

namespace solvane {

namespace fs = std::filesystem;

const std::string VrecConverter::DEFAULT_OUTPUT_FILENAME = "cloud";

namespace {

// Any entry, links followed.
bool exists(const std::string& path) {
  struct stat st;
  // An empty path counts as missing, so setup() can pass an unset calibration file here and fall
  // back to the settings file.
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

// The error_code overload returns false for a missing or unreadable path instead of throwing.
bool isDirectory(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

}  // namespace

// Paths are stored without being validated; setup() does that later. The part files are grouped
// here, and setup() works from these groups.
VrecConverter::VrecConverter(const std::string& calibrationFile, const std::string& inputPath,
                             const std::string& outputName, const std::string& outputDirectory)
    : player_(nullptr),
      calibrationFile_(calibrationFile),
      inputPath_(inputPath),
      outputName_(outputName),
      outputDirectory_(outputDirectory) {
  findVrecFiles(inputPath_);
}

// The order matters. The replay stops first so that no packet is under way, then the connections
// go, because their lambdas hold raw pointers into pipelines_, pclConverters_ and slots_. The
// synchronizer that created the slots goes last.
VrecConverter::~VrecConverter() {
  stop();
  closeConnections();
  // The pipelines withdraw their board listeners as they go.
  pipelines_.clear();
  pclConverters_.clear();
  slots_.clear();
  synchronizer_.reset();
}

// ---------------------------------------------------------------- discovery

void VrecConverter::findVrecFiles(const std::string& path) {
  // Files are grouped by name with the part suffix removed, so all parts of one series end up
  // under one key and are later read as one sensor.
  fileGroups_.clear();
  const boost::regex partFile(partFilePattern_);
  if (isDirectory(path)) {
    for (const auto& entry : fs::directory_iterator(path)) {
      const std::string name = entry.path().filename().string();
      if (!boost::regex_match(name, partFile)) continue;
      // A part number out of range is no part of a series (the player names the file).
      const std::string extension = entry.path().extension().string();
      if (data_recorder::isDataPartExtension(extension) && data_recorder::dataPartNumber(extension) < 0) continue;
      const boost::regex suffix(partSuffixPattern_);
      fileGroups_[boost::regex_replace(name, suffix, "")].push_back(path + "/" + name);
    }
  } else {
    // A path that is not a directory becomes a single group, even when it is empty or does not
    // exist; validatePaths() rejects those cases before anything is opened.
    fileGroups_[boost::regex_replace(path, partFile, "")].push_back(path);
  }
}

std::vector<std::string> VrecConverter::getVrecFiles() const {
  std::vector<std::string> files;
  for (const auto& [key, paths] : fileGroups_) files.insert(files.end(), paths.begin(), paths.end());
  return files;
}

// ---------------------------------------------------------------- validation and set-up

void VrecConverter::validatePaths() const {
  // Checks run from input to output and throw at the first problem, so the caller sees one message
  // at a time.
  if (inputPath_.empty()) throw std::runtime_error("Vrec file is not set.");
  if (!exists(inputPath_)) throw std::runtime_error("Vrec file does not exist.");
  std::error_code ec;
  // If the status cannot be read, the result is neither a directory nor a regular file, and the
  // check below reports it as invalid.
  const auto status = fs::status(inputPath_, ec);
  const bool directory = fs::is_directory(status);
  if (!directory && !fs::is_regular_file(status)) throw std::runtime_error("Invalid vrec file/folder.");
  // A directory needs a settings file or a calibration file that exists. A single file needs
  // neither, because setup() reads transforms only for directories.
  if (directory && settingsFilePath().empty()) {
    if (calibrationFile_.empty())
      throw std::runtime_error("Calibration File not specified and settings file is invalid.");
    if (!exists(calibrationFile_)) throw std::runtime_error("Settings file and Calibration File does not exist.");
  }
  if (outputDirectory_.empty()) throw std::runtime_error("Output directory is not set.");
  if (!exists(outputDirectory_)) throw std::runtime_error("Output directory does not exist.");
  if (outputName_.empty()) throw std::runtime_error("Output filename is not set.");
  // The name prefixes file names inside the output directory and must stay there.
  if (outputName_.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
    throw std::runtime_error("Output filename must not contain a path separator.");
}

// The first of the two names that exists wins, and an empty result means there is none. The path
// is built below inputPath_, so it makes sense only for a directory.
std::string VrecConverter::settingsFilePath() const {
  for (const std::string& name : {settingsFileName_, recordingSettingsFileName_}) {
    const std::string path = inputPath_ + "/" + name;
    if (exists(path)) return path;
  }
  return std::string();
}

// Returns false only when a replay is running; every other problem found here is thrown. The
// sensor ids must be read before openConnections(), which builds one chain per id.
bool VrecConverter::setup() {
  if (isRunning()) {
    logger_.warn() << "Cannot setup VrecConverter, it is already running.";
    return false;
  }
  validatePaths();
  if (fileGroups_.empty()) throw std::runtime_error("No vrec files found.");
  readSensorIds();
  if (isDirectory(inputPath_)) {
    // An existing calibration file takes precedence over the settings. In the other branch
    // settingsFilePath() is not empty, since validatePaths() has already refused a directory with
    // neither file.
    if (exists(calibrationFile_))
      readTransformsFromCalibration();
    else
      readTransformsFromSettings(settingsFilePath());
    findTransformsOfUntrimmedNames();
    validateTransforms();
  }
  // Old connections point into the pipelines and converters that openConnections() is about to
  // destroy, so they are cut first.
  closeConnections();
  openConnections();
  return true;
}

void VrecConverter::readSensorIds() {
  sensorIds_.clear();
  // There is no increment in the loop header: a readable group advances the iterator, and erase()
  // returns the next one for a group that is dropped. So sensorIds_ and the remaining groups stay
  // in the same order.
  for (auto group = fileGroups_.begin(); group != fileGroups_.end();) {
    try {
      data_recorder::LogFileReader reader(group->second, 1);
      reader.init(false);
      sensorIds_.push_back(reader.getSource());
      ++group;
    } catch (const std::exception& e) {
      // A sensor none of whose files can be read delivers nothing: it is left out, and the player's load
      // names its files.
      logger_.error() << "Left out of the export: " << group->second.front() << ": " << e.what();
      group = fileGroups_.erase(group);
    }
  }
}

// ---------------------------------------------------------------- pipeline

void VrecConverter::closeConnections() {
  for (auto& c : connections_) c.disconnect();
  connections_.clear();
}

// Builds one chain per sensor: recorded packets go to its pipeline, the decoded cloud to its
// converter, and the PCL cloud to its synchronizer slot. The synchronizer's output is left open
// here; startConversion() connects the writer to it.
void VrecConverter::openConnections() {
  pipelines_.clear();
  {
    // onDriverProperties() uses both containers under the same mutex. Clearing driverlessSensors_
    // lets the missing-driver warning appear once more per sensor after each set-up.
    std::lock_guard<std::mutex> lock(parsersMutex_);
    parsers_.clear();
    driverlessSensors_.clear();
  }
  slots_.clear();
  synchronizer_ = std::make_unique<Synchronizer>(flux::synchronizers::BasicList<CloudPtr>{1, 10});
  pclConverters_.clear();

  // All elements are created before the second loop takes their addresses; growing slots_
  // afterwards could leave the stored slot pointers dangling.
  for (const auto& id : sensorIds_) {
    pipelines_.push_back(std::make_unique<modules::SensorPipeline>(id, true));
    slots_.push_back(synchronizer_->createSlot());
    // Organised clouds: the octree's normals walk the grid, PCD files keep it.
    pclConverters_.push_back(std::make_unique<modules::XYZI_PCL_Converter>(true));
  }
  for (std::size_t i = 0; i < sensorIds_.size(); ++i) {
    const std::string& id = sensorIds_[i];
    // The lambdas below capture these raw pointers while pipelines_ and pclConverters_ keep
    // ownership, so the connections must be closed before either container is cleared.
    modules::SensorPipeline* pipeline = pipelines_[i].get();
    modules::XYZI_PCL_Converter* converter = pclConverters_[i].get();
    // The pipeline listens for its sensor's laser angles on the message board itself, alongside any other
    // decoder of the sensor, and withdraws when it is destroyed (next set-up or the converter's end).
    pipeline->setSensorId(id);
    connections_.push_back(player_.packetSignals[id].connect(
        [pipeline](const std::shared_ptr<std::vector<char>>& packet) { pipeline->slot(packet); }));
    connections_.push_back(pipeline->connectXYZI(
        [converter](modules::SensorPipeline::CloudXYZI cloud) { converter->slot(std::move(cloud)); }));
    // This cloud type is converted to CloudXYZI first, so one converter and one slot serve the
    // sensor whichever type its pipeline emits.
    connections_.push_back(pipeline->connectXYZFjordI([converter](modules::SensorPipeline::CloudXYZFjordI cloud) {
      converter->slot(flux::CloudXYZI(std::move(cloud)));
    }));
    Synchronizer::Slot* slot = &slots_[i];
    connections_.push_back(converter->outputSignal.connect([slot](CloudPtr cloud) { (*slot)(cloud); }));
  }
  player_.setVrecSensorDriverHandler([this](const std::string& id, std::map<std::string, std::string> properties) {
    onDriverProperties(id, properties);
  });
}

void VrecConverter::onDriverProperties(const std::string& sensorId,
                                       const std::map<std::string, std::string>& properties) {
  // Each part file of a series carries the properties again; the sensor keeps its first parser, which holds
  // the frame being assembled.
  std::lock_guard<std::mutex> lock(parsersMutex_);
  const auto driver = properties.find("driver");
  if (driver == properties.end()) {
    // insert() reports true only the first time, so a series of many parts gives one warning per
    // sensor.
    if (driverlessSensors_.insert(sensorId).second)
      logger_.warn() << "No sensor driver set in VREC file sensor properties of " << sensorId;
    return;
  }
  if (parsers_.count(sensorId)) return;
  // With no plugin for the driver, nothing is stored for the sensor, so a later part file tries
  // again and warns again.
  const auto plugin = client::IO_Client::ioClientClassFactory(driver->second);
  if (!plugin) {
    logger_.warn() << "Unable to access plugin for " << driver->second;
    return;
  }
  client::IO_Sensor_Client_Params params;
  params.host = "";
  params.name = sensorId;
  params.port = 0xFFFFFFFFu;
  params.maxQueueSize = 10;
  params.timeoutMs = 10000;
  parsers_[sensorId] = plugin->createSensorParser(params);
}

// The writer is connected after setup(), because setup() replaces the synchronizer, and before
// run(), so that no frame passes unwritten. If a replay is already running, setup() returns false
// and nothing is started.
void VrecConverter::startConversion(const std::function<void(const CloudList&)>& writer) {
  if (!setup()) return;
  flux::Connection connection;
  {
    // The synchronizer's own mutex guards the change to its output signal; it is released before
    // the connection is stored and the replay begins.
    std::lock_guard<std::mutex> lock(synchronizer_->mutex());
    connection = synchronizer_->outputSignal().connect([writer](CloudList clouds) {
      const CloudList frame(std::move(clouds));
      writer(frame);
    });
  }
  connections_.push_back(connection);
  run();
}

void VrecConverter::run() {
  // Counters, names and the last failure are reset so that a second conversion on the same object
  // does not inherit them.
  frameCount_ = 0;
  pcdNames_.clear();
  totalBytes_ = 0;
  {
    std::lock_guard<std::mutex> lock(failureMutex_);
    writeFailure_.clear();
  }
  // The total covers only the groups that setup() kept. A file whose size cannot be read adds
  // nothing instead of ending the export; getProgress() divides by this sum.
  for (const auto& file : getVrecFiles()) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (!ec) totalBytes_ += static_cast<std::int64_t>(size);
  }
  logger_.info() << "Writing point cloud files...";
  // Indexed as playback does, also for a single part: the index leads past a damaged record length. An
  // export writes nothing beside its input: indexes it has to build stay in memory.
  player_.setIndexSaving(false);
  if (!player_.loadVrecs(inputPath_, true))
    throw std::runtime_error("Failed to load the recording " + inputPath_);
  if (!player_.replay(false))
    throw std::runtime_error("Calibration is not read properly from vrec. Playback halted.");
}

// ---------------------------------------------------------------- conversions

void VrecConverter::generatePcdFiles() {
  startConversion([this](const CloudList& clouds) { writePcdFrame(clouds); });
}

void VrecConverter::generateOffFiles() {
  startConversion([this](const CloudList& clouds) { writeOffFrame(clouds); });
}

// Mind the order of the three doubles: resolution comes before the angle here, but
// writeOctoFrame() takes the angle first. A mix-up would still compile.
void VrecConverter::generateOctoFiles(double normalRadius, double resolution, double angleThreshold) {
  // !(x > 0) is also true for NaN, which x <= 0 would let through; isfinite then refuses infinity.
  // These checks come before startConversion(), so bad options leave the converter's state alone.
  if (!(normalRadius > 0) || !std::isfinite(normalRadius))
    throw std::runtime_error("Normal radius must be a positive number.");
  if (!(resolution > 0) || !std::isfinite(resolution))
    throw std::runtime_error("Octree leaf size must be a positive number.");
  if (!(angleThreshold > 0) || !std::isfinite(angleThreshold))
    throw std::runtime_error("Normal angle threshold must be a positive number.");
  startConversion([this, normalRadius, angleThreshold, resolution](const CloudList& clouds) {
    writeOctoFrame(clouds, normalRadius, angleThreshold, resolution);
  });
}

// Wraps the writing of a frame so that its errors carry the output directory and are kept for
// failure(). Exceptions outside runtime_error, such as bad_alloc, pass through unchanged and
// unrecorded.
void VrecConverter::writeFrame(const char* failure, const std::function<void()>& write) {
  try {
    write();
  } catch (const std::system_error& e) {
    throwWriteFailure(failure, e.code().message(), e.what());
  } catch (const std::runtime_error& e) {
    throwWriteFailure(failure, e.what(), e.what());
  }
}

// Never returns normally. The text is stored under the lock before the throw, so failure() can
// report it whatever becomes of the exception. With the directory "out" and a full disk it reads:
// failure, " in out: ", then the system's reason.
void VrecConverter::throwWriteFailure(const char* failure, const std::string& reason, const char* logged) {
  logger_.error() << logged;
  logger_.error() << failure;
  const std::string text = std::string(failure) + " in " + outputDirectory_ + ": " + reason;
  {
    std::lock_guard<std::mutex> lock(failureMutex_);
    writeFailure_ = text;
  }
  throw std::runtime_error(text);
}

// A stored write failure takes precedence over the player's exception, and an empty string means
// that neither exists. The lock is released before the player is asked.
std::string VrecConverter::failure() const {
  {
    std::lock_guard<std::mutex> lock(failureMutex_);
    if (!writeFailure_.empty()) return writeFailure_;
  }
  const std::exception_ptr e = player_.getPlaybackException();
  if (!e) return std::string();
  try {
    // An exception_ptr gives no access to its message, so it is rethrown and caught here.
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "Unknown error";
  }
}

// Adds two sources per part file: damaged records seen by the readers and packets the player
// refused. A new key starts at zero, so 2 damaged and 3 refused in one part give 5.
std::map<std::string, std::uint64_t> VrecConverter::damagedRecords() const {
  std::map<std::string, std::uint64_t> all;
  for (const auto& [key, reader] : player_.readers)
    for (const auto& [part, count] : reader->damagedRecords()) all[part] += count;
  for (const auto& [part, count] : player_.refusedPackets()) all[part] += count;
  return all;
}

std::vector<std::string> VrecConverter::lostRests() const {
  std::vector<std::string> lines;
  for (const auto& [key, reader] : player_.readers) {
    const auto more = reader->lostRests();
    lines.insert(lines.end(), more.begin(), more.end());
  }
  return lines;
}

// ---------------------------------------------------------------- running state

bool VrecConverter::isRunning() const { return player_.isRunning(); }

// Does nothing when no replay is running, so the destructor can call it unconditionally.
void VrecConverter::stop() {
  if (isRunning()) player_.stop();
}

void VrecConverter::wait() {
  if (isRunning()) player_.waitForReplay();
}

// Whole percent of the bytes read, rounded down: 50 of 199 bytes is 5000 / 199 = 25. It is 0
// whenever no replay runs, also after one has finished, so 0 alone does not mean a fresh start.
std::uint64_t VrecConverter::getProgress() const {
  // Sizes were taken when the replay started: a part file that disappears meanwhile changes nothing here.
  if (totalBytes_ <= 0 || !isRunning()) return 0;
  std::int64_t done = 0;
  for (const auto& [key, reader] : player_.readers) done += reader->seriesByteCount();
  // A negative sum would turn into a huge number in the unsigned cast, so it is raised to 0 first.
  const auto percent = static_cast<std::uint64_t>(std::max<std::int64_t>(done, 0)) * 100u /
                       static_cast<std::uint64_t>(totalBytes_);
  // The readers' bytes can exceed the total, for example when a file's size could not be read in
  // run(), hence the cap.
  return std::min<std::uint64_t>(percent, 100u);
}

std::string VrecConverter::cloudPath() const {
  std::ostringstream name;
  // The width applies only to the number: "cloud" and frame 7 give "cloud00000007". Eight digits
  // is a minimum, so larger numbers are not cut. The extension is not part of the result.
  name << outputName_ << std::setw(8) << std::setfill('0') << frameNumber_;
  std::string path = outputDirectory_;
  // A separator is added only when missing, so "out" and "out/" give the same path.
  if (!path.empty() && path.back() != '/') path += '/';
  return path + name.str();
}

}  // namespace solvane
