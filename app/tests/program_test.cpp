// The program itself, run as a process: data path, settings gate, plug-ins, clean end on SIGTERM.
#include <signal.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct Program {
  QTemporaryDir home;
  QProcess process;
  QByteArray out, err;

  void start(bool withConfig, const QStringList& arguments = {}, const QStringList& unset = {}) {
    if (withConfig) {
      QDir(home.path()).mkdir(".config");
      QSettings s(home.path() + "/.config/solvane.scanora.sensors.ini", QSettings::IniFormat);
      s.setValue("version", 1);
      s.setValue("sensors/AA/ip", "127.0.0.9");
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.remove("XDG_CONFIG_HOME");
    env.insert("SCANORA_PLUGINS_DIR", qEnvironmentVariable("SCANORA_TEST_PLUGINS"));
    for (const QString& name : unset) env.remove(name);
    process.setProcessEnvironment(env);
    process.start(qEnvironmentVariable("SCANORA_PROGRAM"), arguments);
    ASSERT_TRUE(process.waitForStarted(10000));
  }

  // Reads the program's output until `seen` holds for it.
  template <typename Seen>
  bool waitUntil(Seen seen, int limitMs) {
    QElapsedTimer t;
    t.start();
    while (!seen(out) && !seen(err)) {
      if (t.elapsed() > limitMs || process.state() == QProcess::NotRunning) return false;
      process.waitForReadyRead(100);
      out += process.readAllStandardOutput();
      err += process.readAllStandardError();
    }
    return true;
  }

  bool waitFor(const QByteArray& text, int limitMs = 60000) {
    return waitUntil([&](const QByteArray& stream) { return stream.contains(text); }, limitMs);
  }

  // Waits for the whole line that starts with `text`, not just its first bytes.
  bool waitForLine(const QByteArray& text, int limitMs = 60000) {
    return waitUntil(
        [&](const QByteArray& stream) {
          const int at = stream.indexOf(text);
          return at >= 0 && stream.indexOf('\n', at) >= 0;
        },
        limitMs);
  }

  int terminate() {
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    EXPECT_TRUE(process.waitForFinished(30000));
    out += process.readAllStandardOutput();
    err += process.readAllStandardError();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  }
};

}  // namespace

TEST(Program, StartsWithDataPathPlugInsAndClearedSettingsThenEndsCleanlyOnSigterm) {
  Program p;
  p.start(true);
  const QByteArray dataPath = "Scanora Data Path:" + QFile::encodeName(p.home.path()) + "/.config/";
  ASSERT_TRUE(p.waitFor(dataPath)) << p.err.toStdString();
  ASSERT_TRUE(p.waitFor("libscanora_test_ui_plugin.so")) << p.err.toStdString();
  ASSERT_TRUE(p.waitFor("libscanora_test_sensor_ui_plugin.so")) << p.err.toStdString();
  ASSERT_TRUE(p.waitFor("Loaded plug-in"));

  QSettings s(p.home.path() + "/.config/solvane.scanora.sensors.ini", QSettings::IniFormat);
  EXPECT_EQ(s.value("version").toInt(), 2);
  EXPECT_FALSE(s.contains("sensors/AA/ip"));

  EXPECT_EQ(p.terminate(), 0) << p.err.toStdString();
  EXPECT_TRUE(p.err.contains("Shut down cleanly")) << p.err.toStdString();
}

TEST(Program, FirstRunCreatesTheDataDirectory) {
  Program p;
  p.start(false);
  ASSERT_TRUE(p.waitFor("Scanora Data Path:"));
  ASSERT_TRUE(p.waitFor("Loaded plug-in")) << p.err.toStdString();
  EXPECT_TRUE(QFileInfo(p.home.path() + "/.config").isDir());
  EXPECT_EQ(p.terminate(), 0) << p.err.toStdString();
}

// Qt's own options on the command line reach the application (the screen probe before it works on a copy):
// with no display, "-platform offscreen" is what lets the program start at all.
TEST(Program, QtOptionsOfTheCommandLineReachTheApplication) {
  Program p;
  p.start(false, {"-platform", "offscreen"}, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
  ASSERT_TRUE(p.waitFor("Loaded plug-in")) << p.err.toStdString();
  ASSERT_TRUE(p.waitFor("test plug-in: default surface format")) << p.err.toStdString();
  EXPECT_EQ(p.terminate(), 0) << p.err.toStdString();
}

// The 3-D view's surface format is the default for every OpenGL surface, set before the application exists.
TEST(Program, SurfaceFormatOfTheViewIsTheDefault) {
  Program p;
  p.start(false);
  ASSERT_TRUE(p.waitForLine("test plug-in: default surface format")) << p.err.toStdString();
  EXPECT_TRUE(p.err.contains("test plug-in: default surface format 3.2 core\n")) << p.err.toStdString();
  EXPECT_EQ(p.terminate(), 0) << p.err.toStdString();
}

// The built program finds the built plug-ins by itself, as `scripts/run` starts it (no plug-in directory
// set), and still ends on SIGTERM with them: their objects outlive the logging layer.
TEST(Program, FindsTheBuiltPlugInsAndEndsCleanlyWithThem) {
  Program p;
  p.start(false, {}, {"SCANORA_PLUGINS_DIR"});
  ASSERT_TRUE(p.waitFor("libsolvane_scanora_plugin_1_data_recorder.so\"", 30000)) << p.err.toStdString();
  ASSERT_TRUE(p.waitFor("libsolvane_scanora_sensor_ui_udp_vista.so\"")) << p.err.toStdString();
  EXPECT_FALSE(p.err.contains("libscanora_test_ui_plugin.so")) << p.err.toStdString();
  EXPECT_EQ(p.terminate(), 0) << p.err.toStdString();
  EXPECT_TRUE(p.err.contains("Shut down cleanly")) << p.err.toStdString();
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
