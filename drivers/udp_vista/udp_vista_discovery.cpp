/*
 * Searches for sensors by sending one request and collecting answers until a listening window
 * closes. run() builds a broadcast-listening client, sets two callbacks on it and blocks in its
 * run(): the client calls sendCallBack() once its answer port is open, then hands over the
 * properties it reads from answers. client_ is shared with stop(), which may end the window early
 * from another thread.
 */
#include "drivers/udp_vista/udp_vista_discovery.h"

#include <boost/asio/ip/udp.hpp>

#include "drivers/udp_vista/udp_vista_lidar_driver.h"
#include "platform/client/io_sensor_client_plugin.h"

namespace solvane {
namespace client {

namespace asio = boost::asio;
using asio::ip::udp;

UdpVistaLidarDiscovery::UdpVistaLidarDiscovery(std::chrono::milliseconds timeout,
                                               const std::map<std::string, std::string>& properties)
    : Discovery(timeout, properties) {
  setLogger(LoggingManager::getInstance().getLogger("UDP Vista Discovery"));
  setRequestBuffer();
}

// Eight head bytes, zeros and two tail bytes, 1206 in all. The first six head bytes equal those of
// a configuration write; bytes 6 and 7 differ.
void UdpVistaLidarDiscovery::setRequestBuffer() {
  request_.resize(1206, 0);
  static const unsigned char head[8] = {0xAA, 0x00, 0xFF, 0x11, 0x22, 0x22, 0xDD, 0xDD};
  for (int i = 0; i < 8; ++i) request_[i] = static_cast<char>(head[i]);
  request_[1204] = static_cast<char>(0x0F);
  request_[1205] = static_cast<char>(0xF0);
}

bool UdpVistaLidarDiscovery::sendCallBack(asio::io_context& io) {
  udp::socket socket(io);
  socket.open(udp::v4());
  socket.set_option(asio::socket_base::broadcast(true));
  boost::system::error_code ec;
  const udp::endpoint to(broadcastAddress(), 2368);
  // On failure the false result makes the client's run() throw, and the search gives boost::none.
  socket.send_to(asio::buffer(request_), to, 0, ec);
  if (ec) {
    logger_.warn() << "Error sending discovery message: " << ec.message();
    return false;
  }
  // The one line of a search that says where the request went (the listening client names no address).
  logger_.info() << "Discovery message sent Ok to " << to;
  return true;
}

asio::ip::address_v4 UdpVistaLidarDiscovery::broadcastAddress() const {
  const auto it = properties_.find(BROADCAST_ADDRESS_PROPERTY);
  if (it == properties_.end() || it->second.empty()) return asio::ip::address_v4::broadcast();
  boost::system::error_code ec;
  const auto address = asio::ip::make_address_v4(it->second, ec);
  if (!ec) return address;
  logger_.warn() << "Discovery address " << it->second << " is not an IPv4 address; using "
                 << DEFAULT_BROADCAST_ADDRESS;
  return asio::ip::address_v4::broadcast();
}

boost::optional<Discovery::DiscoveryMap> UdpVistaLidarDiscovery::run() {
  auto plugin = IO_Client::ioClientClassFactory("UDP_VISTA");
  if (!plugin) {
    logger_.warn() << "Unable to access plugin for UDP_VISTA";
    return boost::none;
  }
  IO_Sensor_Client_Params params;
  // With this host the client takes every sender and opens no point-data stream, so no packet
  // cancels the 2500 ms deadline.
  params.host = "255.255.255.255";
  params.name = "DISCOVERY";
  params.port = 20542;
  params.maxQueueSize = 3;
  params.timeoutMs = 2500;
  std::shared_ptr<IO_Client> client = plugin->createSensorClient(params);
  if (!client) {
    logger_.warn() << "Unable to create client for UDP_VISTA";
    return boost::none;
  }
  auto* vista = dynamic_cast<UdpVistaLidarClient*>(client.get());
  if (!vista) {
    logger_.warn() << "Unable to create client for UDP_VISTA";
    return boost::none;
  }
  {
    std::lock_guard<std::mutex> lock(clientMutex_);
    client_ = client;
  }
  client->setLogger(logger_.getSubLogger(params.name + " Client"));
  Logger log = logger_;
  client->connectToTimeout([log] { log.warn() << "The broadcast sensor client connection was timed out"; });
  // Otherwise a first answer without the maker's identity byte would throw and end the search.
  client->setProperty("allow_3rd_party", "true");

  DiscoveryMap found;
  vista->startCallback_ = [this](asio::io_context& io) { return sendCallBack(io); };
  vista->propertiesCallback_ = [this, &found](std::map<std::string, std::string> props) {
    auto mac = props.find("mac");
    if (mac == props.end()) return;
    // A repeated MAC overwrites its entry, yet the callback runs again: answers from A, B, A give
    // three calls and two entries.
    found[mac->second] = props;
    if (sensorFoundCallback) sensorFoundCallback(props);
  };
  try {
    // The callbacks run on this thread, so found needs no lock. The deadline arrives as
    // SocketConnectError, the normal end of a search.
    client->run();
  } catch (const SocketConnectError&) {
  } catch (const std::exception& e) {
    logger_.warn() << "Exception: " << e.what();
    vista->propertiesCallback_ = nullptr;
    return boost::none;
  }
  // The callback refers to the local found, while client_ keeps the client alive after this
  // returns.
  vista->propertiesCallback_ = nullptr;
  vista->startCallback_ = nullptr;
  return found;
}

void UdpVistaLidarDiscovery::stop() {
  std::shared_ptr<IO_Client> client;
  {
    // Only the copy is made under the lock; it keeps the client alive during stop().
    std::lock_guard<std::mutex> lock(clientMutex_);
    client = client_;
  }
  if (client) client->stop();
}

}  // namespace client
}  // namespace solvane
