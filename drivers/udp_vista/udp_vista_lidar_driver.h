#pragma once
// UDP Vista sensor client: a point-data and a device-info UDP stream, ordered delivery of point packets,
// health reports and configuration writes.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/deadline_timer.hpp>
#include <boost/asio/ip/udp.hpp>

#include "drivers/udp_vista/udp_vista_parser.h"
#include "platform/client/device_info_driver.h"
#include "platform/client/io_client.h"
#include "platform/client/io_sensor_client_plugin.h"

namespace solvane {
namespace client {

class UdpVistaLidarClient;

// True for IPv4 dotted text or IPv6 text (optionally with a zone).
bool isValidIp(const std::string& text);

// Datagrams dropped as short, malformed or from another sender, counted by reason: any host can send them, so
// each reason is logged at most once a second, with the number dropped since its last line. The same tally
// serves other notices a peer can provoke at will (ICMP reports), with its own level and count words.
class DroppedDatagrams {
 public:
  DroppedDatagrams() = default;
  DroppedDatagrams(LogLevel level, std::string one, std::string many)
      : level_(level), one_(std::move(one)), many_(std::move(many)) {}
  void count(const Logger& logger, const std::string& reason, std::uint64_t times = 1);
  // Logs what was counted and not yet reported.
  void flush(const Logger& logger);

 private:
  struct Tally {
    std::uint64_t unreported = 0;
    std::chrono::steady_clock::time_point lastLine{};
    bool logged = false;
  };
  void report(const Logger& logger, const std::string& reason, Tally& tally, std::chrono::steady_clock::time_point now);
  LogLevel level_ = LogLevel::Error;
  std::string one_ = " datagram dropped", many_ = " datagrams dropped";
  std::map<std::string, Tally> tallies_;
};

// One datagram as a receiving socket took it.
struct Datagram {
  std::vector<char> bytes;
  boost::asio::ip::udp::endpoint sender;
};

// What a shared receiving socket queued for one stream of a client since the stream last took it.
struct Arrivals {
  std::vector<Datagram> datagrams;
  std::uint64_t otherSenders = 0;  // datagrams of a sender that no stream on the socket waits for
  std::uint64_t overflow = 0;      // datagrams dropped while the stream was a full queue behind
  std::uint64_t outOfTurn = 0;     // datagrams another sensor's opening socket took and handed back too late
  // Datagrams the kernel dropped before a socket read them, by its own count (SO_RXQ_OVFL: a full receive buffer
  // is one cause, not the only one): of the sensor's own socket, and of the port's shared socket (whose losses may
  // be any of its senders').
  std::uint64_t sensorSocketDrops = 0;
  std::uint64_t sharedSocketDrops = 0;
  // ICMP reports that a datagram to this stream's sensor was not delivered, by error number.
  std::map<int, std::uint64_t> undelivered;
  boost::system::error_code error;  // the socket failed
};

class SharedUdpSocket;
class StreamInbox;

// Streams registered at the receiving sockets of the port, in the calling thread's network namespace (each
// counted once, when it is fully open).
int registeredStreams(unsigned short port);

// One UDP stream of a client with its buffers. Its datagrams come from receiving sockets that the clients of the
// process share, all of a port read by one thread (an epoll set):
// - the port's (and multicast group's) socket, bound to the any-address (or the group) and never connected, so
//   that datagrams sent to a subnet or the limited broadcast address, or to the group, arrive;
// - for a sensor of an IPv4 address without a group, a socket connected to that address (any port): Linux hands
//   a unicast datagram to a socket connected to its sender before any other bound to the port, so another
//   program on the port (a second viewer, a recorder) takes none of the sensor's datagrams, and a flooding
//   sensor fills only its own socket's buffer. Whatever keeps that socket from opening (no route, descriptors,
//   memory; it also leaves the last eighth of the soft descriptor limit to the rest of the program) is logged,
//   and the port's socket reads the sensor instead.
// A socket hands each datagram to the streams of its sender (a stream listening to broadcasts takes every
// sender); one of a sender that no stream waits for is dropped and counted. What the kernel says it dropped at the
// port's socket is told to every stream on it; at a sensor's own socket, and an ICMP report about a datagram to the
// sensor, to every stream of the sensor, whichever socket it reads. A sensor's own socket that closes (its last
// stream left) first hands what it still holds to the port's socket, so the sensor's other streams lose nothing.
// One that opens takes any sender's datagrams to the port between its bind and its connect: the port's reads wait
// until those are handed on, merged with what the port's socket holds in the order the kernel took them in; what
// the kernel dropped for it meanwhile is told to every stream on the port. A sensor that the socket cannot connect
// to is found before its bind.
class IO_Context {
 public:
  IO_Context(UdpVistaLidarClient* client, boost::asio::io_context& io);
  virtual ~IO_Context();
  virtual void open(const std::string& host, int port, const std::string& group);
  // True when the datagram's sender may feed this client; otherwise the datagram is counted as dropped.
  bool acceptSender(const boost::asio::ip::address& sender, const Logger& logger);
  // Handles the datagram of `bytes` bytes in receiveBuffer_; false stops the client.
  virtual bool getPacket(std::size_t bytes) = 0;
  virtual void writeConfirmation(bool ok, const std::string& message);
  // What the socket queued for this stream; the drops in it are counted here.
  Arrivals takeArrivals();
  // Puts the datagram in receiveBuffer_ (its sender in endpoint_) and hands it to getPacket.
  bool receive(Datagram datagram);
  // Sends from the stream's port.
  boost::system::error_code sendTo(const std::vector<char>& bytes, const boost::asio::ip::udp::endpoint& to);
  // Takes no more datagrams (any thread).
  void cancel();
  // Leaves the shared socket, which closes when this was its last stream.
  void close();

