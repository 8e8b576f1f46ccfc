// Prints the registry's deployed library directory for the program's own location.
#include <iostream>

#include "plugin_manager/plugin_manager.h"

int main() {
  std::cout << solvane::PluginManager::deployedLibDir() << std::endl;
  return 0;
}
