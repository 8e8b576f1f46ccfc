#pragma once
// Runs the Python sensor simulator and reads what it wrote.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vista_test {

struct ExpectedFrame {
  std::uint32_t rows = 0, cols = 0;
  std::vector<double> xyz;  // rows * cols * 3, row after row
};

std::string simPath();
// Starts the simulator with the arguments; returns its pid. Its standard output goes to outFile.
int startSim(const std::vector<std::string>& args, const std::string& outFile, const std::string& netns = "");
// Starts the simulator of a stream that must arrive whole: a client ignores point packets until it has taken the
// sensor's device information, so the simulator holds its point packets back until `accepted` holds (polled) or
// `timeoutMs` passed. `wasAccepted` tells which.
int startSimOnceAccepted(std::vector<std::string> args, const std::string& outFile, const std::string& netns,
                         const std::function<bool()>& accepted, int timeoutMs, bool& wasAccepted);
// Waits for the process and returns its exit code.
int waitSim(int pid);
std::vector<ExpectedFrame> readExpected(const std::string& path);
std::vector<std::string> readLines(const std::string& path);
std::vector<unsigned char> fromHex(const std::string& hex);
// Waits until a UDP socket is bound to the port (true) or the deadline passes.
bool waitForUdpPort(unsigned port, int timeoutMs);
// Waits until at least `count` UDP sockets are bound to the port (true) or the deadline passes.
bool waitForUdpSockets(unsigned port, int count, int timeoutMs);
// UDP sockets bound to the port now.
int udpSockets(unsigned port);
std::string tempDir();

// Two network namespaces joined by a veth pair, deleted with the object: "a" (<subnet>.1, default route over
// the pair, multicast on its loopback) for the searcher, "b" (<subnet>.<n> for every n of `hostsB`) for the
// sensors. Names are the prefixes followed by "a"/"b" and the process id (and, for the
// namespaces, a random tail). Needs root and ip(8).
struct NetnsPair {
  NetnsPair(const std::string& nsPrefix, const std::string& vethPrefix, const std::string& subnet,
            const std::vector<int>& hostsB);
  ~NetnsPair();
  NetnsPair(const NetnsPair&) = delete;
  NetnsPair& operator=(const NetnsPair&) = delete;
  std::string a, b;
  std::string vethA, vethB;  // the pair's ends, in "a" and "b"
  bool ok = false;
};

// A name for a new network namespace that no other test's namespace has.
std::string uniqueNetnsName(const std::string& prefix);

// Moves the calling thread into the named network namespace; false when it cannot.
bool enterNetns(const std::string& name);

}  // namespace vista_test
