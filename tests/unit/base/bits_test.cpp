/*
 * Checks that bitLength counts the bits up to the highest one set, from 0 for zero to 32 when the
 * top bit is set.
 */
#include "base/bits.h"

#include <gtest/gtest.h>

namespace zok {
namespace {

// Neighbours of a power of two expose an off-by-one: 1023 gives 10, 1024 gives 11.
TEST(Bits, BitLengthAtEveryPowerOfTwoEdge) {
  const struct {
    uint32_t value;
    int bits;
  } cases[] = {{0, 0},         {1, 1},          {2, 2},          {3, 2},           {4, 3},
               {7, 3},         {1023, 10},      {1024, 11},      {2047, 11},       {2048, 12},
               {3072, 12},     {4095, 12},      {4096, 13},      {(1u << 22) - 1, 22}, {1u << 22, 23},
               {1u << 31, 32}, {0x7FFFFFFFu, 31}, {0xFFFFFFFFu, 32}};
  for (const auto& c : cases) EXPECT_EQ(bitLength(c.value), c.bits) << c.value;
  static_assert(bitLength(255) == 8, "usable in constant expressions");
}

}  // namespace
}  // namespace zok
