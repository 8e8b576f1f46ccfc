/*
 * Answers null for client, parser and discovery alike, so a driver overrides only the factories it
 * supports and callers must check each result.
 */
#include "platform/client/io_sensor_client_plugin.h"

namespace solvane {
namespace client {

std::shared_ptr<IO_Client> IO_Sensor_Client_Plugin::createSensorClient(const IO_Sensor_Client_Params&) {
  return nullptr;
}

std::shared_ptr<Parser> IO_Sensor_Client_Plugin::createSensorParser(const IO_Sensor_Client_Params&) {
  return nullptr;
}

// IO_Client::getAllSesnorDiscoveryObjects leaves out a driver that answers null here.
std::shared_ptr<Discovery> IO_Sensor_Client_Plugin::createSensorDiscovery(std::chrono::milliseconds,
                                                                          std::map<std::string, std::string>) {
  return nullptr;
}

}  // namespace client
}  // namespace solvane
