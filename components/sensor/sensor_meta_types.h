#pragma once
// Registers the types that the sensor classes carry on queued Qt signals. Idempotent and thread-safe;
// the classes call it themselves, the application may call it at start.
#include <QMetaType>

#include "platform/client/discovery.h"
#include "platform/client/sensor_client.h"
#include "platform/client/sensor_state.h"
#include "platform/pcl/point_cloud_fwd.h"
#include "platform/snmp/snmp_manager.h"

Q_DECLARE_METATYPE(solvane::client::SensorClient::ResultType)
Q_DECLARE_METATYPE(solvane::client::SensorState)
Q_DECLARE_METATYPE(solvane::modules::PCL_PointCloudXYZIRConstPtr)
Q_DECLARE_METATYPE(solvane::client::Discovery::DiscoveryMap)
Q_DECLARE_METATYPE(solvane::SNMPDataMapPtr)

namespace solvane {
namespace scanora {

void registerSensorMetaTypes();

}  // namespace scanora
}  // namespace solvane
