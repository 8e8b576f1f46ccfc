// Sensor: state rules, device information from the fake sensor's HTTP page, streaming to subscribers,
// disconnecting, and health from snmpd.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTextCodec>
#include <zlib.h>

#include "components/sensor/lidar_client.h"
#include "components/sensor/sensor.h"
#include "components/sensor/sensor_services.h"
#include "components/sensor/snmp_constants.h"
#include "components/sensor/tests/sensor_test_util.h"
#include "platform/logging_manager/log_capture.h"
#include "platform/pcl/point_types.h"
#include "platform/snmp/tests/daemon_process.h"
#include "tools/fake_sensor/fake_sensor.h"

using namespace std::chrono_literals;
using solvane::modules::PCL_PointCloudXYZIRConstPtr;
using sensor_test::waitUntil;

namespace {

void spin() { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); }

bool settle(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
  return waitUntil(condition, limit, spin);
}

scanora::fake::FakeSensorOptions fakeOptions(const std::string& address) {
  scanora::fake::FakeSensorOptions o;
  o.address = address;
  o.dataPort = 4141;
  o.httpPort = 7780;
  o.model = "Pebble-2";
  o.rate = 20;
  o.firingsPerRevolution = 200;
  o.firingsPerPacket = 20;
  return o;
}

QSharedPointer<Sensor> makeSensor(QNetworkAccessManager* nam, SensorTypes::EModel model = SensorTypes::UNKNOWN,
                                  bool named = false, QString mac = "") {
  return QSharedPointer<Sensor>::create(mac, nam, model, 0, "s", named, false, "", "");
}

// A device-information page of our own on port 7780 of `address`: answers one request with `response`, then
// writes `filler` over and over until the connection breaks (when one is given), or holds the connection open
// until stopped (when `hold`). Counts the bytes it wrote and keeps the request's head.
class PagePeer {
 public:
  PagePeer(const std::string& address, std::string response, std::string filler = std::string(), bool hold = false)
      : acceptor_(io_, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address(address), 7780)) {
    thread_ = std::thread([this, response, filler, hold] {
      boost::asio::ip::tcp::socket sock(io_);
      boost::system::error_code ec;
      acceptor_.accept(sock, ec);
      if (ec) return;
      boost::asio::read_until(sock, boost::asio::dynamic_buffer(request_), "\r\n\r\n", ec);
      written_ += boost::asio::write(sock, boost::asio::buffer(response), ec);
      while (!filler.empty() && !ec && written_ < (1ull << 30))
        written_ += boost::asio::write(sock, boost::asio::buffer(filler), ec);
      if (hold) {
        std::unique_lock<std::mutex> lock(mutex_);
        stopped_.wait(lock, [this] { return stop_; });
      }
      sock.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    });
  }
  ~PagePeer() { stop(); }
  // Ends the peer: it stops waiting for a request or holding the connection; a write in progress ends when the
  // client has gone.
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    stopped_.notify_all();
    boost::system::error_code ec;
    acceptor_.close(ec);
    if (thread_.joinable()) thread_.join();
  }
  std::uint64_t written() const { return written_; }
  // The request as read; once stopped.
  const std::string& request() const { return request_; }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
  std::atomic<std::uint64_t> written_{0};
  std::string request_;
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stop_ = false;
};

// Whether `s` took the device page it read from `address` (where a peer answers); nothing when no outcome came.
std::optional<bool> pageOutcome(Sensor& s, const QString& address) {
  QSignalSpy finished(&s, &Sensor::httpRequestFinished);
  s.setIp(address, true);
  if (!settle([&] { return finished.count() >= 1; })) return std::nullopt;
  return finished[0][0].toBool();
}

std::string httpOk(const std::string& body, const std::string& headers = "Content-Type: application/xml\r\n") {
  return "HTTP/1.1 200 OK\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// `text` in the named encoding, with or without the encoding's byte-order mark.
std::string encoded(const std::string& text, const char* encoding, bool bom) {
  QTextCodec* codec = QTextCodec::codecForName(encoding);
  std::unique_ptr<QTextEncoder> encoder(
      codec->makeEncoder(bom ? QTextCodec::DefaultConversion : QTextCodec::IgnoreHeader));
  const QByteArray bytes = encoder->fromUnicode(QString::fromStdString(text));
  return bytes.toStdString();
}

std::string nested(int levels) {
  std::string deep = "<DeviceInfo><macAddress>00:1B:C5:0A:00:92</macAddress>";
  for (int i = 0; i < levels; ++i) deep += "<a>";
  for (int i = 0; i < levels; ++i) deep += "</a>";
  return deep + "</DeviceInfo>";
}

// A gzip stream that inflates to `mebibytes` MiB of zeros from about a thousandth of that: one compressed MiB
// that refers to nothing before it, repeated.
std::string gzipBomb(unsigned mebibytes) {
  const std::vector<unsigned char> zeros(1 << 20, 0);
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  const auto step = [&z](const std::vector<unsigned char>& in, int flush) {
    std::string out(deflateBound(&z, in.size()) + 64, '\0');
    z.next_in = const_cast<unsigned char*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<unsigned char*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, flush);
    out.resize(out.size() - z.avail_out);
    return out;
  };
  std::string bomb = step(zeros, Z_FULL_FLUSH);  // the gzip header and the first MiB
  const std::string mib = step(zeros, Z_FULL_FLUSH);
  for (unsigned i = 1; i < mebibytes; ++i) bomb += mib;
  std::string end = step({}, Z_FINISH);
  deflateEnd(&z);
  // The trailer names the whole: CRC-32 and length of what the stream inflates to.
  const uLong crcMib = crc32(0, zeros.data(), static_cast<uInt>(zeros.size()));
  uLong crc = crcMib;
  for (unsigned i = 1; i < mebibytes; ++i) crc = crc32_combine(crc, crcMib, 1 << 20);
  const std::uint32_t size = mebibytes << 20;
  end.resize(end.size() - 8);
  for (std::uint32_t v : {static_cast<std::uint32_t>(crc), size})
    for (int b = 0; b < 4; ++b) end += static_cast<char>((v >> (8 * b)) & 0xff);
  return bomb + end;
}

// Peak resident memory of this process since the last reset, in kB (0 where the kernel does not tell).
long peakResidentKb(bool reset) {
  if (reset) std::ofstream("/proc/self/clear_refs") << "5";
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

}  // namespace

