// A host as the viewer is one, for the exit test: the viewer's plug-in host with the built plug-ins, a UDP
// Vista sensor connected to the simulator at the address of the first argument, the configuration plug-in
// given the sensor's driver, a frame-rate write saved, the connection dropped and made again (as a network
// search that dropped it, and the user's reconnect), the sensor disconnected as the closing window does,
// and the application's quit. It ends with the code of the event loop; a step that fails ends it with the
// step's number (2 and up) and a line on standard error.
#include <QApplication>
#include <QLineEdit>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <memory>

#include "app/plugin_manager.h"
#include "app/tests/app_test_util.h"
#include "components/sensor/lidar_client.h"
#include "components/sensor/sensor.h"
#include "components/view/scanora_sensor_plugin_interface.h"

namespace {

using app_test::waitUntil;

int fail(int step, const char* what) {
  std::fprintf(stderr, "exit host: %s\n", what);
  return step;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) return fail(2, "no sensor address");
  const QString address = QString::fromLocal8Bit(argv[1]);

  PluginManager host(qEnvironmentVariable("SCANORA_BINARY_DIR"));
  host.loadPlugins();
  ScanoraSensorPluginInterface* plugin = host.getSensorPlugin("UDP_VISTA");
  if (!plugin) return fail(3, "no sensor plug-in for UDP_VISTA");

  QString mac = "0A:1B:2C:3D:07:31";
  QSharedPointer<Sensor> sensor(
      new Sensor(mac, nullptr, SensorTypes::ORBIT_VISTA, 0, "Vista", false, true, address, QString()),
      &QObject::deleteLater);
  sensor->setDriver("UDP_VISTA");
  sensor->startConnect();
  if (!waitUntil([&] { return sensor->getFrameRate() > 9.9f; })) return fail(4, "no health report");

  plugin->setSensorDriver(sensor->getClient()->client);
  std::unique_ptr<QWidget> edit(plugin->createEdit());
  auto* frameRate = edit->findChild<QLineEdit*>("frame_rate_input");
  if (!frameRate) return fail(5, "no frame-rate input");
  frameRate->setText("20");
  std::atomic<int> outcome{0};
  if (!plugin->saveEdit([&outcome](bool ok, const std::string&) { outcome = ok ? 1 : -1; }))
    return fail(6, "the write was not sent");
  if (!waitUntil([&] { return outcome.load() != 0; }) || outcome.load() != 1) return fail(7, "the write failed");
  if (!waitUntil([&] { return sensor->getFrameRate() > 19.9f; })) return fail(8, "the sensor did not take 20 Hz");

  // Dropped and connected again: the sensor gets a new driver client; the plug-in still has the first.
  sensor->doDisconnect(true);
  const auto* first = sensor->getClient().data();
  sensor->startConnect();
  if (sensor->getClient().data() == first) return fail(9, "no new client");
  if (!waitUntil([&] { return sensor->getFrameRate() > 19.9f; })) return fail(10, "no health report after reconnect");

  // The closing window disconnects its sensors, then the application quits.
  sensor->doDisconnect(true);
  std::fprintf(stdout, "QUIT\n");
  std::fflush(stdout);
  QTimer::singleShot(0, &app, &QCoreApplication::quit);
  return app.exec();
}
