/*
 * Drives the real recorder from three packet sources and hands back the directory each recording
 * ends up in. All three paths share one order: make a recorder, register the sensor's type and
 * device information under its name, log packets under that same name, then let finish() destroy
 * the recorder so the files are closed before a test opens them. The sources differ in timing:
 * fake sensor packets are logged at a computed sensor time, while the TCP stream and the simulator
 * are logged at arrival. Failures surface as exceptions. The remaining helpers run commands and
 * take LAS output apart for comparison.
 */
#include "vrec_converter/tests/fixtures.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <boost/asio.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "data_recorder/raw_data_recorder.h"
#include "drivers/udp_vista/tests/sim_support.h"
#include "platform/client/device_info_driver.h"
#include "platform/client/device_info_legacy.h"
#include "platform/client/io_client.h"
#include "platform/client/io_sensor_client_plugin.h"
#include "platform/client/packet_header.h"

namespace conv_test {

namespace asio = boost::asio;
using solvane::data_recorder::RawDataRecorder;
using std::chrono::nanoseconds;

std::string tempDir() { return vista_test::tempDir(); }

scanora::fake::FakeSensorOptions fakeOptions(std::uint64_t startTimeUs) {
  scanora::fake::FakeSensorOptions o;
  o.model = "Fjord";
  o.rate = 10;
  o.firingsPerRevolution = 260;
  o.firingsPerPacket = 20;
  o.startTimeUs = startTimeUs;
  return o;
}

namespace {

std::unique_ptr<RawDataRecorder> makeRecorder(const std::string& parent) {
  return std::make_unique<RawDataRecorder>(solvane::data_recorder::NO_COMPRESSION, 0, parent, true,
                                           RawDataRecorder::CONTINUE_ON_START);
}

// The recorder gets the device information by way of the sensor's own XML, parsed into a property
// tree; read_xml throws when the XML is malformed.
std::shared_ptr<solvane::client::DeviceInfo> deviceInfoOf(const scanora::fake::FakeSensor& sensor) {
  boost::property_tree::ptree tree;
  std::istringstream xml(sensor.deviceInfoXml());
  boost::property_tree::read_xml(xml, tree);
  return std::make_shared<solvane::client::DeviceInfoLegacy>(tree);
}

// Sensor time from packet bytes 12 to 19, most significant byte first: 00 00 00 00 00 00 01 02
// gives 258. The packet must hold at least 20 bytes, as the index is not checked.
std::uint64_t packetTimeUs(const std::vector<char>& packet) {
  std::uint64_t t = 0;
  // Without the cast to unsigned char, a byte such as 0xFF would be -1 where char is signed and
  // would set all the higher bits.
  for (int i = 12; i < 20; ++i) t = (t << 8) | static_cast<unsigned char>(packet[static_cast<std::size_t>(i)]);
  return t;
}

// Takes ownership so that the recorder is gone when this returns. Path and errors are read first
// because they need the live object, and a failure is thrown after the files are closed.
std::string finish(std::unique_ptr<RawDataRecorder> recorder) {
  const std::string dir = recorder->getLogSessionPath();
  const std::string errors = recorder->getWriterErrors();
  recorder.reset();  // writers flush and close
  if (!errors.empty()) throw std::runtime_error("recording failed: " + errors);
  return dir;
}

}  // namespace

std::string recordFake(const std::string& parent, const std::vector<FakeSource>& sources, unsigned revolutions,
                       unsigned segmentSeconds) {
  // The plain count becomes the identity sequence, 3 giving {0, 1, 2}. Every entry then equals its
  // position, so the other overload shifts no packet in time.
  std::vector<unsigned> sequence(revolutions);
  for (unsigned k = 0; k < revolutions; ++k) sequence[k] = k;
  return recordFake(parent, sources, sequence, segmentSeconds);
}

std::string recordFake(const std::string& parent, const std::vector<FakeSource>& sources,
                       const std::vector<unsigned>& sequence, unsigned segmentSeconds) {
  // The sequence must not be empty when there are sources: the time of the earliest packet is used
  // to open each source's writer, converted there from microseconds to nanoseconds.
  auto recorder = makeRecorder(parent);
  if (segmentSeconds > 0) recorder->setFileDuration(std::chrono::seconds(segmentSeconds));
  // Runs parallel to sources: sensors[i] is built from sources[i], and the index i travels with
  // each packet to find the name to log it under.
  std::vector<std::unique_ptr<scanora::fake::FakeSensor>> sensors;
  for (const auto& s : sources) {
    sensors.push_back(std::make_unique<scanora::fake::FakeSensor>(s.options));
    recorder->setSensorType(s.name, solvane::data_recorder::SENSOR_TYPE_FJORD);
    recorder->setLidarInfo(s.name, deviceInfoOf(*sensors.back()));
  }
  // Packets of all sources by recording time.
  std::multimap<std::uint64_t, std::pair<std::size_t, std::shared_ptr<const std::vector<char>>>> packets;
  // All packets are collected before any is logged, so those of several sources interleave by
  // time. Packets with equal times keep their insertion order, the earlier source first.
  for (std::size_t i = 0; i < sensors.size(); ++i) {
    // One revolution in microseconds: a rate of 10 gives 100000.
    const auto periodUs = static_cast<std::uint64_t>(1e6 / sources[i].options.rate);
    // A packet's recording time is its sensor time plus (j - sequence[j]) periods. For {0, 1, 1}
    // at 10 revolutions per second the last entry moves by (2 - 1) * 100000 µs, so the repeat
    // lands one period after the first. The difference is taken signed; when negative, the
    // unsigned addition wraps and subtracts as intended.
    for (std::size_t j = 0; j < sequence.size(); ++j)
      for (const auto& p : sensors[i]->revolution(sequence[j]))
        packets.emplace(packetTimeUs(*p) + static_cast<std::uint64_t>((std::int64_t(j) - std::int64_t(sequence[j])) * std::int64_t(periodUs)),
                        std::make_pair(i, p));
  }
  // Logged faster than real time: the writers' queues must hold the whole burst.
  for (const auto& s : sources)
    recorder->getLogFileWriter(s.name, packets.begin()->first * 1000)->setMaxQueueSize(1u << 30);
  // The key is the shifted recording time, while the packet's bytes stay untouched. A refused
  // packet ends the recording with an exception, so no test works on one with a silent gap.
  for (const auto& [us, packet] : packets) {
    if (!recorder->log(sources[packet.first].name, *packet.second, std::chrono::microseconds(us)))
      throw std::runtime_error("recorder refused a packet of " + sources[packet.first].name);
  }
  return finish(std::move(recorder));
}

std::string recordFakeStream(const std::string& parent, const std::string& name, const std::string& address,
                             unsigned revolutions) {
  auto options = fakeOptions(0);
  options.address = address;
  options.dataPort = 0;
  options.httpPort = 0;
  scanora::fake::FakeSensor sensor(options);
  // Started before the socket connects, and the port is asked from the sensor because the option
  // was left at 0.
  sensor.start();
  auto recorder = makeRecorder(parent);
  recorder->setSensorType(name, solvane::data_recorder::SENSOR_TYPE_FJORD);
  recorder->setLidarInfo(name, deviceInfoOf(sensor));

  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address(address), sensor.dataPort()});
  // Counts the revolution ends recorded. One further end is consumed to get started, so 2
  // revolutions need three end marks on the wire; the packet with the first mark is not recorded.
  unsigned ends = 0;
  bool started = false;
  while (ends < revolutions) {
    solvane::client::PacketHeader h;
    asio::read(socket, asio::buffer(h.bytes, sizeof h.bytes));
    // The size covers the whole packet, header included. At least 24 bytes keeps packet[23] in
    // range and the remaining length above zero; the upper bound of 1 MiB stops a garbled size
    // from causing a huge allocation.
    if (h.size() < 24 || h.size() > (1u << 20)) throw std::runtime_error("bad packet from the fake sensor");
    std::vector<char> packet(h.size());
    // The 20 header bytes are already off the socket, so they are copied in front and the rest is
    // read behind them; the recorder gets the packet whole.
    std::memcpy(packet.data(), h.bytes, 20);
    asio::read(socket, asio::buffer(packet.data() + 20, packet.size() - 20));
    // The lowest bit of byte 23 marks the last packet of a revolution.
    const bool last = (static_cast<unsigned char>(packet[23]) & 1) != 0;
    // The stream may join mid-revolution: record from the first whole revolution on.
    if (started) {
      recorder->log(name, packet, std::chrono::system_clock::now().time_since_epoch());
      if (last) ++ends;
    } else if (last) {
      started = true;
    }
  }
  sensor.stop();
  return finish(std::move(recorder));
}

