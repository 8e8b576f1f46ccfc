#pragma once
// Base of every sensor client: a producer of raw packets with time-out, raw-bytes and health signals,
// an I/O loop and packet counters. Drivers derive from it; the factory finds a driver by name.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/variant.hpp>

#include "flux/signal.h"
#include "platform/client/client_exceptions.h"
#include "platform/client/device_info.h"
#include "platform/client/io_sensor_client_params.h"
#include "platform/client/sensor_client.h"
#include "platform/client/sensor_state.h"
#include "platform/client/statistics.h"
#include "platform/logging_manager/logging_manager.h"

namespace solvane {
namespace client {

class Discovery;
class IO_Sensor_Client_Plugin;

class IO_Client : public flux::Producer<SensorClient::ResultType>, public LoggedComponent {
 public:
  using PropertyMap = std::map<std::string, std::string>;
  using ConfigValue = boost::variant<std::string, bool, int, unsigned long>;
  using ConfigMap = std::map<std::string, ConfigValue>;
  using ConfigCallback = std::function<void(bool, const std::string&)>;
  using DiscoveryObjects = std::map<std::string, std::shared_ptr<Discovery>>;

  IO_Client();
  explicit IO_Client(const IO_Sensor_Client_Params& params);
  ~IO_Client() override;

  IO_Client(const IO_Client&) = delete;
  IO_Client& operator=(const IO_Client&) = delete;

  // Virtual operations, in this order.
  // Writes settings to the sensor; the result comes through the callback. Default: nothing to do, true.
  virtual bool configureSensor(const ConfigMap& settings, ConfigCallback callback, bool convertValues);
  // The property map, writable without a lock: for set-up before run() and for a client whose map no other
  // thread touches. While the client runs, every thread (its own included) goes through the guarded calls.
  virtual PropertyMap& properties();
  // The property map copied, one value read (empty when absent) or one value written under the client's
  // property lock: safe from any thread. A driver whose properties() is another map overrides all three.
  virtual PropertyMap copyProperties();
  virtual std::string property(const std::string& key);
  virtual void setProperty(const std::string& key, const std::string& value);
  virtual bool securable() const { return false; }
  virtual bool hasDeviceInfo() const { return false; }
  virtual bool validateDeviceInfo() { return true; }
  virtual std::shared_ptr<DeviceInfo> getDeviceInfoManager();
  virtual flux::Connection connectToTimeout(const std::function<void()>& callback);
  virtual flux::Connection connectToRawBytes(const std::function<void(std::vector<char>)>& callback);
  virtual flux::Connection connectSensorHealthUpdate(const std::function<void(SensorState)>& callback);
  // Blocks until the client stops; a failure that stopped it is thrown.
  virtual void run() = 0;
  // Ends run() from any thread.
  virtual void stop() = 0;
  void setLogger(const Logger& logger) override;
  virtual void setDeviceUser(const std::string& user);
  virtual void setDevicePwd(const std::string& password);
  // Hands one packet to the client's queue. Default: nothing.
  virtual void producePacket(std::vector<char> packet);
  // Packets as they arrive, before the client's bounded queue, on the client's I/O thread: a consumer here
  // (a recorder) loses none to a decoder that falls behind. Default: not offered, an empty connection.
  virtual flux::Connection connectPacketArrivals(const std::function<void(const SensorClient::ResultType&)>& callback);

  const IO_Sensor_Client_Params& getParams() const { return params_; }
  Statistics& getStatistics() { return statistics_; }
  boost::asio::io_context& ioContext() { return ioContext_; }

  // The plug-in object of a driver ("UDP_VISTA", ...), or null. Loaded once, then kept.
  static std::shared_ptr<IO_Sensor_Client_Plugin> ioClientClassFactory(const std::string& driver);
  // One discovery object per driver library found, by driver name; each is made with `properties`.
  static DiscoveryObjects getAllSesnorDiscoveryObjects(std::chrono::milliseconds timeout,
                                                       const PropertyMap& properties = PropertyMap());

 protected:
  IO_Sensor_Client_Params params_;
  boost::asio::io_context ioContext_;
  Statistics statistics_;
  PropertyMap properties_;
  std::mutex propertiesMutex_;  // guards properties_ in the guarded calls
  flux::Signal<> timeoutSignal_;
  flux::Signal<std::vector<char>> rawBytesSignal_;
  flux::Signal<SensorState> sensorHealthSignal_;
};

}  // namespace client
}  // namespace solvane