TEST(Sensor, StateRules) {
  QString a, b;
  Sensor first(a, nullptr, SensorTypes::FJORD, 0, "n", false, false, "", "");
  Sensor second(b, nullptr, SensorTypes::FJORD, 0, "n", false, false, "", "");
  EXPECT_TRUE(a.startsWith("UKNOWN_"));
  EXPECT_EQ(a, first.getMac());
  EXPECT_EQ(b.mid(7).toInt(), a.mid(7).toInt() + 1);

  QSignalSpy names(&first, &Sensor::nameChanged);
  first.setName("n");
  ASSERT_EQ(names.count(), 1);  // even when equal
  EXPECT_EQ(names[0][0].toString(), "n");

  QSignalSpy errors(&first, &Sensor::errorChanged);
  first.setError(false, 1, "x");  // unchanged and false: nothing
  first.setError(true, 3, "y");
  first.setError(true, 3, "y");
  first.setError(true, 4, "y");
  first.setError(false, 5, "x");
  ASSERT_EQ(errors.count(), 3);
  EXPECT_EQ(errors[2][0].toBool(), false);
  EXPECT_EQ(errors[2][1].toUInt(), 5u);
  EXPECT_EQ(first.getErrorCode(), 4u);
  EXPECT_EQ(first.getErrorText(), "y");

  // Channel 2 only for the Fjord series.
  Sensor pebble(a, nullptr, SensorTypes::PEBBLE_2, 0, "p", false, false, "", "");
  QSignalSpy channels(&pebble, &Sensor::channelChanged);
  pebble.setChannel(CHANNEL_RETURN);
  ASSERT_EQ(channels.count(), 1);
  EXPECT_EQ(pebble.getChannel(), CHANNEL_RING_BASED);
  first.setChannel(CHANNEL_RETURN);
  EXPECT_EQ(first.getChannel(), CHANNEL_RETURN);

  // An empty address is stored, reported unreachable, and makes no client thread.
  QSignalSpy finished(&first, &Sensor::httpRequestFinished);
  QSignalSpy ips(&first, &Sensor::ipChanged);
  first.setIp("", true);
  EXPECT_EQ(finished.count(), 1);
  EXPECT_FALSE(finished[0][0].toBool());
  EXPECT_EQ(ips.count(), 1);
  EXPECT_FALSE(first.getClient());
  first.startConnect();  // without an address: nothing
  EXPECT_FALSE(first.isStarted());

  // Revisions and part numbers.
  struct {
    const char* text;
    const char* stored;
    bool newer;
  } revisions[] = {{"d5", "D5", true}, {" D10 ", "D10", true}, {"E", "E", true}, {"C9", "C9", false}, {"D05", "D05", false}};
  for (const auto& r : revisions) {
    first.setRevision(r.text);
    EXPECT_EQ(first.getRevision(), r.stored);
    EXPECT_EQ(first.isNewerRevision(), r.newer) << r.text;
  }
  QSignalSpy revs(&first, &Sensor::revNumberChanged);
  first.setRevision("d05");
  EXPECT_EQ(revs.count(), 0);
  Sensor parts(a, nullptr, SensorTypes::FJORD, 0, "p", false, false, "", "");
  parts.setPartNumber("ABCDEFGHI34X");
  EXPECT_FALSE(parts.supportSoftware(Sensor::EMBEDDED_SW_PERCEPTION));
  parts.setPartNumber("ABCDEFGHI60X");
  EXPECT_TRUE(parts.supportSoftware(Sensor::EMBEDDED_SW_CODE_60));
  parts.setPartNumber("ABCDEFGHI33");
  EXPECT_TRUE(parts.supportSoftware(Sensor::EMBEDDED_SW_PERCEPTION));
  Sensor vigil(a, nullptr, SensorTypes::FJORD, 0, "v", false, false, "", "");
  vigil.setPartNumber("CREST SPA");  // 9 characters: the alert-capable list decides
  EXPECT_FALSE(vigil.supportSoftware(Sensor::EMBEDDED_SW_PERCEPTION));
  vigil.setPartNumber("CREST SPAN");
  EXPECT_TRUE(vigil.supportSoftware(Sensor::EMBEDDED_SW_PERCEPTION));
  EXPECT_EQ(vigil.getMaxRange(), 120);
}

TEST(Sensor, ErrorCodesAndSnmpReplies) {
  QString mac;
  Sensor s(mac, nullptr, SensorTypes::FJORD, 0, "f", false, false, "", "");
  struct {
    unsigned code;
    bool error;
    const char* text;
  } codes[] = {{0, false, "None"},
               {0x30, true, "High Sensor Temperature. "},
               {0x41, true, "Version Mismatch. Field Of View Is Blocked. "},
               {0x80, false, ""},
               {0x0F, true, "Version Mismatch. Watchdog Violation. Motor Initialization Error. Insufficient Motor Velocity. "}};
  for (const auto& c : codes) {
    s.processError(c.code);
    EXPECT_EQ(s.isError(), c.error) << c.code;
    if (c.error) {
      EXPECT_EQ(s.getErrorText(), c.text);
    }
  }

  auto reply = [](std::initializer_list<std::pair<const std::string, std::string>> values) {
    return std::make_shared<solvane::SNMPDataMap>(values);
  };
  using namespace snmp_constants;
  // GPS status: current and legacy (model 13 of revision D5) columns.
  s.setRevision("D5");
  s.parseSNMPResponse(reply({{FJORD_ZYNQ_STATUS_OID, "11"}}));
  EXPECT_EQ(s.getGPSStatus(), Sensor::GPS_UNLOCKED);
  s.setRevision("E");
  s.parseSNMPResponse(reply({{FJORD_ZYNQ_STATUS_OID, "11"}}));
  EXPECT_EQ(s.getGPSStatus(), Sensor::GPS_UNLOCKED_NO_PPS);
  s.parseSNMPResponse(reply({{FJORD_ZYNQ_STATUS_OID, "busy"}}));
  EXPECT_EQ(s.getGPSStatus(), Sensor::GPS_UNLOCKED_NO_PPS);  // not a number: unchanged
  s.parseSNMPResponse(reply({{FJORD_ZYNQ_TURRET_SPEED_OID, "10400"}, {FJORD_HFOV_START_ANGLE_OID, "1234.9"}}));
  EXPECT_FLOAT_EQ(s.getFrameRate(), 10);
  EXPECT_DOUBLE_EQ(s.getFovStartAngle(), 123.4);  // truncated to 1234, newer revision: / 10

  QString m2;
  Sensor pebble(m2, nullptr, SensorTypes::PEBBLE_2, 0, "p", false, false, "", "");
  QSignalSpy done(&pebble, &Sensor::snmpResponseRecieved);
  pebble.parseSNMPResponse(reply({{PEBBLE_TEMPERATURE_OID, "4512"}, {PEBBLE_START_ANGLE_OID, "12000"}}));
  EXPECT_FLOAT_EQ(pebble.getTemperature(), 45.12f);
  EXPECT_DOUBLE_EQ(pebble.getFovStartAngle(), 120);
  EXPECT_EQ(done.count(), 1);

  // Driver health.
  solvane::client::SensorState state;
  state.temperature = 30.5;
  state.frameRate = 9.5;
  state.errorCode = 2;
  state.model = "Orbit Cupola";
  state.mac = "AA:BB";
  pebble.updateSensorHealthInfo(state);
  EXPECT_EQ(pebble.getModel(), SensorTypes::ORBIT_CUPOLA);
  EXPECT_EQ(pebble.getMac(), "AA:BB");
  EXPECT_TRUE(pebble.isError());
  state.model = "Something";
  pebble.updateSensorHealthInfo(state);
  EXPECT_EQ(pebble.getModel(), SensorTypes::UNKNOWN);
}

