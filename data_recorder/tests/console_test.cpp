// The console control of a replay, driven through a pseudo-terminal like a person at a keyboard.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "series_util.h"
#include "test_util.h"

using namespace vrec_test;
using namespace std::chrono_literals;

namespace {

// Runs a child on a pseudo-terminal. What it prints gathers in output_, and waitFor searches that
// text from mark_ on, so a match must come from output read after the last mark().
class PtyProcess {
 public:
  explicit PtyProcess(const std::vector<std::string>& args) {
    // The child's stdin, stdout and stderr become the terminal's slave side, so bytes written to
    // master_ reach it as typed keys.
    pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      std::vector<char*> argv;
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  ~PtyProcess() {
    // A failed ASSERT leaves the test with the child still running, so it is killed and reaped
    // here. After wait() the pid is already reaped and must not be signalled.
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  // A failed ASSERT_EQ returns from send only; the calling test goes on.
  void send(const std::string& keys) { ASSERT_EQ(::write(master_, keys.data(), keys.size()), (ssize_t)keys.size()); }
  // Reads until the output (since the last mark) contains text; false after the time limit.
  bool waitFor(const std::string& text, std::chrono::milliseconds limit = 10s) {
    // One deadline for the whole call: output that keeps arriving without the text does not extend
    // it.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (output_.find(text, mark_) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      struct pollfd p {master_, POLLIN, 0};
      // A timeout or an interrupted poll goes back to the loop's head, where the deadline decides.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) return output_.find(text, mark_) != std::string::npos;
      output_.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }
  // Skips only what has been read so far; output still waiting in the terminal counts as after the
  // mark.
  void mark() { mark_ = output_.size(); }
  // Reads until the terminal closes before reaping, so the child cannot block on a full terminal
  // buffer. Returns -1 when a signal ended the child.
  int wait() {
    int status = 0;
    char buf[4096];
    while (::read(master_, buf, sizeof buf) > 0) output_.append(buf);
    ::waitpid(pid_, &status, 0);
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& output() const { return output_; }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  std::string output_;
  std::size_t mark_ = 0;
};

std::string program() { return std::string(std::getenv("SCANORA_BINARY_DIR")) + "/tests/vrec_console_replay"; }

}  // namespace

TEST(PlayerConsole, KeysChangeSpeedPauseAndStepAndTheStatusLineFollows) {
  TempDir dir;
  writeSeries(dir.path(), "s", solvane::data_recorder::NO_COMPRESSION,
              makePackets(100, 1'760'000'000'000'000'000ull, 40'000'000, 2, 100));  // 4 s
  PtyProcess child({program(), dir.path(), "1"});
  ASSERT_TRUE(child.waitFor("Vrec playback keyboard controls:")) << child.output();
  EXPECT_TRUE(child.waitFor("         spacebar\tToggle pause/resume"));
  ASSERT_TRUE(child.waitFor("[RUNNING][    1x]  Time: [")) << child.output();

  child.mark();
  child.send("\x1b[C");  // right arrow
  ASSERT_TRUE(child.waitFor("[RUNNING][    2x]")) << child.output();

  child.mark();
  child.send(" ");
  ASSERT_TRUE(child.waitFor("[PAUSED][    2x]")) << child.output();
  // The status line stands still while paused, and a step moves it by 100 ms.
  child.mark();
  ASSERT_TRUE(child.waitFor("s]\r"));
  child.mark();
  child.send("s");
  ASSERT_TRUE(child.waitFor("[PAUSED][    2x]")) << child.output();

  child.mark();
  // Each left arrow halves the factor: 2x, 1x, 0.5x.
  child.send("\x1b[D\x1b[D");  // left twice
  ASSERT_TRUE(child.waitFor("[PAUSED][  0.5x]")) << child.output();

  child.mark();
  // Five doublings from 0.5x: 1, 2, 4, 8, 16. The space then resumes at 16x.
  for (int i = 0; i < 5; ++i) child.send("\x1b[C");
  child.send(" ");
  ASSERT_TRUE(child.waitFor("[RUNNING][   16x]")) << child.output();
  ASSERT_TRUE(child.waitFor("replay ended", 20s)) << child.output();
  EXPECT_EQ(child.wait(), 0);
}

TEST(PlayerConsole, WithoutATerminalTheReplayRunsWithoutConsole) {
  TempDir dir;
  writeSeries(dir.path(), "s", solvane::data_recorder::NO_COMPRESSION,
              makePackets(5, 1'760'000'000'000'000'000ull, 10'000'000, 2, 100));
  int code = 0;
  // stderr is merged into the captured output, so the message is found whichever stream carries
  // it.
  const std::string out = run(program() + " " + dir.path() + " 1 2>&1", "", &code);
  EXPECT_EQ(code, 0);
  EXPECT_NE(out.find("No console detected while it is requested."), std::string::npos) << out;
  EXPECT_EQ(out.find("keyboard controls"), std::string::npos);
  EXPECT_NE(out.find("replay ended"), std::string::npos);
}
