#pragma once
// Finds sensors through the discovery objects of every driver plug-in, one search at a time on a thread
// of its own: runs them, merges what they find, probes the sensors whose driver asks for a second stage,
// and reports the result once per search with sensorData (only when something was found).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <QObject>
#include <QThread>

#include "components/sensor/sensor_meta_types.h"
#include "platform/client/discovery.h"
#include "platform/client/io_client.h"
#include "components/sensor/lidar_probe.h"

namespace solvane {
namespace sensorDiscovery {

// Time given to the discovery objects.
constexpr std::chrono::milliseconds k_discovery_timeout{1500};
// Longest wait for the second-stage probes.
constexpr std::chrono::milliseconds k_second_stage_wait{2500};
// Key of the sensors settings file naming the address the drivers' discovery requests go to
// (client::Discovery::BROADCAST_ADDRESS_PROPERTY); absent or empty: 255.255.255.255.
constexpr const char* k_broadcast_address_setting = "discovery/broadcastAddress";

class LidarDiscovery;

class Runner : public QObject {
  Q_OBJECT

 public:
  // `properties` go to every driver's discovery object.
  Runner(LidarDiscovery* discovery, client::Discovery::PropertyMap properties);
  ~Runner() override;

  // Stops the discovery objects, joins their threads, stops the probes (from any thread).
  void stopAll();
  void lidarProbe2ndStage(const client::Discovery::PropertyMap& properties);

 public slots:
  void start();

 private:
  void mergeDeviceInfo(const sensorProbe::DevInfoPtr& info);

  LidarDiscovery* discovery_;
  const client::Discovery::PropertyMap properties_;
  client::Discovery::DiscoveryMap results_;
  client::IO_Client::DiscoveryObjects discoveries_;
  std::vector<std::thread> threads_;
  std::vector<sensorProbe::LidarProbe*> probes_;
  std::set<std::string> secondStageDrivers_;
  std::condition_variable wakeUp_;
  std::atomic<std::int64_t> pending_{0};
  std::mutex stopMutex_;
  bool stopped_ = false;
};

class LidarDiscovery : public QThread {
  Q_OBJECT

 public:
  explicit LidarDiscovery(QObject* parent = nullptr);
  ~LidarDiscovery() override;

  // Starts a search; the drivers' discovery objects get the settings' broadcast address.
  void discover();
  void stop();
  bool probe(const QString&, const QString&, const QString&, int) { return true; }

  std::mutex& lock() { return mutex_; }

 signals:
  void sensorData(solvane::client::Discovery::DiscoveryMap data);

 private:
  std::mutex mutex_;
  Runner* runner_ = nullptr;
};

}  // namespace sensorDiscovery
}  // namespace solvane
