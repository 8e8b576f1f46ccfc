#pragma once
// Enters a settings node and leaves it again when the scope ends, also on an exception.
#include <cstddef>
#include <string>

#include "platform/settings_manager/settings_manager.h"

namespace solvane {
namespace filter {
namespace detection {

class SettingsPath {
 public:
  SettingsPath(SettingsManager& settings, const std::string& name) : settings_(settings) {
    settings_.pathPush(name);
  }
  SettingsPath(SettingsManager& settings, const std::string& name, std::size_t index) : settings_(settings) {
    settings_.pathPush(name, static_cast<int>(index));
  }
  ~SettingsPath() {
    if (entered_) settings_.pathPop();
  }
  // Leaves the node now.
  void leave() {
    if (entered_) settings_.pathPop();
    entered_ = false;
  }
  SettingsPath(const SettingsPath&) = delete;
  SettingsPath& operator=(const SettingsPath&) = delete;

 private:
  SettingsManager& settings_;
  bool entered_ = true;
};

}  // namespace detection
}  // namespace filter
}  // namespace solvane
