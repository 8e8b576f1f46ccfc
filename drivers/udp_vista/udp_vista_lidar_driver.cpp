#include "drivers/udp_vista/udp_vista_lidar_driver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/post.hpp>

#include "drivers/udp_vista/udp_vista_config_rules.h"
#include "drivers/udp_vista/udp_vista_discovery.h"
#include "drivers/udp_vista/udp_vista_lidar_data.h"

namespace solvane {
namespace client {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {
const char* kBroadcastHost = "255.255.255.255";
constexpr std::uint64_t kNone = ~std::uint64_t(0);

std::uint16_t be16(const std::vector<char>& b, std::size_t at) {
  return static_cast<std::uint16_t>((static_cast<unsigned char>(b[at]) << 8) | static_cast<unsigned char>(b[at + 1]));
}

std::string dotted(const std::vector<char>& b, std::size_t at) {
  std::ostringstream s;
  for (int i = 0; i < 4; ++i) s << (i ? "." : "") << static_cast<unsigned>(static_cast<unsigned char>(b[at + i]));
  return s.str();
}

// The address of a sender as recvmmsg gives it; unspecified for a name it did not fill.
asio::ip::address senderAddress(const sockaddr_storage& name, socklen_t length) {
  if (name.ss_family == AF_INET && length >= sizeof(sockaddr_in)) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(name);
    return asio::ip::address_v4(ntohl(in.sin_addr.s_addr));
  }
  if (name.ss_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(name);
    asio::ip::address_v6::bytes_type bytes;
    std::memcpy(bytes.data(), in6.sin6_addr.s6_addr, bytes.size());
    return asio::ip::address_v6(bytes, in6.sin6_scope_id);
  }
  return asio::ip::address();
}

std::string contextLoggerName(const char* kind, const std::string& host, const std::string& group) {
  std::string name = std::string("UDP Vista Driver ") + kind + " [" + host + "]";
  if (!group.empty()) name += " grp [" + group + "]";
  return name;
}

}  // namespace

bool isValidIp(const std::string& text) {
  boost::system::error_code ec;
  asio::ip::make_address(text, ec);
  return !ec;
}

// ---------------------------------------------------------------- dropped datagrams

void DroppedDatagrams::count(const Logger& logger, const std::string& reason) {
  auto& tally = tallies_[reason];
  ++tally.unreported;
  const auto now = std::chrono::steady_clock::now();
  if (!tally.logged || now - tally.lastLine >= std::chrono::seconds(1)) report(logger, reason, tally, now);
}

void DroppedDatagrams::flush(const Logger& logger) {
  const auto now = std::chrono::steady_clock::now();
  for (auto& [reason, tally] : tallies_) {
    if (tally.unreported != 0) report(logger, reason, tally, now);
  }
}

void DroppedDatagrams::report(const Logger& logger, const std::string& reason, Tally& tally,
                              std::chrono::steady_clock::time_point now) {
  logger.error() << reason << " (" << tally.unreported << (tally.unreported == 1 ? " datagram" : " datagrams")
                 << " dropped)";
  tally.unreported = 0;
  tally.lastLine = now;
  tally.logged = true;
}

// ---------------------------------------------------------------- IO_Context

IO_Context::IO_Context(UdpVistaLidarClient* client, asio::io_context& io)
    : client_(client), socket_(std::make_unique<udp::socket>(io)), endpoint_(udp::v4(), 0) {
  const std::string& host = client_->getParams().host;
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(host, ec);
  if (!ec && host != kBroadcastHost) {
    sensorAddress_ = address;
    otherSenderReason_ = "Datagram from another sender than the sensor " + host;
  }
}

bool IO_Context::acceptSender(const asio::ip::address& sender, const Logger& logger) {
  if (!sensorAddress_ || sender == *sensorAddress_) return true;
  dropped_.count(logger, otherSenderReason_);
  return false;
}

IO_Context::~IO_Context() = default;

void IO_Context::open(const std::string& host, int port, const std::string& group) {
  port_ = port;
  const auto p = static_cast<unsigned short>(static_cast<unsigned>(port) & 0xFFFFu);
  socket_->open(udp::v4());
  receiveBuffer_.assign(65536, 0);
  socket_->set_option(asio::socket_base::reuse_address(true));
  // Room for a few hundred milliseconds of a sensor's datagrams while this thread waits for a processor (the
  // kernel caps it at its own maximum; a smaller buffer is no error).
  boost::system::error_code bufferEc;
  socket_->set_option(asio::socket_base::receive_buffer_size(4 << 20), bufferEc);
  if (host == kBroadcastHost) socket_->set_option(asio::socket_base::broadcast(true));
  // Only a multicast group can be joined; a sensor whose target is a unicast or broadcast address is read as one
  // without a group.
  if (!group.empty() && asio::ip::make_address(group).is_multicast()) {
    const auto addr = asio::ip::make_address(group);
    socket_->set_option(asio::ip::multicast::join_group(addr));
    socket_->bind(udp::endpoint(addr, p));
    endpoint_ = udp::endpoint(addr, p);
  } else {
    socket_->bind(udp::endpoint(asio::ip::address_v4::any(), p));
    endpoint_ = udp::endpoint(asio::ip::make_address(host), p);
  }
  // Connected to the sensor's address (any port): the kernel gives this socket that sender's datagrams only,
  // and another client on the same port (a second sensor, a probe of an unused address) gets none of them.
  if (sensorAddress_ && sensorAddress_->is_v4()) socket_->connect(udp::endpoint(*sensorAddress_, 0));
}

void IO_Context::writeConfirmation(bool, const std::string&) {}

void IO_Context::cancel() {
  boost::system::error_code ec;
  if (socket_->is_open()) socket_->cancel(ec);
}

void IO_Context::close() {
  boost::system::error_code ec;
  if (socket_->is_open()) socket_->close(ec);
}

// ---------------------------------------------------------------- point data

IO_Context_PointData::IO_Context_PointData(UdpVistaLidarClient* client, asio::io_context& io)
    : IO_Context(client, io), LoggedComponent("UDP Vista Driver POINTS") {
  parser_ = std::make_unique<UdpVistaPacketParser>(client->getParams(), client->getDeviceInfoInternal());
  hint_ = window_.end();
}

IO_Context_PointData::~IO_Context_PointData() { dropped_.flush(logger_); }

void IO_Context_PointData::open(const std::string& host, int port, const std::string& group) {
  IO_Context::open(host, port, group);
  setLogger(LoggingManager::getInstance().getLogger(contextLoggerName("POINTS", host, group)));
  lastDelivered_ = kNone;
  hint_ = window_.end();
  parser_->initPacketProcessing(client_->getParams());
}

bool IO_Context_PointData::getPacket(std::size_t bytes) {
  const std::int64_t now = UdpVistaPacketParser::monotonicNow();
  const std::int64_t diff = now - parser_->lastPacketTime().load();
  if (diff > 299999999) {
    LOG_DEBUG(logger_) << "Packet interval is too much: " << diff / 1000000 << "ms";
  }
  parser_->lastPacketTime() = now;
  // A short or broken datagram is dropped; the stream goes on.
  if (bytes < kPointPacketSize) {
    dropped_.count(logger_, "Wrong packet size");
    return true;
  }
  if (!client_->accepted()) return true;
  const auto* p = reinterpret_cast<const unsigned char*>(receiveBuffer_.data());
  for (int k = 0; k < 12; ++k) {
    if (p[100 * k] != 0xFF || p[100 * k + 1] != 0xEE) {
      dropped_.count(logger_, "Packet block structure mismatch");
      return true;
    }
  }
  if (!parser_->updateAltScan(p)) {
    char model[8];
    std::snprintf(model, sizeof model, "0x%02X", p[1211]);
    throw std::runtime_error(std::string("Unknown sensor model in the point data (model byte ") + model + ")");
  }
  processPacketsInTimeSequence();
  receiveBuffer_.assign(kPointPacketSize, 0);
  return true;
}

bool IO_Context_PointData::receiveQueued(boost::system::error_code& error) {
  if (readBuffers_.empty()) readBuffers_.assign(kReadBatch, std::vector<char>(kPointPacketSize));
  mmsghdr messages[kReadBatch];
  iovec parts[kReadBatch];
  sockaddr_storage senders[kReadBatch];
  for (;;) {
    for (std::size_t i = 0; i < kReadBatch; ++i) {
      auto& b = readBuffers_[i];
      if (b.size() != kPointPacketSize) b.assign(kPointPacketSize, 0);
      parts[i].iov_base = b.data();
      parts[i].iov_len = b.size();
      messages[i] = mmsghdr{};
      messages[i].msg_hdr.msg_iov = &parts[i];
      messages[i].msg_hdr.msg_iovlen = 1;
      messages[i].msg_hdr.msg_name = &senders[i];
      messages[i].msg_hdr.msg_namelen = sizeof senders[i];
    }
    const int n = ::recvmmsg(socket_->native_handle(), messages, kReadBatch, MSG_DONTWAIT, nullptr);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) error.assign(errno, boost::system::system_category());
      return true;
    }
    // Each datagram passes through receiveBuffer_, as one read by a single receive would.
    for (int i = 0; i < n; ++i) {
      if (!acceptSender(senderAddress(senders[i], messages[i].msg_hdr.msg_namelen), logger_)) continue;
      receiveBuffer_.swap(readBuffers_[i]);
      const bool goOn = getPacket(messages[i].msg_len);
      receiveBuffer_.swap(readBuffers_[i]);
      if (!goOn) return false;
      if (client_->isStopped()) return true;
    }
    if (static_cast<std::size_t>(n) < kReadBatch) return true;
  }
}

