/*
 * Stores user names, encrypted passwords and pinned fingerprints per host in one file sealed with
 * AES-256-GCM, under a random key kept in a file beside it. Passwords are sealed on their own as
 * well, so the records in memory hold no plain password. Public methods take mutex_ first and then
 * mostly go through ensureOpen(), which opens the default vault or reads the file again when it
 * has changed. Changes run through modifyLocked(): lock the key file, reload, edit a copy, save.
 * The private helpers that touch the members expect mutex_ to be held already.
 */
#include "platform/secure_vault/lidar_secure_vault_manager.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "platform/settings_manager/file_access.h"

namespace solvane {
namespace vault {
namespace lidar {

const char* const LidarSecureVaultManager::DEFAULT_FILE_NAME = "solvane.sensor_secure.vault";
const char* const LidarSecureVaultManager::KEY_SUFFIX = ".key";

namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr char kMagic[8] = {'S', 'L', 'V', 'V', 'A', 'U', 'L', 'T'};
constexpr unsigned char kVersion = 1;
// Magic plus one version byte, 9 bytes in all; the sealed data starts right after them.
constexpr std::size_t kHeaderSize = sizeof kMagic + 1;
constexpr std::size_t kMaxVaultSize = 16u << 20;
// Bounds each text field read from a vault as well as the base64 text of a password.
constexpr std::size_t kMaxField = 64u << 10;
// Bound into each sealed password as associated data. Vault and passwords share one key, and this
// keeps a sealed vault body from being accepted as a password or the reverse. Stored passwords no
// longer decrypt if the text changes.
const std::string kPasswordAad = "solvane-vault-password-v1";

using Bytes = std::vector<unsigned char>;

// Has to be called before another library call can overwrite errno.
std::string errnoText() { return std::strerror(errno); }

// A file of the vault's, open for reading.
class OpenFile {
 public:
  OpenFile() = default;
  // A copy would close the same descriptor twice.
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
  int fd = -1;
};

// Reads a whole regular file, links followed only as file_access follows them; false when it cannot be read, is
// no regular file or is larger than `limit`. The open waits for no writer: a FIFO in its place is refused at once.
// `file` stays open, for the mode to be set through it once its content is checked.
bool readFile(const std::string& path, Bytes& out, std::size_t limit, std::string& error, OpenFile& file) {
  file.fd = file_access::openForReading(path, error);
  if (file.fd < 0) return false;
  struct stat st {};
  // The check goes through the descriptor, so it concerns the very file that is read below.
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = S_ISDIR(st.st_mode) ? "it is a directory" : "it is not a regular file";
    return false;
  }
  out.clear();
  unsigned char buf[8192];
  ssize_t n;
  while ((n = ::read(file.fd, buf, sizeof buf)) > 0) {
    out.insert(out.end(), buf, buf + n);
    // Tested while reading, so memory exceeds the limit by at most one buffer, even if the file
    // grows meanwhile.
    if (out.size() > limit) {
      error = "file too large";
      return false;
    }
  }
  // n is 0 at the end of the file and negative after a read error.
  if (n != 0) error = errnoText();
  return n == 0;
}

// Makes the file open at `fd`, checked to be a key or vault, private to its owner (through the descriptor, never
// by path: a link there may have been swapped meanwhile); true when it was readable by others.
bool madePrivate(int fd) {
  struct stat st {};
  // 0640 & 077 is 040, so the mode is changed; 0600 gives 0 and nothing happens. A failed fchmod
  // also returns false.
  return ::fstat(fd, &st) == 0 && (st.st_mode & 077) && ::fchmod(fd, 0600) == 0;
}

// AES-256-GCM; output nonce | ciphertext | tag.
bool seal(const Bytes& key, const unsigned char* aad, std::size_t aadSize, const unsigned char* plain,
          std::size_t plainSize, Bytes& out) {
  // The result is 28 bytes longer than the plain text: 12 for the nonce and 16 for the tag.
  out.assign(kNonceSize + plainSize + kTagSize, 0);
  // Each call draws a new nonce, since GCM loses its protection when a nonce repeats under one
  // key. It goes straight to the front of the output.
  if (RAND_bytes(out.data(), static_cast<int>(kNonceSize)) != 1) return false;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0;
  // The order matters: the cipher is chosen first, then the nonce length, and only then are key
  // and nonce handed in. Associated data has to precede the plain text.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), out.data()) != 1 ||
      (aadSize && EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad, static_cast<int>(aadSize)) != 1))
    return false;
  unsigned char* ct = out.data() + kNonceSize;
  // An empty text skips this step; the result is then just nonce and tag, which unseal() accepts.
  if (plainSize && EVP_EncryptUpdate(ctx.get(), ct, &len, plain, static_cast<int>(plainSize)) != 1) return false;
  // GCM adds no bytes here, but the tag can be fetched only after this call.
  if (EVP_EncryptFinal_ex(ctx.get(), ct + plainSize, &len) != 1) return false;
  return EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), ct + plainSize) == 1;
}

