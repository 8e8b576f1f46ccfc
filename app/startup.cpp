/*
 * Prepares the process around the Qt application object: it turns quit signals into an event-loop
 * exit, sets up logging, decides on high-DPI scaling and loads settings and style sheets. The
 * signal handler and the socket notifier share one pipe, created by whichever of catchSignals and
 * installQuitNotifier runs first. decideHighDpi has to run before the real application is
 * constructed, while installQuitNotifier and readStyleSheet need that application to exist.
 */
#include "app/startup.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QSocketNotifier>

#include "app/scanora_constants.h"
#include "platform/logging_manager/logging_manager.h"

namespace scanora_app {

namespace {

int quitPipe[2] = {-1, -1};

void onQuitSignal(int) {
  // The handler can interrupt code that is about to look at errno, and write may change it, so the
  // value is put back on return.
  const int saved = errno;
  const char byte = 1;
  if (quitPipe[1] >= 0) {
    ssize_t ignored = ::write(quitPipe[1], &byte, 1);
    (void)ignored;
  }
  errno = saved;
}

bool openQuitPipe() {
  if (quitPipe[0] >= 0) return true;
  // Non-blocking on both ends: a full pipe makes the handler's write fail instead of hanging, and
  // an empty one ends drainQuitPipe's loop.
  if (::pipe2(quitPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
    quitPipe[0] = quitPipe[1] = -1;
    return false;
  }
  return true;
}

void drainQuitPipe() {
  char buf[64];
  while (quitPipe[0] >= 0 && ::read(quitPipe[0], buf, sizeof buf) > 0) {
  }
}

void qtLogMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  std::string name = "Scanora";
  // Qt may give no file name. Otherwise the part after the last slash names the logger:
  // "src/app/main.cpp" gives "Scanora.main.cpp".
  if (context.file && *context.file) {
    const std::string file = context.file;
    const auto slash = file.find_last_of('/');
    name += "." + (slash == std::string::npos ? file : file.substr(slash + 1));
  }
  const Logger logger = LoggingManager::getInstance().getLogger(name);
  std::string text = " Qt:";
  if (context.function) text += context.function;
  if (context.line != 0) text += " L:" + std::to_string(context.line) + " ";
  text += message.toUtf8().toStdString();
  switch (type) {
    case QtDebugMsg:
      logger.debug() << text;
      break;
    case QtWarningMsg:
      logger.warn() << text;
      break;
    case QtCriticalMsg:
    case QtFatalMsg:
      logger.error() << text;
      break;
    case QtInfoMsg:
      logger.info() << text;
      break;
    default:
      break;
  }
}

}  // namespace

void catchSignals(const std::vector<int>& quitSignals) {
  if (!openQuitPipe()) {
    std::cerr << "Unable to create the quit pipe; quit signals keep their default action" << std::endl;
    return;
  }
  struct sigaction action {};
  action.sa_handler = onQuitSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int s : quitSignals) ::sigaction(s, &action, nullptr);
}

QSocketNotifier* installQuitNotifier(QCoreApplication* app) {
  if (!openQuitPipe()) return nullptr;
  drainQuitPipe();
  auto* notifier = new QSocketNotifier(quitPipe[0], QSocketNotifier::Read, app);
  QObject::connect(notifier, &QSocketNotifier::activated, app, [] {
    // The notifier keeps firing while bytes remain unread, so the pipe is emptied first; several
    // signals in a row then end in one exit.
    drainQuitPipe();
    QCoreApplication::exit(0);
  });
  return notifier;
}

std::string homeDirectory() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the system states no limit, hence the 16384-byte fallback.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  // getpwuid_r returns 0 even without a matching entry, so found is checked too. pw_dir points
  // into buf and is copied into the returned string before buf goes.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir)
    return found->pw_dir;
  throw std::runtime_error("HOME is not set and the user has no home directory");
}

std::string defaultScanoraDataPath() {
  const std::string path = homeDirectory() + "/.config/";
  std::cout << "Scanora Data Path:" << path << std::endl;
  return path;
}

