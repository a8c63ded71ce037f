#include "base/utf8.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

namespace zok {
namespace {

struct DecodeCase {
  std::string bytes;  // all of them may be read
  size_t length;      // 0: not a valid sequence
  uint32_t cp;
};

TEST(Utf8, DecodesShortestFormsAndRefusesEveryBadSequence) {
  const DecodeCase cases[] = {
      {"A", 1, 'A'},
      {std::string(1, '\0'), 1, 0},
      {"\x7F", 1, 0x7F},
      {"\xC2\x80", 2, 0x80},
      {"\xC2\xA9", 2, 0xA9},
      {"\xDF\xBF", 2, 0x7FF},
      {"\xE0\xA0\x80", 3, 0x800},
      {"\xE2\x82\xAC", 3, 0x20AC},
      {"\xED\x9F\xBF", 3, 0xD7FF},  // just below the surrogates
      {"\xEE\x80\x80", 3, 0xE000},  // just above them
      {"\xEF\xBF\xBF", 3, 0xFFFF},
      {"\xF0\x90\x80\x80", 4, 0x10000},
      {"\xF0\x9F\x98\x80", 4, 0x1F600},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"\xE2\x82\xAC" "B", 3, 0x20AC},  // what follows is not taken
      // Continuation bytes without a lead.
      {"\x80", 0, 0},
      {"\xBF\x80", 0, 0},
      // Overlong forms.
      {"\xC0\x80", 0, 0},
      {"\xC1\xBF", 0, 0},
      {"\xE0\x80\x80", 0, 0},
      {"\xE0\x9F\xBF", 0, 0},
      {"\xF0\x80\x80\x80", 0, 0},
      {"\xF0\x8F\xBF\xBF", 0, 0},
      // Surrogates.
      {"\xED\xA0\x80", 0, 0},
      {"\xED\xBF\xBF", 0, 0},
      // Beyond U+10FFFF, and leads that start nothing.
      {"\xF4\x90\x80\x80", 0, 0},
      {"\xF5\x80\x80\x80", 0, 0},
      {"\xF8\x88\x80\x80\x80", 0, 0},
      {"\xFE", 0, 0},
      {"\xFF", 0, 0},
      // Cut short: by the end of the bytes, by a NUL, by a byte that is no continuation.
      {"\xC2", 0, 0},
      {"\xE2\x82", 0, 0},
      {"\xF0\x9F\x98", 0, 0},
      {std::string("\xE2\x82\0", 3), 0, 0},
      {"\xE2" "A" "\xAC", 0, 0},
      {"\xC2\xC2\xA9", 0, 0},
  };
  for (const DecodeCase& c : cases) {
    uint32_t cp = 0xDEAD;
    const auto* s = reinterpret_cast<const unsigned char*>(c.bytes.data());
    const size_t length = decodeUtf8(s, c.bytes.size(), cp);
    EXPECT_EQ(length, c.length) << testing::PrintToString(c.bytes);
    if (c.length != 0) {
      EXPECT_EQ(cp, c.cp) << testing::PrintToString(c.bytes);
    }
    // A NUL-terminated copy read without a bound decodes alike.
    const std::string terminated = c.bytes + '\0';
    uint32_t unbounded_cp = 0;
    EXPECT_EQ(decodeUtf8(reinterpret_cast<const unsigned char*>(terminated.c_str()), kUtf8Unbounded, unbounded_cp),
              c.length)
        << testing::PrintToString(c.bytes);
  }
}

TEST(Utf8, NeverReadsPastTheBytesItMayRead) {
  // A whole character lies there, but only part of it may be read: a text
  // cut by its end is not completed from the bytes behind it.
  const unsigned char euro[] = {0xE2, 0x82, 0xAC};
  uint32_t cp = 0;
  EXPECT_EQ(decodeUtf8(euro, 2, cp), 0u);
  EXPECT_EQ(decodeUtf8(euro, 1, cp), 0u);
  EXPECT_EQ(decodeUtf8(euro, 3, cp), 3u);
  EXPECT_EQ(cp, 0x20ACu);
}

TEST(Utf8, SequenceLengthOfEachLeadByte) {
  for (int b = 0; b < 0x100; ++b) {
    const size_t expected = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 1;
    EXPECT_EQ(utf8SequenceLength(b), expected) << b;
    EXPECT_EQ(isUtf8Continuation(static_cast<char>(b)), b >= 0x80 && b <= 0xBF) << b;
  }
  EXPECT_EQ(utf8SequenceLength(-1), 1u);
  EXPECT_EQ(utf8SequenceLength(0x1C2), 1u);
}

TEST(Utf8, EncodesEveryLengthAndDecodesBack) {
  const uint32_t points[] = {0, 0x41, 0x7F, 0x80, 0x7FF, 0x800, 0xFFFD, 0xFFFF, 0x10000, 0x10FFFF};
  const size_t lengths[] = {1, 1, 1, 2, 2, 3, 3, 3, 4, 4};
  for (size_t i = 0; i < std::size(points); ++i) {
    unsigned char bytes[4] = {};
    const size_t n = encodeUtf8(points[i], bytes);
    EXPECT_EQ(n, lengths[i]) << points[i];
    uint32_t back = 0;
    EXPECT_EQ(decodeUtf8(bytes, n, back), n) << points[i];
    EXPECT_EQ(back, points[i]);
  }
}

TEST(Utf8, PutAppendsOnlyWhatFitsBeforeTheTerminator) {
  char out[5] = {'x', 'x', 'x', 'x', 'x'};
  size_t pos = 0;
  EXPECT_TRUE(putUtf8(0x20AC, out, sizeof out, pos));  // 3 bytes
  EXPECT_EQ(pos, 3u);
  EXPECT_FALSE(putUtf8(0xA9, out, sizeof out, pos));  // 2 more would leave no room for the NUL
  EXPECT_EQ(pos, 3u);
  EXPECT_EQ(out[3], 'x');  // nothing written
  EXPECT_TRUE(putUtf8('A', out, sizeof out, pos));
  EXPECT_EQ(pos, 4u);
  EXPECT_EQ(std::string(out, 4), "\xE2\x82\xAC" "A");
}

TEST(Utf8, CutPointNeverSplitsACharacter) {
  const char text[] = "a\xE2\x82\xAC" "b";  // a, euro sign, b
  const struct {
    size_t length;
    size_t cut;
  } cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 4}, {5, 5}};
  for (const auto& c : cases) EXPECT_EQ(utf8CutPoint(text, c.length), c.cut) << c.length;
  EXPECT_EQ(utf8CutPoint("\x80\x80", 1), 0u);  // only continuation bytes: nothing stays
}

}  // namespace
}  // namespace zok
