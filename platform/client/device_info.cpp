/*
 * Keeps a sensor's text properties under one mutex and its subscribers under another, and never
 * holds both at once. Setting a property notifies nobody; subscribers see changes only when
 * publishProperties runs. The typed queries answer false here and leave their argument untouched,
 * so a derived class overrides those it can serve.
 */
#include "platform/client/device_info.h"

namespace solvane {
namespace client {

DeviceInfo::DeviceInfo(const std::string& host) : host_(host) {}
DeviceInfo::~DeviceInfo() = default;

std::string DeviceInfo::property(const std::string& key) const {
  std::lock_guard<std::mutex> lock(propertiesMutex_);
  auto it = properties_.find(key);
  return it == properties_.end() ? std::string() : it->second;
}

void DeviceInfo::setProperty(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(propertiesMutex_);
  properties_[key] = value;
}

DeviceInfo::PropertyMap DeviceInfo::copyProperties() const {
  std::lock_guard<std::mutex> lock(propertiesMutex_);
  return properties_;
}

DeviceInfo::PropertyMap DeviceInfo::properties_to_publish() const { return copyProperties(); }

void DeviceInfo::subscribe4Properties(const std::string& key, PropertiesCallback callback) {
  std::lock_guard<std::mutex> lock(subscribersMutex_);
  subscribers_[key] = std::move(callback);
}

void DeviceInfo::unsubscribe4Properties(const std::string& key) {
  std::lock_guard<std::mutex> lock(subscribersMutex_);
  subscribers_.erase(key);
}

void DeviceInfo::publishProperties() {
  std::vector<PropertiesCallback> callbacks;
  {
    // The callbacks are copied out and run with no lock held, so one may subscribe, unsubscribe or
    // set a property without deadlocking on these non-recursive mutexes. A callback unsubscribed
    // after this copy still gets the current call.
    std::lock_guard<std::mutex> lock(subscribersMutex_);
    for (auto& s : subscribers_)
      if (s.second) callbacks.push_back(s.second);
  }
  const PropertyMap copy = copyProperties();
  for (auto& cb : callbacks) cb(copy);
}

std::string DeviceInfo::infoValue(const std::string& key) const { return property(key); }
bool DeviceInfo::encoderTicks(std::optional<std::uint64_t>&) const { return false; }
bool DeviceInfo::calibration(std::vector<float>&) const { return false; }
bool DeviceInfo::encoderParameters(std::optional<EncoderParameters>&) const { return false; }

bool DeviceInfo::setupHost(const std::string& ip) {
  // A refused empty address leaves the earlier host_ in place.
  if (ip.empty()) return false;
  host_ = ip;
  return true;
}

}  // namespace client
}  // namespace solvane
