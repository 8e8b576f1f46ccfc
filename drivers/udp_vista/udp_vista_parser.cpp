/*
 * Turns raw point-data packets into one organised cloud per revolution. convert drives the work:
 * the first packet fixes the beam geometry, then each packet is decoded into per-packet arrays and
 * its points are appended to points_ until the azimuth wraps. At the wrap organize builds the
 * cloud, and the rest of that packet opens the next revolution. The gathered points, last azimuth
 * and frame start carry over between calls without a lock, so packets must come one at a time and
 * in time order. The sine and cosine tables are shared by all parsers and filled once.
 */
#include "drivers/udp_vista/udp_vista_parser.h"

#include <chrono>
#include <cmath>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <limits>
#include <stdexcept>

#include "drivers/udp_vista/udp_vista_lidar_data.h"
#include "platform/message_board/message_board.h"

namespace solvane {
namespace client {

// Indexed by azimuth in hundredths of a degree, so entry 9000 is 90 degrees; an index must be
// reduced to 0..35999 before the lookup.
float UdpVistaPacketParser::sin_azimuth_table_[36000];
float UdpVistaPacketParser::cos_azimuth_table_[36000];
std::atomic<bool> UdpVistaPacketParser::static_init_{false};
std::mutex UdpVistaPacketParser::static_init_mutex_;

namespace {
constexpr double kDegToRad = 0.01745329;
constexpr std::int64_t kFrameTimeoutNs = 1000999999;

// Builds the value from single bytes, low byte first, so neither alignment nor host byte order
// matters: 0x28 0x23 gives 0x2328, which is 9000.
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
}  // namespace

// Steady time has an arbitrary origin, so it must not be compared with packet times, which come
// from the sensor's date fields.
std::int64_t UdpVistaPacketParser::monotonicNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

UdpVistaPacketParser::UdpVistaPacketParser(const IO_Sensor_Client_Params& params,
                                           std::shared_ptr<DeviceInfoDriver> deviceInfo)
    : Parser(params, std::move(deviceInfo)) {
  std::string name = "UDP Vista Driver POINTS [" + params.host + "]";
  if (deviceInfo_) {
    const std::string group = deviceInfo_->property("group_ip");
    if (!group.empty()) name += " grp [" + group + "]";
  } else {
    // A parser without device information gets its own, because updateAltScan writes the model
    // there without checking the pointer.
    deviceInfo_ = std::make_shared<DeviceInfoDriver>(std::string());
  }
  setLogger(LoggingManager::getInstance().getLogger(name));
  initPacketProcessing(params);
}

void UdpVistaPacketParser::initMath() {
  // The acquire load pairs with the release store below: a thread that sees true also sees the
  // filled tables and can skip the lock.
  if (static_init_.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(static_init_mutex_);
  // Checked again under the lock, since another thread may have filled the tables while this one
  // waited.
  if (static_init_.load(std::memory_order_acquire)) return;
  sin_azimuth_table_[0] = 0.f;
  cos_azimuth_table_[0] = 1.f;
  for (int k = 1; k < 36000; ++k) {
    const float a = static_cast<float>(k * 0.01 * kDegToRad);
    sin_azimuth_table_[k] = std::sin(a);
    cos_azimuth_table_[k] = std::cos(a);
  }
  static_init_.store(true, std::memory_order_release);
}

std::int64_t UdpVistaPacketParser::nanosecondsFromNTP(const unsigned char* packet) {
  return packetNanoseconds(secondsOfDate(packet), packet);
}

std::int64_t UdpVistaPacketParser::packetNanoseconds(std::int64_t seconds, const unsigned char* packet) {
  std::int32_t ns;
  // Copied rather than cast, as the field need not be aligned. With the seconds held to 2^32 the
  // product stays near 4.3e18, within a signed 64-bit integer.
  std::memcpy(&ns, packet + 1206, 4);
  return seconds * 1000000000LL + ns;
}

std::int64_t UdpVistaPacketParser::secondsOfDate(const unsigned char* packet) {
  std::tm t{};
  // The year byte counts from 2000 and tm_year from 1900, so 24 becomes 124; the month byte starts
  // at 1 and tm_mon at 0.
  t.tm_year = packet[1200] + 2000 - 1900;
  t.tm_mon = packet[1201] - 1;
  t.tm_mday = packet[1202];
  t.tm_hour = packet[1203];
  t.tm_min = packet[1204];
  t.tm_sec = packet[1205];
  t.tm_isdst = 0;
  const auto seconds = static_cast<std::int64_t>(std::mktime(&t));
  return std::max(-kMaxDateSeconds, std::min(seconds, kMaxDateSeconds));
}

std::int64_t PacketClock::nanoseconds(const unsigned char* packet) {
  // known_ forces the first conversion; without it a first packet whose date bytes are all zero
  // would match the initial date_ and get seconds that were never computed.
  if (!known_ || std::memcmp(date_, packet + 1200, sizeof date_) != 0) {
    seconds_ = UdpVistaPacketParser::secondsOfDate(packet);
    std::memcpy(date_, packet + 1200, sizeof date_);
    known_ = true;
  }
  return UdpVistaPacketParser::packetNanoseconds(seconds_, packet);
}

bool UdpVistaPacketParser::updateAltScan(const unsigned char* packet) {
  // The model byte is read from the first packet only. An unknown model is therefore logged once,
  // and every later packet is refused through shutDown_.
  if (setup_) return !shutDown_;
  setup_ = true;
  frameStartTime_ = kNoFrameStart;
  const float* angles = nullptr;
  const std::uint16_t* order = nullptr;
  std::string modelName;
  switch (packet[1211]) {
    case 'G':
      modelType_ = 0;
      modelName = "Orbit Vista";
      angles = vista_vertical_angle.data();
      order = firing_order.data();
      break;
    case 'Z':
      modelType_ = 1;
      modelName = "Orbit Cupola";
      angles = cupola_v1_vertical_angle.data();
      order = firing_order.data();
      break;
    // Reports the same model name as 'Z' but has its own angles and firing order, so the two must
    // stay separate cases.
    case ']':
      modelType_ = 2;
      modelName = "Orbit Cupola";
      angles = cupola_v2_vertical_angle.data();
      order = firing_order_v2.data();
      break;
    default:
      logger_.error() << "Lidar type Unknown. Shutting down...";
      shutDown_ = true;
      return false;
  }
  verticalAngle_.assign(angles, angles + 32);
  std::vector<std::uint64_t> firing(order, order + 32);
  if (verticalAngle_.size() != firing.size())
    throw std::logic_error("UDP Vista Parser provided beam angle and firing order vectors of unequal size");
  laserCount_ = static_cast<int>(verticalAngle_.size());
  sinVertical_.resize(laserCount_);
  cosVertical_.resize(laserCount_);
  rowToSlot_.resize(laserCount_);
  for (int i = 0; i < laserCount_; ++i) {
    // Inverts the firing order: if firing[0] is 5, row 5 of the cloud is read from slot 0. The
    // order must be a permutation of 0..31, or rows would be left unset or written out of bounds.
    // Angles stay indexed by slot.
    rowToSlot_[firing[i]] = static_cast<std::uint64_t>(i);
    const double a = verticalAngle_[i] * kDegToRad;
    sinVertical_[i] = static_cast<float>(std::sin(a));
    cosVertical_[i] = static_cast<float>(std::cos(a));
  }
  LOG_DEBUG(logger_) << "Lidar type " << modelName << (modelType_ == 2 ? "v2" : "") << " activated";
  deviceInfo_->setProperty("model", modelName);
  deviceInfo_->publishProperties();
  return true;
}

// Reads 12 blocks of 100 bytes: the azimuth at byte 2, then from byte 4 on 32 returns of two
// distance bytes and one intensity byte. Point 32 * i + s is return s of block i.
void UdpVistaPacketParser::decodePacket(const unsigned char* packet) {
  const bool dual = packet[1210] == 0x39;
  // Turns the azimuth by 90 degrees and wraps it: 30000 becomes 3000.
  for (int i = 0; i < 12; ++i) blockAzimuth_[i] = static_cast<std::uint16_t>((le16(packet + 100 * i + 2) + 9000) % 36000);
  for (int i = 0; i < 12; ++i) {
    int d;
    // The azimuth step to the next firing spreads a block's returns over the turn. In dual mode it
    // is taken two blocks ahead, otherwise one. The last blocks have no successor and reuse the
    // step that leads up to them.
    if (dual)
      d = i <= 9 ? blockAzimuth_[i + 2] - blockAzimuth_[i] : blockAzimuth_[i] - blockAzimuth_[i - 2];
    else
      d = i <= 10 ? blockAzimuth_[i + 1] - blockAzimuth_[i] : blockAzimuth_[11] - blockAzimuth_[10];
    // A step across zero comes out negative: from 35990 to 10 is -35980, corrected to 20.
    if (d < 0) d += 36000;
    const unsigned char* block = packet + 100 * i;
    for (int s = 0; s < 32; ++s) {
      const int p = 32 * i + s;
      // With block azimuth 35990 and step 20, return 16 lies 10 further on, at 36000, which wraps
      // to 0.
      pointAzimuth_[p] = static_cast<std::uint16_t>(static_cast<std::uint16_t>(blockAzimuth_[i] + (s * d) / 32) % 36000);
      const float raw = static_cast<float>(le16(block + 4 + 3 * s)) * 0.01f;
      // One count is 0.004 in the unit of minRange_ and maxRange_: a raw 2500 gives 10.
      distance_[p] = static_cast<float>(raw * distanceScale_);
      intensity_[p] = static_cast<float>(block[6 + 3 * s]);
    }
  }
}

// Appends points first up to, but not including, last of the packet decoded last, so decodePacket
// must have run before.
void UdpVistaPacketParser::collectPoints(std::uint64_t first, std::uint64_t last) {
  auto& buf = *points_;
  const bool cupola = modelType_ != 0;
  const float f = cupola ? 0.0209f : 0.03416f;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (std::uint64_t p = first; p < last; ++p) {
    const int c = pointAzimuth_[p];
    const float r = distance_[p];
    const std::size_t s = p % static_cast<std::uint64_t>(laserCount_);
    int e, o;
    // e is the beam's azimuth in the cloud and o the direction of a small horizontal offset of
    // length f. Model 0 runs against the packet azimuth (0 gives 17999, 17999 gives 0), the others
    // run with it. Adding 36000 keeps the table index from going negative.
    if (cupola) {
      e = (c + 18000) % 36000;
      o = (c - 2776 + 36000) % 36000;
    } else {
      e = (53999 - c) % 36000;
      o = (c + 2025 + 36000) % 36000;
    }
    PointBuffer::Element el;
    if (isPointInRange(r)) {
      const float beam = r * cosVertical_[s];
      el.x = std::fma(beam, cos_azimuth_table_[e], f * cos_azimuth_table_[o]);
      el.y = std::fma(beam, sin_azimuth_table_[e], f * sin_azimuth_table_[o]);
      el.z = r * sinVertical_[s];
    } else {
      // An out-of-range point is kept as NaN instead of skipped: organize finds points by
      // position, so a missing one would shift all that follow.
      el.x = el.y = el.z = nan;
    }
    el.range = r;
    el.azimuth = static_cast<float>(static_cast<float>(e) * 0.01 * kDegToRad);
    el.elevation = verticalAngle_[s];
    el.intensity = intensity_[p];
    buf.push_back(el);
  }
}

board::PointcloudConverterFunction UdpVistaPacketParser::converter() {
  // The function holds a plain pointer, so this parser must outlive every copy of it.
  UdpVistaPacketParser* self = this;
  return [self](std::shared_ptr<const std::vector<char>> packet) { return self->convert(std::move(packet)); };
}

void UdpVistaPacketParser::initPacketProcessing(const IO_Sensor_Client_Params& params) {
  sensorName_ = params.name;
  if (points_->capacity() < 150000) points_->expand(150000);
  // The tables must be ready before the converter is handed out below, since a subscriber may use
  // it from then on.
  initMath();
  lastAzimuth_ = -1;
  const auto now = monotonicNow();
  lastPacketTime_ = now;
  frameStartTime_ = kNoFrameStart;
  // Handed over, not kept: the converter points at this parser.
  messaging::MessageBoard::instance().notify(
      messaging::MessageBoard::keyExpr(board::kPointcloudConverter, sensorName_), converter());
}

// Returns null while a revolution is still being gathered. Any exception ends here: it is logged
// and the points gathered so far are discarded, so the next cloud holds only what follows.
UdpVistaPacketParser::CloudPtr UdpVistaPacketParser::convert(std::shared_ptr<const std::vector<char>> packet) {
  try {
    if (!packet || packet->size() < kPointPacketSize) throw std::length_error("short point-data packet");
    const auto* p = reinterpret_cast<const unsigned char*>(packet->data());
    if (!updateAltScan(p)) return nullptr;
    decodePacket(p);
    const std::uint64_t L = static_cast<std::uint64_t>(laserCount_);
    // A frame's time is the sensor's: a replay, an export or a busy machine takes as long as it takes over the
    // packets, and a paused replay pauses it; only a frame whose packets span more than a second is given up.
    const std::int64_t packetTime = frameClock_.nanoseconds(p);
    if (frameStartTime_ == kNoFrameStart) frameStartTime_ = packetTime;
    // Both times come from the packets. A frame begun at 10.0 s is given up by a packet of 11.2 s,
    // which then starts a new one.
    if (packetTime - frameStartTime_ > kFrameTimeoutNs) {
      logger_.error() << "It takes too long to collect the complete pointcloud";
      points_.clear();
      lastAzimuth_ = -1;
      frameStartTime_ = packetTime;
    }
    std::uint64_t boundary = 384;
    for (std::uint64_t m = 0, f = 0; m < 384; m += L, ++f) {
      const int a = pointAzimuth_[m];
      const int prev = lastAzimuth_;
      lastAzimuth_ = a;
      // Checks the first point of each block. A fall, such as 35980 to 10, marks the wrap, and
      // points from m on belong to the next revolution; an equal azimuth, as dual returns may
      // give, does not. -1 means there is no earlier block to compare with.
      if (prev != -1 && a < prev) {
        boundary = m;
        break;
      }
    }
    collectPoints(0, boundary);
    if (boundary == 384) {
      // Bounds memory when the azimuth never falls: at 384 points a packet the limit is reached
      // after about 5462 packets.
      if (points_.size() >= kMaxRevolutionPoints) {
        const std::uint64_t dropped = ++droppedRevolutions_;
        logger_.error() << "Revolution dropped: " << points_.size() << " points without the azimuth wrapping ("
                        << dropped << (dropped == 1 ? " revolution" : " revolutions") << " dropped)";
        points_.clear();
        frameStartTime_ = kNoFrameStart;
      }
      return nullptr;
    }
    const auto t = monotonicNow();
    // The packet holding the wrap also starts the new frame, so its time becomes the frame start.
    frameStartTime_ = packetTime;
    lastPacketTime_ = t;
    // Must run before the buffer is cleared and refilled with the rest of this packet; the cloud
    // carries host steady time, not sensor time.
    auto cloud = organize(flux::TimeStamp(static_cast<std::uint64_t>(t)));
    points_.clear();
    collectPoints(boundary, 384);
    return cloud;
  } catch (const std::exception& e) {
    logger_.warn() << "convert: " << e.what();
  } catch (...) {
    logger_.error() << "convert: unknown";
  }
  points_.clear();
  return nullptr;
}

UdpVistaPacketParser::CloudPtr UdpVistaPacketParser::organize(const flux::TimeStamp& timestamp) {
  const std::uint64_t L = static_cast<std::uint64_t>(laserCount_);
  const auto& buf = *points_;
  const std::uint64_t n = buf.size();
  if (frameCounter_ % 100 == 0 && (n == 0 || n % L != 0)) {
    logger_.warn() << "Somehow got UDP points [" << n << "] not a multiple of " << L;
    throw std::logic_error("Cannot process wrongly sized pointcloud");
  }
  CloudType::StorageType storage;
  auto& cart = *flux::slice<flux::CartF>(storage);
  auto& polar = *flux::slice<flux::PolarF>(storage);
  auto& inten = *flux::slice<flux::IntensityF>(storage);
  if (cart.capacity() < n) cart.expand(n);
  if (polar.capacity() < n) polar.expand(n);
  if (inten.capacity() < n) inten.expand(n);
  // Points are collected in whole groups of L, so the division leaves no remainder.
  const std::uint64_t columns = n / L;
  if (n >= L) {
    for (std::uint64_t r = 0; r < L; ++r) {
      for (std::uint64_t k = 0; k < columns; ++k) {
        // Model 0 is read backwards in columns and slots, because its cloud azimuth falls as
        // packets arrive; reversing makes it rise along a row. With 1000 columns and rowToSlot_[0]
        // equal to 4, row 0 starts at 999 * 32 + 27 = 31995.
        const std::uint64_t src = modelType_ == 0 ? (columns - 1 - k) * L + (L - 1 - rowToSlot_[r])
                                                  : L * k + rowToSlot_[r];
        const auto& el = buf[src];
        cart.push_back(static_cast<const flux::CartF&>(el));
        polar.push_back(static_cast<const flux::PolarF&>(el));
        inten.push_back(static_cast<const flux::IntensityF&>(el));
      }
    }
  }
  // Counts only clouds that are built, so a dropped revolution leaves no gap in the sequence
  // numbers.
  const std::uint64_t seq = frameCounter_++;
  flux::OrganizedHeader header(flux::Dim<2, false>(L, columns), flux::SensorID(sensorName_), flux::Sequence(seq),
                               timestamp);
  return std::make_unique<CloudType>(std::move(storage), std::move(header));
}

}  // namespace client
}  // namespace solvane
