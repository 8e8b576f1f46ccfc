#pragma once
// The heart of an alert server: one zone detector, the topic server and the JSON API server, and the zone
// settings file. Every cloud handed to slot() is run through detection and its results published on both
// servers and to the zone detection subscribers.
//
//   Options options{4142, 4143, "/var/lib/alert/zones.json", false, "127.0.0.1"};
//   VigilApplication app(options, ZoneDetectorSettings{8, 128, 32, 1000});
//   pipeline.connectXYZI([&](flux::CloudXYZI cloud) { app.slot(std::move(cloud)); });
//
// Construction: the topic server listens at once; the settings file (external document, JSON; a legacy "ZoneDetector2D"
// is migrated) is read and loaded, and only then does the JSON API listen. It is read as the settings layer reads its
// files (file_access::readRegularFile): a FIFO, a device or a directory is refused at once, never waited on. A missing
// or unreadable file (no regular file, not JSON, nested too deep) is logged and leaves the detector empty and the JSON
// API closed, or, with Options::requireSettingsFile, makes the constructor throw naming the file and the error. What an
// earlier version saved and today's checks refuse (an index written two ways, a value single precision cannot hold,
// more exclusion zones than the model has room for) is mended as mendSavedSettings says, one warning per change naming
// the file, the value and what was done; the file itself is rewritten only by the next accepted upload. Settings in it
// that an upload could not carry even so (more than kMaxSettingsFileBytes, refused before they are parsed; the
// validator with the schema's limits; the zone library's check; a pin the model does not have: the exception names the
// file) or that the detector refuses, or a port that cannot be bound, make the constructor throw. Zones from the file
// whose served form is above kMaxRequestBytes are served with a warning.
//
// Threads: the servers' receive threads run the request handlers; the program's thread runs slot(). One
// mutex serialises every use of the detector and of the field selection: a frame reads the selection and
// detects under it, so a selection acknowledged to a client is the one the next frame uses. Each
// configuration, from the file or from either API, is loaded into a fresh detector that replaces the running
// one only when it loaded; zones in the same slots keep their debounce state. Its saved form (with the
// zones' pins, which the server keeps for its clients) is written once per change, outside that mutex, and
// every settings request is answered with those same bytes, so requests never hold frames up. Accepted
// settings are written back to the file as compact JSON (a temporary file renamed over it), and only once the
// bytes to be written passed the very check and load the construction applies to its file: settings the host
// could not start from again are refused, the zones and the file as they were. The running detector is
// the one loaded from those bytes, and it runs only once they are in the file: settings that cannot be saved
// are refused with the system's reason (a restart would bring back the zones they replace). So are settings
// whose served form, on either API, would be larger than kMaxRequestBytes (zones sent without heights are served
// with them, the topic form spells each entry's key): what either API takes, both serve in a form that either
// takes back. A settings update from a topic client is not echoed to topic clients; one from the JSON API is
// published to them in its saved form, as a zones request is answered.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "alert_server/options_parser.h"
#include "flux/cloud.h"
#include "flux/signal.h"
#include "platform/logging_manager/logging_manager.h"
#include "zone_detector/zone_detector.h"

namespace solvane {
class SettingsManager;

namespace vigil {

class AlertServer;
class AlertServerDelimited;

class VigilApplication : public LoggedComponent {
 public:
  using Cloud = flux::CloudXYZI;
  using DetectionResult = filter::detection::ZoneDetector::DetectionResult;

  VigilApplication(const Options& options, const filter::detection::ZoneDetectorSettings& settings);
  ~VigilApplication() override;
  VigilApplication(const VigilApplication&) = delete;
  VigilApplication& operator=(const VigilApplication&) = delete;

  // One frame for the given evaluation field. Clouds whose first grid extent is 1 or less are tested in 2-D
  // (heights ignored), others in 3-D. A field outside the model's fields is reported with every zone not
  // evaluated, and the field in use stays as it was.
  void slot(Cloud cloud, unsigned char fieldIndex);
  // One frame for the field in use.
  void slot(Cloud cloud);

