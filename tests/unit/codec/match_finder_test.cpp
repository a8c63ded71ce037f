// Decisions of the match finder, read back from the block buffer as tokens.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codec/match_finder.h"
#include "codec/stream_format.h"
#include "support/test_data.h"
#include "unit/codec/core_harness.h"

namespace zoktest {
namespace {

std::vector<Token> matchesOf(const std::vector<Token>& tokens) {
  std::vector<Token> out;
  for (const Token& t : tokens) {
    if (t.length != 0) out.push_back(t);
  }
  return out;
}

// A match planted in data that holds no other copy of two or more bytes.
struct PlantedCase {
  int length;
  uint32_t d;
  bool coded_as_match;
};

class ShortMatchRule : public ::testing::TestWithParam<PlantedCase> {};

TEST_P(ShortMatchRule, DistanceDecidesWhetherShortMatchesPay) {
  const PlantedCase c = GetParam();
  UniquePairData data(11, c.d < 1000);
  data.appendFresh(c.d + 20);
  const size_t start = data.data().size() + 1;  // behind the bridge byte
  data.appendCopy(c.d, static_cast<size_t>(c.length));
  data.appendFresh(30);

  CoreCodec codec(15, 5);
  codec.parseOnly(data.data());
  const std::vector<Token> tokens = codec.tokens();
  EXPECT_EQ(replayTokens(tokens), data.data());
  const std::vector<Token> matches = matchesOf(tokens);
  if (c.coded_as_match) {
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0].position, start);
    EXPECT_EQ(matches[0].length, c.length);
    EXPECT_EQ(matches[0].distance, c.d);
    EXPECT_FALSE(matches[0].repeat);
  } else {
    EXPECT_TRUE(matches.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ShortMatchRule,
                         ::testing::Values(PlantedCase{2, 255, true}, PlantedCase{2, 256, false},
                                           PlantedCase{2, 3, true}, PlantedCase{3, 8191, true},
                                           PlantedCase{3, 8192, false}, PlantedCase{3, 256, true},
                                           PlantedCase{4, 8192, true}, PlantedCase{4, 20000, true}));

// Two earlier copies of the text at a position: a far one of 10 bytes and
// one at distance code 40 that ends a byte sooner. The nearer copy wins when
// the far distance takes at least 6 bits more (40 takes 6 bits, so from
// distance code 2048, 12 bits, on); otherwise the longer copy does.
TEST(MatchFinder, ShorterCopyWinsWhenItsDistanceIsMuchCheaper) {
  struct Case {
    uint32_t far_d;
    int length;   // of the match coded at the position
    uint32_t d;   // its distance code
  };
  constexpr int kLength = 10;
  constexpr uint32_t kNearD = 40;
  constexpr size_t kFarStart = 50;  // where the far copy begins
  for (const Case c : {Case{1000, kLength, 1000}, Case{2047, kLength, 2047},
                       Case{2048, kLength - 1, kNearD}, Case{5900, kLength - 1, kNearD}}) {
    const size_t position = kFarStart + c.far_d + 1;
    const size_t near = position - kNearD - 1;
    // Each copy follows a bridge byte (see UniquePairData::appendCopy).
    UniquePairData data(17);
    data.appendFresh(near - 1);
    data.appendCopy(static_cast<uint32_t>(near - kFarStart - 1), kLength - 1);
    data.appendFresh(position - 1 - data.data().size());
    data.appendCopy(c.far_d, kLength);
    data.appendFresh(30);

    CoreCodec codec(15, 5);
    codec.parseOnly(data.data());
    const std::vector<Token> tokens = codec.tokens();
    ASSERT_EQ(replayTokens(tokens), data.data()) << "far " << c.far_d;
    const std::vector<Token> matches = matchesOf(tokens);
    const auto at = std::find_if(matches.begin(), matches.end(),
                                 [&](const Token& t) { return t.position == position; });
    ASSERT_NE(at, matches.end()) << "far " << c.far_d;
    EXPECT_EQ(at->length, c.length) << "far " << c.far_d;
    EXPECT_EQ(at->distance, c.d) << "far " << c.far_d;
    EXPECT_FALSE(at->repeat) << "far " << c.far_d;
  }
}

// The longest match is 259 bytes, but its length symbol only reaches 258 for
// 256 <= d <= 8191: the match is cut and the finder goes on behind the part
// that was coded.
TEST(MatchFinder, LongMatchIsCutToItsLengthSymbol) {
  struct Case {
    uint32_t d;
    int coded;
  };
  for (const Case c : {Case{300, 258}, Case{9000, 259}, Case{200, 257}}) {
    UniquePairData data(5);
    data.appendFresh(c.d + 20);
    const size_t start = data.data().size() + 1;
    data.appendCopy(c.d, 300);
    data.appendFresh(40);

    CoreCodec codec(15, 3);
    codec.parseOnly(data.data());
    const std::vector<Token> tokens = codec.tokens();
    ASSERT_EQ(replayTokens(tokens), data.data()) << "d " << c.d;
    const std::vector<Token> matches = matchesOf(tokens);
    ASSERT_FALSE(matches.empty());
    EXPECT_EQ(matches[0].position, start);
    EXPECT_EQ(matches[0].length, c.coded) << "d " << c.d;
    EXPECT_EQ(matches[0].distance, c.d);
    // The rest of the copy follows at once, as a repeat of the same distance.
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[1].position, start + static_cast<uint32_t>(c.coded));
    EXPECT_TRUE(matches[1].repeat);
    EXPECT_EQ(matches[1].rep_index, 0u);
    EXPECT_EQ(matches[1].distance, c.d);
    EXPECT_EQ(matches[1].length, 300 - c.coded);
  }
}

TEST(MatchFinder, RepeatedByteIsOneLiteralThenRepeats) {
  CoreCodec codec(16, 3);
  const std::string data(5000, 'z');
  codec.parseOnly(data);
  const std::vector<Token> tokens = codec.tokens();
  ASSERT_EQ(replayTokens(tokens), data);
  ASSERT_GE(tokens.size(), 3u);
  EXPECT_EQ(tokens.front().length, 0);
  EXPECT_EQ(tokens.back().length, 0);  // the last byte is never inside a match
  for (size_t i = 1; i + 1 < tokens.size(); ++i) {
    EXPECT_TRUE(tokens[i].repeat) << i;
    EXPECT_EQ(tokens[i].rep_index, 0u) << i;
    EXPECT_EQ(tokens[i].distance, 0u) << i;
    EXPECT_LE(tokens[i].length, 257) << i;
  }
}

TEST(MatchFinder, TinyFilesAreLiteralsOnly) {
  for (const std::string& data : {std::string("a"), std::string("aa"), std::string("aaa"),
                                 std::string("abab"), std::string("")}) {
    CoreCodec codec(15, 5);
    codec.parseOnly(data);
    const std::vector<Token> tokens = codec.tokens();
    EXPECT_EQ(replayTokens(tokens), data);
    if (data.size() <= 3) {
      EXPECT_TRUE(matchesOf(tokens).empty()) << data;
    }
  }
}

// Every file ends in a literal, and the tokens rebuild the data, for data
// of many kinds and sizes around the edges of the first chunk.
TEST(MatchFinder, TokensRebuildTheDataAndEndInALiteral) {
  const size_t sizes[] = {4, 5, 100, 257, 258, 259, 260, 261, 518, 3000, 20000};
  for (size_t size : sizes) {
    for (int kind = 0; kind < 3; ++kind) {
      std::string data = kind == 0   ? generateData(size, size, 0.8)
                         : kind == 1 ? randomBytes(size, size)
                                     : std::string(size, '\0');
      if (kind == 2) {
        for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>("abcab"[i % 5]);
      }
      for (int level : {1, 5}) {
        CoreCodec codec(15, level);
        codec.parseOnly(data);
        const std::vector<Token> tokens = codec.tokens();
        ASSERT_TRUE(replayTokens(tokens) == data) << size << " " << kind << " " << level;
        EXPECT_EQ(tokens.back().length, 0);
        EXPECT_EQ(tokens.front().length, 0);
      }
    }
  }
}

// A solid file reaches back into the file before it; fed data counts too.
TEST(MatchFinder, SolidFilesAndFedDataAreInTheWindow) {
  const std::string first = generateData(1, 3000, 0.3);
  const std::string stored = randomBytes(2, 2000);
  std::string third = first.substr(100, 600) + stored.substr(500, 700) + first.substr(2000, 300);

  CoreCodec codec(15, 3);
  codec.compress(first);
  codec.feed(stored);
  codec.parseOnly(third, true);
  const std::vector<Token> tokens = codec.tokens();
  EXPECT_EQ(replayTokens(tokens, first + stored), third);
  bool reaches_first = false;
  bool reaches_stored = false;
  for (const Token& t : tokens) {
    if (t.length == 0) continue;
    const uint64_t back = uint64_t{t.distance} + 1;
    if (back > t.position + stored.size()) reaches_first = true;
    else if (back > t.position) reaches_stored = true;
  }
  EXPECT_TRUE(reaches_first);
  EXPECT_TRUE(reaches_stored);
}

TEST(MatchFinder, BandLimitsFollowTheBudgetRow) {
  CoreCodec codec(20, 5);
  zok::MatchFinder& f = codec.finder();
  EXPECT_EQ(f.bandRow(), 18);
  EXPECT_EQ(f.bandLimit(15), 300);
  EXPECT_EQ(f.bandLimit(14), 150);  // 300 / 2
  EXPECT_EQ(f.bandLimit(13), 37);   // 300 / 8
  EXPECT_EQ(f.bandLimit(12), 16);   // 300 / 18: bands 0..11 lie beyond 2^18
  EXPECT_EQ(f.bandLimit(11), 0);
  EXPECT_EQ(f.bandLimit(16), 0);
  f.setBandLimits(20);
  EXPECT_EQ(f.bandLimit(15), 240);
  CoreCodec small(15, 1);
  EXPECT_EQ(small.finder().bandRow(), 15);
  EXPECT_EQ(small.finder().bandLimit(15), 1);
  EXPECT_EQ(small.finder().bandLimit(14), 0);
}

// Skipping positions in runs stores and indexes exactly what single steps
// do: with the usual 259 bytes stored ahead (the run's bytes are then stored
// in one block first), in a file shorter than that, and after a chunk end
// that leaves the write cursor only a few bytes ahead (where the steps must
// alternate).
TEST(MatchFinder, AdvancingManyEqualsSingleSteps) {
  const std::string text = generateData(11, 4000, 0.4);
  std::vector<uint8_t> data(text.begin(), text.end());
  struct Case {
    uint32_t first_chunk;
    uint32_t skip;
    bool end_chunk;  // then endChunk, which moves the cursor back
    uint32_t second_skip;
  };
  const Case cases[] = {{4000, 257, false, 0}, {4000, 40, false, 100}, {20, 30, false, 9},
                        {300, 297, true, 10},  {300, 296, true, 200},  {300, 290, true, 257}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first_chunk << " " << c.skip << " " << c.second_skip);
    CoreCodec many(15, 3);
    CoreCodec single(15, 3);
    zok::MatchFinder& a = many.finder();
    zok::MatchFinder& b = single.finder();
    auto advance = [&](uint32_t n) {
      for (uint32_t left = n; left > 0;) {
        const uint32_t step = std::min<uint32_t>(left, 257);
        a.advanceMany(step);
        left -= step;
      }
      for (uint32_t i = 0; i < n; ++i) b.advanceOne();
    };
    for (zok::MatchFinder* f : {&a, &b}) {
      f->startFile();
      f->beginFirstChunk(data.data(), c.first_chunk, false);
    }
    advance(c.skip);
    if (c.end_chunk) {
      a.endChunk();
      b.endChunk();
    }
    advance(c.second_skip);
    ASSERT_EQ(a.position(), b.position());
    EXPECT_EQ(a.scanOffset(), b.scanOffset());
    const uint32_t bytes = a.windowSize() + zok::kMatchWindowSpareBytes;
    EXPECT_TRUE(std::equal(a.window(), a.window() + bytes, b.window()));
    for (uint32_t p = 0; p < a.position() + 8; ++p) ASSERT_EQ(a.bucketCount(p), b.bucketCount(p)) << p;
    // Heads and chains: the searches that follow find the same.
    for (int step = 0; step < 40; ++step) {
      a.findMatch();
      b.findMatch();
      ASSERT_EQ(a.current().length, b.current().length) << step;
      ASSERT_EQ(a.current().distance, b.current().distance) << step;
      ASSERT_EQ(a.current().repeat, b.current().repeat) << step;
    }
  }
}

TEST(MatchFinder, WindowAgesOnceItWraps) {
  CoreCodec codec(15, 2);
  const std::string data = generateData(9, 70000, 0.6);
  codec.compress(data, 16384);
  EXPECT_TRUE(codec.finder().wrapped());
  // The band row of a 32 KB window never grows beyond its dictionary bits.
  EXPECT_EQ(codec.finder().bandRow(), 15);
}

}  // namespace
}  // namespace zoktest
