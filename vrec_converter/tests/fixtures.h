#pragma once
// Recordings for the converter tests, made at test time by the real recorder: from the fake TCP sensor
// (its packets directly, or streamed over TCP on the loopback) and from the UDP Vista simulator received by
// the driver's client inside a network namespace of the test's own.
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/fake_sensor/fake_sensor.h"

namespace conv_test {

// A directory removed when the test program ends.
std::string tempDir();

struct FakeSource {
  std::string name;
  scanora::fake::FakeSensorOptions options;
};

// Model "Fjord", 10 revolutions per second, 260 firings per revolution, sensor time of revolution 0 at
// startTimeUs (µs since 1970).
scanora::fake::FakeSensorOptions fakeOptions(std::uint64_t startTimeUs = 1'700'000'000'000'000ull);

// Records revolutions 0 .. revolutions-1 of every source into one recording under `parent`, each packet logged
// at its sensor time. With segmentSeconds > 0 the recording is cut into parts of that length. Returns the
// recording directory.
std::string recordFake(const std::string& parent, const std::vector<FakeSource>& sources, unsigned revolutions,
                       unsigned segmentSeconds = 0);
// The same for a sequence of revolutions (a revolution may come twice): the j-th is logged one revolution
// period after the (j-1)-th, and its packets keep the sensor time of their revolution.
std::string recordFake(const std::string& parent, const std::vector<FakeSource>& sources,
                       const std::vector<unsigned>& sequence, unsigned segmentSeconds = 0);

// Streams a running fake sensor on `address` over TCP and records `revolutions` revolutions at the time they
// arrive. Returns the recording directory.
std::string recordFakeStream(const std::string& parent, const std::string& name, const std::string& address,
                             unsigned revolutions);

// The UDP Vista simulator's stream of `revolutions` revolutions, received by the driver's client and recorded
// (cut into parts of segmentSeconds when above 0). Runs in a network namespace of its own. Returns the
// recording directory.
std::string recordVista(const std::string& parent, const std::string& name, unsigned revolutions,
                        unsigned segmentSeconds = 0);

// The first part file of a sensor in a recording directory.
std::string firstPart(const std::string& recording, const std::string& fileBase);

// Runs a command; returns its standard output. Throws when it exits with a failure.
std::string runCommand(const std::string& command);

// The node test peers' directory (tools/npm-peers).
std::string npmPeers();

// What the LAS/LAZ test peer (vrec_converter/las/tests/las_peer.js) prints, by fact: mode "las" reads with
// @loaders.gl/las ("format", "count", "scale", "point": x y z intensity classification), mode "laz" decodes
// with laz-perf ("count", "record": 28 bytes as hex).
std::map<std::string, std::vector<std::string>> lasPeer(const std::string& mode, const std::string& file);
// The point records of a .las file (header size 227, no variable-length records), as hex like the peer's.
std::vector<std::string> lasRecords(const std::string& file);
// The GPS time field of a point record given as hex.
double gpsTimeOf(const std::string& recordHex);

}  // namespace conv_test
