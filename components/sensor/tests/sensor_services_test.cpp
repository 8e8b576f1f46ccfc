// The process-wide sensor services against the application object's life: a sensor still connected when
// the application goes leaves no SNMP poll thread behind, which would otherwise still be reporting while
// static destruction takes the logging layer apart after main has returned.
#include <gtest/gtest.h>

#include <memory>

#include <QCoreApplication>

#include "components/sensor/sensor.h"
#include "components/sensor/sensor_services.h"
#include "components/sensor/tests/sensor_test_util.h"

TEST(SensorServices, TheSnmpPollerEndsWithTheApplicationObject) {
  // Twice: a host may make a second application object, and the poller ends with that one too.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    std::unique_ptr<Sensor> sensor;
    {
      int argc = 1;
      char name[] = "sensor_services_test";
      char* argv[] = {name, nullptr};
      QCoreApplication app(argc, argv);
      auto* snmp = solvane::scanora::snmpManager();
      snmp->setDefaultPort(16187);  // nobody answers there: the poller keeps asking
      QString mac;
      sensor = std::make_unique<Sensor>(mac, nullptr, SensorTypes::FJORD, 0, "s", false, false, "", "");
      sensor->setIp("127.0.0.87", false);
      sensor->setConnected(true, false);
      ASSERT_TRUE(snmp->isRunning());
      ASSERT_EQ(snmp->getHosts(), std::vector<std::string>{"127.0.0.87"});
    }
    // The sensor outlives the application still connected, as one whose deletion was queued on a loop
    // that never ran again does.
    ASSERT_NE(solvane::SNMPManager::instance_, nullptr);
    EXPECT_FALSE(solvane::SNMPManager::instance_->isRunning());
    EXPECT_TRUE(solvane::SNMPManager::instance_->getHosts().empty());
    EXPECT_TRUE(sensor->isConnected());
  }
}

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  sensor_test::PrivateHome home;
  return RUN_ALL_TESTS();
}