void setupLogging() {
  namespace fs = std::filesystem;
  try {
    LoggingManager& manager = LoggingManager::getInstance();
    // Set before the data path is worked out: when homeDirectory throws, the catch below reports
    // it and the program logger is already in place.
    manager.logger = manager.getLogger("Scanora");
    manager.programLoggerSet = 1;
    const std::string dataPath = defaultScanoraDataPath();
    const std::string propertiesPath = dataPath + "solvane.scanora.logging.properties";
    std::error_code ec;
    const fs::file_status status = fs::status(dataPath, ec);
    if (!ec && fs::exists(status)) {
      const fs::file_status props = fs::status(propertiesPath, ec);
      if (!ec && fs::exists(props)) {
        std::ifstream in(propertiesPath);
        if (in.is_open()) manager.loadProperties(in);
      }
    } else {
      try {
        if (!fs::create_directory(dataPath)) std::cerr << "Failed to create folder:" << dataPath << std::endl;
      } catch (const std::exception& e) {
        std::cerr << "Exception occurred while trying to create folder " << dataPath << ":" << e.what()
                  << std::endl;
      }
    }
  } catch (const std::exception& e) {
    std::cerr << "ERROR loading logger settings:" << e.what() << std::endl;
  }
}

void installQtMessageHandler() {
  qInstallMessageHandler(qtLogMessageHandler);
  // Plug-ins are released after the application, when the loggers may be gone: late messages go to stderr.
  qAddPostRoutine([] { qInstallMessageHandler(nullptr); });
}

bool highDpiWanted(const QList<QSize>& screenSizes) {
  int largest = 0;
  // A portrait 1080x3840 screen gives 3840 and counts; exactly 3000 does not, and an empty list
  // stays at 0.
  for (const QSize& s : screenSizes) largest = std::max(largest, std::max(s.width(), s.height()));
  return largest > 3000;
}

bool decideHighDpi(int argc, char** argv) {
  QList<QSize> sizes;
  {
    // The probe takes Qt's own options out of the list it is given: it gets a copy, so the real
    // application still sees them.
    std::vector<std::string> copies(argv, argv + argc);
    // These pointers refer into copies, which must not change size from here on. The probe keeps
    // using probeArgc and this array, so all are declared before it and outlive it.
    std::vector<char*> probeArgv;
    for (std::string& a : copies) probeArgv.push_back(a.data());
    probeArgv.push_back(nullptr);
    int probeArgc = argc;
    QGuiApplication probe(probeArgc, probeArgv.data());
    int n = 1;
    for (QScreen* screen : QGuiApplication::screens()) {
      qDebug() << "Monitor " << n++ << screen->size();
      sizes << screen->size();
    }
  }
  if (!highDpiWanted(sizes)) return false;
  QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
  QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
  return true;
}

std::unique_ptr<QSettings> gateSensorsSettingsVersion() {
  auto settings = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                              solvane::scanora::SENSOR_STATUS_SETTINGS_FILE, QString());
  // A missing version reads as 0 and is treated like an outdated one. clear removes the version as
  // well, so it is written afterwards.
  if (settings->value("version", 0).toInt() != solvane::scanora::SENSORS_SETTINGS_VERSION) {
    settings->clear();
    settings->setValue("version", solvane::scanora::SENSORS_SETTINGS_VERSION);
    settings->sync();
  }
  return settings;
}

QString readStyleSheet(const QString& name) {
  // With the program in "/opt/app", "/qss/scanora.qss" becomes "/opt/app/qss/scanora.qss"; the
  // embedded path is ":/qss/scanora.qss". The name therefore needs its leading slash.
  const QString besideProgram = QDir::cleanPath(QCoreApplication::applicationDirPath() + name);
  const QFileInfo info(besideProgram);
  QFile file(info.exists() && info.isFile() ? besideProgram : QStringLiteral(":") + name);
  file.open(QIODevice::ReadOnly);
  QByteArray bytes = file.readAll();
  const int nul = bytes.indexOf('\0');
  if (nul >= 0) bytes.truncate(nul);
  return QString::fromLatin1(bytes);
}

}  // namespace scanora_app
