/*
 * Runs the Python simulator as a child process for tests and gives them what they check it
 * against. A test forks the simulator with its standard output sent to a file, may hold back its
 * points until a condition is met, then collects the exit code and reads the output or the
 * expected frames back. Other helpers watch the kernel's UDP socket table and build a pair of
 * joined network namespaces. Temporary directories are gathered in one static list, which is
 * emptied from disk when the program ends.
 */
#include "drivers/udp_vista/tests/sim_support.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include "tools/test_python.h"

namespace vista_test {

std::string simPath() {
  const char* src = std::getenv("SCANORA_SOURCE_DIR");
  return std::string(src ? src : VISTA_SOURCE_DIR) + "/tools/vista_sim/vista_sim.py";
}

// Returns the child's pid without waiting, so the caller has to reap it with waitSim. Only
// standard output goes to outFile; standard error stays the test's own.
int startSim(const std::vector<std::string>& args, const std::string& outFile, const std::string& netns) {
  std::vector<std::string> argv;
  if (!netns.empty()) argv = {"ip", "netns", "exec", netns};
  argv.push_back(testPython());
  argv.push_back(simPath());
  argv.insert(argv.end(), args.begin(), args.end());
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int fd = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      close(fd);
    }
    for (int f = 3; f < 1024; ++f) close(f);  // the client's sockets stay with the client
    std::vector<char*> c;
    for (auto& a : argv) c.push_back(const_cast<char*>(a.c_str()));
    c.push_back(nullptr);
    execvp(c[0], c.data());
    // Reached only if execvp fails. _exit skips static destructors, so the child cannot delete the
    // temporary directories its parent still uses; waitSim then returns 127.
    _exit(127);
  }
  return pid;
}

