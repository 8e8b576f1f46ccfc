// Sensor: health over SNMP and from driver clients, error codes.
#include <cmath>

#include <QDateTime>
#include <QPointer>

#include "components/sensor/sensor.h"
#include "components/sensor/sensor_services.h"
#include "components/sensor/snmp_constants.h"

using namespace snmp_constants;

namespace {

// Drops the constant's first character. Requests use this shortened form, but the reply map is
// searched with the whole constant, so the two spellings must not be swapped.
std::string bare(const char* oid) { return std::string(oid + 1); }

// The value of an OID as a number; false when missing or not a number.
bool number(const solvane::SNMPDataMap& map, const char* oid, double& out) {
  auto it = map.find(oid);
  if (it == map.end()) return false;
  bool ok = false;
  const double v = QString::fromUtf8(it->second.c_str()).trimmed().toDouble(&ok);
  if (!ok) return false;
  out = v;  // "inf" and "nan" are numbers, impossible ones
  return true;
}

// `value` when it lies within [low, high] (after narrowing to float for the float fields), else NaN.
double checked(double value, double low, double high) {
  // Any comparison with NaN is false, so a NaN input falls through to NaN as well; 150 checked
  // against [0, 120] also gives NaN.
  return value >= low && value <= high && std::isfinite(static_cast<float>(value)) ? value : std::nan("");
}

// SNMP carries integers of 32 bits: a raw value beyond them did not come from the sensor's counters.
constexpr double kMaxSnmpInteger = 4294967295.0;

// Stricter than number(): "1.5" and "1e3" are refused, since the results are compared exactly or
// tested bit by bit.
bool integer(const solvane::SNMPDataMap& map, const char* oid, long long& out) {
  auto it = map.find(oid);
  if (it == map.end()) return false;
  bool ok = false;
  const long long v = QString::fromUtf8(it->second.c_str()).trimmed().toLongLong(&ok);
  if (!ok) return false;
  out = v;
  return true;
}

}  // namespace

// Polled for models outside the SNMP_PEBBLE_OIDS table. parseSNMPResponse reads back these same
// values, so an OID added here has no effect until it is read there too.
const std::vector<std::string> Sensor::FJORD_OIDS_ = {
    bare(FJORD_ZYNQ_TEMPERATURE_OID), bare(FJORD_ZYNQ_STATUS_OID),      bare(FJORD_ZYNQ_TURRET_SPEED_OID),
    FJORD_ERRORS_OID,                 bare(FJORD_HFOV_START_ANGLE_OID), bare(FJORD_HFOV_END_ANGLE_OID)};

const std::vector<std::string> Sensor::PEBBLE_OIDS_ = {
    bare(PEBBLE_TEMPERATURE_OID), bare(PEBBLE_FRAME_RATE_OID),  bare(PEBBLE_MIN_RANGE_OID),
    bare(PEBBLE_MAX_RANGE_OID),   bare(PEBBLE_START_ANGLE_OID), bare(PEBBLE_STOP_ANGLE_OID)};

// Registers the sensor with the shared poller or takes it off again. The poller serves other
// sensors too, so unsubscribing removes this host only and leaves the thread running.
void Sensor::updateSNMPSubscription(bool subscribe) {
  auto* snmp = solvane::scanora::snmpManager();
  if (subscribe) {
    // This table picks the OIDs to ask for, while parseSNMPResponse picks its branch with
    // parsePebbleSensors(); the two must agree on a model, or the reply is searched for values
    // that were not requested.
    const bool pebble = SensorTypes::getInstance()->updateSNMPPebbleOIDS(model_);
    // A weak pointer, so that a subscription does not keep the sensor alive.
    QPointer<Sensor> self(this);
    // Replies are applied on the sensor's own thread, never on the poll thread.
    auto callback = [self](SNMPDataMapPtr reply) {
      if (!self) return;
      QMetaObject::invokeMethod(self.data(), [self, reply] {
        if (self) self->parseSNMPResponse(reply);
      }, Qt::QueuedConnection);
    };
    // Remembers the address used for registration, so that the same host is removed later even if
    // ip_ has changed by then.
    snmpHost_ = ip_;
    // An empty community: the poller's read-community setting (default "tovelink").
    snmp->addHost(ip_.toUtf8().toStdString(), std::string(), callback, pebble ? PEBBLE_OIDS_ : FJORD_OIDS_, false);
    if (!snmp->isRunning()) snmp->start();
  } else {
    if (!snmp->isRunning()) return;
    const QString host = snmpHost_.isEmpty() ? ip_ : snmpHost_;
    snmp->deleteHost(host.toUtf8().toStdString(), false);
    snmpHost_.clear();
  }
}

