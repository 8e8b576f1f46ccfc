// The program's end after the Vista sensor was used: a host as the viewer is one (exit_host.cpp) connects
// the simulator's sensor through the configuration plug-in, saves a write, drops and reconnects the sensor
// and quits; it must end with exit code 0 (the plug-in gave up the driver while the driver's library was
// still loaded). Runs in a network namespace of its own when it may (the sensor's UDP ports are fixed).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drivers/udp_vista/tests/sim_support.h"

namespace {

using namespace vista_test;

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the host to its end; its standard output and error go to the files.
int runHost(const std::string& address, const std::string& out, const std::string& err) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o >= 0) dup2(o, 1);
    if (e >= 0) dup2(e, 2);
    for (int f = 3; f < 1024; ++f) close(f);
    const char* host = std::getenv("VISTA_EXIT_HOST");
    execl(host, host, address.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Sim {
  std::string dir = tempDir();
  int pid = -1;
  explicit Sim(const std::vector<std::string>& args) { pid = startSim(args, dir + "/sim.txt"); }
  ~Sim() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    waitSim(pid);
  }
};

TEST(VistaPluginExit, ProgramEndsCleanlyAfterTheSensorWasSavedDroppedAndReconnected) {
  Sim sim({"serve", "--sensor-ip", "127.0.7.31", "--dest", "127.0.0.1", "--mac", "0A:1B:2C:3D:07:31",
           "--apply-writes"});
  ASSERT_TRUE(waitForUdpPort(2368, 5000));
  const std::string dir = tempDir();
  const int code = runHost("127.0.7.31", dir + "/out.txt", dir + "/err.txt");
  const std::string out = readAll(dir + "/out.txt"), err = readAll(dir + "/err.txt");
  EXPECT_NE(out.find("QUIT"), std::string::npos) << err;  // every step before the end was done
  EXPECT_EQ(code, 0) << err;
  EXPECT_NE(readAll(sim.dir + "/sim.txt").find("WRITE applied rpm=1200"), std::string::npos);
}

}  // namespace
