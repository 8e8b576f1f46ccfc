// Discovery and probe runners with a test driver library.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include <QNetworkAccessManager>
#include <QSettings>

#include "components/sensor/lidar_client.h"
#include "components/sensor/lidar_discovery.h"
#include "components/sensor/lidar_probe.h"
#include "components/sensor/sensor.h"
#include "components/sensor/tests/sensor_test_util.h"

using namespace std::chrono_literals;
using solvane::client::Discovery;
using solvane::sensorDiscovery::LidarDiscovery;
using solvane::sensorProbe::DevInfoPtr;
using solvane::sensorProbe::LidarProbe;

namespace {
bool settle(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
  return sensor_test::waitUntil(condition, limit, [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); });
}
}  // namespace

TEST(LidarProbe, ActivatesByNameAndProbesOnce) {
  LidarProbe probe(nullptr, false);
  EXPECT_FALSE(probe.probe("127.0.0.97", "", 2368));  // no plug-in yet
  EXPECT_FALSE(probe.activate("NO_SUCH_DRIVER"));
  EXPECT_FALSE(probe.probe("127.0.0.97", "", 2368));
  ASSERT_TRUE(probe.activate("SENSOR_TEST"));
  ASSERT_TRUE(probe.activate("SENSOR_TEST"));
  QSignalSpy probing(&probe, &LidarProbe::probing);
  std::vector<DevInfoPtr> infos;
  QObject::connect(&probe, &LidarProbe::sensorDeviceInfo, &probe,
                   [&](const DevInfoPtr& info) { infos.push_back(info); });
  ASSERT_TRUE(probe.probe("127.0.0.97", "127.0.0.1", 2368));
  // The device information is queued to this thread; it may come after the probe reported its end.
  ASSERT_TRUE(settle([&] { return probing.count() >= 2 && !infos.empty(); }));
  EXPECT_TRUE(probing[0][0].toBool());
  EXPECT_FALSE(probing[1][0].toBool());
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0]->property("model"), "probed at 127.0.0.97 for 127.0.0.1");
  const std::string first = infos[0]->property("name");
  EXPECT_EQ(first.rfind("Probe", 0), 0u);
  // Probe names count across the process.
  ASSERT_TRUE(probe.probe("127.0.0.97", "", 2368));
  ASSERT_TRUE(settle([&] { return probing.count() >= 4 && infos.size() >= 2; }));
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(std::stoul(infos[1]->property("name").substr(5)), std::stoul(first.substr(5)) + 1);
}

TEST(LidarDiscovery, FindsTheDriversSensorsAndProbesOnlyAtTheAnsweringAddress) {
  LidarDiscovery discovery;
  QSignalSpy data(&discovery, &LidarDiscovery::sensorData);
  discovery.discover();
  ASSERT_TRUE(settle([&] { return data.count() >= 1; }, 15s));
  ASSERT_TRUE(discovery.wait(5000));
  QCoreApplication::processEvents();
  ASSERT_EQ(data.count(), 1);
  const auto found = data[0][0].value<Discovery::DiscoveryMap>();
  ASSERT_EQ(found.size(), 3u);
  // Second stage: the probe goes to the address that answered (never to the target the answer names), and
  // its device information replaces what the first stage said.
  EXPECT_EQ(found.at("AA:00:00:00:00:01").at("model"), "probed at 127.0.0.96 for 127.0.0.97");
  // An answer that does not say where it came from is not probed.
  EXPECT_EQ(found.at("AA:00:00:00:00:02").at("model"), "no sender");
  // A sensor without a driver gets an empty one.
  EXPECT_EQ(found.at("AA:00:00:00:00:03").at("driver"), "");
  // No address in the settings: the driver keeps its own default.
  EXPECT_EQ(found.at("AA:00:00:00:00:03").at("searched_at"), "");
  // A second search runs after the first, sent where the sensors settings file now says.
  {
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, SENSOR_STATUS_SETTINGS_FILE, QString());
    settings.setValue(solvane::sensorDiscovery::k_broadcast_address_setting, " 127.0.3.43 ");
  }
  discovery.discover();
  ASSERT_TRUE(settle([&] { return data.count() >= 2; }, 15s));
  EXPECT_EQ(data[1][0].value<Discovery::DiscoveryMap>().at("AA:00:00:00:00:03").at("searched_at"), "127.0.3.43");
  discovery.stop();
  QSettings(QSettings::IniFormat, QSettings::UserScope, SENSOR_STATUS_SETTINGS_FILE, QString()).clear();
}

TEST(DriverSensor, TheDriverClientRunsAndItsHealthReachesTheSensor) {
  QNetworkAccessManager nam;
  QString mac;
  auto s = QSharedPointer<Sensor>::create(mac, &nam, SensorTypes::UNKNOWN, 0, "d", false, false, "", "239.1.1.1");
  s->setDriver("SENSOR_TEST");
  s->setIp("127.0.0.99", false);
  QSignalSpy health(s.data(), &Sensor::sensorHealthInfoUpdated);
  s->startConnect();
  ASSERT_TRUE(settle([&] { return health.count() >= 1; }));
  EXPECT_EQ(s->getModel(), SensorTypes::ORBIT_VISTA);
  EXPECT_EQ(s->getMac(), "AA:00:00:00:00:05");
  EXPECT_FLOAT_EQ(s->getTemperature(), 33.0f);
  EXPECT_TRUE(s->isError());
  EXPECT_EQ(s->getErrorText(), "Field Of View Is Blocked. ");
  ASSERT_TRUE(s->getClient());
  auto client = s->getClient()->client;
  ASSERT_TRUE(client);
  EXPECT_EQ(client->properties()["group_ip"], "239.1.1.1");
  EXPECT_EQ(client->properties()["allow_3rd_party"], "true");
  EXPECT_TRUE(s->deviceInfo());
  const auto t0 = std::chrono::steady_clock::now();
  s->doDisconnect(true);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1200ms);
  EXPECT_FALSE(s->isStarted());
  EXPECT_FALSE(s->isError());
  EXPECT_TRUE(s->getClient()->isFinished());
}

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  sensor_test::PrivateHome home;
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
