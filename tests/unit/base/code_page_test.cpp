// The code page conversions of names and texts: CP437 and UTF-8 both ways,
// the stored form of names, and the masking of control characters in names
// that are shown.
#include "base/code_page.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace zok {
namespace {

TEST(CodePage, ConvertsBothWays) {
  char out[64];
  cp437ToUtf8("\x84\x94\x81\xE1\xB3", out, sizeof out);
  EXPECT_STREQ(out, "äöüß│");
  EXPECT_TRUE(utf8ToCp437("äöüß│ x", out, sizeof out));
  EXPECT_STREQ(out, "\x84\x94\x81\xE1\xB3 x");
  // Every byte above 0x7F comes back unchanged after a round trip.
  char all[129], back[129], utf8[400];
  for (int i = 0; i < 128; ++i) all[i] = static_cast<char>(0x80 + i);
  all[128] = '\0';
  cp437ToUtf8(all, utf8, sizeof utf8);
  EXPECT_TRUE(utf8ToCp437(utf8, back, sizeof back));
  EXPECT_STREQ(back, all);
}

TEST(CodePage, ConsoleFormShowsArrowHeadsAndKeepsControls) {
  char out[64];
  cp437ToUtf8("\x10SUB-DIR\x11\b\n\a", out, sizeof out, true);
  EXPECT_STREQ(out, "►SUB-DIR◄\b\n\a");
  cp437ToUtf8("\x10", out, sizeof out, false);
  EXPECT_STREQ(out, "\x10");
}

TEST(CodePage, MissingCharactersAndBadBytesBecomeQuestionMarks) {
  char out[64];
  EXPECT_FALSE(utf8ToCp437("日本.txt", out, sizeof out));
  EXPECT_STREQ(out, "??.txt");
  EXPECT_FALSE(utf8ToCp437("a\xC3(b\xE0\x80\x80", out, sizeof out));  // cut and overlong sequences
  EXPECT_STREQ(out, "a?(b???");
}

TEST(CodePage, StoredNamesKeepEveryCharacter) {
  struct Case {
    const char* utf8;
    const char* stored;
  };
  const Case cases[] = {
      {"plain.txt", "plain.txt"},
      {"Müller.doc", "M\x81ller.doc"},         // all in the code page: stored as 437
      {"日本語.txt", "日本語.txt"},             // a character it lacks: UTF-8 kept
      {"Müller-日本.txt", "Müller-日本.txt"},   // mixed: UTF-8 kept as a whole
  };
  for (const auto& c : cases) {
    char stored[64], back[64];
    toStoredName(c.utf8, stored, sizeof stored);
    EXPECT_STREQ(stored, c.stored);
    fromStoredName(stored, back, sizeof back);
    EXPECT_STREQ(back, c.utf8);
  }
  // A code page 437 name whose bytes happen not to be UTF-8 is converted.
  char back[64];
  fromStoredName("\x8E\x99.TXT", back, sizeof back);
  EXPECT_STREQ(back, "ÄÖ.TXT");
}

TEST(CodePage, ResultsAreCutAtCharacterBoundaries) {
  char out[6];
  cp437ToUtf8("\x84\x84\x84\x84", out, sizeof out);  // two bytes each
  EXPECT_STREQ(out, "ää");
  toStoredName("ab日本", out, sizeof out);            // three bytes each, kept as UTF-8
  EXPECT_STREQ(out, "ab日");
  char tiny[1];
  utf8ToCp437("abc", tiny, sizeof tiny);
  EXPECT_STREQ(tiny, "");
}

// Names on their way to the screen: control characters of every kind and
// bytes that are no UTF-8 become '?', one per character or byte; every
// other character, in any script, stays as it was.
TEST(ShownNames, ControlCharactersAreMasked) {
  struct Case {
    const char* label;
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"plain", "docs/readme.txt", "docs/readme.txt"},
      {"empty", "", ""},
      {"escape sequence", "a\x1B[2Jb", "a?[2Jb"},
      {"bell, backspace, tab", "\a\b\tx", "???x"},
      {"line ends", "one\ntwo\rthree", "one?two?three"},
      {"first and last C0", "\x01z\x1F", "?z?"},
      {"delete", "del\x7F", "del?"},
      {"C1 first and last (U+0080, U+009F)", "a\xC2\x80" "b\xC2\x9F" "c", "a?b?c"},
      {"C1 CSI (U+009B)", "\xC2\x9B" "31mred", "?31mred"},
      {"next to C1 (U+00A0, U+00A9)", "\xC2\xA0\xC2\xA9", "\xC2\xA0\xC2\xA9"},
      {"Latin, CJK, box drawing, emoji", "Müller 日本 │ \xF0\x9F\x98\x80", "Müller 日本 │ \xF0\x9F\x98\x80"},
      {"a raw C1 byte is no UTF-8", "x\x9By", "x?y"},
      {"cut and overlong sequences", "a\xC3(b\xE0\x80\x80", "a?(b???"},
      {"an encoded C1 in overlong form", "\xE0\x82\x9B", "???"},
  };
  for (const Case& c : cases) {
    char out[64];
    const bool clean = maskControls(c.in, out, sizeof out);
    EXPECT_STREQ(out, c.out) << c.label;
    EXPECT_EQ(clean, std::strcmp(c.in, c.out) == 0) << c.label;
  }
  // A result that does not fit is cut at a character boundary.
  char small[5];
  maskControls("ab\x1B日", small, sizeof small);
  EXPECT_STREQ(small, "ab?");
}

}  // namespace
}  // namespace zok
