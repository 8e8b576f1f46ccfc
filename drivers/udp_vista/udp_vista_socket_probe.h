#pragma once
// For tests: the moment between a sensor's own socket's bind and its connect, while the kernel hands that socket
// every datagram to the port.
#include <functional>

#include <boost/asio/ip/address.hpp>

namespace solvane {
namespace client {

// Called on the thread that opens a sensor's own socket, once it is bound and before it is connected, with the
// port and the sensor's address. Empty (the default): nothing is called.
void setSensorSocketBindProbe(std::function<void(unsigned short port, const boost::asio::ip::address& sensor)> probe);

}  // namespace client
}  // namespace solvane
