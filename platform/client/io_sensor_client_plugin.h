#pragma once
// The plug-in object a sensor driver library exports (group "LIDAR", the driver name as its name):
// the factory of the driver's client, parser and discovery.
//
//   class MyDriverPlugin : public solvane::client::IO_Sensor_Client_Plugin { ... };
//   SOLVANE_EXPORT_PLUGIN_OBJECT(MyDriverPlugin, PLUGIN_);
#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "platform/client/discovery.h"
#include "platform/client/io_client.h"
#include "platform/client/io_sensor_client_params.h"
#include "platform/client/parser.h"
#include "plugin_manager/plugin.h"

namespace solvane {
namespace client {

// Group under which driver plug-ins register, and the symbol of their exported object.
constexpr const char* kDriverPluginGroup = "LIDAR";
constexpr const char* kDriverPluginSymbol = "PLUGIN_";

class IO_Sensor_Client_Plugin : public Plugin {
 public:
  ~IO_Sensor_Client_Plugin() override = default;
  std::string group() override { return kDriverPluginGroup; }

  // Each may answer null when the driver has no such object.
  virtual std::shared_ptr<IO_Client> createSensorClient(const IO_Sensor_Client_Params& params);
  virtual std::shared_ptr<Parser> createSensorParser(const IO_Sensor_Client_Params& params);
  virtual std::shared_ptr<Discovery> createSensorDiscovery(std::chrono::milliseconds timeout,
                                                           std::map<std::string, std::string> properties);
};

}  // namespace client
}  // namespace solvane
