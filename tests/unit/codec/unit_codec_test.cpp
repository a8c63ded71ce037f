// Runs of entries compressed in units on any number of threads: how a run
// is cut, that the joined output decodes with the LZ decoder, that it is the
// same whatever the number of threads and the order the units are packed
// in, that a run of one unit is packed exactly as one compressor packs it,
// and randomized runs of every shape.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/crc32.h"
#include "codec/compressor.h"
#include "codec/lz_decoder.h"
#include "codec/unit_codec.h"
#include "support/test_data.h"

namespace zoktest {
namespace {

using namespace zok;

struct UnitRun {
  std::vector<std::string> entries;
  std::vector<bool> stored;  // per entry; missing = compressed
  bool solid = true;
  int level = 3;
  int bits = 15;
  uint64_t unit_bytes = 40000;

  bool isStored(size_t i) const { return i < stored.size() && stored[i]; }
  std::vector<RunEntry> runEntries() const {
    std::vector<RunEntry> out;
    for (size_t i = 0; i < entries.size(); ++i) out.push_back({entries[i].size(), !isStored(i)});
    return out;
  }
};

CompressorConfig configOf(const UnitRun& run) {
  CompressorConfig config;
  config.level = run.level;
  config.dictionary_bits = run.bits;
  config.solid = run.solid;
  return config;
}

// Every entry's packed data (the bytes themselves for a stored one), with
// the units packed by `threads` threads, each taking the next unit left
// (from the last when `backwards`).
std::vector<std::vector<uint8_t>> packRun(const UnitRun& run, int threads, bool backwards = false) {
  const std::vector<CompressionUnit> units = planUnits(run.runEntries(), run.solid, run.unit_bytes);
  std::string input;
  for (const std::string& e : run.entries) input += e;
  input.append(kChunkReadableTail, '\x5A');
  const auto* bytes = reinterpret_cast<const uint8_t*>(input.data());

  std::vector<UnitResult> results(units.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t k; (k = next.fetch_add(1)) < units.size();) {
      const size_t i = backwards ? units.size() - 1 - k : k;
      const CompressionUnit& unit = units[i];
      const uint8_t* data = bytes + unit.start;
      results[i] = compressUnit(configOf(run), 0, unit, data - unit.primingBytes(run.bits), data);
    }
  };
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) pool.emplace_back(work);
  for (std::thread& t : pool) t.join();

  std::vector<std::vector<uint8_t>> packed(run.entries.size());
  std::vector<uint64_t> bits(run.entries.size(), 0);
  for (size_t u = 0; u < units.size(); ++u) {
    EXPECT_EQ(results[u].status, UnitStatus::Ok);
    EXPECT_EQ(results[u].parts.size(), units[u].parts.size());
    for (size_t p = 0; p < units[u].parts.size() && p < results[u].parts.size(); ++p) {
      const UnitPart& part = units[u].parts[p];
      if (!part.compress) continue;
      appendPackedBits(packed[part.entry], bits[part.entry], results[u].parts[p]);
    }
  }
  for (size_t i = 0; i < run.entries.size(); ++i) {
    if (run.isStored(i)) packed[i].assign(run.entries[i].begin(), run.entries[i].end());
  }
  return packed;
}

size_t readFrom(void* context, uint8_t* dest, size_t size) {
  auto* source = static_cast<std::pair<const std::vector<uint8_t>*, size_t>*>(context);
  const size_t n = std::min(size, source->first->size() - source->second);
  // An empty entry has no data at all (memcpy from a null pointer is
  // undefined even for no bytes).
  if (n != 0) std::memcpy(dest, source->first->data() + source->second, n);
  source->second += n;
  return n;
}

