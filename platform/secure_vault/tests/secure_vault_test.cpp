// Credential vault: files, encryption, damage, several processes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <iterator>

#include "platform/logging_manager/log_capture.h"
#include "platform/secure_vault/lidar_secure_vault_manager.h"
#include "platform/settings_manager/tests/foreign_links.h"
#include "platform/snmp/tests/daemon_process.h"

using solvane::vault::lidar::CredentialInfo;
using solvane::vault::lidar::LidarSecureVaultManager;

namespace {

std::vector<char> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const std::vector<char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

unsigned mode(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

int tool(const std::vector<std::string>& args, std::string* out = nullptr) {
  std::vector<std::string> argv = {SECURE_VAULT_TOOL};
  argv.insert(argv.end(), args.begin(), args.end());
  int rc = -1;
  std::string text = scanora_test::runCommand(argv, &rc);
  if (out) *out = text;
  return rc;
}

bool store(LidarSecureVaultManager& vault, const std::string& host, const std::string& user,
           const std::string& password) {
  return vault.populateLidarCredentials(CredentialInfo{"", host, user, vault.getEncryptedString(password)});
}

class VaultTest : public ::testing::Test {
 protected:
  scanora_test::TempDir dir_;
  std::string path_ = dir_.path() + "/conf/solvane.sensor_secure.vault";
  // A vault holding the credentials of 10.0.0.5.
  void makeVault() {
    LidarSecureVaultManager vault;
    ASSERT_TRUE(vault.openSecureVault(path_)) << vault.getLastError();
    ASSERT_TRUE(store(vault, "10.0.0.5", "admin", "pw"));
  }
};

TEST_F(VaultTest, StoresReadsReplacesAndRemovesCredentialsPerHost) {
  LidarSecureVaultManager vault;
  ASSERT_TRUE(vault.openSecureVault(path_)) << vault.getLastError();
  EXPECT_FALSE(vault.getUserAndPwd("10.0.0.5"));
  EXPECT_FALSE(vault.getLidarSecuredStatus("10.0.0.5"));

  ASSERT_TRUE(store(vault, "10.0.0.5", "admin", "s3cret pass"));
  ASSERT_TRUE(store(vault, "fe80::1", "root", ""));
  auto login = vault.getUserAndPwd("10.0.0.5");
  ASSERT_TRUE(login);
  EXPECT_EQ(login->first, "admin");
  EXPECT_EQ(login->second, "s3cret pass");
  EXPECT_EQ(vault.getUserAndPwd("fe80::1")->second, "");
  EXPECT_TRUE(vault.getLidarSecuredStatus("10.0.0.5"));
  EXPECT_FALSE(vault.getLidarSecuredStatus("10.0.0.50"));

  // Key and vault are private files; the key is 32 bytes.
  EXPECT_EQ(mode(path_), 0600u);
  EXPECT_EQ(mode(path_ + ".key"), 0600u);
  EXPECT_EQ(readBytes(path_ + ".key").size(), 32u);

  // Replacing keeps one entry per host; the pinned fingerprint survives new credentials.
  ASSERT_TRUE(vault.setPinnedFingerprint("10.0.0.5", "SHA256:aa:bb"));
  ASSERT_TRUE(store(vault, "10.0.0.5", "operator", "new"));
  EXPECT_EQ(vault.getUserAndPwd("10.0.0.5")->first, "operator");
  EXPECT_EQ(vault.getPinnedFingerprint("10.0.0.5"), std::optional<std::string>("SHA256:aa:bb"));
  EXPECT_EQ(vault.getHosts().size(), 2u);

  // A pin alone does not make a host secured; removing a host forgets credentials and pin.
  ASSERT_TRUE(vault.setPinnedFingerprint("10.0.0.9", "SHA256:cc"));
  EXPECT_FALSE(vault.getLidarSecuredStatus("10.0.0.9"));
  EXPECT_FALSE(vault.getUserAndPwd("10.0.0.9"));
  EXPECT_TRUE(vault.removeCredentialInfo("10.0.0.5"));
  EXPECT_FALSE(vault.removeCredentialInfo("10.0.0.5"));
  EXPECT_FALSE(vault.getUserAndPwd("10.0.0.5"));
  EXPECT_FALSE(vault.getPinnedFingerprint("10.0.0.5"));
  EXPECT_EQ(vault.getPinnedFingerprint("10.0.0.9"), std::optional<std::string>("SHA256:cc"));

  // What the vault refuses to store.
  EXPECT_FALSE(vault.populateLidarCredentials({"", "", "u", vault.getEncryptedString("p")}));
  EXPECT_FALSE(vault.populateLidarCredentials({"", "h", "", vault.getEncryptedString("p")}));
  EXPECT_FALSE(vault.populateLidarCredentials({"", "h", "u", "plain password"}));
  EXPECT_FALSE(vault.populateLidarCredentials({"", "h", "u", ""}));
  EXPECT_FALSE(vault.setPinnedFingerprint("h", ""));
  EXPECT_FALSE(vault.getLidarSecuredStatus("h"));

  // The encrypted text differs each time and is bound to this vault's key.
  EXPECT_NE(vault.getEncryptedString("same"), vault.getEncryptedString("same"));
  LidarSecureVaultManager other;
  ASSERT_TRUE(other.openSecureVault(dir_.path() + "/other.vault"));
  EXPECT_FALSE(other.populateLidarCredentials({"", "h", "u", vault.getEncryptedString("p")}));
}

// A first open killed while it made the key leaves the key's temporary (part of a key) beside it, a killed save the
// vault's: the next open that makes the key and its first save remove them.
TEST_F(VaultTest, TemporariesOfAKilledKeyCreationAndSaveAreRemoved) {
  const std::string folder = dir_.path() + "/conf";
  std::filesystem::create_directories(folder);
  writeBytes(path_ + ".key.tmp.Ab12Cd", std::vector<char>(16, 'k'));
  writeBytes(path_ + ".tmp.Zz09Yy", std::vector<char>(100, 'v'));
  LidarSecureVaultManager vault;
  ASSERT_TRUE(vault.openSecureVault(path_)) << vault.getLastError();
  ASSERT_TRUE(store(vault, "10.0.0.5", "admin", "pw"));
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"solvane.sensor_secure.vault", "solvane.sensor_secure.vault.key"}));
  EXPECT_EQ(readBytes(path_ + ".key").size(), 32u);
}

