/*
 * Checks the console's text helpers with tables of inputs and exact expected strings. Each
 * formatter writes into a buffer owned by the caller and returns the text to compare, so those
 * rows are independent of each other. The number reader works differently: it moves a cursor,
 * prints its error and reports refusal through a global run state, so its cases need a fixture, a
 * reset per row and captured output.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "console/console.h"
#include "base/run_state.h"
#include "options/settings.h"
#include "support/fresh_state.h"

namespace {

// A larger unit starts only above 1048576: that value still prints in full, while 1048577 / 1024
// gives "1.024K". Division truncates, so 0xFFFFFFFF shows 4.095M, not 4.096M.
TEST(FormatSize, GroupsDigitsAndStepsUnits) {
  struct Case {
    uint32_t value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {7, "7"},
      {999, "999"},
      {1000, "1.000"},
      {123456, "123.456"},
      {1048576, "1.048.576"},
      {1048577, "1.024K"},
      {2000000, "1.953K"},
      {1073741824, "1.048.576K"},
      {0x80000000u, "2.048M"},
      {0xFFFFFFFFu, "4.095M"},
  };
  for (const auto& c : cases) {
    char out[zok::kSizeTextBytes];
    EXPECT_STREQ(zok::FormatSize(c.value, out), c.text) << c.value;
  }
}

// A zero whole yields "0.0%" instead of a division by zero. Rounding is to the nearest tenth:
// 1/2001 is just under 0.05% and drops to 0.0%.
TEST(FormatPercent, TenthsOfAPercentRounded) {
  struct Case {
    uint32_t part, whole;
    const char* text;
  } cases[] = {
      {453, 1000, "45.3%"},
      {0, 1000, "0.0%"},
      {5, 0, "0.0%"},
      {1, 3, "33.3%"},
      {2, 3, "66.7%"},
      {1000, 1000, "100.0%"},
      {3, 2, "150.0%"},
      {1, 2000, "0.1%"},  // 0.05% rounds up
      {1, 2001, "0.0%"},
      // Large values are halved together, so the ratio holds.
      {3000000, 4000000, "75.0%"},
      // Sizes of 2 GB and more are still ratios, not negative numbers.
      {0xC0000000u, 0xFFFFFFFFu, "75.0%"},
      {0xFFFFFFFFu, 0xFFFFFFFFu, "100.0%"},
  };
  for (const auto& c : cases) {
    char out[zok::kPercentTextBytes];
    EXPECT_STREQ(zok::FormatPercent(c.part, c.whole, out), c.text) << c.part << "/" << c.whole;
  }
}

// Nine digits fill the column, so 999999999 stays in bytes and 1000000000 becomes 976562K, cut
// from 976562.5 and padded left. Attribute bit 0x10 replaces the size altogether, as the row with
// size 5 shows.
TEST(FormatSizeColumn, NineColumnsAndDirectories) {
  struct Case {
    uint32_t size, attributes;
    const char* text;
  } cases[] = {
      {0, 0x20, "        0"},
      {123456789, 0, "123456789"},
      {999999999, 0, "999999999"},
      {1000000000, 0, "   976562K"},
      {0xFFFFFFFFu, 0, "  4194303K"},
      {5, 0x10, "\x10SUB-DIR\x11"},
      {0, 0x110, "\x10UP--DIR\x11"},
  };
  for (const auto& c : cases) {
    char out[zok::kSizeColumnBytes];
    EXPECT_STREQ(zok::FormatSizeColumn(c.size, c.attributes, out), c.text) << c.size;
  }
}

// Text of up to n characters is kept whole. Longer text becomes the three-character mark plus the
// last n - 4 characters: for n = 10, 3 + 6 = 9. The mark stays complete even when n is 0.
TEST(ShortenPath, KeepsTheTailBehindAMark) {
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += static_cast<char>('a' + i % 26);
  struct Case {
    std::string text;
    size_t n;
    std::string expected;
  } cases[] = {
      {hundred, 30, "\\.." + hundred.substr(74)},  // "\.." and the last 26
      {"short", 30, "short"},
      {"exactly10!", 10, "exactly10!"},
      {"eleven-char", 10, "\\..n-char"},
      {"abcdef", 4, "\\.."},
      {"abcdef", 0, "\\.."},
      {"", 0, ""},
  };
  for (const auto& c : cases) {
    char out[128];
    EXPECT_EQ(std::string(zok::ShortenPath(c.text.c_str(), c.n, out, sizeof(out))), c.expected)
        << c.text << " to " << c.n;
    // In place gives the same.
    char inPlace[128];
    // Rows must stay under 128 characters, since this copy has no bound.
    std::strcpy(inPlace, c.text.c_str());
    EXPECT_EQ(std::string(zok::ShortenPath(inPlace, c.n, inPlace, sizeof(inPlace))), c.expected);
  }
  // Nothing is written past a small output buffer.
  char small[8];
  std::memset(small, 'Z', sizeof(small));
  // Six bytes hold five characters and the terminator, so the buffer size overrides n = 30: the
  // mark plus two tail letters.
  zok::ShortenPath(hundred.c_str(), 30, small, 6);
  EXPECT_EQ(std::string(small), "\\.." + hundred.substr(98));
  EXPECT_EQ(small[6], 'Z');
  // The text fits n = 50, so no mark is added and the buffer simply cuts it after five characters.
  zok::ShortenPath("abcdefghij", 50, small, 6);
  EXPECT_STREQ(small, "abcde");
}

class ReadNumber : public ::testing::Test {
 protected:
  void SetUp() override {
    zok::settings.OutputLog = nullptr;
    zok::settings.ErrorLog = nullptr;
  }
  zoktest::FreshState fresh;
};

// The limit counts characters, not magnitude: leading zeros use it up, and 1000000000 is refused
// although it fits an int32_t.
TEST_F(ReadNumber, DigitsOnlyUpToNine) {
  struct Case {
    const char* text;
    int32_t value;
    int32_t state;
  } cases[] = {
      {"0", 0, 0},
      {"", 0, 0},
      {"512", 512, 0},
      {"000000042", 42, 0},
      {"999999999", 999999999, 0},
      {"1000000000", -1, zok::StateRefused},  // ten characters
      {"12a", -1, zok::StateRefused},
      {"+5", -1, zok::StateRefused},
      {"-", -1, zok::StateRefused},
      {" 1", -1, zok::StateRefused},
  };
  for (const auto& c : cases) {
    // Without this reset, a refused row would leave its state behind and the next one could pass
    // without setting it.
    zok::RunState = 0;
    const char* cursor = c.text;
    testing::internal::CaptureStdout();
    EXPECT_EQ(zok::ReadNumber(cursor), c.value) << c.text;
    std::string shown = testing::internal::GetCapturedStdout();
    EXPECT_EQ(zok::RunState, c.state) << c.text;
    // Compares addresses, not text: the cursor must reach the terminator even when the number is
    // refused.
    EXPECT_EQ(cursor, c.text + std::strlen(c.text)) << "the text is consumed: " << c.text;
    if (c.state != 0) {
      EXPECT_NE(shown.find("Error: Number too long or containing"), std::string::npos) << shown;
      EXPECT_NE(shown.find(" unallowed char."), std::string::npos) << shown;
    } else {
      EXPECT_EQ(shown, "");
    }
  }
}

}  // namespace
