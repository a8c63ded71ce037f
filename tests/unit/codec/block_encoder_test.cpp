// Code construction, table transmission and block output of the encoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "codec/bit_writer.h"
#include "codec/block_encoder.h"
#include "codec/stream_format.h"
#include "unit/codec/core_harness.h"

namespace zoktest {
namespace {

using namespace zok;

// Equal lengths are ordered the way SortCodeLengths leaves them, not by
// symbol number.
TEST(BuildCodes, EqualLengthsFollowTheSortOrder) {
  std::vector<uint16_t> freq(270, 0);
  for (int s : {65, 66, 261, 269}) freq[s] = 7;
  std::vector<uint8_t> lengths(270);
  std::vector<uint16_t> codes(270);
  buildCodes(freq.data(), 269, 11, lengths.data(), codes.data());
  for (int s : {65, 66, 261, 269}) EXPECT_EQ(lengths[s], 2) << s;
  EXPECT_EQ(codes[269], 0b00);
  EXPECT_EQ(codes[261], 0b01);
  EXPECT_EQ(codes[66], 0b10);
  EXPECT_EQ(codes[65], 0b11);
  EXPECT_EQ(std::count(lengths.begin(), lengths.end(), 0), 266);
}

TEST(BuildCodes, SmallDistributions) {
  struct Case {
    std::vector<uint16_t> freq;
    std::vector<uint8_t> lengths;
  };
  const Case cases[] = {
      {{5, 1, 1}, {1, 2, 2}},
      {{1, 1, 1, 1}, {2, 2, 2, 2}},
      {{0, 9, 0}, {0, 1, 0}},          // lone symbol: one bit
      {{0, 0, 0, 3}, {0, 0, 0, 1}},
      {{10, 0, 6, 2, 1}, {1, 0, 2, 3, 3}},
  };
  for (const Case& c : cases) {
    const int n = static_cast<int>(c.freq.size()) - 1;
    std::vector<uint8_t> lengths(c.freq.size());
    std::vector<uint16_t> codes(c.freq.size());
    buildCodes(c.freq.data(), n, 11, lengths.data(), codes.data());
    EXPECT_EQ(lengths, c.lengths);
  }
  // n = 0 with no frequency at all still gives symbol 0 a one-bit code.
  uint16_t none = 0;
  uint8_t length = 9;
  uint16_t code = 9;
  buildCodes(&none, 0, 11, &length, &code);
  EXPECT_EQ(length, 1);
  EXPECT_EQ(code, 0);
}

// Fibonacci frequencies make the deepest possible tree; the limited lengths
// keep the Kraft sum at most 1, stay ordered by frequency, and the codes are
// the canonical ones of the lengths.
TEST(BuildCodes, DeepTreesAreLimited) {
  for (int max_length : {11, 7}) {
    for (int symbols : {12, 16, 24, 200}) {
      std::vector<uint16_t> freq(static_cast<size_t>(symbols));
      uint32_t a = 1;
      uint32_t b = 1;
      for (int i = 0; i < symbols; ++i) {
        freq[static_cast<size_t>(i)] = static_cast<uint16_t>(std::min<uint32_t>(a, 40000 / symbols + 1));
        const uint32_t c = a + b;
        a = b;
        b = c;
      }
      if (max_length == 7 && symbols > 16) continue;  // a code-length alphabet has at most 16
      std::vector<uint8_t> lengths(freq.size());
      std::vector<uint16_t> codes(freq.size());
      const int n = symbols - 1;
      buildCodes(freq.data(), n, max_length, lengths.data(), codes.data());
      uint32_t kraft = 0;
      for (int s = 0; s <= n; ++s) {
        ASSERT_GE(lengths[s], 1);
        ASSERT_LE(lengths[s], max_length);
        kraft += 1u << (max_length - lengths[s]);
      }
      EXPECT_LE(kraft, 1u << max_length) << symbols;
      for (int s = 0; s < n; ++s) {
        if (freq[s] < freq[s + 1]) {
          EXPECT_GE(lengths[s], lengths[s + 1]);
        }
      }
      std::vector<uint8_t> copy = lengths;
      std::vector<uint16_t> canonical(freq.size());
      assignCanonicalCodes(copy.data(), n, canonical.data());
      EXPECT_EQ(codes, canonical);
    }
  }
  // A tree deeper than 11 really occurs for these frequencies unlimited.
  std::vector<uint16_t> fib = {1, 1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 377, 610};
  std::vector<uint8_t> lengths(fib.size());
  std::vector<uint16_t> codes(fib.size());
  buildCodes(fib.data(), 14, 16, lengths.data(), codes.data());
  EXPECT_EQ(*std::max_element(lengths.begin(), lengths.end()), 14);
  buildCodes(fib.data(), 14, 11, lengths.data(), codes.data());
  EXPECT_EQ(*std::max_element(lengths.begin(), lengths.end()), 11);
}

struct Encoder {
  std::vector<uint16_t> symbols;
  std::vector<uint32_t> distances;
  std::vector<uint8_t> length_codes;
  std::vector<uint8_t> output = std::vector<uint8_t>(BitWriter::kBufferBytes);
  VectorSink sink;
  BitWriter writer;
  BlockEncoder encoder;
  explicit Encoder(uint32_t entries = kBlockBufferEntries)
      : symbols(entries), distances(entries), length_codes(entries) {
    writer.attach(output.data(), &sink);
    encoder.attach(symbols.data(), distances.data(), length_codes.data(), entries, &writer);
  }
};

TEST(RecordMatch, LengthIsCutSoItsSymbolFits) {
  struct Case {
    int length;
    uint32_t d;
    bool repeat;
    uint32_t rep;
    int coded;
    int length_symbol;
    int main_symbol;
  };
  const Case cases[] = {
      {259, 300, false, 0, 258, 255, 260 + 9},
      {259, 9000, false, 0, 259, 255, 260 + 14},
      {259, 255, false, 0, 257, 255, 260 + 8},
      {2, 255, false, 0, 2, 0, 260 + 8},
      {3, 256, false, 0, 3, 0, 260 + 9},
      {4, 8192, false, 0, 4, 0, 260 + 14},
      {10, 0, false, 0, 10, 8, 260},
      {10, 1, false, 0, 10, 8, 261},
      {259, 40, true, 0, 257, 255, 256},
      {259, 40, true, 1, 257, 255, 257},
      {259, 40, true, 2, 258, 255, 258},
      {3, 40, true, 3, 3, 0, 259},
  };
  for (const Case& c : cases) {
    Encoder e;
    const int cost = distanceClass(c.d);
    EXPECT_EQ(e.encoder.recordMatch(c.length, c.d, c.repeat ? 0 : cost, c.repeat, c.rep), c.coded);
    const BlockBuffer& b = e.encoder.buffer();
    ASSERT_EQ(b.symbol_count, 1u);
    ASSERT_EQ(b.match_count, 1u);
    EXPECT_EQ(b.symbols[0], c.main_symbol);
    EXPECT_EQ(b.length_codes[0], c.length_symbol);
    EXPECT_EQ(b.distances[0], c.d);
  }
}

TEST(FlushBlock, CapacityFollowsTheLiteralsUsed) {
  struct Case {
    int literals;
    uint32_t capacity;
  };
  const Case cases[] = {{0, 8100},   {1, 8100},   {12, 8100},  {13, 8200},  {25, 8300},
                        {180, 8550}, {181, 5550}, {192, 5550}, {193, 8550}, {256, 9200}};
  for (const Case& c : cases) {
    Encoder e;
    for (int i = 0; i < c.literals; ++i) e.encoder.recordLiteral(static_cast<uint8_t>(i));
    e.encoder.recordMatch(5, 0, 0, true, 0);
    e.encoder.flushBlock();
    EXPECT_EQ(e.encoder.buffer().capacity, c.capacity) << c.literals;
    EXPECT_EQ(e.encoder.buffer().symbol_count, 0u);
  }
}

// The exact bits of a block holding the single literal 'A'.
TEST(FlushBlock, SingleLiteralBlockBitByBit) {
  Encoder e;
  e.encoder.recordLiteral('A');
  e.encoder.finishStream();
  const std::vector<uint8_t>& out = e.sink.bytes;
  BitCursor bits(out);

  // Main table: n = 65, e = 0, m = 2 (the lone length 1, shifted, plus one).
  EXPECT_EQ(bits.read(9), 65u);
  EXPECT_EQ(bits.read(4), 0u);
  EXPECT_EQ(bits.read(4), 2u);
  uint8_t cl[3];
  for (uint8_t& l : cl) l = static_cast<uint8_t>(bits.read(3));
  // Items: 65 zeros below n as runs of 19, 19, 19 and 8, then the value 1.
  EXPECT_EQ(cl[0], 0);
  EXPECT_EQ(cl[1], 1);
  EXPECT_EQ(cl[2], 1);
  uint16_t codes[3];
  assignCanonicalCodes(cl, 2, codes);
  for (uint32_t extra : {15u, 15u, 15u, 4u}) {
    EXPECT_EQ(bits.read(cl[2]), codes[2]);
    EXPECT_EQ(bits.read(4), extra);
  }
  EXPECT_EQ(bits.read(cl[1]), codes[1]);

  // Length table of a block without matches: n = 0, symbol 0 gets length 1.
  EXPECT_EQ(bits.read(9), 0u);
  EXPECT_EQ(bits.read(4), 0u);
  EXPECT_EQ(bits.read(4), 2u);
  EXPECT_EQ(bits.read(3), 0u);
  EXPECT_EQ(bits.read(3), 1u);
  EXPECT_EQ(bits.read(3), 0u);
  EXPECT_EQ(bits.read(1), 0u);  // the one item: value 1, a lone one-bit code

  EXPECT_EQ(bits.read(15), 1u);  // symbol count
  EXPECT_EQ(bits.read(1), 0u);   // 'A', a lone one-bit code
  const size_t used = bits.position();
  EXPECT_EQ(out.size(), (used + 31) / 32 * 4);
  while (bits.position() < out.size() * 8) EXPECT_EQ(bits.read(1), 0u);  // zero padding
}

TEST(FlushBlock, LongZeroRunsSplitAndTheLastValueStandsAlone) {
  // Literals 21 and 22 only: lengths 0 for symbols 0..20, so the differences
  // start with 21 zeros below n = 22 (a run of 19, then two lone zeros), then
  // 1 for symbol 21 and 0 for symbol 22, the last value, never in a run.
  Encoder e;
  e.encoder.recordLiteral(21);
  e.encoder.recordLiteral(22);
  e.encoder.finishStream();
  BitCursor bits(e.sink.bytes);
  EXPECT_EQ(bits.read(9), 22u);
  EXPECT_EQ(bits.read(4), 0u);  // e: both lengths are 1
  EXPECT_EQ(bits.read(4), 2u);  // m
  uint8_t cl[3];
  for (uint8_t& l : cl) l = static_cast<uint8_t>(bits.read(3));
  uint16_t codes[3];
  assignCanonicalCodes(cl, 2, codes);
  // Reads one item: codes are prefix-free, so try each code on the bits ahead.
  auto item = [&]() {
    for (int s = 0; s <= 2; ++s) {
      if (cl[s] == 0) continue;
      BitCursor probe(e.sink.bytes);
      for (size_t i = 0; i < bits.position(); ++i) probe.read(1);
      if (probe.read(cl[s]) == codes[s]) {
        bits.read(cl[s]);
        return s;
      }
    }
    return -1;
  };
  EXPECT_EQ(item(), 2);
  EXPECT_EQ(bits.read(4), 15u);
  EXPECT_EQ(item(), 0);
  EXPECT_EQ(item(), 0);
  EXPECT_EQ(item(), 1);
  EXPECT_EQ(item(), 0);
  EXPECT_EQ(bits.read(9), 0u);  // the length table follows
}

TEST(FinishStream, NoEmptyBlockAtABlockBoundary) {
  Encoder on_boundary;
  on_boundary.encoder.setCapacity(10);
  for (int i = 0; i < 10; ++i) {
    on_boundary.encoder.recordLiteral(static_cast<uint8_t>('a' + i % 3));
    on_boundary.encoder.flushIfFull();
  }
  EXPECT_EQ(on_boundary.encoder.buffer().symbol_count, 0u);
  on_boundary.encoder.finishStream();

  Encoder at_end;
  for (int i = 0; i < 10; ++i) at_end.encoder.recordLiteral(static_cast<uint8_t>('a' + i % 3));
  at_end.encoder.finishStream();
  EXPECT_EQ(on_boundary.sink.bytes, at_end.sink.bytes);

  Encoder empty;
  empty.encoder.finishStream();
  EXPECT_TRUE(empty.sink.bytes.empty());
}

}  // namespace
}  // namespace zoktest