  // Selects the field in use; false (and a warning) for a field outside the model's fields, and for a
  // hardware selection while the settings give the choice to the software API.
  bool setEvaluationFieldIndex(unsigned char index, bool fromHardware);
  unsigned char evaluationFieldIndex() const { return selectedFieldIndex_.load(); }
  bool isTriggerZoneActiveHigh() const;

  flux::Connection connectToSensorConnect(const std::function<void()>& callback);
  flux::Connection connectToSensorDisconnect(const std::function<void()>& callback);
  flux::Connection connectToZoneDetection(const std::function<void(unsigned char, std::vector<DetectionResult>)>& callback);

  // The running configuration, saved as the topic protocol sends it (for inspection).
  std::string currentSettingsJson() const;

 private:
  // The running configuration as both servers hand it out.
  struct Saved {
    std::string text;                                                // internal tree, compact JSON
    std::shared_ptr<const std::vector<unsigned char>> topicMessage;  // framed "ZoneTopic" message
    std::shared_ptr<const std::vector<unsigned char>> jsonLine;      // external document and newline
  };

  // A detector loaded with a configuration, and its saved form, not yet running.
  struct Prepared {
    std::shared_ptr<filter::detection::ZoneDetector> detector;
    std::shared_ptr<const Saved> saved;
  };

  bool loadSettingsFile();
  // The configuration a start takes from its settings file's text: the size limit, the nesting guard, a legacy
  // detector migrated, the checks an upload passes, the model's pins. Throws json_parser_error for text that
  // is not JSON, else std::exception with the reason. Every update passes it on the bytes it will write.
  // With `mended`, a start's leniency first: what an earlier version saved and today's checks refuse is mended
  // (mendSavedSettings), each change put into `mended`.
  SettingsManager settingsFromFile(const std::string& text, std::vector<std::string>* mended = nullptr) const;
  // Throws std::invalid_argument for a zone's pin the model does not have.
  void checkPins(const SettingsManager& settings) const;
  void updateSettings(SettingsManager& settings, bool fromJsonApi);
  // Loads the settings into a fresh detector with its saved form; throws when the detector refuses them.
  Prepared prepare(SettingsManager& settings) const;
  // Makes a prepared detector the running one. updateMutex_ held.
  void swap(Prepared next);
  std::shared_ptr<const Saved> makeSaved(const filter::detection::ZoneDetector& detector,
                                         const SettingsManager& loaded) const;
  std::shared_ptr<const Saved> saved() const;
  // The bytes of the served forms: the topic API's payload, the JSON API's document.
  static std::pair<std::size_t, std::size_t> servedSizes(const Saved& saved);
  void selectFromClient(int value);
  // setEvaluationFieldIndex with detectorMutex_ held.
  bool select(unsigned char index, bool fromHardware);
  std::vector<DetectionResult> detect(const Cloud& cloud);  // detectorMutex_ held
  void publish(unsigned char fieldIndex, std::vector<DetectionResult> results);

  Options options_;
  filter::detection::ZoneDetectorSettings settings_;
  std::shared_ptr<filter::detection::ZoneDetector> detector_;  // guarded by detectorMutex_
  std::unique_ptr<AlertServer> topicServer_;
  std::unique_ptr<AlertServerDelimited> jsonServer_;
  std::vector<flux::Connection> connections_;
  mutable std::mutex detectorMutex_;
  std::mutex updateMutex_;  // one settings update (load, swap, file) at a time
  flux::Signal<unsigned char, std::vector<DetectionResult>> zoneDetection_;
  flux::Signal<> sensorConnect_;
  flux::Signal<> sensorDisconnect_;
  std::shared_ptr<const Saved> saved_;  // guarded by savedMutex_
  mutable std::mutex savedMutex_;
  std::atomic<unsigned char> selectedFieldIndex_{0};  // written with detectorMutex_ held
  std::atomic<bool> useSoftwareApi_{false};  // the running detector's useSoftwareAPICommand
  std::atomic<int> refusedField_{-1};        // last out-of-range field reported by slot()
};

}  // namespace vigil
}  // namespace solvane
