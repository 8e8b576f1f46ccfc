// A sensor driver for the runner tests. Its discovery reports two sensors that need a second stage (one
// answer says where it came from, the other does not) and one that names the address its search was sent
// to; its client publishes device information for the probed address, reports its health once and runs
// until stopped.
#include <condition_variable>
#include <mutex>

#include "platform/client/device_info_driver.h"
#include "platform/client/io_sensor_client_plugin.h"

namespace {

using namespace solvane::client;

class ProbeClient : public IO_Client {
 public:
  explicit ProbeClient(const IO_Sensor_Client_Params& p)
      : IO_Client(p), info_(std::make_shared<DeviceInfoDriver>(p.host)) {}
  std::shared_ptr<DeviceInfo> getDeviceInfoManager() override { return info_; }
  void run() override {
    info_->properties()["mac"] = "AA:00:00:00:00:01";
    info_->properties()["model"] = "probed at " + params_.host + " for " + properties_["group_ip"];
    info_->properties()["name"] = params_.name;
    info_->publishProperties();
    SensorState health;
    health.model = "Orbit Vista";
    health.mac = "AA:00:00:00:00:05";
    health.temperature = 33.0;
    health.frameRate = 10.0;
    health.errorCode = 0x40;
    sensorHealthSignal_(health);
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return stopped_; });
  }
  void stop() override {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    cv_.notify_all();
  }

 private:
  std::shared_ptr<DeviceInfoDriver> info_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stopped_ = false;
};

class TwoSensorDiscovery : public Discovery {
 public:
  using Discovery::Discovery;
  boost::optional<DiscoveryMap> run() override {
    PropertyMap a{{"driver", "SENSOR_TEST"}, {"own_host_ip", "127.0.0.97"}, {"target", "127.0.0.98"},
                  {"mac", "AA:00:00:00:00:01"}, {"model", "first stage"}, {"sender_ip", "127.0.0.96"}};
    PropertyMap b{{"driver", "SENSOR_TEST"}, {"own_host_ip", "127.0.0.97"}, {"target", "127.0.0.98"},
                  {"mac", "AA:00:00:00:00:02"}, {"model", "no sender"}};
    // The third tells where the search was sent.
    PropertyMap c{{"mac", "AA:00:00:00:00:03"}, {"searched_at", properties_[BROADCAST_ADDRESS_PROPERTY]}};
    for (const auto* s : {&a, &b, &c})
      if (sensorFoundCallback) sensorFoundCallback(*s);
    return DiscoveryMap{{"AA:00:00:00:00:01", a}, {"AA:00:00:00:00:02", b}, {"AA:00:00:00:00:03", c}};
  }
  void stop() override {}
  bool needsSecondStage() const override { return true; }
};

class SensorTestPlugin : public IO_Sensor_Client_Plugin {
 public:
  std::string name() override { return "SENSOR_TEST"; }
  std::shared_ptr<IO_Client> createSensorClient(const IO_Sensor_Client_Params& p) override {
    return std::make_shared<ProbeClient>(p);
  }
  std::shared_ptr<Discovery> createSensorDiscovery(std::chrono::milliseconds timeout,
                                                   std::map<std::string, std::string> properties) override {
    return std::make_shared<TwoSensorDiscovery>(timeout, properties);
  }
};

}  // namespace

SOLVANE_EXPORT_PLUGIN_OBJECT(SensorTestPlugin, PLUGIN_);
