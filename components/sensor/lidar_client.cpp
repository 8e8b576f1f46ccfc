/*
 * Turns one sensor's packets into Qt signals carrying raw packets and PCL clouds. A packet enters
 * through the client's output (live) or slotInputData() (playback), and the current channel routes
 * it either to the single pipeline or through routeThreeReturns(). Single clouds go straight to
 * cloudConverter_, while the max, first and last clouds are matched by returnSync_, queued in
 * returnQueue_ and joined by multiConverter_. The connection lists and block flags are shared
 * between the owner's thread and the run, so rewiring happens under routingMutex_. Playback is
 * wired once in the constructor, live mode at the start of each run().
 */
#include "components/sensor/lidar_client.h"

#include <stdexcept>

#include "components/sensor/lidar_probe.h"
#include "components/sensor/sensor_services.h"
#include "components/sensor/tcp_client.h"
#include "platform/client/io_sensor_client_plugin.h"
#include "platform/client/packet_header.h"
#include "platform/pcl/point_types.h"

namespace solvane {
namespace scanora {

namespace {

constexpr std::uint32_t kLiveQueueLimit = 100;
constexpr std::int64_t kConnectTimeoutMs = 60000;
// Index into the packet, so a packet needs at least 23 bytes before this one may be read.
constexpr std::size_t kReturnByte = 22;

// An unnamed sensor goes by its host. A sensor named "front" gets the id "front", and its three
// return pipelines become "front_max", "front_first" and "front_last".
std::string pipelineId(const QString& name, const QString& host) {
  return (name.isEmpty() ? host : name).toUtf8().toStdString();
}

// Cuts the newest connection first, then empties the list so that a later rewiring starts from
// nothing. Callers hold routingMutex_.
template <class List>
void disconnectAll(List& list) {
  for (auto it = list.rbegin(); it != list.rend(); ++it) it->disconnect();
  list.clear();
}

}  // namespace

// Playback is fully wired here, because its thread does no work. Live mode only creates the
// client; its pipelines are connected by run(), so that a restart can wire them again.
LidarClient::LidarClient(const QString& host, const QString& multicastAddress, const QString& driver,
                         PlaybackModelTypes::PlaybackMode mode, std::uint32_t port, const QString& sensorName)
    : QThread(nullptr),
      LoggedComponent("LidarClient"),
      id_(pipelineId(sensorName, host)),
      singlePipeline_(id_, !driver.isEmpty()),
      mode_(mode),
      maxPipeline_(id_),
      firstPipeline_(id_),
      lastPipeline_(id_),
      returnQueue_(6),
      returnSync_(ReturnTuple{1, 1}),
      host_(host),
      multicastAddress_(multicastAddress) {
  registerSensorMetaTypes();
  maxPipeline_.setSensorId(id_ + "_max");
  firstPipeline_.setSensorId(id_ + "_first");
  lastPipeline_.setSensorId(id_ + "_last");
  initMultiReturnPipelines();

  if (mode_ == PlaybackModelTypes::PLAYBACK) {
    cloudName_ = host;
    try {
      if (!driver.isEmpty()) createSensorObject(driver, sensorName, mode_);
      connectConverterOutputs(false);
      setPipelineConnections();
      setChannelConnections();
    } catch (const std::exception& e) {
      reportFailure(e, false);
    }
    return;
  }
  if (!driver.isEmpty()) {
    createSensorObject(driver, sensorName, mode_);
    // Stays null when the driver has no plugin or the plugin makes no client. Construction still
    // succeeds, and run() later reports the absence through connectionError.
    if (client) {
      client->connectSensorHealthUpdate([this](client::SensorState state) {
        LOG_TRACE(logger_) << "Received health update from sensor: " << state.name;
        emit sensorHealthInfoReceived(state);
      });
    }
  } else {
    auto tcp = std::make_shared<client::TCPClient<client::PacketHeader>>(host.toUtf8().toStdString(),
                                                                          std::to_string(port), kLiveQueueLimit,
                                                                          kConnectTimeoutMs);
    // Both closures hold the client weakly, so they do not prolong its life. Once it is gone, a
    // restart does nothing and connectArrivals_ returns an unconnected connection, which run()
    // answers by falling back to liveSignal_.
    restartClient_ = [weak = std::weak_ptr<client::TCPClient<client::PacketHeader>>(tcp)] {
      if (auto c = weak.lock()) c->restart();
    };
    connectArrivals_ = [weak = std::weak_ptr<client::TCPClient<client::PacketHeader>>(tcp)](
                           const std::function<void(const client::SensorClient::ResultType&)>& callback) {
      const auto c = weak.lock();
      return c ? c->connectArrivals(callback) : flux::Connection();
    };
    client = std::move(tcp);
  }
}

LidarClient::~LidarClient() {
  (void)runsEnded_.load(std::memory_order_acquire);
  disconnectConnections();
  // disconnectConnections() does not cover this link from the client to liveSignal_, so it is cut
  // here, before the client is stopped and released.
  liveForward_.disconnect();
  for (auto& c : rawDataConnections_) c.disconnect();
  if (mode_ == PlaybackModelTypes::LIVE && client) {
    client->stop();
    client.reset();
  }
}

// The selections follow the same order as the returnSync_ slots in setPipelineConnections(): 0 for
// max, 1 for first, 2 for last. Change them together, or the clouds of a triple swap places.
void LidarClient::initMultiReturnPipelines() {
  maxPipeline_.setReturnSelection(0);
  firstPipeline_.setReturnSelection(1);
  lastPipeline_.setReturnSelection(2);
}

// Looks up the plugin by driver name, then fills parser_ in playback or client in live mode. When
// the lookup fails it only logs a warning and leaves both as they were.
void LidarClient::createSensorObject(const QString& driver, const QString& sensorName,
                                     PlaybackModelTypes::PlaybackMode mode) {
  const std::string name = driver.toUtf8().toStdString();
  auto plugin = client::IO_Client::ioClientClassFactory(name);
  if (!plugin) {
    logger_.warn() << "Unable to access plugin for " << name;
    return;
  }
  client::IO_Sensor_Client_Params params;
  params.host = host_.toUtf8().toStdString();
  params.name = sensorName.isEmpty() ? params.host : sensorName.toUtf8().toStdString();
  params.port = 2368;
  params.maxQueueSize = kLiveQueueLimit;
  params.timeoutMs = kConnectTimeoutMs;
  if (mode == PlaybackModelTypes::PLAYBACK) {
    parser_ = plugin->createSensorParser(params);
  } else {
    client = plugin->createSensorClient(params);
    if (!client) {
      logger_.warn() << "Unable to create client for " << name;
      return;
    }
    if (!multicastAddress_.isEmpty()) client->setProperty("group_ip", multicastAddress_.toUtf8().toStdString());
    client->setProperty("allow_3rd_party", "true");
  }
  singlePipeline_.subscribeToDriverTypeUpdate(params.name);
}

// Overwrites the ring of every point with the return number when that is 0 to 2. With
// currentReturn_ at 1 all points get ring 1; with 3, the resting value, the decoded rings stay.
void LidarClient::markReturn(const modules::PCL_PointCloudXYZIRPtr& cloud) const {
  const std::uint8_t r = currentReturn_.load();
  if (r > 2 || !cloud) return;
  for (auto& p : cloud->points) p.ring = r;
}

// Live clouds leave without a name, playback clouds with cloudName_. Only single clouds are
// marked; joined triples pass unchanged. It takes no lock itself, so run() calls it with
// routingMutex_ held, while the constructor calls it before the run thread exists.
void LidarClient::connectConverterOutputs(bool live) {
  if (live) {
    pipelineConnections_.push_back(cloudConverter_.outputSignal.connect([this](modules::PCL_PointCloudXYZIRPtr c) {
      markReturn(c);
      emit dataReceived(modules::PCL_PointCloudXYZIRConstPtr(std::move(c)));
    }));
    pipelineConnections_.push_back(multiConverter_.outputSignal.connect(
        [this](modules::PCL_PointCloudXYZIRPtr c) { emit dataReceived(modules::PCL_PointCloudXYZIRConstPtr(std::move(c))); }));
  } else {
    pipelineConnections_.push_back(cloudConverter_.outputSignal.connect([this](modules::PCL_PointCloudXYZIRPtr c) {
      markReturn(c);
      emit dataReceived(modules::PCL_PointCloudXYZIRConstPtr(std::move(c)), cloudName_);
    }));
    pipelineConnections_.push_back(multiConverter_.outputSignal.connect([this](modules::PCL_PointCloudXYZIRPtr c) {
      emit dataReceived(modules::PCL_PointCloudXYZIRConstPtr(std::move(c)), cloudName_);
    }));
  }
}

// Appends to pipelineConnections_ without clearing it, so the converter outputs already there
// survive; a second call without a clear would deliver clouds twice. It locks routingMutex_ itself
// and must not be called with that mutex held.
void LidarClient::setPipelineConnections() {
  std::lock_guard<std::mutex> lock(routingMutex_);
  pipelineConnections_.push_back(
      singlePipeline_.connectXYZI([this](flux::CloudXYZI c) { cloudConverter_.slot(std::move(c)); }));
  pipelineConnections_.push_back(singlePipeline_.connectXYZFjordI(
      [this](flux::CloudXYZFjordI c) { cloudConverter_.slot(flux::CloudXYZI(std::move(c))); }));
  // A triple that fails to convert is dropped: an exception leaving here would end the queue's worker for good,
  // and with it the "Return" display of every later connection of this client.
  pipelineConnections_.push_back(returnQueue_.outputSignal.connect([this](ReturnCloud a, ReturnCloud b, ReturnCloud c) {
    try {
      multiConverter_.slot(std::move(a), std::move(b), std::move(c));
    } catch (const std::exception& e) {
      logger_.error() << "Return clouds of " << id_ << " dropped: " << e.what();
    }
  }));
  pipelineConnections_.push_back(returnSync_.outputSignal.connect(
      [this](const ReturnCloud& a, const ReturnCloud& b, const ReturnCloud& c) { returnQueue_(a, b, c); }));
  pipelineConnections_.push_back(
      maxPipeline_.connectXYZFjordI([this](ReturnCloud c) { returnSync_.slot<0>(c); }));
  pipelineConnections_.push_back(
      firstPipeline_.connectXYZFjordI([this](ReturnCloud c) { returnSync_.slot<1>(c); }));
  pipelineConnections_.push_back(
      lastPipeline_.connectXYZFjordI([this](ReturnCloud c) { returnSync_.slot<2>(c); }));
  // Fresh connections do not know of an earlier block, so it is applied again here. This also
  // covers the converter outputs, which sit in the same list.
  if (cloudsBlocked_.load())
    for (auto& c : pipelineConnections_) c.block();
}

flux::Signal<const client::SensorClient::ResultType&>& LidarClient::packetSource() {
  return mode_ == PlaybackModelTypes::PLAYBACK ? inputSignal_ : liveSignal_;
}

// Drops both routes before making one, so a packet is never decoded by the old and the new route
// together. The channel is read under the lock, after setChannel() has stored it.
void LidarClient::setChannelConnections() {
  std::lock_guard<std::mutex> lock(routingMutex_);
  disconnectAll(returnRoutingConnection_);
  disconnectAll(singleRoutingConnection_);
  auto& source = packetSource();
  if (channel_.load() == CHANNEL_RETURN) {
    returnRoutingConnection_.push_back(
        source.connect([this](const client::SensorClient::ResultType& p) { routeThreeReturns(p); }));
    if (cloudsBlocked_.load()) returnRoutingConnection_.back().block();
  } else {
    // A return number left over from the return display, such as 1, would otherwise overwrite the
    // rings of ordinary clouds.
    currentReturn_.store(3);
    singleRoutingConnection_.push_back(
        source.connect([this](const client::SensorClient::ResultType& p) { singlePipeline_.slot(p); }));
    if (cloudsBlocked_.load()) singleRoutingConnection_.back().block();
  }
}

// Picks the route by the first parser that accepts the packet. The first kind feeds all three
// pipelines, the second the single one, and the third lets its return byte decide: 1 goes to the
// single pipeline, 3 to all three, and 7 is dropped.
void LidarClient::routeThreeReturns(const client::SensorClient::ResultType& packet) {
  auto returnByte = [&packet]() -> std::uint8_t {
    if (!packet || packet->size() <= kReturnByte) throw client::InvalidPacketError();
    return static_cast<std::uint8_t>((*packet)[kReturnByte]);
  };
  auto allReturns = [this, &packet] {
    maxPipeline_.slot(packet);
    firstPipeline_.slot(packet);
    lastPipeline_.slot(packet);
  };
  if (maxPipeline_.getParser00().validate(packet)) {
    allReturns();
  } else if (maxPipeline_.getParser04().validate(packet)) {
    // Stored before the packet is decoded, because markReturn() reads it when a cloud comes out. A
    // value above 2 does not stop decoding here; it just leaves the rings alone.
    currentReturn_.store(returnByte());
    singlePipeline_.slot(packet);
  } else if (maxPipeline_.getParser06().validate(packet)) {
    const std::uint8_t r = returnByte();
    currentReturn_.store(r);
    if (r <= 2)
      singlePipeline_.slot(packet);
    else if (r == 3)
      allReturns();
  } else {
    throw std::runtime_error("Unexpected packet type for multireturn display");
  }
}

void LidarClient::setChannel(Channel channel) {
  if (channel == channel_.load()) return;
  channel_.store(channel);
  setChannelConnections();
}

void LidarClient::setMaxReturn(bool maxOnly) { multiConverter_.setMaxReturn(maxOnly); }

// Only playback decodes what arrives here. In live mode the routing hangs on liveSignal_, so these
// packets reach just the connectInputData() callbacks.
void LidarClient::slotInputData(const client::SensorClient::ResultType& packet) { inputSignal_(packet); }

// The caller owns the returned connection. It is in none of the lists, so disconnectConnections()
// leaves it in place.
flux::Connection LidarClient::connectInputData(
    const std::function<void(const client::SensorClient::ResultType&)>& callback) {
  return inputSignal_.connect(callback);
}

// The flag and the connections change under the lock that run() wires with, so a run starting
// meanwhile either sees the flag or already has its connection in the list.
void LidarClient::blockRawDataConnection(bool block) {
  std::lock_guard<std::mutex> lock(routingMutex_);
  rawBlocked_.store(block);
  for (auto& c : rawDataConnections_) block ? c.block() : c.unblock();
}

void LidarClient::blockSensorPipelineConnections(bool block) { singlePipeline_.blockConnections(block); }

// Raw packets keep flowing while clouds are blocked. The flag makes the block outlast a channel
// change or a new run, which replace the connections blocked here.
void LidarClient::blockPointCloudConnections(bool block) {
  blockSensorPipelineConnections(block);
  std::lock_guard<std::mutex> lock(routingMutex_);
  cloudsBlocked_.store(block);
  for (auto* list : {&pipelineConnections_, &returnRoutingConnection_, &singleRoutingConnection_})
    for (auto& c : *list) block ? c.block() : c.unblock();
}

void LidarClient::dropPartialRevolutions() {
  for (auto* pipeline : {&singlePipeline_.getFjordPipeline(), &maxPipeline_, &firstPipeline_, &lastPipeline_})
    pipeline->getPacketParserModule().reset();
}

void LidarClient::disconnectConnections() {
  std::lock_guard<std::mutex> lock(routingMutex_);
  disconnectAll(pipelineConnections_);
  disconnectAll(timeoutConnection_);
  disconnectAll(returnRoutingConnection_);
  disconnectAll(singleRoutingConnection_);
  disconnectAll(rawDataConnections_);
}

// The running check comes first, since clearing the flag during a run could undo a stop meant for
// it. The flag is cleared before start(), so a stop() arriving after that still counts.
void LidarClient::startClient() {
  if (isRunning()) return;
  stopRequested_ = false;
  if (restartClient_) restartClient_();
  start(QThread::InheritPriority);
}

// The flag ends a run that has not yet reached its check in run(); client->stop() is for one that
// is past it. This does not wait for the thread to finish.
void LidarClient::stop() {
  stopRequested_ = true;
  disconnectConnections();
  if (mode_ == PlaybackModelTypes::LIVE && client) client->stop();
}

void LidarClient::reportFailure(const std::exception& e, bool authentication) {
  logger_.error() << "Terminating after catching exception: " << e.what();
  if (authentication)
    emit sensorAuthenticationFailed(QStringLiteral("Sensor Authentication Failed: ") + QString::fromUtf8(e.what()));
  else
    emit connectionError(QStringLiteral("Data connection error: ") + QString::fromUtf8(e.what()));
}

void LidarClient::run() {
  // Declared outside the try block, so its destructor counts the end on every way out, after any
  // catch handler has emitted its signal.
  struct RunEnd {
    ~RunEnd() { count.fetch_add(1, std::memory_order_release); }
    std::atomic<unsigned>& count;
  } end{runsEnded_};
  try {
    sensorVault();
    if (mode_ == PlaybackModelTypes::PLAYBACK) return;
    if (!client) {
      logger_.warn() << "No client object created for host " << host_.toUtf8().toStdString();
      emit connectionError(QStringLiteral("Data connection error: No client object created for host ") + host_);
      return;
    }
    if (stopRequested_.load()) {
      emit lidarConnectionTerminated();
      return;
    }
    {
      // The lock ends with this block because setPipelineConnections() takes the same
      // non-recursive mutex.
      std::lock_guard<std::mutex> lock(routingMutex_);
      // A new run connects afresh: connections of an earlier run go first, so nothing is doubled.
      liveForward_.disconnect();
      disconnectAll(rawDataConnections_);
      liveForward_ = client->outputSignal.connect([this](client::SensorClient::ResultType p) { liveSignal_(p); });
      // Raw packets leave before the client's bounded queue where the client allows: a recording then
      // loses none to a decoder that falls behind.
      const auto raw = [this](const client::SensorClient::ResultType& p) { emit rawDataReceived(p); };
      flux::Connection arrivals = connectArrivals_ ? connectArrivals_(raw) : client->connectPacketArrivals(raw);
      // An unconnected result means the client offers no early arrivals, so raw packets are then
      // taken from liveSignal_, behind the client's queue.
      rawDataConnections_.push_back(arrivals.connected() ? arrivals : liveSignal_.connect(raw));
      if (rawBlocked_.load()) rawDataConnections_.back().block();
      // Must precede both wiring calls, which append to this list.
      disconnectAll(pipelineConnections_);
      connectConverterOutputs(true);
    }
    setPipelineConnections();
    {
      std::lock_guard<std::mutex> lock(routingMutex_);
      disconnectAll(timeoutConnection_);
      timeoutConnection_.push_back(client->connectToTimeout(
          [this] { emit connectionError(QStringLiteral("Data timeout.  Connection to sensor lost")); }));
    }
    setChannelConnections();

    // A host without a stored login gets empty strings, which also replace whatever an earlier run
    // had set on this client.
    std::string user, password;
    if (auto login = sensorVault().getUserAndPwd(host_.toUtf8().toStdString())) {
      user = login->first;
      password = login->second;
    }
    client->setDeviceUser(user);
    client->setDevicePwd(password);
    {
      // A network search meanwhile reads this client instead of opening the sensor's ports again.
      const sensorProbe::RunningClients::Registration running(host_.toUtf8().toStdString(), client);
      client->run();
    }
    // Reached when the client returns without throwing. A run that fails by exception reports
    // through reportFailure() instead.
    emit lidarConnectionTerminated();
  } catch (const client::ExceptionAuthenticationFailed& e) {
    reportFailure(e, true);
  } catch (const std::exception& e) {
    reportFailure(e, false);
  } catch (...) {
    // An exception leaving a thread's run() would end the whole process, so even an unknown type
    // is turned into a connectionError.
    reportFailure(std::runtime_error("unknown exception"), false);
  }
}

}  // namespace scanora
}  // namespace solvane
