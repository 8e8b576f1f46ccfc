#pragma once
// A fake sensor of the TCP family: scans the scene of scene.h and streams one model's packets on its
// data port (plain TCP, or TLS with the device login when a certificate is given), and serves its
// device-information page over HTTP. For tests and for trying the viewer without hardware.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace scanora {
namespace fake {

struct FakeSensorOptions {
  std::string address = "127.0.0.1";
  unsigned short dataPort = 4141;  // 0: any free port
  unsigned short httpPort = 7780;  // 0: any free port
  std::string model = "Fjord";
  double rate = 10.0;                   // revolutions per second
  bool stream = true;                   // false: clients connect (and log in) but are sent no packet
  unsigned firingsPerRevolution = 1040;  // divides the encoder's 10400 ticks
  unsigned firingsPerPacket = 12;
  int packetType = -1;  // 0, 4 or 6; -1: 0 for multi-return models, 4 otherwise
  std::string certFile, keyFile;  // both set: TLS with login
  std::string user, password;     // the login the sensor accepts
  std::string mac = "00:1B:C5:0A:00:01";
  std::string serial = "SN-000001";
  std::string partNumber;  // default: the model name
  std::string firmware = "3.2.1";
  std::string revision = "D5";
  // Where the sensor stands in the room: position (metres) and intrinsic yaw, pitch, roll (degrees,
  // R = Rz(yaw) * Ry(pitch) * Rx(roll)). Points are reported in the sensor's own frame.
  std::array<double, 3> position{{0.0, 0.0, 0.0}};
  std::array<double, 3> yawPitchRollDeg{{0.0, 0.0, 0.0}};
  std::uint64_t startTimeUs = 0;  // sensor time of revolution 0, µs since 1970; 0: the clock at construction
};

class FakeSensor {
 public:
  explicit FakeSensor(FakeSensorOptions options);
  ~FakeSensor();
  FakeSensor(const FakeSensor&) = delete;
  FakeSensor& operator=(const FakeSensor&) = delete;

  // Binds both ports and starts streaming; throws when the options or the sockets are not usable.
  void start();
  void stop();

  unsigned short dataPort() const;
  unsigned short httpPort() const;
  // Revolutions generated so far.
  std::uint64_t revolutions() const;
  // Connections that have passed the login (or connected, without TLS).
  std::size_t streamingClients() const;
  // Connections that sent login bytes (TLS only).
  std::size_t loginAttempts() const;

  std::string deviceInfoXml() const;
  // The packets of revolution k (revolution counter k mod 65536, scene time k / rate).
  std::vector<std::shared_ptr<const std::vector<char>>> revolution(std::uint64_t k) const;

  const FakeSensorOptions& options() const { return options_; }

 private:
  struct Impl;
  FakeSensorOptions options_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fake
}  // namespace scanora
