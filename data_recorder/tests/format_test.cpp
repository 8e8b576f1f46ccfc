// The byte layout of messages and index files, the index path rule, and the index reader's checks.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "data_recorder/index_file.h"
#include "solvane_foundation/utils/header.pb.h"
#include "solvane_foundation/utils/raw_data_packet.pb.h"
#include "test_util.h"

#include <boost/filesystem.hpp>

using namespace solvane::data_recorder;
using namespace vrec_test;

TEST(VrecFormat, MessagesSerializeToTheDocumentedBytes) {
  solvane::io::RawDataHeader header;
  header.set_source("s1");
  header.set_timestamp(1);
  header.set_compression(solvane::io::RawDataHeader::UNCOMPRESSED);
  // 0A 02 73 31 is field 1 with two bytes, 10 01 is field 2 and 18 00 is field 3. The zero
  // compression is written out because the field was set explicitly.
  EXPECT_EQ(hex(header.SerializeAsString()), "0A 02 73 31 10 01 18 00");

  solvane::io::RawDataPacket packet;
  packet.set_timestamp(5);
  packet.set_length(3);
  packet.set_data(bytesOf({0xAA, 0xBB, 0xCC}));
  EXPECT_EQ(hex(packet.SerializeAsString()), "08 05 10 03 1A 03 AA BB CC");
}

TEST(VrecFormat, MissingRequiredFieldsDoNotParseAndUnknownCompressionReadsUncompressed) {
  solvane::io::RawDataPacket packet;
  EXPECT_FALSE(packet.ParseFromString(bytesOf({0x08, 0x05, 0x10, 0x03})));  // no data

  solvane::io::RawDataHeader header;
  // The last pair, 18 02, gives compression the value 2, which the enum does not have. Protobuf
  // puts such a value aside as an unknown field, so parsing succeeds and the getter falls back to
  // its default.
  ASSERT_TRUE(header.ParseFromString(bytesOf({0x0A, 0x02, 0x73, 0x31, 0x10, 0x01, 0x18, 0x02})));
  EXPECT_EQ(header.compression(), solvane::io::RawDataHeader::UNCOMPRESSED);
}

// A part extension is a lower-case .v followed by one or more digits and nothing else. The
// argument must begin at the dot, so x.v01 fails.
TEST(VrecFormat, ExtensionsAndPartNames) {
  struct Case {
    const char* ext;
    bool part;
  } cases[] = {{".v0", true}, {".v00", true}, {".v123", true}, {".v", false}, {".v1a", false},
               {".V1", false}, {".i03", false}, {".vrec", false}, {"x.v01", false}};
  for (const auto& c : cases) EXPECT_EQ(isDataPartExtension(c.ext), c.part) << c.ext;
  EXPECT_TRUE(isRecordingExtension(".vrec"));

  EXPECT_EQ(dataPartPath("rec", "s1", 0), "rec/s1.v00");
  EXPECT_EQ(dataPartPath("rec", "s1", 9), "rec/s1.v09");
  EXPECT_EQ(dataPartPath("rec", "s1", 10), "rec/s1.v10");
  EXPECT_EQ(dataPartPath("rec", "s1", 100), "rec/s1.v100");

  EXPECT_EQ(dataPartPath("rec", "Front Left", 3), "rec/Front%20Left.v03");
}

// Sensor names become file base names by percent-encoding: safe names stay as they are, everything else
// is escaped, no two names share a base name, and each base name decodes back to its name.
TEST(VrecFormat, SensorNamesMapToSafeUniqueFileBaseNames) {
  struct Case {
    std::string name;
    std::string base;
  } cases[] = {
      {"s1", "s1"},
      {"Lidar_01", "Lidar_01"},
      {"a.b-c", "a.b-c"},
      {"a..b", "a..b"},
      {"Front Left", "Front%20Left"},
      {"Front%20Left", "Front%2520Left"},
      {"a/b", "a%2Fb"},
      {"../x", "%2E.%2Fx"},
      {".", "%2E"},
      {"..", "%2E."},
      {".hidden", "%2Ehidden"},
      {"", "%"},
      {"%", "%25"},
      {"x\n", "x%0A"},
      {"fe80::1%eth0", "fe80%3A%3A1%25eth0"},
      {"Gau\xC3\x9F", "Gau%C3%9F"},
  };
  // Collects the encoded names so that two inputs giving the same base name fail at the insert.
  // The closest pair is Front Left and Front%20Left: escaping the percent sign itself turns the
  // second into Front%2520Left.
  std::set<std::string> bases;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string base = sensorFileBaseName(c.name);
    EXPECT_EQ(base, c.base);
    EXPECT_TRUE(bases.insert(base).second) << "shared base name " << base;
    EXPECT_EQ(base.find('/'), std::string::npos);
    // Of the dots, just a leading one is escaped, which keeps . and .. from naming directories.
    // front() is valid here because even the empty name encodes to a lone percent sign.
    EXPECT_NE(base.front(), '.');
    EXPECT_EQ(sensorNameFromFileBaseName(base), c.name);
  }
  // Base names not made by the encoder read as they stand; lower-case escapes decode too.
  EXPECT_EQ(sensorNameFromFileBaseName("100%"), "100%");
  EXPECT_EQ(sensorNameFromFileBaseName("a%zzb"), "a%zzb");
  EXPECT_EQ(sensorNameFromFileBaseName("a%2fb"), "a/b");
}

