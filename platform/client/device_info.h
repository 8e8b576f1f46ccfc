#pragma once
// What is known about one sensor: a text property map plus typed queries on its identity and calibration.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/client/encoder_parameters.h"

namespace solvane {
namespace client {

class DeviceInfo {
 public:
  using PropertyMap = std::map<std::string, std::string>;
  using PropertiesCallback = std::function<void(const PropertyMap&)>;

  explicit DeviceInfo(const std::string& host = std::string());
  virtual ~DeviceInfo();

  const std::string& host() const { return host_; }

  // The property map, writable without a lock: for set-up before other threads see the object. Once they
  // may, everyone goes through the guarded calls below.
  PropertyMap& properties() { return properties_; }
  const PropertyMap& properties() const { return properties_; }
  // Guarded: the value under key (an empty text when absent), one write, a copy of the map.
  std::string property(const std::string& key) const;
  void setProperty(const std::string& key, const std::string& value);
  PropertyMap copyProperties() const;
  // The properties worth keeping with a recording (a copy of the map, guarded).
  PropertyMap properties_to_publish() const;

  // One subscriber per key; a second subscription under the same key replaces the first.
  void subscribe4Properties(const std::string& key, PropertiesCallback callback);
  void unsubscribe4Properties(const std::string& key);
  // Hands a copy of the property map to every subscriber (outside both locks).
  void publishProperties();

  // The field with that element name ("model", "serialNumber", ...); empty text = no value.
  virtual std::string infoValue(const std::string& key) const;
  // Encoder ticks per revolution.
  virtual bool encoderTicks(std::optional<std::uint64_t>& ticks) const;
  // Laser vertical angles in degrees, indexed by laser id.
  virtual bool calibration(std::vector<float>& angles) const;
  virtual bool encoderParameters(std::optional<EncoderParameters>& params) const;
  // Ties the information to the sensor's address; false when it cannot serve that sensor.
  virtual bool setupHost(const std::string& ip);

 protected:
  std::string host_;
  PropertyMap properties_;
  mutable std::mutex propertiesMutex_;  // guards properties_ in the guarded calls

 private:
  std::mutex subscribersMutex_;
  std::map<std::string, PropertiesCallback> subscribers_;
};

}  // namespace client
}  // namespace solvane
