#pragma once
// Parsers of the TCP sensor family's packet types 00, 04 and 06 (PACKETS.md). A parser gathers the
// firings of one revolution and hands out an organised cloud when the revolution is complete:
//   extents (lasers, firings), stored row after row: point r * firings + c is laser r of firing c;
//   Cart x, y, z in metres; Polar range (m), azimuth (rad), elevation (rad); intensity 0..255;
//   sensor id as set; sequence = the sensor's revolution counter (wraps extended); time stamp =
//   the sensor time of the revolution's first packet in nanoseconds.
// A missing return decodes as a NaN point. A parser is used from one thread at a time; the calibration
// setters may be called from any thread and take effect at the next packet.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "flux/cloud.h"
#include "platform/client/encoder_parameters.h"
#include "platform/client/sensor_client.h"

namespace solvane {
namespace client {

class DataPacketParser {
 public:
  using Cloud = flux::CloudXYZFjordI;
  // A revolution is handed out at this many points even without its end (a stream that never ends one).
  static constexpr std::size_t kMaxRevolutionPoints = std::size_t(1) << 21;

  explicit DataPacketParser(std::uint8_t packetType);
  virtual ~DataPacketParser();

  std::uint8_t packetType() const { return type_; }

  // True when the packet is of this parser's type and its sizes agree (header, firings, returns).
  bool validate(const SensorClient::ResultType& packet) const;
  bool validate(const char* data, std::size_t size) const;

  // Decodes one packet; true when a revolution is complete and has been moved into `cloud`.
  // Throws InvalidPacketError for a packet that validate() refuses or whose azimuth is out of range.
  bool parse(const SensorClient::ResultType& packet, Cloud& cloud);
  bool parse(const char* data, std::size_t size, Cloud& cloud);

  // Which return multi-return packets give: 0 max (strongest), 1 first, 2 last. Single-return
  // packets always give the return they carry.
  void setReturnSelection(std::uint8_t selection);
  std::uint8_t returnSelection() const { return selection_.load(); }

  void setSensorId(const std::string& id);
  const std::string& sensorId() const { return sensorId_; }
  // Laser elevations in degrees by laser id; used while their count equals the packets' laser count.
  void setVerticalAngles(const std::vector<float>& degrees);
  void setEncoderTicks(std::uint64_t ticksPerRevolution);
  void setEncoderParameters(const EncoderParameters& params);

  // Drops the revolution being gathered.
  void reset();

 private:
  struct Calibration {
    std::vector<float> angles;
    std::uint32_t ticks;
    EncoderParameters encoder;
  };

  void applyCalibration();
  void rebuildTables();
  void finish(Cloud& cloud);
  template <unsigned RecordBytes>
  void decodeFirings(const unsigned char* p, unsigned firings, unsigned lasers, unsigned returns, unsigned pick,
                     double unit);

  const std::uint8_t type_;
  std::atomic<std::uint8_t> selection_{0};
  std::string sensorId_;

  std::mutex calibrationMutex_;
  Calibration pending_;
  std::atomic<bool> calibrationChanged_{true};
  Calibration calibration_;

  // Tables for the current shape.
  std::uint8_t tableModel_ = 0;
  std::uint8_t tableLasers_ = 0;
  bool tablesValid_ = false;
  std::vector<float> cosEl_, sinEl_, elRad_;
  std::vector<float> cosAz_, sinAz_, azRad_;

  // The revolution being gathered, firing after firing.
  bool gathering_ = false;
  bool endSeen_ = false;
  std::uint8_t model_ = 0;
  std::uint8_t lasers_ = 0;
  std::uint16_t frame_ = 0;
  std::uint64_t timestampUs_ = 0;
  std::vector<flux::CartF> cart_;
  std::vector<flux::PolarF> polar_;
  std::vector<flux::IntensityF> intensity_;

  // Revolution counter extension across wraps.
  bool haveLastFrame_ = false;
  std::uint16_t lastFrame_ = 0;
  std::uint64_t frameEpoch_ = 0;
};

class DataPacketParser00 : public DataPacketParser {
 public:
  DataPacketParser00();
};

class DataPacketParser04 : public DataPacketParser {
 public:
  DataPacketParser04();
};

class DataPacketParser06 : public DataPacketParser {
 public:
  DataPacketParser06();
};

}  // namespace client
}  // namespace solvane