void IO_Context_PointData::processPacketsInTimeSequence() {
  const auto t =
      static_cast<std::uint64_t>(clock_.nanoseconds(reinterpret_cast<const unsigned char*>(receiveBuffer_.data())));
  const std::size_t before = window_.size();
  auto it = window_.emplace_hint(hint_, t, std::move(receiveBuffer_));
  hint_ = std::next(it);
  if (window_.size() == before) ++client_->getStatistics().packetsOutOfSequence;  // a time stamp seen already
  if (window_.size() < 30) return;

  auto start = window_.begin();
  std::optional<std::uint64_t> prev;
  if (lastDelivered_ != kNone) {
    auto newer = window_.upper_bound(lastDelivered_);
    if (newer != window_.end()) {
      start = newer;
      prev = lastDelivered_;
    } else {
      lastDelivered_ = kNone;
      LOG_DEBUG(logger_) << "The packet sequence is broken [1]";
    }
  }
  std::optional<std::uint64_t> interval;
  std::size_t delivered = 0;
  for (auto e = start; e != window_.end(); ++e) {
    const std::uint64_t k = e->first;
    if (interval && k - *prev > 10 * std::max<std::uint64_t>(*interval, 600000)) {
      const std::uint64_t before = gapBreaks_++;
      if (before % 100 == 0) {
        const auto rest = static_cast<std::size_t>(std::distance(e, window_.end()));
        if (rest == window_.size() / 2)
          logger_.warn() << "The packet sequence is broken [2] " << "check for two sensors on same IP";
        else {
          LOG_DEBUG(logger_) << "The packet sequence is broken [2] " << "could be a configuration error";
        }
      }
      break;
    }
    lastDelivered_ = k;
    client_->producePacket(std::move(e->second));
    ++delivered;
    if (prev) interval = k - *prev;
    prev = k;
  }
  client_->getStatistics().packetsOutOfSequence += window_.size() - delivered;
  window_.clear();
  hint_ = window_.end();
}

