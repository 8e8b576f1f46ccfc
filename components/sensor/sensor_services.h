#pragma once
// The process-wide objects the sensor classes share, each made once and thread-safely on first use:
// the credential vault (which then also keeps the pinned TLS certificate fingerprints of the sensors)
// and the SNMP poller.
#include "platform/secure_vault/lidar_secure_vault_manager.h"
#include "platform/snmp/snmp_manager.h"

namespace solvane {
namespace scanora {

// The credential vault; the first call makes it the pin store of every TLS login.
vault::lidar::LidarSecureVaultManager& sensorVault();
// SNMPManager::instance_, made when still null. Its poll thread is shut down when the application object goes.
SNMPManager* snmpManager();

}  // namespace scanora
}  // namespace solvane