TEST_F(VaultTest, CredentialsWrittenByOneProcessAreReadByAnother) {
  ASSERT_EQ(tool({path_, "put", "192.168.1.20", "admin", "from other process"}), 0);

  LidarSecureVaultManager vault;
  ASSERT_TRUE(vault.openSecureVault(path_)) << vault.getLastError();
  auto login = vault.getUserAndPwd("192.168.1.20");
  ASSERT_TRUE(login);
  EXPECT_EQ(login->second, "from other process");

  // Written here while the vault stays open, read there; written there, seen here without reopening.
  ASSERT_TRUE(store(vault, "192.168.1.21", "viewer", "from this process"));
  std::string out;
  ASSERT_EQ(tool({path_, "get", "192.168.1.21"}, &out), 0);
  EXPECT_EQ(out, "viewer\nfrom this process\n");
  EXPECT_EQ(tool({path_, "get", "192.168.1.99"}), 3);
  ASSERT_EQ(tool({path_, "pin", "192.168.1.21", "SHA256:01:02"}), 0);
  EXPECT_EQ(vault.getPinnedFingerprint("192.168.1.21"), std::optional<std::string>("SHA256:01:02"));
  ASSERT_EQ(tool({path_, "put", "192.168.1.20", "admin", "changed"}), 0);
  EXPECT_EQ(vault.getUserAndPwd("192.168.1.20")->second, "changed");

  // Processes writing at the same time lose nothing.
  scanora_test::DaemonProcess a, b;
  ASSERT_TRUE(a.start({SECURE_VAULT_TOOL, path_, "putmany", "a", "15"}));
  ASSERT_TRUE(b.start({SECURE_VAULT_TOOL, path_, "putmany", "b", "15"}));
  for (int i = 0; i < 15; ++i) ASSERT_TRUE(store(vault, "c-" + std::to_string(i), "u", "p"));
  EXPECT_EQ(a.wait(), 0);
  EXPECT_EQ(b.wait(), 0);
  for (const char* prefix : {"a", "b", "c"}) {
    for (int i = 0; i < 15; ++i) {
      const std::string host = std::string(prefix) + "-" + std::to_string(i);
      EXPECT_TRUE(vault.getLidarSecuredStatus(host)) << host;
    }
  }
  EXPECT_EQ(vault.getUserAndPwd("a-7")->second, "pw-a-7");
  EXPECT_EQ(vault.getUserAndPwd("192.168.1.21")->second, "from this process");

  // Processes that find no vault at the same time agree on one key.
  const std::string fresh = dir_.path() + "/fresh/v.vault";
  std::vector<std::unique_ptr<scanora_test::DaemonProcess>> writers;
  for (int i = 0; i < 4; ++i) {
    writers.push_back(std::make_unique<scanora_test::DaemonProcess>());
    ASSERT_TRUE(writers.back()->start({SECURE_VAULT_TOOL, fresh, "putmany", "w" + std::to_string(i), "3"}));
  }
  for (auto& w : writers) EXPECT_EQ(w->wait(), 0);
  LidarSecureVaultManager reader;
  ASSERT_TRUE(reader.openSecureVault(fresh)) << reader.getLastError();
  EXPECT_EQ(reader.getHosts().size(), 12u);
  EXPECT_EQ(reader.getUserAndPwd("w3-2")->second, "pw-w3-2");
}

