#include "alert_server/vigil_application.h"

#include <sstream>
#include <stdexcept>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "alert_server/alert_server.h"
#include "alert_server/alert_server_delimited.h"
#include "alert_server/alert_settings_converter.h"
#include "alert_server/alert_messages.h"
#include "alert_server/settings_checks.h"
#include "alert_server/zone_pins.h"
#include "platform/settings_manager/file_access.h"
#include "platform/settings_manager/json_reader.h"
#include "platform/settings_manager/settings_manager.h"
#include "zone_detector/zone_detector_flux.h"

namespace solvane {
namespace vigil {

using filter::detection::ZoneDetector;

VigilApplication::VigilApplication(const Options& options, const filter::detection::ZoneDetectorSettings& settings)
    : options_(options),
      settings_(settings),
      detector_(std::make_shared<ZoneDetector>(settings)),
      topicServer_(std::make_unique<AlertServer>(static_cast<int>(options.arventaPort), settings,
                                                 options.listenAddress)),
      jsonServer_(std::make_unique<AlertServerDelimited>(static_cast<int>(options.jsonPort), settings, '\n',
                                                         options.listenAddress)) {
  topicServer_->setMaxConnections(options.maxConnections);
  jsonServer_->setMaxConnections(options.maxConnections);
  topicServer_->setIdleTimeout(std::chrono::milliseconds(options.idleTimeoutMs));
  jsonServer_->setIdleTimeout(std::chrono::milliseconds(options.idleTimeoutMs));
  saved_ = makeSaved(*detector_, SettingsManager());
  connections_.push_back(
      topicServer_->connectZonesRequest([this] { topicServer_->publishZonesMessage(saved()->topicMessage); }));
  connections_.push_back(topicServer_->connectAPIVersionRequest(
      [this] { topicServer_->publishAPIVersion(ZoneDetector::currentAPIVersion()); }));
  connections_.push_back(topicServer_->connectZonesUpdate([this](SettingsManager& s) { updateSettings(s, false); }));
  connections_.push_back(topicServer_->connectEvaluationFieldUpdate([this](int value) { selectFromClient(value); }));
  connections_.push_back(topicServer_->connectSensorConnect([this] { sensorConnect_(); }));
  connections_.push_back(topicServer_->connectSensorDisconnect([this] { sensorDisconnect_(); }));
  connections_.push_back(
      jsonServer_->connectZonesRequest([this] { jsonServer_->publishZonesLine(saved()->jsonLine); }));
  connections_.push_back(jsonServer_->connectZonesUpdate([this](SettingsManager& s) { updateSettings(s, true); }));
  connections_.push_back(jsonServer_->connectServerResponse([this](std::string text) { jsonServer_->publishResponse(text); }));
  connections_.push_back(jsonServer_->connectEvaluationFieldUpdate([this](int value) { selectFromClient(value); }));

  try {
    if (loadSettingsFile()) jsonServer_->Start();
  } catch (...) {
    topicServer_->stop();  // no handler may run while the other members go
    throw;
  }
}

VigilApplication::~VigilApplication() {
  sensorDisconnect_.disconnectAll();
  sensorConnect_.disconnectAll();
  zoneDetection_.disconnectAll();
  connections_.clear();
  // Each server's handlers use the other: both stop before either goes.
  topicServer_->stop();
  jsonServer_->Stop();
  jsonServer_.reset();
  topicServer_.reset();
  detector_.reset();
}

namespace {

const std::string kInvalid = "Invalid settings received. ";

std::length_error fileTooLarge() {
  return std::length_error(kInvalid + "The file exceeds the limit of " + std::to_string(kMaxSettingsFileBytes) +
                           " bytes");
}

// The text of the settings file, read as the settings layer reads its files (a regular file, refused at once
// otherwise). Throws json_parser_error, as the JSON reader does, for a file that cannot be opened or read, and
// std::length_error for one larger than the limit of a settings file.
std::string readSettingsText(const std::string& path) {
  std::string text, reason;
  switch (file_access::readRegularFile(path, kMaxSettingsFileBytes, text, reason)) {
    case file_access::ReadStatus::Read:
      return text;
    case file_access::ReadStatus::TooLarge:
      throw fileTooLarge();
    default:
      throw boost::property_tree::json_parser_error(reason, path, 0);
  }
}

std::string reasonOf(const boost::property_tree::json_parser_error& e) {
  std::string reason = e.message();
  if (e.line() > 0) reason += " (line " + std::to_string(e.line()) + ")";
  return reason;
}

}  // namespace

bool VigilApplication::loadSettingsFile() {
  std::lock_guard<std::mutex> update(updateMutex_);
  const std::string& path = options_.settings;
  SettingsManager settings;
  std::vector<std::string> mended;
  try {
    settings = settingsFromFile(readSettingsText(path), &mended);
  } catch (const boost::property_tree::json_parser_error& e) {
    // Missing, no regular file, not JSON, nested too deep.
    if (options_.requireSettingsFile)
      throw std::runtime_error("Settings file '" + path + "' cannot be read: " + reasonOf(e));
    logger_.error() << "Unable to load settings from '" << path << "' : " << reasonOf(e);
    return false;
  } catch (const std::exception& e) {
    // Refused settings end the construction, as they do when the detector refuses them.
    throw std::runtime_error("Settings file '" + path + "' refused: " + e.what());
  }
  // What an earlier version saved and today's checks refuse runs as mended; the file stays as it is until the
  // next accepted upload rewrites it.
  for (const auto& change : mended) logger_.warn() << "Settings file '" << path << "': " << change;
  Prepared prepared = prepare(settings);  // refused settings end the construction
  const auto sizes = servedSizes(*prepared.saved);
  if (sizes.first > kMaxRequestBytes || sizes.second > kMaxRequestBytes)
    logger_.warn() << "Settings file '" << path << "': the zones are served in " << sizes.first
                   << " bytes on the topic API and " << sizes.second << " bytes on the JSON API, above the limit of "
                   << kMaxRequestBytes << " bytes of an upload: they cannot be sent back unchanged";
  swap(std::move(prepared));
  return true;
}

std::pair<std::size_t, std::size_t> VigilApplication::servedSizes(const Saved& saved) {
  // The JSON API's limit counts the document without the delimiter that ends its line.
  return {saved.text.size(), saved.jsonLine && !saved.jsonLine->empty() ? saved.jsonLine->size() - 1 : 0};
}

SettingsManager VigilApplication::settingsFromFile(const std::string& text, std::vector<std::string>* mended) const {
  // What an upload could not carry: its size (checked before parsing), the validator with the schema's
  // limits, the zone library's check, the model's pins.
  if (text.size() > kMaxSettingsFileBytes) throw fileTooLarge();
  boost::property_tree::ptree tree;
  readJsonText(text, tree);
  if (auto node = tree.get_child_optional("Settings")) migrateLegacyDetector(*node);
  if (mended) *mended = mendSavedSettings(tree, settings_);
  SettingsManager settings = checkExternalSettings(tree, settings_.evaluationFieldCount);
  checkPins(settings);
  checkModelLimits(settings, settings_);
  return settings;
}

void VigilApplication::checkPins(const SettingsManager& settings) const {
  // Pins the sensor does not have are refused like any other invalid settings.
  if (options_.outputPins >= 0)
    ZonePins::read(settings).check(settings_, static_cast<std::uint32_t>(options_.outputPins));
}

VigilApplication::Prepared VigilApplication::prepare(SettingsManager& settings) const {
  Prepared next;
  next.detector = std::make_shared<ZoneDetector>(settings_);
  next.detector->load(settings);
  // Nobody else sees the fresh detector yet: its saved form is made without holding up frames.
  next.saved = makeSaved(*next.detector, settings);
  return next;
}

void VigilApplication::swap(Prepared next) {
  const bool software = next.detector->useSoftwareAPICommand;
  {
    std::lock_guard<std::mutex> lock(detectorMutex_);
    next.detector->setEvaluationFieldIndex(detector_->getEvaluationFieldIndex());
    next.detector->keepDebounceStates(*detector_);
    detector_ = std::move(next.detector);
    useSoftwareApi_.store(software);
    jsonServer_->setSoftwareApiEnabled(options_.forceSoftwareApi || software);
  }
  std::lock_guard<std::mutex> lock(savedMutex_);
  saved_ = std::move(next.saved);
}

std::shared_ptr<const VigilApplication::Saved> VigilApplication::makeSaved(const ZoneDetector& detector,
                                                                           const SettingsManager& loaded) const {
  SettingsManager s;
  detector.save(s, ZoneDetector::currentAPIVersion());
  ZonePins::read(loaded).write(s);
  auto saved = std::make_shared<Saved>();
  std::ostringstream text;
  if (!s.saveStream(text, SettingsManager::JSON)) throw std::runtime_error(s.getLastError());
  saved->text = text.str();
  saved->topicMessage = AlertServer::zonesMessage(saved->text);
  saved->jsonLine = jsonServer_->zonesLine(s);
  return saved;
}

std::shared_ptr<const VigilApplication::Saved> VigilApplication::saved() const {
  std::lock_guard<std::mutex> lock(savedMutex_);
  return saved_;
}

void VigilApplication::updateSettings(SettingsManager& settings, bool fromJsonApi) {
  checkPins(settings);
  checkModelLimits(settings, settings_);
  std::lock_guard<std::mutex> update(updateMutex_);
  // The file's bytes first, through what the next start applies to them: settings the host could not start
  // from again are refused, the running zones and the file as they were. The detector then runs what a
  // start would load from that file, once the file is in place.
  SettingsManager file(settings);
  file.pathResetToRoot();
  const std::string text = AlertSettingsConverter::optimizeJson(file);
  if (text.empty()) throw std::invalid_argument(kInvalid + "The zones cannot be saved: " + file.getLastError());
  SettingsManager restart;
  try {
    restart = settingsFromFile(text);
  } catch (const std::exception& e) {
    std::string reason = e.what();
    if (reason.rfind(kInvalid, 0) == 0) reason.erase(0, kInvalid.size());
    throw std::invalid_argument(kInvalid + "Saved (" + std::to_string(text.size()) +
                                " bytes), they would be refused at the next start: " + reason);
  }
  Prepared next = prepare(restart);  // a refusal leaves the running detector; the server reports it
  // What an API takes it serves in a form that either API takes back: the served forms within the upload limit.
  const auto sizes = servedSizes(*next.saved);
  if (sizes.first > kMaxRequestBytes || sizes.second > kMaxRequestBytes) {
    const std::size_t received = ReceivedUpload::bytes();
    throw std::invalid_argument(kInvalid + "The upload" +
                                (received ? " of " + std::to_string(received) + " bytes" : std::string()) +
                                " would be served as " + std::to_string(sizes.first) + " bytes on the topic API and " +
                                std::to_string(sizes.second) + " bytes on the JSON API, above the limit of " +
                                std::to_string(kMaxRequestBytes) + " bytes: the zones served could not be sent back");
  }

  // The same tree as the text checked, by the same writer: the file holds those very bytes. Settings that
  // cannot be saved are refused: a restart would bring back the zones they replace.
  if (!file.saveJSON(options_.settings)) {
    const std::string reason = "Unable to save settings to '" + options_.settings + "' : " + file.getLastError();
    logger_.error() << reason;
    throw std::runtime_error(reason + "; the zones in use stay as they were");
  }
  swap(std::move(next));

  if (fromJsonApi) {
    // As a zones request is answered: the saved form, within the limit an upload has.
    logger_.info() << "Publishing new settings to any connected Scanora clients.";
    topicServer_->publishZonesMessage(saved()->topicMessage);
  }
}

std::string VigilApplication::currentSettingsJson() const { return saved()->text; }

void VigilApplication::selectFromClient(int value) {
  if (value < 0 || value > 255) {
    logger_.warn() << "Evaluation field " << value << " refused: outside the " << settings_.evaluationFieldCount
                   << " evaluation fields";
    return;
  }
  std::lock_guard<std::mutex> lock(detectorMutex_);
  select(static_cast<unsigned char>(value), false);
}

bool VigilApplication::setEvaluationFieldIndex(unsigned char index, bool fromHardware) {
  std::lock_guard<std::mutex> lock(detectorMutex_);
  return select(index, fromHardware);
}

bool VigilApplication::select(unsigned char index, bool fromHardware) {
  if (index >= settings_.evaluationFieldCount) {
    logger_.warn() << "Evaluation field " << static_cast<int>(index) << " refused: outside the "
                   << settings_.evaluationFieldCount << " evaluation fields";
    return false;
  }
  if (fromHardware && useSoftwareApi_.load()) {
    logger_.warn() << "Can't set evaluation field index via h/w when setting 'useSoftwareAPICommand' is enabled";
    return false;
  }
  selectedFieldIndex_.store(index);
  return true;
}

bool VigilApplication::isTriggerZoneActiveHigh() const {
  std::lock_guard<std::mutex> lock(detectorMutex_);
  return detector_->getTriggerZone() == ZoneDetector::ACTIVE_HIGH;
}

std::vector<VigilApplication::DetectionResult> VigilApplication::detect(const Cloud& cloud) {
  const bool flat = static_cast<std::int32_t>(cloud.part<flux::Dim<2, false>>()[0]) <= 1;
  detector_->setEvaluationFieldIndex(selectedFieldIndex_.load());
  return flat ? detector_->detect(cloud, &filter::detection::within2d<flux::CartF>)
              : detector_->detect(cloud, &filter::detection::within3d<flux::CartF>);
}

void VigilApplication::slot(Cloud cloud) {
  std::vector<DetectionResult> results;
  unsigned char field;
  {
    // The selection is read where detection runs: one acknowledged meanwhile waits for the next frame.
    std::lock_guard<std::mutex> lock(detectorMutex_);
    field = selectedFieldIndex_.load();
    results = detect(cloud);
  }
  refusedField_.store(-1);
  publish(field, std::move(results));
}

void VigilApplication::slot(Cloud cloud, unsigned char fieldIndex) {
  std::vector<DetectionResult> results;
  if (fieldIndex >= settings_.evaluationFieldCount) {
    if (refusedField_.exchange(fieldIndex) != fieldIndex)
      logger_.warn() << "Frames for evaluation field " << static_cast<int>(fieldIndex) << " are not evaluated: "
                     << "outside the " << settings_.evaluationFieldCount << " evaluation fields";
    results.assign(settings_.zonesPerEvaluationField, ZoneDetector::NOT_EVALUATED);
  } else {
    refusedField_.store(-1);
    // Selection, field and detection under one lock: neither a settings update nor a selection slips in.
    std::lock_guard<std::mutex> lock(detectorMutex_);
    selectedFieldIndex_.store(fieldIndex);
    results = detect(cloud);
  }
  publish(fieldIndex, std::move(results));
}

void VigilApplication::publish(unsigned char fieldIndex, std::vector<DetectionResult> results) {
  topicServer_->publishViolations(fieldIndex, results);
  jsonServer_->publishViolations(fieldIndex, results);
  LOG_TRACE(logger_) << "VigilApplication::slot:" << static_cast<int>(fieldIndex) << " : " << results.size();
  zoneDetection_(fieldIndex, std::move(results));
}

flux::Connection VigilApplication::connectToSensorConnect(const std::function<void()>& callback) {
  return sensorConnect_.connect(callback);
}

flux::Connection VigilApplication::connectToSensorDisconnect(const std::function<void()>& callback) {
  return sensorDisconnect_.connect(callback);
}

flux::Connection VigilApplication::connectToZoneDetection(
    const std::function<void(unsigned char, std::vector<DetectionResult>)>& callback) {
  return zoneDetection_.connect(callback);
}

}  // namespace vigil
}  // namespace solvane
