#pragma once
// What one save of the Vista configuration form asks of the sensor's driver.
//
//   VistaConfigRequest r = VistaConfigRequest::fromForm(shown, entered, client->getParams().host);
//   if (r.refusal.empty() && !r.configuration.empty()) client->configureSensor(r.configuration, done, false);
//
// Only inputs that are not empty and differ from the text the form was filled with are asked for: an
// unchanged form asks for nothing (an address write restarts the sensor, and the frame rate the form shows
// is truncated). Values are checked as the driver checks them, so a value the driver would refuse is
// refused here with the driver's words and nothing is sent; addresses must be dotted IPv4 text.
// No window, no thread of its own.
#include <string>

#include "platform/client/io_client.h"

// Texts of the form's four inputs, in form order.
struct VistaConfigTexts {
  std::string ownHost;    // "Lidar IP:"
  std::string target;     // "Destination IP:"
  std::string mask;       // "Subnet Mask:"
  std::string frameRate;  // "Frame Rate (Hz):"
};

struct VistaConfigRequest {
  enum Field { NONE = -1, OWN_HOST = 0, TARGET, MASK, FRAME_RATE };

  static constexpr const char* kNoData = "Sensor configuration: no data provided";
  static constexpr const char* kCannotConvert = "Sensor configuration: Cannot convert value";

  // `clientHost` is the sensor's address as its client knows it (a target may not equal it).
  static VistaConfigRequest fromForm(const VistaConfigTexts& shown, const VistaConfigTexts& entered,
                                     const std::string& clientHost);

  // True for four decimal fields 0 to 255 separated by dots, and nothing else.
  static bool isDottedIPv4(const std::string& text);

  solvane::client::IO_Client::ConfigMap configuration;  // keys "new_host", "target", "mask", "motorSpeed"
  std::string refusal;   // why nothing may be sent; empty when the configuration may go
  Field refused = NONE;  // the input the refusal is about
};