TEST_F(VaultTest, NoSecretInTheFilesOrTheLog) {
  LogCapture log;
  const std::string password = "Tr0ub4dor&3-unique";
  const std::string user = "maintenance-user";
  std::string encrypted;
  {
    LidarSecureVaultManager vault;
    ASSERT_TRUE(vault.openSecureVault(path_));
    encrypted = vault.getEncryptedString(password);
    ASSERT_TRUE(vault.populateLidarCredentials({"roof", "10.1.1.1", user, encrypted}));
    ASSERT_TRUE(vault.getUserAndPwd("10.1.1.1"));
    EXPECT_FALSE(vault.populateLidarCredentials({"", "10.1.1.2", "u", password}));  // refused, must not echo it
    vault.removeCredentialInfo("10.1.1.2");
  }
  // grep finds neither the password, nor the user name, nor the encrypted text in the vault file.
  for (const std::string& secret : {password, user, encrypted}) {
    int rc = -1;
    scanora_test::runCommand({"grep", "-c", "-a", "-F", "--", secret, path_}, &rc);
    EXPECT_EQ(rc, 1) << "found in the vault file: " << secret;
  }
  const auto key = readBytes(path_ + ".key");
  for (const auto& r : log.records()) {
    EXPECT_EQ(r.text.find(password), std::string::npos) << r.text;
    EXPECT_EQ(r.text.find(encrypted), std::string::npos) << r.text;
    EXPECT_EQ(r.text.find(std::string(key.begin(), key.end())), std::string::npos) << r.text;
  }
  EXPECT_TRUE(log.contains(LogLevel::Info, "credentials stored for 10.1.1.1"));
}