namespace {

// A new network namespace starts with its loopback interface down, so nothing could reach
// 127.0.0.1. The datagram socket carries no data; it is just a handle for the ioctl calls.
void loopbackUp() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  ifreq ifr{};
  // The structure is zeroed and one byte is held back, so the name stays terminated.
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  // The current flags are fetched first so that the others survive the update. The comma
  // expression yields true, which lets the chain go on to the second ioctl.
  const bool ok = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0 && ((ifr.ifr_flags |= IFF_UP | IFF_RUNNING), true) &&
                  ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  ::close(fd);
  if (!ok) throw std::runtime_error("cannot bring the namespace's loopback up");
}

// One recording of the simulator's stream; returns why it is incomplete, empty when it is complete.
std::string recordVistaInNamespace(const std::string& parent, const std::string& name, unsigned revolutions,
                                   unsigned segmentSeconds, std::string& recording) {
  // Has to precede the client and the simulator: a socket stays in the namespace it was created
  // in. The call needs the privilege to create namespaces and throws without it.
  if (::unshare(CLONE_NEWNET) != 0) throw std::runtime_error("cannot make a network namespace");
  loopbackUp();
  auto plugin = solvane::client::IO_Client::ioClientClassFactory("UDP_VISTA");
  if (!plugin) throw std::runtime_error("UDP Vista driver not found (SOLVANE_DRIVER_DIR)");
  solvane::client::IO_Sensor_Client_Params params;
  params.host = "127.0.0.1";
  params.name = name;
  params.maxQueueSize = 100000;
  params.timeoutMs = 8000;
  auto client = plugin->createSensorClient(params);
  // The recording keeps the client's properties ("driver") as they are before it runs.
  auto info = std::make_shared<solvane::client::DeviceInfoDriver>(params.host);
  info->properties() = client->getDeviceInfoManager()->properties();

  auto recorder = makeRecorder(parent);
  if (segmentSeconds > 0) recorder->setFileDuration(std::chrono::seconds(segmentSeconds));
  recorder->setSensorType(name, solvane::data_recorder::SENSOR_TYPE_OTHER);
  recorder->setLidarInfo(name, info);
  // The writer's queue holds the whole stream: a busy machine may keep its thread from the disk for longer than
  // the default queue lasts. Any packet it still drops makes the recording incomplete.
  recorder->getLogFileWriter(name, static_cast<std::uint64_t>(nanoseconds(std::chrono::system_clock::now().time_since_epoch()).count()))
      ->setMaxQueueSize(1u << 20);
  // Atomic because the overflow callback may run on another thread than the one reading the count.
  std::atomic<std::size_t> recorderDrops{0};
  recorder->connectOverflow([&](const std::string&) { ++recorderDrops; });
  // Point packets passed on (device-information packets start with their signature).
  std::atomic<std::size_t> pointPackets{0};
  client->outputSignal.connect([&](std::shared_ptr<const std::vector<char>> packet) {
    recorder->log(name, *packet, std::chrono::system_clock::now().time_since_epoch());
    // A packet shorter than four bytes cannot carry the signature and counts as a point packet.
    static const unsigned char kDeviceInfo[4] = {0xA5, 0xFF, 0x00, 0x5A};
    if (packet->size() < 4 || std::memcmp(packet->data(), kDeviceInfo, 4) != 0) ++pointPackets;
  });
  // An exception leaving a thread's function would terminate the program, so it is kept here and
  // rethrown after the join, which also makes reading it from this thread well defined.
  std::exception_ptr runError;
  std::thread runner([&] {
    try {
      client->run();
    } catch (...) {
      runError = std::current_exception();
    }
  });
  // Read from this thread: the namespace's own sockets.
  if (!vista_test::waitForUdpPort(2368, 5000) || !vista_test::waitForUdpPort(2369, 5000)) {
    // Stop and join come before the throw, since destroying a thread that is still joinable
    // terminates the program.
    client->stop();
    runner.join();
    throw std::runtime_error("the UDP Vista client did not bind its ports");
  }
  const std::string out = tempDir() + "/sim.txt";
  bool accepted = false;
  // The wait's condition is a non-empty "mac" property on the client, taken as the sign that it
  // accepted the device information. The streaming time grows with the revolutions: 20 give 1.0 +
  // 0.1 * 20 = 3 seconds.
  const int pid = vista_test::startSimOnceAccepted(
      {"stream", "--sensor-ip", "127.0.0.1", "--dest", "127.0.0.1", "--revolutions", std::to_string(revolutions),
       "--step", "40", "--duration", std::to_string(1.0 + 0.1 * revolutions)},
      out, "", [&] { return !client->property("mac").empty(); }, 60000, accepted);
  const int status = vista_test::waitSim(pid);
  // The client may still be reading what the simulator sent (a busy machine): it stops once it has passed on every
  // full ordering window of 30 point packets (the rest goes at the stop), or when they stop coming in.
  std::size_t sent = 0;
  // "POINT_PACKETS 95" gives 95 / 30 * 30 = 90, the part in full windows. Without such a line sent
  // stays 0 and the wait below is skipped.
  for (const auto& line : vista_test::readLines(out))
    if (line.rfind("POINT_PACKETS ", 0) == 0) sent = std::stoul(line.substr(14)) / 30 * 30;
  for (std::size_t seen = 0; pointPackets < sent;) {
    seen = pointPackets;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    if (pointPackets == seen) break;  // none came for 2 s: lost, and the test sees it
  }
  // The output handler logs through recorder, which finish() takes away, so the stream must have
  // ended first. Throwing is also possible from here on, as no thread is left running.
  client->stop();
  runner.join();
  if (!accepted) throw std::runtime_error("the UDP Vista client took no device information from the simulator");
  if (status != 0) throw std::runtime_error("the Vista simulator failed");
  if (runError) std::rethrow_exception(runError);
  recording = finish(std::move(recorder));
  // Read after finish() has destroyed the recorder, so drops during its last writes are counted
  // too.
  if (recorderDrops != 0) return "the recorder dropped " + std::to_string(recorderDrops) + " packets";
  if (pointPackets < sent)
    return "the client passed on " + std::to_string(pointPackets) + " of " + std::to_string(sent) + " point packets";
  return {};
}

}  // namespace

