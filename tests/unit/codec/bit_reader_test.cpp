// The word-buffered bit reader, decode tables and code-table transmission.
#include "codec/bit_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "unit/codec/stream_builder.h"

namespace zok {
namespace {

using zoktest::BitSink;
using zoktest::MemorySource;

uint32_t readWord(BitReader& reader) {
  const uint32_t high = reader.readBits(16);
  return high << 16 | reader.readBits(16);
}

struct RecordingSource : MemorySource {
  std::vector<size_t> requests;
  static size_t read(void* context, uint8_t* dest, size_t size) {
    auto* self = static_cast<RecordingSource*>(context);
    self->requests.push_back(size);
    return MemorySource::read(context, dest, size);
  }
  PackedSource source() { return {&RecordingSource::read, this}; }
};

TEST(BitReader, FieldsComeBackAcrossWordsAndRefills) {
  // About 3.5 buffers of fields of every width, read back from a source that
  // hands out odd-sized parts.
  std::mt19937 rng(11);
  std::vector<std::pair<uint32_t, unsigned>> fields;
  BitSink sink;
  while (sink.bitCount() < 8 * 115000) {
    const unsigned n = rng() % (kMaxConsumeBits + 1);
    const uint32_t value = n == 0 ? 0 : static_cast<uint32_t>(rng()) >> (32 - n);
    fields.emplace_back(value, n);
    sink.put(value, static_cast<int>(n));
  }
  for (size_t part : {size_t{0}, size_t{1000}}) {
    RecordingSource source;
    source.data = sink.bytes();
    source.part = part;
    std::vector<uint8_t> buffer(kBitReaderBufferBytes, 0);
    BitReader reader;
    reader.start(buffer.data(), source.source());
    for (size_t i = 0; i < fields.size(); ++i) {
      ASSERT_EQ(reader.readBits(fields[i].second), fields[i].first) << "field " << i;
      ASSERT_LT(reader.wordIndex(), kBitReaderRefillWord);
    }
    if (part == 0) {
      // One read of 32768 bytes, then one of 32760 per refill (the last
      // ones find the data exhausted).
      ASSERT_GE(source.requests.size(), 4u);
      EXPECT_EQ(source.requests[0], kBitReaderBufferBytes);
      EXPECT_EQ(source.requests[1], kBitReaderRefillBytes);
      EXPECT_EQ(source.requests[2], kBitReaderRefillBytes);
      EXPECT_EQ(source.requests[3], kBitReaderRefillBytes);
    }
  }
}

TEST(BitReader, FieldStraddlingTheRefillWord) {
  // Word 8189 ends with the first 5 bits of a 21-bit field whose other 16
  // bits open word 8190; consuming it triggers the refill.
  BitSink sink;
  for (int w = 0; w < 8189; ++w) sink.put(0x01234567u + w, 32);
  sink.put(0x5A5A5A5u, 27);
  const uint32_t straddling = 0x1ABCDEu;  // 21 bits
  sink.put(straddling, 21);
  sink.put(0x7FFFu, 15);
  sink.put(0, 1);
  for (int w = 0; w < 8300; ++w) sink.put(0x89ABCDEFu ^ w, 32);
  MemorySource source;
  source.data = sink.bytes();
  std::vector<uint8_t> buffer(kBitReaderBufferBytes, 0);
  BitReader reader;
  reader.start(buffer.data(), source.source());
  for (int w = 0; w < 8189; ++w) ASSERT_EQ(readWord(reader), 0x01234567u + w);
  // 27 bits in two fields no wider than the reader takes at once.
  EXPECT_EQ(reader.readBits(16), 0x5A5A5A5u >> 11);
  EXPECT_EQ(reader.readBits(11), 0x5A5A5A5u & 0x7FFu);
  EXPECT_EQ(reader.wordIndex(), 8189u);
  EXPECT_EQ(reader.peek() >> 11, straddling);  // look-ahead spans both words
  EXPECT_EQ(reader.readBits(21), straddling);
  EXPECT_EQ(reader.wordIndex(), 0u);  // word 8190 became word 0
  EXPECT_EQ(reader.bitPosition(), 16u);
  EXPECT_EQ(reader.readBits(15), 0x7FFFu);
  EXPECT_EQ(reader.readBits(1), 0u);
  for (int w = 0; w < 8300; ++w) ASSERT_EQ(readWord(reader), 0x89ABCDEFu ^ w);
}

// The limits the reader states are checked by assertions in debug builds.
TEST(BitReaderDeathTest, FieldsWiderThanTheLimitAndOffsetsPastTheRefillStop) {
#ifdef NDEBUG
  GTEST_SKIP() << "assertions are compiled out";
#else
  std::vector<uint8_t> buffer(kBitReaderBufferBytes, 0);
  MemorySource source;
  BitReader reader;
  reader.start(buffer.data(), source.source());
  EXPECT_DEATH(reader.readBits(kMaxConsumeBits + 1), "kMaxConsumeBits");
  EXPECT_DEATH(reader.consume(kMaxConsumeBits + 1), "kMaxConsumeBits");
  EXPECT_DEATH(BitReader::peek64At(buffer.data(), kRefillBitOffset), "kRefillBitOffset");
  EXPECT_DEATH(reader.setBitOffset(kRefillBitOffset + kMaxWideConsumeBits), "kRefillBitOffset");
#endif
}

TEST(BitReader, ShortDataIsReadAndTheRestOfTheBufferKeepsItsContent) {
  std::vector<uint8_t> buffer(kBitReaderBufferBytes, 0);
  MemorySource source;
  source.data = {0x78, 0x56, 0x34, 0x12, 0xEF};  // one word and a byte
  BitReader reader;
  reader.start(buffer.data(), source.source());
  EXPECT_EQ(reader.readBits(16), 0x1234u);
  EXPECT_EQ(reader.readBits(16), 0x5678u);
  EXPECT_EQ(reader.readBits(8), 0u);     // 0xEF is the lowest byte of word 1
  EXPECT_EQ(reader.readBits(16), 0u);
  EXPECT_EQ(reader.readBits(8), 0xEFu);
}

// Bits that select each table entry: `code` of `length` bits on top.
uint32_t decodeBits(const DecodeTable& table, uint32_t code, int length, unsigned* consumed) {
  BitSink sink;
  sink.put(code, length);
  std::vector<uint8_t> buffer(kBitReaderBufferBytes, 0);
  MemorySource source;
  source.data = sink.bytes();
  BitReader reader;
  reader.start(buffer.data(), source.source());
  const uint32_t symbol = table.decode(reader);
  *consumed = reader.bitPosition();
  return symbol;
}

TEST(DecodeTable, EqualLengthsDecodeInTheOrderOfTheSort) {
  std::vector<uint8_t> lengths(270, 0);
  for (int s : {65, 66, 261, 269}) lengths[s] = 2;
  DecodeTable table;
  ASSERT_EQ(table.build(lengths.data(), 269, kMainTableBits), TableStatus::Ok);
  const std::pair<uint32_t, uint32_t> expected[] = {{0b00, 269}, {0b01, 261}, {0b10, 66}, {0b11, 65}};
  for (auto [code, symbol] : expected) {
    unsigned consumed = 0;
    EXPECT_EQ(decodeBits(table, code, 2, &consumed), symbol);
    EXPECT_EQ(consumed, 2u);
  }
}

TEST(DecodeTable, LoneSymbolConsumesOneBitWhateverItsSentLength) {
  struct Case {
    std::vector<uint8_t> lengths;
    uint32_t symbol;
    int sent;
  };
  const Case cases[] = {{{0, 0, 1, 0}, 2, 1}, {{0, 0, 5, 0}, 2, 5}, {{0}, 0, 0}, {{3}, 0, 3}};
  for (const Case& c : cases) {
    DecodeTable table;
    ASSERT_EQ(table.build(c.lengths.data(), static_cast<int>(c.lengths.size()) - 1, kMainTableBits),
              TableStatus::Ok);
    unsigned consumed = 0;
    EXPECT_EQ(decodeBits(table, 0, 11, &consumed), c.symbol);
    EXPECT_EQ(consumed, 1u);
    EXPECT_EQ(table.lengths[c.symbol], 1);
    // The table holds the symbol only where the sent length says.
    const uint32_t covered = c.sent == 0 ? 2048u : 2048u >> c.sent;
    for (uint32_t i = 0; i < 2048; ++i) {
      if (i < covered) {
        ASSERT_EQ(table.entries[i] & DecodeTable::kSymbolMask, c.symbol);
      }
    }
    if (covered < 2048) {
      // An index the code does not reach decodes as symbol 0 (no code: no bits).
      EXPECT_EQ(decodeBits(table, 1, 1, &consumed), 0u);
    }
  }
}

TEST(DecodeTable, OverSubscribedLengthsDropTheLongestCodes) {
  // Three 1-bit codes: the sort leaves the order 2, 1, 0; the walk gives
  // symbol 0 code 0, symbol 1 code 1 and stops with the table full.
  const uint8_t three[] = {1, 1, 1};
  DecodeTable table;
  ASSERT_EQ(table.build(three, 2, kMainTableBits), TableStatus::Ok);
  unsigned consumed = 0;
  EXPECT_EQ(decodeBits(table, 0, 1, &consumed), 0u);
  EXPECT_EQ(decodeBits(table, 1, 1, &consumed), 1u);
  for (uint32_t i = 0; i < 2048; ++i) ASSERT_NE(table.entries[i] & DecodeTable::kSymbolMask, 2);

  // 1, 2, 11, 11, ... : the 11-bit codes beyond the space are dropped.
  std::vector<uint8_t> lengths = {1, 2};
  lengths.resize(283, 11);
  ASSERT_EQ(table.build(lengths.data(), 282, kMainTableBits), TableStatus::Ok);
  EXPECT_EQ(decodeBits(table, 0, 1, &consumed), 0u);
  EXPECT_EQ(decodeBits(table, 0b10, 2, &consumed), 1u);
}

TEST(DecodeTable, LengthAboveTheWidthCannotBeBuilt) {
  std::vector<uint8_t> lengths = {1, 2, 11, 11};
  DecodeTable table;
  EXPECT_EQ(table.build(lengths.data(), 3, kMainTableBits), TableStatus::Ok);
  lengths = {1, 2, 12, 12};
  EXPECT_EQ(table.build(lengths.data(), 3, kMainTableBits), TableStatus::LengthTooLong);
  lengths = {1, 2, 8, 8};
  EXPECT_EQ(table.build(lengths.data(), 3, kCodeLengthTableBits), TableStatus::LengthTooLong);
}

// Reads a table sent by putTable and returns its lengths; a 13-bit marker
// after it shows that the reader stopped exactly at the table's end.
std::vector<uint8_t> roundTrip(BitSink sink, int highest, DecodeTable& table, TableStatus* status) {
  sink.put(0x1A2B, 13);
  MemorySource source;
  source.data = sink.bytes();
  std::vector<uint8_t> buffer(kBitReaderBufferBytes, 0);
  BitReader reader;
  reader.start(buffer.data(), source.source());
  *status = readCodeTable(reader, highest, table);
  EXPECT_EQ(reader.readBits(13), 0x1A2Bu);
  return std::vector<uint8_t>(table.lengths, table.lengths + table.highest + 1);
}

TEST(CodeTableTransmission, LengthsSurviveRunsAndDifferenceCoding) {
  std::mt19937 rng(5);
  std::vector<std::vector<uint8_t>> cases;
  // Long stretches of equal lengths: runs of 19 and then more (20+ zeros).
  std::vector<uint8_t> stretches(283, 9);
  for (int s = 0; s < 40; ++s) stretches[s] = 8;
  stretches[100] = 5;
  cases.push_back(stretches);
  // A run that ends right before n: the last value goes as its own item.
  std::vector<uint8_t> tail(30, 5);
  tail[0] = 4;
  tail[29] = 6;
  cases.push_back(tail);
  cases.push_back(zoktest::flatLengths(256));
  for (int round = 0; round < 40; ++round) {
    // Random lengths 1..11 with some zeros; Kraft does not matter here.
    const int n = 1 + static_cast<int>(rng() % 282);
    std::vector<uint8_t> lengths(n + 1);
    for (auto& l : lengths) l = rng() % 3 == 0 ? 0 : static_cast<uint8_t>(1 + rng() % 11);
    lengths[n] = 7;
    cases.push_back(lengths);
  }
  for (const auto& lengths : cases) {
    BitSink sink;
    zoktest::putTable(sink, lengths);
    DecodeTable table;
    TableStatus status;
    const auto got = roundTrip(sink, kMainHighestSymbol, table, &status);
    EXPECT_EQ(status, TableStatus::Ok);
    EXPECT_EQ(got, lengths);
  }
}

TEST(CodeTableTransmission, HighestSymbolAboveTheAlphabetIsReduced) {
  for (int highest : {kMainHighestSymbol, kLengthHighestSymbol}) {
    const std::vector<uint8_t> lengths = zoktest::flatLengths(highest + 1);
    BitSink sink;
    zoktest::putTable(sink, lengths, {.sent_n = 511});
    DecodeTable table;
    TableStatus status;
    const auto got = roundTrip(sink, highest, table, &status);
    EXPECT_EQ(status, TableStatus::Ok);
    EXPECT_EQ(table.highest, highest);
    EXPECT_EQ(got, lengths);
  }
}

TEST(CodeTableTransmission, ZerosOfARunPastTheLastSymbolAreDropped) {
  // n = 5, e = 1, m = 3; code-length code: four 2-bit codes (0..3).
  // Items: value 1, then the run symbol with r = 15 (19 zeros, 14 dropped).
  BitSink sink;
  sink.put(5, 9);
  sink.put(1, 4);
  sink.put(3, 4);
  for (int s = 0; s < 4; ++s) sink.put(2, 3);
  sink.put(0b01, 2);  // value 1
  sink.put(0b11, 2);  // run
  sink.put(15, 4);
  DecodeTable table;
  TableStatus status;
  const auto got = roundTrip(sink, kMainHighestSymbol, table, &status);
  EXPECT_EQ(status, TableStatus::Ok);
  // The zeros repeat the previous value through the difference coding.
  EXPECT_EQ(got, (std::vector<uint8_t>{2, 2, 2, 2, 2, 2}));
}

TEST(CodeTableTransmission, CodeLengthCountZeroSendsOnlyRuns) {
  // m = 0: the code-length alphabet is the run symbol alone (a lone symbol,
  // one bit), nothing is difference-coded and no symbol gets a code.
  BitSink sink;
  sink.put(0, 9);   // n = 0
  sink.put(3, 4);   // e
  sink.put(0, 4);   // m
  sink.put(1, 3);   // length of the run symbol
  sink.put(0, 1);   // run symbol
  sink.put(0, 4);   // 4 zeros, 3 of them dropped
  DecodeTable table;
  TableStatus status;
  const auto got = roundTrip(sink, kLengthHighestSymbol, table, &status);
  EXPECT_EQ(status, TableStatus::Ok);
  EXPECT_EQ(got, (std::vector<uint8_t>{1}));  // symbol 0 decodes from one bit
}

TEST(CodeTableTransmission, LengthsAboveElevenFailTheTable) {
  // Lengths 1..11 shifted by e = 5 would reach 16.
  BitSink sink;
  sink.put(2, 9);
  sink.put(5, 4);  // e
  sink.put(8, 4);  // m: values 0..7
  for (int s = 0; s <= 8; ++s) sink.put(s < 7 ? 4 : 3, 3);
  const std::vector<uint8_t> cl = {4, 4, 4, 4, 4, 4, 4, 3, 3};
  const zoktest::TestCode code(cl);
  code.put(sink, 7);  // value 7: length 12
  code.put(sink, 0);
  code.put(sink, 0);
  DecodeTable table;
  TableStatus status;
  roundTrip(sink, kMainHighestSymbol, table, &status);
  EXPECT_EQ(status, TableStatus::LengthTooLong);
}

}  // namespace
}  // namespace zok
