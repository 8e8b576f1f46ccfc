/*
 * Defines Plugin's virtual members out of line, giving its vtable a single home.
 */
#include "plugin_manager/plugin.h"

namespace solvane {

Plugin::~Plugin() = default;
std::string Plugin::group() { return "Unknown"; }
std::string Plugin::name() { return "Unknown"; }

}  // namespace solvane
