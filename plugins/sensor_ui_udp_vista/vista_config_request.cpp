/*
 * Turns the differences between two sets of form texts into driver configuration entries, or into
 * a refusal naming one input. Inputs are checked one after another and the first refusal ends the
 * work.
 */
#include "plugins/sensor_ui_udp_vista/vista_config_request.h"

#include <arpa/inet.h>

#include <stdexcept>

#include "drivers/udp_vista/udp_vista_config_rules.h"

namespace vc = solvane::client::vista_config;

// inet_pton() returns 1 only for a complete dotted address; the binary result is dropped.
bool VistaConfigRequest::isDottedIPv4(const std::string& text) {
  in_addr address{};
  return ::inet_pton(AF_INET, text.c_str(), &address) == 1;
}

VistaConfigRequest VistaConfigRequest::fromForm(const VistaConfigTexts& shown, const VistaConfigTexts& entered,
                                                const std::string& clientHost) {
  VistaConfigRequest r;
  // Drops entries already accepted: with a good frame rate and a bad mask, "motorSpeed" must not
  // go out alone.
  auto refuse = [&r](Field field, std::string message) {
    r.configuration.clear();
    r.refusal = std::move(message);
    r.refused = field;
    return r;
  };
  // An emptied input counts as unchanged.
  auto changed = [](const std::string& before, const std::string& now) { return !now.empty() && now != before; };

  // Checked in the order the driver checks a write: motor speed, own address, target, mask.
  if (changed(shown.frameRate, entered.frameRate)) {
    int hz = 0;
    try {
      hz = std::stoi(entered.frameRate);
    } catch (const std::exception& e) {
      return refuse(FRAME_RATE, std::string(kCannotConvert) + " " + e.what());
    }
    // The speed in rpm serves only as a test, 0 meaning refused; the entry keeps Hz.
    if (vc::motorSpeedRpm(hz) == 0) return refuse(FRAME_RATE, vc::motorSpeedRefusal(hz));
    r.configuration["motorSpeed"] = hz;
  }
  const struct {
    Field field;
    const char* key;
    const std::string& before;
    const std::string& now;
  } addresses[] = {{OWN_HOST, "new_host", shown.ownHost, entered.ownHost},
                   {TARGET, "target", shown.target, entered.target},
                   {MASK, "mask", shown.mask, entered.mask}};
  for (const auto& a : addresses) {
    if (!changed(a.before, a.now)) continue;
    unsigned short fields[4];
    std::string refusal = vc::addressRefusal(a.key, a.now, isDottedIPv4(a.now), clientHost, fields);
    if (!refusal.empty()) return refuse(a.field, std::move(refusal));
    r.configuration[a.key] = a.now;
  }
  // Nothing changed, so no input is to blame.
  if (r.configuration.empty()) return refuse(NONE, kNoData);
  return r;
}
