#pragma once
// Process-wide registry of library plug-ins by group and name. A plug-in library exports one object
// derived from solvane::Plugin under a symbol name; the registry finds such libraries by a file-name
// pattern below a directory, loads them and keeps library and object together until released.
//
// Failures are logged as warnings, never thrown (except by deployedLibDir()). No lock: callers
// serialise every call but instance().
#include <string>
#include <unordered_map>
#include <utility>

#include <boost/shared_ptr.hpp>

#include "platform/logging_manager/logging_manager.h"
#include "plugin_manager/plugin.h"

namespace boost {
namespace dll {
class shared_library;
}
}  // namespace boost

namespace solvane {

// One loaded plug-in. The plug-in pointer owns its own handle on the library, so the object stays valid
// while any copy of it lives, even after the holder is gone.
class PluginHolder {
 public:
  PluginHolder() = default;
  PluginHolder(boost::shared_ptr<boost::dll::shared_library> library, boost::shared_ptr<Plugin> plugin)
      : library_(std::move(library)), plugin_(std::move(plugin)) {}

  boost::shared_ptr<Plugin> plugin() const { return plugin_; }
  boost::shared_ptr<boost::dll::shared_library> library() const { return library_; }
  // Drops the plug-in first, then the library.
  void reset() {
    plugin_.reset();
    library_.reset();
  }

 private:
  boost::shared_ptr<boost::dll::shared_library> library_;
  boost::shared_ptr<Plugin> plugin_;
};

class PluginManager : public LoggedComponent {
 public:
  using Entry = std::pair<std::string, PluginHolder>;  // library path, holder
  using Group = std::unordered_map<std::string, Entry>;

  static PluginManager& instance();

  // The plug-in (group, name), loaded when needed by scanning `directory` for files named
  // <prefix>.so (prefix is a regular-expression fragment). With an empty name: records the path of
  // every matching library of the group under its plug-in's name and returns an empty holder.
  PluginHolder initialize(const std::string& directory, const std::string& prefix, const std::string& group,
                          const std::string& name, const std::string& symbol);
  // Loads one library and takes its exported object `symbol`.
  PluginHolder instantiate(const std::string& path, const std::string& symbol);
  // Every entry of the group by name, each loaded on demand (an entry that fails to load is listed empty).
  std::unordered_map<std::string, PluginHolder> getAllPlugins(const std::string& group, const std::string& symbol);
  // Drops one plug-in (its path stays), or the whole group when the name is empty.
  void release(const std::string& group, const std::string& name);

  // The directory holding the program's libraries: the parent of the executable's directory when that
  // parent is named "lib", else the executable's directory. Throws when the program path is unknown.
  static std::string deployedLibDir();

 private:
  PluginManager();
  std::unordered_map<std::string, Group> registry_;
};

}  // namespace solvane
