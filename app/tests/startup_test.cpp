// Start-up pieces: high-DPI rule, settings version gate, style-sheet choice, quit signals, home
// directory, plug-in host and the SVG push button.
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QPluginLoader>
#include <QProcess>
#include <QSettings>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/plugin_manager.h"
#include "app/scanora_constants.h"
#include "app/startup.h"
#include "app/svg_push_button.h"
#include "app/tests/app_test_util.h"
#include "components/view/scanora_plugin_interface.h"
#include "components/view/scanora_sensor_plugin_interface.h"
#include "platform/logging_manager/log_capture.h"

using namespace scanora_app;

// One screen with either side above 3000 is enough, and the limit is strict: 3000x2000 stays off
// while 1080x3001 switches on through its height alone. An empty screen list counts as not wanted.
TEST(HighDpi, OnlyASideLongerThan3000SwitchesItOn) {
  const struct {
    QList<QSize> screens;
    bool wanted;
  } cases[] = {
      {{QSize(1920, 1080)}, false},
      {{QSize(2560, 1440)}, false},
      {{QSize(1920, 1080), QSize(2560, 1440)}, false},
      {{QSize(3000, 2000)}, false},
      {{QSize(3840, 2160)}, true},
      {{QSize(1080, 3001)}, true},
      {{QSize(1920, 1080), QSize(3840, 2160)}, true},
      {{}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(highDpiWanted(c.screens), c.wanted) << c.screens.size();
}

// Writes a settings file with each version value, runs the gate and reads the file back. Whatever
// was there before, version 2 is stored afterwards; a missing key or the non-numeric "abc" is
// treated like the outdated 1.
TEST(SensorsSettings, AnyVersionButTwoClearsTheFile) {
  const struct {
    QVariant version;  // invalid: no key
    bool kept;
  } cases[] = {{QVariant(2), true}, {QVariant(1), false}, {QVariant(), false}, {QVariant("abc"), false}};
  for (const auto& c : cases) {
    {
      // This object lives in its own block so that its destructor writes the values to disk before
      // the gate runs.
      QSettings s(QSettings::IniFormat, QSettings::UserScope, solvane::scanora::SENSOR_STATUS_SETTINGS_FILE, QString());
      // The round before leaves version 2 in the file. Without this call the case with no version
      // key would find that 2 and keep its settings.
      s.clear();
      if (c.version.isValid()) s.setValue("version", c.version);
      s.setValue("sensors/AA/ip", "127.0.0.9");
      s.setValue("vrec/location", "/somewhere");
    }
    auto kept = gateSensorsSettingsVersion();
    EXPECT_TRUE(QFile::exists(app_test::configDir() + "/solvane.scanora.sensors.ini"));
    QSettings s(QSettings::IniFormat, QSettings::UserScope, solvane::scanora::SENSOR_STATUS_SETTINGS_FILE, QString());
    EXPECT_EQ(s.value("version").toInt(), 2);
    EXPECT_EQ(s.contains("sensors/AA/ip"), c.kept) << c.version.toString().toStdString();
    // Kept means version, sensors/AA/ip and vrec/location, so 3 keys. A cleared file holds version
    // alone, which shows that keys outside the sensors group go too.
    EXPECT_EQ(s.allKeys().size(), c.kept ? 3 : 1);
  }
}

TEST(StyleSheet, FileBesideTheProgramWinsDirectoriesDoNotAndNulEndsTheText) {
  const QString qssDir = QCoreApplication::applicationDirPath() + "/qss";
  QDir().mkpath(qssDir);
  const QString name = "/qss/startup_test_probe.qss";
  const QString path = QCoreApplication::applicationDirPath() + name;
  // A file left by an interrupted run would hide the case of no file beside the program.
  QFile::remove(path);

  // Nothing beside the program: the embedded sheet (not there for this name: empty text).
  EXPECT_EQ(readStyleSheet(name), QString());
  EXPECT_FALSE(readStyleSheet("/qss/scanora.qss").isEmpty());

  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // The length is explicit because a QByteArray built from the bare literal would stop at the NUL.
  // The first rule has 18 characters, the NUL 1 and the second rule 19, so 38; only the first 18
  // may come back.
  f.write(QByteArray("#a { color: red; }\0#b { color: blue; }", 38));
  f.close();
  EXPECT_EQ(readStyleSheet(name), "#a { color: red; }");
  QFile::remove(path);

  // The path is free for a directory only because the file of that name has just been removed.
  ASSERT_TRUE(QDir().mkpath(path));  // a directory of that name is no style sheet
  EXPECT_EQ(readStyleSheet(name), QString());
  QDir(path).removeRecursively();
}

// An empty HOME must give the same answer as an unset one, and a set HOME must win again once
// restored. The account running the test needs a home directory that differs from the temporary
// HOME.
TEST(HomeDirectory, UnsetHomeFallsBackToThePasswordDatabase) {
  const QByteArray saved = qgetenv("HOME");
  ::unsetenv("HOME");
  const std::string home = homeDirectory();
  ::setenv("HOME", "", 1);
  const std::string empty = homeDirectory();
  ::setenv("HOME", saved.constData(), 1);
  EXPECT_FALSE(home.empty());
  EXPECT_EQ(home, empty);
  EXPECT_NE(home, saved.toStdString());  // the test's HOME is a temporary directory
  EXPECT_EQ(homeDirectory(), saved.toStdString());
}

TEST(QuitSignals, ASignalDuringTheLoopQuitsWithCodeZeroAndAnEarlierOneIsDropped) {
  // Handlers come first: with the default action, the raise below would end the test process.
  catchSignals({SIGQUIT, SIGINT, SIGTERM, SIGHUP});
  ::raise(SIGTERM);  // before the notifier: no effect
  QSocketNotifier* notifier = installQuitNotifier(qApp);
  ASSERT_NE(notifier, nullptr);
  // If the early SIGTERM were still pending, the loop would quit with 0 before this timer fires.
  // Getting 7 shows that it was dropped.
  QTimer::singleShot(300, [] { QCoreApplication::exit(7); });
  EXPECT_EQ(qApp->exec(), 7);

  // One notifier serves all four signals and stays usable across several runs of the event loop.
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    // The zero timer fires only once the loop is running, so the signal arrives inside exec().
    QTimer::singleShot(0, [s] { ::raise(s); });
    QTimer fallback;
    fallback.setSingleShot(true);
    // A signal that goes unnoticed ends the loop with 9 after ten seconds, so the test fails
    // instead of hanging.
    QObject::connect(&fallback, &QTimer::timeout, [] { QCoreApplication::exit(9); });
    fallback.start(10000);
    EXPECT_EQ(qApp->exec(), 0) << s;
  }
  delete notifier;
}

namespace {

QString pluginFile(const QString& base) {
  return app_test::testPluginsRoot() + "/plugins/lib" + base + ".so";
}

}  // namespace

// Fills a temporary root with two real plug-ins and two decoys, then loads from it. The directory
// is set to 0755 because a umask of 002 would create it as 0775, a mode the host refuses.
TEST(PluginHost, LoadsByInterfaceAndDriverFromTheEnvironmentRoot) {
  QTemporaryDir root;
  ASSERT_TRUE(QDir(root.path()).mkdir("plugins"));
  const QString dir = root.path() + "/plugins";
  ASSERT_TRUE(QFile::copy(pluginFile("scanora_test_ui_plugin"), dir + "/libui.so"));
  ASSERT_TRUE(QFile::copy(pluginFile("scanora_test_sensor_ui_plugin"), dir + "/libsensor.so"));
  // The suffix fits but the content is no library; the host must pass over it and still return
  // true from loadPlugins().
  QFile text(dir + "/notes.so");
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  text.write("not a plug-in\n");
  text.close();
  ASSERT_TRUE(QFile::copy(pluginFile("scanora_test_ui_plugin"), dir + "/libui_no_suffix.so.1"));
  ::chmod(QFile::encodeName(dir).constData(), 0755);

  // The variable stays set until loadPlugins() has returned, and it has to win over the base
  // directory given to the constructor, which does not exist.
  qputenv(PluginManager::PLUGINS_DIR_ENV, root.path().toUtf8());
  installQtMessageHandler();
  LogCapture capture;
  PluginManager host("/nonexistent-base");
  EXPECT_EQ(PluginManager::instance(), &host);
  EXPECT_TRUE(host.loadPlugins());
  qunsetenv(PluginManager::PLUGINS_DIR_ENV);

  ASSERT_EQ(host.uiPlugins.size(), 1u);  // the ".so.1" file is not taken
  EXPECT_EQ(host.uiPlugins[0]->getID(), "test_ui_plugin");
  ASSERT_EQ(host.sensorPlugins.size(), 1u);
  ASSERT_NE(host.getSensorPlugin("UDP_VISTA"), nullptr);
  EXPECT_EQ(host.getSensorPlugin("UDP_VISTA")->getID(), "test_sensor_ui_plugin");
  // Drivers are matched with regard to case.
  EXPECT_EQ(host.getSensorPlugin("udp_vista"), nullptr);
  EXPECT_TRUE(capture.contains(LogLevel::Info, (dir + "/libui.so").toStdString()));
  EXPECT_TRUE(capture.contains(LogLevel::Info, (dir + "/libsensor.so").toStdString()));

  // Copies share the plug-ins; the copy is the instance from then on.
  PluginManager copy;
  copy = host;
  EXPECT_EQ(PluginManager::instance(), &copy);
  EXPECT_EQ(copy.getSensorPlugin("UDP_VISTA"), host.getSensorPlugin("UDP_VISTA"));
  EXPECT_EQ(copy.uiPlugins, host.uiPlugins);
}

// A write bit for group or others, on the directory or on the file, is enough to refuse the
// plug-in. For example, 0755 with 0664 fails on the file's group bit.
TEST(PluginHost, PlugInsOthersCanWriteAreNotLoaded) {
  const struct {
    mode_t dirMode, fileMode;
    bool loaded;
  } cases[] = {{0755, 0644, true}, {0777, 0644, false}, {0775, 0644, false}, {0755, 0666, false}, {0755, 0664, false}};
  for (const auto& c : cases) {
    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkdir("plugins"));
    const QString dir = root.path() + "/plugins";
    const QString file = dir + "/libsensor.so";
    ASSERT_TRUE(QFile::copy(pluginFile("scanora_test_sensor_ui_plugin"), file));
    ::chmod(QFile::encodeName(file).constData(), c.fileMode);
    ::chmod(QFile::encodeName(dir).constData(), c.dirMode);
    qputenv(PluginManager::PLUGINS_DIR_ENV, root.path().toUtf8());
    installQtMessageHandler();
    LogCapture capture;
    PluginManager host("/nonexistent-base");
    host.loadPlugins();
    qunsetenv(PluginManager::PLUGINS_DIR_ENV);
    // A failure prints the modes in decimal: "493 436" stands for 0755 and 0664.
    EXPECT_EQ(host.getSensorPlugin("UDP_VISTA") != nullptr, c.loaded) << c.dirMode << " " << c.fileMode;
    if (!c.loaded) {
      EXPECT_TRUE(capture.contains(LogLevel::Warn, "writable by others"));
    }
    ::chmod(QFile::encodeName(dir).constData(), 0755);
  }
}