// Decodes the entries in order as the archive's reader would (one window
// for the run) and compares each with its input.
void expectDecodes(const UnitRun& run, const std::vector<std::vector<uint8_t>>& packed) {
  std::vector<uint8_t> input(kBitReaderBufferBytes);
  std::vector<uint8_t> window((size_t{1} << run.bits) + kWindowSpareBytes);
  LzDecoder decoder;
  decoder.attach(input.data(), window.data(), run.bits);
  std::vector<uint8_t> piece(8192 + kPieceMargin);
  for (size_t i = 0; i < run.entries.size(); ++i) {
    const std::string& data = run.entries[i];
    LzEntry header;
    header.method = run.isStored(i) ? kMethodStore : kMethodLz;
    header.dictionary_exponent = run.bits;
    header.unpacked_size = static_cast<uint32_t>(data.size());
    header.solid = run.solid;
    if (header.method == kMethodLz) {
      ASSERT_EQ(packed[i].size() % 4, 0u) << "entry " << i;
    }
    std::pair<const std::vector<uint8_t>*, size_t> source{&packed[i], 0};
    ASSERT_EQ(decoder.startEntry(header, PackedSource{readFrom, &source}), LzStatus::Ok);
    std::string out;
    for (size_t n; (n = decoder.decodePiece(piece.data(), piece.size())) != 0;) {
      ASSERT_EQ(decoder.status(), LzStatus::Ok) << "entry " << i;
      out.append(reinterpret_cast<const char*>(piece.data()), n);
    }
    ASSERT_FALSE(decoder.ranOut()) << "entry " << i;
    ASSERT_EQ(out.size(), data.size()) << "entry " << i;
    ASSERT_TRUE(out == data) << "entry " << i << " differs";
    EXPECT_EQ(decoder.crc(), crcUpdate(kCrcStart, data.data(), data.size()));
  }
}

// Each cut as (entry, offset, size, ends entry) per unit.
using Shape = std::vector<std::vector<std::tuple<size_t, uint64_t, uint64_t, bool>>>;

Shape shapeOf(const std::vector<CompressionUnit>& units) {
  Shape shape;
  for (const CompressionUnit& u : units) {
    shape.emplace_back();
    for (const UnitPart& p : u.parts) shape.back().emplace_back(p.entry, p.offset, p.size, p.ends_entry);
  }
  return shape;
}

TEST(PlanUnits, CutsAtEntryEndsAndInsideLargeEntries) {
  struct Case {
    const char* name;
    std::vector<uint64_t> sizes;
    bool solid;
    Shape shape;
  };
  const std::vector<Case> cases = {
      {"one small unit", {30, 40, 0, 20}, true, {{{0, 0, 30, true}, {1, 0, 40, true}, {2, 0, 0, true}, {3, 0, 20, true}}}},
      {"solid closes at the first entry end holding 100", {60, 50, 30, 100, 1}, true,
       {{{0, 0, 60, true}, {1, 0, 50, true}}, {{2, 0, 30, true}, {3, 0, 100, true}}, {{4, 0, 1, true}}}},
      {"solid large entry: first piece ends the unit, last starts one", {20, 250, 10}, true,
       {{{0, 0, 20, true}, {1, 0, 100, false}}, {{1, 100, 100, false}}, {{1, 200, 50, true}, {2, 0, 10, true}}}},
      {"solid entry of exactly two units", {200, 5}, true, {{{0, 0, 100, false}}, {{0, 100, 100, true}}, {{1, 0, 5, true}}}},
      {"non-solid: every entry its own unit, large ones in pieces", {60, 210, 100}, false,
       {{{0, 0, 60, true}}, {{1, 0, 100, false}}, {{1, 100, 100, false}}, {{1, 200, 10, true}}, {{2, 0, 100, true}}}},
  };
  for (const Case& c : cases) {
    std::vector<RunEntry> entries;
    for (uint64_t s : c.sizes) entries.push_back({s, true});
    const std::vector<CompressionUnit> units = planUnits(entries, c.solid, 100);
    EXPECT_EQ(shapeOf(units), c.shape) << c.name;
    uint64_t start = 0;
    for (const CompressionUnit& u : units) {
      EXPECT_EQ(u.start, start) << c.name;
      start += u.size;
    }
  }
}

