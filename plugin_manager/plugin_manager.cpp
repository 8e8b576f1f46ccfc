/*
 * Finds shared libraries by file name below a directory, loads them and hands out the Plugin
 * object each exports. A named request tries the held plug-in, then the recorded path, then a
 * directory scan; a nameless scan only records paths, which getAllPlugins later turns into loaded
 * objects. Loading goes through instantiate, which never touches the registry, so its callers
 * decide whether a holder is kept.
 */
#include "plugin_manager/plugin_manager.h"

#include <boost/dll/runtime_symbol_info.hpp>
#include <boost/dll/shared_library.hpp>
#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <boost/regex.hpp>

namespace fs = boost::filesystem;

namespace solvane {

PluginManager::PluginManager() : LoggedComponent("PluginManager") {}

PluginManager& PluginManager::instance() {
  static PluginManager manager;
  return manager;
}

PluginHolder PluginManager::instantiate(const std::string& path, const std::string& symbol) {
  boost::shared_ptr<boost::dll::shared_library> library;
  boost::shared_ptr<Plugin> plugin;
  try {
    library = boost::make_shared<boost::dll::shared_library>(path);
    if (!library) {
      logger_.warn() << " cannot load dll " << path;
      return PluginHolder();
    }
    if (!library->is_loaded() || !library->has(symbol)) {
      logger_.warn() << "dll " << path << " has no " << symbol;
      return PluginHolder(library, nullptr);
    }
    // A second handle owned by the plug-in pointer keeps the object mapped on its own.
    auto second = boost::make_shared<boost::dll::shared_library>(*library);
    Plugin& object = second->get<Plugin>(symbol);
    // Aliasing constructor: the pointer shares ownership of the library handle and never deletes
    // the object, which is data inside the library.
    plugin = boost::shared_ptr<Plugin>(second, &object);
    return PluginHolder(library, plugin);
  } catch (const std::exception& e) {
    logger_.warn() << " cannot instantiate plugin at " << path << " due to " << e.what();
  } catch (...) {
    logger_.warn() << " cannot instantiate plugin at " << path << " due to unknown exception";
  }
  // Reached only after an exception: the plug-in is null, and the library is null too if opening
  // it was what failed.
  return PluginHolder(library, plugin);
}

PluginHolder PluginManager::initialize(const std::string& directory, const std::string& prefix,
                                       const std::string& group, const std::string& name,
                                       const std::string& symbol) {
  PluginHolder result;
  if (!name.empty()) {
    Entry& entry = registry_[group][name];
    result = entry.second;
    if (result.plugin()) return result;
    // A recorded path replaces the scan even if loading fails, and the new holder is not stored,
    // so the caller alone keeps it loaded.
    if (!entry.first.empty()) return instantiate(entry.first, symbol);
  }
  try {
    // The prefix goes in unescaped, so "libtp_.*" becomes "libtp_.*\.so"; a malformed fragment
    // throws here and ends as the warning below.
    const boost::regex pattern(prefix + "\\.so", boost::regex::perl);
    for (fs::recursive_directory_iterator it(directory), end; it != end; ++it) {
      if (!fs::is_regular_file(it->status())) continue;
      const std::string file = it->path().filename().string();
      if (!boost::regex_match(file, pattern)) continue;
      const std::string path = it->path().string();
      // A library must be loaded to be asked its group and name; a rejected one is dropped when
      // holder leaves scope.
      PluginHolder holder = instantiate(path, symbol);
      auto plugin = holder.plugin();
      if (!plugin) continue;
      if (plugin->group() != group) continue;
      const std::string pluginName = plugin->name();
      if (name.empty()) {
        registry_[group][pluginName].first = path;
        continue;
      }
      if (pluginName == name) {
        result = holder;
        registry_[group][name] = Entry(path, holder);
        break;
      }
    }
  } catch (const std::exception& e) {
    logger_.warn() << " cannot instantiate plugins at " << directory << " due to " << e.what();
  } catch (...) {
    logger_.warn() << " cannot instantiate plugins at " << directory << " due to unknown exception";
  }
  return result;
}

std::unordered_map<std::string, PluginHolder> PluginManager::getAllPlugins(const std::string& group,
                                                                           const std::string& symbol) {
  std::unordered_map<std::string, PluginHolder> result;
  auto g = registry_.find(group);
  if (g == registry_.end()) return result;
  for (auto& entry : g->second) {
    // Stored back, so later calls reuse the object; an entry that failed is tried again on the
    // next call.
    if (!entry.second.second.plugin()) entry.second.second = instantiate(entry.second.first, symbol);
    result.emplace(entry.first, entry.second.second);
  }
  return result;
}

void PluginManager::release(const std::string& group, const std::string& name) {
  if (!name.empty()) {
    // Keeping the path lets initialize reload without a scan. An unknown name gets a blank entry
    // here.
    registry_[group][name].second.reset();
    return;
  }
  auto g = registry_.find(group);
  if (g == registry_.end()) return;
  for (auto& entry : g->second) entry.second.second.reset();
  // Recorded paths go as well, so the next named request scans again.
  registry_.erase(g);
}

std::string PluginManager::deployedLibDir() {
  const fs::path exe = boost::dll::program_location();
  const fs::path dir = exe.parent_path();
  const fs::path up = dir.parent_path();
  // Looks one level up only: /opt/lib/tools/app gives /opt/lib, while /opt/bin/app gives /opt/bin.
  if (!up.empty() && up.filename() == "lib") return up.string();
  return dir.string();
}

}  // namespace solvane