TEST(PluginHost, MetadataOfTheTestPlugIns) {
  const struct {
    QString file, iid, className, key, driver;
  } cases[] = {
      {pluginFile("scanora_test_ui_plugin"), "com.solvane.Scanora.ScanoraPluginInterface", "TestUiPlugin",
       "scanora_test_ui_plugin", ""},
      {pluginFile("scanora_test_sensor_ui_plugin"), "com.solvane.Scanora.SensorPluginInterface", "TestSensorUiPlugin",
       "scanora_test_sensor_ui_plugin", "UDP_VISTA"},
  };
  const QString tool = QString::fromLocal8Bit(qgetenv("QTPLUGININFO"));
  for (const auto& c : cases) {
    // The metadata is read from the file without loading the library, so no plug-in code runs
    // here.
    const QJsonObject meta = QPluginLoader(c.file).metaData();
    EXPECT_EQ(meta.value("IID").toString(), c.iid);
    EXPECT_EQ(meta.value("className").toString(), c.className);
    const QJsonObject own = meta.value("MetaData").toObject();
    EXPECT_EQ(own.value("Keys").toArray().at(0).toString(), c.key);
    // A missing driver key also reads as an empty string, which is what the UI plug-in's case
    // expects.
    EXPECT_EQ(own.value("driver").toString(), c.driver);
    // The check with the external tool is optional: it is skipped when the variable is unset or
    // holds CMake's NOTFOUND result.
    if (!tool.isEmpty() && !tool.endsWith("NOTFOUND")) {
      QProcess info;
      info.start(tool, {"--full-json", c.file});
      ASSERT_TRUE(info.waitForFinished(30000));
      const QByteArray out = info.readAllStandardOutput();
      EXPECT_TRUE(out.contains(c.iid.toUtf8())) << out.toStdString();
      EXPECT_TRUE(out.contains(c.key.toUtf8())) << out.toStdString();
      if (!c.driver.isEmpty()) {
        EXPECT_TRUE(out.contains(c.driver.toUtf8()));
      }
    }
  }
}