std::string recordVista(const std::string& parent, const std::string& name, unsigned revolutions,
                        unsigned segmentSeconds) {
  // Tests take the recording as the simulator sent it; one that lost packets on the way says where.
  // The namespace belongs to this thread (and what it starts) only; it goes with the thread.
  std::string recording, incomplete;
  std::exception_ptr error;
  // A thread of its own keeps the caller's network as it was. The join comes before the captured
  // locals are read, so they need no lock.
  std::thread t([&] {
    try {
      incomplete = recordVistaInNamespace(parent, name, revolutions, segmentSeconds, recording);
    } catch (...) {
      error = std::current_exception();
    }
  });
  t.join();
  if (error) std::rethrow_exception(error);
  if (!incomplete.empty()) throw std::runtime_error("the Vista recording is incomplete: " + incomplete);
  return recording;
}

std::string firstPart(const std::string& recording, const std::string& fileBase) {
  return recording + "/" + fileBase + ".v00";
}

// The shell's standard output is read to its end before the status is asked for; standard error is
// not captured. A non-zero status covers both a failing exit code and death by a signal.
std::string runCommand(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) throw std::runtime_error("cannot run " + command);
  std::string out;
  std::array<char, 4096> buf;
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), pipe.get())) out.append(buf.data(), n);
  // Released from the pointer so that the pipe is closed exactly once, here, where the status is
  // needed. Until then the pointer closes it if an exception is thrown.
  const int status = ::pclose(pipe.release());
  if (status != 0) throw std::runtime_error(command + " failed: " + out);
  return out;
}