// The scale depends on the series and, for some models, on the revision, so the result changes
// with what setRevision() has stored. A model without a rule gives -1.
double Sensor::parseSnmpHfov(double value) const {
  return SensorTypes::getInstance()->solvaneParseSnmpHfov(model_, value, revision_.toStdString(), newerRevision_);
}

// Applies one reply. A numeric field whose value is missing or unreadable keeps its last reading,
// while one out of range becomes NaN. A null reply is dropped without a signal; any other updates
// healthTime_ and emits, even when no field changed.
void Sensor::parseSNMPResponse(SNMPDataMapPtr snmpDataMap) {
  if (!snmpDataMap) return;
  const solvane::SNMPDataMap& map = *snmpDataMap;
  double v = 0;
  const auto temperature = [](double t) { return static_cast<float>(checked(t, kMinTemperature, kMaxTemperature)); };
  const auto rate = [](double r) { return static_cast<float>(checked(r, 0, kMaxFrameRate)); };
  // NaN equals nothing, itself included, so the comparison fails for a raw value that is NaN,
  // infinite or beyond 32 bits; only the rest reach the scaling.
  const auto angle = [this](double raw) {
    return checked(raw, -kMaxSnmpInteger, kMaxSnmpInteger) == raw ? parseSnmpHfov(raw) : std::nan("");
  };
  // These readings come in hundredths: a temperature of 2350 is 23.5. The angles are passed on
  // raw, because parseSnmpHfov() does their division.
  if (SensorTypes::getInstance()->parsePebbleSensors(model_)) {
    if (number(map, PEBBLE_TEMPERATURE_OID, v)) temperature_ = temperature(v / 100.0);
    if (number(map, PEBBLE_FRAME_RATE_OID, v)) frameRate_ = rate(v / 100.0);
    if (number(map, PEBBLE_MIN_RANGE_OID, v)) minRange_ = checked(v / 100.0, 0, kMaxRange);
    if (number(map, PEBBLE_MAX_RANGE_OID, v)) maxRange_ = checked(v / 100.0, 0, kMaxRange);
    if (number(map, PEBBLE_START_ANGLE_OID, v)) fovStart_ = angle(v);
    if (number(map, PEBBLE_STOP_ANGLE_OID, v)) fovEnd_ = angle(v);
  } else {
    if (number(map, FJORD_ZYNQ_TEMPERATURE_OID, v)) temperature_ = temperature(v);
    // A sensor whose encoder ticks are unknown (zero) has no valid frame rate.
    if (number(map, FJORD_ZYNQ_TURRET_SPEED_OID, v))
      frameRate_ = encoderTicks_ != 0 ? rate(v * 10.0 / static_cast<double>(encoderTicks_)) : std::nanf("");
    // Without a readable status the previous gpsStatus_ stays.
    long long status = 0;
    if (integer(map, FJORD_ZYNQ_STATUS_OID, status)) {
      // Revision D5 also sets newerRevision_ (see the pattern in setRevision), so it has to be
      // named here to count as legacy along with the older ones.
      const bool legacy =
          SensorTypes::getInstance()->parseFjordSensors(model_) && (revision_ == "D5" || !newerRevision_);
      GPSStatus s = GPS_NO_STATUS;
      // Legacy sensors give a meaning to 11 and 19 only; the other listed codes become
      // GPS_NO_STATUS for them, as unlisted ones do for every sensor.
      switch (status) {
        case 3: s = legacy ? GPS_NO_STATUS : GPS_LOCK_IN_PROGRESS; break;
        case 7: s = legacy ? GPS_NO_STATUS : GPS_UNLOCKED_NOISY_PPS; break;
        case 11: s = legacy ? GPS_UNLOCKED : GPS_UNLOCKED_NO_PPS; break;
        case 15: s = legacy ? GPS_NO_STATUS : GPS_UNLOCKED_PPS_LOST; break;
        case 19: s = GPS_LOCKED; break;
        case 23: s = legacy ? GPS_NO_STATUS : GPS_LOCKED_SUBOPTIMAL_PPS; break;
        case 27: s = legacy ? GPS_NO_STATUS : GPS_UNLOCKED_PPS_LOST_6; break;
        case 31: s = legacy ? GPS_NO_STATUS : GPS_UNLOCKED_PPS_LOST_7; break;
        default: s = GPS_NO_STATUS;
      }
      gpsStatus_ = s;
    }
    // The fraction is cut before scaling: 3599.7 becomes 3599, which a division by ten turns into
    // 359.9.
    if (number(map, FJORD_HFOV_START_ANGLE_OID, v)) fovStart_ = angle(std::trunc(v));
    if (number(map, FJORD_HFOV_END_ANGLE_OID, v)) fovEnd_ = angle(std::trunc(v));
    long long code = 0;
    // Unlike the readings above, a missing, unreadable or negative code counts as 0, so an error
    // from an earlier reply is cleared rather than kept.
    if (!integer(map, FJORD_ERRORS_OID, code) || code < 0) code = 0;
    processError(static_cast<unsigned int>(code));
  }
  healthTime_ = QDateTime::currentMSecsSinceEpoch();
  emit snmpResponseRecieved();
}

