/*
 * Keeps one sensor's identity, addresses and state flags, and runs the client thread that delivers
 * its data. setIp stores an address and prepares a client for it, startConnect wires that client's
 * signals and starts it, and doDisconnect cuts the wiring before it stops the thread. started_
 * covers the time from startConnect on, while connected_ is set separately through setConnected,
 * so an attempt can fail while only started_ is true. A client that will not stop in time moves to
 * a process-wide list that holds it until its thread finishes, which lets the sensor carry on with
 * a new one.
 */
#include "components/sensor/sensor.h"

#include <mutex>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>

#include "components/sensor/lidar_client.h"
#include "components/sensor/sensor_services.h"
#include "platform/core/convert_ip.h"

const char* const SENSOR_STATUS_SETTINGS_FILE = "solvane.scanora.sensors";
const char* const Sensor::UNKNOWN_MAC_PREFIX = "UKNOWN";

using solvane::scanora::LidarClient;

namespace {

// Shared by all sensors in the process, and atomic, so that two made-up addresses never get the
// same number, whichever threads construct them.
std::atomic<unsigned> s_madeUpMacs{0};

// Client threads that did not stop in time: kept alive until they finish, never terminated.
std::mutex& lingeringMutex() {
  static std::mutex m;
  return m;
}
// Callers must hold lingeringMutex() for as long as they use the returned reference.
QList<QSharedPointer<LidarClient>>& lingering() {
  static QList<QSharedPointer<LidarClient>> list;
  return list;
}

// Takes a second reference, so the caller may reset its own pointer while the thread still runs;
// destroying a running QThread would abort the program. The reference is dropped once the thread
// has finished.
void keepUntilFinished(const QSharedPointer<LidarClient>& client) {
  {
    std::lock_guard<std::mutex> lock(lingeringMutex());
    lingering().append(client);
  }
  LidarClient* raw = client.data();
  // Captures the raw pointer, not the shared one, which would keep the client alive for as long as
  // the connection exists. The pointer serves only as a key for the search and is not
  // dereferenced.
  auto release = [raw] {
    // Declared before the lock, so it is destroyed after the lock is released: the last reference
    // then goes without the mutex held.
    QSharedPointer<LidarClient> last;
    std::lock_guard<std::mutex> lock(lingeringMutex());
    for (int i = 0; i < lingering().size(); ++i) {
      if (lingering()[i].data() == raw) {
        last = lingering().takeAt(i);
        break;
      }
    }
    // The shared pointer's deleter is deleteLater: the object goes on its own thread's event loop.
  };
  // Queued to the application object, so the release runs on the application's thread and not on
  // the one that is just ending.
  if (QCoreApplication::instance())
    QObject::connect(raw, &QThread::finished, QCoreApplication::instance(), release, Qt::QueuedConnection);
  // Covers a thread that finished before the connection was made, whose signal would be missed. If
  // both paths run, the second finds no entry and does nothing.
  if (raw->isFinished()) release();
}

}  // namespace

// mac is an in-out argument: when it comes in empty, the caller gets the made-up value back, for
// example "UKNOWN_0" for the first such sensor and "UKNOWN_1" for the next.
Sensor::Sensor(QString& mac, QNetworkAccessManager* manager, SensorTypes::EModel model, unsigned int count,
               QString name, bool named, bool fromIp, const QString& ip, const QString& multicastIp)
    : QObject(nullptr),
      LoggedComponent("Sensor"),
      foundCount(count),
      id_(),
      name_(std::move(name)),
      model_(model),
      partNumber_(""),
      revision_(""),
      ip_(ip),
      multicastIp_(multicastIp),
      named_(named),
      fromIp_(fromIp),
      manager_(manager) {
  solvane::scanora::registerSensorMetaTypes();
  if (mac.isEmpty()) mac = QString("%1_%2").arg(UNKNOWN_MAC_PREFIX).arg(s_madeUpMacs.fetch_add(1));
  mac_ = mac;
  initGpsTexts();
}