std::string npmPeers() {
  const char* src = std::getenv("SCANORA_SOURCE_DIR");
  return std::string(src ? src : ".") + "/tools/npm-peers";
}

// Paths go to the shell in single quotes, so they may hold spaces but no single quote. With
// SCANORA_SOURCE_DIR unset, the working directory must be the source root.
std::map<std::string, std::vector<std::string>> lasPeer(const std::string& mode, const std::string& file) {
  const char* src = std::getenv("SCANORA_SOURCE_DIR");
  const std::string out = runCommand("NODE_PATH='" + npmPeers() + "/node_modules' node '" + std::string(src ? src : ".") +
                                     "/vrec_converter/las/tests/las_peer.js' " + mode + " '" + file + "'");
  std::map<std::string, std::vector<std::string>> facts;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const auto space = line.find(' ');
    // "count 240" becomes facts["count"] = {"240"}; a line without a space is a fact with an empty
    // value. Repeated facts keep their printed order, so facts["record"][i] is the i-th record.
    facts[line.substr(0, space)].push_back(space == std::string::npos ? "" : line.substr(space + 1));
  }
  return facts;
}

std::vector<std::string> lasRecords(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  in.seekg(227);
  std::vector<std::string> records;
  char record[28];
  // A shorter piece at the end fails the read and is left out; a file that cannot be opened gives
  // an empty list.
  while (in.read(record, sizeof record)) {
    std::string hex;
    for (char c : record) {
      char two[3];
      std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(c));
      hex += two;
    }
    records.push_back(hex);
  }
  return records;
}

// The field is bytes 20 to 27 of the record, hence hex digits 40 to 55. LAS stores it
// little-endian and the bytes are copied as they are, so the host must be little-endian:
// "000000000000f03f" gives 1.0.
double gpsTimeOf(const std::string& recordHex) {
  unsigned char bytes[8];
  for (int i = 0; i < 8; ++i)
    bytes[i] = static_cast<unsigned char>(std::stoul(recordHex.substr(static_cast<std::size_t>(40 + 2 * i), 2), nullptr, 16));
  double t;
  std::memcpy(&t, bytes, sizeof t);
  return t;
}

}  // namespace conv_test
