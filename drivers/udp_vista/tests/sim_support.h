#pragma once
// Runs the Python sensor simulator and reads what it wrote.
#include <cstdint>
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
// Waits for the process and returns its exit code.
int waitSim(int pid);
std::vector<ExpectedFrame> readExpected(const std::string& path);
std::vector<std::string> readLines(const std::string& path);
std::vector<unsigned char> fromHex(const std::string& hex);
// Waits until a UDP socket is bound to the port (true) or the deadline passes.
bool waitForUdpPort(unsigned port, int timeoutMs);
std::string tempDir();

}  // namespace vista_test
