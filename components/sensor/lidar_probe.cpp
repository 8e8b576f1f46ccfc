/*
 * Probes a sensor address on the LidarProbe thread and keeps the process-wide register of running
 * clients. activate() picks the driver plug-in and must succeed before probe(), which starts a
 * Runner on the thread. The Runner answers from a registered client if there is one; otherwise it
 * creates a client, subscribes to its device information and runs it. LidarProbe::mutex_ guards
 * the plug-in and runner_, and the Runner's clientMutex_ guards the client, so that stop() can be
 * called from another thread.
 */
#include "components/sensor/lidar_probe.h"

#include <map>

#include <QDebug>

#include "platform/client/device_info_driver.h"
#include "platform/client/io_sensor_client_plugin.h"

namespace solvane {
namespace sensorProbe {

std::atomic<std::uint64_t> Runner::probe_count_{0};

namespace {

// A multimap, as one address may have several registrations at a time. The weak pointers leave the
// clients' lifetime to the registrations and other holders.
struct Running {
  std::mutex mutex;
  std::multimap<std::string, std::weak_ptr<client::IO_Client>> clients;
};

Running& running() {
  static Running r;
  return r;
}

}  // namespace

RunningClients::Registration::Registration(const std::string& host, const std::shared_ptr<client::IO_Client>& client)
    : host_(host), client_(client) {
  std::lock_guard<std::mutex> lock(running().mutex);
  running().clients.emplace(host_, client_);
}

// Removes one entry, the one for its own client: with clients A and B registered for the same
// host, the end of B's registration leaves A to be found. client_ is released only after the lock
// is gone.
RunningClients::Registration::~Registration() {
  std::lock_guard<std::mutex> lock(running().mutex);
  auto& clients = running().clients;
  for (auto [it, end] = clients.equal_range(host_); it != end; ++it) {
    if (it->second.lock() == client_) {
      clients.erase(it);
      return;
    }
  }
}

std::shared_ptr<client::IO_Client> RunningClients::find(const std::string& host) {
  std::lock_guard<std::mutex> lock(running().mutex);
  auto [it, end] = running().clients.equal_range(host);
  // Entries whose client has already gone are passed over. The returned pointer keeps the client
  // alive for the caller.
  for (; it != end; ++it)
    if (auto c = it->second.lock()) return c;
  return nullptr;
}

Runner::Runner(LidarProbe* probe, const QString& address, const QString& groupAddress, int port)
    : QObject(nullptr), probe_(probe), address_(address), groupAddress_(groupAddress), port_(port) {}

Runner::~Runner() = default;

// Sets stopped_ even when there is no client yet, so that start() does not run one it creates
// later. The client is stopped outside the lock, which start() also needs.
void Runner::stopClient() {
  std::shared_ptr<client::IO_Client> c;
  {
    std::lock_guard<std::mutex> lock(clientMutex_);
    stopped_ = true;
    c = client_;
  }
  if (c) c->stop();
}

void Runner::start() {
  qDebug() << "probeSensor Runner::start()";
  try {
    if (auto live = RunningClients::find(address_.toUtf8().toStdString())) {
      // Connected already: what the running client knows is the answer, and its sockets stay its own.
      auto snapshot = std::make_shared<client::DeviceInfoDriver>(live->getParams().host);
      snapshot->properties() = live->copyProperties();
      emit probe_->sensorDeviceInfo(snapshot);
      probe_->stop();
      emit probe_->probing(false);
      return;
    }
    // The increment returns this probe's own number even when several start together: the first
    // gets 1 and the name "Probe1". The name also identifies the subscription below.
    const std::uint64_t n = ++probe_count_;
    client::IO_Sensor_Client_Params params;
    params.host = address_.toUtf8().toStdString();
    params.name = "Probe" + std::to_string(n);
    params.port = static_cast<std::uint32_t>(port_);
    params.maxQueueSize = 2;
    params.timeoutMs = 2500;
    auto plugin = probe_->activePlugin();
    // Without a plug-in or a client the probe just ends: probing(false) follows, but no
    // probeFailed.
    std::shared_ptr<client::IO_Client> c = plugin ? plugin->createSensorClient(params) : nullptr;
    bool stopped;
    {
      // Storing the client and reading stopped_ under one lock leaves no gap: an earlier stop is
      // seen here, a later one finds client_.
      std::lock_guard<std::mutex> lock(clientMutex_);
      client_ = c;
      stopped = stopped_;
    }
    if (c && !stopped) {
      c->setProperty("group_ip", groupAddress_.toUtf8().toStdString());
      c->setProperty("allow_3rd_party", "true");
      deviceInfo_ = c->getDeviceInfoManager();
      if (deviceInfo_) {
        LidarProbe* probe = probe_;
        const std::string host = params.host;
        deviceInfo_->subscribe4Properties(params.name, [probe, host](const client::DeviceInfo::PropertyMap& props) {
          // Handed over by value: the driver goes on writing its own map on its thread.
          auto snapshot = std::make_shared<client::DeviceInfoDriver>(host);
          snapshot->properties() = props;
          emit probe->sensorDeviceInfo(snapshot);
          // A single probe ends once the sensor has told its model; a driver may publish its addresses
          // before the packets that tell the model have come.
          const auto model = props.find("model");
          // Example: a first report with addresses only leaves the probe running, the next one
          // with a model ends it. A continuous probe goes on until it is stopped or its client
          // ends.
          if (!probe->continuous() && model != props.end() && !model->second.empty()) probe->stop();
        });
      }
      // The probe lasts as long as this call; what follows is its cleanup.
      c->run();
    }
  } catch (const std::exception& e) {
    qDebug() << "Cannot probe sensor" << e.what();
    emit probe_->probeFailed(QString::fromUtf8(e.what()));
  } catch (...) {
    qDebug() << "Cannot probe sensor due to unknown exception";
    emit probe_->probeFailed(QStringLiteral("unknown error"));
  }
  // Also reached after an exception, so a subscription made before run() threw is taken back.
  if (deviceInfo_) {
    std::lock_guard<std::mutex> lock(clientMutex_);
    if (client_) deviceInfo_->unsubscribe4Properties(client_->getParams().name);
  }
  // Clears runner_ before the end is announced, so a listener to probing(false) finds no runner
  // left to stop.
  probe_->stop();
  emit probe_->probing(false);
}

LidarProbe::LidarProbe(QObject* parent, bool continuous) : QThread(parent), continuous_(continuous) {
  // Queued connections look the type up by the name written in the signal, hence the full
  // qualification.
  qRegisterMetaType<DevInfoPtr>("solvane::sensorProbe::DevInfoPtr");
}

LidarProbe::~LidarProbe() {
  stop();
  wait();
}

std::shared_ptr<client::IO_Sensor_Client_Plugin> LidarProbe::activePlugin() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return plugin_;
}

// The factory is called without the lock. Its result replaces the plug-in held before even if it
// is null, and probe() then refuses to start.
bool LidarProbe::activate(const QString& driver) {
  const std::string name = driver.toUtf8().toStdString();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (plugin_ && plugin_->name() == name) return true;
  }
  auto plugin = client::IO_Client::ioClientClassFactory(name);
  std::lock_guard<std::mutex> lock(mutex_);
  plugin_ = plugin;
  return plugin_ && plugin_->name() == name;
}

// Returns false before any signal when there is no plug-in, so a caller that counts running probes
// must correct its count itself. Otherwise it blocks until the previous run has ended.
bool LidarProbe::probe(const QString& address, const QString& groupAddress, int port) {
  qDebug() << "probe args" << address << groupAddress;
  if (!activePlugin()) return false;
  emit probing(true);
  stop();
  wait();
  auto* runner = new Runner(this, address, groupAddress, port);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set before the thread starts: a stop() that comes in between marks the runner, and its
    // start() then runs no client.
    runner_ = runner;
  }
  runner->moveToThread(this);
  connect(this, &QThread::started, runner, &Runner::start);
  connect(this, &QThread::finished, runner, &QObject::deleteLater);
  start(QThread::InheritPriority);
  return true;
}

void LidarProbe::stop() {
  {
    // Held during stopClient(): the runner's thread needs this mutex in its own final stop(), so
    // it cannot finish and delete the runner meanwhile.
    std::lock_guard<std::mutex> lock(mutex_);
    if (runner_) {
      runner_->stopClient();
      runner_ = nullptr;
    }
  }
  quit();
}

}  // namespace sensorProbe
}  // namespace solvane
