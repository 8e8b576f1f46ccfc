#include "components/sensor/sensor_services.h"

#include <mutex>

#include <QCoreApplication>

#include "platform/client/authenticate_device.h"

namespace solvane {
namespace scanora {

namespace {

// Pins kept beside the credentials in the vault.
class VaultPinStore : public client::CertificatePinStore {
 public:
  explicit VaultPinStore(vault::lidar::LidarSecureVaultManager& vault) : vault_(vault) {}
  std::optional<std::string> pinnedFingerprint(const std::string& host) override {
    return vault_.getPinnedFingerprint(host);
  }
  void pinFingerprint(const std::string& host, const std::string& fingerprint) override {
    vault_.setPinnedFingerprint(host, fingerprint);
  }

 private:
  vault::lidar::LidarSecureVaultManager& vault_;
};

}  // namespace

vault::lidar::LidarSecureVaultManager& sensorVault() {
  static std::once_flag once;
  auto& vault = vault::lidar::LidarSecureVaultManager::getInstance();
  std::call_once(once, [&vault] { client::AuthenticateDevice::setDefaultPinStore(std::make_shared<VaultPinStore>(vault)); });
  return vault;
}

SNMPManager* snmpManager() {
  static std::mutex mutex;
  static bool stopPending = false;
  std::lock_guard<std::mutex> lock(mutex);
  if (!SNMPManager::instance_) SNMPManager::instance_ = new SNMPManager();
  // The poll thread ends with the application object, in every host: one still polling after main has
  // returned reports a time-out through loggers that static destruction has already taken apart.
  if (!stopPending) {
    stopPending = true;
    qAddPostRoutine([] {
      SNMPManager* poller = nullptr;
      {
        std::lock_guard<std::mutex> lock(mutex);
        stopPending = false;
        poller = SNMPManager::instance_;
      }
      if (poller) poller->shutdown();
    });
  }
  return SNMPManager::instance_;
}

}  // namespace scanora
}  // namespace solvane