TEST(PlanUnits, HistoryIsTheRunWhenSolidAndTheEntryOtherwise) {
  const std::vector<RunEntry> entries = {{150, true}, {250, true}};
  const std::vector<CompressionUnit> solid = planUnits(entries, true, 100);
  ASSERT_EQ(solid.size(), 4u);
  EXPECT_EQ(solid[2].start, 250u);
  EXPECT_EQ(solid[2].primingBytes(15), 250u);
  EXPECT_EQ(solid[2].primingBytes(7), 128u);  // at most the window
  const std::vector<CompressionUnit> apart = planUnits(entries, false, 100);
  ASSERT_EQ(apart.size(), 5u);
  EXPECT_EQ(apart[2].start, 150u);
  EXPECT_EQ(apart[2].primingBytes(15), 0u);    // a new entry: nothing before it counts
  EXPECT_EQ(apart[3].primingBytes(15), 100u);  // its second piece: the first
  // A stored entry of a non-solid run is not cut.
  EXPECT_EQ(planUnits({{250, false}}, false, 100).size(), 1u);
}

// A run of varied entries, larger than several units.
UnitRun variedRun(uint64_t seed) {
  UnitRun run;
  const std::string text = generateData(seed, 70000, 0.7);
  run.entries = {text,
                 generateData(seed + 1, 9000, 0.4),
                 "",
                 text.substr(5000, 30000),  // copies across a unit boundary
                 randomBytes(seed + 2, 3000),
                 generateData(seed + 3, 130000, 0.8) + text.substr(0, 20000),
                 "y"};
  return run;
}

TEST(CompressUnit, JoinedRunDecodesAtEveryLevelAndWindow) {
  for (int level = 1; level <= 5; ++level) {
    for (int bits : {15, 16, 17}) {
      for (bool solid : {true, false}) {
        UnitRun run = variedRun(static_cast<uint64_t>(level * 10 + bits));
        run.level = level;
        run.bits = bits;
        run.solid = solid;
        SCOPED_TRACE(testing::Message() << "level " << level << " bits " << bits << " solid " << solid);
        expectDecodes(run, packRun(run, 1));
      }
    }
  }
}

TEST(CompressUnit, OutputDoesNotDependOnThreadsOrOrder) {
  for (bool solid : {true, false}) {
    UnitRun run = variedRun(7);
    run.solid = solid;
    const auto one = packRun(run, 1);
    EXPECT_EQ(packRun(run, 2), one) << solid;
    EXPECT_EQ(packRun(run, 8), one) << solid;
    EXPECT_EQ(packRun(run, 3, true), one) << solid;
    expectDecodes(run, one);
  }
}

// Below one unit the run is packed by one compressor from its start, byte
// for byte as a compressor set up for the archive packs it.
TEST(CompressUnit, OneUnitIsPackedAsOneCompressorPacksIt) {
  UnitRun run;
  run.entries = {generateData(3, 20000, 0.6), generateData(4, 15000, 0.6), "", generateData(3, 4000, 0.6)};
  run.unit_bytes = 100000;
  ASSERT_EQ(planUnits(run.runEntries(), true, run.unit_bytes).size(), 1u);
  const auto units = packRun(run, 1);

  struct Sink : CompressorOutput {
    std::vector<uint8_t>* to = nullptr;
    void writeData(uint8_t* bytes, uint32_t size) override { to->insert(to->end(), bytes, bytes + size); }
    EntryFacts entryFacts() override { return {0, 1, false, true}; }
    void storeAgain() override {}
  } sink;
  CompressorState c;
  ASSERT_EQ(c.setUp(configOf(run)), CompressorStatus::Ok);
  c.setOutput(&sink);
  for (size_t i = 0; i < run.entries.size(); ++i) {
    std::vector<uint8_t> out;
    sink.to = &out;
    std::vector<uint8_t> buffer(run.entries[i].begin(), run.entries[i].end());
    buffer.resize(buffer.size() + kChunkReadableTail);
    c.startFile(kMethodLz);
    c.writeChunk(buffer.data(), run.entries[i].size());
    c.endFile();
    EXPECT_EQ(out, units[i]) << "entry " << i;
  }
  c.release();
}