  boost::asio::ip::udp::endpoint& endpoint() { return endpoint_; }
  std::vector<char>& receiveBuffer() { return receiveBuffer_; }
  std::vector<char>& sendBuffer() { return sendBuffer_; }
  // Where writes go; empty unless a sensor has been accepted.
  std::optional<boost::asio::ip::udp::endpoint>& writeTarget() { return writeTarget_; }
  // The sensor's address; empty when listening to broadcasts.
  const std::optional<boost::asio::ip::address>& sensorAddress() const { return sensorAddress_; }

 protected:
  virtual const Logger& streamLogger() const = 0;

  UdpVistaLidarClient* client_;
  boost::asio::io_context& io_;
  std::shared_ptr<SharedUdpSocket> socket_;        // the port's (or group's) socket
  std::shared_ptr<SharedUdpSocket> sensorSocket_;  // connected to the sensor; empty without one
  std::shared_ptr<StreamInbox> inbox_;
  boost::asio::ip::udp::endpoint endpoint_;
  int port_ = 0;
  std::vector<char> receiveBuffer_;
  std::vector<char> sendBuffer_;
  std::optional<boost::asio::ip::udp::endpoint> writeTarget_;
  DroppedDatagrams dropped_;
  std::optional<boost::asio::ip::address> sensorAddress_;
  std::string otherSenderReason_;
};

// Point-data stream: checks, ordering window of 30 packets, hand-over to the client's queue.
class IO_Context_PointData : public IO_Context, public LoggedComponent {
 public:
  IO_Context_PointData(UdpVistaLidarClient* client, boost::asio::io_context& io);
  ~IO_Context_PointData() override;
  void open(const std::string& host, int port, const std::string& group) override;
  bool getPacket(std::size_t bytes) override;
  UdpVistaPacketParser& parser() { return *parser_; }
  std::uint64_t gapBreaks() const { return gapBreaks_; }

 protected:
  const Logger& streamLogger() const override { return logger_; }

 private:
  void processPacketsInTimeSequence();

  std::unique_ptr<UdpVistaPacketParser> parser_;
  PacketClock clock_;
  std::map<std::uint64_t, std::vector<char>> window_;
  std::map<std::uint64_t, std::vector<char>>::iterator hint_;
  std::uint64_t lastDelivered_ = ~std::uint64_t(0);
  std::uint64_t gapBreaks_ = 0;
};

// Device-info stream: identity and sender checks, properties, health reports, configuration writes.
class IO_Context_DeviceInfo : public IO_Context, public LoggedComponent {
 public:
  using ConfigMap = IO_Client::ConfigMap;
  using ConfigCallback = IO_Client::ConfigCallback;

  IO_Context_DeviceInfo(UdpVistaLidarClient* client, boost::asio::io_context& io);
  ~IO_Context_DeviceInfo() override;
  void open(const std::string& host, int port, const std::string& group) override;
  bool getPacket(std::size_t bytes) override;
  void writeConfirmation(bool ok, const std::string& message) override;

  void readProperties();
  void readFrameRate();
  SensorState buildSensorState();
  double getFrameRate() const;
  double getTemperature() const;
  bool getCoverDirtAlarm() const;
  int getConnectionStatus() const;
  int getErrorCode() const;
  std::string getSensorName() const;
  std::string getSensorIp() const;
  std::string getSensorHost() const;
  std::string getSensorMac() const;
  std::string getModel() const;

 protected:
  const Logger& streamLogger() const override { return logger_; }