// Inverse of seal; false when the data is too short or fails authentication.
bool unseal(const Bytes& key, const unsigned char* aad, std::size_t aadSize, const unsigned char* data,
          std::size_t size, Bytes& plain) {
  // Also keeps the subtraction below from wrapping around.
  if (size < kNonceSize + kTagSize) return false;
  const std::size_t ctSize = size - kNonceSize - kTagSize;
  plain.assign(ctSize, 0);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), data) != 1 ||
      (aadSize && EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad, static_cast<int>(aadSize)) != 1))
    return false;
  if (ctSize && EVP_DecryptUpdate(ctx.get(), plain.data(), &len, data + kNonceSize, static_cast<int>(ctSize)) != 1)
    return false;
  Bytes tag(data + kNonceSize + ctSize, data + size);
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) != 1) return false;
  unsigned char end[16];
  // The tag is checked here, so what was decrypted so far is unverified and is wiped on failure.
  if (EVP_DecryptFinal_ex(ctx.get(), end, &len) != 1) {
    OPENSSL_cleanse(plain.data(), plain.size());
    plain.clear();
    return false;
  }
  return true;
}

std::string base64(const Bytes& data) {
  // Every 3 bytes begun give 4 characters, and EVP_EncodeBlock writes a closing NUL: 10 bytes need
  // 16 + 1. The resize below drops the NUL.
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(), static_cast<int>(data.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

bool unbase64(const std::string& text, Bytes& out) {
  if (text.empty() || text.size() % 4 != 0 || text.size() > kMaxField) return false;
  // EVP_DecodeBlock tolerates white space around the text, so the alphabet is checked beforehand.
  if (text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") != std::string::npos)
    return false;
  out.assign(3 * text.size() / 4, 0);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return false;
  // EVP_DecodeBlock counts padding as zero bytes: "QUI=" gives n = 3, and taking off one pad
  // leaves the two bytes "AB". The text is not empty here, so n is at least 3 and the subtraction
  // cannot wrap.
  std::size_t pad = 0;
  if (text.size() >= 1 && text[text.size() - 1] == '=') ++pad;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++pad;
  out.resize(static_cast<std::size_t>(n) - pad);
  return true;
}

void putU32(Bytes& out, std::uint32_t v) {
  // Highest byte first, so 258 is written as 0, 0, 1, 2, whatever the byte order of the machine.
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

void putText(Bytes& out, const std::string& s) {
  // The length goes first, so a text may hold any byte and needs no terminator.
  putU32(out, static_cast<std::uint32_t>(s.size()));
  out.insert(out.end(), s.begin(), s.end());
}

// Reads what putU32() and putText() wrote. pos never passes the end of the data, so data.size() -
// pos cannot wrap. It refers to the buffer, which has to outlive it.
struct Reader {
  const Bytes& data;
  std::size_t pos = 0;
  bool u32(std::uint32_t& v) {
    if (data.size() - pos < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | data[pos++];
    return true;
  }
  bool text(std::string& s) {
    std::uint32_t n;
    // The length is compared with what is left before anything is copied.
    if (!u32(n) || n > kMaxField || data.size() - pos < n) return false;
    s.assign(reinterpret_cast<const char*>(data.data()) + pos, n);
    pos += n;
    return true;
  }
};

// The order of the fields is the file format: parse() reads them back in the same order, so both
// have to change together, along with kVersion.
Bytes serialise(const std::vector<LidarSecureVaultManager::Record>& records) {
  Bytes out;
  putU32(out, static_cast<std::uint32_t>(records.size()));
  for (const auto& r : records) {
    putText(out, r.name);
    putText(out, r.host);
    putText(out, r.user);
    putText(out, r.encryptedPassword);
    putText(out, r.fingerprint);
  }
  return out;
}

bool parse(const Bytes& plain, std::vector<LidarSecureVaultManager::Record>& records) {
  Reader in{plain};
  std::uint32_t count;
  // A record takes at least 20 bytes, five length fields of 4, so 100 bytes can hold no more than
  // 5 records. An absurd count is refused before the loop.
  if (!in.u32(count) || count > plain.size() / 20) return false;
  records.clear();
  for (std::uint32_t i = 0; i < count; ++i) {
    LidarSecureVaultManager::Record r;
    if (!in.text(r.name) || !in.text(r.host) || !in.text(r.user) || !in.text(r.encryptedPassword) ||
        !in.text(r.fingerprint))
      return false;
    records.push_back(std::move(r));
  }
  // Bytes left over after the last record count as damage.
  return in.pos == plain.size();
}

// Holds an exclusive lock on the key file while the vault is read and rewritten.
class FileLock {
 public:
  // The key file serves as the lock because it exists once a vault is open, whereas the vault file
  // may be missing until the first save.
  explicit FileLock(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ >= 0) {
      // A signal can interrupt the wait for the lock; it is then simply resumed.
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~FileLock() {
    // Closing the descriptor also releases the lock.
    if (fd_ >= 0) ::close(fd_);
  }
  bool locked() const { return fd_ >= 0; }

 private:
  int fd_;
};

}  // namespace

LidarSecureVaultManager& LidarSecureVaultManager::getInstance() {
  static LidarSecureVaultManager instance;
  return instance;
}

LidarSecureVaultManager::LidarSecureVaultManager() : LoggedComponent("LidarSecureVaultManager") {}

LidarSecureVaultManager::~LidarSecureVaultManager() {
  // OPENSSL_cleanse is not optimised away, as a plain memset before the release could be.
  if (!key_.empty()) OPENSSL_cleanse(key_.data(), key_.size());
}

// Callers hold mutex_, which guards lastError_.
void LidarSecureVaultManager::fail(const std::string& text) {
  lastError_ = text;
  logger_.error() << text;
}

bool LidarSecureVaultManager::openSecureVault(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  return openLocked(path);
}

// Drops the former vault's state first, so a failed open leaves the vault closed and not half
// switched. triedOpen_ is set even on failure, which stops ensureOpen() from falling back to the
// default file.
bool LidarSecureVaultManager::openLocked(const std::string& path) {
  triedOpen_ = true;
  open_ = false;
  records_.clear();
  if (!key_.empty()) OPENSSL_cleanse(key_.data(), key_.size());
  key_.clear();
  path_ = path;
  lastError_.clear();
  if (path.empty()) {
    fail("Credential vault: no file name given");
    return false;
  }
  const std::string keyPath = path + KEY_SUFFIX;
  // A link that leads to no file is the user's: refused, never replaced by a fresh vault or key.
  std::string reason;
  const auto vaultPresence = file_access::presence(path, reason);
  if (vaultPresence == file_access::Presence::Broken) {
    fail("Credential vault " + path + " cannot be read: " + reason);
    return false;
  }
  const auto keyPresence = file_access::presence(keyPath, reason);
  if (keyPresence == file_access::Presence::Broken) {
    fail("Credential vault: cannot read key file " + keyPath + ": " + reason);
    return false;
  }
  const bool vaultExists = vaultPresence == file_access::Presence::Present;
  const bool keyExists = keyPresence == file_access::Presence::Present;

  // A new key could not decrypt the existing vault, so none is made.
  if (!keyExists && vaultExists) {
    fail("Credential vault " + path + " cannot be read: its key file " + keyPath + " is missing");
    return false;
  }
  // With neither file present this is a first start. A key without a vault is fine too and opens
  // as an empty list.
  if (!keyExists) {
    const auto dir = std::filesystem::path(path).parent_path();
    std::error_code ec;
    // The error code is not examined: if the directory is missing, creating the key file below
    // fails and reports it.
    if (!dir.empty()) std::filesystem::create_directories(dir, ec);
    Bytes fresh(kKeySize);
    if (RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1) {
      fail("Credential vault: no random key could be made");
      return false;
    }
    // Written to a temporary file and linked into place, so another process never sees half a key; one a killed
    // start left is removed.
    std::string error;
    const auto made = file_access::createFile(keyPath, reinterpret_cast<const char*>(fresh.data()), fresh.size(),
                                              0600, error);
    // Wiped whatever the outcome. The key is read back from the file below, so a process that lost
    // the race uses the winner's key.
    OPENSSL_cleanse(fresh.data(), fresh.size());
    if (made == file_access::Creation::Made) {
      logger_.info() << "Credential vault: new key file " << keyPath;
    } else if (made == file_access::Creation::Failed) {  // Exists: another process has just made it
      fail("Credential vault: cannot create key file: " + error);
      return false;
    }
  }

  Bytes key;
  std::string error;
  OpenFile keyFile;
  // One byte above the key size lets a file of 33 bytes reach the size check and be reported as
  // damaged; a longer one is refused as too large.
  if (!readFile(keyPath, key, kKeySize + 1, error, keyFile)) {
    fail("Credential vault: cannot read key file " + keyPath + ": " + error);
    return false;
  }
  if (key.size() != kKeySize) {
    OPENSSL_cleanse(key.data(), key.size());
    fail("Credential vault: key file " + keyPath + " is damaged (wrong size)");
    return false;
  }
  // Comes after the size check, so that a file which is no key keeps its mode.
  if (madePrivate(keyFile.fd))
    logger_.warn() << "Credential vault: key file " << keyPath << " was readable by others; mode set to 0600";
  key_ = std::move(key);
  // An empty stamp differs from that of any existing file and forces a read; it equals that of a
  // missing vault, which then opens with no records.
  stamp_ = Stamp{};
  if (!reloadLocked()) {
    OPENSSL_cleanse(key_.data(), key_.size());
    key_.clear();
    records_.clear();
    return false;
  }
  open_ = true;
  logger_.info() << "Credential vault opened: " << path << " (" << records_.size() << " hosts)";
  return true;
}

// Reads the vault again only if device, inode, size or modification time differ from the last
// read. On failure records_ and stamp_ stay as they were, so the next call tries again.
bool LidarSecureVaultManager::reloadLocked() {
  Stamp now;
  struct stat st;
  // Taken before the content is read: if the file is replaced in between, the stored stamp is the
  // old one and the next call reads again.
  if (::stat(path_.c_str(), &st) == 0) {
    now.exists = true;
    now.dev = st.st_dev;
    now.ino = st.st_ino;
    now.size = static_cast<unsigned long long>(st.st_size);
    now.mtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  }
  if (now == stamp_) return true;
  // A vault file deleted while open means an empty vault; the key stays loaded.
  if (!now.exists) {
    records_.clear();
    stamp_ = now;
    return true;
  }
  Bytes data;
  std::string error;
  OpenFile file;
  if (!readFile(path_, data, kMaxVaultSize, error, file)) {
    fail("Credential vault " + path_ + " cannot be read: " + error);
    return false;
  }
  // The size is checked first, so the comparison and the version byte below stay inside the data.
  if (data.size() < kHeaderSize || std::memcmp(data.data(), kMagic, sizeof kMagic) != 0) {
    fail("Credential vault " + path_ + " is not a credential vault or is damaged (bad header)");
    return false;
  }
  // Checked before decryption, so that another format is reported as such and not as damage.
  if (data[sizeof kMagic] != kVersion) {
    fail("Credential vault " + path_ + " has an unknown format version " + std::to_string(data[sizeof kMagic]));
    return false;
  }
  Bytes plain;
  // The header is the associated data, so a changed header byte fails authentication just as
  // changed content does.
  if (!unseal(key_, data.data(), kHeaderSize, data.data() + kHeaderSize, data.size() - kHeaderSize, plain)) {
    fail("Credential vault " + path_ +
         " is damaged or was altered (authentication failed); it was left untouched. Remove it and its key "
         "file to start an empty vault.");
    return false;
  }
  std::vector<Record> records;
  bool ok = parse(plain, records);
  // Wiped before the result is examined, so that both outcomes are covered.
  OPENSSL_cleanse(plain.data(), plain.size());
  if (!ok) {
    fail("Credential vault " + path_ + " is damaged (bad content)");
    return false;
  }
  // Waits until the content has proved to be a vault. A change of mode alters neither size nor
  // modification time, so the stamp taken above remains valid.
  if (madePrivate(file.fd))
    logger_.warn() << "Credential vault: " << path_ << " was readable by others; mode set to 0600";
  records_ = std::move(records);
  stamp_ = now;
  return true;
}

// Writes the whole vault anew on each change. records_ takes the new list only after the file has
// been replaced, so a failed save leaves memory as it was.
bool LidarSecureVaultManager::saveLocked(const std::vector<Record>& records) {
  Bytes plain = serialise(records);
  Bytes header(kMagic, kMagic + sizeof kMagic);
  header.push_back(kVersion);
  Bytes sealed;
  bool ok = seal(key_, header.data(), header.size(), plain.data(), plain.size(), sealed);
  OPENSSL_cleanse(plain.data(), plain.size());
  if (!ok) {
    fail("Credential vault: encryption failed");
    return false;
  }
  Bytes file = std::move(header);
  // File layout: header, nonce, ciphertext, tag.
  file.insert(file.end(), sealed.begin(), sealed.end());
  std::string error;
  if (!file_access::replaceFile(path_, reinterpret_cast<const char*>(file.data()), file.size(), error, 0600)) {
    fail("Credential vault: " + error);
    return false;
  }
  records_ = records;
  // Emptied so that the reload cannot take the new file for the old one, even with equal size and
  // time.
  stamp_ = Stamp{};
  reloadLocked();  // takes the new file's stamp
  return true;
}

// An open vault is refreshed. One whose opening was tried and failed stays closed until
// openSecureVault() is called again. Otherwise the default file under HOME is opened.
bool LidarSecureVaultManager::ensureOpen() {
  if (open_) return reloadLocked();
  if (triedOpen_) return false;
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    triedOpen_ = true;
    fail("Credential vault: not opened and HOME is not set");
    return false;
  }
  return openLocked(std::string(home) + "/.config/" + DEFAULT_FILE_NAME);
}

// Runs one change as a read-modify-write across processes. change() edits a copy of the records
// and returns false to give up, in which case nothing is written. Callers hold mutex_.
template <typename Change>
bool LidarSecureVaultManager::modifyLocked(const char* what, const std::string& host, Change change) {
  if (!ensureOpen()) return false;
  // Held until the function returns, so it covers the reload, the change and the save.
  FileLock fileLock(path_ + KEY_SUFFIX);
  if (!fileLock.locked()) {
    fail(std::string("Credential vault: cannot lock ") + path_ + KEY_SUFFIX + ": " + errnoText());
    return false;
  }
  // ensureOpen() looked at the file before the lock was held; without this second look a save
  // could overwrite another process's entry.
  if (!reloadLocked()) return false;  // what other processes wrote meanwhile
  std::vector<Record> records = records_;
  if (!change(records)) return false;
  if (!saveLocked(records)) return false;
  logger_.info() << "Credential vault: " << what << " for " << host;
  return true;
}

bool LidarSecureVaultManager::isOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_;
}

std::string LidarSecureVaultManager::getPath() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return path_;
}

std::string LidarSecureVaultManager::getLastError() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastError_;
}

// Uses key_, so mutex_ must be held and the vault open. Text that is not base64, was sealed under
// another key or was altered gives nullopt.
std::optional<std::string> LidarSecureVaultManager::decryptPassword(const std::string& encrypted) const {
  Bytes data, plain;
  if (!unbase64(encrypted, data)) return std::nullopt;
  if (!unseal(key_, reinterpret_cast<const unsigned char*>(kPasswordAad.data()), kPasswordAad.size(), data.data(),
            data.size(), plain))
    return std::nullopt;
  std::string text(plain.begin(), plain.end());
  OPENSSL_cleanse(plain.data(), plain.size());
  return text;
}

std::optional<std::pair<std::string, std::string>> LidarSecureVaultManager::getUserAndPwd(const std::string& host) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ensureOpen()) return std::nullopt;
  for (const auto& r : records_) {
    // An entry without a user holds just a pinned fingerprint and offers no login.
    if (r.host != host || r.user.empty()) continue;
    auto password = decryptPassword(r.encryptedPassword);
    if (!password) {
      fail("Credential vault: the stored password for " + host + " cannot be decrypted");
      return std::nullopt;
    }
    return std::make_pair(r.user, *password);
  }
  return std::nullopt;
}

