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
// Threads: the transport runs on the client's thread and its own. Received configurations and uploads are
// parsed, checked and read on the client's reading thread (zone_reading.h), never on the thread the client
// lives in (the GUI thread): a received one into a new detector with the current limits (setZoneLimits), after
// the checks a zone file passes. The detector the GUI edits is never written from another thread, and the pins
// a configuration carries come with it instead of going to the pin table; only the pin rule of the hooks is
// applied to them on the GUI thread, where the pin table lives. Versions, violations, read configurations and
// changes of the connection reach the GUI thread by queued calls, and the signals are emitted there. An
// exception on the client's thread ends in connectionStateChanged(false) and a log line.
//
// Limits: a unit longer than 2 048 000 bytes ends the connection (it is made again); a configuration longer
// than 512 000 bytes is refused before it is parsed. At most one received configuration waits to be read and
// one read waits for the GUI thread: a newer one replaces it (the newest is what the sensor holds), and so do a
// newer version and newer violations; other topics are dropped where they arrive. Owned by a shared pointer,
// the client outlives the release of its owner until the report being handled returns.
#include <QObject>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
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

// Reads a configuration into `detector` without the pin hooks: the pins it carries are returned instead (none
// while the hooks are disabled), for whoever takes the configuration. Throws what load throws.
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
  Q_ENUM(Upload)
  // Writes the configuration as the internal settings text and applies the pin rule here; the reading thread
  // then checks it as the zone library does and sends it as "ZoneTopic", followed by "RequestZones": the
  // configuration that comes back tells by uploadAnswered whether the sensor took it (a lost connection ends
  // the wait). Refused: a pin the rule refuses, shown in an "Error" box, nothing queued. Sent: queued; should
  // the checks refuse it (shown in an "Error" box) or the connection be gone when it is sent, uploadNotSent
  // tells. A newer upload replaces one not sent yet.
  Upload uploadZones(std::shared_ptr<filter::detection::ZoneDetector> detector);

  // Limits of the detectors received configurations are read into. A configuration read with other limits
  // than those current when it reaches the GUI thread is read again.
  void setZoneLimits(filter::detection::ZoneDetectorSettings const& limits);
  const filter::detection::ZoneDetectorSettings& zoneLimits() const { return limits_; }

  // What arrives from the transport, from any thread: a configuration goes to the reading thread, a version
  // or violations are handled on the GUI thread. Public for the tests.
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
  // An upload uploadZones queued was not sent: the checks refused it (Refused, shown in an "Error" box) or the
  // connection was gone (NotConnected).
  void uploadNotSent(solvane::AlertClient::Upload why);

 private:
  friend class AlertClientTestAccess;
  // A configuration read on the reading thread, on its way to the GUI thread.
  struct Read;
  // The version or violations last arrived and not yet handled on the GUI thread.
  struct Latest {
    std::optional<std::string> version, violations;
  };

  void handleOnGuiThread(std::string const& topic, std::string const& payload);
  void receiveViolations(std::string const& text);
  // From any thread: the configuration waits to be read, replacing one that waits already.
  void submitZones(std::string text, bool readAgain = false);
  // The reading thread: received configurations and uploads, in turn, until the client goes.
  void readLoop();
  void sendUpload(std::string const& text, filter::detection::ZoneDetectorSettings const& limits);
  // GUI thread: the read configuration waiting there, handed to the page.
  void takeRead();
  void reportFailure(std::string const& what);
  // Runs `report` on the GUI thread. A client owned by a shared pointer stays alive until the report is
  // handled, also when a handler lets go of it (a box it shows runs the event loop).
  template <typename Report>
  void post(Report report);

  std::unique_ptr<intercoms::IMessageClient> message_client_;
  std::thread client_thread_;
  std::shared_ptr<filter::detection::ZoneDetector> zone_detector_;
  filter::detection::ZoneDetectorSettings limits_;  // GUI thread
  QString error_;
  bool connected_ = false;  // GUI thread: as last reported

  // Shared by the transport, reading and GUI threads, under mutex_.
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  filter::detection::ZoneDetectorSettings reading_limits_;
  std::optional<std::string> received_;  // the newest configuration not yet read
  std::uint64_t arrivals_ = 0;           // configurations arrived so far
  std::uint64_t received_number_ = 0;    // which of them received_ is
  std::optional<std::string> upload_;    // an upload's text not yet sent
  filter::detection::ZoneDetectorSettings upload_limits_;
  // The configuration last uploaded as it should come back, and the arrivals before it was sent: the first
  // configuration arriving after those answers it. Cleared when the connection is lost.
  std::string upload_expected_;
  std::uint64_t upload_sent_after_ = 0;
  std::unique_ptr<Read> read_;  // read, not yet taken by the GUI thread
  std::optional<bool> answer_;  // an upload's answer not yet given on the GUI thread
  Latest latest_;
  std::size_t held_ = 0, most_held_ = 0;  // configurations held (waiting, being read, read): now and at most
  std::thread reading_thread_;
};

}  // namespace solvane
