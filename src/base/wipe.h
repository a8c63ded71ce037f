// Wiping secrets from memory.
#pragma once
#include <cstddef>

namespace zok {

// Sets `size` bytes at `data` to zero in a way the compiler may not drop:
// an ordinary memset of a buffer that is never read again is removed as a
// dead store, which would leave passwords and key material behind.
inline void wipeBytes(void* data, size_t size) {
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) p[i] = 0;
}

}  // namespace zok
