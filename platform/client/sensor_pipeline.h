#pragma once
// Decoding pipelines: raw packets in, organised clouds out.
//
// SensorPipelineFjord decodes the TCP family's packets (types 00, 04, 06) with its packet parser module
// and emits clouds of Cartesian, polar and intensity columns. It listens on the message board for its
// calibration ("LidarAngles", "LidarEncoderParams", "LidarEncoderTicks" under its id), alongside any other
// pipeline of the same id, and withdraws when its id changes or it is destroyed.
//
// SensorPipeline is the single-return pipeline of a sensor. TCP-family packets go through its Fjord
// sub-pipeline and leave as Cartesian + intensity clouds (connectXYZI). With a driver, packets go to the
// converter the driver's parser offers on the board ("PointcloudConverter" under the sensor name) and
// leave as Cartesian + polar + intensity clouds (connectXYZFjordI); until a converter has arrived,
// TCP-family packets still decode and other packets are dropped.
//
// slot() runs on the caller's thread, which also delivers the clouds; decoding errors are thrown to it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "flux/cloud.h"
#include "flux/signal.h"
#include "platform/client/board_keys.h"
#include "platform/client/packet_parser_module.h"
#include "platform/logging_manager/logging_manager.h"

namespace solvane {
namespace modules {

class SensorPipelineFjord : public LoggedComponent {
 public:
  using Cloud = flux::CloudXYZFjordI;

  explicit SensorPipelineFjord(const std::string& id);
  ~SensorPipelineFjord() override;

  // Sets the id its clouds carry and re-subscribes its calibration keys.
  void setSensorId(const std::string& id);
  const std::string& getSensorId() const { return id_; }

  flux::Connection connectXYZFjordI(const std::function<void(Cloud)>& callback);
  void slot(const client::SensorClient::ResultType& packet);

  void setVerticalAngles(const std::vector<float>& degrees);
  void setEncoderTicks(std::uint64_t ticks);
  void setEncoderParameters(const client::EncoderParameters& params);
  void setReturnSelection(std::uint8_t selection);

  client::PacketParserModule& getPacketParserModule() { return module_; }
  client::DataPacketParser00& getParser00() { return module_.parsers().get<client::DataPacketParser00>(); }
  client::DataPacketParser04& getParser04() { return module_.parsers().get<client::DataPacketParser04>(); }
  client::DataPacketParser06& getParser06() { return module_.parsers().get<client::DataPacketParser06>(); }

  void blockConnections(bool block);

 private:
  void subscribeCalibration();
  void unlistenCalibration();

  std::string id_;
  client::PacketParserModule module_;
  flux::Signal<Cloud> xyzFjordISignal_;
  flux::Connection moduleConnection_;
  // Board callbacks reach the pipeline through this; the destructor cuts it under its mutex.
  struct Forwarder {
    std::mutex mutex;
    SensorPipelineFjord* target = nullptr;
  };
  std::shared_ptr<Forwarder> forwarder_;
  std::vector<std::pair<std::string, std::uint64_t>> calibrationListeners_;  // board key, listener id
};

class SensorPipeline : public LoggedComponent {
 public:
  using CloudXYZI = flux::CloudXYZI;
  using CloudXYZFjordI = flux::CloudXYZFjordI;

  SensorPipeline(const std::string& id, bool hasDriver);
  ~SensorPipeline() override;

  void slot(const client::SensorClient::ResultType& packet);
  flux::Connection connectXYZI(const std::function<void(CloudXYZI)>& callback);
  flux::Connection connectXYZFjordI(const std::function<void(CloudXYZFjordI)>& callback);
  // Takes the converter the driver's parser offers under "PointcloudConverter:" + name.
  void subscribeToDriverTypeUpdate(const std::string& name);
  // Blocks or unblocks the pipeline's outputs.
  void blockConnections(bool block);

  void setSensorId(const std::string& id);
  const std::string& getSensorId() const { return fjord_.getSensorId(); }
  SensorPipelineFjord& getFjordPipeline() { return fjord_; }
  bool hasConverter() const;

 private:
  struct DriverState {
    std::mutex mutex;
    client::board::PointcloudConverterFunction converter;
  };

  bool hasDriver_;
  SensorPipelineFjord fjord_;
  flux::Signal<CloudXYZI> xyziSignal_;
  flux::Signal<CloudXYZFjordI> xyzFjordISignal_;
  flux::Connection fjordConnection_;
  std::atomic<bool> blocked_{false};
  std::shared_ptr<DriverState> driver_;
  bool warnedNoConverter_ = false;
  std::set<std::string> converterNames_;
};

}  // namespace modules
}  // namespace solvane
