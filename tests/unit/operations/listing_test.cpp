// The lines of the listing table, in code page 437 as the program builds
// them (0xB3 is the vertical line, 0x10 and 0x11 the continuation marks).
#include <gtest/gtest.h>

#include <string>

#include "archive/format.h"
#include "operations/listing.h"

using namespace zok;

namespace {

// Writes the table's vertical line as '|' so the expectations stay readable.
std::string readable(const char* cp437) {
  std::string s(cp437);
  for (char& c : s) {
    if (c == '\xB3') c = '|';
    if (c == '\x10') c = '>';
    if (c == '\x11') c = '<';
  }
  return s;
}

std::string entryLine(uint32_t time, uint16_t flags, uint32_t packed, uint32_t unpacked, const char* name) {
  char out[512];
  formatListingLine(out, sizeof out, time, flags, packed, unpacked, name);
  return readable(out);
}

TEST(ListingRatio, RoundsPerMilleAndHalvesLargeOperands) {
  struct Case {
    uint32_t packed, unpacked, per_mille;
  } cases[] = {
      {0, 0, 0},
      {5, 0, 0},                   // nothing to compare with
      {0, 100, 0},
      {999, 1000, 999},            // shown as 99%
      {1, 3, 333},                 // (1000 + 1) / 3
      {2, 3, 667},                 // rounded to the nearest
      {150, 100, 1500},            // a grown file shows more than 100%
      {1048576, 2097152, 500},     // not halved: packed is not above the limit
      {1048577, 1048579, 1000},    // halved once: (524288 * 1000 + 262144) / 524289
      {4000000000u, 4000000001u, 1000},
      {5000000, 1, 0xFFFFFFFFu},   // unpacked halves to 0 (a damaged header): no division by zero
  };
  for (const Case& c : cases) {
    EXPECT_EQ(listingRatio(c.packed, c.unpacked), c.per_mille) << c.packed << " of " << c.unpacked;
  }
}

TEST(ListingLine, DateAndTimeAreZeroFilled) {
  EXPECT_EQ(entryLine(packDosTime({1998, 3, 5, 9, 7, 0}), 0, 1234, 5678, "a.txt"),
            "05.03.98|09:07|       1234|     5678|  21%| a.txt");
  EXPECT_EQ(entryLine(packDosTime({2000, 1, 1, 0, 0, 0}), 0, 0, 0, "empty"),
            "01.01.00|00:00|          0|        0|   0%| empty");
  EXPECT_EQ(entryLine(packDosTime({2107, 12, 31, 23, 59, 58}), 0, 7, 7, "last"),
            "31.12.07|23:59|          7|        7| 100%| last");
}

TEST(ListingLine, MarksSizesAndEncryption) {
  const uint32_t t = packDosTime({1999, 10, 20, 13, 45, 30});
  EXPECT_EQ(entryLine(t, FROM_PREV, 10, 20, "n"), "20.10.99|13:45|<        10|       20|  50%| n");
  EXPECT_EQ(entryLine(t, TO_NEXT, 10, 20, "n"), "20.10.99|13:45| >       10|       20|  50%| n");
  EXPECT_EQ(entryLine(t, FROM_PREV | TO_NEXT | ENCRYPTED, 16, 13, "s"),
            "20.10.99|13:45|<>       16|       13| 123%|*s");
  EXPECT_EQ(entryLine(t, 0, 999999999, 1000000000, "big"),
            "20.10.99|13:45|  999999999|   976562K| 100%| big");  // both halved ten times
  EXPECT_EQ(entryLine(t, 0, 4294967295u, 4294967295u, "max"),
            "20.10.99|13:45|    4194303K|  4194303K| 100%| max");
}

TEST(ListingTotals, CountWithSingularAndPlural) {
  char out[256];
  formatTotalsLine(out, sizeof out, 10, 10, 1);
  EXPECT_EQ(readable(out), "                        10|       10| 100%| 1 file");
  formatTotalsLine(out, sizeof out, 0, 0, 0);
  EXPECT_EQ(readable(out), "                         0|        0|   0%| 0 files");
  formatTotalsLine(out, sizeof out, 3165, 2000003132u, 7);
  EXPECT_EQ(readable(out), "                      3165|  1953128K|   0%| 7 files");
}

}  // namespace
