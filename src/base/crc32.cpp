#include "base/crc32.h"

#include <array>

#include "base/little_endian.h"

// Carry-less multiplication folds 64 bytes per step where the processor has
// it; the sliced table method serves every other processor and the tails.
// The self-extracting programs have no C library: on x86-64 the processor is
// asked directly (cpuid needs none), on AArch64 they keep the table method
// because the hardware capabilities come from the C library there.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZOK_CRC_FOLD_X86 1
#include <cpuid.h>
#include <immintrin.h>
#elif defined(__aarch64__) && defined(__linux__) && !defined(ZOK_FREESTANDING) && \
    (defined(__GNUC__) || defined(__clang__))
#define ZOK_CRC_FOLD_ARM 1
#include <arm_neon.h>
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

namespace zok {
namespace {

// Slicing-by-16: table[k][i] is the register contribution of byte value i
// seen k bytes before the end of a 16-byte step. Sixteen independent lookups
// per step let the CPU overlap them instead of waiting on one chain of
// dependent loads per byte. 16 KB of tables, built by the compiler.
constexpr int kSlices = 16;
using CrcTables = std::array<std::array<uint32_t, 256>, kSlices>;

constexpr CrcTables buildTables() {
  CrcTables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t v = i;
    for (int bit = 0; bit < 8; ++bit) v = (v & 1u) ? (v >> 1) ^ kCrcPolynomial : v >> 1;
    t[0][i] = v;
  }
  for (uint32_t i = 0; i < 256; ++i)
    for (int k = 1; k < kSlices; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFFu];
  return t;
}

constexpr CrcTables kTables = buildTables();
static_assert(kTables[0][1] == 0x77073096u, "CRC table must follow the reflected polynomial");
static_assert(kTables[0][255] == 0x2D02EF8Du, "CRC table must follow the reflected polynomial");

uint32_t crcSliced(uint32_t reg, const uint8_t* p, size_t size) {
  while (size >= 16) {
    const uint32_t a = loadLe32(p) ^ reg;
    const uint32_t b = loadLe32(p + 4);
    const uint32_t c = loadLe32(p + 8);
    const uint32_t d = loadLe32(p + 12);
    reg = kTables[15][a & 0xFF] ^ kTables[14][(a >> 8) & 0xFF] ^ kTables[13][(a >> 16) & 0xFF] ^
          kTables[12][a >> 24] ^ kTables[11][b & 0xFF] ^ kTables[10][(b >> 8) & 0xFF] ^
          kTables[9][(b >> 16) & 0xFF] ^ kTables[8][b >> 24] ^ kTables[7][c & 0xFF] ^
          kTables[6][(c >> 8) & 0xFF] ^ kTables[5][(c >> 16) & 0xFF] ^ kTables[4][c >> 24] ^
          kTables[3][d & 0xFF] ^ kTables[2][(d >> 8) & 0xFF] ^ kTables[1][(d >> 16) & 0xFF] ^
          kTables[0][d >> 24];
    p += 16;
    size -= 16;
  }
  return crcUpdateBytewise(reg, p, size);
}

#if defined(ZOK_CRC_FOLD_X86) || defined(ZOK_CRC_FOLD_ARM)
// Folding. The register, xored into the first four bytes, turns the CRC into
// that of a message M with a zero start: M(x) * x^32 mod P in the reflected
// bit order. A 128-bit lane A followed by n more bits of message is
// congruent to (A mod P) * x^n, so each 64-bit half of a lane is multiplied
// by x^n mod P for its distance and the products (96 bits, still congruent)
// are xored into the lane n bits further on. Once every lane has been folded
// into the last one, that lane is congruent to the whole message, and its 16
// bytes through the table method with a zero register give the CRC.
//
// foldConstant(n) is x^n mod P in the register's reflected form, as a
// carry-less multiplier on reflected 64-bit halves wants it: a 33-bit value
// shifted left by one. The first 8 bytes of a lane (its low half in a register) are
// the higher powers, 64 bits further from the end than the other half.
constexpr uint64_t foldConstant(unsigned n) {
  uint32_t r = 0x80000000u;  // x^0
  for (unsigned i = 0; i < n; ++i) r = (r & 1u) ? (r >> 1) ^ kCrcPolynomial : r >> 1;
  return uint64_t{r} << 1;
}
// Four lanes (512 bits) ahead: the low half is 512 + 32 bits from its
// destination's end, the high half 512 - 32 (the x^32 of the CRC included).
constexpr uint64_t kFold512Low = foldConstant(512 + 32);
constexpr uint64_t kFold512High = foldConstant(512 - 32);
// One lane (128 bits) ahead.
constexpr uint64_t kFold128Low = foldConstant(128 + 32);
constexpr uint64_t kFold128High = foldConstant(128 - 32);
constexpr size_t kFoldMinimum = 64;  // below this the table method is as fast
#endif

#if defined(ZOK_CRC_FOLD_X86)
[[gnu::target("pclmul,sse4.1")]] inline __m128i fold(__m128i lane, __m128i constants, __m128i next) {
  const __m128i low = _mm_clmulepi64_si128(lane, constants, 0x00);
  const __m128i high = _mm_clmulepi64_si128(lane, constants, 0x11);
  return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

inline __m128i load128(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// size >= kFoldMinimum. Folds whole lanes and hands the rest to the table.
[[gnu::target("pclmul,sse4.1")]] uint32_t crcFold(uint32_t reg, const uint8_t* p, size_t size) {
  const __m128i by512 = _mm_set_epi64x(static_cast<long long>(kFold512High), static_cast<long long>(kFold512Low));
  const __m128i by128 = _mm_set_epi64x(static_cast<long long>(kFold128High), static_cast<long long>(kFold128Low));
  __m128i a = _mm_xor_si128(load128(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
  __m128i b = load128(p + 16);
  __m128i c = load128(p + 32);
  __m128i d = load128(p + 48);
  p += 64;
  size -= 64;
  // Four independent chains keep the multiplier busy despite its latency.
  while (size >= 64) {
    a = fold(a, by512, load128(p));
    b = fold(b, by512, load128(p + 16));
    c = fold(c, by512, load128(p + 32));
    d = fold(d, by512, load128(p + 48));
    p += 64;
    size -= 64;
  }
  a = fold(a, by128, b);
  a = fold(a, by128, c);
  a = fold(a, by128, d);
  while (size >= 16) {
    a = fold(a, by128, load128(p));
    p += 16;
    size -= 16;
  }
  alignas(16) uint8_t lane[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(lane), a);
  return crcSliced(crcSliced(0, lane, 16), p, size);
}

bool detectFolding() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  return (ecx & bit_PCLMUL) != 0 && (ecx & bit_SSE4_1) != 0;
}
#elif defined(ZOK_CRC_FOLD_ARM)
[[gnu::target("+crypto")]] inline uint64x2_t fold(uint64x2_t lane, poly64_t low_k, poly64_t high_k,
                                                   uint64x2_t next) {
  const poly128_t low = vmull_p64(static_cast<poly64_t>(vgetq_lane_u64(lane, 0)), low_k);
  const poly128_t high = vmull_p64(static_cast<poly64_t>(vgetq_lane_u64(lane, 1)), high_k);
  return veorq_u64(veorq_u64(vreinterpretq_u64_p128(low), vreinterpretq_u64_p128(high)), next);
}

inline uint64x2_t load128(const uint8_t* p) { return vreinterpretq_u64_u8(vld1q_u8(p)); }

// size >= kFoldMinimum. The same steps as on x86-64.
[[gnu::target("+crypto")]] uint32_t crcFold(uint32_t reg, const uint8_t* p, size_t size) {
  const uint64x2_t start = vreinterpretq_u64_u32(vsetq_lane_u32(reg, vdupq_n_u32(0), 0));
  uint64x2_t a = veorq_u64(load128(p), start);
  uint64x2_t b = load128(p + 16);
  uint64x2_t c = load128(p + 32);
  uint64x2_t d = load128(p + 48);
  p += 64;
  size -= 64;
  while (size >= 64) {
    a = fold(a, kFold512Low, kFold512High, load128(p));
    b = fold(b, kFold512Low, kFold512High, load128(p + 16));
    c = fold(c, kFold512Low, kFold512High, load128(p + 32));
    d = fold(d, kFold512Low, kFold512High, load128(p + 48));
    p += 64;
    size -= 64;
  }
  a = fold(a, kFold128Low, kFold128High, b);
  a = fold(a, kFold128Low, kFold128High, c);
  a = fold(a, kFold128Low, kFold128High, d);
  while (size >= 16) {
    a = fold(a, kFold128Low, kFold128High, load128(p));
    p += 16;
    size -= 16;
  }
  uint8_t lane[16];
  vst1q_u8(lane, vreinterpretq_u8_u64(a));
  return crcSliced(crcSliced(0, lane, 16), p, size);
}

bool detectFolding() { return (getauxval(AT_HWCAP) & HWCAP_PMULL) != 0; }
#endif

#if defined(ZOK_CRC_FOLD_X86) || defined(ZOK_CRC_FOLD_ARM)
// Asked once; the answer never changes, so a second thread that asks again
// meanwhile stores the same value. Process-wide, as the processor is; its
// one writer is useFolding.
enum : int { kUnknown = 0, kFolding = 1, kTable = 2 };
int g_method = kUnknown;

inline bool useFolding() {
  int method = __atomic_load_n(&g_method, __ATOMIC_RELAXED);
  if (method == kUnknown) {
    method = detectFolding() ? kFolding : kTable;
    __atomic_store_n(&g_method, method, __ATOMIC_RELAXED);
  }
  return method == kFolding;
}
#endif

}  // namespace

uint32_t crcUpdateBytewise(uint32_t reg, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) reg = (reg >> 8) ^ kTables[0][(reg ^ p[i]) & 0xFFu];
  return reg;
}

uint32_t crcUpdateTable(uint32_t reg, const void* data, size_t size) {
  return crcSliced(reg, static_cast<const uint8_t*>(data), size);
}

bool crcFoldingAvailable() {
#if defined(ZOK_CRC_FOLD_X86) || defined(ZOK_CRC_FOLD_ARM)
  return useFolding();
#else
  return false;
#endif
}

uint32_t crcUpdate(uint32_t reg, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
#if defined(ZOK_CRC_FOLD_X86) || defined(ZOK_CRC_FOLD_ARM)
  if (size >= kFoldMinimum && useFolding()) return crcFold(reg, p, size);
#endif
  return crcSliced(reg, p, size);
}

}  // namespace zok
