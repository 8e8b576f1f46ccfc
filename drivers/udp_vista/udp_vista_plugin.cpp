// The driver library's one exported object.
#include "drivers/udp_vista/udp_vista_lidar_driver.h"

SOLVANE_EXPORT_PLUGIN_OBJECT(solvane::client::UdpVistaLidarPlugin, PLUGIN_);
