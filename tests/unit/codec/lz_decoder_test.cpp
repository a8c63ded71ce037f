// The LZ decoder core on hand-built streams: matches of every kind, the
// window, pieces, solid runs, stored entries and damaged blocks.
#include "codec/lz_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "unit/codec/stream_builder.h"

namespace zok {
namespace {

using zoktest::BitSink;
using zoktest::expected;
using zoktest::Item;
using zoktest::lit;
using zoktest::match;
using zoktest::MemorySource;
using zoktest::rep;
using zoktest::TestCode;

const TestCode& flatMain() {
  static const TestCode code(zoktest::flatLengths(kMainAlphabetSize));
  return code;
}
const TestCode& flatLength() {
  static const TestCode code(zoktest::flatLengths(kLengthAlphabetSize));
  return code;
}

// A decoder with its memory, and the source of the current entry.
struct Harness {
  explicit Harness(int window_bits)
      : input(kBitReaderBufferBytes), window((size_t{1} << window_bits) + kWindowSpareBytes) {
    decoder = std::make_unique<LzDecoder>();
    decoder->attach(input.data(), window.data(), window_bits);
  }

  LzStatus start(std::vector<uint8_t> packed, uint32_t size, bool solid = false,
                 uint8_t method = kMethodLz, int exponent = -1) {
    source = MemorySource();
    source.data = std::move(packed);
    LzEntry entry;
    entry.method = method;
    entry.dictionary_exponent = exponent < 0 ? decoder->windowBits() : exponent;
    entry.unpacked_size = size;
    entry.solid = solid;
    return decoder->startEntry(entry, source.source());
  }

  // Decodes pieces of `piece` bytes (capacity piece + margin) until one is
  // empty; checks every piece against its capacity.
  std::vector<uint8_t> decodeAll(size_t piece = 4096, std::vector<size_t>* sizes = nullptr) {
    std::vector<uint8_t> out;
    std::vector<uint8_t> buffer(piece + kPieceMargin);
    for (int guard = 0; guard < 100000; ++guard) {
      const size_t n = decoder->decodePiece(buffer.data(), buffer.size());
      EXPECT_LT(n, buffer.size());
      if (n == 0) break;
      if (sizes) sizes->push_back(n);
      out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    }
    return out;
  }

