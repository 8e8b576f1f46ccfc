// Test helper: uses the vault from a process of its own.
//   vault_tool VAULT put HOST USER PASSWORD | get HOST | putmany PREFIX COUNT | pin HOST FINGERPRINT
// Exit codes: 0 done, 1 usage, 2 vault refused (error on stderr), 3 nothing stored, 4 operation failed.
#include <iostream>
#include <string>

#include "platform/secure_vault/lidar_secure_vault_manager.h"

using solvane::vault::lidar::LidarSecureVaultManager;

int main(int argc, char** argv) {
  if (argc < 3) return 1;
  LidarSecureVaultManager vault;
  if (!vault.openSecureVault(argv[1])) {
    std::cerr << vault.getLastError() << "\n";
    return 2;
  }
  const std::string op = argv[2];
  if (op == "put" && argc == 6) {
    return vault.populateLidarCredentials({"", argv[3], argv[4], vault.getEncryptedString(argv[5])}) ? 0 : 4;
  }
  if (op == "get" && argc == 4) {
    auto login = vault.getUserAndPwd(argv[3]);
    if (!login) return 3;
    std::cout << login->first << "\n" << login->second << "\n";
    return 0;
  }
  if (op == "putmany" && argc == 5) {
    const int count = std::stoi(argv[4]);
    for (int i = 0; i < count; ++i) {
      const std::string host = std::string(argv[3]) + "-" + std::to_string(i);
      if (!vault.populateLidarCredentials({"", host, "user-" + host, vault.getEncryptedString("pw-" + host)}))
        return 4;
    }
    return 0;
  }
  if (op == "pin" && argc == 5) return vault.setPinnedFingerprint(argv[3], argv[4]) ? 0 : 4;
  return 1;
}