namespace {

// The rectangle covers the whole view box, so any pixel of the drawn picture has the given colour.
// The file lasts only as long as `dir`.
QString writeSvg(const QTemporaryDir& dir, const QString& name, const char* colour) {
  const QString path = dir.path() + "/" + name;
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write(QString("<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10' viewBox='0 0 10 10'>"
                  "<rect x='0' y='0' width='10' height='10' fill='%1'/></svg>")
              .arg(colour)
              .toUtf8());
  return path;
}

}  // namespace

TEST(SvgPushButton, PictureFillsTheButtonAndASecondOneReplacesIt) {
  QTemporaryDir dir;
  SVGPushButton button(nullptr);
  button.resize(40, 40);
  button.loadSvg(writeSvg(dir, "red.svg", "#ff0000"));
  button.show();
  QApplication::processEvents();
  QImage face = button.grab().toImage();
  // This size assumes a device pixel ratio of 1; at 2 the grabbed image would be 80x80.
  ASSERT_EQ(face.size(), QSize(40, 40));
  // The 10x10 picture must be scaled up to the 40x40 button without a margin, hence the corners as
  // well as the centre.
  for (QPoint p : {QPoint(0, 0), QPoint(39, 39), QPoint(20, 20), QPoint(0, 39)})
    EXPECT_EQ(QColor(face.pixel(p)), QColor(Qt::red)) << p.x() << "," << p.y();

  button.loadSvg(writeSvg(dir, "blue.svg", "#0000ff"));
  face = button.grab().toImage();
  EXPECT_EQ(QColor(face.pixel(20, 20)), QColor(Qt::blue));

  // A file that can't be loaded must not leave the previous picture showing.
  button.loadSvg(dir.path() + "/missing.svg");
  face = button.grab().toImage();
  EXPECT_NE(QColor(face.pixel(20, 20)), QColor(Qt::blue));
}
