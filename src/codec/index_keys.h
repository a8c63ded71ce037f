// The index keys of many consecutive window positions at once, for the
// match finder's runs of insertions and retirements: the keys depend only on
// bytes that do not change during a run, so they are computed ahead in one
// pass (sixteen positions per step where the processor has 128-bit vectors)
// and the loop that updates the tables does nothing else.
#pragma once
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zok {

// Keys are computed in groups of this many positions: a call for n positions
// writes round-up(n, kKeyGroup) entries and reads that many bytes plus two.
constexpr uint32_t kKeyGroup = 16;
// The largest hash shift the vector steps take (their 16-bit products fit).
constexpr int kMaxKeyShift = 6;

// `scale` * ((w[i + 2] << 2s) + (w[i + 1] << s) + w[i]) for i in 0 .. n - 1:
// the triple key of each position times the size of a table entry, so that
// the loop using it adds the offset to the table's address as it stands.
// shift <= kMaxKeyShift, scale <= 6.
inline void scaledTripleKeys(const uint8_t* w, uint32_t n, int shift, uint32_t scale, uint32_t* out) {
#if defined(__SSE2__)
  // Each 32-bit lane holds (w[i] + (w[i + 1] << s), w[i + 2]) as two 16-bit
  // halves, and one multiply-add by (scale, scale << 2s) gives the result.
  const __m128i zero = _mm_setzero_si128();
  const __m128i count = _mm_cvtsi32_si128(shift);
  const __m128i weights = _mm_set1_epi32(static_cast<int>(((scale << (2 * shift)) << 16) | scale));
  for (uint32_t i = 0; i < n; i += kKeyGroup) {
    const __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i));
    const __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i + 1));
    const __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i + 2));
    const __m128i low_lo = _mm_add_epi16(_mm_unpacklo_epi8(x0, zero), _mm_sll_epi16(_mm_unpacklo_epi8(x1, zero), count));
    const __m128i low_hi = _mm_add_epi16(_mm_unpackhi_epi8(x0, zero), _mm_sll_epi16(_mm_unpackhi_epi8(x1, zero), count));
    const __m128i top_lo = _mm_unpacklo_epi8(x2, zero);
    const __m128i top_hi = _mm_unpackhi_epi8(x2, zero);
    __m128i* const o = reinterpret_cast<__m128i*>(out + i);
    _mm_storeu_si128(o, _mm_madd_epi16(_mm_unpacklo_epi16(low_lo, top_lo), weights));
    _mm_storeu_si128(o + 1, _mm_madd_epi16(_mm_unpackhi_epi16(low_lo, top_lo), weights));
    _mm_storeu_si128(o + 2, _mm_madd_epi16(_mm_unpacklo_epi16(low_hi, top_hi), weights));
    _mm_storeu_si128(o + 3, _mm_madd_epi16(_mm_unpackhi_epi16(low_hi, top_hi), weights));
  }
#else
  for (uint32_t i = 0; i < n; ++i) {
    out[i] = scale * ((((static_cast<uint32_t>(w[i + 2]) << shift) + w[i + 1]) << shift) + w[i]);
  }
#endif
}

// w[i] + (w[i + 1] << 4) for i in 0 .. n - 1: the two-byte keys.
inline void pairKeys(const uint8_t* w, uint32_t n, uint16_t* out) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (uint32_t i = 0; i < n; i += kKeyGroup) {
    const __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i));
    const __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i + 1));
    __m128i* const o = reinterpret_cast<__m128i*>(out + i);
    _mm_storeu_si128(o, _mm_add_epi16(_mm_unpacklo_epi8(x0, zero), _mm_slli_epi16(_mm_unpacklo_epi8(x1, zero), 4)));
    _mm_storeu_si128(o + 1, _mm_add_epi16(_mm_unpackhi_epi8(x0, zero), _mm_slli_epi16(_mm_unpackhi_epi8(x1, zero), 4)));
  }
#else
  for (uint32_t i = 0; i < n; ++i) out[i] = static_cast<uint16_t>(w[i] + (w[i + 1] << 4));
#endif
}

}  // namespace zok
