/*
 * Routes raw packets to a decoder and passes the resulting clouds to listeners. Without a driver,
 * packets go to the inner Fjord pipeline and its clouds leave on xyziSignal_; with one, the
 * converter received from the board decodes them and the clouds leave on xyzFjordISignal_. Board
 * callbacks hold only weak pointers to a small shared state with its own mutex, so one that runs
 * during or after destruction does not touch a dead pipeline. The owners() table, shared by the
 * whole process, decides which pipeline holds each converter key.
 */
#include "platform/client/sensor_pipeline.h"

#include <cstring>
#include <map>

#include "platform/message_board/message_board.h"

namespace solvane {
namespace modules {

using messaging::MessageBoard;
namespace board = client::board;

namespace {

// The pipelines subscribed under each driver converter key, latest last. The board keeps one subscriber per
// key: when the latest withdraws, the one before it subscribes again (two pipelines of a sensor may share an
// id while they are being set up).
using Subscribe = std::function<void()>;
std::mutex& ownersMutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, std::vector<std::pair<const void*, Subscribe>>>& owners() {
  static std::map<std::string, std::vector<std::pair<const void*, Subscribe>>> o;
  return o;
}

// Puts the owner at the end of the key's list, then subscribes it. An owner already listed is
// moved, not doubled: with A, B listed, A subscribing again gives B, A. The subscription runs
// after ownersMutex() is released.
void subscribeAs(const std::string& key, const void* owner, Subscribe subscribe) {
  {
    std::lock_guard<std::mutex> lock(ownersMutex());
    auto& list = owners()[key];
    for (auto it = list.begin(); it != list.end();)
      it = it->first == owner ? list.erase(it) : it + 1;
    list.emplace_back(owner, subscribe);
  }
  subscribe();
}

// Takes the owner off the list and touches the board only if it was the latest. With A, B listed,
// withdrawing A just shortens the list, withdrawing B subscribes A again, and withdrawing the last
// one left drops the key and unsubscribes.
void withdraw(const std::string& key, const void* owner) {
  Subscribe previous;
  {
    std::lock_guard<std::mutex> lock(ownersMutex());
    auto found = owners().find(key);
    if (found == owners().end()) return;
    auto& list = found->second;
    // Must be read before the erasing below, which changes what back() is.
    const bool latest = !list.empty() && list.back().first == owner;
    for (auto it = list.begin(); it != list.end();)
      it = it->first == owner ? list.erase(it) : it + 1;
    if (!latest) return;
    if (list.empty()) {
      owners().erase(found);
      MessageBoard::instance().unsubscribe(key);
      return;
    }
    previous = list.back().second;
  }
  previous();
}

// subscribeCalibration() picks these by position, so the order angles, encoder parameters, ticks
// must stay.
std::vector<std::string> calibrationKeys(const std::string& id) {
  return {MessageBoard::keyExpr(board::kLidarAngles, id), MessageBoard::keyExpr(board::kLidarEncoderParams, id),
          MessageBoard::keyExpr(board::kLidarEncoderTicks, id)};
}

}  // namespace

SensorPipelineFjord::SensorPipelineFjord(const std::string& id)
    : LoggedComponent("SensorPipelineFjord"), forwarder_(std::make_shared<Forwarder>()) {
  // Set before setSensorId() below subscribes the calibration keys, since a callback that finds no
  // target drops its value.
  forwarder_->target = this;
  moduleConnection_ = module_.outputSignal.connect(
      [this](std::shared_ptr<Cloud> cloud) { xyzFjordISignal_(Cloud(*cloud)); });
  setSensorId(id);
}

SensorPipelineFjord::~SensorPipelineFjord() {
  unlistenCalibration();
  // Waits for a calibration callback that is still running; later ones find a null target.
  std::lock_guard<std::mutex> lock(forwarder_->mutex);
  forwarder_->target = nullptr;
}

// The old listeners go first; they are stored with their own keys, so their removal does not
// depend on id_. An empty id leaves the pipeline without calibration listeners.
void SensorPipelineFjord::setSensorId(const std::string& id) {
  unlistenCalibration();
  id_ = id;
  module_.parsers().forEach([&](client::DataPacketParser& p) { p.setSensorId(id); });
  subscribeCalibration();
}

void SensorPipelineFjord::unlistenCalibration() {
  auto& b = MessageBoard::instance();
  for (const auto& [key, listener] : calibrationListeners_) b.unlisten(key, listener);
  calibrationListeners_.clear();
}

// Calibration values are plain data: every pipeline of a sensor listens alongside the others (the viewer's
// decoder and an export of the same sensor both receive them).
void SensorPipelineFjord::subscribeCalibration() {
  if (id_.empty()) return;
  std::weak_ptr<Forwarder> weak = forwarder_;
  auto call = [weak](auto&& f) {
    if (auto fw = weak.lock()) {
      std::lock_guard<std::mutex> lock(fw->mutex);
      if (fw->target) f(*fw->target);
    }
  };
  auto& b = MessageBoard::instance();
  const auto keys = calibrationKeys(id_);
  calibrationListeners_.emplace_back(
      keys[0], b.listen<board::LidarAnglesValue>(keys[0], [call](const board::LidarAnglesValue& v) {
        call([&](SensorPipelineFjord& p) { p.setVerticalAngles(v); });
      }));
  calibrationListeners_.emplace_back(
      keys[1], b.listen<board::LidarEncoderParamsValue>(keys[1], [call](const board::LidarEncoderParamsValue& v) {
        call([&](SensorPipelineFjord& p) { p.setEncoderParameters(v); });
      }));
  calibrationListeners_.emplace_back(
      keys[2], b.listen<board::LidarEncoderTicksValue>(keys[2], [call](const board::LidarEncoderTicksValue& v) {
        call([&](SensorPipelineFjord& p) { p.setEncoderTicks(v); });
      }));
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
  // Fires only for packets slot() gives to fjord_, which happens with a driver too until its
  // converter arrives.
  fjordConnection_ = fjord_.connectXYZFjordI([this](CloudXYZFjordI cloud) {
    if (!blocked_) xyziSignal_(CloudXYZI(std::move(cloud)));
  });
  if (hasDriver_) subscribeToDriverTypeUpdate(id);
}

SensorPipeline::~SensorPipeline() {
  // converterNames_ gathers each name subscribed over the pipeline's life, and driver_.get() is
  // the owner they were subscribed under.
  for (const auto& name : converterNames_)
    withdraw(MessageBoard::keyExpr(board::kPointcloudConverter, name), driver_.get());
}

void SensorPipeline::subscribeToDriverTypeUpdate(const std::string& name) {
  if (name.empty()) return;
  // Set here as well, so a pipeline built without a driver switches to converters from its first
  // named subscription.
  hasDriver_ = true;
  converterNames_.insert(name);
  std::weak_ptr<DriverState> weak = driver_;
  const std::string key = MessageBoard::keyExpr(board::kPointcloudConverter, name);
  // The lambda is kept in owners() and runs again if this pipeline becomes the latest once more,
  // so it captures the key by value and the state weakly.
  subscribeAs(key, driver_.get(), [key, weak] {
    MessageBoard::instance().subscribe<board::PointcloudConverterFunction>(
        key, [weak](const board::PointcloudConverterFunction& f) {
          if (auto state = weak.lock()) {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->converter = f;
          }
        });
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
    // The converter is copied so that it runs without the lock, and a board update need not wait
    // for a decode.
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
  // A null cloud means there is nothing to emit. blocked_ is looked at only after the converter
  // has run, so decoding goes on while the output is blocked.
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
