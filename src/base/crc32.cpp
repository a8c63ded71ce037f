#include "base/crc32.h"

#include <array>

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

// Assembled byte by byte so the result does not depend on host byte order;
// compilers turn this into one load on little-endian machines.
inline uint32_t load32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

uint32_t crcUpdateBytewise(uint32_t reg, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) reg = (reg >> 8) ^ kTables[0][(reg ^ p[i]) & 0xFFu];
  return reg;
}

uint32_t crcUpdate(uint32_t reg, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size >= 16) {
    const uint32_t a = load32(p) ^ reg;
    const uint32_t b = load32(p + 4);
    const uint32_t c = load32(p + 8);
    const uint32_t d = load32(p + 12);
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

}  // namespace zok
