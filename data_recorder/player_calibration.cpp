// Recorded device information and calibration read back from the part headers.
#include <sstream>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "data_recorder/raw_data_player.h"
#include "platform/client/device_info_legacy.h"
#include "platform/client/encoder_parameters.h"
#include "platform/message_board/message_board.h"
#include "platform/settings_manager/json_reader.h"

namespace solvane {
namespace data_recorder {

// Answers questions about recorded sensors from their part headers, and publishes the recorded
// calibration on the message board before a replay. The two lookups by key warn and give an empty
// result for an unknown sensor. replay() calls publishCalibration() before it starts its thread
// and gives up when that returns false. An unusable calibration goes through refuseCalibration(),
// which logs it and keeps the sentence that replayRefusal() returns.
std::string RawDataPlayer::getSensorHardwareID(const std::string& key) const {
  auto it = readers.find(key);
  if (it == readers.end()) {
    logger_.warn() << "getSensorHardwareID() : No key '" << key
                   << "' found in replay files. Returning empty sensor hardware id";
    return {};
  }
  return it->second->getHardwareId();
}

// Copies the header's fields into a property tree and builds the DeviceInfoLegacy from that. Null
// means an unknown key or an exception on the way, so callers must check for it.
std::shared_ptr<solvane::client::DeviceInfo> RawDataPlayer::getDeviceInfo(const std::string& key) const {
  auto it = readers.find(key);
  if (it == readers.end()) {
    logger_.warn() << "getDeviceInfo() : No key '" << key << "' found in replay files. Returning a null pointer.";
    return nullptr;
  }
  try {
    // A copy, which must outlive info and cal: both refer into it.
    const auto header = it->second->getHeader();
    const auto& info = header.lidarinfo();
    boost::property_tree::ptree tree;
    // Only fields the header carries are put, so an absent one stays missing from the tree instead
    // of reading as a protobuf default.
    if (info.has_model()) tree.put("DeviceInfo.model", info.model());
    if (info.has_revision()) tree.put("DeviceInfo.revNumber", info.revision());
    if (info.has_serial_number()) tree.put("DeviceInfo.serialNumber", info.serial_number());
    if (info.has_hardware_id()) tree.put("DeviceInfo.macAddress", info.hardware_id());
    if (info.has_firmware_version()) tree.put("DeviceInfo.firmwareVersion", info.firmware_version());
    if (info.has_encoder_ticks()) tree.put("DeviceInfo.encoderTicks", info.encoder_ticks());
    if (info.has_calibration()) {
      const auto& cal = info.calibration();
      if (cal.has_encoder() && cal.encoder().has_amplitude()) {
        tree.put("DeviceInfo.calibration.encoder.amplitude", cal.encoder().amplitude());
      }
      if (cal.has_encoder() && cal.encoder().has_phase()) {
        tree.put("DeviceInfo.calibration.encoder.phase", cal.encoder().phase());
      }
      if (cal.has_lasers()) {
        // Writing the attribute also creates the lasers node, so get_child() below, which throws
        // on a missing path, finds it even with no laser listed.
        auto& lasers = tree.put("DeviceInfo.calibration.lasers.<xmlattr>.number", cal.lasers().laser_size());
        (void)lasers;
        auto& node = tree.get_child("DeviceInfo.calibration.lasers");
        for (int i = 0; i < cal.lasers().laser_size(); ++i) {
          boost::property_tree::ptree laser;
          laser.put("<xmlattr>.id", i);
          laser.put("v", cal.lasers().laser(i).value());
          // add_child() appends, where put_child() would replace the node of the same name: three
          // lasers give three laser nodes.
          node.add_child("laser", laser);
        }
      }
    }
    auto result = std::make_shared<solvane::client::DeviceInfoLegacy>(tree);
    if (info.has_properties()) {
      LOG_DEBUG(logger_) << info.properties();
      boost::property_tree::ptree props;
      solvane::readJsonText(info.properties(), props);
      for (const auto& [name, value] : props) result->properties().emplace(name, value.data());
    }
    return result;
  } catch (const std::exception& e) {
    logger_.warn() << "Exception caught when reading LidarInfo: " << e.what();
  } catch (...) {
    logger_.warn() << "Unable to read LidarInfo due to unknown exception";
  }
  return nullptr;
}

// Returns false in every case, so publishCalibration() can return the result directly. The reason
// completes the stored sentence, as in "cannot be used: it has no laser angles." The caller must
// not hold damageMutex_, which is locked here.
bool RawDataPlayer::refuseCalibration(const std::string& source, const std::string& logged,
                                      const std::string& reason) {
  logger_.error() << logged;
  std::string file;
  if (auto it = readers.find(source); it != readers.end() && !it->second->getReplayFiles().empty()) {
    file = " (" + it->second->getReplayFiles().front() + ")";
  }
  std::lock_guard<std::mutex> lock(damageMutex_);
  replayRefusal_ = "The calibration recorded for " + source + file + " cannot be used: " + reason + ".";
  return false;
}

// Stops at the first sensor whose calibration is refused; what was published for sensors before it
// is not taken back. Sensors without device information or a model are passed over, not refused.
bool RawDataPlayer::publishCalibration() {
  using solvane::messaging::MessageBoard;
  LOG_DEBUG(logger_) << "Loading calibration from vrec header and publish it";
  // True, because replay() reports an empty recording itself afterwards.
  if (readers.empty()) return true;
  auto& board = MessageBoard::instance();
  // The same values go out under four keys: for a sensor A these are built from A, A_max, A_first
  // and A_last.
  static const char* suffixes[] = {"", "_max", "_first", "_last"};
  for (const auto& [s, reader] : readers) {
    const auto header = reader->getHeader();
    if (!header.has_lidarinfo()) continue;
    const auto& info = header.lidarinfo();
    if (!info.has_model()) {
      logger_.warn() << "Model doesn't exist for " << s << ", skip sensor calibration loading";
      continue;
    }
    const std::string& model = info.model();
    if (info.has_encoder_ticks()) {
      const std::uint64_t ticks = info.encoder_ticks();
      // ticks is captured by value, as the header it came from is gone after this round of the
      // loop.
      board.offer(MessageBoard::keyExpr("LidarEncoderTicks", s), [ticks] { return ticks; });
    }
    if (!info.has_calibration()) {
      // rfind() from position 0 tests for a prefix. These models are refused without calibration;
      // others are skipped.
      if (model.rfind("Crest", 0) == 0 || model.rfind("Fjord-Duo", 0) == 0) {
        return refuseCalibration(s, "Calibration doesn't exist for " + s, "it has no calibration");
      }
      LOG_DEBUG(logger_) << "Skip sensor calibration loading for " << s;
      continue;
    }
    const auto& cal = info.calibration();
    // Crest models need no laser angles but still go through the encoder check below.
    if (model.rfind("Crest", 0) != 0) {
      if (!cal.has_lasers()) return refuseCalibration(s, "Lasers doesn't exist for " + s, "it has no laser angles");
      const auto& lasers = cal.lasers();
      const auto count = static_cast<std::uint32_t>(lasers.laser_size());
      if (count != lasers.number()) {
        return refuseCalibration(s,
                                 "Sensor laser count " + std::to_string(count) + "does not match actual laser number " +
                                     std::to_string(lasers.number()) + "for" + s,
                                 "it lists " + std::to_string(count) + " laser angles but announces " +
                                     std::to_string(lasers.number()));
      }
      if (count > 0) {
        std::vector<float> angles(count, 0.f);
        for (const auto& laser : lasers.laser()) {
          // Checked before indexing: with 32 lasers, ids 0 to 31 fit and 32 is refused.
          if (laser.id() >= count) {
            return refuseCalibration(s, "Laser id " + std::to_string(laser.id()) + "is out of range for " + s,
                                     "laser id " + std::to_string(laser.id()) + " is beyond its " +
                                         std::to_string(count) + " lasers");
          }
          // Placed by id, not list order: id 1 with 0.5, then id 0 with -0.5, gives {-0.5, 0.5}.
          angles[laser.id()] = laser.value();
        }
        for (const char* suffix : suffixes) board.notify(MessageBoard::keyExpr("LidarAngles", s + suffix), angles);
      }
    }
    if (!cal.has_encoder()) return refuseCalibration(s, "Encoder doesn't exist for " + s, "it has no encoder parameters");
    const EncoderParameters params{cal.encoder().amplitude(), cal.encoder().phase()};
    for (const char* suffix : suffixes) board.notify(MessageBoard::keyExpr("LidarEncoderParams", s + suffix), params);
  }
  return true;
}

}  // namespace data_recorder
}  // namespace solvane
