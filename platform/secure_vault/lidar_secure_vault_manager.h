#pragma once
// Credential vault: per-host sensor user names and passwords, and the pinned TLS certificate fingerprint of each
// host, kept in one file encrypted with AES-256-GCM.
//
// The key is 32 random bytes in its own file beside the vault ("<vault>.key"); both files have mode 0600. A vault
// file that was damaged or altered fails authentication and is refused with a clear error; it is never overwritten.
// Every change is written to a temporary file and renamed over the vault, under a lock, after reading what other
// processes may have written meanwhile. A vault or key kept as a symbolic link stays a link (the file it leads to
// is replaced); one that leads to no file, or that file_access does not follow (another user's link to a file not
// theirs), is refused, never replaced. A key or vault found readable by others is made 0600 once it is read and
// checked, through its descriptor: never what a link there leads to before. Passwords and the key are never logged.
//
//   auto& vault = LidarSecureVaultManager::getInstance();
//   vault.openSecureVault(home + "/.config/solvane.sensor_secure.vault");
//   vault.populateLidarCredentials({"", "10.0.0.5", "admin", vault.getEncryptedString(password)});
//   if (auto login = vault.getUserAndPwd("10.0.0.5")) use(login->first, login->second);
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/logging_manager/logging_manager.h"

namespace solvane {
namespace vault {
namespace lidar {

struct CredentialInfo {
  std::string name;      // free label; may be empty
  std::string host;      // the sensor's address as the viewer writes it
  std::string user;
  std::string password;  // encrypted: the text getEncryptedString returned
};

class LidarSecureVaultManager : public LoggedComponent {
 public:
  // File name of the vault in the data path, and the suffix of its key file.
  static const char* const DEFAULT_FILE_NAME;  // "solvane.sensor_secure.vault"
  static const char* const KEY_SUFFIX;         // ".key"

  // The process-wide vault. When an operation needs the vault before openSecureVault was called, it opens
  // "$HOME/.config/solvane.sensor_secure.vault".
  static LidarSecureVaultManager& getInstance();

  LidarSecureVaultManager();
  ~LidarSecureVaultManager() override;
  LidarSecureVaultManager(const LidarSecureVaultManager&) = delete;
  LidarSecureVaultManager& operator=(const LidarSecureVaultManager&) = delete;

  // Opens the vault at `path` (creating its key, and the directory, when neither vault nor key exist yet).
  // False with getLastError() when the key is missing or unreadable, the vault is damaged or altered, or either
  // is a symbolic link that leads to no file or is not followed; the vault then stays closed and every operation fails until a
  // successful open.
  bool openSecureVault(const std::string& path);
  bool isOpen() const;
  std::string getPath() const;
  std::string getLastError() const;

  // The user name and password stored for the host, or nothing.
  std::optional<std::pair<std::string, std::string>> getUserAndPwd(const std::string& host);
  // True when credentials are stored for the host.
  bool getLidarSecuredStatus(const std::string& host);
  // Forgets the host: its credentials and its pinned fingerprint. True when something was removed.
  bool removeCredentialInfo(const std::string& host);
  // The password encrypted with this vault's key, as CredentialInfo::password wants it; empty when the vault
  // cannot be opened.
  std::string getEncryptedString(const std::string& password);
  // Stores (or replaces) the credentials of info.host; the pinned fingerprint of the host is kept. False for an
  // empty host or user, a password that is not an encrypted text of this vault, or a failed save.
  bool populateLidarCredentials(const CredentialInfo& info);

  // Pinned TLS certificate fingerprint of a host (any text form the caller chooses, e.g. "SHA256:ab:cd:..").
  std::optional<std::string> getPinnedFingerprint(const std::string& host);
  bool setPinnedFingerprint(const std::string& host, const std::string& fingerprint);

  // Hosts that have an entry.
  std::vector<std::string> getHosts();

  struct Record {
    std::string name, host, user, encryptedPassword, fingerprint;
  };

 private:
  bool ensureOpen();
  bool openLocked(const std::string& path);
  bool reloadLocked();
  template <typename Change>
  bool modifyLocked(const char* what, const std::string& host, Change change);
  bool saveLocked(const std::vector<Record>& records);
  std::optional<std::string> decryptPassword(const std::string& encrypted) const;
  void fail(const std::string& text);

  mutable std::mutex mutex_;
  std::string path_;
  std::vector<unsigned char> key_;
  std::vector<Record> records_;
  bool open_ = false;
  bool triedOpen_ = false;
  std::string lastError_;
  // Identity of the vault file last read, to notice writes by other processes.
  struct Stamp {
    bool exists = false;
    unsigned long long dev = 0, ino = 0, size = 0;
    long long mtimeNs = 0;
    bool operator==(const Stamp& o) const {
      return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size && mtimeNs == o.mtimeNs;
    }
  } stamp_;
};

}  // namespace lidar
}  // namespace vault
}  // namespace solvane
