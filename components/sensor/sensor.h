#pragma once
// The viewer's object for one LiDAR sensor: identity, addresses, state flags, error and health values,
// display channel; owns the sensor's client thread, reads its device information over HTTP and its
// health over SNMP, and fans its clouds and raw packets out to subscribers.
//
// Everything runs on the GUI thread except the two data slots, which the client thread calls directly.
// Clouds reach subscribers through a one-slot mailbox emptied on the GUI thread's wake-ups, so a slow GUI
// sees the newest cloud and never a backlog; raw packets go on at once.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QElapsedTimer>
#include <QMap>
#include <QMetaObject>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QTimer>

#include "components/sensor/channel.h"
#include "components/sensor/cloud_rate_meter.h"
#include "components/sensor/sensor_meta_types.h"
#include "components/sensor/sensor_types.h"
#include "platform/client/device_info.h"
#include "platform/client/sensor_client.h"
#include "platform/client/sensor_state.h"
#include "platform/logging_manager/logging_manager.h"
#include "platform/pcl/point_cloud_fwd.h"
#include "platform/snmp/snmp_manager.h"

class QNetworkAccessManager;
class DevicePageFetch;
class QAbstractEventDispatcher;

namespace solvane {
namespace scanora {
class LidarClient;
}
}  // namespace solvane

// File name of the viewer's sensors settings.
extern const char* const SENSOR_STATUS_SETTINGS_FILE;

class Sensor : public QObject, public LoggedComponent {
  Q_OBJECT

 public:
  enum GPSStatus : int {
    GPS_LOCK_IN_PROGRESS = 0,
    GPS_UNLOCKED_NOISY_PPS = 1,
    GPS_UNLOCKED_NO_PPS = 2,
    GPS_UNLOCKED_PPS_LOST = 3,
    GPS_LOCKED = 4,
    GPS_LOCKED_SUBOPTIMAL_PPS = 5,
    GPS_UNLOCKED_PPS_LOST_6 = 6,
    GPS_UNLOCKED_PPS_LOST_7 = 7,
    GPS_UNLOCKED = 8,
    GPS_NO_STATUS = 9,
  };
  Q_ENUM(GPSStatus)

  enum EmbeddedSW : int {
    EMBEDDED_SW_PERCEPTION = 1,  // on-sensor perception software (alert zones)
    EMBEDDED_SW_CODE_60 = 2,
  };

  using CloudCallback = std::function<void(const solvane::modules::PCL_PointCloudXYZIRConstPtr&)>;
  using SharedCloudCallback =
      std::function<void(const solvane::modules::PCL_PointCloudXYZIRConstPtr&, QSharedPointer<Sensor>)>;
  using RawCallback = std::function<void(solvane::client::SensorClient::ResultType)>;
  using SharedRawCallback = std::function<void(solvane::client::SensorClient::ResultType, QSharedPointer<Sensor>)>;

  static const char* const UNKNOWN_MAC_PREFIX;  // "UKNOWN"
  static const std::vector<std::string> FJORD_OIDS_;
  static const std::vector<std::string> PEBBLE_OIDS_;
  // Hold-back wake-ups of a cloud subscription that asks for it.
  static constexpr int kHoldBackWakeUps = 40;
  // HTTP request time-outs (ms).
  static constexpr int kDeviceInfoTimeoutMs = 5000;
  static constexpr int kDriverDeviceInfoTimeoutMs = 10;
  // A time-out that fires this much later than due found the thread busy (ms).
  static constexpr int kLateTimeoutMs = 200;
  // Largest device-information document read, and the most elements, attributes and comments it may hold (a
  // device page has a few dozen; a calibration table of 128 lasers a few hundred).
  static constexpr qint64 kMaxDeviceInfoBytes = 1 << 20;
  static constexpr int kMaxDeviceInfoItems = 4096;
  // How long a stop may take before it counts as failed (ms).
  static constexpr int kStopTimeoutMs = 1000;

  Sensor(QString& mac, QNetworkAccessManager* manager, SensorTypes::EModel model, unsigned int foundCount,
         QString name, bool named, bool fromIp, const QString& ip, const QString& multicastIp);
  explicit Sensor(QNetworkAccessManager* manager);
  ~Sensor() override;

