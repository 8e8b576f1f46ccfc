/*
 * Supplies the defaults a driver's client inherits: guarded access to the property map,
 * connections to the three signals, and neutral answers for the optional operations. The guarded
 * calls reach the map through the virtual properties() while holding propertiesMutex_, so an
 * override of properties() must not lock that mutex itself. Signals are only connected here, not
 * emitted.
 */
#include "platform/client/io_client.h"

namespace solvane {
namespace client {

IO_Client::IO_Client() : LoggedComponent("IO_Client") {}

IO_Client::IO_Client(const IO_Sensor_Client_Params& params) : LoggedComponent("IO_Client"), params_(params) {}

IO_Client::~IO_Client() = default;

// Returns true without invoking the callback, so a caller cannot rely on the callback to learn
// that this default has finished.
bool IO_Client::configureSensor(const ConfigMap&, ConfigCallback, bool) { return true; }

IO_Client::PropertyMap& IO_Client::properties() { return properties_; }

IO_Client::PropertyMap IO_Client::copyProperties() {
  std::lock_guard<std::mutex> lock(propertiesMutex_);
  return properties();
}

std::string IO_Client::property(const std::string& key) {
  std::lock_guard<std::mutex> lock(propertiesMutex_);
  const auto& map = properties();
  auto it = map.find(key);
  // The value is returned as a copy because a reference into the map could be changed by another
  // thread once the lock is released.
  return it == map.end() ? std::string() : it->second;
}

void IO_Client::setProperty(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(propertiesMutex_);
  properties()[key] = value;
}

std::shared_ptr<DeviceInfo> IO_Client::getDeviceInfoManager() { return nullptr; }

flux::Connection IO_Client::connectToTimeout(const std::function<void()>& callback) {
  return timeoutSignal_.connect(callback);
}

flux::Connection IO_Client::connectToRawBytes(const std::function<void(std::vector<char>)>& callback) {
  return rawBytesSignal_.connect(callback);
}

flux::Connection IO_Client::connectSensorHealthUpdate(const std::function<void(SensorState)>& callback) {
  return sensorHealthSignal_.connect(callback);
}

void IO_Client::setLogger(const Logger& logger) { LoggedComponent::setLogger(logger); }

// Credentials are dropped by default; a driver that needs them has to override both setters.
void IO_Client::setDeviceUser(const std::string&) {}
void IO_Client::setDevicePwd(const std::string&) {}
void IO_Client::producePacket(std::vector<char>) {}

flux::Connection IO_Client::connectPacketArrivals(const std::function<void(const SensorClient::ResultType&)>&) {
  return flux::Connection();
}

}  // namespace client
}  // namespace solvane
