#pragma once
// Client of the zone API that the perception software on a sensor serves (the alert topic protocol over the
// length-prefixed message transport, TCP port 4142 of the sensor). It asks for the API version and the zone
// configuration, sends a configuration, and turns incoming version, configuration and violation messages
// into Qt signals.
//
//   solvane::AlertClient client("127.0.8.2", editedDetector, 4142);
//   if (!client.isValid()) show(client.errorText());      // the host did not resolve
//   connect(&client, &AlertClient::receivedZones, ...);   // a validated detector of the current limits
//   client.Start();                                       // connects and reconnects on its own thread
//   client.requestSensorVersion();
//
// Threads: the transport runs on the client's thread and its own; every message and every change of the
// connection is handed to the thread the client lives in (the GUI thread) by a queued call, and the signals
// are emitted there. A received configuration is read there into a new detector with the current limits
// (setZoneLimits), after the checks a zone file passes; the detector the GUI edits is never written from
// another thread, and the pins the configuration carries come with it instead of going to the pin table. An
// exception on the client's thread ends in connectionStateChanged(false) and a log line.
//
// Limits: a unit longer than 2 048 000 bytes ends the connection (it is made again); a configuration longer
// than 512 000 bytes is refused before it is parsed. Owned by a shared
// pointer, the client outlives the release of its owner until the report being handled returns.
#include <QObject>
#include <QString>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/logging_manager/logging_manager.h"
#include "plugins/alert/alert_meta_types.h"
#include "zone_detector/zone_detector.h"

namespace solvane {
class SettingsManager;
namespace intercoms {
class IMessageClient;
}

using ZonesShared = std::shared_ptr<filter::detection::ZoneDetector>;
using ZoneViolations = std::vector<filter::detection::ZoneDetector::DetectionResult>;
// The output pins a received configuration carries (field, zone, pin); the process-wide pin table hears of
// them only when the page takes the configuration (HardwareSignals::setPins).
using ZonePins = std::vector<filter::detection::HardwareSignals::FieldZonePin>;

// Reads a configuration into `detector` while the pin hooks are turned away from the pin table being edited:
// the pins it carries are returned instead, for whoever takes the configuration. Throws what load throws.
ZonePins loadKeepingPins(filter::detection::ZoneDetector& detector, SettingsManager& settings);

class AlertClient : public QObject, public LoggedComponent, public std::enable_shared_from_this<AlertClient> {
  Q_OBJECT

 public:
  // Takes the zone limits of `detector`. A host that does not resolve leaves the client without transport
  // (isValid() false, errorText() says why); its requests then do nothing.
  AlertClient(std::string const& host, std::shared_ptr<filter::detection::ZoneDetector> const& detector, int port);
  ~AlertClient() override;

  bool isValid() const { return message_client_ != nullptr; }
  const QString& errorText() const { return error_; }

  // Starts the transport on the client's thread; once.
  void Start();
  void subscribeZones();
  void requestSensorVersion();
  void requestZones();
  void uploadEvaluationField(int index);
  enum class Upload { Sent, Refused, NotConnected };
  // Validates the configuration as the zone library does and sends it as "ZoneTopic"; a refused one is shown
  // in an "Error" box and not sent. A sent one is followed by "RequestZones": the configuration that comes
  // back tells by uploadAnswered whether the sensor took it (a lost connection ends the wait).
  Upload uploadZones(std::shared_ptr<filter::detection::ZoneDetector> detector);

  // Limits of the detectors received configurations are read into.
  void setZoneLimits(filter::detection::ZoneDetectorSettings const& limits) { limits_ = limits; }
  const filter::detection::ZoneDetectorSettings& zoneLimits() const { return limits_; }

  // The message handling of the GUI thread (what arrives from the transport); public for the tests.
  void handleMessage(std::string const& topic, std::string const& payload);

 signals:
  void receivedZones(ZonesShared zones_shared, ZonePins pins);
  void receivedViolations(int ef_index, ZoneViolations zone_violations);
  void connectionStateChanged(bool connected);
  void receivedSensorVersion(QString sensorVersion);
  // A received configuration that failed its checks; nothing was handed over.
  void receivedZonesRefused(QString reason);
  // The first configuration received after an upload is the one sent (taken) or not.
  void uploadAnswered(bool taken);

 private:
  void receiveZones(std::string const& text);
  void receiveViolations(std::string const& text);
  // `held`: the text of the configuration received (configurationText), empty for a refused one.
  void answerUpload(std::string const& held);
  void reportFailure(std::string const& what);
  // Runs `report` on the GUI thread. A client owned by a shared pointer stays alive until the report is
  // handled, also when a handler lets go of it (a box it shows runs the event loop).
  template <typename Report>
  void post(Report report);

  std::unique_ptr<intercoms::IMessageClient> message_client_;
  std::thread client_thread_;
  std::shared_ptr<filter::detection::ZoneDetector> zone_detector_;
  filter::detection::ZoneDetectorSettings limits_;
  QString error_;
  // The configuration last uploaded as it should come back, until it does (GUI thread).
  std::string upload_expected_;
};

}  // namespace solvane
