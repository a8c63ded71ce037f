#include <gtest/gtest.h>

#include "support/test_data.h"

// The generator must be deterministic, or failures cannot be reproduced.
TEST(TestData, SameSeedSameBytes) {
  EXPECT_EQ(zoktest::generateData(7, 5000, 0.5), zoktest::generateData(7, 5000, 0.5));
  EXPECT_NE(zoktest::generateData(7, 5000, 0.5), zoktest::generateData(8, 5000, 0.5));
  EXPECT_EQ(zoktest::randomBytes(1, 100).size(), 100u);
}