Sensor::Sensor(QNetworkAccessManager* manager)
    : QObject(nullptr),
      LoggedComponent("Sensor"),
      id_(""),
      partNumber_(""),
      revision_(""),
      ip_(""),
      multicastIp_(""),
      manager_(manager) {
  solvane::scanora::registerSensorMetaTypes();
  initGpsTexts();
}

Sensor::~Sensor() {
  if (client_) {
    // Cut before the stop, so that signals sent while the thread winds down no longer call into an
    // object under destruction.
    client_->disconnect(this);
    client_->stop();
    if (!client_->wait(5000)) {
      logger_.error() << "Client thread of " << ip_.toStdString() << " did not stop; it is kept until it ends";
      keepUntilFinished(client_);
    }
    client_.reset();
  }
  updateSNMPSubscription(false);
  dropDevicePageFetch();
}

// Shared set-up of both constructors. GPS_NO_STATUS gets no text, so getGPSStatusText() returns an
// empty string for it; codes 3, 6 and 7 read the same.
void Sensor::initGpsTexts() {
  timer_.setSingleShot(true);
  gpsTexts_[GPS_LOCK_IN_PROGRESS] = "GPS lock in progress";
  gpsTexts_[GPS_UNLOCKED_NOISY_PPS] = "GPS unlocked, noisy PPS";
  gpsTexts_[GPS_UNLOCKED_NO_PPS] = "GPS unlocked, no PPS detected";
  gpsTexts_[GPS_UNLOCKED_PPS_LOST] = "GPS unlocked, PPS has been lost";
  gpsTexts_[GPS_LOCKED] = "GPS locked";
  gpsTexts_[GPS_LOCKED_SUBOPTIMAL_PPS] = "GPS locked but suboptimal PPS";
  gpsTexts_[GPS_UNLOCKED_PPS_LOST_6] = "GPS unlocked, PPS has been lost";
  gpsTexts_[GPS_UNLOCKED_PPS_LOST_7] = "GPS unlocked, PPS has been lost";
  gpsTexts_[GPS_UNLOCKED] = "GPS unlocked";
}

// --- setters

void Sensor::setFound(bool found) {
  if (found == found_) return;
  found_ = found;
  emit foundChanged(found, mac_);
}

void Sensor::setModel(SensorTypes::EModel model) {
  if (model == model_) return;
  model_ = model;
  emit modelChanged(model);
}

void Sensor::setId(const QString& id) {
  if (id == id_) return;
  id_ = id;
  emit idChanged(id);
}

void Sensor::setMac(const QString& mac) {
  if (mac == mac_) return;
  const QString old = mac_;
  mac_ = mac;
  emit macChanged(old, mac);
}

// Emits even when the name is unchanged, unlike setMac, so listeners must cope with equal old and
// new names.
void Sensor::setName(const QString& name) {
  const QString old = name_;
  name_ = name;
  emit nameChanged(old, name);
}

void Sensor::setNamed(bool named) {
  if (named == named_) return;
  named_ = named;
  emit namedChanged(named);
}

void Sensor::setOffline(bool offline) {
  if (offline == offline_) return;
  offline_ = offline;
  emit offlineChanged(offline);
}

void Sensor::setSelected(bool selected) {
  if (selected == selected_) return;
  selected_ = selected;
  emit selectedChanged(selected);
}

// Clearing emits once and passes on the caller's code and text, but leaves the stored ones as they
// were. Raising emits again only if the code or text differs from the stored one or no error was
// set.
void Sensor::setError(bool error, unsigned int code, const QString& text) {
  if (!error) {
    if (!error_) return;
    error_ = false;
    emit errorChanged(false, code, text);
    return;
  }
  const bool changed = !error_ || code != errorCode_ || text != errorText_;
  error_ = true;
  errorCode_ = code;
  errorText_ = text;
  if (changed) emit errorChanged(true, code, text);
}

// force announces a status that has not changed. doDisconnect needs it for a sensor that was
// started but never connected: connected_ is already false there, yet listeners must hear that the
// attempt is over.
void Sensor::setConnected(bool connected, bool force) {
  if (connected == connected_.load() && !force) return;
  connected_.store(connected);
  if (!connected) started_.store(false);
  emit connectionStatusChanged(connected);
  updateSNMPSubscription(connected);
}

