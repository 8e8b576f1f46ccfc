#pragma once
// Finds UDP Vista sensors: one broadcast request (to 255.255.255.255, or the address named by the property
// Discovery::BROADCAST_ADDRESS_PROPERTY), answers collected by a broadcast-listening client.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include "platform/client/discovery.h"
#include "platform/client/io_client.h"

namespace solvane {
namespace client {

class UdpVistaLidarDiscovery : public Discovery {
 public:
  UdpVistaLidarDiscovery(std::chrono::milliseconds timeout, const std::map<std::string, std::string>& properties);
  ~UdpVistaLidarDiscovery() override = default;

  boost::optional<DiscoveryMap> run() override;
  void stop() override;
  bool needsSecondStage() const override { return true; }

  void setRequestBuffer();
  bool sendCallBack(boost::asio::io_context& io);
  const std::vector<char>& request() const { return request_; }
  // Where the request goes: the BROADCAST_ADDRESS_PROPERTY of the properties, else 255.255.255.255.
  boost::asio::ip::address_v4 broadcastAddress() const;

 private:
  std::vector<char> request_;
  std::mutex clientMutex_;
  std::shared_ptr<IO_Client> client_;
};

}  // namespace client
}  // namespace solvane
