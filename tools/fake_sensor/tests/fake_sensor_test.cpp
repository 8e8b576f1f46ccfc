// The fake sensor's stream decoded through the client library: geometry, returns, TLS login and
// certificate pinning, the device page.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "platform/client/authenticate_device.h"
#include "platform/client/client_exceptions.h"
#include "platform/client/device_info_legacy.h"
#include "platform/client/packet_header.h"
#include "platform/client/sensor_pipeline.h"
#include "platform/client/tcp_sensor_models.h"
#include "platform/pcl/point_types.h"
#include "platform/pcl/xyzi_pcl_converter.h"
#include "tools/fake_sensor/fake_sensor.h"
#include "tools/fake_sensor/scene.h"

namespace asio = boost::asio;
namespace fs = boost::filesystem;
using asio::ip::tcp;
using namespace solvane;
using scanora::fake::FakeSensor;
using scanora::fake::FakeSensorOptions;
using scanora::fake::Scene;

namespace {

constexpr double kTolerance = 0.001;  // metres

// The ports keep their defaults, so each test that binds them takes a loopback address of its own.
// 400 firings give 26 encoder ticks per firing (10400 / 400) and 25 packets per revolution (400 /
// 16); at rate 25 a revolution lasts 40 ms.
FakeSensorOptions optionsFor(const std::string& address, const std::string& model, int type = -1) {
  FakeSensorOptions o;
  o.address = address;
  o.model = model;
  o.packetType = type;
  o.rate = 25;
  o.firingsPerRevolution = 400;
  o.firingsPerPacket = 16;
  return o;
}

// Reads whole packets from a stream (plain socket or TLS stream).
template <class Stream>
client::SensorClient::ResultType readPacket(Stream& s) {
  client::PacketHeader h;
  asio::read(s, asio::buffer(h.bytes, sizeof h.bytes));
  // The size comes off the wire, so it is bounded before it is used: below 20 the subtraction for
  // the second read would wrap around, and the upper limit of 1 MiB caps the allocation when the
  // stream is out of step.
  if (!client::validateHeader(h) || h.size() < 20 || h.size() > (1u << 20)) throw client::InvalidHeaderError();
  auto p = std::make_shared<std::vector<char>>(h.size());
  std::memcpy(p->data(), h.bytes, 20);
  asio::read(s, asio::buffer(p->data() + 20, p->size() - 20));
  return p;
}

// The sensor listens once start() has returned (or the program has said it streams).
tcp::socket connectTo(asio::io_context& io, const std::string& address, unsigned short port) {
  tcp::socket s(io);
  s.connect({asio::ip::make_address(address), port});
  return s;
}

// Distance from p to the nearest surface of the scene at time t.
double distanceToScene(const double p[3], double t) {
  double d = 1e9;
  for (int i = 0; i < 3; ++i) {
    d = std::min(d, std::fabs(p[i] - Scene::kRoomMin[i]));
    d = std::min(d, std::fabs(p[i] - Scene::kRoomMax[i]));
  }
  double lo[3], hi[3];
  Scene::boxBounds(t, lo, hi);
  // Distance to the box surface: inside, to the nearest face; outside, to the box.
  bool inside = true;
  // out2 sums the squared overshoot per axis, and in keeps the smallest gap to a face. At t = 0
  // the box spans y from 2.5 to 3.5, so the point (0, 2, -1) overshoots by 0.5 on y only: out2 is
  // 0.25 and the distance 0.5.
  double out2 = 0, in = 1e9;
  for (int i = 0; i < 3; ++i) {
    if (p[i] < lo[i]) inside = false, out2 += (lo[i] - p[i]) * (lo[i] - p[i]);
    else if (p[i] > hi[i]) inside = false, out2 += (p[i] - hi[i]) * (p[i] - hi[i]);
    else in = std::min({in, p[i] - lo[i], hi[i] - p[i]});
  }
  return std::min(d, inside ? in : std::sqrt(out2));
}

// points counts the points looked at, finite those with usable coordinates, and throughBox the
// finite ones whose ray crosses the box. The caller compares the first two to prove that no ray
// went unanswered.
struct ReturnStats {
  std::size_t points = 0, finite = 0, throughBox = 0;
};

// Every point of a decoded revolution lies on the surface the scene gives for its ray and return.
ReturnStats checkRevolution(const flux::CloudXYZFjordI& cloud, double rate, unsigned lasers, unsigned firings,
                            unsigned rule) {
  ReturnStats st;
  const auto& dim = cloud.part<flux::Dim<2, false>>();
  EXPECT_EQ(lasers, dim[0]);
  EXPECT_EQ(firings, dim[1]);
  // Revolution k shows the scene at time k / rate, so the sequence number recovers the time: 50 at
  // rate 25 is t = 2 s. The counter wraps at 65536, far beyond what these short runs reach.
  const double t = double(cloud.part<flux::Sequence>().sequence) / rate;
  const auto& cart = cloud.column<flux::CartF>();
  const auto& polar = cloud.column<flux::PolarF>();
  for (std::size_t i = 0; i < cloud.size(); ++i, ++st.points) {
    const auto& c = cart[i];
    if (!std::isfinite(c.x)) continue;
    ++st.finite;
    const double p[3] = {c.x, c.y, c.z};
    const double r = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    // The ray is rebuilt from the decoded angles, not from the Cartesian point, so an error in the
    // conversion between the two shows up as a wrong range or a point off the scene. The sensor
    // has no pose here, so the ray starts at the origin.
    const std::array<double, 3> dir = {std::cos(polar[i].elevation) * std::cos(polar[i].azimuth),
                                       std::cos(polar[i].elevation) * std::sin(polar[i].azimuth),
                                       std::sin(polar[i].elevation)};
    const auto hits = Scene::cast(dir, t);
    // The room always gives one hit; more than one means that the box was crossed.
    if (hits.size() > 1) ++st.throughBox;
    const double expected = Scene::pick(hits, rule).range;
    if (std::fabs(r - expected) > kTolerance || distanceToScene(p, t) > kTolerance) {
      ADD_FAILURE() << "point " << i << " at range " << r << " expected " << expected << " (rule " << rule
                    << "), off the scene by " << distanceToScene(p, t);
      // Leaves at the first bad point, since one wrong angle or time would otherwise report
      // thousands of them.
      return st;
    }
  }
  return st;
}

// A uniquely named directory that lives as long as the object and is removed with everything in
// it. The destructor uses the error_code overload so that a failed removal can't throw.
class TempDir {
 public:
  TempDir() : path_(fs::temp_directory_path() / fs::unique_path("fake-sensor-%%%%-%%%%")) { fs::create_directories(path_); }
  ~TempDir() {
    boost::system::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// A self-signed certificate made with the openssl tool.
void makeCertificate(const TempDir& dir, const std::string& name) {
  // -nodes leaves the key without a passphrase, so nothing prompts when it is loaded. The two
  // files, name.key and name.pem, are the pair that the options keyFile and certFile expect.
  const std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "
                          "/CN=fake-sensor -keyout " +
                          dir.file(name + ".key") + " -out " + dir.file(name + ".pem") + " 2>/dev/null";
  ASSERT_EQ(0, std::system(cmd.c_str()));
}

}  // namespace

TEST(FakeSensorStream, DecodedRevolutionsMatchTheSceneForSingleAndThreeReturnModels) {
  // Type -1 leaves the packet type to the sensor, while the last case forces type 6 on a model
  // already used, so both layouts have to decode to the same scene.
  struct Case {
    std::string address, model;
    int type;
  } cases[] = {{"127.0.0.20", "Pebble-2", -1}, {"127.0.0.21", "Fjord", -1}, {"127.0.0.22", "Fjord", 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model + " type " + std::to_string(c.type));
    FakeSensor sensor(optionsFor(c.address, c.model, c.type));
    sensor.start();
    const auto* model = client::findTcpSensorModel(c.model);
    ASSERT_TRUE(model);
    const bool multi = model->returns == 3;

    // One pipeline per return, fed the same packets, as the client thread's return pipelines are.
    std::vector<std::unique_ptr<modules::SensorPipelineFjord>> pipes;
    // Sized in full before the callbacks are connected: each one refers to this vector and appends
    // to its own entry, and only the inner vectors grow afterwards.
    std::vector<std::vector<flux::CloudXYZFjordI>> clouds(multi ? 3 : 1);
    for (std::size_t r = 0; r < clouds.size(); ++r) {
      pipes.push_back(std::make_unique<modules::SensorPipelineFjord>(c.address + "_" + std::to_string(r)));
      // The index doubles as the selection and as the rule for Scene::pick: 0 strongest, 1 first,
      // 2 last. A changed order here would make checkRevolution compare against the wrong surface.
      pipes[r]->setReturnSelection(static_cast<std::uint8_t>(r));
      pipes[r]->connectXYZFjordI([&clouds, r](flux::CloudXYZFjordI cl) { clouds[r].push_back(std::move(cl)); });
    }
    asio::io_context io;
    auto socket = connectTo(io, c.address, sensor.dataPort());
    // Only the first pipeline is tested, but each packet goes to all of them before the condition
    // is looked at again, so the others have seen the same three revolutions.
    while (clouds[0].size() < 3) {
      auto p = readPacket(socket);
      for (auto& pipe : pipes) pipe->slot(p);
    }
    sensor.stop();

    std::size_t throughBox = 0;
    for (std::size_t r = 0; r < clouds.size(); ++r) {
      for (const auto& cloud : clouds[r]) {
        // A single-return model streams its first return.
        const auto st = checkRevolution(cloud, 25, model->lasers, 400, multi ? unsigned(r) : 1u);
        EXPECT_EQ(st.points, st.finite) << "a closed room answers every ray";
        throughBox += st.throughBox;
      }
    }
    EXPECT_GT(throughBox, 0u) << "some rays cross the box";
    if (multi) {
      // Return selection: first and last differ where rays cross the box.
      std::size_t differ = 0;
      const auto& first = clouds[1][0].column<flux::PolarF>();
      const auto& last = clouds[2][0].column<flux::PolarF>();
      // Adds 1 for each ray whose last return is over 10 cm behind its first. Straight along +y at
      // t = 0 that would be 8 m against 2.5 m; a ray that misses the box has equal returns and
      // adds 0.
      for (std::size_t i = 0; i < clouds[1][0].size(); ++i) differ += last[i].range - first[i].range > 0.1f;
      EXPECT_GT(differ, 0u);
    }
  }
}

TEST(FakeSensorStream, SingleReturnPipelineFeedsThePclConverter) {
  FakeSensor sensor(optionsFor("127.0.0.23", "Crest"));
  sensor.start();
  // Packets enter through pipeline.slot, the clouds it builds go to the converter, and the
  // converter's output signal fills out, which is what ends the read loop below.
  modules::SensorPipeline pipeline("crest", false);
  modules::XYZI_PCL_Converter converter;
  std::vector<modules::PCL_PointCloudXYZIRPtr> out;
  converter.outputSignal.connect([&](modules::PCL_PointCloudXYZIRPtr c) { out.push_back(c); });
  pipeline.connectXYZI([&](flux::CloudXYZI c) { converter.slot(std::move(c)); });
  asio::io_context io;
  auto socket = connectTo(io, "127.0.0.23", sensor.dataPort());
  while (out.empty()) pipeline.slot(readPacket(socket));
  sensor.stop();
  const auto& cloud = *out[0];
  // 32 lasers times 400 firings, 12800 points: rays without a usable point would have to be kept
  // as well for the cloud to be this size.
  EXPECT_EQ(32u * 400u, cloud.size());
  EXPECT_EQ("crest", cloud.header.frame_id);
  EXPECT_EQ(31, cloud.points.back().ring);
  for (const auto& p : cloud.points) {
    const double q[3] = {p.x, p.y, p.z};
    // The converted header must still carry the revolution number, because the box position is
    // worked out from it; a lost or shifted number puts the points on the box off the surface.
    ASSERT_LE(distanceToScene(q, double(cloud.header.seq) / 25), kTolerance);
  }
}

TEST(FakeSensorTls, LoginPinningAndWrongPassword) {
  TempDir dir;
  makeCertificate(dir, "a");
  makeCertificate(dir, "b");
  auto opts = optionsFor("127.0.0.24", "Pebble-1");
  opts.certFile = dir.file("a.pem");
  opts.keyFile = dir.file("a.key");
  opts.user = "admin";
  opts.password = "s3cret-pass";
  // Pins kept the way the credential vault keeps them: through a getter and a setter.
  std::map<std::string, std::string> vault;
  // Both callbacks refer to vault, so it has to outlive the store. It is also shared by every
  // login in this test, which lets the certificate pinned by the first sensor count against the
  // second.
  auto pins = std::make_shared<client::CallbackPinStore>(
      [&](const std::string& host) -> std::optional<std::string> {
        auto it = vault.find(host);
        return it == vault.end() ? std::nullopt : std::optional<std::string>(it->second);
      },
      [&](const std::string& host, const std::string& fp) { vault[host] = fp; });
  const std::vector<tcp::endpoint> ep{{asio::ip::make_address("127.0.0.24"), 4141}};
  // The context and io_context belong to the caller because the returned stream keeps using them.
  // Callers declare them before the stream, so the stream is destroyed first.
  auto tryLogin = [&](const std::string& password, std::unique_ptr<asio::ssl::context>& ctx, asio::io_context& io) {
    ctx = std::make_unique<asio::ssl::context>(client::makeSensorTlsContext());
    auto stream = std::make_shared<client::TlsStream>(io, *ctx);
    client::AuthenticateDevice::connectAndLogin(stream, ep, "admin", password, pins);
    return stream;
  };

  {
    // This sensor lives in an inner block so that its address and port are free again before the
    // one with the other certificate binds them.
    FakeSensor sensor(opts);
    sensor.start();
    asio::io_context io;
    std::unique_ptr<asio::ssl::context> ctx;
    try {
      tryLogin("wrong", ctx, io);
      FAIL() << "a wrong password logs in";
    } catch (const client::ExceptionAuthenticationFailed& e) {
      EXPECT_NE(std::string::npos, std::string(e.what()).find("wrong user name or password")) << e.what();
    }
    EXPECT_FALSE(pins->pinnedFingerprint("127.0.0.24")) << "a failed login pins nothing";

    auto stream = tryLogin("s3cret-pass", ctx, io);
    ASSERT_TRUE(pins->pinnedFingerprint("127.0.0.24"));
    modules::SensorPipelineFjord pipe("tls");
    int clouds = 0;
    // Counts only full clouds of 16 lasers by 400 firings, since the comparison adds 0 or 1. A
    // partial cloud, as can follow from joining mid-revolution, doesn't end the loop.
    pipe.connectXYZFjordI([&](flux::CloudXYZFjordI c) { clouds += c.size() == 16u * 400u; });
    while (clouds < 1) pipe.slot(readPacket(*stream));
    // Same certificate again: accepted.
    asio::io_context io2;
    std::unique_ptr<asio::ssl::context> ctx2;
    EXPECT_NO_THROW(tryLogin("s3cret-pass", ctx2, io2));
  }

  // The sensor comes back with another certificate: refused before any credential is sent.
  opts.certFile = dir.file("b.pem");
  opts.keyFile = dir.file("b.key");
  FakeSensor changed(opts);
  changed.start();
  asio::io_context io;
  std::unique_ptr<asio::ssl::context> ctx;
  try {
    // The password is the right one, so a refusal can only come from the fingerprint pinned
    // earlier.
    tryLogin("s3cret-pass", ctx, io);
    FAIL() << "a changed certificate is accepted";
  } catch (const client::ExceptionAuthenticationFailed& e) {
    EXPECT_NE(std::string::npos, std::string(e.what()).find("Sensor certificate changed")) << e.what();
  }
  // The sensor works in the background, so it gets a moment to count any login bytes; checked at
  // once, the zeros below could be read too early to prove anything.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(0u, changed.loginAttempts());
  EXPECT_EQ(0u, changed.streamingClients());
}

TEST(FakeSensorHttp, DevicePageReadsAsDeviceInformation) {
  auto opts = optionsFor("127.0.0.25", "Fjord-Duo");
  opts.serial = "SN-4242";
  opts.mac = "00:1b:c5:0a:42:42";
  FakeSensor sensor(opts);
  sensor.start();
  asio::io_context io;
  auto s = connectTo(io, "127.0.0.25", sensor.httpPort());
  const std::string req = "GET /PSIA/System/deviceInfo HTTP/1.1\r\nHost: 127.0.0.25\r\n\r\n";
  asio::write(s, asio::buffer(req));
  std::string response;
  boost::system::error_code ec;
  char buf[4096];
  // Goes on until a read returns no bytes and an error, which is how the end of the connection is
  // reported. The test therefore relies on the sensor closing the connection after its answer.
  for (std::size_t n; (n = s.read_some(asio::buffer(buf), ec)) > 0 || !ec;) response.append(buf, n);
  ASSERT_EQ(0u, response.find("HTTP/1.1 200 OK"));
  // The device information starts after the blank line that ends the HTTP headers; the 4 skips the
  // "\r\n\r\n" itself.
  std::istringstream body(response.substr(response.find("\r\n\r\n") + 4));

  client::DeviceInfoLegacy info;
  ASSERT_TRUE(info.retrieveDeviceInfoFromString(body));
  EXPECT_TRUE(info.setupHost("127.0.0.25"));
  EXPECT_EQ("SN-4242", info.infoValue("serialNumber"));
  EXPECT_EQ("00:1b:c5:0a:42:42", info.infoValue("macAddress"));
  EXPECT_EQ("Fjord-Duo", info.property("model"));
  std::optional<std::uint64_t> ticks;
  ASSERT_TRUE(info.encoderTicks(ticks));
  EXPECT_EQ(10400u, *ticks);
  std::vector<float> angles;
  ASSERT_TRUE(info.calibration(angles));
  // The floats are compared exactly, so the page has to print the angles with enough digits to
  // read back to the same values.
  EXPECT_EQ(client::defaultVerticalAngles(11, 64), angles);
  std::optional<client::EncoderParameters> enc;
  EXPECT_TRUE(info.encoderParameters(enc));
}

TEST(FakeSensorProgram, StreamsFromTheCommandLineAndRefusesBadFlags) {
  // The environment has to name the build directory in SCANORA_BINARY_DIR.
  const std::string exe = std::string(std::getenv("SCANORA_BINARY_DIR")) + "/bin/fake_sensor";
  // The unknown model must make the program fail by itself: std::system waits for it to end, and a
  // program that accepted the name would run until a signal.
  EXPECT_NE(0, std::system((exe + " --model NoSuchModel --address 127.0.0.26 >/dev/null 2>&1").c_str()));
  // Streams until SIGTERM; its first line says it listens.
  int out[2];
  // O_CLOEXEC closes both original pipe ends in the child at exec. The copy that dup2 makes on
  // descriptor 1 doesn't inherit the flag, so the program keeps just its standard output.
  ASSERT_EQ(0, ::pipe2(out, O_CLOEXEC));
  const pid_t pid = ::fork();
  // If exec fails, the child leaves through _exit, so it never runs the rest of the test or the
  // parent's exit handlers.
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::execl(exe.c_str(), exe.c_str(), "--address", "127.0.0.26", "--model", "Orbit", "--rate", "20", "--firings",
            "104", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string line;
  // With the parent's write end closed, a child that dies early makes read return 0 and ends the
  // loop; otherwise it would wait forever. The line is printed after start() returns, so
  // connecting right afterwards works.
  for (char c; ::read(out[0], &c, 1) == 1 && c != '\n';) line += c;
  EXPECT_NE(std::string::npos, line.find("streaming on 127.0.0.26:4141")) << line;
  asio::io_context io;
  auto s = connectTo(io, "127.0.0.26", 4141);
  modules::SensorPipelineFjord pipe("program");
  int clouds = 0;
  pipe.connectXYZFjordI([&](flux::CloudXYZFjordI c) { clouds += c.size() == 64u * 104u; });
  while (clouds < 2) pipe.slot(readPacket(s));
  s.close();
  ::kill(pid, SIGTERM);
  int status = -1;
  ::waitpid(pid, &status, 0);
  ::close(out[0]);
  // WIFEXITED rules out death by the signal itself: the program has to catch SIGTERM, leave its
  // loop, stop the sensor and return 0.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(FakeSensorTls, ConnectionFailuresAreLoginFailuresWithTheirCause) {
  FakeSensor plain(optionsFor("127.0.0.27", "Pebble-8"));
  plain.start();
  struct Case {
    std::string address;
    // Text that the message must contain. The first address has a sensor that speaks plain TCP, so
    // the connection opens but the handshake fails; nothing listens on the second. Both arrive as
    // the same exception type, and only the message tells them apart.
    std::string cause;
  } cases[] = {{"127.0.0.27", "TLS handshake failed"}, {"127.0.0.28", "Connection failed"}};
  for (const auto& c : cases) {
    asio::io_context io;
    auto ctx = client::makeSensorTlsContext();
    auto stream = std::make_shared<client::TlsStream>(io, ctx);
    try {
      client::AuthenticateDevice::connectAndLogin(stream, {{asio::ip::make_address(c.address), 4141}}, "u", "p",
                                                  std::make_shared<client::InMemoryPinStore>());
      ADD_FAILURE() << c.address << " logged in";
    } catch (const client::ExceptionAuthenticationFailed& e) {
      EXPECT_NE(std::string::npos, std::string(e.what()).find(c.cause)) << e.what();
    }
  }
}

TEST(FakeSensorTls, AnAuthenticatorDestroyedMidWayReportsNothing) {
  TempDir dir;
  makeCertificate(dir, "c");
  auto opts = optionsFor("127.0.0.29", "Pebble-1");
  opts.certFile = dir.file("c.pem");
  opts.keyFile = dir.file("c.key");
  opts.user = "u";
  opts.password = "p";
  FakeSensor sensor(opts);
  sensor.start();
  asio::io_context io;
  auto ctx = client::makeSensorTlsContext();
  auto stream = std::make_shared<client::TlsStream>(io, ctx);
  int results = 0;
  {
    // The authenticator lives in this inner block, while the stream, its context and the
    // io_context are declared outside and remain valid for handlers still pending after it is
    // gone.
    const tcp::endpoint ep(asio::ip::make_address("127.0.0.29"), 4141);
    client::AuthenticateDevice auth(stream, ep, "u", "p");
    auth.connect([&](bool, const std::string&) { ++results; });
    auth.asyncConnect(std::vector<tcp::endpoint>{ep});
    io.run_one();  // the connect completes, the handshake starts
  }
  // Runs what the destroyed authenticator left behind. A handler that still reported would raise
  // results, and 300 ms gives the local handshake time to finish or fail.
  io.run_for(std::chrono::milliseconds(300));
  EXPECT_EQ(0, results);
}

TEST(FakeSensorStream, ClientsComeAndGoWhileOthersKeepStreaming) {
  FakeSensor sensor(optionsFor("127.0.0.30", "Crest Lite"));
  sensor.start();
  asio::io_context io;
  auto stay = connectTo(io, "127.0.0.30", sensor.dataPort());
  {
    // Takes one packet of the 25 in a revolution and disconnects at the end of the block, while
    // the sensor is still sending to the others.
    auto leave = connectTo(io, "127.0.0.30", sensor.dataPort());
    readPacket(leave);
  }  // closed mid-revolution
  auto late = connectTo(io, "127.0.0.30", sensor.dataPort());
  for (auto* s : {&stay, &late}) {
    modules::SensorPipelineFjord pipe("come-and-go");
    int clouds = 0;
    pipe.connectXYZFjordI([&](flux::CloudXYZFjordI c) { clouds += c.size() == 16u * 400u; });
    while (clouds < 2) pipe.slot(readPacket(*s));
  }
  // The two open connections are counted and the closed one no longer is.
  EXPECT_EQ(2u, sensor.streamingClients());
}

// A sensor placed in the room reports points in its own frame; moved by its pose they lie on the scene.
TEST(FakeSensorPose, PointsOfAPlacedSensorMovedByItsPoseLieOnTheScene) {
  FakeSensorOptions o = optionsFor("127.0.6.250", "Crest");
  // Any free port would do, as this sensor is never started and binds neither.
  o.dataPort = 0;
  o.httpPort = 0;
  o.position = {2.0, -1.5, 0.4};
  o.yawPitchRollDeg = {35.0, 4.0, -3.0};
  FakeSensor sensor(o);  // not started: the packets are taken directly
  modules::SensorPipeline pipeline("placed", false);
  modules::XYZI_PCL_Converter converter;
  std::vector<modules::PCL_PointCloudXYZIRPtr> out;
  converter.outputSignal.connect([&](modules::PCL_PointCloudXYZIRPtr c) { out.push_back(c); });
  pipeline.connectXYZI([&](flux::CloudXYZI c) { converter.slot(std::move(c)); });
  // Tries up to three revolutions and stops after the one that yields a cloud. The check comes
  // between revolutions, so each one started is fed whole.
  for (std::uint64_t k = 0; k < 3 && out.empty(); ++k)
    for (const auto& packet : sensor.revolution(k)) pipeline.slot(packet);
  ASSERT_FALSE(out.empty());
  const double k = M_PI / 180.0;
  const double y = 35.0 * k, p = 4.0 * k, r = -3.0 * k;
  const double cy = std::cos(y), sy = std::sin(y), cp = std::cos(p), sp = std::sin(p), cr = std::cos(r), sr = std::sin(r);
  // Rz(yaw) * Ry(pitch) * Rx(roll) written out, the order that FakeSensorOptions defines. The last
  // row shows the sign: with pitch 4 degrees, a point 1 m straight ahead gets z = -sin(4°), about
  // -0.07, so positive pitch tips the sensor's forward axis down.
  const double m[3][3] = {{cy * cp, cy * sp * sr - sy * cr, cy * sp * cr + sy * sr},
                          {sy * cp, sy * sp * sr + cy * cr, sy * sp * cr - cy * sr},
                          {-sp, cp * sr, cp * cr}};
  const auto& cloud = *out[0];
  ASSERT_GT(cloud.size(), 1000u);
  std::size_t floor = 0;
  for (const auto& q : cloud.points) {
    double w[3];
    // Rotates first and then adds the position, which takes a point from the sensor's frame to the
    // room's. In the other order the offset would be turned as well.
    for (int i = 0; i < 3; ++i) w[i] = m[i][0] * q.x + m[i][1] * q.y + m[i][2] * q.z + o.position[std::size_t(i)];
    ASSERT_LE(distanceToScene(w, double(cloud.header.seq) / o.rate), kTolerance);
    if (std::fabs(w[2] - Scene::kRoomMin[2]) < kTolerance) ++floor;
  }
  // The floor lies 1.9 m below this sensor (0.4 + 1.5), and it comes out flat at z = -1.5 only if
  // pitch, roll and height are all undone correctly.
  EXPECT_GT(floor, 100u);
}
