// CRC-32 register of the ZOK format.
//
// The polynomial is the reflected IEEE 802.3 one (0xEDB88320). ZOK keeps the
// raw register: it starts at kCrcStart and is never inverted at the end, so a
// stored data CRC is the one's complement of the value common CRC-32 tools
// print. Header checks keep only the low 16 bits of the register.
//
// The register is owned by the caller; crcUpdate keeps no state between calls,
// so data may be fed in pieces of any size (buffers, volumes) and the result
// equals one call over the concatenated bytes. Where the processor multiplies
// without carries (x86-64 with PCLMULQDQ, AArch64 with PMULL; asked once at
// run time) long runs are folded 64 bytes a step; elsewhere, and for short
// runs, a sliced table does the work. Both give the same register.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zok {

constexpr uint32_t kCrcStart = 0xFFFFFFFFu;  // initial register value
constexpr uint32_t kCrcPolynomial = 0xEDB88320u;

// Returns the register after running `reg` over `size` bytes at `data`.
// A size of 0 returns `reg` unchanged (data may then be null).
uint32_t crcUpdate(uint32_t reg, const void* data, size_t size);

// The one-byte-at-a-time definition; exposed for tests that check the fast
// routine against it.
uint32_t crcUpdateBytewise(uint32_t reg, const void* data, size_t size);

// The table method alone (what crcUpdate uses on processors without
// carry-less multiplication), and whether crcUpdate folds with that
// instruction on this processor; for tests that compare the two paths.
uint32_t crcUpdateTable(uint32_t reg, const void* data, size_t size);
bool crcFoldingAvailable();

// The 16-bit check value kept in headers: the low half of the register.
constexpr uint16_t crcLow16(uint32_t reg) { return static_cast<uint16_t>(reg & 0xFFFFu); }

// Convenience: the 16-bit check of `size` bytes from a fresh register.
inline uint16_t crc16Of(const void* data, size_t size) {
  return crcLow16(crcUpdate(kCrcStart, data, size));
}

}  // namespace zok