// --- queries

namespace {
// One counter of the sensor client's statistics; 0 without a client.
std::uint64_t clientCount(const QSharedPointer<LidarClient>& client,
                          std::atomic<std::uint64_t> solvane::client::Statistics::*counter) {
  // Two checks, because a LidarClient can exist without an inner client to ask.
  if (!client || !client->client) return 0;
  return (client->client->getStatistics().*counter).load();
}
}  // namespace

std::uint64_t Sensor::getPacketsDropped() const {
  return clientCount(client_, &solvane::client::Statistics::packetsDropped);
}

std::uint64_t Sensor::getPacketsOutOfSequence() const {
  return clientCount(client_, &solvane::client::Statistics::packetsOutOfSequence);
}

bool Sensor::isFjordSeriesLidar() const { return SensorTypes::getInstance()->checkIsFjordSeriesLidar(model_); }
bool Sensor::isPebbleSeriesLidar() const { return SensorTypes::getInstance()->checkIsPebbleSeriesLidar(model_); }
bool Sensor::calibrationSupported() const {
  return SensorTypes::getInstance()->checkCalibrationSupportSensors(model_);
}

bool Sensor::isIPAddress(const QString& text) {
  return solvane::ip_format::ConvertIP::isIPAddress(text.toUtf8().toStdString());
}

QString Sensor::getModelName(SensorTypes::EModel model) {
  SensorTypes::getInstance();
  return QString::fromStdString(SensorTypes::modelName(model));
}

SensorTypes::EModel Sensor::getModelFromName(const QString& name) {
  SensorTypes::getInstance();
  const std::string text = name.toUtf8().toStdString();
  for (const auto& entry : SensorTypes::modelNames())
    if (entry.second == text) return entry.first;
  return SensorTypes::UNKNOWN;
}

// A model without a ring count of its own gets that of FJORD, and 0 if that is not listed either.
int Sensor::getModelNumberOfRings(SensorTypes::EModel model) {
  SensorTypes::getInstance();
  if (const auto rings = SensorTypes::ringCount(model)) return *rings;
  return SensorTypes::ringCount(SensorTypes::FJORD).value_or(0);
}

// Returns null when the object is null or not a Sensor, so callers must check the result.
Sensor* Sensor::validateSignalSource(QObject* object) { return qobject_cast<Sensor*>(object); }

// Matches the whole text, case included; anything but these two names gives UNKNOWN.
SensorTypes::EModel Sensor::parseSensorModel(const QString& text) {
  if (text == "Orbit Vista") return SensorTypes::ORBIT_VISTA;
  if (text == "Orbit Cupola") return SensorTypes::ORBIT_CUPOLA;
  return SensorTypes::UNKNOWN;
}

// --- client thread

void Sensor::newClientThread() {
  retireClientThread();
  client_ = QSharedPointer<LidarClient>(new LidarClient(ip_, multicastIp_, driver_, PlaybackModelTypes::LIVE, 4141,
                                                        QString()),
                                        &QObject::deleteLater);
}

// Drops the client thread; one that is still running is stopped and kept until it ends.
void Sensor::retireClientThread() {
  if (!client_) return;
  client_->disconnect(this);
  if (client_->isRunning()) {
    client_->stop();
    if (!client_->wait(kStopTimeoutMs)) keepUntilFinished(client_);
  }
  client_.reset();
}

// Needs a client_, which doDisconnect checks. On success the stopped client stays in place for the
// next startConnect. The clock also counts the time spent in stop(): 800 ms there plus 300 ms of
// waiting makes 1100 ms, so the result is false although the thread has ended and the client is
// kept.
bool Sensor::stopClientThread() {
  QElapsedTimer clock;
  clock.start();
  try {
    client_->stop();
    if (client_->wait(kStopTimeoutMs)) return clock.elapsed() <= kStopTimeoutMs;
  } catch (const std::exception& e) {
    logger_.error() << "Stopping the client thread failed: " << e.what();
  }
  // Never terminated: the thread is left to end by itself, and the sensor gets a fresh client thread.
  logger_.error() << "Client thread of " << ip_.toStdString() << " did not stop within " << kStopTimeoutMs << " ms";
  keepUntilFinished(client_);
  client_->disconnect(this);
  client_.reset();
  newClientThread();
  return false;
}

