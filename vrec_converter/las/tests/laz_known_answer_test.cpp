// Known-answer vectors of the LAZ format: coder, models, chunk table, LASzip record and whole point blocks.
#include <functional>

#include "vrec_converter/las/arithmetic_encoder.h"
#include "vrec_converter/las/integer_compressor.h"
#include "vrec_converter/las/las_file_writer.h"
#include "vrec_converter/las/laz_chunk_compressor.h"
#include "vrec_converter/las/tests/test_support.h"

namespace solvane {
namespace las {
namespace {

using namespace test;

// One coder vector: ops runs on a freshly reset encoder, and bytes is the complete stream after
// finish(), in hex. The closing bytes count too, so even a case that encodes nothing expects four
// bytes.
struct CoderCase {
  const char* id;
  std::function<void(ArithmeticEncoder&)> ops;
  const char* bytes;
};

TEST(ArithmeticEncoder, KnownOutputs) {
  // Symbol 0 leaves the bottom of the coding interval at zero, which is why A2 and A4 end in the
  // same bytes as A1. A8 splits its 23 bits, low 16 first: 0xBCDE * 0xFFFF = 0xBCDD4322 sends BC
  // DD, and adding the top seven bits, 0x7A, overflows 32 bits, so the carry turns DD into the DE
  // expected here.
  const std::vector<CoderCase> cases = {
      {"A1 nothing", [](ArithmeticEncoder&) {}, "01 00 00 00"},
      {"A2 symbol 0 of 6", [](ArithmeticEncoder& e) { SymbolModel m(6); e.encodeSymbol(m, 0); }, "01 00 00 00"},
      {"A3 ten zeros of 6",
       [](ArithmeticEncoder& e) {
         SymbolModel m(6);
         // Six symbols complete the first cycle of a six-symbol model, so the last four zeros are
         // coded with the rebuilt distribution.
         for (int i = 0; i < 10; ++i) e.encodeSymbol(m, 0);
       },
       "00 00 01 00 00 00"},
      {"A4 symbol 0 of 64", [](ArithmeticEncoder& e) { SymbolModel m(64); e.encodeSymbol(m, 0); }, "01 00 00 00"},
      {"A5 symbol 63 of 64", [](ArithmeticEncoder& e) { SymbolModel m(64); e.encodeSymbol(m, 63); }, "FC 00 00 00"},
      {"A6 bits",
       [](ArithmeticEncoder& e) {
         BitModel m;
         // Ten bits reach past the first adaptation, which comes after four, so the later bits are
         // coded with changed odds.
         for (int b : {0, 1, 1, 0, 1, 0, 0, 0, 1, 1}) e.encodeBit(m, uint32_t(b));
       },
       "68 C6 00 00 00"},
      {"A7 short and int",
       [](ArithmeticEncoder& e) {
         // The value is multiplied by the interval length shifted down 16 bits: 0xABCD * 0xFFFF =
         // 0xABCC5433, so AB CC goes out and 0x5433 stays as the upper half of the base.
         e.writeShort(0xABCD);
         // The low half goes first: 0x54330000 + 0x5678 * 0xFFFF = 0xAAAAA988 gives AA AA, then
         // 0xA9880000 + 0x1234 * 0xFFFF = 0xBBBBEDCC gives BB BB. Swapping the halves would change
         // the stream.
         e.writeInt(0x12345678);
       },
       "AB CC AA AA BB BB EE 00 00 00"},
      {"A8 23 raw bits", [](ArithmeticEncoder& e) { e.writeBits(23, 0x7ABCDE); }, "BC DE 37 A1 00 00"},
  };
  ArithmeticEncoder enc;
  for (const auto& c : cases) {
    enc.reset();  // the same encoder serves every case: reset() must restore the initial state
    c.ops(enc);
    enc.finish();
    // The expected text goes through hex() and back so that both sides share spacing and letter
    // case, and a mismatch prints as readable bytes.
    EXPECT_EQ(toHex(enc.bytes()), toHex(hex(c.bytes))) << c.id;
  }
}

TEST(SymbolModel, InitialDistributions) {
  struct Case {
    uint32_t n;
    std::vector<uint32_t> first;
    uint32_t last, total, cycle;
  };
  // With one count per symbol, entry k is k * floor(2^31 / n) >> 16. For n = 6 the quotient is cut
  // to 357913941, so entry 3 is 16383 and not 16384. The cycle is (n + 6) / 2 in whole numbers: 17
  // gives 11 and 516 gives 261.
  const std::vector<Case> cases = {
      {6, {0, 5461, 10922, 16383, 21845, 27306}, 27306, 6, 6},
      {17, {0, 1927, 3855, 5782, 7710, 9637}, 30840, 17, 11},
      {33, {0, 992, 1985, 2978, 3971, 4964}, 31775, 33, 19},
      {64, {0, 512, 1024, 1536, 2048, 2560}, 32256, 64, 35},
      {256, {0, 128, 256, 384, 512, 640}, 32640, 256, 131},
      {516, {0, 63, 127, 190, 254, 317}, 32704, 516, 261},
  };
  for (const auto& c : cases) {
    SymbolModel m(c.n);
    // No symbol is encoded here, so the distribution has to be asked for before it is read.
    m.prepare();
    // Six entries is the size of the smallest model in the list; a case with fewer symbols would
    // read past the end.
    EXPECT_EQ(std::vector<uint32_t>(m.dist.begin(), m.dist.begin() + 6), c.first) << c.n;
    // The table holds one lower bound per symbol and no closing 32768, so its last entry is where
    // symbol n - 1 starts: 63 * 512 = 32256 for 64 symbols.
    EXPECT_EQ(m.dist.back(), c.last) << c.n;
    EXPECT_EQ(m.total, c.total) << c.n;
    EXPECT_EQ(m.u, c.cycle) << c.n;
    EXPECT_EQ(m.r, c.cycle) << c.n;
  }
  SymbolModel m64(64);
  m64.prepare();
  // 32768 / 64 is exactly 512, so no entry is rounded and the whole table can be checked by
  // formula.
  for (uint32_t k = 0; k < 64; ++k) EXPECT_EQ(m64.dist[k], 512 * k);
}

TEST(SymbolModel, AdaptsAndResets) {
  ArithmeticEncoder enc;
  enc.reset();
  SymbolModel m(6);
  // Six zeros finish the first cycle exactly: the count of symbol 0 goes from 1 to 7, the total
  // from 6 to 12, and symbol 1 now starts at 7 * 32768 / 12 = 19114, rounded down. The next cycle
  // is 5 * 6 / 4 = 7.
  for (int i = 0; i < 6; ++i) enc.encodeSymbol(m, 0);
  EXPECT_EQ(m.counts, (std::vector<uint32_t>{7, 1, 1, 1, 1, 1}));
  EXPECT_EQ(m.total, 12u);
  EXPECT_EQ(m.dist, (std::vector<uint32_t>{0, 19114, 21845, 24575, 27306, 30037}));
  EXPECT_EQ(m.u, 7u);
  EXPECT_EQ(m.r, 7u);
  // Exactly the second cycle; one symbol fewer would leave the old table in place. Symbol 1 moves
  // to 14 * 32768 / 19 = 24144, and the cycle grows to 5 * 7 / 4 = 8.
  for (int i = 0; i < 7; ++i) enc.encodeSymbol(m, 0);
  EXPECT_EQ(m.counts, (std::vector<uint32_t>{14, 1, 1, 1, 1, 1}));
  EXPECT_EQ(m.total, 19u);
  EXPECT_EQ(m.dist, (std::vector<uint32_t>{0, 24144, 25869, 27594, 29318, 31043}));
  EXPECT_EQ(m.u, 8u);

  // The model now carries the history of 13 symbols, all of which reset() must drop.
  m.reset();
  m.prepare();
  EXPECT_EQ(m.counts, (std::vector<uint32_t>(6, 1)));
  EXPECT_EQ(m.dist[1], 5461u);
  EXPECT_EQ(m.total, 6u);
}

TEST(BitModel, Adapts) {
  ArithmeticEncoder enc;
  enc.reset();
  // Both models start with one count for each bit value and share an encoder without affecting
  // each other. Four zeros give 5 of 6, or 5 * 8192 / 6 = 6826; four ones leave 1 of 6, or 1365,
  // both rounded down.
  BitModel zeros, ones;
  for (int i = 0; i < 4; ++i) enc.encodeBit(zeros, 0);
  for (int i = 0; i < 4; ++i) enc.encodeBit(ones, 1);
  EXPECT_EQ(zeros.c0, 5u);
  EXPECT_EQ(zeros.c, 6u);
  EXPECT_EQ(zeros.p0, 6826u);
  EXPECT_EQ(zeros.u, 5u);
  EXPECT_EQ(ones.c0, 1u);
  EXPECT_EQ(ones.c, 6u);
  EXPECT_EQ(ones.p0, 1365u);
  EXPECT_EQ(ones.u, 5u);
}

TEST(ChunkTable, KnownCodedCounts) {
  // The numbers are chunk sizes in bytes. The first vector returns in block case K1, whose only
  // chunk is a 28-byte raw record and 4 coder bytes, 32 in all.
  const std::vector<std::pair<std::vector<uint32_t>, const char*>> cases = {
      {{32}, "2E 4C 00 00 00"},
      {{100}, "3C 4C 00 00 00"},
      {{1000}, "55 23 5F 00 00"},
      {{298000}, "97 CC 3F 19 00 00 00"},
      {{500000, 499990, 500010}, "9A C9 3A AC 51 95 00 00 00"},
  };
  for (const auto& [counts, coded] : cases) {
    // The table opens with eight uncoded bytes: four zeros, then the number of chunks, low byte
    // first. Setting one byte is enough while a list has fewer than 256 entries.
    Bytes expected(8, 0);
    expected[4] = uint8_t(counts.size());
    const Bytes tail = hex(coded);
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(toHex(encodeChunkTable(counts)), toHex(expected)) << counts.front();
  }
  // Without chunks the coder is not run at all, so not even its closing bytes follow the head.
  EXPECT_EQ(toHex(encodeChunkTable({})), "00 00 00 00 00 00 00 00");
}

TEST(LaszipVlr, KnownBytes) {
  // The record is 100 bytes long, and the point block offset in KnownPointBlocks depends on that.
  // The argument 50000 is 0xC350, stored low byte first as 50 C3 00 00.
  const Bytes expected = hex(
      "00 00 6C 61 73 7A 69 70 20 65 6E 63 6F 64 65 64 00 00 BC 56 2E 00"
      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
      "02 00 00 00 03 04 03 00 00 00 00 00 50 C3 00 00"
      "FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF"
      "02 00 06 00 14 00 02 00 07 00 08 00 02 00");
  const auto vlr = laszipVlr(50000);
  EXPECT_EQ(toHex(Bytes(vlr.begin(), vlr.end())), toHex(expected));
}

// Whole point blocks: a file written from raw records, compared from the point block on.
struct BlockCase {
  const char* id;
  std::vector<std::string> records;  // 28 raw bytes each, in hex
  // Counted in points: K5 splits five points by 2 into chunks of 2, 2 and 1.
  uint32_t chunkSize;
  const char* offset;                 // the chunk-table offset field
  std::vector<std::pair<std::size_t, std::string>> chunks;  // index of the raw first record, coder bytes
  // The whole table with its eight-byte head, so nothing is put in front of it as in
  // KnownCodedCounts.
  const char* table;
  std::size_t fileSize;
};

const std::string kR = "E8 03 00 00 D0 07 00 00 2C 01 00 00 32 00 09 02 00 00 01 00 C9 76 BE 9F 0C 24 FE 40";

// Copies kR while being initialised, so kR must stay defined above it.
const std::vector<std::string> kK4 = {
    kR,
    "F2 03 00 00 D5 07 00 00 2D 01 00 00 32 00 09 02 00 00 01 00 C9 76 BE 9F 0C 24 FE 40",
    "FC 03 00 00 DA 07 00 00 2B 01 00 00 3C 00 09 02 00 00 01 00 C9 76 BE 9F 0C 24 FE 40",
    "06 04 00 00 DF 07 00 00 31 01 00 00 3C 00 12 02 01 00 01 00 C9 76 BE 9F 0C 24 FE 40",
    "07 04 00 00 E0 07 00 00 22 01 00 00 46 00 0A 05 01 00 01 00 C9 76 BE 9F 0C 24 FE 40",
};

std::string repeatHex(const std::string& byte, int n) {
  std::string s;
  // The trailing space does no harm, as hex() skips white space.
  for (int i = 0; i < n; ++i) s += byte + " ";
  return s;
}

// Each offset field is 327 + 8 plus the size of all chunks, low byte first: K2 has 28 + 9 bytes,
// so 372 = 0x174, and its 13-byte table ends the file at 385. Coding starts afresh in each chunk,
// so the lone last point of K5 has the same coder bytes as K1.
std::vector<BlockCase> blockCases() {
  return {
      {"K0 empty", {}, 50000, "4F 01 00 00 00 00 00 00", {}, "00 00 00 00 00 00 00 00", 343},
      {"K1 one point", {kR}, 50000, "6F 01 00 00 00 00 00 00", {{0, "01 00 00 00"}},
       "00 00 00 00 01 00 00 00 2E 4C 00 00 00", 380},
      {"K2 two identical", {kR, kR}, 50000, "74 01 00 00 00 00 00 00", {{0, "41 97 2F 97 19 39 00 00 00"}},
       "00 00 00 00 01 00 00 00 32 E7 00 00 00", 385},
      {"K3 ten identical", std::vector<std::string>(10, kR), 50000, "8D 01 00 00 00 00 00 00",
       {{0, "41 97 2F 97 19 38 C4 C0 " + repeatHex("00", 22) + "01 00 00 00"}},
       "00 00 00 00 01 00 00 00 35 EF 00 00 00", 410},
      {"K4 five points", kK4, 50000, "89 01 00 00 00 00 00 00",
       {{0, "41 97 50 E6 DD 64 A5 93 82 E7 EC B0 08 C6 AF 7A 7E 35 2F 93 FE 57 B1 E7 08 4E 23 00 00 00"}},
       "00 00 00 00 01 00 00 00 35 73 00 00 00", 406},
      {"K5 five points in chunks of 2", kK4, 2, "BD 01 00 00 00 00 00 00",
       {{0, "41 97 50 E6 DD 64 94 00 00 00"}, {2, "D0 49 2F B8 25 13 DD 6B 6F 00 00 00"}, {4, "01 00 00 00"}},
       "00 00 00 00 03 00 00 00 33 07 3F AE 00 00 00", 460},
      {"K6 extreme values",
       {
           "00 00 00 00 00 00 00 00 00 00 00 00 00 00 09 01 FB 07 64 00 C9 76 BE 9F 0C 24 FE 40",
           "00 00 00 80 15 CD 5B 07 C0 BD F0 FF FF FF 11 02 05 07 64 00 C9 76 BE 9F 0C 24 FE 40",
           "FF FF FF 7F FB FF FF FF FF FF FF 7F 00 00 12 02 05 08 FF FF C9 76 BE 9F 0C 24 FE 40",
           "D0 FF FF 7F F6 FF FF FF 39 30 00 00 2C 01 49 1F A6 08 00 00 C9 76 BE 9F 0C 24 FE 40",
           "DA FF FF 7F 00 00 00 00 3E 30 00 00 2D 01 C9 1F 5A 00 01 00 C9 76 BE 9F 0C 24 FE 40",
           "DB FF FF 7F 00 00 00 00 3E 30 00 00 2D 01 C9 1F 5A 00 01 00 C9 76 BE 9F 0C 24 FE 40",
       },
       50000, "A2 01 00 00 00 00 00 00",
       {{0, "F0 43 BB ED FC 10 09 FB 90 31 48 C1 18 71 3C F7 31 C1 34 A0 9A BF 07 BF"
            "FF 06 1E BC 8A D2 C5 84 B0 0C 44 2E 1E AC 39 B5 60 1A 2D A4 16 65 22 00"
            "3E 69 92 71 00 00 00"}},
       "00 00 00 00 01 00 00 00 3B 44 00 00 00", 431},
      {"K7 varying GPS times",
       {
           "00 00 00 00 00 00 00 00 00 00 00 00 00 00 09 02 00 00 01 00 00 00 00 00 00 6A 18 41",
           "0A 00 00 00 00 00 00 00 00 00 00 00 00 00 09 02 00 00 01 00 00 00 00 00 00 6A 18 41",
           "14 00 00 00 00 00 00 00 00 00 00 00 00 00 09 02 00 00 01 00 17 9F 02 00 00 6A 18 41",
           "1E 00 00 00 00 00 00 00 00 00 00 00 00 00 09 02 00 00 01 00 2D 3E 05 00 00 6A 18 41",
           "28 00 00 00 00 00 00 00 00 00 00 00 00 00 09 02 00 00 01 00 44 DD 07 00 00 6A 18 41",
           "32 00 00 00 00 00 00 00 00 00 00 00 00 00 09 02 00 00 01 00 44 DD 07 00 00 6A 18 41",
           "3C 00 00 00 00 00 00 00 00 00 00 00 00 00 09 02 00 00 01 00 00 00 00 00 90 6B 18 41",
           "46 00 00 00 00 00 00 00 00 00 00 00 00 00 09 02 00 00 01 00 5B 7C 0A 00 00 6A 18 41",
           "50 00 00 00 00 00 00 00 00 00 00 00 00 00 09 02 00 00 01 00 00 00 00 00 90 6B 18 41",
           "5A 00 00 00 00 00 00 00 00 00 00 00 00 00 09 02 00 00 01 00 2D 3E 05 00 90 6B 18 41",
           "64 00 00 00 00 00 00 00 00 00 00 00 00 00 09 02 00 00 01 00 00 00 00 00 00 00 F0 BF",
       },
       50000, "AC 01 00 00 00 00 00 00",
       {{0, "00 8D 7A BD 02 AE 2E 14 D0 5B 64 29 77 C6 A2 A1 38 20 00 04 7E FB 00 2C"
            "30 A3 BE 36 FB 60 3B 38 80 00 00 00 00 E1 EA 29 61 01 6D DA E0 00 21 C3"
            "79 C5 DC 00 66 0B C1 35 F9 A0 84 00 00 01 00 00 00"}},
       "00 00 00 00 01 00 00 00 3B DF 00 00 00", 441},
      {"K8 random bytes with a carry over FF",
       {
           "8C 55 C0 21 BF 57 DD 27 49 6E F7 40 91 0F BF 86 C1 DC ED CC C9 76 BE 9F 0C 24 FE 40",
           "46 A7 5D CE B7 EB 95 EE C0 18 5D 02 F4 83 02 18 B8 7E 5F BB C9 76 BE 9F 0C 24 FE 40",
           "06 57 AC 7F 0D 05 3C FA 53 14 28 57 2A 90 12 7A D8 5C 15 4B C9 76 BE 9F 0C 24 FE 40",
           "29 93 13 AC E8 21 8B BB D2 70 F8 D0 7E 52 65 9E 63 09 43 C6 C9 76 BE 9F 0C 24 FE 40",
           "98 C5 F7 74 80 8E C1 0B E3 D3 D4 1D AB 56 8C 79 19 12 60 67 C9 76 BE 9F 0C 24 FE 40",
           "DA 32 71 63 AE 01 42 E9 95 B8 38 3F C9 94 D0 2C 04 F5 AA 14 C9 76 BE 9F 0C 24 FE 40",
           "18 1D F2 B3 2C 06 20 B3 E4 7C 9D 9D 02 AB 77 80 D4 C0 2A D4 C9 76 BE 9F 0C 24 FE 40",
           "C0 88 4A 8B 71 BD 65 CF 0D B2 63 D3 85 BC 9E 46 8A 81 2B 57 C9 76 BE 9F 0C 24 FE 40",
       },
       50000, "0E 02 00 00 00 00 00 00",
       {{0, "FC 0B 0B 5B ED 40 7F 2E 58 20 19 7D 96 5E D2 C4 1A 6F B0 B0 BF B9 D3 D5"
            "55 8D F7 D2 66 00 03 2B 09 39 E0 B9 14 C2 CB 36 61 F6 D5 CF E9 D5 6F 65"
            "3D 45 E8 E8 3C DA 64 D0 80 22 2A AE 1E EA 02 4D B8 44 0E 8E 7B 04 4A 2B"
            "24 D2 73 2B 52 6A 7F FA 3C E6 6A 24 AA 9C 31 8E 95 D2 A1 A9 9F 6F 16 89"
            "AD 03 38 7F 1E 33 52 DA F3 E4 22 FF 95 9D 78 8F B1 05 26 75 C3 F0 B6 30"
            "A0 03 F2 0B 93 E1 23 77 60 7A D2 40 F2 37 38 89 84 A8 97 D8 6A 6F C3 0E"
            "6A 46 B4 EA F7 32 F8 A7 82 DD C0 51 57 16 75 3A 64 00 00"}},
       "00 00 00 00 01 00 00 00 43 D0 00 00 00", 539},
  };
}

TEST(LazFile, KnownPointBlocks) {
  TempDir dir;
  for (const auto& c : blockCases()) {
    // Every case writes to the same path, so bytes left from a longer earlier file would show up
    // in the size check.
    const std::string path = dir.file("k.laz");
    {
      LasFileWriter writer(path, LasHeaderFields{}, true, c.chunkSize);
      // The temporary from hex() lives until the end of the full statement, so its data stays
      // valid through both load() and write().
      for (const auto& r : c.records) writer.write(PointRecord::load(hex(r).data()));
      // The file must be complete before it is read back below.
      writer.close();
    }
    Bytes expected = hex(c.offset);
    for (const auto& [first, coder] : c.chunks) {
      // The first point of a chunk is stored raw and the coder bytes hold only the points after
      // it.
      const Bytes raw = hex(c.records[first]), tail = hex(coder);
      expected.insert(expected.end(), raw.begin(), raw.end());
      expected.insert(expected.end(), tail.begin(), tail.end());
    }
    const Bytes table = hex(c.table);
    expected.insert(expected.end(), table.begin(), table.end());

    const Bytes file = readFile(path);
    // An assertion, not an expectation: the fixed positions read below need the full length. A
    // wrong size therefore ends the test and the remaining cases do not run.
    ASSERT_EQ(file.size(), c.fileSize) << c.id;
    // 327 is the 227-byte header plus the 100-byte LASzip record.
    EXPECT_EQ(toHex(Bytes(file.begin() + 327, file.end())), toHex(expected)) << c.id;
    EXPECT_EQ(get32(&file[96]), 327u) << c.id;           // offset to point data
    EXPECT_EQ(get32(&file[100]), 1u) << c.id;            // the LASzip record
    EXPECT_EQ(file[104], 0x81) << c.id;                  // format 1, compressed
    EXPECT_EQ(get16(&file[105]), 28u) << c.id;
    EXPECT_EQ(get32(&file[107]), c.records.size()) << c.id;
    const auto vlr = laszipVlr(c.chunkSize);
    EXPECT_TRUE(std::equal(vlr.begin(), vlr.end(), file.begin() + 227)) << c.id;
  }
}

}  // namespace
}  // namespace las
}  // namespace solvane
