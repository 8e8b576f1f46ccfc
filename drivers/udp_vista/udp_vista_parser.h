#pragma once
// Decodes UDP Vista point-data packets and gathers one organised cloud per revolution.
#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "flux/cloud.h"
#include "flux/storage.h"
#include "platform/client/board_keys.h"
#include "platform/client/parser.h"

namespace solvane {
namespace client {

// Packet times of one stream, as nanosecondsFromNTP gives them. The seconds of the last date are kept: the
// date changes once a second, and its conversion to local time looks at the time zone on every call.
class PacketClock {
 public:
  std::int64_t nanoseconds(const unsigned char* packet);

 private:
  unsigned char date_[6] = {};
  bool known_ = false;
  std::int64_t seconds_ = 0;
};

class UdpVistaPacketParser : public Parser {
 public:
  // A revolution whose azimuth has not wrapped by this many points is dropped (a logged, counted error).
  static constexpr std::size_t kMaxRevolutionPoints = std::size_t(1) << 21;
  // Seconds of a packet date are held within this bound (about 146 years either side of 1970): any two packet
  // times then differ by less than the range of a signed 64-bit count of nanoseconds.
  static constexpr std::int64_t kMaxDateSeconds = std::int64_t(1) << 32;

  using CloudType = flux::CloudXYZFjordI;
  using CloudPtr = std::unique_ptr<CloudType>;
  using PointBuffer = flux::AoS<flux::CartF, flux::PolarF, flux::IntensityF>;

  UdpVistaPacketParser(const IO_Sensor_Client_Params& params, std::shared_ptr<DeviceInfoDriver> deviceInfo);
  ~UdpVistaPacketParser() override = default;

  void decodePacket(const unsigned char* packet) override;
  bool isPointInRange(double range) const { return range >= minRange_ && range < maxRange_; }
  static void initMath();
  // Packet time in nanoseconds (date fields read as host local time).
  static std::int64_t nanosecondsFromNTP(const unsigned char* packet);
  // Seconds of the packet's date fields (bytes 1200..1205) read as host local time, held within
  // +-kMaxDateSeconds.
  static std::int64_t secondsOfDate(const unsigned char* packet);
  // Nanoseconds of a packet time from its date's seconds and the packet's nanosecond field.
  static std::int64_t packetNanoseconds(std::int64_t seconds, const unsigned char* packet);
  void collectPoints(std::uint64_t first, std::uint64_t last);
  // Learns the beam geometry from the first packet; false for an unknown model.
  bool updateAltScan(const unsigned char* packet);

  // Names the sensor, reserves the point buffer and hands the converter to its board subscriber.
  void initPacketProcessing(const IO_Sensor_Client_Params& params);
  // One packet in; a cloud out when a revolution is complete.
  CloudPtr convert(std::shared_ptr<const std::vector<char>> packet);
  CloudPtr organize(const flux::TimeStamp& timestamp);

  board::PointcloudConverterFunction converter();

  int modelType() const { return modelType_; }
  int laserCount() const { return laserCount_; }
  std::uint64_t frameCounter() const { return frameCounter_; }
  std::atomic<std::int64_t>& lastPacketTime() { return lastPacketTime_; }
  std::int64_t frameStartTime() const { return frameStartTime_; }
  // Revolutions dropped because their azimuth never wrapped within kMaxRevolutionPoints (any thread).
  std::uint64_t droppedRevolutions() const { return droppedRevolutions_.load(); }
  const PointBuffer& pointBuffer() const { return points_; }
  const std::uint16_t* blockAzimuths() const { return blockAzimuth_; }
  const std::uint16_t* pointAzimuths() const { return pointAzimuth_; }
  const float* distances() const { return distance_; }

  static std::int64_t monotonicNow();

 private:
  std::string sensorName_;
  int modelType_ = -1;
  int laserCount_ = -1;
  bool setup_ = false;
  bool shutDown_ = false;
  std::vector<float> verticalAngle_;
  std::vector<float> sinVertical_;
  std::vector<float> cosVertical_;
  std::vector<std::uint64_t> rowToSlot_;
  double minRange_ = 0.3;
  double maxRange_ = 150.0;
  double distanceScale_ = 0.4;
  int lastAzimuth_ = 0;
  std::uint64_t frameCounter_ = 0;
  std::atomic<std::uint64_t> droppedRevolutions_{0};
  std::atomic<std::int64_t> lastPacketTime_{0};
  // Packet time of the frame's first packet; kNoFrameStart before it.
  static constexpr std::int64_t kNoFrameStart = INT64_MIN;
  std::int64_t frameStartTime_ = kNoFrameStart;
  PacketClock frameClock_;
  std::uint16_t blockAzimuth_[12] = {};
  std::uint16_t pointAzimuth_[384] = {};
  float distance_[384] = {};
  float intensity_[384] = {};
  PointBuffer points_;

  static float sin_azimuth_table_[36000];
  static float cos_azimuth_table_[36000];
  static std::atomic<bool> static_init_;
  static std::mutex static_init_mutex_;
};


}  // namespace client
}  // namespace solvane
