/*
 * Plays a lidar over TCP: casts rays into a scene, paces the resulting packets in real time to
 * data clients, and serves a device description over HTTP. The constructor checks the options and
 * prepares ray directions and XML; start() opens both ports and starts two threads. The generator
 * thread builds revolutions and posts their packets to the io thread, which alone works on the
 * sessions, so these need no lock. With TLS a client must log in before it gets packets; without
 * it, streaming begins at once. stop() ends the generator first, then the io thread.
 */
#include "tools/fake_sensor/fake_sensor.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <openssl/crypto.h>

#include "platform/client/packet_format.h"
#include "platform/client/tcp_sensor_models.h"
#include "tools/fake_sensor/scene.h"

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
namespace cl = solvane::client;
namespace pkt = solvane::client::packet;

namespace scanora {
namespace fake {

namespace {
using Packet = std::shared_ptr<const std::vector<char>>;
// Limit per client; beyond it enqueue() drops old packets, so a slow reader costs bounded memory
// and does not hold up the others.
constexpr std::size_t kMaxQueuedPackets = 4096;
// A request whose header does not end within this size makes the read fail, and the connection is
// dropped.
constexpr std::size_t kMaxRequestBytes = 8192;
// Starts both the login request and the reply to it.
const char kLoginMagic[4] = {'S', 'V', 'L', '1'};
constexpr double kPi = 3.14159265358979323846;
}  // namespace

struct FakeSensor::Impl {
  explicit Impl(const FakeSensorOptions& o) : opt(o) {}

  // One data connection.
  struct DataSession : std::enable_shared_from_this<DataSession> {
    // Plain pointer: stop() joins the io thread, which runs the handlers that use it, before the
    // Impl is destroyed.
    Impl* impl;
    tcp::socket socket;
    // Refers to the socket above, so it must be declared after it to be destroyed first. Null on a
    // plain connection.
    std::unique_ptr<asio::ssl::stream<tcp::socket&>> tls;
    // ready: login passed or not needed. joined: a revolution start has been seen. writing: a
    // write is under way and uses the front of the queue.
    bool ready = false, joined = false, writing = false, closed = false;
    std::deque<Packet> queue;
    // First the five header bytes, later the password length. Unsigned, so a length byte of 200
    // stays 200 and does not turn negative.
    unsigned char head[5];
    std::string user, password;

    DataSession(Impl* i, tcp::socket s) : impl(i), socket(std::move(s)) {}

    template <class Buffer, class Handler>
    void write(const Buffer& b, Handler&& h) {
      if (tls)
        asio::async_write(*tls, b, std::forward<Handler>(h));
      else
        asio::async_write(socket, b, std::forward<Handler>(h));
    }
    // Needs tls to be set: only the login reads, and it runs only after a handshake.
    template <class Buffer, class Handler>
    void read(const Buffer& b, Handler&& h) {
      asio::async_read(*tls, b, std::forward<Handler>(h));
    }

    void begin() {
      if (!impl->tlsContext) {
        setReady();
        return;
      }
      tls = std::make_unique<asio::ssl::stream<tcp::socket&>>(socket, *impl->tlsContext);
      // The captured pointer keeps the session alive until the handler has run, even after close()
      // has taken it off the list.
      auto self = shared_from_this();
      tls->async_handshake(asio::ssl::stream_base::server, [self](const error_code& ec) {
        if (ec) return self->close();
        self->readLogin();
      });
    }

    // Reads the login in steps: four magic bytes and the user length, the user name, the password
    // length, the password. Each length is one byte, so a text has at most 255 characters. An
    // error at any step closes the session without a reply.
    void readLogin() {
      auto self = shared_from_this();
      read(asio::buffer(head, 5), [self](const error_code& ec, std::size_t n) {
        // Counts any connection that sent at least one byte here, including those with a short
        // header or wrong magic.
        if (n > 0) ++self->impl->logins;
        if (ec || std::memcmp(self->head, kLoginMagic, 4) != 0) return self->close();
        // Sized beforehand because the read fills the string in place.
        self->user.assign(self->head[4], '\0');
        auto afterUser = [self](const error_code& ec2, std::size_t) {
          if (ec2) return self->close();
          self->read(asio::buffer(self->head, 1), [self](const error_code& ec3, std::size_t) {
            if (ec3) return self->close();
            self->password.assign(self->head[0], '\0');
            auto done = [self](const error_code& ec4, std::size_t) {
              if (ec4) return self->close();
              self->answerLogin();
            };
            // A length of zero has nothing to read, so the next step is called directly.
            if (self->password.empty())
              done(error_code(), 0);
            else
              self->read(asio::buffer(&self->password[0], self->password.size()), done);
          });
        };
        if (self->user.empty())
          afterUser(error_code(), 0);
        else
          self->read(asio::buffer(&self->user[0], self->user.size()), afterUser);
      });
    }

