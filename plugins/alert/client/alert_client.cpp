/*
 * Moves zone configurations, versions and violations between a sensor's message transport and the
 * GUI thread. Incoming configurations and outgoing uploads pass through one-item slots guarded by
 * mutex_ to readLoop, which does the slow parsing and sending with the mutex released. Its results
 * go through read_ to takeRead, where limits and pins are checked again before the signals are
 * emitted. An upload has no reply of its own, so sendUpload stores the text expected back and
 * readLoop compares the next configuration that arrives with it.
 */
#include "plugins/alert/client/alert_client.h"

#include <QMetaObject>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <iostream>
#include <sstream>

#include "alert_server/alert_messages.h"
#include "alert_server/alert_server.h"
#include "msg_asio/message_client_asio.h"
#include "platform/settings_manager/settings_manager.h"
#include "plugins/alert/alert_message_box.h"
#include "plugins/alert/client/zone_reading.h"
#include "plugins/alert/zone_limits.h"

namespace solvane {

using filter::detection::ZoneDetector;

namespace {
// The pins the pin table gives the zones of `detector` (those a save writes), -1 left out.
ZonePins pinsOfPinTable(const ZoneDetector& detector) {
  // The pin table is asked by position: f and z are array indexes, and empty slots are skipped
  // without being closed up. With an empty slot 0 and a field in slot 1, that field's pins are
  // recorded under field 1.
  ZonePins pins;
  auto* hooks = filter::detection::HardwareSignals::instance();
  if (!hooks->enabled) return pins;
  // Held over the whole walk, since deliver is called directly on the signal inside the loops.
  std::lock_guard<std::mutex> lock(hooks->getFieldZonePinSignal.mutex());
  const auto& fields = detector.getEvaluationFieldArray();
  for (std::size_t f = 0; f < fields.size(); ++f) {
    if (!fields[f]) continue;
    for (std::size_t z = 0; z < fields[f]->size(); ++z) {
      const auto zone = fields[f]->getZone(z);
      if (!zone || !zone->zone2d) continue;
      // Stays -1 when nothing connected to the signal fills it in, which the test below takes as
      // no pin.
      int pin = -1;
      hooks->getFieldZonePinSignal.deliver(int(f), int(z), pin);
      if (pin != -1) pins.push_back({int(f), int(z), pin});
    }
  }
  return pins;
}

// The pin rule of the hooks (the pin table's) for pins read without them; throws what the rule throws. Without
// hooks taking pins, a configuration's pins are not taken.
void applyPinRule(ZonePins& pins) {
  auto* hooks = filter::detection::HardwareSignals::instance();
  if (!hooks->enabled) {
    pins.clear();
    return;
  }
  // The first refused pin ends the loop by its exception, so callers treat the whole configuration
  // as refused rather than dropping single pins.
  for (const auto& p : pins) hooks->validatePin(p.pin);
}
}  // namespace

ZonePins loadKeepingPins(ZoneDetector& detector, SettingsManager& settings) {
  ZonePins pins;
  detector.loadReturningPins(settings, pins);
  // Without hooks taking pins, a configuration's pins are not taken.
  if (!filter::detection::HardwareSignals::instance()->enabled) pins.clear();
  return pins;
}

// Queued on this object, so Qt drops the call if the client is destroyed first. The shared pointer
// is taken when the call runs, not when it is posted: a waiting report does not prolong the
// client's life, a running one does. For a client not owned by a shared pointer, lock() gives null
// and the report still runs.
template <typename Report>
void AlertClient::post(Report report) {
  QMetaObject::invokeMethod(
      this,
      [this, report = std::move(report)] {
        const std::shared_ptr<AlertClient> hold = weak_from_this().lock();
        report();
      },
      Qt::QueuedConnection);
}

// Carries its own limits so that takeRead can tell whether they changed while it was being read,
// and its text so that it can then be submitted again.
struct AlertClient::Read {
  zone_reading::Read read;
  std::string text;  // kept to read it again with other limits
  filter::detection::ZoneDetectorSettings limits;
  std::optional<bool> answer;  // the answer to an upload it gives
};

// A null detector gives default limits. Transport failures are caught here instead of leaving the
// constructor, because an exception escaping with reading_thread_ running would destroy a joinable
// thread and terminate the program.
AlertClient::AlertClient(std::string const& host, std::shared_ptr<ZoneDetector> const& detector, int port)
    : zone_detector_(detector),
      limits_(detector ? detector->getSettings() : filter::detection::ZoneDetectorSettings{}),
      reading_limits_(limits_) {
  setLogger(LoggingManager::getInstance().getLogger("AlertClient"));
  // Qt needs these types registered by name to copy them as arguments of queued signals.
  qRegisterMetaType<ZonesShared>("ZonesShared");
  qRegisterMetaType<ZoneViolations>("ZoneViolations");
  qRegisterMetaType<ZonePins>("ZonePins");
  qRegisterMetaType<Upload>("solvane::AlertClient::Upload");
  reading_thread_ = std::thread([this] { readLoop(); });
  try {
    auto transport = std::make_unique<intercoms::MessageClientAsio>(host, port, "Arventa Sense Binary API", true);
    // A unit far beyond any configuration ends the connection before it is read whole.
    transport->setMaxMessageSize(vigil::kMaxTransportBytes);
    message_client_ = std::move(transport);
  } catch (const std::exception& e) {
    error_ = QStringLiteral("The sensor address %1 cannot be reached: %2")
                 .arg(QString::fromStdString(host), QString::fromLocal8Bit(e.what()));
    logger_.error() << error_.toStdString();
    return;
  }
  subscribeZones();
  // Runs where the transport reports the change, so connected_ is written in the posted call and
  // just the mutex-guarded expectation is cleared directly.
  message_client_->connectConnectionStateChanged([this](bool connected) {
    if (!connected) {
      std::lock_guard<std::mutex> lock(mutex_);
      upload_expected_.clear();  // the answer to an upload is not coming
    }
    post([this, connected] {
      connected_ = connected;
      emit connectionStateChanged(connected);
    });
  });
}

// The order matters: the reading thread uses message_client_ in sendUpload, so it is joined before
// the transport stops, and the transport object goes after the thread running it has ended. An
// upload still queued is dropped, as readLoop tests stopping_ first.
AlertClient::~AlertClient() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (reading_thread_.joinable()) reading_thread_.join();
  if (message_client_) message_client_->stop();
  if (client_thread_.joinable()) client_thread_.join();
  message_client_.reset();
}