  std::vector<uint8_t> input;
  std::vector<uint8_t> window;
  std::unique_ptr<LzDecoder> decoder;
  MemorySource source;
};

std::vector<uint8_t> packBlocks(const std::vector<std::vector<Item>>& blocks) {
  BitSink sink;
  for (const auto& items : blocks) zoktest::putBlock(sink, flatMain(), flatLength(), items);
  return sink.bytes();
}

std::vector<Item> randomLiterals(uint32_t seed, size_t count) {
  std::mt19937 rng(seed);
  std::vector<Item> items;
  for (size_t i = 0; i < count; ++i) items.push_back(lit(static_cast<uint8_t>(rng())));
  return items;
}

// A full 1024-byte window and 100 literals more, then matches that each
// store in wide steps behind a short copy, or run into the spare bytes past
// the window's end, each followed by a match of distance value 1023, whose
// source is the oldest bytes of the window: the ones just ahead of the
// position, where a wide step would have landed.
std::vector<Item> oldestBytesItems() {
  std::vector<Item> items;
  for (uint32_t i = 0; i < 1124; ++i) items.push_back(lit(static_cast<uint8_t>(i * 37 + 11)));
  const std::pair<uint32_t, uint32_t> steps[] = {
      {99, 3},    {1023, 20},   // one 32-byte move behind a 3-byte match (gap 100)
      {9, 2},     {1023, 30},   // one 8-byte step (gap 10)
      {20, 257},  {1023, 16},   // a run of 16-byte steps (gap 21)
      {12, 100},  {1023, 258},  // a run of 8-byte steps (gap 13)
      {0, 40},    {1023, 5},    // a run of one byte
      {3, 17},    {1023, 7},    // a period of 4
      {40, 30},   {1023, 10},   // one 32-byte move behind a 30-byte match
      {200, 100}, {1023, 3},    // a run of 16-byte steps (gap 201)
      {1021, 258},              // the source 2 bytes ahead, wrapping at the window's end
  };
  for (auto [d, length] : steps) items.push_back(match(d, length));
  // On to position 1010, then a match that runs past the window's end (moved
  // to its start) and one that reads the oldest bytes behind it.
  for (uint32_t i = 0; i < 776; ++i) items.push_back(lit(static_cast<uint8_t>(i * 13 + 5)));
  items.push_back(match(50, 20));
  items.push_back(match(1023, 30));
  items.push_back(rep(0, 10));  // distance 1023 again: the source is the destination
  items.push_back(lit('!'));
  return items;
}

std::vector<uint8_t> readTestFile(const std::string& name) {
  std::ifstream in(std::string(ZOK_TEST_FILES_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream of oldestBytesItems is kept as a file too (tests/files/codec),
// so a change of the stream builder cannot quietly change what is tested.
TEST(LzDecoder, WideCopiesLeaveTheOldestWindowBytesForLaterMatches) {
  const std::vector<Item> items = oldestBytesItems();
  const std::vector<uint8_t> packed = readTestFile("codec/oldest_window_bytes.lz");
  ASSERT_EQ(packed, packBlocks({items}));
  const auto want = expected(items);
  for (const size_t piece : {size_t{300}, size_t{4096}}) {
    Harness h(10);
    ASSERT_EQ(h.start(packed, static_cast<uint32_t>(want.size())), LzStatus::Ok);
    EXPECT_EQ(h.decodeAll(piece), want) << "piece " << piece;
    EXPECT_EQ(h.decoder->crc(), crcUpdate(kCrcStart, want.data(), want.size()));
  }
}

TEST(LzDecoder, MatchesOfEveryClassAndLengthBase) {
  std::vector<Item> items = randomLiterals(1, 9000);
  // Shortest and longest length of each base, on both sides of each switch
  // (values of d, not of the offset d + 1), and classes 0, 1, 2.
  const std::pair<uint32_t, uint32_t> matches[] = {
      {0, 2},    {0, 257},  {1, 2},    {1, 257},  {2, 2},     {3, 257},  {255, 2},   {255, 257},
      {256, 3},  {256, 258}, {8191, 3}, {8191, 258}, {8192, 4}, {8192, 259}, {8999, 4}, {4, 100},
  };
  for (auto [d, length] : matches) {
    items.push_back(match(d, length));
    items.push_back(lit(0x5C));
  }
  const auto want = expected(items);
  Harness h(15);
  ASSERT_EQ(h.start(packBlocks({items}), static_cast<uint32_t>(want.size())), LzStatus::Ok);
  EXPECT_EQ(h.decodeAll(), want);
  EXPECT_EQ(h.decoder->crc(), crcUpdate(kCrcStart, want.data(), want.size()));
  EXPECT_EQ(h.decoder->remaining(), 0u);
  EXPECT_FALSE(h.decoder->ranOut());
}

TEST(LzDecoder, RepeatsUseTheRecentRing) {
  std::vector<Item> items = {
      lit('a'), rep(0, 5),  // at the start every recent value is 0: one byte back
      lit('b'), rep(3, 3),  // still 0 everywhere
  };
  auto more = randomLiterals(2, 300);
  items.insert(items.end(), more.begin(), more.end());
  for (uint32_t d : {10u, 20u, 30u, 40u}) items.push_back(match(d, 2));
  // Ring, newest first: 40 30 20 10.
  items.push_back(rep(3, 3));    // 10 -> newest: 10 40 30 20
  items.push_back(rep(1, 257));  // 40: 40 10 30 20 (base 2)
  items.push_back(rep(2, 258));  // 30: 30 40 10 20 (base 3)
  items.push_back(rep(0, 2));    // 30 again
  items.push_back(rep(3, 4));    // 20: 20 30 40 10
  items.push_back(match(5, 2));  // 5 20 30 40
  items.push_back(rep(3, 3));    // 40
  const auto want = expected(items);
  Harness h(15);
  ASSERT_EQ(h.start(packBlocks({items}), static_cast<uint32_t>(want.size())), LzStatus::Ok);
  EXPECT_EQ(h.decodeAll(), want);
}

TEST(LzDecoder, HighDistanceClassesDecodeByTheSameRule) {
  // Classes 21 and 22 are never written by the encoder; they still decode:
  // d = 2^(k-1) + 20 or 21 extra bits, reduced to the window.
  std::vector<Item> items = randomLiterals(3, 100);
  items.push_back(match((1u << 20) + 5, 4));
  items.push_back(match((1u << 22) - (1u << 15) + 103, 10));
  Harness h(15);
  const auto packed = packBlocks({items});
  ASSERT_EQ(h.start(packed, 114), LzStatus::Ok);
  const auto got = h.decodeAll();
  ASSERT_EQ(got.size(), 114u);
  // Source of the first: position 100 - ((2^20 + 5) + 1) in a 2^15 window.
  const uint32_t mask = (1u << 15) - 1;
  const uint32_t first_source = (100u - (1u << 20) - 6u) & mask;
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(got[100 + k], first_source + k < 100 ? got[first_source + k] : 0) << k;
  }
  // The second lies 104 bytes back modulo the window: it reads bytes 0 .. 9.
  for (int k = 0; k < 10; ++k) EXPECT_EQ(got[104 + k], got[k]) << k;
}

TEST(LzDecoder, LiteralOnlyBlockWithLoneSymbolTables) {
  // Main code: 'A' alone (1 bit); length table: n = 0, symbol 0 alone.
  std::vector<uint8_t> main_lengths('A' + 1, 0);
  main_lengths['A'] = 1;
  const TestCode main(main_lengths);
  const TestCode length(std::vector<uint8_t>{1});
  std::vector<Item> items(50, lit('A'));
  BitSink sink;
  zoktest::putBlock(sink, main, length, items);
  // A second block after it shows that each 'A' took exactly one bit.
  const std::vector<Item> second = {lit('x'), lit('y'), match(1, 6)};
  zoktest::putBlock(sink, flatMain(), flatLength(), second);
  std::vector<Item> all = items;
  all.insert(all.end(), second.begin(), second.end());
  const auto want = expected(all);
  Harness h(15);
  ASSERT_EQ(h.start(sink.bytes(), static_cast<uint32_t>(want.size())), LzStatus::Ok);
  EXPECT_EQ(h.decodeAll(), want);
}

TEST(LzDecoder, LoneSymbolSentWithALongerLengthStillTakesOneBit) {
  // The table is filled from the sent length 5, but each symbol consumes
  // one bit: 20 zero bits hold 20 symbols, and the next block follows.
  BitSink sink;
  std::vector<uint8_t> main_lengths('Q' + 1, 0);
  main_lengths['Q'] = 5;
  zoktest::putTable(sink, main_lengths);
  zoktest::putTable(sink, {1});
  sink.put(20, kSymbolCountBits);
  sink.put(0, 20);
  // The next block starts with n = 15: its first five bits are zeros, as
  // the lookups of the last four 'Q's need.
  const TestCode small(std::vector<uint8_t>(16, 4));
  zoktest::putBlock(sink, small, TestCode(std::vector<uint8_t>{1}), {lit(3), lit(5)});
  std::vector<uint8_t> want(22, 'Q');
  want[20] = 3;
  want[21] = 5;
  Harness h(15);
  ASSERT_EQ(h.start(sink.bytes(), 22), LzStatus::Ok);
  EXPECT_EQ(h.decodeAll(), want);
}

TEST(LzDecoder, FullBlockFollowedDirectlyByTheNextBlock) {
  std::vector<Item> full = randomLiterals(4, kMaxBlockSymbols);
  for (size_t i = 500; i < full.size(); i += 37) full[i] = match(static_cast<uint32_t>(i % 400), 7);
  const std::vector<Item> next = {lit(1), match(70000 % 30000, 200), lit(2)};
  std::vector<Item> all = full;
  all.insert(all.end(), next.begin(), next.end());
  const auto want = expected(all);
  Harness h(16);
  ASSERT_EQ(h.start(packBlocks({full, next}), static_cast<uint32_t>(want.size())), LzStatus::Ok);
  EXPECT_EQ(h.decodeAll(), want);
}

// A random mix of literals, new distances and repeats, never reaching
// before the entry's start or further back than `reach`.
std::vector<Item> randomItems(uint32_t seed, size_t bytes, uint32_t reach) {
  std::mt19937 rng(seed);
  std::vector<Item> items;
  size_t produced = 0;
  uint32_t recent[4] = {0, 0, 0, 0};
  while (produced < bytes) {
    const uint32_t kind = rng() % 10;
    if (produced < 2 || kind < 4) {
      items.push_back(lit(static_cast<uint8_t>(rng() % 7 + 'a')));
      produced += 1;
      continue;
    }
    const uint32_t limit = std::min<uint32_t>(static_cast<uint32_t>(produced), reach) - 1;
    if (kind < 6) {
      const uint32_t r = rng() % 4;
      if (recent[r] > limit) continue;
      const uint32_t length = repeatLengthBase(r) + rng() % 256;
      items.push_back(rep(r, length));
      const uint32_t d = recent[r];
      for (uint32_t q = r; q > 0; --q) recent[q] = recent[q - 1];
      recent[0] = d;
      produced += length;
    } else {
      uint32_t d = rng() % 3 == 0 ? rng() % 8 : rng() % (limit + 1);
      if (d > limit) d = limit;
      const uint32_t length = newDistanceLengthBase(d) + (rng() % 16 == 0 ? 255 : rng() % 20);
      items.push_back(match(d, length));
      for (int q = 3; q > 0; --q) recent[q] = recent[q - 1];
      recent[0] = d;
      produced += length;
    }
  }
  return items;
}

TEST(LzDecoder, RandomStreamsThroughASmallWindowInPieces) {
  // A 4 KB window wraps many times: matches whose source or destination
  // crosses its end, pieces copied out in two parts, refills of the input.
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    const auto items = randomItems(seed, 1500000, 4096);
    std::vector<std::vector<Item>> blocks;
    for (size_t i = 0; i < items.size(); i += 9000) {
      blocks.emplace_back(items.begin() + static_cast<std::ptrdiff_t>(i),
                          items.begin() + static_cast<std::ptrdiff_t>(std::min(items.size(), i + 9000)));
    }
    const auto want = expected(items);
    Harness h(12);
    const auto packed = packBlocks(blocks);
    ASSERT_GT(packed.size(), 2 * kBitReaderBufferBytes);
    ASSERT_EQ(h.start(packed, static_cast<uint32_t>(want.size())), LzStatus::Ok);
    std::vector<size_t> sizes;
    const auto got = h.decodeAll(2048, &sizes);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "seed " << seed;
    EXPECT_EQ(h.decoder->crc(), crcUpdate(kCrcStart, want.data(), want.size()));
    // Across the refills of the input, every bit read was one delivered.
    EXPECT_FALSE(h.decoder->ranOut());
    for (size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_GE(sizes[i], 2048u);
  }
}

TEST(LzDecoder, PiecesStopAtTheEntrySize) {
  const auto items = randomItems(9, 10000, 30000);
  const auto want = expected(items);
  for (size_t cut : {size_t{1}, size_t{2047}, size_t{2048}, want.size()}) {
    Harness h(15);
    ASSERT_EQ(h.start(packBlocks({items}), static_cast<uint32_t>(cut)), LzStatus::Ok);
    std::vector<size_t> sizes;
    const auto got = h.decodeAll(2048, &sizes);
    EXPECT_EQ(got, std::vector<uint8_t>(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(cut)));
    EXPECT_EQ(h.decoder->remaining(), 0u);
    // A piece never holds more than capacity - 1 bytes.
    for (size_t n : sizes) EXPECT_LE(n, 2048 + kPieceMargin - 1);
  }
  Harness h(15);
  ASSERT_EQ(h.start(packBlocks({items}), 0), LzStatus::Ok);
  uint8_t buffer[4096];
  EXPECT_EQ(h.decoder->decodePiece(buffer, sizeof buffer), 0u);
}

TEST(LzDecoder, MatchRunningPastTheEntrySizeIsCut) {
  // A damaged stream whose last match goes beyond the size: the bytes past
  // the size are never delivered.
  const std::vector<Item> items = {lit('k'), match(0, 40)};
  Harness h(15);
  ASSERT_EQ(h.start(packBlocks({items}), 10), LzStatus::Ok);
  EXPECT_EQ(h.decodeAll(), std::vector<uint8_t>(10, 'k'));
}

TEST(LzDecoder, SolidEntriesShareTheWindow) {
  Harness h(10);
  const auto first = randomLiterals(5, 1000);
  const auto first_bytes = expected(first);
  ASSERT_EQ(h.start(packBlocks({first}), 1000, false, kMethodLz, 10), LzStatus::Ok);
  ASSERT_EQ(h.decodeAll(), first_bytes);

  // An empty entry in between keeps the position, solid or not.
  ASSERT_EQ(h.start({}, 0, false, kMethodLz, 10), LzStatus::Ok);
  EXPECT_TRUE(h.decodeAll().empty());

  // Solid: the first match reaches 100 bytes back into the first entry.
  const std::vector<Item> second = {match(99, 10), lit('!')};
  ASSERT_EQ(h.start(packBlocks({second}), 11, true, kMethodLz, 10), LzStatus::Ok);
  auto want = expected(second, first_bytes);
  EXPECT_EQ(h.decodeAll(), want);
  EXPECT_EQ(h.decoder->windowPosition(), 1011u);

  // Not solid: the position restarts at 0 although the old bytes stay, so
  // the same match now reads the bytes at the window's end (1024 - 100).
  ASSERT_EQ(h.start(packBlocks({second}), 11, false, kMethodLz, 10), LzStatus::Ok);
  const auto got = h.decodeAll();
  ASSERT_EQ(got.size(), 11u);
  for (int k = 0; k < 10; ++k) EXPECT_EQ(got[k], first_bytes[924 + k]) << k;
  EXPECT_EQ(h.decoder->windowPosition(), 11u);
}

TEST(LzDecoder, StoredEntryFeedsTheWindow) {
  Harness h(15);
  std::vector<uint8_t> stored(5000);
  std::mt19937 rng(6);
  for (auto& b : stored) b = static_cast<uint8_t>(rng());
  ASSERT_EQ(h.start(stored, 5000, false, kMethodStore), LzStatus::Ok);
  std::vector<size_t> sizes;
  EXPECT_EQ(h.decodeAll(2048, &sizes), stored);
  // Capacity 2307: pieces of 2304 bytes (a multiple of 8), then the rest.
  EXPECT_EQ(sizes, (std::vector<size_t>{2304, 2304, 392}));
  EXPECT_EQ(h.decoder->crc(), crcUpdate(kCrcStart, stored.data(), stored.size()));
  EXPECT_FALSE(h.decoder->ranOut());

  const std::vector<Item> next = {match(4999, 30), match(0, 3)};
  ASSERT_EQ(h.start(packBlocks({next}), 33, true), LzStatus::Ok);
  EXPECT_EQ(h.decodeAll(), expected(next, stored));
}

TEST(LzDecoder, StoredEntryShorterThanItsHeaderSays) {
  Harness h(15);
  ASSERT_EQ(h.start(std::vector<uint8_t>(100, 7), 300, false, kMethodStore), LzStatus::Ok);
  EXPECT_EQ(h.decodeAll(), std::vector<uint8_t>(100, 7));
  EXPECT_EQ(h.decoder->remaining(), 200u);
  EXPECT_TRUE(h.decoder->ranOut());
  // The next entry starts clean.
  ASSERT_EQ(h.start(std::vector<uint8_t>(8, 1), 8, false, kMethodStore), LzStatus::Ok);
  EXPECT_EQ(h.decodeAll(), std::vector<uint8_t>(8, 1));
  EXPECT_FALSE(h.decoder->ranOut());
}

TEST(LzDecoder, PackedDataThatEndsBeforeTheEntrySizeRunsOut) {
  // A complete stream read for a larger size, and the same stream cut short:
  // the bits past its end are no data, so decoding stops there, however
  // much the entry declares, and the entry is marked as run out.
  const auto items = randomItems(12, 100000, 30000);
  const auto want = expected(items);
  const auto packed = packBlocks({items});
  struct Case {
    size_t packed_bytes;
    uint32_t size;
  } cases[] = {
      {packed.size(), 0xFFFFFFFFu},
      {packed.size() / 2, static_cast<uint32_t>(want.size())},
      {120, static_cast<uint32_t>(want.size())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.packed_bytes);
    Harness h(15);
    ASSERT_EQ(h.start(std::vector<uint8_t>(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(c.packed_bytes)),
                      c.size),
              LzStatus::Ok);
    const auto got = h.decodeAll(2048);
    EXPECT_TRUE(h.decoder->ranOut());
    EXPECT_GT(h.decoder->remaining(), 0u);
    // Never much more than was there: one piece past the end at most.
    EXPECT_LT(got.size(), std::min<size_t>(c.size, want.size() + 4096));
  }
}

TEST(LzDecoder, DictionaryLargerThanTheWindowProducesNothing) {
  Harness h(15);
  const auto items = randomLiterals(7, 10);
  EXPECT_EQ(h.start(packBlocks({items}), 10, false, kMethodLz, 16), LzStatus::DictionaryTooLarge);
  EXPECT_TRUE(h.decodeAll().empty());
  EXPECT_EQ(h.decoder->crc(), kCrcStart);
  // A stored entry does not depend on the dictionary.
  EXPECT_EQ(h.start({1, 2, 3}, 3, false, kMethodStore, 20), LzStatus::Ok);
}

TEST(LzDecoder, UnknownMethodProducesNothing) {
  Harness h(15);
  ASSERT_EQ(h.start({1, 2, 3, 4}, 4, false, 2), LzStatus::Ok);
  uint8_t buffer[4096];
  EXPECT_EQ(h.decoder->decodePiece(buffer, sizeof buffer), 0u);
  EXPECT_EQ(h.decoder->status(), LzStatus::UnknownMethod);
}

TEST(LzDecoder, UnusableBlockGivesZerosUpToThePieceTarget) {
  // First a good block, then a block whose main table cannot be built, then
  // a good block. The failed piece is filled with zeros up to its target;
  // the next piece reads a header from where the failed one stopped.
  const std::vector<Item> good = {lit('g'), match(0, 9)};  // 10 bytes
  BitSink sink;
  zoktest::putBlock(sink, flatMain(), flatLength(), good);
  // The bad main table: its values are read in full before it fails.
  {
    sink.put(2, 9);
    sink.put(7, 4);
    sink.put(6, 4);
    std::vector<uint8_t> cl_lengths(7, 3);
    for (uint8_t l : cl_lengths) sink.put(l, 3);
    const TestCode cl(cl_lengths);
    cl.put(sink, 5);  // 5 + 7 = 12 bits: too long
    cl.put(sink, 0);
    cl.put(sink, 0);
  }
  zoktest::putBlock(sink, flatMain(), flatLength(), good);
  const size_t piece = 2048;
  Harness h(15);
  const uint32_t size = piece + 10;
  ASSERT_EQ(h.start(sink.bytes(), size), LzStatus::Ok);
  std::vector<uint8_t> buffer(piece + kPieceMargin);
  // Piece 1: the good block, then the failure: zeros up to the target.
  size_t n = h.decoder->decodePiece(buffer.data(), buffer.size());
  ASSERT_EQ(n, piece);
  EXPECT_EQ(h.decoder->status(), LzStatus::BadBlock);
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 10), std::vector<uint8_t>(10, 'g'));
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 10, buffer.begin() + piece),
            std::vector<uint8_t>(piece - 10, 0));
  // Piece 2: the block after the bad table.
  n = h.decoder->decodePiece(buffer.data(), buffer.size());
  EXPECT_EQ(h.decoder->status(), LzStatus::Ok);
  ASSERT_EQ(n, 10u);
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 10), std::vector<uint8_t>(10, 'g'));
  EXPECT_EQ(h.decoder->decodePiece(buffer.data(), buffer.size()), 0u);
}

TEST(LzDecoder, DamagedDataNeverGoesPastTheEntrySize) {
  // All-zero packed data reads as blocks with empty tables and a symbol
  // count of 0; garbage reads as anything. Either way the decoder delivers
  // at most the entry's size, and stops short of it only when the packed
  // data has run out.
  std::mt19937 rng(8);
  for (int round = 0; round < 40; ++round) {
    std::vector<uint8_t> packed(round < 5 ? 64 : rng() % 3000);
    if (round >= 5) {
      for (auto& b : packed) b = static_cast<uint8_t>(rng());
    }
    const uint32_t size = rng() % 100000;
    Harness h(15);
    ASSERT_EQ(h.start(packed, size), LzStatus::Ok);
    const size_t got = h.decodeAll(2048).size();
    EXPECT_LE(got, size);
    if (got < size) {
      EXPECT_TRUE(h.decoder->ranOut());
    }
  }
}

}  // namespace
}  // namespace zok
