#pragma once
// Base of a driver's sensor search.
#include <chrono>
#include <functional>
#include <map>
#include <string>

#include <boost/optional.hpp>

#include "platform/logging_manager/logging_manager.h"

namespace solvane {
namespace client {

class Discovery : public LoggedComponent {
 public:
  using PropertyMap = std::map<std::string, std::string>;
  // Sensor identifier (a MAC text for most drivers) to that sensor's properties
  // ("driver", "own_host_ip", "target", "mac", ...).
  using DiscoveryMap = std::map<std::string, PropertyMap>;
  using SensorFoundCallback = std::function<void(const PropertyMap&)>;

  // Property naming the IPv4 address a broadcast discovery sends its request to; absent or empty: the
  // limited broadcast address 255.255.255.255.
  static constexpr const char* BROADCAST_ADDRESS_PROPERTY = "broadcast_address";
  static constexpr const char* DEFAULT_BROADCAST_ADDRESS = "255.255.255.255";

  explicit Discovery(std::chrono::milliseconds timeout = std::chrono::milliseconds(0),
                     const PropertyMap& properties = PropertyMap())
      : timeout_(timeout), properties_(properties) {}
  ~Discovery() override = default;

  // Blocks for the search; empty when the search could not run, else the sensors found (maybe none).
  virtual boost::optional<DiscoveryMap> run() = 0;
  // Ends a running search early, from another thread.
  virtual void stop() = 0;
  // Whether the sensors found need a probe of their own to complete their properties.
  virtual bool needsSecondStage() const { return false; }
  // Property of a found sensor: the address its answer came from, as the search saw it. A second-stage
  // probe goes to this address only; an answer without it is not probed.
  static constexpr const char* SENDER_ADDRESS_PROPERTY = "sender_ip";

  // Called by run() for every sensor found; install before run().
  SensorFoundCallback sensorFoundCallback;

 protected:
  std::chrono::milliseconds timeout_;
  PropertyMap properties_;
};

}  // namespace client
}  // namespace solvane
