// Little-endian loads and stores of 16-, 32- and 64-bit values at any byte
// address: the byte order of every multi-byte field ZOK reads or writes
// (archive headers, the packed stream's words, the cipher's blocks, the
// foreign formats). Header-only and free of the C library, so the
// self-extracting programs use the same code.
//
// Written byte by byte: defined for any alignment, and compilers turn each
// into a single load or store on little-endian processors.
#pragma once
#include <cstdint>

namespace zok {

constexpr uint16_t loadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

constexpr uint32_t loadLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

constexpr uint64_t loadLe64(const uint8_t* p) { return loadLe32(p) | uint64_t(loadLe32(p + 4)) << 32; }

constexpr void storeLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

constexpr void storeLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace zok
