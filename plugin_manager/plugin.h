#pragma once
// Root class of library plug-in objects. A plug-in library exports one such object under a symbol name
// (a data symbol, not a factory); the registry finds it by group and name.
#include <string>

#include <boost/config.hpp>

namespace solvane {

class Plugin {
 public:
  virtual ~Plugin();
  // Both answer "Unknown" unless a plug-in overrides them.
  virtual std::string group();
  virtual std::string name();
};

}  // namespace solvane

// Exports one plug-in object under the plain symbol name `symbol`:
//   SOLVANE_EXPORT_PLUGIN_OBJECT(MyPlugin, PLUGIN_)
#define SOLVANE_EXPORT_PLUGIN_OBJECT(type, symbol) extern "C" BOOST_SYMBOL_EXPORT type symbol; type symbol
