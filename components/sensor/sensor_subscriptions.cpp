// Sensor: cloud and raw-packet subscriptions and the hand-over from the client thread.
#include <QAbstractEventDispatcher>
#include <QThread>

#include "components/sensor/lidar_client.h"
#include "components/sensor/sensor.h"

namespace {

// UniqueConnection is a flag ORed onto the type, so it is masked off before comparing; otherwise a
// queued and unique connection would not be recognised as queued.
bool queued(Qt::ConnectionType type) {
  const int base = type & ~Qt::UniqueConnection;
  return base == Qt::QueuedConnection || base == Qt::BlockingQueuedConnection;
}

}  // namespace

// Connects the receiver to dataReceived, which threadAwakeHandler emits, and opens the client's
// cloud flow for the first subscriber.
void Sensor::subscribe(QObject* receiver, CloudCallback callback, Qt::ConnectionType type, bool holdBack) {
  if (!receiver || !callback) return;
  if (queued(type)) solvane::scanora::registerSensorMetaTypes();
  connect(this, &Sensor::dataReceived, receiver, std::move(callback), type);
  // Must come before the insert below, because the empty set is what marks the first subscriber.
  // Later subscribers do not restart the hold-back.
  if (client_ && cloudSubscribers_.isEmpty()) {
    holdBack_ = holdBack ? kHoldBackWakeUps : 0;
    client_->blockPointCloudConnections(false);
  }
  // This is the dispatcher of the calling thread; it is remembered so that unsubscribeObject can
  // disconnect from the same one.
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
  if (dispatcher) {
    dispatcher_ = dispatcher;
    connect(dispatcher, &QAbstractEventDispatcher::awake, this, &Sensor::threadAwakeHandler, Qt::UniqueConnection);
  }
  cloudSubscribers_.insert(receiver);
}

// The lambda stored in the connection owns a reference to the sensor, so the sensor lives until
// the receiver is unsubscribed or destroyed.
void Sensor::subscribe(QSharedPointer<Sensor> sensor, QObject* receiver, SharedCloudCallback callback,
                       Qt::ConnectionType type, bool holdBack) {
  if (!sensor) return;
  Sensor* target = sensor.data();
  target->subscribe(
      receiver,
      [sensor, callback](const solvane::modules::PCL_PointCloudXYZIRConstPtr& cloud) { callback(cloud, sensor); },
      type, holdBack);
}

void Sensor::subscribe(QObject* receiver, RawCallback callback, Qt::ConnectionType type) {
  if (!receiver || !callback) return;
  if (queued(type)) solvane::scanora::registerSensorMetaTypes();
  // Each receiver keeps its own connection; subscribing again replaces the receiver's earlier one.
  auto previous = rawConnections_.find(receiver);
  if (previous != rawConnections_.end()) {
    disconnect(previous.value());
    rawConnections_.erase(previous);
  }
  // Qt cannot recognise equal functors, so the unique flag is dropped and rawConnections_ keeps
  // each receiver to one connection.
  const auto plainType = static_cast<Qt::ConnectionType>(type & ~Qt::UniqueConnection);
  QMetaObject::Connection c = connect(this, &Sensor::rawDataReceived, receiver, std::move(callback), plainType);
  if (c)
    rawConnections_.insert(receiver, c);
  else
    logger_.debug() << "Could not connect " << name_.toStdString() << " to data feed";
  // Tested before the insert below, so an empty rawSubscribers_ means the first raw receiver. With
  // no cloud subscriber, a connected sensor then stops its cloud flow.
  if (client_) {
    if (rawSubscribers_.isEmpty()) client_->blockRawDataConnection(false);
    // A connecting sensor decodes until its first cloud, which marks the connection.
    if (cloudSubscribers_.isEmpty() && connected_.load()) client_->blockPointCloudConnections(true);
  }
  rawSubscribers_.insert(receiver);
}