    // The lengths must agree first, since the comparison reads a.size() bytes from both. Its
    // duration does not depend on where the contents differ.
    static bool same(const std::string& a, const std::string& b) {
      return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
    }

    // Replies with the magic, a status byte (0 accepted, 1 refused), a two-byte length with the
    // high byte first, and the reason. The refusal text has 27 characters, so that reply is 4 + 1
    // + 2 + 27 = 34 bytes; an accepted login gets 7.
    void answerLogin() {
      // A single & evaluates both comparisons, so a wrong user name does not skip the password
      // check.
      const bool ok = same(user, impl->opt.user) & same(password, impl->opt.password);
      OPENSSL_cleanse(&password[0], password.size());
      const std::string reason = ok ? "" : "wrong user name or password";
      auto reply = std::make_shared<std::vector<char>>(kLoginMagic, kLoginMagic + 4);
      reply->push_back(ok ? 0 : 1);
      reply->push_back(static_cast<char>(reason.size() >> 8));
      reply->push_back(static_cast<char>(reason.size()));
      reply->insert(reply->end(), reason.begin(), reason.end());
      auto self = shared_from_this();
      // The handler holds the reply, whose bytes must outlive the write. Streaming starts only
      // after the reply is out, so no packet can get ahead of it or mix with it.
      write(asio::buffer(*reply), [self, reply, ok](const error_code& ec, std::size_t) {
        if (ec || !ok) return self->close();
        self->setReady();
      });
    }

    void setReady() {
      ready = true;
      ++impl->streaming;
    }

    // Takes packets only from the first revolution start after the session became ready, so a
    // client that connects halfway through a turn begins with a whole one.
    void enqueue(const Packet& p, bool firstOfRevolution) {
      if (!ready || closed) return;
      if (firstOfRevolution) joined = true;
      if (!joined) return;
      queue.push_back(p);
      // Drops the oldest packet that may go. While a write is under way the front is still being
      // read by it, so the second one is removed instead.
      if (queue.size() > kMaxQueuedPackets) queue.erase(queue.begin() + (writing ? 1 : 0));
      if (!writing) writeNext();
    }

    // Sends one packet at a time: the handler removes the front and calls this again until the
    // queue is empty, since two overlapping writes on one stream would mix their bytes. enqueue()
    // starts the chain anew.
    void writeNext() {
      if (queue.empty() || closed) {
        writing = false;
        return;
      }
      writing = true;
      auto self = shared_from_this();
      write(asio::buffer(*queue.front()), [self](const error_code& ec, std::size_t) {
        if (ec) return self->close();
        // Only now may the packet be released; the write was reading its buffer.
        self->queue.pop_front();
        self->writeNext();
      });
    }

    // Can be reached more than once, as closing the socket makes pending operations end with an
    // error and their handlers call this again; the flag lets only the first call act.
    void close() {
      if (closed) return;
      closed = true;
      // Matches the increment in setReady(); a session that failed its login was not counted.
      if (ready) --impl->streaming;
      error_code ignored;
      socket.shutdown(tcp::socket::shutdown_both, ignored);
      socket.close(ignored);
      // Gives up the list's reference; callers hold their own, so the object outlives this call.
      impl->sessions.remove(shared_from_this());
    }
  };

  // Answers one request and closes. No list holds it: the handlers' shared pointers keep it alive,
  // and it goes away with the last of them.
  struct HttpSession : std::enable_shared_from_this<HttpSession> {
    Impl* impl;
    tcp::socket socket;
    asio::streambuf request{kMaxRequestBytes};
    std::string response;
    HttpSession(Impl* i, tcp::socket s) : impl(i), socket(std::move(s)) {}