// Tells whether a user is stored for the host; the password is not decrypted for it. An unopened
// vault also gives false.
bool LidarSecureVaultManager::getLidarSecuredStatus(const std::string& host) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ensureOpen()) return false;
  return std::any_of(records_.begin(), records_.end(),
                     [&](const Record& r) { return r.host == host && !r.user.empty(); });
}

bool LidarSecureVaultManager::removeCredentialInfo(const std::string& host) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ensureOpen()) return false;
  // Spares an unknown host the file lock and the rewrite. The change checks again, as another
  // process may have removed the entry meanwhile.
  if (std::none_of(records_.begin(), records_.end(), [&](const Record& r) { return r.host == host; }))
    return false;
  return modifyLocked("entry removed", host, [&](std::vector<Record>& records) {
    auto end = std::remove_if(records.begin(), records.end(), [&](const Record& r) { return r.host == host; });
    if (end == records.end()) return false;
    // The pinned fingerprint goes with the entry, since both sit in one record.
    records.erase(end, records.end());
    return true;
  });
}

// Gives the form in which populateLidarCredentials() expects a password. The nonce is random, so
// the same password yields a different text each time and the texts cannot be compared. Empty on
// failure.
std::string LidarSecureVaultManager::getEncryptedString(const std::string& password) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ensureOpen()) return {};
  Bytes sealed;
  if (!seal(key_, reinterpret_cast<const unsigned char*>(kPasswordAad.data()), kPasswordAad.size(),
            reinterpret_cast<const unsigned char*>(password.data()), password.size(), sealed)) {
    fail("Credential vault: encryption failed");
    return {};
  }
  return base64(sealed);
}