int startSimOnceAccepted(std::vector<std::string> args, const std::string& outFile, const std::string& netns,
                         const std::function<bool()>& accepted, int timeoutMs, bool& wasAccepted) {
  const std::string gate = outFile + ".points";
  // A gate file left by an earlier run with the same outFile would count as already open, so it
  // goes before the child starts.
  std::filesystem::remove(gate);
  args.insert(args.end(), {"--points-when", gate});
  const int pid = startSim(args, outFile, netns);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // accepted() is asked at least once, even with a zero timeout, and wasAccepted keeps its last
  // answer. The gate file is created after a timeout too.
  while (!(wasAccepted = accepted()) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::ofstream(gate).close();
  return pid;
}

// Blocks until the child ends. A child killed by a signal gives -1, the same as a failed waitpid.
int waitSim(int pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<ExpectedFrame> readExpected(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::uint32_t frames = 0, rows = 0;
  in.read(reinterpret_cast<char*>(&frames), 4);
  in.read(reinterpret_cast<char*>(&rows), 4);
  std::vector<ExpectedFrame> out(frames);
  for (auto& f : out) {
    f.rows = rows;
    in.read(reinterpret_cast<char*>(&f.cols), 4);
    // Three doubles per point: 32 rows by 19 columns is 1824 doubles, or 14592 bytes. Widening
    // rows first keeps the product out of 32-bit arithmetic.
    f.xyz.resize(std::size_t(rows) * f.cols * 3);
    in.read(reinterpret_cast<char*>(f.xyz.data()), static_cast<std::streamsize>(f.xyz.size() * sizeof(double)));
  }
  return out;
}

std::vector<std::string> readLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// Takes two digits at a time: "0aff" gives 10 and 255, while the odd last digit of "0af" is
// dropped.
std::vector<unsigned char> fromHex(const std::string& hex) {
  std::vector<unsigned char> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

bool waitForUdpPort(unsigned port, int timeoutMs) { return waitForUdpSockets(port, 1, timeoutMs); }

int udpSockets(unsigned port) {
  char needle[16];
  // The table prints ports as four uppercase hex digits, so 2368 is sought as ":0940 ".
  std::snprintf(needle, sizeof needle, ":%04X ", port);
  // This thread's network namespace (the same as the process's unless the thread moved).
  std::ifstream in("/proc/thread-self/net/udp");
  std::string line;
  // The first line holds column titles, not a socket.
  std::getline(in, line);
  int bound = 0;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string slot, local;
    s >> slot >> local;
    // Extraction ate the blank after the address; putting it back lets the needle match the end of
    // the field.
    if ((local + " ").find(needle) != std::string::npos) ++bound;
  }
  return bound;
}

bool waitForUdpSockets(unsigned port, int count, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (udpSockets(port) >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

namespace {
// Removes the test's directories when the program ends.
struct TempDirs {
  std::vector<std::string> dirs;
  ~TempDirs() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    for (const auto& d : dirs) std::filesystem::remove_all(d, ec);
  }
};
TempDirs tempDirs;
}  // namespace

std::string tempDir() {
  // mkdtemp overwrites the X's in place, so this must be a writable array.
  char tmpl[] = "/tmp/vista_test_XXXXXX";
  const char* d = mkdtemp(tmpl);
  if (!d) throw std::runtime_error("mkdtemp failed");
  tempDirs.dirs.push_back(d);
  return d;
}

NetnsPair::NetnsPair(const std::string& nsPrefix, const std::string& vethPrefix, const std::string& subnet,
                     const std::vector<int>& hostsB) {
  // The interfaces live in this test's own namespaces; the namespaces' names are the machine's, and a test in a
  // process namespace of its own has the same process id as every other one: their names are made unique.
  const std::string id = std::to_string(getpid() % 100000);
  a = uniqueNetnsName(nsPrefix + "a");
  b = uniqueNetnsName(nsPrefix + "b");
  vethA = vethPrefix + "a" + id;
  vethB = vethPrefix + "b" + id;
  const std::string &va = vethA, &vb = vethB;
  std::vector<std::string> cmds = {
      "ip netns add " + a,
      "ip netns add " + b,
      "ip link add " + va + " type veth peer name " + vb,
      "ip link set " + va + " netns " + a,
      "ip link set " + vb + " netns " + b,
      "ip -n " + a + " link set lo up",
      "ip -n " + a + " link set lo multicast on",
      "ip -n " + a + " route add 224.0.0.0/4 dev lo",
      "ip -n " + b + " link set lo up",
      "ip -n " + a + " addr add " + subnet + ".1/24 dev " + va,
  };
  for (int n : hostsB) cmds.push_back("ip -n " + b + " addr add " + subnet + "." + std::to_string(n) + "/24 dev " + vb);
  cmds.push_back("ip -n " + a + " link set " + va + " up");
  cmds.push_back("ip -n " + b + " link set " + vb + " up");
  // The kernel refuses a route through a link that is down, so this follows the "up" commands.
  cmds.push_back("ip -n " + a + " route add default dev " + va);
  // The first failing command ends the setup before ok is set; the destructor still deletes both
  // namespaces.
  for (const auto& c : cmds)
    if (std::system((c + " >/dev/null 2>&1").c_str()) != 0) return;
  ok = true;
}

std::string uniqueNetnsName(const std::string& prefix) {
  std::random_device random;
  char tail[16];
  std::snprintf(tail, sizeof tail, "%08x", static_cast<unsigned>(random()));
  return prefix + std::to_string(getpid() % 100000) + "-" + tail;
}

// setns moves only the calling thread, and threads it starts later inherit the namespace. Sockets
// opened earlier stay in the old one.
bool enterNetns(const std::string& name) {
  const int fd = ::open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool entered = setns(fd, CLONE_NEWNET) == 0;
  ::close(fd);
  return entered;
}

NetnsPair::~NetnsPair() {
  (void)std::system(("ip netns del " + a + " >/dev/null 2>&1").c_str());
  (void)std::system(("ip netns del " + b + " >/dev/null 2>&1").c_str());
}

}  // namespace vista_test