    void begin() {
      auto self = shared_from_this();
      asio::async_read_until(socket, request, "\r\n\r\n", [self](const error_code& ec, std::size_t) {
        // Returning releases the last reference, which closes the socket.
        if (ec) return;
        std::istream in(&self->request);
        std::string method, target, version;
        in >> method >> target >> version;
        std::string body;
        std::string status = "200 OK";
        if (method != "GET") {
          status = "405 Method Not Allowed";
        } else if (target != "/PSIA/System/deviceInfo") {
          status = "404 Not Found";
        } else {
          body = self->impl->xml;
        }
        std::ostringstream out;
        out << "HTTP/1.1 " << status << "\r\nContent-Type: " << (body.empty() ? "text/plain" : "application/xml")
            << "\r\nContent-Length: " << body.size() << "\r\nConnection: close\r\n\r\n"
            << body;
        // Kept in the session because the write only refers to the text and goes on after this
        // handler returns.
        self->response = out.str();
        asio::async_write(self->socket, asio::buffer(self->response), [self](const error_code&, std::size_t) {
          error_code ignored;
          self->socket.shutdown(tcp::socket::shutdown_both, ignored);
          self->socket.close(ignored);
        });
      });
    }
  };

  // Each accept starts the next. An error, such as the acceptor being closed by stop(), ends the
  // chain.
  void acceptData() {
    dataAcceptor->async_accept([this](const error_code& ec, tcp::socket s) {
      if (ec) return;
      auto session = std::make_shared<DataSession>(this, std::move(s));
      // The list owns the session until its close().
      sessions.push_back(session);
      session->begin();
      acceptData();
    });
  }

  void acceptHttp() {
    httpAcceptor->async_accept([this](const error_code& ec, tcp::socket s) {
      if (ec) return;
      std::make_shared<HttpSession>(this, std::move(s))->begin();
      acceptHttp();
    });
  }

  // Runs on the generator thread. Revolution k is built as a whole, then its packets are spread
  // evenly over the period.
  void generate() {
    if (!opt.stream) return;
    const auto period = std::chrono::duration<double>(1.0 / opt.rate);
    const auto start = std::chrono::steady_clock::now();
    for (std::uint64_t k = 0; !stopping; ++k) {
      auto packets = owner->revolution(k);
      for (std::size_t j = 0; j < packets.size() && !stopping; ++j) {
        // Counted from the common start rather than from the last packet, so delays do not add up.
        // At 10 revolutions per second, packet 5 of 20 in revolution 3 is due at 0.1 * (3 + 0.25)
        // = 0.325 s.
        const auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                     period * (double(k) + double(j) / double(packets.size())));
        {
          std::unique_lock<std::mutex> lock(waitMutex);
          // Sleeps until the packet is due, but wakes at once when stop() sets the flag. A time
          // already past does not wait, so a late generator catches up.
          waitCv.wait_until(lock, due, [this] { return stopping.load(); });
        }
        if (stopping) break;
        Packet p = packets[j];
        const bool first = j == 0;
        // Hands the packet to the io thread. All sessions share the same bytes; only the pointer
        // is copied.
        asio::post(io, [this, p, first] {
          auto copy = sessions;  // sessions may close while enqueuing
          for (auto& s : copy) s->enqueue(p, first);
        });
      }
      revolutions = k + 1;
    }
  }

  FakeSensorOptions opt;
  // Gives generate() access to revolution().
  FakeSensor* owner = nullptr;
  const cl::TcpSensorModel* model = nullptr;
  std::uint8_t type = pkt::kType04;
  std::uint8_t returnByte = 1;
  std::vector<float> angles;
  // Encoder ticks from one firing to the next: 10400 ticks and 1040 firings give 10.
  unsigned ticksPerFiring = 10;
  // The ray of laser l in firing f is at f * lasers + l.
  std::vector<std::array<double, 3>> directions;  // firing-major, in the room's axes
  // Packet time at the start of revolution 0, in microseconds.
  std::uint64_t epochUs = 0;
  std::string xml;

