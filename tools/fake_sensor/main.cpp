// fake_sensor: a TCP-family sensor that scans a room with a sliding box.
//   fake_sensor --address 127.0.0.5 --model Fjord --rate 10
//   fake_sensor --cert sensor.pem --key sensor.key --user admin --password-file pw.txt
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <thread>

#include <boost/program_options.hpp>

#include "platform/client/tcp_sensor_models.h"
#include "tools/fake_sensor/fake_sensor.h"

namespace po = boost::program_options;

namespace {
// The handler does nothing but store to this flag, one of the few things the standard lets a
// signal handler do. The loop in main polls it, so stopping the sensor happens on the main thread,
// within about 20 ms of the signal.
volatile std::sig_atomic_t quit = 0;
void onSignal(int) { quit = 1; }
}  // namespace

int main(int argc, char** argv) {
  scanora::fake::FakeSensorOptions o;
  std::string passwordFile, pose;
  std::uint64_t frames = 0;
  po::options_description desc("fake_sensor options");
  std::string models;
  for (const auto& m : solvane::client::tcpSensorModels()) models += std::string(models.empty() ? "" : ", ") + m.name;
  // Each option is bound to a field of o and takes that field's own initial value as its default,
  // so the defaults are kept in FakeSensorOptions alone and the help text follows them.
  desc.add_options()("help,h", "this text")
      ("address", po::value(&o.address)->default_value(o.address), "address to listen on (127.0.0.N)")
      ("data-port", po::value(&o.dataPort)->default_value(o.dataPort), "packet stream port")
      ("http-port", po::value(&o.httpPort)->default_value(o.httpPort), "device-information page port")
      ("model", po::value(&o.model)->default_value(o.model), ("sensor model: " + models).c_str())
      ("rate", po::value(&o.rate)->default_value(o.rate), "revolutions per second")
      ("firings", po::value(&o.firingsPerRevolution)->default_value(o.firingsPerRevolution),
       "firings per revolution (divides 10400)")
      ("firings-per-packet", po::value(&o.firingsPerPacket)->default_value(o.firingsPerPacket), "firings per packet")
      ("packet-type", po::value(&o.packetType)->default_value(o.packetType), "0, 4 or 6; -1 for the model's own")
      ("cert", po::value(&o.certFile), "PEM certificate: stream over TLS with login")
      ("key", po::value(&o.keyFile), "PEM private key of the certificate")
      ("user", po::value(&o.user), "login user name")
      ("password-file", po::value(&passwordFile), "file whose first line is the login password")
      ("mac", po::value(&o.mac)->default_value(o.mac), "MAC address on the device page")
      ("serial", po::value(&o.serial)->default_value(o.serial), "serial number on the device page")
      ("part-number", po::value(&o.partNumber), "part number on the device page (default: the model)")
      ("frames", po::value(&frames)->default_value(0), "stop after this many revolutions (0: run until a signal)")
      ("pose", po::value(&pose), "place in the room: x,y,z (m),yaw,pitch,roll (degrees)");
  try {
    po::variables_map vm;
    po::store(po::parse_command_line(argc, argv, desc), vm);
    // The bound variables get their values here; the checks on passwordFile, pose and the
    // certificate pair have to come after it.
    po::notify(vm);
    if (vm.count("help")) {
      std::cout << desc << std::endl;
      return 0;
    }
    if (!passwordFile.empty()) {
      std::ifstream in(passwordFile);
      // Only the line feed is stripped, so a carriage return before it becomes part of the
      // password. An empty file fails getline and is refused.
      if (!in || !std::getline(in, o.password)) throw std::runtime_error("cannot read " + passwordFile);
    }
    if (!pose.empty()) {
      double v[6];
      char tail = 0;
      // The extra %c catches text after the sixth number: "1,2,3,0,0,90" converts 6 items and
      // passes, "1,2,3,0,0,90m" converts 7 and "1,2,3" converts 3, and both are refused.
      if (std::sscanf(pose.c_str(), "%lf,%lf,%lf,%lf,%lf,%lf%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &tail) != 6)
        throw std::runtime_error("--pose takes x,y,z,yaw,pitch,roll");
      o.position = {v[0], v[1], v[2]};
      o.yawPitchRollDeg = {v[3], v[4], v[5]};
    }
    if (o.certFile.empty() != o.keyFile.empty()) throw std::runtime_error("--cert and --key go together");

    // Installed before start(), so a signal that comes during start-up still ends in stop() and
    // exit code 0.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    scanora::fake::FakeSensor sensor(o);
    sensor.start();
    // The ports are asked of the sensor because an option of 0 means any free port. std::endl
    // flushes, so a program reading this line through a pipe can connect as soon as it arrives.
    std::cout << "fake_sensor: " << o.model << " streaming on " << o.address << ":" << sensor.dataPort()
              << (o.certFile.empty() ? " (plain)" : " (TLS with login)") << ", device page http://" << o.address
              << ":" << sensor.httpPort() << "/PSIA/System/deviceInfo" << std::endl;
    // The count is polled, so a run may pass the limit: at 100 revolutions per second, about two
    // go by in each 20 ms sleep.
    while (!quit && (frames == 0 || sensor.revolutions() < frames))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (frames) std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the last packets leave
    sensor.stop();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "fake_sensor: " << e.what() << std::endl;
    return 1;
  }
}