// The window a unit is primed with is the decoder's: an entry that repeats
// one of the unit before packs to a fraction of its size.
TEST(CompressUnit, MatchesReachIntoThePreviousUnit) {
  UnitRun run;
  const std::string block = randomBytes(11, 20000);
  run.entries = {block, randomBytes(12, 25000), block};
  run.unit_bytes = 40000;
  run.bits = 16;
  ASSERT_EQ(planUnits(run.runEntries(), true, run.unit_bytes).size(), 2u);
  const auto packed = packRun(run, 2);
  EXPECT_LT(packed[2].size(), 2000u);
  expectDecodes(run, packed);
}

// Pieces of one entry: a text made of few phrases (one a run of one byte)
// invites repeats of recent distances right where a piece starts, whose
// values only the piece before determines.
TEST(CompressUnit, PiecesOfOneEntryJoinAtTheirBitAndRepeatOnlyTheirOwnDistances) {
  std::string text;
  std::mt19937 rng(5);
  const std::string words[] = {"alpha ", "beta ", "gamma delta ", "ep ", "silon\n", "==========\n"};
  while (text.size() < 300000) {
    text += words[rng() % 6];
    if (rng() % 7 == 0) text += static_cast<char>('a' + rng() % 26);
  }
  for (uint64_t unit : {1000u, 4099u, 65536u}) {
    UnitRun run;
    run.entries = {text};
    run.unit_bytes = unit;
    run.solid = false;
    SCOPED_TRACE(unit);
    expectDecodes(run, packRun(run, 4));
  }
}

TEST(CompressUnit, RandomizedRunsRoundTrip) {
  std::mt19937_64 rng(20270102);
  for (int round = 0; round < 40; ++round) {
    UnitRun run;
    run.level = 1 + static_cast<int>(rng() % 5);
    run.bits = 15 + static_cast<int>(rng() % 3);
    run.solid = rng() % 3 != 0;
    run.unit_bytes = 1 + rng() % 60000;
    const size_t count = 1 + rng() % 8;
    std::string previous = generateData(rng(), 5000, 0.5);
    for (size_t i = 0; i < count; ++i) {
      const size_t size = rng() % 4 == 0 ? rng() % 300 : rng() % 90000;
      std::string e = rng() % 2 == 0 ? generateData(rng(), size, 0.3 + 0.1 * static_cast<double>(rng() % 7))
                                     : previous.substr(0, std::min(size, previous.size())) +
                                           randomBytes(rng(), size / 10);
      previous = e.empty() ? previous : e;
      run.entries.push_back(e);
      run.stored.push_back(rng() % 6 == 0);
    }
    SCOPED_TRACE(testing::Message() << "round " << round << " level " << run.level << " bits " << run.bits
                                    << " solid " << run.solid << " unit " << run.unit_bytes);
    const auto packed = packRun(run, 1 + static_cast<int>(rng() % 4));
    expectDecodes(run, packed);
    if (HasFatalFailure()) return;
  }
}

TEST(AppendPackedBits, JoinsAtAnyBit) {
  // Two streams of 5 and 40 bits, given as whole words (bit 31 first).
  auto word = [](uint32_t w) {
    return std::vector<uint8_t>{static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8),
                                static_cast<uint8_t>(w >> 16), static_cast<uint8_t>(w >> 24)};
  };
  PackedPart a{word(0xA8000000u), 5};  // 10101
  PackedPart b;
  b.words = word(0xFFFF0001u);
  const auto tail = word(0xC3000000u);  // 11000011
  b.words.insert(b.words.end(), tail.begin(), tail.end());
  b.bits = 40;
  std::vector<uint8_t> stream;
  uint64_t bits = 0;
  appendPackedBits(stream, bits, a);
  appendPackedBits(stream, bits, b);
  EXPECT_EQ(bits, 45u);
  std::vector<uint8_t> expected = word(0xAFFFF800u | (0x0001u >> 5));
  const auto second = word((0x0001u << 27) | (0xC3000000u >> 5));
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(stream, expected);
}

}  // namespace
}  // namespace zoktest
