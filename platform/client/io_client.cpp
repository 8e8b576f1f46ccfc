#include "platform/client/io_client.h"

namespace solvane {
namespace client {

IO_Client::IO_Client() : LoggedComponent("IO_Client") {}

IO_Client::IO_Client(const IO_Sensor_Client_Params& params) : LoggedComponent("IO_Client"), params_(params) {}

IO_Client::~IO_Client() = default;

bool IO_Client::configureSensor(const ConfigMap&, ConfigCallback, bool) { return true; }

IO_Client::PropertyMap& IO_Client::properties() { return properties_; }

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

void IO_Client::setDeviceUser(const std::string&) {}
void IO_Client::setDevicePwd(const std::string&) {}
void IO_Client::producePacket(std::vector<char>) {}

}  // namespace client
}  // namespace solvane