  asio::io_context io;
  std::unique_ptr<asio::ssl::context> tlsContext;
  std::unique_ptr<tcp::acceptor> dataAcceptor, httpAcceptor;
  std::list<std::shared_ptr<DataSession>> sessions;
  std::thread ioThread, generator;
  // The atomics are shared between the threads and the callers of the public methods.
  std::atomic<bool> stopping{false};
  std::atomic<std::uint64_t> revolutions{0};
  std::atomic<std::size_t> streaming{0};
  std::atomic<std::size_t> logins{0};
  std::mutex waitMutex;
  std::condition_variable waitCv;
  bool started = false;
};

FakeSensor::FakeSensor(FakeSensorOptions options) : options_(std::move(options)), impl_(std::make_unique<Impl>(options_)) {
  auto& d = *impl_;
  d.owner = this;
  d.model = cl::findTcpSensorModel(options_.model);
  if (!d.model) throw std::invalid_argument("unknown model: " + options_.model);
  // Written as a negated range so that a NaN rate is refused too.
  if (!(options_.rate > 0 && options_.rate <= 100)) throw std::invalid_argument("rate must be in (0, 100]");
  // The zero test comes first, as the remainder by zero is undefined. Divisibility keeps the ticks
  // per firing whole, so the firings cover the circle evenly.
  if (options_.firingsPerRevolution == 0 || cl::kDefaultEncoderTicks % options_.firingsPerRevolution != 0)
    throw std::invalid_argument("firings per revolution must divide 10400");
  if (options_.firingsPerPacket == 0 || options_.firingsPerPacket > 255)
    throw std::invalid_argument("firings per packet must be 1..255");
  // A negative option selects by model: type 0 for three returns, otherwise type 4.
  const int type = options_.packetType < 0 ? (d.model->returns == 3 ? 0 : 4) : options_.packetType;
  if (type != 0 && type != 4 && type != 6) throw std::invalid_argument("packet type must be 0, 4 or 6");
  d.type = static_cast<std::uint8_t>(type);
  const bool multi = d.model->returns == 3;
  if (d.type == pkt::kType00)
    d.returnByte = multi ? 3 : 1;
  else if (d.type == pkt::kType04)
    d.returnByte = 1;  // single-return packets carry the first return
  else
    d.returnByte = multi ? pkt::kAllReturns : 1;
  if (options_.partNumber.empty()) options_.partNumber = options_.model;
  // Copied again because the Impl got its first copy before the part number was filled in.
  d.opt = options_;

  d.angles = cl::defaultVerticalAngles(d.model->code, d.model->lasers);
  d.ticksPerFiring = cl::kDefaultEncoderTicks / options_.firingsPerRevolution;
  // The sensor's rays turned by its orientation in the room (R = Rz(yaw) * Ry(pitch) * Rx(roll)).
  const double yaw = options_.yawPitchRollDeg[0] * kPi / 180.0, pitch = options_.yawPitchRollDeg[1] * kPi / 180.0,
               roll = options_.yawPitchRollDeg[2] * kPi / 180.0;
  const double cy = std::cos(yaw), sy = std::sin(yaw), cp = std::cos(pitch), sp = std::sin(pitch),
               cr = std::cos(roll), sr = std::sin(roll);
  // Roll is applied first, then pitch, then yaw. With yaw 90 and the others 0, the ray (1, 0, 0)
  // becomes (0, 1, 0); with pitch 90 alone it becomes (0, 0, -1), so a positive pitch tips the
  // forward axis down.
  const double r[3][3] = {{cy * cp, cy * sp * sr - sy * cr, cy * sp * cr + sy * sr},
                          {sy * cp, sy * sp * sr + cy * cr, sy * sp * cr - cy * sr},
                          {-sp, cp * sr, cp * cr}};
  d.directions.reserve(std::size_t(options_.firingsPerRevolution) * d.model->lasers);
  for (unsigned f = 0; f < options_.firingsPerRevolution; ++f) {
    // Firing 260 at 10 ticks each is tick 2600 of 10400, a quarter turn. The packets carry the
    // same tick count as azimuth.
    const double az = 2 * kPi * double(f * d.ticksPerFiring) / double(cl::kDefaultEncoderTicks);
    for (unsigned l = 0; l < d.model->lasers; ++l) {
      const double el = double(d.angles[l]) * (kPi / 180.0);
      // Elevation is measured from the sensor's x-y plane, azimuth from x towards y.
      const double v[3] = {std::cos(el) * std::cos(az), std::cos(el) * std::sin(az), std::sin(el)};
      d.directions.push_back({r[0][0] * v[0] + r[0][1] * v[1] + r[0][2] * v[2],
                              r[1][0] * v[0] + r[1][1] * v[1] + r[1][2] * v[2],
                              r[2][0] * v[0] + r[2][1] * v[1] + r[2][2] * v[2]});
    }
  }
  d.epochUs = options_.startTimeUs != 0
                  ? options_.startTimeUs
                  : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                   std::chrono::system_clock::now().time_since_epoch())
                                                   .count());

  namespace pt = boost::property_tree;
  pt::ptree tree;
  pt::ptree& root = tree.add("DeviceInfo", "");
  root.put("<xmlattr>.version", "1.0");
  root.put("<xmlattr>.xmlns", "urn:psialliance-org");
  root.put("deviceName", "Solvane Systems LiDAR");
  root.put("deviceID", options_.serial);
  root.put("model", options_.partNumber);
  root.put("serialNumber", options_.serial);
  root.put("macAddress", options_.mac);
  root.put("firmwareVersion", options_.firmware);
  root.put("revNumber", options_.revision);
  root.put("encoderTicks", cl::kDefaultEncoderTicks);
  root.put("calibration.encoder.amplitude", 0.0);
  root.put("calibration.encoder.phase", 0.0);
  pt::ptree& lasers = root.put("calibration.lasers", "");
  lasers.put("<xmlattr>.number", d.angles.size());
  for (std::size_t i = 0; i < d.angles.size(); ++i) {
    // add() appends a node for each laser; put() would overwrite the same one every time.
    pt::ptree& laser = lasers.add("laser", "");
    laser.put("<xmlattr>.id", i);
    laser.put("v", d.angles[i]);
  }
  std::ostringstream xml;
  pt::write_xml(xml, tree, pt::xml_writer_make_settings<std::string>(' ', 2));
  // Built once and not changed afterwards, so HTTP sessions and deviceInfoXml() can read it
  // without a lock.
  d.xml = xml.str();
}