// Values no sensor can have, from SNMP, a driver or the device page, are kept as invalid (NaN), not as numbers;
// a usable value that follows replaces them.
TEST(Sensor, ImpossibleHealthValuesAreInvalid) {
  using namespace snmp_constants;
  QString m1, m2;
  Sensor fjord(m1, nullptr, SensorTypes::FJORD, 0, "f", false, false, "", "");
  fjord.setRevision("E");
  Sensor pebble(m2, nullptr, SensorTypes::PEBBLE_2, 0, "p", false, false, "", "");
  const auto temperature = [](const Sensor& s) { return static_cast<double>(s.getTemperature()); };
  const auto rate = [](const Sensor& s) { return static_cast<double>(s.getFrameRate()); };
  const struct {
    const char* name;
    Sensor* sensor;
    const char* oid;
    const char* value;
    std::function<double(const Sensor&)> read;
    const char* usable;
    double expected;
  } cases[] = {
      {"temperature inf", &fjord, FJORD_ZYNQ_TEMPERATURE_OID, "inf", temperature, "41.5", 41.5},
      {"temperature beyond a float", &fjord, FJORD_ZYNQ_TEMPERATURE_OID, "1e307", temperature, "-20", -20},
      {"temperature under absolute zero", &pebble, PEBBLE_TEMPERATURE_OID, "-30000", temperature, "4512", 45.12},
      {"turret speed 1e307", &fjord, FJORD_ZYNQ_TURRET_SPEED_OID, "1e307", rate, "10400", 10},
      {"negative frame rate", &pebble, PEBBLE_FRAME_RATE_OID, "-500", rate, "1000", 10},
      {"field of view 1e307", &fjord, FJORD_HFOV_START_ANGLE_OID, "1e307", &Sensor::getFovStartAngle, "900", 90},
      {"field of view nan", &pebble, PEBBLE_STOP_ANGLE_OID, "nan", &Sensor::getFovEndAngle, "36000", 360},
      {"range inf", &pebble, PEBBLE_MAX_RANGE_OID, "inf", &Sensor::getMaxRange, "12000", 120},
  };
  auto reply = [](const char* oid, const char* value) {
    return std::make_shared<solvane::SNMPDataMap>(solvane::SNMPDataMap{{oid, value}});
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.sensor->parseSNMPResponse(reply(c.oid, c.usable));
    EXPECT_NEAR(c.read(*c.sensor), c.expected, 1e-4);
    c.sensor->parseSNMPResponse(reply(c.oid, c.value));
    EXPECT_TRUE(std::isnan(c.read(*c.sensor))) << c.read(*c.sensor);
    c.sensor->parseSNMPResponse(reply(c.oid, c.usable));
    EXPECT_NEAR(c.read(*c.sensor), c.expected, 1e-4);
  }

  // A driver's health record.
  solvane::client::SensorState state;
  state.temperature = std::numeric_limits<double>::infinity();
  state.frameRate = 1e307;
  pebble.updateSensorHealthInfo(state);
  EXPECT_TRUE(std::isnan(pebble.getTemperature()));
  EXPECT_TRUE(std::isnan(pebble.getFrameRate()));

  // A device page naming 2^64 - 1 encoder ticks: the ticks are unknown, so no frame rate is derived from them.
  QNetworkAccessManager nam;
  LogCapture log;
  const std::string page =
      "<DeviceInfo><model>FJORD</model><encoderTicks>18446744073709551615</encoderTicks></DeviceInfo>";
  PagePeer peer("127.0.13.2", httpOk(page, ""));
  auto s = makeSensor(&nam, SensorTypes::FJORD);
  EXPECT_EQ(pageOutcome(*s, "127.0.13.2"), true);
  EXPECT_EQ(s->getEncoderTicks(), 0u);
  EXPECT_TRUE(log.contains(LogLevel::Warn, "names 18446744073709551615 encoder ticks per revolution"));
  s->parseSNMPResponse(reply(FJORD_ZYNQ_TURRET_SPEED_OID, "10400"));
  EXPECT_TRUE(std::isnan(s->getFrameRate()));
}

