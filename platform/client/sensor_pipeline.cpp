#include "platform/client/sensor_pipeline.h"

#include <cstring>

#include "platform/message_board/message_board.h"

namespace solvane {
namespace modules {

using messaging::MessageBoard;
namespace board = client::board;

SensorPipelineFjord::SensorPipelineFjord(const std::string& id)
    : LoggedComponent("SensorPipelineFjord"), forwarder_(std::make_shared<Forwarder>()) {
  forwarder_->target = this;
  moduleConnection_ = module_.outputSignal.connect(
      [this](std::shared_ptr<Cloud> cloud) { xyzFjordISignal_(Cloud(*cloud)); });
  setSensorId(id);
}

SensorPipelineFjord::~SensorPipelineFjord() {
  std::lock_guard<std::mutex> lock(forwarder_->mutex);
  forwarder_->target = nullptr;
}

void SensorPipelineFjord::setSensorId(const std::string& id) {
  id_ = id;
  module_.parsers().forEach([&](client::DataPacketParser& p) { p.setSensorId(id); });
  subscribeCalibration();
}

void SensorPipelineFjord::subscribeCalibration() {
  if (id_.empty()) return;
  auto& b = MessageBoard::instance();
  std::weak_ptr<Forwarder> weak = forwarder_;
  auto call = [weak](auto&& f) {
    if (auto fw = weak.lock()) {
      std::lock_guard<std::mutex> lock(fw->mutex);
      if (fw->target) f(*fw->target);
    }
  };
  b.subscribe<board::LidarAnglesValue>(MessageBoard::keyExpr(board::kLidarAngles, id_),
                                       [call](const board::LidarAnglesValue& v) {
                                         call([&](SensorPipelineFjord& p) { p.setVerticalAngles(v); });
                                       });
  b.subscribe<board::LidarEncoderParamsValue>(MessageBoard::keyExpr(board::kLidarEncoderParams, id_),
                                              [call](const board::LidarEncoderParamsValue& v) {
                                                call([&](SensorPipelineFjord& p) { p.setEncoderParameters(v); });
                                              });
  b.subscribe<board::LidarEncoderTicksValue>(MessageBoard::keyExpr(board::kLidarEncoderTicks, id_),
                                             [call](const board::LidarEncoderTicksValue& v) {
                                               call([&](SensorPipelineFjord& p) { p.setEncoderTicks(v); });
                                             });
}

flux::Connection SensorPipelineFjord::connectXYZFjordI(const std::function<void(Cloud)>& callback) {
  return xyzFjordISignal_.connect(callback);
}

void SensorPipelineFjord::slot(const client::SensorClient::ResultType& packet) { module_.slot(packet); }

void SensorPipelineFjord::setVerticalAngles(const std::vector<float>& degrees) {
  module_.parsers().forEach([&](client::DataPacketParser& p) { p.setVerticalAngles(degrees); });
}

void SensorPipelineFjord::setEncoderTicks(std::uint64_t ticks) {
  module_.parsers().forEach([&](client::DataPacketParser& p) { p.setEncoderTicks(ticks); });
}

void SensorPipelineFjord::setEncoderParameters(const client::EncoderParameters& params) {
  module_.parsers().forEach([&](client::DataPacketParser& p) { p.setEncoderParameters(params); });
}

void SensorPipelineFjord::setReturnSelection(std::uint8_t selection) {
  module_.parsers().forEach([&](client::DataPacketParser& p) { p.setReturnSelection(selection); });
}

void SensorPipelineFjord::blockConnections(bool block) {
  if (block)
    moduleConnection_.block();
  else
    moduleConnection_.unblock();
}

SensorPipeline::SensorPipeline(const std::string& id, bool hasDriver)
    : LoggedComponent("SensorPipeline"), hasDriver_(hasDriver), fjord_(id), driver_(std::make_shared<DriverState>()) {
  fjordConnection_ = fjord_.connectXYZFjordI([this](CloudXYZFjordI cloud) {
    if (!blocked_) xyziSignal_(CloudXYZI(std::move(cloud)));
  });
  if (hasDriver_) subscribeToDriverTypeUpdate(id);
}

SensorPipeline::~SensorPipeline() = default;

void SensorPipeline::subscribeToDriverTypeUpdate(const std::string& name) {
  if (name.empty()) return;
  hasDriver_ = true;
  std::weak_ptr<DriverState> weak = driver_;
  MessageBoard::instance().subscribe<board::PointcloudConverterFunction>(
      MessageBoard::keyExpr(board::kPointcloudConverter, name), [weak](const board::PointcloudConverterFunction& f) {
        if (auto state = weak.lock()) {
          std::lock_guard<std::mutex> lock(state->mutex);
          state->converter = f;
        }
      });
}

bool SensorPipeline::hasConverter() const {
  std::lock_guard<std::mutex> lock(driver_->mutex);
  return static_cast<bool>(driver_->converter);
}

void SensorPipeline::slot(const client::SensorClient::ResultType& packet) {
  if (!hasDriver_) {
    fjord_.slot(packet);
    return;
  }
  board::PointcloudConverterFunction converter;
  {
    std::lock_guard<std::mutex> lock(driver_->mutex);
    converter = driver_->converter;
  }
  if (!converter) {
    // Without a driver converter, packets of the TCP family still decode here.
    if (packet && packet->size() >= 4 && std::memcmp(packet->data(), "\x75\xBD\x7E\x97", 4) == 0) {
      fjord_.slot(packet);
      return;
    }
    if (!warnedNoConverter_) {
      logger_.debug() << "No converter yet for " << getSensorId() << "; packets are dropped";
      warnedNoConverter_ = true;
    }
    return;
  }
  std::unique_ptr<CloudXYZFjordI> cloud = converter(packet);
  if (cloud && !blocked_) xyzFjordISignal_(std::move(*cloud));
}

flux::Connection SensorPipeline::connectXYZI(const std::function<void(CloudXYZI)>& callback) {
  return xyziSignal_.connect(callback);
}

flux::Connection SensorPipeline::connectXYZFjordI(const std::function<void(CloudXYZFjordI)>& callback) {
  return xyzFjordISignal_.connect(callback);
}

void SensorPipeline::blockConnections(bool block) { blocked_ = block; }

void SensorPipeline::setSensorId(const std::string& id) {
  fjord_.setSensorId(id);
  if (hasDriver_) subscribeToDriverTypeUpdate(id);
}

}  // namespace modules
}  // namespace solvane
