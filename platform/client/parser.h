/*
 * Gives a driver's packet decoder its own copy of the client parameters and shared ownership of
 * the device info; the decoding itself is left to the derived class.
 */
#pragma once
// Base of a driver's packet parser.
#include <memory>

#include "platform/client/device_info_driver.h"
#include "platform/client/io_sensor_client_params.h"
#include "platform/logging_manager/logging_manager.h"

namespace solvane {
namespace client {

class Parser : public LoggedComponent {
 public:
  Parser(const IO_Sensor_Client_Params& params, std::shared_ptr<DeviceInfoDriver> deviceInfo)
      : params_(params), deviceInfo_(std::move(deviceInfo)) {}
  ~Parser() override = default;

  // Decodes one packet's bytes.
  virtual void decodePacket(const unsigned char* packet) = 0;

  const IO_Sensor_Client_Params& getParams() const { return params_; }

 protected:
  // A copy, so later changes to the caller's parameters do not reach the parser.
  IO_Sensor_Client_Params params_;
  std::shared_ptr<DeviceInfoDriver> deviceInfo_;
};

}  // namespace client
}  // namespace solvane