TEST(IndexPath, FollowsTheDataPath) {
  EXPECT_EQ(IndexFileWriter::vrecPathToIndexPath("dir/s1.v03"), "dir/s1.i03");
  EXPECT_EQ(IndexFileWriter::vrecPathToIndexPath("run.vrec"), "run.index");
  EXPECT_EQ(IndexFileWriter::vrecPathToIndexPath("s1.v123"), "s1.i123");
  // Apart from .vrec, just the first letter of the extension changes to i, so the digits after it
  // carry over and pair the index with its part.
  EXPECT_EQ(IndexFileWriter::vrecPathToIndexPath("a/b/x.xy5"), "a/b/x.iy5");
  EXPECT_THROW(IndexFileWriter::vrecPathToIndexPath("dir/noext"), std::out_of_range);
}

TEST(IndexFile, WorkedExampleBytesAndReadBack) {
  TempDir dir;
  TimestampOffsetMap map{{5000, {0, 11}}};
  IndexFileWriter writer({dir / "s1.v00"}, map, NO_COMPRESSION);
  EXPECT_EQ(writer.writeIndices(), 14u);
  // 8A 02 is the varint 266, 04 the header size, then come compression 0 and array length 7. In
  // the entry 0A 05, the bytes 88 27 are 8 + 39 * 128 = 5000 and 0B is offset 11. That makes 2 + 1
  // + 4 + 7 = 14 bytes.
  EXPECT_EQ(hex(readFile(dir / "s1.i00")), "8A 02 04 08 00 10 07 0A 05 08 88 27 10 0B");

  IndexFileReader reader;
  TimestampOffsetMap loaded;
  ASSERT_TRUE(reader.readIndices(dir / "s1.i00", loaded, 0));
  EXPECT_EQ(loaded, map);

  const auto decoded = decodeIndexFile(dir / "s1.i00", false);
  EXPECT_EQ(decoded.headerText, "compression: UNCOMPRESSED\nlength: 7\n");
  EXPECT_EQ(decoded.arrayText, "indices {\n  timestamp: 5000\n  offset: 11\n}\n");
}

class IndexFileBoth : public ::testing::TestWithParam<ECompressionType> {};

