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
// each reason is logged at most once a second, with the number dropped since its last line.
class DroppedDatagrams {
 public:
  void count(const Logger& logger, const std::string& reason);
  // Logs what was counted and not yet reported.
  void flush(const Logger& logger);

 private:
  struct Tally {
    std::uint64_t unreported = 0;
    std::chrono::steady_clock::time_point lastLine{};
    bool logged = false;
  };
  void report(const Logger& logger, const std::string& reason, Tally& tally, std::chrono::steady_clock::time_point now);
  std::map<std::string, Tally> tallies_;
};

// One UDP socket of a client with its buffers. A client of one sensor (not listening to broadcasts) takes
// datagrams from the sensor's own address only: its socket is connected to that address, so the kernel hands
// another sender's datagrams to no client of this sensor, and one that came before is dropped and counted.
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
  void cancel();
  void close();

  boost::asio::ip::udp::socket& socket() { return *socket_; }
  boost::asio::ip::udp::endpoint& endpoint() { return endpoint_; }
  std::vector<char>& receiveBuffer() { return receiveBuffer_; }
  std::vector<char>& sendBuffer() { return sendBuffer_; }
  // Where writes go; empty unless a sensor has been accepted.
  std::optional<boost::asio::ip::udp::endpoint>& writeTarget() { return writeTarget_; }

 protected:
  UdpVistaLidarClient* client_;
  std::unique_ptr<boost::asio::ip::udp::socket> socket_;
  boost::asio::ip::udp::endpoint endpoint_;
  int port_ = 0;
  std::vector<char> receiveBuffer_;
  std::vector<char> sendBuffer_;
  std::optional<boost::asio::ip::udp::endpoint> writeTarget_;
  DroppedDatagrams dropped_;
  // The sensor's address; empty when listening to broadcasts.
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
  // Reads the datagrams the socket holds, up to kReadBatch a call, and hands each to getPacket, until a call
  // returns fewer. False stops the client; `error` is set when a read fails.
  bool receiveQueued(boost::system::error_code& error);
  UdpVistaPacketParser& parser() { return *parser_; }
  std::uint64_t gapBreaks() const { return gapBreaks_; }

 private:
  void processPacketsInTimeSequence();

  static constexpr std::size_t kReadBatch = 32;
  std::vector<std::vector<char>> readBuffers_;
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
  void startReadData(IO_Context& context);
  void handleReceive(IO_Context& context, const boost::system::error_code& error, std::size_t bytes);
  // Point data: waits until the socket is readable, then reads what it holds in batches.
  void startReadPoints(IO_Context_PointData& context);
  void handlePointsReadable(IO_Context_PointData& context, boost::system::error_code error);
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
