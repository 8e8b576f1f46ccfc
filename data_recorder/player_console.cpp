// Keyboard control and status line of a replay started from a terminal.
#include <poll.h>
#include <unistd.h>

#include <cmath>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "data_recorder/raw_data_player.h"

namespace solvane {
namespace data_recorder {

// Runs a terminal replay's two threads: one turns key presses into pause, step and speed calls,
// the other redraws a status line. Both loop while running is set and consoleStop_ is not, so
// replay() sets running before it starts them. They sleep on replayDone under stateMutex, which
// lets a stop cut their waits short. The keyboard thread changes the terminal's settings, and
// these are put back when it ends.
void RawDataPlayer::startConsole() {
  stopConsole();  // at most one keyboard reader and one status thread
  consoleStop_ = false;
  keypressThread = std::make_unique<std::thread>([this] {
    // An exception leaving a thread's function would end the process, so it is logged here
    // instead.
    try {
      updatePlayback();
    } catch (const std::exception& e) {
      logger_.error() << "Keyboard control ended: " << e.what();
    }
  });
  // Printed before the status thread starts, so the status line cannot run through it.
  printControlLine();
  consoleThread = std::make_unique<std::thread>([this] {
    try {
      printPlaybackState();
    } catch (const std::exception& e) {
      logger_.error() << "Status line ended: " << e.what();
    }
  });
}

// The caller must not hold stateMutex: both threads need it to come out of their waits, and the
// joins would never return.
void RawDataPlayer::stopConsole() {
  consoleStop_ = true;
  replayDone.notify_all();
  if (consoleThread && consoleThread->joinable()) consoleThread->join();
  consoleThread.reset();
  if (keypressThread) {
    // The keyboard thread polls with a time-out, so it notices the stop and is joined.
    if (keypressThread->joinable()) keypressThread->join();
    keypressThread.reset();
    // Repeated here because updatePlayback() does not reach its own restore when an exception ends
    // it.
    restoreTerminal();
  }
}

void RawDataPlayer::restoreTerminal() {
  std::lock_guard<std::mutex> lock(terminalMutex_);
  if (terminalSaved_) ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
}

void RawDataPlayer::updatePlayback() {
  const int fd = STDIN_FILENO;
  {
    std::lock_guard<std::mutex> lock(terminalMutex_);
    // Changes a copy, so savedTerminal keeps the settings to go back to.
    struct termios raw = savedTerminal;
    // Without ICANON a key arrives without Enter; without ECHO it does not show in the status
    // line.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(fd, TCSANOW, &raw);
  }
  auto readChar = [&](char& c) -> bool {
    // Waits for a key in short slices so a stop is seen without a key press.
    while (running && !consoleStop_) {
      struct pollfd p {fd, POLLIN, 0};
      const int r = ::poll(&p, 1, 100);
      if (r > 0) return ::read(fd, &c, 1) == 1;
      if (r < 0 && errno != EINTR) return false;
    }
    return false;
  };
  while (running && !consoleStop_) {
    char c = 0;
    if (!readChar(c)) break;
    if (c == ' ') {
      if (isPaused()) {
        resume();
      } else {
        pause();
      }
    } else if (c == 's' || c == 'S') {
      // step() has already stopped the playback and stored the error when a packet fails, so
      // logging is enough.
      try {
        step(std::chrono::milliseconds(100));
      } catch (const std::exception& e) {
        logger_.error() << e.what();
      }
    } else if (c == '[') {
      // An arrow key sends ESC, '[' and a letter. The ESC matches no branch and passes through the
      // loop once on its own.
      char k = 0;
      if (!readChar(k)) break;
      if (k == 'C') {
        const double f = 2 * getReplayFactor();
        if (f <= MAX_REPLAY_FACTOR) {
          setReplayFactor(f);
        } else {
          logger_.warn() << "Cannot set replay factor to " << f << ", it is greater than the maximum replay factor of "
                         << MAX_REPLAY_FACTOR << ". Setting the replay factor to " << MAX_REPLAY_FACTOR << ".";
          setReplayFactor(MAX_REPLAY_FACTOR);
        }
      } else if (k == 'D') {
        const double f = 0.5 * getReplayFactor();
        if (f >= MIN_REPLAY_FACTOR) {
          setReplayFactor(f);
        } else {
          logger_.warn() << "Cannot set replay factor to " << f << ", it is less than the minimum replay factor of "
                         << MIN_REPLAY_FACTOR << ". Setting the replay factor to " << MIN_REPLAY_FACTOR << ".";
          setReplayFactor(MIN_REPLAY_FACTOR);
        }
      }
    }
    std::unique_lock<std::mutex> lock(stateMutex);
    replayDone.wait_for(lock, std::chrono::milliseconds(100), [this] { return !running || consoleStop_; });
    if (!running) break;
  }
  restoreTerminal();
  std::cout << std::endl;
}

void RawDataPlayer::printControlLine() const {
  const std::string rule(65, '-');
  std::cout << rule << "\nVrec playback keyboard controls:\n";
  std::cout << std::setw(19) << "spacebar" << "\tToggle pause/resume\n";
  std::cout << std::setw(19) << "s" << "\tStep forward 100 ms (only while paused)\n";
  std::cout << std::setw(19) << "right/left arrows" << "\tIncrease/decrease playback speed\n";
  std::cout << rule << "\n" << std::flush;
}

void RawDataPlayer::printPlaybackState() const {
  while (running && !consoleStop_) {
    const std::int64_t t = getSimulationTime();
    const double us = static_cast<double>(t / 1000);
    const auto s = static_cast<std::int64_t>(std::floor(us * 1e-6));
    auto m = static_cast<std::int64_t>((us - static_cast<double>(s) * 1e6) * 0.001);
    // Rounds down to 25 ms steps: 12,345,678,901 ns gives 12 s and 345 ms, shown as 12.325.
    m = m / 25 * 25;
    const double f = getReplayFactor();
    std::ostringstream line;
    line << "[" << (paused ? "PAUSED" : "RUNNING") << "][" << std::setw(5) << f << "x]"
         << "  Time: [" << std::setw(5) << s << "." << std::setw(3) << std::setfill('0') << m << "s]";
    std::cout << line.str() << "\r" << std::flush;
    // Redraws about every 100 ms of replay time: each 25 ms at factor 4, each 200 ms at 0.5.
    const auto p = static_cast<unsigned long>(std::nearbyint(100.0 / f));
    // Locked only after printing, so a slow terminal does not hold up the replay thread, which
    // fires packets under this mutex.
    std::unique_lock<std::mutex> lock(stateMutex);
    replayDone.wait_for(lock, std::chrono::milliseconds(p), [this] { return !running || consoleStop_; });
  }
}

}  // namespace data_recorder
}  // namespace solvane
