#pragma once
// One sensor's client thread: the sensor client (the built-in TCP client, or a driver's client), the
// decoding pipelines, the three-return synchronizer and queue, and the converters into PCL clouds.
// Everything it produces leaves as Qt signals.
//
// Live mode: the thread runs the sensor client until stop() or a failure. Playback mode: the thread does
// nothing; recorded packets are pushed in through slotInputData() on the caller's thread.
//
// startClient() starts a run on the owner's thread; a stop() made after it ends that run whenever it comes,
// even before the thread has reached the sensor client. Every run wires its connections afresh.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <QString>
#include <QThread>

#include "components/sensor/channel.h"
#include "components/sensor/multi_return_converter.h"
#include "components/sensor/sensor_meta_types.h"
#include "components/sensor/sensor_types.h"
#include "components/view/playback_mode.h"
#include "flux/async.h"
#include "flux/signal.h"
#include "flux/tuple_sync.h"
#include "platform/client/io_client.h"
#include "platform/client/parser.h"
#include "platform/client/sensor_client.h"
#include "platform/client/sensor_pipeline.h"
#include "platform/client/sensor_state.h"
#include "platform/logging_manager/logging_manager.h"
#include "platform/pcl/point_cloud_fwd.h"
#include "platform/pcl/xyzi_pcl_converter.h"

namespace solvane {
namespace scanora {

class LidarClient : public QThread, public LoggedComponent {
  Q_OBJECT

 public:
  using ReturnCloud = flux::CloudXYZFjordI;
  using ReturnTuple = flux::synchronizers::BasicTuple<ReturnCloud, ReturnCloud, ReturnCloud>;

  LidarClient(const QString& host, const QString& multicastAddress, const QString& driver,
              PlaybackModelTypes::PlaybackMode mode, std::uint32_t port, const QString& sensorName);
  ~LidarClient() override;

  // Starts the thread for a new run (nothing while a run is under way).
  void startClient();
  void stop();
  void slotInputData(const client::SensorClient::ResultType& packet);
  flux::Connection connectInputData(const std::function<void(const client::SensorClient::ResultType&)>& callback);
  void setMaxReturn(bool maxOnly);
  void setSensorModel(SensorTypes::EModel model) { model_ = model; }
  void blockRawDataConnection(bool block);
  void blockSensorPipelineConnections(bool block);
  void blockPointCloudConnections(bool block);
  // Drops the revolutions the decoders were gathering: the packets that follow do not continue them (a
  // replay that jumped). Called on the thread that delivers packets.
  void dropPartialRevolutions();
  void setPipelineConnections();
  void setChannelConnections();
  void disconnectConnections();
  void createSensorObject(const QString& driver, const QString& sensorName, PlaybackModelTypes::PlaybackMode mode);
  void initMultiReturnPipelines();

  Channel channel() const { return channel_.load(); }
  PlaybackModelTypes::PlaybackMode mode() const { return mode_; }
  const std::string& sensorId() const { return id_; }
  std::uint8_t currentReturn() const { return currentReturn_.load(); }

  // The sensor client (live mode), open to the owner.
  std::shared_ptr<client::IO_Client> client;

 public slots:
  void setChannel(Channel channel);

 signals:
  void lidarConnectionTerminated();
  void rawDataReceived(solvane::client::SensorClient::ResultType data);
  void dataReceived(const solvane::modules::PCL_PointCloudXYZIRConstPtr& new_cloud, const QString& name);
  void dataReceived(const solvane::modules::PCL_PointCloudXYZIRConstPtr& new_cloud);
  void connectionError(const QString& message);
  void sensorAuthenticationFailed(const QString& message);
  void sensorHealthInfoReceived(solvane::client::SensorState sensor_state);

 protected:
  void run() override;

 private:
  friend class LidarClientTest;

  void routeThreeReturns(const client::SensorClient::ResultType& packet);
  void markReturn(const modules::PCL_PointCloudXYZIRPtr& cloud) const;
  flux::Signal<const client::SensorClient::ResultType&>& packetSource();
  void connectConverterOutputs(bool live);
  void reportFailure(const std::exception& e, bool authentication);

  std::shared_ptr<client::Parser> parser_;
  std::string id_;
  modules::SensorPipeline singlePipeline_;
  modules::XYZI_PCL_Converter cloudConverter_;
  modules::Multi_Return_XYZFjordI_PCL_Converter multiConverter_;
  QString cloudName_;
  PlaybackModelTypes::PlaybackMode mode_;
  std::atomic<Channel> channel_{CHANNEL_RING_BASED};
  modules::SensorPipelineFjord maxPipeline_;
  modules::SensorPipelineFjord firstPipeline_;
  modules::SensorPipelineFjord lastPipeline_;
  flux::Async<ReturnCloud, ReturnCloud, ReturnCloud> returnQueue_;
  flux::TupleSync<ReturnTuple, ReturnCloud, ReturnCloud, ReturnCloud> returnSync_;
  flux::Signal<const client::SensorClient::ResultType&> inputSignal_;
  // The client's packets reach this forwarder, which the raw-data and routing connections hang on.
  flux::Signal<const client::SensorClient::ResultType&> liveSignal_;
  flux::Connection liveForward_;
  std::vector<flux::Connection> rawDataConnections_;
  std::vector<flux::Connection> pipelineConnections_;
  std::vector<flux::Connection> returnRoutingConnection_;
  std::vector<flux::Connection> singleRoutingConnection_;
  std::vector<flux::Connection> timeoutConnection_;
  std::atomic<std::uint8_t> currentReturn_{3};
  QString host_;
  QString multicastAddress_;
  SensorTypes::EModel model_ = SensorTypes::UNKNOWN;
  std::atomic<bool> rawBlocked_{false};
  std::atomic<bool> cloudsBlocked_{false};
  std::mutex routingMutex_;
  // Set by stop(), cleared by startClient(): a stop that comes before the run has begun wins.
  std::atomic<bool> stopRequested_{false};
  // Counted (release) as each run ends, read (acquire) by the destructor. The owner deletes the client after
  // wait(), which Qt orders after the thread's start (it reads this object for the thread's name) and its run
  // with futexes that ThreadSanitizer does not see; this pair is an order it sees.
  std::atomic<unsigned> runsEnded_{0};
  // Readies the built-in client for another run after a stop (empty for a driver's client).
  std::function<void()> restartClient_;
  // Connects to the built-in client's packets as they arrive, before its bounded queue (empty for a
  // driver's client, which offers its arrivals through connectPacketArrivals where it has them).
  std::function<flux::Connection(const std::function<void(const client::SensorClient::ResultType&)>&)>
      connectArrivals_;
};

}  // namespace scanora
}  // namespace solvane
