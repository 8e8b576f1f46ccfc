/*
 * Makes the types that sensor signals carry known to Qt's run-time type system, without which a
 * queued connection cannot copy its arguments into an event and fails.
 */
#include "components/sensor/sensor_meta_types.h"

#include <mutex>

#include "components/sensor/channel.h"
#include "components/sensor/sensor_types.h"

namespace solvane {
namespace scanora {

void registerSensorMetaTypes() {
  static std::once_flag once;
  std::call_once(once, [] {
    // One pointer type goes in under two names, because a name-based lookup needs the spelling
    // used in the signal's signature.
    qRegisterMetaType<modules::PCL_PointCloudXYZIRConstPtr>("PointCloudXYZIRConstPtr");
    qRegisterMetaType<modules::PCL_PointCloudXYZIRConstPtr>("solvane::modules::PCL_PointCloudXYZIRConstPtr");
    qRegisterMetaType<client::SensorClient::ResultType>("solvane::client::SensorClient::ResultType");
    qRegisterMetaType<client::SensorState>("solvane::client::SensorState");
    qRegisterMetaType<client::Discovery::DiscoveryMap>("solvane::client::Discovery::DiscoveryMap");
    qRegisterMetaType<SNMPDataMapPtr>("SNMPDataMapPtr");
    qRegisterMetaType<Channel>("Channel");
    qRegisterMetaType<SensorTypes::EModel>("SensorTypes::EModel");
  });
}

}  // namespace scanora
}  // namespace solvane
