// The viewer program: prepares the process, shows the splash (which builds the main window) and runs
// the event loop. Arguments go to Qt only.
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QSettings>
#include <QSurfaceFormat>

#include <QVTKOpenGLNativeWidget.h>

#include "app/plugin_manager.h"
#include "app/scanora_constants.h"
#include "app/splash_dialog.h"
#include "app/startup.h"
#include "app/theme_switch.h"
#include "components/sensor/sensor_meta_types.h"
#include "components/view/frame_memory.h"
#include "components/view/style_manager.h"
#include "platform/logging_manager/logging_manager.h"
#include "platform/secure_vault/lidar_secure_vault_manager.h"

namespace {

// Sensor clients open sockets of their own (a UDP Vista sensor one a stream): the soft descriptor limit, 1024 on
// most systems, is raised to the hard one.
void raiseDescriptorLimit() {
  Logger logger = LoggingManager::getInstance().getLogger("Scanora");
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    logger.warn() << "Cannot read the descriptor limit: " << std::strerror(errno);
    return;
  }
  if (limit.rlim_cur == limit.rlim_max) return;
  const rlim_t soft = limit.rlim_cur;
  limit.rlim_cur = limit.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    logger.warn() << "Cannot raise the descriptor limit from " << soft << " to " << limit.rlim_max << ": "
                  << std::strerror(errno);
    return;
  }
  logger.info() << "Descriptor limit raised from " << soft << " to " << limit.rlim_max;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace scanora_app;
  utility::keepFrameMemory();
  catchSignals({SIGQUIT, SIGINT, SIGTERM, SIGHUP});
  // A file that reaches the size limit fails its write (the recorder stops and says why) instead of ending the viewer.
  std::signal(SIGXFSZ, SIG_IGN);

  // Logging, the high-DPI decision and the surface format come before the application object: they only
  // take effect when set before it exists.
  setupLogging();
  raiseDescriptorLimit();
  installQtMessageHandler();
  decideHighDpi(argc, argv);
  // The 3-D view's OpenGL surface needs its format as the default before any window exists.
  QSurfaceFormat::setDefaultFormat(QVTKOpenGLNativeWidget::defaultFormat());

  QApplication app(argc, argv);
  installQuitNotifier(&app);
  Logger logger = LoggingManager::getInstance().getLogger("Scanora");
  logger.info() << " v " << solvane::scanora::SCANORA_VERSION.toStdString();

  solvane::scanora::registerSensorMetaTypes();

  QApplication::setOrganizationName(solvane::scanora::ORGANISATION_NAME);
  QApplication::setOrganizationDomain(solvane::scanora::ORGANISATION_DOMAIN);
  QApplication::setApplicationName(QStringLiteral("Scanora v%1").arg(solvane::scanora::SCANORA_VERSION));

  QFontDatabase::addApplicationFont(":/fonts/OpenSans-Light.ttf");
  QFontDatabase::addApplicationFont(":/fonts/OpenSans-Regular.ttf");
  QApplication::setFont(QFont("Open Sans"));

  std::unique_ptr<QSettings> sensorsSettings = gateSensorsSettingsVersion();

  const QString styleSheet = readStyleSheet(QStringLiteral("/qss/scanora.qss"));
  StyleManager styleManager;
  styleManager.parseStyleSheet(styleSheet);
  installTheme(false);  // both themes' sheets, the dark one in effect

  PluginManager pluginManager(QCoreApplication::applicationDirPath());
  pluginManager.loadPlugins();

  auto splash = std::make_unique<SplashDialog>(pluginManager, styleManager, nullptr);
  splash->show();

  std::string vaultPath;
  try {
    vaultPath = homeDirectory() + "/.config/solvane.sensor_secure.vault";
  } catch (const std::exception& e) {
    logger.error() << "No credential vault: " << e.what();
  }
  if (!vaultPath.empty()) solvane::vault::lidar::LidarSecureVaultManager::getInstance().openSecureVault(vaultPath);

  const int code = app.exec();
  logger.info() << "Shutting down";
  splash.reset();
  logger.info() << "Shut down cleanly";
  return code;
}