  // Written directly by the dashboard.
  unsigned int foundCount = 0;

  // --- state and identity
  void setFound(bool found);
  void setFromIp(bool fromIp) { fromIp_ = fromIp; }
  void setModel(SensorTypes::EModel model);
  void setId(const QString& id);
  void setMac(const QString& mac);
  void setName(const QString& name);
  void setNamed(bool named);
  void setOffline(bool offline);
  void setSelected(bool selected);
  void setError(bool error, unsigned int code, const QString& text);
  void setAdditionalIp(const QString& ip) { additionalIp_ = ip; }
  void setMulticastIP(const QString& ip) { multicastIp_ = ip; }
  void setDriver(const QString& driver) { driver_ = driver; }
  void setDeviceInfo(const std::shared_ptr<solvane::client::DeviceInfo>& info) { deviceInfo_ = info; }
  void setEmbeddedSWSupport(EmbeddedSW bit) { embeddedSw_ |= 1u << (static_cast<unsigned>(bit) % 32u); }
  void setConnected(bool connected, bool force);
  void setPartNumber(const QString& partNumber);
  void setRevision(const QString& revision);
  void parsePartNumberString(const QString& partNumber);

  const QString& getId() const { return id_; }
  const QString& getName() const { return name_; }
  const QString& getMac() const { return mac_; }
  SensorTypes::EModel getModel() const { return model_; }
  const QString& getPartNumber() const { return partNumber_; }
  const QString& getRevision() const { return revision_; }
  bool isNewerRevision() const { return newerRevision_; }
  const QString& getIp() const { return ip_; }
  const QString& getMulticastIP() const { return multicastIp_; }
  const QString& getAdditionalIp() const { return additionalIp_; }
  const QString& getDriver() const { return driver_; }
  bool isDns() const { return dns_; }
  bool isIPv6() const { return ipv6_; }
  bool isIPv6Supported() const { return ipv6Supported_; }
  bool tlsSupported() const { return tlsSupported_; }
  bool isSecured() const { return secured_; }
  bool isFound() const { return found_; }
  bool isSearching() const { return searching_; }
  bool isNamed() const { return named_; }
  bool isOffline() const { return offline_; }
  bool isSelected() const { return selected_; }
  bool isConnected() const { return connected_.load(); }
  bool isStarted() const { return started_.load(); }
  bool isFromIp() const { return fromIp_; }
  bool isError() const { return error_; }
  unsigned int getErrorCode() const { return errorCode_; }
  const QString& getErrorText() const { return errorText_; }
  // Why the last connection attempt ended in failure (empty after a new attempt starts).
  const QString& getConnectionError() const { return connectionError_; }
  // The connection error of a client that ended by itself, without an error of its own.
  static QString connectionEndedText() { return tr("Connection to sensor ended"); }
  GPSStatus getGPSStatus() const { return gpsStatus_; }
  QString getGPSStatusText() const { return gpsTexts_.value(gpsStatus_); }
  // Health values a sensor cannot have (not finite, outside the ranges below such as a temperature under
  // absolute zero, or a field-of-view value beyond SNMP's 32-bit integers) arrive as NaN: shown as invalid,
  // never as a number.
  static constexpr double kMinTemperature = -273.15;
  static constexpr double kMaxTemperature = 1000;
  static constexpr double kMaxFrameRate = 1000;
  static constexpr double kMaxRange = 100000;
  // The packets' encoder count has 16 bits: a revolution has at most 65536 ticks. Device information naming
  // another count leaves the ticks unknown (0), and no frame rate is derived from them.
  static constexpr std::uint64_t kMaxEncoderTicks = 65536;
  float getTemperature() const { return temperature_; }
  float getFrameRate() const { return frameRate_; }
  // Milliseconds since the epoch of the last health answer (SNMP or driver) since the connection began; 0 when
  // none came. Values read before the first answer are defaults, not health.
  qint64 getHealthTime() const { return healthTime_; }
  // Clouds handed over by the client thread since the sensor was made (read from any thread).
  std::uint64_t getCloudCount() const { return cloudCount_.load(); }
  // The clouds counted so far and the steady-clock time (ns) the last of them arrived, read together (any thread).
  CloudArrivals getCloudArrivals() const;
  // Packets the sensor client dropped in this connection because decoding fell behind (its bounded queue was
  // full); 0 while not connected. GUI thread.
  std::uint64_t getPacketsDropped() const;
  // Packets the sensor client gave up in this connection as out of sequence (late, repeated, after a gap in
  // the sensor's time stamps); 0 while not connected or for a client that does not order packets. GUI thread.
  std::uint64_t getPacketsOutOfSequence() const;
  double getMinRange() const { return minRange_; }
  double getMaxRange() const { return maxRange_; }
  double getFovStartAngle() const { return fovStart_; }
  double getFovEndAngle() const { return fovEnd_; }
  // Ticks per revolution; 0 when unknown.
  std::uint64_t getEncoderTicks() const { return encoderTicks_; }
  Channel getChannel() const { return channel_; }
  bool supportSoftware(EmbeddedSW bit) const { return (embeddedSw_ >> (static_cast<unsigned>(bit) % 32u)) & 1u; }
  std::shared_ptr<solvane::client::DeviceInfo> deviceInfo() const { return deviceInfo_; }
  QSharedPointer<solvane::scanora::LidarClient> getClient() const { return client_; }

