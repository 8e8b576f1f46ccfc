// A plug-in library for the registry tests; group and name come from the build.
#include "plugin_manager/plugin.h"

namespace {
class TestPlugin : public solvane::Plugin {
 public:
  std::string group() override { return TEST_PLUGIN_GROUP; }
  std::string name() override { return TEST_PLUGIN_NAME; }
};
}  // namespace

#ifndef TEST_PLUGIN_NO_SYMBOL
SOLVANE_EXPORT_PLUGIN_OBJECT(TestPlugin, PLUGIN_);
#else
extern "C" BOOST_SYMBOL_EXPORT int SOMETHING_ELSE;
int SOMETHING_ELSE = 1;
#endif