void AlertClient::Start() {
  // The thread stays joinable even after run() returns, so a later call does not start it again.
  if (!message_client_ || client_thread_.joinable()) return;
  client_thread_ = std::thread([this] {
    try {
      message_client_->run();
    } catch (const std::exception& e) {
      reportFailure(e.what());
    } catch (...) {
      reportFailure("unknown error");
    }
  });
}

void AlertClient::reportFailure(std::string const& what) {
  logger_.error() << "Zone API connection failed: " << vigil::printable(what);
  post([this] { emit connectionStateChanged(false); });
}

void AlertClient::subscribeZones() {
  if (!message_client_) return;
  message_client_->connect([this](std::string topic, std::vector<unsigned char> payload) {
    handleMessage(topic, std::string(payload.begin(), payload.end()));
  });
}

void AlertClient::requestSensorVersion() {
  if (message_client_) message_client_->writeData(messaging::REQUEST_API_VERSION, std::string());
}

void AlertClient::requestZones() {
  if (message_client_) message_client_->writeData(messaging::REQUEST_ZONES, std::string());
}

void AlertClient::uploadEvaluationField(int index) {
  if (message_client_) message_client_->writeData(messaging::EVALUATION_FIELD_TO_USE, std::to_string(index));
}

// Two copies are kept: limits_ is read on the GUI thread without a lock, reading_limits_ by the
// reading thread under mutex_.
void AlertClient::setZoneLimits(filter::detection::ZoneDetectorSettings const& limits) {
  limits_ = limits;
  std::lock_guard<std::mutex> lock(mutex_);
  reading_limits_ = limits;
}

