/*
 * Turns raw sensor packets into organised point clouds, gathering one revolution at a time.
 * parse() validates a packet, takes over changed calibration, checks the azimuths, closes the
 * current revolution if the packet belongs to another, and decodes into flat buffers through
 * precomputed angle tables. finish() reorders those buffers by laser, builds the cloud and clears
 * them. Calibration setters touch only pending_ under a mutex, and parse() copies it between
 * packets, so the decode loop needs no lock.
 */
#include "platform/client/data_packet_parser.h"

#include <cmath>
#include <limits>

#include "platform/client/client_exceptions.h"
#include "platform/client/packet_format.h"
#include "platform/client/tcp_sensor_models.h"

namespace solvane {
namespace client {

namespace {

// Big-endian reads: bytes 0x12 0x34 give 0x1234 = 4660. The unsigned char input matters, since a
// signed byte above 0x7F would extend its sign into the result.
inline std::uint32_t be16(const unsigned char* p) { return std::uint32_t(p[0]) << 8 | p[1]; }
inline std::uint32_t be24(const unsigned char* p) { return std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2]; }

constexpr double kTwoPi = 6.283185307179586476925286766559;
constexpr double kDegToRad = 0.017453292519943295769236907684886;

}  // namespace

// Angles start empty, so rebuildTables() uses the model's defaults until setVerticalAngles()
// supplies a list of matching length.
DataPacketParser::DataPacketParser(std::uint8_t packetType) : type_(packetType) {
  pending_.ticks = kDefaultEncoderTicks;
  calibration_.ticks = kDefaultEncoderTicks;
}

DataPacketParser::~DataPacketParser() = default;


bool DataPacketParser::validate(const SensorClient::ResultType& packet) const {
  return packet && validate(packet->data(), packet->size());
}

bool DataPacketParser::validate(const char* data, std::size_t size) const {
  // The type byte at offset 8 is read only after wellFormed() has accepted the size.
  return packet::wellFormed(data, size) && static_cast<std::uint8_t>(data[8]) == type_;
}

void DataPacketParser::setReturnSelection(std::uint8_t selection) { selection_ = selection > 2 ? 2 : selection; }

void DataPacketParser::setSensorId(const std::string& id) { sensorId_ = id; }

void DataPacketParser::setVerticalAngles(const std::vector<float>& degrees) {
  std::lock_guard<std::mutex> lock(calibrationMutex_);
  pending_.angles = degrees;
  calibrationChanged_ = true;
}

void DataPacketParser::setEncoderTicks(std::uint64_t ticksPerRevolution) {
  // Out-of-range values are ignored and the previous count stays. Zero could not work, since
  // parse() requires each azimuth to be below the tick count.
  if (ticksPerRevolution == 0 || ticksPerRevolution > 65536) return;  // counts are 16 bits
  std::lock_guard<std::mutex> lock(calibrationMutex_);
  pending_.ticks = static_cast<std::uint32_t>(ticksPerRevolution);
  calibrationChanged_ = true;
}

void DataPacketParser::setEncoderParameters(const EncoderParameters& params) {
  std::lock_guard<std::mutex> lock(calibrationMutex_);
  pending_.encoder = params;
  calibrationChanged_ = true;
}

// Leaves the tables and the revolution counter alone, so sequence numbers continue after a reset.
// clear() keeps the capacity, which the next revolution reuses.
void DataPacketParser::reset() {
  gathering_ = false;
  endSeen_ = false;
  cart_.clear();
  polar_.clear();
  intensity_.clear();
}

void DataPacketParser::applyCalibration() {
  // The flag is cleared before the copy. A setter that slips in between is either copied now or
  // seen at the next packet through its raised flag, so no change is lost. Points already gathered
  // keep the old calibration.
  if (!calibrationChanged_.exchange(false)) return;
  std::lock_guard<std::mutex> lock(calibrationMutex_);
  calibration_ = pending_;
  tablesValid_ = false;
}

void DataPacketParser::rebuildTables() {
  const unsigned lasers = lasers_;
  // An angle list of the wrong length is passed over here, not rejected in the setter, because the
  // laser count is known only once a packet arrives.
  const std::vector<float> angles = calibration_.angles.size() == lasers ? calibration_.angles
                                                                         : defaultVerticalAngles(model_, lasers_);
  cosEl_.resize(lasers);
  sinEl_.resize(lasers);
  elRad_.resize(lasers);
  for (unsigned i = 0; i < lasers; ++i) {
    const double e = double(angles[i]) * kDegToRad;
    elRad_[i] = float(e);
    cosEl_[i] = float(std::cos(e));
    sinEl_[i] = float(std::sin(e));
  }
  const std::uint32_t ticks = calibration_.ticks;
  {
    cosAz_.resize(ticks);
    sinAz_.resize(ticks);
    azRad_.resize(ticks);
    for (std::uint32_t t = 0; t < ticks; ++t) {
      const double nominal = kTwoPi * double(t) / double(ticks);
      // The encoder correction is a sine over one turn, in radians. With 36000 ticks, tick 9000 is
      // nominally pi/2; amplitude 0.001 and phase 0 move it to pi/2 + 0.001.
      const double a = nominal + calibration_.encoder.amplitude * std::sin(nominal + calibration_.encoder.phase);
      azRad_[t] = float(a);
      cosAz_[t] = float(std::cos(a));
      sinAz_[t] = float(std::sin(a));
    }
  }
  tableModel_ = model_;
  tableLasers_ = lasers_;
  tablesValid_ = true;
}

// Appends firings * lasers points in firing order. Each firing is a 2-byte azimuth followed by the
// lasers' records, with all returns of one laser side by side. RecordBytes is a template argument
// so that the record width is settled at compile time inside the loop.
template <unsigned RecordBytes>
void DataPacketParser::decodeFirings(const unsigned char* p, unsigned firings, unsigned lasers, unsigned returns,
                                     unsigned pick, double unit) {
  const std::size_t base = cart_.size();
  const std::size_t n = std::size_t(firings) * lasers;
  cart_.resize(base + n);
  polar_.resize(base + n);
  intensity_.resize(base + n);
  flux::CartF* cart = cart_.data() + base;
  flux::PolarF* polar = polar_.data() + base;
  flux::IntensityF* inten = intensity_.data() + base;
  const float funit = float(unit);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float* cosEl = cosEl_.data();
  const float* sinEl = sinEl_.data();
  const float* elRad = elRad_.data();
  const std::size_t stride = std::size_t(returns) * RecordBytes;
  for (unsigned f = 0; f < firings; ++f) {
    const std::uint32_t az = be16(p);
    p += 2;
    // Unchecked table lookups: parse() has already refused azimuths at or beyond the tick count,
    // which is also the table size.
    const float ca = cosAz_[az], sa = sinAz_[az], ar = azRad_[az];
    // Starts at the chosen return of laser 0, then steps over whole lasers. With 3 returns of 4
    // bytes and pick 1, rec starts at offset 4 and advances by 12.
    const unsigned char* rec = p + std::size_t(pick) * RecordBytes;
    for (unsigned l = 0; l < lasers; ++l, rec += stride) {
      const std::uint32_t count = RecordBytes == 4 ? be24(rec) : be16(rec);
      inten->intensity = float(rec[RecordBytes - 1]);
      // A zero range means no return. The point is still stored, with its direction and intensity,
      // because finish() relies on each firing filling exactly one slot per laser.
      if (count == 0) {
        *cart = flux::CartF{nan, nan, nan};
        *polar = flux::PolarF{nan, ar, elRad[l]};
      } else {
        const float r = float(count) * funit;
        const float xy = r * cosEl[l];
        *cart = flux::CartF{xy * ca, xy * sa, r * sinEl[l]};
        *polar = flux::PolarF{r, ar, elRad[l]};
      }
      ++cart, ++polar, ++inten;
    }
    p += std::size_t(lasers) * stride;
  }
}

bool DataPacketParser::parse(const SensorClient::ResultType& packet, Cloud& cloud) {
  if (!packet) throw InvalidPacketError();
  return parse(packet->data(), packet->size(), cloud);
}

bool DataPacketParser::parse(const char* data, std::size_t size, Cloud& cloud) {
  if (!validate(data, size)) throw InvalidPacketError();
  // Must precede the azimuth check, which needs the tick count the tables will be built with.
  applyCalibration();
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  const std::uint8_t model = p[9];
  const unsigned lasers = p[10], firings = p[11];
  const std::uint16_t frame = static_cast<std::uint16_t>(be16(p + 20));
  const std::uint8_t returnByte = p[packet::kReturnByteOffset];
  const bool endOfFrame = p[packet::kFlagsOffset] & packet::kFlagEndOfFrame;
  const unsigned returns = packet::returnsPerLaser(type_, returnByte);
  // Read once, so one packet never mixes selections. The index is capped at the last return
  // present: selection 2 with two returns gives index 1.
  const unsigned pick = returns == 1 ? 0u : std::min<unsigned>(selection_.load(), returns - 1);

  // Azimuths are checked before anything is gathered, so a refused packet leaves the revolution intact.
  const std::uint32_t ticks = calibration_.ticks;
  const std::size_t firingBytes = 2 + std::size_t(lasers) * returns * packet::recordBytes(type_);
  for (unsigned f = 0; f < firings; ++f)
    if (be16(p + packet::kFiringsOffset + f * firingBytes) >= ticks) throw InvalidPacketError();

  bool completed = false;
  // Tested before decoding, so the buffers never pass the limit. At 1024 points a packet, 2048
  // packets fill the 2097152 points exactly and the next one forces a hand-out.
  const bool full = cart_.size() + std::size_t(firings) * lasers > kMaxRevolutionPoints;
  // finish() must run before the block below overwrites model_, lasers_ and frame_, which still
  // describe the revolution being closed. A changed laser count has to close it too, as the
  // buffers hold a single row width.
  if (gathering_ && (endSeen_ || full || lasers != lasers_ || model != model_ || frame != frame_)) {
    finish(cloud);
    completed = true;
  }
  if (!gathering_) {
    gathering_ = true;
    endSeen_ = false;
    model_ = model;
    lasers_ = static_cast<std::uint8_t>(lasers);
    frame_ = frame;
    timestampUs_ = reinterpret_cast<const PacketHeader*>(p)->timestampUs();
  }
  // Comes after the shape is set and before decoding, as decodeFirings() reads the tables without
  // checking them.
  if (!tablesValid_ || tableModel_ != model_ || tableLasers_ != lasers_) rebuildTables();

  if (packet::recordBytes(type_) == 4)
    decodeFirings<4>(p + packet::kFiringsOffset, firings, lasers, returns, pick, packet::rangeUnit(type_));
  else
    decodeFirings<3>(p + packet::kFiringsOffset, firings, lasers, returns, pick, packet::rangeUnit(type_));

  if (endOfFrame) {
    if (!completed) {
      finish(cloud);
      return true;
    }
    // A call can hand out only one cloud. If this packet closed the previous revolution and also
    // ends its own, the second cloud waits for the next packet, where endSeen_ triggers it.
    endSeen_ = true;
  }
  return completed;
}

void DataPacketParser::finish(Cloud& cloud) {
  const std::size_t lasers = lasers_;
  const std::size_t n = cart_.size();
  // Divides without remainder, since each packet adds whole firings and the laser count is
  // constant within a revolution.
  const std::size_t firings = lasers ? n / lasers : 0;

  // Revolution counter, extended across wraps of its 16 bits.
  if (haveLastFrame_ && frame_ < lastFrame_) ++frameEpoch_;
  haveLastFrame_ = true;
  lastFrame_ = frame_;
  const std::uint64_t sequence = (frameEpoch_ << 16) | frame_;

  Cloud::StorageType storage;
  auto& cart = *storage.column<flux::CartF>().slice;
  auto& polar = *storage.column<flux::PolarF>().slice;
  auto& inten = *storage.column<flux::IntensityF>().slice;
  cart.resize(n);
  polar.resize(n);
  inten.resize(n);
  // Firing-major to laser-major.
  for (std::size_t r = 0; r < lasers; ++r) {
    flux::CartF* dc = cart.data() + r * firings;
    flux::PolarF* dp = polar.data() + r * firings;
    flux::IntensityF* di = inten.data() + r * firings;
    // With 2 lasers and 3 firings, laser 1 is read from slots 1, 3, 5 and written to 3, 4, 5.
    for (std::size_t c = 0, s = r; c < firings; ++c, s += lasers) {
      dc[c] = cart_[s];
      dp[c] = polar_[s];
      di[c] = intensity_[s];
    }
  }
  flux::OrganizedHeader header(flux::Dim<2, false>(lasers, firings), flux::SensorID(sensorId_),
                               flux::Sequence(sequence), flux::TimeStamp(timestampUs_ * 1000u));
  cloud = Cloud(std::move(storage), std::move(header));
  reset();
}

// The subclasses fix only the packet type; parse() derives record width, range unit and return
// count from it.
DataPacketParser00::DataPacketParser00() : DataPacketParser(packet::kType00) {}
DataPacketParser04::DataPacketParser04() : DataPacketParser(packet::kType04) {}
DataPacketParser06::DataPacketParser06() : DataPacketParser(packet::kType06) {}

}  // namespace client
}  // namespace solvane
