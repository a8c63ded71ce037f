#include "codec/index_keys.h"

#include <gtest/gtest.h>

#include <vector>

namespace zoktest {
namespace {

// The keys computed many at a time equal the keys of the formula, one
// position at a time, for every hash shift and table-entry size the match
// finder uses, on bytes that reach the largest keys and on runs of any
// length (partial groups included).
TEST(IndexKeys, ManyAtATimeEqualTheFormula) {
  std::vector<uint8_t> bytes(1024 + zok::kKeyGroup + 2);
  uint32_t state = 12345;
  for (size_t i = 0; i < bytes.size(); ++i) {
    state = state * 1103515245u + 12345u;
    // Stretches of 0xFF and 0x00 between random bytes.
    bytes[i] = (i / 64) % 3 == 0 ? 0xFF : (i / 64) % 3 == 1 ? static_cast<uint8_t>(state >> 24) : 0;
  }
  struct Case {
    int shift;
    uint32_t scale;
    uint32_t n;
  };
  const Case cases[] = {{4, 6, 1024}, {5, 6, 1000}, {6, 6, 1024}, {6, 1, 17}, {5, 1, 3}, {4, 6, 16}};
  for (const Case& c : cases) {
    std::vector<uint32_t> keys(1024 + zok::kKeyGroup, 0xDEADBEEF);
    std::vector<uint16_t> pairs(1024 + zok::kKeyGroup, 0xBEEF);
    zok::scaledTripleKeys(bytes.data(), c.n, c.shift, c.scale, keys.data());
    zok::pairKeys(bytes.data(), c.n, pairs.data());
    for (uint32_t i = 0; i < c.n; ++i) {
      const uint32_t key = (((uint32_t{bytes[i + 2]} << c.shift) + bytes[i + 1]) << c.shift) + bytes[i];
      ASSERT_EQ(keys[i], c.scale * key) << "shift " << c.shift << " position " << i;
      ASSERT_EQ(pairs[i], bytes[i] + 16u * bytes[i + 1]) << "position " << i;
    }
  }
}

}  // namespace
}  // namespace zoktest
