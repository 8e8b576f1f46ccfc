#pragma once
// Helpers of the program's tests.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QString>

#include <functional>

namespace app_test {

inline bool waitUntil(const std::function<bool()>& condition, int limitMs = 15000) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > limitMs) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// Root whose "plugins" directory holds the test plug-ins.
inline QString testPluginsRoot() { return QString::fromLocal8Bit(qgetenv("SCANORA_TEST_PLUGINS")); }

inline QString configDir() { return QDir::homePath() + "/.config"; }

}  // namespace app_test
