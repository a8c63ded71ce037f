// Shared pieces of the packed stream: the order of equal code lengths, the
// canonical codes, the recent-distance ring, distance classes and length bases.
#include "codec/stream_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace zok {
namespace {

TEST(SortCodeLengths, EqualLengthsTakeTheOrderOfTheSortNotOfTheSymbols) {
  // Four symbols of length 2 among 270: the sort leaves them as 65, 66, 261,
  // 269, and codes are handed out from the end of the order.
  std::vector<uint8_t> lengths(270, 0);
  for (int s : {65, 66, 261, 269}) lengths[s] = 2;
  std::vector<uint16_t> codes(270, 0xFFFF);
  assignCanonicalCodes(lengths.data(), 269, codes.data());
  EXPECT_EQ(codes[269], 0b00);
  EXPECT_EQ(codes[261], 0b01);
  EXPECT_EQ(codes[66], 0b10);
  EXPECT_EQ(codes[65], 0b11);

  CanonicalOrder order;
  canonicalOrder(lengths.data(), 269, order);
  EXPECT_EQ(order.used, 4);
  EXPECT_FALSE(order.lone);
  EXPECT_EQ(order.symbols[0], 65);
  EXPECT_EQ(order.symbols[1], 66);
  EXPECT_EQ(order.symbols[2], 261);
  EXPECT_EQ(order.symbols[3], 269);
  EXPECT_EQ(order.lengths[4], 0);
}

TEST(SortCodeLengths, SortsDescendingAndKeepsPairsTogether) {
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    const int n = static_cast<int>(rng() % kMaxAlphabetSize);
    const uint32_t spread = 1 + rng() % 40;  // small spreads give many ties
    std::vector<uint32_t> values(n + 1);
    std::vector<uint16_t> symbols(n + 1);
    for (int k = 0; k <= n; ++k) {
      values[k] = rng() % spread;
      symbols[k] = static_cast<uint16_t>(k);
    }
    const std::vector<uint32_t> original = values;
    SortCodeLengths(values.data(), symbols.data(), n);
    ASSERT_TRUE(std::is_sorted(values.rbegin(), values.rend())) << "n=" << n;
    std::vector<bool> seen(n + 1, false);
    for (int k = 0; k <= n; ++k) {
      ASSERT_FALSE(seen[symbols[k]]);
      seen[symbols[k]] = true;
      ASSERT_EQ(values[k], original[symbols[k]]);
    }
  }
}

TEST(SortCodeLengths, NothingMovesWhenNIsZero) {
  uint8_t value = 5;
  uint16_t symbol = 0;
  SortCodeLengths(&value, &symbol, 0);
  EXPECT_EQ(value, 5);
  EXPECT_EQ(symbol, 0);
}

TEST(CanonicalCodes, ShortestCodesComeFirstAndFormAPrefixCode) {
  // Lengths 1, 2, 3, 3 in scrambled symbol order.
  uint8_t lengths[6] = {3, 0, 1, 3, 2, 0};
  uint16_t codes[6];
  assignCanonicalCodes(lengths, 5, codes);
  EXPECT_EQ(codes[2], 0b0);
  EXPECT_EQ(codes[4], 0b10);
  // The two 3-bit codes are 110 and 111 in the order the sort leaves them.
  EXPECT_EQ(std::min(codes[0], codes[3]), 0b110);
  EXPECT_EQ(std::max(codes[0], codes[3]), 0b111);
}

TEST(CanonicalCodes, LoneSymbolGetsOneBitCodeZero) {
  struct Case {
    std::vector<uint8_t> lengths;
    int lone_symbol;
  };
  const Case cases[] = {
      {{0, 0, 5, 0}, 2},  // one symbol sent with length 5
      {{0, 0, 0, 1}, 3},  // one symbol sent with length 1
      {{0}, 0},           // n = 0 and nothing sent
      {{4}, 0},           // n = 0 with a length
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> lengths = c.lengths;
    std::vector<uint16_t> codes(lengths.size(), 0xFFFF);
    assignCanonicalCodes(lengths.data(), static_cast<int>(lengths.size()) - 1, codes.data());
    for (size_t s = 0; s < lengths.size(); ++s) {
      EXPECT_EQ(codes[s], 0);
      EXPECT_EQ(lengths[s], static_cast<int>(s) == c.lone_symbol ? 1 : 0) << "symbol " << s;
    }
  }
}

TEST(RecentDistances, NewValuesPushOutTheOldestAndRepeatsRotate) {
  RecentDistances recent;
  EXPECT_EQ(recent.take(2), 0u);  // start of an entry: all four are 0
  for (uint32_t d : {10u, 20u, 30u, 40u}) recent.push(d);
  // Newest first: 40 30 20 10.
  EXPECT_EQ(recent.take(0), 40u);  // r = 0 changes nothing
  EXPECT_EQ(recent.take(3), 10u);  // oldest becomes newest: 10 40 30 20
  EXPECT_EQ(recent.take(0), 10u);
  EXPECT_EQ(recent.take(1), 40u);  // 40 10 30 20
  EXPECT_EQ(recent.take(3), 20u);  // 20 40 10 30
  EXPECT_EQ(recent.take(2), 10u);  // 10 20 40 30
  EXPECT_EQ(recent.take(3), 30u);  // 30 10 20 40
  recent.push(50);                 // 50 30 10 20
  EXPECT_EQ(recent.take(3), 20u);
  EXPECT_EQ(recent.take(3), 10u);  // after the line above: 20 50 30 10
  recent.reset();
  for (uint32_t r = 0; r < 4; ++r) EXPECT_EQ(recent.take(r), 0u);
}

TEST(StreamFormat, DistanceClassesAndLengthBases) {
  struct Case {
    uint32_t d;
    int distance_class;
    uint32_t base;
  };
  const Case cases[] = {
      {0, 0, 2},      {1, 1, 2},       {2, 2, 2},         {3, 2, 2},        {4, 3, 2},
      {255, 8, 2},    {256, 9, 3},     {8191, 13, 3},     {8192, 14, 4},    {(1u << 20) - 1, 20, 4},
      {1u << 20, 21, 4}, {(1u << 22) - 1, 22, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(distanceClass(c.d), c.distance_class) << c.d;
    EXPECT_EQ(newDistanceLengthBase(c.d), c.base) << c.d;
    const int k = c.distance_class;
    EXPECT_LE(distanceClassBase(k), c.d);
    EXPECT_LT(c.d - distanceClassBase(k), k >= 2 ? (1u << distanceExtraBits(k)) : 1u);
  }
  EXPECT_EQ(distanceExtraBits(0), 0);
  EXPECT_EQ(distanceExtraBits(1), 0);
  EXPECT_EQ(distanceExtraBits(2), 1);
  EXPECT_EQ(distanceExtraBits(22), 21);
  EXPECT_EQ(repeatLengthBase(0), 2u);
  EXPECT_EQ(repeatLengthBase(1), 2u);
  EXPECT_EQ(repeatLengthBase(2), 3u);
  EXPECT_EQ(repeatLengthBase(3), 3u);
}

}  // namespace
}  // namespace zok