bool LidarSecureVaultManager::populateLidarCredentials(const CredentialInfo& info) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (info.host.empty() || info.user.empty()) {
    fail("Credential vault: credentials need a host and a user name");
    return false;
  }
  if (!ensureOpen()) return false;
  // A trial decryption: a plain password, or one sealed under another vault's key, is refused here
  // instead of failing later in getUserAndPwd(). The decrypted copy is wiped at once.
  if (auto check = decryptPassword(info.password)) {
    OPENSSL_cleanse(check->data(), check->size());
  } else {
    fail("Credential vault: the password for " + info.host + " is not an encrypted text of this vault");
    return false;
  }
  return modifyLocked("credentials stored", info.host, [&](std::vector<Record>& records) {
    for (auto& r : records) {
      if (r.host == info.host) {
        // The fingerprint is left alone, so new credentials do not undo a pinned certificate.
        r.name = info.name;
        r.user = info.user;
        r.encryptedPassword = info.password;
        return true;
      }
    }
    records.push_back(Record{info.name, info.host, info.user, info.password, {}});
    return true;
  });
}

std::optional<std::string> LidarSecureVaultManager::getPinnedFingerprint(const std::string& host) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ensureOpen()) return std::nullopt;
  // Entries with credentials but no pinned fingerprint are passed over.
  for (const auto& r : records_)
    if (r.host == host && !r.fingerprint.empty()) return r.fingerprint;
  return std::nullopt;
}

bool LidarSecureVaultManager::setPinnedFingerprint(const std::string& host, const std::string& fingerprint) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (host.empty() || fingerprint.empty()) {
    fail("Credential vault: a pinned fingerprint needs a host and a fingerprint");
    return false;
  }
  // No ensureOpen() is needed here, as modifyLocked() begins with it.
  return modifyLocked("certificate pinned", host, [&](std::vector<Record>& records) {
    for (auto& r : records) {
      if (r.host == host) {
        // User and password of an existing entry are kept.
        r.fingerprint = fingerprint;
        return true;
      }
    }
    // The empty user marks an entry without credentials; populateLidarCredentials() can fill it in
    // later.
    records.push_back(Record{{}, host, {}, {}, fingerprint});
    return true;
  });
}

// Lists hosts in stored order, including those with just a fingerprint. An empty list can also
// mean that the vault could not be opened or reloaded.
std::vector<std::string> LidarSecureVaultManager::getHosts() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> hosts;
  if (!ensureOpen()) return hosts;
  for (const auto& r : records_) hosts.push_back(r.host);
  return hosts;
}

}  // namespace lidar
}  // namespace vault
}  // namespace solvane