  bool isFjordSeriesLidar() const;
  bool isPebbleSeriesLidar() const;
  bool calibrationSupported() const;
  static bool isIPAddress(const QString& text);

  static QString getModelName(SensorTypes::EModel model);
  static SensorTypes::EModel getModelFromName(const QString& name);
  static int getModelNumberOfRings(SensorTypes::EModel model);
  static Sensor* validateSignalSource(QObject* object);
  static SensorTypes::EModel parseSensorModel(const QString& text);

  // --- connection
  void setIp(const QString& address, bool validate);
  void startConnect();
  void doDisconnect(bool signalStatus);
  void showMaxReturn(bool maxOnly);
  void blockSensorPipelineConnections(bool block);
  void setSecured(bool secured);
  bool setCredentials(const QString& user, const QString& password);

  // --- device information
  void validateSensor();
  void httpDeviceInfoRequest();
  void stopSearch();
  // The document a driver sensor's device information is read from.
  QString driverDeviceInfoDocument() const;

  // --- health
  void updateSNMPSubscription(bool subscribe);
  void processError(unsigned int code);
  double parseSnmpHfov(double value) const;

  // --- subscriptions
  void subscribe(QObject* receiver, CloudCallback callback, Qt::ConnectionType type, bool holdBack);
  static void subscribe(QSharedPointer<Sensor> sensor, QObject* receiver, SharedCloudCallback callback,
                        Qt::ConnectionType type, bool holdBack);
  void subscribe(QObject* receiver, RawCallback callback, Qt::ConnectionType type);
  static void subscribe(QSharedPointer<Sensor> sensor, QObject* receiver, SharedRawCallback callback,
                        Qt::ConnectionType type);
  void unsubscribeObject(QObject* receiver);
  bool alreadySubscribedToPclUpdates(QObject* receiver) const { return cloudSubscribers_.contains(receiver); }
  bool alreadySubscribedToRawDataUpdates(QObject* receiver) const { return rawSubscribers_.contains(receiver); }
  void threadAwakeHandler();

 public slots:
  void rawDataReceivedFromClient(solvane::client::SensorClient::ResultType packet);
  void dataReceivedFromClient(const solvane::modules::PCL_PointCloudXYZIRConstPtr& cloud);
  void dataReceivedFromClient(const solvane::modules::PCL_PointCloudXYZIRConstPtr& cloud, const QString& id);
  void connectionError(const QString& error);
  void showSensorAuthenticationError(const QString& message);
  void statusError(uint code, const QString& message);
  void httpRequestTimeout();
  void parseSNMPResponse(SNMPDataMapPtr snmpDataMap);
  void updateSensorHealthInfo(solvane::client::SensorState sensor_state);
  void setChannel(Channel channel);

