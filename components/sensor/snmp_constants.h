#pragma once
// SNMP object identifiers of the sensors' health values.
namespace snmp_constants {

constexpr const char* FJORD_ZYNQ_TURRET_SPEED_OID = ".1.3.6.1.4.1.52817.1.7";
constexpr const char* FJORD_ZYNQ_STATUS_OID = ".1.3.6.1.4.1.52817.1.9";
constexpr const char* FJORD_ZYNQ_TEMPERATURE_OID = ".1.3.6.1.4.1.52817.1.10";
constexpr const char* FJORD_ERRORS_OID = ".1.3.6.1.4.1.52817.1.22";
constexpr const char* FJORD_HFOV_START_ANGLE_OID = ".1.3.6.1.4.1.52817.1.25";
constexpr const char* FJORD_HFOV_END_ANGLE_OID = ".1.3.6.1.4.1.52817.1.26";
constexpr const char* PEBBLE_TEMPERATURE_OID = ".1.3.6.1.4.1.52817.2.0";
constexpr const char* PEBBLE_FRAME_RATE_OID = ".1.3.6.1.4.1.52817.2.1";
constexpr const char* PEBBLE_MIN_RANGE_OID = ".1.3.6.1.4.1.52817.2.2";
constexpr const char* PEBBLE_MAX_RANGE_OID = ".1.3.6.1.4.1.52817.2.3";
constexpr const char* PEBBLE_START_ANGLE_OID = ".1.3.6.1.4.1.52817.2.4";
constexpr const char* PEBBLE_STOP_ANGLE_OID = ".1.3.6.1.4.1.52817.2.5";
// Default read community; the one in use is the SNMP poller's setting (SNMPManager::READ_COMMUNITY_SETTING).
constexpr const char* SNMP_COMMUNITY = "tovelink";

}  // namespace snmp_constants