AlertClient::Upload AlertClient::uploadZones(std::shared_ptr<ZoneDetector> detector) {
  if (!detector) return Upload::Refused;
  SettingsManager settings;
  detector->save(settings, ZoneDetector::currentAPIVersion());
  std::ostringstream out;
  settings.saveStream(out, SettingsManager::JSON);
  try {
    // Checked before the connection, so a refused pin is reported even while offline.
    ZonePins pins = pinsOfPinTable(*detector);
    applyPinRule(pins);
  } catch (const std::runtime_error& e) {
    alert_message_box::show(QStringLiteral("Error"), QString::fromStdString(e.what()),
                            {200, QMessageBox::Critical, false, nullptr});
    return Upload::Refused;
  }
  if (!message_client_ || !connected_) {
    logger_.warn() << "Zone configuration not sent: the zone API is not connected";
    return Upload::NotConnected;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    upload_ = out.str();
    // Copied along with the text, so a later setZoneLimits does not change how this upload is
    // checked.
    upload_limits_ = limits_;
  }
  wake_.notify_one();
  return Upload::Sent;
}

void AlertClient::handleMessage(std::string const& topic, std::string const& payload) {
  const bool version = topic == messaging::API_VERSION_TOPIC;
  if (topic == messaging::ZONE_TOPIC) {
    submitZones(payload);
  } else if (version || topic == messaging::VIOLATIONS_TOPIC) {
    if (QThread::currentThread() == thread()) {
      handleOnGuiThread(topic, payload);
      return;
    }
    // An empty slot means no call is pending, so one is posted; a filled slot is just overwritten.
    // Three violation messages arriving before the GUI thread gets to run cause one call, which
    // handles the third.
    bool first = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto& slot = version ? latest_.version : latest_.violations;
      first = !slot;
      slot = payload;
    }
    if (!first) return;  // the call posted for the one replaced hands over this one
    post([this, version, topic] {
      std::optional<std::string> text;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        text.swap(version ? latest_.version : latest_.violations);
      }
      if (text) handleOnGuiThread(topic, *text);
    });
  }
}

void AlertClient::handleOnGuiThread(std::string const& topic, std::string const& payload) {
  if (topic == messaging::API_VERSION_TOPIC)
    emit receivedSensorVersion(QString::fromUtf8(payload.data(), int(payload.size())));
  else if (topic == messaging::VIOLATIONS_TOPIC)
    receiveViolations(payload);
}

void AlertClient::submitZones(std::string text, bool readAgain) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (readAgain && received_) return;  // a newer one waits already
    // Counts only when the slot was empty, since replacing a waiting configuration leaves the
    // number held unchanged.
    if (!received_) most_held_ = std::max(most_held_, ++held_);
    received_ = std::move(text);
    // One read again answers no upload: it was looked at when it was read first.
    received_number_ = readAgain ? 0 : ++arrivals_;
  }
  wake_.notify_one();
}

void AlertClient::readLoop() {
  // The mutex is held at the top of every pass; both branches release it for the slow work and
  // take it again before going on.
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || upload_ || received_; });
    if (stopping_) return;
    try {
      if (upload_) {
        const std::string text = std::move(*upload_);
        // Moving the string out leaves the optional engaged, so without the reset the same upload
        // would be picked up again.
        upload_.reset();
        const auto limits = upload_limits_;
        lock.unlock();
        sendUpload(text, limits);
        lock.lock();
        continue;
      }
      auto item = std::make_unique<Read>();
      item->text = std::move(*received_);
      received_.reset();
      const std::uint64_t number = received_number_;
      item->limits = reading_limits_;
      lock.unlock();
      item->read = zone_reading::readReceived(item->text, item->limits);
      lock.lock();
      // If four configurations had arrived when the upload was sent, number 5 answers it and
      // number 4 does not. One read again has number 0, which can never be greater.
      if (!upload_expected_.empty() && number > upload_sent_after_) {
        const std::string expected = std::move(upload_expected_);
        upload_expected_.clear();
        lock.unlock();
        item->answer = item->read.detector &&
                       zone_reading::canonicalText(*item->read.detector, item->read.pins) == expected;
        lock.lock();
      }
      // A filled read_ means a takeRead call is already pending, and it will find the newer item.
      const bool post_take = !read_;
      if (read_) {
        --held_;  // replaced unseen: the newer one is what the sensor holds
        // The replaced item may hold an upload's answer not yet reported, so it is passed on to
        // the newer one.
        if (!item->answer) item->answer = read_->answer;
      }
      read_ = std::move(item);
      if (post_take) post([this] { takeRead(); });
    } catch (const std::exception& e) {
      logger_.error() << "Zone configuration not handled: " << vigil::printable(e.what());
      // The exception may have come from work done unlocked, and the next wait needs the lock.
      if (!lock.owns_lock()) lock.lock();
    }
  }
}

