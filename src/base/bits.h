// Bit length: the number of significant bits of a value (0 for 0, 1 for 1,
// 2 for 2..3, ..., 32 for 2^31 and above). The distance classes of the
// packed stream, the match finder's cost of a distance, the dictionary
// switch and the buffer sizes of the memory budget are all this.
// Header-only and free of the C library.
#pragma once
#include <bit>
#include <cstdint>

namespace zok {

constexpr int bitLength(uint32_t v) { return static_cast<int>(std::bit_width(v)); }

}  // namespace zok
