// Finds sensor driver libraries through the plug-in registry.
//
// Driver libraries are named libsolvane_sensor_client_driver_<anything>.so and export PLUGIN_ (group
// "LIDAR"). They are looked for in the directories of SOLVANE_DRIVER_DIR (colon-separated) when it is
// set, otherwise beside this library, in the program's deployed library directory and in the "lib"
// directory next to the program's directory.
#include <cstdlib>
#include <mutex>
#include <set>

#include <boost/dll/runtime_symbol_info.hpp>
#include <boost/filesystem.hpp>

#include "platform/client/io_client.h"
#include "platform/client/io_sensor_client_plugin.h"
#include "plugin_manager/plugin_manager.h"

namespace fs = boost::filesystem;

namespace solvane {
namespace client {

namespace {

const char* kDriverPrefix = "libsolvane_sensor_client_driver_.*";

// The registry has no lock of its own.
std::mutex& registryMutex() {
  static std::mutex m;
  return m;
}

std::vector<std::string> driverDirectories() {
  std::vector<std::string> dirs;
  if (const char* env = std::getenv("SOLVANE_DRIVER_DIR")) {
    std::string list(env);
    std::size_t start = 0;
    while (start <= list.size()) {
      auto end = list.find(':', start);
      if (end == std::string::npos) end = list.size();
      if (end > start) dirs.push_back(list.substr(start, end - start));
      start = end + 1;
    }
    return dirs;
  }
  std::set<std::string> seen;
  auto add = [&](const fs::path& p) {
    boost::system::error_code ec;
    if (p.empty() || !fs::is_directory(p, ec)) return;
    auto canon = fs::canonical(p, ec);
    const std::string s = ec ? p.string() : canon.string();
    if (seen.insert(s).second) dirs.push_back(s);
  };
  try {
    add(boost::dll::this_line_location().parent_path());
  } catch (const std::exception&) {
  }
  try {
    const fs::path deployed = PluginManager::deployedLibDir();
    add(deployed);
    add(deployed.parent_path() / "lib");
  } catch (const std::exception&) {
  }
  return dirs;
}

std::shared_ptr<IO_Sensor_Client_Plugin> asDriver(const PluginHolder& holder) {
  boost::shared_ptr<Plugin> plugin = holder.plugin();
  auto* driver = dynamic_cast<IO_Sensor_Client_Plugin*>(plugin.get());
  if (!driver) return nullptr;
  // The std pointer keeps the boost one, and with it the library.
  return std::shared_ptr<IO_Sensor_Client_Plugin>(driver, [plugin](IO_Sensor_Client_Plugin*) mutable { plugin.reset(); });
}

}  // namespace

std::shared_ptr<IO_Sensor_Client_Plugin> IO_Client::ioClientClassFactory(const std::string& driver) {
  if (driver.empty()) return nullptr;
  std::lock_guard<std::mutex> lock(registryMutex());
  auto& manager = PluginManager::instance();
  for (const auto& dir : driverDirectories()) {
    auto holder = manager.initialize(dir, kDriverPrefix, kDriverPluginGroup, driver, kDriverPluginSymbol);
    if (auto plugin = asDriver(holder)) return plugin;
  }
  return nullptr;
}

IO_Client::DiscoveryObjects IO_Client::getAllSesnorDiscoveryObjects(std::chrono::milliseconds timeout,
                                                                   const PropertyMap& properties) {
  DiscoveryObjects result;
  std::unordered_map<std::string, PluginHolder> plugins;
  {
    std::lock_guard<std::mutex> lock(registryMutex());
    auto& manager = PluginManager::instance();
    for (const auto& dir : driverDirectories())
      manager.initialize(dir, kDriverPrefix, kDriverPluginGroup, std::string(), kDriverPluginSymbol);
    plugins = manager.getAllPlugins(kDriverPluginGroup, kDriverPluginSymbol);
  }
  for (auto& p : plugins) {
    auto driver = asDriver(p.second);
    if (!driver) continue;
    auto discovery = driver->createSensorDiscovery(timeout, properties);
    if (!discovery) continue;
    // The discovery keeps its driver library mapped for as long as it lives.
    Discovery* raw = discovery.get();
    result.emplace(p.first, std::shared_ptr<Discovery>(raw, [discovery, driver](Discovery*) mutable {
                     discovery.reset();
                     driver.reset();
                   }));
  }
  return result;
}

}  // namespace client
}  // namespace solvane