TEST(Sensor, DeviceInformationFromTheHttpPage) {
  QNetworkAccessManager nam;
  auto o = fakeOptions("127.0.0.90");
  o.model = "Fjord-Duo";
  o.partNumber = "FJORD-DUO33-7";
  o.mac = " 00:1b:c5:0a:00:90 ";
  o.serial = "SN-90";
  o.revision = "e";
  o.firmware = "1.0;3.2.1";
  scanora::fake::FakeSensor fake(o);
  fake.start();
  auto s = makeSensor(&nam);
  QSignalSpy finished(s.data(), &Sensor::httpRequestFinished);
  QSignalSpy tls(s.data(), &Sensor::tlsSupportStatusChanged);
  s->setIp("127.0.0.90", true);
  s->validateSensor();  // already searching: no second request
  ASSERT_TRUE(settle([&] { return finished.count() >= 1; }));
  spin();
  ASSERT_EQ(finished.count(), 1);
  EXPECT_TRUE(finished[0][0].toBool());
  EXPECT_EQ(s->getMac(), "00:1B:C5:0A:00:90");
  EXPECT_EQ(s->getId(), "SN-90");
  EXPECT_EQ(s->getModel(), SensorTypes::FJORD_DUO);
  EXPECT_EQ(s->getPartNumber(), "FJORD-DUO33-7");
  EXPECT_TRUE(s->supportSoftware(Sensor::EMBEDDED_SW_PERCEPTION));
  EXPECT_EQ(s->getRevision(), "E");
  EXPECT_TRUE(s->isNewerRevision());
  EXPECT_TRUE(s->tlsSupported());
  EXPECT_TRUE(s->isIPv6Supported());
  ASSERT_EQ(tls.count(), 1);
  EXPECT_EQ(s->getEncoderTicks(), 10400u);
  ASSERT_TRUE(s->deviceInfo());
  EXPECT_FALSE(s->isSearching());

  // A labelled sensor that answers with another MAC: failure, the MAC stays.
  QString mac = "00:00:00:00:00:01";
  auto labelled = makeSensor(&nam, SensorTypes::UNKNOWN, true, mac);
  QSignalSpy f2(labelled.data(), &Sensor::httpRequestFinished);
  labelled->setIp("127.0.0.90", true);
  ASSERT_TRUE(settle([&] { return f2.count() >= 1; }));
  EXPECT_FALSE(f2[0][0].toBool());
  EXPECT_EQ(labelled->getMac(), mac);
  EXPECT_TRUE(labelled->isOffline());
}

