#pragma once
// Test support for saves and reads that meet a symbolic link another user placed, as a process run as root meets
// it in a user's folder: a root-only file in a root-only folder, and a folder of the user "nobody" where a test
// puts that user's files and links. Root only (files of two owners): skip with whyNot() otherwise.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace foreign_links {

constexpr uid_t kUser = 65534;  // nobody

// Why such a test cannot run here; empty as root.
inline std::string whyNot() {
  return ::geteuid() == 0 ? std::string() : "only root can make the files of two owners this test needs";
}

struct Folders {
  std::filesystem::path secret;  // root's, mode 0600, in a folder of mode 0700
  std::filesystem::path user;    // the user's folder
  const std::string secretText = "root only: not to be replaced or served\n";

  explicit Folders(const std::filesystem::path& base) : secret(base / "root-only" / "secret"), user(base / "user") {
    std::filesystem::remove_all(base / "root-only");
    std::filesystem::remove_all(user);
    std::filesystem::create_directories(secret.parent_path());
    std::filesystem::create_directories(user);
    ::chmod(secret.parent_path().c_str(), 0700);
    std::ofstream(secret) << secretText;
    if (::chmod(secret.c_str(), 0600) != 0 || ::chown(user.c_str(), kUser, kUser) != 0)
      throw std::runtime_error("cannot give the folders their owners");
  }
  // A symbolic link of the user at `at`, to `to`.
  void userLink(const std::filesystem::path& to, const std::filesystem::path& at) const {
    std::filesystem::create_symlink(to, at);
    if (::lchown(at.c_str(), kUser, kUser) != 0) throw std::runtime_error("cannot give the link its owner");
  }
  // A file of the user.
  void userFile(const std::filesystem::path& at, const std::string& text) const {
    std::ofstream(at) << text;
    if (::chown(at.c_str(), kUser, kUser) != 0) throw std::runtime_error("cannot give the file its owner");
  }
  // Root's file as it was made: its text, owner and mode.
  bool secretUntouched() const {
    std::ifstream in(secret);
    std::ostringstream text;
    text << in.rdbuf();
    struct stat st {};
    return ::lstat(secret.c_str(), &st) == 0 && st.st_uid == 0 && (st.st_mode & 07777) == 0600 &&
           text.str() == secretText;
  }
  // Why `link`, a link of the user to root's file, is not followed (by a process run as root).
  std::string refusal(const std::filesystem::path& link) const { return refusal(link, secret); }
  static std::string refusal(const std::filesystem::path& link, const std::filesystem::path& to) {
    return "the symbolic link " + link.string() + " belongs to nobody and leads to " + to.string() +
           ", which belongs to root: a link is followed only when its owner is root, this process's user (root) "
           "or the owner of what it leads to";
  }
};

}  // namespace foreign_links