 signals:
  void foundChanged(bool found, QString mac);
  void partNumberChanged(QString part_number);
  void revNumberChanged(QString revision);
  void modelChanged(SensorTypes::EModel model);
  void ipChanged(QString ip);
  void errorChanged(bool error, uint code, QString message);
  void offlineChanged(bool found);
  void connectionStatusChanged(bool connected);
  void selectedChanged(bool selected);
  void rawDataReceived(solvane::client::SensorClient::ResultType data);
  void dataReceived(solvane::modules::PCL_PointCloudXYZIRConstPtr cloud);
  void snmpResponseRecieved();
  void sensorAuthenticationFailed(QString message);
  void namedChanged(bool named);
  void nameChanged(QString old_name, QString new_name);
  void connectionStarting();
  void macChanged(QString old_mac, QString new_mac);
  void idChanged(QString id);
  void httpRequestFinished(bool result);
  void channelChanged(Channel channel);
  void securedChanged(bool secured);
  void tlsSupportStatusChanged(bool tlsSupported);
  void sensorHealthInfoUpdated();

 private:
  void initGpsTexts();
  void newClientThread();
  void retireClientThread();
  void storeIp(const QString& address);
  bool stopClientThread();
  void failureOutcome();
  // Logs "Device information of <address> <why>" and ends the request as failed.
  void refuseDeviceInfo(const std::string& why);
  // The outcome of the page's fetch.
  void devicePageArrived(const QByteArray& body);
  void devicePageFailed(const QString& why, bool refused);
  // Drops the outstanding fetch, if any.
  void dropDevicePageFetch();
  void readDeviceInfoDocument(const QByteArray& body, bool driverDocument);

  // identity
  QString id_;
  QString name_;
  QString mac_;
  SensorTypes::EModel model_ = SensorTypes::UNKNOWN;
  QString partNumber_;
  QString revision_;
  bool newerRevision_ = false;
  std::uint32_t embeddedSw_ = 0;
  // addresses
  QString ip_;
  QString multicastIp_;
  QString additionalIp_;
  QString driver_;
  bool dns_ = false;
  bool ipv6_ = false;
  bool ipv6Supported_ = false;
  bool tlsSupported_ = false;
  // state
  bool found_ = false;
  bool searching_ = false;
  bool named_ = false;
  bool offline_ = false;
  bool selected_ = false;
  std::atomic<bool> connected_{false};
  std::atomic<bool> started_{false};
  bool fromIp_ = false;
  bool secured_ = false;
  // error
  bool error_ = false;
  unsigned int errorCode_ = 0;
  QString errorText_;
  QString connectionError_;
  // health
  GPSStatus gpsStatus_ = GPS_NO_STATUS;
  float temperature_ = 0;
  float frameRate_ = 0;
  qint64 healthTime_ = 0;
  std::atomic<std::uint64_t> cloudCount_{0};
  std::int64_t lastCloudNs_ = 0;  // guarded by mutex_, with the count it belongs to
  double minRange_ = 0;
  double maxRange_ = 0;
  double fovStart_ = 0;
  double fovEnd_ = 0;
  std::uint64_t encoderTicks_ = 10400;
  // view
  Channel channel_ = CHANNEL_RING_BASED;
  // HTTP
  QTimer timer_;
  QElapsedTimer timerArmed_;  // since timer_ was last started
  QNetworkAccessManager* manager_ = nullptr;
  QPointer<DevicePageFetch> fetch_;
  // client
  QSharedPointer<solvane::scanora::LidarClient> client_;
  std::shared_ptr<solvane::client::DeviceInfo> deviceInfo_;
  QList<QMetaObject::Connection> clientConnections_;
  // data
  int holdBack_ = 0;
  mutable QMutex mutex_;
  QSet<QObject*> cloudSubscribers_;
  QSet<QObject*> rawSubscribers_;
  QMap<QObject*, QMetaObject::Connection> rawConnections_;
  solvane::modules::PCL_PointCloudXYZIRConstPtr pendingCloud_;
  QPointer<QAbstractEventDispatcher> dispatcher_;
  std::atomic<bool> wakePending_{false};
  // GPS
  QMap<GPSStatus, QString> gpsTexts_;
  // SNMP host polled for this sensor (empty when none).
  QString snmpHost_;
};

Q_DECLARE_METATYPE(Sensor::GPSStatus)