FakeSensor::~FakeSensor() { stop(); }

// Sets up TLS and both ports on the caller's thread before any thread exists, so a bad certificate
// or a port in use reaches the caller as an exception.
void FakeSensor::start() {
  auto& d = *impl_;
  if (d.started) return;
  // Either file name switches TLS on, and the login with it.
  if (!options_.certFile.empty() || !options_.keyFile.empty()) {
    d.tlsContext = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    d.tlsContext->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_compression |
                              asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
    d.tlsContext->use_certificate_chain_file(options_.certFile);
    d.tlsContext->use_private_key_file(options_.keyFile, asio::ssl::context::pem);
  }
  const auto address = asio::ip::make_address(options_.address);
  auto open = [&](unsigned short port) {
    auto a = std::make_unique<tcp::acceptor>(d.io);
    tcp::endpoint ep(address, port);
    a->open(ep.protocol());
    a->set_option(tcp::acceptor::reuse_address(true));
    a->bind(ep);
    a->listen();
    return a;
  };
  d.dataAcceptor = open(options_.dataPort);
  d.httpAcceptor = open(options_.httpPort);
  // Pending accepts must exist before run(), which returns at once when it has no work.
  d.acceptData();
  d.acceptHttp();
  d.started = true;
  d.ioThread = std::thread([&d] {
    // An exception leaving a thread function would end the whole program, so it is printed here
    // instead.
    try {
      d.io.run();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "fake_sensor: %s\n", e.what());
    }
  });
  d.generator = std::thread([&d] {
    try {
      d.generate();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "fake_sensor: %s\n", e.what());
    }
  });
}

