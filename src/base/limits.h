// Sizes that every layer shares: the buffers for names and passwords.
#pragma once
#include <cstddef>

namespace zok {

// A path on disk: up to the system's PATH_MAX (4095 characters and a NUL).
constexpr size_t kPathBuffer = 4096;
constexpr size_t kPasswordBuffer = 57; // 56 characters and a NUL
constexpr size_t kAvTextBuffer = 256;  // an AV text of 255 bytes and a NUL

}  // namespace zok