 private:
  // Builds and sends the write; caller holds the client's configMutex_.
  void setConfiguration();
  bool sameSender(const boost::asio::ip::udp::endpoint& a, const boost::asio::ip::udp::endpoint& b) const;

  std::optional<boost::asio::ip::udp::endpoint> lockedSender_;
  std::chrono::system_clock::time_point lastHealthReport_;
  std::uint32_t lastFrameRate_ = 0;
  std::uint64_t restartCountdown_ = 0;
};

class UdpVistaLidarClient : public IO_Client {
 public:
  explicit UdpVistaLidarClient(const IO_Sensor_Client_Params& params);
  ~UdpVistaLidarClient() override;

  bool configureSensor(const ConfigMap& config, ConfigCallback callback, bool convertValues) override;
  // The map lives in the device information, under its lock.
  PropertyMap& properties() override;
  PropertyMap copyProperties() override;
  std::string property(const std::string& key) override;
  void setProperty(const std::string& key, const std::string& value) override;
  bool hasDeviceInfo() const override { return true; }
  std::shared_ptr<DeviceInfo> getDeviceInfoManager() override { return deviceInfo_; }
  flux::Connection connectSensorHealthUpdate(const std::function<void(SensorState)>& callback) override;
  void run() override;
  void stop() override;
  void setDeviceUser(const std::string& user) override;
  void setDevicePwd(const std::string& password) override;
  void producePacket(std::vector<char> packet) override;
  flux::Connection connectPacketArrivals(
      const std::function<void(const SensorClient::ResultType&)>& callback) override;

  std::shared_ptr<DeviceInfoDriver> getDeviceInfoInternal() { return deviceInfo_; }
  void sendHealthInfoOut(SensorState state);
  // The receive loop of both streams: runs on the I/O thread whenever the shared socket queued something for the
  // context, and hands its datagrams to the context.
  void handleQueued(IO_Context& context);
  void startWriteData(IO_Context& context);
  void handleWrite(IO_Context& context, const boost::system::error_code& error, std::size_t bytes);

  bool accepted() const { return accepted_; }
  void setAccepted() { accepted_ = true; }
  bool isStopped() const { return stopped_; }
  IO_Context_PointData* pointDataContext() { return static_cast<IO_Context_PointData*>(dataContext_.get()); }

  std::function<bool(boost::asio::io_context&)> startCallback_;
  std::function<void(std::map<std::string, std::string>)> propertiesCallback_;

  // Configuration request: stored by configureSensor, written on the next accepted device-info packet.
  std::mutex configMutex_;
  ConfigMap pendingConfiguration_;
  ConfigCallback configCallback_;

 private:
  [[noreturn]] void readFailed(const boost::system::error_code& error);
  void checkDeadline(const boost::system::error_code& error);
  void checkDataTimeout(const boost::system::error_code& error);
  void signalPackets();
  void storeError(std::exception_ptr e);
  void reportUndelivered(int error, std::uint64_t times);

  flux::Signal<SensorState> healthSignal_;
  // Packets in time order as they leave the ordering window, before the queue (I/O thread).
  flux::Signal<const SensorClient::ResultType&> arrivalSignal_;
  std::unique_ptr<std::thread> deliveryThread_;
  std::shared_ptr<DeviceInfoDriver> deviceInfo_;
  std::deque<std::shared_ptr<const std::vector<char>>> packets_;
  std::mutex packetsMutex_;
  std::condition_variable packetsReady_;
  std::atomic<bool> stopped_{false};
  bool accepted_ = false;
  std::unique_ptr<IO_Context> dataContext_;
  std::unique_ptr<IO_Context> deviceInfoContext_;
  std::uint32_t packetsSinceCheck_ = 0;
  boost::asio::deadline_timer connectTimer_;
  boost::asio::deadline_timer dataTimer_;
  std::mutex errorMutex_;
  std::exception_ptr error_;
  // ICMP reports about datagrams to the sensor (I/O thread).
  DroppedDatagrams undelivered_{LogLevel::Warn, " time", " times"};
};

class UdpVistaLidarPlugin : public IO_Sensor_Client_Plugin {
 public:
  std::string group() override { return "LIDAR"; }
  std::string name() override { return "UDP_VISTA"; }
  std::shared_ptr<IO_Client> createSensorClient(const IO_Sensor_Client_Params& params) override;
  std::shared_ptr<Parser> createSensorParser(const IO_Sensor_Client_Params& params) override;
  std::shared_ptr<Discovery> createSensorDiscovery(std::chrono::milliseconds timeout,
                                                   std::map<std::string, std::string> properties) override;
};

}  // namespace client
}  // namespace solvane