// The generator is joined first so that nothing more is posted; the closing work then queues
// behind the packets already handed over and runs on the io thread, where the sessions belong. A
// call when not started does nothing.
void FakeSensor::stop() {
  auto& d = *impl_;
  if (!d.started) return;
  d.started = false;
  {
    // Set under the mutex so that the change cannot fall between the generator's test of the flag
    // and its sleep, where the wake-up would be lost.
    std::lock_guard<std::mutex> lock(d.waitMutex);
    d.stopping = true;
  }
  d.waitCv.notify_all();
  if (d.generator.joinable()) d.generator.join();
  asio::post(d.io, [&d] {
    error_code ignored;
    d.dataAcceptor->close(ignored);
    d.httpAcceptor->close(ignored);
    // Each close() removes its session from the list, which would upset a loop over the list
    // itself.
    auto copy = d.sessions;
    for (auto& s : copy) s->close();
    d.io.stop();
  });
  if (d.ioThread.joinable()) d.ioThread.join();
}

// Once the port is open this is the one actually bound, so a configured port 0 yields the number
// the system chose.
unsigned short FakeSensor::dataPort() const {
  return impl_->dataAcceptor ? impl_->dataAcceptor->local_endpoint().port() : options_.dataPort;
}
unsigned short FakeSensor::httpPort() const {
  return impl_->httpAcceptor ? impl_->httpAcceptor->local_endpoint().port() : options_.httpPort;
}
std::uint64_t FakeSensor::revolutions() const { return impl_->revolutions; }
std::size_t FakeSensor::streamingClients() const { return impl_->streaming; }
std::size_t FakeSensor::loginAttempts() const { return impl_->logins; }
std::string FakeSensor::deviceInfoXml() const { return impl_->xml; }

// Builds all packets of revolution k from what the constructor prepared and changes no member. The
// scene is sampled at one time, k / rate, for the whole revolution, although packet times advance
// within it.
std::vector<std::shared_ptr<const std::vector<char>>> FakeSensor::revolution(std::uint64_t k) const {
  const auto& d = *impl_;
  const unsigned lasers = d.model->lasers;
  const unsigned returns = pkt::returnsPerLaser(d.type, d.returnByte);
  const double t = double(k) / options_.rate;
  const double periodUs = 1e6 / options_.rate;
  const unsigned fr = options_.firingsPerRevolution, per = options_.firingsPerPacket;
  std::vector<std::shared_ptr<const std::vector<char>>> out;
  std::vector<std::uint16_t> az;
  std::vector<float> ranges;
  std::vector<std::uint8_t> inten;
  for (unsigned first = 0; first < fr; first += per) {
    // The last packet may be shorter: 1040 firings at 50 each make 20 full packets and one of 40.
    const unsigned count = std::min(per, fr - first);
    az.clear();
    ranges.clear();
    inten.clear();
    for (unsigned f = first; f < first + count; ++f) {
      az.push_back(static_cast<std::uint16_t>(f * d.ticksPerFiring));
      for (unsigned l = 0; l < lasers; ++l) {
        const auto hits = Scene::cast(options_.position, d.directions[std::size_t(f) * lasers + l], t);
        // Ranges and intensities are appended by firing, then laser, then return: 50 firings of 8
        // lasers with 3 returns give 1200 of each, against 50 azimuths.
        for (unsigned r = 0; r < returns; ++r) {
          // Multi-return records hold max, first, last; single-return packets carry the first return.
          const Hit h = Scene::pick(hits, returns == 3 ? r : 1);
          ranges.push_back(static_cast<float>(h.range));
          inten.push_back(h.intensity);
        }
      }
    }
    pkt::PacketSpec desc;
    desc.type = d.type;
    desc.model = d.model->code;
    desc.lasers = static_cast<std::uint8_t>(lasers);
    // Time of the packet's first firing. At 10 revolutions per second, revolution 2 from firing
    // 520 of 1040 gives 100000 * 2.5 = 250000 microseconds after the epoch.
    desc.timestampUs = d.epochUs + static_cast<std::uint64_t>(periodUs * (double(k) + double(first) / fr));
    // Keeps the low 16 bits, so revolution 65536 is frame 0 again.
    desc.frame = static_cast<std::uint16_t>(k);
    desc.returnByte = d.returnByte;
    desc.endOfFrame = first + count >= fr;
    out.push_back(std::make_shared<const std::vector<char>>(pkt::writePacket(desc, az, ranges, inten)));
  }
  return out;
}

}  // namespace fake
}  // namespace scanora
