// The initial Blowfish tables against digits of pi computed here on their
// own: the whole table by Gauss's arctangent formula in fixed-point
// arithmetic (the table generator uses Machin's), and some corners by the
// Bailey-Borwein-Plouffe digit extraction, which needs no earlier digits.
#include "crypto/blowfish_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using zok::kBlowfishInitialP;
using zok::kBlowfishInitialS;
using zok::kBlowfishSBoxes;
using zok::kBlowfishSBoxWords;
using zok::kBlowfishSubkeys;

constexpr size_t kTableWords = kBlowfishSubkeys + kBlowfishSBoxes * kBlowfishSBoxWords;

// Word `index` of the tables in their generation order: P, then S0..S3.
uint32_t tableWord(size_t index) {
  if (index < kBlowfishSubkeys) return kBlowfishInitialP[index];
  index -= kBlowfishSubkeys;
  return kBlowfishInitialS[index / kBlowfishSBoxWords][index % kBlowfishSBoxWords];
}

// A fixed-point number: word 0 is the integer part, word i the i-th 32 bits
// of the fraction. The table words are then simply the fraction words of pi.
using Fixed = std::vector<uint32_t>;

// Divides in place by a small divisor; returns false when the result is 0.
bool divide(Fixed& x, uint32_t divisor, size_t from) {
  uint64_t rest = 0;
  bool nonzero = false;
  for (size_t i = from; i < x.size(); ++i) {
    const uint64_t current = (rest << 32) | x[i];
    x[i] = static_cast<uint32_t>(current / divisor);
    rest = current % divisor;
    nonzero = nonzero || x[i] != 0;
  }
  return nonzero;
}

void addScaled(Fixed& sum, const Fixed& x, uint32_t factor, bool subtract) {
  uint64_t carry = 0;
  for (size_t i = x.size(); i-- > 0;) {
    const uint64_t product = uint64_t{x[i]} * factor + carry;
    const uint32_t low = static_cast<uint32_t>(product);
    carry = product >> 32;
    if (subtract) {
      const uint32_t before = sum[i];
      sum[i] -= low;
      if (sum[i] > before) carry += 1;  // borrow
    } else {
      sum[i] += low;
      if (sum[i] < low) carry += 1;
    }
  }
}

// atan(1/x) as a series of truncated terms.
Fixed atanInverse(uint32_t x, size_t words) {
  Fixed sum(words, 0), power(words, 0), term(words, 0);
  power[0] = 1;
  divide(power, x, 0);
  size_t lead = 0;  // power[0..lead) are zero
  for (uint32_t k = 0;; ++k) {
    while (lead < words && power[lead] == 0) ++lead;
    if (lead == words) break;
    term = power;
    divide(term, 2 * k + 1, lead);
    addScaled(sum, term, 1, (k & 1) != 0);
    if (!divide(power, x * x, lead)) break;
  }
  return sum;
}

// pi = 48 atan(1/18) + 32 atan(1/57) - 20 atan(1/239), with three guard words
// to absorb the truncated terms.
Fixed piByGauss(size_t fraction_words) {
  const size_t words = 1 + fraction_words + 3;
  Fixed pi(words, 0);
  addScaled(pi, atanInverse(18, words), 48, false);
  addScaled(pi, atanInverse(57, words), 32, false);
  addScaled(pi, atanInverse(239, words), 20, true);
  return pi;
}

// 16^n mod m.
uint64_t powerOf16(uint64_t n, uint64_t m) {
  uint64_t result = 1 % m, base = 16 % m;
  for (; n != 0; n >>= 1) {
    if (n & 1) result = result * base % m;
    base = base * base % m;
  }
  return result;
}

// The fractional part of sum over k of 16^(n-k) / (8k + j).
long double bbpSeries(uint64_t n, uint64_t j) {
  long double sum = 0;
  for (uint64_t k = 0; k <= n; ++k) {
    const uint64_t m = 8 * k + j;
    sum += static_cast<long double>(powerOf16(n - k, m)) / m;
    sum -= std::floor(sum);
  }
  for (uint64_t k = n + 1; k <= n + 20; ++k)
    sum += std::pow(16.0L, static_cast<long double>(n) - static_cast<long double>(k)) / (8 * k + j);
  return sum - std::floor(sum);
}

// Eight hexadecimal digits of pi's fraction, starting after the first `n`.
uint32_t piDigitsByBbp(uint64_t n) {
  long double x = 4 * bbpSeries(n, 1) - 2 * bbpSeries(n, 4) - bbpSeries(n, 5) - bbpSeries(n, 6);
  x -= std::floor(x);
  return static_cast<uint32_t>(std::floor(x * 4294967296.0L));
}

TEST(BlowfishTables, EveryWordIsTheNextEightHexDigitsOfPi) {
  const Fixed pi = piByGauss(kTableWords);
  ASSERT_EQ(pi[0], 3u);
  for (size_t i = 0; i < kTableWords; ++i)
    ASSERT_EQ(tableWord(i), pi[1 + i]) << "table word " << i;
}

TEST(BlowfishTables, CornersMatchDigitExtraction) {
  const size_t corners[] = {0,
                            kBlowfishSubkeys - 1,
                            kBlowfishSubkeys,
                            kBlowfishSubkeys + kBlowfishSBoxWords - 1,
                            kBlowfishSubkeys + 2 * kBlowfishSBoxWords,
                            kBlowfishSubkeys + 3 * kBlowfishSBoxWords + 128,
                            kTableWords - 1};
  for (size_t index : corners) EXPECT_EQ(tableWord(index), piDigitsByBbp(8 * index)) << "word " << index;
  // The well-known start of pi, 3.243F6A8885A308D3, and the two ends as
  // printed with the cipher.
  EXPECT_EQ(kBlowfishInitialP[0], 0x243F6A88u);
  EXPECT_EQ(kBlowfishInitialP[1], 0x85A308D3u);
  EXPECT_EQ(kBlowfishInitialS[0][0], 0xD1310BA6u);
  EXPECT_EQ(kBlowfishInitialS[3][255], 0x3AC372E6u);
}

}  // namespace
