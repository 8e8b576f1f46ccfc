/*
 * Drives the driver loader from the outside: it looks a driver up by name, lets the plugin make a
 * client and a discovery object, and checks what they report. The expected values are the fixed
 * answers of the driver that calls itself TEST_DRIVER, such as three packets of four bytes and one
 * sensor on 127.0.0.1. The last test releases the driver group from the shared plugin manager
 * while objects made from it are still held.
 */
#include <gtest/gtest.h>

#include "platform/client/io_sensor_client_plugin.h"
#include "plugin_manager/plugin_manager.h"

using namespace solvane::client;

TEST(DriverLoader, FindsTheDriverLibraryByNameAndMakesItsObjects) {
  auto plugin = IO_Client::ioClientClassFactory("TEST_DRIVER");
  ASSERT_TRUE(plugin);
  EXPECT_EQ("TEST_DRIVER", plugin->name());
  EXPECT_EQ("LIDAR", plugin->group());
  // Asked again, the same object comes back.
  EXPECT_EQ(plugin.get(), IO_Client::ioClientClassFactory("TEST_DRIVER").get());

  IO_Sensor_Client_Params params;
  params.host = "127.0.0.1";
  auto client = plugin->createSensorClient(params);
  ASSERT_TRUE(client);
  EXPECT_EQ("TEST_DRIVER", client->properties()["driver"]);
  int packets = 0;
  // Connected before run, because the test client emits its packets inside run and is finished
  // when that returns.
  client->outputSignal.connect([&](SensorClient::ResultType p) { packets += p && p->size() == 4; });
  client->run();
  EXPECT_EQ(3, packets);
  EXPECT_FALSE(plugin->createSensorParser(params));
}

TEST(DriverLoader, UnknownOrEmptyDriverNamesGiveNothing) {
  EXPECT_FALSE(IO_Client::ioClientClassFactory("NO_SUCH_DRIVER"));
  EXPECT_FALSE(IO_Client::ioClientClassFactory(""));
}

TEST(DriverLoader, DiscoveryObjectsOfEveryDriverLibrary) {
  auto objects = IO_Client::getAllSesnorDiscoveryObjects(std::chrono::milliseconds(100));
  // Counted first, since operator[] below would insert an empty entry for a missing driver.
  ASSERT_EQ(1u, objects.count("TEST_DRIVER"));
  auto discovery = objects["TEST_DRIVER"];
  ASSERT_TRUE(discovery);
  EXPECT_TRUE(discovery->needsSecondStage());
  int found = 0;
  discovery->sensorFoundCallback = [&](const Discovery::PropertyMap& p) { found += p.at("driver") == "TEST_DRIVER"; };
  auto result = discovery->run();
  ASSERT_TRUE(result);
  EXPECT_EQ(1, found);
  EXPECT_EQ("127.0.0.1", result->at("00:11:22:33:44:55").at("target"));
}

TEST(DriverLoader, ObjectsKeepTheirDriverLibraryLoadedAfterTheRegistryLetsGo) {
  auto objects = IO_Client::getAllSesnorDiscoveryObjects(std::chrono::milliseconds(100));
  auto plugin = IO_Client::ioClientClassFactory("TEST_DRIVER");
  ASSERT_TRUE(plugin);
  // Both references are taken before this release, which is what the checks below depend on.
  solvane::PluginManager::instance().release(kDriverPluginGroup, "");
  // Code of the unloaded-by-registry library still runs: the caller's references hold it.
  EXPECT_EQ("TEST_DRIVER", plugin->name());
  ASSERT_EQ(1u, objects.count("TEST_DRIVER"));
  EXPECT_TRUE(objects["TEST_DRIVER"]->run());
  // And the loader finds it again afterwards.
  EXPECT_TRUE(IO_Client::ioClientClassFactory("TEST_DRIVER"));
}