// Sorts the address into three cases: a literal IP, other non-empty text taken as a DNS name, and
// the rest, such as an empty string, which is stored but reported as a failed request. Setting the
// same address again on a found sensor skips the reconnect and only refreshes the secured state.
void Sensor::setIp(const QString& address, bool validate) {
  const bool ip = isIPAddress(address);
  dns_ = !ip && !address.isEmpty();
  QHostAddress host;
  const bool usable = (ip && host.setAddress(address)) || dns_;
  if (!usable) {
    storeIp(address);
    if (fromIp_) setOffline(true);
    emit httpRequestFinished(false);
    emit ipChanged(address);
    return;
  }
  if (address != ip_ || !found_) {
    if (searching_) stopSearch();
    // The running client goes first: its data thread reads the address for the health poll on the first cloud.
    doDisconnect(true);
    storeIp(address);
    additionalIp_.clear();
    ipv6_ = ip && host.protocol() == QAbstractSocket::IPv6Protocol;
    // Written directly, so offlineChanged is not emitted here.
    offline_ = false;
    newClientThread();
    if (validate) validateSensor();
    if (!driver_.isEmpty() && client_->client) deviceInfo_ = client_->client->getDeviceInfoManager();
    emit ipChanged(address);
  }
  if (tlsSupported_) setSecured(solvane::scanora::sensorVault().getLidarSecuredStatus(ip_.toUtf8().toStdString()));
}

// Written on the GUI thread only; the client's data thread reads it under mutex_ (first cloud, health poll).
void Sensor::storeIp(const QString& address) {
  QMutexLocker lock(&mutex_);
  ip_ = address;
}

// Does nothing while a connection is up or under way, or without an address. A driver sensor gets
// a new client for each attempt; others reuse the one they have.
void Sensor::startConnect() {
  if (connected_.load() || started_.load() || ip_.isEmpty()) return;
  connectionError_.clear();
  if (!driver_.isEmpty() || !client_) {
    newClientThread();
    if (client_->client) deviceInfo_ = client_->client->getDeviceInfoManager();
  }
  // Set before the client starts, because connectionError and statusError ignore reports that come
  // while the sensor is not started.
  started_.store(true);
  LidarClient* c = client_.data();
  // The first cloud marks the connection: a client kept from an earlier connection decodes again, also when
  // its last cloud subscriber left or the tile idled it.
  c->blockPointCloudConnections(false);
  // Wired once per connection: a packet must reach the subscribers once.
  for (auto& old : clientConnections_) disconnect(old);
  clientConnections_.clear();
  clientConnections_ << connect(c, &LidarClient::rawDataReceived, this, &Sensor::rawDataReceivedFromClient,
                                Qt::DirectConnection);
  clientConnections_ << connect(c, qOverload<const solvane::modules::PCL_PointCloudXYZIRConstPtr&>(&LidarClient::dataReceived),
                                this, qOverload<const solvane::modules::PCL_PointCloudXYZIRConstPtr&>(&Sensor::dataReceivedFromClient),
                                Qt::DirectConnection);
  // The default connection type queues a signal emitted on another thread. The handler leads to
  // doDisconnect, which waits for the client thread to end, so it must not run on that thread.
  clientConnections_ << connect(c, &LidarClient::connectionError, this, &Sensor::connectionError);
  // A client that ends by itself (not through doDisconnect, which cuts these links first) is a lost connection.
  clientConnections_ << connect(c, &LidarClient::lidarConnectionTerminated, this,
                                [this] { connectionError(connectionEndedText()); });
  clientConnections_ << connect(c, &LidarClient::sensorAuthenticationFailed, this,
                                &Sensor::showSensorAuthenticationError);
  clientConnections_ << connect(c, &LidarClient::sensorHealthInfoReceived, this, &Sensor::updateSensorHealthInfo,
                                Qt::QueuedConnection);
  httpDeviceInfoRequest();
  c->setSensorModel(model_);
  c->startClient();
  emit connectionStarting();
}

