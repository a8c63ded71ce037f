/*
 * Checks little-endian loads and stores at unaligned addresses against byte patterns written out
 * by hand, so the expected values do not depend on the host's byte order.
 */
#include "base/little_endian.h"

#include <gtest/gtest.h>

#include <cstring>

namespace zok {
namespace {

TEST(LittleEndian, LoadsTakeTheLowByteFirstAtAnyAddress) {
  const uint8_t bytes[] = {0xEE, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88, 0xFF};
  // From the odd address too: the loads must not assume alignment.
  EXPECT_EQ(loadLe16(bytes + 1), 0x0201u);
  EXPECT_EQ(loadLe32(bytes + 1), 0x04030201u);
  EXPECT_EQ(loadLe64(bytes + 1), 0x8807060504030201ull);
  // High bits set: no sign extension of any byte.
  EXPECT_EQ(loadLe16(bytes + 8), 0xFF88u);
  // Reads 06 07 88 FF, so the last byte ends up on top.
  EXPECT_EQ(loadLe32(bytes + 6), 0xFF880706u);
  const uint8_t ones[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(loadLe64(ones), ~uint64_t{0});
}

TEST(LittleEndian, StoresWriteOnlyTheirBytesAndLoadBack) {
  uint8_t bytes[8];
  // The 0xAA fill marks untouched bytes: the four-byte store at index 1 must leave index 0 and
  // indexes 5 to 7 alone.
  std::memset(bytes, 0xAA, sizeof bytes);
  storeLe32(bytes + 1, 0xDEADBEEFu);
  const uint8_t after32[8] = {0xAA, 0xEF, 0xBE, 0xAD, 0xDE, 0xAA, 0xAA, 0xAA};
  EXPECT_EQ(std::memcmp(bytes, after32, sizeof bytes), 0);
  EXPECT_EQ(loadLe32(bytes + 1), 0xDEADBEEFu);
  storeLe16(bytes + 5, 0x8001);
  const uint8_t after16[8] = {0xAA, 0xEF, 0xBE, 0xAD, 0xDE, 0x01, 0x80, 0xAA};
  EXPECT_EQ(std::memcmp(bytes, after16, sizeof bytes), 0);
  EXPECT_EQ(loadLe16(bytes + 5), 0x8001u);
}

}  // namespace
}  // namespace zok