TEST_F(VaultTest, DamagedOrAlteredVaultIsRefusedWithAClearError) {
  ASSERT_NO_FATAL_FAILURE(makeVault());
  const auto good = readBytes(path_);
  const auto goodKey = readBytes(path_ + ".key");
  ASSERT_GT(good.size(), 40u);

  struct Case {
    std::string what;
    std::function<void()> damage;
    std::string error;
  };
  auto flip = [&](std::size_t at) {
    return [&, at] {
      auto bytes = good;
      bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
      writeBytes(path_, bytes);
    };
  };
  const std::vector<Case> cases = {
      {"magic byte", flip(0), "bad header"},
      {"version byte", flip(8), "unknown format version"},
      {"nonce byte", flip(12), "authentication failed"},
      {"ciphertext byte", flip(good.size() / 2 + 10), "authentication failed"},
      {"last tag byte", flip(good.size() - 1), "authentication failed"},
      {"truncated", [&] { writeBytes(path_, std::vector<char>(good.begin(), good.end() - 5)); },
       "authentication failed"},
      {"header only", [&] { writeBytes(path_, std::vector<char>(good.begin(), good.begin() + 9)); },
       "authentication failed"},
      {"empty file", [&] { writeBytes(path_, {}); }, "bad header"},
      {"other key", [&] { writeBytes(path_ + ".key", std::vector<char>(32, 'k')); }, "authentication failed"},
      {"short key", [&] { writeBytes(path_ + ".key", std::vector<char>(31, 'k')); }, "key file"},
      {"key missing", [&] { std::filesystem::remove(path_ + ".key"); }, "key file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeBytes(path_, good);
    writeBytes(path_ + ".key", goodKey);
    c.damage();
    const auto damaged = readBytes(path_);

    LidarSecureVaultManager vault;
    EXPECT_FALSE(vault.openSecureVault(path_));
    EXPECT_NE(vault.getLastError().find(c.error), std::string::npos) << vault.getLastError();
    EXPECT_FALSE(vault.isOpen());
    // Nothing is read from it and nothing replaces it.
    EXPECT_FALSE(vault.getUserAndPwd("10.0.0.5"));
    EXPECT_FALSE(vault.getLidarSecuredStatus("10.0.0.5"));
    EXPECT_EQ(vault.getEncryptedString("pw"), "");
    EXPECT_FALSE(store(vault, "10.0.0.6", "u", "p"));
    EXPECT_FALSE(vault.setPinnedFingerprint("10.0.0.6", "x"));
    EXPECT_EQ(readBytes(path_), damaged);
  }

  // Put right again, it opens again.
  writeBytes(path_, good);
  writeBytes(path_ + ".key", goodKey);
  LidarSecureVaultManager vault;
  ASSERT_TRUE(vault.openSecureVault(path_)) << vault.getLastError();
  EXPECT_EQ(vault.getUserAndPwd("10.0.0.5")->second, "pw");

  // Damage done by someone else while the vault is open is noticed at the next read.
  auto bytes = good;
  bytes[good.size() / 2] ^= 0x40;
  writeBytes(path_, bytes);
  EXPECT_FALSE(vault.getUserAndPwd("10.0.0.5"));
  EXPECT_NE(vault.getLastError().find("authentication failed"), std::string::npos);
  EXPECT_FALSE(store(vault, "10.0.0.7", "u", "p"));
  EXPECT_EQ(readBytes(path_), std::vector<char>(bytes.begin(), bytes.end()));
}

// A FIFO, or a directory, where the vault or its key belongs (the viewer opens the vault before its window runs):
// refused at once with a message naming the file, never waited on, and left in place.
TEST_F(VaultTest, AVaultOrKeyThatIsNoRegularFileIsRefusedAtOnce) {
  ASSERT_NO_FATAL_FAILURE(makeVault());
  const auto good = readBytes(path_);
  const auto goodKey = readBytes(path_ + ".key");
  const struct {
    std::string what, file;
    bool fifo;  // else a directory
    std::string error;
  } cases[] = {
      {"vault is a FIFO", path_, true, "Credential vault " + path_ + " cannot be read: it is not a regular file"},
      {"key is a FIFO", path_ + ".key", true, "cannot read key file " + path_ + ".key: it is not a regular file"},
      {"vault is a directory", path_, false, "Credential vault " + path_ + " cannot be read: it is a directory"},
      {"key is a directory", path_ + ".key", false, "cannot read key file " + path_ + ".key: it is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(c.file);
    if (c.fifo)
      ASSERT_EQ(::mkfifo(c.file.c_str(), 0600), 0);
    else
      ASSERT_TRUE(std::filesystem::create_directory(c.file));
    LidarSecureVaultManager vault;
    EXPECT_FALSE(vault.openSecureVault(path_));
    EXPECT_NE(vault.getLastError().find(c.error), std::string::npos) << vault.getLastError();
    EXPECT_FALSE(store(vault, "10.0.0.6", "u", "p"));
    EXPECT_EQ(std::filesystem::is_fifo(c.file), c.fifo);
    EXPECT_EQ(std::filesystem::is_directory(c.file), !c.fifo);
    std::filesystem::remove(c.file);
    writeBytes(path_, good);
    writeBytes(path_ + ".key", goodKey);
  }
}

// A vault and its key kept as symbolic links to files elsewhere stay links: the vault is read through them, a change
// replaces the file the vault's link leads to (mode 0600, no temporary file left), and that file opened where it lies
// holds it. A link that leads to no file (a missing target, a loop), the vault's or the key's, is refused at open
// naming it, and nothing is made in its place.
TEST_F(VaultTest, AVaultAndKeyKeptAsLinksStayLinks) {
  namespace fs = std::filesystem;
  ASSERT_NO_FATAL_FAILURE(makeVault());
  const std::string elsewhere = dir_.path() + "/elsewhere";
  fs::create_directories(elsewhere);
  const std::string vaultFile = elsewhere + "/vault", keyFile = vaultFile + ".key", key = path_ + ".key";
  fs::rename(path_, vaultFile);
  fs::rename(key, keyFile);
  fs::create_symlink(vaultFile, path_);
  fs::create_symlink(keyFile, key);
  const auto noLeftovers = [](const std::string& dir) {
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string().find(".tmp.") != std::string::npos) return false;
    return true;
  };
  {
    LidarSecureVaultManager vault;
    ASSERT_TRUE(vault.openSecureVault(path_)) << vault.getLastError();
    EXPECT_EQ(vault.getUserAndPwd("10.0.0.5"), std::make_pair(std::string("admin"), std::string("pw")));
    ASSERT_TRUE(store(vault, "10.0.0.6", "operator", "pw6")) << vault.getLastError();
    ASSERT_TRUE(vault.setPinnedFingerprint("10.0.0.6", "SHA256:ab:cd")) << vault.getLastError();
  }
  EXPECT_TRUE(fs::is_symlink(path_));
  EXPECT_TRUE(fs::is_symlink(key));
  EXPECT_EQ(mode(vaultFile), 0600u);
  EXPECT_TRUE(noLeftovers(elsewhere));
  EXPECT_TRUE(noLeftovers(fs::path(path_).parent_path().string()));
  {
    LidarSecureVaultManager direct;
    ASSERT_TRUE(direct.openSecureVault(vaultFile)) << direct.getLastError();
    EXPECT_EQ(direct.getUserAndPwd("10.0.0.6"), std::make_pair(std::string("operator"), std::string("pw6")));
    EXPECT_EQ(direct.getPinnedFingerprint("10.0.0.6"), std::string("SHA256:ab:cd"));
    EXPECT_EQ(direct.getUserAndPwd("10.0.0.5"), std::make_pair(std::string("admin"), std::string("pw")));
  }

  const std::string missing = elsewhere + "/missing";
  const std::string leadsNowhere = "a symbolic link to '" + missing + "' that leads to no file";
  const std::string loop = "Too many levels of symbolic links";
  const struct {
    std::string what, link;
    bool loops;  // else to a missing file
    std::string error;
  } cases[] = {
      {"vault to a missing file", path_, false, "Credential vault " + path_ + " cannot be read: " + leadsNowhere},
      {"vault in a loop", path_, true, "Credential vault " + path_ + " cannot be read: " + loop},
      {"key to a missing file", key, false, "Credential vault: cannot read key file " + key + ": " + leadsNowhere},
      {"key in a loop", key, true, "Credential vault: cannot read key file " + key + ": " + loop},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string target = fs::read_symlink(c.link).string();
    fs::remove(c.link);
    fs::create_symlink(c.loops ? c.link : missing, c.link);
    LidarSecureVaultManager vault;
    EXPECT_FALSE(vault.openSecureVault(path_));
    EXPECT_EQ(vault.getLastError(), c.error);
    EXPECT_FALSE(store(vault, "10.0.0.7", "u", "p"));
    EXPECT_TRUE(fs::is_symlink(c.link));
    EXPECT_FALSE(fs::exists(missing));
    fs::remove(c.link);
    fs::create_symlink(target, c.link);
  }
}

// Run as root on a user's vault: a vault or key that is a link to a file of root's that others may read is refused
// and that file keeps its mode (the open used to make whatever the link led to 0600 before it found no vault
// there): root's own link because the file is no key or vault, the user's link because it is not followed. The
// user's link to the user's own vault is opened and saved through; swapped for a link to a root-only file while
// the vault is open, the next change is refused naming the link, and that file stays as it was.
TEST_F(VaultTest, LinksToAnotherOwnersFileLeaveItsModeAndAreRefused) {
  const std::string why = foreign_links::whyNot();
  if (!why.empty()) GTEST_SKIP() << why;
  namespace fs = std::filesystem;
  using foreign_links::Folders;
  const Folders f(dir_.path() + "/foreign");
  const std::string vault = (f.user / "vault").string(), key = vault + ".key", own = (f.user / "own").string();
  const std::string readable = (f.secret.parent_path() / "readable").string();
  writeBytes(readable, std::vector<char>(20, 'r'));
  ::chmod(readable.c_str(), 0644);
  {
    LidarSecureVaultManager made;
    ASSERT_TRUE(made.openSecureVault(vault)) << made.getLastError();
    ASSERT_TRUE(store(made, "10.0.0.5", "admin", "pw"));
  }
  fs::rename(vault, own);
  ASSERT_EQ(::chown(own.c_str(), foreign_links::kUser, foreign_links::kUser), 0);
  const auto keyBytes = readBytes(key);

  const struct {
    const char* what;
    std::string link;
    bool users;  // else root's
    std::string error;
  } cases[] = {
      {"key: root's link", key, false, "Credential vault: key file " + key + " is damaged (wrong size)"},
      {"key: the user's link", key, true,
       "Credential vault: cannot read key file " + key + ": " + Folders::refusal(key, readable)},
      {"vault: root's link", vault, false,
       "Credential vault " + vault + " is not a credential vault or is damaged (bad header)"},
      {"vault: the user's link", vault, true,
       "Credential vault " + vault + " cannot be read: " + Folders::refusal(vault, readable)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(vault);
    fs::remove(key);
    if (c.link != key) writeBytes(key, keyBytes);
    if (c.users)
      f.userLink(readable, c.link);
    else
      fs::create_symlink(readable, c.link);
    LidarSecureVaultManager v;
    EXPECT_FALSE(v.openSecureVault(vault));
    EXPECT_EQ(v.getLastError(), c.error);
    EXPECT_EQ(mode(readable), 0644u);
    EXPECT_TRUE(fs::is_symlink(c.link));
  }

  fs::remove(vault);
  fs::remove(key);
  writeBytes(key, keyBytes);
  f.userLink("own", vault);
  LidarSecureVaultManager v;
  ASSERT_TRUE(v.openSecureVault(vault)) << v.getLastError();
  EXPECT_EQ(v.getUserAndPwd("10.0.0.5"), std::make_pair(std::string("admin"), std::string("pw")));
  ASSERT_TRUE(store(v, "10.0.0.6", "operator", "pw6")) << v.getLastError();
  EXPECT_TRUE(fs::is_symlink(vault));
  fs::remove(vault);
  f.userLink(f.secret, vault);
  EXPECT_FALSE(store(v, "10.0.0.7", "u", "p"));
  EXPECT_EQ(v.getLastError(), "Credential vault " + vault + " cannot be read: " + f.refusal(vault));
  EXPECT_TRUE(f.secretUntouched());
  fs::copy_file(key, own + ".key");
  LidarSecureVaultManager direct;
  ASSERT_TRUE(direct.openSecureVault(own)) << direct.getLastError();
  EXPECT_EQ(direct.getUserAndPwd("10.0.0.6"), std::make_pair(std::string("operator"), std::string("pw6")));
}

TEST_F(VaultTest, ProcessWideInstanceOpensTheVaultInTheDataPathOnFirstUse) {
  // The only test that touches the process-wide instance, with HOME pointing at a temporary directory.
  ::setenv("HOME", dir_.path().c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  auto& vault = LidarSecureVaultManager::getInstance();
  EXPECT_EQ(&vault, &LidarSecureVaultManager::getInstance());
  EXPECT_FALSE(vault.getLidarSecuredStatus("10.0.0.5"));
  const std::string expected = dir_.path() + "/.config/solvane.sensor_secure.vault";
  EXPECT_EQ(vault.getPath(), expected);
  ASSERT_TRUE(store(vault, "10.0.0.5", "admin", "pw"));
  EXPECT_TRUE(std::filesystem::exists(expected));

  // Opening another file switches the instance to it.
  ASSERT_TRUE(vault.openSecureVault(path_));
  EXPECT_FALSE(vault.getLidarSecuredStatus("10.0.0.5"));
  ASSERT_TRUE(vault.openSecureVault(expected));
  EXPECT_TRUE(vault.getLidarSecuredStatus("10.0.0.5"));
}

}  // namespace
