#pragma once
// The vrec recorded-data format: file-name constants, encodings, the time index type and small
// helpers shared by the writer, the reader and the index files.
#include <cstdint>
#include <map>
#include <string>

#include <boost/regex_fwd.hpp>

namespace solvane {
namespace data_recorder {

// Encoding of the records of a data part and of an index array.
enum ECompressionType : std::int32_t { NO_COMPRESSION = 0, GZIP_COMPRESSION = 1 };

// Numeric sensor kind written into part headers: 0 unspecified, 1 Fjord series, 2 Pebble series, 10 other.
enum ESensorType : std::int32_t {
  SENSOR_TYPE_UNSPECIFIED = 0,
  SENSOR_TYPE_FJORD = 1,
  SENSOR_TYPE_PEBBLE = 2,
  SENSOR_TYPE_OTHER = 10
};

static const std::string VREC_EXTENSION = ".vrec";
static const std::string VREC_EXTENSION_PREFIX = ".v";
static const std::string VREC_INDEX_EXTENSION = ".index";
static const std::string VREC_INDEX_EXTENSION_PREFIX = ".i";
// "\.v\d+" and "\.i\d+" (include <boost/regex.hpp> to use them).
extern const boost::regex VREC_EXTENSION_PATTERN;
extern const boost::regex VREC_INDEX_EXTENSION_PATTERN;
static const std::string DOT_STRING = ".";
static const std::string EMPTY_STR = "";

// Magic numbers that open a data part and an index file.
constexpr std::uint32_t VREC_DATA_MAGIC = 265;
constexpr std::uint32_t VREC_INDEX_MAGIC = 266;

// The largest record (a serialized packet, after its length) or header a part may hold: readers read every record
// up to it, and the writer takes no packet whose record would be longer.
constexpr std::uint32_t kMaxRecordBytes = 1u << 30;
// The largest packet the writer takes: its record adds at most 23 bytes to the data (the time and two lengths,
// with their tags).
constexpr std::uint32_t kMaxPacketBytes = kMaxRecordBytes - 23;

// Where one record lies: the part's ordinal in its series and the record position in that part
// (file byte position for uncompressed parts, decompressed stream position for gzip parts).
struct VrecOffset {
  std::uint32_t fileIndex = 0;
  std::uint64_t offset = 0;
  bool operator==(const VrecOffset& o) const { return fileIndex == o.fileIndex && offset == o.offset; }
};

// Packet time (ns) to record position; the last record of a time wins.
using TimestampOffsetMap = std::map<std::uint64_t, VrecOffset>;

// True when a whole extension (".v07") names a data part.
bool isDataPartExtension(const std::string& extension);
// The part number of a whole data part extension (".v07" -> 7); -1 when the extension names no data part
// or its number is beyond what a series can hold (above INT32_MAX).
std::int64_t dataPartNumber(const std::string& extension);
// True when a whole extension names a data part or a whole ".vrec" file.
bool isRecordingExtension(const std::string& extension);

// The file base name a sensor's recorded data is stored under. Every byte outside [A-Za-z0-9._-] becomes
// "%XX" (upper-case hex), and so does a leading "."; the empty name becomes "%". Two names never share a
// base name, and none holds a "/" or starts with ".". The data itself keeps the sensor's own name.
//   sensorFileBaseName("Front Left") == "Front%20Left"
std::string sensorFileBaseName(const std::string& sensorName);
// The sensor name a base name was made from (its "%XX" escapes decoded); a base name without escapes, as
// in recordings made before names were encoded, is the name itself.
std::string sensorNameFromFileBaseName(const std::string& baseName);

// "<dir>/<file base name of source>.v<NN>" with the part number padded to at least two digits.
std::string dataPartPath(const std::string& directory, const std::string& source, std::int32_t part);

}  // namespace data_recorder
}  // namespace solvane
