#pragma once
// Helpers of the dashboard tests: a style manager from the program's style sheet, a dashboard on a
// window, sensors made without network, and reading the sensors settings file.
#include <functional>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTest>
#include <QWidget>

#include "app/dashboard/dashboard_frame.h"
#include "app/dashboard/sensor_status_frame.h"
#include "app/scanora_constants.h"

// Runs the event loop until the condition holds; false after the time limit.
inline bool waitFor(const std::function<bool()>& condition, int ms = 10000) {
  QElapsedTimer t;
  t.start();
  while (!condition()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QTest::qWait(10);
  }
  return true;
}

inline StyleManager loadStyles() {
  StyleManager styles;
  QFile file(QString::fromLocal8Bit(qgetenv("SCANORA_SOURCE_DIR")) + "/app/resources/qss/scanora.qss");
  if (file.open(QIODevice::ReadOnly)) styles.parseStyleSheet(QString::fromUtf8(file.readAll()));
  return styles;
}

inline QString settingsPath() {
  QSettings s(QSettings::IniFormat, QSettings::UserScope, solvane::scanora::SENSOR_STATUS_SETTINGS_FILE, QString());
  return s.fileName();
}

inline void clearSensorSettings() { QFile::remove(settingsPath()); }

// A sensor with no address: nothing goes to the network.
inline QSharedPointer<Sensor> offlineSensor(const QString& mac, const QString& name, SensorTypes::EModel model,
                                            bool named = false) {
  QString m = mac;
  return QSharedPointer<Sensor>(new Sensor(m, nullptr, model, 0, name, named, false, QString(), QString()),
                                &QObject::deleteLater);
}

struct DashboardHarness {
  StyleManager styles = loadStyles();
  SensorList sensors;
  QWidget window;
  DashboardFrame* dashboard;
  DashboardHarness() {
    window.resize(1200, 700);
    dashboard = new DashboardFrame(styles, sensors, &window);
    dashboard->resize(1200, 700);
    window.show();
  }
  ~DashboardHarness() {
    delete dashboard;
    sensors.clear();
  }
  SensorStatusFrame* add(QSharedPointer<Sensor> sensor) {
    SensorStatusFrame* tile = dashboard->createSensor(sensor);
    tile->show();
    return tile;
  }
};
