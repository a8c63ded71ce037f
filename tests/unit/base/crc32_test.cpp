#include "base/crc32.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_data.h"

namespace {

using zok::crcUpdate;
using zok::kCrcStart;

uint32_t crcOf(const std::string& s) { return crcUpdate(kCrcStart, s.data(), s.size()); }

// Known values of the usual (inverted) CRC-32; ZOK keeps the raw register,
// so the stored value is their complement.
TEST(Crc32, KnownVectorsGiveTheUninvertedRegister) {
  struct Case {
    std::string text;
    uint32_t usual_crc;
  };
  const Case cases[] = {
      {"", 0x00000000u},
      {"a", 0xE8B7BE43u},
      {"123456789", 0xCBF43926u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
      {std::string(32, '\0'), 0x190A55ADu},
  };
  for (const Case& c : cases) EXPECT_EQ(crcOf(c.text), ~c.usual_crc) << '"' << c.text << '"';
}

TEST(Crc32, EmptyInputLeavesRegisterUnchanged) {
  EXPECT_EQ(crcUpdate(kCrcStart, nullptr, 0), 0xFFFFFFFFu);
  EXPECT_EQ(crcUpdate(0x12345678u, "x", 0), 0x12345678u);
}

TEST(Crc32, HeaderCheckKeepsLowHalf) {
  EXPECT_EQ(zok::crc16Of("123456789", 9), 0xC6D9u);
  EXPECT_EQ(zok::crcLow16(0xABCD1234u), 0x1234u);
}

// The sliced routine must agree with the byte-by-byte definition for every
// length and alignment, and pieces must chain like one call.
TEST(Crc32, SlicedMatchesBytewiseAtAllLengthsAndSplits) {
  const std::string data = zoktest::randomBytes(42, 300);
  for (size_t offset = 0; offset < 8; ++offset) {
    for (size_t len = 0; len + offset <= 140; ++len) {
      const char* p = data.data() + offset;
      ASSERT_EQ(crcUpdate(kCrcStart, p, len), zok::crcUpdateBytewise(kCrcStart, p, len))
          << "offset " << offset << " length " << len;
    }
  }
  const uint32_t whole = crcOf(data);
  for (size_t cut = 0; cut <= data.size(); cut += 7) {
    const uint32_t first = crcUpdate(kCrcStart, data.data(), cut);
    EXPECT_EQ(crcUpdate(first, data.data() + cut, data.size() - cut), whole) << "cut " << cut;
  }
}

// crcUpdate folds with carry-less multiplication where the processor has it;
// it must give the table method's register for every length (below, at and
// past the folding threshold, whole and partial lanes) and every alignment,
// from any start register, and pieces must chain like one call.
TEST(Crc32, FoldingMatchesTableAtAllLengthsAlignmentsAndStarts) {
  const std::string data = zoktest::randomBytes(7, 4200);
  const uint32_t starts[] = {kCrcStart, 0u, 0x89ABCDEFu};
  for (const uint32_t start : starts) {
    for (size_t offset = 0; offset < 16; ++offset) {
      for (size_t len = 0; len + offset <= 1100; ++len) {
        const char* p = data.data() + offset;
        ASSERT_EQ(crcUpdate(start, p, len), zok::crcUpdateTable(start, p, len))
            << "start " << start << " offset " << offset << " length " << len;
      }
    }
  }
  const size_t longs[] = {4096, 4111, 4160, 4199};
  for (const size_t len : longs) {
    EXPECT_EQ(crcUpdate(kCrcStart, data.data() + 1, len), zok::crcUpdateBytewise(kCrcStart, data.data() + 1, len))
        << "length " << len;
  }
  const uint32_t whole = crcOf(data);
  for (size_t cut = 0; cut <= data.size(); cut += 61) {
    const uint32_t first = crcUpdate(kCrcStart, data.data(), cut);
    EXPECT_EQ(crcUpdate(first, data.data() + cut, data.size() - cut), whole) << "cut " << cut;
  }
  // Runs of one value reach register states random data rarely does.
  for (const char fill : {'\0', '\xFF'}) {
    const std::string run(777, fill);
    EXPECT_EQ(crcUpdate(kCrcStart, run.data(), run.size()),
              zok::crcUpdateBytewise(kCrcStart, run.data(), run.size()));
  }
}

#if defined(__x86_64__)
// Every x86-64 processor this runs on has had the instruction for years; a
// detection that never finds it would leave the fast path untested.
TEST(Crc32, FoldingIsChosenOnThisProcessor) {
  EXPECT_TRUE(zok::crcFoldingAvailable());
}
#endif

}  // namespace