// ---------------------------------------------------------------- device info

IO_Context_DeviceInfo::IO_Context_DeviceInfo(UdpVistaLidarClient* client, asio::io_context& io)
    : IO_Context(client, io), LoggedComponent("UDP Vista Driver DEVINFO") {}

IO_Context_DeviceInfo::~IO_Context_DeviceInfo() { dropped_.flush(logger_); }

void IO_Context_DeviceInfo::open(const std::string& host, int port, const std::string& group) {
  setLogger(LoggingManager::getInstance().getLogger(contextLoggerName("DEVINFO", host, group)));
  IO_Context::open(host, port, group);
  lastHealthReport_ = std::chrono::system_clock::now();
}

bool IO_Context_DeviceInfo::sameSender(const udp::endpoint& a, const udp::endpoint& b) const {
  if (a.port() != b.port()) return false;
  if (a.address().is_v4()) return b.address().is_v4() && a.address().to_v4() == b.address().to_v4();
  return b.address().is_v6() && a.address().to_v6().to_bytes() == b.address().to_v6().to_bytes() &&
         a.address().to_v6().scope_id() == b.address().to_v6().scope_id();
}

bool IO_Context_DeviceInfo::getPacket(std::size_t bytes) {
  // A short or foreign datagram is dropped; the stream goes on.
  if (!acceptSender(endpoint_.address(), logger_)) return true;
  if (bytes < kDeviceInfoPacketSize) {
    dropped_.count(logger_, "Wrong packet size");
    return true;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(receiveBuffer_.data());
  if (p[0] != 0xA5 || p[1] != 0xFF || p[2] != 0x00 || p[3] != 0x5A) {
    dropped_.count(logger_, "Packet signature mismatch");
    return true;
  }
  receiveBuffer_.resize(kDeviceInfoPacketSize);

  const bool wasAccepted = client_->accepted();
  if (wasAccepted) {
    if (restartCountdown_ != 0) {
      if (restartCountdown_ == 9) {
        restartCountdown_ = 0;
        readProperties();
        client_->stop();
      } else {
        ++restartCountdown_;
      }
    }
  } else {
    const std::string allow = client_->property("allow_3rd_party");
    if (allow == "true" || static_cast<unsigned char>(receiveBuffer_[159]) == kMakerIdentity) {
      readProperties();
      client_->setAccepted();
    } else {
      logger_.error() << "Cannot process incorrect sensor packets";
      throw std::runtime_error("Cannot process incorrect sensor packets: the device is not of the UDP Vista family");
    }
  }

  const auto now = std::chrono::system_clock::now();
  if (now - lastHealthReport_ > std::chrono::nanoseconds(999999999)) {
    client_->sendHealthInfoOut(buildSensorState());
    lastHealthReport_ = now;
    readFrameRate();
  }

  if (!lockedSender_) {
    lockedSender_ = endpoint_;
  } else if (!sameSender(*lockedSender_, endpoint_)) {
    if (client_->getParams().host == kBroadcastHost) {
      // Listening to broadcasts: every answering sensor is reported.
      lockedSender_ = endpoint_;
      readProperties();
    } else {
      // The sensor's own address (acceptSender) from another port: the sensor has restarted.
      LOG_DEBUG(logger_) << "Device-info packets now come from port " << endpoint_.port();
      lockedSender_ = endpoint_;
    }
  }

  // Writes go only to the accepted, locked sender.
  std::lock_guard<std::mutex> lock(client_->configMutex_);
  if (!client_->pendingConfiguration_.empty() && !client_->isStopped()) {
    setConfiguration();
    if (wasAccepted && restartCountdown_ != 0) ++restartCountdown_;
  }
  return true;
}

void IO_Context_DeviceInfo::setConfiguration() {
  auto& cfg = client_->pendingConfiguration_;
  auto& cb = client_->configCallback_;
  restartCountdown_ = 0;
  sendBuffer_.assign(receiveBuffer_.begin(), receiveBuffer_.begin() + kDeviceInfoPacketSize);
  static const unsigned char header[8] = {0xAA, 0x00, 0xFF, 0x11, 0x22, 0x22, 0xAA, 0xAA};
  std::memcpy(sendBuffer_.data(), header, 8);
  auto refuse = [&](const std::string& message) {
    if (cb) cb(false, message);
    logger_.error() << "Cannot write configuration due to " << "Incorrect input";
    cfg.clear();
  };
  try {
    auto it = cfg.find("motorSpeed");
    if (it != cfg.end()) {
      const int hz = boost::get<int>(it->second);
      const int rpm = vista_config::motorSpeedRpm(hz);
      if (rpm == 0) return refuse(vista_config::motorSpeedRefusal(hz));
      sendBuffer_[8] = static_cast<char>(rpm >> 8);
      sendBuffer_[9] = static_cast<char>(rpm & 0xFF);
      LOG_DEBUG(logger_) << "setting motorSpeed == " << hz;
    }
    // Address fields in the order the sensor takes them: own address, target, mask.
    static const struct {
      const char* key;
      std::size_t offset;
    } addresses[] = {{"new_host", 10}, {"target", 14}, {"mask", 36}};
    for (const auto& a : addresses) {
      it = cfg.find(a.key);
      if (it == cfg.end()) continue;
      const std::string v = boost::get<std::string>(it->second);
      unsigned short f[4];
      const std::string refusal =
          vista_config::addressRefusal(a.key, v, isValidIp(v), client_->getParams().host, f);
      if (!refusal.empty()) return refuse(refusal);
      for (int i = 0; i < 4; ++i) sendBuffer_[a.offset + i] = static_cast<char>(f[i] & 0xFF);
      LOG_DEBUG(logger_) << "setting " << a.key << " == " << v;
      restartCountdown_ = 1;
    }
    cfg.clear();
    writeTarget_ = lockedSender_;
    client_->startWriteData(*this);
  } catch (const boost::bad_get& e) {
    logger_.error() << "Cannot write configuration due to " << e.what();
    cfg.clear();
  } catch (...) {
    logger_.error() << "Cannot write configuration due to unknown exception";
    cfg.clear();
  }
}

void IO_Context_DeviceInfo::writeConfirmation(bool ok, const std::string& message) {
  std::lock_guard<std::mutex> lock(client_->configMutex_);
  if (!client_->configCallback_) return;
  auto cb = std::move(client_->configCallback_);
  client_->configCallback_ = nullptr;
  cb(ok, std::string(message));
  if (ok) readProperties();
}

void IO_Context_DeviceInfo::readProperties() {
  const auto& b = receiveBuffer_;
  if (b.size() < kDeviceInfoPacketSize) return;
  char mac[18];
  std::snprintf(mac, sizeof mac, "%02X:%02X:%02X:%02X:%02X:%02X", static_cast<unsigned char>(b[18]),
                static_cast<unsigned char>(b[19]), static_cast<unsigned char>(b[20]), static_cast<unsigned char>(b[21]),
                static_cast<unsigned char>(b[22]), static_cast<unsigned char>(b[23]));
  LOG_DEBUG(logger_) << "MAC == " << mac;
  client_->setProperty("mac", mac);
  const std::string own = dotted(b, 10), target = dotted(b, 14), mask = dotted(b, 36);
  LOG_DEBUG(logger_) << "Own host == " << own;
  client_->setProperty("own_host_ip", own);
  LOG_DEBUG(logger_) << "Target host == " << target;
  client_->setProperty("target", target);
  LOG_DEBUG(logger_) << "IP mask == " << mask;
  client_->setProperty("mask", mask);
  // Listening to broadcasts (a search): the address this answer came from, the only one to probe.
  if (client_->getParams().host == kBroadcastHost) {
    client_->setProperty(Discovery::SENDER_ADDRESS_PROPERTY, endpoint_.address().to_string());
  }
  readFrameRate();
  client_->getDeviceInfoInternal()->publishProperties();
  if (client_->propertiesCallback_) client_->propertiesCallback_(client_->copyProperties());
}

void IO_Context_DeviceInfo::readFrameRate() {
  const double rate = getFrameRate();
  try {
    const auto r = static_cast<std::uint32_t>(rate);
    if (r == lastFrameRate_) return;
    lastFrameRate_ = r;
    LOG_DEBUG(logger_) << "Frame rate == " << r;
    client_->setProperty("frame_rate", std::to_string(r));
  } catch (...) {
    logger_.error() << "Frame rate cannot be parsed to string " << rate;
  }
}

double IO_Context_DeviceInfo::getFrameRate() const {
  if (receiveBuffer_.size() < 10) return 0.0;
  return be16(receiveBuffer_, 8) / 60.0;
}

double IO_Context_DeviceInfo::getTemperature() const {
  if (receiveBuffer_.size() < 82) return 0.0;
  return be16(receiveBuffer_, 80) * 0.061035 - 50.0;
}

bool IO_Context_DeviceInfo::getCoverDirtAlarm() const { return receiveBuffer_.size() > 97 && receiveBuffer_[97] != 0; }

int IO_Context_DeviceInfo::getConnectionStatus() const { return client_->accepted() ? 0 : 1; }

int IO_Context_DeviceInfo::getErrorCode() const {
  int code = 0;
  const double rate = getFrameRate();
  if (std::abs(rate - 5) > 0.1 && std::abs(rate - 10) > 0.1 && std::abs(rate - 20) > 0.1) code |= 0x08;
  const double t = getTemperature();
  if (t > 85 || t < -20) code |= 0x10;
  if (getCoverDirtAlarm()) code |= 0x40;
  return code;
}

std::string IO_Context_DeviceInfo::getSensorName() const { return client_->getParams().name; }
std::string IO_Context_DeviceInfo::getSensorIp() const { return client_->getParams().host; }
std::string IO_Context_DeviceInfo::getSensorHost() const { return client_->getParams().host; }

std::string IO_Context_DeviceInfo::getSensorMac() const {
  const std::string mac = client_->property("mac");
  return mac.empty() ? "UNKNOWN" : mac;
}

std::string IO_Context_DeviceInfo::getModel() const {
  if (!client_->hasDeviceInfo()) return "UNKNOWN";
  return client_->getDeviceInfoInternal()->property("model");
}

SensorState IO_Context_DeviceInfo::buildSensorState() {
  SensorState s;
  s.name = getSensorName();
  s.host = getSensorHost();
  s.address = getSensorIp();
  s.mac = getSensorMac();
  s.model = getModel();
  s.errorCode = getErrorCode();
  s.connectionStatus = getConnectionStatus();
  s.temperature = getTemperature();
  s.frameRate = getFrameRate();
  return s;
}

// ---------------------------------------------------------------- client

UdpVistaLidarClient::UdpVistaLidarClient(const IO_Sensor_Client_Params& params)
    : IO_Client(params), connectTimer_(ioContext_), dataTimer_(ioContext_) {
  setLogger(LoggingManager::getInstance().getLogger("UDP Vista Lidar Driver"));
  deviceInfo_ = std::make_shared<DeviceInfoDriver>(params_.host);
  deviceInfo_->properties()["driver"] = "UDP_VISTA";
  deviceInfo_->properties()["group_ip"];
}

UdpVistaLidarClient::~UdpVistaLidarClient() {
  stop();
  ioContext_.restart();
  if (deliveryThread_ && deliveryThread_->joinable()) deliveryThread_->join();
}

IO_Client::PropertyMap& UdpVistaLidarClient::properties() { return deviceInfo_->properties(); }
IO_Client::PropertyMap UdpVistaLidarClient::copyProperties() { return deviceInfo_->copyProperties(); }
std::string UdpVistaLidarClient::property(const std::string& key) { return deviceInfo_->property(key); }
void UdpVistaLidarClient::setProperty(const std::string& key, const std::string& value) {
  deviceInfo_->setProperty(key, value);
}

flux::Connection UdpVistaLidarClient::connectSensorHealthUpdate(const std::function<void(SensorState)>& callback) {
  return healthSignal_.connect(callback);
}

void UdpVistaLidarClient::setDeviceUser(const std::string&) { logger_.warn() << "setDeviceUser call not implemented!"; }
void UdpVistaLidarClient::setDevicePwd(const std::string&) { logger_.warn() << "setDevicePwd call not implemented!"; }

void UdpVistaLidarClient::sendHealthInfoOut(SensorState state) { healthSignal_(state); }

void UdpVistaLidarClient::storeError(std::exception_ptr e) {
  std::lock_guard<std::mutex> lock(errorMutex_);
  if (!error_) error_ = e;
}

void UdpVistaLidarClient::run() {
  LOG_DEBUG(logger_) << "Vista_Udp_Lidar::run() called";
  stopped_ = false;
  statistics_.reset();
  {
    std::lock_guard<std::mutex> lock(errorMutex_);
    error_ = nullptr;
  }
  try {
    deliveryThread_ = std::make_unique<std::thread>([this] { signalPackets(); });
    connectTimer_.expires_from_now(boost::posix_time::milliseconds(params_.timeoutMs));
    connectTimer_.async_wait([this](const boost::system::error_code& e) { checkDeadline(e); });
    if (params_.host != kBroadcastHost) {
      const std::string group = property("group_ip");
      dataContext_ = std::make_unique<IO_Context_PointData>(this, ioContext_);
      dataContext_->open(params_.host, kPointDataPort, group);
      startReadPoints(*pointDataContext());
      deviceInfoContext_ = std::make_unique<IO_Context_DeviceInfo>(this, ioContext_);
      deviceInfoContext_->open(params_.host, kDeviceInfoPort, group);
      startReadData(*deviceInfoContext_);
    } else {
      deviceInfoContext_ = std::make_unique<IO_Context_DeviceInfo>(this, ioContext_);
      deviceInfoContext_->open(params_.host, static_cast<int>(params_.port), std::string());
      startReadData(*deviceInfoContext_);
    }
    if (startCallback_ && !startCallback_(ioContext_)) throw std::runtime_error("Cannot start UDP networking session");
    boost::system::error_code ec;
    ioContext_.run(ec);
    if (ec) throw boost::system::system_error(ec);
  } catch (const SocketConnectError& e) {
    // Listening for discovery answers, the deadline is the end of the listening window, not a lost sensor.
    if (params_.host != kBroadcastHost) logger_.warn() << e.what();
    storeError(std::current_exception());
  } catch (const std::exception& e) {
    logger_.warn() << e.what();
    storeError(std::current_exception());
  } catch (...) {
    logger_.warn() << "Unknown exception";
    storeError(std::current_exception());
  }
  stop();
  if (deliveryThread_ && deliveryThread_->joinable()) deliveryThread_->join();
  deliveryThread_.reset();
  {
    std::lock_guard<std::mutex> lock(packetsMutex_);
    packets_.clear();
  }
  // The ports are given up at once: a stopped client that is still held (the configuration plug-in keeps the
  // client it was given) would otherwise share them with the sensor's next client.
  if (dataContext_) dataContext_->close();
  if (deviceInfoContext_) deviceInfoContext_->close();
  LOG_DEBUG(logger_) << "Vista_Udp_Lidar::run() exited";
  std::exception_ptr e;
  {
    std::lock_guard<std::mutex> lock(errorMutex_);
    e = error_;
  }
  if (e) std::rethrow_exception(e);
}

void UdpVistaLidarClient::stop() {
  if (stopped_.exchange(true)) return;
  auto cancelAll = [this] {
    boost::system::error_code ec;
    connectTimer_.cancel(ec);
    dataTimer_.cancel(ec);
    if (deviceInfoContext_) deviceInfoContext_->cancel();
    if (dataContext_) dataContext_->cancel();
  };
  // Sockets and timers belong to the I/O thread; from elsewhere the cancellation is handed to it.
  if (ioContext_.get_executor().running_in_this_thread())
    cancelAll();
  else
    asio::post(ioContext_, cancelAll);
  ioContext_.stop();
  {
    std::lock_guard<std::mutex> lock(packetsMutex_);
  }
  packetsReady_.notify_all();
}

void UdpVistaLidarClient::producePacket(std::vector<char> packet) {
  if (statistics_.packetsReceived == 0) {
    boost::system::error_code ec;
    connectTimer_.cancel(ec);
    dataTimer_.expires_from_now(boost::posix_time::seconds(1));
    dataTimer_.async_wait([this](const boost::system::error_code& e) { checkDataTimeout(e); });
  }
  SensorClient::ResultType shared = std::make_shared<const std::vector<char>>(std::move(packet));
  arrivalSignal_(shared);
  {
    std::lock_guard<std::mutex> lock(packetsMutex_);
    packets_.push_back(std::move(shared));
    ++statistics_.packetsReceived;
    ++packetsSinceCheck_;
    if (packets_.size() > statistics_.maxQueueLength) statistics_.maxQueueLength = packets_.size();
    while (packets_.size() > static_cast<std::size_t>(std::max<std::int64_t>(0, params_.maxQueueSize))) {
      packets_.pop_front();
      ++statistics_.packetsDropped;
    }
  }
  packetsReady_.notify_one();
}

flux::Connection UdpVistaLidarClient::connectPacketArrivals(
    const std::function<void(const SensorClient::ResultType&)>& callback) {
  return arrivalSignal_.connect(callback);
}

void UdpVistaLidarClient::signalPackets() {
  try {
    for (;;) {
      std::shared_ptr<const std::vector<char>> packet;
      {
        std::unique_lock<std::mutex> lock(packetsMutex_);
        packetsReady_.wait(lock, [this] { return !packets_.empty() || stopped_; });
        if (stopped_) return;
        packet = std::move(packets_.front());
        packets_.pop_front();
      }
      outputSignal(packet);
    }
  } catch (...) {
    storeError(std::current_exception());
    stop();
  }
}

void UdpVistaLidarClient::checkDeadline(const boost::system::error_code& error) {
  if (error == asio::error::operation_aborted) return;
  std::string place = params_.host;
  const std::string group = property("group_ip");
  if (!group.empty()) place = "group_ip:" + group;
  std::ostringstream secs;
  secs << params_.timeoutMs / 1000.0;
  throw SocketConnectError("Connection (" + params_.name + ":" + place + ") timed out after receiving no data for " +
                           secs.str() + " seconds");
}

void UdpVistaLidarClient::checkDataTimeout(const boost::system::error_code& error) {
  if (error == asio::error::operation_aborted) return;
  if (packetsSinceCheck_ != 0) {
    packetsSinceCheck_ = 0;
    dataTimer_.expires_from_now(boost::posix_time::seconds(1));
    dataTimer_.async_wait([this](const boost::system::error_code& e) { checkDataTimeout(e); });
    return;
  }
  logger_.warn() << "Connection (" << params_.name << ":" << params_.host << ") timed out. No data received for more than "
                 << 1000 << " milliseconds.";
  timeoutSignal_();
}

void UdpVistaLidarClient::startReadData(IO_Context& context) {
  context.socket().async_receive_from(
      asio::buffer(context.receiveBuffer()), context.endpoint(),
      [this, &context](const boost::system::error_code& e, std::size_t n) { handleReceive(context, e, n); });
}

void UdpVistaLidarClient::handleReceive(IO_Context& context, const boost::system::error_code& error, std::size_t bytes) {
  if (error == asio::error::operation_aborted || stopped_) return;
  if (error == asio::error::connection_refused) {
    // The socket is connected to the sensor's address: a write to a port it does not serve comes back as this.
    logger_.warn() << "The sensor " << params_.host << " refused a datagram sent to it (port unreachable)";
    startReadData(context);
    return;
  }
  if (error) readFailed(error);
  if (context.getPacket(bytes))
    startReadData(context);
  else
    stop();
}

void UdpVistaLidarClient::startReadPoints(IO_Context_PointData& context) {
  context.socket().async_wait(udp::socket::wait_read, [this, &context](const boost::system::error_code& e) {
    handlePointsReadable(context, e);
  });
}

void UdpVistaLidarClient::handlePointsReadable(IO_Context_PointData& context, boost::system::error_code error) {
  if (error == asio::error::operation_aborted || stopped_) return;
  const bool goOn = !error && context.receiveQueued(error);
  if (error) readFailed(error);
  if (stopped_) return;
  if (goOn)
    startReadPoints(context);
  else
    stop();
}

void UdpVistaLidarClient::readFailed(const boost::system::error_code& error) {
  logger_.error() << "Error reading socket: " << error.message();
  throw SocketReadError(error.message());
}

void UdpVistaLidarClient::startWriteData(IO_Context& context) {
  if (!context.writeTarget()) return;
  context.socket().async_send_to(
      asio::buffer(context.sendBuffer()), *context.writeTarget(),
      [this, &context](const boost::system::error_code& e, std::size_t n) { handleWrite(context, e, n); });
}

void UdpVistaLidarClient::handleWrite(IO_Context& context, const boost::system::error_code& error, std::size_t) {
  if (error == asio::error::operation_aborted || stopped_) return;
  if (error) {
    logger_.error() << "Error writing to socket: " << error.message();
    context.writeConfirmation(false, "Unable to write to socket");
    return;
  }
  context.writeConfirmation(true, "Write success");
}

bool UdpVistaLidarClient::configureSensor(const ConfigMap& config, ConfigCallback callback, bool convertValues) {
  std::lock_guard<std::mutex> lock(configMutex_);
  if (configCallback_ && callback) callback(false, "Async usage prevented due to previous configuration scheduled");
  ConfigMap stored;
  if (convertValues) {
    for (const auto& kv : config) {
      const std::string& text = boost::get<std::string>(kv.second);
      if (kv.first == "motorSpeed")
        stored[kv.first] = std::stoi(text);
      else if (kv.first == "new_host" || kv.first == "target" || kv.first == "mask")
        stored[kv.first] = text;
    }
    if (stored.size() < config.size()) {
      if (callback) callback(false, "Cannot process parameters");
      return false;
    }
  } else {
    stored = config;
  }
  pendingConfiguration_ = std::move(stored);
  configCallback_ = callback;
  return true;
}

// ---------------------------------------------------------------- plug-in

std::shared_ptr<IO_Client> UdpVistaLidarPlugin::createSensorClient(const IO_Sensor_Client_Params& params) {
  return std::make_shared<UdpVistaLidarClient>(params);
}

std::shared_ptr<Parser> UdpVistaLidarPlugin::createSensorParser(const IO_Sensor_Client_Params& params) {
  return std::make_shared<UdpVistaPacketParser>(params, nullptr);
}

std::shared_ptr<Discovery> UdpVistaLidarPlugin::createSensorDiscovery(std::chrono::milliseconds timeout,
                                                                      std::map<std::string, std::string> properties) {
  return std::make_shared<UdpVistaLidarDiscovery>(timeout, properties);
}

}  // namespace client
}  // namespace solvane
