#pragma once
// Probes one address with a short-lived sensor client of a driver plug-in and reports the sensor's
// device information (sensorDeviceInfo); probing(true/false) tells when a probe begins and ends.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QThread>

#include "platform/client/device_info.h"
#include "platform/client/io_client.h"

namespace solvane {
namespace client {
class IO_Sensor_Client_Plugin;
}

namespace sensorProbe {

using DevInfoPtr = std::shared_ptr<client::DeviceInfo>;

}  // namespace sensorProbe
}  // namespace solvane

Q_DECLARE_METATYPE(solvane::sensorProbe::DevInfoPtr)

namespace solvane {
namespace sensorProbe {

class LidarProbe;

// Driver clients running in this process, by sensor address. A probe of an address that has one reads its
// properties instead of opening a client of its own: a second client would bind the same UDP ports and take
// the running one's datagrams, and the connected sensor would time out.
class RunningClients {
 public:
  // Registered for the life of the object (one run of the client).
  class Registration {
   public:
    Registration(const std::string& host, const std::shared_ptr<client::IO_Client>& client);
    ~Registration();
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

   private:
    std::string host_;
    std::shared_ptr<client::IO_Client> client_;
  };

  // The client running for the address, or null.
  static std::shared_ptr<client::IO_Client> find(const std::string& host);
};

class Runner : public QObject {
  Q_OBJECT

 public:
  // Probe clients made in this process; names them "Probe1", "Probe2", ...
  static std::atomic<std::uint64_t> probe_count_;

  Runner(LidarProbe* probe, const QString& address, const QString& groupAddress, int port);
  ~Runner() override;

  // Stops the client of this probe, if it has one (any thread).
  void stopClient();

 public slots:
  void start();

 private:
  LidarProbe* probe_;
  QString address_;
  QString groupAddress_;
  int port_;
  DevInfoPtr deviceInfo_;
  std::mutex clientMutex_;
  bool stopped_ = false;
  std::shared_ptr<client::IO_Client> client_;
};

class LidarProbe : public QThread {
  Q_OBJECT

 public:
  LidarProbe(QObject* parent, bool continuous);
  ~LidarProbe() override;

  bool activate(const QString& driver);
  bool probe(const QString& address, const QString& groupAddress, int port);
  void stop();

  bool continuous() const { return continuous_; }
  std::shared_ptr<client::IO_Sensor_Client_Plugin> activePlugin() const;

 signals:
  void probing(bool active);
  void sensorDeviceInfo(solvane::sensorProbe::DevInfoPtr info);
  // The probe ended on an error (the client could not be made or run, or the sensor sent nothing in time);
  // `reason` says what. Emitted on the probe thread, before probing(false).
  void probeFailed(QString reason);

 private:
  std::shared_ptr<client::IO_Sensor_Client_Plugin> plugin_;
  mutable std::mutex mutex_;
  Runner* runner_ = nullptr;
  bool continuous_;
};

}  // namespace sensorProbe
}  // namespace solvane
