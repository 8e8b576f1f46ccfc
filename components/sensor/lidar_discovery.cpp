/*
 * Runs one sensor search at a time on the LidarDiscovery thread. discover() ends the search
 * before, then starts a Runner that lives on the new thread. Its start() runs the drivers'
 * discovery objects, merges what they find into results_, probes the sensors that need a second
 * stage and emits the merged map. results_, secondStageDrivers_ and the changes of pending_ by
 * probes are guarded by the discovery's lock(), while stopMutex_ guards what stopAll() has to
 * reach. stop() may come from another thread at any point, so each step that creates something to
 * stop checks stopped_ or registers it under stopMutex_.
 */
#include "components/sensor/lidar_discovery.h"

#include <QDebug>
#include <QSettings>

#include "components/sensor/sensor.h"

namespace solvane {
namespace sensorDiscovery {

// Made without a parent, since Qt refuses to move an object that has one to another thread.
Runner::Runner(LidarDiscovery* discovery, client::Discovery::PropertyMap properties)
    : QObject(nullptr), discovery_(discovery), properties_(std::move(properties)) {}

Runner::~Runner() {
  stopAll();
  // A probe's thread reports its end to this object: it ends before the members it touches go.
  std::vector<sensorProbe::LidarProbe*> probes;
  {
    std::lock_guard<std::mutex> lock(stopMutex_);
    probes = probes_;
  }
  for (auto* p : probes) p->wait();
}

// Takes its lists under stopMutex_ and works on them after letting go. It can be called
// repeatedly: a later call finds threads_ empty, and the probes stay in probes_ so that the
// destructor can still wait for them.
void Runner::stopAll() {
  client::IO_Client::DiscoveryObjects discoveries;
  std::vector<std::thread> threads;
  std::vector<sensorProbe::LidarProbe*> probes;
  {
    std::lock_guard<std::mutex> lock(stopMutex_);
    stopped_ = true;
    discoveries = discoveries_;
    threads.swap(threads_);
    probes = probes_;
  }
  // Stopped before the joins below, which would otherwise last until each run() ended by itself.
  for (auto& d : discoveries)
    if (d.second) d.second->stop();
  // Joined without the discovery lock, which the threads take to merge their results.
  for (auto& t : threads)
    if (t.joinable()) t.join();
  for (auto* p : probes) p->stop();
}

void Runner::start() {
  qDebug() << "Discovery Runner::start()";
  pending_ = 0;
  try {
    auto discoveries = client::IO_Client::getAllSesnorDiscoveryObjects(k_discovery_timeout, properties_);
    {
      // Closes the gap while the objects were being made. A stop that came earlier found nothing
      // to stop, so the list is emptied here and nothing runs; a later one finds the objects in
      // discoveries_.
      std::lock_guard<std::mutex> lock(stopMutex_);
      if (stopped_) discoveries.clear();
      discoveries_ = discoveries;
    }
    std::size_t count = 0;
    // Null entries do not count: with one usable object its run() stays on this thread, with two
    // or more each gets a thread of its own.
    for (auto& d : discoveries)
      if (d.second) ++count;
    for (auto& entry : discoveries) {
      std::shared_ptr<client::Discovery> d = entry.second;
      if (!d) continue;
      // The callback is stored in the object itself, so a shared pointer captured in it would keep
      // the object alive for good.
      std::weak_ptr<client::Discovery> weak = d;
      d->sensorFoundCallback = [this, weak](const client::Discovery::PropertyMap& properties) {
        auto object = weak.lock();
        if (!object || !object->needsSecondStage()) return;
        auto driver = properties.find("driver");
        if (driver == properties.end()) return;
        std::lock_guard<std::mutex> lock(discovery_->lock());
        secondStageDrivers_.insert(driver->second);
      };
      if (count == 1) {
        auto found = d->run();
        if (found) {
          std::lock_guard<std::mutex> lock(discovery_->lock());
          results_ = *found;
        }
      } else {
        std::lock_guard<std::mutex> lock(stopMutex_);
        // Checked under the same lock as the insertion, so no thread is added after stopAll() has
        // taken the list.
        if (stopped_) break;
        threads_.emplace_back([this, d] {
          try {
            auto found = d->run();
            if (!found) return;
            std::lock_guard<std::mutex> lock(discovery_->lock());
            for (const auto& sensor : *found) results_.insert(sensor);  // the first report wins
          } catch (const std::exception& e) {
            qDebug() << "Cannot discover sensors" << e.what();
          } catch (...) {
            qDebug() << "Cannot discover sensors due to unknown exception";
          }
        });
      }
    }
    // Every discovery thread has ended before the second stage, so its results are probed and reported.
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(stopMutex_);
      // Swapped out under the lock, so a thread is joined either here or in stopAll(), never by
      // both.
      threads.swap(threads_);
    }
    for (auto& t : threads)
      if (t.joinable()) t.join();

    std::vector<client::Discovery::PropertyMap> secondStage;
    {
      std::lock_guard<std::mutex> lock(discovery_->lock());
      // The matching sensors are copied out first, because lidarProbe2ndStage() takes the same
      // lock and its probes write to results_ while they run.
      for (auto& sensor : results_) {
        const std::string& driver = sensor.second["driver"];
        if (secondStageDrivers_.count(driver)) secondStage.push_back(sensor.second);
      }
    }
    for (const auto& properties : secondStage) lidarProbe2ndStage(properties);

    std::unique_lock<std::mutex> lock(discovery_->lock());
    // The wait releases the lock, which lets the probes merge their results and count down. With
    // two probes pending_ goes 2, 1, 0 and the wait ends early; with none it returns at once. What
    // a probe reports after the time limit misses the copy below.
    wakeUp_.wait_for(lock, k_second_stage_wait, [this] { return pending_.load() <= 0; });
  } catch (const std::exception& e) {
    qDebug() << "Cannot discover sensors" << e.what();
  } catch (...) {
    qDebug() << "Cannot discover sensors due to unknown exception";
  }
  client::Discovery::DiscoveryMap results;
  {
    // Copied so that the signal is emitted without the lock, which a directly connected receiver
    // may want to take.
    std::lock_guard<std::mutex> lock(discovery_->lock());
    results = results_;
  }
  if (!results.empty()) emit discovery_->sensorData(results);
  // Reached after an error too: it stops probes still running and lets the thread finish, which in
  // turn deletes this runner.
  discovery_->stop();
}

// Starts one probe and returns without waiting for it; start() waits for all of them together
// through pending_. An answer that lacks a needed property is skipped before anything is counted.
void Runner::lidarProbe2ndStage(const client::Discovery::PropertyMap& properties) {
  auto read = [&properties](const char* key) {
    auto it = properties.find(key);
    if (it == properties.end()) {
      qWarning() << "Missing sensor data for" << key;
      return std::string();
    }
    return it->second;
  };
  const std::string driver = read("driver");
  const std::string ownHost = read("own_host_ip");
  const std::string target = read("target");
  if (driver.empty() || ownHost.empty() || target.empty()) return;
  // The probe goes to the address that answered, never to an address the answer names.
  auto sender = properties.find(client::Discovery::SENDER_ADDRESS_PROPERTY);
  if (sender == properties.end() || sender->second.empty()) {
    qWarning() << "Discovery answer for" << target.c_str() << "does not say where it came from; not probed";
    return;
  }
  const std::string address = sender->second;
  {
    std::lock_guard<std::mutex> lock(stopMutex_);
    if (stopped_) return;
  }
  {
    std::lock_guard<std::mutex> lock(discovery_->lock());
    // Counted before the probe starts, since its end may be reported from its own thread before
    // probe() has even returned here.
    ++pending_;
  }
  wakeUp_.notify_all();
  auto* probe = new sensorProbe::LidarProbe(this, true);
  {
    std::lock_guard<std::mutex> lock(stopMutex_);
    probes_.push_back(probe);
  }
  // Direct, so the merge runs on the thread that emits. A queued call would go to the discovery
  // thread, which is blocked in start() waiting for these very probes.
  connect(probe, &sensorProbe::LidarProbe::sensorDeviceInfo, probe,
          [this](const sensorProbe::DevInfoPtr& info) { mergeDeviceInfo(info); }, Qt::DirectConnection);
  connect(probe, &sensorProbe::LidarProbe::probing, probe, [this](bool active) {
    if (active) return;
    {
      std::lock_guard<std::mutex> lock(discovery_->lock());
      --pending_;
    }
    wakeUp_.notify_one();
  }, Qt::DirectConnection);
  // A false result means that no probing signal was emitted, so the count is taken back here
  // instead of in the handler above.
  if (!probe->activate(QString::fromStdString(driver)) ||
      !probe->probe(QString::fromStdString(address), QString::fromStdString(ownHost), 2368)) {
    std::lock_guard<std::mutex> lock(discovery_->lock());
    --pending_;
  }
}

// Runs for each report of a probe. Unlike the first stage, where the first report wins, the newest
// one replaces what is stored under the same key.
void Runner::mergeDeviceInfo(const sensorProbe::DevInfoPtr& info) {
  if (!info) return;
  client::DeviceInfo::PropertyMap properties = info->copyProperties();
  const std::string mac = properties["mac"];
  const std::string model = properties["model"];
  qDebug() << "Sensor probe" << mac.c_str() << model.c_str();
  std::lock_guard<std::mutex> lock(discovery_->lock());
  results_[mac] = properties;
}

LidarDiscovery::LidarDiscovery(QObject* parent) : QThread(parent) { scanora::registerSensorMetaTypes(); }

// Destroying a QThread that still runs is fatal in Qt, hence the wait.
LidarDiscovery::~LidarDiscovery() {
  stop();
  wait();
}

namespace {
// Guards runner_ of every LidarDiscovery. The discovery's own lock() would not do: stop() holds
// this mutex while it joins threads that need lock() to finish.
std::mutex& runnerMutex() {
  static std::mutex m;
  return m;
}
}  // namespace

// Blocks the caller until the previous search has ended, so two runners never share the thread.
void LidarDiscovery::discover() {
  stop();
  wait();
  client::Discovery::PropertyMap properties;
  {
    const QSettings settings(QSettings::IniFormat, QSettings::UserScope, SENSOR_STATUS_SETTINGS_FILE, QString());
    const QString address = settings.value(k_broadcast_address_setting).toString().trimmed();
    // A value of blanks only is empty after trimming and counts as not set.
    if (!address.isEmpty()) properties[client::Discovery::BROADCAST_ADDRESS_PROPERTY] = address.toStdString();
  }
  auto* runner = new Runner(this, std::move(properties));
  {
    std::lock_guard<std::mutex> lock(runnerMutex());
    runner_ = runner;
  }
  // Moved before the thread starts, so that start() and the deferred deletion both run on the new
  // thread.
  runner->moveToThread(this);
  connect(this, &QThread::started, runner, &Runner::start);
  connect(this, &QThread::finished, runner, &QObject::deleteLater);
  start(QThread::InheritPriority);
}

void LidarDiscovery::stop() {
  {
    // Held while stopping, so that the runner cannot finish and be deleted meanwhile.
    std::lock_guard<std::mutex> lock(runnerMutex());
    // Cleared after the first stop, so a further call, such as the one the runner makes at its
    // end, only repeats quit().
    if (runner_) {
      runner_->stopAll();
      runner_ = nullptr;
    }
  }
  quit();
}

}  // namespace sensorDiscovery
}  // namespace solvane