void AlertClient::sendUpload(std::string const& text, filter::detection::ZoneDetectorSettings const& limits) {
  std::string expected;
  try {
    // What the sensor hands back once it took it, read as a received configuration is.
    expected = zone_reading::expectedReadBack(text, limits);
  } catch (const std::exception& e) {
    const QString reason = QString::fromStdString(e.what());
    post([this, reason] {
      alert_message_box::show(QStringLiteral("Error"), reason, {200, QMessageBox::Critical, false, nullptr});
      emit uploadNotSent(Upload::Refused);
    });
    return;
  }
  {
    // Configurations that arrived before it was sent do not answer it.
    std::lock_guard<std::mutex> lock(mutex_);
    // Set before the write, so that even an immediate reply finds the expectation in place.
    upload_expected_ = std::move(expected);
    upload_sent_after_ = arrivals_;
  }
  if (!message_client_ || !message_client_->writeData(messaging::ZONE_TOPIC, text)) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      upload_expected_.clear();
    }
    logger_.warn() << "Zone configuration not sent: the zone API is not connected";
    post([this] { emit uploadNotSent(Upload::NotConnected); });
    return;
  }
  // The protocol has no answer to an upload: the configuration the sensor holds afterwards tells.
  message_client_->writeData(messaging::REQUEST_ZONES, std::string());
}

void AlertClient::takeRead() {
  std::unique_ptr<Read> item;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    item = std::move(read_);
    if (item) --held_;
  }
  if (!item) return;
  // Reported before the limits are compared, because a configuration submitted again can no longer
  // answer an upload.
  if (item->answer) emit uploadAnswered(*item->answer && item->read.detector);
  if (!sameZoneLimits(item->limits, limits_)) {
    // Read with limits that changed since (the version came in between): read again with the current ones.
    submitZones(std::move(item->text), true);
    return;
  }
  auto& read = item->read;
  if (read.detector) {
    try {
      applyPinRule(read.pins);
    } catch (const std::exception& e) {
      // Dropping the detector sends a pin refusal down the same path as a configuration that
      // failed its checks.
      read.detector.reset();
      read.refused = e.what();
    }
  }
  if (read.detector) {
    emit receivedZones(read.detector, read.pins);
  } else {
    logger_.warn() << "Zone configuration from the sensor refused: " << vigil::printable(read.refused);
    emit receivedZonesRefused(QString::fromStdString(read.refused));
  }
}

// Expects the field index followed by one code per zone: with four zones, "2,0,1,0,0" is field 2
// with codes 0, 1, 0, 0. A list of another length is logged and still used: "2,0,1" sets two zones
// and leaves the others CLEAR, and surplus codes are ignored. If the first part is not a number,
// nothing is emitted.
void AlertClient::receiveViolations(std::string const& text) {
  const QString payload = QString::fromUtf8(text.data(), int(text.size()));
  const QStringList parts = payload.split(QLatin1Char(','), Qt::KeepEmptyParts);
  const int n = int(limits_.zonesPerEvaluationField);
  if (parts.size() != n + 1) {
    std::cerr << "Violations list size failure " << vigil::printable(text) << std::endl;
  }
  ZoneViolations results(std::size_t(n), ZoneDetector::CLEAR);
  for (int i = 0; i + 1 < parts.size() && i < n; ++i)
    results[std::size_t(i)] = static_cast<ZoneDetector::DetectionResult>(parts[i + 1].toInt(nullptr, 10));
  bool ok = false;
  const int field = parts.value(0).toInt(&ok, 10);
  if (ok) emit receivedViolations(field, results);
}

}  // namespace solvane
