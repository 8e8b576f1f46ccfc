/*
 * Assembles a running alert server from its options: it looks up the sensor model's limits, makes
 * sure a settings file exists, then builds the application, the pipeline and the sensor client.
 * Packets flow from the client through onPacket into the pipeline, whose point clouds go on to the
 * application. Construction runs from the receiving end back to the source and destruction runs
 * the other way, since each callback uses the object after it. Failures on the path end in report,
 * which logs a repeated one once.
 */
#include "alert_server/host/alert_server_host.h"

#include <cstdlib>
#include <stdexcept>

#include <boost/filesystem.hpp>

#include "alert_server/alert_sensor_client.h"
#include "alert_server/alert_settings_converter.h"
#include "alert_server/vigil_application.h"
#include "platform/client/sensor_pipeline.h"
#include "platform/settings_manager/file_access.h"
#include "platform/settings_manager/settings_manager.h"

namespace solvane {
namespace host {

using filter::detection::ZoneDetector;
using filter::detection::ZoneDetectorSettings;

namespace {

// The empty configuration of a detector with these limits, as an external document.
void writeEmptySettings(const std::string& path, const ZoneDetectorSettings& limits) {
  const boost::filesystem::path file(path);
  boost::system::error_code ec;
  // A bare file name has no parent and needs no folder. The error code form does not throw, so the
  // loop below can look for a better reason.
  if (file.has_parent_path()) boost::filesystem::create_directories(file.parent_path(), ec);
  if (ec) {
    // Named by the part of its folder that stopped it (a link there that leads nowhere, a file in a folder's place).
    std::string why = ec.message();
    // Walks from the innermost folder to the root, each broken part overwriting the last, so the
    // outermost is named. If /a/b/c and /a/b are both broken, the message names /a/b.
    for (auto part = file.parent_path(); !part.empty(); part = part.parent_path()) {
      std::string reason;
      if (file_access::presence(part.string(), reason) == file_access::Presence::Broken)
        why = part.string() + " is " + reason;
    }
    throw std::runtime_error("Settings file '" + path + "' cannot be made: its folder " +
                             file.parent_path().string() + " cannot be made: " + why);
  }
  SettingsManager settings;
  ZoneDetector(limits).save(settings, ZoneDetector::currentAPIVersion());
  // The detector saves the internal form; this turns it into the external one before it is
  // written.
  vigil::AlertSettingsConverter::optimizeJson(settings);
  if (!settings.saveJSON(path)) throw std::runtime_error("Cannot write " + path + ": " + settings.getLastError());
}

}  // namespace

std::string defaultSettingsPath() {
  // Without HOME the path starts at the current directory.
  const char* home = std::getenv("HOME");
  return std::string(home ? home : ".") + "/.config/solvane.alert_server.zones.json";
}

namespace {

struct Model {
  const char* name;
  ZoneDetectorSettings limits;
  int outputPins;
};

// Entries are filled by position, so a change in the member order of Model or ZoneDetectorSettings
// must be made here too.
const Model kModels[] = {
    {"Crest Span", {8, 128, 32, 1000}, 3},
    {"Crest Span PWR", {8, 128, 32, 1000}, 0},
    {"Crest Lite", {16, 128, 32, 1000}, 4},
    {"Fjord", {16, 8, 8, 1000}, 3},
};

const Model* findModel(const std::string& name) {
  // The match is exact, including case and spaces: "crest span" finds nothing.
  for (const auto& m : kModels)
    if (name == m.name) return &m;
  return nullptr;
}

}  // namespace

// Leaves out untouched when the model is unknown.
bool zoneLimits(const std::string& model, ZoneDetectorSettings& out) {
  const Model* m = findModel(model);
  if (m) out = m->limits;
  return m != nullptr;
}

// -1 means an unknown model, while 0 is a known model without pins, such as "Crest Span PWR".
int outputPins(const std::string& model) {
  const Model* m = findModel(model);
  return m ? m->outputPins : -1;
}

AlertServerHost::AlertServerHost(const HostOptions& options)
    : LoggedComponent("AlertServerHost"), options_(options) {
  // Checked before the disk is touched, so a wrong model name leaves no settings file behind.
  if (!zoneLimits(options_.model, zoneSettings_))
    throw std::runtime_error("Unknown sensor model \"" + options_.model +
                             "\": use \"Crest Span\", \"Crest Span PWR\", \"Crest Lite\" or \"Fjord\"");
  if (options_.alert.settings.empty()) options_.alert.settings = defaultSettingsPath();
  options_.alert.outputPins = outputPins(options_.model);
  options_.alert.requireSettingsFile = true;  // never announce a JSON API that does not listen
  // A link that leads to no file is the user's (a share not mounted, a target moved): refused, never replaced by
  // an empty configuration.
  std::string reason;
  switch (file_access::presence(options_.alert.settings, reason)) {
    case file_access::Presence::Missing:
      writeEmptySettings(options_.alert.settings, zoneSettings_);
      logger_.info() << "Created an empty zone configuration in " << options_.alert.settings;
      break;
    case file_access::Presence::Broken:
      throw std::runtime_error("Settings file '" + options_.alert.settings + "' cannot be read: " + reason);
    case file_access::Presence::Present:
      break;
  }
  // Built only after the file check, because requireSettingsFile is set and a first run has just
  // created the file.
  app_ = std::make_unique<vigil::VigilApplication>(options_.alert, zoneSettings_);
  pipeline_ = std::make_unique<modules::SensorPipeline>(options_.sensorHost, false);
  pipeline_->connectXYZI([this](flux::CloudXYZI cloud) {
    // Caught here so that a detection error is reported as such and does not reach onPacket as a
    // dropped packet.
    try {
      app_->slot(std::move(cloud));
    } catch (const std::exception& e) {
      report(std::string("Detection failed: ") + e.what());
    }
  });
  sensor_ = std::make_unique<vigil::AlertSensorClient>();
  sensor_->outputSignal.connect([this](std::shared_ptr<const std::vector<char>> packet) { onPacket(packet); });
}

AlertServerHost::~AlertServerHost() {
  // The source stops first, then each stage goes before the one it feeds: the client calls the
  // pipeline, and the pipeline calls app_.
  stop();
  sensor_.reset();
  pipeline_.reset();
  app_.reset();
}

void AlertServerHost::start() { sensor_->start(options_.sensorHost, options_.sensorPort); }

void AlertServerHost::stop() {
  if (sensor_) sensor_->stop();
}

void AlertServerHost::onPacket(const std::shared_ptr<const std::vector<char>>& packet) {
  // Cleared for each packet and set by report. If it is still false at the end, lastFailure_ is
  // forgotten, so the same failure is logged again when it returns after a good packet.
  failed_ = false;
  try {
    pipeline_->slot(packet);
  } catch (const std::exception& e) {
    report(std::string("Packet dropped: ") + e.what());
  }
  if (!failed_) lastFailure_.clear();
}

// Compares with the previous failure only: four packets in a row failing with A, A, B, A log three
// lines. failed_ is set before the early return, so a silent repeat still counts as a failure.
void AlertServerHost::report(const std::string& what) {
  failed_ = true;
  if (what == lastFailure_) return;
  lastFailure_ = what;
  logger_.warn() << what;
}

}  // namespace host
}  // namespace solvane