TEST(Sensor, UnreachableOrMalformedDeviceInformationFails) {
  QNetworkAccessManager nam;
  // Nobody listens: refused, the failure outcome.
  auto nobody = makeSensor(&nam);
  QSignalSpy f1(nobody.data(), &Sensor::httpRequestFinished);
  nobody->setIp("127.0.0.91", true);
  ASSERT_TRUE(settle([&] { return f1.count() >= 1; }));
  EXPECT_FALSE(f1[0][0].toBool());
  EXPECT_TRUE(nobody->isOffline());
  EXPECT_FALSE(nobody->isFound());

  // Answers that are not usable, each read as the DOM's reader would decode it: not XML, XML with entity
  // declarations, XML nested deeper than any reader may recurse (25 000 levels, 175 kB: under the size cap, and
  // enough to overflow the GUI thread's stack) in UTF-8, UTF-16 and UTF-32, declarations that one Qt reader
  // refuses and another accepts, with entities behind them.
  const std::string dtd =
      "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
      "<DeviceInfo><macAddress>&b;</macAddress></DeviceInfo>";
  std::string manyAs = "<!DOCTYPE d [<!ENTITY a \"";
  for (int i = 0; i < 50; ++i) manyAs += "<a>";
  manyAs += "\">]><DeviceInfo>";
  for (int i = 0; i < 600; ++i) manyAs += "&a;";
  manyAs += "</DeviceInfo>";
  const std::string macEntity =
      "<!DOCTYPE d [<!ENTITY m \"00:1B:C5:0A:00:99\">]><DeviceInfo><macAddress>&m;</macAddress></DeviceInfo>";
  const std::string deep16 = nested(30000);
  const std::string tooDeep = "Device information of 127.0.0.92 refused: elements nested deeper than 64 levels";
  const struct {
    const char* name;
    std::string body;
    std::string logged;
  } cases[] = {
      {"not XML", "not xml at all", "Device information of 127.0.0.92 is not XML: "},
      {"a DTD", dtd, "Device information of 127.0.0.92 carries a DTD; refused"},
      {"a DTD in UTF-16", encoded(dtd, "UTF-16LE", false), "Device information of 127.0.0.92 carries a DTD; refused"},
      {"25 000 levels", "<?xml version=\"1.0\"?>" + nested(25000), tooDeep + " (line 1)"},
      {"30 000 levels, UTF-16LE with a byte-order mark", encoded(deep16, "UTF-16LE", true), tooDeep},
      {"30 000 levels, UTF-16LE", encoded(deep16, "UTF-16LE", false), tooDeep},
      {"30 000 levels, UTF-16BE with a byte-order mark", encoded(deep16, "UTF-16BE", true), tooDeep},
      {"30 000 levels, UTF-16BE", encoded(deep16, "UTF-16BE", false), tooDeep},
      {"30 000 levels, UTF-32", encoded(deep16, "UTF-32LE", true), tooDeep},
      {"30 000 levels, UTF-32BE declared", encoded("<?xml version=\"1.0\" encoding=\"UTF-32BE\"?>" + deep16,
                                                    "UTF-32BE", false), tooDeep},
      {"XML 1.1, an entity of 50 levels used 600 times", "<?xml version=\"1.1\"?>" + manyAs,
       "Device information of 127.0.0.92 is not XML: Unsupported XML version."},
      {"an unknown encoding, an entity of 50 levels used 600 times",
       "<?xml version=\"1.0\" encoding=\"x-none\"?>" + manyAs,
       "Device information of 127.0.0.92 is not XML: Encoding x-none is unsupported"},
      {"XML 1.1, the MAC address from an entity", "<?xml version=\"1.1\"?>" + macEntity,
       "Device information of 127.0.0.92 is not XML: Unsupported XML version."},
      {"an unknown encoding, the MAC address from an entity",
       "<?xml version=\"1.0\" encoding=\"x-none\"?>" + macEntity,
       "Device information of 127.0.0.92 is not XML: Encoding x-none is unsupported"},
      {"an undeclared entity", "<DeviceInfo><macAddress>&m;</macAddress></DeviceInfo>",
       "Device information of 127.0.0.92 is not XML: Entity 'm' not declared."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LT(c.body.size(), 1u << 20);  // under the size cap: the reader sees each
    LogCapture log;
    // The sensor's port is fixed: a peer of our own on 7780 of another loopback address.
    PagePeer peer("127.0.0.92", httpOk(c.body));
    auto s = makeSensor(&nam);
    const auto taken = pageOutcome(*s, "127.0.0.92");
    peer.stop();
    EXPECT_EQ(taken, false);
    EXPECT_TRUE(s->getMac().startsWith("UKNOWN_")) << s->getMac().toStdString();
    EXPECT_TRUE(log.contains(LogLevel::Warn, c.logged));
  }
}

// A page in UTF-16 or UTF-32 (told by a byte-order mark, by its first "<", or declared) reads as one in UTF-8.
TEST(Sensor, DeviceInformationInAnyUnicodeEncoding) {
  QNetworkAccessManager nam;
  const std::string page =
      "<DeviceInfo xmlns=\"urn:psialliance-org\" version=\"1.0\"><model>FJORD</model>"
      "<serialNumber>SN-\u00e9</serialNumber><macAddress>00:1b:c5:0a:00:94</macAddress>"
      "<encoderTicks>10400</encoderTicks></DeviceInfo>";
  const std::string declared16 = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + page;
  const struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"UTF-8", page},
      {"UTF-16LE with a byte-order mark", encoded(page, "UTF-16LE", true)},
      {"UTF-16LE", encoded(page, "UTF-16LE", false)},
      {"UTF-16BE with a byte-order mark", encoded(page, "UTF-16BE", true)},
      {"UTF-16BE", encoded(page, "UTF-16BE", false)},
      {"UTF-16 declared", encoded(declared16, "UTF-16", true)},
      {"UTF-32LE", encoded(page, "UTF-32LE", false)},
      {"UTF-32BE with a byte-order mark", encoded(page, "UTF-32BE", true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    PagePeer peer("127.0.13.4", httpOk(c.body));
    auto s = makeSensor(&nam);
    const auto taken = pageOutcome(*s, "127.0.13.4");
    peer.stop();
    EXPECT_EQ(taken, true);
    EXPECT_EQ(s->getMac(), "00:1B:C5:0A:00:94");
    EXPECT_EQ(s->getId(), QString::fromUtf8("SN-\u00e9"));
    EXPECT_EQ(s->getModel(), SensorTypes::FJORD);
    EXPECT_FALSE(log.contains(LogLevel::Warn, "Device information of"));
  }
}

// A page sent compressed although "identity" was asked for is refused as sent, never inflated: a gzip stream of
// 512 MiB (about 520 kB on the wire, under the cap) costs no more memory than its compressed bytes.
TEST(Sensor, ACompressedDeviceInformationPageIsNotInflated) {
  QNetworkAccessManager nam;
  const std::string bomb = gzipBomb(512);
  ASSERT_LT(bomb.size(), 1u << 20);
  LogCapture log;
  PagePeer peer("127.0.13.3", httpOk(bomb, "Content-Type: application/xml\r\nContent-Encoding: gzip\r\n"));
  auto s = makeSensor(&nam);
  const long before = peakResidentKb(true);
  const auto taken = pageOutcome(*s, "127.0.13.3");
  const long peak = peakResidentKb(false);
  peer.stop();
  EXPECT_EQ(taken, false);
  EXPECT_NE(peer.request().find("\r\nAccept-Encoding: identity\r\n"), std::string::npos) << peer.request();
  EXPECT_TRUE(log.contains(LogLevel::Warn, "Device information of 127.0.13.3 is sent compressed (Content-Encoding "
                                           "gzip) although it was not asked for; request aborted"));
  EXPECT_LT(peak - before, 64 << 10) << "kB more at the peak";
  EXPECT_FALSE(s->isSearching());
}

// A page over the 1 MiB cap ends the request there, with a message, however it is framed: neither a body that
// never ends, one announced larger, one chunk announced larger, nor endless small chunks is buffered until the
// time-out.
TEST(Sensor, DeviceInformationOverTheCapIsAbortedThere) {
  QNetworkAccessManager nam;
  const std::string xmlStart = "<?xml version=\"1.0\"?><DeviceInfo><model>";
  const std::string spaces(64 * 1024, ' ');
  const std::string chunked = "HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\nTransfer-Encoding: chunked\r\n\r\n";
  const struct {
    const char* name;
    std::string head;
    std::string filler;
  } cases[] = {
      {"a body without end", "HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\nConnection: close\r\n\r\n" + xmlStart,
       spaces},
      {"a length over the cap",
       "HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\nContent-Length: 4194304\r\n\r\n" + xmlStart, spaces},
      {"one chunk over the cap", chunked + "40000000\r\n" + xmlStart, spaces},
      {"endless chunks under the cap", chunked + "29\r\n" + xmlStart + "\r\n", "10000\r\n" + spaces + "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    PagePeer peer("127.0.13.1", c.head, c.filler);
    auto s = makeSensor(&nam);
    const long before = peakResidentKb(true);
    EXPECT_EQ(pageOutcome(*s, "127.0.13.1"), false);
    const long peak = peakResidentKb(false);
    EXPECT_TRUE(log.contains(LogLevel::Warn,
                             "Device information of 127.0.13.1 is larger than 1048576 bytes; request aborted"));
    EXPECT_FALSE(log.contains("did not arrive"));  // refused as it came, not at the time-out
    // The peer's writes fail once the request is gone: it wrote the cap and what the sockets' buffers held,
    // not the hundreds of MiB a 5 s read takes.
    peer.stop();
    EXPECT_LT(peer.written(), 64u << 20);
    EXPECT_LT(peak - before, 16 << 10) << "kB more at the peak";
    EXPECT_FALSE(s->isSearching());
  }
}

// A page under the size cap that holds far more items than a device page has is refused after a few thousand of
// them, or once one item outgrows any a device page holds, before any tree is built of it: empty elements, one
// element's attributes, comments.
TEST(Sensor, DeviceInformationWithTooManyItemsIsRefusedCheaply) {
  QNetworkAccessManager nam;
  std::string elements = "<DeviceInfo>", attributes = "<DeviceInfo><model", comments = "<DeviceInfo>";
  for (int i = 0; i < 262000; ++i) elements += "<a/>";
  for (int i = 0; i < 100000; ++i) attributes += " a" + std::to_string(i) + "=''";
  for (int i = 0; i < 140000; ++i) comments += "<!---->";
  elements += "</DeviceInfo>";
  attributes += "/></DeviceInfo>";
  comments += "</DeviceInfo>";
  const struct {
    const char* name;
    std::string body;
    std::string logged;
  } cases[] = {{"262 000 empty elements", elements, "refused: more than 4096 elements, attributes or comments"},
               {"100 000 attributes", attributes, "refused: an item longer than 65536 bytes"},
               {"140 000 comments", comments, "refused: more than 4096 elements, attributes or comments"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LT(c.body.size(), 1u << 20);
    LogCapture log;
    PagePeer peer("127.0.13.6", httpOk(c.body));
    auto s = makeSensor(&nam);
    const long before = peakResidentKb(true);
    const auto taken = pageOutcome(*s, "127.0.13.6");
    const long peak = peakResidentKb(false);
    peer.stop();
    EXPECT_EQ(taken, false);
    EXPECT_TRUE(log.contains(LogLevel::Warn, "Device information of 127.0.13.6 " + c.logged));
    EXPECT_LT(peak - before, 16 << 10) << "kB more at the peak";
  }
}

// A fetch that the 5 s timer ends is logged with the sensor and what was missing: a head that never ends, a body
// that stops short.
TEST(Sensor, ATimedOutDeviceInformationFetchIsLogged) {
  QNetworkAccessManager nam;
  const struct {
    const char* name;
    std::string sent;
    std::string logged;
  } cases[] = {
      {"the header lines never end", "HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\n",
       "Device information of 127.0.13.7 did not arrive within 5000 ms: the answer's head was incomplete after "
       "48 bytes; request aborted"},
      {"a body that stops short", httpOk("<DeviceInfo><model>FJORD</model></DeviceInfo>").substr(0, 120),
       "Device information of 127.0.13.7 did not arrive within 5000 ms: 31 of the 45 bytes announced came; "
       "request aborted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    PagePeer peer("127.0.13.7", c.sent, std::string(), true);
    auto s = makeSensor(&nam);
    EXPECT_EQ(pageOutcome(*s, "127.0.13.7"), false);
    peer.stop();
    EXPECT_TRUE(log.contains(LogLevel::Warn, c.logged));
    EXPECT_FALSE(s->isSearching());
  }
}

// A thread busy past the time-out (a GUI thread drawing its first frame under load) costs the sensor nothing: the
// connection made meanwhile sends its request late, and the answer is waited for.
TEST(Sensor, ADeviceInformationFetchOutlivesAThreadBusyPastItsTimeOut) {
  QNetworkAccessManager nam;
  const std::string page = "<DeviceInfo><model>FJORD</model><macAddress>00:1b:c5:0a:00:98</macAddress></DeviceInfo>";
  for (const auto busy : {5500ms, 12000ms}) {
    SCOPED_TRACE(std::to_string(busy.count()) + " ms busy");
    LogCapture log;
    PagePeer peer("127.0.13.8", httpOk(page));
    auto s = makeSensor(&nam);
    QSignalSpy finished(s.data(), &Sensor::httpRequestFinished);
    s->setIp("127.0.13.8", true);
    std::this_thread::sleep_for(busy);
    ASSERT_TRUE(settle([&] { return finished.count() >= 1; }));
    EXPECT_TRUE(finished[0][0].toBool());
    EXPECT_EQ(s->getMac(), "00:1B:C5:0A:00:98");
    EXPECT_FALSE(log.contains("did not arrive"));
  }
}

// A sensor deleted while its page is fetched, or from a handler of the fetch's outcome (taken, refused, failed):
// nothing of the fetch outlives it to crash the program.
TEST(Sensor, ASensorDeletedDuringItsDeviceInformationFetchEndsIt) {
  QNetworkAccessManager nam;
  {
    PagePeer peer("127.0.13.8", "HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n<DeviceInfo>", std::string(), true);
    auto s = makeSensor(&nam);
    s->setIp("127.0.13.8", true);
    ASSERT_TRUE(settle([&] { return peer.written() > 0; }));
    s.reset();
    peer.stop();
    for (int i = 0; i < 20; ++i) spin();
  }
  const struct {
    const char* name;
    std::string sent;
    bool taken;
  } cases[] = {{"taken", httpOk("<DeviceInfo><serialNumber>SN-8</serialNumber></DeviceInfo>"), true},
               {"refused", httpOk("not xml"), false},
               {"closed mid-head", "HTTP/1.1 200 OK\r\nContent-Ty", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PagePeer peer("127.0.13.8", c.sent);
    QString mac;
    auto* s = new Sensor(mac, &nam, SensorTypes::UNKNOWN, 0, "s", false, false, "", "");
    std::optional<bool> outcome;
    QObject::connect(s, &Sensor::httpRequestFinished, [&](bool taken) {
      outcome = taken;
      delete s;
    });
    s->setIp("127.0.13.8", true);
    ASSERT_TRUE(settle([&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, c.taken);
    for (int i = 0; i < 20; ++i) spin();
    peer.stop();
  }
}

TEST(Sensor, DriverSensorWithoutPageSucceedsFromItsModel) {
  QNetworkAccessManager nam;
  auto s = makeSensor(&nam, SensorTypes::ORBIT_VISTA);
  s->setDriver("NO_SUCH_DRIVER");
  QSignalSpy f(s.data(), &Sensor::httpRequestFinished);
  s->setIp("127.0.0.93", true);
  ASSERT_TRUE(settle([&] { return f.count() >= 1; }));
  spin();
  EXPECT_EQ(f.count(), 1);  // one outcome per request
  EXPECT_TRUE(f[0][0].toBool());  // from the time-out or from the driver document, whichever came first
  const QString doc = s->driverDeviceInfoDocument();
  EXPECT_TRUE(doc.startsWith("<DeviceInfo xmlns=\"urn:psialliance-org\" version=\"1.0\">")) << doc.toStdString();
  EXPECT_TRUE(doc.contains("<model>VISTA</model>"));
}

TEST(Sensor, StreamsToSubscribersNewestCloudFirstAndDisconnectsQuickly) {
  QNetworkAccessManager nam;
  scanora::fake::FakeSensor fake(fakeOptions("127.0.0.94"));
  fake.start();
  auto s = makeSensor(&nam);
  s->setIp("127.0.0.94", true);
  ASSERT_TRUE(settle([&] { return !s->isSearching(); }));
  QObject slow, fast, recorder, second;
  std::vector<std::uint32_t> slowSeqs;
  std::atomic<int> fastCount{0}, recorderPackets{0}, secondPackets{0};
  s->subscribe(&slow, [&](const PCL_PointCloudXYZIRConstPtr& c) {
    slowSeqs.push_back(c->header.seq);
    // A slow GUI consumer: busy until more than two revolutions (ten packets each) have arrived since.
    const int at = recorderPackets.load();
    sensor_test::waitUntil([&] { return recorderPackets.load() > at + 25; }, 10s);
  }, Qt::AutoConnection, false);
  s->subscribe(&fast, [&](const PCL_PointCloudXYZIRConstPtr&) { ++fastCount; }, Qt::AutoConnection, false);
  s->subscribe(&recorder, [&](solvane::client::SensorClient::ResultType) { ++recorderPackets; }, Qt::DirectConnection);
  s->subscribe(&second, [&](solvane::client::SensorClient::ResultType) { ++secondPackets; }, Qt::DirectConnection);
  QSignalSpy connected(s.data(), &Sensor::connectionStatusChanged);
  s->startConnect();
  EXPECT_TRUE(s->isStarted());
  ASSERT_TRUE(settle([&] { return slowSeqs.size() >= 6; }, 15s));
  EXPECT_TRUE(s->isConnected());
  EXPECT_EQ(connected.count(), 1);  // the first cloud sets connected once
  // Busy for more than two revolutions per cloud, the slow consumer skips clouds instead of queueing them.
  bool skipped = false;
  for (std::size_t i = 1; i < slowSeqs.size(); ++i) {
    EXPECT_GT(slowSeqs[i], slowSeqs[i - 1]);
    skipped |= slowSeqs[i] > slowSeqs[i - 1] + 1;
  }
  EXPECT_TRUE(skipped);
  EXPECT_EQ(fastCount.load(), static_cast<int>(slowSeqs.size()));  // both got each cloud handed out
  // A second raw subscriber does not cut off the first.
  EXPECT_GT(recorderPackets.load(), 0);
  EXPECT_GT(secondPackets.load(), 0);
  EXPECT_TRUE(s->alreadySubscribedToRawDataUpdates(&recorder));

  s->doDisconnect(true);
  EXPECT_FALSE(s->isConnected());
  EXPECT_FALSE(s->isStarted());
  EXPECT_FALSE(s->isError());  // the client thread stopped within the sensor's stop time-out
  EXPECT_FALSE(s->alreadySubscribedToPclUpdates(&slow));
  EXPECT_FALSE(s->alreadySubscribedToRawDataUpdates(&recorder));
  const int after = recorderPackets.load();
  std::this_thread::sleep_for(200ms);
  spin();
  EXPECT_EQ(recorderPackets.load(), after);
  EXPECT_EQ(s->getTemperature(), 0);
}

TEST(Sensor, HoldBackAndUnsubscribe) {
  QNetworkAccessManager nam;
  scanora::fake::FakeSensor fake(fakeOptions("127.0.0.95"));
  fake.start();
  auto s = makeSensor(&nam);
  s->setIp("127.0.0.95", false);
  QObject a, b;
  int got = 0, gotB = 0;
  s->subscribe(&a, [&](const PCL_PointCloudXYZIRConstPtr&) { ++got; }, Qt::AutoConnection, true);
  s->startConnect();
  // With hold-back, 39 wake-ups that find a cloud hand nothing out; the clouds come at 20 Hz.
  ASSERT_TRUE(settle([&] { return s->isConnected(); }));
  std::this_thread::sleep_for(300ms);
  spin();
  EXPECT_EQ(got, 0);
  ASSERT_TRUE(settle([&] { return got > 0; }, 15s));
  // A receiver that only subscribed to clouds leaves; the other keeps receiving.
  s->subscribe(&b, [&](const PCL_PointCloudXYZIRConstPtr&) { ++gotB; }, Qt::AutoConnection, false);
  s->unsubscribeObject(&a);
  const int before = got;
  ASSERT_TRUE(settle([&] { return gotB >= 2; }));
  EXPECT_EQ(got, before);
  s->doDisconnect(true);
}

// Clouds flow while anyone subscribes to them, whatever the order of connecting, the dashboard tile idling
// the decoder once it shows the sensor connected, and subscribing.
TEST(Sensor, CloudsReachASubscriberWhateverTheOrderOfConnectIdlingAndSubscribing) {
  QNetworkAccessManager nam;
  scanora::fake::FakeSensor fake(fakeOptions("127.0.5.40"));
  fake.start();
  auto s = makeSensor(&nam);
  s->setIp("127.0.5.40", false);
  QObject tile, view, recorder;
  int clouds = 0;
  const auto subscribeView = [&] {
    s->subscribe(&view, [&](const PCL_PointCloudXYZIRConstPtr&) { ++clouds; }, Qt::AutoConnection, false);
  };
  // What the dashboard tile does once it shows the sensor connected.
  int idled = 0;
  const auto idleLikeTheTile = [&](bool connected) {
    if (!connected) return;
    s->blockSensorPipelineConnections(true);
    ++idled;
  };
  // Each round ends in a disconnect; the next one connects the same client again.
  const struct {
    const char* order;
    bool before, between, recording;
  } rounds[] = {
      {"the 3-D view opens between connected and the tile's update", false, true, false},
      {"subscribed before connecting", true, false, false},
      {"subscribed after the tile's update", false, false, false},
      {"a recorder subscribes to packets while connecting", false, false, true},
  };
  for (const auto& round : rounds) {
    SCOPED_TRACE(round.order);
    clouds = idled = 0;
    if (round.before) subscribeView();
    // Both slots are queued from the client thread, in the order they were connected.
    QMetaObject::Connection between;
    if (round.between) between = QObject::connect(s.data(), &Sensor::connectionStatusChanged, &view, subscribeView);
    const auto idling = QObject::connect(s.data(), &Sensor::connectionStatusChanged, &tile, idleLikeTheTile);
    s->startConnect();
    if (round.recording)
      s->subscribe(&recorder, [](solvane::client::SensorClient::ResultType) {}, Qt::DirectConnection);
    ASSERT_TRUE(settle([&] { return idled == 1; }, 15s));
    EXPECT_EQ(s->alreadySubscribedToPclUpdates(&view), round.before || round.between);
    if (!s->alreadySubscribedToPclUpdates(&view)) subscribeView();
    ASSERT_TRUE(settle([&] { return clouds >= 4; }, 15s)) << clouds << " clouds";
    QObject::disconnect(between);
    QObject::disconnect(idling);
    s->doDisconnect(true);
    EXPECT_FALSE(s->isError()) << s->getErrorText().toStdString();
  }
}

// A connection that fails before its first cloud (here a wrong password) is undone like any other: the
// next connection is wired once, so each packet reaches a subscriber once.
TEST(Sensor, AFailedLoginLeavesNothingWiredAndTheNextConnectionDeliversEachPacketOnce) {
  sensor_test::TempDir dir;
  QNetworkAccessManager nam;
  auto o = fakeOptions("127.0.5.2");
  ASSERT_TRUE(sensor_test::secureFakeSensor(o, dir, "admin", "right"));
  scanora::fake::FakeSensor fake(o);
  fake.start();
  auto s = makeSensor(&nam);
  s->setIp("127.0.5.2", false);
  ASSERT_TRUE(s->setCredentials("admin", "wrong"));
  QSignalSpy refused(s.data(), &Sensor::sensorAuthenticationFailed);
  s->startConnect();
  ASSERT_TRUE(settle([&] { return refused.count() == 1; }));
  EXPECT_FALSE(s->isStarted());

  ASSERT_TRUE(s->setCredentials("admin", "right"));
  QObject recorder;
  std::mutex mutex;
  std::vector<solvane::client::SensorClient::ResultType> packets;
  s->subscribe(&recorder, [&](solvane::client::SensorClient::ResultType p) {
    std::lock_guard<std::mutex> lock(mutex);
    packets.push_back(std::move(p));
  }, Qt::DirectConnection);
  s->startConnect();
  ASSERT_TRUE(settle([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return packets.size() >= 40;
  }, 15s));
  s->doDisconnect(true);
  EXPECT_FALSE(s->isError()) << s->getErrorText().toStdString();
  std::lock_guard<std::mutex> lock(mutex);
  for (std::size_t i = 1; i < packets.size(); ++i) {
    ASSERT_NE(packets[i].get(), packets[i - 1].get()) << "packet " << i << " arrived twice";
  }
}

// A disconnect right after the connect, before the client thread has reached the sensor client, stops it:
// the stop wins, so the disconnect neither hangs nor reports "Unable to disconnect".
TEST(Sensor, ADisconnectRightAfterTheConnectStopsTheClient) {
  QNetworkAccessManager nam;
  scanora::fake::FakeSensor fake(fakeOptions("127.0.5.3"));
  fake.start();
  auto s = makeSensor(&nam);
  s->setIp("127.0.5.3", false);
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    s->startConnect();
    ASSERT_TRUE(s->isStarted());
    s->doDisconnect(true);
    ASSERT_FALSE(s->isError()) << s->getErrorText().toStdString();
    ASSERT_TRUE(s->getClient());
    EXPECT_FALSE(s->getClient()->isRunning());
  }
  // The client still connects and streams afterwards.
  QObject recorder;
  std::atomic<int> packets{0};
  s->subscribe(&recorder, [&](solvane::client::SensorClient::ResultType) { ++packets; }, Qt::DirectConnection);
  s->startConnect();
  ASSERT_TRUE(settle([&] { return packets.load() > 10; }, 15s));
  s->doDisconnect(true);
  EXPECT_FALSE(s->isError());
}

// A sensor client whose run() ends by itself (the sensor restarted with new addresses, a driver gave up
// without an error): the sensor reports the lost connection and goes offline instead of staying connected
// without data.
TEST(Sensor, AClientThatEndsByItselfIsALostConnection) {
  struct EndingClient : solvane::client::IO_Client {
    void run() override {}
    void stop() override {}
  };
  QNetworkAccessManager nam;
  auto s = makeSensor(&nam);
  s->setIp("127.0.5.4", false);
  ASSERT_TRUE(s->getClient());
  s->getClient()->client = std::make_shared<EndingClient>();
  s->startConnect();
  ASSERT_TRUE(settle([&] { return !s->getConnectionError().isEmpty(); }));
  EXPECT_EQ(s->getConnectionError(), "Connection to sensor ended");
  EXPECT_TRUE(s->isOffline());
  EXPECT_FALSE(s->isStarted());
  EXPECT_FALSE(s->isConnected());
}

TEST(Sensor, HealthFromSnmpd) {
  scanora_test::TempDir dir;
  const std::string values = dir.path() + "/values";
  std::ifstream example(scanora_test::sourceDir() + "/tools/snmpd/values.example");
  std::ofstream(values) << example.rdbuf();
  scanora_test::DaemonProcess snmpd;
  ASSERT_TRUE(snmpd.start({"/bin/sh", scanora_test::sourceDir() + "/tools/snmpd/run-test-snmpd.sh",
                           dir.path() + "/run", "127.0.0.96", "16196", "tovelink", values}));
  ASSERT_TRUE(snmpd.waitForFile(dir.path() + "/run/ready"));
  auto* snmp = solvane::scanora::snmpManager();
  snmp->setDefaultPort(16196);
  snmp->setPollInterval(200ms);
  // The daemon's pass script is a shell started per request: on a loaded machine an answer takes seconds.
  snmp->setRequestTimeout(30s, 1);

  QString mac;
  Sensor fjord(mac, nullptr, SensorTypes::FJORD, 0, "f", false, false, "", "");
  fjord.setIp("127.0.0.96", false);
  fjord.setRevision("E");
  QSignalSpy replies(&fjord, &Sensor::snmpResponseRecieved);
  fjord.setConnected(true, false);  // connected: polled
  ASSERT_TRUE(settle([&] { return replies.count() >= 1; }, 60s));
  EXPECT_FLOAT_EQ(fjord.getTemperature(), 41.5f);
  EXPECT_FLOAT_EQ(fjord.getFrameRate(), 10.0f);
  EXPECT_EQ(fjord.getGPSStatus(), Sensor::GPS_LOCKED);
  EXPECT_FALSE(fjord.isError());
  EXPECT_EQ(fjord.getErrorText(), "");
  EXPECT_DOUBLE_EQ(fjord.getFovEndAngle(), 2250);

  // Every way out of the connection ends the polling, also a disconnect that tells nobody (the dashboard's
  // after a search that did not find the sensor).
  const std::pair<const char*, std::function<void()>> leaves[] = {
      {"status change", [&] { fjord.setConnected(false, false); }},
      {"disconnect", [&] { fjord.doDisconnect(true); }},
      {"silent disconnect", [&] { fjord.doDisconnect(false); }}};
  for (const auto& [name, leave] : leaves) {
    SCOPED_TRACE(name);
    fjord.setConnected(true, false);
    EXPECT_EQ(snmp->getHosts(), std::vector<std::string>{"127.0.0.96"});
    leave();
    EXPECT_TRUE(snmp->getHosts().empty());
    EXPECT_FALSE(fjord.isConnected());
  }

  QString mac2;
  Sensor pebble(mac2, nullptr, SensorTypes::PEBBLE_2, 0, "p", false, false, "", "");
  pebble.setIp("127.0.0.96", false);
  QSignalSpy pr(&pebble, &Sensor::snmpResponseRecieved);
  pebble.updateSNMPSubscription(true);
  ASSERT_TRUE(settle([&] { return pr.count() >= 1; }, 60s));
  EXPECT_FLOAT_EQ(pebble.getTemperature(), 45.12f);
  EXPECT_FLOAT_EQ(pebble.getFrameRate(), 10.0f);
  EXPECT_DOUBLE_EQ(pebble.getMaxRange(), 120);
  pebble.updateSNMPSubscription(false);
  snmp->shutdown();
}

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  sensor_test::PrivateHome home;
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
