#pragma once
// The program's main window on no plug-ins, shown at the program's size: for tests that play the viewer.
#include <QTemporaryDir>

#include "app/dashboard/dashboard_frame.h"
#include "app/main_window.h"
#include "app/plugin_manager.h"
#include "components/view/style_manager.h"

namespace app_test {

struct ViewerWindow {
  QTemporaryDir noPlugins;
  PluginManager plugins{noPlugins.path()};
  StyleManager styles;
  MainWindow window{plugins, styles, nullptr};
  ViewerWindow() {
    window.resize(1120, 735);
    window.show();
  }
  DashboardFrame* dashboard() const { return window.dashboard(); }
};

}  // namespace app_test