// Returns at once unless started or connected, so repeated calls are harmless. The loops take the
// first subscriber again each time because unsubscribing changes the set; they end only if
// unsubscribeObject removes its receiver.
void Sensor::doDisconnect(bool signalStatus) {
  if (!connected_.load() && !started_.load()) return;
  started_.store(false);
  setSelected(false);
  while (!cloudSubscribers_.isEmpty()) unsubscribeObject(*cloudSubscribers_.begin());
  while (!rawSubscribers_.isEmpty()) unsubscribeObject(*rawSubscribers_.begin());
  for (auto& c : clientConnections_) disconnect(c);
  clientConnections_.clear();
  bool stopped = true;
  if (client_) stopped = stopClientThread();
  if (signalStatus) {
    setConnected(false, true);
  } else {
    connected_.store(false);
    // Told or not, a disconnected sensor is no longer polled for its health.
    updateSNMPSubscription(false);
  }
  if (!stopped)
    setError(true, 0, "Unable to disconnect");
  else
    error_ = false;
  // Back to the defaults, so values of the old connection do not show in the next; a healthTime_
  // of 0 means that no health answer has come yet.
  temperature_ = 0;
  frameRate_ = 0;
  healthTime_ = 0;
}

// The first report clears both flags through doDisconnect, so a second one for the same loss stops
// at the check. connectionError_ keeps the reason until the next startConnect.
void Sensor::connectionError(const QString& error) {
  if (!started_.load() && !connected_.load()) return;
  errorText_ = error;
  connectionError_ = error;
  // A connection that failed before its first cloud is still started: the disconnect undoes its wiring.
  doDisconnect(true);
  setOffline(true);
}

// Unlike connectionError, it does not mark the sensor offline, and it emits its signal even if
// there was nothing to disconnect.
void Sensor::showSensorAuthenticationError(const QString& message) {
  errorText_ = message;
  doDisconnect(true);
  emit sensorAuthenticationFailed(message);
}

void Sensor::statusError(uint code, const QString& message) {
  if (started_.load()) setError(true, code, message);
}

// CHANNEL_RETURN is accepted only for the Fjord series; other models fall back to
// CHANNEL_RING_BASED. The signal and the client get the channel actually stored, which may differ
// from the one requested.
void Sensor::setChannel(Channel channel) {
  if (channel == channel_) return;
  if (channel == CHANNEL_RETURN && !SensorTypes::getInstance()->checkIsFjordSeriesLidar(model_))
    channel_ = CHANNEL_RING_BASED;
  else
    channel_ = channel;
  emit channelChanged(channel_);
  if (client_) client_->setChannel(channel_);
}

// The choice is not stored in the sensor, so a call without a client has no effect.
void Sensor::showMaxReturn(bool maxOnly) {
  if (client_) client_->setMaxReturn(maxOnly);
}

void Sensor::blockSensorPipelineConnections(bool block) {
  // Only a sensor nobody takes clouds from stops decoding them.
  if (block && !cloudSubscribers_.isEmpty()) return;
  if (client_) client_->blockSensorPipelineConnections(block);
}

// Clearing removes the stored credentials for the current address even when the flag was already
// false, hence the removal before the comparison.
void Sensor::setSecured(bool secured) {
  if (!secured) solvane::scanora::sensorVault().removeCredentialInfo(ip_.toUtf8().toStdString());
  if (secured == secured_) return;
  secured_ = secured;
  emit securedChanged(secured);
}

// Files the credentials under the current address, with the password encrypted first. If the vault
// refuses them, setSecured(false) also removes what it held for that address.
bool Sensor::setCredentials(const QString& user, const QString& password) {
  auto& vault = solvane::scanora::sensorVault();
  solvane::vault::lidar::CredentialInfo info{"", ip_.toUtf8().toStdString(), user.toUtf8().toStdString(),
                                             vault.getEncryptedString(password.toUtf8().toStdString())};
  const bool ok = vault.populateLidarCredentials(info);
  setSecured(ok);
  return ok;
}
