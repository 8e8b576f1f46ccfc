#pragma once
// Helpers of the program's tests.
#include <QApplication>
#include <QDir>
#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QSettings>
#include <QString>

#include <cstdlib>
#include <functional>

#include "app/scanora_constants.h"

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

// The sensors settings file of the program.
inline QSettings sensorsSettings() {
  return QSettings(QSettings::IniFormat, QSettings::UserScope, solvane::scanora::SENSOR_STATUS_SETTINGS_FILE,
                   QString());
}

// Path of a picture or file a test leaves for a look: <build>/test_artifacts/<name>.
inline QString artefact(const QString& name) {
  const QString dir = qEnvironmentVariable("SCANORA_BINARY_DIR", QDir::tempPath()) + "/test_artifacts";
  QDir().mkpath(dir);
  return dir + "/" + name;
}

// Share of pixels (every second row and column) that differ clearly from the colour at the corner.
inline double nonBackgroundShare(const QImage& image) {
  if (image.isNull()) return 0;
  const QColor bg = image.pixelColor(2, 2);
  int differ = 0;
  for (int y = 0; y < image.height(); y += 2)
    for (int x = 0; x < image.width(); x += 2) {
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - bg.red()) + std::abs(c.green() - bg.green()) + std::abs(c.blue() - bg.blue()) > 60)
        ++differ;
    }
  return double(differ) / ((image.width() / 2) * (image.height() / 2));
}

}  // namespace app_test
