/*
 * Tests ASCII-only case mapping and the case-blind comparisons built for it, on values just
 * outside the letter ranges, on bytes above 0x7F and on strings in both argument orders.
 */
#include "base/ascii.h"

#include <gtest/gtest.h>

namespace zok {
namespace {

TEST(Ascii, CaseChangesOnlyTheAsciiLetters) {
  const struct {
    int in;
    int upper;
  } cases[] = {{'a', 'A'}, {'z', 'Z'}, {'A', 'A'}, {'Z', 'Z'}, {'`', '`'}, {'{', '{'}, {'@', '@'}, {'[', '['},
               {'0', '0'}, {0x84, 0x84} /* code page 437 umlaut */, {-1, -1}, {0x161, 0x161} /* a key code */};
  for (const auto& c : cases) EXPECT_EQ(upperAscii(c.in), c.upper) << c.in;
  EXPECT_EQ(upperAscii('q'), 'Q');
  // On a platform where char is signed this byte is negative, and it must still come back as the
  // same char.
  EXPECT_EQ(upperAscii(static_cast<char>(0xE4)), static_cast<char>(0xE4));
  EXPECT_EQ(lowerAscii('Q'), 'q');
  EXPECT_EQ(lowerAscii('@'), '@');
  EXPECT_EQ(lowerAscii('['), '[');
  EXPECT_EQ(lowerAscii(static_cast<char>(0x8E)), static_cast<char>(0x8E));
  for (int c = 0; c < 0x100; ++c) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    EXPECT_EQ(isAsciiLetter(static_cast<char>(c)), letter) << c;
  }
}

TEST(Ascii, ComparisonsIgnoreOnlyCase) {
  // '@' and '`' (0x40, 0x60), like '[' and '{' (0x5B, 0x7B), differ in bit 0x20 alone, just as 'A'
  // and 'a' do. A comparison that merely masked that bit would call them equal.
  const struct {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {{"zok.cfg", "ZOK.CFG", true}, {"Zok.Cfg", "zOK.cFG", true}, {"", "", true},
               {"zok", "zok.cfg", false},    {"zok.cfg", "zok", false},    {"zok", "zol", false},
               {"@", "`", false},            {"[", "{", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(equalsIgnoringCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(equalsIgnoringCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
  EXPECT_TRUE(startsWithIgnoringCase("[end]rest", "[END]", 5));
  EXPECT_FALSE(startsWithIgnoringCase("[en", "[END]", 5));  // shorter: stops at its NUL
  EXPECT_FALSE(startsWithIgnoringCase("[ENd}", "[END]", 5));
  // With a length of zero no character is compared, so any two strings match.
  EXPECT_TRUE(startsWithIgnoringCase("x", "y", 0));
}

}  // namespace
}  // namespace zok