// Turns the bit mask into one text by joining the message of each table row that matches: 0x11
// gives "Version Mismatch. High Sensor Temperature. ". A code with none of these bits, such as
// 0x80, raises no flag and has an empty text, but the code itself still reaches setError().
void Sensor::processError(unsigned int code) {
  QString text;
  bool flag = false;
  if (code == 0) text = "None";
  // QT_TR_NOOP only marks the texts for translation; tr() in the loop translates them. The mask
  // 0x30 spans two bits, and either or both give its message once.
  const struct {
    unsigned bits;
    const char* text;
  } table[] = {{0x1, QT_TR_NOOP("Version Mismatch. ")},
               {0x2, QT_TR_NOOP("Watchdog Violation. ")},
               {0x4, QT_TR_NOOP("Motor Initialization Error. ")},
               {0x8, QT_TR_NOOP("Insufficient Motor Velocity. ")},
               {0x30, QT_TR_NOOP("High Sensor Temperature. ")},
               {0x40, QT_TR_NOOP("Field Of View Is Blocked. ")}};
  for (const auto& e : table) {
    if (code & e.bits) {
      text += tr(e.text);
      flag = true;
    }
  }
  setError(flag, code, text);
}

// Takes a whole state at once, so each report overwrites every field here, model and MAC included.
// The signal comes last, when listeners can read the complete set.
void Sensor::updateSensorHealthInfo(solvane::client::SensorState state) {
  temperature_ = static_cast<float>(checked(state.temperature, kMinTemperature, kMaxTemperature));
  frameRate_ = static_cast<float>(checked(state.frameRate, 0, kMaxFrameRate));
  processError(static_cast<unsigned int>(state.errorCode));
  setModel(parseSensorModel(QString::fromStdString(state.model)));
  setMac(QString::fromStdString(state.mac));
  healthTime_ = QDateTime::currentMSecsSinceEpoch();
  emit sensorHealthInfoUpdated();
}
