// A sensor driver for the loader tests: a client that emits a few packets, and a discovery that
// reports one sensor.
#include <thread>

#include "platform/client/io_sensor_client_plugin.h"

namespace {

using namespace solvane::client;

class TestClient : public IO_Client {
 public:
  // Set in the constructor, so the driver property can be read before run is called.
  explicit TestClient(const IO_Sensor_Client_Params& p) : IO_Client(p) { properties_["driver"] = "TEST_DRIVER"; }
  void run() override {
    // The flag is looked at before each packet and is not cleared again, so a run after stop emits
    // nothing.
    for (int i = 0; i < 3 && !stopped_; ++i) {
      auto packet = std::make_shared<const std::vector<char>>(4, static_cast<char>(i));
      outputSignal(SensorClient::ResultType(packet));
    }
  }
  void stop() override { stopped_ = true; }

 private:
  // Atomic, so stop may be called from another thread while run is looping.
  std::atomic<bool> stopped_{false};
};

class TestDiscovery : public Discovery {
 public:
  using Discovery::Discovery;
  boost::optional<DiscoveryMap> run() override {
    PropertyMap sensor{{"driver", "TEST_DRIVER"}, {"target", "127.0.0.1"}, {"mac", "00:11:22:33:44:55"}};
    // The callback is optional, so it is tested before the call. The same sensor is then returned
    // in the map, keyed by its mac value.
    if (sensorFoundCallback) sensorFoundCallback(sensor);
    return DiscoveryMap{{"00:11:22:33:44:55", sensor}};
  }
  void stop() override {}
  bool needsSecondStage() const override { return true; }
};

class TestDriverPlugin : public IO_Sensor_Client_Plugin {
 public:
  std::string name() override { return "TEST_DRIVER"; }
  std::shared_ptr<IO_Client> createSensorClient(const IO_Sensor_Client_Params& p) override {
    return std::make_shared<TestClient>(p);
  }
  std::shared_ptr<Discovery> createSensorDiscovery(std::chrono::milliseconds timeout,
                                                   std::map<std::string, std::string> properties) override {
    return std::make_shared<TestDiscovery>(timeout, properties);
  }
};

}  // namespace

// The class is in an unnamed namespace, so this line has to stay in the same source file.
SOLVANE_EXPORT_PLUGIN_OBJECT(TestDriverPlugin, PLUGIN_);