TEST_P(IndexFileBoth, WritesOnlyPartsWithEntriesAndReadsThemBack) {
  const bool gzip = GetParam() == GZIP_COMPRESSION;
  TempDir dir;
  TimestampOffsetMap map;
  // Entries 0 to 249 go to file 0 and the other 250 to file 2, leaving file 1 without an entry.
  for (std::uint64_t i = 0; i < 500; ++i) map[1'000'000'000ull + i * 1000] = {i < 250 ? 0u : 2u, 11 + i * 40};
  IndexFileWriter writer({dir / "s.v00", dir / "s.v01", dir / "s.v02"}, map, GetParam());
  const auto total = writer.writeIndices();
  EXPECT_TRUE(boost::filesystem::exists(dir / "s.i00"));
  EXPECT_FALSE(boost::filesystem::exists(dir / "s.i01"));
  EXPECT_TRUE(boost::filesystem::exists(dir / "s.i02"));
  const auto onDisk = readFile(dir / "s.i00").size() + readFile(dir / "s.i02").size();
  if (gzip) {
    EXPECT_GT(total, onDisk);  // counts the array before compression
  } else {
    EXPECT_EQ(total, onDisk);
  }

  IndexFileReader reader;
  TimestampOffsetMap loaded;
  ASSERT_TRUE(reader.readIndices(dir / "s.i00", loaded, 0));
  // The index holds times and offsets but no file number, so the caller passes the ordinal. This
  // second read adds to what the first one loaded.
  ASSERT_TRUE(reader.readIndices(dir / "s.i02", loaded, 2));
  EXPECT_EQ(loaded, map);

  // protoc agrees on every entry.
  const auto decoded = decodeIndexFile(dir / "s.i02", gzip);
  EXPECT_NE(decoded.headerText.find(gzip ? "compression: GZIP" : "compression: UNCOMPRESSED"), std::string::npos);
  std::size_t entries = 0;
  for (std::size_t p = 0; (p = decoded.arrayText.find("indices {", p)) != std::string::npos; ++p) ++entries;
  EXPECT_EQ(entries, 250u);
  // The first entry of file 2 is i = 250, with time 1000000000 + 250 * 1000 and offset 10011.
  EXPECT_NE(decoded.arrayText.find("timestamp: 1000250000\n  offset: " + std::to_string(11 + 250 * 40)),
            std::string::npos);
}

TEST_P(IndexFileBoth, CutOrDamagedIndexIsRefusedAndLeavesTheMapAlone) {
  TempDir dir;
  TimestampOffsetMap map;
  for (std::uint64_t i = 0; i < 100; ++i) map[i * 1000] = {0, i * 20};
  IndexFileWriter({dir / "s.v00"}, map, GetParam()).writeIndices();
  const std::string good = readFile(dir / "s.i00");

  // Cut between entries (an uncompressed array would still parse), inside an entry, inside the
  // header, an empty file and a wrong magic: none may load.
  const bool gzip = GetParam() == GZIP_COMPRESSION;
  const std::string cutBetweenEntries = gzip ? good.substr(0, good.size() / 2) : good.substr(0, good.size() - 6);
  // The four-byte prefix ends one byte into the header, after the magic and the header's size. The
  // last case puts 265, the number HandPart opens a data part with, where 266 belongs.
  const std::vector<std::string> bad = {cutBetweenEntries, good.substr(0, gzip ? good.size() * 3 / 4 : good.size() - 3), good.substr(0, 4), "",
                                        bytesOf({0x89, 0x02}) + good.substr(2)};
  IndexFileReader reader;
  for (const auto& b : bad) {
    writeFile(dir / "bad.i00", b);
    // The entry already in the map shows whether a refused file cleared it or added some entries
    // before the fault was found.
    TimestampOffsetMap loaded{{42, {7, 7}}};
    EXPECT_FALSE(reader.readIndices(dir / "bad.i00", loaded, 0)) << hex(b.substr(0, 8)) << " size " << b.size();
    EXPECT_EQ(loaded, (TimestampOffsetMap{{42, {7, 7}}}));
  }
  // The same reader still reads a good file afterwards; after an uncompressed array trailing bytes are ignored.
  writeFile(dir / "more.i00", gzip ? good : good + "xyz");
  TimestampOffsetMap loaded;
  EXPECT_TRUE(reader.readIndices(dir / "more.i00", loaded, 0));
  EXPECT_EQ(loaded, map);
  // A missing file is reported by an exception, whereas a damaged one gives a false return.
  EXPECT_THROW(reader.readIndices(dir / "missing.i00", loaded, 0), std::runtime_error);
}

INSTANTIATE_TEST_SUITE_P(Encodings, IndexFileBoth, ::testing::Values(NO_COMPRESSION, GZIP_COMPRESSION));

TEST(IndexFile, LaterPartWinsEqualTimesAndLargePartNumbersKeepTheirOrdinal) {
  TempDir dir;
  IndexFileWriter({dir / "a.v00"}, {{100, {0, 11}}, {200, {0, 31}}}, NO_COMPRESSION).writeIndices();
  IndexFileWriter({dir / "a.v01"}, {{200, {0, 11}}}, NO_COMPRESSION).writeIndices();
  IndexFileReader reader;
  TimestampOffsetMap map;
  ASSERT_TRUE(reader.readIndices(dir / "a.i00", map, 0));
  // Time 200 is in both files and the later read replaces the earlier value. The ordinal 70000
  // does not fit in 16 bits, so narrowing it would show up as 4464.
  ASSERT_TRUE(reader.readIndices(dir / "a.i01", map, 70000));
  EXPECT_EQ(map.at(100), (VrecOffset{0, 11}));
  EXPECT_EQ(map.at(200), (VrecOffset{70000, 11}));
}

TEST(IndexFile, EmptyMapWritesNothingAndForeignFileIndexIsRefused) {
  TempDir dir;
  EXPECT_EQ(IndexFileWriter({dir / "s.v00"}, {}, NO_COMPRESSION).writeIndices(), 0u);
  EXPECT_FALSE(boost::filesystem::exists(dir / "s.i00"));
  // The map names file 1 while the list holds file 0 alone. The constructor itself refuses this,
  // before writeIndices could run.
  EXPECT_THROW(IndexFileWriter({dir / "s.v00"}, {{1, {1, 0}}}, NO_COMPRESSION), std::invalid_argument);
}