void Sensor::subscribe(QSharedPointer<Sensor> sensor, QObject* receiver, SharedRawCallback callback,
                       Qt::ConnectionType type) {
  if (!sensor) return;
  Sensor* target = sensor.data();
  target->subscribe(
      receiver,
      [sensor, callback](solvane::client::SensorClient::ResultType packet) { callback(std::move(packet), sensor); },
      type);
}

// Ends cloud and raw subscriptions together: the null signal and method drop every connection from
// this sensor to the receiver, including those made to other signals.
void Sensor::unsubscribeObject(QObject* receiver) {
  if (disconnect(this, nullptr, receiver, nullptr))
    logger_.debug() << "Disconnected " << name_.toStdString() << " from data feed";
  rawConnections_.remove(receiver);
  // remove() tells whether the receiver was subscribed, so the flow is blocked only when the last
  // real subscriber leaves.
  if (cloudSubscribers_.remove(receiver) && cloudSubscribers_.isEmpty() && client_)
    client_->blockPointCloudConnections(true);
  if (rawSubscribers_.remove(receiver) && rawSubscribers_.isEmpty() && client_) client_->blockRawDataConnection(true);
  if (cloudSubscribers_.isEmpty()) {
    if (dispatcher_) disconnect(dispatcher_, &QAbstractEventDispatcher::awake, this, &Sensor::threadAwakeHandler);
    dispatcher_ = nullptr;
  }
}

// Count and time are read under the mutex they are written under, so both belong to the same
// cloud.
CloudArrivals Sensor::getCloudArrivals() const {
  QMutexLocker lock(&mutex_);
  return {cloudCount_.load(), lastCloudNs_};
}

// Emits at once on the caller's thread; packets do not pass through the single pending slot that
// clouds use.
void Sensor::rawDataReceivedFromClient(solvane::client::SensorClient::ResultType packet) {
  emit rawDataReceived(std::move(packet));
}

// Keeps only the newest cloud: one that arrives before the last was handed out replaces it, though
// cloudCount_ counts both.
void Sensor::dataReceivedFromClient(const solvane::modules::PCL_PointCloudXYZIRConstPtr& cloud) {
  const std::int64_t now = CloudRateMeter::now();
  bool wake = false;
  {
    QMutexLocker lock(&mutex_);
    cloudCount_.fetch_add(1);
    lastCloudNs_ = now;
    // The first cloud after the start is what marks the sensor connected.
    if (started_.load() && !connected_.load()) setConnected(true, false);
    pendingCloud_ = cloud;
    // exchange() returns the earlier flag, so a burst of three clouds wakes the thread once and
    // delivers the third.
    wake = !wakePending_.exchange(true);
  }
  // The GUI thread may sleep: wake it so that it hands the cloud out.
  if (wake) {
    if (QAbstractEventDispatcher* d = QAbstractEventDispatcher::instance(thread())) d->wakeUp();
  }
}

void Sensor::dataReceivedFromClient(const solvane::modules::PCL_PointCloudXYZIRConstPtr& cloud, const QString& id) {
  mac_ = id;
  dataReceivedFromClient(cloud);
}

// Runs at every wake-up of the dispatcher, whatever the cause, so having no cloud is normal. The
// emit comes after the mutex is released, so a slow subscriber does not block the client thread
// and may call getCloudArrivals().
void Sensor::threadAwakeHandler() {
  solvane::modules::PCL_PointCloudXYZIRConstPtr cloud;
  {
    QMutexLocker lock(&mutex_);
    // Cleared under the lock before the cloud is taken, so that the next arrival wakes the thread
    // again.
    wakePending_.store(false);
    if (!pendingCloud_) return;
    // Skips the first clouds after subscribing: from 3, two wake-ups with a cloud pending count
    // down to 1 and the third emits. The held cloud stays pending and may be replaced meanwhile.
    if (holdBack_ >= 2) {
      --holdBack_;
      return;
    }
    if (holdBack_ == 1) holdBack_ = 0;
    cloud = std::move(pendingCloud_);
    pendingCloud_.reset();
  }
  emit dataReceived(cloud);
}
